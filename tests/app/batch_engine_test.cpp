// The batch driver over the real conversion engine, in temporary folders: what is written, what
// is logged and what happens to the inputs.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/batch_driver.h"
#include "app/platform.h"
#include "batch_run.h"
#include "engine/compress_main.h"
#include "engine/korvane_cli.h"
#include "support/folder_listing.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using batchtest::BatchOptions;
using batchtest::BatchRun;
using sbtest::TempDir;

constexpr uint32_t kWidth = 48, kHeight = 32;

// A one-page RGB TIFF with a gradient.
void WritePage(const std::string &path) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<uint8_t> row(kWidth * 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 5 + y);
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
    TIFFClose(t);
}

bool IsPdf(const std::string &path) {
    const auto bytes = sbtest::ReadFileBytes(path);
    return bytes.size() > 5 && std::string(bytes.begin(), bytes.begin() + 5) == "%PDF-";
}

using sbtest::Listing;

class BatchEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        g_abortFlag.store(0);
        in_ = dir_.File("in");
        out_ = dir_.File("out");
        move_ = dir_.File("moved");
        for (const std::string &d : {in_, out_, move_}) fs::create_directories(d);
    }
    BatchRun Run(const std::string &input, const std::string &out, const std::string &move,
                 const std::string &options, const BatchOptions &o = {}) {
        return batchtest::Batch(dir_, input, out, move, options, o, CompressMain);
    }
    TempDir dir_;
    std::string in_, out_, move_;
};

TEST_F(BatchEngine, ThreeFilesTheMiddleCorrupt) {
    WritePage(in_ + "/a.tif");
    sbtest::WriteFileBytes(in_ + "/b.tif", {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    WritePage(in_ + "/c.tif");
    const BatchRun r = Run(in_, out_, "", "-pdf6 -q 5");
    EXPECT_EQ(r.rc, kSrcErrTiffOpen - kEngineSourceOffset);
    EXPECT_TRUE(IsPdf(out_ + "/a.pdf"));
    EXPECT_TRUE(IsPdf(out_ + "/c.pdf"));
    EXPECT_EQ(Listing(out_), (std::vector<std::string>{"a.pdf", "c.pdf"}));
    EXPECT_EQ(r.log, "T conv (0) 1 pages \"" + in_ + "/a.tif\" to \"" + out_ + "/a.pdf\"\n" +
                         "T conv (error -10050 cannot open TIFF file) \"" + in_ + "/b.tif\" to \"" +
                         out_ + "/b.pdf\"\n" + "T conv (0) 1 pages \"" + in_ + "/c.tif\" to \"" +
                         out_ + "/c.pdf\"\n");
}

// Stops once file 2 has begun its rows: a few polls after the first output appeared.
std::string g_first_output;
int g_polls_after_first = 0;
int StopInSecondFile() {
    if (!fs::exists(g_first_output)) return 0;
    return ++g_polls_after_first > 3 ? 1 : 0;
}

TEST_F(BatchEngine, StopInTheSecondOfThree) {
    for (const char *name : {"a.tif", "b.tif", "c.tif"}) WritePage(in_ + "/" + name);
    sbtest::WriteFileBytes(out_ + "/b.pdf", {'o', 'l', 'd'});
    g_first_output = out_ + "/a.pdf";
    g_polls_after_first = 0;
    BatchOptions o;
    o.mode = kModeMove;
    o.overwrite_output = 1;
    o.abort_callback = StopInSecondFile;
    const BatchRun r = Run(in_, out_, move_, "-pdf6", o);
    EXPECT_EQ(r.rc, 0);
    // No partial output or temporary; the older output keeps its bytes; the stopped input and
    // the one never reached stay.
    EXPECT_EQ(Listing(out_), (std::vector<std::string>{"a.pdf", "b.pdf"}));
    EXPECT_EQ(sbtest::ReadFileBytes(out_ + "/b.pdf"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(Listing(in_), (std::vector<std::string>{"b.tif", "c.tif"}));
    EXPECT_EQ(Listing(move_), std::vector<std::string>{"a.tif"});
    EXPECT_EQ(r.log, "T conv (0) 1 pages \"" + in_ + "/a.tif\" to \"" + out_ + "/a.pdf\"\n" +
                         "T move (0) \"" + in_ + "/a.tif\" to \"" + move_ + "/a.tif\"\n" +
                         "T del  (0) removed uncomplete output file \"" + out_ + "/b.pdf\"\n" +
                         "T abort (0)\n");
}

TEST_F(BatchEngine, InputActionsAfterFailureAndSuccess) {
    struct Case {
        bool good;
        uint32_t mode;
        bool input_stays, moved;
    };
    const Case cases[] = {
        {true, kModeDelete, false, false},
        {false, kModeDelete, true, false},
        {true, kModeMove, false, true},
        {false, kModeMove, true, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string name = "f" + std::to_string(n++) + ".tif";
        const std::string input = in_ + "/" + name;
        if (c.good)
            WritePage(input);
        else
            sbtest::WriteFileBytes(input, {'x'});
        BatchOptions o;
        o.mode = c.mode;
        const BatchRun r = Run(input, out_, move_, "-pdf5", o);
        EXPECT_EQ(r.rc == 0, c.good) << name << " " << r.rc;
        EXPECT_EQ(fs::exists(input), c.input_stays) << name;
        EXPECT_EQ(fs::exists(move_ + "/" + name), c.moved) << name;
    }
}

TEST_F(BatchEngine, MovesAndOutputNames) {
    // Onto an existing name: never replaced, the input stays, kBatchErrMove.
    WritePage(in_ + "/a.b.tif");
    sbtest::WriteFileBytes(move_ + "/a.b.tif", {'k', 'e', 'e', 'p'});
    BatchOptions o;
    o.mode = kModeMove;
    BatchRun r = Run(in_ + "/a.b.tif", out_, move_, "-pdf6", o);
    EXPECT_EQ(r.rc, kBatchErrMove);
    EXPECT_EQ(sbtest::ReadFileBytes(move_ + "/a.b.tif"),
              (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(fs::exists(in_ + "/a.b.tif"));
    // Only the last dot of the name is the extension.
    EXPECT_TRUE(IsPdf(out_ + "/a.b.pdf"));
    // Onto the input itself: skipped and logged as moved.
    fs::remove(out_ + "/a.b.pdf");
    r = Run(in_ + "/a.b.tif", out_, in_, "-pdf6", o);
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(fs::exists(in_ + "/a.b.tif"));
    EXPECT_NE(r.log.find("T move (0) \"" + in_ + "/a.b.tif\" to \"" + in_ + "/a.b.tif\"\n"),
              std::string::npos)
        << r.log;
    // Input and output one file: refused before the engine runs, the input intact.
    const auto before = sbtest::ReadFileBytes(in_ + "/a.b.tif");
    o.mode = kModeKeep;
    o.overwrite_output = 1;
    r = Run(in_ + "/a.b.tif", in_ + "/a.b.tif", "", "-pdf6", o);
    EXPECT_EQ(r.rc, kBatchErrOutput);
    EXPECT_EQ(sbtest::ReadFileBytes(in_ + "/a.b.tif"), before);
    EXPECT_EQ(Listing(in_), std::vector<std::string>{"a.b.tif"});
}

}  // namespace
