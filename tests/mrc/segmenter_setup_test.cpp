// Set-up of the segmenter: parameters and their codes, the start-up's checks, latency and rings,
// the sample forms it accepts, allocation and sink failures, and its memory bound.
#include <gtest/gtest.h>

#include <random>

#include "mrc/segmenter_driver.h"
#include "mrc/text_detector.h"
#include "mrc/threshold.h"
#include "sdk/core/memory_context.h"
#include "seg_harness.h"
#include "support/alloc_failure.h"
#include "support/counting_allocator.h"

namespace {

using sbtest::CountingAllocator;

// Pins down what the segmenter accepts before a page starts, what it derives and allocates at the
// first push, and how it gives up when memory or a sink fails. Setters check and store single
// values; the first push with a row checks the set-up as a whole, clamps it and allocates, and
// from then on the setters refuse. Most tests therefore configure a Context, push one row and read
// the segmenter's fields, while whole pages go through segtest::Run. Each Context has its own
// counting allocator under the memory context and the segmenter, so block counts in one test do
// not depend on another.
struct Context {
    CountingAllocator alloc;
    JPM_Memory_Context *memory = nullptr;
    JPM_Segmenter *seg = nullptr;
    Context() {
        JPM_Memory_Create_Context(&memory, CountingAllocator::JpmAlloc, &alloc,
                                  CountingAllocator::JpmFree, &alloc);
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor. After this call two blocks are live, the context and
        // the segmenter record, and later tests compare against that count of 2.
        EXPECT_EQ(JPM_Seg_Create(&seg, memory), 0);
    }
    ~Context() {
        // The segmenter goes first, since freeing it needs the memory context. Only after both are
        // gone must the allocator count 0, so every test that uses a Context is a leak check as
        // well, also after a failed push.
        EXPECT_EQ(JPM_Seg_Free(&seg, memory), 0);
        JPM_Memory_Release_Context(&memory);
        EXPECT_EQ(alloc.live_blocks(), 0u);
    }
    // A small grey page ready to start.
    void Basic(uint32_t w = 40, uint32_t h = 30) {
        // Width, height, bits and colour are the values a start cannot do without; resolution,
        // mode and factors keep their defaults. A failing ASSERT here leaves only this helper, not
        // the test that called it. A sink is still missing, so a push straight after Basic is
        // refused.
        ASSERT_EQ(JPM_Seg_Set_Param(seg, JPM_SEG_PARAM_WIDTH, w), 0);
        ASSERT_EQ(JPM_Seg_Set_Param(seg, JPM_SEG_PARAM_HEIGHT, h), 0);
        ASSERT_EQ(JPM_Seg_Set_Param(seg, JPM_SEG_PARAM_BITS, 8), 0);
        ASSERT_EQ(JPM_Seg_Set_Param(seg, JPM_SEG_PARAM_COLOR, JPM_COLOR_GREY), 0);
    }
};

// A sink that takes each row and reports success. Returning 0 matters: any other value would end
// the push with that code.
int Drop(uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void *) {
    return 0;
}

TEST(SegmenterSetup, Defaults) {
    Context c;
    EXPECT_EQ(JPM_Seg_Get_Resolution(c.seg), JPM_SEG_DEFAULT_DPI);
    EXPECT_EQ(JPM_Seg_Get_Color(c.seg), JPM_COLOR_UNSET);
    EXPECT_EQ(JPM_Seg_Get_Threshold(c.seg), uint32_t(JPM_THRESHOLD_ADAPTIVE));
    // The enumerators are cast to unsigned so that both sides of the comparison have the same
    // type.
    EXPECT_EQ(JPM_Seg_Get_Mode(c.seg), uint32_t(JPM_SEG_MODE_AUTO));
    EXPECT_EQ(JPM_Seg_Get_Contrast(c.seg), 50u);
    // Latency and component count are still 0 because they follow from the mode, resolution and
    // colour, which are not settled yet.
    EXPECT_EQ(JPM_Seg_Get_Latency(c.seg), 0u);
    EXPECT_EQ(JPM_Seg_Get_Components(c.seg), 0u);
    EXPECT_EQ(c.seg->channels[JPM_SEG_SLOT_MASK].factor, 1u);
    EXPECT_EQ(c.seg->channels[JPM_SEG_SLOT_BACKGROUND].factor, 3u);
    EXPECT_EQ(c.seg->channels[JPM_SEG_SLOT_FOREGROUND].factor, 3u);
    // A factor of 0 turns a channel off, so the thumbnail has to be asked for, while mask,
    // background and foreground are on from the start.
    EXPECT_EQ(c.seg->channels[JPM_SEG_SLOT_THUMBNAIL].factor, 0u);
    EXPECT_EQ(JPM_Seg_Get_Width(nullptr), 0u);
    EXPECT_EQ(JPM_Seg_Get_Latency(nullptr), 0u);
    EXPECT_EQ(JPM_Seg_Is_RGB(nullptr), 0);
    // A null result pointer is accepted with code 0. If the call allocated a record anyway, nobody
    // could free it and the Context destructor would report the block.
    EXPECT_EQ(JPM_Seg_Create(nullptr, c.memory), 0);
}

TEST(SegmenterSetup, CreateFailsCleanly) {
    Context c;
    // A made-up non-null pointer, never dereferenced: starting from nullptr, the check below could
    // not tell whether the failing call had reset it.
    JPM_Segmenter *seg = reinterpret_cast<JPM_Segmenter *>(uintptr_t(0x10));
    // FailAt takes the number of the allocation that is to fail, counted from the allocator's
    // start, so one more than the count so far hits the next one.
    c.alloc.FailAt(c.alloc.allocations() + 1);
    EXPECT_EQ(JPM_Seg_Create(&seg, c.memory), JPM_ERR_NO_MEMORY);
    EXPECT_EQ(seg, nullptr);
    EXPECT_EQ(c.alloc.live_blocks(), 2u);  // the context and the first segmenter
}

// Every parameter's accepted and refused values.
struct ParamCase {
    int32_t id;
    int64_t value;
    int expected;
};

TEST(SegmenterSetup, ParameterTable) {
    // Limits are tested on both sides, such as 16 and 17 bits or 256 and 257 if the adaptive
    // threshold is left aside. UINT32_MAX + 1 shows that the 64-bit value is judged before it is
    // narrowed. The contrast has two refusal codes: 101 gives JPM_ERR_BAD_VALUE, but -1 gives
    // JPM_ERR_BAD_SEGMENTER_PARAMETER like the other parameters. The last two rows test unknown
    // ids with a harmless value.
    const ParamCase cases[] = {
        {JPM_SEG_PARAM_WIDTH, 1, 0},
        {JPM_SEG_PARAM_WIDTH, 0, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_WIDTH, -1, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_WIDTH, int64_t(UINT32_MAX) + 1, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_HEIGHT, 0, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_HEIGHT, 70000, 0},
        {JPM_SEG_PARAM_RESOLUTION, 0, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_RESOLUTION, 5000, 0},
        {JPM_SEG_PARAM_COLOR, JPM_COLOR_BITONAL, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_COLOR, JPM_COLOR_UNSET, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_COLOR, JPM_COLOR_ICC, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_COLOR, JPM_COLOR_GREY, 0},
        {JPM_SEG_PARAM_COLOR, JPM_COLOR_SRGB, 0},
        {JPM_SEG_PARAM_COLOR, JPM_COLOR_SYCC, 0},
        {JPM_SEG_PARAM_BITS, 0, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_BITS, 1, 0},
        {JPM_SEG_PARAM_BITS, 16, 0},
        {JPM_SEG_PARAM_BITS, 17, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_SIGNED, 5, 0},
        {JPM_SEG_PARAM_BIG_ENDIAN, 9, 0},
        {JPM_SEG_PARAM_PREVIEW_FACTOR, 0, 0},
        {JPM_SEG_PARAM_THUMBNAIL_FACTOR, 1000000, 0},
        {JPM_SEG_PARAM_MASK_FACTOR, 0, 0},
        {JPM_SEG_PARAM_BACKGROUND_FACTOR, -3, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_FOREGROUND_FACTOR, 12, 0},
        {JPM_SEG_PARAM_THRESHOLD, 0, 0},
        {JPM_SEG_PARAM_THRESHOLD, JPM_THRESHOLD_ADAPTIVE, 0},
        {JPM_SEG_PARAM_THRESHOLD, 257, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_MODE, 0, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_MODE, JPM_SEG_MODE_INVERSE, 0},
        {JPM_SEG_PARAM_MODE, JPM_SEG_MODE_IMAGE, 0},
        {JPM_SEG_PARAM_MODE, 5, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {JPM_SEG_PARAM_CONTRAST, 0, 0},
        {JPM_SEG_PARAM_CONTRAST, 100, 0},
        {JPM_SEG_PARAM_CONTRAST, 101, JPM_ERR_BAD_VALUE},
        {JPM_SEG_PARAM_CONTRAST, -1, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {0, 1, JPM_ERR_BAD_SEGMENTER_PARAMETER},
        {16, 1, JPM_ERR_BAD_SEGMENTER_PARAMETER},
    };
    for (const ParamCase &pc : cases) {
        // A new segmenter for each row, so that no result depends on a value an earlier row
        // stored.
        Context c;
        EXPECT_EQ(JPM_Seg_Set_Param(c.seg, pc.id, pc.value), pc.expected)
            << "id " << pc.id << " value " << pc.value;
    }
    // Stored as given, flags as 0 or 1.
    Context c;
    ASSERT_EQ(JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_SIGNED, 5), 0);
    ASSERT_EQ(JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_BIG_ENDIAN, 9), 0);
    ASSERT_EQ(JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_CONTRAST, 73), 0);
    EXPECT_EQ(c.seg->is_signed, 1);
    EXPECT_EQ(c.seg->big_endian, 1);
    EXPECT_EQ(JPM_Seg_Get_Contrast(c.seg), 73u);
}

