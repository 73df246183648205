// The conversion engine in process: page loop, page configuration, output document and the
// output file's replacement, with the PDF checked by outside tools.
#include "engine/compress_main.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/korvane_cli.h"
#include "support/folder_listing.h"
#include "support/images.h"
#include "support/tiff_pages.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using sbtest::RunTool;
using sbtest::ShellQuote;
using sbtest::TempDir;

struct EngineRun {
    int rc = 0;
    uint32_t pages = 0;
    std::string message;
    int error = 0;  // errno as the run left it
};

EngineRun Engine(std::vector<std::string> args, int (*abort_callback)(void) = nullptr) {
    args.insert(args.begin(), "korvane");
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    char message[kMessageSize];
    EngineRun r;
    r.rc = CompressMainWithMessage(static_cast<int>(argv.size()), argv.data(), abort_callback,
                                   &r.pages, message);
    r.error = errno;
    r.message = message;
    return r;
}

using sbtest::Listing;

std::string PdfInfo(const std::string &pdf) {
    return RunTool("pdfinfo " + ShellQuote(pdf)).output;
}

int PdfPages(const std::string &pdf) {
    const std::string info = PdfInfo(pdf);
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

std::string PdfVersion(const std::string &pdf) {
    const std::string info = PdfInfo(pdf);
    const size_t at = info.find("PDF version:");
    if (at == std::string::npos) return "";
    const size_t start = info.find_first_not_of(' ', at + 12);
    return info.substr(start, info.find('\n', start) - start);
}

using sbtest::TiffPage;
using sbtest::WriteTiff;

// The ICC profile a shared test page carries.
std::vector<uint8_t> GreyProfile() {
    std::vector<uint8_t> profile;
    TIFF *t =
        TIFFOpen(sbtest::TestDataPath("pages/twelvemonkeys-scan-mono-iccgray.tif").c_str(), "r");
    if (t == nullptr) return profile;
    uint32_t length = 0;
    void *data = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &length, &data) && data != nullptr)
        profile.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + length);
    TIFFClose(t);
    return profile;
}

// Renders page `page` (from 1) with pdftocairo at the given resolution into an image.
sbtest::Image Render(const TempDir &dir, const std::string &pdf, int page, int dpi, bool grey) {
    const std::string base = dir.File("render");
    const std::string p = std::to_string(page);
    const sbtest::ToolResult r =
        RunTool("pdftocairo -png -singlefile " + std::string(grey ? "-gray " : "") + "-f " + p +
                " -l " + p + " -r " + std::to_string(dpi) + " " + ShellQuote(pdf) + " " +
                ShellQuote(base) + " && convert " + ShellQuote(base + ".png") + " " +
                ShellQuote(base + (grey ? ".pgm" : ".ppm")));
    sbtest::Image img;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(sbtest::ReadPnm(base + (grey ? ".pgm" : ".ppm"), img));
    return img;
}

TEST(CompressMain, SampleToPdfBothVersions) {
    SB_REQUIRE_TOOL("qpdf");
    SB_REQUIRE_TOOL("pdfinfo");
    SB_REQUIRE_TOOL("pdfimages");
    TempDir dir;
    const std::string sample = std::string(SB_SOURCE_DIR) + "/samples/two-pages.tif";
    const struct {
        const char *option, *version, *colour_coding;
    } cases[] = {{"-pdf5", "1.4", "jpeg"}, {"-pdf6", "1.5", "jpx"}};
    for (const auto &c : cases) {
        const std::string out = dir.File(std::string(c.option) + ".pdf");
        const EngineRun r = Engine({c.option, "-quiet", "-i", sample, "-o", out});
        ASSERT_EQ(r.rc, 0) << r.message;
        EXPECT_EQ(r.pages, 2u);
        EXPECT_EQ(r.message, "");
        EXPECT_EQ(RunTool("qpdf --check " + ShellQuote(out)).exit_code, 0);
        EXPECT_EQ(PdfPages(out), 2);
        EXPECT_EQ(PdfVersion(out), c.version);
        // The colour page codes its layers as the version says; the bitonal page is the mask
        // alone, whatever the options said about the other layers.
        const std::string list = RunTool("pdfimages -list " + ShellQuote(out)).output;
        EXPECT_NE(list.find(c.colour_coding), std::string::npos) << list;
        const std::string page2 = list.substr(list.find("\n   2 "));
        EXPECT_NE(page2.find("ccitt"), std::string::npos) << list;
        EXPECT_EQ(page2.find(c.colour_coding), std::string::npos) << list;
    }
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"-pdf5.pdf", "-pdf6.pdf"}));
}

