// The JPEG 2000 layer coder: codestreams read by opj_dump and opj_decompress, the target
// retry, bitonal layers, ignored lines and allocation failures.
#include "mrc/jp2_layer_coder.h"
#include "mrc/jpeg_layer_coder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layer_coder_fixture.h"
#include "support/images.h"
#include "support/tools.h"

namespace {

// Interleaved samples of a small page with edges and gradients.
std::vector<uint8_t> Layer(uint32_t width, uint32_t height, uint32_t components) {
    // Each 8 by 8 block is alternately raised by 90 and the sum wraps modulo 256. On row 0,
    // component 0, x = 7 gives 21 and x = 8 gives 24 + 90 = 114.
    std::vector<uint8_t> pixels(size_t(width) * height * components);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < components; ++c)
                pixels[(size_t(y) * width + x) * components + c] =
                    uint8_t((x * 3 + y * 5 + c * 70 + ((x / 8 + y / 8) % 2) * 90) % 256);
    return pixels;
}

// The base fixture supplies the layer, box, segmenter, context and coder; this one presets the
// JPEG 2000 background layer and checks on the way out that the coder can still be freed.
struct Jp2CoderTest : coder_test::LayerCoderFixture {
    void SetUp() override {
        LayerCoderFixture::SetUp();
        layer.compression = JPM_CODER_JPEG2000;
        layer.channel = JPM_CHANNEL_BACKGROUND;
    }
    void TearDown() override {
        // A coder already freed by its test must accept another call and report success. The
        // context is still used here, so the base teardown has to come afterwards.
        EXPECT_EQ(JPM_JP2_Coder_Free(&coder, context, 0), JPM_OK);  // nothing is left by then
        LayerCoderFixture::TearDown();
    }
    // Hides the base's version and binds the JPEG 2000 line callback, so the tests pass just the
    // samples and their size.
    int PushAll(const std::vector<uint8_t> &pixels, uint32_t width, uint32_t height,
                uint32_t components) {
        return LayerCoderFixture::PushAll(JPM_JP2_Coder_Put_Line, pixels, width, height,
                                          components);
    }
};

// A target is a size limit in bytes, with 0 for lossless. The strings in dump_wants are looked up
// as plain substrings of the opj_dump output.
struct Case {
    const char *name;
    int32_t color;
    uint32_t components, factor, target;
    const char *dump_wants[3];
};

// Each layer kind: what opj_dump must show, and lossless layers come back exactly.
const Case kCases[] = {
    {"grey lossless", JPM_COLOR_GREY, 1, 1, 0, {"numresolutions=6", "qmfbid=1", "prg=0x1"}},
    {"rgb lossless", JPM_COLOR_SRGB, 3, 2, 0, {"numcomps=3", "mct=1", "qmfbid=1"}},
    {"rgb at a target", JPM_COLOR_SRGB, 3, 1, 3000, {"numcomps=3", "qmfbid=0", "prg=0x1"}},
    {"bitonal ignores the target",
     JPM_COLOR_BITONAL,
     1,
     1,
     500,
     {"numresolutions=1", "qmfbid=1", "prec=1"}},
};

