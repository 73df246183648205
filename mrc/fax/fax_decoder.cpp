// T.4 (MH, MR, MH without EOL) and T.6 (MMR) decoding into run lists. Codes are found by one
// lookup of the next 7, 12 or 13 bits in the compile-time tables of fax_codes.h, taken from a
// 64-bit accumulator. Rows are built as lists of changing elements, which serve as the
// reference row of the next row, and handed out as runs.
#include "mrc/fax/fax_decoder.h"

#include <bit>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------------
// Bit reader

// Stream bits from the least significant end of `acc`. Bytes at or beyond `length` read as 0;
// the reader never loads them.
struct Reader {
    const uint8_t *data;
    uint64_t length;  // stream bytes
    uint64_t next;    // next stream byte to load; may pass `length`
    uint64_t acc;     // bits [0, count) are the next stream bits, higher ones are 0 or the
                      // stream bits that follow
    uint32_t count;
};

constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr uint32_t kBitsPerByte = 8;
constexpr uint32_t kWordBytes = sizeof(uint64_t);
// Bits a refill leaves in the accumulator at least: whole bytes only, so up to seven of its 64
// bits stay unused.
constexpr uint32_t kRefillBits = 56;
// The longest run of 0 bits looked at in one step while skipping fill.
constexpr uint32_t kFillStepBits = 32;

// An EOL is eleven 0 bits and a 1 (T.4 4.1.2); RTC, six EOLs in a row, ends a T.4 page
// (T.4 4.1.4).
constexpr uint32_t kEolZeros = kJPM_FaxEolLength - 1;
constexpr uint32_t kEolZeroMask = (uint32_t(1) << kEolZeros) - 1;
constexpr uint32_t kRtcEols = 6;
// The row width of a page that states none: an A4 row at the standard fax resolution (T.4 2.2).
constexpr uint32_t kStandardRowWidth = 1728;

Reader StartReader(const JPM_Fax_Decoder *d) {
    // On a big-endian host the stream is the sequence of 16-bit words, so its length is whole
    // words: an odd last byte sits in the padding the arrangement puts behind the data.
    const uint64_t length =
        kLittleEndian ? d->coded_length : (uint64_t(d->coded_length) + 1) & ~uint64_t(1);
    return Reader{d->coded_data, length, 0, 0, 0};
}

inline uint8_t StreamByte(const Reader &r, uint64_t k) {
    if (k >= r.length) return 0;
    return kLittleEndian ? r.data[k] : r.data[k ^ 1];
}

// The end of the data: bytes one at a time, 0 past the length. Out of line and on a copy, so
// that the reader of the decoding loops stays in registers.
[[gnu::noinline]] Reader RefillSlowly(Reader r) {
    while (r.count < kRefillBits) {
        r.acc |= uint64_t(StreamByte(r, r.next)) << r.count;
        ++r.next;
        r.count += kBitsPerByte;
    }
    return r;
}

// Makes at least kRefillBits bits available.
[[gnu::always_inline]] inline void Refill(Reader &r) {
    if (kLittleEndian && r.next + kWordBytes <= r.length) {
        uint64_t word;
        std::memcpy(&word, r.data + r.next, kWordBytes);
        r.acc |= word << r.count;
        // The whole bytes that still fit above the bits held.
        const uint32_t bytes = (kWordBytes * kBitsPerByte - 1 - r.count) / kBitsPerByte;
        r.next += bytes;
        r.count += bytes * kBitsPerByte;
        return;
    }
    r = RefillSlowly(r);
}

[[gnu::always_inline]] inline void Consume(Reader &r, uint32_t n) {
    r.acc >>= n;
    r.count -= n;
}

inline uint64_t BitPosition(const Reader &r) {
    return r.next * kBitsPerByte - r.count;
}
inline bool Exhausted(const Reader &r) {
    return BitPosition(r) >= r.length * kBitsPerByte;
}

