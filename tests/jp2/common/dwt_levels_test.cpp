// Level geometry shared by the line transforms: tables against hand-worked ISO/IEC 15444-1 B.5
// sizes, the descriptors against the tables, the 9/7 constants against their bit patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "jp2/common/dwt_levels.h"
#include "sdk/core/int_math.h"

namespace {

TEST(DwtLevels, LiftingConstantsAreTheStoredFloats) {
    const uint32_t bits[8] = {0xBFCB0673, 0xBD5901AE, 0x3F620676, 0x3EE31355,
                              0x3F9D7658, 0x3F5019C3, 0x3D5901AE, 0x3FCB0673};
    const double annex_f[8] = {-1.586134342, -0.052980118,    0.882911075, 0.443506852,
                               1.230174105,  1 / 1.230174105, 0.052980118, 1.586134342};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(kJP2_Lifting97[i]), bits[i]) << i;
        EXPECT_NEAR(kJP2_Lifting97[i], annex_f[i], 1e-7) << i;
    }
}

TEST(DwtLevels, FirstAlignedAndBufferSizes) {
    const struct {
        uint64_t a, b, c, want;
    } aligned[] = {{0, 4, 0, 0}, {0, 4, 3, 3}, {5, 4, 0, 8},  {5, 4, 1, 5},
                   {5, 4, 2, 6}, {7, 8, 7, 7}, {8, 8, 7, 15}, {UINT32_MAX, 2, 1, UINT32_MAX}};
    for (const auto &k : aligned)
        EXPECT_EQ(JP2_DWT_FirstAligned(k.a, k.b, k.c), k.want) << k.a << " " << k.b << " " << k.c;
    EXPECT_EQ(JP2_DWT_LevelBufferSize(100, 0), 0u);
    EXPECT_EQ(JP2_DWT_LevelBufferSize(5, 3), 2u * (5 + 3 + 2));
    // Sizes are 64-bit: 2^32 samples over 16 levels do not wrap.
    EXPECT_GT(JP2_DWT_LevelBufferSize(uint64_t(1) << 32, 16), uint64_t(1) << 33);
}

// widths, heights and rows_left level by level, and each level's parity bits.
TEST(DwtLevels, LevelTablesFollowTheGridEdges) {
    struct Case {
        uint32_t W, H, x0, y0, L;
        std::vector<uint32_t> widths, heights, rows_left, parity;
    } const cases[] = {
        // x in [1, 6), y in [1, 4): level 1 LL covers [1, 3) x [1, 2), level 2 [1, 2) x [1, 1).
        {5, 3, 1, 1, 2, {5, 2, 1}, {3, 1, 0}, {4, 2, 0}, {0, 0, kJP2_LastColumnEven}},
        {5,
         3,
         0,
         0,
         2,
         {5, 3, 2},
         {3, 2, 1},
         {3, 2, 1},
         {0, kJP2_FirstColumnEven | kJP2_LastColumnEven | kJP2_FirstRowEven | kJP2_LastRowEven,
          kJP2_FirstColumnEven | kJP2_LastColumnEven | kJP2_FirstRowEven}},
        // One sample at an odd position vanishes from the low band at the first level.
        {1, 1, 3, 3, 1, {1, 0}, {1, 0}, {2, 0}, {0, 0}},
        // Rows [6, 8) at the first level, [3, 4) at the second, none below: the countdown stops.
        {4,
         2,
         6,
         6,
         3,
         {4, 2, 1, 1},
         {2, 1, 0, 0},
         {8, 4, 0, 0},
         {0, kJP2_FirstColumnEven | kJP2_FirstRowEven, kJP2_LastColumnEven,
          kJP2_FirstColumnEven | kJP2_LastColumnEven | kJP2_FirstRowEven}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> w(c.L + 1), h(c.L + 1), n(c.L + 1), p(c.L + 1);
        JP2_DWT_LevelParity(c.W, c.H, c.x0, c.y0, c.L, w.data(), h.data(), n.data(), p.data());
        EXPECT_EQ(w, c.widths) << c.W << "x" << c.H;
        EXPECT_EQ(h, c.heights) << c.W << "x" << c.H;
        EXPECT_EQ(n, c.rows_left) << c.W << "x" << c.H;
        EXPECT_EQ(p, c.parity) << c.W << "x" << c.H;
    }
}

// The descriptors carry the same sizes and parities as the tables, for any geometry.
TEST(DwtLevels, DescriptorsAgreeWithTheTables) {
    for (uint32_t L : {0u, 1u, 4u, 16u}) {
        for (uint32_t x0 : {0u, 1u, 6u, 1023u}) {
            for (uint32_t y0 : {0u, 3u, 65535u}) {
                for (uint32_t W : {1u, 2u, 17u, 300u}) {
                    const uint32_t H = W + 3;
                    std::vector<uint32_t> w(L + 1), h(L + 1), n(L + 1), p(L + 1);
                    JP2_DWT_LevelParity(W, H, x0, y0, L, w.data(), h.data(), n.data(), p.data());
                    std::vector<JP2_LevelDescriptor> d(L + 1);
                    ASSERT_EQ(JP2_DWT_LevelDescriptors(W, H, x0, y0, L, d.data()), 0);
                    for (uint32_t l = 0; l <= L; ++l) {
                        EXPECT_EQ(d[l].width, w[l]);
                        EXPECT_EQ(d[l].rows, h[l]);
                        EXPECT_EQ(d[l].pending, n[l]);
                        EXPECT_EQ(d[l].columns, d[l].width);
                        EXPECT_EQ(d[l].first_column, 0u);
                        if (l < L) {
                            EXPECT_EQ(d[l].flags, p[l + 1]);
                        }
                        // The LL band of level l is the ceiling-halved grid (B.5).
                        const uint64_t lo = JPM_Ceil_Div_Pow2(x0, l),
                                       hi = JPM_Ceil_Div_Pow2(uint64_t(x0) + W, l);
                        EXPECT_EQ(w[l], hi - lo) << "W " << W << " x0 " << x0 << " level " << l;
                    }
                }
            }
        }
    }
}

}  // namespace
