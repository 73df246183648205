// The decoder's only way to its input: positioned reads through the caller's read callback,
// served from a chain of 64 KiB blocks in memory (the first block always, the whole input once
// it has been read in and while the cache switch is on).
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"
#include "jp2_codec.h"

constexpr uint32_t kJP2_CacheBlockData = 65536;
// A block holds its data bytes followed by the pointer to the next block.
constexpr uint32_t kJP2_CacheBlockSize = kJP2_CacheBlockData + uint32_t(sizeof(void *));
// Read offsets are 32-bit: nothing at or past this position can be delivered.
constexpr uint64_t kJP2_InputLimit = uint64_t(1) << 32;

void JP2_Decompress_SizeInput(uint64_t *size);
// Carves the record at `block` and hangs it on the decoder; *used receives its rounded size.
int32_t JP2_Decompress_InitInput(JP2_Decompressor *decoder, uint8_t *block, uint64_t *used);

// Creates the first block from the bytes read at start (count of them, at most one block).
// 0 or JP2_ERR_NO_MEMORY.
int32_t JP2_InputCache_Begin(JP2_InputCache *cache, const uint8_t *bytes, uint32_t count);
// Releases every block and the block table.
void JP2_InputCache_Release(JP2_InputCache *cache);

// Reads count bytes at offset into buffer: the number of bytes that could not be delivered (0
// when all were), or JP2_ERR_NO_READ_CALLBACK when bytes had to come from a missing callback.
// A callback's count is clamped to [0, asked].
int64_t JP2_InputCache_Read(JP2_InputCache *cache, void *buffer, uint64_t offset, uint32_t count);
// Big-endian 16- and 32-bit values: 0, or JP2_ERR_SHORT_STREAM when a byte is missing.
int32_t JP2_InputCache_ReadU16(JP2_InputCache *cache, uint32_t *value, uint64_t offset);
int32_t JP2_InputCache_ReadU32(JP2_InputCache *cache, uint32_t *value, uint64_t offset);
int32_t JP2_InputCache_ReadU8(JP2_InputCache *cache, uint32_t *value, uint64_t offset);
// Reads the rest of the input into blocks: 0, JP2_ERR_NO_MEMORY, or JP2_ERR_INTERNAL when the
// chain does not agree with the bytes cached.
int32_t JP2_InputCache_ReadAll(JP2_Decompressor *decoder);
// The input length: the bytes cached once the whole input is, else found once by one-byte
// probes (a binary search over the 32-bit offsets). 0 or JP2_ERR_NO_READ_CALLBACK.
int32_t JP2_InputCache_Length(JP2_InputCache *cache, uint64_t *length);
