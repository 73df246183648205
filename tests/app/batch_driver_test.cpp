// The batch driver over a stand-in engine, in temporary folders.
#include "app/batch_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/platform.h"
#include "batch_run.h"
#include "fake_engine.h"
#include "support/tools.h"

namespace {

using sbtest::TempDir;
namespace fs = std::filesystem;

using batchtest::BatchRun;

BatchRun Batch(const TempDir &dir, const std::string &input, const std::string &out,
               const std::string &move, const std::string &options, uint32_t mode,
               int overwrite_output = 0, int overwrite_move = 0, int beside = 0, int recurse = 0) {
    batchtest::BatchOptions o;
    o.mode = mode;
    o.overwrite_output = overwrite_output;
    o.overwrite_move = overwrite_move;
    o.beside = beside;
    o.recurse = recurse;
    return batchtest::Batch(dir, input, out, move, options, o, fake::Engine);
}

class BatchDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both values are globals that outlive a test; a stop request or call count left by an
        // earlier one would otherwise carry over into this one.
        g_abortFlag.store(0);
        fake::g_calls = 0;
        // The three folders are siblings, so a walk of in_ does not meet the outputs or the moved
        // files.
        in_ = dir_.File("in");
        out_ = dir_.File("out");
        move_ = dir_.File("moved");
        fs::create_directories(in_);
        fs::create_directories(out_);
        fs::create_directories(move_);
    }
    TempDir dir_;
    std::string in_, out_, move_;
};

TEST(BatchNames, OptionsNamesAndKinds) {
    // Runs of blanks and tabs count as one separator and the trailing blank adds no empty entry.
    // "-q 6" becomes two entries, while "-pdf5" stays one.
    const std::vector<std::string> split = SplitOptions("-c  -q 6\t-pdf5 ");
    EXPECT_EQ(split, (std::vector<std::string>{"-c", "-q", "6", "-pdf5"}));
    EXPECT_TRUE(SplitOptions("   ").empty());
    struct Name {
        const char *folder, *name;
        int jpm;
        const char *expected;
    };
    // The extension is cut at the last dot, so "a.b.tif" gives "a.b.pdf". A trailing slash is not
    // doubled, an empty folder adds no leading slash, and a name without a dot gets no extension
    // at all.
    const Name names[] = {
        {"/scans/out", "a.b.tif", 0, "/scans/out/a.b.pdf"},
        {"/scans/out/", "a.tif", 1, "/scans/out/a.jpm"},
        {"", "a.tif", 0, "a.pdf"},
        {"/d.v2", "noext", 0, "/d.v2/noext"},  // only the last element's dot counts
    };
    for (const Name &n : names)
        EXPECT_EQ(MakeOutputName(n.folder, n.name, n.jpm), n.expected) << n.name;
    struct Kind {
        const char *path;
        uint32_t mode;
        int accepted;
    };
    // Case is ignored in "a.TIF", yet "a.tiff" is refused even with nothing skipped. Each skip bit
    // affects its own kind: skipping TIFF still lets "a.bmp" in. In "d.tif/a" the dot belongs to
    // the folder, so the file has no extension.
    const Kind kinds[] = {
        {"a.TIF", 0, 1},
        {"a.tif", kModeSkipTiff, 0},
        {"a.bmp", kModeSkipTiff, 1},
        {"a.bmp", kModeSkipBmp, 0},
        {"a.jpg", kModeSkipJpeg, 0},
        {"a.pgm", kModeSkipPnm, 0},
        {"a.ppm", 0, 1},
        {"a.tiff", 0, 0},
        {"a", 0, 0},
        {"d.tif/a", 0, 0},
    };
    for (const Kind &k : kinds) EXPECT_EQ(IsAcceptedInput(k.path, k.mode), k.accepted) << k.path;
    // The texts begin with a blank because they follow the number directly in a log line, as in
    // "(error -71 cannot write/overwrite output data)". Codes without a text give an empty string,
    // not a null pointer.
    EXPECT_STREQ(ResultText(kBatchErrOutput), " cannot write/overwrite output data");
    EXPECT_STREQ(ResultText(-19999), " unspecified error from image reading");
    EXPECT_STREQ(ResultText(0), "");
    EXPECT_STREQ(ResultText(-12345), "");
}