// Skips 0 bits and the 1 bit that ends them; false when the data end first.
bool SkipZerosAndOne(Reader &r) {
    for (;;) {
        if (r.count < kFillStepBits) Refill(r);
        const uint64_t bits = r.acc & ((uint64_t(1) << r.count) - 1);
        if (bits != 0) {
            Consume(r, uint32_t(std::countr_zero(bits)) + 1);
            return true;
        }
        Consume(r, r.count);
        if (Exhausted(r)) return false;
    }
}

// Advances to the next run of eleven 0 bits. A window that holds a 1 bit cannot start at or
// before that bit, so the reader jumps past the last 1 bit of the window in one step.
void SeekEol(Reader &r) {
    for (;;) {
        if (r.count < kEolZeros) Refill(r);
        const uint32_t window = uint32_t(r.acc) & kEolZeroMask;
        if (window == 0) return;
        Consume(r, uint32_t(std::bit_width(window)));
    }
}

void SkipToByte(Reader &r) {
    const uint32_t partial = uint32_t(BitPosition(r) % kBitsPerByte);
    if (partial == 0) return;
    if (r.count < kBitsPerByte) Refill(r);
    Consume(r, kBitsPerByte - partial);
}

// ---------------------------------------------------------------------------------------------
// Rows

// How a row ended besides an error (negative).
constexpr int kRowDone = 0;       // its runs reached the width
constexpr int kRowEol = 1;        // an EOL cut it short; the EOL's first bits are consumed
constexpr int kRowExtension = 2;  // a T.4 two-dimensional row met an extension code
constexpr int kRowStop = 3;       // T.6: EOFB or an extension ends the decoding

// EOFB, two EOL codes, in the reader's order: each EOL is eleven 0 bits and a 1.
constexpr uint32_t kEofbLength = 2 * kJPM_FaxEolLength;
constexpr uint64_t kEofbBits =
    (uint64_t(1) << (kJPM_FaxEolLength - 1)) | (uint64_t(1) << (kEofbLength - 1));
// The mode table finds an EOL by its first 0 bits; the rest of its 0 bits follow.
constexpr uint32_t kEolZerosAfterMode = kEolZeros - kJPM_FaxModeIndexBits;

// The rows of one decode. A change list holds the row's changing elements (positions where the
// colour differs from the left neighbour's, pixel 0 when black), all below the width and in
// order, then three copies of the width; index -1 holds 0, at or left of every a0 it is
// compared with.
struct Rows {
    uint32_t width;
    uint32_t cap;   // changing elements a row may hold before its runs reach the width
    int32_t *cur;   // the row being decoded
    int32_t *ref;   // the reference row (two-dimensional modes)
    uint32_t m;     // elements in cur
    int32_t *runs;  // cap + 3 entries
};

// Entries of one change list: index -1, cap elements, one more from completing a row in white,
// three copies of the width.
inline uint64_t ListEntries(uint32_t width) {
    return uint64_t(width) + 5;
}

// The row being decoded: the next free entry of its change list and the capacity's end.
struct Output {
    int32_t *next;
    int32_t *limit;
    int32_t *first;
};

inline Output StartOutput(const Rows &w) {
    return Output{w.cur, w.cur + w.cap, w.cur};
}

// The colour at the decoding position: black after an odd number of changes.
[[gnu::always_inline]] inline bool BlackNow(const Output &o) {
    return ((o.next - o.first) & 1) != 0;
}

// Appends a changing element; those at the width end the row and are not kept.
[[gnu::always_inline]] inline bool PushChange(Output &o, int32_t width, int32_t pos) {
    if (pos >= width) return true;
    if (o.next == o.limit) return false;
    *o.next++ = pos;
    return true;
}

// Completes a row cut short at `pos` in white (the list has room for this one more element).
[[gnu::always_inline]] inline void CompleteRow(Output &o, int32_t width, int32_t pos) {
    if (BlackNow(o) && pos < width) *o.next++ = pos;
}

