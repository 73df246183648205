// A memory context over a counting allocator that must balance at the end, shared by the raster
// and scaler tests.
#pragma once

#include <gtest/gtest.h>

#include "sdk/core/memory_context.h"
#include "support/counting_allocator.h"

namespace sbtest {

struct RasterEnv {
    CountingAllocator alloc;
    JPM_Memory_Context *context = nullptr;
    RasterEnv() {
        EXPECT_EQ(JPM_Memory_Create_Context(&context, CountingAllocator::JpmAlloc, &alloc,
                                            CountingAllocator::JpmFree, &alloc),
                  0);
    }
    ~RasterEnv() {
        EXPECT_EQ(JPM_Memory_Release_Context(&context), 0);
        EXPECT_EQ(alloc.live_blocks(), 0u);
    }
};

// A context record of the allocator itself, not allocated: failure loops then count only the
// blocks of the object under test.
inline JPM_Memory_Context StackContext(CountingAllocator &a) {
    return {CountingAllocator::JpmAlloc, &a, CountingAllocator::JpmFree, &a, 1};
}

}  // namespace sbtest
