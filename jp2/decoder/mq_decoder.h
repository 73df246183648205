// The MQ arithmetic decoder of ISO/IEC 15444-1 Annex C with the 19 Tier-1 contexts, and the raw
// bit reader of the arithmetic-coding bypass, both reading one codeword segment at a time.
//
// A segment never yields a byte beyond its length: every fetch lowers the segment's count, and
// once it is used up the fetch feeds 0xFF, which BYTEIN turns into 1 bits forever. The count
// keeps going below zero so that the Tier-1 loop can tell a segment asked for more than it held.
//
// The registers are a record of their own, so that a pass copies them into a local, where the
// compiler keeps them in machine registers, and stores them back once. A context is one index
// into kJP2_MQDecodeStates, whose entries pair a probability state with an MPS value.
#pragma once

#include <array>
#include <cstdint>

#include "jp2/common/mq_tables.h"

// One entry per probability state and MPS value: index 2 state + MPS.
constexpr int kJP2_MQDecodeStateCount = 2 * kJP2_MQStateCount;

struct JP2_MQDecodeState {
    uint32_t qe;
    uint16_t next_mps;  // the entry after an MPS decision
    uint16_t next_lps;  // after an LPS decision, the MPS switch folded in
};

constexpr std::array<JP2_MQDecodeState, kJP2_MQDecodeStateCount> JP2_MQ_BuildDecodeStates() {
    std::array<JP2_MQDecodeState, kJP2_MQDecodeStateCount> t{};
    for (int i = 0; i < kJP2_MQStateCount; ++i) {
        const JP2_MQTableRow &row = kJP2_MQTableC2[i];
        for (uint32_t mps = 0; mps < 2; ++mps) {
            JP2_MQDecodeState &e = t[std::size_t(2 * i + int(mps))];
            e.qe = row.qe;
            e.next_mps = static_cast<uint16_t>(2 * row.nmps + mps);
            e.next_lps = static_cast<uint16_t>(2 * row.nlps + (mps ^ (row.switch_flag ? 1u : 0u)));
        }
    }
    return t;
}

inline constexpr std::array<JP2_MQDecodeState, kJP2_MQDecodeStateCount> kJP2_MQDecodeStates =
    JP2_MQ_BuildDecodeStates();
static_assert(kJP2_MQDecodeStates[2 * 46].qe == 0x5601 && kJP2_MQDecodeStates[1].next_lps == 2,
              "state 0 with MPS 1 switches to state 1 with MPS 0 after an LPS");

// The MPS decisions that need no renormalisation only lower A and C by Qe: they are taken
// while Qe fits in D = min(C high, A - 0x8000), which is all they change. A and C are kept as
// their values less D (less D << 16 for C) and come back as base + D when a decision needs them.
struct JP2_MQDecodeRegisters {
    int32_t D;             // room for MPS decisions without renormalisation
    uint32_t A_base;       // A - D
    uint32_t C_base;       // C - (D << 16)
    int32_t CT;            // bits left before the next byte is fetched
    uint32_t B;            // last byte fetched
    int32_t segment_left;  // bytes left in the segment; negative once asked for more
    const uint8_t *next;   // next byte of the segment
};