TEST(SegmenterSetup, SinkCodes) {
    Context c;
    // The channel is valid here and only the callback is null, which has its own code; the loop
    // below does the reverse, a good callback with unknown channels.
    EXPECT_EQ(JPM_Seg_Set_Sink(c.seg, JPM_CHANNEL_MASK, nullptr, nullptr), JPM_ERR_BAD_VALUE);
    for (int32_t channel : {0, 20, 31, 80})
        EXPECT_EQ(JPM_Seg_Set_Sink(c.seg, channel, Drop, nullptr), JPM_ERR_BAD_SEGMENTER_PARAMETER);
    for (int32_t channel : {JPM_CHANNEL_PREVIEW, JPM_CHANNEL_THUMBNAIL, JPM_CHANNEL_MASK,
                            JPM_CHANNEL_BACKGROUND, JPM_CHANNEL_FOREGROUND})
        EXPECT_EQ(JPM_Seg_Set_Sink(c.seg, channel, Drop, nullptr), 0);
}

// Start-up refusals: JPM_ERR_BAD_SEGMENTER_PARAMETER at the first push, nothing allocated by it.
TEST(SegmenterSetup, IncompleteSetUp) {
    const std::vector<std::pair<const char *, std::function<void(Context &)>>> cases = {
        {"no width",
         [](Context &c) {
             c.Basic();
             // Written straight into the record, as in the next three cases, because the setter
             // refuses 0 and would leave the valid width from Basic in place.
             c.seg->width = 0;
         }},
        {"no height",
         [](Context &c) {
             c.Basic();
             c.seg->height = 0;
         }},
        {"no bits",
         [](Context &c) {
             c.Basic();
             c.seg->bits = 0;
         }},
        {"no colour",
         [](Context &c) {
             c.Basic();
             c.seg->color = JPM_COLOR_UNSET;
         }},
        {"every factor 0",
         [](Context &c) {
             c.Basic();
             for (int32_t id : {JPM_SEG_PARAM_MASK_FACTOR, JPM_SEG_PARAM_BACKGROUND_FACTOR,
                                JPM_SEG_PARAM_FOREGROUND_FACTOR})
                 JPM_Seg_Set_Param(c.seg, id, 0);
         }},
        {"no sink", [](Context &c) { c.Basic(); }},
        {"foreground in the image mode",
         [](Context &c) {
             c.Basic();
             // The foreground factor is still 3 and the loop below connects a foreground sink, and
             // that is the combination refused. The factor alone does no harm: other tests here
             // run the image mode with it at 3 and simply connect no foreground sink.
             JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_MODE, JPM_SEG_MODE_IMAGE);
         }},
    };
    for (const auto &[name, prepare] : cases) {
        Context c;
        prepare(c);
        // The other cases get sinks, so that the fault named in the case is the only reason left
        // for the refusal.
        if (std::string(name) != "no sink")
            for (int32_t ch : {JPM_CHANNEL_MASK, JPM_CHANNEL_BACKGROUND, JPM_CHANNEL_FOREGROUND})
                JPM_Seg_Set_Sink(c.seg, ch, Drop, nullptr);
        const uint64_t before = c.alloc.allocations();
        std::vector<uint8_t> row(64 * 3);
        EXPECT_EQ(JPM_Seg_Push_Line(c.seg, c.memory, row.data(), nullptr),
                  JPM_ERR_BAD_SEGMENTER_PARAMETER)
            << name;
        EXPECT_EQ(c.alloc.live_blocks(), 2u) << name << ": only the context and the record stay";
        EXPECT_EQ(c.seg->line_counter, 0u) << name;
        (void)before;
    }
}

