// Tier-1 context tables against ISO/IEC 15444-1 Tables D.1 and D.3, and the distortion tables.
#include "jp2/common/t1_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Counts {
    int h, v, d;
};

// The eight bits of n split by direction: 0x08 and 0x10 are horizontal, 0x02 and 0x40 vertical,
// the other four diagonal. So h and v reach at most 2 and d at most 4; n = 0x0B gives 1, 1, 1.
Counts CountNeighbours(unsigned n) {
    auto bit = [n](unsigned m) { return (n & m) ? 1 : 0; };
    return {bit(0x08) + bit(0x10), bit(0x02) + bit(0x40),
            bit(0x01) + bit(0x04) + bit(0x20) + bit(0x80)};
}

// Table D.1, LL and LH columns, as printed: (sum H, sum V, sum D) -> label. -1 means "any".
struct LowRow {
    int h, v, d_min, d_max, label;
};
// Both d bounds are inclusive. The rows don't overlap and together cover each possible count, so
// their order doesn't affect the lookup.
constexpr LowRow kLowRows[] = {
    {2, -1, 0, 4, 8}, {1, 1, 0, 4, 7}, {1, 2, 0, 4, 7}, {1, 0, 1, 4, 6}, {1, 0, 0, 0, 5},
    {0, 2, 0, 4, 4},  {0, 1, 0, 4, 3}, {0, 0, 2, 4, 2}, {0, 0, 1, 1, 1}, {0, 0, 0, 0, 0},
};

// Table D.1, HH column: (sum H + V, sum D) -> label.
struct DiagonalRow {
    int hv_min, hv_max, d_min, d_max, label;
};
constexpr DiagonalRow kDiagonalRows[] = {
    {0, 4, 3, 4, 8}, {1, 4, 2, 2, 7}, {0, 0, 2, 2, 6}, {2, 4, 1, 1, 5}, {1, 1, 1, 1, 4},
    {0, 0, 1, 1, 3}, {2, 4, 0, 0, 2}, {1, 1, 0, 0, 1}, {0, 0, 0, 0, 0},
};

int LowLabel(int h, int v, int d) {
    for (const LowRow &r : kLowRows)
        if (r.h == h && (r.v < 0 || r.v == v) && d >= r.d_min && d <= r.d_max) return r.label;
    // No row matched. The caller adds 1, so this becomes 0, which no real label (1 to 9 after the
    // addition) can equal.
    return -1;
}

int DiagonalLabel(int hv, int d) {
    for (const DiagonalRow &r : kDiagonalRows)
        if (hv >= r.hv_min && hv <= r.hv_max && d >= r.d_min && d <= r.d_max) return r.label;
    return -1;
}

struct ZeroCodingFixture : ::testing::Test {
    JP2_ZeroCodingTables t{};
    void SetUp() override { JP2_Tier1_BuildZeroCodingTables(t.ll_lh, t.hl, t.hh); }
};

TEST_F(ZeroCodingFixture, EveryNeighbourByteMatchesTableD1) {
    for (unsigned n = 0; n < 256; ++n) {
        const Counts c = CountNeighbours(n);
        SCOPED_TRACE(n);
        // The tables hold label + 1. For n = 0x18 (h 2, v 0, d 0) the labels 8, 4 and 2 give 9 in
        // ll_lh, 5 in hl and 3 in hh.
        EXPECT_EQ(t.ll_lh[n], LowLabel(c.h, c.v, c.d) + 1);
        EXPECT_EQ(t.hl[n], LowLabel(c.v, c.h, c.d) + 1);  // HL exchanges H and V
        EXPECT_EQ(t.hh[n], DiagonalLabel(c.h + c.v, c.d) + 1);
    }
}

TEST_F(ZeroCodingFixture, EdgeCases) {
    EXPECT_EQ(t.ll_lh[0], 1);
    EXPECT_EQ(t.hl[0], 1);
    EXPECT_EQ(t.hh[0], 1);
    for (unsigned n = 0; n < 256; ++n) {
        // Both horizontal neighbours set give label 8 whatever the other six bits are; for HL the
        // vertical pair does the same.
        if ((n & 0x18) == 0x18) {
            EXPECT_EQ(t.ll_lh[n], 9) << n;
        }
        if ((n & 0x42) == 0x42) {
            EXPECT_EQ(t.hl[n], 9) << n;
        }
    }
}

// Table D.3: (H, V) -> (label, XOR bit), H and V the clamped contributions.
TEST(SignTable, MatchesTableD3) {
    struct Row {
        int h, v, label, xor_bit;
    };
    constexpr Row kRows[] = {
        {1, 1, 13, 0},  {1, 0, 12, 0},  {1, -1, 11, 0}, {0, 1, 10, 0},   {0, 0, 9, 0},
        {0, -1, 10, 1}, {-1, 1, 11, 1}, {-1, 0, 12, 1}, {-1, -1, 13, 1},
    };
    uint32_t table[kJP2_SignTableSize] = {};
    JP2_Tier1_BuildSignTable(table);
    // Codes: 0 none, 1 positive only, 2 negative only, 3 both (a contribution of 0).
    auto contribution = [](unsigned code) { return code == 1 ? 1 : code == 2 ? -1 : 0; };
    // The index packs the H code in bits 2-3 and the V code in bits 0-1. Codes 0 and 3 both
    // contribute 0, so indices 0 and 3 expect the same row.
    for (unsigned i = 0; i < kJP2_SignTableSize; ++i) {
        const int h = contribution((i >> 2) & 3), v = contribution(i & 3);
        for (const Row &r : kRows) {
            if (r.h != h || r.v != v) continue;
            EXPECT_EQ(table[i] & 0xFF, uint32_t(r.label + 1)) << i;
            EXPECT_EQ(table[i] >> 31, uint32_t(r.xor_bit)) << i;
        }
    }
    EXPECT_EQ(table[0], 10u);
    // Index 10 is binary 1010, both codes negative only: label 13 plus 1, with the XOR bit.
    // Comparing the whole word also covers the bits between label and top bit, which the loop
    // leaves out.
    EXPECT_EQ(table[10], 14u | kJP2_SignXorBit);
}

TEST(DistortionTables, FormulasAndEdgeValues) {
    JP2_DistortionTables t{};
    JP2_Tier1_FillDistortionTables(&t);
    EXPECT_EQ(t.table[0][64], 6144);
    EXPECT_EQ(t.table[1][64], -2048);
    EXPECT_EQ(t.table[2][64], 8192);
    EXPECT_EQ(t.table[3][64], 0);
    EXPECT_EQ(t.table[2][0], 0);
    for (int i = 0; i < kJP2_DistortionTableSize; ++i) {
        // Index i stands for a = i / 64, so entry 64 is a = 1, where r switches to a - 1.5: table
        // 1 gives 8192 * (0 - 0.25) = -2048. With this scale each formula yields a whole number,
        // such as 2 * i * i for table 2, so exact comparison works.
        const double a = i / 64.0, r = a < 1.0 ? a - 0.5 : a - 1.5;
        EXPECT_EQ(t.table[0][i], std::floor(8192 * (a * a - (a - 1.5) * (a - 1.5)) + 0.5)) << i;
        EXPECT_EQ(t.table[1][i], std::floor(8192 * ((a - 1) * (a - 1) - r * r) + 0.5)) << i;
        EXPECT_EQ(t.table[2][i], std::floor(8192 * a * a + 0.5)) << i;
        EXPECT_EQ(t.table[3][i], std::floor(8192 * (a - 1) * (a - 1) + 0.5)) << i;
    }
}

}  // namespace
