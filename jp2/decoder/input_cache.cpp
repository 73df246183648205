/*
 * Serves reads of the input by absolute offset, from a prefix held in equal cache blocks and, past
 * it, from the caller's read callback. The prefix starts at offset 0 and has no gaps:
 * JP2_InputCache_Begin fills its first block, JP2_InputCache_ReadAll extends it to the end of the
 * input, and ordinary reads do not add to it. Reads return the number of bytes missing, 0 for a
 * full answer, or a negative code. Callback answers can also reveal the input length, which is
 * otherwise searched for.
 */
#include "jp2/decoder/input_cache.h"

#include <cstring>

#include "jp2/common/codec_memory.h"
#include "jp2/decoder/decompressor.h"
#include "sdk/core/big_endian.h"

namespace {

// The link to the next block lies right behind the data bytes, so filling a block's data to the
// end leaves it intact.
uint8_t **NextOf(uint8_t *block) {
    return reinterpret_cast<uint8_t **>(block + kJP2_CacheBlockData);
}

// Asks the callback; the delivered count is clamped to what was asked, and an offset the 32-bit
// interface cannot reach delivers nothing. Learns the input length from a short answer.
int64_t Fetch(JP2_InputCache *cache, uint8_t *buffer, uint64_t offset, uint32_t count) {
    // This comes before the callback test because JP2_InputCache_Read ends here with a count of 0
    // when the cache held everything.
    if (count == 0) return 0;
    if (!cache->read) return JP2_ERR_NO_READ_CALLBACK;
    if (offset >= kJP2_InputLimit) return count;
    uint32_t ask = count;
    if (offset + ask > kJP2_InputLimit) ask = uint32_t(kJP2_InputLimit - offset);
    int32_t got = cache->read(buffer, uint32_t(offset), ask, cache->read_user);
    // A negative answer counts as nothing delivered, so callers see missing bytes and not the
    // callback's own code.
    if (got < 0) got = 0;
    const uint32_t delivered = uint32_t(got) > ask ? ask : uint32_t(got);
    if (offset + delivered > cache->highest) cache->highest = offset + delivered;
    // Only a partial answer shows where the input ends: 200 of 1000 bytes at offset 65536 give a
    // length of 65736. An empty answer may lie anywhere past the end, and comparing with ask keeps
    // a request trimmed at the limit from looking short.
    if (delivered > 0 && delivered < ask && !cache->length_known) {
        cache->length_known = 1;
        cache->length = offset + delivered;
    }
    // The result is measured against the full count, so bytes trimmed off at the limit are missing
    // too.
    return int64_t(count) - delivered;
}

uint64_t TableBytes(uint32_t capacity) {
    return uint64_t(capacity) * sizeof(uint8_t *);
}

// Appends an empty block to the chain and the table. 0 or JP2_ERR_NO_MEMORY.
int32_t Append(JP2_InputCache *cache, JP2_Decompressor *decoder) {
    // The table grows 16, 32, 64 and so on. Only the pointers move; the blocks stay where they
    // are, so the links between them remain valid.
    if (cache->block_count == cache->table_capacity) {
        const uint32_t capacity = cache->table_capacity ? 2 * cache->table_capacity : 16;
        int32_t rc = 0;
        void *raw = JP2_Decompress_AllocBlock(decoder, TableBytes(capacity), false, &rc);
        if (!raw) return rc;
        uint8_t **table = static_cast<uint8_t **>(raw);
        for (uint32_t k = 0; k < cache->block_count; ++k) table[k] = cache->table[k];
        JP2_Decompress_FreeBlock(decoder, cache->table, TableBytes(cache->table_capacity), false);
        cache->table = table;
        cache->table_capacity = capacity;
    }
    int32_t rc = 0;
    uint8_t *block =
        static_cast<uint8_t *>(JP2_Decompress_AllocBlock(decoder, kJP2_CacheBlockSize, false, &rc));
    // Nothing has been linked or counted yet, so a failure here leaves the chain as it was, at
    // most with a larger table.
    if (!block) return rc;
    *NextOf(block) = nullptr;
    if (cache->block_count > 0) *NextOf(cache->table[cache->block_count - 1]) = block;
    if (!cache->first) cache->first = block;
    cache->table[cache->block_count++] = block;
    return 0;
}

}  // namespace

void JP2_Decompress_SizeInput(uint64_t *size) {
    *size = JP2_Round16(sizeof(JP2_InputCache));
}

int32_t JP2_Decompress_InitInput(JP2_Decompressor *decoder, uint8_t *block, uint64_t *used) {
    // The block must arrive zeroed, as the fields not set here are taken to be 0 or null.
    JP2_InputCache *cache = reinterpret_cast<JP2_InputCache *>(block);
    cache->decoder = decoder;
    cache->enabled = 1;
    decoder->input = cache;
    JP2_Decompress_SizeInput(used);
    return 0;
}

// The cache must be empty, since the copy goes to the first block of the chain. Bytes beyond one
// block's data are left out and would come from the callback again.
int32_t JP2_InputCache_Begin(JP2_InputCache *cache, const uint8_t *bytes, uint32_t count) {
    const int32_t rc = Append(cache, cache->decoder);
    if (rc != 0) return rc;
    if (count > kJP2_CacheBlockData) count = kJP2_CacheBlockData;
    if (count > 0) std::memcpy(cache->first, bytes, count);
    cache->cached = count;
    return 0;
}

