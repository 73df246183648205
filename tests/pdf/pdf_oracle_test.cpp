// Exported files checked and drawn by programs nobody here wrote: qpdf for the structure and
// the offsets, pdfinfo and pdfimages for pages and images, pdftocairo and mutool for pixels.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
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

// A one-channel image keeps just the red value of the colour, which is why CountMismatches
// compares grey drawings with red.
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
    // Leaves a margin of an eighth on each side: on the 240 x 160 page, text lies in columns 30 to
    // 209 and rows 20 to 139. Bits are packed from the high end, so x = 36 sets 0x08 in byte 4.
    for (uint32_t y = height / 8; y < height - height / 8; ++y)
        for (uint32_t x = width / 8; x < width - width / 8; ++x)
            if (x % 9 < 5 && y % 11 < 7) bm.row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
    return bm;
}

// The test page: a two-colour foreground (top, bottom) at factor 2, a two-colour background
// (left, right) at factor 4, and the text mask.
constexpr uint32_t kWidth = 240, kHeight = 160;
// The red values of the four colours (200, 30, 240, 170) differ as well, so a grey page still
// shows when a layer or a half is mixed up.
constexpr Rgb kTop = {200, 30, 30}, kBottom = {30, 30, 200};
constexpr Rgb kLeft = {240, 230, 180}, kRight = {170, 220, 240};

Rgb ForegroundAt(uint32_t, uint32_t y) {
    return y < kHeight / 2 ? kTop : kBottom;
}
Rgb BackgroundAt(uint32_t x, uint32_t) {
    return x < kWidth / 2 ? kLeft : kRight;
}

// Says which layers a page has, and equally which ones a drawing should show: tests copy it and
// clear a flag to describe a drawing with a hidden layer.
struct Composition {
    bool mask = false, foreground = false, background = false;
    bool grey = false;
};

// Leaves the resolution at the default 72 dpi, so one page pixel is one point and a 72 dpi drawing
// has exactly the page's pixel size.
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
    // Samples the page at every second pixel, giving 120 x 80. The colour edge at page row 80
    // falls between sample rows 39 and 40, so no sample mixes both colours.
    if (c.foreground)
        spec.foreground =
            layer(FillImage(kWidth / 2, kHeight / 2, channels,
                            [](uint32_t x, uint32_t y) { return ForegroundAt(x * 2, y * 2); }),
                  2);
    // Here every fourth pixel is taken, giving 60 x 40, with the edge at page column 120 falling
    // exactly on sample column 30.
    if (c.background)
        spec.background =
            layer(FillImage(kWidth / 4, kHeight / 4, channels,
                            [](uint32_t x, uint32_t y) { return BackgroundAt(x * 4, y * 4); }),
                  4);
    return spec;
}

// Distance in page pixels to the nearest colour edge of a layer.
uint32_t EdgeDistance(uint32_t x, uint32_t y) {
    // Counts from 1 on both sides of the edge: x = 119 gives 120 - 119 = 1, and x = 120 gives 120
    // - 120 + 1 = 1. The branches also keep the unsigned subtraction from wrapping.
    uint32_t dx = x < kWidth / 2 ? kWidth / 2 - x : x - kWidth / 2 + 1;
    uint32_t dy = y < kHeight / 2 ? kHeight / 2 - y : y - kHeight / 2 + 1;
    // Takes the nearer of the two edges whichever layer the pixel belongs to, so a few more pixels
    // are left out than one layer alone would need.
    return std::min(dx, dy);
}

