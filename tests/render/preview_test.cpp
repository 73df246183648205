// The file-level preview and the page thumbnail of compressed pages: lossless JPEG 2000 ones
// equal OpenJPEG's pixels at 1:1, scaled previews have the scaled size, and previews of other
// compressions are refused as coders the renderer does not decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "mrc/jpm_page_fixture.h"
#include "render_harness.h"
#include "support/scaler_model.h"

namespace {

constexpr uint32_t kPreviewFactor = 4;
constexpr uint32_t kJpeg2000 = 9;

struct Made {
    jpmtest::Node root;
    jpmtest::Bytes file;
};

bool MakeFile(uint32_t channels, uint32_t compression, Made &m,
              uint32_t thumbnail_compression = kJpeg2000) {
    const sbtest::Image page = jpmtest::MakePage(160, 100, channels);
    jpmtest::Setup setup(0, {{JPM_COMPRESS_PROP_PREVIEW_FACTOR, kPreviewFactor},
                             {JPM_COMPRESS_PROP_PREVIEW_COMPRESSION, compression},
                             {JPM_COMPRESS_PROP_PREVIEW_TARGET, 0},
                             {JPM_COMPRESS_PROP_THUMBNAIL_FACTOR, kPreviewFactor},
                             {JPM_COMPRESS_PROP_THUMBNAIL_COMPRESSION, thumbnail_compression},
                             {JPM_COMPRESS_PROP_THUMBNAIL_TARGET, 0}});
    return jpmtest::CompressToTree(page, false, setup, m.root, &m.file);
}

TEST(Preview, LosslessPreviewAndThumbnailEqualOpenJpeg) {
    SB_REQUIRE_TOOL("opj_decompress");
    rendertest::RendererInForce renderer;
    for (uint32_t channels : {1u, 3u}) {
        Made m;
        ASSERT_TRUE(MakeFile(channels, kJpeg2000, m));
        const jpmtest::PageLayers layers = jpmtest::Layers(m.root, true);
        ASSERT_NE(layers.preview.codestream, nullptr);
        ASSERT_NE(layers.thumbnail.codestream, nullptr);
        sbtest::TempDir dir;
        std::string dump;
        sbtest::Image preview, thumbnail;
        ASSERT_TRUE(jpmtest::DecodeJ2k(dir, *layers.preview.codestream, preview, &dump));
        ASSERT_TRUE(jpmtest::DecodeJ2k(dir, *layers.thumbnail.codestream, thumbnail, &dump));
        rendertest::Doc doc;
        ASSERT_EQ(doc.Open(m.file), 0);
        const rendertest::Render p = rendertest::Preview(doc.doc, 1, 1);
        ASSERT_EQ(p.code, 0);
        EXPECT_EQ(sbtest::CompareExact(p.image, preview), "") << channels;
        const rendertest::Render t = rendertest::Thumbnail(doc.doc);
        ASSERT_EQ(t.code, 0);
        EXPECT_EQ(sbtest::CompareExact(t.image, thumbnail), "") << channels;
        // A third of the preview: each side scaled and truncated.
        const rendertest::Render third = rendertest::Preview(doc.doc, 1, 3);
        ASSERT_EQ(third.code, 0);
        EXPECT_EQ(third.image.width, preview.width / 3);
        EXPECT_EQ(third.image.height, preview.height / 3);
    }
}

// A preview whose ihdr names baseline JPEG reaches the decoder and is refused there; one naming
// a compression no coder has is refused before anything is allocated.
TEST(Preview, UndecodableCompressions) {
    rendertest::RendererInForce renderer;
    constexpr size_t kIhdrCompression = 11;
    for (uint8_t compression : {uint8_t(5), uint8_t(4), uint8_t(6)}) {
        Made m;
        ASSERT_TRUE(MakeFile(3, kJpeg2000, m));
        const jpmtest::Node *ihdr = m.root.Child("jp2h")->Child("ihdr");
        ASSERT_NE(ihdr, nullptr);
        m.file[ihdr->offset + ihdr->header + kIhdrCompression] = compression;
        rendertest::Doc doc;
        ASSERT_EQ(doc.Open(m.file), 0);
        EXPECT_EQ(rendertest::Preview(doc.doc, 1, 1).code, JPM_ERR_UNSUPPORTED_CODER)
            << int(compression);
        EXPECT_EQ(JPM_Document_End(&doc.doc), 0);
        EXPECT_EQ(doc.alloc.live_blocks(), 0u);
    }
}

}  // namespace

namespace {

// Previews of a 640 x 400 page at factor 16, and at factor 1 drawn at 1/16: the first equals
// OpenJPEG's pixels, the second the scaler model over OpenJPEG's pixels within 1.
TEST(Preview, FactorSixteenAndOneSixteenthOfTheFullPreview) {
    SB_REQUIRE_TOOL("opj_decompress");
    constexpr uint32_t kW = 640, kH = 400, kSixteen = 16;
    rendertest::RendererInForce renderer;
    for (uint32_t channels : {1u, 3u}) {
        for (uint32_t factor : {kSixteen, 1u}) {
            SCOPED_TRACE(::testing::Message() << channels << " channels, factor " << factor);
            const sbtest::Image page = jpmtest::MakePage(kW, kH, channels);
            jpmtest::Setup setup(0, {{JPM_COMPRESS_PROP_PREVIEW_FACTOR, factor},
                                     {JPM_COMPRESS_PROP_PREVIEW_COMPRESSION, kJpeg2000},
                                     {JPM_COMPRESS_PROP_PREVIEW_TARGET, 0}});
            Made m;
            ASSERT_TRUE(jpmtest::CompressToTree(page, false, setup, m.root, &m.file));
            const jpmtest::PageLayers layers = jpmtest::Layers(m.root, false);
            ASSERT_NE(layers.preview.codestream, nullptr);
            sbtest::TempDir dir;
            std::string dump;
            sbtest::Image oracle;
            ASSERT_TRUE(jpmtest::DecodeJ2k(dir, *layers.preview.codestream, oracle, &dump));
            EXPECT_EQ(oracle.width, (kW + factor - 1) / factor);
            rendertest::Doc doc;
            ASSERT_EQ(doc.Open(m.file), 0);
            if (factor == kSixteen) {
                const rendertest::Render p = rendertest::Preview(doc.doc, 1, 1);
                ASSERT_EQ(p.code, 0);
                EXPECT_EQ(sbtest::CompareExact(p.image, oracle), "");
                continue;
            }
            const rendertest::Render p = rendertest::Preview(doc.doc, 1, kSixteen);
            ASSERT_EQ(p.code, 0);
            const int type = channels == 3 ? JPM_COLOR_SRGB : JPM_COLOR_GREY;
            const std::vector<uint8_t> px(oracle.samples.begin(), oracle.samples.end());
            const sbtest::Model model(type, oracle.width, oracle.height, px, 0, 1, kSixteen);
            ASSERT_EQ(int64_t(p.image.width), model.SW);
            ASSERT_EQ(int64_t(p.image.height), model.SH);
            double worst = 0;
            for (uint32_t y = 0; y < p.image.height; ++y)
                for (uint32_t x = 0; x < p.image.width; ++x)
                    for (uint32_t c = 0; c < channels; ++c)
                        worst = std::max(
                            worst, std::fabs(p.image.at(x, y, c) - model.Value(x, y, int(c))));
            EXPECT_LE(worst, 1.0);
        }
    }
}

}  // namespace
