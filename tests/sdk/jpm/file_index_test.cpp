// The file index: classification of the root's children, the file-level checks, rebuilding
// after edits, metadata lookups, file-level properties, the creators and the one-page
// skeleton, checked against the independent box reader and outside tools.
#include "sdk/jpm/file_index.h"

#include <gtest/gtest.h>

#include <functional>

#include "jpm_fixture.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/ftyp_box.h"
#include "sdk/jpm/image_header_boxes.h"
#include "sdk/jpm/mhdr_box.h"
#include "sdk/jpm/pagt_box.h"
#include "support/alloc_failure.h"
#include "support/box_reader.h"
#include "support/tools.h"

namespace sbtest {
namespace {

// Builds JPM box trees in memory, loads them from bytes or from test data, and checks what the
// file index reports about the root's children. Built creates a file and gives its root the child
// boxes named in a list; the index tests then query that root and compare the boxes returned with
// the pointers kept in kids. The skeleton tests start from the library's own one-page creator,
// export the result, and examine the bytes with a separate box reader and with outside programs.
// Calls that take a null reader work on boxes held in memory. A file must be released while its
// memory context is still alive.
const std::vector<uint8_t> kIptcId = {0x33, 0xC7, 0xA4, 0xD2, 0xB8, 0x1D, 0x47, 0x23,
                                      0xA0, 0xBA, 0xF1, 0xA3, 0xE0, 0x97, 0xAD, 0x38};

// Takes the first vector by value, so two boxes can be joined inside an expression while the
// caller's vectors stay as they were.
std::vector<uint8_t> Cat2(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    Append(a, b);
    return a;
}

// A new file whose root gets children of the given types, built in memory; a "uuid!" is a
// uuid with the IPTC identifier.
struct Built {
    JpmEnv env;
    JPM_File *file = nullptr;
    // Mirrors the root's children by position. Its size is the insert position in Add, and tests
    // use its indexes as child numbers, so a test that inserts or removes a child directly has to
    // change this list too before it relies on either.
    std::vector<JPM_Box *> kids;
    explicit Built(const std::vector<std::string> &types) {
        EXPECT_EQ(JPM_File_Create(&file, env.context), 0);
        for (const std::string &t : types) Add(t);
    }
    // The destructor body runs before the members are destroyed, so env and its context still
    // exist while the file is released.
    ~Built() { EXPECT_EQ(JPM_File_Release(&file, env.context), 0); }
    // Appends one child and records it. The type string needs at least four characters, because
    // exactly four are copied; that is how "uuid!" becomes an ordinary uuid box, its fifth
    // character serving only to pick the identifier.
    JPM_Box *Add(const std::string &t) {
        const bool iptc = t == "uuid!";
        char type[5] = {};
        std::copy_n(t.begin(), 4, type);
        JPM_Box *box = nullptr;
        EXPECT_EQ(JPM_Box_Add_Child(file->root, env.context, nullptr, nullptr,
                                    uint32_t(kids.size()), JPM_Fourcc(type), &box),
                  0);
        // A uuid box is told apart by the 16 bytes at the start of its data, so they are written
        // here. Sixteen times 0x42 differs from kIptcId, which makes a plain uuid count as a uuid
        // but not as IPTC.
        if (t == "uuid" || iptc) {
            std::vector<uint8_t> id = iptc ? kIptcId : std::vector<uint8_t>(16, 0x42);
            uint32_t n = 0;
            EXPECT_EQ(JPM_Box_Write_Data(box, env.context, nullptr, 0, 16, &n, id.data()), 0);
        }
        kids.push_back(box);
        return box;
    }
    JPM_Box *root() { return file->root; }
};

// The expected numbers follow from the child positions: lbl is child 6, the IPTC uuid 7, the plain
// uuid 8 and xml 9. That makes four metadata boxes, with child 7 second among them. The IPTC box
// is counted twice, once in uuid_count (2) and once in iptc_count (1).
TEST(FileIndex, TenBoxExampleClassifiesEveryChild) {
    Built b({"jP  ", "ftyp", "mhdr", "pcol", "page", "jp2c", "lbl ", "uuid!", "uuid", "xml "});
    ASSERT_EQ(JPM_File_Index_Parse(b.root(), b.env.context, nullptr), 0);
    JPM_File_Index *x = nullptr;
    ASSERT_EQ(JPM_File_Index_Get(b.root(), b.env.context, nullptr, &x), 0);
    EXPECT_EQ(x->signature, b.kids[0]);
    EXPECT_EQ(x->ftyp, b.kids[1]);
    EXPECT_EQ(x->mhdr, b.kids[2]);
    EXPECT_EQ(x->dtbl, nullptr);
    EXPECT_EQ(x->page_collection_count, 1u);
    EXPECT_EQ(x->page_count, 1u);
    EXPECT_EQ(x->codestream_count, 1u);
    EXPECT_EQ(x->label_count, 1u);
    EXPECT_EQ(x->uuid_count, 2u);
    EXPECT_EQ(x->iptc_count, 1u);
    EXPECT_EQ(x->xml_count, 1u);
    ASSERT_EQ(x->metadata_count, 4u);
    EXPECT_EQ(x->metadata[1], b.kids[7]) << "metadata in child order";
    EXPECT_EQ(x->other_count, 0u);
    // Pairs of property id and expected value. Property 122 gives 2, matching the two uuid boxes,
    // and 77 gives 0 because the root has no jp2h. Asking whether a preview exists is therefore no
    // error, while asking for its size below is one.
    const uint32_t props[][2] = {{120, 1}, {121, 1}, {122, 2}, {123, 0}, {124, 1}, {77, 0}};
    for (const auto &p : props) {
        uint32_t v = 99;
        ASSERT_EQ(JPM_File_Get_Preview_Property(b.root(), b.env.context, nullptr, p[0], &v), 0);
        EXPECT_EQ(v, p[1]) << "property " << p[0];
    }
    // The value 99 is carried through both calls. Since it is still there after property 79, the
    // failed request for 81 did not write to the output either.
    uint32_t v = 99;
    EXPECT_EQ(JPM_File_Get_Preview_Property(b.root(), b.env.context, nullptr, 81, &v),
              JPM_ERR_NO_PREVIEW);
    ASSERT_EQ(JPM_File_Get_Preview_Property(b.root(), b.env.context, nullptr, 79, &v), 0);
    EXPECT_EQ(v, 99u) << "another id leaves the value";

    // Walking lookups and child searches find the same boxes.
    struct Row {
        const char *name;
        int32_t kind;
        uint32_t n;
        int want;  // child index, or -1 for JPM_ERR_BAD_INDEX
    };
    // An IPTC box answers to two kinds: uuid 0 and IPTC 0 both lead to child 7. The numbering is
    // separate for each kind, so IPTC 1 is out of range although uuid 1 exists.
    const Row rows[] = {
        {"uuid 0", JPM_META_UUID, 0, 7},   {"uuid 1", JPM_META_UUID, 1, 8},
        {"IPTC 0", JPM_META_IPTC, 0, 7},   {"IPTC 1", JPM_META_IPTC, 1, -1},
        {"label 0", JPM_META_LABEL, 0, 6}, {"xml 0", JPM_META_XML, 0, 9},
        {"xml 1", JPM_META_XML, 1, -1},    {"IPR 0", JPM_META_IPR, 0, -1},
    };
    for (const Row &row : rows) {
        for (auto how : {JPM_Metadata_Search::kList, JPM_Metadata_Search::kChildren}) {
            // Starts as a valid pointer, so the null expected after a failed lookup shows that the
            // call cleared it.
            JPM_Box *box = b.root();
            const int rc = JPM_File_Find_Metadata(b.root(), b.env.context, nullptr, row.kind, row.n,
                                                  how, &box);
            if (row.want < 0) {
                EXPECT_EQ(rc, JPM_ERR_BAD_INDEX) << row.name;
                EXPECT_EQ(box, nullptr) << row.name;
            } else {
                ASSERT_EQ(rc, 0) << row.name;
                EXPECT_EQ(box, b.kids[size_t(row.want)]) << row.name;
            }
        }
    }
    // One past JPM_META_IPTC is not a metadata kind. This must give its own error, distinct from
    // the JPM_ERR_BAD_INDEX of a known kind with too few boxes.
    JPM_Box *box = nullptr;
    EXPECT_EQ(JPM_File_Find_Metadata(b.root(), b.env.context, nullptr, JPM_META_IPTC + 1, 0,
                                     JPM_Metadata_Search::kList, &box),
              JPM_ERR_BAD_META_KIND);
}

// Each row is one list of root children and the code that the full parse must return for it. The
// getter is then held to a weaker rule: duplicates make it fail too, but a missing signature, ftyp
// or mhdr does not.
TEST(FileIndex, DuplicateAndMissingBoxes) {
    struct Row {
        const char *name;
        std::vector<std::string> types;
        int rc;
    };
    const Row rows[] = {
        {"complete without dtbl", {"jP  ", "ftyp", "mhdr"}, 0},
        {"two dtbl", {"jP  ", "ftyp", "mhdr", "dtbl", "dtbl"}, JPM_ERR_DUPLICATE_DTBL},
        // duplicates are found during the fill, before missing boxes are looked for
        {"second signature, no ftyp", {"jP  ", "mhdr", "jP  "}, JPM_ERR_DUPLICATE_SIGNATURE},
        {"two ftyp", {"jP  ", "ftyp", "ftyp", "mhdr"}, JPM_ERR_DUPLICATE_FTYP},
        {"two mhdr", {"jP  ", "ftyp", "mhdr", "mhdr"}, JPM_ERR_DUPLICATE_MHDR},
        {"no signature", {"ftyp", "mhdr"}, JPM_ERR_NO_SIGNATURE},
        {"no ftyp", {"jP  ", "mhdr"}, JPM_ERR_NO_FTYP},
        {"no mhdr", {"jP  ", "ftyp", "free"}, JPM_ERR_NO_MHDR},
        {"nothing yet", {}, 0},
    };
    for (const Row &row : rows) {
        Built b(row.types);
        EXPECT_EQ(JPM_File_Index_Parse(b.root(), b.env.context, nullptr), row.rc) << row.name;
        int parsed = -1;
        JPM_Box_Get_Parsed(b.root(), &parsed);
        // A failed parse leaves the root unmarked. So does a parse of a root without children,
        // although it returns 0.
        EXPECT_EQ(parsed, row.rc == 0 && !row.types.empty()) << row.name;
        // every getter reports a failed rebuild, with a null output
        JPM_Box *box = b.root();
        // The three missing-box codes are mapped to 0 here, so the index can still be queried
        // while a file is being put together. For example, "two ftyp" expects
        // JPM_ERR_DUPLICATE_FTYP from this call, but "no ftyp" expects 0 and the mhdr that is
        // there.
        EXPECT_EQ(JPM_File_Index_Get_Mhdr(b.root(), b.env.context, nullptr, &box),
                  row.rc < 0 && row.rc != JPM_ERR_NO_SIGNATURE && row.rc != JPM_ERR_NO_FTYP &&
                          row.rc != JPM_ERR_NO_MHDR
                      ? row.rc
                      : 0)
            << row.name;
        // A missing mhdr gives 0 with no box, hence the test. As box began as the root, an output
        // that was never written would be caught by the type comparison.
        if (box) {
            EXPECT_EQ(box->type, JPM_Fourcc("mhdr"));
        }
    }
}

// Children are changed between lookups without any explicit call to refresh the index, so each
// lookup has to notice the edit by itself.
TEST(FileIndex, EditsRebuildTheIndex) {
    Built b({"jP  ", "ftyp", "mhdr", "pcol", "jp2h", "jp2h"});
    JPM_Box *box = nullptr;
    ASSERT_EQ(JPM_File_Index_Get_Preview_Header(b.root(), b.env.context, nullptr, &box), 0);
    EXPECT_EQ(box, b.kids[4]) << "the first jp2h; the second stands nowhere";
    EXPECT_EQ(JPM_File_Index_Get_Page_Collection(b.root(), b.env.context, nullptr, 1, &box),
              JPM_ERR_BAD_INDEX);
    // This becomes child 6. Index 1 among the page collections was out of range a moment ago and
    // must now name the new box.
    JPM_Box *second = b.Add("pcol");
    ASSERT_EQ(JPM_File_Index_Get_Page_Collection(b.root(), b.env.context, nullptr, 1, &box), 0);
    EXPECT_EQ(box, second);
    b.Add("mhdr");
    EXPECT_EQ(JPM_File_Index_Get_Page_Collection(b.root(), b.env.context, nullptr, 0, &box),
              JPM_ERR_DUPLICATE_MHDR)
        << "every rebuild reports duplicates";
    EXPECT_EQ(box, nullptr);
    // Child 7 is the second mhdr added above: six boxes from the constructor, then the pcol at 6.
    // With it gone the index must recover, so the next lookup fails with JPM_ERR_BAD_INDEX for
    // want of a jp2c and no longer with the duplicate error.
    ASSERT_EQ(JPM_Box_Remove_Child(b.root(), b.env.context, nullptr, 7), 0);
    ASSERT_EQ(JPM_File_Index_Get_Codestream(b.root(), b.env.context, nullptr, 0, &box),
              JPM_ERR_BAD_INDEX);
    JPM_Box *jp2c = nullptr;
    ASSERT_EQ(JPM_File_Create_Codestream(b.root(), b.env.context, nullptr, nullptr, &jp2c), 0);
    ASSERT_EQ(JPM_File_Index_Get_Codestream(b.root(), b.env.context, nullptr, 0, &box), 0);
    EXPECT_EQ(box, jp2c);
}

// The index lists of a type agree with the root's children of that type, in child order.
void ExpectListsMatchChildren(Built &b) {
    JPM_File_Index *x = nullptr;
    ASSERT_EQ(JPM_File_Index_Get(b.root(), b.env.context, nullptr, &x), 0);
    std::vector<JPM_Box *> pages, pcols, codestreams, metadata;
    for (uint32_t i = 0; i < b.root()->child_count; ++i) {
        JPM_Box *child = b.root()->children[i];
        if (child->type == JPM_Fourcc("page")) pages.push_back(child);
        if (child->type == JPM_Fourcc("pcol")) pcols.push_back(child);
        if (child->type == JPM_Fourcc("jp2c")) codestreams.push_back(child);
        if (child->type == JPM_Fourcc("uuid")) metadata.push_back(child);
    }
    EXPECT_EQ(std::vector<JPM_Box *>(x->pages, x->pages + x->page_count), pages);
    EXPECT_EQ(
        std::vector<JPM_Box *>(x->page_collections, x->page_collections + x->page_collection_count),
        pcols);
    EXPECT_EQ(std::vector<JPM_Box *>(x->codestreams, x->codestreams + x->codestream_count),
              codestreams);
    EXPECT_EQ(std::vector<JPM_Box *>(x->metadata, x->metadata + x->metadata_count), metadata);
    // Holds because the caller adds uuids in turn, the IPTC one first, and removes none. With
    // three uuids, (3 + 1) / 2 = 2 of them are IPTC.
    EXPECT_EQ(x->iptc_count, uint32_t((metadata.size() + 1) / 2));
}

TEST(FileIndex, ChildrenAddedOneByOneKeepTheIndexWhole) {
    // Appends classify only the new children; an insertion in the middle and a removal rebuild.
    constexpr int kAdds = 40, kInsertAt = 20, kRemoveAt = 30;
    const char *const cycle[] = {"page", "jp2c", "uuid!", "pcol", "uuid"};
    Built b({"jP  ", "ftyp", "mhdr"});
    ExpectListsMatchChildren(b);
    for (int i = 0; i < kAdds; ++i) {
        if (i == kInsertAt) {
            JPM_Box *box = nullptr;
            // Position 3 is right behind the mhdr, ahead of the boxes added so far. Add can only
            // append, so the box is inserted directly and kids is brought into line by hand.
            ASSERT_EQ(JPM_Box_Add_Child(b.root(), b.env.context, nullptr, nullptr, 3,
                                        JPM_Fourcc("page"), &box),
                      0);
            b.kids.insert(b.kids.begin() + 3, box);
        } else if (i == kRemoveAt) {
            // After the insertion at 3, child 4 is the page added in the first round. Removing it
            // leaves the signature, ftyp and mhdr in place, so the full parse at the end still
            // succeeds.
            ASSERT_EQ(JPM_Box_Remove_Child(b.root(), b.env.context, nullptr, 4), 0);
            b.kids.erase(b.kids.begin() + 4);
        } else {
            b.Add(cycle[i % 5]);
        }
        ExpectListsMatchChildren(b);
    }
    EXPECT_EQ(JPM_File_Index_Parse(b.root(), b.env.context, nullptr), 0);
}

TEST(FileIndex, PreviewProperties) {
    Built b({"jP  ", "ftyp", "mhdr"});
    JPM_Box *jp2h = b.Add("jp2h"), *ihdr = nullptr, *colr = nullptr;
    ASSERT_EQ(
        JPM_Box_Add_Child(jp2h, b.env.context, nullptr, nullptr, 0, JPM_Fourcc("ihdr"), &ihdr), 0);
    ASSERT_EQ(
        JPM_Box_Add_Child(jp2h, b.env.context, nullptr, nullptr, 1, JPM_Fourcc("colr"), &colr), 0);
    JPM_Memory_Context *c = b.env.context;
    ASSERT_EQ(JPM_Ihdr_Set_Height(ihdr, c, nullptr, 480), 0);
    ASSERT_EQ(JPM_Ihdr_Set_Width(ihdr, c, nullptr, 640), 0);
    ASSERT_EQ(JPM_Ihdr_Set_Component_Count(ihdr, c, nullptr, 1), 0);
    ASSERT_EQ(JPM_Ihdr_Set_Bits(ihdr, c, nullptr, 0), 0);
    ASSERT_EQ(JPM_Colr_Set_Method(colr, c, nullptr, JPM_COLR_ENUMERATED), 0);
    ASSERT_EQ(JPM_Colr_Set_EnumCS(colr, c, nullptr, 17), 0);
    // Bits are stored as the depth minus one, so the 0 set above reads back as 1 for property 83.
    // One component of one bit in enumerated colour space 17, greyscale, is reported as bitonal.
    const uint32_t props[][2] = {{77, 1}, {80, JPM_COLOR_BITONAL}, {81, 640}, {82, 480}, {83, 1}};
    for (const auto &p : props) {
        uint32_t v = 99;
        ASSERT_EQ(JPM_File_Get_Preview_Property(b.root(), c, nullptr, p[0], &v), 0);
        EXPECT_EQ(v, p[1]) << "property " << p[0];
    }
    // The same rule at the usual depth: a stored 7 reads back as 8. It also shows that the
    // property follows a change made after an earlier query.
    ASSERT_EQ(JPM_Ihdr_Set_Bits(ihdr, c, nullptr, 7), 0);
    uint32_t v = 0;
    ASSERT_EQ(JPM_File_Get_Preview_Property(b.root(), c, nullptr, 83, &v), 0);
    EXPECT_EQ(v, 8u);
}

TEST(FileIndex, Creators) {
    struct Row {
        uint8_t jp2, jpx;
        std::vector<uint32_t> list;
    };
    // When both flags are set, jp2 wins and jpx is not listed. The brand itself stays "jpm " in
    // all three rows, and "jpm " comes first in the list.
    const Row rows[] = {
        {1, 1, {JPM_Fourcc("jpm "), JPM_Fourcc("jp2 ")}},
        {0, 1, {JPM_Fourcc("jpm "), JPM_Fourcc("jpx ")}},
        {0, 0, {JPM_Fourcc("jpm ")}},
    };
    for (const Row &row : rows) {
        Built b({});
        ASSERT_EQ(
            JPM_File_Create_Ftyp(b.root(), b.env.context, nullptr, nullptr, 0, row.jp2, row.jpx),
            0);
        JPM_Ftyp_Contents *r = nullptr;
        ASSERT_EQ(JPM_Ftyp_Parse(b.root()->children[0], b.env.context, nullptr, &r), 0);
        EXPECT_EQ(r->brand, JPM_Fourcc("jpm "));
        EXPECT_EQ(std::vector<uint32_t>(r->list, r->list + r->count), row.list);
    }
    Built b({"jP  "});
    JPM_Box *mhdr = nullptr;
    ASSERT_EQ(
        JPM_File_Create_Mhdr(b.root(), b.env.context, nullptr, nullptr, 1, 0x14, 0x10, 1, &mhdr),
        0);
    EXPECT_EQ(b.root()->children[1], mhdr);
    // Writes the fields out as box data, so that the length and bytes read next can be compared
    // with an mhdr assembled by hand.
    ASSERT_EQ(JPM_Box_Write_Contents(mhdr, b.env.context, nullptr), 0);
    uint32_t length = 0, got = 0;
    ASSERT_EQ(JPM_Box_Get_Data_Length(mhdr, b.env.context, nullptr, &length), 0);
    std::vector<uint8_t> data(length);
    ASSERT_EQ(JPM_Box_Read_Data(mhdr, b.env.context, nullptr, 0, length, &got, data.data()), 0);
    // The first two arguments are the offset and size of the page collection, both zero because
    // none has been made yet.
    std::vector<uint8_t> want = MhdrData(0, 0, {0x14, 0x10}, 1);
    EXPECT_EQ(data, want);

    // A codestream is appended to any container.
    JPM_Box *page = b.Add("page"), *child = nullptr, *jp2c = nullptr;
    // Three children come first, so the codestream has to land at index 3, behind them.
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(
            JPM_Box_Add_Child(page, b.env.context, nullptr, nullptr, i, JPM_Fourcc("free"), &child),
            0);
    ASSERT_EQ(JPM_File_Create_Codestream(page, b.env.context, nullptr, nullptr, &jp2c), 0);
    ASSERT_EQ(JPM_Box_Get_Child(page, b.env.context, nullptr, 3, &child), 0);
    EXPECT_EQ(child, jp2c);
    // Starts at 1 so that the expected 0 must come from the call: a codestream just created holds
    // no data.
    int has = 1;
    JPM_Box_Has_Data(jp2c, b.env.context, nullptr, &has);
    EXPECT_EQ(has, 0);
}

// The skeleton with one empty page in its table, exported without a source.
std::vector<uint8_t> ExportedSkeleton(JpmEnv &env) {
    JPM_File *source = nullptr, *file = nullptr;
    EXPECT_EQ(JPM_File_Create(&source, env.context), 0);
    EXPECT_EQ(JPM_File_Create_Single_Page(source, env.context, &file), 0);
    JPM_Box *mhdr = nullptr, *pcol = nullptr, *pagt = nullptr, *page = nullptr;
    EXPECT_EQ(JPM_File_Index_Get_Mhdr(file->root, env.context, nullptr, &mhdr), 0);
    EXPECT_EQ(JPM_Mhdr_Get_Page_Collection(mhdr, env.context, nullptr, &pcol), 0);
    EXPECT_EQ(JPM_Box_Get_Child(pcol, env.context, nullptr, 0, &pagt), 0);
    EXPECT_EQ(JPM_Box_Create(&page, env.context, JPM_Fourcc("page")), 0);
    EXPECT_EQ(JPM_Pagt_Insert_Entry(pagt, file, env.context, nullptr, 0, page, 1), 0);
    EXPECT_EQ(JPM_File_Export(file, env.context, nullptr, env.write), 0);
    EXPECT_EQ(JPM_File_Release(&file, env.context), 0);
    EXPECT_EQ(JPM_File_Release(&source, env.context), 0);
    return env.Output();
}

TEST(Skeleton, ExportsTheFileLevelInOrder) {
    JpmEnv env;
    const std::vector<uint8_t> out = ExportedSkeleton(env);
    bool complete = false;
    const std::vector<BoxInfo> boxes = WalkBoxes(out, &complete);
    ASSERT_TRUE(complete);
    std::vector<std::string> top;
    for (const BoxInfo &b : boxes)
        if (b.depth == 0) top.push_back(b.type + "@" + std::to_string(b.offset));
    // The offsets add up from the box sizes: the signature takes 8 + 4 = 12 bytes, ftyp 8 + 12 =
    // 20 and mhdr 8 + 21 = 29, which puts the pcol at 61. The walk lists boxes in file order, so
    // entry 3 is the pcol, and the page follows where it ends.
    EXPECT_EQ(top, (std::vector<std::string>{"jP  @0", "ftyp@12", "mhdr@32", "pcol@61",
                                             "page@" + std::to_string(61 + boxes[3].length)}));
    uint64_t at = 0;
    uint32_t length = 0;
    ASSERT_TRUE(FindMhdrLocator(out, boxes, &at, &length));
    EXPECT_EQ(at, 61u);
    EXPECT_EQ(length, boxes[3].length);
    const std::vector<LocatorInfo> locs = FindLocators(out, boxes);
    ASSERT_EQ(locs.size(), 1u);
    EXPECT_EQ(locs[0].holder, "pagt");
    // The page is empty and stands at the end of the file, so it is the last box of the walk.
    EXPECT_EQ(locs[0].target_offset, boxes.back().offset);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 12, out.begin() + 32),
              Box("ftyp", {'j', 'p', 'm', ' ', 0, 0, 0, 0, 'j', 'p', 'm', ' '}));

