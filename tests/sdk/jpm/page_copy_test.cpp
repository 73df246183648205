// Adding pages of one document to another, as copies and as references, and exporting one page:
// the balloon file's page copied twice and checked with the independent box reader, `file` and
// opj_dump; shared and fragmented codestreams; a page referenced in another in-memory file; and
// allocation and write failures at every point.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "page_fixture.h"
#include "sdk/jpm/dtbl_box.h"
#include "sdk/jpm/mhdr_box.h"
#include "sdk/jpm/ohdr_box.h"
#include "sdk/jpm/page_boxes.h"
#include "support/tools.h"

namespace sbtest {
namespace {

const char kBalloon[] = "jpm/formatcorpus-balloon.jpm";
constexpr size_t kBalloonCodestreams = 3;
constexpr size_t kLocatorsPerBalloonPage = 5;  // 3 ohdr, the page entry and the ppcl
// Asked of the mhdr box after reopening. It must read 0 once page entries point into another file.
constexpr uint32_t kSelfContainedProperty = 71;

std::vector<uint8_t> Balloon() {
    return ReadFileBytes(TestDataPath(kBalloon));
}

// A document over bytes served by its own set of in-memory files ("" is its own file).
struct FileDoc {
    // Held by reference and used again in the destructor, so the environment must be declared
    // before the FileDoc and outlive it.
    JpmEnv &env;
    MemoryFiles files;
    JPM_IO_Object *read = nullptr;
    Doc *doc = nullptr;
    // The read object keeps the address of `files`, and `doc` is an owning raw pointer, so a
    // FileDoc must stay where it was built and not be copied. The bytes are put under "" before
    // the read object that serves them exists.
    FileDoc(JpmEnv &e, const std::vector<uint8_t> &bytes) : env(e) {
        files.File("") = bytes;
        EXPECT_EQ(JPM_IO_Create_Read_Object(&read, env.context, MemoryFiles::JpmRead, &files), 0);
        doc = new Doc(env, read);
    }
    // The document goes first because it was built on the read object, which is released after it.
    ~FileDoc() {
        delete doc;
        EXPECT_EQ(JPM_IO_Release_Object(&read, env.context), 0);
    }
    // Opening is a step of its own so that a test can first add further named files, such as
    // "b.jpm", and can assert on the result.
    int Open() { return doc->Open(); }
};

// A null location copies the page into the target. A name leaves the page where it is and lists a
// reference to it under that name. `position` is the page number the new page gets, and the
// target's page count itself is accepted, which appends.
int AddExternal(Doc &source, uint32_t page, const char *location, Doc &target, uint32_t position) {
    return JPM_Page_Add_External(source.nav, source.context, source.read, source.file, nullptr,
                                 page, location, target.nav, target.context, target.read,
                                 target.file, nullptr, position);
}

// The data of every top-level box of the type, in file order.
std::vector<std::vector<uint8_t>> TopLevel(const std::vector<uint8_t> &bytes, const char *type) {
    std::vector<std::vector<uint8_t>> out;
    for (const BoxInfo &b : WalkBoxes(bytes)) {
        // Boxes nested in others are left out, so a codestream is counted where it stands at file
        // level.
        if (b.depth != 0 || b.type != type) continue;
        // The header is cut off: a box at offset 100 with an 8-byte header and a length of 20
        // yields bytes 108 to 119.
        out.emplace_back(bytes.begin() + int64_t(b.offset + b.header_size),
                         bytes.begin() + int64_t(b.offset + b.length));
    }
    return out;
}

// The one-page file of page n, exported.
int ExportPage(Doc &doc, uint32_t n, const JPM_IO_Object *write) {
    // The page goes through an in-memory single-page file: create it, export page n into it, then
    // write that file out. The navigator is used on the way, and the tests check that its current
    // page is back afterwards.
    JPM_File *single = nullptr;
    if (int rc = JPM_File_Create_Single_Page(doc.file, doc.context, &single)) return rc;
    int rc = JPM_Page_Export(doc.nav, doc.context, doc.read, doc.file, nullptr, n, single);
    if (!rc) rc = JPM_File_Export(single, doc.context, nullptr, write);
    // Runs after a failed export or write as well, so the intermediate file is not leaked. The
    // first error is the one returned, and the release result counts when nothing failed before
    // it.
    const int released = JPM_File_Release(&single, doc.context);
    return rc ? rc : released;
}

// Source and target are opened over the same bytes, so what a copy brought can be compared with
// the original by content. The result is checked three ways: with the box walker, with outside
// tools and by reading it back.
TEST(PageCopy, BalloonPageCopiedTwiceIntoASecondDocument) {
    SB_REQUIRE_TESTDATA();
    JpmEnv env;
    const std::vector<uint8_t> balloon = Balloon();
    FileDoc source(env, balloon), target(env, balloon);
    ASSERT_EQ(source.Open(), 0);
    ASSERT_EQ(target.Open(), 0);
    // Inserting at 0 and then at 1 pushes the target's own page from number 0 to 1 to 2, and the
    // navigator's current index has to follow it.
    ASSERT_EQ(AddExternal(*source.doc, 0, nullptr, *target.doc, 0), 0);
    ASSERT_EQ(AddExternal(*source.doc, 0, nullptr, *target.doc, 1), 0);
    EXPECT_EQ(target.doc->Count(), 3u);
    EXPECT_EQ(target.doc->nav->current_index, 2u) << "the original page moved up twice";

    const std::vector<uint8_t> out = Exported(*target.doc);
    // Three full pages with 5 locators each make 15. A copy that shared a codestream or lost an
    // entry would change the number.
    ExpectLocatorsHold(out, 3 * kLocatorsPerBalloonPage);
    // Every copy brought the three codestreams of the source, byte for byte.
    const auto originals = TopLevel(balloon, "jp2c");
    ASSERT_EQ(originals.size(), kBalloonCodestreams);
    // Keyed by content: nine boxes must fall into three distinct keys, counted three times each.
    // Counting boxes alone would not notice one codestream copied in place of another.
    std::map<std::vector<uint8_t>, int> seen;
    for (const auto &c : TopLevel(out, "jp2c")) ++seen[c];
    ASSERT_EQ(seen.size(), kBalloonCodestreams);
    for (const auto &c : originals) EXPECT_EQ(seen[c], 3);

    SB_REQUIRE_TOOL("file");
    SB_REQUIRE_TOOL("opj_dump");
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.File("out.jpm"), out));
    EXPECT_NE(RunTool("file " + ShellQuote(dir.File("out.jpm"))).output.find("JPEG 2000 Part 6"),
              std::string::npos);
    int n = 0;
    for (const auto &c : TopLevel(out, "jp2c")) {
        // The running number gives every codestream a file of its own, cs0.j2k to cs8.j2k, because
        // opj_dump is run on bare codestreams and not on the compound file.
        const std::string path = dir.File("cs" + std::to_string(n++) + ".j2k");
        ASSERT_TRUE(WriteFileBytes(path, c));
        const ToolResult r = RunTool("opj_dump -i " + ShellQuote(path));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // The exit code alone could hide an empty dump, so the output must also contain an image
        // extent.
        EXPECT_NE(r.output.find("x1="), std::string::npos) << r.output;
    }

