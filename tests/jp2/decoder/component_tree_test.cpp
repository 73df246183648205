// The decoder's per tile-component coding tree on crafted streams: the geometry examples
// of resolutions, precincts, bands and code-blocks, the header-buffer sizes of each code-block
// style, and the size walk agreeing with the build walk over many geometries.
#include "jp2/decoder/component_tree.h"

#include <gtest/gtest.h>

#include <random>

#include "decoder_fixture.h"

namespace {

using jp2test::Codestream;
using jp2test::OpenedDecoder;

// A one-component image of w x h at origin (x0, y0) with the given COD values.
std::vector<uint8_t> Image(uint32_t w, uint32_t h, uint32_t x0, uint32_t levels, uint32_t xcb,
                           uint32_t ycb, uint32_t style, std::vector<uint8_t> precincts = {}) {
    Codestream cs;
    cs.Soc().Siz(w, h, 1, 8, 0, 0, x0, 0);
    cs.Cod(0, 2, levels, xcb - 2, ycb - 2, style, 1, precincts.empty() ? 0 : 1, precincts);
    cs.Qcd(levels).Sot(0).Sod({0}).Eoc();
    return cs.bytes;
}

// The tree is laid out when a pass meets the tile's first tile-part.
JP2_TileComponent &Tc(OpenedDecoder &dec) {
    if (dec.image()->tile_records == 0) EXPECT_EQ(dec.Pass(), 0);
    return dec.image()->tiles[0].components[0];
}

TEST(ComponentTree, NoLevelsIsOneResolutionOfTheTileComponent) {
    OpenedDecoder dec(Image(100, 50, 0, 0, 6, 6, 0));
    ASSERT_EQ(dec.rc(), 0);
    const JP2_Resolution &res = Tc(dec).resolutions[0];
    EXPECT_EQ(res.band_count, 1u);
    EXPECT_EQ(res.precincts_across * res.precincts_down, 1u);
    const JP2_Band &band = res.precincts[0].bands[0];
    EXPECT_EQ(band.x1 - band.x0, 100u);
    EXPECT_EQ(band.y1 - band.y0, 50u);
    EXPECT_EQ(band.cblks_across, 2u);
    EXPECT_EQ(band.cblks_down, 1u);
}

TEST(ComponentTree, PrecinctExponentsBoundTheCodeBlocks) {
    // xcb 6 with PPx 5 above resolution 0: code-blocks 16 wide.
    OpenedDecoder dec(Image(128, 128, 0, 1, 6, 6, 0, {0x55, 0x55}));
    ASSERT_EQ(dec.rc(), 0);
    const JP2_Resolution &res = Tc(dec).resolutions[1];
    EXPECT_EQ(res.xcb_eff, 4u);
    EXPECT_EQ(res.precincts_across, 4u);  // 128 samples in cells of 32
    const JP2_CodeBlock &cb = res.precincts[0].bands[0].cblks[0];
    EXPECT_EQ(cb.width, 16u);
}

TEST(ComponentTree, OddOriginClampsTheFirstPrecinctAndShiftsTheHighBand) {
    // tcx0 = 1 with one level: HL x0 = ceil((1 - 1) / 2) = 0; LL x0 = ceil(1 / 2) = 1.
    OpenedDecoder dec(Image(65, 64, 1, 1, 4, 4, 0, {0x44, 0x44}));
    ASSERT_EQ(dec.rc(), 0);
    const JP2_Resolution &r1 = Tc(dec).resolutions[1];
    EXPECT_EQ(r1.band_x0[kJP2_BandHL], 0u);
    EXPECT_EQ(Tc(dec).resolutions[0].trx0, 1u);
    // Resolution 0 starts at 1, not a multiple of 16: its first code-block is 15 wide.
    EXPECT_EQ(Tc(dec).resolutions[0].precincts[0].bands[0].cblks[0].width, 15u);
}

// 512 bytes plus, per code-block, 16 and 4 for each segment one packet of its style can carry.
TEST(ComponentTree, HeaderBufferSizeFollowsTheCodeBlockStyle) {
    struct Row {
        uint32_t style, per_block;
    } rows[] = {{0, 20}, {1, 16 + 4 * 55}, {4, 16 + 4 * 91}, {5, 16 + 4 * 91}};
    for (const Row &row : rows) {
        // 80 x 64 in 16 x 16 blocks: 20 code-blocks in the one precinct.
        OpenedDecoder dec(Image(80, 64, 0, 0, 4, 4, row.style));
        ASSERT_EQ(dec.rc(), 0);
        const JP2_Resolution &res = Tc(dec).resolutions[0];
        EXPECT_EQ(res.precincts[0].header_capacity, 512u + 20 * row.per_block) << row.style;
        EXPECT_EQ(res.header_buffer_size, res.precincts[0].header_capacity);
    }
}

TEST(ComponentTree, EmptyResolutionHasEmptyPrecinctsAndNoCodeBlocks) {
    // A 1-sample-wide tile-component with 3 levels: the highest resolutions' HL bands are empty.
    OpenedDecoder dec(Image(1, 8, 0, 3, 4, 4, 0));
    ASSERT_EQ(dec.rc(), 0);
    const JP2_Resolution &r3 = Tc(dec).resolutions[3];
    EXPECT_EQ(r3.precincts[0].bands[0].cblks_across * r3.precincts[0].bands[0].cblks_down, 0u);
    EXPECT_EQ(dec.Pass(), 0);
}

// The size walk gives exactly what the build walk lays out (the build checks it and refuses
// with JP2_ERR_INTERNAL otherwise), over random geometries, styles and precincts.
TEST(ComponentTree, SizeWalkEqualsBuildWalk) {
    std::mt19937 rng(17);
    for (int i = 0; i < 300; ++i) {
        const uint32_t levels = rng() % 6;
        std::vector<uint8_t> pp;
        // Every draw in a statement of its own, so the geometry is the same whatever order a
        // compiler evaluates arguments in.
        for (uint32_t r = 0; r <= levels; ++r) {
            const uint32_t ppx = r == 0 ? rng() % 16 : 1 + rng() % 15;
            const uint32_t ppy = 1 + rng() % 15;
            pp.push_back(uint8_t(ppx | ppy << 4));
        }
        const uint32_t xcb = 2 + rng() % 5;
        const uint32_t ycb = 2 + rng() % 5;
        // The grid's right edge lies past its origin, as SIZ requires.
        const uint32_t x0 = rng() % 7;
        const uint32_t w = x0 + 1 + rng() % 300;
        const uint32_t h = 1 + rng() % 300;
        const uint32_t style = rng() % 64;
        OpenedDecoder dec(Image(w, h, x0, levels, xcb, ycb, style, pp));
        ASSERT_EQ(dec.rc(), 0) << i << ": " << w << " x " << h << " at " << x0 << ", " << levels
                               << " levels, blocks 2^" << xcb << " x 2^" << ycb << ", style "
                               << style;
        const uint64_t built = Tc(dec).tree_bytes;
        uint64_t size = 0;
        ASSERT_EQ(JP2_Decompress_SizeComponentTree(dec.d(), &size, 0, 0), 0);
        EXPECT_EQ(size, built);
    }
}

}  // namespace
