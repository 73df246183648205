// Documents for the page-operation tests: a file built in memory from the one-page skeleton,
// with pages and collections listed in its page tables, or a file read through callbacks, each
// with its navigator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "jpm_fixture.h"
#include "sdk/jpm/file_index.h"
#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/object_boxes.h"
#include "sdk/jpm/page_navigator.h"
#include "sdk/jpm/pagt_box.h"
#include "support/box_reader.h"

namespace sbtest {

constexpr uint8_t kEntryCollection = 0;
constexpr uint8_t kEntryPage = 1;

struct Doc {
    JpmEnv &env;
    JPM_Memory_Context *context;
    const JPM_IO_Object *read = nullptr;  // null for a file made in memory
    JPM_File *file = nullptr;
    JPM_Page_Navigator *nav = nullptr;

    // The skeleton of a new one-page file, no page listed yet.
    explicit Doc(JpmEnv &e) : env(e), context(e.context) {
        JPM_File *any = nullptr;
        EXPECT_EQ(JPM_File_Create(&any, context), 0);
        EXPECT_EQ(JPM_File_Create_Single_Page(any, context, &file), 0);
        EXPECT_EQ(JPM_File_Release(&any, context), 0);
    }
    // A file read through read.
    Doc(JpmEnv &e, const JPM_IO_Object *r) : env(e), context(e.context), read(r) {
        EXPECT_EQ(JPM_File_Create(&file, context), 0);
    }
    ~Doc() {
        EXPECT_EQ(JPM_Page_Destroy_Navigator(&nav, context), 0);
        EXPECT_EQ(JPM_File_Release(&file, context), 0);
    }
    int Open() { return JPM_Page_Create_Navigator(&nav, context, read, file); }
    JPM_Box *Root() const { return file->root; }
    JPM_Box *Collection0() {
        JPM_Box *pcol = nullptr;
        EXPECT_EQ(JPM_File_Index_Get_Page_Collection(Root(), context, read, 0, &pcol), 0);
        return pcol;
    }
    JPM_Box *TableOf(JPM_Box *pcol) {
        JPM_Box *pagt = nullptr;
        EXPECT_EQ(JPM_Pcol_Get_Pagt(pcol, context, read, &pagt), 0);
        return pagt;
    }
    uint32_t Count() {
        uint32_t count = 0;
        int cycle = 0;
        EXPECT_EQ(JPM_Page_Count(nav ? nav->collection : Collection0(), context, read, file, &count,
                                 &cycle),
                  0);
        return count;
    }
    uint32_t RootChildren() {
        uint32_t n = 0;
        EXPECT_EQ(JPM_Box_Get_Child_Count(Root(), context, read, &n), 0);
        return n;
    }
    int Export(const JPM_IO_Object *write) { return JPM_File_Export(file, context, read, write); }

