// The foreground generator: one sample per block of f x f pixels carrying the colour of the
// text, the mean of the block's text pixels; blocks with too little text take the colour of
// heavier neighbours in two passes, so the layer stays smooth where the mask hides it.
#pragma once

#include "mrc/layer_blocks.h"

struct JPM_Foreground : JPM_Block_Layer {};

// Reads the page geometry through the segmenter's getters; JPM_ERR_NO_MEMORY with
// nothing left allocated.
int JPM_Foreground_Create(JPM_Foreground **out, JPM_Memory_Context *memory,
                          const JPM_Segmenter *seg, JPM_Seg_Sink sink, void *user, uint32_t factor);
// The same as the twin of a background generator `lead` at its factor: it keeps no page rows,
// its estimate comes from the lead's pass over the lead's rows, and the lead steps it.
int JPM_Foreground_Create_Twin(JPM_Foreground **out, JPM_Memory_Context *memory,
                               const JPM_Segmenter *seg, JPM_Seg_Sink sink, void *user,
                               JPM_Block_Layer *lead);
// Page row a with its class row; flushes the last block rows after row h - 1. 0 or the sink's
// result.
int JPM_Foreground_Put_Line(JPM_Foreground *fg, uint64_t a, const uint8_t *row,
                            const uint8_t *classes);
int JPM_Foreground_Free(JPM_Foreground **fg, JPM_Memory_Context *memory);

// Steps on one block row; the colour forms apply the grey rule per component.
void JPM_Foreground_Estimate_Color(JPM_Block_Layer *fg, uint32_t q);
void JPM_Foreground_Fill_Grey(JPM_Block_Layer *fg, uint32_t r);
void JPM_Foreground_Fill_Color(JPM_Block_Layer *fg, uint32_t r);
void JPM_Foreground_Emit_Grey(JPM_Block_Layer *fg, uint32_t r);
void JPM_Foreground_Emit_Color(JPM_Block_Layer *fg, uint32_t r);
