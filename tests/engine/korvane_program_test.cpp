// The installed korvane program as a user runs it: exit statuses, stderr and stdout texts, the
// defaults, damaged and cut inputs, a JPEG read through a FIFO, and SIGINT in the middle of a
// page and while the run waits on a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/fifo_feeder.h"
#include "engine/image_source.h"
#include "engine/korvane_child.h"
#include "engine/korvane_cli.h"
#include "engine/tiny_tiff.h"
#include "jpm_codes.h"
#include "support/folder_listing.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using sbtest::RunTool;
using sbtest::ShellQuote;
using sbtest::TempDir;

// Runs korvane in folder dir.
enginetest::ProgramRun Korvane(const TempDir &dir, const std::vector<std::string> &args) {
    return enginetest::Korvane(dir.path(), args);
}

using sbtest::Listing;

std::string Sample() {
    return std::string(SB_SOURCE_DIR) + "/samples/two-pages.tif";
}

// A PackBits page of one strip, given as it is stored.
struct PackBitsPage {
    uint32_t width, height;
    uint16_t bits, photometric;
    std::vector<uint8_t> strip;
};

void WritePackBitsPages(const std::string &path, const std::vector<PackBitsPage> &pages) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (const PackBitsPage &p : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
        const auto size = static_cast<tmsize_t>(p.strip.size());
        ASSERT_EQ(TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(p.strip.data()), size), size);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// One row per class of result and per message the engine itself writes (the parser's own
