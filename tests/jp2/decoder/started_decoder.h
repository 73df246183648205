// A decoder started through the public call on bytes in memory with a counting allocator, and
// the listing of the shared sample folders. The decoder is ended on destruction, which checks
// that End succeeds and that no block is left.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "jp2_decompress.h"
#include "support/counting_allocator.h"
#include "support/memory_files.h"
#include "support/tools.h"

namespace jp2test {

// The regular files below `dir`, sub-folders included, as paths relative to it, sorted.
inline std::vector<std::string> FilesUnder(const std::string &dir, const std::string &prefix = "") {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (e->d_type == DT_DIR) {
            const std::vector<std::string> sub = FilesUnder(dir + "/" + name, prefix + name + "/");
            out.insert(out.end(), sub.begin(), sub.end());
        } else if (e->d_type == DT_REG) {
            out.push_back(prefix + name);
        }
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

class StartedDecoder {
  public:
    // Starts on `bytes`; with `fail_at` the n-th allocation of Start fails (and, with
    // `persistent`, every later one of the decoder's life).
    explicit StartedDecoder(std::vector<uint8_t> bytes, uint64_t fail_at = 0,
                            bool persistent = false) {
        files_.File() = std::move(bytes);
        alloc_.FailAt(fail_at, persistent);
        rc_ = JP2_Decompress_Start(&d_, sbtest::CountingAllocator::Jp2Alloc, alloc_.jp2_user(),
                                   sbtest::CountingAllocator::Jp2Free, alloc_.jp2_user(),
                                   sbtest::MemoryFiles::Jp2Read, files_.jp2_user());
        if (!persistent) alloc_.FailAt(0);
    }
    StartedDecoder(const StartedDecoder &) = delete;
    StartedDecoder &operator=(const StartedDecoder &) = delete;
    ~StartedDecoder() { End(); }

    // Ends the decoder once (also after a failed Start that published it) and checks that
    // nothing is left.
    void End() {
        if (d_) EXPECT_EQ(JP2_Decompress_End(d_), 0);
        d_ = nullptr;
        EXPECT_EQ(alloc_.live_blocks(), 0u) << "decoder leaked";
    }
    int32_t rc() const { return rc_; }
    JP2_Decompressor *d() { return d_; }
    sbtest::CountingAllocator &alloc() { return alloc_; }
    sbtest::MemoryFiles &files() { return files_; }
    const std::vector<uint8_t> &bytes() { return files_.File(); }
    // A property; a failing read is reported and gives 0.
    JP2_Value Get(int32_t id, int32_t tile = 0, int32_t channel = 0) {
        JP2_Value v = 0;
        EXPECT_EQ(JP2_Decompress_GetProp(d_, id, &v, tile, channel), 0) << "property " << id;
        return v;
    }

  private:
    sbtest::MemoryFiles files_;
    sbtest::CountingAllocator alloc_;
    JP2_Decompressor *d_ = nullptr;
    int32_t rc_ = 0;
};

}  // namespace jp2test
