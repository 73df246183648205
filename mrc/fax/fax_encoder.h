// T.4 and T.6 fax encoder: pulls a bitonal page row by row and pushes the coded bytes through a
// write callback. Rows are (width + 7) / 8 bytes, pixel 0 in the most significant bit of byte 0,
// 1 = black; bits beyond the width are never looked at.
//
// The data written: T.6 (MMR) rows coded two-dimensionally from an all-white reference row, with
// no EOL and no fill, closed by EOFB and 0 bits to the byte; T.4 two-dimensional (MR) rows each
// led by EOL and a tag bit (1 one-dimensional, 0 two-dimensional), one one-dimensional row in
// every K (K = 2 up to 200 dpi, else 4); T.4 one-dimensional (MH) rows each led by EOL. Every
// one-dimensional row ends with 0 fill to a byte boundary; no RTC follows a T.4 page.
#pragma once

#include <cstdint>

#include "mrc/fax/fax_codes.h"

// Fills `row` with row `row_index` ((width + 7) / 8 bytes); non-zero stops the encoding.
using JPM_Fax_Row_Callback = int (*)(uint8_t *row, uint32_t row_index, uint32_t width, void *user);
// Receives `count` coded bytes that belong at byte `offset` of the output; non-zero stops.
using JPM_Fax_Write_Callback = int (*)(const uint8_t *bytes, uint32_t offset, uint32_t count,
                                       void *user);

// The caller's parameter block.
struct JPM_Fax_Encoder {
    uint32_t width;        // pixels per row, not 0
    uint32_t height;       // rows, not 0
    uint32_t resolution;   // dots per inch; selects K in T.4 two-dimensional mode
    uint32_t buffer_size;  // output buffer bytes; 0 is replaced by 1024 here
    uint32_t mode;         // JPM_FAX_MODE_T6, _T4_2D or _T4_1D
    JPM_Fax_Row_Callback row_callback;
    void *row_user;
    JPM_Fax_Write_Callback write_callback;
    void *write_user;
    JPM_Fax_Alloc_Callback alloc;
    void *alloc_user;
    JPM_Fax_Free_Callback free;
    void *free_user;
};

// Result codes of JPM_Fax_Encode_Page besides 0 and the callbacks' own non-zero results.
constexpr int kJPM_FaxEncNoMemory = -1;
constexpr int kJPM_FaxEncNoHeight = -2;
constexpr int kJPM_FaxEncNoWidth = -3;
constexpr int kJPM_FaxEncBadMode = -5;
constexpr int kJPM_FaxEncNoEolMode = -6;
constexpr int kJPM_FaxEncNoCallback = -7;

// Working state of one page. Bits are gathered most significant first in a 64-bit accumulator
// and stored a byte at a time into the output buffer, which goes to the write callback whenever
// a byte has to be stored into it while it is full, and at the end of the page.
struct JPM_Fax_Bit_Writer {
    JPM_Fax_Encoder *params;
    uint32_t width;
    uint8_t *current_row;  // the row the row callback fills; the change lists follow it
    // Changing elements of the current and the reference row: the positions of the pixels whose
    // colour differs from their left neighbour's (pixel 0 when black), followed by three copies
    // of the width; index -1 holds 0. The reference row is known by its list alone; T.4
    // one-dimensional mode has none.
    uint32_t *current_changes;
    uint32_t *reference_changes;
    uint8_t *out;
    uint32_t out_count;
    uint32_t out_capacity;
    uint32_t out_offset;  // output offset of out[0]
    uint64_t bits;        // pending bits, the last written in the least significant place
    uint32_t bit_count;   // number of pending bits, below 32 between writes
    uint32_t k;
    uint32_t remaining_2d;  // two-dimensional rows still allowed before the next 1-D row
    uint32_t next_kind;     // 1 one-dimensional, 2 two-dimensional
    int status;             // first non-zero result of the write callback
};

// Codes a whole page. Checks, in this order: the four callbacks (kJPM_FaxEncNoCallback), buffer
// size 0 becomes 1024, height (kJPM_FaxEncNoHeight), width (kJPM_FaxEncNoWidth), mode
// (JPM_FAX_MODE_T4_1D_NO_EOL gives kJPM_FaxEncNoEolMode, any other but T.6, T.4 two- and
// one-dimensional kJPM_FaxEncBadMode); then allocates the row block and the output buffer
// (kJPM_FaxEncNoMemory), codes the page in its mode and frees both blocks.
int JPM_Fax_Encode_Page(JPM_Fax_Encoder *params);

// Page coders of the three modes.
int JPM_Fax_Encode_MMR(JPM_Fax_Encoder *params, JPM_Fax_Bit_Writer *w);
int JPM_Fax_Encode_MR(JPM_Fax_Encoder *params, JPM_Fax_Bit_Writer *w);
int JPM_Fax_Encode_MH(JPM_Fax_Encoder *params, JPM_Fax_Bit_Writer *w);

// Starts a writer on an output buffer of `capacity` bytes; the rest of the state is cleared.
void JPM_Fax_Writer_Start(JPM_Fax_Bit_Writer *w, JPM_Fax_Encoder *params, uint8_t *out,
                          uint32_t capacity);
// Appends the `length` low bits of `bits`, most significant first (length at most 32).
void JPM_Fax_Put_Bits(JPM_Fax_Bit_Writer *w, uint32_t bits, uint32_t length);
// Completes the last byte with 0 bits and hands what the buffer holds to the write callback;
// returns the writer's status.
int JPM_Fax_Writer_Finish(JPM_Fax_Bit_Writer *w);

// Codes one run with the terminating and make-up codes of its colour (T.4 4.1.1): make-up 2560
// while 2624 or more remain, then the make-up code of the largest multiple of 64 not above the
// rest, then the terminating code of what is left, also of 0.
void JPM_Fax_Put_Run(JPM_Fax_Bit_Writer *w, uint32_t run, bool black);
// Codes a row one-dimensionally from its changing elements, runs white first, then 0 fill to
// the byte boundary.
void JPM_Fax_Encode_MH_Row(JPM_Fax_Bit_Writer *w, const uint32_t *changes);
// Codes a row two-dimensionally against the reference row (T.4 4.2.1.3).
void JPM_Fax_Encode_2D_Row(JPM_Fax_Bit_Writer *w, const uint32_t *changes,
                           const uint32_t *reference);

// The number of consecutive 0 (or 1) bits of a packed row from bit `start`, at most end - start;
// 0 when start >= end.
uint32_t JPM_Fax_Find_Zero_Run(const uint8_t *row, uint32_t start, uint32_t end);
uint32_t JPM_Fax_Find_One_Run(const uint8_t *row, uint32_t start, uint32_t end);
// Fills `changes` with the changing elements of a packed row of `width` pixels, three copies of
// the width behind them and 0 at index -1; `changes` has room for indexes -1 to width + 2.
// Returns the number of changing elements.
uint32_t JPM_Fax_Find_Changes(const uint8_t *row, uint32_t width, uint32_t *changes);