TEST(SegmenterSetup, ParametersRefusedAfterFirstPush) {
    Context c;
    c.Basic(8, 4);
    ASSERT_EQ(JPM_Seg_Set_Sink(c.seg, JPM_CHANNEL_MASK, Drop, nullptr), 0);
    std::vector<uint8_t> row(8, 200);
    // A push without a row before the page has begun returns 0 but does not start the segmenter:
    // the counter and latency stay 0, and the setters would still be open.
    ASSERT_EQ(JPM_Seg_Push_Line(c.seg, c.memory, nullptr, nullptr), 0);  // ignored
    EXPECT_EQ(c.seg->line_counter, 0u);
    EXPECT_EQ(JPM_Seg_Get_Latency(c.seg), 0u);
    ASSERT_EQ(JPM_Seg_Push_Line(c.seg, c.memory, row.data(), nullptr), 0);
    // Relies on the ids from WIDTH to CONTRAST being consecutive. The value does not matter, since
    // after the start even one that was valid before is refused.
    for (int32_t id = JPM_SEG_PARAM_WIDTH; id <= JPM_SEG_PARAM_CONTRAST; ++id)
        EXPECT_EQ(JPM_Seg_Set_Param(c.seg, id, 1), JPM_ERR_BAD_SEGMENTER_PARAMETER) << id;
    EXPECT_EQ(JPM_Seg_Set_Sink(c.seg, JPM_CHANNEL_BACKGROUND, Drop, nullptr),
              JPM_ERR_BAD_SEGMENTER_PARAMETER);
    EXPECT_EQ(JPM_Seg_Get_Components(c.seg), 1u);
}