// Compares a drawing with the composite of the layers: at every mask pixel the colour must be
// the foreground's (or black), elsewhere the background's (or white); pixels nearer a colour
// edge than two blocks of the coarser layer are left out.
// The pixels that differ from the composite, with a note on the first few.
int CountMismatches(const Image &drawn, const Composition &c, int tolerance, std::string *notes) {
    // A drawing of the wrong size counts as wrong in all 38400 pixels, which also keeps the loops
    // below within the image.
    if (drawn.width != kWidth || drawn.height != kHeight) return int(kWidth * kHeight);
    const sbtest::Bitmap mask = TextMask(kWidth, kHeight);
    int bad = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const bool text = c.mask && mask.black(x, y);
            Rgb want = {255, 255, 255};
            if (text)
                want = c.foreground ? ForegroundAt(x, y) : Rgb{0, 0, 0};
            else if (c.background)
                want = BackgroundAt(x, y);
            // Black text without a foreground and white paper without a background have no colour
            // edge, so those pixels are checked right across the page.
            const bool near_edge = (text && c.foreground) || (!text && c.background);
            // The coarser layer has blocks of 4 pixels, so distances 1 to 8 are skipped. Around
            // the edge at x = 120 that leaves out columns 112 to 127; 111 and 128 are compared.
            if (near_edge && EdgeDistance(x, y) < 2 * 4 + 1) continue;
            const uint8_t expected[3] = {want.r, want.g, want.b};
            for (uint32_t ch = 0; ch < drawn.channels; ++ch) {
                // A grey page may be drawn with three channels; each of them must then equal the
                // one grey value.
                int e = c.grey ? want.r : expected[ch];
                if (std::abs(int(drawn.at(x, y, ch)) - e) > tolerance) {
                    // The count goes up before notes is tested, so passing null for notes changes
                    // nothing but the messages.
                    if (++bad <= 10 && notes)
                        *notes += "pixel " + std::to_string(x) + "," + std::to_string(y) +
                                  " channel " + std::to_string(ch) + " is " +
                                  std::to_string(drawn.at(x, y, ch)) + ", want " +
                                  std::to_string(e) + (text ? " (text)\n" : "\n");
                    // Leaves the channel loop, so a pixel counts once even when several channels
                    // differ.
                    break;
                }
            }
        }
    return bad;
}

// A wrong size returns from this helper but not from the test, which goes on to its other checks.
// The default tolerance leaves room for small rounding differences from JPEG coding and colour
// conversion.
void ExpectComposite(const Image &drawn, const Composition &c, const std::string &what,
                     int tolerance = 2) {
    ASSERT_EQ(drawn.width, kWidth) << what;
    ASSERT_EQ(drawn.height, kHeight) << what;
    std::string notes;
    EXPECT_EQ(CountMismatches(drawn, c, tolerance, &notes), 0) << what << "\n" << notes;
}

// Object offsets as qpdf reads them from the cross-reference table.
std::map<int, uint64_t> QpdfOffsets(const std::string &path) {
    auto r = sbtest::RunTool("qpdf --show-xref " + sbtest::ShellQuote(path));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::map<int, uint64_t> offsets;
    // Matches lines such as "12/0: uncompressed; offset = 3456", so entries of another generation
    // or inside object streams are not collected.
    std::regex line("([0-9]+)/0: uncompressed; offset = ([0-9]+)");
    for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), line);
         it != std::sregex_iterator(); ++it)
        offsets[std::stoi((*it)[1])] = std::stoull((*it)[2]);
    return offsets;
}

// Offsets of "<n> 0 obj" in the bytes.
std::map<int, uint64_t> ByteOffsets(const Bytes &pdf) {
    // Built from the iterators, so zero bytes inside binary streams do not cut the text short.
    const std::string text(pdf.begin(), pdf.end());
    std::map<int, uint64_t> offsets;
    // The header must start a line and end it. The position of group 2 is used because the match
    // may begin with the newline before: with that newline at byte 99, the object's offset is 100.
    std::regex object("(^|\n)([0-9]+) 0 obj\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), object);
         it != std::sregex_iterator(); ++it)
        offsets[std::stoi((*it)[2])] = uint64_t(it->position(2));
    return offsets;
}

void ExpectStructure(const std::string &path, const Bytes &pdf) {
    pdftest::ExpectQpdfClean(path);
    const std::map<int, uint64_t> offsets = QpdfOffsets(path);
    // Without this, two empty maps would compare equal and the check would pass on nothing.
    EXPECT_FALSE(offsets.empty());
    // Compares whole maps, so an object found on just one side fails as well as one with a wrong
    // offset.
    EXPECT_EQ(offsets, ByteOffsets(pdf));
}

