// jpmtopnm on documents whose page tables name page collections of other files beside them: the
// pages that can be reached render (korvane's pages two levels down as their own files do), and
// a page asked for past them names the location that the page numbering left out. Under a small
// descriptor limit a page number still means the document's page, or the run fails with that
// cause.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

// main [10, the collections of s1.jpm .. s24.jpm, 11], sk [200 + 2k, 201 + 2k], s5.jpm missing:
// more files than the location reader keeps open, so that a few descriptors are soon used up.
constexpr uint32_t kSideFiles = 24, kMissingSideFile = 5;

std::string SideName(uint32_t k) {
    return "s" + std::to_string(k) + ".jpm";
}

Files ManySideFiles(std::vector<uint32_t> *widths) {
    Files f;
    LinkedFile main = {{10, 11}, {}, {{LinkedEntry::kOwnPage, 0, 0}}};
    *widths = {10};
    for (uint32_t k = 1; k <= kSideFiles; ++k) {
        const uint32_t first = 200 + 2 * k;
        f[SideName(k)] = sbtest::BuildLinkedFile(
            {{first, first + 1},
             {},
             {{LinkedEntry::kOwnPage, 0, 0}, {LinkedEntry::kOwnPage, 1, 0}}},
            {});
        main.locations.push_back(SideName(k));
        main.entries.push_back({LinkedEntry::kCollectionOf, 0, uint16_t(k)});
        if (k != kMissingSideFile) widths->insert(widths->end(), {first, first + 1});
    }
    main.entries.push_back({LinkedEntry::kOwnPage, 1, 0});
    widths->push_back(11);
    f["main.jpm"] = sbtest::BuildLinkedFile(main, f);
    f.erase(SideName(kMissingSideFile));
    return f;
}

// Runs a program with no descriptor open but the three standard ones and its descriptor limit
// set to limit; its output and errors together.
sbtest::ToolResult RunWithDescriptorLimit(int limit, const std::vector<std::string> &args) {
    sbtest::ToolResult result;
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return result;
    const long open_max = sysconf(_SC_OPEN_MAX);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
#ifdef SYS_close_range
        if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0u, 0) != 0)
#endif
            for (long fd = STDERR_FILENO + 1; fd < open_max; ++fd) close(int(fd));
        const rlimit r = {rlim_t(limit), rlim_t(limit)};
        if (setrlimit(RLIMIT_NOFILE, &r) == 0) execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    return result;
}

