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

// The file walks whole, holds `expected` locators, and every locator into the same file names a
// box of the expected type with its offset and length.
inline void ExpectLocatorsHold(const std::vector<uint8_t> &bytes, size_t expected) {
    bool complete = false;
    const std::vector<BoxInfo> boxes = WalkBoxes(bytes, &complete);
    ASSERT_TRUE(complete);
    const std::vector<LocatorInfo> locators = FindLocators(bytes, boxes);
    EXPECT_EQ(locators.size(), expected);
    for (const LocatorInfo &loc : locators) {
        if (loc.data_reference != 0) continue;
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

}  // namespace sbtest
