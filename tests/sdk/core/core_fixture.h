// A memory context, a source file and an external cache store over the test helpers, shared by
// the tests of the SDK core.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sdk/core/box_storage.h"
#include "sdk/core/external_cache.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"
#include "support/counting_allocator.h"
#include "support/debug_checks.h"
#include "support/memory_files.h"

namespace sbtest {

// Builds a memory context on a counting allocator, three I/O objects over two in-memory file sets,
// and a cache that reads and writes the second set. The destructor releases them in the reverse
// order, the context last because each other release takes it. Failed steps are reported with
// EXPECT, so a test body still runs after one. Leaks and bad frees are checked after the last
// release, so a test must free whatever it allocated through the context before the fixture goes.
struct CoreEnv {
    CountingAllocator alloc;
    MemoryFiles source, store;
    JPM_Memory_Context *context = nullptr;
    JPM_IO_Object *source_io = nullptr;
    JPM_IO_Object *store_read = nullptr;
    JPM_IO_Object *store_write = nullptr;
    JPM_External_Cache *cache = nullptr;

    explicit CoreEnv(uint32_t cache_block_size = 1024) {
        EXPECT_EQ(JPM_Memory_Create_Context(&context, CountingAllocator::JpmAlloc, &alloc,
                                            CountingAllocator::JpmFree, &alloc),
                  0);
        EXPECT_EQ(JPM_IO_Create_Read_Object(&source_io, context, MemoryFiles::JpmRead, &source), 0);
        EXPECT_EQ(JPM_IO_Create_Read_Object(&store_read, context, MemoryFiles::JpmRead, &store), 0);
        EXPECT_EQ(JPM_IO_Create_Write_Object(&store_write, context, MemoryFiles::JpmWrite, &store),
                  0);
        EXPECT_EQ(JPM_Cache_Create(&cache, context, store_read, store_write, cache_block_size), 0);
    }
    ~CoreEnv() {
        EXPECT_EQ(JPM_Cache_Release(&cache, context), 0);
        EXPECT_EQ(JPM_IO_Release_Object(&store_write, context), 0);
        EXPECT_EQ(JPM_IO_Release_Object(&store_read, context), 0);
        EXPECT_EQ(JPM_IO_Release_Object(&source_io, context), 0);
        EXPECT_EQ(JPM_Memory_Release_Context(&context), 0);
        EXPECT_EQ(alloc.live_blocks(), 0u) << "leaked blocks";
        EXPECT_EQ(alloc.bad_frees(), 0u);
    }

    // Slots of the cache that are taken.
    uint32_t TakenSlots() const {
        uint32_t n = 0;
        // The map holds one byte per slot, so the sum is a count as long as entries are 0 or 1.
        for (uint32_t s = 0; s < cache->slot_capacity; ++s) n += cache->slot_map[s];
        return n;
    }
};

// Bytes 0, 1, ..., 250, 0, 1, ...: a position can be told from its neighbours.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0) {
    std::vector<uint8_t> bytes(n);
    // A period of 251 does not divide block sizes such as 256: with seed 0, byte 256 is 5, not 0.
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t((i + seed) % 251);
    return bytes;
}

}  // namespace sbtest