struct JP2_MQDecoder {
    JP2_MQDecodeRegisters reg;
    uint16_t contexts[kJP2_MQContextCount];  // entries of kJP2_MQDecodeStates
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

[[gnu::always_inline]] inline uint32_t JP2_MQ_Fetch(JP2_MQDecodeRegisters *r) {
    return r->segment_left-- > 0 ? *r->next++ : 0xFFu;
}

// BYTEIN into C: a byte after 0xFF brings 7 bits, or, when it is 0x90 or more (a marker),
// 0xFF00.
[[gnu::always_inline]] inline void JP2_MQ_ByteIn(JP2_MQDecodeRegisters *r, uint32_t *C) {
    const uint32_t b1 = JP2_MQ_Fetch(r);
    if (r->B == 0xFFu) {
        if (b1 < 0x90u) {
            *C += b1 << 9;
            r->CT = 7;
        } else {
            *C += 0xFF00u;
            r->CT = 8;
        }
    } else {
        *C += b1 << 8;
        r->CT = 8;
    }
    r->B = b1;
}

// The next raw bit of a bypass segment; a byte after 0xFF gives only its 7 low bits.
[[gnu::always_inline]] inline uint32_t JP2_MQ_RawBit(JP2_MQDecodeRegisters *r) {
    if (r->CT == 0) {
        r->CT = r->B == 0xFFu ? 7 : 8;
        r->B = JP2_MQ_Fetch(r);
    }
    --r->CT;
    return (r->B >> r->CT) & 1u;
}

constexpr uint32_t kJP2_MQHalf = 0x8000u;  // A is renormalised to at least this

// Takes A and C as they are after renormalisation and sets D and the bases from them.
[[gnu::always_inline]] inline void JP2_MQ_SetRoom(JP2_MQDecodeRegisters *r, uint32_t A,
                                                  uint32_t C) {
    const uint32_t high = C >> 16, spare = A - kJP2_MQHalf;
    const uint32_t room = high < spare ? high : spare;
    r->D = static_cast<int32_t>(room);
    r->A_base = A - room;
    r->C_base = C - (room << 16);
}

// RENORMD: doubles A and C until A is at least 0x8000, all the shifts up to the next byte in
// one step; then the room of the next MPS decisions.
[[gnu::always_inline]] inline void JP2_MQ_Renormalise(JP2_MQDecodeRegisters *r, uint32_t A,
                                                      uint32_t C) {
    constexpr int kRegisterTop = 16;  // A < 0x10000: its leading zeros above bit 15
    int32_t shifts = __builtin_clz(A) - kRegisterTop;
    while (shifts > r->CT) {
        A <<= r->CT;
        C <<= r->CT;
        shifts -= r->CT;
        JP2_MQ_ByteIn(r, &C);
    }
    r->CT -= shifts;
    JP2_MQ_SetRoom(r, A << shifts, C << shifts);
}

// DECODE (C.3.2) of one decision that does not fit in the room: with the conditional
// exchanges, always followed by renormalisation.
[[gnu::always_inline]] inline uint32_t JP2_MQ_DecodeRenormalising(JP2_MQDecodeRegisters *r,
                                                                  uint16_t *cx) {
    const uint32_t index = *cx;
    const JP2_MQDecodeState &s = kJP2_MQDecodeStates[index];
    const uint32_t mps = index & 1u;
    const uint32_t qe = s.qe;
    const uint32_t A = r->A_base + static_cast<uint32_t>(r->D) - qe;
    uint32_t C = r->C_base + (static_cast<uint32_t>(r->D) << 16);
    uint32_t d;
    if ((C >> 16) < qe) {
        // The lower sub-interval: LPS unless the exchange makes it the larger one.
        const bool exchange = A < qe;
        *cx = exchange ? s.next_mps : s.next_lps;
        d = exchange ? mps : mps ^ 1u;
        JP2_MQ_Renormalise(r, qe, C);
        return d;
    }
    C -= qe << 16;
    const bool exchange = A < qe;
    *cx = exchange ? s.next_lps : s.next_mps;
    d = exchange ? mps ^ 1u : mps;
    JP2_MQ_Renormalise(r, A, C);
    return d;
}

// DECODE of one decision in context *cx.
[[gnu::always_inline]] inline uint32_t JP2_MQ_DecodeWith(JP2_MQDecodeRegisters *r, uint16_t *cx) {
    const uint32_t index = *cx;
    const int32_t room = r->D - static_cast<int32_t>(kJP2_MQDecodeStates[index].qe);
    if (room >= 0) {
        r->D = room;
        return index & 1u;
    }
    return JP2_MQ_DecodeRenormalising(r, cx);
}

inline uint32_t JP2_MQ_Decode(JP2_MQDecoder *mq, uint16_t *cx) {
    return JP2_MQ_DecodeWith(&mq->reg, cx);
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
