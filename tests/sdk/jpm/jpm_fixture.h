// A memory context with read and write objects over in-memory files, and builders of box bytes,
// shared by the tests of the JPM box tree and file layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"
#include "sdk/jpm/box_tree.h"
#include "support/counting_allocator.h"
#include "support/memory_files.h"

namespace sbtest {

struct JpmEnv {
    CountingAllocator alloc;
    MemoryFiles files;  // "" is the document's own file, "out" the export target
    MemoryFiles out;
    JPM_Memory_Context *context = nullptr;
    JPM_IO_Object *read = nullptr;
    JPM_IO_Object *write = nullptr;

    JpmEnv() {
        EXPECT_EQ(JPM_Memory_Create_Context(&context, CountingAllocator::JpmAlloc, &alloc,
                                            CountingAllocator::JpmFree, &alloc),
                  0);
        EXPECT_EQ(JPM_IO_Create_Read_Object(&read, context, MemoryFiles::JpmRead, &files), 0);
        EXPECT_EQ(JPM_IO_Create_Write_Object(&write, context, MemoryFiles::JpmWrite, &out), 0);
    }
    ~JpmEnv() {
        EXPECT_EQ(JPM_IO_Release_Object(&write, context), 0);
        EXPECT_EQ(JPM_IO_Release_Object(&read, context), 0);
        EXPECT_EQ(JPM_Memory_Release_Context(&context), 0);
        EXPECT_EQ(alloc.live_blocks(), 0u) << "leaked blocks";
        EXPECT_EQ(alloc.bad_frees(), 0u);
    }
    std::vector<uint8_t> &Source() { return files.File(""); }
    std::vector<uint8_t> &Output() { return out.File(""); }
};

inline void Put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void Put16(std::vector<uint8_t> &b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void Append(std::vector<uint8_t> &b, const std::vector<uint8_t> &more) {
    b.insert(b.end(), more.begin(), more.end());
}

// A box with an 8-byte header: LBox = 8 + data size unless lbox is given.
inline std::vector<uint8_t> Box(const char (&type)[5], const std::vector<uint8_t> &data,
                                int64_t lbox = -1) {
    std::vector<uint8_t> b;
    Put32(b, lbox >= 0 ? uint32_t(lbox) : uint32_t(8 + data.size()));
    b.insert(b.end(), type, type + 4);
    Append(b, data);
    return b;
}

// A box with a 16-byte header.
inline std::vector<uint8_t> LongBox(const char (&type)[5], const std::vector<uint8_t> &data,
                                    uint32_t high, uint32_t low) {
    std::vector<uint8_t> b;
    Put32(b, 1);
    b.insert(b.end(), type, type + 4);
    Put32(b, high);
    Put32(b, low);
    Append(b, data);
    return b;
}

// A 14-byte locator.
inline std::vector<uint8_t> Locator(uint32_t offset, uint32_t length, uint16_t dr,
                                    uint32_t high = 0) {
    std::vector<uint8_t> b;
    Put32(b, high);
    Put32(b, offset);
    Put32(b, length);
    Put16(b, dr);
    return b;
}

inline std::string TypeName(uint32_t t) {
    std::string s;
    for (int i = 24; i >= 0; i -= 8) s.push_back(char(t >> i));
    return s;
}

}  // namespace sbtest
