/*
 * Serves file reads and writes from byte vectors held in a map by location. Calls are counted and
 * traced before a fault is looked up, so refused calls show up too. The SDK-shaped callbacks pass
 * a location on, while the codec-shaped ones pass null and therefore share a single entry.
 */
#include "memory_files.h"

#include <algorithm>
#include <cstring>

namespace sbtest {

int MemoryFiles::Read(void *buffer, uint32_t offset, uint32_t size, const char *location) {
    ++reads_;
    std::string name = location ? location : "";
    trace_.push_back({false, location ? name : "<null>", offset, size});
    Fault f = read_.Hits(reads_) ? read_.fault : Fault::None;
    if (f == Fault::Zero) return 0;
    if (f == Fault::Negative || f == Fault::Error) return -1;
    auto it = files_.find(name);
    if (it == files_.end()) return 0;
    const std::vector<uint8_t> &file = it->second;
    uint64_t want = f == Fault::Short ? size / 2 : size;
    // An offset at or past the end leaves nothing to copy; the test also keeps the subtraction
    // from wrapping.
    uint64_t avail = offset < file.size() ? file.size() - offset : 0;
    uint64_t n = std::min(want, avail);
    if (n) std::memcpy(buffer, file.data() + offset, n);
    if (f == Fault::Oversize) return int(n) + 1000;
    return int(n);
}

int MemoryFiles::Write(const void *buffer, uint32_t offset, uint32_t size, const char *location) {
    ++writes_;
    std::string name = location ? location : "";
    trace_.push_back({true, location ? name : "<null>", offset, size});
    Fault f = write_.Hits(writes_) ? write_.fault : Fault::None;
    if (f == Fault::Zero) return 0;
    if (f == Fault::Negative || f == Fault::Error) return -1;
    uint64_t n = f == Fault::Short ? size / 2 : size;
    // The limit applies to the end of the write: limit 100, offset 90 and 20 bytes store 10. The
    // 64-bit sum cannot wrap.
    if (uint64_t(offset) + n > disk_limit_) n = offset < disk_limit_ ? disk_limit_ - offset : 0;
    // Creates the entry even when no byte gets stored.
    std::vector<uint8_t> &file = files_[name];
    if (n) {
        // Growing fills a gap between the old end and offset with zeroes.
        if (file.size() < uint64_t(offset) + n) file.resize(uint64_t(offset) + n);
        std::memcpy(file.data() + offset, buffer, n);
    }
    if (f == Fault::Oversize) return int(n) + 1000;
    return int(n);
}

int MemoryFiles::JpmRead(void *buffer, uint32_t offset, uint32_t size, const char *location,
                         void *user) {
    return static_cast<MemoryFiles *>(user)->Read(buffer, offset, size, location);
}
int MemoryFiles::JpmWrite(void *buffer, uint32_t offset, uint32_t size, const char *location,
                          void *user) {
    return static_cast<MemoryFiles *>(user)->Write(buffer, offset, size, location);
}

int32_t MemoryFiles::Jp2Write(const void *bytes, uint32_t offset, uint32_t count, JP2_Value user) {
    auto *self = reinterpret_cast<MemoryFiles *>(user);
    // Looks one call ahead, because Write raises the counter itself and returns a plain -1 for
    // this fault.
    bool error = self->write_.Hits(self->writes_ + 1) && self->write_.fault == Fault::Error;
    int moved = self->Write(bytes, offset, count, nullptr);
    if (error) return self->error_code;
    // This callback reports 0 for success rather than a byte count, so a partial write turns into
    // -1.
    return moved == int(count) ? 0 : -1;
}
int32_t MemoryFiles::Jp2Read(void *buffer, uint32_t offset, uint32_t count, JP2_Value user) {
    return reinterpret_cast<MemoryFiles *>(user)->Read(buffer, offset, count, nullptr);
}

}  // namespace sbtest
