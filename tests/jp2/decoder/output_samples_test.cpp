// Output-stage conversions: float rounding with level shift and clamp, box reduction (means,
// phases, palette picks, a single column, negative means), linear expansion and packing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "jp2/decoder/output_samples.h"

namespace {

TEST(OutputSamples, RoundFloatShiftsRoundsAndClamps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int8_t depth;
        uint32_t guard;
        double sample;  // the reconstructed sample before the level shift
        int32_t expected;
    };
    const Case cases[] = {
        {8, 2, 0.0, 128},          {8, 2, -0.6, 127},      {8, 2, 127.5 - 128, 128},
        {8, 2, 127.49 - 128, 127}, {8, 2, -131.0, 0},      {8, 2, 172.0, 255},  // -3 and 300
        {-8, 2, -128.7, -128},     {-8, 2, 200.0, 127},    {-8, 2, -5.5, -5},
        {12, 1, 2047.5, 4095},     {16, 17, 100.0, 32868}, {16, 17, -40000.0, 0},  // scale <= 1
    };
    for (const Case &c : cases) {
        const int32_t D = c.depth < 0 ? -c.depth : c.depth;
        const float v = float(std::ldexp(c.sample, 32 - int32_t(c.guard) - D));
        int32_t out = -999;
        EXPECT_EQ(JP2_Output_RoundFloat(&v, &out, 1, c.depth, c.guard), 0);
        EXPECT_EQ(out, c.expected) << int(c.depth) << " " << c.sample;
    }
    // Non-finite values: NaN converts as 0 (then the level shift is not applied), infinities
    // clamp to the ends of the range.
    const float odd[3] = {nan, inf, -inf};
    int32_t out[3];
    JP2_Output_RoundFloat(odd, out, 3, 8, 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 0);
    JP2_Output_RoundFloat(odd, out, 3, -32, 0);  // no clamp at 32 bits, still no trap
}

TEST(OutputSamples, ReduceAveragesCellsOfTheUsedRows) {
    struct Case {
        const char *what;
        std::vector<int32_t> band;  // k rows of W
        uint32_t W, k, out_width, t, c, px, py;
        bool palette;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"2x2 boxes", {1, 3, 5, 7, 3, 5, 7, 9}, 4, 2, 2, 2, 1, 0, 0, false, {3, 7}},
        // Row means -5/2 = -2 and -3/2 = -1, then their running mean (-2 - 1)/2 = -1.
        {"negative means truncate", {-3, -2, -1, -2}, 2, 2, 1, 2, 1, 0, 0, false, {-1}},
        // One level dropped: only the synthesised samples at even positions count.
        {"phase of a dropped level",
         {9, 1, 9, 1, 100, 100, 100, 100, 5, 1, 5, 1, 100, 100, 100, 100},
         4,
         4,
         1,
         4,
         2,
         0,
         0,
         false,
         {7}},
        {"odd phase", {100, 4, 100, 6, 100, 8, 100, 10}, 4, 2, 2, 2, 2, 1, 1, false, {8, 10}},
        {"single column", {4, 6, 9, 11}, 1, 4, 1, 4, 1, 0, 0, false, {7}},
        {"palette picks the last column",
         {1, 2, 3, 4, 5, 6, 7, 8},
         4,
         2,
         2,
         2,
         1,
         0,
         1,
         true,
         {6, 8}},
        {"no output", {1}, 1, 1, 0, 2, 1, 0, 0, false, {}},
    };
    for (const Case &c : cases) {
        std::vector<int32_t> out(c.expected.size() + 1, 1234);
        EXPECT_EQ(JP2_Resample_Reduce(c.band.data(), out.data(), c.W, c.k, c.out_width, c.t, c.c,
                                      c.px, c.py, c.palette),
                  0);
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << c.what;
        EXPECT_EQ(out.back(), 1234) << c.what << ": wrote past the output width";
    }
}

TEST(OutputSamples, ExpandInterpolatesRowsAndColumns) {
    const int32_t previous[2] = {0, 10}, current[2] = {4, 20};
    std::vector<int32_t> out(8);
    EXPECT_EQ(JP2_Resample_Expand(previous, current, out.data(), 2, 2), 0);
    EXPECT_EQ(out, (std::vector<int32_t>{0, 5, 10, 10, 2, 8, 15, 15}));
    // Differences beyond 32 bits and negative steps truncate towards zero.
    const int32_t p[2] = {INT32_MIN, INT32_MAX}, c[2] = {INT32_MAX, INT32_MIN};
    std::vector<int32_t> wide(32);  // 4 rows of 2 x 4
    JP2_Resample_Expand(p, c, wide.data(), 2, 4);
    EXPECT_EQ(wide[0], INT32_MIN);
    EXPECT_EQ(wide[3], int32_t(int64_t(INT32_MIN) + (int64_t(INT32_MAX) - INT32_MIN) * 3 / 4));
    const int32_t one[1] = {-7};
    std::vector<int32_t> lone(9);
    JP2_Resample_Expand(one, one, lone.data(), 1, 3);
    for (int32_t v : lone) EXPECT_EQ(v, -7);
}

TEST(OutputSamples, PackCellsByDepth) {
    const int32_t row[3] = {-3, 300, 0x1ABCD};
    uint8_t out[12] = {};
    JP2_Output_PackSamples(row, 3, 8, true, false, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    JP2_Output_PackSamples(row + 1, 1, -8, true, false, out);
    EXPECT_EQ(int8_t(out[0]), 127);
    JP2_Output_PackSamples(row + 1, 1, 12, false, true, out);  // 300 = 0x012C, bytes reversed
    uint16_t cell;
    std::memcpy(&cell, out, 2);
    EXPECT_EQ(cell, 0x2C01);
    JP2_Output_PackSamples(row + 2, 1, 17, true, false, out);
    uint32_t wide;
    std::memcpy(&wide, out, 4);
    EXPECT_EQ(wide, 0x1ABCDu);
    JP2_Output_PackSamples(row + 2, 1, 17, true, true, out);
    std::memcpy(&wide, out, 4);
    EXPECT_EQ(wide, 0xCDAB0100u);
}

}  // namespace
