// The encoder's coding tree: sized and laid out in the image workspace at image start from the
// per-tile tables of the coding parameters.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// Builds the zero-coding and sign tables into the image record and reports the bytes the
// coding tree needs. Returns 0 or the walk's error.
int32_t JP2_Image_SizeTree(JP2_Compressor *handle, uint64_t *size);
// Resets the coded-byte pool, computes the regions on the reference grid and lays the tree
// out at the 16-aligned, zeroed address. Returns 0 or the walk's error.
int32_t JP2_Image_BuildTree(JP2_Compressor *handle, uint8_t *address, uint64_t *used);