// A page that cannot be selected fails the run, or is reported and passed over with -skip.
TEST(CompressMain, UnreadablePageFailsOrIsSkipped) {
    SB_REQUIRE_TOOL("pdfinfo");
    TempDir dir;
    const std::string in = dir.File("three.tif"), out = dir.File("three.pdf");
    WriteTiff(in, {{64, 48, 1, {}}, {64, 48, 2, {}}, {40, 30, 3, {}}});
    const EngineRun failed = Engine({"-pdf6", "-quiet", "-i", in, "-o", out});
    EXPECT_EQ(failed.rc, kSrcErrTiffSamples - kEngineSourceOffset);
    const std::string why = "\t2 samples per pixel, where 1 or 3 are read (code -10056).\n";
    EXPECT_EQ(failed.message, "\tCan not read page 2 from input image.\n" + why);
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"three.tif"});

    testing::internal::CaptureStdout();
    const EngineRun skipped = Engine({"-pdf6", "-skip", "-i", in, "-o", out});
    const std::string progress = testing::internal::GetCapturedStdout();
    ASSERT_EQ(skipped.rc, 0) << skipped.message;
    EXPECT_EQ(skipped.pages, 2u);
    EXPECT_EQ(PdfPages(out), 2);
    EXPECT_EQ(progress,
              "Processing page 1 - ready.\n"
              "Processing page 2 - \tCan not read page 2 from input image.\n" +
                  why +
                  "\n"
                  "Processing page 3 - ready.\n"
                  "Compression successful!\n\n");
}

// The first page is read when the file opens, so its refusal fails the open even with -skip,
// with the message of its class.
TEST(CompressMain, RefusedFirstPageFailsTheOpen) {
    TempDir dir;
    const std::string in = dir.File("bad.tif");
    WriteTiff(in, {{64, 48, 2, {}}, {64, 48, 1, {}}});
    const EngineRun r = Engine({"-pdf5", "-skip", "-quiet", "-i", in, "-o", dir.File("o.pdf")});
    EXPECT_EQ(r.rc, kSrcErrTiffSamples - kEngineSourceOffset);
    EXPECT_EQ(r.message, "\tFile " + in +
                             " contains unsupported colorspace.\n\t2 samples per pixel, where "
                             "photometric interpretation 1 takes 1 (code -10056).\n");
    EXPECT_EQ(r.pages, 0u);
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"bad.tif"});
}

// ICC-tagged pages: a usable profile goes into the PDF, a broken one is dropped and the page
// still converts.
TEST(CompressMain, IccProfilesTakenOrDropped) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("qpdf");
    const std::vector<uint8_t> profile = GreyProfile();
    ASSERT_GT(profile.size(), 128u);
    std::vector<uint8_t> broken = profile;
    broken[36] = 'x';  // the 'acsp' signature
    TempDir dir;
    const struct {
        std::vector<uint8_t> icc;
        uint16_t samples;
        bool embedded;
    } cases[] = {{profile, 1, true}, {broken, 1, false}, {profile, 3, false}};
    for (const auto &c : cases) {
        const std::string in = dir.File("icc.tif"), out = dir.File("icc.pdf");
        WriteTiff(in, {{80, 60, c.samples, c.icc}});
        const EngineRun r = Engine({"-pdf6", "-quiet", "-i", in, "-o", out});
        ASSERT_EQ(r.rc, 0) << r.message;
        EXPECT_EQ(RunTool("qpdf --check " + ShellQuote(out)).exit_code, 0);
        const std::string objects =
            RunTool("qpdf --qdf --stream-data=uncompress " + ShellQuote(out) + " -").output;
        EXPECT_EQ(objects.find("/ICCBased") != std::string::npos, c.embedded) << c.samples;
    }
}

