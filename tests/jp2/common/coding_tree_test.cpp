// Coding-tree geometry on the reference grid (ISO/IEC 15444-1 B.3 to B.7): tiles,
// tile-components, resolutions, precincts, bands and code-blocks, and the size walk agreeing
// with the layout walk.
#include "jp2/common/coding_tree.h"

#include <gtest/gtest.h>

#include "jp2_codec.h"
#include "tree_fixture.h"

namespace {

using jp2test::TreeImage;
using jp2test::TreeSettings;

TEST(CodingTree, ImageRecordDefaults) {
    TreeImage ti(3);
    JP2_Image *im = ti.image();
    EXPECT_EQ(im->Csiz, 3);
    EXPECT_EQ(im->tile_count, 1u);
    EXPECT_EQ(im->tiles_across, 1u);
    EXPECT_EQ(im->roi_enhance, 10);
    EXPECT_EQ(im->file_format, uint32_t(JP2_FORMAT_JP2));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(im->XRsiz[c] * im->YRsiz[c], 1);
    // The table areas and arrays follow the record, each on a 16-byte boundary.
    auto base = reinterpret_cast<uintptr_t>(im);
    EXPECT_GE(reinterpret_cast<uintptr_t>(im->zero_coding_tables[0]), base + sizeof(JP2_Image));
    EXPECT_EQ(im->zero_coding_tables[1] - im->zero_coding_tables[0], 256);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(im->sign_context_table) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(im->depth) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(im->YRsiz) % 16, 0u);
}

// One tile of 100 x 50 with 5 levels: the resolutions halve with ceilings; one precinct each.
TEST(CodingTree, ResolutionsOf100By50) {
    TreeImage ti(1);
    ti.SetGrid(0, 0, 100, 50);
    ASSERT_EQ(ti.Build(TreeSettings()), 0);
    const uint32_t want[6][2] = {{4, 2}, {7, 4}, {13, 7}, {25, 13}, {50, 25}, {100, 50}};
    for (uint32_t r = 0; r <= 5; ++r) {
        const JP2_Resolution &res = ti.Level(0, 0, r);
        EXPECT_EQ(res.trx1 - res.trx0, want[r][0]) << r;
        EXPECT_EQ(res.try1 - res.try0, want[r][1]) << r;
        EXPECT_EQ(res.precincts_across * res.precincts_down, 1u);
        EXPECT_EQ(res.band_count, r == 0 ? 1u : 3u);
        EXPECT_EQ(res.precincts[0].empty, 0u);
    }
    // The finest HH band is 50 x 25 and, inside the 2^14 cell, cut into 64 x 64 code-blocks.
    const JP2_Resolution &top = ti.Level(0, 0, 5);
    const JP2_Band &hh = top.precincts[0].bands[2];
    EXPECT_EQ(hh.x1 - hh.x0, 50u);
    EXPECT_EQ(hh.y1 - hh.y0, 25u);
    EXPECT_EQ(hh.cblks_across * hh.cblks_down, 1u);
    EXPECT_EQ(hh.cblks[0].width, 50u);
    EXPECT_EQ(hh.cblks[0].lblock, 3);
    const JP2_Band &ll = ti.Level(0, 0, 0).precincts[0].bands[0];
    EXPECT_EQ(ll.x1 - ll.x0, 4u);
    EXPECT_EQ(ll.y1 - ll.y0, 2u);
}

