// The page count that a file's mhdr declares after every way of adding and deleting pages, read
// with the test box reader from the exported bytes: equal to the page entries of its page table
// and to the pages the library counts when it loads the file again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "document_fixture.h"
#include "support/box_reader.h"

namespace sbtest {
namespace {

constexpr char kOtherLocation[] = "other.jpm";  // the small file pages are referenced in

// The documents an operation works on: the balloon file as target and as a source, and a
// small one-page file read from its own location.
struct Documents {
    JPM_Document *target, *balloon, *other;
};
using Operation = std::function<int32_t(const Documents &)>;

Operation Copy(JPM_Document *Documents::*source, uint32_t position) {
    return [=](const Documents &d) {
        return JPM_Document_Add_External_Page_As_Copy(d.target, d.*source, 0, position);
    };
}
Operation Reference(uint32_t position) {
    return [=](const Documents &d) {
        return JPM_Document_Add_External_Page_As_Reference(d.target, d.other, kOtherLocation, 0,
                                                           position);
    };
}
Operation Delete(uint32_t page) {
    return [=](const Documents &d) { return JPM_Document_Delete_Page(d.target, page); };
}
Operation Rotate() {
    return [](const Documents &d) { return JPM_Document_Rotate_Page(d.target, 1); };
}

// Page-table entries that name a page, as the box reader finds them (one flat table here).
uint32_t ListedPages(const std::vector<uint8_t> &file, const std::vector<BoxInfo> &boxes) {
    uint32_t pages = 0;
    for (const LocatorInfo &l : FindLocators(file, boxes))
        if (l.holder == "pagt" && l.expected == "page") ++pages;
    return pages;
}

TEST(DeclaredPageCount, FollowsEveryPageAdditionAndDeletion) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> balloon = BalloonBytes();
    ASSERT_FALSE(balloon.empty());
    struct Row {
        const char *name;
        std::vector<Operation> operations;
        uint32_t pages;
        bool export_page_0 = false;  // export the first page alone instead of the document
    } rows[] = {
        {"copy", {Copy(&Documents::balloon, 1)}, 2},
        {"copy, then delete it", {Copy(&Documents::balloon, 1), Delete(1)}, 1},
        {"copy before, delete the original", {Copy(&Documents::balloon, 0), Delete(1)}, 1},
        {"copy of its own page", {Copy(&Documents::target, 1)}, 2},
        {"copy of another file's page", {Copy(&Documents::other, 0)}, 2},
        {"two copies, delete one",
         {Copy(&Documents::balloon, 1), Copy(&Documents::other, 2), Delete(0)},
         2},
        {"reference", {Reference(1)}, 2},
        {"reference, then delete it", {Reference(1), Delete(1)}, 1},
        {"reference and copy, delete the original",
         {Reference(0), Copy(&Documents::other, 2), Delete(1)},
         2},
        {"rotation", {Rotate()}, 1},
        {"one page of three exported", {Reference(1), Copy(&Documents::other, 2)}, 1, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DocEnv env;
        MemoryFiles other;
        other.File("") = OnePageJpm(OnePage{.width = 64, .page_boxes = {}});
        env.files.File(kOtherLocation) = other.File("");
        Documents d{env.Open(balloon), env.Open(balloon), nullptr};
        ASSERT_EQ(env.Start(&d.other, &other), 0);
        for (const Operation &op : row.operations) ASSERT_EQ(op(d), 0);
        env.out.File("").clear();
        ASSERT_EQ(row.export_page_0
                      ? JPM_Document_Export_Page(d.target, 0, MemoryFiles::JpmWrite, &env.out)
                      : env.Export(d.target),
                  0);
        for (JPM_Document *doc : {d.target, d.balloon, d.other})
            EXPECT_EQ(JPM_Document_End(&doc), 0);

        const std::vector<uint8_t> file = env.Output();
        bool complete = false;
        const std::vector<BoxInfo> boxes = WalkBoxes(file, &complete);
        ASSERT_TRUE(complete);
        uint32_t declared = 0;
        ASSERT_TRUE(FindMhdrPageCount(file, boxes, &declared));
        EXPECT_EQ(declared, row.pages);
        EXPECT_EQ(ListedPages(file, boxes), row.pages);
        JPM_Document *again = env.Open(file);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(DocProperty(again, JPM_PROP_PAGE_COUNT), row.pages);
        EXPECT_EQ(JPM_Document_End(&again), 0);
    }
}

}  // namespace
}  // namespace sbtest
