// Memory context: reference counting, 64-bit allocation sizes, growth and the coder adapters.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "sdk/core/memory_context.h"
#include "support/context_fixture.h"
#include "support/counting_allocator.h"
#include "support/debug_checks.h"

namespace sbtest {
namespace {

using ContextTest = ContextFixture;

// Callers check the callbacks before they create a context, so a null one is a caller's bug:
// assertion builds stop on it; others make nothing, clear the out-pointer and return 0.
TEST(MemoryContext, CreateWithoutACallbackOrOutPointerIsACallerBug) {
    CountingAllocator alloc;
    // A made-up non-null address, so that a null afterwards proves the call cleared it. It is
    // never dereferenced here.
    JPM_Memory_Context *context = reinterpret_cast<JPM_Memory_Context *>(uintptr_t(0x10));
    int rc = -1;
    EXPECT_DEBUG_DEATH(rc = JPM_Memory_Create_Context(&context, nullptr, &alloc,
                                                      CountingAllocator::JpmFree, &alloc),
                       "");
    EXPECT_DEBUG_DEATH(rc = JPM_Memory_Create_Context(&context, CountingAllocator::JpmAlloc, &alloc,
                                                      nullptr, &alloc),
                       "");
    // This call has no out-pointer to clear; the null checked below comes from the two calls
    // before it.
    EXPECT_DEBUG_DEATH(rc = JPM_Memory_Create_Context(nullptr, CountingAllocator::JpmAlloc, &alloc,
                                                      CountingAllocator::JpmFree, &alloc),
                       "");
    // With assertions on, the calls ran in child processes and left rc and context as they were in
    // this one.
    if (kDebugChecksOff) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(context, nullptr);
    }
    EXPECT_EQ(alloc.allocations(), 0u);
}

TEST(MemoryContext, TheContextLivesInItsOwnMemory) {
    CountingAllocator alloc;
    JPM_Memory_Context *context = nullptr;
    ASSERT_EQ(JPM_Memory_Create_Context(&context, CountingAllocator::JpmAlloc, &alloc,
                                        CountingAllocator::JpmFree, &alloc),
              0);
    // The context record comes from the callback it was created with, so it counts as a live block
    // in every test that uses a context.
    EXPECT_EQ(alloc.SizeOf(context), sizeof(JPM_Memory_Context));
    EXPECT_EQ(context->ref_count, 1);
    EXPECT_EQ(JPM_Memory_AddRef_Context(context), 0);
    // Two references were held, so this release only counts down and frees nothing.
    EXPECT_EQ(JPM_Memory_Release_Context(&context), 0);
    ASSERT_NE(context, nullptr) << "a context still referenced keeps the caller's pointer";
    EXPECT_EQ(alloc.live_blocks(), 1u);
    // No free has happened yet, so the context's own block is free number 1.
    alloc.FailFreeAt(1, -7);
    EXPECT_EQ(JPM_Memory_Release_Context(&context), -7) << "the free result comes back";
    // The pointer is cleared although the callback reported a failure, so a caller cannot release
    // the context a second time by trying again.
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(alloc.live_blocks(), 0u);
    EXPECT_EQ(JPM_Memory_Release_Context(&context), 0);
    EXPECT_EQ(JPM_Memory_Release_Context(nullptr), 0);
}

TEST_F(ContextTest, AllocSizesOutsideOneToIntMaxNeverReachTheCallback) {
    // The sizes just past the limit matter most: cut to 32 bits, INT_MAX + 1 would turn negative
    // and 2^32 would become 0.
    const int64_t refused[] = {0, -1, INT64_MIN, int64_t(INT_MAX) + 1, int64_t(1) << 32};
    for (int64_t size : refused) EXPECT_EQ(JPM_Memory_Alloc(context, size), nullptr) << size;
    EXPECT_EQ(alloc.allocations(), 1u) << "only the context itself was allocated";
    EXPECT_EQ(JPM_Memory_Alloc(nullptr, 8), nullptr);
    void *block = JPM_Memory_Alloc(context, 5);
    EXPECT_EQ(alloc.SizeOf(block), 5u);
    EXPECT_EQ(JPM_Memory_Free(context, &block), 0);
}

TEST_F(ContextTest, ReallocKeepsTheOldBytesAndZeroesTheNewOnes) {
    auto *old_block = static_cast<uint8_t *>(JPM_Memory_Alloc(context, 12));
    for (int i = 0; i < 12; ++i) old_block[i] = uint8_t(i + 1);
    // The caller states the old size, which sets how much is kept: 12 bytes are copied and the 8
    // after them are zeroed.
    auto *grown = static_cast<uint8_t *>(JPM_Memory_Realloc(context, old_block, 12, 20));
    ASSERT_NE(grown, nullptr);
    // The old address serves only as a key for the allocator's lookup, which gives 0 for a block
    // no longer held.
    EXPECT_EQ(alloc.SizeOf(old_block), 0u) << "the old block was freed";
    for (int i = 0; i < 12; ++i) EXPECT_EQ(grown[i], i + 1);
    for (int i = 12; i < 20; ++i) EXPECT_EQ(grown[i], 0);

    alloc.FailAt(alloc.allocations() + 1);
    // Null does not mean the old block is gone. A caller that overwrites its only pointer with
    // this result would leak the block.
    EXPECT_EQ(JPM_Memory_Realloc(context, grown, 20, 40), nullptr);
    EXPECT_EQ(alloc.SizeOf(grown), 20u) << "a failed growth leaves the block allocated";
    EXPECT_EQ(grown[11], 12);
    // Not a growth, or a size the callback cannot carry: null, block untouched.
    EXPECT_EQ(JPM_Memory_Realloc(context, grown, 20, 20), nullptr);
    EXPECT_EQ(JPM_Memory_Realloc(context, grown, 20, int64_t(INT_MAX) + 1), nullptr);
    EXPECT_EQ(alloc.SizeOf(grown), 20u);

    // A null block with old size 0 is allowed and acts as a zeroing allocation.
    auto *fresh = static_cast<uint8_t *>(JPM_Memory_Realloc(context, nullptr, 0, 6));
    ASSERT_NE(fresh, nullptr);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fresh[i], 0) << "a block grown from nothing is zeroed";
    EXPECT_EQ(JPM_Memory_Free(context, &fresh), 0);
    EXPECT_EQ(JPM_Memory_Free(context, &grown), 0);
}

