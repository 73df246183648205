// jpmtopnm run as a user runs it, on pages made by korvane: a failed run leaves no output and
// an earlier output as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/images.h"
#include "support/tools.h"

namespace {

std::string Tool() {
    return SB_JPMTOPNM;
}

// The names in a folder, hidden ones included.
std::set<std::string> FolderNames(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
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
        EXPECT_EQ(FolderNames(work), std::set<std::string>{"out.pgm"});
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
    EXPECT_EQ(FolderNames(work), std::set<std::string>{"out.pgm"});
}

}  // namespace
