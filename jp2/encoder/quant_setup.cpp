#include "jp2/encoder/quant_setup.h"

#include <cmath>
#include <cstdlib>

#include "jp2/common/quantisation.h"
#include "jp2/encoder/param_setup.h"
#include "jp2/encoder/reversible_range.h"

namespace {

// Visual weights as given per mode: for the tables component 0, 1, 2 and other, the five HL
// values (LH equals HL) and the five HH values, from the coarsest to the finest position.
struct GivenMode {
    float hl[4][5];
    float hh[4][5];
};

constexpr GivenMode kGivenModes[5] = {
    {{{1, 1, 1, 0.998276f, 0.756353f},
      {0.883196f, 0.793487f, 0.650482f, 0.450739f, 0.230503f},
      {0.910877f, 0.841032f, 0.725657f, 0.552901f, 0.336166f},
      {1, 1, 1, 1, 0.560805f}},
     {{1, 1, 1, 0.996555f, 0.573057f},
      {0.833582f, 0.712295f, 0.5317f, 0.309177f, 0.113786f},
      {0.872378f, 0.77618f, 0.625103f, 0.418938f, 0.200507f},
      {1, 1, 1, 0.727172f, 0.284173f}}},
    {{{1, 1, 1, 0.861593f, 0.307191f},
      {0.818766f, 0.689404f, 0.501652f, 0.280068f, 0.097816f},
      {0.860885f, 0.757626f, 0.598537f, 0.388492f, 0.177435f},
      {1, 1, 1, 0.560841f, 0.178494f}},
     {{1, 1, 1, 0.742342f, 0.10892f},
      {0.745875f, 0.57922f, 0.362279f, 0.15229f, 0.031179f},
      {0.803172f, 0.665591f, 0.470893f, 0.248566f, 0.07713f},
      {1, 1, 0.727293f, 0.284193f, 0.043631f}}},
    {{{1, 1, 0.921045f, 0.410628f, 0.038487f},
      {0.717086f, 0.539437f, 0.319773f, 0.124021f, 0.023308f},
      {0.780091f, 0.631632f, 0.428659f, 0.211871f, 0.060277f},
      {1, 1, 0.564344f, 0.179609f, 0.014774f}},
     {{1, 1, 0.848324f, 0.18276f, 0.003075f},
      {0.613777f, 0.403353f, 0.185609f, 0.044771f, 0.003413f},
      {0.695128f, 0.509729f, 0.287593f, 0.100658f, 0.014977f},
      {1, 0.731668f, 0.285968f, 0.043903f, 0.000573f}}},
    {{{1, 0.951229f, 0.501542f, 0.070128f, 4.3e-05f},
      {0.567095f, 0.346406f, 0.144092f, 0.031463f, 0.000749f},
      {0.657409f, 0.45974f, 0.24371f, 0.077397f, 0.004577f},
      {1, 0.575745f, 0.183237f, 0.015072f, 3.3e-05f}},
     {{1, 0.900781f, 0.237027f, 0.008359f, 0},
      {0.432599f, 0.211377f, 0.05741f, 0.005092f, 1.8e-05f},
      {0.535863f, 0.317839f, 0.12051f, 0.020833f, 0.000306f},
      {0.746449f, 0.291745f, 0.04479f, 0.000585f, 0}}},
    {{{0.970446f, 0.55429f, 0.094663f, 0.000143f, 0},
      {0.371523f, 0.159246f, 0.037293f, 0.001064f, 1e-06f},
      {0.483312f, 0.264008f, 0.090826f, 0.006178f, 2.6e-05f},
      {0.593279f, 0.188818f, 0.015531f, 3.4e-05f, 0}},
     {{0.928214f, 0.269933f, 0.013781f, 1e-06f, 0},
      {0.228982f, 0.066701f, 0.006873f, 3.2e-05f, 0},
      {0.337494f, 0.135874f, 0.025959f, 0.000456f, 0},
      {0.30063f, 0.046154f, 0.000602f, 0, 0}}},
};

// Expands a given mode into HL, LH, HH runs of five; `reversed` gives modes 8 and 9.
constexpr JP2_VisualWeightMode Expand(const GivenMode &m, bool reversed) {
    JP2_VisualWeightMode out{};
    for (int t = 0; t < 4; ++t) {
        for (int o = 0; o < 5; ++o) {
            int from = reversed ? 4 - o : o;
            out.table[t][o] = m.hl[t][from];
            out.table[t][5 + o] = m.hl[t][from];
            out.table[t][10 + o] = m.hh[t][from];
        }
    }
    return out;
}

constexpr float kRefSize = 500000.0f;  // scale of the distortion weights

// The band's quantisation values before they are copied into its precincts.
struct BandQuant {
    int32_t exponent;
    int32_t mantissa;
    float step;
    float weight;
};

struct ComponentContext {
    const JP2_Compressor *handle;
    const JP2_Tile *tile;
    const JP2_TileComponent *tc;
    uint32_t tile_index;
    uint32_t c;
    uint32_t depth;
    uint64_t raw_size;  // S: raw bytes of the tile under a size target, else 0
    double x;
};

// Whether the caller left the tile-component's guard bits to the quantiser.
bool GuardBitsUnset(const ComponentContext &cc) {
    return cc.handle->params->guard_bits[cc.tile_index][cc.c] == kJP2_GuardBitsUnset;
}

// Whether the component is one of the two difference components of the RCT, whose samples
// carry one bit more than the component's depth.
bool DifferenceComponent(const ComponentContext &cc) {
    return cc.tile->use_mct && cc.tc->reversible && cc.c >= 1 && cc.c < 3;
}

// The band's nominal dynamic range: the depth of the samples the lifting starts from plus log2
// of the band's gain (E.1.1.1).
int32_t NominalExponent(const ComponentContext &cc, uint32_t o) {
    const uint32_t range_depth = cc.depth + (DifferenceComponent(cc) ? 1 : 0);
    const double gain = o == kJP2_BandLL ? 1.0 : o == kJP2_BandHH ? 4.0 : 2.0;
    double v = std::ldexp(gain, int(range_depth));
    int32_t e = 0;
    while (v < 1.0) {
        v *= 2.0;
        --e;
    }
    while (v > 1.1) {
        v *= 0.5;
        ++e;
    }
    return e;
}

// Style 0: the nominal exponent, raised to `least` where the guard bits alone cannot give the
// band the planes its coefficients need.
BandQuant Reversible(const ComponentContext &cc, uint32_t o, const JP2_Band &gains, int32_t least) {
    const int32_t e = NominalExponent(cc, o);
    float g = gains.synthesis_gain / std::ldexp(1.0f, int(cc.depth));
    return {e > least ? e : least, 0, 1.0f, g * g * kRefSize};
}

// The magnitude bit-planes that hold every coefficient of band orientation o at resolution r of
// a reversible tile-component.
uint32_t PlanesNeeded(const ComponentContext &cc, uint32_t r, uint32_t o) {
    const uint64_t m = JP2_Reversible_SampleRange(cc.depth, DifferenceComponent(cc));
    return JP2_Reversible_PlanesNeeded(m, JP2_Tree_BandLevel(cc.tc->levels, r), o);
}

// Guard bits of a reversible tile-component. Set by the caller, they stay (a coefficient they
// cannot hold fails the coding of its code-block); left to the quantiser, they become the
// fewest from kJP2_DefaultGuardBits up with which every band's planes hold its coefficients
// (a band that needs more than kJP2_MaxGuardBits gets a larger exponent instead).
// JP2_ERR_BIT_DEPTH when a coefficient may not fit the 32-bit integers of the lifting.
int32_t ReversibleGuardBits(const ComponentContext &cc, uint8_t *guard_bits) {
    const JP2_TileComponent *tc = cc.tc;
    int32_t most = kJP2_DefaultGuardBits;
    for (uint32_t r = 0; r <= tc->levels; ++r) {
        for (uint32_t b = 0; b < tc->resolutions[r].band_count; ++b) {
            const uint32_t o = JP2_Tree_BandOrientation(r, b);
            const uint32_t planes = PlanesNeeded(cc, r, o);
            if (planes > kJP2_MaxCodedPlanes) return JP2_ERR_BIT_DEPTH;
            const int32_t g = int32_t(planes) - NominalExponent(cc, o) + 1;
            most = g > most ? g : most;
        }
    }
    if (GuardBitsUnset(cc))
        *guard_bits = uint8_t(most < kJP2_MaxGuardBits ? most : kJP2_MaxGuardBits);
    else
        *guard_bits = tc->guard_bits;
    return 0;
}

// Base value of the irreversible styles: depths below 8 use the 8-bit base.
double BaseStep(const ComponentContext &cc) {
    return cc.depth >= 8 ? cc.x / std::ldexp(1.0, int(cc.depth)) : cc.x * 0.00390625;
}

// Style 1: the LL value is signalled, every other band follows from its level (E.1.1.2).
BandQuant Derived(const ComponentContext &cc, uint32_t r, uint32_t o, const JP2_Band &gains) {
    JP2_StepExponent base = JP2_Quant_Normalise(BaseStep(cc));
    int32_t exponent = int32_t(JP2_Tree_BandLevel(cc.tc->levels, r)) + base.exponent;
    float value = std::ldexp(1.0f + float(base.mantissa) / 2048.0f, -exponent);
    float w = value * gains.weighted_gain;
    return {exponent, base.mantissa,
            JP2_Quant_BandStep(exponent, base.mantissa, cc.tc->guard_bits, o), w * w * kRefSize};
}

// Size factor of resolution r under a size target: coarser steps at the finest resolutions.
float SizeFactor(const ComponentContext &cc, uint32_t r) {
    const JP2_Image *im = cc.handle->image;
    if (cc.raw_size == 0 || im->roi_count != 0) return 1.0f;
    const float ratio = float(cc.raw_size) / float(cc.handle->params->target_size);
    const int32_t L = cc.tc->levels, ri = int32_t(r);
    const bool finest = ri == L || ri == L - 1;
    float f = 1.0f;
    if (im->step_mode == 1) {
        if (finest && double(ratio) > 5.0) f = 0.3f * ratio;
    } else if (finest) {
        f = double(ratio) >= 10.0 ? 0.55f * ratio : 0.367f * ratio + 0.5f;
    } else if (r > 0) {
        f = 0.05f * ratio;
    }
    if (im->visual_weighting == 8 || im->visual_weighting == 9) f *= 0.5f;
    if (double(f) < 1.0) f = 1.0f;
    if (im->step_mode == 1 && double(f) > 32.0) f = 32.0f;
    return f;
}

// Style 2: every band signalled, from its synthesis gain and the size factor (E.1.1.2).
BandQuant Expounded(const ComponentContext &cc, uint32_t r, uint32_t o, const JP2_Band &gains) {
    float f = float(BaseStep(cc));
    double gb = double(f) / double(gains.synthesis_gain) * double(SizeFactor(cc, r));
    JP2_StepExponent se = JP2_Quant_Normalise(gb);
    float w = float(gb) * gains.weighted_gain;
    return {se.exponent, se.mantissa,
            JP2_Quant_BandStep(se.exponent, se.mantissa, cc.tc->guard_bits, o), w * w * kRefSize};
}

// The visual weight of band orientation o at resolution r, 1 where none applies.
float VisualWeight(const ComponentContext &cc, uint32_t r, uint32_t o) {
    int32_t mode = JP2_Quant_VisualModeIndex(cc.handle->image->visual_weighting);
    if (mode < 0) return 1.0f;
    int32_t L = cc.tc->levels;
    int32_t position = L <= 5 ? int32_t(r) : int32_t(r) - L + 5;
    if (position <= 0) return 1.0f;
    uint32_t table = cc.tile->use_mct && cc.c < 3 ? cc.c : 3;
    return kJP2_VisualWeights[mode].table[table][5 * (o - 1) + uint32_t(position) - 1];
}

// Raw bytes of the tile's samples, used by the size factor only under a size target.
uint64_t RawTileSize(const JP2_Compressor *handle, const JP2_Tile *tile) {
    const JP2_Params *p = handle->params;
    if (p->target_size == 0 || p->rate_mode != 2) return 0;
    uint64_t s = 0;
    for (uint32_t c = 0; c < handle->image->Csiz; ++c) {
        const JP2_TileComponent &tc = tile->components[c];
        uint64_t d = uint64_t(std::abs(int32_t(handle->image->depth[c])));
        s += uint64_t(tc.height) * d * tc.width / 8;
    }
    return s;
}

int32_t SetupComponent(const ComponentContext &cc) {
    JP2_TileComponent *tc = &cc.tile->components[cc.c];
    // Reversible: the guard bits first. Where they are chosen here, a band they leave short of
    // planes takes the exponent `least` instead of its nominal one.
    const bool reversible = tc->quant_style == 0;
    const bool chosen = GuardBitsUnset(cc);
    if (reversible) {
        uint8_t g = 0;
        const int32_t rc = ReversibleGuardBits(cc, &g);
        if (rc != 0) return rc;
        tc->guard_bits = g;
    }
    for (uint32_t r = 0; r <= tc->levels; ++r) {
        JP2_Resolution *res = &tc->resolutions[r];
        uint32_t nb = JP2_Tree_BandLevel(tc->levels, r);
        for (uint32_t b = 0; b < res->band_count; ++b) {
            uint32_t o = JP2_Tree_BandOrientation(r, b);
            JP2_Band gains{};
            JP2_Tree_SetBandGains(&gains, o, nb, tc->reversible != 0, cc.tile->use_mct != 0, cc.c);
            const int32_t least =
                reversible && chosen ? int32_t(PlanesNeeded(cc, r, o)) - tc->guard_bits + 1 : 0;
            BandQuant q = reversible             ? Reversible(cc, o, gains, least)
                          : tc->quant_style == 1 ? Derived(cc, r, o, gains)
                                                 : Expounded(cc, r, o, gains);
            // QCD and QCC hold the exponent in 5 bits.
            if (q.exponent < 0 || q.exponent > kJP2_MaxQuantExponent) return JP2_ERR_LIMIT;
            uint32_t idx = JP2_Tree_BandIndex(r, b);
            tc->quant_exponent[idx] = q.exponent;
            tc->quant_mantissa[idx] = q.mantissa;
            float weight = q.weight * VisualWeight(cc, r, o);
            int32_t mb = int32_t(tc->guard_bits) + q.exponent - 1;
            uint64_t count = uint64_t(res->precincts_across) * res->precincts_down;
            for (uint64_t i = 0; i < count; ++i) {
                JP2_Band *band = &res->precincts[i].bands[b];
                band->Mb = mb;
                band->step = q.step;
                band->distortion_weight = weight;
            }
        }
    }
    return 0;
}

}  // namespace