// Exports the document into the folder and checks its structure; the bytes go to *pdf.
std::string ExportChecked(JPM_PDF_Document *document, const sbtest::TempDir &dir,
                          const std::string &name, Bytes *pdf) {
    *pdf = pdftest::Export(document);
    // The returned path lies in dir, so the caller's folder must live as long as the path is used.
    const std::string path = pdftest::SaveTemp(dir, *pdf, name);
    ExpectStructure(path, *pdf);
    return path;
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
        // Page and image number are read just to get past them, and the columns after the encoding
        // are left unread, so the expected rows do not depend on object numbers or sizes.
        fields >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
        rows.push_back(type + " " + width + " " + height + " " + color + " " + comp + " " + bpc +
                       " " + enc);
    }
    return rows;
}

// The options go into the command unquoted, so "-f 1 -l 70" reaches pdfinfo as separate arguments.
std::string PdfInfo(const std::string &path, const std::string &options = "") {
    auto r = sbtest::RunTool("pdfinfo " + options + " " + sbtest::ShellQuote(path));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

// The value of one "Name: value" line of pdfinfo.
std::string InfoField(const std::string &info, const std::string &name) {
    std::smatch m;
    // The name is put into the pattern as it is, so callers can pass expressions such as "Page +3
    // size" to allow for padding. A missing line gives an empty string, which then fails the
    // caller's comparison.
    if (!std::regex_search(info, m, std::regex("(^|\n)" + name + ": *([^\n]*)"))) return "";
    return m[2];
}

// FAIL and GTEST_SKIP return from this function alone, so the test must look at the outcome
// itself; the macro below does that.
void RequireTools() {
    for (const char *tool : {"qpdf", "pdfinfo", "pdfimages", "pdftocairo", "mutool"}) {
        if (!sbtest::HaveTool(tool)) {
            if (sbtest::UnderCi()) FAIL() << "missing tool under CI: " << tool;
            GTEST_SKIP() << "tool not installed: " << tool;
        }
    }
}

// Has to be a macro, because its return must leave the test body. It also returns on a failure
// recorded earlier in the test, so it belongs at the start.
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
    // Needed just for the rows whose layers EncodeJ2k makes; the others run without this tool.
    if (GetParam().jpeg2000) SB_REQUIRE_TOOL("opj_compress");
    const Row &row = GetParam();
    pdftest::Memory memory;
    JPM_PDF_Document *document =
        pdftest::Document(memory.context, ColourPage(row.layers, row.jpeg2000));
    ASSERT_NE(document, nullptr);
    sbtest::TempDir dir;
    Bytes pdf;
    const std::string path = ExportChecked(document, dir, "page.pdf", &pdf);
    const std::string info = PdfInfo(path);
    // JPEG 2000 streams entered the format with PDF 1.5, so those pages need the higher version.
    EXPECT_EQ(InfoField(info, "PDF version"), row.jpeg2000 ? "1.5" : "1.4");
    EXPECT_EQ(InfoField(info, "Pages"), "1");
    EXPECT_EQ(InfoField(info, "Page size"), "240 x 160 pts");
    // Compares the whole list, so an extra image, a missing one or a changed drawing order fails
    // too.
    EXPECT_EQ(ImageList(path), row.images);

    Image cairo, mupdf;
    // At 72 dpi the drawing has one pixel per page pixel. A failed rendering has already been
    // reported by the helper, so the comparison is simply skipped.
    if (pdftest::RenderCairo(path, 72, cairo)) ExpectComposite(cairo, row.layers, "pdftocairo");
    if (pdftest::RenderMutool(path, 72, mupdf)) ExpectComposite(mupdf, row.layers, "mutool");
    if (row.layers.foreground) {
        // Text Color off: the black copy of the mask shows instead of the foreground.
        Composition black = row.layers;
        // Without a foreground the composite expects black at the mask pixels, while the
        // background must stay as it was.
        black.foreground = false;
        if (pdftest::RenderMutool(path, 72, mupdf, "-z 2"))
            ExpectComposite(mupdf, black, "mutool, Text Color hidden");
    }
    if (row.layers.background) {
        Composition bare = row.layers;
        // Pixels outside the text are now expected to be white, and text keeps its foreground
        // colour or black.
        bare.background = false;
        if (pdftest::RenderMutool(path, 72, mupdf, "-z 1"))
            ExpectComposite(mupdf, bare, "mutool, Background hidden");
    }
    // Ends the document while memory is still alive; the context it was made with is released when
    // memory goes out of scope.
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

// Uses the row's name as the test suffix, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Pages, PdfLayers, ::testing::ValuesIn(kRows),
                         [](const auto &row) { return std::string(row.param.name); });

