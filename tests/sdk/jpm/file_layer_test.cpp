// The file layer over small fixtures: binding locators in this file and in others, the checks
// that keep an export from writing stale or short data, and the layout's bounds.
#include "sdk/jpm/file_layer.h"

#include <gtest/gtest.h>

#include "jpm_fixture.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/dtbl_box.h"
#include "sdk/jpm/ohdr_box.h"
#include "sdk/jpm/pagt_box.h"
#include "support/box_reader.h"

namespace sbtest {
namespace {

// A file opened over env's source; released at the end.
struct FileOver {
    JpmEnv &env;
    JPM_File *file = nullptr;
    explicit FileOver(JpmEnv &e) : env(e) { EXPECT_EQ(JPM_File_Create(&file, env.context), 0); }
    ~FileOver() { EXPECT_EQ(JPM_File_Release(&file, env.context), 0); }
    int Load() { return JPM_File_Load(file, env.context, env.read, nullptr); }
    int Export() { return JPM_File_Export(file, env.context, env.read, env.write); }
    // A new 'free' box of size data bytes as child index of the root.
    JPM_Box *AddFree(uint32_t index, uint32_t size) {
        JPM_Box *box = nullptr;
        EXPECT_EQ(JPM_Box_Add_Child(file->root, env.context, env.read, nullptr, index,
                                    JPM_Fourcc("free"), &box),
                  0);
        std::vector<uint8_t> data(size, 1);
        uint32_t n = 0;
        if (box && size) {
            EXPECT_EQ(JPM_Box_Write_Data(box, env.context, env.read, 0, size, &n, data.data()), 0);
        }
        return box;
    }
    JPM_Box *Child(uint32_t i) {
        JPM_Box *c = nullptr;
        EXPECT_EQ(JPM_Box_Get_Child(file->root, env.context, env.read, i, &c), 0);
        return c;
    }
};

std::vector<uint8_t> Signature() {
    return Box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
}
std::vector<uint8_t> Ftyp() {
    return Box("ftyp", {'j', 'p', 'm', ' ', 0, 0, 0, 0, 'j', 'p', 'm', ' '});
}
std::vector<uint8_t> Free(size_t total) {
    return Box("free", std::vector<uint8_t>(total - 8, 0));
}
std::vector<uint8_t> Cat(const std::vector<std::vector<uint8_t>> &parts) {
    std::vector<uint8_t> b;
    for (const auto &p : parts) Append(b, p);
    return b;
}
std::vector<uint8_t> Ppcl(uint32_t offset, uint32_t length, uint16_t dr = 0) {
    std::vector<uint8_t> d = Locator(offset, length, dr);
    Put32(d, 0);
    return Box("ppcl", d);
}
std::vector<uint8_t> Ohdr(uint32_t offset, uint32_t length, uint16_t dr = 0) {
    std::vector<uint8_t> d = {1, 0};
    Put32(d, 0);
    Put32(d, 0);
    Append(d, Locator(offset, length, dr));
    return Box("ohdr", d);
}
// A fixture completed with the file-level boxes behind it.
std::vector<uint8_t> Jpm(std::vector<uint8_t> b) {
    Append(b, FileLevelBoxes(uint32_t(b.size())));
    return b;
}
std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
}
struct Entry {
    uint32_t offset, length;
    uint16_t dr;
    uint8_t kind;
};
std::vector<uint8_t> Pagt(const std::vector<Entry> &entries, int64_t count = -1) {
    std::vector<uint8_t> d;
    Put32(d, count >= 0 ? uint32_t(count) : uint32_t(entries.size()));
    for (const Entry &e : entries) {
        Append(d, Locator(e.offset, e.length, e.dr));
        d.push_back(e.kind);
    }
    return Box("pagt", d);
}
std::vector<uint8_t> Url(const std::string &text, uint32_t flags = 0) {
    std::vector<uint8_t> d;
    Put32(d, flags);
    d.insert(d.end(), text.begin(), text.end());
    d.push_back(0);
    return Box("url ", d);
}
std::vector<uint8_t> Dtbl(const std::vector<std::vector<uint8_t>> &entries) {
    std::vector<uint8_t> d;
    Put16(d, uint16_t(entries.size()));
    for (const auto &e : entries) Append(d, e);
    return Box("dtbl", d);
}

struct RejectCase {
    const char *name;
    std::vector<uint8_t> file;
    int load, export_rc;
};

class Rejections : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Rejections, LoadAndExportCodes) {
    const RejectCase &c = GetParam();
    JpmEnv env;
    env.Source() = c.file;
    {
        FileOver f(env);
        EXPECT_EQ(f.Load(), c.load) << c.name;
        EXPECT_EQ(f.Load(), c.load) << c.name << ": a second load meets the same";
        if (c.load == 0) {
            EXPECT_EQ(f.Export(), c.export_rc) << c.name;
        }
    }
}

