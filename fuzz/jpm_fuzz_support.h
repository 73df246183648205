// What the JPM fuzz targets share: an allocator that caps every block and tracks what is live,
// and positioned read and write callbacks over byte vectors. Reads of any other file (a
// location other than the document's own) find nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace sbfuzz {

inline void Check(bool ok) {
    if (!ok) std::abort();
}

// A block above the cap aborts: a size taken from an unchecked count or length.
struct Allocator {
    size_t cap = 0;
    std::unordered_map<void *, size_t> live;
};

inline void *Alloc(int size, void *user) {
    auto *a = static_cast<Allocator *>(user);
    Check(size > 0 && size_t(size) <= a->cap);
    void *block = std::malloc(size_t(size));
    if (block) a->live[block] = size_t(size);
    return block;
}

inline int Free(void *block, void *user) {
    auto *a = static_cast<Allocator *>(user);
    Check(a->live.erase(block) == 1);
    std::free(block);
    return 0;
}

struct Bytes {
    std::vector<uint8_t> data;
};

inline int Read(void *buffer, uint32_t offset, uint32_t size, const char *location, void *user) {
    const auto *b = static_cast<const Bytes *>(user);
    if (location || offset >= b->data.size()) return 0;
    const size_t n = std::min<size_t>(size, b->data.size() - offset);
    std::memcpy(buffer, b->data.data() + offset, n);
    return int(n);
}

inline int Write(void *buffer, uint32_t offset, uint32_t size, const char *location, void *user) {
    auto *b = static_cast<Bytes *>(user);
    Check(location == nullptr);
    if (b->data.size() < uint64_t(offset) + size) b->data.resize(uint64_t(offset) + size);
    std::memcpy(b->data.data() + offset, buffer, size);
    return int(size);
}

}  // namespace sbfuzz
