/*
 * Keeps fixed-size blocks in a store reached through two I/O objects, and tracks which block slots
 * are taken. A caller takes a slot, moves bytes at a position within it, and later gives it back;
 * the slot number times the block size is its place in the store. The slot map and its free hint
 * live in the cache record, so all holders of a reference share one pool of slots and one scratch
 * buffer.
 */
#include "sdk/core/external_cache.h"

#include <cassert>

namespace {

constexpr uint32_t kDefaultBlockSize = 1024;
constexpr uint32_t kSlotMapStep = 32;

// The store offset of a slot range, or false when the range ends past 2^32 - 1.
bool StoreOffset(const JPM_External_Cache *cache, uint32_t slot, uint32_t start, uint32_t count,
                 uint32_t *offset) {
    // Widening slot first keeps the product and both sums within 64 bits for any arguments. With
    // 1024-byte blocks, slot 3 and start 16 give offset 3088.
    uint64_t first = uint64_t(slot) * cache->block_size + start;
    if (first + count > UINT32_MAX) return false;
    *offset = uint32_t(first);
    return true;
}

// The slot map grows by at least 32 entries and at least doubles, so that a store filled
// block by block reallocates its map a logarithmic number of times.
uint64_t GrownSlotCapacity(uint32_t capacity) {
    // The fixed step governs small maps: 0 grows to 32, 32 to 64, and from there doubling wins, 64
    // to 128.
    uint64_t grown = uint64_t(capacity) + kSlotMapStep;
    return grown > 2 * uint64_t(capacity) ? grown : 2 * uint64_t(capacity);
}

}  // namespace

int JPM_Cache_Create(JPM_External_Cache **out, JPM_Memory_Context *context, JPM_IO_Object *read_io,
                     JPM_IO_Object *write_io, uint32_t block_size) {
    assert(out && read_io && write_io && "a cache needs both store objects");
    if (!out) return 0;
    *out = nullptr;
    if (!read_io || !write_io) return 0;
    JPM_External_Cache *cache = JPM_Memory_New<JPM_External_Cache>(context);
    if (!cache) return JPM_ERR_NO_MEMORY;
    cache->block_size = block_size ? block_size : kDefaultBlockSize;
    cache->read_io = read_io;
    cache->write_io = write_io;
    cache->ref_count = 1;
    *out = cache;
    return 0;
}

int JPM_Cache_AddRef(JPM_External_Cache *cache) {
    if (cache) ++cache->ref_count;
    return 0;
}

int JPM_Cache_Release(JPM_External_Cache **cache, JPM_Memory_Context *context) {
    if (!cache || !*cache) return 0;
    JPM_External_Cache *self = *cache;
    if (--self->ref_count > 0) return 0;
    // Only the last reference gets here. The buffer and map go before the record because they are
    // reached through it; the two I/O objects are not freed.
    int result = JPM_Memory_Free(context, &self->block_buffer);
    if (result != 0) return result;
    result = JPM_Memory_Free(context, &self->slot_map);
    if (result != 0) return result;
    return JPM_Memory_Free(context, cache);
}

uint32_t JPM_Cache_Get_Block_Size(const JPM_External_Cache *cache) {
    return cache ? cache->block_size : 0;
}

int JPM_Cache_Read_Block(JPM_External_Cache *cache, uint32_t slot, uint32_t start, uint32_t count,
                         uint32_t *moved, void *buffer) {
    assert(moved && "the bytes moved need somewhere to go");
    if (moved) *moved = 0;
    if (!cache || !count || !buffer || !cache->read_io || !moved) return 0;
    uint32_t offset;
    if (!StoreOffset(cache, slot, start, count, &offset)) return JPM_ERR_READ_FAILED;
    *moved = uint32_t(JPM_IO_Transfer(cache->read_io, buffer, offset, count, nullptr));
    // A short transfer still returns 0, so the caller must compare *moved with count.
    return 0;
}

int JPM_Cache_Write_Block(JPM_External_Cache *cache, JPM_Memory_Context *, uint32_t slot,
                          uint32_t start, uint32_t count, uint32_t *moved, const void *buffer) {
    assert(moved && "the bytes moved need somewhere to go");
    if (moved) *moved = 0;
    if (!cache || !count || !buffer || !cache->write_io || !moved) return 0;
    uint32_t offset;
    if (!StoreOffset(cache, slot, start, count, &offset)) return JPM_ERR_WRITE_FAILED;
    // The callback shape takes a mutable buffer; a write callback only reads from it.
    *moved = uint32_t(
        JPM_IO_Transfer(cache->write_io, const_cast<void *>(buffer), offset, count, nullptr));
    return 0;
}

int JPM_Cache_Get_Block_Buffer(JPM_External_Cache *cache, JPM_Memory_Context *context,
                               uint8_t **buffer) {
    assert(cache && buffer);
    if (!buffer) return 0;
    *buffer = nullptr;
    if (!cache) return 0;
    // Allocated on first request and then handed to every caller, so its contents last only until
    // the next user fills it.
    if (!cache->block_buffer) {
        cache->block_buffer = static_cast<uint8_t *>(JPM_Memory_Alloc(context, cache->block_size));
        if (!cache->block_buffer) return JPM_ERR_NO_MEMORY;
    }
    *buffer = cache->block_buffer;
    return 0;
}

int JPM_Cache_Alloc_Slot(JPM_External_Cache *cache, JPM_Memory_Context *context, uint32_t *slot) {
    assert(cache && slot);
    if (!cache || !slot) return 0;
    // The hint is the lowest free slot; at the capacity it means that the map is full.
    if (cache->free_hint >= cache->slot_capacity) {
        uint64_t capacity = GrownSlotCapacity(cache->slot_capacity);
        // Slot numbers are stored as slot + 1 in a u32, so the last number stays unused.
        if (capacity > UINT32_MAX) capacity = UINT32_MAX;
        if (capacity <= cache->slot_capacity) return JPM_ERR_NO_MEMORY;
        int result =
            JPM_Memory_Grow_Array(context, &cache->slot_map, cache->slot_capacity, capacity);
        if (result != 0) return result;
        // Raised only after the growth succeeded, so the capacity never exceeds the real map.
        cache->slot_capacity = uint32_t(capacity);
    }
    uint32_t taken = cache->free_hint;
    if (cache->slot_map[taken] != 0) return 0;
    cache->slot_map[taken] = 1;
    // Everything below the hint is taken, so the search for the next free slot can start just
    // above it.
    uint32_t next = taken + 1;
    while (next < cache->slot_capacity && cache->slot_map[next] != 0) ++next;
    cache->free_hint = next;
    *slot = taken;
    return 0;
}

void JPM_Cache_Free_Slot(JPM_External_Cache *cache, uint32_t slot) {
    if (!cache || slot >= cache->slot_capacity || cache->slot_map[slot] == 0) return;
    // Only the map entry changes; the store keeps the old bytes, which a reused slot shows until
    // overwritten.
    cache->slot_map[slot] = 0;
    // Lowering the hint keeps it at the lowest free slot: with 0 to 4 taken, freeing 1 moves it
    // from 5 to 1, and the next allocation takes 1 and scans back up to 5.
    if (slot < cache->free_hint) cache->free_hint = slot;
}