// Each case runs the whole sequence of create, push, finishing free, then hands the bytes to two
// external tools: one to show the coding parameters, one to give the samples back.
TEST_F(Jp2CoderTest, LayersReadBackThroughOpenJpeg) {
    SB_REQUIRE_TOOL("opj_dump");
    SB_REQUIRE_TOOL("opj_decompress");
    // Both sides are odd, so the case with factor 2 has to round up.
    const uint32_t page_width = 161, page_height = 97;
    Geometry(page_width, page_height);
    for (const Case &c : kCases) {
        // A box for each case, so that the bytes read back further down belong to this layer
        // alone.
        NewBox();
        layer.color = c.color;
        layer.factor = c.factor;
        layer.target = c.target;
        ASSERT_EQ(JPM_JP2_Coder_Create(&coder, seg, &layer, context), JPM_OK) << c.name;
        // Rounds up: a factor of 2 turns 161 by 97 into 81 by 49.
        const uint32_t width = (page_width + c.factor - 1) / c.factor;
        const uint32_t height = (page_height + c.factor - 1) / c.factor;
        std::vector<uint8_t> pixels = Layer(width, height, c.components);
        // Bitonal samples are one per byte, 0 or 1. Keeping the low bit turns 21 into 1 and 114
        // into 0, and the exact comparison below depends on it.
        if (c.color == JPM_COLOR_BITONAL)
            for (uint8_t &p : pixels) p &= 1;
        ASSERT_EQ(PushAll(pixels, width, height, c.components), JPM_OK) << c.name;
        // The last argument 1 finishes the codestream, so the coded bytes are read only after this
        // call.
        ASSERT_EQ(JPM_JP2_Coder_Free(&coder, context, 1), JPM_OK) << c.name;
        const std::vector<uint8_t> bytes = Coded();
        // The bitonal case sets a target of 500 yet counts as lossless, so it must still come back
        // sample for sample.
        const bool lossy = c.target != 0 && c.color != JPM_COLOR_BITONAL;
        if (lossy) {
            EXPECT_LE(bytes.size(), c.target);
        }
        sbtest::TempDir dir;
        const std::string j2k = dir.path() + "/layer.j2k";
        ASSERT_TRUE(sbtest::WriteFileBytes(j2k, bytes));
        const std::string dump = sbtest::RunTool("opj_dump -i " + sbtest::ShellQuote(j2k)).output;
        for (const char *want : c.dump_wants)
            EXPECT_NE(dump.find(want), std::string::npos) << c.name << ": " << want << "\n" << dump;
        // opj_decompress picks its output format from the extension: PGM for one component, PPM
        // for three.
        const std::string out = dir.path() + (c.components == 1 ? "/out.pgm" : "/out.ppm");
        sbtest::ToolResult r = sbtest::RunTool("opj_decompress -i " + sbtest::ShellQuote(j2k) +
                                               " -o " + sbtest::ShellQuote(out));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        sbtest::Image decoded;
        std::string error;
        ASSERT_TRUE(sbtest::ReadPnm(out, decoded, &error)) << error;
        ASSERT_EQ(decoded.width, width);
        ASSERT_EQ(decoded.height, height);
        ASSERT_EQ(decoded.channels, c.components);
        // A layer coded to a target is checked for its size and dimensions, not for equal samples.
        if (lossy) continue;
        // Counting the differences gives one failure per case instead of one per sample.
        size_t differing = 0;
        for (size_t i = 0; i < pixels.size(); ++i) differing += decoded.samples[i] != pixels[i];
        EXPECT_EQ(differing, 0u) << c.name;
    }
}

// Create itself settles the target and writes it back to the layer, before the first row is
// pushed.
TEST_F(Jp2CoderTest, ATargetTooSmallIsRaisedInStepsAndKept) {
    Geometry(300, 200);
    layer.color = JPM_COLOR_SRGB;
    layer.target = 100;
    ASSERT_EQ(JPM_JP2_Coder_Create(&coder, seg, &layer, context), JPM_OK);
    EXPECT_GT(layer.target, 100u);
    // The accepted target is 100 plus a whole number of steps, and at least one step given the
    // check above.
    EXPECT_EQ((layer.target - 100) % JPM_JP2_TARGET_STEP, 0u);
    std::vector<uint8_t> pixels = Layer(300, 200, 3);
    ASSERT_EQ(PushAll(pixels, 300, 200, 3), JPM_OK);
    ASSERT_EQ(JPM_JP2_Coder_Free(&coder, context, 1), JPM_OK);
    // The limit that holds is the raised target, not the 100 asked for.
    EXPECT_LE(Coded().size(), layer.target);
}

