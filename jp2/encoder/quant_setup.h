// The encoder's quantiser set-up for one tile: exponents and mantissas for QCD/QCC, every band's
// Mb, float step and distortion weight (ISO/IEC 15444-1 E.1).
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// Visual weights of the modes of the visual-weighting property, by table (0..2 components 0..2
// under the component transform, 3 any other component) and value 5b + o - 1 (b = 0 HL, 1 LH,
// 2 HH; o = 1..5 from the coarsest to the finest of the five finest resolutions).
struct JP2_VisualWeightMode {
    float table[4][15];
};
// Index of a mode's tables: modes 1..5, 8, 9; -1 for any other mode.
int32_t JP2_Quant_VisualModeIndex(uint32_t mode);
extern const JP2_VisualWeightMode kJP2_VisualWeights[7];

// Fills the quantisation values of every tile-component and band of tile t with base step x.
// Reversible tile-components whose guard bits the caller left unset get the fewest guard bits
// (from kJP2_DefaultGuardBits up) with which every band's Mb holds the reach of its
// coefficients. Returns 0, JP2_ERR_LIMIT when an exponent does not fit the 5-bit field of
// QCD/QCC, or JP2_ERR_BIT_DEPTH when reversible coefficients may need more than 31 magnitude
// bits.
int32_t JP2_Quant_SetupEncoderTile(JP2_Compressor *handle, double x, uint32_t t);
