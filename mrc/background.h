// The background generator: one sample per block of f x f pixels, the page with the text taken
// out. Each block takes the mean of its non-text pixels; blocks covered by text take the colour
// of the surrounding background in two passes. Without text (the image mode) it is the plain
// block average.
#pragma once

#include "mrc/layer_blocks.h"

struct JPM_Background : JPM_Block_Layer {
    uint8_t plain;  // the image mode: a block average without class rows
};

// Reads the page geometry and mode through the segmenter's getters; JPM_ERR_NO_MEMORY with
// nothing left allocated.
int JPM_Background_Create(JPM_Background **out, JPM_Memory_Context *memory,
                          const JPM_Segmenter *seg, JPM_Seg_Sink sink, void *user, uint32_t factor);
// Page row a with its class row; flushes after row h - 1. 0 or the sink's result.
int JPM_Background_Put_Line(JPM_Background *bg, const JPM_Segmenter *seg, uint64_t a,
                            const uint8_t *row, const uint8_t *classes);
int JPM_Background_Free(JPM_Background **bg, JPM_Memory_Context *memory);

// Steps on one block row; the colour forms apply the grey rule per component.
void JPM_Background_Estimate_Color(JPM_Block_Layer *bg, uint32_t q);
void JPM_Background_Fill_Grey(JPM_Block_Layer *bg, uint32_t r);
void JPM_Background_Fill_Color(JPM_Block_Layer *bg, uint32_t r);
void JPM_Background_Emit_Grey(JPM_Block_Layer *bg, uint32_t r);
void JPM_Background_Emit_Color(JPM_Block_Layer *bg, uint32_t r);