// Under a descriptor limit of a dozen or so a page number still means the document's page, and
// every run that renders says that s5.jpm was left out. With no descriptor left for any other
// file the run fails, naming the cause; no run ever renders another page.
TEST(JpmToPnmNesting, FewDescriptorsGiveTheRightPageOrNamedFailure) {
    // The tool's own: the three standard streams, the document and the output.
    constexpr int kToolDescriptors = 5, kFirstLimit = 12, kLastLimit = 20;
    std::vector<uint32_t> widths;
    const Files files = ManySideFiles(&widths);
    const sbtest::TempDir dir;
    for (const auto &[name, bytes] : files)
        ASSERT_TRUE(sbtest::WriteFileBytes(dir.File(name), bytes));
    const std::string out = dir.File("out.pnm");
    std::vector<int> limits = {kToolDescriptors};
    for (int limit = kFirstLimit; limit <= kLastLimit; ++limit) limits.push_back(limit);
    const size_t pages[] = {6, widths.size() / 2, widths.size() - 2, widths.size() - 1};
    for (const int limit : limits) {
        for (const size_t page : pages) {
            SCOPED_TRACE("ulimit -n " + std::to_string(limit) + ", page " + std::to_string(page));
            sbtest::RunTool("rm -f " + out);
            const sbtest::ToolResult r = RunWithDescriptorLimit(
                limit, {SB_JPMTOPNM, "-p", std::to_string(page), dir.File("main.jpm"), out});
            sbtest::Image image;
            if (limit == kToolDescriptors) {
                EXPECT_EQ(r.exit_code, 2) << r.output;
                EXPECT_NE(r.output.find("(" + dir.File(SideName(1)) + "): Too many open files"),
                          std::string::npos)
                    << r.output;
                EXPECT_EQ(r.output.find("left out"), std::string::npos) << r.output;
                EXPECT_FALSE(sbtest::ReadPnm(out, image));
                continue;
            }
            ASSERT_EQ(r.exit_code, 0) << r.output;
            ASSERT_TRUE(sbtest::ReadPnm(out, image));
            EXPECT_EQ(image.width, widths[page]);
            EXPECT_NE(r.output.find(LeftOut(SideName(kMissingSideFile)) + " (error "),
                      std::string::npos)
                << r.output;
        }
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

// A page that the source in sub/ holds by reference to "p.jpm" (its own folder's p.jpm), added
// to main.jpm by reference under "sub/src.jpm": main.jpm names sub/p.jpm and renders that page;
// a p.jpm beside main.jpm is another file, whose page never stands in for it. Where sub/p.jpm is
// missing the page cannot be read, and neither can the document that lists it. A source that
// names its file by a relative "file" URI cannot be named from main.jpm: the add is refused.
TEST(JpmToPnmNesting, PageHeldByReferenceInTheSourcesFolderRendersFromThere) {
    constexpr uint32_t kOwnWidth = 10, kSourceWidth = 30, kSubWidth = 40, kBesideWidth = 41;
    const std::vector<uint8_t> sub_page =
        sbtest::BuildLinkedFile({{kSubWidth}, {}, {{LinkedEntry::kOwnPage, 0, 0}}}, {});
    // Of the same layout: the locator that names sub/p.jpm's page would fit it as well.
    const std::vector<uint8_t> beside_page =
        sbtest::BuildLinkedFile({{kBesideWidth}, {}, {{LinkedEntry::kOwnPage, 0, 0}}}, {});
    auto source = [&](const std::string &spelled) {
        return sbtest::BuildLinkedFile(
            {{kSourceWidth},
             {spelled},
             {{LinkedEntry::kOwnPage, 0, 0}, {LinkedEntry::kPageOf, 0, 1}}},
            {{spelled, sub_page}});
    };
    struct Row {
        const char *name;
        const char *spelled;  // the source's location for its page's file
        bool in_sub, beside;  // sub/p.jpm and p.jpm beside main.jpm on disk
        int32_t add_rc;
        int exit_code;   // of page 1
        uint32_t width;  // of page 1
    } rows[] = {
        {"both files there", "p.jpm", true, true, 0, 0, kSubWidth},
        {"only sub/p.jpm there", "p.jpm", true, false, 0, 0, kSubWidth},
        {"only p.jpm beside main.jpm there", "p.jpm", false, true, 0, -JPM_ERR_READ_FAILED, 0},
        {"neither there", "p.jpm", false, false, 0, -JPM_ERR_READ_FAILED, 0},
        {"a relative file URI", "file:p.jpm", true, true, JPM_ERR_BAD_SOURCE_PAGE,
         -JPM_ERR_BAD_INDEX, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const sbtest::TempDir dir;
        const std::vector<uint8_t> src = source(r.spelled);
        toolstest::ReferenceAdds adds;
        adds.locations = {"sub/src.jpm"};
        adds.source_page = 1;
        adds.beside_source = {{r.spelled, sub_page}};
        // The reader that makes main.jpm serves the page's file under each name it could be
        // recorded by: what lies on disk decides what renders.
        adds.beside_target = {{"sub/p.jpm", sub_page}, {r.spelled, sub_page}};
        adds.rc = r.add_rc;
        const std::vector<uint8_t> main = toolstest::ReferencingDocument(
            sbtest::BuildLinkedFile({{kOwnWidth}, {}, {{LinkedEntry::kOwnPage, 0, 0}}}, {}), src,
            adds);
        ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("main.jpm"), main));
        ASSERT_EQ(sbtest::RunTool("mkdir " + dir.File("sub")).exit_code, 0);
        ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("sub/src.jpm"), src));
        if (r.in_sub) ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("sub/p.jpm"), sub_page));
        if (r.beside) ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("p.jpm"), beside_page));
        const std::string out = dir.File("out.pnm");
        for (uint32_t page : {0u, 1u}) {
            const sbtest::ToolResult result =
                sbtest::RunTool(std::string(SB_JPMTOPNM) + " -p " + std::to_string(page) + " " +
                                dir.File("main.jpm") + " " + out);
            const bool page_read = r.exit_code != -JPM_ERR_READ_FAILED;
            const int expected = page == 0 ? (page_read ? 0 : r.exit_code) : r.exit_code;
            EXPECT_EQ(result.exit_code, expected) << "page " << page << ": " << result.output;
            if (result.exit_code != 0 || expected != 0) continue;
            sbtest::Image image;
            ASSERT_TRUE(sbtest::ReadPnm(out, image));
            EXPECT_EQ(image.width, page == 0 ? kOwnWidth : r.width) << "page " << page;
        }
    }
}

}  // namespace
