#include "sdk/core/box_storage.h"

#include <cassert>
#include <cstring>

namespace {

constexpr uint32_t kDefaultBlockSize = 1024;
constexpr uint32_t kTableStep = 32;
constexpr uint32_t kNoSlot = UINT32_MAX;

// What one storage operation works with; the window and the source may be null (new data).
struct StorageAccess {
    JPM_Box_Storage *storage;
    JPM_Memory_Context *context;
    const JPM_Data_Window *window;
    const JPM_IO_Object *source;
};

uint32_t LastIndex(const JPM_Box_Storage *st) {
    return st->held_size ? (st->held_size - 1) / st->block_size : 0;
}

uint32_t LastSize(const JPM_Box_Storage *st) {
    return st->held_size ? (st->held_size - 1) % st->block_size + 1 : 0;
}

bool IsPresent(const JPM_Box_Storage *st, uint32_t k) {
    if (k >= st->block_capacity) return false;
    return st->kind == JPM_STORAGE_CACHE ? st->cache_slots[k] != 0
                                         : st->memory_blocks[k] != nullptr;
}

// Valid bytes of block k. An absent block holds nothing, the last block index included: after
// a truncation into a block that was never fetched, its bytes must still come from the source.
uint32_t StoredSize(const JPM_Box_Storage *st, uint32_t k) {
    if (!IsPresent(st, k)) return 0;
    return k == LastIndex(st) ? LastSize(st) : st->block_size;
}

uint64_t BlockStart(const JPM_Box_Storage *st, uint32_t k) {
    return uint64_t(k) * st->block_size;
}

void RaiseHeldSize(JPM_Box_Storage *st, uint64_t end) {
    if (end > st->held_size) st->held_size = uint32_t(end);
}

// Forgets block k: memory storage frees it (the free result is not looked at, the block is gone
// from the storage either way), cache storage returns its slot to the cache.
void DropBlock(JPM_Box_Storage *st, JPM_Memory_Context *context, uint32_t k) {
    if (k >= st->block_capacity) return;
    if (st->kind == JPM_STORAGE_CACHE) {
        if (st->cache_slots[k] != 0) JPM_Cache_Free_Slot(st->cache, st->cache_slots[k] - 1);
        st->cache_slots[k] = 0;
    } else {
        JPM_Memory_Free(context, &st->memory_blocks[k]);
    }
}

// Makes room in the block table for block index last: capacity 1 for index 0, else the next
// multiple of 32 above it, and at least double the old capacity so that a box written block by
// block reallocates its table a logarithmic number of times.
int GrowTable(JPM_Box_Storage *st, JPM_Memory_Context *context, uint32_t last) {
    if (last < st->block_capacity) return 0;
    uint64_t capacity = last == 0 ? 1 : (uint64_t(last) / kTableStep + 1) * kTableStep;
    if (capacity < 2 * uint64_t(st->block_capacity)) capacity = 2 * uint64_t(st->block_capacity);
    if (capacity > UINT32_MAX) capacity = uint64_t(last) + 1;
    int result =
        st->kind == JPM_STORAGE_CACHE
            ? JPM_Memory_Grow_Array(context, &st->cache_slots, st->block_capacity, capacity)
            : JPM_Memory_Grow_Array(context, &st->memory_blocks, st->block_capacity, capacity);
    if (result == 0) st->block_capacity = uint32_t(capacity);
    return result;
}

// Fetches up to n data bytes at data offset from the box's source. A known data length cuts
// the range; file positions past 2^32 - 1 cannot be addressed, so the source ends there.
uint32_t JPM_Storage_Read_Source(const StorageAccess &a, uint64_t offset, uint32_t n,
                                 uint8_t *destination) {
    if (!a.window || !a.source) return 0;
    const JPM_Data_Window *w = a.window;
    if (w->length != 0) {
        if (offset >= w->length) return 0;
        if (offset + n > w->length) n = uint32_t(w->length - offset);
    }
    uint64_t position = uint64_t(w->start) + offset;
    if (position >= UINT32_MAX) return 0;
    if (position + n > UINT32_MAX) n = uint32_t(UINT32_MAX - position);
    if (n == 0) return 0;
    return uint32_t(JPM_IO_Transfer(a.source, destination, uint32_t(position), n, w->stream));
}

// Memory storage: gives block k a zeroed block when it has none.
int JPM_Storage_Alloc_Block(const StorageAccess &a, uint32_t k) {
    JPM_Box_Storage *st = a.storage;
    if (st->memory_blocks[k]) return 0;
    st->memory_blocks[k] =
        static_cast<uint8_t *>(JPM_Memory_Alloc_Zeroed(a.context, st->block_size));
    return st->memory_blocks[k] ? 0 : JPM_ERR_NO_MEMORY;
}

// Cache storage: reads count bytes at in-block offset start of block k's slot; nothing without one.
int JPM_Storage_Read_Cache(const StorageAccess &a, uint32_t k, uint32_t start, uint32_t count,
                           uint32_t *moved, uint8_t *buffer) {
    JPM_Box_Storage *st = a.storage;
    *moved = 0;
    if (st->cache_slots[k] == 0) return 0;
    return JPM_Cache_Read_Block(st->cache, st->cache_slots[k] - 1, start, count, moved, buffer);
}

// Cache storage: writes count bytes at in-block offset start into block k's slot. A block without a
// slot gets a new one whose other bytes are written as 0 (a freed slot may still hold another
// box's data); such a new slot is kept only when the store takes the whole block.
int JPM_Storage_Write_Cache(const StorageAccess &a, uint32_t k, uint32_t start, uint32_t count,
                            uint32_t *taken, const uint8_t *buffer) {
    JPM_Box_Storage *st = a.storage;
    JPM_External_Cache *cache = st->cache;
    *taken = 0;
    if (st->cache_slots[k] != 0) {
        return JPM_Cache_Write_Block(cache, a.context, st->cache_slots[k] - 1, start, count, taken,
                                     buffer);
    }
    const uint8_t *block = buffer;
    if (start != 0 || count != st->block_size) {
        uint8_t *staging = nullptr;
        int result = JPM_Cache_Get_Block_Buffer(cache, a.context, &staging);
        if (result != 0) return result;
        std::memset(staging, 0, st->block_size);
        std::memcpy(staging + start, buffer, count);
        block = staging;
    }
    uint32_t slot = kNoSlot;
    int result = JPM_Cache_Alloc_Slot(cache, a.context, &slot);
    if (result != 0) return result;
    if (slot == kNoSlot) return JPM_ERR_INTERNAL;
    uint32_t moved = 0;
    result = JPM_Cache_Write_Block(cache, a.context, slot, 0, st->block_size, &moved, block);
    if (result != 0 || moved != st->block_size) {
        JPM_Cache_Free_Slot(cache, slot);
        return result;
    }
    st->cache_slots[k] = slot + 1;
    *taken = count;
    return 0;
}

// What a fill leaves behind once `arrived` of `need` bytes came in at stored size `stored`:
// a block that cannot be completed below the last block index, or that got nothing beyond it,
// is dropped again; so is an absent last block that now holds less than the held size says.
void SettleFill(const StorageAccess &a, uint32_t k, uint32_t stored, uint32_t need,
                uint32_t arrived, bool was_absent) {
    JPM_Box_Storage *st = a.storage;
    uint32_t h = st->held_size, last = LastIndex(st);
    uint64_t end = BlockStart(st, k) + stored + arrived;
    bool drop = (arrived < need && h > 0 && k < last) || (arrived == 0 && k > last) ||
                (was_absent && k == last && end < h);
    if (drop) {
        DropBlock(st, a.context, k);
    } else if (arrived > 0) {
        RaiseHeldSize(st, end);
    }
}

// Memory storage fill: reads the need missing bytes of block k straight into the block.
int JPM_Storage_Fill_From_Source(const StorageAccess &a, uint32_t k, uint32_t stored,
                                 uint32_t need) {
    JPM_Box_Storage *st = a.storage;
    bool was_absent = st->memory_blocks[k] == nullptr;
    int result = JPM_Storage_Alloc_Block(a, k);
    if (result != 0) return result;
    uint8_t *block = st->memory_blocks[k];
    uint32_t arrived = JPM_Storage_Read_Source(a, BlockStart(st, k) + stored, need, block + stored);
    // A callback may have written into the buffer past what it reported.
    std::memset(block + stored + arrived, 0, need - arrived);
    SettleFill(a, k, stored, need, arrived, was_absent);
    return 0;
}

// Cache storage fill: stages the bytes in the cache's block buffer and writes them into the slot.
// An absent block holds nothing (stored is 0): it is staged whole, 0 past the fetched bytes, and
// goes to a new slot in one write.
int JPM_Storage_Fill_Cache_From_Source(const StorageAccess &a, uint32_t k, uint32_t stored,
                                       uint32_t need) {
    JPM_Box_Storage *st = a.storage;
    uint8_t *staging = nullptr;
    int result = JPM_Cache_Get_Block_Buffer(st->cache, a.context, &staging);
    if (result != 0) return result;
    bool was_absent = st->cache_slots[k] == 0;
    if (was_absent) std::memset(staging, 0, st->block_size);
    uint32_t arrived = JPM_Storage_Read_Source(a, BlockStart(st, k) + stored, need, staging);
    std::memset(staging + arrived, 0, need - arrived);
    if (arrived > 0) {
        uint32_t count = was_absent ? st->block_size : arrived;
        uint32_t taken = 0;
        result = JPM_Storage_Write_Cache(a, k, stored, count, &taken, staging);
        if (result != 0) return result;
        // Only bytes that reached the store count as held.
        if (taken < count) arrived = was_absent ? 0 : taken;
    }
    SettleFill(a, k, stored, need, arrived, was_absent);
    return 0;
}

// Brings block k to a stored size of n where the source has the bytes.
int Fill(const StorageAccess &a, uint32_t k, uint32_t n) {
    JPM_Box_Storage *st = a.storage;
    // Below the last block index a block is whole or absent; only a whole fill applies there.
    if (n != st->block_size && st->held_size > 0 && k < LastIndex(st)) return 0;
    if (k >= st->block_capacity) return 0;
    // An absent last block (left so by a truncation) is fetched as far as the held size says.
    if (!IsPresent(st, k) && k == LastIndex(st) && n < LastSize(st)) n = LastSize(st);
    uint32_t stored = StoredSize(st, k);
    if (n <= stored) return 0;
    return st->kind == JPM_STORAGE_CACHE
               ? JPM_Storage_Fill_Cache_From_Source(a, k, stored, n - stored)
               : JPM_Storage_Fill_From_Source(a, k, stored, n - stored);
}

// Fetches what block k lacks of its first s + p bytes, as far as the source has them. Beyond the
// held range the last block is completed first; when the source ends inside it nothing more is
// fetched.
int JPM_Storage_Prepare(const StorageAccess &a, uint32_t k, uint32_t s, uint32_t p) {
    JPM_Box_Storage *st = a.storage;
    uint32_t last = LastIndex(st);
    if (k < last) return Fill(a, k, st->block_size);
    if (k > last && st->held_size % st->block_size != 0) {
        int result = Fill(a, last, st->block_size);
        if (result != 0) return result;
        if (StoredSize(st, last) < st->block_size) return 0;
    }
    return Fill(a, k, s + p);
}

// Copies what block k holds from in-block offset s, at most p bytes.
int CopyOut(const StorageAccess &a, uint32_t k, uint32_t s, uint32_t p, uint32_t *delivered,
            uint8_t *destination) {
    JPM_Box_Storage *st = a.storage;
    *delivered = 0;
    uint32_t stored = StoredSize(st, k);
    if (stored <= s) return 0;
    uint32_t n = stored - s < p ? stored - s : p;
    if (st->kind == JPM_STORAGE_CACHE) {
        return JPM_Storage_Read_Cache(a, k, s, n, delivered, destination);
    }
    std::memcpy(destination, st->memory_blocks[k] + s, n);
    *delivered = n;
    return 0;
}

// Puts p bytes into block k at in-block offset s.
int CopyIn(const StorageAccess &a, uint32_t k, uint32_t s, uint32_t p, uint32_t *taken,
           const uint8_t *source) {
    JPM_Box_Storage *st = a.storage;
    *taken = 0;
    if (st->kind == JPM_STORAGE_CACHE) return JPM_Storage_Write_Cache(a, k, s, p, taken, source);
    int result = JPM_Storage_Alloc_Block(a, k);
    if (result != 0) return result;
    std::memcpy(st->memory_blocks[k] + s, source, p);
    *taken = p;
    return 0;
}

// Zeroes block `keep` past its new stored size `from`, so that truncated bytes never reappear
// in a gap. A block whose tail cannot be cleared is dropped.
int ClearTail(JPM_Box_Storage *st, JPM_Memory_Context *context, uint32_t keep, uint32_t from) {
    if (!IsPresent(st, keep) || from >= st->block_size) return 0;
    uint32_t n = st->block_size - from;
    if (st->kind != JPM_STORAGE_CACHE) {
        std::memset(st->memory_blocks[keep] + from, 0, n);
        return 0;
    }
    uint8_t *zeros = nullptr;
    int result = JPM_Cache_Get_Block_Buffer(st->cache, context, &zeros);
    uint32_t moved = 0;
    if (result == 0) {
        std::memset(zeros, 0, n);
        result = JPM_Cache_Write_Block(st->cache, context, st->cache_slots[keep] - 1, from, n,
                                       &moved, zeros);
        if (result == 0 && moved != n) result = JPM_ERR_WRITE_FAILED;
    }
    if (result != 0) DropBlock(st, context, keep);
    return result;
}

}  // namespace