    // What the library wrote, it loads and checks.
    JpmEnv again;
    again.Source() = out;
    JPM_File *file = nullptr;
    ASSERT_EQ(JPM_File_Create(&file, again.context), 0);
    EXPECT_EQ(JPM_File_Load(file, again.context, again.read, nullptr), 0);
    EXPECT_EQ(JPM_File_Export(file, again.context, again.read, again.write), 0);
    // Loading and exporting without an edit must reproduce the file byte for byte.
    EXPECT_EQ(again.Output(), out);
    EXPECT_EQ(JPM_File_Release(&file, again.context), 0);
}

TEST(Skeleton, OutsideToolsNameItJpm) {
    SB_REQUIRE_TOOL("file");
    SB_REQUIRE_TOOL("exiftool");
    JpmEnv env;
    TempDir dir;
    const std::string path = dir.File("skeleton.jpm");
    ASSERT_TRUE(WriteFileBytes(path, ExportedSkeleton(env)));
    // The path goes through a shell command, hence the quoting.
    ToolResult kind = RunTool("file -b " + ShellQuote(path));
    EXPECT_NE(kind.output.find("JPEG 2000 Part 6"), std::string::npos) << kind.output;
    ToolResult tags = RunTool("exiftool -s -MajorBrand -CompatibleBrands " + ShellQuote(path));
    ASSERT_EQ(tags.exit_code, 0) << tags.output;
    EXPECT_NE(tags.output.find("MajorBrand"), std::string::npos) << tags.output;
    EXPECT_NE(tags.output.find("jpm"), std::string::npos) << tags.output;
    EXPECT_NE(tags.output.find("CompatibleBrands"), std::string::npos) << tags.output;
}