std::vector<RejectCase> RejectRows() {
    const std::vector<uint8_t> jp2c = Box("jp2c", {0xFF, 0x4F, 0xFF, 0xD9});
    return {
        // ppcl names 1000; boxes start at 900 and 926, then at 1100.
        {"locator between two boxes", Cat({Free(900), Ppcl(1000, 16), Free(174), Box("pcol", {})}),
         JPM_ERR_UNRESOLVED_REFERENCE, 0},
        // the ohdr names the ftyp where a codestream is expected
        {"own-file target of the wrong type", Cat({Signature(), Ftyp(), Ohdr(12, 20)}),
         JPM_ERR_UNRESOLVED_REFERENCE, 0},
        // a fragment table stands for a codestream
        {"fragment table for a codestream",
         Jpm(Cat({Signature(), Ohdr(44, 8), Box("ftbl", {}, 8)})), 0, 0},
        // past the last box: loads with the slot empty, but is not written out stale
        {"locator past the last box", Jpm(Cat({Signature(), Ohdr(5000, 10)})), 0,
         JPM_ERR_UNRESOLVED_REFERENCE},
        // data reference 1 without a dtbl entry must not bind a box of this file
        {"data reference naming no entry", Cat({Signature(), Ohdr(44, 12, 1), jp2c}),
         JPM_ERR_UNRESOLVED_REFERENCE, 0},
        {"fragment list", Jpm(Cat({Signature(), Box("ftbl", Box("flst", {0, 0}))})), 0,
         JPM_ERR_UNRESOLVED_REFERENCE},
        // the page claims 40 bytes and the file ends after 20 of them
        {"cut superbox",
         Cut(Cat({Signature(), FileLevelBoxes(12), Box("page", Cat({Free(12), Free(20)}))}),
             40 + FileLevelBoxes(12).size()),
         0, JPM_ERR_READ_FAILED},
        {"empty file", {}, JPM_ERR_NO_SIGNATURE, 0},
        // a page whose own table lists it would hold itself through its child
        {"page listed by a table inside it",
         Cat({Signature(), Box("page", Pagt({{12, 35, 0, 1}}))}), JPM_ERR_UNRESOLVED_REFERENCE, 0},
        // measured, a run-to-end box meets the length rules of its type like any other
        {"run-to-end ftyp of 9 bytes", Cat({Signature(), Box("ftyp", std::vector<uint8_t>(9), 0)}),
         JPM_ERR_BAD_BOX_LENGTH, 0},
        {"run-to-end ftyp of no bytes", Cat({Signature(), Box("ftyp", {}, 0)}),
         JPM_ERR_BAD_BOX_LENGTH, 0},
        {"run-to-end ftyp of 12 bytes",
         Cat({Signature(), FileLevelBoxes(12, false),
              Box("ftyp", {'j', 'p', 'm', ' ', 0, 0, 0, 0, 'j', 'p', 'm', ' '}, 0)}),
         0, 0},
        // ohdr data of 12 bytes fit neither form
        {"ohdr of 12 bytes", Cat({Signature(), Box("ohdr", std::vector<uint8_t>(12, 0))}),
         JPM_ERR_BAD_BOX_LENGTH, 0},
        {"dtbl entry of type urn", Cat({Signature(), Dtbl({Box("urn ", {0, 0, 0, 0, 'a', 0})})}),
         JPM_ERR_BOX_OVERRUN, 0},
        {"dtbl entry of XLBox 19", Cat({Signature(), Dtbl({LongBox("url ", {0, 0, 0, 0}, 0, 19)})}),
         JPM_ERR_BAD_BOX_LENGTH, 0},
        {"dtbl entry with XLBox high word 1",
         Cat({Signature(), Dtbl({LongBox("url ", std::vector<uint8_t>(10), 1, 26)})}),
         JPM_ERR_BOX_TOO_LARGE, 0},
        {"dtbl entry running past its table",
         Cat({Signature(), Box("dtbl", Cat({{0, 1}, Box("url ", {0, 0, 0, 0, 'a', 0}, 40)})),
              Free(40)}),
         JPM_ERR_BAD_BOX_LENGTH, 0},
        {"dtbl entry of LBox 0", Cat({Signature(), Dtbl({Box("url ", {0, 0, 0, 0, 'a', 0}, 0)})}),
         JPM_ERR_BAD_BOX_LENGTH, 0},
        {"pagt offset needing the high word",
         Cat({Signature(), Box("pagt", Cat({{0, 0, 0, 1}, Locator(12, 8, 0, 1), {1}}))}),
         JPM_ERR_VALUE_TOO_LARGE, 0},
        {"pagt shorter than its count", Cat({Signature(), Pagt({{100, 50, 0, 1}}, 2)}),
         JPM_ERR_READ_FAILED, 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, Rejections, ::testing::ValuesIn(RejectRows()), [](const auto &p) {
    std::string s = p.param.name;
    for (char &ch : s)
        if (!isalnum(uint8_t(ch))) ch = '_';
    return s;
});

TEST(FileLayer, TwoObjectHeadersShareOneCodestreamNode) {
    JpmEnv env;
    // jP (0..12), two ohdr (12..44, 44..76), jp2c at 76
    env.Source() = Jpm(Cat({Signature(), Ohdr(76, 12), Ohdr(76, 12), Box("jp2c", {1, 2, 3, 4})}));
    FileOver f(env);
    ASSERT_EQ(f.Load(), 0);
    JPM_Box *a = nullptr, *b = nullptr;
    ASSERT_EQ(JPM_Ohdr_Get_Codestream(f.Child(1), env.context, env.read, &a), 0);
    ASSERT_EQ(JPM_Ohdr_Get_Codestream(f.Child(2), env.context, env.read, &b), 0);
    EXPECT_EQ(a, f.Child(3));
    EXPECT_EQ(a, b);
    ASSERT_EQ(f.Export(), 0);
    EXPECT_EQ(env.Output(), env.Source());
}

TEST(FileLayer, PageTableEntriesExpectPagesAndCollections) {
    JpmEnv env;
    // jP 0..12, pagt 12..50 (two entries), free to 100, page at 100 (50), pcol at 150 (40)
    std::vector<uint8_t> file = Cat({Signature(), Pagt({{100, 50, 0, 1}, {150, 40, 0, 0}})});
    Append(file, Free(100 - file.size()));
    Append(file, Box("page", Free(42)));
    Append(file, Box("pcol", Cat({Box("pagt", {0, 0, 0, 0}), Free(20)})));
    env.Source() = Jpm(file);
    FileOver f(env);
    ASSERT_EQ(f.Load(), 0);
    JPM_Box *pagt = f.Child(1), *box = nullptr;
    uint8_t kind = 9;
    ASSERT_EQ(JPM_Pagt_Get_Entry(pagt, env.context, env.read, f.file, 0, &box, &kind), 0);
    EXPECT_EQ(box, f.Child(3));
    EXPECT_EQ(kind, 1);
    ASSERT_EQ(JPM_Pagt_Get_Entry(pagt, env.context, env.read, f.file, 1, &box, &kind), 0);
    EXPECT_EQ(box, f.Child(4));
    EXPECT_EQ(kind, 0);
    ASSERT_EQ(JPM_Pagt_Get_Entry(pagt, env.context, env.read, f.file, 2, &box, &kind), 0);
    EXPECT_EQ(box, nullptr);

    // Inserting past the end changes nothing; at the count it appends.
    JPM_Box *page = nullptr;
    ASSERT_EQ(JPM_Box_Create(&page, env.context, JPM_Fourcc("page")), 0);
    EXPECT_EQ(JPM_Pagt_Insert_Entry(pagt, f.file, env.context, env.read, 3, page, 1), 0);
    uint32_t count = 0;
    JPM_Pagt_Get_Entry_Count(pagt, env.context, env.read, &count);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(JPM_Pagt_Insert_Entry(pagt, f.file, env.context, env.read, 2, page, 1), 0);
    JPM_Pagt_Get_Entry_Count(pagt, env.context, env.read, &count);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(f.Child(8), page) << "after the three file-level boxes";
    ASSERT_EQ(f.Export(), 0);
    bool complete = false;
    std::vector<BoxInfo> boxes = WalkBoxes(env.Output(), &complete);
    EXPECT_TRUE(complete);
    std::vector<LocatorInfo> locs = FindLocators(env.Output(), boxes);
    ASSERT_EQ(locs.size(), 3u);
    EXPECT_EQ(locs[2].target_offset, boxes.back().offset);
    EXPECT_EQ(locs[2].target_length, 8u) << "the new page is empty";

    // Removing entry 0, whose page only the root and the table hold, takes it out of the root.
    uint32_t before = 0, after = 0;
    JPM_Box_Get_Child_Count(f.file->root, env.context, env.read, &before);
    ASSERT_EQ(JPM_Pagt_Remove_Entry(pagt, env.context, env.read, f.file, 0), 0);
    JPM_Box_Get_Child_Count(f.file->root, env.context, env.read, &after);
    EXPECT_EQ(after, before - 1);
    JPM_Pagt_Get_Entry_Count(pagt, env.context, env.read, &count);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(f.Export(), 0);
}

TEST(FileLayer, PageInAnotherFileIsBoundButNotWritten) {
    JpmEnv env;
    // Main: jP 0..12, ftyp 12..32, dtbl 32..64 naming "other.jpm", pcol 64..99 whose pagt lists
    // the page at 40 in that file with data reference 1.
    const std::vector<uint8_t> page = Box("page", Free(9));
    std::vector<uint8_t> main = Cat({Signature(), Ftyp(), Dtbl({Url("other.jpm")})});
    ASSERT_EQ(main.size(), 64u);
    Append(main, Box("pcol", Pagt({{40, uint32_t(page.size()), 1, 1}})));
    Append(main, Box("mhdr", MhdrData(64, uint32_t(main.size() - 64))));
    env.Source() = main;
    env.files.File("other.jpm") = Cat({Free(40), page});
    FileOver f(env);
    ASSERT_EQ(f.Load(), 0);
    uint32_t count = 0;
    JPM_Box_Get_Child_Count(f.file->root, env.context, env.read, &count);
    ASSERT_EQ(count, 6u);
    JPM_Box *foreign = f.Child(5);
    EXPECT_EQ(foreign->type, JPM_Fourcc("page"));
    EXPECT_EQ(foreign->in_main_file, 0);
    bool read_other = false;
    for (const auto &call : env.files.trace()) read_other |= call.location == "other.jpm";
    EXPECT_TRUE(read_other);
    ASSERT_EQ(f.Export(), 0);
    EXPECT_EQ(env.Output(), main) << "the page stays in its file; the entry keeps reference 1";
    EXPECT_FALSE(env.out.Has("other.jpm"));
    // The page leaving the root leaves the list of boxes of other files with it.
    ASSERT_EQ(f.file->foreign_boxes->count, 1u);
    ASSERT_EQ(JPM_Box_Remove_Child(f.file->root, env.context, env.read, 5), 0);
    EXPECT_EQ(f.file->foreign_boxes->count, 0u);

    // A second in-memory file whose box at the offset is not a page is refused.
    env.files.File("other.jpm") = Cat({Free(40), Box("pcol", Free(9))});
    FileOver g(env);
    EXPECT_EQ(g.Load(), JPM_ERR_UNRESOLVED_REFERENCE);
}

TEST(FileLayer, PagesListingEachOtherAreFreedWithTheirFile) {
    JpmEnv env;
    // Two pages at 12 and 47, each holding a table that lists the other: a cycle of references
    // that the release of the file must break (the fixture checks for leaks).
    env.Source() = Jpm(Cat(
        {Signature(), Box("page", Pagt({{47, 35, 0, 1}})), Box("page", Pagt({{12, 35, 0, 1}}))}));
    FileOver f(env);
    ASSERT_EQ(f.Load(), 0);
    JPM_Box *held = nullptr;
    JPM_Box_Get_Reference(f.Child(1)->children[0], 0, &held);
    EXPECT_EQ(held, f.Child(2));
}

TEST(FileLayer, CollectionHoldingItsOwnPageIsFreedWithItsFile) {
    JpmEnv env;
    // pcol at 12 holds its table and, at 47, the page the table lists, whose ppcl names the
    // pcol: the release must take the tree apart without a collection dropping its children
    // while they are walked.
    const std::vector<uint8_t> page = Box("page", Ppcl(12, 69));
    env.Source() = Jpm(Cat({Signature(), Box("pcol", Cat({Pagt({{47, 34, 0, 1}}), page}))}));
    FileOver f(env);
    ASSERT_EQ(f.Load(), 0);
    ASSERT_EQ(f.Export(), 0);
    EXPECT_EQ(env.Output(), env.Source());
}

TEST(FileLayer, FailingResolverMeetsTheSameErrorAgain) {
    JpmEnv env;
    // The second entry's offset needs the high word: the first is bound, then the resolver
    // fails, lets go of its slots, and the next load runs it again.
    std::vector<uint8_t> file = Cat({Signature()});
    std::vector<uint8_t> d;
    Put32(d, 2);
    Append(d, Locator(0, 12, 0));
    d.push_back(1);
    Append(d, Locator(12, 8, 0, 1));
    d.push_back(1);
    Append(file, Box("pagt", d));
    env.Source() = file;
    FileOver f(env);
    EXPECT_EQ(f.Load(), JPM_ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(f.Load(), JPM_ERR_VALUE_TOO_LARGE);
}

TEST(FileLayer, RunToEndBoxIsMeasuredBeforeBoxesAreAddedAfterIt) {
    JpmEnv env;
    const std::vector<uint8_t> head = Cat({Signature(), FileLevelBoxes(12)});
    env.Source() = Cat({head, Box("jp2c", std::vector<uint8_t>(3000, 7), 0)});
    FileOver f(env);
    ASSERT_EQ(f.Load(), 0);
    ASSERT_NE(f.AddFree(5, 0), nullptr);
    ASSERT_EQ(f.Export(), 0);
    bool complete = false;
    std::vector<BoxInfo> boxes = WalkBoxes(env.Output(), &complete);
    ASSERT_TRUE(complete);
    // jP, ftyp, mhdr, pcol with its pagt, jp2c, free.
    ASSERT_EQ(boxes.size(), 7u);
    EXPECT_EQ(boxes[5].length, 3008u);
    EXPECT_EQ(boxes[6].type, "free");
    EXPECT_EQ(boxes[6].offset, head.size() + 3008u);
}

TEST(FileLayer, ReadRootEndsWhereItsSourceEnds) {
    // Once a load has read up to the end of the file, asking for the root's children again
    // neither reads the source nor makes a node; a trailing piece too short for a header is
    // still tried again (it may belong to a file still being written).
    for (const bool trailing : {false, true}) {
        JpmEnv env;
        env.Source() = Cat({Signature(), FileLevelBoxes(12)});
        if (trailing) env.Source().push_back(0);
        FileOver f(env);
        ASSERT_EQ(f.Load(), 0);
        env.files.ClearTrace();
        const uint64_t allocations = env.alloc.allocations();
        uint32_t count = 0;
        ASSERT_EQ(JPM_Box_Get_Child_Count(f.file->root, env.context, env.read, &count), 0);
        ASSERT_EQ(f.Load(), 0);
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(env.files.trace().empty(), !trailing) << "trailing byte " << trailing;
        EXPECT_EQ(env.alloc.allocations() == allocations, !trailing) << "trailing " << trailing;
        EXPECT_EQ(f.file->root->children_complete, trailing ? 0 : 1);
    }
}

TEST(FileLayer, LayoutPastFourGigabytesIsRefused) {
    JpmEnv env;
    // A box that ends just below 2^32 (its data need not exist to be laid out), then a new box
    // that would have to start past it. Loads leave layout to the export, which refuses it.
    env.Source() = Cat({Signature(), FileLevelBoxes(12), Box("free", {1, 2, 3}, 0xFFFFFF00)});
    FileOver f(env);
    ASSERT_EQ(f.Load(), 0);
    ASSERT_NE(f.AddFree(5, 300), nullptr);
    EXPECT_EQ(f.Load(), 0);
    EXPECT_EQ(f.Export(), JPM_ERR_BOX_TOO_LARGE);
}

TEST(FileLayer, EmptyBoxStaysEmptyAndEmptiedSuperboxShrinks) {
    JpmEnv env;
    env.Source() = Jpm(Cat({Signature(), Box("free", {}, 8), Box("page", Free(10)), Free(12)}));
    FileOver f(env);
    ASSERT_EQ(f.Load(), 0);
    ASSERT_EQ(JPM_Box_Remove_Child(f.Child(2), env.context, env.read, 0), 0);
    env.files.ClearTrace();
    ASSERT_EQ(f.Export(), 0);
    EXPECT_EQ(env.Output(),
              Jpm(Cat({Signature(), Box("free", {}, 8), Box("page", {}, 8), Free(12)})));
    for (const auto &call : env.files.trace())
        EXPECT_FALSE(call.offset >= 12 && call.offset < 20) << "the empty box read its source";
}

TEST(FileLayer, DtblIsMadeWhereTheFileHasNone) {
    JpmEnv env;
    env.Source() = Cat({Signature(), Ftyp(), Free(8), FileLevelBoxes(40, false)});
    FileOver f(env);
    ASSERT_EQ(f.Load(), 0);
    JPM_Box *dtbl = nullptr, *again = nullptr;
    ASSERT_EQ(JPM_File_Get_Dtbl(f.file, env.context, env.read, &dtbl), 0);
    EXPECT_EQ(f.Child(2), dtbl);
    ASSERT_EQ(JPM_File_Get_Dtbl(f.file, env.context, env.read, &again), 0);
    EXPECT_EQ(again, dtbl);
    ASSERT_EQ(f.Export(), 0);
    EXPECT_EQ(env.Output(),
              Cat({Signature(), Ftyp(), Box("dtbl", {0, 0}), Free(8), FileLevelBoxes(50, false)}));

    // A file that has no signature and ftyp yet has no place for the table.
    JpmEnv small;
    FileOver g(small);
    EXPECT_EQ(JPM_File_Get_Dtbl(g.file, small.context, small.read, &dtbl), JPM_ERR_BAD_INDEX);
    EXPECT_EQ(dtbl, nullptr);
}

TEST(FileLayer, OutputModeProperty) {
    JpmEnv env;
    FileOver f(env);
    int mode = -1;
    EXPECT_EQ(JPM_File_Get_Output_Mode(f.file, 78, &mode), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(JPM_File_Set_Output_Mode(f.file, 78, 3), JPM_ERR_BAD_VALUE);
    EXPECT_EQ(JPM_File_Set_Output_Mode(f.file, 77, 2), 0);
    EXPECT_EQ(JPM_File_Set_Output_Mode(f.file, 78, 2), 0);
    mode = -1;
    EXPECT_EQ(JPM_File_Get_Output_Mode(f.file, 77, &mode), 0);
    EXPECT_EQ(mode, -1);
    EXPECT_EQ(JPM_File_Get_Output_Mode(f.file, 78, &mode), 0);
    EXPECT_EQ(mode, 2);
}

TEST(FileLayer, HugeCountsAreRefusedBeforeAnythingIsSizedByThem) {
    struct Row {
        const char *name;
        std::vector<uint8_t> file;
        int rc;
    };
    // A dtbl running to the end whose entry claims a 2 GiB text.
    std::vector<uint8_t> url;
    Put32(url, 0x80000000u);
    url.insert(url.end(), {'u', 'r', 'l', ' ', 0, 0, 0, 0, 'x'});
    const Row rows[] = {
        {"pagt count 0x7FFFFFFF", Cat({Signature(), Box("pagt", {0x7F, 0xFF, 0xFF, 0xFF}, 0)}),
         JPM_ERR_READ_FAILED},
        {"dtbl text of 2 GiB", Cat({Signature(), Box("dtbl", Cat({{0, 1}, url}), 0)}),
         JPM_ERR_BAD_BOX_LENGTH},
        // the header claims room for the entries that the file does not have
        {"pagt whose box length outruns the file",
         Cat({Signature(), Box("pagt", {0x00, 0x21, 0x21, 0x21}, 0xFFFFF000)}),
         JPM_ERR_READ_FAILED},
        {"dtbl count 65535", Cat({Signature(), Box("dtbl", {0xFF, 0xFF}, 0)}), JPM_ERR_READ_FAILED},
    };
    for (const Row &row : rows) {
        JpmEnv env;
        env.Source() = row.file;
        FileOver f(env);
        EXPECT_EQ(f.Load(), row.rc) << row.name;
        EXPECT_LT(env.alloc.peak_bytes(), 16384u) << row.name;
    }
}

}  // namespace
}  // namespace sbtest
