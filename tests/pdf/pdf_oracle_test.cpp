// Exported files checked and drawn by programs nobody here wrote: qpdf for the structure and
// the offsets, pdfinfo and pdfimages for pages and images, pdftocairo and mutool for pixels.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "pdf/pdf_document.h"
#include "pdf_fixture.h"

namespace {

using pdftest::Bytes;
using sbtest::Image;

struct Rgb {
    uint8_t r, g, b;
};

Image FillImage(uint32_t width, uint32_t height, uint32_t channels,
                const std::function<Rgb(uint32_t, uint32_t)> &colour) {
    Image image;
    image.Resize(width, height, channels);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            Rgb c = colour(x, y);
            if (channels == 1)
                image.at(x, y) = c.r;
            else
                image.at(x, y, 0) = c.r, image.at(x, y, 1) = c.g, image.at(x, y, 2) = c.b;
        }
    return image;
}

// Blocks of "text" with gaps, in the middle of the page, crossing the foreground's colour edge.
sbtest::Bitmap TextMask(uint32_t width, uint32_t height) {
    sbtest::Bitmap bm;
    bm.Resize(width, height);
    for (uint32_t y = height / 8; y < height - height / 8; ++y)
        for (uint32_t x = width / 8; x < width - width / 8; ++x)
            if (x % 9 < 5 && y % 11 < 7) bm.row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
    return bm;
}

// The test page: a two-colour foreground (top, bottom) at factor 2, a two-colour background
// (left, right) at factor 4, and the text mask.
constexpr uint32_t kWidth = 240, kHeight = 160;
constexpr Rgb kTop = {200, 30, 30}, kBottom = {30, 30, 200};
constexpr Rgb kLeft = {240, 230, 180}, kRight = {170, 220, 240};

Rgb ForegroundAt(uint32_t, uint32_t y) {
    return y < kHeight / 2 ? kTop : kBottom;
}
Rgb BackgroundAt(uint32_t x, uint32_t) {
    return x < kWidth / 2 ? kLeft : kRight;
}

struct Composition {
    bool mask = false, foreground = false, background = false;
    bool grey = false;
};

pdftest::PageSpec ColourPage(const Composition &c, bool jpeg2000) {
    pdftest::PageSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.components = c.grey ? 1 : 3;
    spec.color = c.grey ? JPM_COLOR_GREY : JPM_COLOR_SRGB;
    const uint32_t channels = c.grey ? 1 : 3;
    auto layer = [&](const Image &image, int factor) {
        return jpeg2000 ? pdftest::J2kLayer(image, factor) : pdftest::JpegLayer(image, factor);
    };
    if (c.mask) spec.mask = pdftest::MaskLayer(TextMask(kWidth, kHeight));
    if (c.foreground)
        spec.foreground =
            layer(FillImage(kWidth / 2, kHeight / 2, channels,
                            [](uint32_t x, uint32_t y) { return ForegroundAt(x * 2, y * 2); }),
                  2);
    if (c.background)
        spec.background =
            layer(FillImage(kWidth / 4, kHeight / 4, channels,
                            [](uint32_t x, uint32_t y) { return BackgroundAt(x * 4, y * 4); }),
                  4);
    return spec;
}

// Distance in page pixels to the nearest colour edge of a layer.
uint32_t EdgeDistance(uint32_t x, uint32_t y) {
    uint32_t dx = x < kWidth / 2 ? kWidth / 2 - x : x - kWidth / 2 + 1;
    uint32_t dy = y < kHeight / 2 ? kHeight / 2 - y : y - kHeight / 2 + 1;
    return std::min(dx, dy);
}