// messages are checked one by one with the parser). Where the class's text does not name the
// cause, a line with the input's own account of it and its code follows.
TEST(KorvaneProgram, StatusesAndMessages) {
    SB_REQUIRE_TOOL("convert");
    TempDir dir;
    ASSERT_EQ(
        RunTool("convert -size 20x10 xc:red -colorspace CMYK " + ShellQuote(dir.File("cmyk.tif")))
            .exit_code,
        0);
    ASSERT_EQ(RunTool("convert -size 32x32 xc:gray -define tiff:tile-geometry=16x16 " +
                      ShellQuote(dir.File("tiled.tif")))
                  .exit_code,
              0);
    // A bitonal page of more pixels than a page may have, over a strip of a few bytes: its header
    // is all that is read before it is refused.
    WritePackBitsPages(dir.File("vast.tif"),
                       {{65536, 32769, 1, PHOTOMETRIC_MINISWHITE, {0x81, 0x00, 0x81, 0x00}}});
    // One page more than the listing takes: refused before any page is read.
    ASSERT_TRUE(enginetest::WriteTinyTiffPages(dir.File("many.tif"), kMaxSourcePages + 1));
    sbtest::WriteFileBytes(dir.File("page.tiff"), {0});
    sbtest::WriteFileBytes(dir.File("junk.tif"), {'j', 'u', 'n', 'k'});
    sbtest::WriteFileBytes(dir.File("junk.jpg"), {'j', 'u', 'n', 'k'});
    sbtest::WriteFileBytes(dir.File("empty.bmp"), {});
    const std::string other_types =
        " is an unsupported filetype.\n\tOnly .tif, .bmp, .jpg, .ppm, .pgm files are "
        "supported.\n";
    const std::string no_file = "The file cannot be opened: No such file or directory";
    const std::string sample = Sample();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{}, kExitOptions, "\tPlease specify an input file using the -i option\n"},
        {{"-q", "5", "-x", "-i", "a.tif", "-o", "b.pdf"},
         kExitOptions,
         "\tUnrecognised option \"-x\".\n"},
        // "-a" reads the existing file with the other output checks, before the first page.
        {{"-a", "-i", sample, "-o", "junk.tif"},
         kExitOutput,
         "\tThe output file junk.tif cannot be read as a JPM file (" +
             std::to_string(JPM_ERR_NO_SIGNATURE) + ").\n"},
        {{"-pdf6", "-i", "page.tiff", "-o", "b.pdf"},
         kExitInput,
         "\t\"page.tiff\" is an unsupported filetype.\n\tOnly .tif, .bmp, .jpg, .ppm, .pgm files "
         "are supported.\n"},
        {{"-pdf6", "-i", "missing.tif", "-o", "b.pdf"},
         kExitInput,
         "\tCan not open input file  missing.tif.\n\t" + no_file + " (code -10050).\n"},
        {{"-pdf6", "-i", "missing.jpg", "-o", "b.pdf"},
         kExitInput,
         "\t\"missing.jpg\"" + other_types + "\t" + no_file + " (code -10003).\n"},
        {{"-pdf6", "-i", "missing.pgm", "-o", "b.pdf"},
         kExitInput,
         "\tCan not open input file  missing.pgm.\n\t" + no_file + " (code -19999).\n"},
        // JPM output under a PDF name is warned about only once the run goes on.
        {{"-i", "missing.pgm", "-o", "j.pdf"},
         kExitInput,
         "\tCan not open input file  missing.pgm.\n\t" + no_file + " (code -19999).\n"},
        {{"-i", sample, "-o", "none/j.pdf"},
         kExitOutput,
         "\tFailure opening output file none/j.pdf\n\tNo such file or directory\n"},
        {{"-pdf6", "-i", "junk.tif", "-o", "b.pdf"},
         kExitInput,
         "\tCan not open input file  junk.tif.\n\tThe TIFF file cannot be read: junk.tif: Cannot "
         "read TIFF header (code -10050).\n"},
        {{"-pdf6", "-i", "junk.jpg", "-o", "b.pdf"},
         kExitInput,
         "\t\"junk.jpg\"" + other_types +
             "\tThe JPEG file is refused: Not a JPEG file: starts with 0x6a 0x75 (code -10015).\n"},
        {{"-pdf6", "-i", "empty.bmp", "-o", "b.pdf"},
         kExitInput,
         "\t\"empty.bmp\"" + other_types +
             "\tThe BMP file is refused: Unexpected EOF in BMP File (code -10015).\n"},
        {{"-pdf6", "-i", "tiled.tif", "-o", "b.pdf"},
         kExitInput,
         "\tCan not open input file  tiled.tif.\n\tTiled TIFF pages are not read (code -10054).\n"},
        {{"-pdf6", "-i", "vast.tif", "-o", "b.pdf"},
         kExitInput,
         "\tFile vast.tif contains unsupported colorspace.\n\tThe page has 65536 x 32769 pixels, "
         "more than a page may have (code -10057).\n"},
        {{"-pdf6", "-i", "cmyk.tif", "-o", "b.pdf"},
         kExitInput,
         "\tInput image contains unknown colorspace.\n"},
        {{"-pdf6", "-i", "many.tif", "-o", "b.pdf"},
         kExitInput,
         "\tCan not read page 65537 from input image.\n\tThe file has more than 65536 pages, the "
         "most that are read: page 65537 and any after it are not read (code -10011).\n"},
        {{"-pdf6", "-i", sample, "-o", "none/b.pdf"},
         kExitOutput,
         "\tFailure opening output file none/b.pdf\n\tNo such file or directory\n"},
        {{"-pdf6", "-i", "cmyk.tif", "-o", "cmyk.tif"},
         kExitOutput,
         "\tThe output file cmyk.tif is the input file.\n"},
        // Clashes are refused by the parser, after the whole vector, before any page is read.
        {{"-pdf6", "-a", "-i", sample, "-o", "b.pdf"},
         kExitOptions,
         "\tThe option -a adds pages to a JPM file and cannot be used with PDF output\n\t(-pdf, "
         "-pdf5 or -pdf6).\n"},
        {{"-bi", "jp2", "-i", sample, "-o", "b.pdf", "-pdf5"},
         kExitOptions,
         "\tThe option -bi jp2 cannot be used with PDF output (-pdf, -pdf5 or -pdf6):\n\ta PDF "
         "text mask is coded with fax.\n"},
    };
    for (const auto &c : cases) {
        const enginetest::ProgramRun r = Korvane(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err, c.err);
        if (c.status == kExitOptions || c.status == kExitOutput) EXPECT_EQ(r.out, "") << c.err;
    }
    EXPECT_EQ(Listing(dir.path()),
              (std::vector<std::string>{"cmyk.tif", "empty.bmp", "junk.jpg", "junk.tif", "many.tif",
                                        "page.tiff", "tiled.tif", "vast.tif"}));

    // Success: progress on stdout, nothing on stderr; -quiet prints nothing at all.
    enginetest::ProgramRun r = Korvane(dir, {"-PDF5", "-i", sample, "-o", "b.pdf"});
    EXPECT_EQ(r.status, kExitSuccess);
    EXPECT_EQ(
        r.out,
        "Processing page 1 - ready.\nProcessing page 2 - ready.\nCompression successful!\n\n");
    EXPECT_EQ(r.err, "");
    r = Korvane(dir, {"-quiet", "-pdf5", "-i", sample, "-o", "b.pdf"});
    EXPECT_EQ(r.status, kExitSuccess);
    EXPECT_EQ(r.out + r.err, "");
    // JPM under a PDF name is written as asked, with one warning line.
    r = Korvane(dir, {"-quiet", "-i", sample, "-o", "j.PDF"});
    EXPECT_EQ(r.status, kExitSuccess);
    EXPECT_EQ(r.err,
              "\tThe output file j.PDF is written as JPM, not PDF; -pdf5 or -pdf6 make PDF.\n");
    const auto jpm = sbtest::ReadFileBytes(dir.File("j.PDF"));
    ASSERT_GE(jpm.size(), 12u);
    EXPECT_EQ(std::string(jpm.begin() + 4, jpm.begin() + 8), "jP  ");
    r = Korvane(dir, {"--version"});
    EXPECT_EQ(r.status, kExitSuccess);
    EXPECT_EQ(r.out.rfind("korvane ", 0), 0u) << r.out;
}

