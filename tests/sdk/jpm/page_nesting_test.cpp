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

}  // namespace
}  // namespace sbtest