// Latency, rings and constants over resolutions and modes.
struct StartCase {
    uint32_t dpi, mode, h;
    // The rows follow simple rules. With d as the resolution clamped to 75..1200, g is d / 75
    // rounded to nearest: 112 gives 1, 113 gives 2. lp is 8g - 1, so 31 for g = 4. lt is min(d, h)
    // + 8, so 308 at 300 dpi on a tall page and 108 when h is 100; in the text mode it is 8. The
    // image mode has 0 for both.
    uint32_t g, lp, lt;
    // Outside the image mode input_rows is lp + lt + 5, for example 31 + 308 + 5 = 344. In the
    // automatic and inverse modes the value and contrast rings are equally long; the text mode
    // needs just 8g and g rows, 32 and 4 at 300 dpi. The image mode keeps 2 input rows and neither
    // of the other rings.
    uint32_t input_rows, value_rows, contrast_rows;
};

TEST(SegmenterSetup, LatencyAndRings) {
    const StartCase cases[] = {
        // 300 dpi on a tall page: 31 + 308.
        {300, JPM_SEG_MODE_AUTO, 3300, 4, 31, 308, 344, 344, 344},
        {300, JPM_SEG_MODE_INVERSE, 3300, 4, 31, 308, 344, 344, 344},
        {300, JPM_SEG_MODE_TEXT, 3300, 4, 31, 8, 44, 32, 4},
        {300, JPM_SEG_MODE_IMAGE, 3300, 4, 0, 0, 2, 0, 0},
        // A short page bounds the window by its height.
        {300, JPM_SEG_MODE_AUTO, 100, 4, 31, 108, 144, 144, 144},
        // 50 dpi works as 75, 5000 as 1200.
        {50, JPM_SEG_MODE_AUTO, 1000, 1, 7, 83, 95, 95, 95},
        {5000, JPM_SEG_MODE_AUTO, 5000, 16, 127, 1208, 1340, 1340, 1340},
        {5000, JPM_SEG_MODE_TEXT, 5000, 16, 127, 8, 140, 128, 16},
        {150, JPM_SEG_MODE_AUTO, 2000, 2, 15, 158, 178, 178, 178},
        {112, JPM_SEG_MODE_AUTO, 2000, 1, 7, 120, 132, 132, 132},
        {113, JPM_SEG_MODE_AUTO, 2000, 2, 15, 121, 141, 141, 141},
        {600, JPM_SEG_MODE_AUTO, 2000, 8, 63, 608, 676, 676, 676},
    };
    for (const StartCase &sc : cases) {
        Context c;
        c.Basic(20, sc.h);
        JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_RESOLUTION, sc.dpi);
        JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_MODE, sc.mode);
        JPM_Seg_Set_Sink(c.seg, JPM_CHANNEL_MASK, Drop, nullptr);
        std::vector<uint8_t> row(20, 255);
        // One row is enough, as the first push already fixes the latency and sizes the rings.
        ASSERT_EQ(JPM_Seg_Push_Line(c.seg, c.memory, row.data(), nullptr), 0);
        // The setter takes 50 and 5000 as they are; the clamp shows only once the page has
        // started, so the resolution has to be read after the push.
        const uint32_t d = sc.dpi < 75 ? 75 : sc.dpi > 1200 ? 1200 : sc.dpi;
        EXPECT_EQ(JPM_Seg_Get_Resolution(c.seg), d);
        EXPECT_EQ(JPM_Seg_Get_Latency(c.seg), sc.lp + sc.lt) << sc.dpi << " dpi mode " << sc.mode;
        EXPECT_EQ(c.seg->input_rows, sc.input_rows);
        EXPECT_EQ(c.seg->value_rows, sc.value_rows);
        EXPECT_EQ(c.seg->contrast_rows, sc.contrast_rows);
        if (sc.mode != JPM_SEG_MODE_IMAGE) {
            // Fatal, because the next lines read through the pointer.
            ASSERT_NE(c.seg->prepass, nullptr);
            EXPECT_EQ(c.seg->prepass->g, sc.g);
            EXPECT_EQ(c.seg->prepass->latency, sc.lp);
        } else {
            EXPECT_EQ(c.seg->prepass, nullptr);
        }
        EXPECT_EQ(JPM_Text_Get_Latency(c.seg->text), sc.lt);
    }
}

