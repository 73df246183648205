// The code-block feeds of the line transforms: finished subband rows are copied into the
// code-blocks of their precincts, and every row of code-blocks is coded by Tier-1 as soon as
// its last row has arrived.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// Distributes lines first .. end - 1 of a reversible tile-component's strip buffer (rows of the
// tile-component's width, interleaved subbands) into the code-blocks of every band. 0, the first
// error of Tier-1, JP2_ERR_GUARD_BITS when a coefficient needs more magnitude planes than its
// band's Mb (checked before any region shift), or JP2_ERR_INTERNAL when a band row finds no
// code-block row to take it.
int32_t JP2_DWT_ScatterInt(JP2_Compressor *compressor, const int32_t *strip, uint32_t tile,
                           uint32_t component, uint32_t end, uint32_t first);

// The same for an irreversible tile-component: the rows - skip consecutive ring rows from
// first_row, which holds row `skip` of strip k, grid row y0 - phase + k 2^L + skip.
int32_t JP2_DWT_ScatterFloat(JP2_Compressor *compressor, const float *first_row, uint32_t tile,
                             uint32_t component, uint32_t strip_index, uint32_t rows,
                             uint32_t skip);

// The feeds of tile-components without decomposition levels: one row of the tile-component's
// width into the current code-block row; y is the row on the reference grid, for the
// region-of-interest test. 0, the Tier-1 error or JP2_ERR_INTERNAL as above.
int32_t JP2_Feed_RowToBlocksInt(JP2_Compressor *compressor, const int32_t *row, uint32_t tile,
                                uint32_t component, uint32_t y);
int32_t JP2_Feed_RowToBlocksFloat(JP2_Compressor *compressor, const float *row, uint32_t tile,
                                  uint32_t component, uint32_t y);
