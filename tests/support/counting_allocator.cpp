/*
 * Hands out malloc blocks and records their sizes in a map, from which the leak, peak and bad-free
 * figures follow. The static callbacks recover the allocator from the user argument and forward to
 * it. Failure injection compares running call counts with the chosen positions, so these count
 * from construction or the last counter reset.
 */
#include "counting_allocator.h"

#include <cstdlib>
#include <cstring>

namespace sbtest {

void CountingAllocator::ResetCounters() {
    allocations_ = frees_ = failures_ = bad_frees_ = 0;
    fail_at_ = fail_free_at_ = 0;
    persistent_ = false;
    fail_free_result_ = 0;
    // The peak restarts from the bytes still live, since those blocks stay tracked.
    peak_bytes_ = live_bytes_;
}

void *CountingAllocator::Allocate(size_t size) {
    ++allocations_;
    if (fail_at_ != 0 && (allocations_ == fail_at_ || (persistent_ && allocations_ > fail_at_))) {
        ++failures_;
        return nullptr;
    }
    // A zero-size request still gets a block of its own, so null means failure only.
    void *block = std::malloc(size ? size : 1);
    if (!block) return nullptr;
    // Blocks need not be zeroed: fill with a pattern so that code relying on zeroes shows up.
    std::memset(block, 0xA5, size);
    live_[block] = size;
    live_bytes_ += size;
    if (live_bytes_ > peak_bytes_) peak_bytes_ = live_bytes_;
    return block;
}

int CountingAllocator::Free(void *block) {
    ++frees_;
    auto it = live_.find(block);
    // An unknown pointer, null included, is counted but not passed to free, and an injected result
    // does not apply to it.
    if (it == live_.end()) {
        ++bad_frees_;
        return 0;
    }
    live_bytes_ -= it->second;
    live_.erase(it);
    std::free(block);
    if (fail_free_at_ != 0 && frees_ == fail_free_at_) return fail_free_result_;
    return 0;
}

size_t CountingAllocator::SizeOf(const void *block) const {
    auto it = live_.find(const_cast<void *>(block));
    return it == live_.end() ? 0 : it->second;
}

CountingAllocator::~CountingAllocator() {
    for (auto &entry : live_) std::free(entry.first);
}

void *CountingAllocator::JpmAlloc(int size, void *user) {
    return static_cast<CountingAllocator *>(user)->Allocate(size > 0 ? size_t(size) : 0);
}
int CountingAllocator::JpmFree(void *block, void *user) {
    return static_cast<CountingAllocator *>(user)->Free(block);
}
void *CountingAllocator::Jp2Alloc(uint32_t size, JP2_Value user) {
    return reinterpret_cast<CountingAllocator *>(user)->Allocate(size);
}
int32_t CountingAllocator::Jp2Free(void *block, JP2_Value user) {
    return reinterpret_cast<CountingAllocator *>(user)->Free(block);
}

}  // namespace sbtest