// Compares a drawing with the composite of the layers: at every mask pixel the colour must be
// the foreground's (or black), elsewhere the background's (or white); pixels nearer a colour
// edge than two blocks of the coarser layer are left out.
void ExpectComposite(const Image &drawn, const Composition &c, const std::string &what,
                     int tolerance = 2) {
    ASSERT_EQ(drawn.width, kWidth) << what;
    ASSERT_EQ(drawn.height, kHeight) << what;
    const sbtest::Bitmap mask = TextMask(kWidth, kHeight);
    int bad = 0;
    for (uint32_t y = 0; y < kHeight && bad < 10; ++y)
        for (uint32_t x = 0; x < kWidth && bad < 10; ++x) {
            const bool text = c.mask && mask.black(x, y);
            Rgb want = {255, 255, 255};
            if (text)
                want = c.foreground ? ForegroundAt(x, y) : Rgb{0, 0, 0};
            else if (c.background)
                want = BackgroundAt(x, y);
            const bool near_edge = (text && c.foreground) || (!text && c.background);
            if (near_edge && EdgeDistance(x, y) < 2 * 4 + 1) continue;
            const uint8_t expected[3] = {want.r, want.g, want.b};
            for (uint32_t ch = 0; ch < drawn.channels; ++ch) {
                int e = c.grey ? want.r : expected[ch];
                if (std::abs(int(drawn.at(x, y, ch)) - e) > tolerance) {
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " channel " << ch
                                  << " is " << drawn.at(x, y, ch) << ", want " << e
                                  << (text ? " (text)" : "");
                    ++bad;
                    break;
                }
            }
        }
}

// Object offsets as qpdf reads them from the cross-reference table.
std::map<int, uint64_t> QpdfOffsets(const std::string &path) {
    auto r = sbtest::RunTool("qpdf --show-xref " + sbtest::ShellQuote(path));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::map<int, uint64_t> offsets;
    std::regex line("([0-9]+)/0: uncompressed; offset = ([0-9]+)");
    for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), line);
         it != std::sregex_iterator(); ++it)
        offsets[std::stoi((*it)[1])] = std::stoull((*it)[2]);
    return offsets;
}

// Offsets of "<n> 0 obj" in the bytes.
std::map<int, uint64_t> ByteOffsets(const Bytes &pdf) {
    const std::string text(pdf.begin(), pdf.end());
    std::map<int, uint64_t> offsets;
    std::regex object("(^|\n)([0-9]+) 0 obj\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), object);
         it != std::sregex_iterator(); ++it)
        offsets[std::stoi((*it)[2])] = uint64_t(it->position(2));
    return offsets;
}

void ExpectStructure(const std::string &path, const Bytes &pdf) {
    pdftest::ExpectQpdfClean(path);
    const std::map<int, uint64_t> offsets = QpdfOffsets(path);
    EXPECT_FALSE(offsets.empty());
    EXPECT_EQ(offsets, ByteOffsets(pdf));
}

// The rows of pdfimages -list after its two header lines, as "type width height color comp
// bpc enc" per image.
std::vector<std::string> ImageList(const std::string &path) {
    auto r = sbtest::RunTool("pdfimages -list " + sbtest::ShellQuote(path));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> rows;
    std::istringstream in(r.output);
    std::string line;
    for (int i = 0; std::getline(in, line); ++i) {
        if (i < 2) continue;
        std::istringstream fields(line);
        std::string page, num, type, width, height, color, comp, bpc, enc;
        fields >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
        rows.push_back(type + " " + width + " " + height + " " + color + " " + comp + " " + bpc +
                       " " + enc);
    }
    return rows;
}