// A 16 x 16 grey page coded with PackBits by hand, one literal run a row; a cut page keeps half
// its strip, so that its ninth row cannot be read.
PackBitsPage GreyPage(bool cut) {
    constexpr uint32_t kSide = 16;
    PackBitsPage p{kSide, kSide, 8, PHOTOMETRIC_MINISBLACK, {}};
    for (uint32_t y = 0; y < kSide; ++y) {
        p.strip.push_back(kSide - 1);
        for (uint32_t x = 0; x < kSide; ++x) p.strip.push_back(static_cast<uint8_t>(x * y));
    }
    if (cut) p.strip.resize(p.strip.size() / 2);
    return p;
}

// Damaged data are an input failure, with the row and the reader's words on a second line; with
// -skip the page is reported on stdout and passed over.
TEST(KorvaneProgram, DamagedDataFailsOrIsSkipped) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("pdfinfo");
    TempDir dir;
    WritePackBitsPages(dir.File("three.tif"), {GreyPage(false), GreyPage(true), GreyPage(false)});
    const auto page =
        sbtest::ReadFileBytes(sbtest::TestDataPath("pages/leptonica-colorpage.030.jpg"));
    sbtest::WriteFileBytes(dir.File("cut.jpg"), {page.begin(), page.begin() + page.size() * 3 / 4});
    const std::string fatal = "Fatal error during compression (-70).\n";
    const std::string tiff_row =
        "\tRow 9 of page 2 cannot be read: PackBitsDecode: Not enough data for scanline 8 (code "
        "-10005).\n";

    enginetest::ProgramRun r =
        Korvane(dir, {"-pdf6", "-quiet", "-i", "three.tif", "-o", "three.pdf"});
    EXPECT_EQ(r.status, kExitInput);
    EXPECT_EQ(r.err, fatal + tiff_row);
    // The failed page's progress line is ended before the message comes.
    r = Korvane(dir, {"-pdf6", "-i", "three.tif", "-o", "three.pdf"});
    EXPECT_EQ(r.status, kExitInput);
    EXPECT_EQ(r.out, "Processing page 1 - ready.\nProcessing page 2\n");
    EXPECT_EQ(r.err, fatal + tiff_row);
    r = Korvane(dir, {"-pdf6", "-skip", "-i", "three.tif", "-o", "three.pdf"});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(r.out, "Processing page 1 - ready.\nProcessing page 2 - " + fatal + tiff_row +
                         "\nProcessing page 3 - ready.\nCompression successful!\n\n");
    EXPECT_TRUE(std::regex_search(RunTool("pdfinfo " + ShellQuote(dir.File("three.pdf"))).output,
                                  std::regex("\nPages: +2\n")));

    // libjpeg finds the end of the data in the rows; which row depends on how far it reads ahead.
    static const std::regex kJpegRow(
        "\tRow [0-9]+ of the JPEG data cannot be read: Corrupt JPEG data: premature end of data "
        "segment \\(code -10013\\)\\.\n");
    r = Korvane(dir, {"-pdf6", "-quiet", "-i", "cut.jpg", "-o", "cut.pdf"});
    EXPECT_EQ(r.status, kExitInput);
    ASSERT_EQ(r.err.substr(0, fatal.size()), fatal);
    EXPECT_TRUE(std::regex_match(r.err.substr(fatal.size()), kJpegRow)) << r.err;
    // The file's one page skipped, no page is left to write: an input failure.
    r = Korvane(dir, {"-pdf6", "-skip", "-i", "cut.jpg", "-o", "cut.pdf"});
    EXPECT_EQ(r.status, kExitInput);
    EXPECT_EQ(r.err,
              "\tCan not write output file cut.pdf.\n\tNo page of the input could be read.\n");
    const std::string report = "Processing page 1 - " + fatal;
    ASSERT_EQ(r.out.substr(0, report.size()), report);
    EXPECT_EQ(r.out.find("ready"), std::string::npos) << r.out;
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"cut.jpg", "three.pdf", "three.tif"}));
}

