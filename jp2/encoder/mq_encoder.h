// The MQ arithmetic encoder of ISO/IEC 15444-1 Annex C with the 19 Tier-1 contexts.
//
// The coding procedures exist twice: on the coder record (JP2_MQ_*), and as inline functions
// over a working copy that a coding pass keeps in local variables and writes back once at its
// end. The working copy splits the coder three ways so that the compiler can keep A, C and CT
// in registers: the registers themselves, the context states, and the output sink, which only
// the byte-out touches (out of line, once per 7 or 8 shifts). The record procedures
// load, run the inline code and store, so both behave the same.
//
// Output goes to a caller's area between `output` and `limit`; every byte-out checks the limit
// and a coder that would pass it records the overflow instead of writing.
#pragma once

#include <array>
#include <cstdint>

#include "jp2/common/mq_tables.h"

struct JP2_MQEncoder {
    uint32_t A;  // interval register
    int32_t CT;  // bits left until the next byte-out
    uint32_t B;  // pending output byte (written by the next byte-out)
    uint32_t C;  // code register
    uint8_t MPS[kJP2_MQContextCount];
    const JP2_MQState *state[kJP2_MQContextCount];
    uint32_t byte_outs;       // byte-out steps since the last initialisation; 0 = none yet
    uint32_t bytes_written;   // bytes written for the current code-block
    uint8_t *cursor;          // next output byte
    uint8_t *output;          // start of the output area
    uint8_t *limit;           // end of the output area
    uint8_t *codeword_start;  // where the current codeword began (trimming stops there)
    uint8_t overflow;         // 1 once a byte did not fit the area
    uint8_t predictable;      // 1: terminate with ISO/IEC 15444-1 D.4.2 predictable termination
    uint8_t sink[4];          // stands in for a missing output area
};

// The part of the coder that only byte-outs touch.
struct JP2_MQSink {
    uint32_t b;
    uint32_t byte_outs;
    uint8_t *cursor;
    uint8_t *limit;
    uint8_t *output;
    bool overflow;
};

// The code register and bit counter, handed to and back from the byte-out by value.
struct JP2_MQCode {
    uint32_t c;
    int32_t ct;
};

// The working copy of a coder inside a pass, in three parts passed separately: the interval and
// code registers (a small struct the compiler keeps in machine registers), the context states
// (indexed arrays, in memory), and the output sink.
struct JP2_MQRegisters {
    uint32_t a;
    JP2_MQCode code;
};

// A probability state together with the sense of MPS, the form in which a pass keeps its
// contexts: one word holding Qe, the MPS sense and the entry 2 x state + MPS, so that a
// context's Qe is one load away. The words of an entry's successors after an MPS and after an
// LPS (with the MPS sense exchanged where Table C.2 says so) are one further load, off the path
// from a context's word to the interval register.
constexpr uint32_t kJP2_MQWordQeMask = 0xFFFF;
constexpr uint32_t kJP2_MQWordMpsShift = 16;
constexpr uint32_t kJP2_MQWordEntryShift = 17;
constexpr int kJP2_MQCodingStateCount = 2 * kJP2_MQStateCount;
static_assert(kJP2_MQCodingStateCount <= (1 << (32 - kJP2_MQWordEntryShift)));

// The successors' words of one entry: after an MPS in the low half, after an LPS in the high.
extern const std::array<uint64_t, kJP2_MQCodingStateCount> kJP2_MQSuccessorWords;

constexpr uint32_t JP2_MQ_ContextWord(int state, int mps) {
    return kJP2_MQTableC2[state].qe | (uint32_t(mps) << kJP2_MQWordMpsShift) |
           (uint32_t(2 * state + mps) << kJP2_MQWordEntryShift);
}

struct JP2_MQContexts {
    uint32_t word[kJP2_MQContextCount];
};

// BYTEOUT of ISO/IEC 15444-1 C.2.8 with the byte held back in B until the next byte-out, so
// that a carry can still reach it.
JP2_MQCode JP2_MQ_ByteOutTo(JP2_MQSink *sink, JP2_MQCode code);

// Copies between the coder record and a working copy. Inline, so that the registers of the
// copy never have their address taken.
inline void JP2_MQLocal_Load(JP2_MQRegisters &r, JP2_MQContexts &x, JP2_MQSink &sink,
                             const JP2_MQEncoder &e) {
    r.a = e.A;
    r.code = {e.C, e.CT};
    for (int i = 0; i < kJP2_MQContextCount; ++i)
        x.word[i] =
            JP2_MQ_ContextWord(static_cast<int>(e.state[i] - JP2_MQStates.data()), e.MPS[i]);
    sink = {e.B, e.byte_outs, e.cursor, e.limit, e.output, e.overflow != 0};
}

inline void JP2_MQLocal_Store(const JP2_MQRegisters &r, const JP2_MQContexts &x,
                              const JP2_MQSink &sink, JP2_MQEncoder &e) {
    e.A = r.a;
    e.C = r.code.c;
    e.CT = r.code.ct;
    for (int i = 0; i < kJP2_MQContextCount; ++i) {
        const uint32_t entry = x.word[i] >> kJP2_MQWordEntryShift;
        e.state[i] = &JP2_MQStates[std::size_t(entry >> 1)];
        e.MPS[i] = static_cast<uint8_t>(entry & 1);
    }
    e.B = sink.b;
    e.byte_outs = sink.byte_outs;
    e.cursor = sink.cursor;
    e.bytes_written = static_cast<uint32_t>(sink.cursor - sink.output);
    e.overflow = sink.overflow ? 1 : 0;
}