TEST(Skeleton, EveryAllocationFailureIsClean) {
    // The context lives as long as the file it made.
    JPM_Memory_Context *context = nullptr;
    const std::function<int(CountingAllocator &, JPM_File **)> create =
        [&](CountingAllocator &alloc, JPM_File **out) {
            *out = nullptr;
            if (JPM_Memory_Create_Context(&context, CountingAllocator::JpmAlloc, &alloc,
                                          CountingAllocator::JpmFree, &alloc) != 0)
                return JPM_ERR_NO_MEMORY;
            // A zeroed source on the stack costs no allocation and needs no release, so the
            // failures hit only the context and the new file.
            JPM_File source{};
            int rc = JPM_File_Create_Single_Page(&source, context, out);
            if (!rc) {
                // Looking up the mhdr and loading without a reader bring the index and the
                // file-level checks under the injected failures as well.
                JPM_Box *mhdr = nullptr;
                rc = JPM_File_Index_Get_Mhdr((*out)->root, context, nullptr, &mhdr);
                if (!rc) rc = JPM_File_Load(*out, context, nullptr, nullptr);
                // The new file goes before the context, which is needed to free it. On failure
                // both must be gone, as destroy is written for a finished file.
                if (rc) JPM_File_Release(out, context);
            }
            if (rc) JPM_Memory_Release_Context(&context);
            return rc;
        };
    const std::function<int(CountingAllocator &, JPM_File **)> destroy = [&](CountingAllocator &,
                                                                             JPM_File **out) {
        int rc = JPM_File_Release(out, context);
        JPM_Memory_Release_Context(&context);
        return rc;
    };
    EXPECT_GT(ExpectCleanAllocFailures<JPM_File>(create, destroy, JPM_ERR_NO_MEMORY), 0);
}

