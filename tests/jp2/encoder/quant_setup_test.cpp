// The encoder's quantiser set-up: reversible exponents, the derived and expounded styles with
// the size factor and visual weights, refusal of exponents QCD/QCC cannot hold, and the
// decoder's steps agreeing with the encoder's.
#include "jp2/encoder/quant_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "compressor_fixture.h"
#include "jp2/common/quantisation.h"
#include "jp2/decoder/quant_setup_decoder.h"
#include "jp2/encoder/reversible_range.h"
#include "jp2_compress.h"

namespace {

// The coding of the one component of a test compressor.
struct Component {
    uint32_t width = 64, height = 64;
    int8_t depth = 8;
    uint8_t levels = 5;
    bool reversible = true;
    uint8_t style = 0;                               // quantisation style
    uint8_t guard_bits = 2;                          // kJP2_DefaultGuardBits
    uint8_t precinct_exp = kJP2_DefaultPrecinctExp;  // of resolutions above 0
};

// Sets a compressor up with one component coded as given and builds its tree.
void StartComponent(jp2test::Compressor &c, const Component &k) {
    ASSERT_EQ(c.SetSize(0, k.width, k.height), 0);
    c.SetDepths(k.depth);
    c.SetCallbacks();
    JP2_Params *p = c.params();
    p->levels[0][0] = k.levels;
    p->reversible[0][0] = k.reversible ? 1 : 0;
    p->quant_style[0][0] = k.style;
    p->guard_bits[0][0] = k.guard_bits;
    for (int r = 1; r < kJP2_PrecinctResolutions; ++r)
        p->precinct_width_exp[0][0][r] = p->precinct_height_exp[0][0][r] = k.precinct_exp;
    ASSERT_EQ(c.StartImage(), 0);
}

// One component of a given depth and coding, tree built and ready for the set-up.
class QuantSetup : public ::testing::Test {
  protected:
    void Start(uint32_t width, uint32_t height, int8_t depth, uint8_t levels, bool reversible,
               uint8_t style) {
        Component k;
        k.width = width;
        k.height = height;
        k.depth = depth;
        k.levels = levels;
        k.reversible = reversible;
        k.style = style;
        StartComponent(comp_, k);
    }
    JP2_TileComponent &tc() { return comp_.image()->tiles[0].components[0]; }
    JP2_Band &Band(uint32_t r, uint32_t b, uint32_t precinct = 0) {
        return tc().resolutions[r].precincts[precinct].bands[b];
    }
    int32_t RunSetup() { return JP2_Quant_SetupEncoderTile(comp_.h, 1.0, 0); }
    // Steps of every band, by band index.
    std::vector<float> Steps() {
        std::vector<float> s;
        for (uint32_t r = 0; r <= tc().levels; ++r)
            for (uint32_t b = 0; b < tc().resolutions[r].band_count; ++b)
                s.push_back(Band(r, b).step);
        return s;
    }
    jp2test::Compressor comp_{1};
};

// An 8-bit reversible component with 2 guard bits: exponents 8, 9, 9, 10, mantissas 0, Mb 9,
// 10, 10, 11 and steps 1.0.
TEST_F(QuantSetup, ReversibleEightBit) {
    Start(64, 64, 8, 5, true, 0);
    ASSERT_EQ(RunSetup(), 0);
    EXPECT_EQ(tc().quant_exponent[0], 8);
    EXPECT_EQ(Band(0, 0).Mb, 9);
    for (uint32_t r = 1; r <= 5; ++r) {
        const int32_t want[3] = {9, 9, 10};
        for (uint32_t b = 0; b < 3; ++b) {
            uint32_t idx = JP2_Tree_BandIndex(r, b);
            EXPECT_EQ(tc().quant_exponent[idx], want[b]);
            EXPECT_EQ(tc().quant_mantissa[idx], 0);
            EXPECT_EQ(Band(r, b).Mb, want[b] + 1);
            EXPECT_EQ(Band(r, b).step, 1.0f);
        }
    }
    // Distortion weight: (synthesis gain / 2^d)^2 x 500000.
    float g = 0.71875f / 256;
    EXPECT_FLOAT_EQ(Band(5, 2).distortion_weight, g * g * 500000.0f);
}

TEST_F(QuantSetup, DerivedStyleSignalsTheLevel) {
    Start(64, 64, 10, 3, false, 1);
    ASSERT_EQ(RunSetup(), 0);
    // f = 2^-10: exponent 10 and mantissa 0; every band adds its level.
    EXPECT_EQ(tc().quant_exponent[0], 13);
    for (uint32_t r = 1; r <= 3; ++r)
        for (uint32_t b = 0; b < 3; ++b) {
            uint32_t idx = JP2_Tree_BandIndex(r, b);
            EXPECT_EQ(tc().quant_exponent[idx], int32_t(10 + 3 - r + 1));
            EXPECT_EQ(Band(r, b).Mb, int32_t(2 + 10 + 3 - r + 1 - 1));
        }
    EXPECT_EQ(Band(1, 2).step, JP2_Quant_BandStep(13, 0, 2, kJP2_BandHH));
}

// A 4-bit irreversible component quantises on the 8-bit base f = 1 / 256.
TEST_F(QuantSetup, LowDepthsShareTheEightBitBase) {
    Start(64, 64, 4, 2, false, 2);
    ASSERT_EQ(RunSetup(), 0);
    std::vector<int32_t> low(tc().quant_exponent, tc().quant_exponent + 7);
    jp2test::Compressor other(1);
    StartComponent(other, {.depth = 8, .levels = 2, .reversible = false, .style = 2});
    ASSERT_EQ(JP2_Quant_SetupEncoderTile(other.h, 1.0, 0), 0);
    const JP2_TileComponent &o = other.image()->tiles[0].components[0];
    EXPECT_EQ(low, std::vector<int32_t>(o.quant_exponent, o.quant_exponent + 7));
    EXPECT_EQ(std::vector<int32_t>(tc().quant_mantissa, tc().quant_mantissa + 7),
              std::vector<int32_t>(o.quant_mantissa, o.quant_mantissa + 7));
    // LL at level 2: g = (1 / 256) / 4.12241, exponent and mantissa as normalised.
    JP2_StepExponent se = JP2_Quant_Normalise(double(1.0f / 256) / double(4.12241f));
    EXPECT_EQ(tc().quant_exponent[0], se.exponent);
    EXPECT_EQ(tc().quant_mantissa[0], se.mantissa);
}

// With a size target (ratio R = 10), step mode 0: F = 5.5 at the two finest resolutions,
// 0.05 R = 0.5 raised to 1.0 at the others above LL, 1.0 at LL.
TEST_F(QuantSetup, SizeFactorStepModeZero) {
    Start(64, 64, 8, 4, false, 2);
    ASSERT_EQ(RunSetup(), 0);
    std::vector<float> plain = Steps();
    comp_.params()->rate_mode = 2;
    comp_.params()->target_size = 64 * 64 / 10;  // raw size 4096 bytes
    ASSERT_EQ(RunSetup(), 0);
    std::vector<float> sized = Steps();
    for (size_t i = 0; i < plain.size(); ++i) {
        uint32_t r = i == 0 ? 0 : uint32_t((i - 1) / 3 + 1);
        double ratio = double(sized[i]) / plain[i];
        double want = r >= 3 ? 0.55 * (4096.0f / 409) : 1.0;
        EXPECT_NEAR(ratio, want, want * 1e-3) << "band " << i;
    }
    // Regions of interest keep F at 1.
    comp_.image()->roi_count = 1;
    ASSERT_EQ(RunSetup(), 0);
    EXPECT_EQ(Steps(), plain);
}

TEST_F(QuantSetup, SizeFactorStepModeOne) {
    Start(64, 64, 8, 4, false, 2);
    ASSERT_EQ(RunSetup(), 0);
    std::vector<float> plain = Steps();
    comp_.params()->rate_mode = 2;
    comp_.params()->target_size = 4096 / 200;  // R ~ 200: 0.3 R = 60, clamped to 32
    comp_.image()->step_mode = 1;
    ASSERT_EQ(RunSetup(), 0);
    std::vector<float> sized = Steps();
    for (size_t i = 0; i < plain.size(); ++i) {
        uint32_t r = i == 0 ? 0 : uint32_t((i - 1) / 3 + 1);
        EXPECT_EQ(sized[i], r >= 3 ? plain[i] * 32 : plain[i]) << "band " << i;
    }
}

// Visual weighting with L = 3 weights the finest resolution with position 3 of the table;
// modes 8 and 9 read the positions in reverse.
TEST_F(QuantSetup, VisualWeights) {
    Start(64, 64, 8, 3, false, 2);
    ASSERT_EQ(RunSetup(), 0);
    float base_hh = Band(3, 2).distortion_weight, base_hl = Band(1, 0).distortion_weight;
    float base_ll = Band(0, 0).distortion_weight;
    comp_.image()->visual_weighting = 2;
    ASSERT_EQ(RunSetup(), 0);
    EXPECT_FLOAT_EQ(Band(3, 2).distortion_weight, base_hh * 0.727293f);  // HH position 3
    EXPECT_FLOAT_EQ(Band(1, 0).distortion_weight, base_hl * 1.0f);
    EXPECT_EQ(Band(0, 0).distortion_weight, base_ll);
    comp_.image()->visual_weighting = 8;  // mode 1 reversed: position 3 stays the middle
    ASSERT_EQ(RunSetup(), 0);
    EXPECT_FLOAT_EQ(Band(3, 2).distortion_weight, base_hh * 1.0f);
    comp_.image()->visual_weighting = 9;
    ASSERT_EQ(RunSetup(), 0);
    EXPECT_FLOAT_EQ(Band(1, 1).distortion_weight, base_hl * 0.178494f);  // LH position 1 of 5
    EXPECT_EQ(kJP2_VisualWeights[JP2_Quant_VisualModeIndex(9)].table[3][14], 1.0f);
    EXPECT_EQ(JP2_Quant_VisualModeIndex(6), -1);
    EXPECT_EQ(JP2_Quant_VisualModeIndex(0), -1);
}

TEST_F(QuantSetup, VisualWeightsSkipCoarseLevels) {
    Start(256, 256, 8, 7, false, 2);
    ASSERT_EQ(RunSetup(), 0);
    float coarse = Band(2, 0).distortion_weight, fine = Band(7, 2).distortion_weight,
          third = Band(3, 1).distortion_weight;
    comp_.image()->visual_weighting = 5;
    ASSERT_EQ(RunSetup(), 0);
    EXPECT_EQ(Band(2, 0).distortion_weight, coarse);                   // below the five finest
    EXPECT_FLOAT_EQ(Band(3, 1).distortion_weight, third * 0.593279f);  // position 1
    EXPECT_EQ(Band(7, 2).distortion_weight, fine * 0.0f);              // position 5 of HH
}

// Every precinct of a resolution receives the values of its band.
TEST_F(QuantSetup, AllPrecinctsAlike) {
    StartComponent(
        comp_, {.width = 128, .height = 128, .reversible = false, .style = 2, .precinct_exp = 4});
    ASSERT_EQ(RunSetup(), 0);
    const JP2_Resolution &res = tc().resolutions[5];
    ASSERT_GT(res.precincts_across * res.precincts_down, 1u);
    for (uint32_t i = 1; i < res.precincts_across * res.precincts_down; ++i)
        for (uint32_t b = 0; b < 3; ++b) {
            EXPECT_EQ(res.precincts[i].bands[b].step, res.precincts[0].bands[b].step);
            EXPECT_EQ(res.precincts[i].bands[b].Mb, res.precincts[0].bands[b].Mb);
            EXPECT_EQ(res.precincts[i].bands[b].distortion_weight,
                      res.precincts[0].bands[b].distortion_weight);
        }
}

// Guard bits left unset are chosen per tile-component: the fewest from two up with which every
// band's Mb holds the reach of its coefficients. Two hold 8 bits and more at usual levels (such
// files keep their bytes); low depths, where the lifting's roundings weigh more, take more;
// where seven are not enough (32 levels, more than the property takes) the exponents grow.
// Guard bits that are set stay.
TEST(QuantSetupReversible, GuardBitsHoldEveryCoefficient) {
    struct Row {
        int8_t depth;
        uint8_t levels;
        uint8_t guard_bits;  // kJP2_GuardBitsUnset: left to the quantiser
        uint8_t chosen;
    };
    const Row rows[] = {{8, 5, kJP2_GuardBitsUnset, 2},
                        {16, 8, kJP2_GuardBitsUnset, 2},
                        {28, 5, kJP2_GuardBitsUnset, 2},
                        {1, 0, kJP2_GuardBitsUnset, 2},
                        {1, 5, kJP2_GuardBitsUnset, 5},
                        {2, 3, kJP2_GuardBitsUnset, 4},
                        {1, 16, kJP2_GuardBitsUnset, 7},
                        {1, 32, kJP2_GuardBitsUnset, 7},
                        {1, 5, 1, 1},
                        {8, 5, 0, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << int(row.depth) << " bits, " << int(row.levels)
                                          << " levels, guard bits " << int(row.guard_bits));
        jp2test::Compressor c(1);
        StartComponent(c, {.depth = row.depth, .levels = row.levels, .guard_bits = row.guard_bits});
        ASSERT_EQ(JP2_Quant_SetupEncoderTile(c.h, 1.0, 0), 0);
        const JP2_TileComponent &tc = c.image()->tiles[0].components[0];
        EXPECT_EQ(tc.guard_bits, row.chosen);
        int32_t slack = INT32_MAX, raised = 0;
        for (uint32_t r = 0; r <= tc.levels; ++r) {
            for (uint32_t b = 0; b < tc.resolutions[r].band_count; ++b) {
                const uint32_t o = JP2_Tree_BandOrientation(r, b);
                const int32_t e = tc.quant_exponent[JP2_Tree_BandIndex(r, b)];
                const int32_t nominal = row.depth + (o == kJP2_BandLL   ? 0
                                                     : o == kJP2_BandHH ? 2
                                                                        : 1);
                const int32_t need = int32_t(JP2_Reversible_PlanesNeeded(
                    uint64_t(1) << (row.depth - 1), JP2_Tree_BandLevel(tc.levels, r), o));
                EXPECT_EQ(tc.resolutions[r].precincts[0].bands[b].Mb, tc.guard_bits + e - 1);
                if (row.guard_bits != kJP2_GuardBitsUnset || row.chosen < kJP2_MaxGuardBits) {
                    EXPECT_EQ(e, nominal);
                } else {
                    EXPECT_GE(e, nominal);
                }
                raised += e > nominal ? 1 : 0;
                if (row.guard_bits == kJP2_GuardBitsUnset)
                    slack = std::min(slack, tc.guard_bits + e - 1 - need);
            }
        }
        if (row.levels > kJP2_MaxLevels) EXPECT_GT(raised, 0);
        // Chosen guard bits above two are the fewest: one less leaves some band short.
        if (row.guard_bits == kJP2_GuardBitsUnset) {
            EXPECT_GE(slack, 0);
            if (row.chosen > kJP2_DefaultGuardBits) EXPECT_EQ(slack, 0);
        }
    }
}

// The RCT's difference components carry one bit more than the component depth, and their
// exponents say so; the first component keeps the exponents of its depth.
TEST(QuantSetupReversible, DifferenceComponentsCarryOneBitMore) {
    jp2test::Compressor c(3);
    for (uint32_t k = 0; k < 3; ++k) ASSERT_EQ(c.SetSize(k, 64, 64), 0);
    c.SetDepths(8);
    c.SetCallbacks();
    c.params()->color_space = JP2_COLOR_SRGB;
    ASSERT_EQ(c.StartImage(), 0);
    ASSERT_EQ(c.image()->tiles[0].use_mct, 1);
    ASSERT_EQ(JP2_Quant_SetupEncoderTile(c.h, 1.0, 0), 0);
    for (uint32_t k = 0; k < 3; ++k) {
        const JP2_TileComponent &tc = c.image()->tiles[0].components[k];
        const int32_t extra = k == 0 ? 0 : 1;
        EXPECT_EQ(tc.guard_bits, 2) << k;
        EXPECT_EQ(tc.quant_exponent[0], 8 + extra) << k;
        EXPECT_EQ(tc.quant_exponent[JP2_Tree_BandIndex(5, 0)], 9 + extra) << k;
        EXPECT_EQ(tc.quant_exponent[JP2_Tree_BandIndex(5, 2)], 10 + extra) << k;
    }
}

// 28-bit colour through the RCT at five levels: the difference components' coefficients could
// pass the 31 magnitude planes of the 32-bit lifting, whatever the guard bits. At three levels
// they stay within.
TEST(QuantSetupReversible, CoefficientsBeyondThirtyOneBitsAreRefused) {
    for (const uint8_t levels : {uint8_t(0), uint8_t(3), uint8_t(5)}) {
        jp2test::Compressor c(3);
        for (uint32_t k = 0; k < 3; ++k) ASSERT_EQ(c.SetSize(k, 16, 16), 0);
        c.SetDepths(28);
        c.SetCallbacks();
        c.params()->color_space = JP2_COLOR_SRGB;
        for (uint32_t k = 0; k < 3; ++k) c.params()->levels[0][k] = levels;
        ASSERT_EQ(c.StartImage(), 0);
        EXPECT_EQ(JP2_Quant_SetupEncoderTile(c.h, 1.0, 0), levels < 5 ? 0 : JP2_ERR_BIT_DEPTH);
    }
}

// Exponents beyond the 5 bits of QCD/QCC are refused, never wrapped.
TEST_F(QuantSetup, ExponentLimits) {
    Start(64, 64, 28, 16, false, 1);  // 28 + 16 > 31
    EXPECT_EQ(RunSetup(), JP2_ERR_LIMIT);
}

TEST_F(QuantSetup, ExtremeTargetIsRefused) {
    Start(512, 512, 16, 5, false, 2);
    comp_.params()->rate_mode = 2;
    comp_.params()->target_size = 1;  // R = 524288: the finest steps pass 2^0
    EXPECT_EQ(RunSetup(), JP2_ERR_LIMIT);
    comp_.image()->step_mode = 1;  // clamped at 32
    EXPECT_EQ(RunSetup(), 0);
}

// The decoder's steps from the exponents and mantissas equal the encoder's.
TEST_F(QuantSetup, DecoderStepsMatch) {
    for (uint8_t style : {uint8_t(1), uint8_t(2)}) {
        jp2test::Compressor c(1);
        StartComponent(c, {.width = 96,
                           .height = 80,
                           .depth = 12,
                           .levels = 4,
                           .reversible = false,
                           .style = style,
                           .guard_bits = 1});
        ASSERT_EQ(JP2_Quant_SetupEncoderTile(c.h, 1.0, 0), 0);
        JP2_TileComponent &t = c.image()->tiles[0].components[0];
        std::vector<float> steps;
        std::vector<int32_t> mbs;
        for (uint32_t r = 0; r <= 4; ++r)
            for (uint32_t b = 0; b < t.resolutions[r].band_count; ++b) {
                JP2_Band &band = t.resolutions[r].precincts[0].bands[b];
                steps.push_back(band.step);
                mbs.push_back(band.Mb);
                band.step = 0;
                band.Mb = -7;
            }
        if (style == 1)  // only LL is signalled
            for (int i = 1; i < 13; ++i) t.quant_exponent[i] = t.quant_mantissa[i] = 0;
        ASSERT_EQ(JP2_Quant_SetupDecoderTile(c.image(), 0), 0);
        size_t i = 0;
        for (uint32_t r = 0; r <= 4; ++r)
            for (uint32_t b = 0; b < t.resolutions[r].band_count; ++b, ++i) {
                EXPECT_EQ(t.resolutions[r].precincts[0].bands[b].step, steps[i]) << int(style);
                EXPECT_EQ(t.resolutions[r].precincts[0].bands[b].Mb, mbs[i]) << int(style);
            }
    }
}

}  // namespace
