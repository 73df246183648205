// Rate control: the convex hull of pass curves (the standard cases, passes that add no bytes,
// curves without gain, non-finite distortions), and the layer allocation of Tier-1 coded tiles
// against their budgets.
#include "jp2/encoder/rate_control.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "jp2/encoder/packet_writer.h"
#include "packet_fixture.h"

namespace {

using jp2test::BlockRef;
using jp2test::PacketTile;
using jp2test::TileSetup;

// A code-block's pass tables given in coding order (first pass first).
struct Curve {
    std::vector<uint32_t> rates;
    std::vector<float> distortions;
    JP2_CodeBlock cblk{};

    Curve(std::vector<uint32_t> r, std::vector<float> d) {
        const size_t n = r.size();
        rates.assign(n + 1, 0);
        distortions.assign(n + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            rates[n - 1 - i] = r[i];
            distortions[n - 1 - i] = d[i];
        }
        cblk.pass_count = uint32_t(n);
        cblk.cumulative_rates = rates.data();
        cblk.distortions = distortions.data();
    }
    // Rate and slope of the i-th pass in coding order.
    uint32_t R(size_t i) const { return rates[rates.size() - 2 - i]; }
    float S(size_t i) const { return distortions[distortions.size() - 2 - i]; }
};

// The standard case: (10, 100), (20, 150), (30, 230); the second point lies below the hull.
TEST(ConvexHull, DropsAPointBelowTheHull) {
    Curve c({10, 20, 30}, {100, 150, 230});
    ASSERT_EQ(JP2_Rate_ConvexHull(&c.cblk), 0);
    EXPECT_EQ(c.R(0), 10u);
    EXPECT_FLOAT_EQ(c.S(0), 10.0f);
    EXPECT_EQ(c.R(1), 30u);  // the step of passes 2 and 3 costs 20 bytes
    EXPECT_FLOAT_EQ(c.S(1), 6.5f);
    EXPECT_EQ(c.R(2), 30u);  // and pass 3 nothing after it
    EXPECT_EQ(c.S(2), 0.0f);
    EXPECT_EQ(c.rates[3], 0u);
    EXPECT_EQ(c.distortions[3], 0.0f);
}

struct HullCase {
    const char *name;
    std::vector<uint32_t> rates;
    std::vector<float> distortions;
    std::vector<uint32_t> want_rates;
    std::vector<float> want_slopes;  // NAN: any finite non-zero value
};

class HullCases : public testing::TestWithParam<HullCase> {};

TEST_P(HullCases, Slopes) {
    const HullCase &h = GetParam();
    Curve c(h.rates, h.distortions);
    ASSERT_EQ(JP2_Rate_ConvexHull(&c.cblk), 0);
    for (size_t i = 0; i < h.rates.size(); ++i) {
        EXPECT_EQ(c.R(i), h.want_rates[i]) << i;
        EXPECT_TRUE(std::isfinite(c.S(i))) << i;
        if (std::isnan(h.want_slopes[i])) {
            EXPECT_NE(c.S(i), 0.0f) << i;
        } else {
            EXPECT_FLOAT_EQ(c.S(i), h.want_slopes[i]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HullCases,
    testing::Values(
        // A later pass without bytes joins the step before it, its gain with it.
        HullCase{"no_bytes_joins_step", {10, 10, 20}, {100, 120, 150}, {10, 10, 20}, {12, 0, 3}},
        // Leading passes of rate 0 cost nothing and stay out of the slopes.
        HullCase{"leading_zero_rate", {0, 0, 10}, {50, 60, 100}, {0, 0, 10}, {0, 0, 10}},
        // A first pass without gain is taken together with the next one, never without its
        // bytes.
        HullCase{"first_pass_without_gain", {10, 20}, {0, 100}, {20, 20}, {5, 0}},
        // No pass gains anything: one step with all the bytes, ranked below any gain.
        HullCase{"no_gain_at_all", {5, 9, 12}, {0, 0, 0}, {12, 12, 12}, {-FLT_MIN, 0, 0}},
        // A losing last pass is a step of its own with a negative slope.
        HullCase{"losing_tail", {10, 20}, {100, 90}, {10, 20}, {10, -1}},
        // Overflowed or undefined distortions still give finite slopes.
        HullCase{"non_finite",
                 {5, 9, 12, 20},
                 {INFINITY, NAN, 1e30f, INFINITY},
                 {5, 20, 20, 20},
                 {NAN, NAN, 0, 0}}),
    [](const testing::TestParamInfo<HullCase> &i) { return std::string(i.param.name); });

// Random curves: hull slopes finite, non-zero and decreasing; every step costs bytes, the other
// slots nothing, and the costs add up to the last pass's rate.
TEST(ConvexHull, RandomCurvesKeepEveryByte) {
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; ++round) {
        const size_t n = 1 + rng() % 40;
        std::vector<uint32_t> r(n);
        std::vector<float> d(n);
        uint32_t rate = rng() % 3 == 0 ? 0 : rng() % 20;
        float dist = 0;
        for (size_t i = 0; i < n; ++i) {
            rate += rng() % 4 == 0 ? 0 : rng() % 300;
            dist += float(int(rng() % 1000) - (rng() % 5 == 0 ? 700 : 0));
            r[i] = rate;
            d[i] = dist;
        }
        Curve c(r, d);
        ASSERT_EQ(JP2_Rate_ConvexHull(&c.cblk), 0);
        uint64_t total = 0, previous = 0;
        float last_slope = FLT_MAX;
        bool first_step = true;
        for (size_t i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(c.S(i)));
            ASSERT_GE(c.R(i), previous);
            const uint64_t cost = c.R(i) - previous;
            if (c.S(i) != 0) {
                ASSERT_GT(cost, 0u) << round << " " << i;
                if (!first_step) {
                    ASSERT_LE(c.S(i), last_slope) << round << " " << i;
                }
                last_slope = c.S(i);
                first_step = false;
            } else {
                ASSERT_EQ(cost, 0u) << round << " " << i;
            }
            total += cost;
            previous = c.R(i);
        }
        EXPECT_EQ(total, r[n - 1]) << round;
    }
}

TEST(RateEntries, CompareSlopesOrdersHighestFirst) {
    Curve a({10}, {100}), b({10}, {50});
    ASSERT_EQ(JP2_Rate_ConvexHull(&a.cblk), 0);
    ASSERT_EQ(JP2_Rate_ConvexHull(&b.cblk), 0);
    JP2_RateEntry ea{&a.cblk, 0, 0, 0}, eb{&b.cblk, 0, 0, 0};
    EXPECT_EQ(JP2_Rate_CompareSlopes(&ea, &eb), -1);
    EXPECT_EQ(JP2_Rate_CompareSlopes(&eb, &ea), 1);
    EXPECT_EQ(JP2_Rate_CompareSlopes(&ea, &ea), 0);
    b.distortions[0] = NAN;  // never reaches the comparison as NaN
    EXPECT_EQ(JP2_Rate_CompareSlopes(&ea, &eb), -1);
}

// ---------------------------------------------------------------------------------------------
// Allocation over Tier-1 coded tiles

int32_t Texture(const BlockRef &ref, uint32_t x, uint32_t y) {
    const uint32_t v = (x * 7 + y * 13 + ref.c * 50) % 256;
    const uint32_t noise = (x * 2654435761u ^ y * 40503u) >> 27;
    return int32_t((v + noise) % 256) - 128;
}

std::unique_ptr<PacketTile> CodedTile(uint32_t layers, uint8_t style = 0, uint8_t sop_eph = 0) {
    TileSetup s;
    s.components = 3;
    s.width = 96;
    s.height = 80;
    s.xcb = s.ycb = 4;
    s.ppx = s.ppy = 5;
    s.layers = layers;
    s.style = style;
    s.sop_eph = sop_eph;
    auto tile = std::make_unique<PacketTile>(s);
    EXPECT_EQ(tile->Build(), 0);
    EXPECT_EQ(tile->CodeTile(0, Texture), 0);
    return tile;
}

// The bytes of a code-block's first p passes by the hull-adjusted rates: the layer boundaries.
uint32_t BytesOfPasses(const JP2_CodeBlock *cb, uint32_t p) {
    return p == 0 ? 0 : cb->cumulative_rates[cb->pass_count - p];
}

struct BudgetCase {
    const char *name;
    std::vector<uint32_t> budgets;
    uint8_t style, sop_eph;
};

class LayerBudgets : public testing::TestWithParam<BudgetCase> {};

TEST_P(LayerBudgets, LayersStayWithinTheirBudgets) {
    const BudgetCase &bc = GetParam();
    auto tile = CodedTile(uint32_t(bc.budgets.size()), bc.style, bc.sop_eph);
    JP2_Tile &tl = tile->Tile();
    for (size_t l = 0; l < bc.budgets.size(); ++l) tl.layer_budgets[l] = bc.budgets[l];
    ASSERT_EQ(JP2_Rate_AllocateLayers(tile->h, 0), 0);
    for (uint32_t l = 0; l < tl.layers; ++l) {
        uint64_t bytes = 0;
        ASSERT_EQ(JP2_Rate_LayerBytes(tile->h, 0, l, &bytes), 0);
        EXPECT_LE(bytes, tl.layer_budgets[l]) << "layer " << l;
        if (l > 0) {
            EXPECT_GE(tl.layer_budgets[l], bc.budgets[l]);
        }
    }
    uint64_t included = 0, coded = 0;
    tile->ForEachBlock(0, [&](const BlockRef &ref) {
        const JP2_CodeBlock *cb = ref.cblk;
        uint32_t passes = 0, bytes = 0;
        for (uint32_t l = 0; l < tl.layers; ++l) {
            passes += cb->layer_passes[l];
            bytes += cb->layer_bytes[l];
            ASSERT_LE(passes, cb->pass_count);
            // Every layer ends on a step boundary and carries exactly that step's bytes.
            ASSERT_EQ(bytes, BytesOfPasses(cb, passes));
            if (cb->layer_passes[l] == 0) {
                ASSERT_EQ(cb->layer_bytes[l], 0u);
            }
        }
        ASSERT_LE(bytes, cb->coded_length);
        included += bytes;
        coded += cb->coded_length;
    });
    EXPECT_GT(included, 0u);
    // The final headers of every layer fit their buffers.
    uint64_t packet_bytes = 0;
    EXPECT_EQ(JP2_Packet_BuildHeaders(tile->image(), 0, &packet_bytes), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayerBudgets,
    testing::Values(BudgetCase{"two_layers", {1500, 4000}, 0, 0},
                    BudgetCase{"five_layers", {400, 800, 1600, 3200, 6400}, 0, 0},
                    BudgetCase{"sop_eph", {900, 2000, 4000}, 0, 3},
                    BudgetCase{"terminate_all", {1200, 3000, 6000}, 4, 0},
                    // Below the estimated header cost the exact fill decides alone.
                    BudgetCase{"tiny_first_layer", {200, 5000}, 0, 0}),
    [](const testing::TestParamInfo<BudgetCase> &i) { return std::string(i.param.name); });

// With room for everything every pass goes in, and what a layer leaves passes to the next.
TEST(RateAllocation, GenerousBudgetsTakeEverything) {
    auto tile = CodedTile(2);
    JP2_Tile &tl = tile->Tile();
    tl.layer_budgets[0] = 1u << 20;
    tl.layer_budgets[1] = 1000;
    ASSERT_EQ(JP2_Rate_AllocateLayers(tile->h, 0), 0);
    tile->ForEachBlock(0, [&](const BlockRef &ref) {
        EXPECT_EQ(ref.cblk->layer_passes[0], ref.cblk->pass_count);
        EXPECT_EQ(ref.cblk->layer_passes[1], 0u);
    });
    uint64_t layer0 = 0;
    ASSERT_EQ(JP2_Rate_LayerBytes(tile->h, 0, 0, &layer0), 0);
    EXPECT_EQ(tl.layer_budgets[1], 1000 + (1u << 20) - layer0);
}

TEST(RateAllocation, IncludeAllPutsEverythingInLayerZero) {
    auto tile = CodedTile(1);
    ASSERT_EQ(JP2_Rate_IncludeAll(tile->image(), 0), 0);
    tile->ForEachBlock(0, [&](const BlockRef &ref) {
        EXPECT_EQ(ref.cblk->layer_passes[0], ref.cblk->coded_length ? ref.cblk->pass_count : 0);
        EXPECT_EQ(ref.cblk->layer_bytes[0], ref.cblk->coded_length);
    });
}

TEST(RateAllocation, EntryArrayFailureIsReportedAndNothingLeaks) {
    auto tile = CodedTile(2);
    tile->Tile().layer_budgets[0] = 2000;
    tile->Tile().layer_budgets[1] = 2000;
    const size_t live = tile->alloc.live_blocks();
    tile->alloc.ResetCounters();
    tile->alloc.FailAt(1, false);
    EXPECT_EQ(JP2_Rate_AllocateLayers(tile->h, 0), JP2_ERR_NO_MEMORY);
    EXPECT_EQ(tile->alloc.live_blocks(), live);
    ASSERT_EQ(JP2_Rate_AllocateLayers(tile->h, 0), 0);
    EXPECT_EQ(tile->alloc.live_blocks(), live);
}

// The last layer skips a step that does not fit and still takes smaller later ones; a block
// without passes takes no part.
TEST(RateAllocation, LastLayerSkipsWhatDoesNotFit) {
    TileSetup s;
    s.width = 48;
    s.height = 16;
    PacketTile tile(s);
    ASSERT_EQ(tile.Build(), 0);
    JP2_Precinct &pr = tile.Tile().components[0].resolutions[0].precincts[0];
    JP2_Band &band = pr.bands[0];
    ASSERT_EQ(band.cblks_across, 3u);
    const uint32_t cost[3] = {1000, 10, 0};
    const float gain[3] = {1e5f, 10.0f, 0.0f};
    for (uint32_t j = 0; j < 3; ++j) {
        JP2_CodeBlock &cb = band.cblks[j];
        cb.pass_count = cost[j] ? 1 : 0;
        cb.coded_length = cost[j];
        cb.cumulative_rates[0] = cost[j];
        cb.distortions[0] = gain[j];
        cb.cumulative_rates[1] = 0;
        cb.distortions[1] = 0;
        band.msb_planes[j] = cost[j] ? 1 : 0;
        ASSERT_EQ(JP2_Rate_ConvexHull(&cb), 0);
    }
    tile.Tile().layer_budgets[0] = 30;  // below the estimated headers (37): exact fill only
    ASSERT_EQ(JP2_Rate_AllocateLayers(tile.h, 0), 0);
    EXPECT_EQ(band.cblks[0].layer_passes[0], 0u);
    EXPECT_EQ(band.cblks[1].layer_passes[0], 1u);
    EXPECT_EQ(band.cblks[1].layer_bytes[0], 10u);
    EXPECT_EQ(band.cblks[2].layer_passes[0], 0u);
    uint64_t bytes = 0;
    ASSERT_EQ(JP2_Rate_LayerBytes(tile.h, 0, 0, &bytes), 0);
    EXPECT_LE(bytes, 30u);
}

// Per block and layer: the passes and bytes of every layer of a tile, in block order.
std::vector<std::vector<uint32_t>> LayerState(PacketTile &tile) {
    std::vector<std::vector<uint32_t>> state;
    const uint32_t layers = tile.Tile().layers;
    tile.ForEachBlock(0, [&](const BlockRef &ref) {
        std::vector<uint32_t> v(ref.cblk->layer_passes, ref.cblk->layer_passes + layers);
        v.insert(v.end(), ref.cblk->layer_bytes, ref.cblk->layer_bytes + layers);
        state.push_back(v);
    });
    return state;
}

// Completing an allocation: where the budgets left passes out, the last layer takes every
// remaining pass and byte and the layers before it stay as they were; where the budgets held
// everything, nothing changes. The headers still fit their buffers.
TEST(RateAllocation, IncludeRestCompletesTheLastLayer) {
    auto tile = CodedTile(3);
    JP2_Tile &tl = tile->Tile();
    uint64_t coded = 0;
    tile->ForEachBlock(0, [&](const BlockRef &ref) { coded += ref.cblk->coded_length; });
    for (const uint64_t budget : {coded / 4, coded}) {
        SCOPED_TRACE(budget);
        for (uint32_t l = 0; l < tl.layers; ++l) tl.layer_budgets[l] = uint32_t(budget);
        ASSERT_EQ(JP2_Rate_AllocateLayers(tile->h, 0), 0);
        const auto before = LayerState(*tile);
        ASSERT_EQ(JP2_Rate_IncludeRest(tile->image(), 0), 0);
        const auto after = LayerState(*tile);
        size_t k = 0, completed = 0;
        tile->ForEachBlock(0, [&](const BlockRef &ref) {
            const std::vector<uint32_t> &b = before[k], &a = after[k];
            ++k;
            uint32_t passes = 0, bytes = 0;
            for (uint32_t l = 0; l < 3; ++l) {
                passes += a[l];
                bytes += a[3 + l];
            }
            EXPECT_EQ(passes, ref.cblk->pass_count);
            EXPECT_EQ(bytes, ref.cblk->coded_length);
            for (const uint32_t i : {0u, 1u, 3u, 4u}) EXPECT_EQ(a[i], b[i]);
            completed += a != b;
        });
        if (budget == coded) {
            EXPECT_EQ(completed, 0u);
        } else {
            EXPECT_GT(completed, 0u);
        }
        uint64_t packet_bytes = 0;
        EXPECT_EQ(JP2_Packet_BuildHeaders(tile->image(), 0, &packet_bytes), 0);
    }
}

// A header that cannot fit its buffer during exact sizing ends the allocation with
// JP2_ERR_HEADER_OVERFLOW.
TEST(RateAllocation, HeaderOverflowIsReturned) {
    auto tile = CodedTile(2);
    tile->Tile().layer_budgets[0] = 3000;
    tile->Tile().layer_budgets[1] = 3000;
    JP2_Precinct &pr = tile->Tile().components[0].resolutions[0].precincts[0];
    pr.header_capacity = 2;
    EXPECT_EQ(JP2_Rate_AllocateLayers(tile->h, 0), JP2_ERR_HEADER_OVERFLOW);
}

}  // namespace
