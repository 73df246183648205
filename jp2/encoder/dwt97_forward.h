// The irreversible 9/7 forward wavelet transform of ISO/IEC 15444-1 Annex F, line by line: rows
// go into a ring of four strips of 2^L float rows, each level is lifted in one streaming pass
// with four floats of state per column, and strips whose coefficients are final at every level
// go to the code-blocks.
#pragma once

#include <cstdint>

#include "jp2/common/dwt_levels.h"
#include "jp2/encoder/compressor.h"

// Pass kinds of the scheduler.
constexpr int32_t kJP2_PassFirst = 0;
constexpr int32_t kJP2_PassMiddle = 1;
constexpr int32_t kJP2_PassLast = 2;

// The line state of one irreversible tile-component of the current tile. Rows are numbered from
// the strip grid origin y0 - phase; strip-relative row i lives in ring row
// (i - first_row) mod ring_rows.
struct JP2_LineState97 {
    uint32_t level_buffer_words;  // 32-bit words of the level line buffers
    uint64_t strip_samples;       // width 2^L, or 1 when that is 0
    uint32_t strip_rows;          // 2^L
    uint32_t strip_index;         // the next strip to hand over
    float *ring;
    float *level_buffers;  // zeroed at allocation
    uint32_t phase;        // y0 mod 2^L
    uint32_t rows_pushed;
    int32_t stage;           // 0 while the first four strips fill, 1 after, 2 at the end
    uint32_t rows_in_strip;  // rows counted into the strip being filled
    int32_t strip_done;      // 1 after a completed strip, 2 after the last row
    uint32_t row_stride;     // width
    uint32_t ring_rows;      // 4 2^L, or height when height + phase is at most 4 2^L
    uint32_t first_row;      // the strip-relative row in ring row 0: phase when ring_rows = height
    JP2_LevelDescriptor *descriptors;  // L + 1
    uint32_t levels;                   // L
    void *block;                       // the allocation holding this record
};

// Words of the level line buffers for m samples and j levels: 4m + 20 per level, the sample
// count halved rounding up from level to level.
constexpr uint64_t JP2_DWT_LevelBufferSize97(uint64_t m, uint32_t j) {
    uint64_t total = 0;
    for (uint32_t l = 0; l < (j > 0 ? j : 1); ++l, m = (m + 1) / 2) total += 4 * m + 20;
    return total;
}

// Sizes, allocates and lays out the line state of (tile, component); also for 0 levels, whose
// ring row 0 is the row of the untransformed float feed. 0 or JP2_ERR_NO_MEMORY.
int32_t JP2_DWT_AllocLines97(JP2_Compressor *compressor, uint32_t tile, uint32_t component);
// Frees the line state and clears the reference; 0 or the free callback's status.
int32_t JP2_DWT_FreeLines97(JP2_Compressor *compressor, uint32_t tile, uint32_t component);

// The ring row that takes the tile-component's next row.
float *JP2_DWT_CurrentRow97(const JP2_LineState97 *lines);

// Counts the row just written into the current ring row; transforms and hands over what it
// completes. 0 or the first error of a hand-over.
int32_t JP2_DWT_PushLine97(JP2_Compressor *compressor, uint32_t tile, uint32_t component);

// One pass of decomposition step a (1..L) with the pass kind at base row b, finer steps first.
void JP2_DWT_Forward97(JP2_LineState97 *lines, uint32_t a, int32_t kind, uint64_t b);
// The first and the later calls of step a: advance it by one pair of its input rows.
void JP2_DWT_Forward97Dispatch(JP2_LineState97 *lines, uint32_t a, uint64_t in, uint64_t out);
void JP2_DWT_Forward97DispatchNext(JP2_LineState97 *lines, uint32_t a, uint64_t in, uint64_t out);

// The kernels, by the rows a level still has to output (see the dispatchers). Rows are
// strip-relative; each kernel lifts the columns of its rows and then every row it outputs.
void JP2_DWT_Forward97OneRow(JP2_LineState97 *, const JP2_LevelDescriptor *, uint64_t in,
                             uint64_t out);
void JP2_DWT_Forward97OneRowOdd(JP2_LineState97 *, const JP2_LevelDescriptor *, uint64_t in,
                                uint64_t out);
void JP2_DWT_Forward97TwoRows(JP2_LineState97 *, const JP2_LevelDescriptor *, uint64_t in,
                              uint64_t out);
void JP2_DWT_Forward97TwoRowsOdd(JP2_LineState97 *, const JP2_LevelDescriptor *, uint64_t in,
                                 uint64_t out);
void JP2_DWT_Forward97ThreeRows(JP2_LineState97 *, const JP2_LevelDescriptor *, uint64_t in,
                                uint64_t out);
void JP2_DWT_Forward97ThreeRowsOdd(JP2_LineState97 *, const JP2_LevelDescriptor *, uint64_t in,
                                   uint64_t out);
void JP2_DWT_Forward97FourRows(JP2_LineState97 *, const JP2_LevelDescriptor *, uint64_t in,
                               uint64_t out);
void JP2_DWT_Forward97Start(JP2_LineState97 *, const JP2_LevelDescriptor *, uint64_t in,
                            uint64_t out);
void JP2_DWT_Forward97StartOdd(JP2_LineState97 *, const JP2_LevelDescriptor *, uint64_t in,
                               uint64_t out);
void JP2_DWT_Forward97Steady(JP2_LineState97 *, const JP2_LevelDescriptor *, uint64_t in,
                             uint64_t out);
void JP2_DWT_Forward97EndFour(JP2_LineState97 *, const JP2_LevelDescriptor *, uint64_t in,
                              uint64_t out);
void JP2_DWT_Forward97EndThree(JP2_LineState97 *, const JP2_LevelDescriptor *, uint64_t out);

// Ends a 1-D line with one more sample x at an odd position: from the state (t3, t1, t2, t0)
// writes the last four outputs.
void JP2_DWT_Forward97ColumnStep(float x, const float *state, float *o0, float *o1, float *o2,
                                 float *o3);
// Ends a 1-D line whose last sample is the state's even one: the last three outputs.
void JP2_DWT_Forward97ColumnEnd(const float *state, float *o0, float *o1, float *o2);

// The whole 1-D 9/7 lifting of n samples `step` floats apart, mirrored at both ends; the first
// at an odd position when first_odd. Used for lines of one to four samples.
void JP2_DWT_Lift97Short(float *x, uint32_t n, uint64_t step, bool first_odd);
