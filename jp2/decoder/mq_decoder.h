// The MQ arithmetic decoder of ISO/IEC 15444-1 Annex C with the 19 Tier-1 contexts, and the raw
// bit reader of the arithmetic-coding bypass, both reading one codeword segment at a time.
//
// A segment never yields a byte beyond its length: every fetch lowers the segment's count, and
// once it is used up the fetch feeds 0xFF, which BYTEIN turns into 1 bits forever. The count
// keeps going below zero so that the Tier-1 loop can tell a segment asked for more than it held.
//
// The registers are a record of their own, so that a pass copies them into a local, where the
// compiler keeps them in machine registers, and stores them back once.
#pragma once

#include <array>
#include <cstdint>

#include "jp2/common/mq_tables.h"

// A context is one 32-bit value: the Qe of its probability state in the low half and, in the
// high half, its entry in kJP2_MQDecodeStates, one per state and MPS value (2 state + MPS).
// An entry holds the context values that follow an MPS and an LPS decision, the MPS switch
// folded in, so that Qe is at hand as soon as the context is read.
constexpr int kJP2_MQDecodeStateCount = 2 * kJP2_MQStateCount;
constexpr uint32_t kJP2_MQEntryShift = 16;
constexpr uint32_t kJP2_MQQeMask = 0xFFFFu;

constexpr uint32_t JP2_MQ_ContextValue(uint32_t state, uint32_t mps) {
    return kJP2_MQTableC2[state].qe | (2 * state + mps) << kJP2_MQEntryShift;
}

struct JP2_MQDecodeState {
    uint32_t next_mps;
    uint32_t next_lps;
};

constexpr std::array<JP2_MQDecodeState, kJP2_MQDecodeStateCount> JP2_MQ_BuildDecodeStates() {
    std::array<JP2_MQDecodeState, kJP2_MQDecodeStateCount> t{};
    for (uint32_t i = 0; i < uint32_t(kJP2_MQStateCount); ++i) {
        const JP2_MQTableRow &row = kJP2_MQTableC2[i];
        for (uint32_t mps = 0; mps < 2; ++mps) {
            JP2_MQDecodeState &e = t[2 * i + mps];
            e.next_mps = JP2_MQ_ContextValue(row.nmps, mps);
            e.next_lps = JP2_MQ_ContextValue(row.nlps, mps ^ (row.switch_flag ? 1u : 0u));
        }
    }
    return t;
}

inline constexpr std::array<JP2_MQDecodeState, kJP2_MQDecodeStateCount> kJP2_MQDecodeStates =
    JP2_MQ_BuildDecodeStates();
// State 0 with MPS 1 goes to state 1 with MPS 0 after an LPS (its switch flag is set).
static_assert(kJP2_MQDecodeStates[1].next_lps == JP2_MQ_ContextValue(1, 0));

// What every decision works on.
struct JP2_MQDecodeRegisters {
    uint32_t A;  // interval register
    uint32_t C;  // code register; its upper 16 bits are compared with Qe
    int32_t CT;  // bits left before the next byte is fetched
};

// Where the bytes come from: touched only when a byte is fetched, so a pass leaves it in
// memory.
struct JP2_MQByteSource {
    uint32_t B;            // last byte fetched
    int32_t segment_left;  // bytes left in the segment; negative once asked for more
    const uint8_t *next;   // next byte of the segment
};

struct JP2_MQDecoder {
    JP2_MQDecodeRegisters reg;
    JP2_MQByteSource in;
    uint32_t contexts[kJP2_MQContextCount];  // context values
};

// Where the segments of one code-block come from: its bytes, the list of segment lengths in
// decoding order and the bytes not yet handed to a segment (negative when the lengths promise
// more than the block holds).
struct JP2_SegmentCursor {
    const uint8_t *data;  // start of the next segment
    const uint32_t *lengths;
    uint32_t count;  // entries of lengths
    uint32_t index;  // next entry
    int64_t remaining;
};

// All contexts to their initial states (Table D.7).
void JP2_MQ_ResetContexts(JP2_MQDecoder *mq);

[[gnu::always_inline]] inline uint32_t JP2_MQ_Fetch(JP2_MQByteSource *in) {
    return in->segment_left-- > 0 ? *in->next++ : 0xFFu;
}

// BYTEIN: a byte after 0xFF brings 7 bits, or, when it is 0x90 or more (a marker), 0xFF00.
[[gnu::always_inline]] inline void JP2_MQ_ByteIn(JP2_MQDecodeRegisters *r, JP2_MQByteSource *in) {
    const uint32_t b1 = JP2_MQ_Fetch(in);
    if (in->B == 0xFFu) {
        if (b1 < 0x90u) {
            r->C += b1 << 9;
            r->CT = 7;
        } else {
            r->C += 0xFF00u;
            r->CT = 8;
        }
    } else {
        r->C += b1 << 8;
        r->CT = 8;
    }
    in->B = b1;
}