    // Read back, the three pages are the same page.
    JpmEnv again;
    FileDoc reopened(again, out);
    ASSERT_EQ(reopened.Open(), 0);
    EXPECT_EQ(reopened.doc->Count(), 3u);

    // Page 1 of the three as a file of its own declares one page.
    MemoryFiles single;
    JPM_IO_Object *write = nullptr;
    ASSERT_EQ(JPM_IO_Create_Write_Object(&write, env.context, MemoryFiles::JpmWrite, &single), 0);
    // Page 1 is the second copy, not the current page 2, so the export has to work on a page other
    // than the selected one and then put the selection back.
    ASSERT_EQ(ExportPage(*target.doc, 1, write), 0);
    EXPECT_EQ(JPM_IO_Release_Object(&write, env.context), 0);
    EXPECT_EQ(target.doc->nav->current_index, 2u) << "the current page is back";
    ExpectLocatorsHold(single.File(""), kLocatorsPerBalloonPage);
    JpmEnv third;
    FileDoc one(third, single.File(""));
    ASSERT_EQ(one.Open(), 0);
    EXPECT_EQ(one.doc->Count(), 1u);
    JPM_Box *mhdr = nullptr;
    // Starts at 0 so that a call which succeeds without storing a count fails the check below.
    uint32_t declared = 0;
    ASSERT_EQ(JPM_File_Index_Get_Mhdr(one.doc->Root(), third.context, one.read, &mhdr), 0);
    ASSERT_EQ(JPM_Mhdr_Get_Page_Count(mhdr, third.context, one.read, &declared), 0);
    EXPECT_EQ(declared, 1u);
}