// Reads one run: make-up codes, then a terminating code of the colour. The run may not pass
// `limit`. Returns 0, kRowEol or kJPM_FaxDecBadCode. An EOL after make-up codes leaves their sum in
// *run: files exist whose coder omits the terminating code when the make-up codes reach the row's
// end.
template <bool kBlack>
[[gnu::always_inline]] inline int ReadRun(Reader &r, uint32_t limit, uint32_t *run) {
    constexpr uint8_t kTerminating =
        kBlack ? JPM_FAX_STATE_BLACK_TERMINATING : JPM_FAX_STATE_WHITE_TERMINATING;
    constexpr uint8_t kMakeUp = kBlack ? JPM_FAX_STATE_BLACK_MAKE_UP : JPM_FAX_STATE_WHITE_MAKE_UP;
    uint32_t total = 0;
    for (;;) {
        if (r.count < kJPM_FaxBlackIndexBits) Refill(r);
        const JPM_Fax_Table_Entry e =
            kBlack ? JPM_FaxTables.black[r.acc & 0x1FFF] : JPM_FaxTables.white[r.acc & 0xFFF];
        if (e.state == kTerminating) {
            Consume(r, e.length);
            total += e.value;
            if (total > limit) return kJPM_FaxDecBadCode;
            *run = total;
            return 0;
        }
        if (e.state == kMakeUp || e.state == JPM_FAX_STATE_SHARED_MAKE_UP) {
            Consume(r, e.length);
            total += e.value;
            if (total > limit) return kJPM_FaxDecBadCode;
            continue;
        }
        if (e.state == JPM_FAX_STATE_EOL) {
            Consume(r, e.length);
            *run = total;
            return kRowEol;
        }
        return kJPM_FaxDecBadCode;
    }
}

[[gnu::always_inline]] inline int ReadRunOf(bool black, Reader &r, uint32_t limit, uint32_t *run) {
    return black ? ReadRun<true>(r, limit, run) : ReadRun<false>(r, limit, run);
}

// One-dimensional row (T.4 4.1): runs white, black, ... until they reach the width.
[[gnu::always_inline]] inline int Row1D(Reader &r, Output &o, int32_t width) {
    int32_t pos = 0;
    for (;;) {
        uint32_t run;
        const int rc = ReadRunOf(BlackNow(o), r, uint32_t(width - pos), &run);
        if (rc < 0) return rc;
        pos += int32_t(run);
        if (rc == kRowEol) {
            CompleteRow(o, width, pos);
            return rc;
        }
        if (pos == width) return kRowDone;
        if (o.next == o.limit) return kJPM_FaxDecBadCode;
        *o.next++ = pos;
    }
}

// Horizontal mode (T.4 4.2.1.3.2 c): two runs from a0, of a0's colour and then the other.
// On return *a0 is a2.
template <bool kT6>
[[gnu::always_inline]] inline int DecodeHorizontal(Reader &r, Output &o, int32_t width,
                                                   int32_t *a0) {
    const int32_t start = *a0 < 0 ? 0 : *a0;
    const bool black = BlackNow(o);
    uint32_t run1, run2;
    int rc = ReadRunOf(black, r, uint32_t(width - start), &run1);
    if (rc == 0) {
        const int32_t a1 = start + int32_t(run1);
        rc = ReadRunOf(!black, r, uint32_t(width - a1), &run2);
        if (rc == 0) {
            if (!PushChange(o, width, a1) || !PushChange(o, width, a1 + int32_t(run2)))
                return kJPM_FaxDecBadCode;
            *a0 = a1 + int32_t(run2);
            return 0;
        }
        if (rc == kRowEol && !kT6) {
            if (!PushChange(o, width, a1)) return kJPM_FaxDecBadCode;
            CompleteRow(o, width, a1 + int32_t(run2));
            return kRowEol;
        }
        return kJPM_FaxDecBadCode;
    }
    if (rc == kRowEol && !kT6) {
        CompleteRow(o, width, start + int32_t(run1));
        return kRowEol;
    }
    return kJPM_FaxDecBadCode;
}

