// The reversible 5/3 forward wavelet transform of ISO/IEC 15444-1 Annex F, line by line: lines
// are collected into strips of 2^L lines on the strip grid, each strip is transformed in place
// as soon as the lines it needs are present, and the finished lines go to the code-blocks.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// Kinds of strip transform: the first strip, every later one, the rest after the last line.
constexpr int32_t kJP2_StripFirst = 0;
constexpr int32_t kJP2_StripMiddle = 1;
constexpr int32_t kJP2_StripLast = 2;

// The line state of one reversible tile-component of the current tile.
struct JP2_LineState53 {
    uint32_t work_size;     // integers in the work buffer
    uint64_t strip_size;    // integers in one strip: W 2^L, at least 1
    uint32_t strip_lines;   // 2^L
    uint64_t strip_extent;  // W 2^L
    uint32_t strips_done;   // strips already scattered
    int32_t *strip;         // buffer_lines lines of W integers, from buffer line first_line
    int32_t *work;  // per level (coarsest first) two rows: room for the saved even row, which
                    // is read in place from the strip, and the saved high-pass row
    uint32_t *widths, *heights, *rows_left, *parity;  // L + 1 entries each
    uint32_t phase;                                   // y0 mod 2^L
    uint32_t lines_taken;                             // lines of the tile-component pushed so far
    int32_t kind;           // kJP2_StripFirst, kJP2_StripMiddle, or kJP2_StripLast when done
    uint32_t line_index;    // buffer line of the next line
    int32_t strip_done;     // 1 after a strip was transformed and scattered, 2 after the last
    uint32_t buffer_lines;  // lines of the strip buffer: H when H + phase <= 2 2^L, else 2 2^L
    uint32_t first_line;    // the buffer line its first line holds: phase when it holds H lines
    void *block;            // the allocation holding this record
};

// Sizes, allocates, zeroes and lays out the line state of (tile, component) and fills its level
// tables. 0 or JP2_ERR_NO_MEMORY (also when one allocation cannot hold it).
int32_t JP2_DWT_AllocLines53(JP2_Compressor *compressor, uint32_t tile, uint32_t component);
// Frees the line state and clears the reference; 0 or the free callback's status.
int32_t JP2_DWT_FreeLines53(JP2_Compressor *compressor, uint32_t tile, uint32_t component);

// Takes the next line (W integers) of a tile-component with at least one level; transforms and
// scatters what it completes. 0 or the first error of the scatter.
int32_t JP2_DWT_PushLine53(JP2_Compressor *compressor, const int32_t *line, uint32_t tile,
                           uint32_t component);

// Transforms the strip region that starts at buffer line `region` at level `level` (the finer
// levels first) with the strip kind.
void JP2_DWT_Forward53(JP2_LineState53 *lines, uint64_t region, uint32_t level, uint32_t x0,
                       int32_t kind);

// The 1-D 5/3 lifting of m samples `step` integers apart, the first at an even position when
// first_even; symmetric extension, a lone sample doubled at an odd position.
void JP2_DWT_Forward53Line(int32_t *samples, uint32_t m, uint32_t step, bool first_even);