// The composite check fails where it should: with a colour key over both sample values the
// text is keyed out along with the white, and the check sees the missing text.
TEST(PdfOracle, CompositeCheckSeesAWrongColourKey) {
    SB_REQUIRE_PDF_TOOLS();
    pdftest::Memory memory;
    // A mask with a background but no foreground is the case that is written with a colour key,
    // which the search below relies on.
    const Composition layers = {true, false, true, false};
    JPM_PDF_Document *document = pdftest::Document(memory.context, ColourPage(layers, false));
    ASSERT_NE(document, nullptr);
    Bytes pdf = pdftest::Export(document);
    const std::string text(pdf.begin(), pdf.end());
    const size_t key = text.find("/Mask [1 1]");
    ASSERT_NE(key, std::string::npos);
    sbtest::TempDir dir;
    Image drawn;
    ASSERT_TRUE(pdftest::RenderCairo(pdftest::SaveTemp(dir, pdf, "right.pdf"), 72, drawn));
    // The unchanged file must pass first, so that the mismatches further down can come from the
    // edited byte alone.
    EXPECT_EQ(CountMismatches(drawn, layers, 2, nullptr), 0);
    // "/Mask [" is 7 characters long, so this is the first digit of the key. Replacing one byte by
    // another keeps the cross-reference offsets valid.
    pdf[key + 7] = '0';  // "/Mask [0 1]"
    ASSERT_TRUE(pdftest::RenderCairo(pdftest::SaveTemp(dir, pdf, "wrong.pdf"), 72, drawn));
    // The mask has 100 text columns by 77 text rows, so 7700 pixels should lose their black. The
    // limit of 1000 is well below that but far above stray differences.
    EXPECT_GT(CountMismatches(drawn, layers, 2, nullptr), 1000);
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

// Many pages of several sizes and rotations: more objects than one cross-reference block holds.
TEST(PdfOracle, ManyPagesSizesAndRotations) {
    SB_REQUIRE_PDF_TOOLS();
    pdftest::Memory memory;
    constexpr int kPages = 70;
    JPM_PDF_Document *document = nullptr;
    for (int i = 0; i < kPages; ++i) {
        pdftest::PageSpec spec;
        // Widths run from 100 to 169 and are all different, so a page in the wrong place shows up
        // in the size check.
        spec.width = 100 + uint32_t(i);
        spec.height = 60;
        spec.bits = 1;
        spec.color = JPM_COLOR_BITONAL;
        spec.mask = pdftest::MaskLayer(TextMask(spec.width, spec.height));
        spec.horizontal_dpi = spec.vertical_dpi = i % 2 ? 144.0f : 72.0f;
        JPM_PDF_Document *one = pdftest::Document(memory.context, spec);
        ASSERT_NE(one, nullptr);
        // The first document becomes the target, and the later ones each give it their single
        // page.
        if (!document) {
            document = one;
            continue;
        }
        // Takes page 0 of the new document and inserts it at the current page count, which is the
        // end, so page order follows i.
        ASSERT_EQ(JPM_PDF_Document_Add_Page(document, one, 0, document->page_count), 0);
        // The source is ended right after its page was added, so the export at the end also shows
        // that added pages do not depend on their source.
        EXPECT_EQ(JPM_PDF_Document_End(&one), 0);
    }
    // Rotation is given in quarter turns and cycles through 0, 90, 180 and 270 degrees.
    for (int i = 0; i < kPages; ++i) ASSERT_EQ(JPM_PDF_Document_Rotate_Page(document, i, i % 4), 0);
    sbtest::TempDir dir;
    Bytes pdf;
    const std::string path = ExportChecked(document, dir, "pages.pdf", &pdf);
    // Makes sure the document really needs more than two blocks, so the offset check covers the
    // step from one block to the next.
    EXPECT_GT(ByteOffsets(pdf).size(), 2 * kJPM_PDF_Xref_Block_Entries);
    const std::string info = PdfInfo(path, "-f 1 -l " + std::to_string(kPages));
    EXPECT_EQ(InfoField(info, "Pages"), std::to_string(kPages));
    for (int i = 0; i < kPages; ++i) {
        // The spaces before the number vary with its width, hence the "+". The space after it
        // keeps page 1 from matching page 10.
        const std::string page = "Page +" + std::to_string(i + 1) + " ";
        // At 144 dpi a pixel is half a point: page index 1 is 101 x 60 pixels and must read "50.5
        // x 30 pts". The expected size ignores the rotation, which is checked on its own.
        const double scale = i % 2 ? 0.5 : 1.0;
        char size[64];
        snprintf(size, sizeof size, "%g x %g pts", (100 + i) * scale, 60 * scale);
        EXPECT_EQ(InfoField(info, page + "size"), size) << i;
        EXPECT_EQ(InfoField(info, page + "rot"), std::to_string(i % 4 * 90)) << i;
    }
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

// A page without a resolution is laid out at a point per pixel.
TEST(PdfOracle, NoResolutionDrawsAPointPerPixel) {
    SB_REQUIRE_PDF_TOOLS();
    pdftest::Memory memory;
    pdftest::PageSpec spec = ColourPage({true, false, true, false}, false);
    // Zero stands for no resolution; the size and drawings below must match those of the same page
    // at 72 dpi.
    spec.horizontal_dpi = spec.vertical_dpi = 0;
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    sbtest::TempDir dir;
    Bytes pdf;
    const std::string path = ExportChecked(document, dir, "nodpi.pdf", &pdf);
    EXPECT_EQ(InfoField(PdfInfo(path), "Page size"), "240 x 160 pts");
    Image cairo, mupdf;
    if (pdftest::RenderCairo(path, 72, cairo))
        ExpectComposite(cairo, {true, false, true}, "pdftocairo");
    if (pdftest::RenderMutool(path, 72, mupdf))
        ExpectComposite(mupdf, {true, false, true}, "mutool");
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

// CIE L*a*b* with the D50 white point to sRGB (Bradford adaptation to D65).
Rgb LabToSrgb(double l, double a, double b) {
    // Inverse of the CIE lightness function: a cube above 6/29 and a straight line below it, which
    // meet at that point.
    auto finv = [](double t) {
        return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29);
    };
    double fy = (l + 16) / 116;
    // Scales by the D50 white, so L = 100 with a = b = 0 gives fy = 1 and exactly that white
    // point.
    double x = 0.9642 * finv(fy + a / 500), y = finv(fy), z = 0.8249 * finv(fy - b / 200);
    double X = 0.9555766 * x - 0.0230393 * y + 0.0631636 * z;
    double Y = -0.0282895 * x + 1.0099416 * y + 0.0210077 * z;
    double Z = 0.0122982 * x - 0.0204830 * y + 1.3299098 * z;
    // Gives linear sRGB from the adapted D65 values; the transfer curve is applied in the loop.
    double rgb[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
                     -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                     0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
    uint8_t out[3];
    for (int i = 0; i < 3; ++i) {
        // Colours outside sRGB give values below 0 or above 1. Clamping comes before the curve so
        // the result fits 8 bits.
        double v = std::clamp(rgb[i], 0.0, 1.0);
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        out[i] = uint8_t(std::lround(v * 255));
    }
    return {out[0], out[1], out[2]};
}

// Returns an empty vector when the file does not open or holds no profile, so callers assert that
// the result is not empty.
Bytes ProfileOfTiff(const std::string &path) {
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return {};
    uint32_t length = 0;
    void *data = nullptr;
    Bytes profile;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &data) && data)
        profile.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + length);
    // The data pointer belongs to libtiff and ends with the handle, so the profile is copied
    // before this.
    TIFFClose(tiff);
    return profile;
}