std::string PdfInfo(const std::string &path, const std::string &options = "") {
    auto r = sbtest::RunTool("pdfinfo " + options + " " + sbtest::ShellQuote(path));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

// The value of one "Name: value" line of pdfinfo.
std::string InfoField(const std::string &info, const std::string &name) {
    std::smatch m;
    if (!std::regex_search(info, m, std::regex("(^|\n)" + name + ": *([^\n]*)"))) return "";
    return m[2];
}

void RequireTools() {
    for (const char *tool : {"qpdf", "pdfinfo", "pdfimages", "pdftocairo", "mutool"}) {
        if (!sbtest::HaveTool(tool)) {
            if (sbtest::UnderCi()) FAIL() << "missing tool under CI: " << tool;
            GTEST_SKIP() << "tool not installed: " << tool;
        }
    }
}

#define SB_REQUIRE_PDF_TOOLS()                                    \
    do {                                                          \
        RequireTools();                                           \
        if (::testing::Test::IsSkipped() || HasFailure()) return; \
    } while (0)

struct Row {
    const char *name;
    Composition layers;
    bool jpeg2000;
    std::vector<std::string> images;  // pdfimages -list rows
};

class PdfLayers : public ::testing::TestWithParam<Row> {};

TEST_P(PdfLayers, CheckedAndDrawnAlike) {
    SB_REQUIRE_PDF_TOOLS();
    if (GetParam().jpeg2000) SB_REQUIRE_TOOL("opj_compress");
    const Row &row = GetParam();
    pdftest::Memory memory;
    JPM_PDF_Document *document =
        pdftest::Document(memory.context, ColourPage(row.layers, row.jpeg2000));
    ASSERT_NE(document, nullptr);
    const Bytes pdf = pdftest::Export(document);
    sbtest::TempDir dir;
    const std::string path = pdftest::SaveTemp(dir, pdf, "page.pdf");
    ExpectStructure(path, pdf);
    const std::string info = PdfInfo(path);
    EXPECT_EQ(InfoField(info, "PDF version"), row.jpeg2000 ? "1.5" : "1.4");
    EXPECT_EQ(InfoField(info, "Pages"), "1");
    EXPECT_EQ(InfoField(info, "Page size"), "240 x 160 pts");
    EXPECT_EQ(ImageList(path), row.images);

    Image cairo, mupdf;
    if (pdftest::RenderCairo(path, 72, cairo)) ExpectComposite(cairo, row.layers, "pdftocairo");
    if (pdftest::RenderMutool(path, 72, mupdf)) ExpectComposite(mupdf, row.layers, "mutool");
    if (row.layers.foreground) {
        // Text Color off: the black copy of the mask shows instead of the foreground.
        Composition black = row.layers;
        black.foreground = false;
        if (pdftest::RenderMutool(path, 72, mupdf, "-z 2"))
            ExpectComposite(mupdf, black, "mutool, Text Color hidden");
    }
    if (row.layers.background) {
        Composition bare = row.layers;
        bare.background = false;
        if (pdftest::RenderMutool(path, 72, mupdf, "-z 1"))
            ExpectComposite(mupdf, bare, "mutool, Background hidden");
    }
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

// ImHD comes first in every list; pdfimages lists the images in the order they are drawn.
const Row kRows[] = {
    // All three layers: ImM is the soft mask of ImF and of the black ImFB.
    {"mask_foreground_background",
     {true, true, true, false},
     false,
     {"image 10 10 gray 1 8 image", "image 60 40 rgb 3 8 jpeg", "image 1 1 gray 1 8 image",
      "smask 240 160 gray 1 1 ccitt", "image 120 80 rgb 3 8 jpeg", "smask 240 160 gray 1 1 ccitt"}},
    // Mask over the background through its colour key.
    {"mask_background",
     {true, false, true, false},
     false,
     {"image 10 10 gray 1 8 image", "image 60 40 rgb 3 8 jpeg", "image 240 160 gray 1 1 ccitt"}},
    {"mask_alone",
     {true, false, false, false},
     false,
     {"image 10 10 gray 1 8 image", "image 240 160 gray 1 1 ccitt"}},
    {"background_alone",
     {false, false, true, false},
     false,
     {"image 10 10 gray 1 8 image", "image 60 40 rgb 3 8 jpeg"}},
    {"grey_layers",
     {true, true, true, true},
     false,
     {"image 10 10 gray 1 8 image", "image 60 40 gray 1 8 jpeg", "image 1 1 gray 1 8 image",
      "smask 240 160 gray 1 1 ccitt", "image 120 80 gray 1 8 jpeg",
      "smask 240 160 gray 1 1 ccitt"}},
    // JPX streams hold JP2 files that both renderers decode.
    {"jpeg2000_layers",
     {true, true, true, false},
     true,
     {"image 10 10 gray 1 8 image", "image 60 40 rgb 3 8 jpx", "image 1 1 gray 1 8 image",
      "smask 240 160 gray 1 1 ccitt", "image 120 80 rgb 3 8 jpx", "smask 240 160 gray 1 1 ccitt"}},
};

INSTANTIATE_TEST_SUITE_P(Pages, PdfLayers, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
