// The block reducer: a plain average of the page over blocks of f x f pixels, rounded half up,
// for the thumbnail and preview channels.
#pragma once

#include "mrc/layer_blocks.h"

struct JPM_Reducer : JPM_Block_Grid {};

// Reads the page geometry through the segmenter's getters; JPM_ERR_NO_MEMORY with
// nothing left allocated.
int JPM_Reducer_Create(JPM_Reducer **out, JPM_Memory_Context *memory, const JPM_Segmenter *seg,
                       JPM_Seg_Sink sink, void *user, uint32_t factor);
// Page row a (null past the page); 0 or the sink's result.
int JPM_Reducer_Put_Line(JPM_Reducer *reducer, uint64_t a, const uint8_t *row);
int JPM_Reducer_Free(JPM_Reducer **reducer, JPM_Memory_Context *memory);

// Set-up shared with the background of the mode without text: f page rows, flush f - 1, the
// output row ahead of the ring in `work`. Returns the work block's size (JPM_BLOCK_SIZE_LIMIT when
// too large).
uint64_t JPM_Block_Average_Init(JPM_Block_Grid *grid, const JPM_Segmenter *seg, uint32_t f,
                                JPM_Seg_Sink sink, void *user);
void JPM_Block_Average_Layout(JPM_Block_Grid *grid);
