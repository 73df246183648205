// The decoder's quantiser set-up of one tile (ISO/IEC 15444-1 E.1.1).
#pragma once

#include <cstdint>

#include "jp2/common/coding_tree.h"

// Decoder: for every component and band of tile t, derives the exponents of a style-1
// tile-component from its LL entry, then every band's step and Mb (guard bits + exponent - 1).
// Returns 0, or JP2_ERR_SYNTAX when a derived exponent is negative or an Mb lies outside
// 0..31; the inputs come from files.
int32_t JP2_Quant_SetupDecoderTile(JP2_Image *image, uint32_t t);