TEST_F(BatchDriver, ThreeFilesTheMiddleCorrupt) {
    fake::WriteText(in_ + "/a.tif", "page a");
    fake::WriteText(in_ + "/b.tif", "corrupt");
    fake::WriteText(in_ + "/c.jpg", "page c");
    fake::WriteText(in_ + "/notes.txt", "not an image");
    fake::WriteText(in_ + "/.hidden.tif", "hidden");
    const BatchRun r = Batch(dir_, in_, out_, "", "-pdf6 -q 5", kModeKeep);
    // The failure of b.tif is still the run's result although c.jpg converts after it.
    EXPECT_EQ(r.rc, fake::kReadFailure);
    EXPECT_EQ(fake::ReadText(out_ + "/a.pdf"), "page a");
    EXPECT_FALSE(fs::exists(out_ + "/b.pdf"));
    EXPECT_EQ(fake::ReadText(out_ + "/c.pdf"), "page c");
    // Five files but three calls: the .txt file and the dot file are passed over before the
    // engine, and leave no log line either.
    EXPECT_EQ(fake::g_calls, 3);
    const std::string expected =
        "T conv (0) 2 pages \"" + in_ + "/a.tif\" to \"" + out_ + "/a.pdf\"\n" +
        "T conv (error -10005 cannot read image file) \"" + in_ + "/b.tif\" to \"" + out_ +
        "/b.pdf\"\n" + "T conv (0) 2 pages \"" + in_ + "/c.jpg\" to \"" + out_ + "/c.pdf\"\n";
    EXPECT_EQ(r.log, expected);
}

TEST_F(BatchDriver, StopInTheSecondOfThree) {
    fake::WriteText(in_ + "/a.tif", "page a");
    fake::WriteText(in_ + "/b.tif", "stop");
    fake::WriteText(in_ + "/c.tif", "page c");
    fake::WriteText(out_ + "/b.jpm", "older output");
    // Without a -pdf option the outputs are named .jpm. Overwrite is on, so the older b.jpm does
    // not itself get the second file refused.
    const BatchRun r = Batch(dir_, in_, out_, move_, "-q 5", kModeMove, 1);
    // A stop is not an error: the run returns 0 and only the log's last lines tell of it.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(fake::ReadText(out_ + "/b.jpm"), "older output");
    EXPECT_FALSE(fs::exists(out_ + "/b.jpm.part"));
    EXPECT_FALSE(fs::exists(out_ + "/c.jpm"));
    EXPECT_TRUE(fs::exists(in_ + "/b.tif"));
    EXPECT_TRUE(fs::exists(in_ + "/c.tif"));
    // The move follows each conversion directly, so a.tif has already gone when the stop comes in
    // b.tif.
    EXPECT_TRUE(fs::exists(move_ + "/a.tif"));
    EXPECT_EQ(fake::g_calls, 2);
    const std::string tail =
        "T del  (0) removed uncomplete output file \"" + out_ + "/b.jpm\"\nT abort (0)\n";
    // A log shorter than the tail would make the unsigned subtraction below wrap around and substr
    // throw, so the test has to end here.
    ASSERT_GE(r.log.size(), tail.size());
    EXPECT_EQ(r.log.substr(r.log.size() - tail.size()), tail);
}