// Constants of the pre-pass and the detector: Lc, Nt, M, Sc, K, connectivity.
struct ConstantCase {
    uint32_t dpi, contrast, mode, h;
    // These rows follow rules too. lc is 10 + 0.8 x contrast cut to an integer: 37 gives 39.6, so
    // 39. With r = min(clamped dpi, h), m is r² / 3 and sc is m / 30: 151 dpi gives 22801 / 3 =
    // 7600 and 253, a height of 30 gives 300 and 10. In the automatic mode k is 0.64 x contrast,
    // 23 for 37; the inverse mode has 52 instead of 32 at contrast 50. Connectivity is 8 up to 150
    // dpi and 4 from 151.
    uint32_t lc, nt, m, sc, k, connectivity;
};

TEST(SegmenterSetup, DetectorConstants) {
    const ConstantCase cases[] = {
        {300, 50, JPM_SEG_MODE_AUTO, 3300, 50, 3, 30000, 1000, 32, 4},
        {300, 50, JPM_SEG_MODE_INVERSE, 3300, 50, 3, 30000, 1000, 52, 4},
        {300, 0, JPM_SEG_MODE_AUTO, 3300, 10, 3, 30000, 1000, 0, 4},
        {300, 100, JPM_SEG_MODE_AUTO, 3300, 90, 3, 30000, 1000, 64, 4},
        {150, 50, JPM_SEG_MODE_AUTO, 3300, 50, 1, 7500, 250, 32, 8},
        {151, 50, JPM_SEG_MODE_AUTO, 3300, 50, 1, 7600, 253, 32, 4},
        {75, 50, JPM_SEG_MODE_AUTO, 3300, 50, 0, 1875, 62, 32, 8},
        {1200, 50, JPM_SEG_MODE_AUTO, 3300, 50, 15, 480000, 16000, 32, 4},
        {300, 50, JPM_SEG_MODE_AUTO, 30, 50, 3, 300, 10, 32, 4},
        {5000, 37, JPM_SEG_MODE_AUTO, 1, 39, 15, 0, 0, 23, 4},
    };
    for (const ConstantCase &cc : cases) {
        Context c;
        // Only 16 pixels wide, yet m reaches 480000 at 1200 dpi: the height bounds the component
        // limits, the width does not. Changing that would break nearly the whole table.
        c.Basic(16, cc.h);
        JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_RESOLUTION, cc.dpi);
        JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_CONTRAST, cc.contrast);
        JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_MODE, cc.mode);
        JPM_Seg_Set_Sink(c.seg, JPM_CHANNEL_MASK, Drop, nullptr);
        std::vector<uint8_t> row(16, 255);
        ASSERT_EQ(JPM_Seg_Push_Line(c.seg, c.memory, row.data(), nullptr), 0);
        const JPM_Text_Detector *t = c.seg->text;
        EXPECT_EQ(c.seg->prepass->contrast_limit, cc.lc) << cc.dpi;
        EXPECT_EQ(t->touch_limit, cc.nt) << cc.dpi;
        EXPECT_EQ(t->max_component, cc.m) << cc.dpi;
        EXPECT_EQ(t->small_limit, cc.sc) << cc.dpi;
        EXPECT_EQ(t->edge_limit, cc.k) << cc.dpi << " s " << cc.contrast;
        EXPECT_EQ(t->connectivity, cc.connectivity) << cc.dpi;
    }
}

TEST(SegmenterSetup, FactorsClampedToThePage) {
    Context c;
    c.Basic(800, 600);
    JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_BACKGROUND_FACTOR, 1000);
    JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_PREVIEW_FACTOR, 0);
    JPM_Seg_Set_Sink(c.seg, JPM_CHANNEL_BACKGROUND, Drop, nullptr);
    JPM_Seg_Set_Sink(c.seg, JPM_CHANNEL_PREVIEW, Drop, nullptr);
    std::vector<uint8_t> row(800, 255);
    ASSERT_EQ(JPM_Seg_Push_Line(c.seg, c.memory, row.data(), nullptr), 0);
    // The factor 1000 is cut to the shorter side, min(800, 600) = 600, so a block is never larger
    // than the page in either direction.
    EXPECT_EQ(c.seg->channels[JPM_SEG_SLOT_BACKGROUND].factor, 600u);
    // A sink on a channel whose factor is 0 is dropped at the start instead of being refused, and
    // no preview state is allocated for it.
    EXPECT_EQ(c.seg->channels[JPM_SEG_SLOT_PREVIEW].callback, nullptr);
    EXPECT_EQ(c.seg->preview, nullptr);
}