// A source page whose two objects name one codestream, or one object naming a fragment table.
struct SharedCodestream {
    // Declared before the two documents, which are initialised from it and must be destroyed
    // before it.
    JpmEnv env;
    Doc source{env}, target{env};
    JPM_Box *codestream = nullptr;
    explicit SharedCodestream(bool fragments = false) {
        JPM_Box *page = source.ListPage(source.TableOf(source.Collection0()), 0, 8, 8);
        // The codestream box hangs directly under the root, not inside the page, so both objects
        // can refer to it. The ftbl variant gets no data, since the copy is expected to be
        // refused.
        codestream = AddWith(env, source.Root(), fragments ? "ftbl" : "jp2c", {});
        uint32_t n = 0;
        const uint8_t data[] = {0xFF, 0x4F, 0xFF, 0x51, 1, 2, 3};
        if (!fragments)
            EXPECT_EQ(
                JPM_Box_Write_Data(codestream, env.context, nullptr, 0, sizeof data, &n, data), 0);
        // Two layout objects with LObjIDs 1 and 2 get an ohdr pointing at the same box. Nothing is
        // duplicated here; that is left to the copy under test.
        for (int i = 0; i < 2; ++i) {
            JPM_Box *lobj = AddWith(env, page, "lobj", {});
            AddWith(env, lobj, "lhdr", LhdrData(uint16_t(i + 1), 8, 8, Doc::kStyleOneObject));
            JPM_Box *objc = AddWith(env, lobj, "objc", {});
            EXPECT_EQ(JPM_Box_Add_Ohdr(objc, env.context, nullptr, nullptr, 0, 1, codestream), 0);
        }
        // The target has a page of its own, so a test can tell an undone copy (one page left) from
        // an emptied document.
        target.ListPage(target.TableOf(target.Collection0()), 0, 4, 4);
        EXPECT_EQ(source.Open(), 0);
        EXPECT_EQ(target.Open(), 0);
    }
    // Looks at the root's direct children only, where the copies are placed, and returns them in
    // child order. The pointers belong to the target's tree.
    std::vector<JPM_Box *> TargetCodestreams() {
        std::vector<JPM_Box *> out;
        for (uint32_t i = 0; i < target.Root()->child_count; ++i) {
            if (target.Root()->children[i]->type == JPM_Fourcc("jp2c"))
                out.push_back(target.Root()->children[i]);
        }
        return out;
    }
};

// A source codestream used twice arrives as two boxes, so the copied objects no longer depend on
// each other.
TEST(PageCopy, ObjectsSharingACodestreamGetOneEach) {
    SharedCodestream f;
    ASSERT_EQ(AddExternal(f.source, 0, nullptr, f.target, 1), 0);
    const std::vector<JPM_Box *> copies = f.TargetCodestreams();
    ASSERT_EQ(copies.size(), 2u);
    // Different boxes with equal data: the first check rules out sharing, the next one rules out a
    // copy that is empty or cut short.
    EXPECT_NE(copies[0], copies[1]);
    for (JPM_Box *c : copies) EXPECT_EQ(DataOf(f.env, c), DataOf(f.env, f.codestream));
    ExpectLocatorsHold(Exported(f.target), 2 + 2);  // two ohdr, two page entries
}

// The refusal comes after the copy may have begun, so the tree is compared as well as the error
// code: the root has as many children as before and the page count is still 1.
TEST(PageCopy, FragmentTableCodestreamIsRefusedAndTheCopyUndone) {
    SharedCodestream f(true);
    const uint32_t before = f.target.RootChildren();
    EXPECT_EQ(AddExternal(f.source, 0, nullptr, f.target, 1), JPM_ERR_UNRESOLVED_REFERENCE);
    EXPECT_EQ(f.target.RootChildren(), before);
    EXPECT_EQ(f.target.Count(), 1u);
    // The in-memory counts could look right with a stray page box left in the tree, so the written
    // file is searched too.
    const std::vector<uint8_t> out = Exported(f.target);
    EXPECT_TRUE(TopLevel(out, "page").size() == 1) << "no unlisted page is written";
}