TEST(FileIndex, NewFileWithoutChildrenIsNotCheckedButNotWritten) {
    JpmEnv env;
    JPM_File *file = nullptr;
    ASSERT_EQ(JPM_File_Create(&file, env.context), 0);
    // A root without children passes the load, as in the "nothing yet" row above, while the export
    // refuses it.
    EXPECT_EQ(JPM_File_Load(file, env.context, nullptr, nullptr), 0);
    EXPECT_EQ(JPM_File_Export(file, env.context, nullptr, env.write), JPM_ERR_EMPTY_FILE);
    EXPECT_EQ(JPM_File_Release(&file, env.context), 0);
}

TEST(FileIndex, LabPreviewKeepsItsParametersThroughExport) {
    JpmEnv env;
    std::vector<uint8_t> ihdr;
    Put32(ihdr, 30);
    Put32(ihdr, 40);
    Put16(ihdr, 3);
    ihdr.insert(ihdr.end(), {7, 7, 0, 0});
    // Method 1 is an enumerated colour space, here 14 for CIELab. The first 7 bytes are the fixed
    // fields; growing to 35 adds 28 filler bytes in the place of the Lab parameters, which must
    // survive the export.
    std::vector<uint8_t> lab = {1, 0, 0, 0, 0, 0, 14};
    lab.resize(35, 0x21);
    // The argument 12 is the size of the signature box in front, 8 bytes of header and 4 of data.
    std::vector<uint8_t> bytes = Cat2(Box("jP  ", {0x0D, 0x0A, 0x87, 0x0A}), FileLevelBoxes(12));
    Append(bytes, Box("jp2h", Cat2(Box("ihdr", ihdr), Box("colr", lab))));
    env.Source() = bytes;
    JPM_File *file = nullptr;
    JPM_Box *root = nullptr, *jp2h = nullptr, *colr = nullptr;
    ASSERT_EQ(JPM_File_Create(&file, env.context), 0);
    ASSERT_EQ(JPM_File_Load(file, env.context, env.read, &root), 0);
    const uint32_t props[][2] = {{77, 1}, {80, JPM_COLOR_LAB}, {81, 40}, {82, 30}, {83, 8}};
    for (const auto &p : props) {
        uint32_t v = 99;
        ASSERT_EQ(JPM_File_Get_Preview_Property(root, env.context, env.read, p[0], &v), 0);
        EXPECT_EQ(v, p[1]) << "property " << p[0];
    }
    ASSERT_EQ(JPM_File_Index_Get_Preview_Header(root, env.context, env.read, &jp2h), 0);
    ASSERT_EQ(JPM_Jp2h_Get_Colr(jp2h, env.context, env.read, &colr), 0);
    ASSERT_EQ(JPM_Colr_Set_Approximation(colr, env.context, env.read, 1), 0);
    ASSERT_EQ(JPM_File_Export(file, env.context, env.read, env.write), 0);
    EXPECT_EQ(JPM_File_Release(&file, env.context), 0);
    // Byte 2 is APPROX, after method and precedence. The colr is the last box in the last box of
    // the file, so swapping the final 35 bytes gives the expected output; no length changes, so
    // everything before them stays the same.
    lab[2] = 1;
    bytes.resize(bytes.size() - lab.size());
    Append(bytes, lab);
    EXPECT_EQ(env.Output(), bytes) << "the colr keeps its 35 bytes, APPROX now 1";
}