// A multi-page TIFF cut short, as an interrupted copy leaves it, holds its first pages whole and
// a link past its end (libtiff writes each page's directory after its data): the run fails
// before any page is read and the old output stays; with -skip the pages read are written and
// the loss is reported on stderr, the run succeeding as other -skip runs that lost pages do.
TEST(KorvaneProgram, TiffCutShortFailsOrKeepsItsPages) {
    SB_REQUIRE_TOOL("pdfinfo");
    TempDir dir;
    WritePackBitsPages(dir.File("ten.tif"), std::vector<PackBitsPage>(10, GreyPage(false)));
    const auto whole = sbtest::ReadFileBytes(dir.File("ten.tif"));
    sbtest::WriteFileBytes(dir.File("cut.tif"),
                           {whole.begin(), whole.begin() + whole.size() * 6 / 10});
    sbtest::WriteFileBytes(dir.File("out.pdf"), {'o', 'l', 'd'});
    const std::string lost =
        "\tCan not read page 7 from input image.\n\tThe file ends inside a TIFF directory, before "
        "its link to the next: any page after page 6 is lost (code -10050).\n";
    enginetest::ProgramRun r = Korvane(dir, {"-pdf6", "-i", "cut.tif", "-o", "out.pdf"});
    EXPECT_EQ(r.status, kExitInput);
    EXPECT_EQ(r.err, lost);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sbtest::ReadFileBytes(dir.File("out.pdf")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    r = Korvane(dir, {"-pdf6", "-skip", "-i", "cut.tif", "-o", "out.pdf"});
    EXPECT_EQ(r.status, kExitSuccess);
    EXPECT_EQ(r.err, lost);
    std::string progress;
    for (int page = 1; page <= 6; ++page)
        progress += "Processing page " + std::to_string(page) + " - ready.\n";
    EXPECT_EQ(r.out, progress + "Compression successful!\n\n");
    EXPECT_TRUE(std::regex_search(RunTool("pdfinfo " + ShellQuote(dir.File("out.pdf"))).output,
                                  std::regex("\nPages: +6\n")));
    // -quiet keeps the report: it is no progress line.
    r = Korvane(dir, {"-pdf6", "-skip", "-quiet", "-i", "cut.tif", "-o", "out.pdf"});
    EXPECT_EQ(r.status, kExitSuccess);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lost);
}