// Each row of a page, pushed height + latency times, leaves exactly once; further pushes do
// nothing and return 0.
TEST(SegmenterSetup, PushesBeyondTheEndDoNothing) {
    sbtest::Image page;
    page.Resize(9, 5, 1);
    for (auto &s : page.samples) s = 200;
    for (uint32_t mode = JPM_SEG_MODE_INVERSE; mode <= JPM_SEG_MODE_IMAGE; ++mode) {
        Context c;
        c.Basic(9, 5);
        JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_MODE, mode);
        int rows = 0;
        // Without captures the lambda converts to the plain callback type, so its counter has to
        // come in through the user pointer. Comparing the row number with the count so far catches
        // a row that is repeated, skipped or out of order, which the total of 5 alone would miss.
        auto count = [](uint8_t *, uint32_t, uint32_t, uint32_t row, uint32_t, uint32_t,
                        void *user) {
            int *n = static_cast<int *>(user);
            EXPECT_EQ(row, uint32_t(*n));
            ++*n;
            return 0;
        };
        JPM_Seg_Set_Sink(c.seg, JPM_CHANNEL_MASK, count, &rows);
        std::vector<uint8_t> row(9, 200);
        for (int y = 0; y < 5; ++y)
            ASSERT_EQ(JPM_Seg_Push_Line(c.seg, c.memory, row.data(), nullptr), 0);
        const uint32_t latency = JPM_Seg_Get_Latency(c.seg);
        // Null rows push out what the delay still holds once the 5 real rows are in. The 30 pushes
        // beyond the latency must return 0 without calling the sink.
        for (uint32_t j = 0; j < latency + 30; ++j)
            ASSERT_EQ(JPM_Seg_Push_Line(c.seg, c.memory, nullptr, nullptr), 0);
        EXPECT_EQ(rows, 5) << "mode " << mode;
        // The counter stops at height + latency and does not count the 30 extra pushes. In the
        // image mode the latency is 0, so it stops at 5.
        EXPECT_EQ(c.seg->line_counter, 5u + latency);
    }
}

// Samples of other depths and forms give the channels of the 8-bit page they scale to.
TEST(SegmenterSetup, SampleFormsMatchTheirEightBitPage) {
    struct Form {
        uint32_t bits;
        bool is_signed;
        int big_endian;
    };
    // Bitonal and other shallow depths, both signs and both byte orders; the byte order matters
    // only above 8 bits, where a sample takes two bytes.
    const Form forms[] = {{1, false, 0},  {2, false, 0},  {4, false, 0},  {4, true, 0},
                          {8, true, 0},   {12, false, 1}, {12, false, 0}, {12, true, 1},
                          {16, false, 0}, {16, true, 1},  {16, true, 0}};
    // A fixed seed gives the same codes on each run, so a failing form can be repeated.
    std::mt19937 rng(7);
    for (const Form &form : forms) {
        for (int32_t color : {JPM_COLOR_GREY, JPM_COLOR_SRGB}) {
            const uint32_t comps = color == JPM_COLOR_GREY ? 1 : 3, w = 23, h = 19;
            // n-bit codes and the 8-bit values they normalise to.
            const uint32_t levels = 1u << (form.bits < 8 ? form.bits : 8);
            std::vector<uint32_t> codes(size_t(w) * h * comps);
            sbtest::Image page;
            page.Resize(w, h, comps);
            for (size_t i = 0; i < codes.size(); ++i) {
                const uint32_t level = uint32_t(rng()) % levels;
                uint32_t unsigned_code =
                    form.bits <= 8 ? level
                                   : level << (form.bits - 8) |
                                         (uint32_t(rng()) & ((1u << (form.bits - 8)) - 1));
                // Up to 8 bits the range is stretched, so the 4-bit level 7 becomes 7 x 255 / 15 =
                // 119. Deeper samples keep their top 8 bits: the random low bits put into the code
                // above must have no effect on the result.
                const uint32_t eight = form.bits <= 8 ? level * 255 / (levels - 1) : level;
                page.samples[i] = uint16_t(eight);
                // Signed samples are stored two's complement: code - half range.
                uint32_t stored = unsigned_code;
                // Subtracting half the range and masking gives the two's complement pattern: the
                // 4-bit code 7 becomes 7 - 8 = -1, stored as 0xF. The normalisation has to add the
                // half range back to reach the same 8-bit value.
                if (form.is_signed)
                    stored = (unsigned_code - (1u << (form.bits - 1))) & ((1u << form.bits) - 1);
                codes[i] = stored;
            }
            segtest::Options eight;
            eight.color = color;
            eight.thumbnail = 2;
            segtest::Options raw = eight;
            raw.bits = form.bits;
            raw.is_signed = form.is_signed;
            raw.big_endian = form.big_endian;
            // Captures codes and form by reference, which is sound because both runs happen before
            // this iteration ends.
            raw.raw = [&](uint32_t y, std::vector<uint8_t> &row) {
                const size_t n = size_t(w) * comps;
                row.assign(form.bits > 8 ? 2 * n : n, 0);
                for (size_t i = 0; i < n; ++i) {
                    uint32_t v = codes[size_t(y) * n + i];
                    if (form.bits <= 8) {
                        // Signed samples may arrive sign-extended: both read the same.
                        if (form.is_signed && (v >> (form.bits - 1)) && (i & 1))
                            v |= ~0u << form.bits;
                        // The cast keeps the low byte, so a sign-extended 4-bit -1 arrives as 0xFF
                        // and a plain one as 0x0F. Only odd samples are extended, which mixes both
                        // forms in one row.
                        row[i] = uint8_t(v);
                    } else if (form.big_endian) {
                        row[2 * i] = uint8_t(v >> 8), row[2 * i + 1] = uint8_t(v);
                    } else {
                        row[2 * i] = uint8_t(v), row[2 * i + 1] = uint8_t(v >> 8);
                    }
                }
            };
            const segtest::Result a = segtest::Run(page, eight), b = segtest::Run(page, raw);
            ASSERT_EQ(a.rc, 0);
            ASSERT_EQ(b.rc, 0) << form.bits << " bits";
            EXPECT_EQ(a.mask.rows, b.mask.rows) << form.bits << " bits signed " << form.is_signed;
            EXPECT_EQ(a.background.rows, b.background.rows) << form.bits << " bits";
            EXPECT_EQ(a.foreground.rows, b.foreground.rows) << form.bits << " bits";
            EXPECT_EQ(a.thumbnail.rows, b.thumbnail.rows) << form.bits << " bits";
        }
    }
}

