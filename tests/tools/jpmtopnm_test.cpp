// jpmtopnm run as a user runs it, on pages made by korvane: a failed run leaves no output and
// an earlier output as it was; a page held by reference is read from the file its location
// names beside the document, and locations that lead elsewhere are refused with the location
// and the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jpm_document.h"
#include "support/counting_allocator.h"
#include "support/folder_listing.h"
#include "support/images.h"
#include "support/memory_files.h"
#include "support/tools.h"

namespace {

std::string Tool() {
    return SB_JPMTOPNM;
}

// A one-page JPM file made by korvane from a grey ramp of width x height, brighter by `shade`.
std::string MakePage(const sbtest::TempDir &dir, const std::string &name, uint32_t width,
                     uint32_t height, uint16_t shade) {
    sbtest::Image page;
    page.Resize(width, height, 1);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            page.at(x, y) = static_cast<uint16_t>(shade + (5 * x + 7 * y) % 64);
    const std::string pgm = dir.File(name + ".pgm"), jpm = dir.File(name + ".jpm");
    EXPECT_TRUE(sbtest::WritePnm(pgm, page));
    const sbtest::ToolResult r =
        sbtest::RunTool(std::string(SB_KORVANE) + " -quiet -i " + pgm + " -o " + jpm);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return jpm;
}

// Refusals before and after the rows start: the exit status is the library's code negated, the
// output that was there stays as it was, and no temporary is left beside it.
TEST(JpmToPnm, FailureLeavesNoOutput) {
    const sbtest::TempDir dir;
    const std::string page = MakePage(dir, "page", 40, 24, 100);
    const std::string not_jpm = dir.File("page.pgm");
    const struct {
        const char *name;
        std::string args;
        int exit_code;
        const char *says;
    } cases[] = {
        {"a page the file does not have", "-p 3 " + page, 5, "error -5"},
        {"a region outside the page", "-r 0,999,0,10 " + page, 19, "error -19"},
        {"an input that is no JPM file", not_jpm, 91, "error -91"},
    };
    constexpr char kEarlier[] = "the output of an earlier run\n";
    const std::string work = dir.File("work");
    std::filesystem::create_directory(work);
    const std::string out = work + "/out.pgm";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sbtest::WriteFileBytes(out, {kEarlier, kEarlier + sizeof kEarlier - 1}));
        const sbtest::ToolResult r = sbtest::RunTool(Tool() + " " + c.args + " " + out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(sbtest::Listing(work), std::vector<std::string>{"out.pgm"});
        const std::vector<uint8_t> kept = sbtest::ReadFileBytes(out);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), kEarlier);
    }
    // The same output written whole, with nothing beside it.
    const sbtest::ToolResult r = sbtest::RunTool(Tool() + " " + page + " " + out);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    sbtest::Image rendered;
    ASSERT_TRUE(sbtest::ReadPnm(out, rendered));
    EXPECT_EQ(rendered.width, 40u);
    EXPECT_EQ(rendered.height, 24u);
    EXPECT_EQ(sbtest::Listing(work), std::vector<std::string>{"out.pgm"});
}

// The document `first` with page 0 of `second` added as its page 1 by reference under
// `location`, exported through the public document calls.
std::vector<uint8_t> ReferencingDocument(const std::vector<uint8_t> &first,
                                         const std::vector<uint8_t> &second,
                                         const std::string &location) {
    sbtest::CountingAllocator alloc;
    sbtest::MemoryFiles target_files, source_files, exported;
    target_files.File("") = first;
    target_files.File(location) = second;
    source_files.File("") = second;
    JPM_Document *target = nullptr, *source = nullptr;
    auto start = [&](JPM_Document **doc, sbtest::MemoryFiles *files) {
        return JPM_Document_Start(doc, sbtest::CountingAllocator::JpmAlloc, &alloc,
                                  sbtest::CountingAllocator::JpmFree, &alloc,
                                  sbtest::MemoryFiles::JpmRead, files);
    };
    EXPECT_EQ(start(&target, &target_files), 0);
    EXPECT_EQ(start(&source, &source_files), 0);
    EXPECT_EQ(JPM_Document_Add_External_Page_As_Reference(target, source, location.c_str(), 0, 1),
              0);
    EXPECT_EQ(JPM_Document_Export_Document(target, sbtest::MemoryFiles::JpmWrite, &exported), 0);
    EXPECT_EQ(JPM_Document_End(&target), 0);
    EXPECT_EQ(JPM_Document_End(&source), 0);
    return exported.File("");
}

