// A memory context over a counting allocator for one test, checked for leaks and bad frees at
// the end.
#pragma once

#include <gtest/gtest.h>

#include "sdk/core/memory_context.h"
#include "support/counting_allocator.h"

namespace sbtest {

struct ContextFixture : ::testing::Test {
    CountingAllocator alloc;
    JPM_Memory_Context *context = nullptr;
    void SetUp() override {
        ASSERT_EQ(JPM_Memory_Create_Context(&context, CountingAllocator::JpmAlloc, &alloc,
                                            CountingAllocator::JpmFree, &alloc),
                  0);
    }
    void TearDown() override {
        EXPECT_EQ(JPM_Memory_Release_Context(&context), 0);
        EXPECT_EQ(alloc.live_blocks(), 0u);
        EXPECT_EQ(alloc.bad_frees(), 0u);
    }
};

}  // namespace sbtest
