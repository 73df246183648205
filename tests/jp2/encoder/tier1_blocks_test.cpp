// The Tier-1 entry points on coding-tree records: what they write into the code-block and the
// band, the coded bytes in the pool, saturation of magnitudes beyond the pass arrays, and the
// failures.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jp2/encoder/coded_byte_pool.h"
#include "jp2/encoder/compressor.h"
#include "jp2/encoder/handle_layout.h"
#include "jp2/encoder/rate_control.h"
#include "jp2/encoder/tier1_coder.h"
#include "jp2/encoder/tier1_passes.h"
#include "jp2_codec.h"
#include "jp2_compress.h"
#include "support/counting_allocator.h"
#include "tier1_test_job.h"

namespace {

// A compressor handle with one tile, one tile-component, one band and one code-block, the
// Tier-1 work areas and the per-block arrays sized as the tile buffers size them.
class Tier1Blocks : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(
            JP2_Compress_CreateHandle(sbtest::CountingAllocator::Jp2Alloc, alloc.jp2_user(),
                                      sbtest::CountingAllocator::Jp2Free, alloc.jp2_user(), 1, &h),
            0);
        tile.components = &tc;
        tile.layers = 1;
        h->image->tiles = &tile;
        h->image->tile_count = 1;
        JP2_Tier1_BuildSignTable(sign);
        JP2_Tier1_BuildZeroCodingTables(zc.ll_lh, zc.hl, zc.hh);
        h->image->sign_context_table = sign;
        band.cblks = &cblk;
        band.cblks_across = band.cblks_down = 1;
        band.msb_planes = &planes;
        band.distortion_weight = 1.0f;
        band.step = 1.0f;
    }
    void TearDown() override {
        if (!h) return;
        JP2_Pool_Release(h);
        h->free_callback(h->block, h->free_user);
        EXPECT_EQ(alloc.live_blocks(), 0u);
    }

    // Lays out a w x h block with Mb magnitude planes.
    void Layout(uint32_t w, uint32_t hgt, int32_t mb) {
        band.Mb = mb;
        cblk.width = w;
        cblk.height = hgt;
        const uint32_t cap = uint32_t(mb) + tc.roi_shift;
        samples.assign(JP2_Tier1_ColumnRecords(w, hgt) * 4, 0);
        states.assign(JP2_Tier1_ColumnRecords(w, hgt), 0);
        output.assign(JP2_Tier1_OutputAreaSize(w, hgt, cap), 0);
        h->image->t1_samples = samples.data();
        h->image->t1_state_words = states.data();
        h->image->t1_output = output.data();
        h->image->t1_output_size = uint32_t(output.size());
        rates.assign(3 * cap + 1, 0);
        distortions.assign(3 * cap + 1, 0.0f);
        segments.assign(3 * cap + 1, 0);
        cblk.cumulative_rates = rates.data();
        cblk.distortions = distortions.data();
        cblk.segment_lengths = segments.data();
        cblk.layer_bytes = &layer_bytes;
        cblk.coded_data = &coded;
    }

    sbtest::CountingAllocator alloc;
    JP2_Compressor *h = nullptr;
    JP2_Tile tile{};
    JP2_TileComponent tc{};
    JP2_Band band{};
    JP2_CodeBlock cblk{};
    JP2_ZeroCodingTables zc{};
    uint32_t sign[kJP2_SignTableSize] = {};
    int32_t planes = -1;
    uint32_t layer_bytes = 0;
    uint8_t *coded = nullptr;
    std::vector<uint32_t> samples, rates, segments;
    std::vector<uint32_t> states;
    std::vector<uint8_t> output;
    std::vector<float> distortions;
};