TEST(SegmenterSetup, NormalisedSamples) {
    struct Case {
        uint32_t bits;
        bool is_signed, big_endian;
        std::vector<uint8_t> in;
        uint8_t expected;
    };
    const Case cases[] = {
        {12, false, true, {0x0A, 0xBC}, 0xAB},
        {12, false, false, {0xBC, 0x0A}, 0xAB},
        {4, false, false, {15}, 255},
        {1, false, false, {1}, 255},
        {16, true, false, {0x00, 0x80}, 0},
        {16, true, true, {0x7F, 0xFF}, 255},
        // -1 in 4 bits, stored as 0x0F or sign-extended as 0xFF: 7 x 255 / 15.
        {4, true, false, {0x0F}, 119},
        {4, true, false, {0xFF}, 119},
        {8, true, false, {0x80}, 0},
        {2, false, false, {2}, 170},
        {9, false, true, {0x01, 0xFF}, 0xFF},
        // A 12-bit sample with stray high bits reads as its low 12 bits.
        {12, false, true, {0xFA, 0xBC}, 0xAB},
    };
    for (const Case &cs : cases) {
        // A bare record without JPM_Seg_Create: normalising a line needs just the fields set here,
        // and no memory context.
        JPM_Segmenter seg{};
        seg.width = 1;
        seg.components = 1;
        seg.bits = cs.bits;
        seg.is_signed = cs.is_signed;
        seg.big_endian = cs.big_endian;
        // A start value that no case expects, so a call that writes nothing cannot pass.
        uint8_t out = 0x5A;
        JPM_Seg_Normalize_Line(&seg, cs.in.data(), &out);
        EXPECT_EQ(out, cs.expected) << cs.bits << " bits, first byte " << int(cs.in[0]);
    }
}

// Allocation failure at every point of the first push: JPM_ERR_NO_MEMORY, the counter unchanged,
// nothing left behind after the free; once nothing fails the page runs.
TEST(SegmenterSetup, FirstPushAllocationFailures) {
    for (uint32_t mode = JPM_SEG_MODE_INVERSE; mode <= JPM_SEG_MODE_IMAGE; ++mode) {
        // Each n fails a later allocation, on a new Context. The loop has no upper limit of its
        // own and ends when the n-th allocation is never reached, so it adapts to however many the
        // start makes in each mode.
        for (uint64_t n = 1;; ++n) {
            Context c;
            c.Basic(33, 21);
            JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_MODE, mode);
            JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_THUMBNAIL_FACTOR, 4);
            JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_PREVIEW_FACTOR, 2);
            for (int32_t ch : {JPM_CHANNEL_MASK, JPM_CHANNEL_BACKGROUND, JPM_CHANNEL_THUMBNAIL,
                               JPM_CHANNEL_PREVIEW})
                JPM_Seg_Set_Sink(c.seg, ch, Drop, nullptr);
            // With a foreground sink the image mode would be refused for its set-up before this
            // test could reach the allocations.
            if (mode != JPM_SEG_MODE_IMAGE)
                JPM_Seg_Set_Sink(c.seg, JPM_CHANNEL_FOREGROUND, Drop, nullptr);
            // Clears the allocations made by the Context, so that n = 1 means the first one of the
            // push.
            c.alloc.ResetCounters();
            c.alloc.FailAt(n);
            std::vector<uint8_t> row(33, 128);
            const int rc = JPM_Seg_Push_Line(c.seg, c.memory, row.data(), nullptr);
            // No failure recorded means the push made fewer than n allocations and every one has
            // had its turn. Reaching this with a small n would mean that the test had hardly
            // covered the start.
            if (!c.alloc.failures()) {
                EXPECT_EQ(rc, 0);
                EXPECT_GT(n, 5u) << "every stage allocates";
                break;
            }
            EXPECT_EQ(rc, JPM_ERR_NO_MEMORY) << "mode " << mode << " allocation " << n;
            EXPECT_EQ(c.seg->line_counter, 0u);
            // Checked before the Context is destroyed: the failed push itself must give back its
            // partial allocations, not leave them for the free. Otherwise the retry below would
            // start from a half-built state.
            EXPECT_EQ(c.alloc.live_blocks(), 2u)
                << "only the context and the record stay, allocation " << n;
            // The same segmenter starts once memory is there again.
            c.alloc.FailAt(0);
            // With 0 no allocation fails. The second push has to go through the whole start again,
            // which works because the counter is still 0.
            EXPECT_EQ(JPM_Seg_Push_Line(c.seg, c.memory, row.data(), nullptr), 0);
        }
    }
}

