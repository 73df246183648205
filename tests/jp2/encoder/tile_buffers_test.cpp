// Tile coding buffers: the sizes of every piece against the layout rules, the sharing of sample
// buffers, the Tier-1 areas, allocation failure and release.
#include "jp2/encoder/tile_buffers.h"

#include <gtest/gtest.h>

#include "jp2/encoder/tier1_coder.h"
#include "jp2/encoder/tier1_passes.h"
#include "packet_fixture.h"

namespace {

using jp2test::BlockRef;
using jp2test::PacketTile;
using jp2test::TileSetup;

// Integer division drops the remainder after 15 is added, so sizes go up to the next multiple of
// 16 and exact multiples stay: 17 gives 32, 16 gives 16, 0 gives 0.
uint64_t R16(uint64_t v) {
    return (v + 15) / 16 * 16;
}

// The buffer bytes of a tile added up from the layout rules, independently of the walk.
uint64_t ExpectedSize(PacketTile &tile, uint32_t t) {
    JP2_Tile &tl = tile.Tile(t);
    uint64_t total = 0;
    // These maxima run over every component, resolution and band, because one set of Tier-1 areas
    // serves all blocks of the tile. The widest and the tallest block need not be the same one.
    uint32_t wmax = 0, hmax = 0, pmax = 0;
    for (uint32_t c = 0; c < tile.image()->Csiz; ++c) {
        JP2_TileComponent &tc = tl.components[c];
        const uint32_t depth = uint32_t(std::abs(tile.image()->depth[c]));
        for (uint32_t r = 0; r <= tc.levels; ++r) {
            JP2_Resolution &res = tc.resolutions[r];
            for (uint32_t p = 0; p < res.precincts_across * res.precincts_down; ++p) {
                JP2_Precinct &pr = res.precincts[p];
                uint64_t capacity = pr.empty ? 0 : 512;
                for (uint32_t b = 0; b < res.band_count; ++b) {
                    JP2_Band &band = pr.bands[b];
                    const int32_t w = int32_t(band.cblks_across), hh = int32_t(band.cblks_down);
                    // Each band has two tag trees, and each tree takes 12 bytes per level and 4
                    // bytes per node. The four pieces are rounded separately, so rounding only
                    // their sum could come out too small.
                    const int32_t levels = JP2_TagTree_Levels(w, hh);
                    const uint64_t n = uint64_t(w) * hh;
                    total +=
                        2 * R16(12 * levels) + 2 * R16(4 * JP2_TagTree_NodeCount(w, hh, levels));
                    total += 2 * R16(4 * n);
                    // The region-of-interest shift moves coefficients up, so it adds bit-planes to
                    // every block of the component.
                    const uint32_t planes = uint32_t(band.Mb) + tc.roi_shift;
                    uint32_t tallest = 0;
                    for (uint64_t k = 0; k < n; ++k) {
                        const JP2_CodeBlock &cb = band.cblks[k];
                        // 12 * planes + 4 bytes are 3 * planes + 1 four-byte entries, enough for
                        // three passes per plane and one closing slot. With 8 planes that is 100
                        // bytes, rounded to 112, for each of the three arrays.
                        total += 3 * R16(12 * planes + 4) + R16(sizeof(void *) * tl.layers) +
                                 2 * R16(4 * tl.layers);
                        tallest = std::max(tallest, cb.height);
                        wmax = std::max(wmax, cb.width);
                        hmax = std::max(hmax, cb.height);
                    }
                    // A band without blocks must not raise the plane count, or the shared output
                    // area would be expected too large.
                    if (n) pmax = std::max(pmax, planes);
                    // One buffer per block column: the width comes from the column's top block,
                    // the height from the tallest block of the whole band. The test of n keeps
                    // cblks[x] from being read when the band has columns but no rows.
                    for (uint32_t x = 0; x < band.cblks_across && n; ++x)
                        total += R16(4ull * band.cblks[x].width * tallest);
                    // The division truncates per block, before the multiplication by n. With 2
                    // guard bits, depth 8 and no shift, a block adds 19 / 8 + 5 = 7 bytes, so nine
                    // blocks raise 512 to 575.
                    capacity += n * ((tc.guard_bits + depth + tc.roi_shift + 9) / 8 + 5);
                }
                EXPECT_EQ(pr.header_capacity, capacity);
                total += tl.layers * R16(capacity);
            }
        }
    }
    // A record covers four samples of a column, hence 4 bytes of state and 16 bytes of samples for
    // each.
    const uint64_t records = JP2_Tier1_ColumnRecords(wmax, hmax);
    total += R16(JP2_Tier1_OutputAreaSize(wmax, hmax, pmax)) + R16(records * 4) + R16(records * 16);
    // The image keeps the output size before rounding; only the space reserved for it is rounded
    // to 16.
    EXPECT_EQ(tile.image()->t1_output_size, JP2_Tier1_OutputAreaSize(wmax, hmax, pmax));
    return total;
}

struct LayoutCase {
    // This becomes the test's name suffix, so it may hold only letters, digits and underscores and
    // must be unique in the suite.
    const char *name;
    TileSetup setup;
};

class TileBufferLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(TileBufferLayout, SizesFollowTheLayoutRules) {
    PacketTile tile(GetParam().setup);
    ASSERT_EQ(tile.Build(), 0);
    for (uint32_t t = 0; t < tile.image()->tile_count; ++t) {
        uint64_t size = 0;
        ASSERT_EQ(JP2_Tile_SizeBuffers(tile.h, t, &size), 0);
        // The Tier-1 areas belong to the tile laid out last; lay this one out again to read them.
        JP2_Tile_LayoutBuffers(tile.h, t, tile.Tile(t).coding_buffers);
        EXPECT_EQ(size, ExpectedSize(tile, t)) << "tile " << t;
    }
}

// cb is an exponent used in both directions: 4 gives blocks of 16 by 16 samples.
TileSetup MakeSetup(uint32_t comps, uint32_t w, uint32_t h, uint8_t levels, uint8_t cb,
                    uint32_t layers) {
    TileSetup s;
    s.components = comps;
    s.width = w;
    s.height = h;
    s.levels = levels;
    s.xcb = s.ycb = cb;
    s.layers = layers;
    return s;
}

TileSetup WithPrecincts(TileSetup s, uint8_t pp) {
    s.ppx = s.ppy = pp;
    return s;
}
TileSetup WithTiles(TileSetup s, uint32_t tw, uint32_t th) {
    s.tile_width = tw;
    s.tile_height = th;
    return s;
}
TileSetup WithRoi(TileSetup s, uint8_t shift) {
    s.roi_shift = shift;
    return s;
}

// In the tiles case neither 90 nor 70 is a multiple of the tile size, so partial edge tiles are
// sized as well as full ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, TileBufferLayout,
    testing::Values(LayoutCase{"grey", MakeSetup(1, 64, 48, 0, 4, 1)},
                    LayoutCase{"rgb_levels", MakeSetup(3, 70, 45, 2, 4, 3)},
                    LayoutCase{"precincts", WithPrecincts(MakeSetup(1, 100, 77, 3, 3, 2), 4)},
                    LayoutCase{"tiles", WithTiles(MakeSetup(2, 90, 70, 1, 4, 2), 40, 32)},
                    LayoutCase{"roi", WithRoi(MakeSetup(1, 40, 40, 1, 4, 1), 9)}),
    [](const testing::TestParamInfo<LayoutCase> &i) { return std::string(i.param.name); });