// A progressive JPEG converts like a baseline one when only its end-of-image marker is missing,
// to the same document as the whole file; cut inside a scan it still fails.
TEST(KorvaneProgram, ProgressiveJpegWithoutItsEndMarker) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("jpegtran");
    TempDir dir;
    const std::string whole = dir.File("whole.jpg");
    ASSERT_EQ(RunTool("jpegtran -progressive -outfile " + ShellQuote(whole) + " " +
                      ShellQuote(sbtest::TestDataPath("pages/leptonica-colorpage.030.jpg")))
                  .exit_code,
              0);
    const auto bytes = sbtest::ReadFileBytes(whole);
    sbtest::WriteFileBytes(dir.File("no-end.jpg"), {bytes.begin(), bytes.end() - 2});
    sbtest::WriteFileBytes(dir.File("cut.jpg"), {bytes.begin(), bytes.begin() + bytes.size() / 2});
    for (const char *name : {"whole", "no-end"}) {
        const enginetest::ProgramRun r = Korvane(
            dir, {"-quiet", "-i", std::string(name) + ".jpg", "-o", std::string(name) + ".jpm"});
        EXPECT_EQ(r.status, kExitSuccess) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;
    }
    EXPECT_EQ(sbtest::ReadFileBytes(dir.File("no-end.jpm")),
              sbtest::ReadFileBytes(dir.File("whole.jpm")));
    const enginetest::ProgramRun r = Korvane(dir, {"-quiet", "-i", "cut.jpg", "-o", "cut.jpm"});
    EXPECT_EQ(r.status, kExitInput);
    EXPECT_NE(r.err.find("\tThe JPEG file is refused: Corrupt JPEG data: premature end of data "
                         "segment (code -10015).\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir.File("cut.jpm")));
}

// A JPEG read through a FIFO, whose size is not known, converts to the same document as the
// file itself (JPM output carries no date, so the bytes compare): a baseline and a progressive
// page, the latter read whole before its first row.
TEST(KorvaneProgram, JpegThroughAFifo) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("jpegtran");
    TempDir dir;
    const std::string baseline = sbtest::TestDataPath("pages/leptonica-colorpage.030.jpg");
    const std::string progressive = dir.File("progressive.jpg");
    ASSERT_EQ(RunTool("jpegtran -progressive -outfile " + ShellQuote(progressive) + " " +
                      ShellQuote(baseline))
                  .exit_code,
              0);
    for (const std::string &file : {baseline, progressive}) {
        SCOPED_TRACE(file);
        const std::string fifo = dir.File("pipe.jpg");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        enginetest::ProgramRun r;
        {
            enginetest::FifoFeeder writer(fifo, sbtest::ReadFileBytes(file));
            r = Korvane(dir, {"-quiet", "-i", "pipe.jpg", "-o", "piped.jpm"});
        }
        EXPECT_EQ(r.status, kExitSuccess) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(Korvane(dir, {"-quiet", "-i", file, "-o", "file.jpm"}).status, kExitSuccess);
        const auto piped = sbtest::ReadFileBytes(dir.File("piped.jpm"));
        EXPECT_FALSE(piped.empty());
        EXPECT_EQ(piped, sbtest::ReadFileBytes(dir.File("file.jpm")));
        fs::remove(fifo);
    }
}

// The options left out and the defaults spelt out give the same document.
TEST(KorvaneProgram, DefaultsSpeltOut) {
    SB_REQUIRE_TOOL("pdfimages");
    TempDir dir;
    const std::vector<std::string> defaults = {"-q",  "6",   "-quant", "adapt", "-s", "auto",
                                               "-bi", "fax", "-dpi",   "300",   "-c", "all",
                                               "-p",  "0",   "-t",     "0",     "-k", "0"};
    std::vector<std::string> spelt = {"-pdf6", "-quiet", "-i", Sample(), "-o", "spelt.pdf"};
    spelt.insert(spelt.end(), defaults.begin(), defaults.end());
    ASSERT_EQ(Korvane(dir, spelt).status, kExitSuccess);
    ASSERT_EQ(Korvane(dir, {"-pdf6", "-quiet", "-i", Sample(), "-o", "plain.pdf"}).status,
              kExitSuccess);
    const auto list = [&](const char *name) {
        return RunTool("pdfimages -list " + ShellQuote(dir.File(name))).output;
    };
    EXPECT_EQ(list("spelt.pdf"), list("plain.pdf"));
    // Coded layers have the same sizes byte for byte.
    EXPECT_EQ(fs::file_size(dir.File("spelt.pdf")), fs::file_size(dir.File("plain.pdf")));
}

