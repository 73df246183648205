/*
 * Collects the encoder's output in one caller-supplied buffer and passes it to the write callback
 * as runs of bytes with explicit file offsets. Setup runs in order: the stream record is placed in
 * caller memory, its buffer size is queried, then the buffer is attached. Writes that continue the
 * buffered range accumulate, while a write at another offset first hands over what is held. The
 * last partial buffer reaches the callback only through a flush or such a jump.
 */
#include "jp2/encoder/output_stream.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "jp2/common/codec_memory.h"
#include "jp2/encoder/compressor.h"
#include "sdk/core/big_endian.h"

namespace {

// Hands `count` buffered bytes belonging at `offset` to the caller.
int32_t Deliver(const JP2_Stream *stream, uint32_t offset, uint32_t count) {
    // A missing callback shows up only here, so writes that still fit the buffer succeed without
    // one.
    if (!stream->write_callback) return JP2_ERR_NO_WRITE_CALLBACK;
    return stream->write_callback(stream->buffer, offset, count, stream->write_user);
}

}  // namespace

int32_t JP2_Stream_Size(uint64_t *size) {
    assert(size);
    if (size) *size = JP2_Round16(sizeof(JP2_Stream));
    return 0;
}

int32_t JP2_Stream_Init(JP2_Compressor *handle, uint8_t *address, uint64_t *used) {
    assert(handle && address);
    if (used) *used = 0;
    if (!handle || !address) return 0;
    auto *stream = reinterpret_cast<JP2_Stream *>(address);
    stream->buffer_size = kJP2_DefaultOutputBuffer;
    handle->stream = stream;
    return used ? JP2_Stream_Size(used) : 0;
}

// Reads the size through the handle's stream, so JP2_Stream_Init must have run; a null handle
// yields 0.
int32_t JP2_Stream_BufferSize(JP2_Compressor *handle, uint64_t *size) {
    assert(handle && size);
    if (size) *size = handle ? JP2_Round16(handle->stream->buffer_size) : 0;
    return 0;
}

int32_t JP2_Stream_AttachBuffer(JP2_Compressor *handle, uint8_t *address, uint64_t *used) {
    assert(handle && address);
    if (used) *used = 0;
    if (!handle || !address) return 0;
    handle->stream->buffer = address;
    return used ? JP2_Stream_BufferSize(handle, used) : 0;
}

int32_t JP2_Stream_Write(JP2_Stream *stream, const uint8_t *bytes, uint32_t offset,
                         uint32_t count) {
    if (!stream) return 0;
    // A zero-sized buffer would make every copy 0 bytes long and the loop below endless.
    if (count > 0 && (!stream->buffer || stream->buffer_size == 0)) return JP2_ERR_INTERNAL;
    // Offsets are 32 bits: a write that would end past the last one is refused before any
    // byte moves, rather than wrapping to the start of the file.
    if (uint64_t(offset) + count > kJP2_MaxStreamEnd) return JP2_ERR_LIMIT;
    bool first = true;
    while (count > 0) {
        // A write elsewhere than right after the buffered range hands that range over first.
        if (first && offset != stream->buffer_position + stream->buffered) {
            int32_t rc = 0;
            if (stream->buffered > 0) {
                uint32_t held = stream->buffered;
                // Cleared before the callback runs, so a failed delivery drops these bytes and is
                // not retried.
                stream->buffered = 0;
                rc = Deliver(stream, stream->buffer_position, held);
            }
            stream->buffer_position = offset;
            if (rc != 0) return rc;
        }
        first = false;
        uint32_t n = std::min(count, stream->buffer_size - stream->buffered);
        std::memcpy(stream->buffer + stream->buffered, bytes, n);
        stream->buffered += n;
        // A full buffer leaves at once, so each pass has room for at least one byte. With size 8
        // and 6 bytes held at 100, writing 5 at 106 delivers 100 to 107 and keeps 3 at 108.
        if (stream->buffered == stream->buffer_size) {
            stream->buffered = 0;
            int32_t rc = Deliver(stream, stream->buffer_position, stream->buffer_size);
            stream->buffer_position += stream->buffer_size;
            if (rc != 0) return rc;
        }
        bytes += n;
        count -= n;
    }
    // The maximum keeps the end in place when an earlier offset is rewritten; error returns skip
    // this update.
    stream->end_position =
        std::max(stream->end_position, stream->buffer_position + stream->buffered);
    return 0;
}

// The buffer position stays put, so a write continuing the file takes the repositioning branch
// with nothing to deliver.
int32_t JP2_Stream_Flush(JP2_Stream *stream) {
    if (!stream || stream->buffered == 0) return 0;
    uint32_t held = stream->buffered;
    stream->buffered = 0;
    return Deliver(stream, stream->buffer_position, held);
}

void JP2_Stream_StoreU32(uint32_t value, uint8_t *destination) {
    JPM_BE_Put32(destination, value);
}

// Only the low 16 bits of the value are stored.
void JP2_Stream_StoreU16(uint32_t value, uint8_t *destination) {
    JPM_BE_Put16(destination, uint16_t(value));
}

int32_t JP2_Stream_WriteU32(JP2_Stream *stream, uint32_t value, uint32_t offset) {
    uint8_t bytes[4];
    JP2_Stream_StoreU32(value, bytes);
    return JP2_Stream_Write(stream, bytes, offset, 4);
}

int32_t JP2_Stream_WriteU16(JP2_Stream *stream, uint32_t value, uint32_t offset) {
    uint8_t bytes[2];
    JP2_Stream_StoreU16(value, bytes);
    return JP2_Stream_Write(stream, bytes, offset, 2);
}