// "b.jpm": a one-page file of 123 x 45 made in memory.
std::vector<uint8_t> SmallFile() {
    JpmEnv env;
    Doc doc(env);
    doc.ListPage(doc.TableOf(doc.Collection0()), 0, 123, 45);
    EXPECT_EQ(doc.Open(), 0);
    return Exported(doc);
}

// Reads the number of locations the document refers to from its dtbl box, through the parsed entry
// list. Adding the same location again must leave it unchanged.
uint32_t DtblEntries(Doc &doc) {
    JPM_Box *dtbl = nullptr;
    JPM_Dtbl_Entry_List *list = nullptr;
    EXPECT_EQ(JPM_File_Get_Dtbl(doc.file, doc.context, doc.read, &dtbl), 0);
    EXPECT_EQ(JPM_Dtbl_Get_Contents_Checked(dtbl, doc.context, doc.read, &list), 0);
    return JPM_Dtbl_Get_Entry_Count(list);
}

TEST(PageReference, PageStaysInItsFileAndReadsThroughTheLocation) {
    SB_REQUIRE_TESTDATA();
    JpmEnv env;
    const std::vector<uint8_t> b = SmallFile(), balloon = Balloon();
    FileDoc source(env, b), target(env, balloon);
    // The target's callback can now serve the name. The source holds the same bytes as its own
    // file under "", so both sides see the same page.
    target.files.File("b.jpm") = b;
    ASSERT_EQ(source.Open(), 0);
    ASSERT_EQ(target.Open(), 0);
    ASSERT_EQ(AddExternal(*source.doc, 0, "b.jpm", *target.doc, 1), 0);
    ASSERT_EQ(AddExternal(*source.doc, 0, "b.jpm", *target.doc, 2), 0);
    EXPECT_EQ(DtblEntries(*target.doc), 1u) << "the same location is one entry";
    EXPECT_EQ(target.doc->Count(), 3u);

    const std::vector<uint8_t> out = Exported(*target.doc);
    EXPECT_EQ(TopLevel(out, "page").size(), 1u) << "only the balloon's own page";
    // The 100 bytes leave room for the two page entries and the location table, and for little
    // else.
    EXPECT_LT(out.size(), balloon.size() + 100) << "nothing of b.jpm was copied";
    const auto dtbls = TopLevel(out, "dtbl");
    ASSERT_EQ(dtbls.size(), 1u);
    const std::string table(dtbls[0].begin(), dtbls[0].end());
    EXPECT_NE(table.find("b.jpm"), std::string::npos);
    // The balloon page's 5 locators plus the two entries that lead into b.jpm make 7.
    ExpectLocatorsHold(out, kLocatorsPerBalloonPage + 2);

    // Reopened with a callback that serves "b.jpm", the referenced pages read.
    JpmEnv again;
    FileDoc reopened(again, out);
    // Has to be in place before opening, so that the name in the dtbl box can be resolved whenever
    // the library follows it.
    reopened.files.File("b.jpm") = b;
    ASSERT_EQ(reopened.Open(), 0);
    Doc &r = *reopened.doc;
    EXPECT_EQ(r.Count(), 3u);
    // Page 1 is the first of the two references. Its width of 123 can come only from b.jpm, which
    // shows that the selection followed the location.
    ASSERT_EQ(JPM_Page_Select(r.nav, again.context, r.read, r.file, 1), 0);
    uint32_t width = 0;
    JPM_Box *phdr = nullptr;
    ASSERT_EQ(JPM_Page_Index_Get_Phdr(r.nav->current_page, again.context, r.read, &phdr), 0);
    ASSERT_EQ(JPM_Phdr_Get_Width(phdr, again.context, r.read, &width), 0);
    EXPECT_EQ(width, 123u);
    JPM_Box *mhdr = nullptr;
    // Starts at 1, the opposite of the expected value, so that the 0 must come from the call.
    int self_contained = 1;
    ASSERT_EQ(JPM_File_Index_Get_Mhdr(r.Root(), again.context, r.read, &mhdr), 0);
    ASSERT_EQ(
        JPM_Mhdr_Get_Property(mhdr, again.context, r.read, kSelfContainedProperty, &self_contained),
        0);
    EXPECT_EQ(self_contained, 0);
}