TEST_F(BatchDriver, InputActionsAfterSuccessAndFailure) {
    struct Case {
        const char *content;
        uint32_t mode;
        bool input_stays, moved;
        int rc;
    };
    // Delete and move act only after a successful conversion; the two "corrupt" rows keep their
    // input and return the engine's own code.
    const Case cases[] = {
        {"page", kModeDelete, false, false, 0},
        {"corrupt", kModeDelete, true, false, fake::kReadFailure},
        {"page", kModeMove, false, true, 0},
        {"corrupt", kModeMove, true, false, fake::kReadFailure},
        {"page", kModeKeep, true, false, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A new name for each row (f0.tif, f1.tif and so on) keeps an output of an earlier row
        // from being refused as already existing, since overwrite is off.
        const std::string name = "f" + std::to_string(n++) + ".tif";
        fake::WriteText(in_ + "/" + name, c.content);
        const BatchRun r = Batch(dir_, in_ + "/" + name, out_, move_, "-pdf", c.mode);
        EXPECT_EQ(r.rc, c.rc) << name;
        EXPECT_EQ(fs::exists(in_ + "/" + name), c.input_stays) << name;
        EXPECT_EQ(fs::exists(move_ + "/" + name), c.moved) << name;
        if (c.mode == kModeDelete && c.rc == 0)
            EXPECT_NE(r.log.find("T del  (0) \"" + in_ + "/" + name + "\"\n"), std::string::npos);
    }
}

TEST_F(BatchDriver, MovesNeverReplace) {
    fake::WriteText(in_ + "/a.tif", "page a");
    fake::WriteText(move_ + "/a.tif", "already there");
    BatchRun r = Batch(dir_, in_ + "/a.tif", out_, move_, "-pdf", kModeMove);
    EXPECT_EQ(r.rc, kBatchErrMove);
    EXPECT_EQ(fake::ReadText(move_ + "/a.tif"), "already there");
    EXPECT_EQ(fake::ReadText(in_ + "/a.tif"), "page a");
    EXPECT_NE(r.log.find("move (error -5004 cannot move file"), std::string::npos);
    // With the move target's overwrite on, the input is renamed over the old file.
    fs::remove(out_ + "/a.pdf");
    // The last two arguments leave output overwrite off and turn move overwrite on. That is why
    // the first run's a.pdf had to go: it would have stopped this run before the move.
    r = Batch(dir_, in_ + "/a.tif", out_, move_, "-pdf", kModeMove, 0, 1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(fake::ReadText(move_ + "/a.tif"), "page a");
    // A move onto the input itself leaves it in place and is logged as done.
    fake::WriteText(in_ + "/b.tif", "page b");
    r = Batch(dir_, in_ + "/b.tif", out_, in_, "-pdf", kModeMove);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(fake::ReadText(in_ + "/b.tif"), "page b");
    EXPECT_NE(r.log.find("move (0) \"" + in_ + "/b.tif\" to \"" + in_ + "/b.tif\""),
              std::string::npos);
    // MovePath reports failure as an errno value, not as a batch code. Its target here is the
    // output of the run just above, and false forbids replacing it.
    EXPECT_EQ(MovePath(in_ + "/b.tif", out_ + "/b.pdf", false), EEXIST);
}

TEST_F(BatchDriver, OutputsThatMayNotBeWritten) {
    fake::WriteText(in_ + "/a.tif", "page a");
    fake::WriteText(out_ + "/a.pdf", "older");
    // An existing output without overwrite: refused, the input stays.
    BatchRun r = Batch(dir_, in_ + "/a.tif", out_, move_, "-pdf5", kModeDelete);
    EXPECT_EQ(r.rc, kBatchErrOutput);
    EXPECT_EQ(r.log, "T conv (error -71 cannot write/overwrite output data) \"" + in_ +
                         "/a.tif\" to \"" + out_ + "/a.pdf\"\n");
    EXPECT_TRUE(fs::exists(in_ + "/a.tif"));
    EXPECT_EQ(fake::ReadText(out_ + "/a.pdf"), "older");
    // Output and input one file, even with overwrite on (here through a hard link).
    ASSERT_EQ(link((in_ + "/a.tif").c_str(), (out_ + "/same.pdf").c_str()), 0);
    r = Batch(dir_, in_ + "/a.tif", out_ + "/same.pdf", move_, "-pdf5", kModeKeep, 1);
    EXPECT_EQ(r.rc, kBatchErrOutput);
    // An input without an extension, outputs beside the inputs: its own name is its output.
    fake::WriteText(in_ + "/plain", "page");
    // The arguments after the mode are output overwrite on, move overwrite off and beside on. With
    // no dot to replace, the output name comes out as the input's own path.
    r = Batch(dir_, in_ + "/plain", "", move_, "-pdf5", kModeKeep, 1, 0, 1);
    EXPECT_EQ(r.rc, kBatchErrOutput);
    EXPECT_EQ(fake::ReadText(in_ + "/plain"), "page");
    // The count covers all three runs above: each refusal came before the engine was called.
    EXPECT_EQ(fake::g_calls, 0);
    // Missing input.
    EXPECT_EQ(Batch(dir_, in_ + "/none.tif", out_, move_, "", kModeKeep).rc, kBatchErrInput);
}

// Engines refusing the output: with the system's reason in errno, and without touching errno.
int RefusedForSpace(int, const char *const *, int (*)(void), EnginePageCounts *) {
    // The driver turns this value into the text "No space left on device" on the second log line.
    errno = ENOSPC;
    return kBatchErrOutput;
}

int RefusedWithoutReason(int, const char *const *, int (*)(void), EnginePageCounts *) {
    return kBatchErrOutput;
}

// The engine's reason for an output failure follows the log line on a tab-led line; a stale
// errno from before the call gives none.
TEST_F(BatchDriver, OutputFailureReasons) {
    fake::WriteText(in_ + "/a.tif", "page a");
    const std::string line = "T conv (error -71 cannot write/overwrite output data) \"" + in_ +
                             "/a.tif\" to \"" + out_ + "/a.pdf\"\n";
    BatchRun r = batchtest::Batch(dir_, in_ + "/a.tif", out_, move_, "-pdf5", {}, RefusedForSpace);
    EXPECT_EQ(r.rc, kBatchErrOutput);
    EXPECT_EQ(r.log, line + "\tNo space left on device\n");
    // If the driver did not clear errno before calling the engine, this value would show up as a
    // false reason under the log line.
    errno = EIO;
    r = batchtest::Batch(dir_, in_ + "/a.tif", out_, move_, "-pdf5", {}, RefusedWithoutReason);
    EXPECT_EQ(r.rc, kBatchErrOutput);
    EXPECT_EQ(r.log, line);
    EXPECT_TRUE(fs::exists(in_ + "/a.tif"));
}

TEST_F(BatchDriver, BesideTheInputsAndFolderWalk) {
    fake::WriteText(in_ + "/a.b.tif", "page");
    // The output folder is empty and beside is on, so a.b.pdf lands next to a.b.tif.
    BatchRun r = Batch(dir_, in_ + "/a.b.tif", "", "", "-pdf6", kModeKeep, 0, 0, 1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(fake::ReadText(in_ + "/a.b.pdf"), "page");
    // Subfolders are walked only when asked; links to folders never.
    fs::create_directories(in_ + "/sub");
    fake::WriteText(in_ + "/sub/s.pgm", "sub page");
    fs::create_directory_symlink(in_ + "/sub", in_ + "/link");
    fs::create_symlink(in_ + "/a.b.tif", in_ + "/filelink.tif");
    r = Batch(dir_, in_, out_, "", "", kModeKeep);
    EXPECT_FALSE(fs::exists(out_ + "/sub"));
    // A link to a file is taken as an input under the link's own name, unlike a link to a folder.
    EXPECT_TRUE(fs::exists(out_ + "/filelink.jpm"));
    // Output overwrite has to be on because the walk before left a.b.jpm and filelink.jpm;
    // refusing those would make the result nonzero. The last argument turns recursion on.
    r = Batch(dir_, in_, out_, "", "", kModeKeep, 1, 0, 0, 1);
    EXPECT_EQ(r.rc, 0);
    // The subfolder is repeated under the output folder, and the driver makes it, since it did not
    // exist after the first walk.
    EXPECT_EQ(fake::ReadText(out_ + "/sub/s.jpm"), "sub page");
    // Following the link would convert s.pgm a second time, into out/link.
    EXPECT_FALSE(fs::exists(out_ + "/link"));
}

}  // namespace