// 16-bit PNM samples are stored most significant byte first: a ramp read in the wrong order
// would come out as noise.
TEST(CompressMain, SixteenBitPnmIsBigEndian) {
    SB_REQUIRE_TOOL("pdftocairo");
    SB_REQUIRE_TOOL("convert");
    TempDir dir;
    sbtest::Image img;
    img.Resize(200, 100, 1, 16);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            img.at(x, y) = static_cast<uint16_t>(x * 320 + 0x7F);
    const std::string in = dir.File("ramp.pgm"), out = dir.File("ramp.pdf");
    ASSERT_TRUE(sbtest::WritePnm(in, img));
    const EngineRun r =
        Engine({"-pdf6", "-quiet", "-c", "image", "-q", "10", "-dpi", "100", "-i", in, "-o", out});
    ASSERT_EQ(r.rc, 0) << r.message;
    sbtest::Image expected;
    expected.Resize(img.width, img.height, 1);
    for (size_t i = 0; i < img.samples.size(); ++i) expected.samples[i] = img.samples[i] >> 8;
    const sbtest::Image rendered = Render(dir, out, 1, 100, true);
    ASSERT_EQ(rendered.width, expected.width);
    EXPECT_GT(sbtest::Psnr(rendered, expected), 30.0);
}

// An abort stops the run at a row poll or before the rename: no output and no temporary, and an
// existing output keeps its bytes.
int g_polls = 0;
int g_stop_at = 0;
int StopAtPoll() {
    return ++g_polls >= g_stop_at ? 1 : 0;
}

TEST(CompressMain, AbortLeavesTheTargetUntouched) {
    TempDir dir;
    const std::string in = dir.File("in.tif"), out = dir.File("out.pdf");
    WriteTiff(in, {{64, 48, 3, {}}, {64, 48, 1, {}}});
    sbtest::WriteFileBytes(out, {'o', 'l', 'd'});
    // Poll 1 comes before the input opens, poll 2 with the first row; the last poll comes after
    // both pages' 96 rows, before the rename. A stop in page 2 ends its open progress line.
    for (int stop_at : {1, 2, 61, 98}) {
        g_polls = 0;
        g_stop_at = stop_at;
        testing::internal::CaptureStdout();
        const EngineRun r = Engine({"-pdf6", "-i", in, "-o", out}, StopAtPoll);
        const std::string progress = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.rc, kEngineErrAborted) << stop_at;
        EXPECT_EQ(r.message, "\tThe run was interrupted.\n") << stop_at;
        if (stop_at == 61) EXPECT_EQ(progress, "Processing page 1 - ready.\nProcessing page 2\n");
        EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"in.tif", "out.pdf"}));
        EXPECT_EQ(sbtest::ReadFileBytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
    g_polls = 0;
    g_stop_at = 99;
    EXPECT_EQ(Engine({"-pdf6", "-quiet", "-i", in, "-o", out}, StopAtPoll).rc, 0);
    EXPECT_GT(sbtest::ReadFileBytes(out).size(), 3u);
}

// Output refusals: a folder that does not exist (with the system's reason, in the message and
// in errno) and the input itself (also through another name, without a reason); none touches a
// file.
TEST(CompressMain, OutputRefusals) {
    TempDir dir;
    const std::string in = dir.File("in.tif");
    WriteTiff(in, {{32, 32, 1, {}}});
    fs::create_symlink(in, dir.File("link.tif"));
    const std::string missing = dir.File("no/such/folder/out.pdf");
    const struct {
        std::vector<std::string> args;
        std::string message;
        int error;
    } cases[] = {
        {{"-pdf6", "-i", in, "-o", missing},
         "\tFailure opening output file " + missing + "\n\tNo such file or directory\n",
         ENOENT},
        {{"-pdf6", "-i", in, "-o", in}, "\tThe output file " + in + " is the input file.\n", 0},
        {{"-pdf6", "-i", in, "-o", dir.File("link.tif")},
         "\tThe output file " + dir.File("link.tif") + " is the input file.\n",
         0},
    };
    const auto before = sbtest::ReadFileBytes(in);
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-quiet");
        const EngineRun r = Engine(args);
        EXPECT_EQ(r.rc, kEngineErrWrite) << c.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.error, c.error) << c.message;
    }
    EXPECT_EQ(sbtest::ReadFileBytes(in), before);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"in.tif", "link.tif"}));
}