// Two-dimensional row (T.4 4.2.1.3) against `ref`. a0 starts as the imaginary white element in
// front of pixel 0 (-1); pb points at b1, at an even index of the reference list when the colour
// at a0 is white and at an odd one when it is black. While a0 is below the width, the copies of
// the width behind the list end every search for b1.
template <bool kT6>
[[gnu::always_inline]] inline int Row2D(Reader &r, Output &o, int32_t width, const int32_t *ref) {
    const int32_t *pb = ref;
    int32_t a0 = -1;
    while (a0 < width) {
        while (*pb <= a0) pb += 2;
        const int32_t b1 = *pb;
        if (r.count < kJPM_FaxModeIndexBits) Refill(r);
        const JPM_Fax_Table_Entry e = JPM_FaxTables.mode[r.acc & 0x7F];
        int32_t a1;
        switch (e.state) {
            case JPM_FAX_STATE_PASS:
                Consume(r, e.length);
                a0 = pb[1];
                pb += 2;
                continue;
            case JPM_FAX_STATE_HORIZONTAL: {
                Consume(r, e.length);
                const int rc = DecodeHorizontal<kT6>(r, o, width, &a0);
                if (rc != 0) return rc;
                continue;
            }
            case JPM_FAX_STATE_V0:
                a1 = b1;
                break;
            case JPM_FAX_STATE_VR:
                a1 = b1 + e.value;
                break;
            case JPM_FAX_STATE_VL:
                a1 = b1 - e.value;
                break;
            case JPM_FAX_STATE_EOL:
                // T.6 has no EOL: seven 0 bits must begin a whole EOFB in front of a row.
                // Anything else (the fill of a byte-aligned stream, data that end early) is
                // damage, not the end of the page.
                if (kT6) {
                    if (r.count < kEofbLength) Refill(r);
                    const bool eofb = (r.acc & ((uint64_t(1) << kEofbLength) - 1)) == kEofbBits;
                    return eofb && a0 < 0 ? kRowStop : kJPM_FaxDecBadCode;
                }
                // The EOL's remaining 0 bits go with it.
                Consume(r, e.length);
                if (r.count < kEolZerosAfterMode) Refill(r);
                Consume(r, kEolZerosAfterMode);
                CompleteRow(o, width, a0 < 0 ? 0 : a0);
                return kRowEol;
            default:  // extension: uncompressed mode is not decoded
                if (kT6) return kRowStop;
                Consume(r, e.length);
                CompleteRow(o, width, a0 < 0 ? 0 : a0);
                return kRowExtension;
        }
        Consume(r, e.length);
        if (a1 < (a0 < 0 ? 0 : a0) || a1 > width) return kJPM_FaxDecBadCode;
        if (!PushChange(o, width, a1)) return kJPM_FaxDecBadCode;
        a0 = a1;
        --pb;  // the colour flips; index -1 holds 0, at or left of a0
    }
    return kRowDone;
}

// The row decoders work on copies of the reader and the output position, which the compiler
// keeps in registers: no store into a change list can alias them.
int DecodeRow1D(Reader &r, Rows &w) {
    Reader rd = r;
    Output o = StartOutput(w);
    const int rc = Row1D(rd, o, int32_t(w.width));
    r = rd;
    w.m = uint32_t(o.next - o.first);
    return rc;
}

template <bool kT6>
int DecodeRow2D(Reader &r, Rows &w) {
    Reader rd = r;
    Output o = StartOutput(w);
    const int rc = Row2D<kT6>(rd, o, int32_t(w.width), w.ref);
    r = rd;
    w.m = uint32_t(o.next - o.first);
    return rc;
}

