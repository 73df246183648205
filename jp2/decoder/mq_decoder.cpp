// Segment opening of the MQ decoder and of the raw bit reader.
#include "jp2/decoder/mq_decoder.h"

#include <cstddef>

namespace {

// Passes before the first one that the bypass switch codes raw.
constexpr uint32_t kBypassStart = 10;

}  // namespace

void JP2_MQ_ResetContexts(JP2_MQDecoder *mq) {
    for (int i = 0; i < kJP2_MQContextCount; ++i)
        mq->contexts[i] = JP2_MQ_ContextValue(JP2_MQInitialStates[std::size_t(i)], 0);
}

void JP2_MQ_TakeSegment(JP2_MQDecoder *mq, JP2_SegmentCursor *cursor) {
    // Past the list the length is 0, so fetches give 0xFF.
    const uint32_t full = cursor->index < cursor->count ? cursor->lengths[cursor->index] : 0;
    int64_t length = full;
    if (length > cursor->remaining) length = cursor->remaining > 0 ? cursor->remaining : 0;
    mq->in.next = cursor->data;
    mq->in.segment_left = static_cast<int32_t>(length);
    cursor->data += length;
    // The full length comes off: with lengths 5 and 4 and 7 bytes held, the second segment gets 2
    // and remaining ends at -2, so later ones get 0.
    cursor->remaining -= full;
    if (cursor->index < cursor->count) ++cursor->index;
}

void JP2_MQ_NextSegment(JP2_MQDecoder *mq, JP2_SegmentCursor *cursor) {
    JP2_MQ_TakeSegment(mq, cursor);
    JP2_MQDecodeRegisters *r = &mq->reg;
    r->A = kJP2_MQHalf;
    // BYTEIN tests B for 0xFF, so the first byte must be in it before the call.
    mq->in.B = JP2_MQ_Fetch(&mq->in);
    r->C = mq->in.B << 16;
    JP2_MQ_ByteIn(r, &mq->in);
    r->C <<= 7;
    r->CT -= 7;
}

void JP2_MQ_OpenRawSegment(JP2_MQDecoder *mq, JP2_SegmentCursor *cursor) {
    JP2_MQ_TakeSegment(mq, cursor);
    mq->reg.CT = 8;
    mq->in.B = JP2_MQ_Fetch(&mq->in);
}

uint32_t JP2_MQ_NextRawSegment(JP2_MQDecoder *mq, JP2_SegmentCursor *cursor, uint32_t k) {
    if (k == 0) {
        JP2_MQ_NextSegment(mq, cursor);
        return 0;
    }
    if (k < kBypassStart) return 0;
    // Pass 10 opens a raw segment, pass 11 reads on in it, pass 12 opens an arithmetic one, and so
    // on; passes 0 to 9 share the segment opened at 0.
    switch (k % 3) {
        case 1:
            JP2_MQ_OpenRawSegment(mq, cursor);
            return 1;
        case 2:
            return 1;
        default:
            JP2_MQ_NextSegment(mq, cursor);
            return 0;
    }
}
