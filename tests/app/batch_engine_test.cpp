// The batch driver over the real conversion engine, in temporary folders: what is written, what
// is logged and what happens to the inputs.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <tiffio.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/batch_driver.h"
#include "app/platform.h"
#include "batch_run.h"
#include "engine/compress_main.h"
#include "engine/korvane_cli.h"
#include "support/folder_listing.h"
#include "support/images.h"
#include "support/tiff_pages.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using batchtest::BatchOptions;
using batchtest::BatchRun;
using sbtest::TempDir;
using sbtest::TiffPage;
using sbtest::WriteTiff;

constexpr uint32_t kWidth = 48, kHeight = 32;

// A one-page RGB TIFF with a gradient.
void WritePage(const std::string &path) {
    WriteTiff(path, {{kWidth, kHeight}});
}

// Where the directory of page `page` (from 0) begins.
uint64_t DirectoryOffset(const std::string &path, uint16_t page) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) return 0;
    const uint64_t at = TIFFSetDirectory(t, page) ? TIFFCurrentDirOffset(t) : 0;
    TIFFClose(t);
    return at;
}

// The pages of a PDF as pdfinfo sees them: width and height in points.
std::vector<std::pair<double, double>> PdfPageSizes(const std::string &pdf) {
    const std::string info =
        sbtest::RunTool("pdfinfo -f 1 -l 9999 " + sbtest::ShellQuote(pdf)).output;
    std::vector<std::pair<double, double>> sizes;
    for (size_t at = info.find(" size: "); at != std::string::npos;
         at = info.find(" size: ", at + 1)) {
        double w = 0, h = 0;
        if (std::sscanf(info.c_str() + at, " size: %lf x %lf", &w, &h) == 2)
            sizes.push_back({w, h});
    }
    return sizes;
}

// The page sizes in points of pages without a stated resolution, which the engine takes at its
// default of 300 dpi.
std::vector<std::pair<double, double>> PointSizes(const std::vector<TiffPage> &pages) {
    constexpr double kPointsPerInch = 72, kDefaultDpi = 300;
    std::vector<std::pair<double, double>> sizes;
    for (const TiffPage &p : pages)
        sizes.push_back(
            {p.width * kPointsPerInch / kDefaultDpi, p.height * kPointsPerInch / kDefaultDpi});
    return sizes;
}

bool SameSizes(const std::vector<std::pair<double, double>> &a,
               const std::vector<std::pair<double, double>> &b) {
    constexpr double kTolerance = 0.01;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i].first - b[i].first) > kTolerance ||
            std::abs(a[i].second - b[i].second) > kTolerance)
            return false;
    return true;
}

// Everything under a folder, links not followed: a file by its bytes, a folder, a link by its
// target.
using Tree = std::map<std::string, std::string>;
Tree Snapshot(const std::string &root) {
    Tree tree;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        const std::string path = e.path().string();
        if (e.is_symlink()) {
            tree[path] = "link " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            tree[path] = "folder";
        } else {
            const auto bytes = sbtest::ReadFileBytes(path);
            tree[path] = "file " + std::string(bytes.begin(), bytes.end());
        }
    }
    return tree;
}

// An input as the user had it: its pages, where its output goes, and in move mode where it goes.
struct Scan {
    std::string path, output, moved_to;
    std::vector<TiffPage> pages;
};