int JPM_Storage_Create(JPM_Box_Storage **out, JPM_Memory_Context *context, int kind,
                       uint32_t block_size, JPM_External_Cache *cache) {
    assert(out);
    if (!out) return 0;
    *out = nullptr;
    if (kind != JPM_STORAGE_MEMORY && kind != JPM_STORAGE_CACHE) return JPM_ERR_BAD_VALUE;
    if (block_size == 0) block_size = kDefaultBlockSize;
    if (kind == JPM_STORAGE_CACHE) {
        if (!cache) return JPM_ERR_NO_CACHE;
        block_size = JPM_Cache_Get_Block_Size(cache);
    }
    JPM_Box_Storage *st = JPM_Memory_New<JPM_Box_Storage>(context);
    if (!st) return JPM_ERR_NO_MEMORY;
    st->block_size = block_size;
    st->kind = kind;
    st->cache = kind == JPM_STORAGE_CACHE ? cache : nullptr;
    *out = st;
    return 0;
}

int JPM_Storage_Destroy(JPM_Box_Storage **storage, JPM_Memory_Context *context) {
    if (!storage || !*storage) return 0;
    JPM_Box_Storage *st = *storage;
    int result = 0;
    if (st->kind == JPM_STORAGE_CACHE) {
        for (uint32_t k = 0; k < st->block_capacity; ++k) DropBlock(st, context, k);
        st->block_capacity = 0;
        result = JPM_Memory_Free(context, &st->cache_slots);
    } else {
        for (uint32_t k = 0; k < st->block_capacity && result == 0; ++k) {
            result = JPM_Memory_Free(context, &st->memory_blocks[k]);
        }
        if (result != 0) return result;
        st->block_capacity = 0;
        result = JPM_Memory_Free(context, &st->memory_blocks);
    }
    if (result != 0) return result;
    return JPM_Memory_Free(context, storage);
}

