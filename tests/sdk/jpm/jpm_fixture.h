// A memory context with read and write objects over in-memory files, and builders of box bytes,
// shared by the tests of the JPM box tree and file layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"
#include "sdk/jpm/box_access.h"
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

// mhdr data: page count 1, both flag bytes 1, the page collection at (offset, length), then the
// coder sets as their encoded bytes and the IPR byte.
inline std::vector<uint8_t> MhdrData(uint32_t pcol_offset, uint32_t pcol_length,
                                     const std::vector<uint8_t> &coders = {0, 0}, uint8_t ipr = 0) {
    std::vector<uint8_t> d;
    Put32(d, 1);
    d.push_back(1);
    d.push_back(1);
    Put32(d, 0);
    Put32(d, pcol_offset);
    Put32(d, pcol_length);
    Append(d, coders);
    d.push_back(ipr);
    return d;
}

// The file-level boxes that every JPM file needs besides its signature, to be placed at file
// offset `at`: an ftyp of brand "jpm " (unless left out), an mhdr and the pcol it names, which
// holds the page table every collection needs, with no entries.
inline std::vector<uint8_t> FileLevelBoxes(uint32_t at, bool with_ftyp = true) {
    std::vector<uint8_t> b;
    if (with_ftyp) b = Box("ftyp", {'j', 'p', 'm', ' ', 0, 0, 0, 0, 'j', 'p', 'm', ' '});
    const uint32_t mhdr_size = 8 + 21;
    const std::vector<uint8_t> pcol = Box("pcol", Box("pagt", {0, 0, 0, 0}));
    Append(b, Box("mhdr", MhdrData(at + uint32_t(b.size()) + mhdr_size, uint32_t(pcol.size()))));
    Append(b, pcol);
    return b;
}

// The data a box holds, read through its storage (or through read for a box over a file).
inline std::vector<uint8_t> DataOf(JpmEnv &env, JPM_Box *box, const JPM_IO_Object *read = nullptr) {
    uint32_t length = 0, got = 0;
    EXPECT_EQ(JPM_Box_Get_Data_Length(box, env.context, read, &length), 0);
    std::vector<uint8_t> data(length);
    if (length) {
        EXPECT_EQ(JPM_Box_Read_Data(box, env.context, read, 0, length, &got, data.data()), 0);
    }
    return data;
}

// A new box holding data (nothing written for empty data).
inline JPM_Box *NewWith(JpmEnv &env, const char (&type)[5], const std::vector<uint8_t> &data) {
    JPM_Box *box = nullptr;
    EXPECT_EQ(JPM_Box_Create(&box, env.context, JPM_Fourcc(type)), 0);
    uint32_t n = 0;
    if (!data.empty()) {
        EXPECT_EQ(JPM_Box_Write_Data(box, env.context, nullptr, 0, uint32_t(data.size()), &n,
                                     data.data()),
                  0);
    }
    return box;
}

// A child of parent holding data.
inline JPM_Box *AddWith(JpmEnv &env, JPM_Box *parent, const char (&type)[5],
                        const std::vector<uint8_t> &data) {
    uint32_t count = 0, n = 0;
    JPM_Box_Get_Child_Count(parent, env.context, nullptr, &count);
    JPM_Box *box = nullptr;
    EXPECT_EQ(
        JPM_Box_Add_Child(parent, env.context, nullptr, nullptr, count, JPM_Fourcc(type), &box), 0);
    if (!data.empty()) {
        EXPECT_EQ(JPM_Box_Write_Data(box, env.context, nullptr, 0, uint32_t(data.size()), &n,
                                     data.data()),
                  0);
    }
    return box;
}

// phdr data: object count, height, width, orientation and colour field.
inline std::vector<uint8_t> PhdrData(uint16_t count, uint32_t h, uint32_t w, uint16_t o,
                                     uint16_t c = 0) {
    std::vector<uint8_t> d;
    Put16(d, count);
    Put32(d, h);
    Put32(d, w);
    Put16(d, o);
    Put16(d, c);
    return d;
}

// lhdr data: LObjID, height, width, both offsets 0, style.
inline std::vector<uint8_t> LhdrData(uint16_t id, uint32_t h, uint32_t w, uint8_t style) {
    std::vector<uint8_t> d;
    Put16(d, id);
    Put32(d, h);
    Put32(d, w);
    Put32(d, 0);
    Put32(d, 0);
    d.push_back(style);
    return d;
}

// colr data of an enumerated colour space, with extra bytes after it.
inline std::vector<uint8_t> Enumerated(uint32_t enumcs, size_t extra = 0) {
    std::vector<uint8_t> d = {1, 0, 0};
    Put32(d, enumcs);
    d.resize(d.size() + extra, 0x11);
    return d;
}

// bcvl data: value count, depth byte, values.
inline std::vector<uint8_t> Bcvl(uint8_t depth, const std::vector<uint16_t> &values) {
    std::vector<uint8_t> d;
    Put16(d, uint16_t(values.size()));
    d.push_back(depth);
    for (uint16_t v : values) Put16(d, v);
    return d;
}

// An object of lobj without codestream whose jp2h gives an enumerated colour space.
inline JPM_Box *ColourObject(JpmEnv &env, JPM_Box *lobj, uint32_t enumcs) {
    JPM_Box *objc = AddWith(env, lobj, "objc", {});
    AddWith(env, objc, "ohdr", {1, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    JPM_Box *jp2h = AddWith(env, objc, "jp2h", {});
    std::vector<uint8_t> ihdr;
    Put32(ihdr, 4);
    Put32(ihdr, 4);
    Put16(ihdr, enumcs == 17 ? 1 : 3);
    ihdr.insert(ihdr.end(), {uint8_t(enumcs == 0 ? 0 : 7), 7, 0, 0});
    AddWith(env, jp2h, "ihdr", ihdr);
    std::vector<uint8_t> colr = {1, 0, 0};
    Put32(colr, enumcs);
    if (enumcs == 14) colr.resize(colr.size() + 28, 0);  // Lab keeps its parameters
    AddWith(env, jp2h, "colr", colr);
    return objc;
}

// For N = 1, 2, ... runs fn(env) in a fresh environment with its N-th allocation after the
// set-up failing (once, then from N on): every failing run gives JPM_ERR_NO_MEMORY and the
// environment's end finds no leak; the loop ends at the first N that fn does not reach, which
// must succeed.
template <typename Fn>
void RunWithAllocationFailures(Fn fn) {
    for (bool persistent : {false, true}) {
        for (uint64_t n = 1; n < 100000; ++n) {
            JpmEnv env;
            env.alloc.FailAt(env.alloc.allocations() + n, persistent);
            const int rc = fn(env);
            if (env.alloc.failures() == 0) {
                EXPECT_EQ(rc, 0) << "unfailed run at N=" << n;
                break;
            }
            env.alloc.FailAt(0);
            EXPECT_EQ(rc, JPM_ERR_NO_MEMORY) << "allocation " << n << " failed";
            if (::testing::Test::HasFailure()) return;
        }
    }
}

inline std::string TypeName(uint32_t t) {
    std::string s;
    for (int i = 24; i >= 0; i -= 8) s.push_back(char(t >> i));
    return s;
}

}  // namespace sbtest
