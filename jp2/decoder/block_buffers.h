// Code-block value buffers of a tile and the gathering of decoded code-block rows into the
// in-place subband layout of the inverse wavelets. Code-blocks are decoded lazily, the first
// time one of their rows is needed; a band is read code-block row after code-block row, so all
// the code-block rows of a precinct column share one buffer per code-block column, and the
// buffers follow the tile's width, not its height.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"

// Lays out the tile's block area: per precinct column of every band of every synthesised
// resolution one buffer per code-block column, of the column's width times the largest
// code-block height of the precinct column rounded up to 4, and the Tier-1 work area for the
// tile's largest code-block. 0, JP2_ERR_NO_MEMORY or
// JP2_ERR_LIMIT (past the decoder's ceiling).
int32_t JP2_Decode_AllocBlockBuffers(JP2_Decompressor *decoder, uint32_t t);
// Sizes (null base) or carves the block area on the carver.
int32_t JP2_Decode_LayoutBlockBuffers(JP2_Decompressor *decoder, uint32_t t, JP2_Carver *carver);
// Releases the block area; the release callback's result.
int32_t JP2_Decode_FreeBlockBuffers(JP2_Decompressor *decoder, uint32_t t);

// Fills target rows [start_row, end_row) of a tile-component's buffer (row stride its width),
// whose first row lies at absolute row y: cleared, then every band of every synthesised
// resolution written at its residues and spacing. 0 or a Tier-1 result.
int32_t JP2_Decode_GatherInt(JP2_Decompressor *decoder, int32_t *target, uint32_t t, uint32_t c,
                             uint32_t end_row, uint32_t start_row, uint64_t y);
int32_t JP2_Decode_GatherFloat(JP2_Decompressor *decoder, float *target, uint32_t t, uint32_t c,
                               uint32_t end_row, uint32_t start_row, uint64_t y);

// One row of a tile-component without decomposition levels, straight from its code-blocks.
int32_t JP2_Decode_RowFromBlocksInt(JP2_Decompressor *decoder, int32_t *target, uint32_t t,
                                    uint32_t c);
int32_t JP2_Decode_RowFromBlocksFloat(JP2_Decompressor *decoder, float *target, uint32_t t,
                                      uint32_t c);
