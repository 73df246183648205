// The fax layer coder: bit packing, the coded layer read back by libtiff, ignored lines, a
// layer left short, hostile sizes and allocation failures.
#include "mrc/fax_layer_coder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <random>
#include <vector>

#include "fax/fax_test_support.h"
#include "layer_coder_fixture.h"
#include "support/tools.h"

namespace {

// Samples fill each byte from the top bit down, and a sample of 0 sets its bit while any other
// value clears it. Unused low bits of the last byte are 1. In the last case the second byte takes
// 9, 0, 9, which gives 010, and five padding ones complete it to 0x5F.
TEST(FaxCoderPack, BitsAreTextFirstWithSparePaddingBitsSet) {
    const struct {
        std::vector<uint8_t> samples;
        std::vector<uint8_t> packed;
    } cases[] = {
        {std::vector<uint8_t>(10, 0), {0xFF, 0xFF}},
        {std::vector<uint8_t>(10, 255), {0x00, 0x3F}},
        {{0, 1, 0, 1, 0, 1, 0, 1}, {0xAA}},
        {{7}, {0x7F}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 9}, {0xFF, 0x5F}},
    };
    for (const auto &c : cases) {
        // The 0x55 fill mixes set and clear bits, so a byte that the packer leaves untouched or
        // only partly writes does not match.
        std::vector<uint8_t> out(c.packed.size(), 0x55);
        JPM_Fax_Coder_Pack(c.samples.data(), uint32_t(c.samples.size()), out.data());
        EXPECT_EQ(out, c.packed) << c.samples.size() << " samples";
    }
}

struct FaxCoderTest : coder_test::LayerCoderFixture {
    void SetUp() override {
        LayerCoderFixture::SetUp();
        layer.color = JPM_COLOR_BITONAL;
        layer.channel = JPM_CHANNEL_MASK;
    }
    void TearDown() override {
        // Freeing a coder whose state is already null returns JPM_OK, so this passes after a test
        // has freed its own coder. A test that stops with a layer half pushed gets a second
        // failure here.
        EXPECT_EQ(JPM_Fax_Coder_Free(&coder, context), JPM_OK);  // nothing is left by then
        LayerCoderFixture::TearDown();
    }
    int PushAll(const std::vector<uint8_t> &pixels, uint32_t width, uint32_t height,
                uint32_t components) {
        return LayerCoderFixture::PushAll(JPM_Fax_Coder_Put_Line, pixels, width, height,
                                          components);
    }
};

// A page of random text pixels with some long runs, one sample per pixel, 0 = text.
std::vector<std::vector<uint8_t>> RandomLayer(uint32_t width, uint32_t height, uint32_t seed) {
    // The fixed seed gives the same page on each run, so a mismatch can be reproduced.
    std::mt19937 random(seed);
    std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(width, 255));
    for (auto &row : rows) {
        uint32_t x = 0;
        while (x < width) {
            // Runs are 1 to 40 samples long and about one in three is text. Neighbouring runs may
            // draw the same value and merge, which is how longer runs arise.
            uint32_t run = 1 + uint32_t(random() % 40);
            uint8_t value = random() % 3 == 0 ? 0 : 255;
            for (uint32_t i = 0; i < run && x < width; ++i) row[x++] = value;
        }
    }
    return rows;
}