// Rings too large for the allocation callback are refused, not wrapped.
TEST(SegmenterSetup, HugePagesAreRefused) {
    for (uint32_t mode = JPM_SEG_MODE_INVERSE; mode <= JPM_SEG_MODE_IMAGE; ++mode) {
        Context c;
        // In colour a row alone is 3 x 4294967295 = 12884901885 bytes, more than 32 bits hold, so
        // a size computed in 32 bits would wrap to a small one that could be granted. Even the
        // image mode with its 2 input rows must therefore refuse.
        c.Basic(UINT32_MAX, UINT32_MAX);
        JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_COLOR, JPM_COLOR_SRGB);
        JPM_Seg_Set_Param(c.seg, JPM_SEG_PARAM_MODE, mode);
        JPM_Seg_Set_Sink(c.seg, JPM_CHANNEL_BACKGROUND, Drop, nullptr);
        std::vector<uint8_t> row(16);
        // The row is never read: the set-up fails first.
        EXPECT_EQ(JPM_Seg_Push_Line(c.seg, c.memory, row.data(), nullptr), JPM_ERR_NO_MEMORY);
    }
}

// A sink failing at its n-th call ends that push with its code; the counter stays.
TEST(SegmenterSetup, SinkFailureStopsThePush) {
    sbtest::Image page;
    page.Resize(30, 40, 1);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 30; ++x) page.at(x, y) = uint16_t((x * 7 + y * 3) % 256);
    segtest::Options opt;
    opt.thumbnail = 2;
    // A run without failure first, to learn how many sink calls the four channels make together.
    // The loop then fails each of them once, which covers each channel at its first, middle and
    // last rows.
    const segtest::Result full = segtest::Run(page, opt);
    ASSERT_EQ(full.rc, 0);
    const uint64_t calls = full.mask.rows.size() + full.background.rows.size() +
                           full.foreground.rows.size() + full.thumbnail.rows.size();
    for (uint64_t n = 1; n <= calls; ++n) {
        opt.fail_sink_call = n;
        const segtest::Result r = segtest::Run(page, opt);
        EXPECT_EQ(r.rc, segtest::kSinkFailure) << "call " << n;
        EXPECT_EQ(r.live_after_free, 0u);
        // Strictly less also for the last call: a run whose sink fails never completes all its
        // pushes, even if the failure comes with the very last row.
        EXPECT_LT(r.pushes, 40u + full.latency);
    }
}

// Nothing is allocated after the first push, and the peak does not grow with the height.
TEST(SegmenterSetup, MemoryBoundedByWidthAndLatency) {
    for (int32_t color : {JPM_COLOR_GREY, JPM_COLOR_SRGB}) {
        size_t peaks[2] = {};
        // The latency depends on the height only while the page is shorter than the resolution in
        // rows. Above that the rings stop growing, which is why the two peaks can be compared for
        // equality.
        const uint32_t w = 1000, heights[2] = {700, 1400};  // both taller than the window
        for (int k = 0; k < 2; ++k) {
            sbtest::Image page;
            const uint32_t comps = color == JPM_COLOR_GREY ? 1 : 3;
            page.Resize(w, heights[k], comps);
            for (size_t i = 0; i < page.samples.size(); ++i)
                page.samples[i] = uint16_t(i * 31 % 251);
            segtest::Options opt;
            opt.color = color;
            const segtest::Result r = segtest::Run(page, opt);
            ASSERT_EQ(r.rc, 0);
            EXPECT_EQ(r.allocations_after_first_push, 0u);
            peaks[k] = r.peak_bytes;
            // latency + 5 is the length of the input ring outside the image mode. With a latency
            // of 339, a grey page is allowed 1.2 x 1000 x 344 x 4 = 1651200 bytes and a colour
            // page, with 6 in place of 4, 2476800. A buffer that held the whole page would also
            // show up in the comparison of the peaks below.
            const double bound = 1.2 * w * (r.latency + 5) * (comps + 3);
            EXPECT_LE(double(r.peak_bytes), bound) << "colour " << color;
        }
        EXPECT_EQ(peaks[0], peaks[1]) << "colour " << color;
    }
}

}  // namespace
