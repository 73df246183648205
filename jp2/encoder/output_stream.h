// The compressor's output: one buffered, positioned stream in front of the caller's write
// callback. Writes normally continue at the end; a write at another offset (a length patch)
// first hands over what is buffered.
#pragma once

#include <cstdint>

#include "jp2_codec.h"

constexpr uint32_t kJP2_DefaultOutputBuffer = 2048;
// The highest end offset of a write: end_position must hold the output's length.
constexpr uint64_t kJP2_MaxStreamEnd = UINT32_MAX;

struct JP2_Stream {
    uint32_t buffer_size;      // bytes of the write buffer
    uint32_t buffer_position;  // file offset of the first buffered byte
    uint32_t buffered;         // bytes held in the buffer
    uint32_t end_position;     // highest offset reached by any write: the output's length
    uint8_t *buffer;           // carved from the image workspace at image start
    JP2_WriteCallback write_callback;
    JP2_Value write_user;
};

int32_t JP2_Stream_Size(uint64_t *size);
// Places the stream at a 16-aligned address inside the handle with the default buffer size and
// stores it in the handle.
int32_t JP2_Stream_Init(JP2_Compressor *handle, uint8_t *address, uint64_t *used);
// Bytes the image workspace must hold for the write buffer.
int32_t JP2_Stream_BufferSize(JP2_Compressor *handle, uint64_t *size);
int32_t JP2_Stream_AttachBuffer(JP2_Compressor *handle, uint8_t *address, uint64_t *used);

// Writes count bytes destined for file offset `offset`. Returns 0, the first non-zero result of
// the write callback, JP2_ERR_NO_WRITE_CALLBACK when bytes must leave and no callback is set, or
// JP2_ERR_LIMIT (nothing written) when offset + count passes kJP2_MaxStreamEnd.
int32_t JP2_Stream_Write(JP2_Stream *stream, const uint8_t *bytes, uint32_t offset, uint32_t count);
// Hands the buffered bytes to the write callback; 0 when nothing is buffered.
int32_t JP2_Stream_Flush(JP2_Stream *stream);

// The value's 4 or 2 bytes, most significant first (the low 16 bits for StoreU16).
void JP2_Stream_StoreU32(uint32_t value, uint8_t *destination);
void JP2_Stream_StoreU16(uint32_t value, uint8_t *destination);
int32_t JP2_Stream_WriteU32(JP2_Stream *stream, uint32_t value, uint32_t offset);
int32_t JP2_Stream_WriteU16(JP2_Stream *stream, uint32_t value, uint32_t offset);