// PPx = PPy = 6 at the top resolution of a 200 x 200 tile-component: 4 x 4 precincts of 64,
// the last row and column cut to 8; bands use 32 x 32 cells, so code-blocks are at most 32.
TEST(CodingTree, PrecinctAndCodeBlockGrids) {
    TreeImage ti(1);
    ti.SetGrid(0, 0, 200, 200);
    TreeSettings s;
    s.ppx[5] = s.ppy[5] = 6;
    ASSERT_EQ(ti.Build(s), 0);
    const JP2_Resolution &res = ti.Level(0, 0, 5);
    EXPECT_EQ(res.precincts_across, 4u);
    EXPECT_EQ(res.precincts_down, 4u);
    EXPECT_EQ(res.xcb_eff, 5u);
    EXPECT_EQ(res.ycb_eff, 5u);
    const JP2_Precinct &last = res.precincts[15];
    EXPECT_EQ(last.px0, 192u);
    EXPECT_EQ(last.px1, 256u);  // the cell, not clipped
    EXPECT_EQ(std::min(last.px1, res.trx1) - last.px0, 8u);
    for (uint32_t i = 0; i < 16; ++i) {
        for (uint32_t b = 0; b < 3; ++b) {
            const JP2_Band &band = res.precincts[i].bands[b];
            EXPECT_EQ(band.bx1 - band.bx0, 32u);
            ASSERT_EQ(band.cblks_across * band.cblks_down, 1u);
            EXPECT_LE(band.cblks[0].width, 32u);
            EXPECT_LE(band.cblks[0].height, 32u);
        }
    }
    // The HL band is 100 wide: the last precinct column keeps 100 - 96 = 4 of it.
    EXPECT_EQ(res.precincts[3].bands[0].cblks[0].width, 4u);
    EXPECT_EQ(res.precincts[3].bands[0].x0, 96u);
    // Resolution 4 keeps the default cell: one precinct, code-blocks of 64 over its 50 x 50 bands.
    const JP2_Band &hl4 = ti.Level(0, 0, 4).precincts[0].bands[0];
    EXPECT_EQ(hl4.cblks_across, 1u);
    EXPECT_EQ(hl4.cblks[0].width, 50u);
}

TEST(CodingTree, CodeBlocksClipToTheBand) {
    TreeImage ti(1);
    ti.SetGrid(0, 0, 100, 70);
    TreeSettings s;
    s.levels = 0;
    s.xcb = 5;
    s.ycb = 4;
    ASSERT_EQ(ti.Build(s), 0);
    const JP2_Band &ll = ti.Level(0, 0, 0).precincts[0].bands[0];
    ASSERT_EQ(ll.cblks_across, 4u);
    ASSERT_EQ(ll.cblks_down, 5u);
    EXPECT_EQ(ll.grid_x1, 128u);
    EXPECT_EQ(ll.grid_y1, 80u);
    const JP2_CodeBlock &corner = ll.cblks[4 * 5 - 1];
    EXPECT_EQ(corner.cbx0, 96u);
    EXPECT_EQ(corner.cby0, 64u);
    EXPECT_EQ(corner.width, 4u);
    EXPECT_EQ(corner.height, 6u);
    EXPECT_EQ(ll.cblks[5].cbx0, 32u);  // row-major: second row, second column
    EXPECT_EQ(ll.cblks[5].cby0, 16u);
}

// A tile-component starting at an odd column: at nb = 1 the low-pass bands start at 1, the
// high-pass ones at 0 (B-15).
TEST(CodingTree, OddOriginBandRectangles) {
    TreeImage ti(1);
    ti.SetGrid(1, 0, 11, 8);
    TreeSettings s;
    s.levels = 1;
    ASSERT_EQ(ti.Build(s), 0);
    const JP2_Resolution &r1 = ti.Level(0, 0, 1);
    EXPECT_EQ(ti.Level(0, 0, 0).band_x0[kJP2_BandLL], 1u);
    EXPECT_EQ(r1.band_x0[kJP2_BandHL], 0u);
    EXPECT_EQ(r1.band_x0[kJP2_BandLH], 1u);
    EXPECT_EQ(r1.band_x0[kJP2_BandHH], 0u);
    EXPECT_EQ(r1.band_x1[kJP2_BandHL], 5u);  // ceil((11 - 1) / 2)
    EXPECT_EQ(r1.band_x1[kJP2_BandLH], 6u);  // ceil(11 / 2)
}