// RENORME of C.2.6: shifts until bit 15 of A is set, with a byte-out whenever CT reaches 0.
// The shifts between byte-outs are done at once.
[[gnu::always_inline]] inline void JP2_MQLocal_Renorm(JP2_MQRegisters &r, JP2_MQSink &sink) {
    int32_t n = __builtin_clz(r.a) - 16;  // 1 <= A < 0x10000 here
    if (n < r.code.ct) {
        r.a <<= n;
        r.code.c <<= n;
        r.code.ct -= n;
        return;
    }
    do {
        const int32_t s = n < r.code.ct ? n : r.code.ct;
        r.a <<= s;
        r.code.c <<= s;
        r.code.ct -= s;
        n -= s;
        if (r.code.ct == 0) r.code = JP2_MQ_ByteOutTo(&sink, r.code);
    } while (n > 0);
}

// ENCODE of C.2.2 (CODEMPS C.2.4, CODELPS C.2.5) of decision d in context cx.
[[gnu::always_inline]] inline void JP2_MQLocal_Encode(JP2_MQRegisters &r, JP2_MQContexts &x,
                                                      JP2_MQSink &sink, int cx, uint32_t d) {
    const uint32_t word = x.word[cx];
    const uint32_t qe = word & kJP2_MQWordQeMask;
    r.a -= qe;
    if (d == ((word >> kJP2_MQWordMpsShift) & 1)) {
        if (r.a & 0x8000) {
            r.code.c += qe;
            return;
        }
        if (r.a < qe) {
            r.a = qe;
        } else {
            r.code.c += qe;
        }
        x.word[cx] = static_cast<uint32_t>(kJP2_MQSuccessorWords[word >> kJP2_MQWordEntryShift]);
    } else {
        if (r.a < qe) {
            r.code.c += qe;
        } else {
            r.a = qe;
        }
        x.word[cx] =
            static_cast<uint32_t>(kJP2_MQSuccessorWords[word >> kJP2_MQWordEntryShift] >> 32);
    }
    JP2_MQLocal_Renorm(r, sink);
}

// The same coding without a branch on the decision, for decisions that a branch predictor
// misses often (signs, refinement bits, the significance of samples next to significant ones),
// where a mispredicted branch costs more than the longer dependency chain: C gains Qe for an
// MPS without the conditional exchange and for an LPS with it, A becomes Qe in the other two
// cases, and the renormalisation shifts by 0 when bit 15 of A is still set.
[[gnu::always_inline]] inline void JP2_MQLocal_EncodeEven(JP2_MQRegisters &r, JP2_MQContexts &x,
                                                          JP2_MQSink &sink, int cx, uint32_t d) {
    // Masks of all ones or zeros stand for the conditions, so that the compiler makes no branch.
    const uint32_t word = x.word[cx];
    const uint64_t successors = kJP2_MQSuccessorWords[word >> kJP2_MQWordEntryShift];
    const uint32_t qe = word & kJP2_MQWordQeMask;
    const uint32_t a = r.a - qe;
    const uint32_t lps = 0u - (d ^ ((word >> kJP2_MQWordMpsShift) & 1));
    const uint32_t to_qe = lps ^ (0u - static_cast<uint32_t>(a < qe));
    r.code.c += qe & ~to_qe;
    r.a = a ^ ((a ^ qe) & to_qe);
    const uint32_t renorm_mps = (a & 0x8000) ? 0u : ~0u;
    const uint32_t after_mps = static_cast<uint32_t>(successors);
    const uint32_t after_lps = static_cast<uint32_t>(successors >> 32);
    x.word[cx] = (after_lps & lps) | (after_mps & renorm_mps & ~lps) | (word & ~(lps | renorm_mps));
    JP2_MQLocal_Renorm(r, sink);
}

// Prepares a coder for a code-block: registers as after INITENC (C.2.7), every context reset,
// output from `output` up to `capacity` bytes. A null area is replaced by an empty one, so that
// any byte overflows.
void JP2_MQ_Init(JP2_MQEncoder *coder, uint8_t *output, uint64_t capacity, bool predictable);
// INITENC for the next codeword: A, C, B, CT and the byte-out count; the output runs on.
void JP2_MQ_Restart(JP2_MQEncoder *coder);
// True while the coder is as INITENC left it (nothing needs flushing).
bool JP2_MQ_IsInitial(const JP2_MQEncoder *coder);

void JP2_MQ_Encode(JP2_MQEncoder *coder, int cx, uint32_t d);
void JP2_MQ_ByteOut(JP2_MQEncoder *coder);
void JP2_MQ_RenormE(JP2_MQEncoder *coder);
// Terminates the codeword: FLUSH of C.2.9 followed by trimming of trailing 0xFF and 0xFF 0x7F
// bytes, or, for a predictable-termination coder, the termination of D.4.2.
void JP2_MQ_Flush(JP2_MQEncoder *coder);
// Every context to MPS 0 and its initial state.
void JP2_MQ_ResetContexts(JP2_MQEncoder *coder);