TEST_F(FaxCoderTest, EachModeDecodesThroughLibtiffToTheRowsItWasGiven) {
    const struct {
        uint32_t compression;
        uint16_t tiff_compression;
        uint32_t t4options;
    } modes[] = {{JPM_CODER_MMR, COMPRESSION_CCITTFAX4, 0},
                 {JPM_CODER_MR, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
                 {JPM_CODER_MH, COMPRESSION_CCITTFAX3, 0}};
    // 203 is 25 * 8 + 3, so the last byte of a row holds three pixels and five padding bits, and
    // the comparison below stops before the padding.
    const uint32_t width = 203, height = 37;
    for (const auto &m : modes) {
        NewBox();
        layer.compression = m.compression;
        JPM_Segmenter *page = nullptr;
        ASSERT_EQ(JPM_Seg_Create(&page, context), JPM_OK);
        ASSERT_EQ(JPM_Seg_Set_Param(page, JPM_SEG_PARAM_WIDTH, width), JPM_OK);
        ASSERT_EQ(JPM_Seg_Set_Param(page, JPM_SEG_PARAM_HEIGHT, height), JPM_OK);
        ASSERT_EQ(JPM_Fax_Coder_Create(&coder, page, &layer, context), JPM_OK);
        // The compression value is the seed, so each mode codes a different page.
        auto rows = RandomLayer(width, height, m.compression);
        for (uint32_t y = 0; y < height; ++y)
            ASSERT_EQ(JPM_Fax_Coder_Put_Line(rows[y].data(), 0, 0, y, 0, width, coder.state),
                      JPM_OK);
        EXPECT_EQ(JPM_Fax_Coder_Free(&coder, context), JPM_OK);
        EXPECT_EQ(coder.state, nullptr);
        EXPECT_EQ(JPM_Seg_Free(&page, context), JPM_OK);

        sbtest::TempDir dir;
        std::string path = dir.path() + "/layer.tif";
        ASSERT_TRUE(
            faxtest::WriteCodedTiff(path, width, height, m.tiff_compression, m.t4options, Coded()));
        // Declared after the temporary directory, the handle is destroyed first, so the file is
        // closed before its directory goes.
        faxtest::TiffPtr tiff(TIFFOpen(path.c_str(), "r"));
        ASSERT_TRUE(tiff);
        sbtest::Bitmap decoded;
        std::string error;
        ASSERT_TRUE(faxtest::ReadTiffRows(tiff.get(), decoded, &error)) << error;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                ASSERT_EQ(decoded.black(x, y), rows[y][x] == 0)
                    << "coder " << m.compression << " at " << x << "," << y;
    }
}

TEST_F(FaxCoderTest, LinesOutsideTheLayerAreIgnoredAndAShortLayerFails) {
    Geometry(30, 20);
    // Sizes divide by the factor and round up: 30 / 3 is 10 and 20 / 3 becomes 7. Ten one-bit
    // samples then need 2 bytes a row.
    layer.factor = 3;  // 10 x 7
    layer.compression = JPM_CODER_MMR;
    ASSERT_EQ(JPM_Fax_Coder_Create(&coder, seg, &layer, context), JPM_OK);
    auto *state = static_cast<JPM_Fax_Coder_State *>(coder.state);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->params.width, 10u);
    EXPECT_EQ(state->params.height, 7u);
    EXPECT_EQ(state->row_bytes, 2u);
    std::vector<uint8_t> line(12, 0);
    // Each entry breaks one condition: column 0, component 0 as first and last, the exact layer
    // width, or a row below 7. Four of them name row 6, the last one, so accepting any of those
    // would risk ending the page.
    const struct {
        uint32_t first, last, row, column, width;
    } ignored[] = {{0, 0, 6, 1, 10}, {1, 1, 6, 0, 10}, {0, 2, 6, 0, 10},
                   {0, 0, 6, 0, 11}, {0, 0, 7, 0, 10}, {0, 0, 0xFFFFFFFFu, 0, 10}};
    for (const auto &c : ignored)
        EXPECT_EQ(
            JPM_Fax_Coder_Put_Line(line.data(), c.first, c.last, c.row, c.column, c.width, state),
            JPM_OK);
    EXPECT_EQ(JPM_Fax_Coder_Put_Line(line.data(), 0, 0, 0, 0, 10, nullptr), JPM_OK);
    EXPECT_EQ(Coded().size(), 0u);  // nothing coded: the last row never came
    // Free reports the missing rows but still releases the state and clears the pointer.
    EXPECT_EQ(JPM_Fax_Coder_Free(&coder, context), JPM_ERR_ENCODER_FAILED);
    EXPECT_EQ(coder.state, nullptr);
}

// An unsupported colour is not an error: Create returns JPM_OK with a null state, so success alone
// does not mean that a coder exists.
TEST_F(FaxCoderTest, OtherColourTypesMakeNothing) {
    Geometry(30, 20);
    layer.color = JPM_COLOR_GREY;
    EXPECT_EQ(JPM_Fax_Coder_Create(&coder, seg, &layer, context), JPM_OK);
    EXPECT_EQ(coder.state, nullptr);
    EXPECT_EQ(alloc.allocations(), alloc.frees() + alloc.live_blocks());
}

