// T.4 and T.6 fax decoder: turns a coded stream held in memory into rows of run lengths. The
// stream is untrusted: every code is checked against the row, and no code and no mode reads
// beyond the coded length, past which the stream reads as 0 bits.
//
// Stream arrangement: the stream is loaded as 16-bit words in the host's order and every word is
// consumed from bit 0 upwards. A caller with T.4 bytes (first bit in bit 7) therefore mirrors
// the bits of each byte, and on a big-endian host also swaps the two bytes of each word. Data taken
// LSB-first from a file with TIFF FillOrder 2 are already in this order on a little-endian host.
#pragma once

#include <cstdint>

#include "mrc/fax/fax_codes.h"

// Receives one decoded row: run lengths alternating white, black, white ..., white first (0 when
// the row begins black), adding up to exactly the width; non-zero stops the decoding.
using JPM_Fax_Runs_Callback = int (*)(const int32_t *runs, uint32_t row_index, void *user);

// The caller's record.
struct JPM_Fax_Decoder {
    uint32_t coded_length;  // bytes of coded data; 0 is refused
    const uint8_t *coded_data;
    uint32_t width;     // pixels per row; 0 is replaced by 1728 here
    uint32_t height;    // rows; 0 asks for the EOL count, which is written back here
    uint32_t reserved;  // not read
    uint32_t mode;      // JPM_FAX_MODE_*
    JPM_Fax_Runs_Callback row_callback;
    void *row_user;
    JPM_Fax_Alloc_Callback alloc;
    void *alloc_user;
    JPM_Fax_Free_Callback free;
    void *free_user;
    // Written by the decoder: the rows handed to row_callback, the one whose non-zero result
    // stopped the decoding included. A page whose data end (at RTC or EOFB) before `height`
    // rows returns 0 with fewer rows delivered than the height; this count tells them apart.
    uint32_t rows_delivered;
};

// Result codes of JPM_Fax_Decode_Page besides 0 and the row callback's own non-zero results.
constexpr int kJPM_FaxDecNoMemory = -1;
constexpr int kJPM_FaxDecNoRows = -2;
constexpr int kJPM_FaxDecNoData = -4;
constexpr int kJPM_FaxDecBadMode = -5;
constexpr int kJPM_FaxDecNoCallback = -7;
constexpr int kJPM_FaxDecBadCode = -8;

// Decodes a stream. Checked in this order: coded length 0 (or no data) gives kJPM_FaxDecNoData;
// width 0 becomes 1728; height 0 gives kJPM_FaxDecNoRows in T.6 mode, else the EOL count is
// taken (kJPM_FaxDecNoRows when it finds no row); a missing callback gives
// kJPM_FaxDecNoCallback; a mode other than JPM_FAX_MODE_* gives kJPM_FaxDecBadMode; the one work
// block failing, or being too large for the allocation callback's size, gives
// kJPM_FaxDecNoMemory. Returns 0 when all rows were decoded or the data ended where the mode
// allows it (T.4: at the data end or RTC; T.6: at a whole EOFB in front of a row, or at an
// extension code); a code that leaves the row or that no table holds gives kJPM_FaxDecBadCode,
// and so does a T.6 stream whose rows stop without a whole EOFB. rows_delivered is set on every
// return. The work block is freed through `free` on every path after it was allocated.
int JPM_Fax_Decode_Page(JPM_Fax_Decoder *d);

// Decoders of the four modes, each on a checked record with its height set.
int JPM_Fax_Decode_MMR(JPM_Fax_Decoder *d);
int JPM_Fax_Decode_MR(JPM_Fax_Decoder *d);
int JPM_Fax_Decode_MH(JPM_Fax_Decoder *d);
int JPM_Fax_Decode_MH_No_EOL(JPM_Fax_Decoder *d);

// The number of rows that a T.4 stream's EOL codes mark (mode 2 skips each EOL's tag bit).
uint32_t JPM_Fax_Count_Rows(const JPM_Fax_Decoder *d);
