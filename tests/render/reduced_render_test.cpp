// Reduced renders: below half size, JPEG 2000 objects are decoded with resolution levels
// dropped. Each render is compared with the same render decoded at full resolution, which the
// renderer's switch brings back.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "render_harness.h"
#include "sdk/core/render_services.h"
#include "support/tools.h"

namespace {

using jpmtest::Node;
using rendertest::Bytes;
using rendertest::Doc;
using rendertest::FullResolution;

enum class Source { kGrey, kColour, kBalloon };

// A synthetic layered page large enough for its layers to lose levels at small scales, or the
// corpus file, whose image layer is at page size.
Bytes Load(Source s) {
    if (s == Source::kBalloon)
        return rendertest::ReadFile(sbtest::TestDataPath("jpm/formatcorpus-balloon.jpm"));
    Node root;
    Bytes file;
    EXPECT_TRUE(rendertest::CompressPage(960, 720, s == Source::kGrey ? 1 : 3, root, file));
    return file;
}

struct Rendered {
    rendertest::Render r;
    size_t peak_bytes = 0;
};

Rendered RenderOnce(const Bytes &file, uint32_t n, uint32_t d, int turns, int mode) {
    Doc doc;
    Rendered out;
    out.r.code = doc.Open(file);
    if (out.r.code) return out;
    for (int t = 0; t < turns; ++t) EXPECT_EQ(JPM_Document_Rotate_Page(doc.doc, 1), 0);
    out.r = rendertest::Page(doc.doc, n, d, 0, 0, 0, 0, mode);
    out.peak_bytes = doc.alloc.peak_bytes();
    return out;
}

struct ReducedCase {
    const char *name;
    Source source;
    uint32_t n, d;
    int turns;
    bool reduces;     // whether an object can drop a level at this scale
    double floor_db;  // 1 dB below the first run
};

class ReducedRender : public testing::TestWithParam<ReducedCase> {};

// The reduced render keeps the output size and stays close to the full-resolution one; it
// needs less memory, since its rasters are smaller. Where no object can drop a level it is the
// full-resolution render. The floors are low on the corpus photograph because a reduced
// codestream's samples sit on the full grid's even positions, while the scaler averages boxes
// centred between them: the two sample the photograph's detail 1.5 full pixels apart.
TEST_P(ReducedRender, StaysCloseToTheFullResolutionRender) {
    const ReducedCase &c = GetParam();
    if (c.source == Source::kBalloon) SB_REQUIRE_TESTDATA();
    rendertest::RendererInForce renderer;
    const Bytes file = Load(c.source);
    ASSERT_FALSE(file.empty());
    const Rendered reduced = RenderOnce(file, c.n, c.d, c.turns, JPM_OUTPUT_COLOR);
    ASSERT_EQ(reduced.r.code, 0);
    Rendered full;
    {
        FullResolution off;
        full = RenderOnce(file, c.n, c.d, c.turns, JPM_OUTPUT_COLOR);
    }
    ASSERT_EQ(full.r.code, 0);
    ASSERT_EQ(reduced.r.image.width, full.r.image.width);
    ASSERT_EQ(reduced.r.image.height, full.r.image.height);
    ASSERT_EQ(reduced.r.image.channels, full.r.image.channels);
    const double db = sbtest::Psnr(reduced.r.image, full.r.image);
    std::printf("%s: reduced against full resolution %.2f dB, peak %zu against %zu bytes\n", c.name,
                db, reduced.peak_bytes, full.peak_bytes);
    if (!c.reduces) {
        EXPECT_EQ(sbtest::CompareExact(reduced.r.image, full.r.image), "");
        return;
    }
    EXPECT_GE(db, c.floor_db);
    EXPECT_LT(reduced.peak_bytes, full.peak_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, ReducedRender,
    testing::Values(ReducedCase{"grey_4", Source::kGrey, 1, 4, 0, false, 0},
                    ReducedCase{"grey_8", Source::kGrey, 1, 8, 0, true, 39.2},
                    ReducedCase{"grey_16", Source::kGrey, 1, 16, 0, true, 38.2},
                    ReducedCase{"colour_4", Source::kColour, 1, 4, 0, false, 0},
                    ReducedCase{"colour_8", Source::kColour, 1, 8, 0, true, 34.7},
                    ReducedCase{"colour_16_turned", Source::kColour, 1, 16, 1, true, 31.2},
                    ReducedCase{"balloon_4", Source::kBalloon, 1, 4, 0, true, 23.0},
                    ReducedCase{"balloon_8_turned", Source::kBalloon, 1, 8, 3, true, 25.5},
                    ReducedCase{"balloon_16", Source::kBalloon, 1, 16, 0, true, 24.3}),
    [](const auto &info) { return std::string(info.param.name); });

// The corpus page at a quarter: above the mask its pixels are the image codestream as
// OpenJPEG decodes it with two levels dropped. Only the left columns are compared: the page
// scales its 2717 columns to 679, not 679.25, so the samples drift a quarter of a pixel apart
// towards the right edge, as in the full-resolution render.
TEST(ReducedRender, QuarterOfTheCorpusPageIsOpenJpegReduced) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    rendertest::RendererInForce renderer;
    constexpr uint32_t kRows = 120, kColumns = 64;  // inside the image, above the mask
    // 1 dB below the first run; a shift by one pixel gives about 15 dB.
    constexpr double kFloorDb = 51.7;
    const Bytes file = Load(Source::kBalloon);
    Node root;
    std::string error;
    ASSERT_TRUE(jpmtest::ReadTree(file, root, &error)) << error;
    const Node *image = nullptr;
    int seen = 0;
    for (const Node &n : root.kids)
        if (n.type == "jp2c" && ++seen == 2) image = &n;
    ASSERT_NE(image, nullptr);
    sbtest::TempDir dir;
    const std::string j2k = dir.File("image.j2k"), pnm = dir.File("image.ppm");
    ASSERT_TRUE(jpmtest::SaveCodestream(*image, j2k));
    ASSERT_EQ(sbtest::RunTool("opj_decompress -r 2 -i " + sbtest::ShellQuote(j2k) + " -o " +
                              sbtest::ShellQuote(pnm))
                  .exit_code,
              0);
    sbtest::Image reference;
    ASSERT_TRUE(sbtest::ReadPnm(pnm, reference, &error)) << error;
    const Rendered r = RenderOnce(file, 1, 4, 0, JPM_OUTPUT_COLOR);
    ASSERT_EQ(r.r.code, 0);
    const double db = sbtest::Psnr(rendertest::Crop(r.r.image, 0, kColumns, 0, kRows),
                                   rendertest::Crop(reference, 0, kColumns, 0, kRows));
    std::printf("corpus page at a quarter against OpenJPEG reduced: %.2f dB\n", db);
    EXPECT_GE(db, kFloorDb);
}

// At half size and above every object is decoded whole: the outputs are those of the
// full-resolution renderer, byte for byte, in every output mode.
TEST(ReducedRender, HalfSizeAndAboveAreUnchanged) {
    rendertest::RendererInForce renderer;
    const Bytes file = Load(Source::kColour);
    struct Scale {
        uint32_t n, d;
    } scales[] = {{1, 1}, {1, 2}, {2, 3}, {3, 2}};
    for (const Scale &s : scales) {
        for (int mode : {JPM_OUTPUT_COLOR, JPM_OUTPUT_BITONAL, JPM_OUTPUT_GREY}) {
            const Rendered on = RenderOnce(file, s.n, s.d, 0, mode);
            FullResolution off;
            const Rendered full = RenderOnce(file, s.n, s.d, 0, mode);
            ASSERT_EQ(on.r.code, 0);
            ASSERT_EQ(full.r.code, 0);
            EXPECT_EQ(sbtest::CompareExact(on.r.image, full.r.image), "")
                << s.n << "/" << s.d << " mode " << mode;
        }
    }
}

// The byte ceiling applies to the raster that is decoded: the corpus page's image object,
// too large for the ceiling at full size, decodes at a sixteenth; at full resolution it is
// flagged and dropped.
TEST(ReducedRender, ByteCeilingCountsTheReducedRaster) {
    SB_REQUIRE_TESTDATA();
    rendertest::RendererInForce renderer;
    constexpr uint64_t kCeiling = uint64_t(4) << 20;  // the full image raster takes about 22 MiB
    constexpr uint32_t kImageLayout = 0;
    const Bytes file = Load(Source::kBalloon);
    rendertest::ByteCeiling ceiling(kCeiling);
    for (bool reduced : {true, false}) {
        std::optional<rendertest::FullResolution> full;
        if (!reduced) full.emplace();
        Doc doc;
        ASSERT_EQ(doc.Open(file), 0);
        ASSERT_EQ(rendertest::Page(doc.doc, 1, 16).code, 0);
        uint64_t flags = 0;
        ASSERT_EQ(
            JPM_Document_Get_Layout_Property(doc.doc, kImageLayout, JPM_PROP_LAYOUT_FLAGS, &flags),
            0);
        EXPECT_EQ(flags,
                  reduced ? 0u : uint64_t(JPM_RENDER_IMAGE_MISSING | JPM_RENDER_IMAGE_DECODE_ERROR))
            << (reduced ? "reduced" : "full resolution");
    }
}

// One document rendered at a sixteenth, at full size and at a sixteenth again: the rasters are
// decoded again whenever the resolution they need changes, so each render equals a fresh one.
TEST(ReducedRender, ChangingScaleDecodesAgain) {
    rendertest::RendererInForce renderer;
    const Bytes file = Load(Source::kColour);
    Doc doc;
    ASSERT_EQ(doc.Open(file), 0);
    struct Scale {
        uint32_t n, d;
    } scales[] = {{1, 16}, {1, 1}, {1, 4}, {1, 16}};
    for (const Scale &s : scales) {
        const rendertest::Render again = rendertest::Page(doc.doc, s.n, s.d);
        const Rendered fresh = RenderOnce(file, s.n, s.d, 0, JPM_OUTPUT_COLOR);
        ASSERT_EQ(again.code, 0);
        ASSERT_EQ(fresh.r.code, 0);
        EXPECT_EQ(sbtest::CompareExact(again.image, fresh.r.image), "") << s.n << "/" << s.d;
    }
}

}  // namespace

