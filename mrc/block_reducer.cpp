/*
 * Sets up and feeds a block grid that averages f x f pixels, with one output row and a ring of f
 * page rows in a single work block. Creation sizes that block from a probe on the stack and lays
 * out the pointers afterwards; page rows then go through the shared averaging step.
 */
#include "mrc/block_reducer.h"

uint64_t JPM_Block_Average_Init(JPM_Block_Grid *grid, const JPM_Segmenter *seg, uint32_t f,
                                JPM_Seg_Sink sink, void *user) {
    JPM_Block_Grid_Init(grid, seg, f, f, uint64_t(f) - 1, sink, user);
    const uint64_t pieces[] = {grid->block_row_bytes, JPM_Block_Mul(f, grid->page_row_bytes)};
    return JPM_Block_Sum_Pieces(pieces, 2);
}

void JPM_Block_Average_Layout(JPM_Block_Grid *grid) {
    grid->output = grid->work;
    // Starts past the rounded-up output row, so the layout must keep the order in which the pieces
    // are listed for sizing.
    grid->page_ring = grid->work + JPM_Memory_Round_Up(int64_t(grid->block_row_bytes));
}

int JPM_Reducer_Create(JPM_Reducer **out, JPM_Memory_Context *memory, const JPM_Segmenter *seg,
                       JPM_Seg_Sink sink, void *user, uint32_t factor) {
    JPM_Reducer probe{};
    const uint64_t size = JPM_Block_Average_Init(&probe, seg, factor, sink, user);
    return JPM_Block_Make(out, memory, probe, size,
                          [](JPM_Reducer *r) { JPM_Block_Average_Layout(r); });
}

int JPM_Reducer_Put_Line(JPM_Reducer *reducer, uint64_t a, const uint8_t *row) {
    return JPM_Block_Average_Put_Line(reducer, a, row);
}

int JPM_Reducer_Free(JPM_Reducer **reducer, JPM_Memory_Context *memory) {
    return JPM_Block_Release(reducer, memory);
}