// XOsiz = 3 with XRsiz = 2: tile-component columns start at ceil(3 / 2) = 2.
TEST(CodingTree, SubsampledOrigin) {
    TreeImage ti(2);
    ti.SetGrid(3, 0, 21, 4);
    ti.image()->XRsiz[1] = 2;
    ASSERT_EQ(ti.Build(TreeSettings()), 0);
    EXPECT_EQ(ti.Component(0, 0).tcx0, 3u);
    EXPECT_EQ(ti.Component(0, 1).tcx0, 2u);
    EXPECT_EQ(ti.Component(0, 1).tcx1, 11u);
    EXPECT_EQ(ti.Component(0, 1).width, 9u);
}

// A precinct cell entirely outside its (here empty) resolution is empty, its bands without
// code-blocks.
TEST(CodingTree, EmptyPrecinct) {
    TreeImage ti(1);
    ti.SetGrid(5, 0, 6, 4);
    TreeSettings s;
    s.levels = 1;
    s.ppx[0] = s.ppy[0] = 2;
    ASSERT_EQ(ti.Build(s), 0);
    const JP2_Resolution &r0 = ti.Level(0, 0, 0);
    EXPECT_EQ(r0.trx0, 3u);
    EXPECT_EQ(r0.trx1, 3u);
    ASSERT_EQ(r0.precincts_across * r0.precincts_down, 1u);
    EXPECT_EQ(r0.precincts[0].empty, 1u);
    EXPECT_EQ(r0.precincts[0].bands[0].cblks_across, 0u);
    EXPECT_EQ(r0.precincts[0].bands[0].cblks, nullptr);
    EXPECT_EQ(ti.Level(0, 0, 1).precincts[0].empty, 0u);
}

// Several tiles at a grid and tile offset: rectangles clip to the image; the size walk adds up
// exactly what the layout walk takes, per-layer arrays included.
TEST(CodingTree, TilesAndSizeWalk) {
    TreeImage ti(2);
    JP2_Image *im = ti.image();
    ti.SetGrid(10, 5, 110, 60);
    im->XTOsiz = 0;
    im->YTOsiz = 0;
    ti.SetTiles(48, 32, 3, 2);
    im->YRsiz[1] = 2;
    TreeSettings s;
    s.levels = 3;
    s.layers = 4;
    s.ppx[3] = 4;
    s.ppy[3] = 3;
    uint64_t size = 0;
    ASSERT_EQ(ti.Build(s, &size), 0);
    EXPECT_EQ(size % 16, 0u);
    const uint32_t want[6][4] = {{10, 5, 48, 32},  {48, 5, 96, 32},  {96, 5, 110, 32},
                                 {10, 32, 48, 60}, {48, 32, 96, 60}, {96, 32, 110, 60}};
    for (uint32_t t = 0; t < 6; ++t) {
        const JP2_Tile &tile = im->tiles[t];
        EXPECT_EQ(tile.tx0, want[t][0]);
        EXPECT_EQ(tile.ty0, want[t][1]);
        EXPECT_EQ(tile.tx1, want[t][2]);
        EXPECT_EQ(tile.ty1, want[t][3]);
        EXPECT_EQ(tile.layers, 4);
        EXPECT_NE(tile.layer_budgets, nullptr);
    }
    EXPECT_EQ(ti.Component(3, 1).tcy0, 16u);
    EXPECT_EQ(ti.Component(3, 1).tcy1, 30u);
    const JP2_Precinct &p = ti.Level(4, 0, 3).precincts[0];
    EXPECT_NE(p.layer_header_buffers, nullptr);
    EXPECT_NE(p.layer_header_lengths, nullptr);
    EXPECT_EQ(ti.Level(4, 0, 3).precincts_across, 3u);  // 48..96 in cells of 16
}

TEST(CodingTree, WalkRefusesBadExponentsAndLevels) {
    TreeImage ti(1);
    ti.SetGrid(0, 0, 64, 64);
    TreeSettings s;
    s.ppx[2] = 0;
    EXPECT_EQ(ti.Build(s), JP2_ERR_PRECINCT_SIZE);
    s = TreeSettings();
    s.ppy[0] = 16;
    EXPECT_EQ(ti.Build(s), JP2_ERR_PRECINCT_SIZE);
    s = TreeSettings();
    s.ppx[0] = 0;  // allowed at resolution 0
    s.levels = 0;
    EXPECT_EQ(ti.Build(s), 0);
    s = TreeSettings();
    s.levels = 33;
    EXPECT_EQ(ti.Build(s), JP2_ERR_LIMIT);
}