// Every scan that left its place has a whole output, every page of it (by size), and in move
// mode arrived whole where it was moved; every other file that was there is as it was, but for
// the outputs and move targets of the scans; nothing else appeared but the folders that hold
// those.
void ExpectNothingLost(const Tree &before, const Tree &after, const std::vector<Scan> &scans) {
    std::set<std::string> allowed;
    for (const Scan &s : scans) {
        SCOPED_TRACE(s.path);
        allowed.insert(s.output);
        const auto now = after.find(s.path);
        if (now != after.end() && now->second == before.at(s.path)) continue;
        EXPECT_EQ(now, after.end()) << "changed in place";
        EXPECT_TRUE(SameSizes(PdfPageSizes(s.output), PointSizes(s.pages)))
            << "its output lacks pages";
        allowed.insert(s.path);
        if (s.moved_to.empty()) continue;
        allowed.insert(s.moved_to);
        const auto moved = after.find(s.moved_to);
        EXPECT_TRUE(moved != after.end() && moved->second == before.at(s.path))
            << "not whole at " << s.moved_to;
    }
    const auto holds_allowed = [&](const std::string &folder) {
        for (const std::string &a : allowed)
            if (a.rfind(folder + "/", 0) == 0) return true;
        return false;
    };
    for (const auto &[path, content] : before) {
        if (allowed.count(path) != 0) continue;
        const auto now = after.find(path);
        EXPECT_TRUE(now != after.end() && now->second == content) << path << " changed";
    }
    for (const auto &[path, content] : after)
        if (before.count(path) == 0 && allowed.count(path) == 0)
            EXPECT_TRUE(content == "folder" && holds_allowed(path)) << path << " appeared";
}

// A tmpfs mounted on a new folder, a file system of its own for moves across file systems. The
// mount is made in a mount namespace of the test's own where one can be made, so that it is seen
// nowhere else and goes with the process; it is taken down at the end.
class TmpfsMount {
  public:
    TmpfsMount(const std::string &path, const char *options) : path_(path) {
        fs::create_directories(path);
        if (!g_namespace_tried) {
            g_namespace_tried = true;
            if (unshare(CLONE_NEWNS) == 0)
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        }
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
    }
    ~TmpfsMount() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;
    bool mounted() const { return mounted_; }