TEST(PdfOracle, LabBackgroundInline) {
    SB_REQUIRE_PDF_TOOLS();
    SB_REQUIRE_TESTDATA();
    pdftest::Memory memory;
    pdftest::PageSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.components = 3;
    spec.color = JPM_COLOR_LAB;
    spec.icc = ProfileOfTiff(sbtest::TestDataPath("pages/twelvemonkeys-scan-mono-iccgray.tif"));
    ASSERT_FALSE(spec.icc.empty());
    // Samples as the JPM Lab colour stores them: L = 100 s / 255, a = s - 127, b = s - 127.
    const Rgb left = {200, 127, 127}, right = {150, 160, 100};
    // The colour change at sample column 30 lies at page column 120. JpegLayer labels
    // three-channel data as sRGB, so the colour is set to Lab afterwards.
    spec.background = pdftest::JpegLayer(
        FillImage(kWidth / 4, kHeight / 4, 3,
                  [&](uint32_t x, uint32_t) { return x < kWidth / 8 ? left : right; }),
        4);
    spec.background.color = JPM_COLOR_LAB;
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    sbtest::TempDir dir;
    Bytes pdf;
    const std::string path = ExportChecked(document, dir, "lab.pdf", &pdf);
    Image cairo;
    ASSERT_TRUE(pdftest::RenderCairo(path, 72, cairo));
    // Columns 20 and 200 lie well inside the two halves. The left sample is a neutral grey (L =
    // 78.4, a = b = 0); the right one has L = 58.8, a = 33, b = -27, which tests the sign and
    // offset of both colour axes.
    for (auto [sample, x] : {std::pair{left, 20u}, std::pair{right, 200u}}) {
        const Rgb want = LabToSrgb(100.0 * sample.r / 255, sample.g - 127.0, sample.b - 127.0);
        const uint8_t expected[3] = {want.r, want.g, want.b};
        // The tolerance of 10 covers the JPEG loss and differences between the renderer's Lab
        // conversion and LabToSrgb.
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(int(cairo.at(x, 80, c)), int(expected[c]), 10)
                << "x " << x << " channel " << c;
    }
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

TEST(PdfOracle, ProfileColourAndThumbnail) {
    SB_REQUIRE_PDF_TOOLS();
    SB_REQUIRE_TESTDATA();
    pdftest::Memory memory;
    Composition grey = {true, true, true, true};
    // Starts from the plain grey page and then changes just the colour labels, so the samples and
    // the expected composite stay the same.
    pdftest::PageSpec spec = ColourPage(grey, false);
    spec.color = JPM_COLOR_ICC;
    spec.icc = ProfileOfTiff(sbtest::TestDataPath("pages/twelvemonkeys-scan-mono-iccgray.tif"));
    ASSERT_FALSE(spec.icc.empty());
    spec.foreground.color = spec.background.color = JPM_COLOR_ICC;
    // The one-channel image keeps the red value x * 8, so samples rise from 0 to 232 along a row.
    // The size is the page divided by the factor 8 given below.
    const Image thumbnail = FillImage(30, 20, 1, [](uint32_t x, uint32_t y) {
        return Rgb{uint8_t(x * 8), uint8_t(y * 12), 0};
    });
    spec.thumbnail = pdftest::JpegLayer(thumbnail, 8);
    spec.thumbnail.color = JPM_COLOR_ICC;  // written as DeviceGray for a one-component page
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    sbtest::TempDir dir;
    Bytes pdf;
    const std::string path = ExportChecked(document, dir, "icc.pdf", &pdf);
    const std::vector<std::string> images = ImageList(path);
    // An assertion, because the two checks below index into the list.
    ASSERT_EQ(images.size(), 6u);
    // Index 1 is the background and index 4 the foreground, in the same drawing order as the
    // grey_layers row; now both must be reported as ICC based.
    EXPECT_EQ(images[1], "image 60 40 icc 1 8 jpeg");
    EXPECT_EQ(images[4], "image 120 80 icc 1 8 jpeg");
    Image cairo, mupdf;
    // The grey profile is close to sRGB's curve; poppler converts through it.
    if (pdftest::RenderCairo(path, 72, cairo)) ExpectComposite(cairo, grey, "pdftocairo", 6);
    if (pdftest::RenderMutool(path, 72, mupdf)) ExpectComposite(mupdf, grey, "mutool", 6);
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);

    // The thumbnail (object 12: profile 7, ImM, ImF, ImFB, ImB, thumbnail) decodes to its samples.
    auto r = sbtest::RunTool("qpdf --show-object=12 --filtered-stream-data --decode-level=all " +
                             sbtest::ShellQuote(path));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // 30 x 20 pixels of one component give 600 bytes. A three-component thumbnail would give 1800,
    // and the loop below relies on the size.
    ASSERT_EQ(r.output.size(), 600u);
    // The bytes go through uint8_t before comparing, since a signed char would turn 200 into -56.
    int worst = 0;
    for (uint32_t i = 0; i < 600; ++i)
        worst = std::max(worst, std::abs(int(uint8_t(r.output[i])) - int(thumbnail.samples[i])));
    EXPECT_LE(worst, 2);
    const std::string text(pdf.begin(), pdf.end());
    // The number depends on the order in which objects are written; an object added before the
    // thumbnail moves it, here and in the qpdf call above.
    EXPECT_NE(text.find("/Thumb 12 0 R"), std::string::npos);
    // The stream length must equal the profile's own size, and N must be 1 to fit the grey page.
    EXPECT_NE(
        text.find("<</N 1\n/Alternate /DeviceGray\n/Length " + std::to_string(spec.icc.size())),
        std::string::npos);
}