TEST_F(Jp2CoderTest, IgnoredLinesAndAPageThatFailed) {
    Geometry(40, 10);
    layer.color = JPM_COLOR_GREY;
    ASSERT_EQ(JPM_JP2_Coder_Create(&coder, seg, &layer, context), JPM_OK);
    // One byte more than the page is wide, so the row that claims 41 samples has them all behind
    // it.
    std::vector<uint8_t> line(41, 7);
    // In turn: a range starting at column 1, a width of 41 on a page of 40, and row 10 where the
    // last is 9. All are skipped with a success code.
    for (auto [column, width, row] : {std::tuple{1u, 40u, 0u}, {0u, 41u, 0u}, {0u, 40u, 10u}})
        EXPECT_EQ(JPM_JP2_Coder_Put_Line(line.data(), 0, 0, row, column, width, coder.state),
                  JPM_OK);
    EXPECT_EQ(JPM_JP2_Coder_Put_Line(line.data(), 0, 0, 0, 0, 40, nullptr), JPM_OK);
    EXPECT_EQ(JPM_JP2_Coder_Write("x", 0, 1, 0), JPM_ERR_NO_OUTPUT_CONTEXT);
    // A row pushed out of order is refused by the encoder.
    EXPECT_EQ(JPM_JP2_Coder_Put_Line(line.data(), 0, 0, 5, 0, 40, coder.state),
              JPM_ERR_ENCODER_FAILED);
    // A page that failed releases the encoder without finishing it.
    EXPECT_EQ(JPM_JP2_Coder_Free(&coder, context, 0), JPM_OK);
    EXPECT_EQ(coder.state, nullptr);
}

// A row past what an allocation can carry is refused before anything is allocated, by both
// row-pushing coders.
TEST_F(Jp2CoderTest, HostileRowSizesAreRefusedBeforeAllocating) {
    // 2^31 pixels of 3 bytes make 6442450944, which would wrap to 2147483648 in 32 bits and pass
    // for a smaller row.
    Geometry(0x80000000u, 2);
    layer.color = JPM_COLOR_SRGB;
    const uint64_t before = alloc.allocations();
    EXPECT_EQ(JPM_JP2_Coder_Create(&coder, seg, &layer, context), JPM_ERR_NO_MEMORY);
    EXPECT_EQ(JPM_JPEG_Coder_Create(&coder, seg, &layer, context), JPM_ERR_NO_MEMORY);
    EXPECT_EQ(alloc.allocations(), before);
    EXPECT_EQ(coder.state, nullptr);
    // The row is now 3221225472 bytes, which fits 32 unsigned bits, so a check for wraparound
    // alone would not catch it.
    layer.factor = 2;  // 2^30 pixels of 3 bytes: still too many
    EXPECT_EQ(JPM_JP2_Coder_Create(&coder, seg, &layer, context), JPM_ERR_NO_MEMORY);
    EXPECT_EQ(alloc.allocations(), before);
}

// Fails the first allocation, then the second and so on, until a run completes without reaching
// the failing one.
TEST_F(Jp2CoderTest, AllocationFailureAtEveryPoint) {
    const uint32_t width = 33, height = 17;
    Geometry(width, height);
    layer.color = JPM_COLOR_SRGB;
    std::vector<uint8_t> pixels = Layer(width, height, 3);
    for (uint64_t n = 1;; ++n) {
        NewBox();
        // The segmenter is built before the failure is armed, so its own set-up stays out of the
        // count.
        JPM_Segmenter *page = nullptr;
        ASSERT_EQ(JPM_Seg_Create(&page, context), JPM_OK);
        ASSERT_EQ(JPM_Seg_Set_Param(page, JPM_SEG_PARAM_WIDTH, width), JPM_OK);
        ASSERT_EQ(JPM_Seg_Set_Param(page, JPM_SEG_PARAM_HEIGHT, height), JPM_OK);
        alloc.ResetCounters();
        alloc.FailAt(n);
        int rc = JPM_JP2_Coder_Create(&coder, page, &layer, context);
        if (rc == 0) rc = PushAll(pixels, width, height, 3);
        // Called whether or not the earlier steps worked; the stream is finished only if they did.
        int end = JPM_JP2_Coder_Free(&coder, context, rc == 0);
        const bool failed = alloc.failures() != 0;
        // Disarmed before the segmenter is freed, so the cleanup cannot meet the planned failure.
        alloc.FailAt(0);
        EXPECT_EQ(JPM_Seg_Free(&page, context), JPM_OK);
        if (!failed) {
            EXPECT_EQ(rc, JPM_OK);
            EXPECT_EQ(end, JPM_OK);
            break;
        }
        // The failure may surface in create, in a row or only while finishing, hence the check on
        // both results.
        EXPECT_TRUE(rc == JPM_ERR_NO_MEMORY || rc == JPM_ERR_ENCODER_FAILED ||
                    rc == JP2_ERR_NO_MEMORY || end == JPM_ERR_ENCODER_FAILED)
            << n << " " << rc << " " << end;
        EXPECT_EQ(coder.state, nullptr);
    }
}

}  // namespace
