// Input unpacking and the component transforms, the validation they need, the allocation of the
// line states, and the region-of-interest treatment of float coefficients in the feeds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "jp2/common/coding_params.h"
#include "jp2/encoder/codeblock_feed.h"
#include "jp2/encoder/component_transform.h"
#include "jp2/encoder/dwt53_forward.h"
#include "jp2/encoder/dwt97_forward.h"
#include "jp2/encoder/input_unpack.h"
#include "jp2/encoder/tier1_passes.h"
#include "tests/jp2/encoder/coding_harness.h"
#include "tests/jp2/encoder/compressor_fixture.h"

namespace {

// A one-component image of `width` x `height` samples whose workspace and tree exist.
struct Started {
    jp2test::Compressor comp;
    explicit Started(uint32_t n = 1, uint32_t width = 8, uint32_t height = 4, int8_t depth = 8)
        : comp(n) {
        for (uint32_t c = 0; c < n; ++c) EXPECT_EQ(comp.SetSize(c, width, height), 0);
        comp.SetDepths(depth);
        comp.SetCallbacks();
    }
    JP2_Compressor *h() { return comp.h; }
};

struct UnpackCase {
    int8_t depth;  // negative: signed
    bool big_endian;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> want;
};

TEST(InputUnpack, ContainersByteOrdersSignsAndMasks) {
    const UnpackCase cases[] = {
        // One-byte containers.
        {8, false, {255, 0, 128, 127}, {127, -128, 0, -1}},
        {-8, false, {0x80, 0x7F, 0xFF, 0x00}, {-128, 127, -1, 0}},
        {1, false, {1, 0, 0xFE, 0xFF}, {0, -1, -1, 0}},  // bits above the depth ignored
        {-1, false, {1, 0, 0xFE, 0xFF}, {-1, 0, 0, -1}},
        {5, true, {0x1F, 0xE0, 0x10, 0x0F}, {15, -16, 0, -1}},
        // Two-byte containers, both byte orders.
        {12,
         false,
         {0xFF, 0xFF, 0x00, 0x08, 0x00, 0xF0, 0x34, 0x12},
         {2047, 0, -2048, 0x234 - 2048}},
        {12,
         true,
         {0xFF, 0xFF, 0x08, 0x00, 0xF0, 0x00, 0x12, 0x34},
         {2047, 0, -2048, 0x234 - 2048}},
        {-12, false, {0x00, 0x08, 0xFF, 0x07, 0xFF, 0xFF, 0x00, 0xF8}, {-2048, 2047, -1, -2048}},
        {-12, true, {0x08, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xF8, 0x00}, {-2048, 2047, -1, -2048}},
        {16,
         true,
         {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x12, 0x34},
         {32767, -32768, 0, 0x1234 - 32768}},
        {-16, false, {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x01, 0x00}, {-32768, 32767, -1, 1}},
        {9, false, {0xFF, 0x01, 0x00, 0xFE, 0x00, 0x01, 0xFF, 0x00}, {255, -256, 0, -1}},
        // Four-byte containers.
        {17,
         false,
         {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0, 0, 1, 0, 5, 0, 0, 0},
         {65535, -65536, 0, 5 - 65536}},
        {-28,
         true,
         {0x08, 0, 0, 0, 0x07, 0xFF, 0xFF, 0xFF, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {-(1 << 27), (1 << 27) - 1, (1 << 27) - 1, -1}},
        {24,
         true,
         {0, 0xFF, 0xFF, 0xFF, 0xAB, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 1},
         {(1 << 23) - 1, -(1 << 23), 0, 1 - (1 << 23)}},
    };
    for (const UnpackCase &c : cases) {
        for (uint32_t offset : {0u, 1u}) {  // rows may start at odd addresses
            SCOPED_TRACE(std::to_string(c.depth) + (c.big_endian ? " big" : " little") +
                         (offset ? " odd address" : ""));
            Started s(1, 4, 2, c.depth);
            ASSERT_EQ(s.comp.StartImage(), 0);
            JP2_Params *p = s.h()->params;
            p->input_byte_order = c.big_endian ? kJP2_BigEndian : kJP2_LittleEndian;
            std::vector<uint8_t> row(c.bytes.size() + 1, 0xA5);
            std::memcpy(row.data() + offset, c.bytes.data(), c.bytes.size());
            p->row_buffer = row.data() + offset;
            std::vector<int32_t> out(4, 12345);
            ASSERT_EQ(JP2_Input_UnpackInt(s.h(), out.data(), 0, 0), 0);
            EXPECT_EQ(out, c.want);
        }
    }
}

TEST(InputUnpack, FloatsAreScaledToTheFixedPointRange) {
    Started s(1, 4, 2, 8);
    ASSERT_EQ(s.comp.StartImage(), 0);
    JP2_TileComponent &tc = s.h()->image->tiles[0].components[0];
    uint8_t row[4] = {255, 0, 128, 129};
    s.h()->params->row_buffer = row;
    int32_t scratch[4];
    float out[4];
    tc.guard_bits = 2;
    ASSERT_EQ(JP2_Input_UnpackFloat(s.h(), scratch, out, 0, 0), 0);
    EXPECT_EQ(out[0], 127.0f * 4194304.0f);  // 127 x 2^22
    EXPECT_EQ(out[1], -128.0f * 4194304.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 4194304.0f);
    // Above 32 - g - d < 0 the values stay unscaled; a depth above 32 is refused.
    s.h()->image->depth[0] = 28;
    tc.guard_bits = 7;
    uint8_t wide[16] = {0xFF, 0xFF, 0xFF, 0x0F};
    s.h()->params->row_buffer = wide;
    s.h()->params->input_byte_order = kJP2_LittleEndian;
    ASSERT_EQ(JP2_Input_UnpackFloat(s.h(), scratch, out, 0, 0), 0);
    EXPECT_EQ(out[0], float((1 << 27) - 1));
    s.h()->image->depth[0] = 33;
    EXPECT_EQ(JP2_Input_UnpackInt(s.h(), scratch, 0, 0), JP2_ERR_BIT_DEPTH);
    s.h()->image->depth[0] = 0;
    EXPECT_EQ(JP2_Input_UnpackInt(s.h(), scratch, 0, 0), JP2_ERR_BIT_DEPTH);
}

TEST(ComponentTransform, ReversibleOnPrimariesAndGreys) {
    int32_t r[] = {1, 0, 0, 7, -5, 255, 0, -128}, g[] = {0, 1, 0, 7, -5, 255, 255, 127},
            b[] = {0, 0, 1, 7, -5, 255, 0, -128};
    JP2_MCT_ForwardRCT(r, g, b, 8);
    // (1, 0, 0) gives Y = 0, U = 0, V = 1; a grey x gives (x, 0, 0).
    const int32_t y[] = {0, 0, 0, 7, -5, 255, 127, -1}, u[] = {0, -1, 1, 0, 0, 0, -255, -255},
                  v[] = {1, -1, 0, 0, 0, 0, -255, -255};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(r[i], y[i]) << i;
        EXPECT_EQ(g[i], u[i]) << i;
        EXPECT_EQ(b[i], v[i]) << i;
    }
}

TEST(ComponentTransform, IrreversibleFollowsTheDoublePrecisionMatrix) {
    std::vector<float> r, g, b;
    for (int i = 0; i < 200; ++i) {
        r.push_back(float((i * 37) % 256 - 128) * 4194304.0f);
        g.push_back(float((i * 91) % 256 - 128) * 4194304.0f);
        b.push_back(float((i * 13) % 256 - 128) * 4194304.0f);
    }
    const std::vector<float> R = r, G = g, B = b;
    JP2_MCT_ForwardICT(r.data(), g.data(), b.data(), 200);
    for (size_t i = 0; i < R.size(); ++i) {
        const double x = R[i], y = G[i], z = B[i];
        const double scale = std::max({std::fabs(x), std::fabs(y), std::fabs(z), 1.0});
        EXPECT_NEAR(r[i], 0.299 * x + 0.587 * y + 0.114 * z, 1e-6 * scale) << i;
        EXPECT_NEAR(g[i], -0.16875 * x - 0.33126 * y + 0.5 * z, 1e-6 * scale) << i;
        EXPECT_NEAR(b[i], 0.5 * x - 0.41869 * y - 0.08131 * z, 1e-6 * scale) << i;
    }
}

// With the component transform, the rows of components 0 and 1 wait for component 2 of the
// same row; then all three reach their line transforms.
TEST(ComponentTransform, NothingIsHandedOnBeforeComponentTwo) {
    for (bool irreversible : {false, true}) {
        SCOPED_TRACE(irreversible ? "9/7" : "5/3");
        const sbtest::Image img = jp2harness::SyntheticImage(23, 40, 3, 8, 5);
        jp2harness::CodingOptions o;
        o.levels = 2;
        o.irreversible = irreversible;
        o.component_transform = true;
        uint32_t taken = 0, checked = 0;
        auto pushed = [&](JP2_Compressor *h, uint32_t c) {
            const JP2_TileComponent &tc = h->image->tiles[0].components[c];
            return irreversible ? tc.lines97->rows_pushed : tc.lines53->lines_taken;
        };
        o.after_take = [&](JP2_Compressor *h, uint32_t, uint32_t k, uint32_t y) {
            if (y + 1 >= img.height) return;  // the last row resets the counters
            for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(pushed(h, c), k < 2 ? taken : taken + 1);
            if (k == 2) ++taken;
            ++checked;
        };
        const jp2harness::CodingResult r = jp2harness::Encode(img, o);
        ASSERT_EQ(r.rc, 0) << r.stage;
        EXPECT_EQ(checked, 3 * (img.height - 1));
    }
}

TEST(TransformValidation, ComponentTransformGuardBitsAndFloatRange) {
    Started s(3, 16, 8, 8);
    JP2_Params *p = s.h()->params;
    p->color_space = JP2_COLOR_SRGB;
    uint64_t size = 0;
    ASSERT_EQ(JP2_Params_Validate(s.h(), &size), 0);
    EXPECT_EQ(p->use_mct, 1);
    p->guard_bits[0][2] = 3;  // the transform mixes samples scaled by 2^(32 - g - d)
    EXPECT_EQ(JP2_Params_Validate(s.h(), &size), JP2_ERR_MCT_FILTER);
    p->color_space = JP2_COLOR_GREY;  // without the transform guard bits may differ
    EXPECT_EQ(JP2_Params_Validate(s.h(), &size), 0);
    // Irreversible with g + d above 32 is refused; reversible is not.
    s.comp.SetDepths(26);
    p->guard_bits[0][1] = 7;
    EXPECT_EQ(JP2_Params_Validate(s.h(), &size), 0);
    p->reversible[0][1] = 0;
    EXPECT_EQ(JP2_Params_Validate(s.h(), &size), JP2_ERR_BIT_DEPTH);
    p->guard_bits[0][1] = 6;  // 32 exactly
    EXPECT_EQ(JP2_Params_Validate(s.h(), &size), 0);
    s.comp.SetDepths(-27);  // signed depths count by magnitude
    EXPECT_EQ(JP2_Params_Validate(s.h(), &size), JP2_ERR_BIT_DEPTH);
}

// Line states: a failed allocation leaves nothing behind; sizes that one allocation cannot hold
// are refused before anything is asked for; a long transform of a short tile stays small, also
// far below the strip grid origin (only its own rows are held).
TEST(LineStates, AllocationFailuresAndSizes) {
    struct Case {
        uint32_t width, height, levels, y0;
        bool reversible;
        int32_t want;
        uint32_t lines;  // strip lines or ring rows held
    } const cases[] = {
        {64, 40, 3, 0, true, 0, 16},
        {64, 40, 3, 0, false, 0, 32},
        {64, 40, 0, 0, true, 0, 2},
        {64, 40, 0, 0, false, 0, 4},
        {64, 40, 3, 5, true, 0, 16},
        {64, 27, 3, 5, false, 0, 27},                       // 27 + 5 rows fit the first four strips
        {8192, 140000, 16, 0, true, JP2_ERR_NO_MEMORY, 0},  // 2 x 2^16 lines of 8192: 4 GB
        {4096, 300000, 16, 0, false, JP2_ERR_NO_MEMORY, 0},  // 4 x 2^16 rows of 4096 floats
        {2000, 3, 16, 0, true, 0, 3},
        {2000, 3, 16, 0, false, 0, 3},
        {2000, 3, 16, 65535, true, 0, 3},
        {2000, 3, 16, 65535, false, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                     " L=" + std::to_string(c.levels) + (c.reversible ? " 5/3" : " 9/7"));
        Started s(1, c.width, c.height, 8);
        s.h()->image->YOsiz = c.y0;  // the grid below the origin, sizes unchanged
        s.h()->image->Ysiz = c.y0 + c.height;
        ASSERT_EQ(JP2_Params_Retile(s.h()), 0);
        s.h()->params->levels[0][0] = uint8_t(c.levels);
        s.h()->params->reversible[0][0] = c.reversible ? 1 : 0;
        s.h()->params->quant_style[0][0] = c.reversible ? 0 : 2;
        ASSERT_EQ(s.comp.StartImage(), 0);
        auto alloc = [&] {
            return c.reversible ? JP2_DWT_AllocLines53(s.h(), 0, 0)
                                : JP2_DWT_AllocLines97(s.h(), 0, 0);
        };
        JP2_TileComponent &tc = s.h()->image->tiles[0].components[0];
        const size_t live = s.comp.alloc.live_blocks(), bytes = s.comp.alloc.live_bytes();
        const uint64_t calls = s.comp.alloc.allocations();
        if (c.want != 0) {
            EXPECT_EQ(alloc(), c.want);
            EXPECT_EQ(s.comp.alloc.allocations(), calls);  // refused before the allocator
            EXPECT_EQ(tc.lines53, nullptr);
            EXPECT_EQ(tc.lines97, nullptr);
            continue;
        }
        s.comp.alloc.FailAt(calls + 1);
        EXPECT_EQ(alloc(), JP2_ERR_NO_MEMORY);
        EXPECT_EQ(s.comp.alloc.live_blocks(), live);
        EXPECT_TRUE(tc.lines53 == nullptr && tc.lines97 == nullptr);
        s.comp.alloc.FailAt(0);
        ASSERT_EQ(alloc(), 0);
        EXPECT_LT(s.comp.alloc.live_bytes() - bytes, size_t(200000));
        EXPECT_EQ(tc.tcy0, c.y0);
        if (c.reversible) {
            EXPECT_EQ(tc.lines53->buffer_lines, c.lines);
            EXPECT_EQ(JP2_DWT_FreeLines53(s.h(), 0, 0), 0);
        } else {
            EXPECT_EQ(tc.lines97->ring_rows, c.lines);
            EXPECT_EQ(JP2_DWT_FreeLines97(s.h(), 0, 0), 0);
        }
        EXPECT_EQ(s.comp.alloc.live_blocks(), live);
        EXPECT_TRUE(tc.lines53 == nullptr && tc.lines97 == nullptr);
    }
}

// Float coefficients inside a region keep their whole steps, moved up by the shift: -2.7 steps
// become -2 steps x 2^s, 1.08 steps exactly 2^s after Tier-1's quantiser, 0.81 steps 0.
TEST(RegionOfInterest, FloatCoefficientsKeepWholeStepsShifted) {
    sbtest::Image img;
    const uint16_t pixels[] = {118, 132, 131, 137, 128, 60};
    img.Resize(6, 1, 1, 8);
    for (int i = 0; i < 6; ++i) img.samples[size_t(i)] = pixels[i];
    jp2harness::CodingOptions o;
    o.irreversible = true;
    o.take_lines = true;
    o.roi = {0, 0, 5, 1};  // every sample but the last
    o.roi_shift_override = 3;
    const float step = float(10.0 * 4194304.0 / 2.7);  // 10 grey levels are 2.7 steps
    std::vector<float> captured(7, -1.0f);
    o.before_rows = [&](JP2_Compressor *h, uint32_t) {
        JP2_Band &band = h->image->tiles[0].components[0].resolutions[0].precincts[0].bands[0];
        band.step = step;
        band.cblks[0].float_samples = band.cblks[0].float_cursor = captured.data();
    };
    const jp2harness::CodingResult r = jp2harness::Encode(img, o);
    ASSERT_EQ(r.rc, 0) << r.stage;
    const double whole[] = {-2, 1, 0, 2, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(captured[size_t(i)], float(whole[i] * 8 * step)) << i;
    EXPECT_EQ(captured[5], float(60 - 128) * 4194304.0f);  // outside: unchanged
    std::vector<uint32_t> stripes(JP2_Tier1_ColumnRecords(1, 1) * 4);
    const uint32_t words[] = {kJP2_T1SignBit | 16, 8, 0, 16, 0};
    for (int i = 0; i < 5; ++i) {
        JP2_Tier1_QuantizeBlock(&captured[size_t(i)], stripes.data(), 1, 1, step);
        EXPECT_EQ(stripes[JP2_Tier1_RecordWord(1, 0, 0)], words[i]) << i;
    }
}

// A failed allocation anywhere in coding (line states, tile buffers, the coded-byte pool while
// the rows are transformed) ends the image with JP2_ERR_NO_MEMORY and leaks nothing.
TEST(LineStates, EveryAllocationFailureEndsCleanly) {
    const sbtest::Image img = jp2harness::SyntheticImage(70, 90, 3, 8, 2);
    for (bool irreversible : {false, true}) {
        SCOPED_TRACE(irreversible ? "9/7" : "5/3");
        bool succeeded = false;
        for (uint64_t n = 1; !succeeded && n < 500; ++n) {
            jp2harness::CodingOptions o;
            o.levels = 3;
            o.irreversible = irreversible;
            o.component_transform = true;
            o.xcb = o.ycb = 3;  // many code-blocks: the pool grows while rows arrive
            o.fail_allocation = n;
            o.fail_persistently = true;
            const jp2harness::CodingResult r = jp2harness::Encode(img, o);
            EXPECT_TRUE(r.rc == 0 || r.rc == JP2_ERR_NO_MEMORY)
                << n << " " << r.stage << " " << r.rc;
            EXPECT_EQ(r.leaked_blocks, 0) << n;
            succeeded = r.rc == 0;
        }
        EXPECT_TRUE(succeeded);
    }
}

// Rows beyond the last one of a tile-component find no code-block row to take them: the feeds
// and scatters answer JP2_ERR_INTERNAL instead of searching on.
TEST(CodeBlockFeed, RowsBeyondTheTileAreRefused) {
    for (uint8_t levels : {uint8_t(0), uint8_t(2)}) {
        for (bool irreversible : {false, true}) {
            SCOPED_TRACE(std::to_string(levels) + (irreversible ? " 9/7" : " 5/3"));
            const sbtest::Image img = jp2harness::SyntheticImage(33, 21, 1, 8, 4);
            jp2harness::CodingOptions o;
            o.levels = levels;
            o.irreversible = irreversible;
            o.take_lines = true;
            o.ycb = 2;
            bool checked = false;
            o.after_tile = [&](JP2_Compressor *h, uint32_t t) {
                const JP2_TileComponent &tc = h->image->tiles[t].components[0];
                std::vector<int32_t> ints(tc.width * 8u, 1);
                std::vector<float> floats(tc.width * 8u, 1.0f);
                int32_t rc;
                if (levels == 0)
                    rc = irreversible ? JP2_Feed_RowToBlocksFloat(h, floats.data(), t, 0, 5)
                                      : JP2_Feed_RowToBlocksInt(h, ints.data(), t, 0, 5);
                else
                    rc = irreversible ? JP2_DWT_ScatterFloat(h, floats.data(), t, 0, 0, 4, 0)
                                      : JP2_DWT_ScatterInt(h, ints.data(), t, 0, 4, 0);
                EXPECT_EQ(rc, JP2_ERR_INTERNAL);
                checked = true;
            };
            const jp2harness::CodingResult r = jp2harness::Encode(img, o);
            ASSERT_EQ(r.rc, 0) << r.stage;
            EXPECT_TRUE(checked);
        }
    }
}

}  // namespace