// Closes the decoded row's change list, hands its runs to the caller and makes it the
// reference row.
int DeliverRow(JPM_Fax_Decoder *d, Rows &w, uint32_t y) {
    const uint32_t m = w.m;
    int32_t *cur = w.cur;
    const int32_t width = int32_t(w.width);
    cur[-1] = 0;
    cur[m] = cur[m + 1] = cur[m + 2] = width;
    int32_t prev = 0;
    for (uint32_t i = 0; i < m; ++i) {
        w.runs[i] = cur[i] - prev;
        prev = cur[i];
    }
    w.runs[m] = width - prev;
    w.runs[m + 1] = 0;
    if (w.ref) {
        w.cur = w.ref;
        w.ref = cur;
    }
    ++d->rows_delivered;
    return d->row_callback(w.runs, y, d->row_user);
}

// The run list and one change list (two in the two-dimensional modes), in one block.
struct Work {
    void *block;
    Rows rows;
};

int StartWork(JPM_Fax_Decoder *d, bool two_d, Work *work) {
    d->rows_delivered = 0;
    const uint64_t list = ListEntries(d->width);
    const uint64_t runs = uint64_t(d->width) + 3;
    const uint64_t entries = runs + list * (two_d ? 2 : 1);
    if (entries > UINT32_MAX / sizeof(int32_t)) return kJPM_FaxDecNoMemory;
    int32_t *block =
        static_cast<int32_t *>(d->alloc(uint32_t(entries * sizeof(int32_t)), d->alloc_user));
    if (!block) return kJPM_FaxDecNoMemory;
    Rows &w = work->rows;
    w.width = d->width;
    w.cap = d->width;
    w.runs = block;
    w.cur = block + runs + 1;
    w.ref = two_d ? block + runs + list + 1 : nullptr;
    w.m = 0;
    if (w.ref) {
        // The imaginary all-white row above the first (T.4 4.2.1.3.1).
        w.ref[-1] = 0;
        w.ref[0] = w.ref[1] = w.ref[2] = int32_t(d->width);
    }
    work->block = block;
    return 0;
}

// EOL synchronisation of the T.4 modes: skips fill, EOL and (in two-dimensional mode) the tag
// bit, as often as EOLs follow. False when the data end or RTC is found.
bool SyncEol(Reader &r, bool tagged, bool *one_d) {
    if (Exhausted(r)) return false;
    for (uint32_t eols = 1;; ++eols) {
        if (!SkipZerosAndOne(r) || eols == kRtcEols) return false;
        if (tagged) {
            if (r.count < 1) Refill(r);
            *one_d = (r.acc & 1) != 0;
            Consume(r, 1);
        }
        if (r.count < kEolZeros) Refill(r);
        if ((r.acc & kEolZeroMask) != 0) break;
    }
    return !Exhausted(r);
}

// T.4 with EOL: MH (tagged false) and MR (tagged true).
int DecodeT4(JPM_Fax_Decoder *d, bool tagged) {
    Work work;
    const int rc = StartWork(d, tagged, &work);
    if (rc != 0) return rc;
    Rows &w = work.rows;
    Reader r = StartReader(d);
    bool eol_consumed = false;
    int result = 0;
    for (uint32_t y = 0; y < d->height; ++y) {
        if (!eol_consumed) SeekEol(r);
        bool one_d = true;
        if (!SyncEol(r, tagged, &one_d)) break;
        const int row = one_d ? DecodeRow1D(r, w) : DecodeRow2D<false>(r, w);
        if (row < 0) {
            result = row;
            break;
        }
        eol_consumed = row == kRowEol;
        result = DeliverRow(d, w, y);
        if (result != 0) break;
    }
    d->free(work.block, d->free_user);
    return result;
}

}  // namespace

int JPM_Fax_Decode_MMR(JPM_Fax_Decoder *d) {
    Work work;
    const int rc = StartWork(d, true, &work);
    if (rc != 0) return rc;
    Reader r = StartReader(d);
    int result = 0;
    for (uint32_t y = 0; y < d->height; ++y) {
        const int row = DecodeRow2D<true>(r, work.rows);
        if (row != kRowDone) {
            if (row < 0) result = row;  // kRowStop ends the page with 0
            break;
        }
        result = DeliverRow(d, work.rows, y);
        if (result != 0) break;
    }
    d->free(work.block, d->free_user);
    return result;
}