// The next raw bit of a bypass segment; a byte after 0xFF gives only its 7 low bits.
[[gnu::always_inline]] inline uint32_t JP2_MQ_RawBit(JP2_MQDecodeRegisters *r,
                                                     JP2_MQByteSource *in) {
    if (r->CT == 0) {
        r->CT = in->B == 0xFFu ? 7 : 8;
        in->B = JP2_MQ_Fetch(in);
    }
    --r->CT;
    return (in->B >> r->CT) & 1u;
}

constexpr uint32_t kJP2_MQHalf = 0x8000u;  // A is renormalised to at least this

// DECODE (C.3.2) of one decision in the context *cx, with the conditional exchanges and
// RENORMD. The sub-interval, the exchange and the next state are chosen by masks and all the
// shifts up to the next byte are made at once, so only fetching a byte branches: the decisions
// of Tier-1 are too often unpredictable for a branch on them to pay.
[[gnu::always_inline]] inline uint32_t JP2_MQ_DecodeWith(JP2_MQDecodeRegisters *r,
                                                         JP2_MQByteSource *in, uint32_t *cx) {
    const uint32_t context = *cx;
    const uint32_t qe = context & kJP2_MQQeMask;
    const uint32_t entry = context >> kJP2_MQEntryShift;
    const JP2_MQDecodeState &s = kJP2_MQDecodeStates[entry];
    const uint32_t high = qe << 16;
    const uint32_t a = r->A - qe;
    const uint32_t lower = r->C < high ? 1u : 0u;
    const uint32_t lps = lower ^ (a < qe ? 1u : 0u);
    const uint32_t keep = (lower ^ 1u) & (a >> 15);  // an MPS with A still at least 0x8000
    const uint32_t lower_mask = 0u - lower, lps_mask = 0u - lps, keep_mask = 0u - keep;
    const uint32_t next = (s.next_lps & lps_mask) | (s.next_mps & ~lps_mask);
    *cx = (context & keep_mask) | (next & ~keep_mask);
    r->C -= high & ~lower_mask;
    uint32_t interval = (qe & lower_mask) | (a & ~lower_mask);
    constexpr int kRegisterTop = 16;  // A < 0x10000: its leading zeros above bit 15
    int32_t shifts = __builtin_clz(interval) - kRegisterTop;
    while (shifts > r->CT) {
        interval <<= r->CT;
        r->C <<= r->CT;
        shifts -= r->CT;
        JP2_MQ_ByteIn(r, in);
    }
    r->A = interval << shifts;
    r->C <<= shifts;
    r->CT -= shifts;
    return (entry & 1u) ^ lps;
}

// For a context whose decisions are nearly always its MPS (run-length): a branch past the
// MPS that needs no renormalisation, else the decision as above.
[[gnu::always_inline]] inline uint32_t JP2_MQ_DecodeLikely(JP2_MQDecodeRegisters *r,
                                                           JP2_MQByteSource *in, uint32_t *cx) {
    const uint32_t context = *cx;
    const uint32_t qe = context & kJP2_MQQeMask;
    const uint32_t a = r->A - qe;
    // Both differences are non-negative: the upper sub-interval, A still at least 0x8000.
    if (static_cast<int32_t>(((r->C >> 16) - qe) | (a - kJP2_MQHalf)) >= 0) {
        r->A = a;
        r->C -= qe << 16;
        return (context >> kJP2_MQEntryShift) & 1u;
    }
    return JP2_MQ_DecodeWith(r, in, cx);
}

inline uint32_t JP2_MQ_Decode(JP2_MQDecoder *mq, uint32_t *cx) {
    return JP2_MQ_DecodeWith(&mq->reg, &mq->in, cx);
}

// Takes the next segment off the cursor: its length capped at the bytes left (0 past the list),
// the full length taken off the remaining total.
void JP2_MQ_TakeSegment(JP2_MQDecoder *mq, JP2_SegmentCursor *cursor);
// Opens the next segment for arithmetic decoding (INITDEC); the contexts keep their states.
void JP2_MQ_NextSegment(JP2_MQDecoder *mq, JP2_SegmentCursor *cursor);
// Opens the next segment for raw decoding.
void JP2_MQ_OpenRawSegment(JP2_MQDecoder *mq, JP2_SegmentCursor *cursor);
// With the bypass switch alone: opens what pass k (the passes decoded so far) starts, if any,
// and returns 1 when that pass reads raw bits, 0 when it is arithmetic-coded.
uint32_t JP2_MQ_NextRawSegment(JP2_MQDecoder *mq, JP2_SegmentCursor *cursor, uint32_t k);
