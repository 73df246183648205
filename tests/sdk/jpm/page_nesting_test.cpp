// Page tables that name page collections of other files: a collection that itself holds a page
// by reference (two levels), cycles between files and within one, a chain of files deeper than
// the nesting limit, and files that are missing. The document always opens; its own pages and
// every page that can be reached are numbered and render, and what was left out is named.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "jpm_document.h"
#include "linked_files.h"
#include "page_fixture.h"
#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/page_navigator.h"
#include "support/counting_allocator.h"
#include "support/memory_files.h"

namespace sbtest {
namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;
using E = LinkedEntry;

// A document over files[""] with the other files served by location.
struct Opened {
    CountingAllocator alloc;
    MemoryFiles files;
    JPM_Document *doc = nullptr;
    int started;
    explicit Opened(const Files &all) {
        for (const auto &[name, bytes] : all) files.File(name) = bytes;
        started =
            JPM_Document_Start(&doc, CountingAllocator::JpmAlloc, &alloc,
                               CountingAllocator::JpmFree, &alloc, MemoryFiles::JpmRead, &files);
    }
    ~Opened() {
        if (doc) EXPECT_EQ(JPM_Document_End(&doc), 0);
        EXPECT_EQ(alloc.live_blocks(), 0u) << "leaked blocks";
    }
    uint64_t Property(int32_t id) {
        uint64_t v = 0;
        EXPECT_EQ(JPM_Document_Get_Property(doc, id, &v), 0) << id;
        return v;
    }
    std::string SkippedLocation() {
        const uint64_t v = Property(JPM_PROP_SKIPPED_LOCATION);
        return v ? std::string(reinterpret_cast<const char *>(uintptr_t(v))) : std::string();
    }
    // The width of every page as its rows arrive.
    std::vector<uint32_t> RenderedWidths() {
        std::vector<uint32_t> widths;
        const uint64_t count = Property(JPM_PROP_PAGE_COUNT);
        for (uint32_t n = 0; n < count; ++n) {
            EXPECT_EQ(JPM_Document_Set_Page(doc, n), 0) << n;
            uint32_t width = 0, rows = 0;
            struct Seen {
                uint32_t *width, *rows;
            } seen = {&width, &rows};
            auto row = [](uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t w,
                          void *user) -> int {
                auto *s = static_cast<Seen *>(user);
                *s->width = w;
                ++*s->rows;
                return 0;
            };
            EXPECT_EQ(JPM_Document_Decompress_Page(doc, 1, 1, 0, 0, 0, 0, row, &seen), 0) << n;
            EXPECT_EQ(rows, kLinkedPageHeight) << n;
            widths.push_back(width);
        }
        return widths;
    }
};

struct NestingCase {
    const char *name;
    Files files;
    std::vector<uint32_t> widths;  // of the pages, in numbering order
    uint64_t skipped;
    std::string location;  // of the first entry left out
};

// A: its own page of width 10 and, as entry 1, the collection of b.jpm; its own second page
// (11) last. B: its own page 20 and a page of c.jpm (30) by reference.
Files TwoLevels(bool with_c) {
    Files f;
    f["c.jpm"] = BuildLinkedFile({{30}, {}, {{E::kOwnPage, 0, 0}}}, {});
    f["b.jpm"] = BuildLinkedFile({{20}, {"c.jpm"}, {{E::kOwnPage, 0, 0}, {E::kPageOf, 0, 1}}}, f);
    f[""] = BuildLinkedFile(
        {{10, 11}, {"b.jpm"}, {{E::kOwnPage, 0, 0}, {E::kCollectionOf, 0, 1}, {E::kOwnPage, 1, 0}}},
        f);
    if (!with_c) f.erase("c.jpm");
    return f;
}

// A [10, collection of b.jpm, 11] and B [20, collection of a.jpm]: the cycle A, B, A. The
// document is also served as a.jpm, so B's entry reads it once more under that name.
Files CycleThroughTwoFiles() {
    const LinkedFile a = {
        {10, 11}, {"b.jpm"}, {{E::kOwnPage, 0, 0}, {E::kCollectionOf, 0, 1}, {E::kOwnPage, 1, 0}}};
    Files f;
    f["a.jpm"] = BuildLinkedFile(a, {});
    f["b.jpm"] =
        BuildLinkedFile({{20}, {"a.jpm"}, {{E::kOwnPage, 0, 0}, {E::kCollectionOf, 0, 1}}}, f);
    f["a.jpm"] = f[""] = BuildLinkedFile(a, f);
    return f;
}

// A [10, collection of a.jpm], A served as a.jpm: it names itself.
Files CycleThroughItself() {
    const LinkedFile a = {{10}, {"a.jpm"}, {{E::kOwnPage, 0, 0}, {E::kCollectionOf, 0, 1}}};
    Files f;
    f["a.jpm"] = BuildLinkedFile(a, {});
    f["a.jpm"] = f[""] = BuildLinkedFile(a, f);
    return f;
}

std::string ChainName(uint32_t k) {
    return "f" + std::to_string(k) + ".jpm";
}

// A [10, collection of f1.jpm, 11]; each fk holds its own page of width 100 + k and the
// collection of f(k+1), past the nesting limit.
Files Chain(uint32_t files) {
    Files f;
    for (uint32_t k = files; k >= 1; --k) {
        LinkedFile spec = {{100 + k}, {ChainName(k + 1)}, {{E::kOwnPage, 0, 0}}};
        if (k < files) spec.entries.push_back({E::kCollectionOf, 0, 1});
        f[ChainName(k)] = BuildLinkedFile(spec, f);
    }
    f[""] = BuildLinkedFile({{10, 11},
                             {ChainName(1)},
                             {{E::kOwnPage, 0, 0}, {E::kCollectionOf, 0, 1}, {E::kOwnPage, 1, 0}}},
                            f);
    return f;
}

std::vector<uint32_t> ChainWidths(uint32_t reached) {
    std::vector<uint32_t> w = {10};
    for (uint32_t k = 1; k <= reached; ++k) w.push_back(100 + k);
    w.push_back(11);
    return w;
}

std::vector<NestingCase> Cases() {
    constexpr uint32_t kLimit = JPM_MAX_COLLECTION_DEPTH;
    Files missing_b = TwoLevels(true);
    missing_b.erase("b.jpm");
    // B's data-reference table holds a box that is no 'url ': its entry cannot be had, and
    // what is named is the file whose table could not be read.
    Files broken_table = TwoLevels(true);
    std::vector<uint8_t> &b = broken_table["b.jpm"];
    const BoxInfo dtbl = TopLevelBoxes(b, "dtbl").at(0);
    const uint64_t url_type = dtbl.offset + dtbl.header_size + 2 + 4;
    EXPECT_EQ(std::string(b.begin() + int64_t(url_type), b.begin() + int64_t(url_type) + 4),
              "url ");
    b[url_type + 3] = 'x';
    Files one_level;
    one_level["b.jpm"] =
        BuildLinkedFile({{20, 21}, {}, {{E::kOwnPage, 0, 0}, {E::kOwnPage, 1, 0}}}, {});
    one_level[""] = BuildLinkedFile(
        {{10}, {"b.jpm"}, {{E::kOwnPage, 0, 0}, {E::kCollectionOf, 0, 1}}}, one_level);
    return {
        // Read as they are: the collection of another file, and its page held by reference.
        {"one level", one_level, {10, 20, 21}, 0, ""},
        {"two levels", TwoLevels(true), {10, 20, 30, 11}, 0, ""},
        {"a chain within the limit", Chain(kLimit), ChainWidths(kLimit), 0, ""},
        // Left out, the rest read.
        {"two levels, the third file missing", TwoLevels(false), {10, 20, 11}, 1, "c.jpm"},
        {"the collection's file missing", missing_b, {10, 11}, 1, "b.jpm"},
        {"a table of the second file broken", broken_table, {10, 20, 11}, 1, "b.jpm"},
        {"a cycle through two files", CycleThroughTwoFiles(), {10, 20, 10, 11, 11}, 1, "b.jpm"},
        {"a file that names itself", CycleThroughItself(), {10, 10}, 1, "a.jpm"},
        {"a chain past the limit", Chain(kLimit + 8), ChainWidths(kLimit), 1,
         ChainName(kLimit + 1)},
    };
}

TEST(PageNesting, OtherFilesCollectionsAreReadOrLeftOutAndNamed) {
    for (const NestingCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        Opened o(c.files);
        ASSERT_EQ(o.started, 0);
        EXPECT_EQ(o.Property(JPM_PROP_PAGE_COUNT), c.widths.size());
        EXPECT_EQ(o.RenderedWidths(), c.widths);
        EXPECT_EQ(o.Property(JPM_PROP_SKIPPED_ENTRIES), c.skipped);
        EXPECT_EQ(o.SkippedLocation(), c.location);
        const int32_t code = int32_t(uint32_t(o.Property(JPM_PROP_SKIPPED_CODE)));
        EXPECT_EQ(code != 0, c.skipped != 0) << code;
        EXPECT_EQ(JPM_Document_Set_Page(o.doc, uint32_t(c.widths.size())), JPM_ERR_BAD_INDEX);
    }
}

// Pages are added and deleted beside another file's collection, never inside it: its table is
// not written, so a page listed or taken out there would not last. The export keeps the other
// files as they are, and reads back the same pages.
TEST(PageNesting, EditsStayInTheDocumentsOwnTablesAndTheExportReadsBack) {
    const Files files = TwoLevels(true);
    Opened o(files), source(files);
    ASSERT_EQ(o.started, 0);
    ASSERT_EQ(source.started, 0);
    constexpr uint32_t kPageOfB = 1, kPageOfC = 2, kLastOwnPage = 3;
    EXPECT_EQ(JPM_Document_Delete_Page(o.doc, kPageOfB), JPM_ERR_BAD_INDEX);
    EXPECT_EQ(JPM_Document_Add_External_Page_As_Copy(o.doc, source.doc, 0, kPageOfC),
              JPM_ERR_BAD_INDEX);
    // C's page copied after the last page, and referenced at the front: a page that lies in yet
    // another file is named by that file's location, beside the caller's name for the source.
    ASSERT_EQ(JPM_Document_Add_External_Page_As_Copy(o.doc, source.doc, kPageOfC, 4), 0);
    ASSERT_EQ(
        JPM_Document_Add_External_Page_As_Reference(o.doc, source.doc, "other.jpm", kPageOfC, 0),
        0);
    const std::vector<uint32_t> widths = {30, 10, 20, 30, 11, 30};
    EXPECT_EQ(o.RenderedWidths(), widths);

    MemoryFiles out;
    ASSERT_EQ(JPM_Document_Export_Document(o.doc, MemoryFiles::JpmWrite, &out), 0);
    const std::vector<uint8_t> &bytes = out.File("");
    const auto dtbls = TopLevelBoxes(bytes, "dtbl");
    ASSERT_EQ(dtbls.size(), 1u);
    const std::string table(bytes.begin() + int64_t(dtbls[0].offset),
                            bytes.begin() + int64_t(dtbls[0].offset + dtbls[0].length));
    EXPECT_NE(table.find("b.jpm"), std::string::npos);
    EXPECT_NE(table.find("c.jpm"), std::string::npos);
    EXPECT_EQ(table.find("other.jpm"), std::string::npos);
    EXPECT_EQ(DataReferenceEntries(bytes, WalkBoxes(bytes)), 2);
    EXPECT_EQ(TopLevelBoxes(bytes, "page").size(), 3u) << "two own pages and the copy";

    Files again = files;
    again[""] = bytes;
    Opened reopened(again);
    ASSERT_EQ(reopened.started, 0);
    EXPECT_EQ(reopened.RenderedWidths(), widths);
    EXPECT_EQ(JPM_Document_Delete_Page(reopened.doc, kLastOwnPage + 1), 0);
    EXPECT_EQ(reopened.Property(JPM_PROP_PAGE_COUNT), widths.size() - 1);
}

// The location texts of the file's data-reference table, in table order.
std::vector<std::string> Locations(const std::vector<uint8_t> &bytes) {
    constexpr uint64_t kCountSize = 2, kUrlHead = 8 + 4;  // box header, version and flags
    std::vector<std::string> texts;
    const auto dtbls = TopLevelBoxes(bytes, "dtbl");
    if (dtbls.empty()) return texts;
    uint64_t at = dtbls[0].offset + dtbls[0].header_size;
    const uint64_t count = uint64_t(bytes.at(at)) << 8 | bytes.at(at + 1);
    at += kCountSize;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t length = uint64_t(bytes.at(at)) << 24 | uint64_t(bytes.at(at + 1)) << 16 |
                                uint64_t(bytes.at(at + 2)) << 8 | bytes.at(at + 3);
        texts.emplace_back(reinterpret_cast<const char *>(&bytes.at(at + kUrlHead)));
        at += length;
    }
    return texts;
}

