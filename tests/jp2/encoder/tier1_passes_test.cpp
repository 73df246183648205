// Stripe layout, sample fills and the state words the passes leave on small blocks.
#include "jp2/encoder/tier1_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tier1_test_job.h"

namespace {

struct Area {
    uint32_t w, h;
    std::vector<uint32_t> samples;
    std::vector<uint16_t> states;
    Area(uint32_t width, uint32_t height)
        : w(width),
          h(height),
          samples(JP2_Tier1_ColumnRecords(width, height) * 4, 0xDEADBEEF),
          states(samples.size(), 0xBEEF) {}
    uint32_t &Sample(uint32_t x, uint32_t y) {
        return samples[JP2_Tier1_RecordWord(w, y / 4, x) + (y & 3)];
    }
    // State of (x, y) with x and y counted from -1 (the borders).
    uint16_t State(int x, int y) const {
        const int64_t stripe = y < 0 ? -1 : y / 4, row = y < 0 ? 3 : y % 4;
        return states[((stripe + 1) * (w + 2) + (x + 1)) * 4 + row];
    }
};

TEST(Tier1Stripes, FillLayoutBordersAndMissingRows) {
    Area a(3, 6);
    std::vector<int32_t> v(18);
    for (int i = 0; i < 18; ++i) v[i] = (i % 2 ? -1 : 1) * i;
    v[17] = std::numeric_limits<int32_t>::min();
    const uint32_t all = JP2_Tier1_FillStripes(v.data(), a.samples.data(), 3, 6);
    for (uint32_t y = 0; y < 6; ++y) {
        for (uint32_t x = 0; x < 3; ++x) {
            const int32_t s = v[y * 3 + x];
            const uint32_t want = s == std::numeric_limits<int32_t>::min()
                                      ? 0xFFFFFFFFu  // magnitude held at 2^31 - 1
                                      : (s < 0 ? 0x80000000u | uint32_t(-s) : uint32_t(s));
            EXPECT_EQ(a.Sample(x, y), want) << x << "," << y;
        }
    }
    EXPECT_EQ(all & kJP2_T1MagnitudeMask, 0x7FFFFFFFu);
    // Everything that is not a sample is zero: borders, and rows 6 and 7 of the last stripe.
    size_t nonzero = 0;
    for (uint32_t word : a.samples) nonzero += word != 0;
    EXPECT_EQ(nonzero, 17u);  // sample 0 is 0
    for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(a.Sample(x, 6) | a.Sample(x, 7), 0u);
}

// The quantiser's rounding: t = v / step - 0.5 + 2^-23 (towards zero), rounded to single
// precision, then to the nearest integer with ties to even. That is truncation except where the
// single-precision rounding swallows the 2^-23: an exact odd quotient of 3 or more (6 / 2 gives
// 2), and quotients just below an integer (100 / 0.1f = 999.99998 gives 1000).
TEST(Tier1Stripes, QuantizeTruncatesTowardsZeroAndClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float v, step;
        uint32_t word;
    } cases[] = {
        {7.9f, 2.0f, 3},
        {-7.9f, 2.0f, 0x80000003u},
        {6.0f, 2.0f, 2},
        {-6.0f, 2.0f, 0x80000002u},
        {1.99f, 2.0f, 0},
        {-0.5f, 1.0f, 0},
        {100.0f, 0.1f, 1000},
        {2.5f, 1.0f, 2},
        {3.5f, 1.0f, 3},
        {1e30f, 1.0f, 2147483520u},
        {-inf, 1.0f, 0x80000000u | 2147483520u},
        {nan, 1.0f, 0},
        {16777217.0f, 1.0f, 16777216},
    };
    for (const auto &c : cases) {
        Area a(1, 1);
        const uint32_t all = JP2_Tier1_QuantizeBlock(&c.v, a.samples.data(), 1, 1, c.step);
        EXPECT_EQ(a.Sample(0, 0), c.word) << c.v << " / " << c.step;
        EXPECT_EQ(all, c.word);
    }
    // Against the formula on many values: t = v / step - 0.5 + 2^-23 (towards zero), rounded to
    // single precision and then to the nearest integer.
    std::vector<float> v(1000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float((int(i) - 500) * 0.37 + 0.013 * i);
    Area a(1000, 1);
    JP2_Tier1_QuantizeBlock(v.data(), a.samples.data(), 1000, 1, 0.731f);
    for (size_t i = 0; i < v.size(); ++i) {
        const double d = double(v[i]) * (1.0 / double(0.731f));
        const float t =
            float(d >= 0 ? d - 0.5 + 1.1920928955078125e-7 : d + 0.5 - 1.1920928955078125e-7);
        const auto q = int32_t(std::nearbyint(t));
        const uint32_t want = q < 0 ? 0x80000000u | uint32_t(-q) : uint32_t(q);
        EXPECT_EQ(a.Sample(uint32_t(i), 0), want) << v[i];
    }
}

TEST(Tier1Stripes, SaturateHoldsMagnitudes) {
    Area a(2, 2);
    const std::vector<int32_t> v = {100, -100, 7, -3};
    JP2_Tier1_FillStripes(v.data(), a.samples.data(), 2, 2);
    EXPECT_EQ(JP2_Tier1_SaturateStripes(a.samples.data(), 2, 2, 7), 0x80000007u);
    EXPECT_EQ(a.Sample(0, 0), 7u);
    EXPECT_EQ(a.Sample(1, 0), 0x80000007u);
    EXPECT_EQ(a.Sample(1, 1), 0x80000003u);
    EXPECT_EQ(JP2_Tier1_SaturateStripes(a.samples.data(), 2, 2, 0), 0u);
}

TEST(Tier1States, RowsBelowTheBlockAreOutside) {
    Area a(2, 5);
    JP2_Tier1_ClearStates(a.states.data(), 2, 5);
    for (int x = -1; x <= 2; ++x) {
        for (int y = -1; y <= 8; ++y) {
            const bool outside = x >= 0 && x < 2 && y >= 5 && y < 8;
            EXPECT_EQ(a.State(x, y), outside ? kJP2_T1Outside : 0) << x << "," << y;
        }
    }
}

// One negative sample at (1, 4) (row 0 of stripe 1) in a 3 x 8 block: the cleanup pass makes
// it significant and tells its eight neighbours, with the sign bits for the four direct ones.
// Vertically causal coding leaves the stripe above alone.
TEST(Tier1Passes, CleanupMarksNeighbours) {
    static const sbtest::Tier1Tables tables;
    for (bool causal : {false, true}) {
        Area a(3, 8);
        std::vector<int32_t> v(24, 0);
        v[4 * 3 + 1] = -1;
        JP2_Tier1_FillStripes(v.data(), a.samples.data(), 3, 8);
        JP2_Tier1_ClearStates(a.states.data(), 3, 8);
        std::vector<uint8_t> out(64);
        JP2_MQEncoder coder;
        JP2_MQ_Init(&coder, out.data(), out.size(), false);
        const int32_t sum =
            JP2_Tier1_CleanupPass(a.samples.data(), a.states.data(), 3, 8, tables.zc.ll_lh,
                                  tables.sign, &coder, 0, 0, causal, tables.dist.table[2]);
        EXPECT_EQ(sum, tables.dist.table[2][64]);
        EXPECT_EQ(a.State(1, 4), kJP2_T1Significant);
        EXPECT_EQ(a.State(0, 4), 0x10 | kJP2_T1HorizontalNegative);
        EXPECT_EQ(a.State(2, 4), 0x08 | kJP2_T1HorizontalNegative);
        EXPECT_EQ(a.State(1, 5), 0x02 | kJP2_T1VerticalNegative);
        EXPECT_EQ(a.State(0, 5), 0x04);
        EXPECT_EQ(a.State(2, 5), 0x01);
        EXPECT_EQ(a.State(1, 3), causal ? 0 : 0x40 | kJP2_T1VerticalNegative);
        EXPECT_EQ(a.State(0, 3), causal ? 0 : 0x80);
        EXPECT_EQ(a.State(2, 3), causal ? 0 : 0x20);
        EXPECT_EQ(a.State(1, 6), 0);
    }
}

// A 1 x 1 block: the significance pass has no candidates, the refinement pass refines.
TEST(Tier1Passes, SingleSamplePasses) {
    static const sbtest::Tier1Tables tables;
    Area a(1, 1);
    const int32_t v = 6;  // 110b
    JP2_Tier1_FillStripes(&v, a.samples.data(), 1, 1);
    JP2_Tier1_ClearStates(a.states.data(), 1, 1);
    std::vector<uint8_t> out(64);
    JP2_MQEncoder coder;
    JP2_MQ_Init(&coder, out.data(), out.size(), false);
    const uint32_t *s = a.samples.data();
    uint16_t *st = a.states.data();
    const uint8_t *zc = tables.zc.ll_lh;
    EXPECT_EQ(JP2_Tier1_CleanupPass(s, st, 1, 1, zc, tables.sign, &coder, 2, 0, false,
                                    tables.dist.table[2]),
              tables.dist.table[2][96]);
    EXPECT_EQ(JP2_Tier1_SignificancePass(s, st, 1, 1, zc, tables.sign, &coder, 1, 4, false,
                                         tables.dist.table[2]),
              0);
    EXPECT_TRUE(JP2_MQ_IsInitial(&coder) == false);
    EXPECT_EQ(JP2_Tier1_RefinementPass(s, st, 1, 1, zc, tables.sign, &coder, 1, 4,
                                       tables.dist.table[3], false),
              tables.dist.table[3][(6 << 5) & 127]);
    EXPECT_EQ(JP2_Tier1_RefinementPass(s, st, 1, 1, zc, tables.sign, &coder, 0, 6,
                                       tables.dist.table[3], true),
              0);  // region of interest: a refinement bit of 0 adds nothing
    EXPECT_EQ(a.State(0, 0), kJP2_T1Significant);
}

}  // namespace