TEST_F(FaxCoderTest, ABitmapPastTheAllocatorIsRefusedBeforeAllocating) {
    // A row takes 25000 bytes, so the bitmap needs 2,500,000,000. That still fits in 32 unsigned
    // bits, so a check for wrap-around alone would not refuse it.
    Geometry(200000, 100000);  // 2.5 GB of bits
    const uint64_t before = alloc.allocations();
    EXPECT_EQ(JPM_Fax_Coder_Create(&coder, seg, &layer, context), JPM_ERR_NO_MEMORY);
    EXPECT_EQ(alloc.allocations(), before);
    EXPECT_EQ(coder.state, nullptr);
}

TEST_F(FaxCoderTest, AShortWriteStopsTheEncoder) {
    const uint32_t width = 64, height = 16;
    Geometry(width, height);
    layer.compression = JPM_CODER_MMR;
    JPM_Layer_Descriptor no_layer = layer;
    ASSERT_EQ(JPM_Fax_Coder_Create(&coder, seg, &layer, context), JPM_OK);
    EXPECT_EQ(JPM_Fax_Coder_Write(reinterpret_cast<const uint8_t *>("x"), 0, 1, nullptr),
              JPM_ERR_NO_OUTPUT_CONTEXT);
    // A layer without a box takes no byte: the write is short and the page fails.
    auto *state = static_cast<JPM_Fax_Coder_State *>(coder.state);
    no_layer.box = nullptr;
    EXPECT_NE(JPM_Fax_Coder_Write(reinterpret_cast<const uint8_t *>("x"), 0, 1, &no_layer), 0);
    // The write callback finds its output through this pointer, so swapping in the copy without a
    // box makes the encoder's own writes fail.
    state->params.write_user = &no_layer;
    std::vector<uint8_t> line(width, 0);
    int rc = 0;
    for (uint32_t y = 0; y < height && rc == 0; ++y)
        rc = JPM_Fax_Coder_Put_Line(line.data(), 0, 0, y, 0, width, state);
    EXPECT_EQ(rc, JPM_ERR_ENCODER_FAILED);
    // The failure Put_Line already returned is reported again by Free.
    EXPECT_EQ(JPM_Fax_Coder_Free(&coder, context), JPM_ERR_ENCODER_FAILED);
}

// Each pass lets one later allocation fail, and the loop ends with the first pass that needs fewer
// than n allocations and so completes.
TEST_F(FaxCoderTest, AllocationFailureAtEveryPoint) {
    const uint32_t width = 100, height = 9;
    Geometry(width, height);
    layer.compression = JPM_CODER_MR;
    auto rows = RandomLayer(width, height, 5);
    for (uint64_t n = 1;; ++n) {
        alloc.ResetCounters();
        alloc.FailAt(n);
        int rc = JPM_Fax_Coder_Create(&coder, seg, &layer, context);
        for (uint32_t y = 0; y < height && rc == 0; ++y)
            rc = JPM_Fax_Coder_Put_Line(rows[y].data(), 0, 0, y, 0, width, coder.state);
        int end = JPM_Fax_Coder_Free(&coder, context);
        const bool failed = alloc.failures() != 0;
        alloc.FailAt(0);
        if (!failed) {
            EXPECT_EQ(rc, JPM_OK);
            EXPECT_EQ(end, JPM_OK);
            // At least one pass must have failed before, which proves that the coder takes memory
            // from this allocator.
            EXPECT_GT(n, 1u);
            break;
        }
        EXPECT_EQ(rc, JPM_ERR_NO_MEMORY) << n;
        // When the first allocation fails there is no state, so Free has nothing to report. From
        // the second on the state exists and its page is unfinished, so Free returns the encoder
        // error.
        EXPECT_EQ(end, n == 1 ? JPM_OK : JPM_ERR_ENCODER_FAILED) << n;
        EXPECT_EQ(coder.state, nullptr);
    }
}

}  // namespace
