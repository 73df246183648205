// The decoder's line states: per tile-component, the strip buffer of the inverse 5/3 (two strips
// of 2^L rows of integers plus two carry rows per depth) or the ring of the inverse 9/7 (four
// strips of floats plus four floats of column state per column and depth), and the row
// producers that fill them from the code-blocks and run the synthesis strip by strip, so that
// rows come out one at a time in increasing order.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"
#include "jp2/decoder/inverse_53.h"
#include "jp2/decoder/inverse_97.h"

// Row counters shared by both states, counted from S (y0 rounded down to a multiple of 2^L).
struct JP2_DecodeRowCounters {
    uint64_t f;            // 2^L, rows of a strip (1 for L = 0); up to 2^32
    uint32_t phase;        // y0 - S
    uint32_t rows;         // e: rows from S to the tile-component's end
    uint32_t strip_count;  // strips moved so far
    uint32_t counter;      // the row being delivered, from S
    uint32_t fetched, finished;
    uint8_t started;
};

struct JP2_DecodeLines53 {
    JP2_DecodeRowCounters rows;
    uint64_t strip_size;   // samples of one strip, W f
    uint32_t buffer_rows;  // rows the strip buffer holds: min(2 f, e)
    uint32_t deliver;      // buffer row of the row being delivered
    int32_t *strips;       // row stride W; buffer row r is absolute row S + r (+ moved strips)
    JP2_Synthesis53 synthesis;
    uint64_t bytes;  // of the allocation
};

struct JP2_DecodeLines97 {
    JP2_DecodeRowCounters rows;
    uint64_t strip_size;
    uint32_t ring_rows;     // min(4 f, e)
    uint32_t ring_deliver;  // position of the next row the output stage takes
    float *ring;
    JP2_Synthesis97 synthesis;
    uint64_t bytes;
};

// Allocates and lays out the line state of tile-component (t, c) and hangs it on the
// tile-component: 0, JP2_ERR_NO_MEMORY, or JP2_ERR_LIMIT when its size passes the ceiling (a
// strip of 2^L rows of a wide tile).
int32_t JP2_Decode_AllocLines53(JP2_Decompressor *decoder, uint32_t t, uint32_t c);
int32_t JP2_Decode_AllocLines97(JP2_Decompressor *decoder, uint32_t t, uint32_t c);
// Sizes (null base) or carves a line state.
int32_t JP2_Decode_LayoutLines53(JP2_Decompressor *decoder, uint32_t t, uint32_t c,
                                 JP2_Carver *carver);
int32_t JP2_Decode_LayoutLines97(JP2_Decompressor *decoder, uint32_t t, uint32_t c,
                                 JP2_Carver *carver);
// Release the state (null is ignored); the release callback's result.
int32_t JP2_Decode_FreeLines53(JP2_Decompressor *decoder, uint32_t t, uint32_t c);
int32_t JP2_Decode_FreeLines97(JP2_Decompressor *decoder, uint32_t t, uint32_t c);

// Makes the next row of a tile-component with L >= 1 available: in the strip buffer at
// `deliver`, or in the ring at `ring_deliver`. 0 or a Tier-1 result.
int32_t JP2_Decode_PullLine53(JP2_Decompressor *decoder, uint32_t t, uint32_t c);
int32_t JP2_Decode_PullLine97(JP2_Decompressor *decoder, uint32_t t, uint32_t c);
