// The encoder's coding tree: built in the image workspace from the per-tile tables, with the
// pool reset, the regions placed on the grid and the Tier-1 context tables in the image record.
#include "jp2/encoder/coding_tree_build.h"

#include <gtest/gtest.h>

#include "compressor_fixture.h"

namespace {

using jp2test::Compressor;

TEST(CodingTreeBuild, OneTileOf100By50) {
    Compressor comp(1);
    ASSERT_EQ(comp.SetSize(0, 100, 50), 0);
    comp.SetDepths(8);
    comp.SetCallbacks();
    ASSERT_EQ(comp.StartImage(), 0);
    const JP2_Image *im = comp.image();
    const JP2_TileComponent &tc = im->tiles[0].components[0];
    EXPECT_EQ(tc.width, 100u);
    EXPECT_EQ(tc.levels, 5);
    const uint32_t want[6][2] = {{4, 2}, {7, 4}, {13, 7}, {25, 13}, {50, 25}, {100, 50}};
    for (uint32_t r = 0; r <= 5; ++r) {
        EXPECT_EQ(tc.resolutions[r].trx1 - tc.resolutions[r].trx0, want[r][0]);
        EXPECT_EQ(tc.resolutions[r].try1 - tc.resolutions[r].try0, want[r][1]);
        EXPECT_EQ(tc.resolutions[r].precincts_across * tc.resolutions[r].precincts_down, 1u);
    }
    EXPECT_EQ(im->pool_block_size, 100u * 50 / 32);
    EXPECT_EQ(im->pool_block_count, 0u);
}

// Every tile and tile-component copies its own entries of the parameter tables.
TEST(CodingTreeBuild, TablesReachTheTree) {
    Compressor comp(2);
    ASSERT_EQ(comp.SetSize(0, 128, 64), 0);
    ASSERT_EQ(comp.SetSize(1, 64, 64), 0);
    ASSERT_EQ(comp.SetTileSize(64, 64), 0);
    ASSERT_EQ(comp.image()->tile_count, 2u);
    comp.SetDepths(8);
    comp.SetCallbacks();
    JP2_Params *p = comp.params();
    p->progression[1] = JP2_PROG_RPCL;
    p->layers[1] = 7;
    p->sop_eph[1] = 2;
    p->levels[1][1] = 2;
    p->cblk_width_exp[1][1] = 4;
    p->cblk_height_exp[1][1] = 5;
    p->cblk_style[1][1] = 0x2A;  // reset, vertically causal, segmentation symbols
    p->reversible[1][1] = 0;
    p->quant_style[1][1] = 2;
    p->guard_bits[1][1] = 3;
    p->precinct_width_exp[1][1][2] = 5;
    p->rate_mode = 2;
    ASSERT_EQ(comp.StartImage(), 0);
    const JP2_Tile &t0 = comp.image()->tiles[0];
    const JP2_Tile &t1 = comp.image()->tiles[1];
    EXPECT_EQ(t0.progression, JP2_PROG_LRCP);
    EXPECT_EQ(t1.progression, JP2_PROG_RPCL);
    EXPECT_EQ(t1.layers, 7);
    EXPECT_EQ(t1.use_sop, 0);
    EXPECT_EQ(t1.use_eph, 1);
    EXPECT_EQ(t1.rate_mode, 2);
    EXPECT_EQ(t1.tx0, 64u);
    const JP2_TileComponent &a = t1.components[1];
    EXPECT_EQ(a.levels, 2);
    EXPECT_EQ(a.xcb, 4);
    EXPECT_EQ(a.ycb, 5);
    EXPECT_EQ(a.style_bypass, 0);
    EXPECT_EQ(a.style_reset, 1);
    EXPECT_EQ(a.style_terminate_all, 0);
    EXPECT_EQ(a.style_vertical_causal, 1);
    EXPECT_EQ(a.style_predictable, 0);
    EXPECT_EQ(a.style_segmentation_symbols, 1);
    EXPECT_EQ(a.reversible, 0);
    EXPECT_EQ(a.quant_style, 2);
    EXPECT_EQ(a.guard_bits, 3);
    EXPECT_EQ(a.tcx0, 32u);  // component 1 is sub-sampled by 2
    EXPECT_EQ(a.resolutions[2].PPx, 5u);
    EXPECT_EQ(a.resolutions[2].precincts_across, 1u);
    EXPECT_EQ(t0.components[1].levels, 5);
    // Irreversible bands carry the 9/7 norms; reversible ones the 5/3 norms and gains.
    const JP2_Band &hh = a.resolutions[2].precincts[0].bands[2];
    EXPECT_FLOAT_EQ(hh.synthesis_gain, 2.080872f);
    EXPECT_FLOAT_EQ(hh.weighted_gain, 2.080872f);
    const JP2_Band &hl = t0.components[0].resolutions[5].precincts[0].bands[0];
    EXPECT_FLOAT_EQ(hl.synthesis_gain, 1.038328f);
    EXPECT_FLOAT_EQ(hl.reversible_gain, 2.0f);
}

TEST(CodingTreeBuild, LayersKeepTheirLow16Bits) {
    Compressor comp(1);
    ASSERT_EQ(comp.SetSize(0, 16, 16), 0);
    comp.SetDepths(8);
    comp.SetCallbacks();
    comp.params()->layers[0] = 0x10003;
    ASSERT_EQ(comp.StartImage(), 0);
    EXPECT_EQ(comp.image()->tiles[0].layers, 3);
}

TEST(CodingTreeBuild, RegionsOnTheGrid) {
    Compressor comp(1);
    ASSERT_EQ(comp.SetSize(0, 1000, 500), 0);
    comp.image()->XOsiz = 0;
    comp.SetDepths(8);
    comp.SetCallbacks();
    JP2_Image *im = comp.image();
    im->roi_count = 2;
    im->roi_x[0] = 100, im->roi_y[0] = 0, im->roi_w[0] = 500, im->roi_h[0] = 1000;
    im->roi_x[1] = 999, im->roi_y[1] = 333, im->roi_w[1] = 1, im->roi_h[1] = 3;
    ASSERT_EQ(comp.StartImage(), 0);
    EXPECT_EQ(im->roi_x0[0], 100u);
    EXPECT_EQ(im->roi_x1[0], 600u);
    EXPECT_EQ(im->roi_y1[0], 500u);
    EXPECT_EQ(im->roi_x0[1], 999u);
    EXPECT_EQ(im->roi_x1[1], 1000u);
    EXPECT_EQ(im->roi_y0[1], 166u);
    EXPECT_EQ(im->roi_y1[1], 168u);
}

// Sizing the tree builds the Tier-1 context tables into the image record; a few entries of
// ISO/IEC 15444-1 Tables D.1 and D.3 show that the right tables landed in the right places.
TEST(CodingTreeBuild, ContextTablesInTheImage) {
    Compressor comp(1);
    ASSERT_EQ(comp.SetSize(0, 16, 16), 0);
    comp.SetDepths(8);
    comp.SetCallbacks();
    uint64_t size = 0;
    ASSERT_EQ(JP2_Image_SizeTree(comp.h, &size), 0);
    const JP2_Image *im = comp.image();
    const uint8_t *ll = im->zero_coding_tables[0], *hl = im->zero_coding_tables[1],
                  *hh = im->zero_coding_tables[2];
    for (int t = 0; t < 3; ++t) EXPECT_EQ(im->zero_coding_tables[t][0], 1);
    EXPECT_EQ(ll[0x18], 9);  // left and right: H = 2
    EXPECT_EQ(hl[0x18], 5);  // exchanged for HL
    EXPECT_EQ(hl[0x42], 9);  // upper and lower
    EXPECT_EQ(ll[0x42], 5);
    EXPECT_EQ(hh[0x25], 9);  // three diagonals
    EXPECT_EQ(ll[0x01], 2);
    EXPECT_EQ(im->sign_context_table[0], 10u);
    EXPECT_EQ(im->sign_context_table[10], 14u | 0x80000000u);  // both contributions negative
    EXPECT_EQ(im->sign_context_table[5], 14u);                 // both positive
}

TEST(CodingTreeBuild, WorkspaceSizeMatchesLayout) {
    Compressor comp(3);
    for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(comp.SetSize(c, 333, 217), 0);
    ASSERT_EQ(comp.SetTileSize(128, 100), 0);
    comp.SetDepths(12);
    comp.SetCallbacks();
    comp.params()->color_space = JP2_COLOR_SRGB;
    for (uint32_t t = 0; t < comp.image()->tile_count; ++t) {
        comp.params()->layers[t] = 1 + t % 4;
        for (uint32_t c = 0; c < 3; ++c) {
            comp.params()->levels[t][c] = uint8_t(t % 6);
            for (int r = 1; r < 33; ++r) comp.params()->precinct_width_exp[t][c][r] = 4;
        }
    }
    ASSERT_EQ(comp.StartImage(), 0);  // checks both sizes against what the layouts used
    EXPECT_EQ(comp.params()->use_mct, 1);
    EXPECT_EQ(comp.image()->tile_count, 9u);
}

}  // namespace
