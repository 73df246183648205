// Input rows of the caller, packed by bit depth, into level-shifted integers or scaled floats.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// Unpacks the row buffer (the tile-component's width of samples in one-, two- or four-byte
// containers by depth, in the input byte order) into level-shifted integers. Bits above the
// depth are ignored. 0 or JP2_ERR_BIT_DEPTH for a depth of 0 or above 32.
int32_t JP2_Input_UnpackInt(JP2_Compressor *compressor, int32_t *destination, uint32_t tile,
                            uint32_t component);

// Unpacks into the integer scratch row, then writes floats of the values times 2^(32 - g - d)
// (unscaled when that exponent is negative). 0 or JP2_ERR_BIT_DEPTH.
int32_t JP2_Input_UnpackFloat(JP2_Compressor *compressor, int32_t *scratch, float *destination,
                              uint32_t tile, uint32_t component);
