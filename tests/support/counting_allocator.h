// An allocation/free callback pair that counts live blocks and bytes and fails on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "jp2_codec.h"
#include "jpm_codes.h"

namespace sbtest {

class CountingAllocator {
  public:
    // Fails the n-th allocation (1-based; 0 = never). With persistent set, every later one too.
    void FailAt(uint64_t n, bool persistent = false) {
        fail_at_ = n;
        persistent_ = persistent;
    }
    // Makes the n-th free (1-based) return `result` instead of 0; the block is still released.
    void FailFreeAt(uint64_t n, int result) {
        fail_free_at_ = n;
        fail_free_result_ = result;
    }
    // Forgets counters and injected failures; live blocks stay tracked.
    void ResetCounters();

    void *Allocate(size_t size);
    int Free(void *block);

    uint64_t allocations() const { return allocations_; }  // allocation calls, failed ones too
    uint64_t frees() const { return frees_; }
    uint64_t failures() const { return failures_; }  // allocations refused by injection
    size_t live_blocks() const { return live_.size(); }
    size_t live_bytes() const { return live_bytes_; }
    size_t peak_bytes() const { return peak_bytes_; }
    uint64_t bad_frees() const { return bad_frees_; }  // frees of pointers never handed out
    size_t SizeOf(const void *block) const;            // 0 when not a live block

    // Callback shapes of the SDK and of the JPEG 2000 codec; user is the CountingAllocator.
    static void *JpmAlloc(int size, void *user);
    static int JpmFree(void *block, void *user);
    static void *Jp2Alloc(uint32_t size, JP2_Value user);
    static int32_t Jp2Free(void *block, JP2_Value user);
    JP2_Value jp2_user() { return reinterpret_cast<JP2_Value>(this); }

    ~CountingAllocator();

  private:
    std::unordered_map<void *, size_t> live_;
    size_t live_bytes_ = 0, peak_bytes_ = 0;
    uint64_t allocations_ = 0, frees_ = 0, failures_ = 0, bad_frees_ = 0;
    uint64_t fail_at_ = 0;
    bool persistent_ = false;
    uint64_t fail_free_at_ = 0;
    int fail_free_result_ = 0;
};

}  // namespace sbtest