namespace {

// Walks the blocks that [offset, offset + count) touches, preparing each and handing its piece
// to move(k, s, p, done, &moved), which copies p bytes at offset s of block k from or to
// position done of the caller's buffer. Stops at the first failure or short piece; *total is
// the bytes moved. after(done) runs after every piece.
template <typename Move, typename After>
int WalkBlocks(const StorageAccess &a, uint32_t offset, uint32_t count, uint32_t *total, Move move,
               After after) {
    uint32_t b = a.storage->block_size;
    int result = GrowTable(a.storage, a.context, (offset + count - 1) / b);
    if (result != 0) return result;
    uint32_t k = offset / b, s = offset % b, done = 0;
    while (done < count) {
        uint32_t p = b - s < count - done ? b - s : count - done;
        result = JPM_Storage_Prepare(a, k, s, p);
        uint32_t moved = 0;
        if (result == 0) result = move(k, s, p, done, &moved);
        done += moved;
        after(done);
        if (result != 0 || moved < p) break;
        ++k;
        s = 0;
    }
    *total = done;
    return result;
}

}  // namespace

namespace {

// Where a read from offset can find data: the held size, or further where the source has the
// bytes. Nothing past both is ever delivered, so a read is cut there before the block table
// grows for it. A window that runs to the end of its source has no known end; then the source
// is asked for the first wanted byte past the held range, and the read ends at the held size
// when that byte is not there.
uint64_t ReadableEnd(const StorageAccess &a, uint32_t offset) {
    const uint64_t held = a.storage->held_size;
    if (!a.window || !a.source) return held;
    if (a.window->length != 0) return held > a.window->length ? held : a.window->length;
    const uint64_t first = offset > held ? offset : held;
    uint8_t probe = 0;
    return JPM_Storage_Read_Source(a, first, 1, &probe) == 1 ? UINT32_MAX : held;
}

}  // namespace

