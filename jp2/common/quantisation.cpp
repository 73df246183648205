/*
 * Turns step sizes into exponent and mantissa and back, and prepares a tile's bands for the
 * decoder. JP2_Quant_SetupDecoderTile hands each component to SetupDecoderComponent, which writes
 * Mb and step into the bands of every precinct, so the resolutions, precincts and quantisation
 * values must be in place before the call.
 */
#include "jp2/common/quantisation.h"

#include <cmath>

#include "jp2_codec.h"

JP2_StepExponent JP2_Quant_Normalise(double v) {
    int32_t e = 0;
    while (v >= 2.0) {
        v *= 0.5;
        --e;
    }
    while (v < 1.0) {
        v *= 2.0;
        ++e;
    }
    int32_t mantissa = int32_t(std::floor((v - 1.0) * 2048.0 + 0.5));
    // For example 1.9999 rounds to 2048, which becomes mantissa 0 with e = -1, that is 2.0.
    if (mantissa == 2048) {
        mantissa = 0;
        --e;
    }
    return {e, mantissa};
}

float JP2_Quant_BandStep(int32_t exponent, int32_t mantissa, uint32_t guard_bits,
                         uint32_t orientation) {
    int32_t k = orientation == kJP2_BandLL ? 32 : (orientation == kJP2_BandHH ? 34 : 33);
    // An LL band with 2 guard bits and exponent 10 gets 32 - 2 - 10 = 20, so the step is scaled by
    // 2^20.
    int32_t shift = k - int32_t(guard_bits) - exponent;
    float step = 1.0f + float(mantissa) / 2048.0f;
    for (; shift > 0; --shift) step *= 2.0f;
    for (; shift < 0; ++shift) step *= 0.5f;
    return step;
}

namespace {

// Exponent, step and Mb of every band of one tile-component, from its stored exponents and
// mantissas (ISO/IEC 15444-1 E.1.1).
int32_t SetupDecoderComponent(JP2_TileComponent *tc) {
    const int32_t g = tc->guard_bits;
    // The level limit keeps 1 + 3 * levels band entries within the quantisation arrays.
    if (tc->quant_style > 2 || tc->levels > (kJP2_QuantEntries - 1) / 3) return JP2_ERR_SYNTAX;
    for (uint32_t r = 0; r <= tc->levels; ++r) {
        JP2_Resolution *res = &tc->resolutions[r];
        for (uint32_t b = 0; b < res->band_count; ++b) {
            uint32_t idx = JP2_Tree_BandIndex(r, b);
            // Style 1 carries values for entry 0 alone and the rest are derived: exponent 10 there
            // gives 10 at r = 1, 9 at r = 2 and 8 at r = 3.
            if (tc->quant_style == 1 && r > 0) {
                tc->quant_exponent[idx] = tc->quant_exponent[0] - int32_t(r) + 1;
                tc->quant_mantissa[idx] = tc->quant_mantissa[0];
            }
            int32_t exponent = tc->quant_exponent[idx];
            int32_t mb = g + exponent - 1;
            if (exponent < 0 || mb < 0 || mb > kJP2_MaxMb) return JP2_ERR_SYNTAX;
            float step = tc->quant_style == 0
                             ? 1.0f
                             : JP2_Quant_BandStep(exponent, tc->quant_mantissa[idx], uint32_t(g),
                                                  JP2_Tree_BandOrientation(r, b));
            uint64_t count = uint64_t(res->precincts_across) * res->precincts_down;
            for (uint64_t i = 0; i < count; ++i) {
                JP2_Band *band = &res->precincts[i].bands[b];
                band->Mb = mb;
                band->step = step;
            }
        }
    }
    return 0;
}

}  // namespace

int32_t JP2_Quant_SetupDecoderTile(JP2_Image *image, uint32_t t) {
    JP2_Tile *tile = JP2_Image_Tile(image, t);
    if (!tile || !tile->components) return 0;
    for (uint32_t c = 0; c < image->Csiz; ++c) {
        int32_t rc = SetupDecoderComponent(&tile->components[c]);
        if (rc != 0) return rc;
    }
    return 0;
}
