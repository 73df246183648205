// The main dialog over the real engine: Start converts a grey PGM and the project's two-page
// TIFF into PDF and JPM documents that outside tools read, and the next tick shows no box.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/desktop/control_ids.h"
#include "app/desktop/main_dialog.h"
#include "app/platform/headless_host.h"
#include "app/platform/string_table.h"
#include "desktop_fixture.h"
#include "engine/compress_main.h"
#include "support/images.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using namespace sbtest;

constexpr uint32_t kPageWidth = 400;
constexpr uint32_t kPageHeight = 300;
constexpr uint32_t kStripe = 20;
constexpr uint16_t kInk = 30;
constexpr uint16_t kPaper = 230;

// A light page with dark stripes, enough for the segmenter to find text and background.
std::string WriteGreyPage(const std::string &path) {
    Image img;
    img.Resize(kPageWidth, kPageHeight, 1);
    for (uint32_t y = 0; y < kPageHeight; ++y)
        for (uint32_t x = 0; x < kPageWidth; ++x)
            img.at(x, y, 0) = ((y / kStripe) % 2 && (x / kStripe) % 3 == 0) ? kInk : kPaper;
    EXPECT_TRUE(WritePnm(path, img));
    return path;
}

struct Conversion {
    int32_t jpm_out;
    const char *input;  // under the world's folder, or the sample when empty
    const char *output;
};

TEST(DesktopOverTheEngine, StartConvertsToPdfAndJpm) {
    SB_REQUIRE_TOOL("qpdf");
    const std::string sample = std::string(SB_SOURCE_DIR) + "/samples/two-pages.tif";
    for (const Conversion &c :
         {Conversion{0, "scan.pgm", "scan.pdf"}, Conversion{0, "", "two-pages.pdf"},
          Conversion{1, "scan.pgm", "scan.jpm"}, Conversion{1, "", "two-pages.jpm"}}) {
        desk::World w;
        std::string input = sample;
        if (*c.input) input = WriteGreyPage(w.dir.File(c.input));
        SettingsRecord r;
        r.jpm_out = c.jpm_out;
        r.log = w.dir.File("run.log");
        ASSERT_EQ(SaveSettings(w.store, r), 1);
        HeadlessHost host(kDialogMain);
        CSparrowworkerDlg dialog(&w.store, CompressMainCounted, w.paths);
        host.Open(dialog);
        ASSERT_TRUE(host.Select(kIdTabs, 0));
        ASSERT_TRUE(host.Type(kIdInputPath, input));
        ASSERT_TRUE(host.Select(kIdTabs, 1));
        ASSERT_TRUE(host.Click(kIdToFolder));
        ASSERT_TRUE(host.Type(kIdOutputFolder, w.dir.File("out")));
        ASSERT_TRUE(host.Click(kIdStart));
        dialog.WaitForWorker();
        host.Tick();
        EXPECT_TRUE(host.boxes.empty()) << c.output << ": " << host.boxes.front();
        const std::string out = w.dir.File("out/") + c.output;
        ASSERT_TRUE(fs::exists(out)) << c.output;
        const std::string pages = *c.input ? "1 pages" : "2 pages";
        const std::string log = fake::ReadText(r.log);
        EXPECT_NE(log.find("conv (0) " + pages), std::string::npos) << log;
        if (c.jpm_out) {
            const ToolResult kind = RunTool("file -b " + ShellQuote(out));
            EXPECT_NE(kind.output.find("JPEG 2000 Part 6"), std::string::npos) << kind.output;
        } else {
            EXPECT_EQ(RunTool("qpdf --check " + ShellQuote(out)).exit_code, 0) << c.output;
        }
        host.SendUserMessage(kMsgCloseRequest);
    }
}

}  // namespace
