// T.4 (MH, MR) and T.6 (MMR) page coding: rows are pulled through the row callback, turned into
// lists of changing elements by word scanning, coded from those lists and pushed through the
// write callback in pieces of the output buffer's size.
#include "mrc/fax/fax_encoder.h"

#include <bit>
#include <cstring>

#include "sdk/core/big_endian.h"

namespace {

constexpr uint32_t kEofbBits = 0x001001;  // two EOLs (T.6 2.4)
constexpr uint32_t kEofbLength = 24;

// Hands the full output buffer to the write callback and empties it.
void FlushBuffer(JPM_Fax_Bit_Writer *w) {
    if (w->status == 0 && w->out_count > 0) {
        JPM_Fax_Encoder *p = w->params;
        w->status = p->write_callback(w->out, w->out_offset, w->out_count, p->write_user);
        w->out_offset += w->out_count;
    }
    w->out_count = 0;
}

// Stores one coded byte; a full buffer goes out first. After a write failure nothing is kept.
void StoreByte(JPM_Fax_Bit_Writer *w, uint8_t byte) {
    if (w->out_count == w->out_capacity) FlushBuffer(w);
    if (w->status != 0) return;
    w->out[w->out_count++] = byte;
}

// Stores the four bytes of `word`, most significant first.
void StoreWord(JPM_Fax_Bit_Writer *w, uint32_t word) {
    if (w->out_capacity - w->out_count >= 4) {
        JPM_BE_Put32(w->out + w->out_count, word);
        w->out_count += 4;
        return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) StoreByte(w, uint8_t(word >> shift));
}

void PutCode(JPM_Fax_Bit_Writer *w, const JPM_Fax_Code &c) {
    JPM_Fax_Put_Bits(w, c.bits, c.length);
}

// Completes the partial byte with 0 bits.
void PutFill(JPM_Fax_Bit_Writer *w) {
    const uint32_t used = w->bit_count & 7;
    if (used != 0) JPM_Fax_Put_Bits(w, 0, 8 - used);
}

void PutEol(JPM_Fax_Bit_Writer *w) {
    JPM_Fax_Put_Bits(w, kJPM_FaxEolBits, kJPM_FaxEolLength);
}

// Eight bytes of a packed row from byte `at`, the first in the most significant place; bytes at
// or beyond `row_bytes` read as 0.
uint64_t LoadRowWord(const uint8_t *row, uint64_t at, uint64_t row_bytes) {
    uint64_t v = 0;
    if (at + 8 <= row_bytes) {
        std::memcpy(&v, row + at, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    }
    for (uint64_t i = 0; i < 8; ++i) v = (v << 8) | (at + i < row_bytes ? row[at + i] : 0);
    return v;
}

// Length of the run of bits equal to `one` from `start`, bounded by `end`; 64 bits a step.
template <bool kOne>
uint32_t FindRun(const uint8_t *row, uint32_t start, uint32_t end) {
    if (start >= end) return 0;
    const uint64_t row_bytes = (uint64_t(end) + 7) >> 3;
    uint64_t pos = start;
    while (pos < end) {
        const uint32_t skip = uint32_t(pos & 7);
        uint64_t word = LoadRowWord(row, pos >> 3, row_bytes);
        if (kOne) word = ~word;
        word <<= skip;
        const uint32_t avail = 64 - skip;
        const uint32_t n = uint32_t(std::countl_zero(word));
        if (n < avail) {
            pos += n;
            break;
        }
        pos += avail;
    }
    return uint32_t((pos < end ? pos : end) - start);
}

// The first-row or group state of T.4 two-dimensional mode: the next row is one-dimensional.
void StartGroup(JPM_Fax_Bit_Writer *w) {
    w->next_kind = 1;
    w->remaining_2d = w->k - 1;
}

void SwapChanges(JPM_Fax_Bit_Writer *w) {
    uint32_t *t = w->current_changes;
    w->current_changes = w->reference_changes;
    w->reference_changes = t;
}

// Pulls row `y` into the current row and lists its changing elements.
int FetchRow(JPM_Fax_Encoder *p, JPM_Fax_Bit_Writer *w, uint32_t y) {
    const int rc = p->row_callback(w->current_row, y, p->width, p->row_user);
    if (rc != 0) return rc;
    JPM_Fax_Find_Changes(w->current_row, w->width, w->current_changes);
    return 0;
}

// A change list for the imaginary all-white row above the first (T.4 4.2.1.3.1).
void SetWhiteReference(JPM_Fax_Bit_Writer *w) {
    uint32_t *r = w->reference_changes;
    r[-1] = 0;
    r[0] = r[1] = r[2] = w->width;
}

}  // namespace

void JPM_Fax_Writer_Start(JPM_Fax_Bit_Writer *w, JPM_Fax_Encoder *params, uint8_t *out,
                          uint32_t capacity) {
    *w = JPM_Fax_Bit_Writer{};
    w->params = params;
    w->width = params->width;
    w->out = out;
    w->out_capacity = capacity;
}

void JPM_Fax_Put_Bits(JPM_Fax_Bit_Writer *w, uint32_t bits, uint32_t length) {
    w->bits = (w->bits << length) | bits;
    w->bit_count += length;
    if (w->bit_count >= 32) {
        w->bit_count -= 32;
        StoreWord(w, uint32_t(w->bits >> w->bit_count));
    }
}

int JPM_Fax_Writer_Finish(JPM_Fax_Bit_Writer *w) {
    PutFill(w);
    while (w->bit_count >= 8) {
        w->bit_count -= 8;
        StoreByte(w, uint8_t(w->bits >> w->bit_count));
    }
    FlushBuffer(w);
    return w->status;
}

void JPM_Fax_Put_Run(JPM_Fax_Bit_Writer *w, uint32_t run, bool black) {
    const JPM_Fax_Run_Codes &codes = black ? JPM_FaxBlackCodes : JPM_FaxWhiteCodes;
    while (run >= kJPM_FaxMaxMakeUp + 64) {
        PutCode(w, codes.make_up[kJPM_FaxMaxMakeUp / 64]);
        run -= kJPM_FaxMaxMakeUp;
    }
    if (run >= 64) {
        PutCode(w, codes.make_up[run / 64]);
        run %= 64;
    }
    PutCode(w, codes.terminating[run]);
}

void JPM_Fax_Encode_MH_Row(JPM_Fax_Bit_Writer *w, const uint32_t *changes) {
    uint32_t pos = 0;
    bool black = false;
    for (const uint32_t *c = changes;; ++c) {
        JPM_Fax_Put_Run(w, *c - pos, black);
        pos = *c;
        if (pos >= w->width) break;
        black = !black;
    }
    PutFill(w);
}

// a0 starts as the imaginary white element in front of pixel 0 (-1); a1 is changes[ai] and b1
// *pb, where ai and pb's index have the parity of the colour at a0 (even for white), so that b1
// is always a change to the colour opposite a0's.
void JPM_Fax_Encode_2D_Row(JPM_Fax_Bit_Writer *w, const uint32_t *changes,
                           const uint32_t *reference) {
    const int64_t width = w->width;
    int64_t a0 = -1;
    uint32_t ai = 0;
    const uint32_t *pb = reference;  // b1; below the width the copies of it end every search
    while (a0 < width) {
        const int64_t a1 = changes[ai];
        while (*pb <= a0) pb += 2;
        const int64_t b1 = pb[0];
        const int64_t b2 = pb[1];
        if (b2 < a1) {
            PutCode(w, JPM_FaxPassCode);
            a0 = b2;
            pb += 2;
        } else if (a1 - b1 <= 3 && b1 - a1 <= 3) {
            PutCode(w, JPM_FaxVerticalCodes[std::size_t(a1 - b1 + 3)]);
            a0 = a1;
            ++ai;
            --pb;  // the colour flips; index -1 holds 0, which lies at or left of a0
        } else {
            const int64_t a2 = changes[ai + 1];
            const bool black = (ai & 1) != 0;
            PutCode(w, JPM_FaxHorizontalCode);
            JPM_Fax_Put_Run(w, uint32_t(a1 - (a0 < 0 ? 0 : a0)), black);
            JPM_Fax_Put_Run(w, uint32_t(a2 - a1), !black);
            a0 = a2;
            ai += 2;
        }
    }
}

uint32_t JPM_Fax_Find_Zero_Run(const uint8_t *row, uint32_t start, uint32_t end) {
    return FindRun<false>(row, start, end);
}

uint32_t JPM_Fax_Find_One_Run(const uint8_t *row, uint32_t start, uint32_t end) {
    return FindRun<true>(row, start, end);
}

uint32_t JPM_Fax_Find_Changes(const uint8_t *row, uint32_t width, uint32_t *changes) {
    uint32_t n = 0;
    uint32_t pos = 0;
    bool black = false;
    for (;;) {
        pos += black ? FindRun<true>(row, pos, width) : FindRun<false>(row, pos, width);
        if (pos >= width) break;
        changes[n++] = pos;
        black = !black;
    }
    changes[-1] = 0;
    changes[n] = changes[n + 1] = changes[n + 2] = width;
    return n;
}

int JPM_Fax_Encode_MMR(JPM_Fax_Encoder *params, JPM_Fax_Bit_Writer *w) {
    SetWhiteReference(w);
    for (uint32_t y = 0; y < params->height; ++y) {
        const int rc = FetchRow(params, w, y);
        if (rc != 0) return rc;
        JPM_Fax_Encode_2D_Row(w, w->current_changes, w->reference_changes);
        if (w->status != 0) return w->status;
        SwapChanges(w);
    }
    JPM_Fax_Put_Bits(w, kEofbBits, kEofbLength);
    return JPM_Fax_Writer_Finish(w);
}

int JPM_Fax_Encode_MR(JPM_Fax_Encoder *params, JPM_Fax_Bit_Writer *w) {
    StartGroup(w);
    for (uint32_t y = 0; y < params->height; ++y) {
        const bool one_d = w->next_kind == 1;
        JPM_Fax_Put_Bits(w, (kJPM_FaxEolBits << 1) | (one_d ? 1 : 0), kJPM_FaxEolLength + 1);
        const int rc = FetchRow(params, w, y);
        if (rc != 0) return rc;
        if (one_d) {
            JPM_Fax_Encode_MH_Row(w, w->current_changes);
        } else {
            JPM_Fax_Encode_2D_Row(w, w->current_changes, w->reference_changes);
            --w->remaining_2d;
        }
        if (w->status != 0) return w->status;
        if (one_d) w->remaining_2d = w->k - 1;
        w->next_kind = w->remaining_2d > 0 ? 2 : 1;
        SwapChanges(w);
    }
    return JPM_Fax_Writer_Finish(w);
}

int JPM_Fax_Encode_MH(JPM_Fax_Encoder *params, JPM_Fax_Bit_Writer *w) {
    for (uint32_t y = 0; y < params->height; ++y) {
        PutEol(w);
        const int rc = FetchRow(params, w, y);
        if (rc != 0) return rc;
        JPM_Fax_Encode_MH_Row(w, w->current_changes);
        if (w->status != 0) return w->status;
    }
    return JPM_Fax_Writer_Finish(w);
}

int JPM_Fax_Encode_Page(JPM_Fax_Encoder *p) {
    if (!p || !p->free || !p->alloc || !p->row_callback || !p->write_callback)
        return kJPM_FaxEncNoCallback;
    if (p->buffer_size == 0) p->buffer_size = 1024;
    if (p->height == 0) return kJPM_FaxEncNoHeight;
    if (p->width == 0) return kJPM_FaxEncNoWidth;
    if (p->mode == JPM_FAX_MODE_T4_1D_NO_EOL) return kJPM_FaxEncNoEolMode;
    if (p->mode < JPM_FAX_MODE_T6 || p->mode > JPM_FAX_MODE_T4_1D) return kJPM_FaxEncBadMode;

    // One row, rounded up to 8 bytes, then one change list (two in the 2-D modes) of width + 4
    // entries: index -1, width changes at most and three copies of the width.
    const uint64_t row_bytes = (uint64_t(p->width) + 7) / 8;
    const uint64_t row_space = (row_bytes + 7) & ~uint64_t(7);
    const uint64_t list_entries = uint64_t(p->width) + 4;
    const uint64_t lists = p->mode == JPM_FAX_MODE_T4_1D ? 1 : 2;
    const uint64_t block_size = row_space + lists * list_entries * sizeof(uint32_t);
    if (block_size > UINT32_MAX) return kJPM_FaxEncNoMemory;
    uint8_t *block = static_cast<uint8_t *>(p->alloc(uint32_t(block_size), p->alloc_user));
    if (!block) return kJPM_FaxEncNoMemory;
    uint8_t *out = static_cast<uint8_t *>(p->alloc(p->buffer_size, p->alloc_user));
    if (!out) {
        p->free(block, p->free_user);
        return kJPM_FaxEncNoMemory;
    }

    JPM_Fax_Bit_Writer w;
    JPM_Fax_Writer_Start(&w, p, out, p->buffer_size);
    w.current_row = block;
    uint32_t *list = reinterpret_cast<uint32_t *>(block + row_space);
    w.current_changes = list + 1;
    w.reference_changes = lists == 2 ? list + list_entries + 1 : nullptr;
    w.k = p->resolution <= 200 ? 2 : 4;
    StartGroup(&w);

    int rc;
    if (p->mode == JPM_FAX_MODE_T6)
        rc = JPM_Fax_Encode_MMR(p, &w);
    else if (p->mode == JPM_FAX_MODE_T4_2D)
        rc = JPM_Fax_Encode_MR(p, &w);
    else
        rc = JPM_Fax_Encode_MH(p, &w);
    p->free(out, p->free_user);
    p->free(block, p->free_user);
    return rc;
}
