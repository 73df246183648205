// Layer selections on a page of text and pictures, as korvane's "-c" modes set them: every
// selection keeps what its remaining layers can show. Without a mask nothing may be taken out of
// the background, so its text stays in the picture; the selections without a background keep the
// text in the mask. Each PDF 1.5 page is drawn by pdftocairo and compared with the input, over the
// whole page and over its ink.
#include <gtest/gtest.h>

#include <cstdio>

#include "jpm_compress.h"
#include "jpm_page_fixture.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_fixture.h"
#include "seg_harness.h"
#include "support/images.h"
#include "support/tools.h"

namespace {

using sbtest::Image;

constexpr const char *kPage = "pages/leptonica-colorpage.030.jpg";
constexpr uint16_t kPageDpi = 75;  // the page's stated resolution, its capture resolution
constexpr uint16_t kInchDenominator = 254;
constexpr int8_t kInchExponent = 4;
constexpr uint32_t kSensitivity = 50;  // korvane's choice at quality 6
constexpr uint32_t kFactor = 3;
// korvane's quality-6 budgets: P / divisor + extra bytes, P = width x height x samples.
constexpr uint32_t kBackgroundDivisor = 499, kForegroundDivisor = 2000, kTargetExtra = 200;
// How far the ink of the picture alone may fall below that of the full page: the background
// codes the text at a third of the resolution within its own budget (2.8 dB below on this page;
// the text lifted out of it left 7.1 dB).
constexpr double kInkTolerance = 4.0;

struct Selection {
    const char *name;  // as korvane's "-c" names it
    uint32_t mask, background, foreground;
    uint32_t seg_mode;
};

constexpr Selection kAll = {"all", JPM_CODER_MMR, JPM_CODER_JPEG2000, JPM_CODER_JPEG2000,
                            JPM_SEG_MODE_AUTO};
const Selection kSelections[] = {
    kAll,
    {"image", JPM_CODER_NONE, JPM_CODER_JPEG2000, JPM_CODER_NONE, JPM_SEG_MODE_AUTO},
    {"ctext", JPM_CODER_MMR, JPM_CODER_NONE, JPM_CODER_JPEG2000, JPM_SEG_MODE_AUTO},
    {"text", JPM_CODER_MMR, JPM_CODER_NONE, JPM_CODER_NONE, JPM_SEG_MODE_AUTO},
};
// The picture alone asked for through the segmentation mode: the same page as "image".
constexpr Selection kImageBySegmentation = {"image by -s image", JPM_CODER_NONE, JPM_CODER_JPEG2000,
                                            JPM_CODER_NONE, JPM_SEG_MODE_IMAGE};

// A compressor for the page with the selection's layers at korvane's quality-6 settings.
JPM_Compressor *Start(sbtest::CountingAllocator &alloc, const Image &page, const Selection &s) {
    const uint64_t samples = uint64_t(page.width) * page.height * page.channels;
    const jpmtest::Setup setup(0, {{JPM_COMPRESS_PROP_MASK_COMPRESSION, s.mask},
                                   {JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, s.background},
                                   {JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION, s.foreground},
                                   {JPM_COMPRESS_PROP_BACKGROUND_FACTOR, kFactor},
                                   {JPM_COMPRESS_PROP_FOREGROUND_FACTOR, kFactor},
                                   {JPM_COMPRESS_PROP_BACKGROUND_TARGET,
                                    uint32_t(samples / kBackgroundDivisor) + kTargetExtra},
                                   {JPM_COMPRESS_PROP_FOREGROUND_TARGET,
                                    uint32_t(samples / kForegroundDivisor) + kTargetExtra},
                                   {JPM_COMPRESS_PROP_SENSITIVITY, kSensitivity},
                                   {JPM_COMPRESS_PROP_SEG_MODE, s.seg_mode}});
    JPM_Compressor *handle = nullptr;
    EXPECT_EQ(jpmtest::Start(alloc, &handle, page, false, setup), 0);
    // Dots per inch as korvane states them: n / 254 x 10^4 per metre.
    const JPM_Resolution resolution = {kPageDpi, kInchDenominator, kInchExponent,
                                       kPageDpi, kInchDenominator, kInchExponent};
    EXPECT_EQ(JPM_Compress_Set_Resolution(handle, &resolution, JPM_COMPRESS_RESOLUTION_CAPTURE), 0);
    return handle;
}

// The page as a PDF 1.5 file exported under the fixed clock, and as a JPM file.
struct Compressed {
    pdftest::Bytes pdf;
    jpmtest::Bytes jpm;
};

Compressed Compress(const Image &page, const Selection &s) {
    Compressed out;
    sbtest::CountingAllocator alloc;
    JPM_Compressor *handle = Start(alloc, page, s);
    jpmtest::Source source{&page, false};
    JPM_PDF_Document *document = nullptr;
    EXPECT_EQ(JPM_PDF_Compress_Page(handle, jpmtest::Rows, &source, nullptr, nullptr, &document),
              0);
    int rc = document ? 0 : -1;
    if (document) {
        document->clock = pdftest::FixedClock;
        out.pdf = pdftest::Export(document, &rc);
    }
    EXPECT_EQ(rc, 0);
    if (document) EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
    EXPECT_EQ(jpmtest::CompressJpm(handle, source, &out.jpm), 0);
    EXPECT_EQ(JPM_Compress_End(&handle), 0);
    EXPECT_EQ(alloc.live_blocks(), 0u);
    return out;
}

// The codestream bytes of one layer of a JPM file; empty when the page has no such layer.
jpmtest::Bytes Layer(const jpmtest::Bytes &jpm, const jpmtest::Coded jpmtest::PageLayers::*layer) {
    jpmtest::Node root;
    std::string error;
    EXPECT_TRUE(jpmtest::ReadTree(jpm, root, &error)) << error;
    const jpmtest::PageLayers layers = jpmtest::Layers(root, false);
    const jpmtest::Coded &coded = layers.*layer;
    return coded.codestream ? coded.codestream->data : jpmtest::Bytes{};
}

struct Shown {
    double page_db = 0, ink_db = 0;
};

Shown Render(const sbtest::TempDir &dir, const pdftest::Bytes &pdf, const Image &page,
             const std::vector<uint8_t> &ink) {
    const std::string path = dir.File("page.pdf");
    Image drawn;
    EXPECT_TRUE(sbtest::WriteFileBytes(path, pdf));
    EXPECT_TRUE(pdftest::RenderCairo(path, kPageDpi, drawn));
    const Image fitted = sbtest::MatchShape(drawn, page);
    return {sbtest::Psnr(fitted, page), segtest::PsnrOver(fitted, page, ink)};
}

TEST(LayerSelection, EverySelectionKeepsTheTextItsLayersCanShow) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("pdftocairo");
    Image page;
    std::string error;
    ASSERT_TRUE(sbtest::LoadImageFile(sbtest::TestDataPath(kPage), page, &error)) << error;
    const std::vector<uint8_t> ink = segtest::InkPixels(page);
    sbtest::TempDir dir;
    const Compressed all = Compress(page, kAll);
    const Shown all_shown = Render(dir, all.pdf, page, ink);
    std::printf("%-6s %8s %8s\n", "-c", "page dB", "ink dB");
    for (const Selection &s : kSelections) {
        SCOPED_TRACE(s.name);
        const Compressed c = Compress(page, s);
        const Shown shown = Render(dir, c.pdf, page, ink);
        std::printf("%-6s %8.2f %8.2f\n", s.name, shown.page_db, shown.ink_db);
        if (s.mask == JPM_CODER_NONE) {
            // The picture keeps the text where the full page lifts it into the mask.
            EXPECT_GE(shown.ink_db, all_shown.ink_db - kInkTolerance);
            EXPECT_EQ(c.pdf, Compress(page, kImageBySegmentation).pdf)
                << "segmented as a picture, whichever mode was asked for";
            continue;
        }
        // Without a background the text stays where the full page has it: in the same mask,
        // coloured by the same foreground.
        EXPECT_EQ(Layer(c.jpm, &jpmtest::PageLayers::mask),
                  Layer(all.jpm, &jpmtest::PageLayers::mask));
        if (s.foreground != JPM_CODER_NONE)
            EXPECT_EQ(Layer(c.jpm, &jpmtest::PageLayers::foreground),
                      Layer(all.jpm, &jpmtest::PageLayers::foreground));
    }
}

}  // namespace
