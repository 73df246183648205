// The external cache: the caller's own store, reached through a read and a write callback
// object, seen as numbered slots of one block each. Slot s occupies store bytes s x block_size
// to (s + 1) x block_size - 1; store transfers pass no location.
#pragma once

#include <cstdint>

#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"

struct JPM_External_Cache {
    uint32_t block_size;      // bytes per slot
    uint32_t slot_capacity;   // entries of slot_map
    uint8_t *slot_map;        // one byte per slot: 1 taken, 0 free
    uint32_t free_hint;       // no slot below it is free; allocation searches from here
    uint8_t *block_buffer;    // block_size bytes, allocated on first use
    JPM_IO_Object *read_io;   // reads from the store (not owned, not counted)
    JPM_IO_Object *write_io;  // writes to the store (not owned, not counted)
    int ref_count;            // 1 at creation
};

// *out is cleared first; block_size 0 means 1024. A null out or store object is a caller's bug:
// a debug check stops on it, and otherwise nothing is made and 0 comes back.
int JPM_Cache_Create(JPM_External_Cache **out, JPM_Memory_Context *context, JPM_IO_Object *read_io,
                     JPM_IO_Object *write_io, uint32_t block_size);
int JPM_Cache_AddRef(JPM_External_Cache *cache);
// At a count of 0 frees the block buffer, the slot map and the record and clears *cache; the
// first failing free ends it. The I/O objects are not released.
int JPM_Cache_Release(JPM_External_Cache **cache, JPM_Memory_Context *context);
uint32_t JPM_Cache_Get_Block_Size(const JPM_External_Cache *cache);

// Moves count bytes at in-slot offset start of a slot; *moved is cleared first and gets the
// bytes moved (nothing moves for a count of 0 or a null buffer). A store
// range that ends past 2^32 - 1 cannot be addressed and is refused before any transfer, with
// JPM_ERR_READ_FAILED (read) or JPM_ERR_WRITE_FAILED (write).
int JPM_Cache_Read_Block(JPM_External_Cache *cache, uint32_t slot, uint32_t start, uint32_t count,
                         uint32_t *moved, void *buffer);
int JPM_Cache_Write_Block(JPM_External_Cache *cache, JPM_Memory_Context *context, uint32_t slot,
                          uint32_t start, uint32_t count, uint32_t *moved, const void *buffer);

// The staging buffer for copies into the store: block_size bytes, made on the first call;
// *buffer is cleared first.
int JPM_Cache_Get_Block_Buffer(JPM_External_Cache *cache, JPM_Memory_Context *context,
                               uint8_t **buffer);
// Takes the lowest free slot, growing the slot map when every slot is taken (JPM_ERR_NO_MEMORY).
// *slot is left alone when no slot is taken, so callers preset it to a value no slot has.
int JPM_Cache_Alloc_Slot(JPM_External_Cache *cache, JPM_Memory_Context *context, uint32_t *slot);
// Returns a taken slot to the cache.
void JPM_Cache_Free_Slot(JPM_External_Cache *cache, uint32_t slot);
