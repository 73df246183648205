// Whole pages: pages made by the page compressor, rendered through the document functions,
// against the composition of their layers decoded by outside decoders; regions against crops
// and rotations against turned renders.
#include "render/page_render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "mrc/jpm_page_fixture.h"
#include "render_harness.h"

namespace {

using jpmtest::Node;
using rendertest::Doc;
using sbtest::Image;

struct PageCase {
    const char *name;
    uint32_t channels;
    bool bitonal;
    double floor_db;  // the composition scales layers by replication, the renderer by interpolation
};

class RenderedPage : public testing::TestWithParam<PageCase> {};

TEST_P(RenderedPage, MatchesTheCompositionOfItsLayers) {
    SB_REQUIRE_TOOL("opj_decompress");
    const PageCase &pc = GetParam();
    rendertest::RendererInForce renderer;
    const Image page = jpmtest::MakePage(240, 170, pc.channels);
    jpmtest::Setup setup;
    if (pc.bitonal) setup.props.push_back({JPM_COMPRESS_PROP_SEG_MODE, JPM_SEG_MODE_TEXT});
    Node root;
    jpmtest::Bytes file;
    ASSERT_TRUE(jpmtest::CompressToTree(page, pc.bitonal, setup, root, &file));
    const jpmtest::PageLayers layers = jpmtest::Layers(root, false);
    sbtest::TempDir dir;
    std::string dump;
    Image mask, background, foreground;
    ASSERT_TRUE(jpmtest::DecodeMask(dir, layers.mask, page.width, page.height, mask, &dump));
    const bool has_bg = layers.background.codestream, has_fg = layers.foreground.codestream;
    if (has_bg)
        ASSERT_TRUE(jpmtest::DecodeJ2k(dir, *layers.background.codestream, background, &dump));
    if (has_fg)
        ASSERT_TRUE(jpmtest::DecodeJ2k(dir, *layers.foreground.codestream, foreground, &dump));
    const Image shown = jpmtest::Compose(mask, has_bg ? &background : nullptr, 3,
                                         has_fg ? &foreground : nullptr, 3, page.channels);
    Doc doc;
    ASSERT_EQ(doc.Open(file), 0);
    const rendertest::Render r = rendertest::Page(doc.doc, 1, 1);
    ASSERT_EQ(r.code, 0);
    const double db = sbtest::Psnr(r.image, shown);
    std::printf("%s: rendered against composed layers %.2f dB\n", pc.name, db);
    EXPECT_GE(db, pc.floor_db);
    if (pc.bitonal) EXPECT_EQ(sbtest::CompareExact(r.image, shown), "");
    // Bitonal and grey output modes agree with the colour render where the page is black and
    // white.
    const rendertest::Render grey = rendertest::Page(doc.doc, 1, 1, 0, 0, 0, 0, JPM_OUTPUT_GREY);
    ASSERT_EQ(grey.code, 0);
    const rendertest::Render bits = rendertest::Page(doc.doc, 1, 1, 0, 0, 0, 0, JPM_OUTPUT_BITONAL);
    ASSERT_EQ(bits.code, 0);
    if (pc.bitonal) {
        EXPECT_EQ(sbtest::CompareExact(grey.image, r.image), "");
        EXPECT_EQ(sbtest::CompareExact(bits.image, r.image), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, RenderedPage,
                         testing::Values(PageCase{"bitonal", 1, true, 99},
                                         PageCase{"grey", 1, false, 35.7},
                                         PageCase{"colour", 3, false, 28.6}),
                         [](const auto &info) { return std::string(info.param.name); });

// Any region of a render is the crop of the whole render at that scale, and a turned page is
// the turned render.
// The output modes: colour over a layered page, and bitonal over a mask-only page, whose rows
// take the bit-copy path at any bit offset when the scale is 1.
class RegionCrops : public testing::TestWithParam<int> {};

TEST_P(RegionCrops, RegionsEqualCropsAtEveryScale) {
    rendertest::RendererInForce renderer;
    const int mode = GetParam();
    const bool bitonal = mode == JPM_OUTPUT_BITONAL;
    Node root;
    jpmtest::Bytes file;
    ASSERT_TRUE(rendertest::CompressPage(203, 151, bitonal ? 0 : 3, root, file));
    Doc doc;
    ASSERT_EQ(doc.Open(file), 0);
    struct Scale {
        uint32_t n, d;
    } scales[] = {{1, 1}, {1, 3}, {2, 1}, {3, 4}, {1, 5}, {1, 8}, {1, 16}};
    for (const Scale &s : scales) {
        const rendertest::Render whole = rendertest::Page(doc.doc, s.n, s.d, 0, 0, 0, 0, mode);
        ASSERT_EQ(whole.code, 0);
        const uint32_t w = whole.image.width, h = whole.image.height;
        const uint32_t boxes[][4] = {{0, w, 0, h},
                                     {1, w / 2, 3, h - 1},
                                     {w / 3, w, h / 2, h},
                                     {w - 1, w, 0, 1},
                                     {5, 13, 7, 9}};
        for (const auto &b : boxes) {
            if (b[1] > w || b[3] > h) continue;  // beyond a small render
            const rendertest::Render part =
                rendertest::Page(doc.doc, s.n, s.d, b[0], b[1], b[2], b[3], mode);
            ASSERT_EQ(part.code, 0);
            EXPECT_EQ(sbtest::CompareExact(part.image,
                                           rendertest::Crop(whole.image, b[0], b[1], b[2], b[3])),
                      "")
                << s.n << "/" << s.d << " region " << b[0] << ".." << b[1] << " x " << b[2] << ".."
                << b[3];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RegionCrops,
                         testing::Values(JPM_OUTPUT_COLOR, JPM_OUTPUT_BITONAL, JPM_OUTPUT_GREY));

TEST(RenderRegions, RotationsEqualTheTurnedRender) {
    rendertest::RendererInForce renderer;
    for (uint32_t channels : {0u, 1u, 3u}) {
        const bool bitonal = channels == 0;
        Node root;
        jpmtest::Bytes file;
        ASSERT_TRUE(rendertest::CompressPage(97, 61, channels, root, file));
        Doc doc;
        ASSERT_EQ(doc.Open(file), 0);
        const rendertest::Render upright = rendertest::Page(doc.doc, 1, 1);
        ASSERT_EQ(upright.code, 0);
        for (int turn = 1; turn <= 3; ++turn) {
            ASSERT_EQ(JPM_Document_Rotate_Page(doc.doc, 1), 0);
            const rendertest::Render turned = rendertest::Page(doc.doc, 1, 1);
            ASSERT_EQ(turned.code, 0);
            // Layers at scale 1 turn exactly; enlarged layers land their interpolation phases
            // one rounding step apart when turned.
            EXPECT_LE(
                rendertest::MaxDifference(turned.image, rendertest::Rotate(upright.image, turn)),
                bitonal ? 0 : 3)
                << channels << " channels, " << turn << " quarter turns";
        }
    }
}

TEST(RenderBlend, TableEntries) {
    EXPECT_EQ(JPM_Render_Blend(100, 200, 128), 149);
    EXPECT_EQ(JPM_Render_Blend(100, 200, 0), 200);
    EXPECT_EQ(JPM_Render_Blend(100, 200, 255), 100);
    EXPECT_EQ(JPM_Render_Blend(200, 0, 128), 200 - 200 * 127 / 255);
}

}  // namespace

namespace {

// A mask-only page whose layout object is moved right by a few columns: the render is the
// original shifted, white at the left and cut at the page edge, also on the bit-copy path whose
// span then starts inside a byte.
TEST(RenderRegions, ShiftedObjectIsTheShiftedRender) {
    rendertest::RendererInForce renderer;
    Node root;
    jpmtest::Bytes file;
    ASSERT_TRUE(rendertest::CompressPage(203, 151, 0, root, file));
    const Node *lobj = root.Child("page")->Child("lobj");
    ASSERT_NE(lobj, nullptr);
    const Node *lhdr = lobj->Child("lhdr");
    constexpr size_t kLhdrHoff = 14;
    for (uint32_t shift : {3u, 8u, 13u}) {
        for (int mode : {JPM_OUTPUT_COLOR, JPM_OUTPUT_BITONAL}) {
            Doc original;
            ASSERT_EQ(original.Open(file), 0);
            const rendertest::Render upright =
                rendertest::Page(original.doc, 1, 1, 0, 0, 0, 0, mode);
            ASSERT_EQ(upright.code, 0);
            jpmtest::Bytes moved = file;
            uint8_t *hoff = moved.data() + lhdr->offset + lhdr->header + kLhdrHoff;
            hoff[0] = hoff[1] = hoff[2] = 0;
            hoff[3] = uint8_t(shift);
            Doc doc;
            ASSERT_EQ(doc.Open(moved), 0);
            const rendertest::Render r = rendertest::Page(doc.doc, 1, 1, 0, 0, 0, 0, mode);
            ASSERT_EQ(r.code, 0);
            Image expected = upright.image;
            for (uint32_t y = 0; y < expected.height; ++y)
                for (uint32_t x = 0; x < expected.width; ++x)
                    expected.at(x, y) = x < shift ? 255 : upright.image.at(x - shift, y);
            EXPECT_EQ(sbtest::CompareExact(r.image, expected), "")
                << "shift " << shift << " mode " << mode;
        }
    }
}

}  // namespace