// An add at the page count goes after the last entry of the document's table, also when that
// entry names another file's collection: after that collection's pages when they are read
// (inside it the table is not written), and where they are not read (as korvane reads a
// document it appends to), still after it, so that a reader that finds them numbers the new
// page last too.
TEST(PageNesting, AnAddAtThePageCountGoesAfterTheLastEntry) {
    Files one_level;
    one_level["b.jpm"] =
        BuildLinkedFile({{20, 21}, {}, {{E::kOwnPage, 0, 0}, {E::kOwnPage, 1, 0}}}, {});
    one_level[""] = BuildLinkedFile(
        {{10}, {"b.jpm"}, {{E::kOwnPage, 0, 0}, {E::kCollectionOf, 0, 1}}}, one_level);
    Files own_only = one_level;
    own_only.erase("b.jpm");
    const Files source_files = {{"", BuildLinkedFile({{77}, {}, {{E::kOwnPage, 0, 0}}}, {})}};
    struct Row {
        const char *name;
        const Files *read;
        uint32_t position;
        std::vector<uint32_t> widths;  // of the pages afterwards, as read
    } rows[] = {
        {"the other file read", &one_level, 3, {10, 20, 21, 77}},
        {"the other file not read", &own_only, 1, {10, 77}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Opened o(*r.read), source(source_files);
        ASSERT_EQ(o.started, 0);
        ASSERT_EQ(source.started, 0);
        const int rc = JPM_Document_Add_External_Page_As_Copy(o.doc, source.doc, 0, r.position);
        EXPECT_EQ(rc, 0);
        if (rc != 0) continue;
        EXPECT_EQ(o.RenderedWidths(), r.widths);
        MemoryFiles out;
        ASSERT_EQ(JPM_Document_Export_Document(o.doc, MemoryFiles::JpmWrite, &out), 0);
        Files again = one_level;
        again[""] = out.File("");
        Opened reopened(again);
        ASSERT_EQ(reopened.started, 0);
        EXPECT_EQ(reopened.RenderedWidths(), (std::vector<uint32_t>{10, 20, 21, 77}));
    }
}

// A page that the source holds in another file, by reference or through another file's
// collection, is named by that file's location as the source's table spells it, relative to the
// source: the reference merges it with the caller's location for the source, so that it names
// the same file from the target. A pair that cannot be merged is refused and adds nothing.
TEST(PageNesting, PagesOfOtherFilesAreNamedRelativeToTheSource) {
    const Files two_levels = TwoLevels(true);
    Files b_itself = {{"", two_levels.at("b.jpm")}, {"c.jpm", two_levels.at("c.jpm")}};
    Files b_file_uri = {{"file:c.jpm", two_levels.at("c.jpm")}};
    b_file_uri[""] = BuildLinkedFile(
        {{20}, {"file:c.jpm"}, {{E::kOwnPage, 0, 0}, {E::kPageOf, 0, 1}}}, b_file_uri);
    struct Row {
        const char *name;
        const Files *source;
        uint32_t page;
        const char *location;  // the caller's, for the source
        int rc;
        std::string named;  // the target's location for the page's file
        uint32_t width;
    } rows[] = {
        {"a page of another file's collection", &two_levels, 1, "sub/a.jpm", 0, "sub/b.jpm", 20},
        {"a page that file holds by reference", &two_levels, 2, "sub/a.jpm", 0, "sub/c.jpm", 30},
        {"a page the source holds by reference", &b_itself, 1, "sub/b.jpm", 0, "sub/c.jpm", 30},
        {"the source above the target", &b_itself, 1, "../b.jpm", 0, "../c.jpm", 30},
        {"the source by a file URI", &b_itself, 1, "file:sub/b.jpm", 0, "file:sub/c.jpm", 30},
        {"the source's own page", &b_itself, 0, "sub/b.jpm", 0, "sub/b.jpm", 20},
        {"a relative file URI and a plain location", &b_file_uri, 1, "sub/b.jpm",
         JPM_ERR_BAD_SOURCE_PAGE, "", 0},
    };
    const std::vector<uint8_t> target = BuildLinkedFile({{5}, {}, {{E::kOwnPage, 0, 0}}}, {});
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Opened source(*r.source);
        ASSERT_EQ(source.started, 0);
        // The target's reader serves the page's file under the name the target gives it.
        const std::vector<uint8_t> &file = two_levels.at(r.width == 20 ? "b.jpm" : "c.jpm");
        Files target_files = {{"", target}};
        if (r.rc == 0) target_files[r.named] = file;
        Opened o(target_files);
        ASSERT_EQ(o.started, 0);
        EXPECT_EQ(
            JPM_Document_Add_External_Page_As_Reference(o.doc, source.doc, r.location, r.page, 1),
            r.rc);
        MemoryFiles out;
        ASSERT_EQ(JPM_Document_Export_Document(o.doc, MemoryFiles::JpmWrite, &out), 0);
        const std::vector<uint8_t> &bytes = out.File("");
        if (r.rc != 0) {
            EXPECT_EQ(o.RenderedWidths(), std::vector<uint32_t>{5});
            EXPECT_EQ(Locations(bytes), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(Locations(bytes), std::vector<std::string>{r.named});
        Files again = {{"", bytes}, {r.named, file}};
        Opened reopened(again);
        ASSERT_EQ(reopened.started, 0);
        EXPECT_EQ(reopened.RenderedWidths(), (std::vector<uint32_t>{5, r.width}));
    }
}

// Out of memory at every allocation of opening a document that reads two levels and leaves one
// entry out, counting, naming and rendering: each call ends in success or the memory code, and
// nothing leaks.
TEST(PageNesting, AllocationFailureAtEveryPointOfTheWalk) {
    const Files files = TwoLevels(false);
    for (bool persistent : {false, true}) {
        for (uint64_t n = 1;; ++n) {
            CountingAllocator alloc;
            MemoryFiles served;
            for (const auto &[name, bytes] : files) served.File(name) = bytes;
            alloc.FailAt(n, persistent);
            JPM_Document *doc = nullptr;
            std::vector<int> codes;
            codes.push_back(JPM_Document_Start(&doc, CountingAllocator::JpmAlloc, &alloc,
                                               CountingAllocator::JpmFree, &alloc,
                                               MemoryFiles::JpmRead, &served));
            uint64_t skipped = 0, location = 0;
            std::string named;  // the location text lives as long as the document
            if (doc) {
                codes.push_back(JPM_Document_Get_Property(doc, JPM_PROP_SKIPPED_ENTRIES, &skipped));
                codes.push_back(
                    JPM_Document_Get_Property(doc, JPM_PROP_SKIPPED_LOCATION, &location));
                if (location) named = reinterpret_cast<const char *>(uintptr_t(location));
                codes.push_back(JPM_Document_Set_Page(doc, 2));
                alloc.FailAt(0);
                EXPECT_EQ(JPM_Document_End(&doc), 0);
            }
            EXPECT_EQ(alloc.live_blocks(), 0u) << "allocation " << n;
            for (int rc : codes) ASSERT_TRUE(rc == 0 || rc == JPM_ERR_NO_MEMORY) << n << ": " << rc;
            if (alloc.failures() == 0) {
                EXPECT_GT(n, 1u) << "the calls allocate, so some run must have failed";
                EXPECT_EQ(skipped, 1u);
                EXPECT_EQ(named, "c.jpm");
                break;
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Files that list the next file's collection many times over stand for more pages than a walk
// could visit: the walk reads a bounded number of their entries, leaves the rest out, and the
// document's own pages keep their places around them.
TEST(PageNesting, WideListingsOfOtherFilesAreBounded) {
    constexpr uint32_t kLevels = 5, kFanOut = 64;  // 64^5 paths to the last file's page
    Files f;
    f["l0.jpm"] = BuildLinkedFile({{77}, {}, {{E::kOwnPage, 0, 0}}}, {});
    for (uint32_t level = 1; level <= kLevels; ++level) {
        const std::string below = "l" + std::to_string(level - 1) + ".jpm";
        LinkedFile spec = {
            {}, {below}, std::vector<LinkedEntry>(kFanOut, {E::kCollectionOf, 0, 1})};
        f["l" + std::to_string(level) + ".jpm"] = BuildLinkedFile(spec, f);
    }
    const std::string top = "l" + std::to_string(kLevels) + ".jpm";
    f[""] = BuildLinkedFile(
        {{10, 11}, {top}, {{E::kOwnPage, 0, 0}, {E::kCollectionOf, 0, 1}, {E::kOwnPage, 1, 0}}}, f);
    Opened o(f);
    ASSERT_EQ(o.started, 0);
    const uint64_t count = o.Property(JPM_PROP_PAGE_COUNT);
    EXPECT_GT(count, 2u);
    EXPECT_LT(count, JPM_MAX_OTHER_FILE_ENTRIES);
    EXPECT_GE(o.Property(JPM_PROP_SKIPPED_ENTRIES), 1u);
    ASSERT_EQ(JPM_Document_Set_Page(o.doc, uint32_t(count - 1)), 0);
    uint64_t width = 0;
    EXPECT_EQ(JPM_Document_Get_Page_Property(o.doc, JPM_PROP_PAGE_WIDTH, &width), 0);
    EXPECT_EQ(width, 11u) << "the document's own last page";
}

// A location too long for the record, or with bytes that are not printable, is quoted cut and
// with those bytes replaced.
TEST(PageNesting, SkippedLocationIsQuotedBoundedForMessages) {
    const std::string long_name(3 * JPM_SKIPPED_LOCATION_SIZE, 'x');
    const std::string odd_name = "b\x1b[2J\xc3\xa9.jpm";
    for (const std::string &name : {long_name, odd_name}) {
        Files f;
        f[""] =
            BuildLinkedFile({{10}, {name}, {{E::kOwnPage, 0, 0}, {E::kCollectionOf, 0, 1}}}, {});
        Opened o(f);
        ASSERT_EQ(o.started, 0);
        EXPECT_EQ(o.RenderedWidths(), std::vector<uint32_t>{10});
        const std::string quoted = o.SkippedLocation();
        if (name == long_name) {
            EXPECT_EQ(quoted.size(), JPM_SKIPPED_LOCATION_SIZE - 1);
            EXPECT_EQ(quoted.substr(quoted.size() - 3), "...");
            EXPECT_EQ(quoted.substr(0, 10), "xxxxxxxxxx");
        } else {
            EXPECT_EQ(quoted, "b?[2J??.jpm");
        }
    }
}

}  // namespace
}  // namespace sbtest
