// Code maps and numeric helpers: every map as a table over its listed inputs and a few
// unlisted ones, the golden values of the power of ten and the dots-per-inch conversion.
#include "sdk/core/code_maps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "jpm_codes.h"

namespace {

// Coder ids 0 .. 10: the tests, the two coder-set bits and the compression type of each.
TEST(CodeMaps, CoderTable) {
    struct Row {
        uint32_t coder;
        int mask, image;
        uint32_t mask_bit, image_bit;
        uint8_t compression;
    };
    // The set bits follow neither the id order nor the two tests. Coder 5 has a bit in both sets
    // and fails both tests, and coder 9 passes both. Ids 10 and 0xFFFFFFFF stand for unlisted
    // input and give 0 everywhere.
    const Row rows[] = {
        {0, 0, 0, 0, 0, 0},   {1, 1, 0, 1, 0, 1},  {2, 1, 0, 2, 0, 2},
        {3, 1, 0, 4, 0, 3},   {4, 0, 0, 0, 4, 0},  {5, 0, 0, 8, 2, 0},
        {6, 0, 1, 0, 1, 5},   {7, 0, 0, 0, 8, 0},  {8, 0, 0, 32, 0, 0},
        {9, 1, 1, 16, 16, 7}, {10, 0, 0, 0, 0, 0}, {0xFFFFFFFFu, 0, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.coder);
        EXPECT_EQ(JPM_Map_Is_Mask_Coder(r.coder), r.mask);
        EXPECT_EQ(JPM_Map_Is_Image_Coder(r.coder), r.image);
        EXPECT_EQ(JPM_Map_Mask_Coder_Bit(r.coder), r.mask_bit);
        EXPECT_EQ(JPM_Map_Image_Coder_Bit(r.coder), r.image_bit);
        EXPECT_EQ(JPM_Map_Coder_To_Compression(r.coder), r.compression);
    }
}

TEST(CodeMaps, DecodableCompressions) {
    for (int c = 0; c < 256; ++c) {
        // Walks every value a byte can hold. Compression 5, which the coder table gives for coder
        // 6, is not among the decodable ones.
        const int expected = (c == 1 || c == 2 || c == 3 || c == 7) ? 1 : 0;
        EXPECT_EQ(JPM_Map_Is_Decodable_Compression(uint8_t(c)), expected) << c;
    }
}

TEST(CodeMaps, ColourAndEnumCS) {
    // -1 means that the colour has no enumerated number. Unknown colours such as 0 and -20 give it
    // as well.
    const struct {
        int color;
        int32_t enumcs;
    } to_enum[] = {{JPM_COLOR_BITONAL, 0},
                   {JPM_COLOR_GREY, 17},
                   {JPM_COLOR_SRGB, 16},
                   {JPM_COLOR_SYCC, 18},
                   {JPM_COLOR_LAB, 14},
                   {JPM_COLOR_ICC, -1},
                   {JPM_COLOR_UNSET, -1},
                   {0, -1},
                   {-20, -1}};
    for (const auto &r : to_enum) EXPECT_EQ(JPM_Map_Color_To_EnumCS(r.color), r.enumcs) << r.color;

    // This map is not a strict inverse of the one above: 3 and 18 both give sYCC, and unlisted
    // numbers fall back to grey. The -1 above becomes 0xFFFFFFFF as an unsigned number, so an ICC
    // colour sent through both maps comes back as grey.
    const struct {
        uint32_t enumcs;
        int color;
    } to_color[] = {{0, JPM_COLOR_BITONAL}, {3, JPM_COLOR_SYCC},  {18, JPM_COLOR_SYCC},
                    {14, JPM_COLOR_LAB},    {16, JPM_COLOR_SRGB}, {17, JPM_COLOR_GREY},
                    {1, JPM_COLOR_GREY},    {12, JPM_COLOR_GREY}, {0xFFFFFFFFu, JPM_COLOR_GREY}};
    for (const auto &r : to_color) {
        EXPECT_EQ(JPM_Map_EnumCS_To_Color(r.enumcs), r.color) << r.enumcs;
    }
}

// Negative powers multiply the single-precision 0.1, so the bits differ from 10^n.
TEST(CodeMaps, PowerOfTen) {
    EXPECT_EQ(JPM_Map_Power_Of_Ten(0), 1.0);
    EXPECT_EQ(JPM_Map_Power_Of_Ten(1), 10.0);
    EXPECT_EQ(JPM_Map_Power_Of_Ten(3), 1000.0);
    const double tenth = double(0.1f);
    EXPECT_EQ(JPM_Map_Power_Of_Ten(-1), tenth);
    uint64_t bits = 0;
    const double minus_one = JPM_Map_Power_Of_Ten(-1);
    // Compares the bits because a printed value hides the difference. Widening a float to a double
    // leaves the low 29 fraction bits 0, hence the trailing zeros; a double 0.1 would have them
    // filled.
    std::memcpy(&bits, &minus_one, sizeof bits);
    EXPECT_EQ(bits, 0x3FB99999A0000000ull);  // 0.100000001490116...
    EXPECT_EQ(JPM_Map_Power_Of_Ten(-2), tenth * tenth);
    EXPECT_NE(JPM_Map_Power_Of_Ten(-2), 0.01);
    // Far exponents end in infinity and zero without looping for 2^31 steps.
    EXPECT_TRUE(std::isinf(JPM_Map_Power_Of_Ten(INT32_MAX)));
    // INT32_MIN has no positive counterpart in 32 bits, so the exponent cannot simply be negated.
    EXPECT_EQ(JPM_Map_Power_Of_Ten(INT32_MIN), 0.0);
}

TEST(CodeMaps, ResolutionToDpi) {
    struct Row {
        // The fields are numerator, denominator and exponent, vertical first. Each result is
        // numerator / denominator x 254 x 10^(exponent - 4), so exponent 6 multiplies by 100 and
        // exponent -128 gives 10^-132.
        JPM_Resolution res;
        double vertical, horizontal;
    };
    const Row rows[] = {
        // 300 x 254 x 10^-4 and 11811 x 254 x 10^-2.
        {{300, 1, 0, 11811, 1, 2}, 7.62, 29999.94},
        // The vertical denominator 0 gives 0.0; the horizontal exponent above 4 multiplies by 10.
        {{300, 0, 0, 3, 2, 6}, 0.0, 3 * 254 * 100.0 / 2},
        {{0, 1, 0, 0, 1, 0}, 0.0, 0.0},
        {{65535, 65535, -128, 1, 1, 127}, 254 * 65535 * 1e-132 / 65535, 254 * 1e123},
    };
    for (const Row &r : rows) {
        double v = -1, h = -1;
        EXPECT_EQ(JPM_Map_Resolution_To_Dpi(&r.res, &v, &h), 0);
        // The tolerance is relative, so an expected 0.0 must match exactly. It is also tighter
        // than the error of the single-precision 0.1, about 1.5e-8 per step, so the negative
        // powers of JPM_Map_Power_Of_Ten would not pass here.
        EXPECT_NEAR(v, r.vertical, std::abs(r.vertical) * 1e-12);
        EXPECT_NEAR(h, r.horizontal, std::abs(r.horizontal) * 1e-12);
    }
    double v = -1, h = -1;
    // A missing resolution counts as success, and both outputs are overwritten with 0.0.
    EXPECT_EQ(JPM_Map_Resolution_To_Dpi(nullptr, &v, &h), 0);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(h, 0.0);
}

TEST(CodeMaps, GcdAndHostOrder) {
    // A zero on either side returns the other number. The last row needs unsigned arithmetic:
    // 0xFFFFFFFF is 5 x 858993459, while read as -1 it would not give 5.
    const struct {
        uint32_t a, b, gcd;
    } rows[] = {{0, 7, 7}, {12, 18, 6}, {18, 12, 6}, {1000, 3, 1}, {7, 0, 7}, {0xFFFFFFFFu, 5, 5}};
    for (const auto &r : rows) EXPECT_EQ(JPM_Map_Gcd(r.a, r.b), r.gcd) << r.a << " " << r.b;

    // The first byte in memory is 0x01 on a big-endian host and 0x02 on a little-endian one, so
    // the expected value comes from the machine that runs the test.
    const uint16_t probe = 0x0102;
    uint8_t first = 0;
    std::memcpy(&first, &probe, 1);
    EXPECT_EQ(JPM_Host_Is_Big_Endian(), first == 0x01 ? 1 : 0);
}

}  // namespace