TEST_F(ContextTest, FreeClearsThePointerAndReturnsTheCallbackResult) {
    void *block = JPM_Memory_Alloc(context, 4);
    // Counts from the frees so far, so the fault hits the very next one.
    alloc.FailFreeAt(alloc.frees() + 1, -3);
    EXPECT_EQ(JPM_Memory_Free(context, &block), -3);
    EXPECT_EQ(block, nullptr);
    // The call above set block to null, so a repeated free does not reach the callback.
    EXPECT_EQ(JPM_Memory_Free(context, &block), 0) << "nothing to free";
    EXPECT_EQ(JPM_Memory_Free(context, static_cast<void **>(nullptr)), 0);
}

TEST(MemoryContext, RoundUpToFour) {
    // INT_MAX rounds up to 2^31, which no longer fits an int, so the result must stay 64 bits
    // wide; JPM_Memory_Alloc would then refuse that size.
    const int64_t cases[][2] = {{0, 0}, {1, 4}, {4, 4}, {5, 8}, {7, 8}, {INT_MAX, 2147483648LL}};
    for (const auto &c : cases) EXPECT_EQ(JPM_Memory_Round_Up(c[0]), c[1]) << c[0];
}

TEST_F(ContextTest, GrowArrayKeepsEntriesAndFailsWithoutChange) {
    uint32_t *array = nullptr;
    // Sizes are given in entries, not bytes: 3 entries are 12 bytes, and the growth to 35 makes
    // 140.
    ASSERT_EQ(JPM_Memory_Grow_Array(context, &array, 0, 3), 0);
    array[0] = 7;
    ASSERT_EQ(JPM_Memory_Grow_Array(context, &array, 3, 35), 0);
    EXPECT_EQ(array[0], 7u);
    // Entry 34 is the last of the new ones, so the zeroing reaches the end of the array.
    EXPECT_EQ(array[34], 0u);
    uint32_t *before = array;
    alloc.FailAt(alloc.allocations() + 1);
    // Failure is told by the return code and the array pointer stays valid, unlike
    // JPM_Memory_Realloc, whose null result the caller must keep apart from its old pointer.
    EXPECT_EQ(JPM_Memory_Grow_Array(context, &array, 35, 67), JPM_ERR_NO_MEMORY);
    EXPECT_EQ(array, before);
    // A byte size above INT_MAX is refused without reaching the callback.
    uint64_t calls = alloc.allocations();
    // 2^30 entries of 4 bytes are 2^32 bytes, which would be 0 if the product were formed in 32
    // bits.
    EXPECT_EQ(JPM_Memory_Grow_Array(context, &array, 35, uint64_t(1) << 30), JPM_ERR_NO_MEMORY);
    EXPECT_EQ(alloc.allocations(), calls);
    EXPECT_EQ(JPM_Memory_Free(context, &array), 0);
}

// The codec's adapters; the fax codec's shapes are tested with that codec.
TEST_F(ContextTest, AdaptersServeTheCodec) {
    // Assigning to the codec's callback types makes the compiler check that the adapters'
    // signatures still fit.
    JP2_AllocCallback codec_alloc = JPM_Memory_Alloc_Callback;
    JP2_FreeCallback codec_free = JPM_Memory_Free_Callback;
    // The context travels as the codec's opaque user value, and the adapters turn it back into a
    // context, so it must outlive all blocks obtained this way.
    JP2_Value user = reinterpret_cast<JP2_Value>(context);
    void *a = codec_alloc(16, user);
    EXPECT_EQ(alloc.SizeOf(a), 16u);
    // A size of 0 gives null, the same rule as for JPM_Memory_Alloc.
    EXPECT_EQ(codec_alloc(0, user), nullptr);
    // The free adapter hides a failing free; the block is released all the same.
    alloc.FailFreeAt(alloc.frees() + 1, -9);
    EXPECT_EQ(codec_free(a, user), 0);
    EXPECT_EQ(alloc.live_blocks(), 1u) << "only the context is left";
}

}  // namespace
}  // namespace sbtest