// Loads leave layout to the export. A long run of copies, references and a deletion at
// changing positions exports to the same bytes as when the whole tree is laid out after every
// step, as every load once did.
std::vector<uint8_t> ManyAdds(bool lay_out_each_step) {
    constexpr uint32_t kSteps = 60, kDeleteAt = 31, kPositionStride = 7;
    JpmEnv env;
    const std::vector<uint8_t> b = SmallFile(), balloon = Balloon();
    FileDoc small(env, b), big(env, balloon), target(env, balloon);
    target.files.File("b.jpm") = b;
    EXPECT_EQ(small.Open(), 0);
    EXPECT_EQ(big.Open(), 0);
    EXPECT_EQ(target.Open(), 0);
    Doc &t = *target.doc;
    uint32_t count = 1;
    for (uint32_t i = 0; i < kSteps; ++i) {
        // The stride scatters the positions, and count + 1 includes the place after the last page.
        // The first steps give 0 % 2 = 0, 7 % 3 = 1, 14 % 4 = 2 and 21 % 5 = 1.
        const uint32_t position = (i * kPositionStride) % (count + 1);
        int rc = 0;
        if (i == kDeleteAt) {
            // The position may equal the count, which is valid for adding but names no page to
            // delete, hence the second remainder. At step 31 the count is 32 and the position 217
            // % 33 = 19.
            rc = JPM_Page_Delete(t.nav, t.context, t.read, t.file, position % count);
            --count;
        } else if (i % 3 == 0) {
            rc = AddExternal(*big.doc, 0, nullptr, t, position);
            ++count;
        } else {
            rc = AddExternal(*small.doc, 0, i % 3 == 1 ? "b.jpm" : nullptr, t, position);
            ++count;
        }
        EXPECT_EQ(rc, 0) << "step " << i;
        if (lay_out_each_step) EXPECT_EQ(JPM_File_Lay_Out(t.file, t.context, t.read), 0);
    }
    EXPECT_EQ(t.Count(), count);
    return Exported(t);
}

TEST(PageAdds, LayoutOnceAtExportGivesTheBytesOfLayoutAfterEveryStep) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> once = ManyAdds(false), every = ManyAdds(true);
    // Two empty exports would compare equal, so this guards the comparison that follows.
    ASSERT_FALSE(once.empty());
    // Compared inside EXPECT_TRUE so that a mismatch reports the two sizes and not the contents of
    // both files.
    EXPECT_TRUE(once == every) << once.size() << " bytes against " << every.size();
    bool complete = false;
    // Equal bytes could still be equally broken, so the box structure of one of them is walked to
    // its end.
    WalkBoxes(once, &complete);
    EXPECT_TRUE(complete);
}

// Finds the page through the collection's table and does not select it, so checking a page leaves
// the current page alone. It returns 0 for a page that is not found, a width no page here has.
uint32_t WidthOfPage(Doc &doc, uint32_t n) {
    int found = 0;
    JPM_Box *owner = nullptr, *page = nullptr, *phdr = nullptr;
    uint32_t entry = 0, width = 0;
    EXPECT_EQ(JPM_Page_Find_In_Table(doc.context, doc.read, doc.file, doc.nav->collection, n,
                                     &found, &owner, &entry, &page),
              0);
    if (!found) return 0;
    EXPECT_EQ(JPM_Page_Index_Get_Phdr(page, doc.context, doc.read, &phdr), 0);
    EXPECT_EQ(JPM_Phdr_Get_Width(phdr, doc.context, doc.read, &width), 0);
    return width;
}

