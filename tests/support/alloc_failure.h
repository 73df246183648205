// Runs a creating function with the n-th allocation failing, for every allocation point.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "counting_allocator.h"

namespace sbtest {

// For N = 1, 2, ... fails the N-th allocation (once, then from N on) and calls `create`.
// Every failing run must return `oom_code`, clear *out and leave no live block; the loop ends
// at the first N that the call does not reach, where `create` must succeed and `destroy` must
// release everything. Returns the number of allocation points exercised.
template <typename T>
int ExpectCleanAllocFailures(const std::function<int(CountingAllocator &, T **out)> &create,
                             const std::function<int(CountingAllocator &, T **out)> &destroy,
                             int oom_code) {
    int points = 0;
    for (bool persistent : {false, true}) {
        for (uint64_t n = 1; n < 1000000; ++n) {
            CountingAllocator alloc;
            alloc.FailAt(n, persistent);
            T *out = reinterpret_cast<T *>(uintptr_t(0x10));  // must be overwritten
            int rc = create(alloc, &out);
            if (alloc.failures() == 0) {
                EXPECT_EQ(rc, 0) << "unfailed run at N=" << n;
                EXPECT_EQ(destroy(alloc, &out), 0);
                EXPECT_EQ(alloc.live_blocks(), 0u) << "leak after a successful run";
                break;
            }
            ++points;
            EXPECT_EQ(rc, oom_code) << "allocation " << n << (persistent ? " on" : "") << " failed";
            EXPECT_EQ(out, nullptr) << "out-pointer not cleared, N=" << n;
            if (rc == 0 && out) destroy(alloc, &out);
            EXPECT_EQ(alloc.live_blocks(), 0u) << "leak after failing allocation " << n;
            EXPECT_EQ(alloc.bad_frees(), 0u);
            if (::testing::Test::HasFailure()) return points;
        }
    }
    return points;
}

}  // namespace sbtest