    // A page of w x h listed at pos of table; the root takes it over.
    JPM_Box *ListPage(JPM_Box *pagt, uint32_t pos, uint32_t w, uint32_t h, uint16_t o = 1,
                      uint16_t colour = 0) {
        JPM_Box *page = NewWith(env, "page", {});
        AddWith(env, page, "phdr", PhdrData(0, h, w, o, colour));
        EXPECT_EQ(JPM_Pagt_Insert_Entry(pagt, file, context, read, pos, page, kEntryPage), 0);
        return page;
    }
    // A collection with an empty table listed at pos of table; gives the new table.
    JPM_Box *ListCollection(JPM_Box *pagt, uint32_t pos, JPM_Box **pcol = nullptr) {
        JPM_Box *box = NewWith(env, "pcol", {});
        JPM_Box *table = AddWith(env, box, "pagt", {});
        EXPECT_EQ(JPM_Pagt_Insert_Entry(pagt, file, context, read, pos, box, kEntryCollection), 0);
        if (pcol) *pcol = box;
        return table;
    }
    // A layout object of page: its lhdr (w x h, style 3: one object shown whole) and one
    // object, with the colour space of enumcs when given, else without jp2h.
    JPM_Box *AddLayoutObject(JPM_Box *page, uint16_t id, uint32_t w, uint32_t h, int enumcs = -1) {
        JPM_Box *lobj = AddWith(env, page, "lobj", {});
        AddWith(env, lobj, "lhdr", LhdrData(id, h, w, kStyleOneObject));
        if (enumcs >= 0) {
            ColourObject(env, lobj, uint32_t(enumcs));
        } else {
            JPM_Box *objc = AddWith(env, lobj, "objc", {});
            AddWith(env, objc, "ohdr", {1, 1, 0, 0, 0, 0, 0, 0, 0, 0});
        }
        return lobj;
    }
    static constexpr uint8_t kStyleOneObject = 3;
};

// The bytes a file exports to.
inline std::vector<uint8_t> Exported(Doc &doc) {
    MemoryFiles out;
    JPM_IO_Object *write = nullptr;
    EXPECT_EQ(JPM_IO_Create_Write_Object(&write, doc.context, MemoryFiles::JpmWrite, &out), 0);
    EXPECT_EQ(doc.Export(write), 0);
    EXPECT_EQ(JPM_IO_Release_Object(&write, doc.context), 0);
    return out.File("");
}

// The number of entries of the file's top-level data-reference table (0 without one), or -1
// when the table does not hold that many whole 'url ' boxes.
inline int64_t DataReferenceEntries(const std::vector<uint8_t> &bytes,
                                    const std::vector<BoxInfo> &boxes) {
    constexpr uint64_t kUrlMinimum = 8 + 4 + 1;  // header, version and flags, the closing zero
    auto be = [&](uint64_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | bytes[at + uint64_t(i)];
        return v;
    };
    for (const BoxInfo &b : boxes) {
        if (b.depth != 0 || b.type != "dtbl") continue;
        const uint64_t end = b.offset + b.length;
        uint64_t at = b.offset + b.header_size;
        if (at + 2 > end) return -1;
        const uint64_t count = be(at, 2);
        at += 2;
        for (uint64_t i = 0; i < count; ++i) {
            if (at + kUrlMinimum > end) return -1;
            const uint64_t length = be(at, 4);
            const bool url = bytes[at + 4] == 'u' && bytes[at + 5] == 'r' && bytes[at + 6] == 'l' &&
                             bytes[at + 7] == ' ';
            if (!url || length < kUrlMinimum || at + length > end || bytes[at + length - 1] != 0)
                return -1;
            at += length;
        }
        return int64_t(count);
    }
    return 0;
}

// Every locator into the same file names a box of the expected type with its offset and
// length, and every other one an entry of the file's data-reference table.
inline void ExpectLocatorsValid(const std::vector<uint8_t> &bytes,
                                const std::vector<BoxInfo> &boxes) {
    const int64_t entries = DataReferenceEntries(bytes, boxes);
    EXPECT_GE(entries, 0) << "a data-reference table that does not hold its entries";
    for (const LocatorInfo &loc : FindLocators(bytes, boxes)) {
        if (loc.data_reference != 0) {
            EXPECT_LE(int64_t(loc.data_reference), entries)
                << loc.holder << " at " << loc.holder_offset << " names no data-reference entry";
            continue;
        }
        bool found = false;
        for (const BoxInfo &box : boxes) {
            if (box.offset != loc.target_offset) continue;
            found = true;
            EXPECT_EQ(box.type, loc.expected) << loc.holder << " at " << loc.holder_offset;
            EXPECT_EQ(box.length, loc.target_length) << loc.holder << " at " << loc.holder_offset;
        }
        EXPECT_TRUE(found) << loc.holder << " at " << loc.holder_offset << " names offset "
                           << loc.target_offset;
    }
}

// The file walks whole, holds `expected` locators, and they are valid.
inline void ExpectLocatorsHold(const std::vector<uint8_t> &bytes, size_t expected) {
    bool complete = false;
    const std::vector<BoxInfo> boxes = WalkBoxes(bytes, &complete);
    ASSERT_TRUE(complete);
    EXPECT_EQ(FindLocators(bytes, boxes).size(), expected);
    ExpectLocatorsValid(bytes, boxes);
}

}  // namespace sbtest