// Page colours the compressor cannot take, with the engine's messages.
TEST(CompressMain, RefusedColours) {
    SB_REQUIRE_TOOL("convert");
    TempDir dir;
    const struct {
        const char *args;
        const char *message;
    } cases[] = {
        {"-colorspace CMYK", "\tInput image contains unknown colorspace.\n"},
        {"-colorspace Lab", "\tInput image contains unsupported Lab colorspace.\n"},
    };
    for (const auto &c : cases) {
        const std::string in = dir.File("c.tif");
        ASSERT_EQ(RunTool("convert -size 40x30 gradient:red-blue " + std::string(c.args) +
                          " -compress none " + ShellQuote(in))
                      .exit_code,
                  0);
        const EngineRun r = Engine({"-pdf6", "-quiet", "-i", in, "-o", dir.File("c.pdf")});
        EXPECT_EQ(r.rc, kEngineErrColour) << c.args;
        EXPECT_EQ(r.message, c.message);
    }
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"c.tif"});
}

// The message a failed run gives for its code, with the input's path in it.
std::string MessageFor(int rc, const std::string &input) {
    switch (rc) {
        case kSrcErrUnknownType - kEngineSourceOffset:
            return "\t\"" + input +
                   "\" is an unsupported filetype.\n\tOnly .tif, .bmp, .jpg, .ppm, .pgm files are "
                   "supported.\n";
        case kSrcErrTiffCompression - kEngineSourceOffset:
            return "\tFile " + input + " contains unsupported compression type.\n";
        case kSrcErrTiffPhotometric - kEngineSourceOffset:
        case kSrcErrTiffSamples - kEngineSourceOffset:
        case kSrcErrTiffBits - kEngineSourceOffset:
            return "\tFile " + input + " contains unsupported colorspace.\n";
        case JPM_ERR_READ_FAILED:
            return "Fatal error during compression (-70).\n";
        default:
            return "\tCan not open input file  " + input + ".\n";
    }
}

