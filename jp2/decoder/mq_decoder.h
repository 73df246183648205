// The MQ arithmetic decoder of ISO/IEC 15444-1 Annex C with the 19 Tier-1 contexts, and the raw
// bit reader of the arithmetic-coding bypass, both reading one codeword segment at a time.
//
// A segment never yields a byte beyond its length: every fetch lowers the segment's count, and
// once it is used up the fetch feeds 0xFF, which BYTEIN turns into 1 bits forever. The count
// keeps going below zero so that the Tier-1 loop can tell a segment asked for more than it held.
#pragma once

#include <cstdint>

#include "jp2/common/mq_tables.h"

struct JP2_MQContext {
    const JP2_MQState *state;  // position in JP2_MQStates
    uint32_t mps;              // 0 or 1
};

struct JP2_MQDecoder {
    uint32_t A;  // interval register
    int32_t CT;  // bits left before the next byte is fetched
    uint32_t B;  // last byte fetched
    uint32_t C;  // code register; its upper 16 bits are compared with Qe
    JP2_MQContext contexts[kJP2_MQContextCount];
    int32_t segment_left;  // bytes left in the segment; negative once asked for more
    const uint8_t *next;   // next byte of the segment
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

inline uint32_t JP2_MQ_Fetch(JP2_MQDecoder *mq) {
    return mq->segment_left-- > 0 ? *mq->next++ : 0xFFu;
}

// BYTEIN: a byte after 0xFF brings 7 bits, or, when it is 0x90 or more (a marker), 0xFF00.
inline void JP2_MQ_ByteIn(JP2_MQDecoder *mq) {
    const uint32_t b1 = JP2_MQ_Fetch(mq);
    if (mq->B == 0xFFu) {
        if (b1 < 0x90u) {
            mq->C += b1 << 9;
            mq->CT = 7;
        } else {
            mq->C += 0xFF00u;
            mq->CT = 8;
        }
    } else {
        mq->C += b1 << 8;
        mq->CT = 8;
    }
    mq->B = b1;
}

// The next raw bit of a bypass segment; a byte after 0xFF gives only its 7 low bits.
inline uint32_t JP2_MQ_RawBit(JP2_MQDecoder *mq) {
    if (mq->CT == 0) {
        mq->CT = mq->B == 0xFFu ? 7 : 8;
        mq->B = JP2_MQ_Fetch(mq);
    }
    --mq->CT;
    return (mq->B >> mq->CT) & 1u;
}

// RENORMD: doubles A (and C) until A is at least 0x8000.
inline void JP2_MQ_Renormalise(JP2_MQDecoder *mq) {
    do {
        if (mq->CT == 0) JP2_MQ_ByteIn(mq);
        mq->A <<= 1;
        mq->C <<= 1;
        --mq->CT;
    } while ((mq->A & 0x8000u) == 0);
}

// DECODE (C.3.2) of one decision in context cx, with the conditional exchanges.
inline uint32_t JP2_MQ_Decode(JP2_MQDecoder *mq, JP2_MQContext *cx) {
    const JP2_MQState *s = cx->state;
    const uint32_t qe = JP2_MQ_Qe(s);
    uint32_t d;
    mq->A -= qe;
    if ((mq->C >> 16) < qe) {
        // The lower sub-interval: LPS unless the exchange makes it the larger one.
        if (mq->A < qe) {
            d = cx->mps;
            cx->state = JP2_MQ_NextMps(s);
        } else {
            d = cx->mps ^ 1u;
            if (JP2_MQ_Switches(s)) cx->mps ^= 1u;
            cx->state = JP2_MQ_NextLps(s);
        }
        mq->A = qe;
        JP2_MQ_Renormalise(mq);
        return d;
    }
    mq->C -= qe << 16;
    if (mq->A & 0x8000u) return cx->mps;
    if (mq->A < qe) {
        d = cx->mps ^ 1u;
        if (JP2_MQ_Switches(s)) cx->mps ^= 1u;
        cx->state = JP2_MQ_NextLps(s);
    } else {
        d = cx->mps;
        cx->state = JP2_MQ_NextMps(s);
    }
    JP2_MQ_Renormalise(mq);
    return d;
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
