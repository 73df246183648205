// korvane on every JPEG and TIFF page of the shared test data and on the multi-page TIFFs, for
// both PDF versions: the files pass qpdf, poppler reports their pages and version, every page
// has its images, and two renderers draw each page close to the input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/engine_options.h"
#include "engine/image_source.h"
#include "engine/jpm_pages.h"
#include "support/images.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using sbtest::RunTool;
using sbtest::ShellQuote;
using sbtest::TempDir;

// Lowest PSNR accepted between a rendered page and its input. Bitonal pages go through the
// lossless fax mask; colour and grey pages through lossy layers at the default quality.
constexpr double kBitonalFloor = 40.0;
constexpr double kToneFloor = 16.0;
// The page size in points is rounded, so a page rendered at its own resolution may come out a
// pixel or two off its input size; the comparison is over the common area.
constexpr uint32_t kSizeSlack = 2;

struct PageCase {
    std::string file;  // relative to the shared test data
    const char *option;
};

void PrintTo(const PageCase &c, std::ostream *os) {
    *os << c.file << " " << c.option;
}

std::string CaseName(const testing::TestParamInfo<PageCase> &info) {
    std::string name = fs::path(info.param.file).stem().string() + "_" + info.param.option;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::vector<PageCase> Cases() {
    std::vector<std::string> files;
    const std::string pages = sbtest::TestDataPath("pages");
    if (!sbtest::TestDataDir().empty() && fs::is_directory(pages)) {
        for (const auto &e : fs::directory_iterator(pages)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".jpg" || ext == ".tif" || ext == ".tiff")
                files.push_back("pages/" + e.path().filename().string());
        }
    }
    files.push_back("fax/pillow-g4-multi.tiff");
    std::sort(files.begin(), files.end());
    std::vector<PageCase> cases;
    for (const std::string &f : files) {
        cases.push_back({f, "-pdf5"});
        cases.push_back({f, "-pdf6"});
    }
    return cases;
}

// Pages the engine's own reader finds in the file (reduced-resolution copies are no pages).
int SourcePages(const std::string &path, int *first_rc) {
    ImageSource *source = nullptr;
    CreateImageSource(&source, EngineDefaultAlloc, EngineDefaultFree, 0);
    *first_rc = OpenImageSource(source, path.c_str());
    const int pages = *first_rc == 0 ? static_cast<int>(source->page_count) : 0;
    CloseImageSource(&source);
    return pages;
}

// Page sizes in points, from pdfinfo.
std::vector<double> PageWidths(const std::string &pdf, int pages) {
    const std::string info =
        RunTool("pdfinfo -f 1 -l " + std::to_string(pages) + " " + ShellQuote(pdf)).output;
    std::vector<double> widths;
    static const std::regex kPageSize(R"(Page +[0-9]+ size: +([0-9.]+))");
    for (auto m = std::sregex_iterator(info.begin(), info.end(), kPageSize);
         m != std::sregex_iterator(); ++m)
        widths.push_back(std::stod((*m)[1].str()));
    return widths;
}

std::string InfoField(const std::string &info, const std::string &field) {
    const size_t at = info.find(field + ":");
    if (at == std::string::npos) return "";
    const size_t start = info.find_first_not_of(' ', at + field.size() + 1);
    return info.substr(start, info.find('\n', start) - start);
}

// PSNR over the area both images cover; 0 when their sizes differ by more than the slack.
double CommonPsnr(const sbtest::Image &a, const sbtest::Image &b) {
    if (a.channels != b.channels) return 0;
    const uint32_t dw = a.width > b.width ? a.width - b.width : b.width - a.width;
    const uint32_t dh = a.height > b.height ? a.height - b.height : b.height - a.height;
    if (dw > kSizeSlack || dh > kSizeSlack) return 0;
    const uint32_t w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    return sbtest::Psnr(sbtest::Crop(a, 0, 0, w, h), sbtest::Crop(b, 0, 0, w, h));
}

sbtest::Image ReadRender(const std::string &command, const std::string &pnm) {
    sbtest::Image img;
    const sbtest::ToolResult r = RunTool(command);
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.output;
    std::string error;
    EXPECT_TRUE(sbtest::ReadPnm(pnm, img, &error)) << error;
    return img;
}

// The input page as ImageMagick decodes it, in RGB whatever its kind.
sbtest::Image Reference(const std::string &input, int page, const std::string &ppm) {
    sbtest::Image img;
    const sbtest::ToolResult r =
        RunTool("convert " + ShellQuote(input + "[" + std::to_string(page) + "]") +
                " -depth 8 -colorspace sRGB -type TrueColor " + ShellQuote(ppm));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string error;
    EXPECT_TRUE(sbtest::ReadPnm(ppm, img, &error)) << error;
    return img;
}

