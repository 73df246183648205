// jpmtopnm on documents whose page tables name page collections of other files beside them: the
// pages that can be reached render (korvane's pages two levels down as their own files do), and
// a page asked for past them names the location that the page numbering left out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "jpm_document.h"
#include "sdk/jpm/linked_files.h"
#include "sdk/jpm/page_navigator.h"
#include "support/counting_allocator.h"
#include "support/images.h"
#include "support/memory_files.h"
#include "support/tools.h"
#include "tools/referencing_document.h"

namespace {

using sbtest::LinkedEntry;
using sbtest::LinkedFile;
using Files = std::map<std::string, std::vector<uint8_t>>;

std::string ChainName(uint32_t k) {
    return "f" + std::to_string(k) + ".jpm";
}

struct ToolCase {
    const char *name;
    Files files;                   // "main.jpm" is the document
    std::vector<uint32_t> widths;  // of the pages that render, in order
    std::string says;              // when the page after them is asked for
};

// main [10, the collection of b.jpm, 11]; b [20, c.jpm's page 30 by reference].
Files TwoLevels(bool with_c) {
    Files f;
    f["c.jpm"] = sbtest::BuildLinkedFile({{30}, {}, {{LinkedEntry::kOwnPage, 0, 0}}}, {});
    f["b.jpm"] = sbtest::BuildLinkedFile(
        {{20}, {"c.jpm"}, {{LinkedEntry::kOwnPage, 0, 0}, {LinkedEntry::kPageOf, 0, 1}}}, f);
    f["main.jpm"] = sbtest::BuildLinkedFile({{10, 11},
                                             {"b.jpm"},
                                             {{LinkedEntry::kOwnPage, 0, 0},
                                              {LinkedEntry::kCollectionOf, 0, 1},
                                              {LinkedEntry::kOwnPage, 1, 0}}},
                                            f);
    if (!with_c) f.erase("c.jpm");
    return f;
}

// main [10, the collection of b.jpm, 11]; b [20, the collection of main.jpm].
Files Cycle() {
    const LinkedFile main = {{10, 11},
                             {"b.jpm"},
                             {{LinkedEntry::kOwnPage, 0, 0},
                              {LinkedEntry::kCollectionOf, 0, 1},
                              {LinkedEntry::kOwnPage, 1, 0}}};
    Files f;
    f["main.jpm"] = sbtest::BuildLinkedFile(main, {});
    f["b.jpm"] = sbtest::BuildLinkedFile(
        {{20}, {"main.jpm"}, {{LinkedEntry::kOwnPage, 0, 0}, {LinkedEntry::kCollectionOf, 0, 1}}},
        f);
    f["main.jpm"] = sbtest::BuildLinkedFile(main, f);
    return f;
}

// main [10, the collection of f1.jpm, 11]; fk [100 + k, the collection of f(k+1)].
Files Chain(uint32_t files) {
    Files f;
    for (uint32_t k = files; k >= 1; --k) {
        LinkedFile spec = {{100 + k}, {ChainName(k + 1)}, {{LinkedEntry::kOwnPage, 0, 0}}};
        if (k < files) spec.entries.push_back({LinkedEntry::kCollectionOf, 0, 1});
        f[ChainName(k)] = sbtest::BuildLinkedFile(spec, f);
    }
    f["main.jpm"] = sbtest::BuildLinkedFile({{10, 11},
                                             {ChainName(1)},
                                             {{LinkedEntry::kOwnPage, 0, 0},
                                              {LinkedEntry::kCollectionOf, 0, 1},
                                              {LinkedEntry::kOwnPage, 1, 0}}},
                                            f);
    return f;
}

std::vector<uint32_t> ChainWidths() {
    std::vector<uint32_t> w = {10};
    for (uint32_t k = 1; k <= JPM_MAX_COLLECTION_DEPTH; ++k) w.push_back(100 + k);
    w.push_back(11);
    return w;
}

std::string LeftOut(const std::string &location) {
    return "left out of the page numbering: location \"" + location + "\"";
}

TEST(JpmToPnmNesting, ReachablePagesRenderAndWhatWasLeftOutIsNamed) {
    const ToolCase cases[] = {
        {"two levels", TwoLevels(true), {10, 20, 30, 11}, "error -5"},
        {"two levels, c.jpm missing", TwoLevels(false), {10, 20, 11}, LeftOut("c.jpm")},
        {"a cycle through b.jpm", Cycle(), {10, 20, 10, 11, 11}, LeftOut("b.jpm")},
        {"a chain past the nesting limit", Chain(JPM_MAX_COLLECTION_DEPTH + 4), ChainWidths(),
         LeftOut(ChainName(JPM_MAX_COLLECTION_DEPTH + 1))},
    };
    for (const ToolCase &c : cases) {
        SCOPED_TRACE(c.name);
        const sbtest::TempDir dir;
        for (const auto &[name, bytes] : c.files)
            ASSERT_TRUE(sbtest::WriteFileBytes(dir.File(name), bytes));
        const std::string out = dir.File("out.pnm");
        auto run = [&](size_t page) {
            return sbtest::RunTool(std::string(SB_JPMTOPNM) + " -p " + std::to_string(page) + " " +
                                   dir.File("main.jpm") + " " + out);
        };
        for (size_t page = 0; page < c.widths.size(); ++page) {
            const sbtest::ToolResult r = run(page);
            ASSERT_EQ(r.exit_code, 0) << "page " << page << ": " << r.output;
            sbtest::Image image;
            ASSERT_TRUE(sbtest::ReadPnm(out, image));
            EXPECT_EQ(image.width, c.widths[page]) << "page " << page;
            EXPECT_EQ(image.height, sbtest::kLinkedPageHeight);
        }
        const sbtest::ToolResult past = run(c.widths.size());
        EXPECT_EQ(past.exit_code, -JPM_ERR_BAD_INDEX) << past.output;
        EXPECT_NE(past.output.find(c.says), std::string::npos) << past.output;
    }
}

// A one-page JPM file made by korvane from a grey ramp, brighter by shade.
std::vector<uint8_t> KorvanePage(const sbtest::TempDir &dir, const std::string &name,
                                 uint32_t width, uint32_t height, uint16_t shade) {
    sbtest::Image page;
    page.Resize(width, height, 1);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            page.at(x, y) = static_cast<uint16_t>(shade + (3 * x + 5 * y) % 50);
    const std::string pgm = dir.File(name + ".pgm"), jpm = dir.File(name + ".jpm");
    EXPECT_TRUE(sbtest::WritePnm(pgm, page));
    const sbtest::ToolResult r =
        sbtest::RunTool(std::string(SB_KORVANE) + " -quiet -i " + pgm + " -o " + jpm);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return sbtest::ReadFileBytes(jpm);
}

// Real pages two levels down: main.jpm lists b.jpm's collection, which holds b's own page and
// c.jpm's page by reference; each renders as its own file does.
TEST(JpmToPnmNesting, TwoLevelsOfRealPagesRenderAsTheirOwnFiles) {
    const sbtest::TempDir dir;
    const std::vector<uint8_t> c = KorvanePage(dir, "c-own", 36, 22, 150);
    const std::vector<uint8_t> b =
        toolstest::ReferencingDocument(KorvanePage(dir, "b-own", 30, 18, 40), c, {"c.jpm"});
    Files f;
    f["b.jpm"] = b;
    f["c.jpm"] = c;
    f["main.jpm"] = sbtest::BuildLinkedFile(
        {{10}, {"b.jpm"}, {{LinkedEntry::kOwnPage, 0, 0}, {LinkedEntry::kCollectionOf, 0, 1}}}, f);
    for (const auto &[name, bytes] : f) ASSERT_TRUE(sbtest::WriteFileBytes(dir.File(name), bytes));
    auto render = [&](const std::string &input, int page) {
        const std::string out = dir.File("out.pnm");
        const sbtest::ToolResult r = sbtest::RunTool(
            std::string(SB_JPMTOPNM) + " -p " + std::to_string(page) + " " + input + " " + out);
        EXPECT_EQ(r.exit_code, 0) << input << " page " << page << ": " << r.output;
        return r.exit_code == 0 ? sbtest::ReadFileBytes(out) : std::vector<uint8_t>();
    };
    const std::vector<uint8_t> b_page = render(dir.File("b.jpm"), 0),
                               c_page = render(dir.File("c.jpm"), 0);
    ASSERT_FALSE(b_page.empty());
    ASSERT_FALSE(c_page.empty());
    ASSERT_NE(b_page, c_page);
    EXPECT_TRUE(render(dir.File("main.jpm"), 1) == b_page);
    EXPECT_TRUE(render(dir.File("main.jpm"), 2) == c_page);
}

}  // namespace
