// Images of our own compressor read back: a table of JP2_Compress_* settings (both filters, one
// to six levels, tiles, offsets, depths, colour and sub-sampled components) decoded through
// the public calls, every sample equal to the input on the 5/3 path, and within one of
// OpenJPEG's decode of the same codestream on the 9/7 path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_decoding.h"
#include "tests/jp2/encoder/coding_harness.h"
#include "tests/jp2/encoder/compress_session.h"

namespace {

// One row of settings and the input image they apply to. Compress turns the fields into property
// calls: tile 0 leaves the tile size unset, and the four offsets are set only when image_x or
// image_y is nonzero, so a row that gave tile offsets alone would have them ignored. The test uses
// the same row to work out the expected plane sizes.
struct Case {
    const char *what;
    uint32_t width, height, channels, depth;
    bool reversible;
    uint32_t levels;
    uint32_t factor;  // sub-sampling of components 1 on
    uint32_t tile, image_x, image_y, tile_x, tile_y;
};

const Case kCases[] = {
    {"one level", 37, 23, 1, 8, true, 1, 1, 0, 0, 0, 0, 0},
    {"six levels, odd sizes", 97, 71, 1, 8, true, 6, 1, 0, 0, 0, 0, 0},
    {"tiles and offsets", 150, 110, 1, 8, true, 3, 1, 48, 7, 3, 5, 1},
    {"twelve bits, two levels", 64, 40, 1, 12, true, 2, 1, 0, 0, 0, 0, 0},
    {"sixteen bits, tiles", 70, 50, 1, 16, true, 4, 1, 32, 0, 0, 0, 0},
    {"colour, the reversible transform", 60, 44, 3, 8, true, 3, 1, 0, 0, 0, 0, 0},
    {"sub-sampled second component", 61, 47, 2, 8, true, 2, 2, 0, 0, 0, 0, 0},
    {"9/7, one level", 41, 29, 1, 8, false, 1, 1, 0, 0, 0, 0, 0},
    {"9/7, six levels, tiles and offsets", 130, 90, 1, 8, false, 6, 1, 64, 3, 5, 1, 2},
    {"9/7 colour", 60, 44, 3, 8, false, 3, 1, 0, 0, 0, 0, 0},
};

// The checks are EXPECT because ASSERT cannot leave a function that returns a value. A refused
// setting is therefore recorded and compression goes on; the caller stops at an empty result.
std::vector<uint8_t> Compress(const Case &k, const sbtest::Image &img) {
    jp2test::Session s(img.channels);
    EXPECT_EQ(s.start_rc, 0);
    EXPECT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM, false, k.factor), 0);
    EXPECT_EQ(s.Set(JP2_PROP_REVERSIBLE, k.reversible ? 1 : 0), 0);
    EXPECT_EQ(s.Set(JP2_PROP_LEVELS, k.levels), 0);
    if (k.tile) {
        EXPECT_EQ(s.Set(JP2_PROP_TILE_WIDTH, k.tile), 0);
        EXPECT_EQ(s.Set(JP2_PROP_TILE_HEIGHT, k.tile), 0);
    }
    if (k.image_x || k.image_y) {
        EXPECT_EQ(s.Set(JP2_PROP_IMAGE_OFFSET_X, k.image_x), 0);
        EXPECT_EQ(s.Set(JP2_PROP_IMAGE_OFFSET_Y, k.image_y), 0);
        EXPECT_EQ(s.Set(JP2_PROP_TILE_OFFSET_X, k.tile_x), 0);
        EXPECT_EQ(s.Set(JP2_PROP_TILE_OFFSET_Y, k.tile_y), 0);
    }
    if (k.channels == 3) EXPECT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
    EXPECT_EQ(JP2_Compress_Image(s.h), 0);
    EXPECT_EQ(s.End(), 0);
    return s.Output();
}

TEST(CompressedImages, DecodeToTheInput) {
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.what);
        // The seed is width plus levels, 38 for the first row, so it depends on the row alone.
        const sbtest::Image img =
            jp2harness::SyntheticImage(k.width, k.height, k.channels, k.depth, k.width + k.levels);
        const std::vector<uint8_t> bytes = Compress(k, img);
        ASSERT_FALSE(bytes.empty());
        jp2test::ImageDecoder dec(bytes);
        ASSERT_EQ(dec.start_rc(), 0);
        ASSERT_EQ(dec.Decode(), 0);
        EXPECT_EQ(dec.error, "");
        EXPECT_EQ(dec.Coverage(), "");
        ASSERT_EQ(dec.planes().size(), k.channels);
        // The 9/7 path is lossy, so the input is no reference for it. Where opj_decompress is not
        // found, such a row ends with the decode and coverage checks above.
        if (!k.reversible) {
            if (!sbtest::HaveTool("opj_decompress")) continue;
            const std::vector<jp2test::Plane> theirs = jp2test::OpenJpegPlanes(bytes, false);
            ASSERT_EQ(theirs.size(), k.channels);
            for (uint32_t c = 0; c < k.channels; ++c)
                EXPECT_LE(jp2test::MaxDifference(dec.planes()[c], theirs[c]), 1) << c;
            continue;
        }
        for (uint32_t c = 0; c < k.channels; ++c) {
            const jp2test::Plane &p = dec.planes()[c];
            // Component 0 keeps the full size and later ones round up: 61 x 47 at factor 2 gives
            // 31 x 24, whose last sample (30, 23) is compared with input (60, 46). The sizes are
            // counted from zero, which fits because the sub-sampled row has no image offset.
            const uint32_t f = c == 0 ? 1 : k.factor;
            ASSERT_EQ(p.width, (k.width + f - 1) / f);
            ASSERT_EQ(p.height, (k.height + f - 1) / f);
            for (uint32_t y = 0; y < p.height; ++y)
                for (uint32_t x = 0; x < p.width; ++x)
                    ASSERT_EQ(p.at(x, y), img.at(x * f, y * f, img.channels == 1 ? 0 : c))
                        << "channel " << c << " at " << x << "," << y;
        }
    }
}

}  // namespace
