// The per-row step of the decoder: polls the abort callback, has the row producers make one
// row of a tile-component, undoes the component transform, converts float samples to integers,
// level-shifts and clamps, reduces or expands, packs and delivers the row through the caller's
// output callback. Also the image's output buffers, laid out once per image.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"

// The image's output buffers; the block starts with this record.
struct JP2_OutputRows {
    uint32_t *origin_x, *origin_y;  // per component: its origin at the current scale
    int32_t **stores;               // per component: the previous row (expansion) or the band store
    uint32_t store_rows;            // rows of a band store
    int32_t *resampled;             // expanded rows or the reduced row
    int32_t *int_rows[3];           // components 0 to 2 under the reversible transform
    float *float_rows[3];           // and under the irreversible one
};

// Sizes and lays out the output buffers by the widest real tile: 0, JP2_ERR_NO_MEMORY or
// JP2_ERR_LIMIT. Free releases them (null is ignored) and clears the packed row.
int32_t JP2_Output_AllocRows(JP2_Decompressor *decoder);
int32_t JP2_Output_LayoutRows(JP2_Decompressor *decoder, JP2_Carver *carver);
int32_t JP2_Output_FreeRows(JP2_Decompressor *decoder);

// One row of component c of tile t: 0, JP2_ERR_ABORTED, or the result of a producer or of the
// output callback.
int32_t JP2_Decode_Row(JP2_Decompressor *decoder, uint32_t t, uint32_t c);

// Output of one component row without the component transform, and of the three rows under it.
int32_t JP2_Output_IntRow(JP2_Decompressor *decoder, uint32_t t, uint32_t c);
int32_t JP2_Output_FloatRow(JP2_Decompressor *decoder, uint32_t t, uint32_t c);
int32_t JP2_Output_InverseRCT(JP2_Decompressor *decoder, uint32_t t, uint32_t c);
int32_t JP2_Output_InverseICT(JP2_Decompressor *decoder, uint32_t t, uint32_t c);

// Whether tile t's rows of components 0 to 2 go through the inverse component transform: its
// own COD flag, on three components that agree in depth, sub-sampling and size.
bool JP2_Output_TileTransform(const JP2_Decompressor *decoder, uint32_t t);

// Calls the output callback with (row, current output channel, y, x, width, user value); a
// row of no samples is not delivered.
int32_t JP2_Callback_DeliverRow(JP2_Decompressor *decoder, void *row, uint32_t width, uint32_t y,
                                uint32_t x);