// The code-blocks of a column share one sample buffer as tall as the band's tallest block, and
// every header buffer starts with its length set to the capacity.
TEST(TileBuffers, ColumnsShareSampleBuffersAndHeadersStartFull) {
    // 40 samples in blocks of 16 make three columns and three rows, the last ones only 8 wide or
    // high.
    TileSetup s = MakeSetup(1, 40, 40, 0, 4, 3);
    PacketTile tile(s);
    ASSERT_EQ(tile.Build(), 0);
    JP2_Precinct &pr = tile.Tile().components[0].resolutions[0].precincts[0];
    JP2_Band &band = pr.bands[0];
    ASSERT_EQ(band.cblks_across, 3u);
    ASSERT_EQ(band.cblks_down, 3u);
    for (uint32_t y = 1; y < 3; ++y)
        for (uint32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(band.cblks[y * 3 + x].int_samples, band.cblks[x].int_samples);
            // The integer and float sample pointers name the same memory, so a block holds one
            // kind of sample at a time.
            EXPECT_EQ(static_cast<void *>(band.cblks[y * 3 + x].float_samples),
                      static_cast<void *>(band.cblks[x].int_samples));
        }
    EXPECT_NE(band.cblks[0].int_samples, band.cblks[1].int_samples);
    for (uint32_t l = 0; l < 3; ++l) {
        EXPECT_EQ(pr.layer_header_lengths[l], pr.header_capacity);
        ASSERT_NE(pr.layer_header_buffers[l], nullptr);
    }
    // Headers of successive layers lie back to back at the rounded capacity, while the recorded
    // lengths keep the unrounded one.
    EXPECT_EQ(pr.layer_header_buffers[1] - pr.layer_header_buffers[0], R16(pr.header_capacity));
    // Three by three leaves reduce to two by two and then to a single root, which makes three
    // levels.
    EXPECT_EQ(band.inclusion_tree.levels, 3);
    // The trees use the band's arrays as their leaves, so a value written to first_layers or
    // msb_planes is already in its tree.
    EXPECT_EQ(band.inclusion_tree.leaves, band.first_layers);
    EXPECT_EQ(band.zero_plane_tree.leaves, band.msb_planes);
}