class KorvanePages : public testing::TestWithParam<PageCase> {
  protected:
    void SetUp() override {
        SB_REQUIRE_TESTDATA();
        for (const char *tool : {"qpdf", "pdfinfo", "pdfimages", "pdftocairo", "mutool", "convert"})
            SB_REQUIRE_TOOL(tool);
    }
    // The input's path; the engine takes ".tif" only, so a ".tiff" file is linked under that
    // name.
    std::string Input(const std::string &file) const {
        const std::string path = sbtest::TestDataPath(file);
        if (fs::path(path).extension() != ".tiff") return path;
        const std::string link = dir_.File(fs::path(path).stem().string() + ".tif");
        fs::create_symlink(path, link);
        return link;
    }
    TempDir dir_;
};

TEST_P(KorvanePages, ConvertsAndRendersCloseToTheInput) {
    const PageCase &c = GetParam();
    const std::string input = Input(c.file);
    int open_rc = 0;
    const int pages = SourcePages(input, &open_rc);
    const std::string pdf = dir_.File("out.pdf");
    const sbtest::ToolResult run = RunTool(ShellQuote(SB_KORVANE) + " -quiet " + c.option + " -i " +
                                           ShellQuote(input) + " -o " + ShellQuote(pdf));
    if (open_rc != 0) {
        // A tiled TIFF is refused as the reader refuses it, with nothing written.
        EXPECT_EQ(open_rc, kSrcErrTiffTiled) << run.output;
        EXPECT_NE(run.exit_code, 0);
        EXPECT_FALSE(fs::exists(pdf));
        return;
    }
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_GT(pages, 0);
    EXPECT_EQ(RunTool("qpdf --check " + ShellQuote(pdf)).exit_code, 0);
    const std::string info = RunTool("pdfinfo " + ShellQuote(pdf)).output;
    EXPECT_EQ(InfoField(info, "Pages"), std::to_string(pages));
    // The writer declares the version the document needs: a file without JPEG 2000 images is
    // a PDF 1.4 file whichever generation was asked for.
    const std::string images = RunTool("pdfimages -list " + ShellQuote(pdf)).output;
    const bool jpx = images.find(" jpx ") != std::string::npos;
    EXPECT_EQ(InfoField(info, "PDF version"), jpx ? "1.5" : "1.4");
    if (std::string(c.option) == "-pdf5") EXPECT_FALSE(jpx) << images;

    // Every page carries its images.
    const std::vector<double> widths = PageWidths(pdf, pages);
    ASSERT_EQ(widths.size(), static_cast<size_t>(pages));
    for (int page = 0; page < pages; ++page) {
        const std::string n = std::to_string(page + 1);
        const std::string line_start = "\n" + std::string(4 - n.size(), ' ') + n + " ";
        EXPECT_NE(images.find(line_start), std::string::npos) << images;
        const sbtest::Image source = Reference(input, page, dir_.File("reference.ppm"));
        ASSERT_GT(source.width, 0u);
        const long dpi = std::lround(source.width * 72.0 / widths[page]);
        const std::string cairo = dir_.File("cairo"), mupdf = dir_.File("mupdf.ppm");
        const std::string at = " -r " + std::to_string(dpi) + " ";
        const sbtest::Image by_cairo =
            ReadRender("pdftocairo -png -singlefile -f " + n + " -l " + n + at + ShellQuote(pdf) +
                           " " + ShellQuote(cairo) + " && convert " + ShellQuote(cairo + ".png") +
                           " " + ShellQuote(cairo + ".ppm"),
                       cairo + ".ppm");
        const sbtest::Image by_mupdf =
            ReadRender("mutool draw -q -c rgb" + at + "-o " + ShellQuote(mupdf) + " " +
                           ShellQuote(pdf) + " " + n,
                       mupdf);
        bool bitonal = true;
        for (uint16_t v : source.samples) bitonal = bitonal && (v == 0 || v == 255);
        const double floor = bitonal ? kBitonalFloor : kToneFloor;
        const double psnr_cairo = CommonPsnr(by_cairo, source);
        const double psnr_mupdf = CommonPsnr(by_mupdf, source);
        EXPECT_GE(psnr_cairo, floor) << "page " << n << " at " << dpi << " dpi";
        EXPECT_GE(psnr_mupdf, floor) << "page " << n << " at " << dpi << " dpi";
        std::printf("page %s: %ld dpi, PSNR pdftocairo %.1f dB, mutool %.1f dB\n", n.c_str(), dpi,
                    psnr_cairo, psnr_mupdf);
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, KorvanePages, testing::ValuesIn(Cases()), CaseName);

// The input page as ImageMagick decodes it, grey or RGB.
sbtest::Image Reference(const std::string &input, int page, uint32_t channels,
                        const std::string &base) {
    const std::string pnm = base + (channels == 1 ? ".pgm" : ".ppm");
    const std::string kind =
        channels == 1 ? " -colorspace Gray " : " -colorspace sRGB -type TrueColor ";
    sbtest::Image img;
    const sbtest::ToolResult r =
        RunTool("convert " + ShellQuote(input + "[" + std::to_string(page) + "]") + " -depth 8" +
                kind + ShellQuote(pnm));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string error;
    EXPECT_TRUE(sbtest::ReadPnm(pnm, img, &error)) << error;
    return img;
}

// JPM output of the same files: the independent box reader reads the whole file, every page's
// mask decodes through libtiff or opj_decompress and its picture layers through
// opj_decompress, and the layers composed as a reader shows them come close to the input.
class KorvaneJpmPages : public KorvanePages {};

TEST_P(KorvaneJpmPages, LayersComposeCloseToTheInput) {
    SB_REQUIRE_TOOL("opj_decompress");
    constexpr uint32_t kDefaultFactor = 3;  // layer reduction of the default quality
    const std::string input = Input(GetParam().file);
    int open_rc = 0;
    const int pages = SourcePages(input, &open_rc);
    if (open_rc != 0) GTEST_SKIP() << "refused by the reader, as the PDF runs show";
    const std::string jpm = dir_.File("out.jpm");
    const sbtest::ToolResult run = RunTool(ShellQuote(SB_KORVANE) + " -quiet -i " +
                                           ShellQuote(input) + " -o " + ShellQuote(jpm));
    ASSERT_EQ(run.exit_code, 0) << run.output;
    jpmtest::Node root;
    std::string error;
    ASSERT_TRUE(jpmtest::ReadTree(sbtest::ReadFileBytes(jpm), root, &error)) << error;
    const std::vector<jpmtest::Node> roots = enginetest::JpmPages(root);
    ASSERT_EQ(roots.size(), static_cast<size_t>(pages));
    for (int page = 0; page < pages; ++page) {
        const jpmtest::PageLayers layers = jpmtest::Layers(roots[page], false);
        const jpmtest::Node *phdr = roots[page].kids[0].Child("phdr");
        ASSERT_NE(phdr, nullptr);
        const uint32_t height = jpmtest::U32(phdr->data, 2), width = jpmtest::U32(phdr->data, 6);
        sbtest::Image mask, background, foreground;
        std::string dump;
        ASSERT_TRUE(jpmtest::DecodeMask(dir_, layers.mask, width, height, mask, &dump));
        const bool has_bg = layers.background.codestream != nullptr;
        const bool has_fg = layers.foreground.codestream != nullptr;
        if (has_bg)
            ASSERT_TRUE(jpmtest::DecodeJ2k(dir_, *layers.background.codestream, background, &dump));
        if (has_fg)
            ASSERT_TRUE(jpmtest::DecodeJ2k(dir_, *layers.foreground.codestream, foreground, &dump));
        const uint32_t channels = has_bg ? background.channels : 1;
        const sbtest::Image reference = Reference(input, page, channels, dir_.File("reference"));
        ASSERT_EQ(reference.width, width);
        ASSERT_EQ(reference.height, height);
        const sbtest::Image shown =
            has_bg || has_fg
                ? jpmtest::Compose(mask, has_bg ? &background : nullptr, kDefaultFactor,
                                   has_fg ? &foreground : nullptr, kDefaultFactor, channels)
                : mask;
        const double psnr = sbtest::Psnr(shown, reference);
        EXPECT_GE(psnr, has_bg ? kToneFloor : kBitonalFloor) << "page " << page + 1;
        std::printf("page %d: composed PSNR %.1f dB\n", page + 1, psnr);
    }
}

// One case per file: the JPM runs do not depend on the PDF option.
std::vector<PageCase> JpmCases() {
    std::vector<PageCase> cases;
    for (const PageCase &c : Cases())
        if (std::string(c.option) == "-pdf6") cases.push_back({c.file, ""});
    return cases;
}

std::string JpmCaseName(const testing::TestParamInfo<PageCase> &info) {
    std::string name = fs::path(info.param.file).stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shared, KorvaneJpmPages, testing::ValuesIn(JpmCases()), JpmCaseName);

}  // namespace
