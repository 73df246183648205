// The component transforms of ISO/IEC 15444-1 Annex G and the intake of one input row: unpack,
// transform components 0 to 2 together, hand each row to its line transform or 0-level feed.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// The reversible transform in place: R, G, B become Y = floor((R + 2G + B) / 4), U = B - G,
// V = R - G.
void JP2_MCT_ForwardRCT(int32_t *r, int32_t *g, int32_t *b, uint32_t n);
// The irreversible transform in place, in double precision, each result rounded to float.
void JP2_MCT_ForwardICT(float *r, float *g, float *b, uint32_t n);

// Takes the row now in the row buffer for (tile, component); y is its row on the reference
// grid. With the component transform, components 0 and 1 wait for component 2 of the same row.
// 0, JP2_ERR_BIT_DEPTH, JP2_ERR_INTERNAL without a line state, or the first error of a feed or
// line transform.
int32_t JP2_Compress_TakeLine(JP2_Compressor *compressor, uint32_t tile, uint32_t component,
                              uint32_t y);