void JP2_InputCache_Release(JP2_InputCache *cache) {
    for (uint32_t k = 0; k < cache->block_count; ++k)
        JP2_Decompress_FreeBlock(cache->decoder, cache->table[k], kJP2_CacheBlockSize, false);
    JP2_Decompress_FreeBlock(cache->decoder, cache->table, TableBytes(cache->table_capacity),
                             false);
    // With the table and the counts cleared, a second call finds nothing to free. The known length
    // stays, because it describes the input and not the blocks.
    cache->table = nullptr;
    cache->first = nullptr;
    cache->table_capacity = cache->block_count = 0;
    cache->cached = 0;
    cache->complete = 0;
}

int64_t JP2_InputCache_Read(JP2_InputCache *cache, void *buffer, uint64_t offset, uint32_t count) {
    uint8_t *out = static_cast<uint8_t *>(buffer);
    if (!cache->enabled || offset >= cache->cached) return Fetch(cache, out, offset, count);
    uint32_t done = 0;
    while (done < count && offset < cache->cached) {
        const uint64_t k = offset / kJP2_CacheBlockData;
        const uint32_t in_block = uint32_t(offset % kJP2_CacheBlockData);
        // A run ends at the end of the block, of the prefix or of the request, whichever comes
        // first. With 100 bytes cached, 20 bytes at offset 90 copy 10 here and leave 10 for the
        // callback at offset 100.
        uint64_t run = kJP2_CacheBlockData - in_block;
        if (run > cache->cached - offset) run = cache->cached - offset;
        if (run > count - done) run = count - done;
        std::memcpy(out + done, cache->table[k] + in_block, size_t(run));
        done += uint32_t(run);
        offset += run;
    }
    if (offset > cache->highest) cache->highest = offset;
    // The cached part was delivered in full, so what is missing from the rest is what is missing
    // from the whole request.
    return Fetch(cache, out + done, offset, count - done);
}

int32_t JP2_InputCache_ReadU8(JP2_InputCache *cache, uint32_t *value, uint64_t offset) {
    uint8_t b = 0;
    // Both missing bytes and a negative code become a short stream, and value is left untouched
    // then.
    if (JP2_InputCache_Read(cache, &b, offset, 1) != 0) return JP2_ERR_SHORT_STREAM;
    *value = b;
    return 0;
}

int32_t JP2_InputCache_ReadU16(JP2_InputCache *cache, uint32_t *value, uint64_t offset) {
    uint8_t b[2];
    if (JP2_InputCache_Read(cache, b, offset, 2) != 0) return JP2_ERR_SHORT_STREAM;
    *value = JPM_BE_Get16(b);
    return 0;
}

int32_t JP2_InputCache_ReadU32(JP2_InputCache *cache, uint32_t *value, uint64_t offset) {
    uint8_t b[4];
    if (JP2_InputCache_Read(cache, b, offset, 4) != 0) return JP2_ERR_SHORT_STREAM;
    *value = JPM_BE_Get32(b);
    return 0;
}

int32_t JP2_InputCache_ReadAll(JP2_Decompressor *decoder) {
    JP2_InputCache *cache = decoder->input;
    if (cache->complete) return 0;
    if (cache->block_count == 0) return JP2_ERR_INTERNAL;
    // The end of the prefix must lie in the last block, its two edges included, because the loop
    // below fills only that block.
    const uint64_t before = uint64_t(cache->block_count - 1) * kJP2_CacheBlockData;
    if (cache->cached < before || cache->cached - before > kJP2_CacheBlockData)
        return JP2_ERR_INTERNAL;
    for (;;) {
        uint8_t *last = cache->table[cache->block_count - 1];
        const uint32_t fill = uint32_t(cache->cached % kJP2_CacheBlockData);
        // A fill of 0 fits both an empty last block and a full one; the block count tells them
        // apart. With two blocks and one block's worth of bytes cached, the last is empty and gets
        // filled.
        const bool full =
            fill == 0 && cache->cached == uint64_t(cache->block_count) * kJP2_CacheBlockData;
        if (full) {
            if (cache->cached >= kJP2_InputLimit) break;
            const int32_t rc = Append(cache, decoder);
            if (rc != 0) return rc;
            continue;
        }
        const uint32_t ask = kJP2_CacheBlockData - fill;
        const int64_t missing = Fetch(cache, last + fill, cache->cached, ask);
        if (missing < 0) return int32_t(missing);
        // The prefix grows after each fetch, so if a later step fails, the bytes gathered so far
        // remain usable and another call goes on from there.
        cache->cached += ask - uint64_t(missing);
        // Any shortfall is taken as the end of the input. An input that exactly fills its blocks
        // gets one more, empty block, whose fetch delivers nothing and ends the loop.
        if (missing > 0) break;
    }
    cache->complete = 1;
    cache->length_known = 1;
    cache->length = cache->cached;
    return 0;
}

int32_t JP2_InputCache_Length(JP2_InputCache *cache, uint64_t *length) {
    if (cache->complete || cache->length_known) {
        *length = cache->complete ? cache->cached : cache->length;
        return 0;
    }
    // The input holds offset k exactly when it is longer than k: search the largest such k.
    uint64_t lo = cache->cached > cache->highest ? cache->cached : cache->highest;
    // Every offset below lo is known to exist. For a length of 10 between 8 and 16, the probes at
    // 12 and 10 fail and the one at 9 succeeds, which leaves lo = hi = 10.
    uint64_t hi = kJP2_InputLimit;  // the length lies in [lo, hi]
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;  // is there a byte at offset mid?
        uint8_t b = 0;
        const int64_t missing = Fetch(cache, &b, mid, 1);
        if (missing < 0) return int32_t(missing);
        if (missing == 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The result is kept so that the search and its one-byte reads are not repeated.
    cache->length_known = 1;
    cache->length = lo;
    *length = lo;
    return 0;
}