TEST_F(Tier1Blocks, IntegerBlockFillsRecordsAndPool) {
    std::mt19937 rng(1);
    Layout(13, 10, 9);
    std::vector<int32_t> v = sbtest::RandomBlock(rng, 13, 10, 9);
    cblk.int_samples = v.data();
    ASSERT_EQ(JP2_Tier1_EncodeBlockInt(h, &tile, &tc, &band, 0, zc.ll_lh), 0);
    const auto expected = sbtest::CodeBlock(13, 10, v);
    EXPECT_EQ(planes, int32_t(expected.planes));
    EXPECT_EQ(cblk.pass_count, expected.passes);
    EXPECT_EQ(cblk.coded_length, uint32_t(expected.status));
    EXPECT_EQ(layer_bytes, cblk.coded_length);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(coded, coded + cblk.coded_length), expected.bytes);
    // One layer without a size target: rate control reads no distortion estimate, and the
    // coder makes none.
    for (uint32_t k = 0; k <= expected.passes; ++k) {
        EXPECT_EQ(rates[k], expected.rates[k]) << k;
        EXPECT_EQ(distortions[k], 0.0f) << k;
    }
}

// With more than one layer rate control needs slopes: the distortions become hull slopes, which
// the cumulative distortions of the plain loop are not.
TEST_F(Tier1Blocks, SeveralLayersHandTheBlockToRateControl) {
    std::mt19937 rng(2);
    Layout(16, 16, 9);
    tile.layers = 3;
    std::vector<int32_t> v = sbtest::RandomBlock(rng, 16, 16, 9);
    cblk.int_samples = v.data();
    ASSERT_EQ(JP2_Tier1_EncodeBlockInt(h, &tile, &tc, &band, 0, zc.ll_lh), 0);
    const auto plain = sbtest::CodeBlock(16, 16, v);
    bool differs = false;
    for (uint32_t k = 0; k < plain.passes; ++k) differs |= distortions[k] != plain.distortions[k];
    EXPECT_TRUE(differs);
    EXPECT_EQ(cblk.coded_length, uint32_t(plain.status));
}

TEST_F(Tier1Blocks, FloatBlockQuantisesWithTheBandStep) {
    Layout(4, 4, 8);
    band.step = 0.5f;
    std::vector<float> f(16);
    std::vector<int32_t> q(16);
    for (int i = 0; i < 16; ++i) {
        f[i] = float(i * 7 % 23) - 11.3f;
        JP2_Tier1_QuantizeBlock(&f[i], samples.data(), 1, 1, band.step);
        const uint32_t w = samples[JP2_Tier1_RecordWord(1, 0, 0)];
        q[i] = (w & kJP2_T1SignBit) ? -int32_t(w & kJP2_T1MagnitudeMask) : int32_t(w);
    }
    cblk.float_samples = f.data();
    tile.layers = 2;  // so that the estimates are made, with the float tables
    ASSERT_EQ(JP2_Tier1_EncodeBlockFloat(h, &tile, &tc, &band, 0, zc.hh), 0);
    sbtest::Tier1Options o;
    o.orientation = 2;
    o.reversible = false;
    auto expected = sbtest::CodeBlock(4, 4, q, o);
    EXPECT_EQ(std::vector<uint8_t>(coded, coded + cblk.coded_length), expected.bytes);
    JP2_CodeBlock hull{};
    hull.pass_count = expected.passes;
    hull.cumulative_rates = expected.rates.data();
    hull.distortions = expected.distortions.data();
    ASSERT_EQ(JP2_Rate_ConvexHull(&hull), 0);
    for (uint32_t k = 0; k <= expected.passes; ++k)
        EXPECT_EQ(distortions[k], expected.distortions[k]) << k;
}