// SIGINT while a page is being compressed: the run stops at its next row, says so, exits with
// 130 by itself (not killed by the signal), and leaves neither output nor temporary.
TEST(KorvaneProgram, InterruptMidPage) {
    SB_REQUIRE_TESTDATA();
    TempDir dir;
    const std::string input = sbtest::TestDataPath("pages/leptonica-tickets.tif");
    enginetest::KorvaneChild child(dir.path(), {"-pdf6", "-i", input, "-o", "out.pdf"});
    // The first progress text is printed once the page is open and its rows are being read.
    ASSERT_TRUE(child.WaitForOutput("Processing page 1"));
    usleep(100 * 1000);
    child.Signal(SIGINT);
    const enginetest::ProgramRun r = child.Finish();
    EXPECT_EQ(r.status, kExitInterrupted) << "ended by a signal, or another status";
    EXPECT_EQ(r.err, "\tThe run was interrupted.\n");
    EXPECT_TRUE(Listing(dir.path()).empty());
}

// SIGINT while the run waits on a FIFO: an output without a reader or with one that reads
// nothing, an input without a writer or with one that sends a few bytes and stalls. One SIGINT
// ends each wait: the run says it was interrupted, exits with 130 by itself and leaves the old
// output and no temporary.
TEST(KorvaneProgram, InterruptWhileBlockedOnAFifo) {
    if (!enginetest::KorvaneChild::CanSeeSystemCalls())
        GTEST_SKIP() << "/proc does not tell the system call a process waits in";
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("out.fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.File("in.pgm").c_str(), 0644), 0);
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    sbtest::WriteFileBytes(dir.File("out.pdf"), old);
    // The far end of the FIFO that the test holds open while the run waits; -1 for none.
    const auto none = [&] { return -1; };
    const auto silent_reader = [&] {
        const int fd = open(dir.File("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
        // One page of pipe buffer: the run's writes fill it at once.
        if (fd >= 0) fcntl(fd, F_SETPIPE_SZ, static_cast<int>(sysconf(_SC_PAGESIZE)));
        return fd;
    };
    const auto stalled_writer = [&] {
        // Read and write, so that the open does not wait for the run to open its end.
        const int fd = open(dir.File("in.pgm").c_str(), O_RDWR);
        if (fd >= 0 && write(fd, "P5\n", 3) != 3) return -1;
        return fd;
    };
    // Quality 10 makes a document of several hundred kilobytes, more than the pipe takes.
    const struct {
        const char *name;
        std::vector<std::string> args;
        long waits_in;
        std::function<int()> far_end;
    } cases[] = {
        {"output without a reader", {"-i", Sample(), "-o", "out.fifo"}, SYS_openat, none},
        {"output not read",
         {"-q", "10", "-i", Sample(), "-o", "out.fifo"},
         SYS_write,
         silent_reader},
        {"input without a writer", {"-pdf6", "-i", "in.pgm", "-o", "out.pdf"}, SYS_openat, none},
        {"input that stalls", {"-pdf6", "-i", "in.pgm", "-o", "out.pdf"}, SYS_read, stalled_writer},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int far_end = c.far_end();
        enginetest::KorvaneChild child(dir.path(), c.args);
        ASSERT_TRUE(child.WaitUntilBlockedIn(c.waits_in));
        child.Signal(SIGINT);
        // Far more than the run takes once the wait is cut short; a SIGINT ignored never ends.
        const bool ended = child.EndsWithin(std::chrono::seconds(5));
        EXPECT_TRUE(ended) << "the SIGINT was ignored";
        if (!ended) child.Signal(SIGKILL);
        const enginetest::ProgramRun r = child.Finish();
        if (far_end >= 0) close(far_end);
        EXPECT_EQ(r.status, kExitInterrupted);
        EXPECT_EQ(r.err, "\tThe run was interrupted.\n");
        EXPECT_EQ(sbtest::ReadFileBytes(dir.File("out.pdf")), old);
        EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"in.pgm", "out.fifo", "out.pdf"}));
    }
}

}  // namespace
