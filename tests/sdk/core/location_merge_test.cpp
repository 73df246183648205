// Location texts merged with the location of the file that names them: the resolution examples
// that RFC 3986 gives in section 5.4, relative bases as documents name each other, and the pair
// that cannot be merged.
#include <gtest/gtest.h>

#include <string>

#include "core_fixture.h"
#include "sdk/core/location_merge.h"

namespace sbtest {
namespace {

struct MergeRow {
    const char *base, *reference;
    const char *merged;  // null: the two cannot be merged
};

// RFC 3986, 5.4.1 and 5.4.2, over its base; "http:g" in the backward-compatible reading that
// the RFC names, as a reference of the base's own scheme is taken.
const char kRfcBase[] = "http://a/b/c/d;p?q";
const MergeRow kRfcRows[] = {
    {kRfcBase, "g:h", "g:h"},
    {kRfcBase, "g", "http://a/b/c/g"},
    {kRfcBase, "./g", "http://a/b/c/g"},
    {kRfcBase, "g/", "http://a/b/c/g/"},
    {kRfcBase, "/g", "http://a/g"},
    {kRfcBase, "//g", "http://g"},
    {kRfcBase, "?y", "http://a/b/c/d;p?y"},
    {kRfcBase, "g?y", "http://a/b/c/g?y"},
    {kRfcBase, "#s", "http://a/b/c/d;p?q#s"},
    {kRfcBase, "g#s", "http://a/b/c/g#s"},
    {kRfcBase, "g?y#s", "http://a/b/c/g?y#s"},
    {kRfcBase, ";x", "http://a/b/c/;x"},
    {kRfcBase, "g;x", "http://a/b/c/g;x"},
    {kRfcBase, "g;x?y#s", "http://a/b/c/g;x?y#s"},
    {kRfcBase, "", "http://a/b/c/d;p?q"},
    {kRfcBase, ".", "http://a/b/c/"},
    {kRfcBase, "./", "http://a/b/c/"},
    {kRfcBase, "..", "http://a/b/"},
    {kRfcBase, "../", "http://a/b/"},
    {kRfcBase, "../g", "http://a/b/g"},
    {kRfcBase, "../..", "http://a/"},
    {kRfcBase, "../../", "http://a/"},
    {kRfcBase, "../../g", "http://a/g"},
    {kRfcBase, "../../../g", "http://a/g"},
    {kRfcBase, "../../../../g", "http://a/g"},
    {kRfcBase, "/./g", "http://a/g"},
    {kRfcBase, "/../g", "http://a/g"},
    {kRfcBase, "g.", "http://a/b/c/g."},
    {kRfcBase, ".g", "http://a/b/c/.g"},
    {kRfcBase, "g..", "http://a/b/c/g.."},
    {kRfcBase, "..g", "http://a/b/c/..g"},
    {kRfcBase, "./../g", "http://a/b/g"},
    {kRfcBase, "./g/.", "http://a/b/c/g/"},
    {kRfcBase, "g/./h", "http://a/b/c/g/h"},
    {kRfcBase, "g/../h", "http://a/b/c/h"},
    {kRfcBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {kRfcBase, "g;x=1/../y", "http://a/b/c/y"},
    {kRfcBase, "g?y/./x", "http://a/b/c/g?y/./x"},
    {kRfcBase, "g?y/../x", "http://a/b/c/g?y/../x"},
    {kRfcBase, "g#s/./x", "http://a/b/c/g#s/./x"},
    {kRfcBase, "g#s/../x", "http://a/b/c/g#s/../x"},
    {kRfcBase, "http:g", "http://a/b/c/g"},
};

// Documents naming each other by relative locations, and file URIs.
const MergeRow kDocumentRows[] = {
    {"sub/src.jpm", "p.jpm", "sub/p.jpm"},
    {"sub/src.jpm", "deeper/p.jpm", "sub/deeper/p.jpm"},
    {"sub/src.jpm", "./p.jpm", "sub/p.jpm"},
    {"sub/src.jpm", "../p.jpm", "p.jpm"},
    {"sub/src.jpm", "../../p.jpm", "../p.jpm"},
    {"../src.jpm", "p.jpm", "../p.jpm"},
    {"src.jpm", "p.jpm", "p.jpm"},
    {"", "p.jpm", "p.jpm"},
    {"sub/src.jpm", "/abs/p.jpm", "/abs/p.jpm"},
    {"sub/src.jpm", "file:///abs/p.jpm", "file:///abs/p.jpm"},
    {"sub/src.jpm", "http://host/p.jpm", "http://host/p.jpm"},
    {"sub/src.jpm", "urn:x:p", "urn:x:p"},
    {"file:sub/src.jpm", "p.jpm", "file:sub/p.jpm"},
    {"file:sub/src.jpm", "FILE:p.jpm", "file:sub/p.jpm"},
    {"file:///d/sub/src.jpm", "../p.jpm", "file:///d/p.jpm"},
    // A "file" text with a relative path stands for a place beside the file that names it, and
    // a base of another scheme, or none, cannot take it.
    {"sub/src.jpm", "file:p.jpm", nullptr},
    {"http://host/sub/src.jpm", "file:p.jpm", nullptr},
    {"sub/src.jpm", "file:", nullptr},
};

TEST(LocationMerge, ResolvesAsTheRfcExamplesAndRelativeBases) {
    CoreEnv env;
    auto check = [&](const MergeRow &row) {
        SCOPED_TRACE(std::string(row.base) + " + " + row.reference);
        char *merged = nullptr;
        ASSERT_EQ(JPM_Location_Merge(env.context, row.base, row.reference, &merged), 0);
        if (!row.merged) {
            EXPECT_EQ(merged, nullptr);
            return;
        }
        ASSERT_NE(merged, nullptr);
        EXPECT_STREQ(merged, row.merged);
        EXPECT_EQ(JPM_Memory_Free(env.context, &merged), 0);
    };
    for (const MergeRow &row : kRfcRows) check(row);
    for (const MergeRow &row : kDocumentRows) check(row);
}

TEST(LocationMerge, AllocationFailureLeavesNoText) {
    CoreEnv env;
    char *merged = nullptr;
    env.alloc.FailAt(env.alloc.allocations() + 1);
    EXPECT_EQ(JPM_Location_Merge(env.context, "sub/src.jpm", "p.jpm", &merged), JPM_ERR_NO_MEMORY);
    EXPECT_EQ(merged, nullptr);
}

}  // namespace
}  // namespace sbtest
