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
    std::vector<uint32_t> states;
    Area(uint32_t width, uint32_t height)
        : w(width),
          h(height),
          samples(JP2_Tier1_ColumnRecords(width, height) * 4, 0xDEADBEEF),
          states(JP2_Tier1_ColumnRecords(width, height), 0xDEADBEEF) {}
    uint32_t &Sample(uint32_t x, uint32_t y) {
        return samples[JP2_Tier1_RecordWord(w, y / 4, x) + (y & 3)];
    }
    // State word of column x of stripe s, both counted from -1 (the borders).
    uint32_t State(int x, int s) const { return states[size_t((s + 1) * int(w + 2) + x + 1)]; }
};

JP2_Tier1Contexts Contexts(const sbtest::Tier1Tables &tables) {
    JP2_Tier1Contexts c;
    JP2_Tier1_SpreadContexts(tables.zc.ll_lh, tables.sign, &c);
    return c;
}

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
    const uint32_t outside = JP2_Tier1_Outside(1) | JP2_Tier1_Outside(2) | JP2_Tier1_Outside(3);
    for (int x = -1; x <= 2; ++x) {
        for (int s = -1; s <= 2; ++s) {
            const bool last = x >= 0 && x < 2 && s == 1;
            EXPECT_EQ(a.State(x, s), last ? outside : 0u) << x << "," << s;
        }
    }
}

// One sample of a 3 x 12 block becomes significant in the cleanup pass: every state word whose
// 3 x 6 neighbourhood holds it has its bit there, the word of its own column and of the
// columns beside it, in its own stripe and in the stripe above (row 0) or below (row 3), and
// the words of its column carry its sign. Vertically causal coding leaves the stripe above
// alone. Rows 1 and 2 stay inside their stripe.
TEST(Tier1Passes, CleanupMarksNeighbourhoods) {
    static const sbtest::Tier1Tables tables;
    static const JP2_Tier1Contexts contexts = Contexts(tables);
    for (int y : {3, 4, 5, 6}) {
        for (int32_t value : {1, -1}) {
            for (bool causal : {false, true}) {
                Area a(3, 12);
                std::vector<int32_t> v(36, 0);
                v[size_t(y) * 3 + 1] = value;
                JP2_Tier1_FillStripes(v.data(), a.samples.data(), 3, 12);
                JP2_Tier1_ClearStates(a.states.data(), 3, 12);
                std::vector<uint8_t> out(64);
                JP2_MQEncoder coder;
                JP2_MQ_Init(&coder, out.data(), out.size(), false);
                const int32_t sum =
                    JP2_Tier1_CleanupPass(a.samples.data(), a.states.data(), 3, 12, contexts,
                                          &coder, 0, 0, causal, tables.dist.table[2]);
                EXPECT_EQ(sum, tables.dist.table[2][64]);
                for (int s = -1; s <= 3; ++s) {
                    for (int x = -1; x <= 3; ++x) {
                        const int r = y - 4 * s;  // the sample's row seen from stripe s
                        uint32_t want = 0;
                        const bool held = r >= -1 && r <= 4 && x >= 0 && x <= 2;
                        if (held && !(causal && r == 4)) {
                            want = JP2_Tier1_SigBit(r, 1 - x);
                            if (x == 1 && value < 0) want |= JP2_Tier1_SignOf(r);
                        }
                        EXPECT_EQ(a.State(x, s), want)
                            << "y " << y << " value " << value << " causal " << causal << " word "
                            << x << "," << s;
                    }
                }
            }
        }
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
    uint32_t *st = a.states.data();
    const JP2_Tier1Contexts contexts = Contexts(tables);
    EXPECT_EQ(
        JP2_Tier1_CleanupPass(s, st, 1, 1, contexts, &coder, 2, 0, false, tables.dist.table[2]),
        tables.dist.table[2][96]);
    EXPECT_EQ(JP2_Tier1_SignificancePass(s, st, 1, 1, contexts, &coder, 1, 4, false,
                                         tables.dist.table[2]),
              0);
    EXPECT_TRUE(JP2_MQ_IsInitial(&coder) == false);
    EXPECT_EQ(JP2_Tier1_RefinementPass(s, st, 1, 1, &coder, 1, 4, tables.dist.table[3], false),
              tables.dist.table[3][(6 << 5) & 127]);
    EXPECT_EQ(JP2_Tier1_RefinementPass(s, st, 1, 1, &coder, 0, 6, tables.dist.table[3], true),
              0);  // region of interest: a refinement bit of 0 adds nothing
    EXPECT_EQ(JP2_Tier1_RefinementPass(s, st, 1, 1, &coder, 0, 6, nullptr, false),
              0);  // no estimates without a table
    EXPECT_EQ(a.State(0, 0), JP2_Tier1_SigBit(0, 0) | JP2_Tier1_Outside(1) | JP2_Tier1_Outside(2) |
                                 JP2_Tier1_Outside(3));
}

}  // namespace