// Two pages of different content and, for each location under test, a document docs/main.jpm
// whose page 1 is held by reference. The tool runs from another folder, which holds a decoy
// of the referenced page's name, so a location read from the current folder shows.
class ReferencedPage : public testing::Test {
  protected:
    void SetUp() override {
        first_ = sbtest::ReadFileBytes(MakePage(dir_, "first", 40, 24, 40));
        second_ = sbtest::ReadFileBytes(MakePage(dir_, "second", 32, 20, 160));
        const std::vector<uint8_t> decoy = sbtest::ReadFileBytes(MakePage(dir_, "decoy", 8, 8, 0));
        for (const char *folder : {"docs", "docs/pages", "elsewhere"})
            std::filesystem::create_directory(dir_.File(folder));
        for (const char *copy : {"docs/second.jpm", "docs/pages/second.jpm", "outside.jpm"})
            ASSERT_TRUE(sbtest::WriteFileBytes(dir_.File(copy), second_));
        ASSERT_TRUE(sbtest::WriteFileBytes(dir_.File("elsewhere/second.jpm"), decoy));
        for (int page : {0, 1})
            expected_[page] = Render(dir_.File(page ? "second.jpm" : "first.jpm"), 0).bytes;
    }

    struct Run {
        sbtest::ToolResult result;
        std::vector<uint8_t> bytes;  // the output; empty when there is none
    };
    // jpmtopnm on page `page` of input, run from the folder "elsewhere".
    Run Render(const std::string &input, int page) {
        const std::string out = dir_.File("out.pnm");
        std::filesystem::remove(out);
        Run run;
        run.result = sbtest::RunTool("cd " + dir_.File("elsewhere") + " && " + Tool() + " -p " +
                                     std::to_string(page) + " " + input + " " + out);
        if (std::filesystem::exists(out)) run.bytes = sbtest::ReadFileBytes(out);
        return run;
    }
    // docs/main.jpm naming its page 1 by location.
    std::string Document(const std::string &location) {
        const std::string main = dir_.File("docs/main.jpm");
        EXPECT_TRUE(sbtest::WriteFileBytes(main, ReferencingDocument(first_, second_, location)));
        return main;
    }

    sbtest::TempDir dir_;
    std::vector<uint8_t> first_, second_;
    std::vector<uint8_t> expected_[2];
};

// Names read beside the document: plain relative names, sub-folders, ".." that stays inside,
// file: URLs with relative paths, percent-encoded. Both pages render as their own files do.
TEST_F(ReferencedPage, RelativeLocationsAreReadBesideTheDocument) {
    ASSERT_FALSE(expected_[0].empty());
    ASSERT_FALSE(expected_[1].empty());
    ASSERT_NE(expected_[0], expected_[1]);
    for (const char *location : {"second.jpm", "./second.jpm", "pages/second.jpm",
                                 "pages//../second.jpm", "file:second.jpm", "FILE:pages/second.jpm",
                                 "file:pages/sec%6Fnd%2Ejpm", "file:second.jpm#page"}) {
        SCOPED_TRACE(location);
        const std::string main = Document(location);
        for (int page : {0, 1}) {
            const Run run = Render(main, page);
            EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
            EXPECT_TRUE(run.bytes == expected_[page]) << "page " << page;
        }
    }
}

// Locations that are not opened, each with a file there that it would otherwise read, and
// files that are missing or not regular: the run fails with the library's code, names the
// location and the reason, and leaves no output.
TEST_F(ReferencedPage, OtherLocationsAreRefusedWithTheirReason) {
    const std::string absolute = std::filesystem::absolute(dir_.File("docs/second.jpm")).string();
    ASSERT_EQ(mkfifo(dir_.File("docs/fifo").c_str(), 0600), 0);
    const struct {
        std::string location;
        std::string says;
    } cases[] = {
        {absolute, "an absolute location is not opened"},
        {"file://" + absolute, "an absolute location is not opened"},
        {"file://localhost" + absolute, "an absolute location is not opened"},
        {"file:" + absolute, "an absolute location is not opened"},
        {"file://elsewhere/second.jpm", "a location on another host is not opened"},
        {"http://localhost/second.jpm", "the URL scheme \"http\" is not opened"},
        {"../outside.jpm", "leads out of the document's folder"},
        {"pages/../../outside.jpm", "leads out of the document's folder"},
        {"file:..%2Foutside.jpm", "leads out of the document's folder"},
        {"file:second%2.jpm", "a malformed percent-encoding"},
        {"file:second.jpm%", "a malformed percent-encoding"},
        {"file:second%00.jpm", "an encoded zero byte"},
        {"missing.jpm", "(" + dir_.File("docs/missing.jpm") + "): No such file or directory"},
        // A plain name is a file name, not a URL: its percent signs stay as they are.
        {"sec%6Fnd.jpm", "(" + dir_.File("docs/sec%6Fnd.jpm") + "): No such file or directory"},
        {"pages/..", "the location names no file"},
        {"pages", "not a regular file"},
        {"fifo", "not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.location);
        const std::string main = Document(c.location);
        for (int page : {0, 1}) {
            const Run run = Render(main, page);
            EXPECT_EQ(run.result.exit_code, -JPM_ERR_READ_FAILED) << run.result.output;
            EXPECT_NE(run.result.output.find("location \"" + c.location + "\""), std::string::npos)
                << run.result.output;
            EXPECT_NE(run.result.output.find(c.says), std::string::npos) << run.result.output;
            EXPECT_TRUE(run.bytes.empty()) << "page " << page;
        }
    }
}

}  // namespace