TEST(PageAdds, EachPageLandsAtItsNumberAlsoAfterEditsBehindTheNavigator) {
    // The target's table is changed directly between additions (a collection listed, a page
    // taken out), so a shortcut that trusted an old view of it would put pages elsewhere.
    SB_REQUIRE_TESTDATA();
    // Three different widths, so that the width read back tells an added page from the target's
    // own and from the nested ones.
    constexpr uint32_t kSmallWidth = 123, kTargetWidth = 7, kNestedWidth = 9;
    JpmEnv env;
    FileDoc small(env, SmallFile());
    ASSERT_EQ(small.Open(), 0);
    Doc target(env);
    JPM_Box *table = target.TableOf(target.Collection0());
    for (uint32_t i = 0; i < 3; ++i) target.ListPage(table, i, kTargetWidth, 1);
    ASSERT_EQ(target.Open(), 0);
    struct Step {
        uint32_t position;
        int edit;  // 0 none, 1 list a collection of two pages at entry 1, 2 remove entry 0
    };
    // The edit is made before the addition of its step. Before {5, 1} adds its page, entry 1 has
    // become a collection holding pages 1 and 2, so page number 5 is entry 4 of the table: numbers
    // and entries no longer agree. The nine steps end with 3 + 2 - 1 + 9 = 13 pages.
    const Step steps[] = {{3, 0}, {0, 0}, {2, 0}, {5, 1}, {1, 0}, {7, 0}, {4, 2}, {0, 0}, {6, 0}};
    uint32_t count = 3;
    for (const Step &step : steps) {
        if (step.edit == 1) {
            JPM_Box *nested = target.ListCollection(table, 1);
            target.ListPage(nested, 0, kNestedWidth, 1);
            target.ListPage(nested, 1, kNestedWidth, 1);
            count += 2;
        } else if (step.edit == 2) {
            // Entry 0 is a single page at this point, so the count drops by one. The removal goes
            // straight to the table and not through the navigator.
            ASSERT_EQ(JPM_Pagt_Remove_Entry(table, target.context, target.read, target.file, 0), 0);
            --count;
        }
        ASSERT_EQ(AddExternal(*small.doc, 0, nullptr, target, step.position), 0);
        ++count;
        EXPECT_EQ(WidthOfPage(target, step.position), kSmallWidth) << "at " << step.position;
        EXPECT_EQ(target.Count(), count);
        uint32_t counted = 0;
        int cycle = 0;
        // The navigator's own count is asked for separately, because it is the one that could
        // still reflect the table as it was before the edit.
        EXPECT_EQ(JPM_Page_Navigator_Count(target.nav, target.context, target.read, target.file,
                                           &counted, &cycle),
                  0);
        EXPECT_EQ(counted, count) << "the navigator's count at " << step.position;
    }
    // The page count itself would append, so one past it is the first position that must be
    // refused.
    EXPECT_EQ(AddExternal(*small.doc, 0, nullptr, target, count + 1), JPM_ERR_BAD_INDEX);
}

// The source was built in memory and not read from a file, so there is no stored page for the name
// to lead to. The target must be left with its one page.
TEST(PageReference, PageMadeInMemoryCannotBeReferenced) {
    JpmEnv env;
    Doc source(env), target(env);
    source.ListPage(source.TableOf(source.Collection0()), 0, 5, 5);
    target.ListPage(target.TableOf(target.Collection0()), 0, 5, 5);
    ASSERT_EQ(source.Open(), 0);
    ASSERT_EQ(target.Open(), 0);
    EXPECT_EQ(AddExternal(source, 0, "x.jpm", target, 1), JPM_ERR_BAD_SOURCE_PAGE);
    EXPECT_EQ(target.Count(), 1u);
}