// A tree that cannot fit one allocation stops the size walk early instead of wrapping.
TEST(CodingTree, HugeTreeIsRefusedBySize) {
    TreeImage ti(1);
    ti.SetGrid(0, 0, 0xFFFFFFF0u, 0xFFFFFFF0u);
    TreeSettings s;
    s.levels = 0;
    s.ppx[0] = s.ppy[0] = 1;
    JP2_TreeSource source{&s, jp2test::SettingsTile, jp2test::SettingsComponent,
                          jp2test::SettingsPrecincts};
    uint64_t size = 0;
    EXPECT_EQ(JP2_Tree_Walk(ti.image(), &source, nullptr, &size), JP2_ERR_NO_MEMORY);
}

// At the top of the 32-bit grid the cells clamp instead of wrapping.
TEST(CodingTree, GeometryAtTheEndOfTheGrid) {
    JP2_TileComponent tc{};
    tc.tcx0 = 0xFFFFFF00u;
    tc.tcx1 = 0xFFFFFFFFu;
    tc.tcy1 = 1;
    tc.levels = 1;
    tc.xcb = tc.ycb = 6;
    JP2_Resolution res{};
    JP2_Tree_ResolutionRect(&tc, 1, 15, 15, &res);
    ASSERT_EQ(res.precincts_across, 1u);
    JP2_Precinct p{};
    JP2_Tree_PrecinctRect(&res, 0, &p);
    EXPECT_EQ(p.px1, UINT32_MAX);
    EXPECT_EQ(p.empty, 0u);
    JP2_Band band{};
    JP2_Tree_BandRect(&res, 1, &p, kJP2_BandHL, &band);
    EXPECT_EQ(band.bx1, 0x80000000u);
    EXPECT_EQ(band.x1, res.band_x1[kJP2_BandHL]);
    EXPECT_GT(band.cblks_across, 0u);
}

TEST(CodingTree, BandGains) {
    JP2_Band band{};
    JP2_Tree_SetBandGains(&band, kJP2_BandHH, 1, true, false, 0);
    EXPECT_FLOAT_EQ(band.synthesis_gain, 0.71875f);
    EXPECT_FLOAT_EQ(band.reversible_gain, 4.0f);
    JP2_Tree_SetBandGains(&band, kJP2_BandLL, 5, true, true, 1);
    EXPECT_FLOAT_EQ(band.synthesis_gain, 21.34375f * 0.8292f);
    EXPECT_FLOAT_EQ(band.reversible_gain, 1.0f);
    JP2_Tree_SetBandGains(&band, kJP2_BandLH, 16, false, true, 2);
    EXPECT_FLOAT_EQ(band.synthesis_gain, 70456.76f);
    EXPECT_FLOAT_EQ(band.weighted_gain, 70456.76f * 1.5734f);
    JP2_Tree_SetBandGains(&band, kJP2_BandHL, 2, false, true, 3);  // no weight above component 2
    EXPECT_FLOAT_EQ(band.weighted_gain, 3.993625f);
    // Levels beyond the encoder's 16 continue the doubling.
    EXPECT_FLOAT_EQ(kJP2_SynthesisGains.table[1][0][17], 2 * 69515.555f);
}

TEST(CodingTree, BandIndexing) {
    EXPECT_EQ(JP2_Tree_BandIndex(0, 0), 0u);
    EXPECT_EQ(JP2_Tree_BandIndex(1, 0), 1u);
    EXPECT_EQ(JP2_Tree_BandIndex(1, 2), 3u);
    EXPECT_EQ(JP2_Tree_BandIndex(32, 2), 96u);
    EXPECT_EQ(JP2_Tree_BandLevel(5, 0), 5u);
    EXPECT_EQ(JP2_Tree_BandLevel(5, 1), 5u);
    EXPECT_EQ(JP2_Tree_BandLevel(5, 5), 1u);
}

}  // namespace