int JPM_Storage_Read(JPM_Box_Storage *storage, JPM_Memory_Context *context,
                     const JPM_Data_Window *window, const JPM_IO_Object *source, uint32_t offset,
                     uint32_t count, uint32_t *bytes_read, void *buffer) {
    assert(storage && bytes_read && buffer);
    if (bytes_read) *bytes_read = 0;
    if (!storage || !bytes_read || !buffer) return 0;
    if (count == 0) return 0;
    if (uint64_t(offset) + count > UINT32_MAX) return JPM_ERR_READ_FAILED;
    const StorageAccess a{storage, context, window, source};
    if (uint64_t(offset) + count > storage->held_size) {
        const uint64_t end = ReadableEnd(a, offset);
        if (offset >= end) return 0;
        if (uint64_t(offset) + count > end) count = uint32_t(end - offset);
    }
    auto *out = static_cast<uint8_t *>(buffer);
    return WalkBlocks(
        a, offset, count, bytes_read,
        [&](uint32_t k, uint32_t s, uint32_t p, uint32_t done, uint32_t *moved) {
            return CopyOut(a, k, s, p, moved, out + done);
        },
        [](uint32_t) {});
}

int JPM_Storage_Write(JPM_Box_Storage *storage, JPM_Memory_Context *context,
                      const JPM_Data_Window *window, const JPM_IO_Object *source, uint32_t offset,
                      uint32_t count, uint32_t *bytes_written, const void *buffer) {
    assert(storage && bytes_written && buffer);
    if (bytes_written) *bytes_written = 0;
    if (!storage || !bytes_written || !buffer) return 0;
    if (count == 0) return 0;
    if (uint64_t(offset) + count > UINT32_MAX) return JPM_ERR_WRITE_FAILED;
    const StorageAccess a{storage, context, window, source};
    const auto *in = static_cast<const uint8_t *>(buffer);
    return WalkBlocks(
        a, offset, count, bytes_written,
        [&](uint32_t k, uint32_t s, uint32_t p, uint32_t done, uint32_t *moved) {
            return CopyIn(a, k, s, p, moved, in + done);
        },
        // Raised block by block, so that preparing the next block sees this one as held; a
        // write that took nothing holds nothing new.
        [&](uint32_t done) {
            if (done > 0) RaiseHeldSize(storage, uint64_t(offset) + done);
        });
}

int JPM_Storage_Truncate(JPM_Box_Storage *storage, JPM_Memory_Context *context,
                         uint32_t new_length) {
    if (!storage || new_length == 0 || new_length >= storage->held_size) return 0;
    uint32_t keep = (new_length - 1) / storage->block_size;
    for (uint32_t k = LastIndex(storage); k > keep; --k) DropBlock(storage, context, k);
    storage->held_size = new_length;
    return ClearTail(storage, context, keep, LastSize(storage));
}

uint32_t JPM_Storage_Get_Held_Size(const JPM_Box_Storage *storage) {
    return storage ? storage->held_size : 0;
}

int JPM_Storage_Get_Kind(const JPM_Box_Storage *storage) {
    return storage ? storage->kind : JPM_STORAGE_MEMORY;
}

JPM_External_Cache *JPM_Storage_Get_Cache(const JPM_Box_Storage *storage) {
    return storage ? storage->cache : nullptr;
}
