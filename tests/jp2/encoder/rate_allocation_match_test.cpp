// The layer allocation against the reference that sizes every tentative step by rebuilding its
// precinct's headers: on random codings (layer counts, tight and loose budgets, every code-block
// style, SOP and EPH, one and many precincts, several levels) and on crops of real pages, both
// must make the same decision for every code-block and layer, and so leave the same budgets.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "coding_harness.h"
#include "jp2/encoder/packet_writer.h"
#include "jp2/encoder/rate_control.h"
#include "packet_fixture.h"
#include "rate_control_reference.h"
#include "tests/support/tools.h"

namespace {

using jp2test::BlockRef;
using jp2test::PacketTile;
using jp2test::TileSetup;

using Sample = std::function<int32_t(const BlockRef &, uint32_t, uint32_t)>;

// The code-block style bits the encoder codes: reset, terminate every pass, vertically causal,
// predictable termination, segmentation symbols (it refuses the arithmetic-coding bypass).
constexpr uint8_t kStyleBits = 0x3E;

std::unique_ptr<PacketTile> Coded(const TileSetup &s, const Sample &sample) {
    auto tile = std::make_unique<PacketTile>(s);
    EXPECT_EQ(tile->Build(), 0);
    EXPECT_EQ(tile->CodeTile(0, sample), 0);
    return tile;
}

uint64_t CodedBytes(PacketTile &tile) {
    uint64_t bytes = 0;
    tile.ForEachBlock(0, [&](const BlockRef &ref) { bytes += ref.cblk->coded_length; });
    return bytes;
}

// Runs the reference on one coding and the library on an identical one, then compares every
// decision, the budgets passed on, and the final packet bytes.
void ExpectSameAllocation(const TileSetup &s, const Sample &sample,
                          const std::vector<uint32_t> &budgets, const std::string &label) {
    auto want = Coded(s, sample);
    auto got = Coded(s, sample);
    for (uint32_t l = 0; l < s.layers; ++l) {
        want->Tile().layer_budgets[l] = budgets[l];
        got->Tile().layer_budgets[l] = budgets[l];
    }
    const int32_t want_rc = jp2test::ReferenceAllocateLayers(want->h, 0);
    const int32_t got_rc = JP2_Rate_AllocateLayers(got->h, 0);
    ASSERT_EQ(got_rc, want_rc) << label;
    std::vector<BlockRef> blocks;
    got->ForEachBlock(0, [&](const BlockRef &ref) { blocks.push_back(ref); });
    size_t k = 0, differences = 0;
    want->ForEachBlock(0, [&](const BlockRef &ref) {
        const JP2_CodeBlock *a = ref.cblk, *b = blocks.at(k++).cblk;
        for (uint32_t l = 0; l < s.layers && differences < 5; ++l) {
            if (a->layer_passes[l] == b->layer_passes[l] && a->layer_bytes[l] == b->layer_bytes[l])
                continue;
            ++differences;
            ADD_FAILURE() << label << ": block " << k - 1 << " layer " << l << ": passes "
                          << a->layer_passes[l] << "/" << b->layer_passes[l] << ", bytes "
                          << a->layer_bytes[l] << "/" << b->layer_bytes[l];
        }
    });
    for (uint32_t l = 0; l < s.layers; ++l)
        EXPECT_EQ(got->Tile().layer_budgets[l], want->Tile().layer_budgets[l]) << label << l;
    if (want_rc != 0) return;
    uint64_t want_bytes = 0, got_bytes = 0;
    ASSERT_EQ(JP2_Packet_BuildHeaders(want->image(), 0, &want_bytes), 0) << label;
    ASSERT_EQ(JP2_Packet_BuildHeaders(got->image(), 0, &got_bytes), 0) << label;
    EXPECT_EQ(got_bytes, want_bytes) << label;
}

// Budgets for `layers` layers: per layer a share of `total`, growing or in any order, with now
// and then a budget too small for any header.
std::vector<uint32_t> RandomBudgets(std::mt19937 &rng, uint32_t layers, uint64_t total) {
    std::vector<uint32_t> budgets(layers);
    const bool growing = rng() % 2 == 0;
    for (uint32_t l = 0; l < layers; ++l) {
        const uint64_t share = growing ? (total >> (layers - 1 - l)) : total / layers;
        const uint64_t spread = share / 2 + 1;
        const uint64_t value = share / 2 + rng() % (spread + share);
        budgets[l] = uint32_t(rng() % 6 == 0 ? rng() % 40 : value);
    }
    return budgets;
}

// A texture between flat, sparse and dense, so that blocks have from none to many passes.
Sample RandomTexture(uint32_t seed) {
    const uint32_t kind = seed % 3;
    return [seed, kind](const BlockRef &ref, uint32_t x, uint32_t y) {
        uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (ref.c * 97u + seed * 7919u);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        const int32_t amplitude = kind == 0 ? 120 : kind == 1 ? 40 : 7;
        if (kind == 1 && (h & 7u) != 0) return 0;  // sparse
        const int32_t smooth = int32_t((x * 3 + y * 5 + ref.j * 11) % 64) - 32;
        return (int32_t(h % uint32_t(2 * amplitude + 1)) - amplitude) + (kind == 2 ? smooth : 0);
    };
}

TEST(RateAllocationMatch, RandomCodings) {
    std::mt19937 rng(20261219);
    constexpr int kCases = 160;
    for (int i = 0; i < kCases; ++i) {
        TileSetup s;
        s.components = 1 + rng() % 3;
        s.width = 8 + rng() % 150;
        s.height = 8 + rng() % 150;
        s.levels = uint8_t(rng() % 4);
        s.xcb = uint8_t(2 + rng() % 4);
        s.ycb = uint8_t(2 + rng() % 4);
        // One precinct per resolution, or small ones that split every band.
        const bool small_precincts = rng() % 2 == 0;
        s.ppx = s.ppy = small_precincts ? uint8_t(std::max(s.xcb, s.ycb) + 1 + rng() % 2) : 15;
        s.style = uint8_t(rng() % 3 == 0 ? 0 : rng() & kStyleBits);
        s.layers = 1 + rng() % 8;
        s.sop_eph = uint8_t(rng() % 4);
        const uint32_t seed = uint32_t(rng());
        const Sample sample = RandomTexture(seed);
        auto probe = Coded(s, sample);
        const uint64_t coded = CodedBytes(*probe);
        const uint64_t total = coded / (1 + rng() % 20) + rng() % 64;
        const std::vector<uint32_t> budgets = RandomBudgets(rng, s.layers, total);
        ExpectSameAllocation(s, sample, budgets, "case " + std::to_string(i));
        if (HasFatalFailure()) return;
    }
}

// Crops of scanned pages, coded straight from pixels in one precinct of many code-blocks.
TEST(RateAllocationMatch, PageCrops) {
    SB_REQUIRE_TESTDATA();
    struct Crop {
        const char *page;
        uint32_t x0, y0;
        uint8_t xcb;
        uint32_t layers;
        uint32_t divisor;  // of the coded bytes: the total budget
    };
    const Crop crops[] = {
        {"pages/kraken-manuscript-170025120000003_0074.jpg", 600, 900, 4, 5, 8},
        {"pages/kraken-manuscript-170025120000003_0074.jpg", 1200, 2000, 5, 3, 30},
        {"pages/ocrd-scribo-test-orig.tif", 300, 400, 4, 8, 4},
        {"pages/leptonica-colorpage.030.jpg", 100, 100, 5, 1, 12},
    };
    constexpr uint32_t kCropSide = 320;
    constexpr int32_t kLevelShift = 128;
    for (const Crop &c : crops) {
        sbtest::Image img;
        std::string error;
        ASSERT_TRUE(jp2harness::LoadPageCrop(c.page, c.x0, c.y0, kCropSide, kCropSide, img, &error))
            << error;
        TileSetup s;
        s.components = img.channels;
        s.width = s.height = kCropSide;
        s.xcb = s.ycb = c.xcb;
        s.layers = c.layers;
        s.sop_eph = c.layers % 2 ? 3 : 0;
        const Sample sample = [&img](const BlockRef &ref, uint32_t x, uint32_t y) {
            return int32_t(img.at(x, y, ref.c)) - kLevelShift;
        };
        auto probe = Coded(s, sample);
        std::vector<uint32_t> budgets(c.layers);
        const uint64_t total = CodedBytes(*probe) / c.divisor;
        for (uint32_t l = 0; l < c.layers; ++l) budgets[l] = uint32_t(total >> (c.layers - 1 - l));
        ExpectSameAllocation(s, sample, budgets, c.page);
    }
}

}  // namespace
