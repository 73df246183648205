// Step exponents and mantissas, band steps, and the decoder's steps and bit-plane counts from
// QCD/QCC values (ISO/IEC 15444-1 Annex E).
#include "jp2/common/quantisation.h"
#include "jp2/decoder/quant_setup_decoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "jp2_codec.h"
#include "tree_fixture.h"

namespace {

using jp2test::TreeImage;
using jp2test::TreeSettings;

TEST(Quantisation, Normalise) {
    struct Case {
        double v;
        int32_t exponent, mantissa;
    } cases[] = {
        {1.0, 0, 0},
        {1.5, 0, 1024},
        {0.75, 1, 1024},
        {std::ldexp(1.0, -8), 8, 0},
        {3.0, -1, 1024},
        {1.0 + 1.0 / 4096, 0, 1},  // rounds half up
        // A mantissa that rounds up to 2048 is 0 with the exponent lowered: the value doubles.
        {2.0 - 1.0 / 8192, -1, 0},
        {(2.0 - 1.0 / 8192) / 64, 5, 0},
    };
    for (const Case &c : cases) {
        JP2_StepExponent se = JP2_Quant_Normalise(c.v);
        EXPECT_EQ(se.exponent, c.exponent) << c.v;
        EXPECT_EQ(se.mantissa, c.mantissa) << c.v;
    }
}

TEST(Quantisation, BandStepFollowsTheBandGain) {
    EXPECT_EQ(JP2_Quant_BandStep(8, 0, 2, kJP2_BandLL), std::ldexp(1.0f, 22));
    EXPECT_EQ(JP2_Quant_BandStep(8, 0, 2, kJP2_BandHL), std::ldexp(1.0f, 23));
    EXPECT_EQ(JP2_Quant_BandStep(8, 0, 2, kJP2_BandHH), std::ldexp(1.0f, 24));
    EXPECT_EQ(JP2_Quant_BandStep(40, 1024, 1, kJP2_BandLH), 1.5f * std::ldexp(1.0f, -8));
}

// A tree of one 64 x 64 tile-component with five levels for the decoder's set-up.
class DecoderSteps : public ::testing::Test {
  protected:
    void Build(uint8_t style, uint8_t guard_bits) {
        ti_.SetGrid(0, 0, 64, 64);
        TreeSettings s;
        s.ppx[5] = s.ppy[5] = 4;  // several precincts at the top resolution
        s.quant_style = style;
        s.guard_bits = guard_bits;
        s.reversible = style == 0;
        ASSERT_EQ(ti_.Build(s), 0);
    }
    JP2_TileComponent &tc() { return ti_.Component(0, 0); }
    TreeImage ti_{1};
};

// Style 1 signals only LL: the other bands follow from their level, and every band of every
// precinct gets the encoder's step for the same values.
TEST_F(DecoderSteps, DerivedStyle) {
    Build(1, 2);
    tc().quant_exponent[0] = 13;
    tc().quant_mantissa[0] = 5;
    ASSERT_EQ(JP2_Quant_SetupDecoderTile(ti_.image(), 0), 0);
    for (uint32_t r = 1; r <= 5; ++r) {
        const JP2_Resolution &res = tc().resolutions[r];
        for (uint32_t b = 0; b < 3; ++b) {
            int32_t e = 13 - int32_t(r) + 1;
            EXPECT_EQ(tc().quant_exponent[JP2_Tree_BandIndex(r, b)], e);
            EXPECT_EQ(tc().quant_mantissa[JP2_Tree_BandIndex(r, b)], 5);
            float want = JP2_Quant_BandStep(e, 5, 2, b + 1);
            // (1 + mantissa / 2048) 2^-(g + e - 32), doubled for HL and LH, quadrupled for HH.
            float formula =
                float((1 + 5 / 2048.0) * std::ldexp(1.0, 32 - 2 - e) * (b == 2 ? 4 : 2));
            EXPECT_EQ(want, formula);
            for (uint32_t i = 0; i < res.precincts_across * res.precincts_down; ++i) {
                EXPECT_EQ(res.precincts[i].bands[b].step, want);
                EXPECT_EQ(res.precincts[i].bands[b].Mb, 2 + e - 1);
            }
        }
    }
    EXPECT_EQ(tc().resolutions[0].precincts[0].bands[0].Mb, 14);
}

TEST_F(DecoderSteps, NoQuantisation) {
    Build(0, 2);
    const int32_t exps[] = {8, 9, 9, 10};
    for (uint32_t i = 0; i < 16; ++i) tc().quant_exponent[i] = exps[i == 0 ? 0 : 1 + (i - 1) % 3];
    ASSERT_EQ(JP2_Quant_SetupDecoderTile(ti_.image(), 0), 0);
    const JP2_Band &hh = tc().resolutions[3].precincts[0].bands[2];
    EXPECT_EQ(hh.step, 1.0f);
    EXPECT_EQ(hh.Mb, 11);
    EXPECT_EQ(tc().resolutions[0].precincts[0].bands[0].Mb, 9);
}

// Values read from a file that no coder can use are refused before any Tier-1 work.
TEST_F(DecoderSteps, RefusesUnusableValues) {
    Build(1, 2);
    tc().quant_exponent[0] = 3;  // resolution 5 would derive 3 - 5 + 1 < 0
    EXPECT_EQ(JP2_Quant_SetupDecoderTile(ti_.image(), 0), JP2_ERR_SYNTAX);

    tc().quant_style = 2;
    for (int i = 0; i < 16; ++i) tc().quant_exponent[i] = 10;
    tc().quant_exponent[7] = 31;
    tc().guard_bits = 7;  // Mb = 7 + 31 - 1 = 37
    EXPECT_EQ(JP2_Quant_SetupDecoderTile(ti_.image(), 0), JP2_ERR_SYNTAX);

    tc().guard_bits = 0;
    tc().quant_exponent[7] = 0;  // Mb = -1
    EXPECT_EQ(JP2_Quant_SetupDecoderTile(ti_.image(), 0), JP2_ERR_SYNTAX);

    tc().quant_exponent[7] = 31;  // Mb = 30 is fine with no guard bits
    EXPECT_EQ(JP2_Quant_SetupDecoderTile(ti_.image(), 0), 0);
    tc().quant_style = 3;
    EXPECT_EQ(JP2_Quant_SetupDecoderTile(ti_.image(), 0), JP2_ERR_SYNTAX);
}

}  // namespace