TEST(BalloonFile, FileLevelProperties) {
    SB_REQUIRE_TESTDATA();
    JpmEnv env;
    env.Source() = ReadFileBytes(TestDataPath("jpm/formatcorpus-balloon.jpm"));
    JPM_File *file = nullptr;
    ASSERT_EQ(JPM_File_Create(&file, env.context), 0);
    JPM_Box *root = nullptr, *mhdr = nullptr, *ftyp = nullptr;
    ASSERT_EQ(JPM_File_Load(file, env.context, env.read, &root), 0);
    ASSERT_EQ(JPM_File_Index_Get_Mhdr(root, env.context, env.read, &mhdr), 0);
    ASSERT_EQ(JPM_File_Index_Get_Ftyp(root, env.context, env.read, &ftyp), 0);
    // Gathers properties 71 to 77 in order of id, so one comparison covers them and a mismatch
    // prints the whole row.
    std::vector<int> got;
    for (uint32_t id = 71; id <= 75; ++id) {
        int v = -1;
        EXPECT_EQ(JPM_Mhdr_Get_Property(mhdr, env.context, env.read, id, &v), 0);
        got.push_back(v);
    }
    int brands = -1;
    EXPECT_EQ(JPM_Ftyp_Get_Brand_Mask(ftyp, env.context, env.read, 76, &brands), 0);
    got.push_back(brands);
    uint32_t preview = 9;
    EXPECT_EQ(JPM_File_Get_Preview_Property(root, env.context, env.read, 77, &preview), 0);
    got.push_back(int(preview));
    EXPECT_EQ(got, (std::vector<int>{1, 1, 1, 1, 0, 1, 0}));
    JPM_Box *pcol = nullptr, *first = nullptr;
    ASSERT_EQ(JPM_Mhdr_Get_Page_Collection(mhdr, env.context, env.read, &pcol), 0);
    ASSERT_EQ(JPM_File_Index_Get_Page_Collection(root, env.context, env.read, 0, &first), 0);
    // The mhdr's locator and the index must lead to the same box object, not to two copies of one
    // pcol.
    EXPECT_EQ(pcol, first);
    EXPECT_EQ(JPM_File_Release(&file, env.context), 0);

    // Its first 64 bytes end inside the pcol that the mhdr names.
    JpmEnv cut;
    cut.Source() = ReadFileBytes(TestDataPath("jpm/filetype-fixture-64bytes.jpm"));
    ASSERT_EQ(JPM_File_Create(&file, cut.context), 0);
    EXPECT_EQ(JPM_File_Load(file, cut.context, cut.read, nullptr), JPM_ERR_NO_PAGE_COLLECTION);
    EXPECT_EQ(JPM_File_Release(&file, cut.context), 0);
}

}  // namespace
}  // namespace sbtest
