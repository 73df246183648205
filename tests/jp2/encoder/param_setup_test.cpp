// Coding parameters: reference-grid derivation, re-cutting the tile grid with its table
// copies, image-start validation with the component-transform decision, and the row buffers.
#include "jp2/encoder/param_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compressor_fixture.h"

namespace {

using jp2test::Compressor;

// The offset goes into XOsiz before the call; grid and factors are the Xsiz and XRsiz expected
// after it.
struct SamplingCase {
    const char *name;
    std::vector<uint32_t> widths;
    uint32_t offset;
    uint32_t grid;
    std::vector<uint8_t> factors;
};

TEST(DeriveSampling, Examples) {
    // In the coprime row no smaller pair serves as a simple ratio: 897 / 9 rounds up to 100 and
    // 897 / 28 to 33. In the odd row 101 / 2 rounds up to 51, so the grid can stay at the full
    // width.
    const SamplingCase cases[] = {
        {"single", {100}, 0, 100, {1}},
        {"half width chroma", {100, 50, 50}, 0, 100, {1, 2, 2}},
        {"odd half width", {101, 51, 51}, 0, 101, {1, 2, 2}},
        {"coprime", {100, 33}, 0, 897, {9, 28}},
        {"third", {7, 3}, 0, 7, {1, 3}},
        {"offset", {100}, 10, 110, {1}},
        {"equal", {64, 64, 64}, 5, 69, {1, 1, 1}},
    };
    for (const SamplingCase &c : cases) {
        Compressor comp(uint32_t(c.widths.size()));
        comp.image()->XOsiz = c.offset;
        for (size_t j = 0; j < c.widths.size(); ++j) {
            comp.params()->component_width[j] = c.widths[j];
            // All heights are equal, so the vertical direction keeps factor 1 and a grid of 50
            // whatever the widths do.
            comp.params()->component_height[j] = 50;
        }
        ASSERT_EQ(JP2_Params_DeriveSampling(comp.h), 0) << c.name;
        EXPECT_EQ(comp.image()->Xsiz, c.grid) << c.name;
        EXPECT_EQ(comp.image()->Ysiz, 50u) << c.name;
        for (size_t j = 0; j < c.widths.size(); ++j) {
            EXPECT_EQ(comp.image()->XRsiz[j], c.factors[j]) << c.name << " component " << j;
            // The grid gives every component its width: ceil(X / k) - ceil(O / k) = w.
            uint32_t k = c.factors[j];
            // Integer form of the ceilings. For width 33 with k = 28 and no offset, (897 + 27) /
            // 28 = 33 and 27 / 28 = 0.
            EXPECT_EQ((c.grid + k - 1) / k - (c.offset + k - 1) / k, c.widths[j]) << c.name;
        }
    }
}

TEST(DeriveSampling, NoFittingFactors) {
    Compressor comp(2);
    comp.params()->component_width[0] = 1000;
    comp.params()->component_width[1] = 1;
    comp.params()->component_height[0] = comp.params()->component_height[1] = 8;
    // Width 1 next to width 1000 needs a factor of at least 1000, but a factor is one byte and
    // ends at 255. On failure the grid size is left at 0.
    EXPECT_EQ(JP2_Params_DeriveSampling(comp.h), JP2_ERR_IMAGE_SIZE);
    EXPECT_EQ(comp.image()->Xsiz, 0u);
    // Only widths unset: the direction is done with a grid of 0.
    Compressor none(1);
    none.params()->component_height[0] = 8;
    EXPECT_EQ(JP2_Params_DeriveSampling(none.h), 0);
    EXPECT_EQ(none.image()->Xsiz, 0u);
    EXPECT_EQ(none.image()->Ysiz, 8u);
}

// Large sizes and offsets are computed in 64 bits: no product wraps into a small grid.
TEST(DeriveSampling, LargeValuesDoNotWrap) {
    Compressor comp(2);
    comp.image()->XOsiz = 0xF0000000u;
    comp.params()->component_width[0] = 0x0FFFFFFFu;
    comp.params()->component_width[1] = 0x08000000u;
    comp.params()->component_height[0] = comp.params()->component_height[1] = 1;
    // The first component just fits: 0xF0000000 + 0x0FFFFFFF = 0xFFFFFFFF. With factor 2 the
    // second spans 0x78000000 to 0x80000000 on its own grid, which is its width 0x08000000.
    ASSERT_EQ(JP2_Params_DeriveSampling(comp.h), 0);
    EXPECT_EQ(comp.image()->Xsiz, 0xFFFFFFFFu);
    EXPECT_EQ(comp.image()->XRsiz[1], 2);
    comp.params()->component_width[0] = 0x10000000u;  // grid 2^32: beyond 32 bits
    EXPECT_EQ(JP2_Params_DeriveSampling(comp.h), JP2_ERR_IMAGE_SIZE);
    EXPECT_EQ(comp.image()->Xsiz, 0u);
}

// A changed grid size carries the offsets and tile size along, each rounded up.
TEST(DeriveSampling, RescalesOffsetsAndTileSize) {
    Compressor comp(2);
    ASSERT_EQ(comp.SetSize(0, 100, 40), 0);
    // Set between the two SetSize calls, so these values refer to the grid of 100. Adding the
    // 33-wide component makes the grid 897, and they must grow by the same ratio.
    comp.image()->XTsiz = 50;
    comp.image()->XTOsiz = 3;
    ASSERT_EQ(comp.SetSize(1, 33, 40), 0);
    EXPECT_EQ(comp.image()->Xsiz, 897u);
    EXPECT_EQ(comp.image()->XTsiz, 449u);  // ceil(50 * 897 / 100)
    EXPECT_EQ(comp.image()->XTOsiz, 27u);  // ceil(3 * 897 / 100)
    EXPECT_EQ(comp.image()->Ysiz, 40u);
}

// Tile width 64 on a 200-wide image gives 4 tiles across; width 0 returns to one tile that
// keeps tile 0's parameters.
TEST(Retile, CutAndJoin) {
    Compressor comp(2);
    ASSERT_EQ(comp.SetSize(0, 200, 100), 0);
    ASSERT_EQ(comp.SetSize(1, 200, 100), 0);
    // Counted before the cut, as the tile tables then still lie in the handle's own block. Cutting
    // adds one block for them and joining has to give it back.
    uint64_t live = comp.alloc.live_blocks();
    ASSERT_EQ(comp.SetTileSize(64, 0), 0);
    EXPECT_EQ(comp.image()->tiles_across, 4u);
    EXPECT_EQ(comp.image()->tiles_down, 1u);
    EXPECT_EQ(comp.image()->tile_count, 4u);
    EXPECT_EQ(comp.alloc.live_blocks(), live + 1);
    JP2_Params *p = comp.params();
    for (uint32_t t = 0; t < 4; ++t) {
        // Tiles 1 to 3 did not exist before, so these values are copies of tile 0's parameters.
        // The last index of the precinct tables is the resolution, up to 32.
        EXPECT_EQ(p->layers[t], 1u);
        EXPECT_EQ(p->levels[t][1], 5);
        EXPECT_EQ(p->precinct_width_exp[t][1][32], 15);
        // Different values per tile show later which tile's parameters survive the join: only tile
        // 0's 0 and 7 may remain.
        p->levels[t][1] = uint8_t(t);
        p->precinct_height_exp[t][0][3] = uint8_t(7 + t);
    }
    p->progression[0] = JP2_PROG_CPRL;
    ASSERT_EQ(comp.SetTileSize(0, 0), 0);
    EXPECT_EQ(comp.image()->tile_count, 1u);
    EXPECT_EQ(comp.alloc.live_blocks(), live);  // the separate block is gone
    p = comp.params();
    EXPECT_EQ(p->tile_tables_block, nullptr);
    EXPECT_EQ(p->levels[0][1], 0);
    EXPECT_EQ(p->precinct_height_exp[0][0][3], 7);
    EXPECT_EQ(p->progression[0], JP2_PROG_CPRL);
    EXPECT_EQ(p->cblk_width_exp[0][0], 6);
    // The tables are back in the handle block.
    auto *begin = static_cast<uint8_t *>(comp.h->block);
    EXPECT_GT(p->levels[0], begin);
    EXPECT_LT(p->levels[0], begin + comp.alloc.SizeOf(comp.h->block));
}

// Growing from 2 to 6 tiles gives tiles 2 to 5 the parameters of tile 1; shrinking keeps the
// first tiles' values.
TEST(Retile, GrowCopiesTheLastTile) {
    Compressor comp(1);
    ASSERT_EQ(comp.SetSize(0, 300, 200), 0);
    ASSERT_EQ(comp.SetTileSize(150, 0), 0);
    ASSERT_EQ(comp.image()->tile_count, 2u);
    JP2_Params *p = comp.params();
    // Tile 1 gets values unlike tile 0's, so a copy from the first tile instead of the last would
    // be noticed.
    p->layers[0] = 3;
    p->layers[1] = 9;
    p->reversible[1][0] = 0;
    p->quant_style[1][0] = 2;
    p->sop_eph[1] = 3;
    // Two columns and ceil(200 / 70) = 3 rows make six tiles.
    ASSERT_EQ(comp.SetTileSize(150, 70), 0);
    ASSERT_EQ(comp.image()->tile_count, 6u);
    p = comp.params();
    EXPECT_EQ(p->layers[0], 3u);
    for (uint32_t t = 1; t < 6; ++t) {
        EXPECT_EQ(p->layers[t], 9u) << t;
        EXPECT_EQ(p->reversible[t][0], 0u) << t;
        EXPECT_EQ(p->quant_style[t][0], 2) << t;
        EXPECT_EQ(p->sop_eph[t], 3) << t;
    }
    // Values follow the tile index, not the place in the image: tile 2 starts the second row in
    // the 2 x 3 grid and ends the first row in the 3 x 3 grid, yet keeps its 4. Tiles 6 to 8 copy
    // tile 5.
    p->layers[2] = 4;
    ASSERT_EQ(comp.SetTileSize(100, 70), 0);  // 3 x 3
    EXPECT_EQ(comp.image()->tile_count, 9u);
    EXPECT_EQ(comp.params()->layers[2], 4u);
    EXPECT_EQ(comp.params()->layers[8], 9u);
    EXPECT_EQ(comp.alloc.live_blocks(), 2u);  // handle and one table block
}

TEST(Retile, TileOffsetAndNoChange) {
    Compressor comp(1);
    ASSERT_EQ(comp.SetSize(0, 200, 100), 0);
    comp.image()->XTOsiz = 10;
    ASSERT_EQ(comp.SetTileSize(64, 0), 0);
    EXPECT_EQ(comp.image()->tiles_across, 3u);  // ceil(190 / 64)
    // The counter restarts here, so the zero expected below covers just the next call. ceil(190 /
    // 65) is 3 as well, and an unchanged grid must not rebuild its tables.
    comp.alloc.ResetCounters();
    ASSERT_EQ(comp.SetTileSize(65, 0), 0);  // still 3 across: nothing changes
    EXPECT_EQ(comp.alloc.allocations(), 0u);
    comp.image()->XTOsiz = 300;  // beyond the grid: one column
    ASSERT_EQ(comp.SetTileSize(65, 0), 0);
    EXPECT_EQ(comp.image()->tiles_across, 1u);
}

TEST(Retile, AllocationFailureKeepsTheOldGrid) {
    Compressor comp(1);
    ASSERT_EQ(comp.SetSize(0, 200, 100), 0);
    ASSERT_EQ(comp.SetTileSize(100, 0), 0);
    comp.params()->levels[1][0] = 2;
    // A shallow copy: the memcmp proves that the scalars and table pointers are unchanged, but not
    // the table contents, which is why one level is checked separately.
    JP2_Params before = *comp.params();
    // Makes the very next allocation fail, counted from those already made.
    comp.alloc.FailAt(comp.alloc.allocations() + 1);
    EXPECT_EQ(comp.SetTileSize(50, 0), JP2_ERR_NO_MEMORY);
    EXPECT_EQ(comp.image()->tile_count, 2u);
    EXPECT_EQ(std::memcmp(&before, comp.params(), sizeof before), 0);
    EXPECT_EQ(comp.params()->levels[1][0], 2);
    // A grid whose tables cannot fit one allocation fails the same way without asking.
    comp.alloc.ResetCounters();
    // One-sample tiles on this grid would number nearly 2^64, so the size has to be rejected
    // before the allocator is asked.
    comp.image()->Xsiz = comp.image()->Ysiz = 0xFFFFFFF0u;
    EXPECT_EQ(comp.SetTileSize(1, 1), JP2_ERR_NO_MEMORY);
    EXPECT_EQ(comp.alloc.allocations(), 0u);
    EXPECT_EQ(comp.image()->tile_count, 2u);
}

// A minimal ICC profile: header, then the given tag signatures.
std::vector<uint8_t> Profile(const char *device_class, const char *space,
                             const std::vector<std::string> &tags) {
    // A 128-byte header, a four-byte tag count and 12 bytes per tag. Only the signature of a tag
    // entry is filled in; its offset and size stay 0.
    std::vector<uint8_t> b(132 + 12 * tags.size(), 0);
    // Writes 32 bits with the high byte first, the byte order of ICC profiles.
    auto put = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    auto sig = [&b](size_t at, const char *s) { std::memcpy(&b[at], s, 4); };
    put(0, uint32_t(b.size()));
    sig(12, device_class);
    sig(16, space);
    sig(20, "XYZ ");
    sig(36, "acsp");
    put(128, uint32_t(tags.size()));
    // Entry i starts at 132 + 12 * i, so the second one is at 144. Four bytes are copied from each
    // string, so a signature must have at least four characters.
    for (size_t i = 0; i < tags.size(); ++i) sig(132 + 12 * i, tags[i].c_str());
    return b;
}

class Validate : public ::testing::Test {
  protected:
    explicit Validate(uint32_t n = 3) : comp_(n) {}
    // Leaves a setup that passes validation: equal 64 x 32 components, depth 8 and both callbacks.
    // The tests then break one condition at a time.
    void SetUp() override {
        for (uint32_t c = 0; c < comp_.image()->Csiz; ++c) ASSERT_EQ(comp_.SetSize(c, 64, 32), 0);
        comp_.SetDepths(8);
        comp_.SetCallbacks();
    }
    int32_t Run() { return JP2_Params_Validate(comp_.h, &line_size_); }
    Compressor comp_;
    uint64_t line_size_ = 0;
};

TEST_F(Validate, OrderOfChecks) {
    JP2_Compressor *h = comp_.h;
    // Each step breaks one field and repairs it before the next, so the code returned belongs to
    // that field alone.
    h->row_callback_record->callback = nullptr;
    EXPECT_EQ(Run(), JP2_ERR_NO_INPUT_CALLBACK);
    // The marker stands in for a callback when rows are pushed. Reaching the write-callback error
    // shows that the input check let it through.
    h->row_callback_record->callback = JP2_PushedRowsMarker();  // pushed rows pass
    h->stream->write_callback = nullptr;
    EXPECT_EQ(Run(), JP2_ERR_NO_WRITE_CALLBACK);
    comp_.SetCallbacks();
    h->params->component_width[1] = 0;
    EXPECT_EQ(Run(), JP2_ERR_NO_WIDTH);
    h->params->component_width[1] = 64;
    h->params->component_height[2] = 0;
    EXPECT_EQ(Run(), JP2_ERR_NO_HEIGHT);
    h->params->component_height[2] = 32;
    h->image->depth[0] = 0;
    EXPECT_EQ(Run(), JP2_ERR_DEPTH);
    h->image->depth[0] = 8;
    h->image->XTOsiz = 1;  // the image starts before the tile grid
    EXPECT_EQ(Run(), JP2_ERR_ORIGIN);
    h->image->XTOsiz = 0;
    // With YTOsiz 0 and tiles 40 high, the first tile covers rows 0 to 39. An image starting at
    // row 40 would leave it without samples.
    h->image->YOsiz = 40;  // beyond the first tile
    h->image->YTsiz = 40;
    EXPECT_EQ(Run(), JP2_ERR_ORIGIN);
    h->image->YOsiz = 0;
    h->image->XTsiz = h->image->YTsiz = 0;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(h->image->XTsiz, 64u);  // tile sizes of 0 become the grid
    EXPECT_EQ(h->image->YTsiz, 32u);
    h->image->Xsiz = 0;
    h->row_callback_record->callback = jp2test::RowStub;
    EXPECT_EQ(Run(), JP2_ERR_IMAGE_SIZE);
}

TEST_F(Validate, TileCountLimit) {
    // 257 x 256 tiles of one sample: more than the 16-bit tile index can number.
    for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(comp_.SetSize(c, 257, 256), 0);
    ASSERT_EQ(comp_.SetTileSize(1, 1), 0);
    ASSERT_EQ(comp_.image()->tile_count, 65792u);
    EXPECT_EQ(Run(), JP2_ERR_LIMIT);
    // The last row of the image falls into a second tile row, as ceil(256 / 255) = 2, which gives
    // 514 tiles.
    ASSERT_EQ(comp_.SetTileSize(1, 255), 0);  // 257 x 2
    EXPECT_EQ(Run(), 0);
}

TEST_F(Validate, SamplingAndPositionProgressions) {
    ASSERT_EQ(comp_.SetSize(1, 22, 32), 0);  // factor 3
    EXPECT_EQ(comp_.image()->XRsiz[1], 3);
    // Grey does not use the component transform, so components of different size are allowed and
    // only the progression decides the result.
    comp_.params()->color_space = JP2_COLOR_GREY;
    EXPECT_EQ(Run(), 0);
    comp_.params()->progression[0] = JP2_PROG_RPCL;
    // Position-driven orders take only powers of two as sampling factors: 3 is refused here and 4
    // passes below.
    EXPECT_EQ(Run(), JP2_ERR_SAMPLING_PROGRESSION);
    ASSERT_EQ(comp_.SetSize(1, 16, 32), 0);  // factor 4
    EXPECT_EQ(comp_.image()->XRsiz[1], 4);
    EXPECT_EQ(Run(), 0);
    // ceil(32 / 3) = 11 gives the vertical factor 3. The horizontal factor 4 is still in place and
    // allowed, so the error comes from YRsiz.
    ASSERT_EQ(comp_.SetSize(2, 64, 11), 0);  // YRsiz 3 under PCRL
    comp_.params()->progression[0] = JP2_PROG_PCRL;
    EXPECT_EQ(Run(), JP2_ERR_SAMPLING_PROGRESSION);
}

TEST_F(Validate, ColourSpacesAndTheComponentTransform) {
    JP2_Params *p = comp_.params();
    // All rows run with three equal components. That is too few for CMYK, and sRGB is the one row
    // that turns the transform on.
    struct Case {
        int32_t color;
        int32_t rc;
        uint8_t use_mct;
    } cases[] = {
        {JP2_COLOR_GREY, 0, 0},
        {JP2_COLOR_SRGB, 0, 1},
        {JP2_COLOR_SYCC, 0, 0},
        {JP2_COLOR_LAB, 0, 0},
        {JP2_COLOR_CMYK, JP2_ERR_COMPONENT_COUNT, 0},
        {0, JP2_ERR_LIMIT, 0},
        {1, JP2_ERR_LIMIT, 0},
        {99, JP2_ERR_COLOR_SPACE, 0},
    };
    for (const Case &c : cases) {
        p->color_space = c.color;
        EXPECT_EQ(Run(), c.rc) << c.color;
        // use_mct is compared only after success, because a failed run need not have decided it.
        if (c.rc == 0) {
            EXPECT_EQ(p->use_mct, c.use_mct) << c.color;
        }
    }
    // sRGB: depths 8, 8, 7 differ; a palette lifts every condition and never uses the transform.
    p->color_space = JP2_COLOR_SRGB;
    comp_.image()->depth[2] = 7;
    EXPECT_EQ(Run(), JP2_ERR_MCT_COMPONENTS);
    // Any non-null pointer serves, as validation only asks whether there is a palette. Address 16
    // holds no object, so it must not be read through, and the test takes it out again.
    JP2_Palette *fake = reinterpret_cast<JP2_Palette *>(uintptr_t(16));
    comp_.h->palette = fake;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(p->use_mct, 0);
    comp_.h->palette = nullptr;
    comp_.image()->depth[2] = 8;
    p->component_signed[1] = 1;  // signedness counts
    EXPECT_EQ(Run(), JP2_ERR_MCT_COMPONENTS);
    p->component_signed[1] = 0;
    // Half the width gives component 2 a sampling factor of 2, so its samples no longer line up
    // with the others for the transform.
    ASSERT_EQ(comp_.SetSize(2, 32, 32), 0);
    EXPECT_EQ(Run(), JP2_ERR_MCT_COMPONENTS);
    ASSERT_EQ(comp_.SetSize(2, 64, 32), 0);
    ASSERT_EQ(comp_.SetTileSize(32, 0), 0);
    // The first tile still has one filter for all components, so this error appears only if the
    // check goes beyond tile 0.
    comp_.params()->reversible[1][2] = 0;  // tile 1 mixes the filters
    EXPECT_EQ(Run(), JP2_ERR_MCT_FILTER);
}

class ValidateTwo : public Validate {
  protected:
    // Hands the count 2 to the base fixture, whose own tests use the default of three.
    ValidateTwo() : Validate(2) {}
};

TEST_F(ValidateTwo, TooFewComponents) {
    const int32_t spaces[] = {JP2_COLOR_SRGB, JP2_COLOR_SYCC, JP2_COLOR_LAB, JP2_COLOR_CMYK};
    for (int32_t s : spaces) {
        comp_.params()->color_space = s;
        EXPECT_EQ(Run(), JP2_ERR_COMPONENT_COUNT) << s;
        // A palette lifts the component count for all four spaces, as its columns and not the
        // coded components supply the colours.
        comp_.h->palette = reinterpret_cast<JP2_Palette *>(uintptr_t(16));
        EXPECT_EQ(Run(), 0) << s;
        comp_.h->palette = nullptr;
    }
}

TEST_F(Validate, IccProfiles) {
    JP2_Params *p = comp_.params();
    std::vector<uint8_t> rgb =
        Profile("scnr", "RGB ", {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"});
    p->color_space = JP2_COLOR_ICC;
    // The parameters hold a bare pointer to the vector's bytes, so the vector has to live until
    // the last Run that uses it.
    p->icc_profile = rgb.data();
    p->icc_length = uint32_t(rgb.size());
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(p->use_mct, 1);
    comp_.image()->depth[1] = 12;
    EXPECT_EQ(Run(), JP2_ERR_MCT_COMPONENTS);
    comp_.image()->depth[1] = 8;
    std::vector<uint8_t> cmyk = Profile("prtr", "CMYK", {});
    p->icc_profile = cmyk.data();
    p->icc_length = uint32_t(cmyk.size());
    EXPECT_EQ(Run(), JP2_ERR_COMPONENT_COUNT);  // four channels, three components
    std::vector<uint8_t> grey = Profile("mntr", "GRAY", {});
    p->icc_profile = grey.data();
    p->icc_length = uint32_t(grey.size());
    // One channel is fewer than the three components, which is accepted, and a grey profile leaves
    // the transform off.
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(p->use_mct, 0);
    // The parameters still point at this vector, so changing the byte in place changes the profile
    // that Run reads.
    grey[36] = 'x';  // not "acsp"
    EXPECT_EQ(Run(), JP2_ERR_ICC_PROFILE);
}

// Row buffers: 1, 2 or 4 bytes per sample by the largest depth, a work line, and the three
// transform lines only with the component transform.
TEST_F(Validate, RowBuffers) {
    JP2_Image *im = comp_.image();
    for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(comp_.SetSize(c, 100, 10), 0);
    // The first term is one row of 100 samples rounded up to 16 bytes: 100 to 112, 200 to 208, and
    // 400 as it is. It covers one component, although there are three. Each line adds 100 values
    // of four bytes.
    struct Case {
        int8_t depth;
        int32_t color;
        uint64_t size;
    } cases[] = {
        {8, JP2_COLOR_GREY, 112 + 400},
        {-12, JP2_COLOR_GREY, 208 + 400},
        {17, JP2_COLOR_GREY, 400 + 400},
        {8, JP2_COLOR_SRGB, 112 + 4 * 400},
    };
    for (const Case &c : cases) {
        comp_.SetDepths(8);
        // The sign of a depth marks signed samples, so -12 needs two bytes per sample just as 12
        // does.
        im->depth[0] = im->depth[1] = im->depth[2] = c.depth;
        comp_.params()->color_space = c.color;
        // Clearing the tile width makes Run take it from the grid again; the 64 x 32 image of the
        // fixture came before this size.
        im->XTsiz = 0;
        ASSERT_EQ(Run(), 0);
        EXPECT_EQ(line_size_, c.size) << int(c.depth);
        // The 16 spare bytes leave room for moving the start up to the next multiple of 16.
        std::vector<uint8_t> area(line_size_ + 16);
        uint8_t *at = JP2_Memory_Align16(area.data());
        uint64_t used = 0;
        ASSERT_EQ(JP2_Params_LayoutLines(comp_.h, at, &used), 0);
        EXPECT_EQ(used, line_size_);
        JP2_Params *p = comp_.params();
        EXPECT_EQ(p->row_buffer, at);
        // The work line follows the row buffer directly: for sRGB 1712 - 4 * 400 = 112, the same
        // place as in the grey case of depth 8.
        EXPECT_EQ(reinterpret_cast<uint8_t *>(p->work_line) - at,
                  int64_t(line_size_ - 400 * (c.color == JP2_COLOR_SRGB ? 4 : 1)));
        if (c.color == JP2_COLOR_SRGB) {
            // The third transform line ends exactly at the reported size, so the layout has
            // neither a gap nor an overrun at its end.
            EXPECT_EQ(reinterpret_cast<uint8_t *>(p->mct_lines[2]) + 400, at + used);
        } else {
            EXPECT_EQ(p->mct_lines[0], nullptr);
        }
    }
}

}  // namespace