int JPM_Fax_Decode_MR(JPM_Fax_Decoder *d) {
    return DecodeT4(d, true);
}

int JPM_Fax_Decode_MH(JPM_Fax_Decoder *d) {
    return DecodeT4(d, false);
}

int JPM_Fax_Decode_MH_No_EOL(JPM_Fax_Decoder *d) {
    Work work;
    const int rc = StartWork(d, false, &work);
    if (rc != 0) return rc;
    Reader r = StartReader(d);
    int result = 0;
    for (uint32_t y = 0; y < d->height; ++y) {
        SkipToByte(r);
        if (Exhausted(r)) break;
        const int row = DecodeRow1D(r, work.rows);
        if (row < 0) {
            result = row;
            break;
        }
        result = DeliverRow(d, work.rows, y);
        if (result != 0) break;
    }
    d->free(work.block, d->free_user);
    return result;
}

// Walks all the stream's bits keeping the 0 bits since the last 1 bit: a 1 after eleven or
// more ends an EOL. An EOL with no data bit since the previous one (or the start) is a repeat;
// six repeats end the walk (RTC). Each data segment behind an EOL is a row: the EOLs less the
// repeats, and one more when data follow the last EOL, as in a page without RTC. (The last
// byte counts too: it may hold a whole two-dimensional row.)
uint32_t JPM_Fax_Count_Rows(const JPM_Fax_Decoder *d) {
    const Reader r = StartReader(d);
    const bool tagged = d->mode == JPM_FAX_MODE_T4_2D;
    uint32_t zeros = 0, eols = 0, repeats = 0;
    bool data = false;      // a data bit since the last EOL or the start
    bool tag_next = false;  // the next bit is the tag bit of an EOL
    for (uint64_t k = 0; k < r.length; ++k) {
        const uint32_t byte = StreamByte(r, k);
        if (byte == 0 && !tag_next) {
            zeros = zeros + kBitsPerByte < kEolZeros ? zeros + kBitsPerByte : kEolZeros;
            continue;
        }
        for (uint32_t i = 0; i < kBitsPerByte; ++i) {
            const bool one = ((byte >> i) & 1) != 0;
            if (tag_next) {
                tag_next = false;
            } else if (!one) {
                zeros += zeros < kEolZeros;
            } else {
                if (zeros >= kEolZeros) {
                    ++eols;
                    if (!data && ++repeats == kRtcEols) return eols - repeats;
                    data = false;
                    tag_next = tagged;
                } else {
                    data = true;
                }
                zeros = 0;
            }
        }
    }
    return eols - repeats + (eols > 0 && data ? 1 : 0);
}

int JPM_Fax_Decode_Page(JPM_Fax_Decoder *d) {
    if (!d) return kJPM_FaxDecNoCallback;
    d->rows_delivered = 0;
    if (d->coded_length == 0 || !d->coded_data) return kJPM_FaxDecNoData;
    if (d->width == 0) d->width = kStandardRowWidth;
    if (d->height == 0) {
        if (d->mode == JPM_FAX_MODE_T6) return kJPM_FaxDecNoRows;
        d->height = JPM_Fax_Count_Rows(d);
        if (d->height == 0) return kJPM_FaxDecNoRows;
    }
    if (!d->row_callback || !d->alloc || !d->free) return kJPM_FaxDecNoCallback;
    switch (d->mode) {
        case JPM_FAX_MODE_T6:
            return JPM_Fax_Decode_MMR(d);
        case JPM_FAX_MODE_T4_2D:
            return JPM_Fax_Decode_MR(d);
        case JPM_FAX_MODE_T4_1D:
            return JPM_Fax_Decode_MH(d);
        case JPM_FAX_MODE_T4_1D_NO_EOL:
            return JPM_Fax_Decode_MH_No_EOL(d);
        default:
            return kJPM_FaxDecBadMode;
    }
}