// Quantised magnitudes beyond Mb + s planes would need more pass slots than the arrays hold:
// they are held at 2^(Mb + s) - 1, and the arrays sized for Mb + s are never passed. Reversible
// ones are refused instead: held, they would come back changed.
TEST_F(Tier1Blocks, MagnitudesBeyondThePassArrays) {
    tc.roi_shift = 1;
    Layout(4, 4, 2);  // room for 3 planes
    rates.resize(3 * 3 + 1);
    std::vector<int32_t> v = {100, -100, 3, -2, 7, 0, 1, 9, -9, 8, 0, 0, 5, 6, -7, 1};
    cblk.int_samples = v.data();
    EXPECT_EQ(JP2_Tier1_EncodeBlockInt(h, &tile, &tc, &band, 0, zc.ll_lh), JP2_ERR_GUARD_BITS);

    // Half a step further out, so that the dead-zone quantiser gives the integers back.
    std::vector<float> f;
    for (const int32_t x : v) f.push_back(float(x) + (x < 0 ? -0.5f : x > 0 ? 0.5f : 0.0f));
    cblk.float_samples = f.data();
    ASSERT_EQ(JP2_Tier1_EncodeBlockFloat(h, &tile, &tc, &band, 0, zc.ll_lh), 0);
    EXPECT_EQ(planes, 3);
    EXPECT_EQ(cblk.pass_count, 7u);
    std::vector<int32_t> held(v);
    for (auto &x : held) x = x > 7 ? 7 : x < -7 ? -7 : x;
    sbtest::Tier1Options o;
    o.roi_shift = 1;
    o.reversible = false;
    const auto r = sbtest::CodeBlock(4, 4, held, o);
    EXPECT_EQ(std::vector<uint8_t>(coded, coded + cblk.coded_length), r.bytes);
}

TEST_F(Tier1Blocks, TerminateAllRecordsSegments) {
    tc.style_terminate_all = 1;
    tc.style_predictable = 1;
    Layout(8, 8, 6);
    std::mt19937 rng(4);
    std::vector<int32_t> v = sbtest::RandomBlock(rng, 8, 8, 6);
    cblk.int_samples = v.data();
    ASSERT_EQ(JP2_Tier1_EncodeBlockInt(h, &tile, &tc, &band, 0, zc.ll_lh), 0);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < cblk.pass_count; ++i) sum += segments[i];
    EXPECT_EQ(sum, cblk.coded_length);
    sbtest::Tier1TestDecoder dec(8, 8, 0, {false, true, false, false});
    ASSERT_TRUE(dec.Decode(uint32_t(planes), cblk.pass_count, coded, cblk.coded_length,
                           std::vector<uint32_t>(segments.begin(), segments.end())));
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(dec.Value(i % 8, i / 8), v[i]) << i;
}

TEST_F(Tier1Blocks, EmptyAndAllZeroBlocks) {
    Layout(0, 5, 8);
    cblk.pass_count = 77;
    EXPECT_EQ(JP2_Tier1_EncodeBlockInt(h, &tile, &tc, &band, 0, zc.ll_lh), 0);
    EXPECT_EQ(cblk.pass_count, 77u);  // untouched
    EXPECT_EQ(planes, -1);

    Layout(16, 16, 8);
    std::vector<int32_t> zeros(256, 0);
    cblk.int_samples = zeros.data();
    EXPECT_EQ(JP2_Tier1_EncodeBlockInt(h, &tile, &tc, &band, 0, zc.ll_lh), 0);
    EXPECT_EQ(cblk.pass_count, 0u);
    EXPECT_EQ(cblk.coded_length, 0u);
    EXPECT_EQ(planes, 0);
    EXPECT_EQ(coded, nullptr);
    EXPECT_EQ(alloc.live_blocks(), 1u);  // only the handle: nothing went to the pool
}

TEST_F(Tier1Blocks, PoolFailureAndBadIndex) {
    Layout(8, 8, 8);
    std::vector<int32_t> v(64, 3);
    cblk.int_samples = v.data();
    alloc.FailAt(alloc.allocations() + 1);
    EXPECT_EQ(JP2_Tier1_EncodeBlockInt(h, &tile, &tc, &band, 0, zc.ll_lh), JP2_ERR_NO_MEMORY);
    EXPECT_GT(cblk.coded_length, 0u);  // the pass tables are filled already
    alloc.FailAt(0);
    EXPECT_EQ(JP2_Tier1_EncodeBlockInt(h, &tile, &tc, &band, 1, zc.ll_lh), JP2_ERR_INTERNAL);
    EXPECT_EQ(JP2_Tier1_EncodeBlockInt(h, &tile, &tc, &band, 0, zc.ll_lh), 0);
}

}  // namespace
