// Box storage: the held bytes of one box's data, an overlay of fixed-size blocks over the bytes
// as they stand in the box's source. Blocks are fetched only when read or partly overwritten;
// changed and new data live only in the blocks, which are memory blocks (JPM_STORAGE_MEMORY) or
// slots of the caller's external cache (JPM_STORAGE_CACHE).
#pragma once

#include <cstdint>

#include "sdk/core/data_source.h"
#include "sdk/core/external_cache.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"

constexpr int JPM_STORAGE_MEMORY = 1;
constexpr int JPM_STORAGE_CACHE = 2;

// Block k holds the data bytes from k * block_size up to, not including, (k + 1) * block_size.
// Every block is zeroed when it comes into being, and the bytes of a block past what it holds stay
// 0, so a gap that a write leaves inside a block reads as 0.
struct JPM_Box_Storage {
    uint32_t held_size;         // held range 0 to held_size - 1; a high-water mark
    uint32_t block_size;        // for cache storage always the cache's block size
    int kind;                   // JPM_STORAGE_MEMORY or JPM_STORAGE_CACHE
    uint32_t block_capacity;    // entries of the table of the storage's kind
    uint8_t **memory_blocks;    // memory storage; null = block absent
    uint32_t *cache_slots;      // cache storage; slot number + 1, 0 = block absent
    JPM_External_Cache *cache;  // cache storage; not owned, not counted
};

// *out is cleared first. Block size 0 means 1024; cache storage takes the cache's block size and
// needs a cache (JPM_ERR_NO_CACHE); a kind that is neither gives JPM_ERR_BAD_VALUE.
int JPM_Storage_Create(JPM_Box_Storage **out, JPM_Memory_Context *context, int kind,
                       uint32_t block_size, JPM_External_Cache *cache);
// Frees the blocks (memory) or returns the slots to the cache (cache), then the table and the
// record, and clears *storage; the first failing free ends it.
int JPM_Storage_Destroy(JPM_Box_Storage **storage, JPM_Memory_Context *context);

// Reads count data bytes at offset into buffer, fetching absent bytes from the source that the
// window describes; *bytes_read is cleared first and may be short where the data end. A null
// storage, count pointer or buffer is a caller's bug (a debug check). A range that ends past
// 2^32 - 1 is refused with JPM_ERR_READ_FAILED. The read is cut to the held size and the
// source's data before anything is allocated, so a far offset costs no table growth.
int JPM_Storage_Read(JPM_Box_Storage *storage, JPM_Memory_Context *context,
                     const JPM_Data_Window *window, const JPM_IO_Object *source, uint32_t offset,
                     uint32_t count, uint32_t *bytes_read, void *buffer);
// Writes count bytes at offset; bytes of a touched block in front of the piece come from the
// source first. *bytes_written is cleared first and is short when the cache store takes less.
// Null arguments as for reading. A range that ends
// past 2^32 - 1 is refused with JPM_ERR_WRITE_FAILED.
int JPM_Storage_Write(JPM_Box_Storage *storage, JPM_Memory_Context *context,
                      const JPM_Data_Window *window, const JPM_IO_Object *source, uint32_t offset,
                      uint32_t count, uint32_t *bytes_written, const void *buffer);
// Drops the held data past new_length when 0 < new_length < held size.
int JPM_Storage_Truncate(JPM_Box_Storage *storage, JPM_Memory_Context *context,
                         uint32_t new_length);

uint32_t JPM_Storage_Get_Held_Size(const JPM_Box_Storage *storage);
// JPM_STORAGE_MEMORY for no storage: children of a box without storage get memory blocks.
int JPM_Storage_Get_Kind(const JPM_Box_Storage *storage);
JPM_External_Cache *JPM_Storage_Get_Cache(const JPM_Box_Storage *storage);

// The generic first-field accessor, typed for this record: the held size.
inline uint32_t JPM_Record_Get_First_Field(const JPM_Box_Storage *storage) {
    return JPM_Storage_Get_Held_Size(storage);
}
