// The pages of a file after every way of adding, deleting and exporting pages: the count that its
// mhdr declares (read with the test box reader from the exported bytes) equals the page entries
// of its page table, the pages the library counts before the export and when it loads the file
// again, and the pages are the ones the steps left, in their order.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "document_fixture.h"
#include "page_fixture.h"
#include "support/box_reader.h"

namespace sbtest {
namespace {

// Where the target finds the files whose pages it references.
constexpr char kBalloonLocation[] = "balloon.jpm";  // its page names its collection
constexpr char kOtherLocation[] = "other.jpm";      // a small page without collection locator
constexpr char kThirdLocation[] = "third.jpm";      // a small page that names its collection
constexpr uint32_t kOtherWidth = 64, kThirdWidth = 48;

// The target starts as the balloon file and reads through files of its own, which also serve
// the referenced locations; the balloon, other and third documents are page sources.
struct Documents {
    MemoryFiles target_files, other_files, third_files;
    JPM_Document *target = nullptr, *balloon = nullptr, *other = nullptr, *third = nullptr;
};
using Operation = std::function<int32_t(DocEnv &, Documents &)>;
using Source = JPM_Document *Documents::*;

Operation Copy(Source source, uint32_t position) {
    return [=](DocEnv &, Documents &d) {
        return JPM_Document_Add_External_Page_As_Copy(d.target, d.*source, 0, position);
    };
}
Operation Reference(Source source, const char *location, uint32_t position) {
    return [=](DocEnv &, Documents &d) {
        return JPM_Document_Add_External_Page_As_Reference(d.target, d.*source, location, 0,
                                                           position);
    };
}
Operation Delete(uint32_t page) {
    return [=](DocEnv &, Documents &d) { return JPM_Document_Delete_Page(d.target, page); };
}
Operation Rotate() {
    return [](DocEnv &, Documents &d) { return JPM_Document_Rotate_Page(d.target, 1); };
}
// Asking for the page count loads the file, which binds the locators of pages added since.
Operation Count() {
    return [](DocEnv &, Documents &d) {
        uint64_t pages = 0;
        return JPM_Document_Get_Property(d.target, JPM_PROP_PAGE_COUNT, &pages);
    };
}
Operation Export() {
    return [](DocEnv &env, Documents &d) { return env.Export(d.target); };
}
// The target exported, ended and opened again from its own bytes.
Operation Reload() {
    return [](DocEnv &env, Documents &d) {
        if (int32_t rc = env.Export(d.target)) return rc;
        if (int32_t rc = JPM_Document_End(&d.target)) return rc;
        d.target_files.File("") = env.Output();
        return env.Start(&d.target, &d.target_files);
    };
}

// Page-table entries that name a page, as the box reader finds them (one flat table here).
uint32_t ListedPages(const std::vector<uint8_t> &file, const std::vector<BoxInfo> &boxes) {
    uint32_t pages = 0;
    for (const LocatorInfo &l : FindLocators(file, boxes))
        if (l.holder == "pagt" && l.expected == "page") ++pages;
    return pages;
}

// The displayed width of every page of a document, in page order.
std::vector<uint64_t> PageWidths(JPM_Document *doc) {
    std::vector<uint64_t> widths;
    uint64_t pages = 0;
    EXPECT_EQ(JPM_Document_Get_Property(doc, JPM_PROP_PAGE_COUNT, &pages), 0);
    for (uint32_t n = 0; n < pages; ++n) {
        EXPECT_EQ(JPM_Document_Set_Page(doc, n), 0) << "page " << n;
        widths.push_back(PageProperty(doc, JPM_PROP_PAGE_WIDTH));
    }
    return widths;
}

// The pages left, one letter each: B the balloon page, b the balloon page turned a quarter, O
// the other file's page, T the third file's page.
struct Row {
    const char *name;
    std::vector<Operation> operations;
    const char *pages;
    bool export_page_0 = false;  // export the first page alone instead of the document
};

// Runs the row's steps on the balloon file, exports it and checks the exported file.
void Check(const Row &row, const std::vector<uint8_t> &balloon) {
    SCOPED_TRACE(row.name);
    DocEnv env;
    Documents d;
    d.other_files.File("") = OnePageJpm(OnePage{.width = kOtherWidth, .page_boxes = {}});
    d.third_files.File("") =
        OnePageJpm(OnePage{.width = kThirdWidth, .page_boxes = {}, .collection_locator = true});
    d.target_files.File("") = balloon;
    d.target_files.File(kBalloonLocation) = balloon;
    d.target_files.File(kOtherLocation) = d.other_files.File("");
    d.target_files.File(kThirdLocation) = d.third_files.File("");
    ASSERT_EQ(env.Start(&d.target, &d.target_files), 0);
    d.balloon = env.Open(balloon);
    ASSERT_EQ(env.Start(&d.other, &d.other_files), 0);
    ASSERT_EQ(env.Start(&d.third, &d.third_files), 0);
    std::vector<uint64_t> widths;
    for (const char *p = row.pages; *p; ++p) {
        if (*p == 'B') widths.push_back(PageProperty(d.balloon, JPM_PROP_PAGE_WIDTH));
        if (*p == 'b') widths.push_back(PageProperty(d.balloon, JPM_PROP_PAGE_HEIGHT));
        if (*p == 'O') widths.push_back(kOtherWidth);
        if (*p == 'T') widths.push_back(kThirdWidth);
    }
    const uint32_t pages = uint32_t(std::strlen(row.pages));
    for (size_t i = 0; i < row.operations.size(); ++i)
        ASSERT_EQ(row.operations[i](env, d), 0) << "step " << i;
    if (!row.export_page_0) EXPECT_EQ(PageWidths(d.target), widths) << "before the export";
    env.out.File("").clear();
    ASSERT_EQ(row.export_page_0
                  ? JPM_Document_Export_Page(d.target, 0, MemoryFiles::JpmWrite, &env.out)
                  : env.Export(d.target),
              0);
    for (JPM_Document *doc : {d.target, d.balloon, d.other, d.third})
        EXPECT_EQ(JPM_Document_End(&doc), 0);

    const std::vector<uint8_t> file = env.Output();
    bool complete = false;
    const std::vector<BoxInfo> boxes = WalkBoxes(file, &complete);
    ASSERT_TRUE(complete);
    uint32_t declared = 0;
    ASSERT_TRUE(FindMhdrPageCount(file, boxes, &declared));
    EXPECT_EQ(declared, pages);
    EXPECT_EQ(ListedPages(file, boxes), pages);
    ExpectLocatorsValid(file, boxes);
    d.target_files.File("") = file;
    JPM_Document *again = nullptr;
    ASSERT_EQ(env.Start(&again, &d.target_files), 0);
    EXPECT_EQ(DocProperty(again, JPM_PROP_PAGE_COUNT), pages);
    EXPECT_EQ(PageWidths(again), widths) << "after reloading";
    EXPECT_EQ(JPM_Document_End(&again), 0);
}

TEST(DeclaredPageCount, FollowsEveryPageAdditionAndDeletion) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> balloon = BalloonBytes();
    ASSERT_FALSE(balloon.empty());
    const Source own = &Documents::target, big = &Documents::balloon, other = &Documents::other,
                 third = &Documents::third;
    const Row rows[] = {
        {"copy", {Copy(big, 1)}, "BB"},
        {"copy, then delete it", {Copy(big, 1), Delete(1)}, "B"},
        {"copy before, delete the original", {Copy(other, 0), Delete(1)}, "O"},
        {"copy of its own page", {Copy(own, 1)}, "BB"},
        {"copy of another file's page", {Copy(other, 0)}, "OB"},
        {"two copies, delete one", {Copy(big, 1), Copy(other, 2), Delete(0)}, "BO"},
        {"reference", {Reference(other, kOtherLocation, 1)}, "BO"},
        {"reference, then delete it", {Reference(other, kOtherLocation, 1), Delete(1)}, "B"},
        {"reference and copy, delete the original",
         {Reference(other, kOtherLocation, 0), Copy(other, 2), Delete(1)},
         "OO"},
        {"rotation", {Rotate()}, "b"},
        {"one page of three exported",
         {Reference(other, kOtherLocation, 1), Copy(other, 2)},
         "B",
         true},
        // A referenced page that names the collection of its own file, once a load has bound
        // that locator, lets go of the collection when it is deleted.
        {"reference, load, delete it",
         {Reference(big, kBalloonLocation, 1), Count(), Delete(1)},
         "B"},
        {"reference twice, delete the first",
         {Reference(third, kThirdLocation, 1), Reference(third, kThirdLocation, 2), Delete(1)},
         "BT"},
        {"reference twice, load, delete the second",
         {Reference(big, kBalloonLocation, 1), Reference(big, kBalloonLocation, 2), Count(),
          Delete(2)},
         "BB"},
        {"reference, export, delete it, export",
         {Reference(third, kThirdLocation, 1), Export(), Delete(1), Export()},
         "B"},
        {"reference twice, export, delete the first",
         {Reference(third, kThirdLocation, 1), Reference(third, kThirdLocation, 2), Export(),
          Delete(1)},
         "BT"},
        {"reference, load, delete the own page",
         {Reference(third, kThirdLocation, 1), Count(), Delete(0)},
         "T"},
        {"references to two files, delete the first",
         {Reference(third, kThirdLocation, 1), Reference(big, kBalloonLocation, 2), Count(),
          Delete(1)},
         "BB"},
        {"references to two files, delete the second",
         {Reference(third, kThirdLocation, 1), Reference(big, kBalloonLocation, 2), Count(),
          Delete(2)},
         "BT"},
        {"reference, delete it, reference it again",
         {Reference(third, kThirdLocation, 1), Count(), Delete(1),
          Reference(third, kThirdLocation, 1)},
         "BT"},
        {"every page deleted but the last reference",
         {Reference(third, kThirdLocation, 1), Copy(other, 2), Reference(big, kBalloonLocation, 3),
          Reference(third, kThirdLocation, 4), Count(), Delete(0), Delete(0), Delete(0), Delete(0)},
         "T"},
        {"every reference deleted, a copy left",
         {Reference(third, kThirdLocation, 1), Reference(big, kBalloonLocation, 2), Copy(other, 3),
          Export(), Delete(1), Delete(1), Delete(0)},
         "O"},
        // The reloaded file names the referenced pages through its data-reference table.
        {"reference, reload, delete it",
         {Reference(third, kThirdLocation, 1), Reload(), Delete(1)},
         "B"},
        {"references to two files, reload, delete the own page and one reference",
         {Reference(third, kThirdLocation, 1), Reference(big, kBalloonLocation, 2), Reload(),
          Delete(0), Count(), Delete(1)},
         "T"},
    };
    for (const Row &row : rows) Check(row, balloon);
}

}  // namespace
}  // namespace sbtest