const JP2_VisualWeightMode kJP2_VisualWeights[7] = {
    Expand(kGivenModes[0], false), Expand(kGivenModes[1], false), Expand(kGivenModes[2], false),
    Expand(kGivenModes[3], false), Expand(kGivenModes[4], false), Expand(kGivenModes[0], true),
    Expand(kGivenModes[1], true)};

int32_t JP2_Quant_VisualModeIndex(uint32_t mode) {
    if (mode >= 1 && mode <= 5) return int32_t(mode) - 1;
    if (mode == 8 || mode == 9) return int32_t(mode) - 3;
    return -1;
}

int32_t JP2_Quant_SetupEncoderTile(JP2_Compressor *handle, double x, uint32_t t) {
    const JP2_Tile *tile = handle ? JP2_Image_Tile(handle->image, t) : nullptr;
    if (!tile || !tile->components) return 0;
    const JP2_Image *im = handle->image;
    const uint64_t raw = RawTileSize(handle, tile);
    for (uint32_t c = 0; c < im->Csiz; ++c) {
        const JP2_TileComponent *tc = &tile->components[c];
        uint32_t depth = uint32_t(std::abs(int32_t(im->depth[c])));
        ComponentContext cc{handle, tile, tc, t, c, depth, raw, x};
        int32_t rc = SetupComponent(cc);
        if (rc != 0) return rc;
    }
    return 0;
}