namespace {

// Allocation failure at every point of a reduced render, the probe of the codestream's levels
// included: each run ends in 0 (a failed object flagged) or the out-of-memory code, the next
// render is the clean one, and ending the document leaves nothing behind.
TEST(ReducedRender, EveryAllocationFailsCleanly) {
    rendertest::RendererInForce renderer;
    constexpr uint32_t kDenominator = 8;  // the layers of this page drop a level at 1/8
    Node root;
    Bytes file;
    ASSERT_TRUE(rendertest::CompressPage(203, 151, 3, root, file));
    const Rendered clean = RenderOnce(file, 1, kDenominator, 0, JPM_OUTPUT_COLOR);
    ASSERT_EQ(clean.r.code, 0);
    for (uint64_t n = 1;; ++n) {
        Doc doc;
        ASSERT_EQ(doc.Open(file), 0);
        doc.alloc.ResetCounters();
        doc.alloc.FailAt(n);
        const rendertest::Render r = rendertest::Page(doc.doc, 1, kDenominator);
        const bool failed = doc.alloc.failures() != 0;
        doc.alloc.FailAt(0);
        if (!failed) {
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(sbtest::CompareExact(r.image, clean.r.image), "");
            break;
        }
        EXPECT_TRUE(r.code == 0 || r.code == JPM_ERR_NO_MEMORY) << "allocation " << n;
        const rendertest::Render again = rendertest::Page(doc.doc, 1, kDenominator);
        EXPECT_EQ(again.code, 0) << "allocation " << n;
        EXPECT_EQ(sbtest::CompareExact(again.image, clean.r.image), "") << "allocation " << n;
        ASSERT_EQ(JPM_Document_End(&doc.doc), 0);
        EXPECT_EQ(doc.alloc.live_blocks(), 0u) << "allocation " << n;
    }
}

}  // namespace