// Terminate-every-pass needs room for one length per pass in every header.
TEST(TileBuffers, TerminateAllWidensTheHeaderCapacity) {
    TileSetup s = MakeSetup(1, 32, 32, 0, 4, 1);
    PacketTile plain(s);
    ASSERT_EQ(plain.Build(), 0);
    s.style = 4;
    PacketTile terminated(s);
    ASSERT_EQ(terminated.Build(), 0);
    const JP2_Precinct &a = plain.Tile().components[0].resolutions[0].precincts[0];
    const JP2_Precinct &b = terminated.Tile().components[0].resolutions[0].precincts[0];
    const JP2_Band &band = b.bands[0];
    const uint64_t planes = uint64_t(band.Mb);
    // The bit length of the largest possible block output is the widest a single pass length can
    // be. The size must not be zero, since __builtin_clzll is undefined there.
    const uint64_t bits = 64 - __builtin_clzll(JP2_Tier1_OutputAreaSize(16, 16, uint32_t(planes)));
    // The 32 by 32 tile has four blocks, each with room for 3 * planes + 2 lengths, rounded up to
    // whole bytes. With 10 planes and 10 bits that is 327 / 8 = 40 bytes a block, 160 in all.
    // ExpectedSize has no such term, so its cases must not use this style.
    EXPECT_EQ(b.header_capacity - a.header_capacity, 4 * (((3 * planes + 2) * bits + 7) / 8));
}

TEST(TileBuffers, AllocationFailureLeavesNothingAndFreeClears) {
    TileSetup s = MakeSetup(2, 48, 48, 1, 4, 2);
    PacketTile tile(s);
    ASSERT_EQ(tile.Build(false), 0);
    // The baseline is taken before any coding buffers exist, so later counts show just what
    // allocating and freeing them changes.
    const uint64_t live = tile.alloc.live_blocks();
    tile.alloc.ResetCounters();
    tile.alloc.FailAt(1, false);
    EXPECT_EQ(JP2_Tile_AllocBuffers(tile.h, 0), JP2_ERR_NO_MEMORY);
    EXPECT_EQ(tile.Tile().coding_buffers, nullptr);
    EXPECT_EQ(tile.image()->t1_output, nullptr);
    EXPECT_EQ(tile.alloc.live_blocks(), live);

    ASSERT_EQ(JP2_Tile_AllocBuffers(tile.h, 0), 0);
    // All the pieces are carved from a single allocation, so the count rises by exactly one.
    EXPECT_EQ(tile.alloc.live_blocks(), live + 1);
    EXPECT_NE(tile.image()->t1_samples, nullptr);
    EXPECT_EQ(JP2_Tile_FreeBuffers(tile.h, 0), 0);
    EXPECT_EQ(tile.alloc.live_blocks(), live);
    EXPECT_EQ(tile.Tile().coding_buffers, nullptr);
    EXPECT_EQ(tile.image()->t1_output, nullptr);
    // Pointers into the freed block must be cleared throughout the tile's structures, or later
    // code could follow them into released memory.
    tile.ForEachBlock(0, [](const BlockRef &ref) {
        EXPECT_EQ(ref.cblk->layer_bytes, nullptr);
        EXPECT_EQ(ref.cblk->int_samples, nullptr);
        EXPECT_EQ(ref.band->first_layers, nullptr);
    });
    const JP2_Precinct &pr = tile.Tile().components[0].resolutions[1].precincts[0];
    EXPECT_EQ(pr.layer_header_buffers[0], nullptr);
    EXPECT_EQ(pr.layer_header_lengths[0], 0u);
    EXPECT_EQ(JP2_Tile_FreeBuffers(tile.h, 0), 0);  // nothing left to free
}

}  // namespace
