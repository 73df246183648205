// Pages of the page compressor, each compressed once to JPM and once to a PDF of the same
// layers by the same compressor: the JPM render at 1:1 against the PDF drawn at the page's
// resolution by mutool draw and by pdftocairo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "jpm_compress.h"
#include "mrc/jpm_page_fixture.h"
#include "pdf/pdf_fixture.h"
#include "render_harness.h"
#include "support/tools.h"

namespace {

using sbtest::Image;

constexpr double kPointsPerInch = 72;
constexpr uint32_t kPageW = 816, kPageH = 600;
constexpr double kEqual = std::numeric_limits<double>::infinity();  // PSNR of equal images

struct TwinCase {
    const char *name;
    uint32_t channels;  // 0: bitonal text
    // Floors 1 dB below the first run's figures against mutool and pdftocairo: grey 54.09 and
    // 57.55 dB, colour 52.06 and 55.70 dB (the PDF renderers enlarge the reduced layers with
    // filters of their own); the bitonal page, a mask alone, came out equal to both.
    double mutool_floor, cairo_floor;
};

// The resolution at which the PDF's first page is as many pixels wide as the page.
double PageDpi(const std::string &pdf, uint32_t width) {
    const sbtest::ToolResult r = sbtest::RunTool("pdfinfo " + sbtest::ShellQuote(pdf));
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        double points = 0;
        if (std::sscanf(line.c_str(), "Page size: %lf", &points) == 1 && points > 0)
            return width * kPointsPerInch / points;
    }
    return 0;
}

class PdfTwin : public testing::TestWithParam<TwinCase> {};

TEST_P(PdfTwin, JpmRenderMatchesThePdfRenderers) {
    for (const char *tool : {"mutool", "pdftocairo", "pdfinfo"}) SB_REQUIRE_TOOL(tool);
    const TwinCase &tc = GetParam();
    const bool bitonal = tc.channels == 0;
    const Image page = jpmtest::MakePage(kPageW, kPageH, bitonal ? 1 : tc.channels);
    jpmtest::Setup setup;
    if (bitonal) setup.props.push_back({JPM_COMPRESS_PROP_SEG_MODE, JPM_SEG_MODE_TEXT});
    sbtest::CountingAllocator alloc;
    JPM_Compressor *handle = nullptr;
    ASSERT_EQ(jpmtest::Start(alloc, &handle, page, bitonal, setup), 0);
    jpmtest::Source jpm_rows{&page, bitonal};
    jpmtest::Bytes jpm;
    ASSERT_EQ(jpmtest::CompressJpm(handle, jpm_rows, &jpm), 0);
    jpmtest::Source pdf_rows{&page, bitonal};
    JPM_PDF_Document *document = nullptr;
    ASSERT_EQ(JPM_PDF_Compress_Page(handle, jpmtest::Rows, &pdf_rows, nullptr, nullptr, &document),
              0);
    const pdftest::Bytes pdf = pdftest::Export(document);
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
    EXPECT_EQ(JPM_Compress_End(&handle), 0);

    rendertest::RendererInForce renderer;
    rendertest::Doc doc;
    ASSERT_EQ(doc.Open(jpm), 0);
    const rendertest::Render ours = rendertest::Page(doc.doc, 1, 1);
    ASSERT_EQ(ours.code, 0);
    ASSERT_EQ(ours.image.width, kPageW);

    sbtest::TempDir dir;
    const std::string path = dir.File("twin.pdf");
    ASSERT_TRUE(sbtest::WriteFileBytes(path, pdf));
    const double dpi = PageDpi(path, kPageW);
    ASSERT_GT(dpi, 0);
    Image mutool, cairo;
    ASSERT_TRUE(pdftest::RenderMutool(path, int(std::lround(dpi)), mutool));
    ASSERT_TRUE(pdftest::RenderCairo(path, int(std::lround(dpi)), cairo));
    for (const Image *render : {&mutool, &cairo}) {
        EXPECT_LE(std::abs(int(render->width) - int(kPageW)), 1);
        EXPECT_LE(std::abs(int(render->height) - int(kPageH)), 1);
    }
    const double against_mutool = sbtest::Psnr(ours.image, sbtest::MatchShape(mutool, ours.image));
    const double against_cairo = sbtest::Psnr(ours.image, sbtest::MatchShape(cairo, ours.image));
    std::printf("%s at %.0f dpi: %.2f dB against mutool draw, %.2f dB against pdftocairo\n",
                tc.name, dpi, against_mutool, against_cairo);
    EXPECT_GE(against_mutool, tc.mutool_floor);
    EXPECT_GE(against_cairo, tc.cairo_floor);
}

INSTANTIATE_TEST_SUITE_P(Pages, PdfTwin,
                         testing::Values(TwinCase{"bitonal", 0, kEqual, kEqual},
                                         TwinCase{"grey", 1, 53.09, 56.55},
                                         TwinCase{"colour", 3, 51.06, 54.70}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