  private:
    static inline bool g_namespace_tried = false;
    std::string path_;
    bool mounted_ = false;
};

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
        return batchtest::Batch(dir_, input, out, move, options, o, CompressMainCounted);
    }
    // Fresh input, output and move folders of a table row under the test's folder.
    struct Folders {
        std::string root, in, out, moved;
    };
    Folders Fresh(const std::string &name) {
        const std::string root = dir_.File(name);
        Folders f{root, root + "/in", root + "/out", root + "/moved"};
        for (const std::string &d : {f.in, f.out, f.moved}) fs::create_directories(d);
        return f;
    }
    // Runs a row and checks that no scan was lost and nothing outside its folders changed.
    BatchRun Audited(const std::vector<Scan> &scans, const std::string &input,
                     const std::string &out, const std::string &move, const std::string &options,
                     const BatchOptions &o) {
        const Tree before = Snapshot(dir_.path());
        const BatchRun r = Run(input, out, move, options, o);
        ExpectNothingLost(before, Snapshot(dir_.path()), scans);
        return r;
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

// With "-skip" an input whose pages the output lacks stays where it is in delete and move mode:
// a TIFF cut inside its last page's directory, and one with a page the engine cannot read. The
// conversion line says what was left out.
TEST_F(BatchEngine, PagesLeftOutKeepTheInput) {
    SB_REQUIRE_TOOL("pdfinfo");
    const TiffPage a{48, 32}, b{40, 30}, c{56, 36}, unreadable{40, 30, 2};
    struct Case {
        const char *what;
        std::vector<TiffPage> pages;
        uint16_t cut_at;  // the page (from 0) whose directory the file is cut at; 0: not cut
        uint32_t mode;
        std::vector<TiffPage> written;
        const char *left_out;
    };
    const Case cases[] = {
        {"cut, delete", {a, b, c}, 2, kModeDelete, {a, b}, "any after page 2"},
        {"cut, move", {a, b, c}, 2, kModeMove, {a, b}, "any after page 2"},
        {"cut, keep", {a, b, c}, 2, kModeKeep, {a, b}, "any after page 2"},
        {"unreadable page, delete", {a, unreadable, c}, 0, kModeDelete, {a, c}, "1"},
        {"unreadable page, move", {a, unreadable, c}, 0, kModeMove, {a, c}, "1"},
        {"both, delete", {a, unreadable, c, b}, 3, kModeDelete, {a, c}, "1 and any after page 3"},
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const Folders f = Fresh("r" + std::to_string(n++));
        const std::string input = f.in + "/scan.tif", output = f.out + "/scan.pdf";
        WriteTiff(input, k.pages);
        if (k.cut_at != 0) fs::resize_file(input, DirectoryOffset(input, k.cut_at));
        BatchOptions o;
        o.mode = k.mode;
        const std::string moved = k.mode == kModeMove ? f.moved + "/scan.tif" : "";
        const BatchRun r = Audited({{input, output, moved, k.pages}}, f.in, f.out, f.moved,
                                   "-pdf6 -skip -quiet", o);
        EXPECT_TRUE(fs::exists(input));
        EXPECT_TRUE(SameSizes(PdfPageSizes(output), PointSizes(k.written)));
        std::string action;
        int rc = 0;
        if (k.mode == kModeMove) {
            action =
                "T move (error -5004 cannot move file \"" + input + "\" to \"" + moved + "\")\n";
            rc = kBatchErrMove;
        } else if (k.mode == kModeDelete) {
            action = "T del  (error -5003 cannot delete \"" + input + "\")\n";
            rc = kBatchErrDelete;
        }
        EXPECT_EQ(r.rc, rc);
        EXPECT_EQ(r.log, "T conv (0) 2 pages, " + std::string(k.left_out) + " left out \"" + input +
                             "\" to \"" + output + "\"\n" + action);
    }
}

// Two inputs with one output name: the first one's output is never replaced by the second,
// overwrite or not; an output there before the run is.
TEST_F(BatchEngine, OneOutputNameForTwoInputs) {
    SB_REQUIRE_TOOL("pdfinfo");
    const Folders f = Fresh("r");
    sbtest::Image grey;
    grey.Resize(40, 30, 1);
    for (size_t i = 0; i < grey.samples.size(); ++i)
        grey.samples[i] = static_cast<uint16_t>(i % 251);
    ASSERT_TRUE(sbtest::WritePnm(f.in + "/a.pgm", grey));
    WriteTiff(f.in + "/a.tif", {{48, 32}});
    sbtest::WriteFileBytes(f.out + "/a.pdf", {'o', 'l', 'd'});
    BatchOptions o;
    o.mode = kModeDelete;
    o.overwrite_output = 1;
    const std::string output = f.out + "/a.pdf";
    const BatchRun r = Audited(
        {{f.in + "/a.pgm", output, "", {{40, 30}}}, {f.in + "/a.tif", output, "", {{48, 32}}}},
        f.in, f.out, "", "-pdf6 -quiet", o);
    EXPECT_EQ(r.rc, kBatchErrOutput);
    EXPECT_EQ(Listing(f.in), std::vector<std::string>{"a.tif"});
    EXPECT_EQ(r.log, "T conv (0) 1 pages \"" + f.in + "/a.pgm\" to \"" + output + "\"\n" +
                         "T del  (0) \"" + f.in + "/a.pgm\"\n" +
                         "T conv (error -71 cannot write/overwrite output data) \"" + f.in +
                         "/a.tif\" to \"" + output + "\"\n" +
                         "\tThe output was written from another input in this run.\n");
}

// Moves into a folder on another file system: copied beside the target, flushed and renamed
// into place before the input goes; a copy that finds no room leaves the old target and the input.
TEST_F(BatchEngine, MovesOntoAnotherFileSystem) {
    SB_REQUIRE_TOOL("pdfinfo");
    constexpr const char *kRoomy = "size=1m", *kCramped = "size=16k";
    TmpfsMount roomy(dir_.File("roomy"), kRoomy), cramped(dir_.File("cramped"), kCramped);
    if (!roomy.mounted() || !cramped.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Case {
        const char *what;
        const char *folder;
        bool old_target;
        std::vector<TiffPage> pages;  // the cramped one's does not fit
        bool moved;
    };
    const Case cases[] = {
        {"over an old target", "roomy", true, {{48, 32}}, true},
        {"to a new name", "roomy", false, {{48, 32}}, true},
        {"without room", "cramped", true, {{160, 120}}, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Folders f = Fresh("r" + std::to_string(n));
        const std::string name = "s" + std::to_string(n++) + ".tif";
        const std::string input = f.in + "/" + name,
                          output = f.out + "/" + name.substr(0, 2) + ".pdf";
        const std::string target = dir_.File(c.folder) + "/" + name;
        WriteTiff(input, c.pages);
        if (c.old_target) sbtest::WriteFileBytes(target, {'o', 'l', 'd'});
        BatchOptions o;
        o.mode = kModeMove;
        o.overwrite_move = 1;
        const BatchRun r = Audited({{input, output, target, c.pages}}, input, f.out,
                                   dir_.File(c.folder), "-pdf6 -quiet", o);
        EXPECT_EQ(r.rc, c.moved ? 0 : kBatchErrMove);
        EXPECT_EQ(fs::exists(input), !c.moved);
        const std::string move_line =
            c.moved
                ? "T move (0) \"" + input + "\" to \"" + target + "\"\n"
                : "T move (error -5004 cannot move file \"" + input + "\" to \"" + target + "\")\n";
        EXPECT_EQ(r.log,
                  "T conv (0) 1 pages \"" + input + "\" to \"" + output + "\"\n" + move_line);
    }
}

// A move path that names no folder takes no input: a link to a folder is one, a missing folder
// and a move subfolder that a file blocks are not. Every input of the walk stays then.
TEST_F(BatchEngine, MovePathsThatAreNoFolder) {
    SB_REQUIRE_TOOL("pdfinfo");
    struct Case {
        const char *what;
        const char *move;  // under the row's folder
        bool recurse;      // the inputs in a subfolder "sub", the move subfolder a file
        bool moved;
    };
    const Case cases[] = {
        {"a link to the move folder", "link", false, true},
        {"a missing move folder", "missing", false, false},
        {"a move subfolder blocked by a file", "moved", true, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Folders f = Fresh("r" + std::to_string(n++));
        fs::create_directory_symlink(f.moved, f.root + "/link");
        const std::string sub = c.recurse ? "/sub" : "";
        fs::create_directories(f.in + sub);
        if (c.recurse) sbtest::WriteFileBytes(f.moved + sub, {'k', 'e', 'e', 'p'});
        std::vector<Scan> scans;
        std::string expected;
        const std::string move = f.root + "/" + c.move;
        for (const char *stem : {"a", "b"}) {
            const std::string input = f.in + sub + "/" + stem + ".tif";
            const std::string output = f.out + sub + "/" + stem + ".pdf";
            const std::string target = move + sub + "/" + stem + ".tif";
            WriteTiff(input, {{48, 32}});
            scans.push_back(
                {input, output, c.moved ? f.moved + "/" + stem + ".tif" : "", {{48, 32}}});
            expected += "T conv (0) 1 pages \"" + input + "\" to \"" + output + "\"\n";
            expected += c.moved ? "T move (0) \"" + input + "\" to \"" + target + "\"\n"
                                : "T move (error -5004 cannot move file \"" + input + "\" to \"" +
                                      target + "\")\n";
        }
        BatchOptions o;
        o.mode = kModeMove;
        o.overwrite_move = 1;
        o.recurse = c.recurse;
        const BatchRun r = Audited(scans, f.in, f.out, move, "-pdf6 -quiet", o);
        EXPECT_EQ(r.rc, c.moved ? 0 : kBatchErrMove);
        EXPECT_EQ(r.log, expected);
    }
}

// A walk whose output path names no folder writes nothing there and keeps every input: a
// missing output folder, a file given as the output folder, and a file with a subfolder's name
// in the output folder of a recursive walk.
TEST_F(BatchEngine, OutputPathsThatAreNoFolder) {
    SB_REQUIRE_TOOL("pdfinfo");
    struct Case {
        const char *what;
        const char *out;  // under the row's folder
        bool file;        // the output path is a file
        bool recurse;     // the inputs in a subfolder "sub", the output subfolder a file
        const char *reason;
    };
    const Case cases[] = {
        {"a missing output folder", "missing", false, false, "No such file or directory"},
        {"a file as the output folder", "file", true, false, "Not a directory"},
        {"a file as an output subfolder", "out", false, true, "Not a directory"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Folders f = Fresh("r" + std::to_string(n++));
        const std::string sub = c.recurse ? "/sub" : "";
        const std::string out = f.root + "/" + c.out;
        fs::create_directories(f.in + sub);
        if (c.file) sbtest::WriteFileBytes(out, {'k', 'e', 'e', 'p'});
        if (c.recurse) sbtest::WriteFileBytes(out + sub, {'k', 'e', 'e', 'p'});
        std::vector<Scan> scans;
        std::string expected;
        for (const char *stem : {"a", "b"}) {
            const std::string input = f.in + sub + "/" + stem + ".tif";
            const std::string output = out + sub + "/" + stem + ".pdf";
            WriteTiff(input, {{48, 32}});
            scans.push_back({input, output, "", {{48, 32}}});
            expected += "T conv (error -71 cannot write/overwrite output data) \"" + input +
                        "\" to \"" + output + "\"\n\t" + c.reason + "\n";
        }
        BatchOptions o;
        o.mode = kModeDelete;
        o.overwrite_output = 1;
        o.recurse = c.recurse;
        const BatchRun r = Audited(scans, f.in, out, "", "-pdf6 -quiet", o);
        EXPECT_EQ(r.rc, kBatchErrOutput);
        EXPECT_EQ(r.log, expected);
        EXPECT_FALSE(fs::exists(f.root + "/missing"));
    }
}

// A recursive walk whose output and move folders lie inside its input passes over them, and over
// the subfolders it made in them: every input is converted once and moved once.
TEST_F(BatchEngine, WalkPassesOverItsOwnFolders) {
    SB_REQUIRE_TOOL("pdfinfo");
    const Folders f = Fresh("r");
    const std::string out = f.in + "/out", moved = f.in + "/moved";
    fs::create_directories(out);
    fs::create_directories(moved);
    fs::create_directories(f.in + "/sub");
    WriteTiff(f.in + "/a.tif", {{48, 32}});
    WriteTiff(f.in + "/sub/b.tif", {{40, 30}});
    BatchOptions o;
    o.mode = kModeMove;
    o.recurse = 1;
    const BatchRun r =
        Audited({{f.in + "/a.tif", out + "/a.pdf", moved + "/a.tif", {{48, 32}}},
                 {f.in + "/sub/b.tif", out + "/sub/b.pdf", moved + "/sub/b.tif", {{40, 30}}}},
                f.in, out, moved, "-pdf6 -quiet", o);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.log, "T conv (0) 1 pages \"" + f.in + "/a.tif\" to \"" + out + "/a.pdf\"\n" +
                         "T move (0) \"" + f.in + "/a.tif\" to \"" + moved + "/a.tif\"\n" +
                         "T conv (0) 1 pages \"" + f.in + "/sub/b.tif\" to \"" + out +
                         "/sub/b.pdf\"\n" + "T move (0) \"" + f.in + "/sub/b.tif\" to \"" + moved +
                         "/sub/b.tif\"\n");
    EXPECT_EQ(Listing(out), (std::vector<std::string>{"a.pdf", "sub"}));
    EXPECT_EQ(Listing(moved), (std::vector<std::string>{"a.tif", "sub"}));
}

}  // namespace
