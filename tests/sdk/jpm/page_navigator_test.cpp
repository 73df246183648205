// Page numbering over nested page tables, cycles and deep nesting, selection, deletion with its
// codestream clean-up, and insertion positions, on documents built in memory.
#include "sdk/jpm/page_navigator.h"

#include <gtest/gtest.h>

#include "page_fixture.h"
#include "sdk/jpm/mhdr_box.h"
#include "sdk/jpm/ohdr_box.h"
#include "sdk/jpm/page_boxes.h"
#include "support/box_reader.h"

namespace sbtest {
namespace {

// Every collection reachable from pcol has its visiting mark cleared.
void ExpectMarksCleared(Doc &doc, JPM_Box *pcol, int depth = 0) {
    // Starts at 1, so a getter that returned 0 without writing the mark would fail the check
    // below.
    int visiting = 1;
    ASSERT_EQ(JPM_Pcol_Get_Visiting(pcol, doc.context, doc.read, &visiting), 0);
    EXPECT_EQ(visiting, 0) << "collection at depth " << depth;
    JPM_Box *pagt = doc.TableOf(pcol);
    uint32_t n = 0;
    JPM_Pagt_Get_Entry_Count(pagt, doc.context, doc.read, &n);
    // The limit of 70 ends the recursion on a cyclic document: a collection at depth 70 has its
    // own mark checked, but its entries are not followed.
    for (uint32_t i = 0; i < n && depth < 70; ++i) {
        JPM_Box *box = nullptr;
        uint8_t kind = 0;
        JPM_Pagt_Get_Entry(pagt, doc.context, doc.read, doc.file, i, &box, &kind);
        // The cycle tests list a collection in its own table. Comparing with pcol skips that
        // entry, which would otherwise be entered again at each depth up to the limit.
        if (box && box != pcol && kind == kEntryCollection) ExpectMarksCleared(doc, box, depth + 1);
    }
}

// [A, X[B, C], D]
struct FourPages {
    // doc keeps a reference to env and uses its context on destruction. Members are destroyed in
    // reverse order, so env must be declared first to outlive it.
    JpmEnv env;
    Doc doc{env};
    JPM_Box *a, *b, *c, *d, *x = nullptr;
    FourPages() {
        // The pages have to be listed before Open, because creating a navigator for a file without
        // pages gives JPM_ERR_PAGE_NOT_FOUND.
        JPM_Box *top = doc.TableOf(doc.Collection0());
        a = doc.ListPage(top, 0, 10, 10);
        // X takes one entry of the top table but two page numbers. D is therefore entry 2 there
        // and page number 3.
        JPM_Box *inner = doc.ListCollection(top, 1, &x);
        b = doc.ListPage(inner, 0, 20, 20);
        c = doc.ListPage(inner, 1, 30, 30);
        d = doc.ListPage(top, 2, 40, 40);
        EXPECT_EQ(doc.Open(), 0);
    }
};

TEST(PageNumbering, NestedTablesCountAndSelectDepthFirst) {
    FourPages f;
    Doc &doc = f.doc;
    EXPECT_EQ(doc.Count(), 4u);
    const JPM_Box *order[] = {f.a, f.b, f.c, f.d};
    for (uint32_t n = 0; n < 4; ++n) {
        // Numbers follow the tables depth first: A is 0, X itself gets no number, its pages B and
        // C are 1 and 2, and D is 3.
        ASSERT_EQ(JPM_Page_Select(doc.nav, doc.context, doc.read, doc.file, n), 0);
        EXPECT_EQ(doc.nav->current_page, order[n]) << n;
        EXPECT_EQ(doc.nav->current_index, n);
    }
    // With four pages the last valid number is 3, so 4 is the first one refused.
    EXPECT_EQ(JPM_Page_Select(doc.nav, doc.context, doc.read, doc.file, 4), JPM_ERR_BAD_INDEX);
    EXPECT_EQ(doc.nav->current_page, f.d) << "a refused selection keeps the page";
    // Relies on D, the last page, still being current after the refused selection. The step back
    // from it then crosses from the top table into X and lands on C.
    EXPECT_EQ(JPM_Page_Select_Next(doc.nav, doc.context, doc.read, doc.file), JPM_ERR_NO_NEXT_PAGE);
    ASSERT_EQ(JPM_Page_Select_Previous(doc.nav, doc.context, doc.read, doc.file), 0);
    EXPECT_EQ(doc.nav->current_page, f.c);
    ASSERT_EQ(JPM_Page_Select(doc.nav, doc.context, doc.read, doc.file, 0), 0);
    EXPECT_EQ(JPM_Page_Select_Previous(doc.nav, doc.context, doc.read, doc.file),
              JPM_ERR_NO_PREVIOUS_PAGE);

    // C is entry 1 of X's table.
    int found = 0;
    JPM_Box *owner = nullptr, *page = nullptr;
    // Preset to a value that is not the answer, so the 1 expected below must have come from the
    // search.
    uint32_t entry = 9;
    ASSERT_EQ(JPM_Page_Find_In_Table(doc.context, doc.read, doc.file, doc.nav->collection, 2,
                                     &found, &owner, &entry, &page),
              0);
    EXPECT_EQ(found, 1);
    // The owner is the collection box, not the page table inside it, and the entry counts within
    // that collection's table.
    EXPECT_EQ(owner, f.x);
    EXPECT_EQ(entry, 1u);
    EXPECT_EQ(page, f.c);
    // For the search, a number past the last page is no error: it returns 0 with found cleared.
    // JPM_Page_Select refuses the same number with JPM_ERR_BAD_INDEX. The page pointer still holds
    // C from the call before, so the null shows that it was reset.
    ASSERT_EQ(JPM_Page_Find_In_Table(doc.context, doc.read, doc.file, doc.nav->collection, 4,
                                     &found, &owner, &entry, &page),
              0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(page, nullptr);
    uint32_t number = 0;
    // The reverse lookup, from box to number. D tells the two kinds of position apart, being entry
    // 2 of its table but page 3.
    ASSERT_EQ(JPM_Page_Find_Number(doc.context, doc.read, doc.file, doc.nav->collection, f.d,
                                   &found, &number),
              0);
    EXPECT_EQ(number, 3u);
    ExpectMarksCleared(doc, doc.nav->collection);
}

TEST(PageNumbering, CollectionFirstThenPage) {
    JpmEnv env;
    Doc doc(env);
    JPM_Box *top = doc.TableOf(doc.Collection0());
    // The inner page gets number 0, so selecting page 1 has to go down into the first entry, come
    // back up and carry on with the next entry of the top table.
    doc.ListPage(doc.ListCollection(top, 0), 0, 5, 5);
    JPM_Box *d = doc.ListPage(top, 1, 6, 6);
    ASSERT_EQ(doc.Open(), 0);
    ASSERT_EQ(JPM_Page_Select(doc.nav, doc.context, doc.read, doc.file, 1), 0);
    EXPECT_EQ(doc.nav->current_page, d);
}

TEST(PageNumbering, CyclesAreCaughtAndEveryMarkCleared) {
    // A page before the cycle: the count is 0 and every number is out of range.
    {
        JpmEnv env;
        Doc doc(env);
        JPM_Box *top = doc.TableOf(doc.Collection0());
        doc.ListPage(top, 0, 5, 5);
        JPM_Box *x = nullptr;
        JPM_Box *inner = doc.ListCollection(top, 1, &x);
        // X is still empty here, so the navigator is created on a document without a cycle. The
        // insertion that follows closes the cycle by listing X in its own table.
        ASSERT_EQ(doc.Open(), 0);
        ASSERT_EQ(
            JPM_Pagt_Insert_Entry(inner, doc.file, doc.context, doc.read, 0, x, kEntryCollection),
            0);
        uint32_t count = 7;
        int cycle = 0;
        // A cycle is reported through the flag while the call itself returns 0. The preset 7 shows
        // that the count is really set to 0, although one page lies in front of the cycle.
        EXPECT_EQ(
            JPM_Page_Count(doc.nav->collection, doc.context, doc.read, doc.file, &count, &cycle),
            0);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(cycle, 1);
        ExpectMarksCleared(doc, doc.nav->collection);
        for (uint32_t n : {0u, 1u}) {
            EXPECT_EQ(JPM_Page_Select(doc.nav, doc.context, doc.read, doc.file, n),
                      JPM_ERR_BAD_INDEX);
        }
        // The search meets the cycle too (the second page would lie behind it).
        int found = 0;
        JPM_Box *owner = nullptr, *page = nullptr;
        uint32_t entry = 0;
        // Number 1 gets past the first page, enters X and meets X again. The result is an error
        // here, whereas a plain number past the end gives 0 with found cleared.
        EXPECT_EQ(JPM_Page_Find_In_Table(doc.context, doc.read, doc.file, doc.nav->collection, 1,
                                         &found, &owner, &entry, &page),
                  JPM_ERR_PAGE_NOT_FOUND);
        EXPECT_EQ(found, 0);
        // The failed search has to clear its marks just as a completed one does.
        ExpectMarksCleared(doc, doc.nav->collection);
    }
    // No page before it: no document.
    {
        JpmEnv env;
        Doc doc(env);
        JPM_Box *x = nullptr;
        JPM_Box *inner = doc.ListCollection(doc.TableOf(doc.Collection0()), 0, &x);
        ASSERT_EQ(
            JPM_Pagt_Insert_Entry(inner, doc.file, doc.context, doc.read, 0, x, kEntryCollection),
            0);
        // This page is entry 1 of X, behind the entry that leads back to X, so creating the
        // navigator does not reach it.
        doc.ListPage(inner, 1, 5, 5);
        EXPECT_EQ(doc.Open(), JPM_ERR_PAGE_NOT_FOUND);
        // The navigator stays null, and the destructor of Doc hands that null to
        // JPM_Page_Destroy_Navigator, expecting 0.
        EXPECT_EQ(doc.nav, nullptr);
        ExpectMarksCleared(doc, doc.Collection0());
    }
}

TEST(PageNumbering, NestingDeeperThanTheLimitIsRefused) {
    // Tests both sides of the limit: the deepest nesting still accepted and one level more.
    for (uint32_t depth : {JPM_MAX_COLLECTION_DEPTH, JPM_MAX_COLLECTION_DEPTH + 1}) {
        JpmEnv env;
        Doc doc(env);
        JPM_Box *table = doc.TableOf(doc.Collection0());
        // Each round lists a new collection as entry 0 of the previous one's table, so the page
        // ends up with exactly depth collections between it and collection 0.
        for (uint32_t i = 0; i < depth; ++i) table = doc.ListCollection(table, 0);
        doc.ListPage(table, 0, 5, 5);
        const int rc = doc.Open();
        if (depth == JPM_MAX_COLLECTION_DEPTH) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(doc.Count(), 1u);
        } else {
            // Nesting that is too deep gets the same code as a file without pages; the caller
            // cannot tell them apart by it.
            EXPECT_EQ(rc, JPM_ERR_PAGE_NOT_FOUND);
        }
        ExpectMarksCleared(doc, doc.Collection0());
    }
}

TEST(PageNumbering, FileWithoutPagesHasNoNavigator) {
    JpmEnv env;
    Doc doc(env);
    // The skeleton does have a collection with a page table, but the table lists no page, and that
    // alone is enough for the refusal.
    EXPECT_EQ(doc.Open(), JPM_ERR_PAGE_NOT_FOUND);
    EXPECT_EQ(doc.nav, nullptr);
}

TEST(PageDeletion, RenumbersAndKeepsTheCurrentPage) {
    // The field index is the number after the deletion, while page picks a box by its original
    // letter. In the first row D is current as number 3 and B goes, so D is expected as number 2
    // and as pages[3].
    struct Row {
        uint32_t current, deleted;
        int rc;
        uint32_t index;  // afterwards
        int page;        // 0..3 for A..D
    } rows[] = {
        {3, 1, 0, 2, 3},                  // a page before: same page, one number lower
        {1, 3, 0, 1, 1},                  // a page after: nothing moves
        {2, 2, 0, 1, 1},                  // the current page: its predecessor
        {0, 0, 0, 0, 1},                  // page 0 current: the new page 0
        {1, 4, JPM_ERR_BAD_INDEX, 1, 1},  // past the count
    };
    for (const Row &r : rows) {
        // Each row deletes from a document of its own, since a deletion would shift the numbers
        // for the next row.
        FourPages f;
        Doc &doc = f.doc;
        JPM_Box *pages[] = {f.a, f.b, f.c, f.d};
        ASSERT_EQ(JPM_Page_Select(doc.nav, doc.context, doc.read, doc.file, r.current), 0);
        EXPECT_EQ(JPM_Page_Delete(doc.nav, doc.context, doc.read, doc.file, r.deleted), r.rc);
        EXPECT_EQ(doc.nav->current_index, r.index) << r.current << " " << r.deleted;
        EXPECT_EQ(doc.nav->current_page, pages[r.page]) << r.current << " " << r.deleted;
        // A refused deletion must leave all four pages in place.
        EXPECT_EQ(doc.Count(), r.rc ? 4u : 3u);
        ExpectMarksCleared(doc, doc.nav->collection);
    }
    JpmEnv env;
    Doc doc(env);
    doc.ListPage(doc.TableOf(doc.Collection0()), 0, 5, 5);
    ASSERT_EQ(doc.Open(), 0);
    // The only page of a document cannot be deleted.
    EXPECT_EQ(JPM_Page_Delete(doc.nav, doc.context, doc.read, doc.file, 0), JPM_ERR_LAST_PAGE);
}

// A page with one object per codestream given.
JPM_Box *PageWithObjects(Doc &doc, JPM_Box *pagt, uint32_t pos,
                         std::initializer_list<JPM_Box *> codestreams) {
    JPM_Box *page = doc.ListPage(pagt, pos, 8, 8);
    for (JPM_Box *codestream : codestreams) {
        JPM_Box *lobj = AddWith(doc.env, page, "lobj", {});
        AddWith(doc.env, lobj, "lhdr", LhdrData(1, 8, 8, Doc::kStyleOneObject));
        JPM_Box *objc = AddWith(doc.env, lobj, "objc", {});
        // The object header is made by the library from the codestream box, so the object refers
        // to that very box. The deletion test needs this link to decide which codestreams are
        // still in use.
        EXPECT_EQ(JPM_Box_Add_Ohdr(objc, doc.context, doc.read, nullptr, 0, 1, codestream), 0);
    }
    return page;
}

bool InRoot(Doc &doc, const JPM_Box *box) {
    // Looks at the direct children of the root and compares addresses without following box, so it
    // can also be asked about a box that a deletion has removed.
    for (uint32_t i = 0; i < doc.Root()->child_count; ++i) {
        if (doc.Root()->children[i] == box) return true;
    }
    return false;
}

TEST(PageDeletion, RemovesOnlyTheCodestreamsLeftOverFromThePage) {
    JpmEnv env;
    Doc doc(env);
    JPM_Box *root = doc.Root();
    // A preview: the first jp2h with codestream 0, which no locator names.
    JPM_Box *jp2h = AddWith(env, root, "jp2h", {});
    std::vector<uint8_t> ihdr;
    Put32(ihdr, 4);
    Put32(ihdr, 4);
    Put16(ihdr, 1);
    ihdr.insert(ihdr.end(), {7, 7, 0, 0});
    AddWith(env, jp2h, "ihdr", ihdr);
    AddWith(env, jp2h, "colr", Enumerated(17));
    JPM_Box *cs[4] = {};
    for (JPM_Box *&c : cs) {
        // Created in order, so cs[0] is codestream 0, the one the preview uses without a locator.
        ASSERT_EQ(JPM_File_Create_Codestream(root, env.context, nullptr, nullptr, &c), 0);
        uint32_t n = 0;
        const uint8_t data[4] = {0xFF, 0x4F, 0xFF, 0x51};
        ASSERT_EQ(JPM_Box_Write_Data(c, env.context, nullptr, 0, 4, &n, data), 0);
    }
    // cs[3] is named by nothing at all; it stays, as it is none of the page's business.
    JPM_Box *top = doc.TableOf(doc.Collection0());
    PageWithObjects(doc, top, 0, {cs[0], cs[1], cs[2]});  // the page to go
    PageWithObjects(doc, top, 1, {cs[2]});                // shares cs[2]
    ASSERT_EQ(doc.Open(), 0);
    // Of the three codestreams the page names, only cs[1] may go: cs[0] serves the preview and
    // cs[2] is named by the second page.
    ASSERT_EQ(JPM_Page_Delete(doc.nav, doc.context, doc.read, doc.file, 0), 0);
    EXPECT_TRUE(InRoot(doc, cs[0])) << "the preview's codestream 0";
    EXPECT_FALSE(InRoot(doc, cs[1])) << "named by the deleted page alone";
    EXPECT_TRUE(InRoot(doc, cs[2])) << "still named by the other page";
    EXPECT_TRUE(InRoot(doc, cs[3]));
    // The deleted page was the current one, so the remaining page takes over number 0.
    EXPECT_EQ(doc.nav->current_index, 0u);
    EXPECT_EQ(doc.Count(), 1u);
    // The export of what remains still holds together.
    const std::vector<uint8_t> bytes = Exported(doc);
    bool complete = false;
    // Only the completeness flag matters here; the list of boxes is dropped.
    WalkBoxes(bytes, &complete);
    EXPECT_TRUE(complete);
}

// Two pages A, B with B current, and a one-page source S.
struct TwoPagesAndSource {
    JpmEnv env;
    Doc target{env}, source{env};
    JPM_Box *a, *b, *s;
    TwoPagesAndSource() {
        JPM_Box *top = target.TableOf(target.Collection0());
        a = target.ListPage(top, 0, 10, 10);
        b = target.ListPage(top, 1, 20, 20);
        // The width of 77 differs from A's 10 and B's 20, so WidthOf can tell where the added page
        // landed.
        s = source.ListPage(source.TableOf(source.Collection0()), 0, 77, 66);
        EXPECT_EQ(target.Open(), 0);
        EXPECT_EQ(source.Open(), 0);
        // With B current as number 1, an insertion at 0 or 1 moves it to 2, and one at 2 leaves it
        // where it is.
        EXPECT_EQ(JPM_Page_Select(target.nav, env.context, nullptr, target.file, 1), 0);
    }
    int Add(uint32_t position) {
        // The source's arguments come first, then the target's. Page 0 of the source is added at
        // the given position of the target, and both files are in memory, so there is no read
        // object.
        return JPM_Page_Add_External(source.nav, env.context, nullptr, source.file, nullptr, 0,
                                     nullptr, target.nav, env.context, nullptr, target.file,
                                     nullptr, position);
    }
    // Identifies the page at number n by the width in its page header, because the fixture holds
    // no pointer to the box that an added page gets in the target.
    uint32_t WidthOf(uint32_t n) {
        int found = 0;
        JPM_Box *owner = nullptr, *page = nullptr, *phdr = nullptr;
        uint32_t entry = 0, w = 0;
        EXPECT_EQ(JPM_Page_Find_In_Table(env.context, nullptr, target.file, target.nav->collection,
                                         n, &found, &owner, &entry, &page),
                  0);
        EXPECT_EQ(JPM_Page_Index_Get_Phdr(page, env.context, nullptr, &phdr), 0);
        EXPECT_EQ(JPM_Phdr_Get_Width(phdr, env.context, nullptr, &w), 0);
        return w;
    }
};

TEST(PageInsertion, PositionsRunFromZeroToTheCount) {
    // A position equal to the count appends, so with two pages 2 is the last valid position and 3
    // is refused with nothing changed.
    struct Row {
        uint32_t position;
        int rc;
        std::vector<uint32_t> widths;  // of the pages afterwards
        uint32_t current;              // B's number afterwards
    } rows[] = {
        {0, 0, {77, 10, 20}, 2},
        {1, 0, {10, 77, 20}, 2},
        {2, 0, {10, 20, 77}, 1},
        {3, JPM_ERR_BAD_INDEX, {10, 20}, 1},
    };
    for (const Row &r : rows) {
        TwoPagesAndSource f;
        EXPECT_EQ(f.Add(r.position), r.rc) << r.position;
        // Stops the test on a wrong count, before the loop looks up pages that may not be there.
        ASSERT_EQ(f.target.Count(), r.widths.size());
        for (uint32_t n = 0; n < r.widths.size(); ++n) EXPECT_EQ(f.WidthOf(n), r.widths[n]);
        EXPECT_EQ(f.target.nav->current_index, r.current) << r.position;
        EXPECT_EQ(f.target.nav->current_page, f.b);
    }
}

// The declared count becomes the pages the file holds, also where it was wrong; a declared 0
// (no count given) stays.
TEST(PageInsertion, MhdrCountFollowsThePagesUnlessZero) {
    // Covers no count, the right count and two wrong ones. Adding one to the declared value would
    // give 8 for 7 and wrap to 0 for UINT32_MAX; only counting the pages gives 3 for both.
    for (uint32_t before : {0u, 2u, 7u, UINT32_MAX}) {
        TwoPagesAndSource f;
        JPM_Box *mhdr = nullptr;
        ASSERT_EQ(JPM_File_Index_Get_Mhdr(f.target.Root(), f.env.context, nullptr, &mhdr), 0);
        ASSERT_EQ(JPM_Mhdr_Set_Page_Count(mhdr, f.env.context, nullptr, before), 0);
        ASSERT_EQ(f.Add(2), 0);
        uint32_t after = 0;
        ASSERT_EQ(JPM_Mhdr_Get_Page_Count(mhdr, f.env.context, nullptr, &after), 0);
        EXPECT_EQ(after, before == 0 ? 0u : 3u) << before;
    }
}

TEST(PageInsertion, CopyIntoItselfRestoresTheFormerPageByItsBox) {
    TwoPagesAndSource f;
    Doc &t = f.target;
    ASSERT_EQ(JPM_Page_Select(t.nav, f.env.context, nullptr, t.file, 0), 0);
    // Page 1 (B) copied to position 0: A moves to number 1 and stays current.
    ASSERT_EQ(JPM_Page_Add_External(t.nav, f.env.context, nullptr, t.file, nullptr, 1, nullptr,
                                    t.nav, f.env.context, nullptr, t.file, nullptr, 0),
              0);
    EXPECT_EQ(t.Count(), 3u);
    // The navigator is both source and target here. Going back to the old number 0 would land on
    // the copy of B, so the former page has to be found again by its box, now at number 1.
    EXPECT_EQ(t.nav->current_page, f.a);
    EXPECT_EQ(t.nav->current_index, 1u);
    EXPECT_EQ(f.WidthOf(0), 20u);
}

TEST(PageInsertion, OpenInsertionPointIsRefused) {
    // A target whose table lists nothing: no collection to list the page in.
    JpmEnv env;
    Doc source(env), target(env);
    source.ListPage(source.TableOf(source.Collection0()), 0, 5, 5);
    ASSERT_EQ(source.Open(), 0);
    // Filled in by hand, since JPM_Page_Create_Navigator refuses a document without pages. It is a
    // local with just the collection set; target.nav stays null.
    JPM_Page_Navigator nav = {};
    nav.collection = target.Collection0();
    // Position 0 equals the count of 0 and so would pass as an append, but with no page listed the
    // insertion is still refused.
    EXPECT_EQ(JPM_Page_Add_External(source.nav, env.context, nullptr, source.file, nullptr, 0,
                                    nullptr, &nav, env.context, nullptr, target.file, nullptr, 0),
              JPM_ERR_BAD_INDEX);
    uint32_t count = 0;
    int cycle = 0;
    EXPECT_EQ(JPM_Page_Count(nav.collection, env.context, nullptr, target.file, &count, &cycle), 0);
    EXPECT_EQ(count, 0u) << "nothing was added";
}

}  // namespace
}  // namespace sbtest