// Runs op over freshly made documents with the n-th allocation of op failing, for every n, and
// checks after each failure that the target is as before and nothing leaks.
template <typename Make, typename Op>
void EveryAllocationFails(Make make, Op op) {
    for (bool persistent : {false, true}) {
        for (uint64_t n = 1;; ++n) {
            JpmEnv env;
            auto docs = make(env);
            const uint32_t children = docs->target.doc->RootChildren();
            const uint32_t pages = docs->target.doc->Count();
            // Counted from the allocations already made while opening: if those were 200, n = 3
            // makes the 203rd fail, which falls inside op.
            env.alloc.FailAt(env.alloc.allocations() + n, persistent);
            const int rc = op(*docs);
            const bool failed = env.alloc.failures() != 0;
            // Switched off before the checks, so that they and the destructors run with a working
            // allocator.
            env.alloc.FailAt(0);
            // A run without a failure means op needs fewer than n allocations, so every point has
            // been tried and the loop ends. If that already happened at n = 1, nothing would have
            // been tested.
            if (!failed) {
                EXPECT_EQ(rc, 0) << "unfailed run at " << n;
                EXPECT_GT(n, 1u) << "the operation allocates, so some run must have failed";
                break;
            }
            ASSERT_EQ(rc, JPM_ERR_NO_MEMORY) << "allocation " << n;
            EXPECT_EQ(docs->target.doc->RootChildren(), children) << "allocation " << n;
            EXPECT_EQ(docs->target.doc->Count(), pages) << "allocation " << n;
            EXPECT_EQ(docs->source.doc->nav->current_index, 0u);
            // Stops at the first bad allocation number; later ones would mostly repeat the same
            // report.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Source and target over in-memory files, opened and ready. It is created on the heap and handled
// through a pointer, since its FileDocs must not be moved.
struct TwoFiles {
    FileDoc source, target;
    TwoFiles(JpmEnv &env, const std::vector<uint8_t> &s, const std::vector<uint8_t> &t)
        : source(env, s), target(env, t) {
        target.files.File("b.jpm") = s;
        EXPECT_EQ(source.Open(), 0);
        EXPECT_EQ(target.Open(), 0);
    }
};

// A one-page file whose two objects have codestreams of their own, made in memory: small enough
// to be opened afresh for every allocation of the loops below.
std::vector<uint8_t> SmallFileWithObjects() {
    SharedCodestream f;
    EXPECT_EQ(AddExternal(f.source, 0, nullptr, f.target, 0), 0);
    EXPECT_EQ(JPM_Page_Delete(f.target.nav, f.env.context, nullptr, f.target.file, 1), 0);
    return Exported(f.target);
}

TEST(PageFaults, AllocationFailureAtEveryPointOfTheAddsAndTheExport) {
    const std::vector<uint8_t> objects = SmallFileWithObjects(), b = SmallFile();
    auto copies = [&](JpmEnv &env) { return std::make_unique<TwoFiles>(env, objects, objects); };
    auto small = [&](JpmEnv &env) { return std::make_unique<TwoFiles>(env, b, objects); };
    {
        SCOPED_TRACE("copy");
        EveryAllocationFails(copies, [](TwoFiles &f) {
            return AddExternal(*f.source.doc, 0, nullptr, *f.target.doc, 0);
        });
    }
    {
        SCOPED_TRACE("reference");
        EveryAllocationFails(small, [](TwoFiles &f) {
            return AddExternal(*f.source.doc, 0, "b.jpm", *f.target.doc, 1);
        });
    }
    SCOPED_TRACE("page export");
    EveryAllocationFails(copies, [](TwoFiles &f) {
        // The output and the write object are created inside the operation, so that their
        // allocations are among those made to fail.
        MemoryFiles out;
        JPM_IO_Object *write = nullptr;
        int rc =
            JPM_IO_Create_Write_Object(&write, f.target.env.context, MemoryFiles::JpmWrite, &out);
        if (!rc) rc = ExportPage(*f.target.doc, 0, write);
        // Released whichever call failed. Its result is not merged into rc, which has to stay the
        // error of the failed allocation.
        JPM_IO_Release_Object(&write, f.target.env.context);
        return rc;
    });
}

TEST(PageFaults, WriteFailureAtEveryCallOfThePageExport) {
    SB_REQUIRE_TESTDATA();
    JpmEnv env;
    FileDoc doc(env, Balloon());
    ASSERT_EQ(doc.Open(), 0);
    // One document serves every run, so the next export also shows that a failed one left it
    // usable. The loop ends at the first n beyond the number of writes an export makes.
    for (uint64_t n = 1;; ++n) {
        MemoryFiles out;
        out.FailWrite(MemoryFiles::Fault::Short, n);
        JPM_IO_Object *write = nullptr;
        ASSERT_EQ(JPM_IO_Create_Write_Object(&write, env.context, MemoryFiles::JpmWrite, &out), 0);
        const int rc = ExportPage(*doc.doc, 0, write);
        EXPECT_EQ(JPM_IO_Release_Object(&write, env.context), 0);
        // Fewer writes than n means that the fault was not reached, so this export must be
        // complete and correct.
        if (out.writes() < n) {
            EXPECT_EQ(rc, 0);
            ExpectLocatorsHold(out.File(""), kLocatorsPerBalloonPage);
            break;
        }
        ASSERT_EQ(rc, JPM_ERR_WRITE_FAILED) << "write " << n;
    }
}

}  // namespace
}  // namespace sbtest
