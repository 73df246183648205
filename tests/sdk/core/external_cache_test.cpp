// The external cache: slot arithmetic, slot allocation with its lowest-free hint, and store
// ranges that cannot be addressed.
#include <gtest/gtest.h>

#include "core_fixture.h"

namespace sbtest {
namespace {

// Drives the external cache through its calls and compares the results with the store's trace, the
// allocator's counters and the cache's own fields. Each test makes its own CoreEnv, so slots taken
// in one do not show in another. Reads and writes name a slot by number and work without that slot
// having been allocated, while the allocation tests never touch the store. Failures are injected
// by telling the allocator or the store which coming call is to fail.
TEST(ExternalCache, BlockSizeAndSlotOffsets) {
    CoreEnv env(0);
    EXPECT_EQ(JPM_Cache_Get_Block_Size(env.cache), 1024u) << "0 means 1024";
    EXPECT_EQ(JPM_Cache_Get_Block_Size(nullptr), 0u);

    CoreEnv big(2048);
    uint8_t bytes[4] = {1, 2, 3, 4};
    uint32_t moved = 0;
    ASSERT_EQ(JPM_Cache_Write_Block(big.cache, big.context, 3, 10, 4, &moved, bytes), 0);
    EXPECT_EQ(moved, 4u);
    ASSERT_EQ(big.store.trace().size(), 1u);
    EXPECT_EQ(big.store.trace()[0].offset, 6144u + 10u) << "slot 3 of a 2048-byte cache";
    EXPECT_EQ(big.store.trace()[0].location, "<null>") << "store transfers pass no location";
    uint8_t back[4] = {};
    ASSERT_EQ(JPM_Cache_Read_Block(big.cache, 3, 10, 4, &moved, back), 0);
    EXPECT_EQ(moved, 4u);
    EXPECT_EQ(back[3], 4);
}

TEST(ExternalCache, SlotsAreTakenLowestFirst) {
    CoreEnv env;
    JPM_External_Cache *c = env.cache;
    uint32_t slot = 99;
    for (uint32_t want : {0u, 1u, 2u}) {
        ASSERT_EQ(JPM_Cache_Alloc_Slot(c, env.context, &slot), 0);
        EXPECT_EQ(slot, want);
    }
    // Slot 1 lies below the taken slot 2, so the next allocation returns it and the one after must
    // pass over 2 to reach 3.
    JPM_Cache_Free_Slot(c, 1);
    ASSERT_EQ(JPM_Cache_Alloc_Slot(c, env.context, &slot), 0);
    EXPECT_EQ(slot, 1u);
    ASSERT_EQ(JPM_Cache_Alloc_Slot(c, env.context, &slot), 0);
    EXPECT_EQ(slot, 3u);
    // Slots 0 to 3 are taken here, so one effective free leaves three.
    JPM_Cache_Free_Slot(c, 1);
    JPM_Cache_Free_Slot(c, 1);  // freeing a free slot changes nothing
    // A slot number beyond the map is ignored and must not move the hint.
    JPM_Cache_Free_Slot(c, 5000);
    EXPECT_EQ(c->free_hint, 1u);
    EXPECT_EQ(env.TakenSlots(), 3u);
}

TEST(ExternalCache, SlotMapGrowthFailureLeavesTheMap) {
    CoreEnv env;
    JPM_External_Cache *c = env.cache;
    uint32_t slot = 0;
    // Fills the map exactly, so that the next allocation has to grow it.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(JPM_Cache_Alloc_Slot(c, env.context, &slot), 0);
    EXPECT_EQ(c->slot_capacity, 32u);
    uint8_t *map = c->slot_map;
    // The allocator numbers its calls from 1, so the count so far plus one picks the very next.
    env.alloc.FailAt(env.alloc.allocations() + 1);
    slot = 77;
    EXPECT_EQ(JPM_Cache_Alloc_Slot(c, env.context, &slot), JPM_ERR_NO_MEMORY);
    EXPECT_EQ(slot, 77u);
    // The same pointer shows that the old map was neither freed nor replaced; the slots already
    // handed out stay recorded in it.
    EXPECT_EQ(c->slot_map, map);
    EXPECT_EQ(c->slot_capacity, 32u);
    // The retry gets 32, the first slot of the grown part, so the failed attempt used up no slot.
    ASSERT_EQ(JPM_Cache_Alloc_Slot(c, env.context, &slot), 0);
    EXPECT_EQ(slot, 32u);
    EXPECT_EQ(c->slot_capacity, 64u);
}

TEST(ExternalCache, StoreRangesPast4GiBAreRefused) {
    CoreEnv env(1u << 20);
    uint8_t buffer[16] = {};
    uint32_t moved = 123;
    // Slot 4095 of 1 MiB slots ends at 2^32: its last 16 bytes would end past 2^32 - 1.
    EXPECT_EQ(
        JPM_Cache_Write_Block(env.cache, env.context, 4095, (1u << 20) - 16, 16, &moved, buffer),
        JPM_ERR_WRITE_FAILED);
    EXPECT_EQ(JPM_Cache_Read_Block(env.cache, 4095, (1u << 20) - 16, 16, &moved, buffer),
              JPM_ERR_READ_FAILED);
    // The offset needs more than 32 bits: (2^32 - 2) x 2^20 cut to 32 bits is 0xFFE00000, which
    // would look addressable.
    EXPECT_EQ(JPM_Cache_Read_Block(env.cache, UINT32_MAX - 1, 0, 1, &moved, buffer),
              JPM_ERR_READ_FAILED);
    EXPECT_EQ(moved, 0u) << "a refused range moves nothing";
    EXPECT_EQ(env.store.reads() + env.store.writes(), 0u);
    // The last addressable bytes still go through.
    EXPECT_EQ(JPM_Cache_Read_Block(env.cache, 4095, (1u << 20) - 17, 16, &moved, buffer), 0);
    // 4095 x 2^20 + 2^20 - 17 is 2^32 - 17, and 16 bytes from there end at 2^32 - 1, the highest
    // end accepted.
    EXPECT_EQ(env.store.trace().back().offset, UINT32_MAX - 16);
}

TEST(ExternalCache, NegativeStoreResultsCountAsNothingMoved) {
    CoreEnv env;
    uint8_t buffer[8] = {};
    uint32_t moved = 55;
    env.store.FailWrite(MemoryFiles::Fault::Negative, 1);
    // The call still returns 0, so a caller learns of a failed transfer only by comparing the
    // moved count with the size asked for.
    ASSERT_EQ(JPM_Cache_Write_Block(env.cache, env.context, 0, 0, 8, &moved, buffer), 0);
    EXPECT_EQ(moved, 0u);
}

TEST(ExternalCache, BlockBufferIsMadeOnceAndReleaseFreesAll) {
    CoreEnv env(300);
    uint8_t *first = nullptr, *second = nullptr;
    ASSERT_EQ(JPM_Cache_Get_Block_Buffer(env.cache, env.context, &first), 0);
    ASSERT_EQ(JPM_Cache_Get_Block_Buffer(env.cache, env.context, &second), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(env.alloc.SizeOf(first), 300u);

    // With two references, the release through the alias only counts down and leaves the pointer
    // set; the fixture's release is then the last one.
    EXPECT_EQ(JPM_Cache_AddRef(env.cache), 0);
    JPM_External_Cache *alias = env.cache;
    EXPECT_EQ(JPM_Cache_Release(&alias, env.context), 0);
    EXPECT_EQ(alias, env.cache) << "still referenced";
    // The fixture's release frees buffer, map and record, and leaves the I/O objects alone.
}

// A cache without both store objects is a caller's bug: assertion builds stop on it, others
// make nothing and clear the out-pointer.
TEST(ExternalCache, CreateWithoutObjectsIsACallerBug) {
    CoreEnv env;
    JPM_External_Cache *c = reinterpret_cast<JPM_External_Cache *>(uintptr_t(0x10));
    int rc = -1;
    EXPECT_DEBUG_DEATH(rc = JPM_Cache_Create(&c, env.context, nullptr, env.store_write, 0), "");
    EXPECT_DEBUG_DEATH(rc = JPM_Cache_Create(&c, env.context, env.store_read, nullptr, 0), "");
    // Where assertions are on, the death test runs the call in a child process, so rc and c keep
    // their presets here and cannot be checked.
    if (kDebugChecksOff) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(c, nullptr);
    }
}

}  // namespace
}  // namespace sbtest