// Every malformed input, read as its own kind: a clear code and message, no crash, no output
// and no temporary left, well inside the time a user waits. Damaged JPEG and TIFF files that
// libjpeg and libtiff repair convert.
TEST(CompressMain, MalformedInputs) {
    SB_REQUIRE_TESTDATA();
    constexpr int kRow = JPM_ERR_READ_FAILED;  // a row could not be read while compressing
    constexpr int kType = kSrcErrUnknownType - kEngineSourceOffset;
    constexpr int kPnm = kSrcErrRead - kEngineSourceOffset;
    constexpr int kOpen = kSrcErrTiffOpen - kEngineSourceOffset;
    constexpr int kCompression = kSrcErrTiffCompression - kEngineSourceOffset;
    const struct {
        const char *name;
        int rc;
        uint32_t pages;
    } cases[] = {
        {"bmpsuite-badbitcount.bmp", kType, 0},
        {"bmpsuite-baddens1.bmp", 0, 1},
        {"bmpsuite-badfilesize.bmp", 0, 1},
        {"bmpsuite-badpalettesize.bmp", kRow, 0},
        {"bmpsuite-badrle.bmp", 0, 1},
        {"bmpsuite-pal8badindex.bmp", 0, 1},
        {"bmpsuite-rletopdown.bmp", kType, 0},
        {"openjpeg-issue982.bmp", kType, 0},
        {"pillow-l2rgb_read.bmp", kType, 0},
        {"twelvemonkeys-corrupted-bmp.bmp", kType, 0},
        {"libvips-jpegsave_buffer_fuzzer-5759265708441600", kType, 0},
        {"pillow-exif-dpi-zerodivision.jpg", 0, 1},
        {"pillow-invalid-exif.jpg", 0, 1},
        {"pillow-junk_jpeg_header.jpg", 0, 1},
        {"pillow-truncated_app14.jpg", 0, 1},
        {"twelvemonkeys-513f29d0-02a8-11e7-9756-6035edb96e79.jpg", kType, 0},
        {"twelvemonkeys-5145e95a-02a8-11e7-8372-4787a7307ab8.jpg", kType, 0},
        {"twelvemonkeys-514c48ea-02a8-11e7-8789-bb75321f404f.jpg", kType, 0},
        {"twelvemonkeys-broken-adobe-marker-bad-length.jpg", kType, 0},
        {"twelvemonkeys-broken-invalid-adobe-ycc-gray.jpg", 0, 1},
        {"twelvemonkeys-broken-sos-before-sof.jpg", kType, 0},
        {"twelvemonkeys-eof-sos-segment-bug.jpg", 0, 1},
        {"twelvemonkeys-jfif-progressive-invalid-dht.jpg", 0, 1},
        {"openjpeg-issue843.ppm", kPnm, 0},
        {"pillow-negative_size.ppm", kPnm, 0},
        {"golang-0x1.tiff", kOpen, 0},
        {"golang-invalid-palette-ref.tiff", kOpen, 0},
        {"libtiff-test_ifd_loop_subifd.tif", 0, 5},
        {"libtiff-test_ifd_loop_to_self.tif", 0, 1},
        {"libvips-jpegsave_buffer_fuzzer-5658586599915520", kOpen, 0},
        {"libvips-thumbnail_fuzzer-5676300823429120", kSrcErrTiffBits - kEngineSourceOffset, 0},
        {"pillow-crash-0c7e0e8e11ce787078f00b5b0ca409a167f070e0.tif", kOpen, 0},
        {"pillow-crash-0e16d3bfb83be87356d026d66919deaefca44dac.tif", kOpen, 0},
        {"pillow-crash-1185209cf7655b5aed8ae5e77784dfdd18ab59e9.tif", kOpen, 0},
        {"pillow-crash-338516dbd2f0e83caddb8ce256c22db3bd6dc40f.tif", kOpen, 0},
        {"pillow-crash-63b1dffefc8c075ddc606c0a2f5fdc15ece78863.tif", kOpen, 0},
        {"pillow-crash-86214e58da443d2b80820cff9677a38a33dcbbca.tif", kOpen, 0},
        {"pillow-libtiff_segfault.tif", kCompression, 0},
        {"pillow-tiff_overflow_rows_per_strip.tif", kSrcErrTiffPlanar - kEngineSourceOffset, 0},
        {"pillow-tiff_wrong_bits_per_sample_2.tiff", 0, 1},
        {"twelvemonkeys-645.ccitt", kOpen, 0},
        {"twelvemonkeys-ccitt-too-many-changes.tif", 0, 1},
        {"twelvemonkeys-incorrect-compression-rle-as-g3.tif", kRow, 0},
    };
    int seen = 0;
    for (const auto &e :
         fs::recursive_directory_iterator(sbtest::TestDataPath("malformed-input"))) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        const std::string folder = e.path().parent_path().filename().string();
        // Read as the kind its name says, else as its folder's kind.
        std::string ext = e.path().extension().string();
        if (GetImageType(name.c_str()) == kImageUnknown)
            ext = folder == "tiff" ? ".tif" : folder == "jpeg" ? ".jpg" : "." + folder;
        const auto *c = std::find_if(std::begin(cases), std::end(cases),
                                     [&](const auto &k) { return name == k.name; });
        ASSERT_NE(c, std::end(cases)) << "no expectation for " << name;
        ++seen;
        TempDir dir;
        const std::string in = dir.File("input" + ext), out = dir.File("out.pdf");
        fs::create_symlink(e.path(), in);
        const auto start = std::chrono::steady_clock::now();
        const EngineRun r = Engine({"-pdf6", "-quiet", "-i", in, "-o", out});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << name;
        EXPECT_EQ(r.rc, c->rc) << name;
        EXPECT_EQ(r.pages, c->pages) << name;
        std::vector<std::string> left = {"input" + ext};
        if (c->rc == 0) {
            left.push_back("out.pdf");
            EXPECT_EQ(r.message, "") << name;
        } else {
            // The class's text, then at most one line with the source's account of the cause.
            const std::string first = MessageFor(c->rc, in);
            EXPECT_EQ(r.message.substr(0, first.size()), first) << name;
            static const std::regex kCause("(\t[^\t\n]+ \\(code -[0-9]+\\)\\.\n)?");
            EXPECT_TRUE(std::regex_match(r.message.substr(first.size()), kCause))
                << name << ": " << r.message;
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(Listing(dir.path()), left) << name;
    }
    EXPECT_EQ(seen, static_cast<int>(std::size(cases)));
}

}  // namespace