// Real pages: a 300 dpi bitonal scan as the mask alone must draw pixel for pixel.
TEST(PdfOracle, RealBitonalPageExact) {
    SB_REQUIRE_PDF_TOOLS();
    SB_REQUIRE_TESTDATA();
    sbtest::Bitmap page;
    std::string error;
    ASSERT_TRUE(
        sbtest::LoadBitonalTiff(sbtest::TestDataPath("pages/leptonica-feyn.tif"), page, &error))
        << error;
    pdftest::Memory memory;
    pdftest::PageSpec spec;
    spec.width = page.width;
    spec.height = page.height;
    spec.bits = 1;
    spec.color = JPM_COLOR_BITONAL;
    spec.horizontal_dpi = spec.vertical_dpi = 300;
    spec.mask = pdftest::MaskLayer(page);
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    sbtest::TempDir dir;
    Bytes pdf;
    const std::string path = ExportChecked(document, dir, "feyn.pdf", &pdf);
    // The size comes from 2528 x 3300 pixels: 2528 * 72 / 300 = 606.72 and 3300 * 72 / 300 = 792.
    EXPECT_EQ(InfoField(PdfInfo(path), "Page size"), "606.72 x 792 pts");
    Image drawn[2];
    // Drawing at the scan's own 300 dpi puts one page pixel on one output pixel, which the exact
    // comparison needs.
    ASSERT_TRUE(pdftest::RenderCairo(path, 300, drawn[0]));
    ASSERT_TRUE(pdftest::RenderMutool(path, 300, drawn[1]));
    for (const Image &image : drawn) {
        ASSERT_EQ(image.width, page.width);
        ASSERT_EQ(image.height, page.height);
        // Counts pixels that are not exactly 0 or 255 as the scan demands, so a single smoothed
        // grey pixel fails the test.
        uint64_t wrong = 0;
        for (uint32_t y = 0; y < page.height; ++y)
            for (uint32_t x = 0; x < page.width; ++x)
                wrong += image.at(x, y, 0) != (page.black(x, y) ? 0 : 255);
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

// Box average of a colour image over factor x factor blocks.
Image Reduce(const Image &image, uint32_t factor) {
    Image out;
    // Rounds up, so a width of 2531 reduced by 4 gives 633 columns, the last of them covering just
    // 3 pixels.
    out.Resize((image.width + factor - 1) / factor, (image.height + factor - 1) / factor,
               image.channels);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x)
            for (uint32_t c = 0; c < image.channels; ++c) {
                uint32_t sum = 0, n = 0;
                // Blocks are cut off at the image border, and n counts the pixels really added.
                // Each block starts inside the image, so n is at least 1.
                for (uint32_t v = y * factor; v < std::min(image.height, (y + 1) * factor); ++v)
                    for (uint32_t u = x * factor; u < std::min(image.width, (x + 1) * factor);
                         ++u, ++n)
                        sum += image.at(u, v, c);
                // Adding n / 2 rounds to the nearest value: a sum of 10 over 4 pixels gives (10 +
                // 2) / 4 = 3.
                out.at(x, y, c) = uint16_t((sum + n / 2) / n);
            }
    return out;
}

// A 300 dpi colour scan as hand-made layers: dark pixels are text, the foreground and the
// background are the page reduced by 2 and by 4.
TEST(PdfOracle, RealColourScanAsLayers) {
    SB_REQUIRE_PDF_TOOLS();
    SB_REQUIRE_TESTDATA();
    Image scan;
    std::string error;
    ASSERT_TRUE(sbtest::LoadImageFile(
        sbtest::TestDataPath("pages/ocrd-kant_aufklaerung_1784-INPUT_0017.tif"), scan, &error))
        << error;
    // The brightness test and the composite read channels 0 to 2, so a grey file has to stop here.
    ASSERT_EQ(scan.channels, 3u);
    sbtest::Bitmap mask;
    mask.Resize(scan.width, scan.height);
    // The weights 3, 6 and 1 add up to 10, so the limit of 1000 is a brightness of 100: a grey of
    // 90 gives 900 and becomes text, while 100 gives 1000 and stays background.
    for (uint32_t y = 0; y < scan.height; ++y)
        for (uint32_t x = 0; x < scan.width; ++x)
            if (scan.at(x, y, 0) * 3 + scan.at(x, y, 1) * 6 + scan.at(x, y, 2) < 1000)
                mask.row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
    // The factors must match those given to JpegLayer and the divisors in the composite below.
    const Image foreground = Reduce(scan, 2), background = Reduce(scan, 4);
    pdftest::Memory memory;
    pdftest::PageSpec spec;
    spec.width = scan.width;
    spec.height = scan.height;
    spec.components = 3;
    spec.color = JPM_COLOR_SRGB;
    spec.horizontal_dpi = spec.vertical_dpi = 300;
    spec.mask = pdftest::MaskLayer(mask);
    spec.foreground = pdftest::JpegLayer(foreground, 2);
    spec.background = pdftest::JpegLayer(background, 4);
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    sbtest::TempDir dir;
    Bytes pdf;
    const std::string path = ExportChecked(document, dir, "scan.pdf", &pdf);
    Image composite;
    composite.Resize(scan.width, scan.height, 3);
    // Picks the layer by the mask and repeats its samples: page pixel (13, 9) reads foreground (6,
    // 4) or background (3, 2). Sizes rounded up in Reduce keep the last column and row in range.
    for (uint32_t y = 0; y < scan.height; ++y)
        for (uint32_t x = 0; x < scan.width; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                composite.at(x, y, c) = mask.black(x, y) ? foreground.at(x / 2, y / 2, c)
                                                         : background.at(x / 4, y / 4, c);
    Image cairo, mupdf;
    ASSERT_TRUE(pdftest::RenderCairo(path, 300, cairo));
    ASSERT_TRUE(pdftest::RenderMutool(path, 300, mupdf));
    // The renderers smooth the reduced layers where the composite repeats their samples.
    EXPECT_GT(sbtest::Psnr(cairo, composite), 26.0);
    // The limits are signal-to-noise ratios in decibels, where higher means closer. Smoothing
    // rules out an exact match like the one for the bitonal page.
    EXPECT_GT(sbtest::Psnr(mupdf, composite), 26.0);
    // Stricter than the limit against the composite, so the two renderers have to agree with each
    // other more closely than with the repeated samples.
    EXPECT_GT(sbtest::Psnr(cairo, mupdf), 30.0) << "drawn alike";
    // Compares with the scan itself, so it also catches layers that are drawn faithfully but were
    // split or reduced wrongly.
    EXPECT_GT(sbtest::Psnr(mupdf, scan), 25.0) << "the layers still show the page";
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

}  // namespace
