// Quality layers without a size target lose nothing: the layer budgets shape the quality steps,
// but the last layer completes every code-block. Small crops of real pages, edge tiles and
// several styles in 2 to 8 layers decode exactly with our decoder, OpenJPEG and Grok; a lossy
// file in many layers decodes to the same samples as the same file in one layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/jp2/decoder/image_decoding.h"
#include "tests/jp2/encoder/coding_harness.h"
#include "tests/jp2/encoder/compress_session.h"
#include "tests/support/images.h"
#include "tests/support/tools.h"

namespace {

using jp2test::Session;

constexpr const char *kGreyPage = "pages/tesseract-hebtypo.jpg";
constexpr const char *kGreyBookPage = "pages/leptonica-lucasta.047.jpg";
constexpr const char *kColourPage = "pages/ocrd-scribo-test-orig.tif";

// One of the outside decoders on a codestream file into a PNM file.
std::string DecodeTool(const std::string &tool, const std::string &j2k, const std::string &pnm,
                       sbtest::Image *out) {
    const std::string complaint =
        tool == "opj" ? jp2harness::OpjDecode(j2k, pnm) : jp2harness::GrkDecode(j2k, pnm);
    if (!complaint.empty()) return complaint;
    std::string error;
    return sbtest::ReadPnm(pnm, *out, &error) ? "" : tool + ": " + error;
}

// Codes img as a bare codestream: reversible or not, in `layers` layers, no size target (RGB as
// sRGB, through the component transform), with further properties.
std::vector<uint8_t> Encode(const sbtest::Image &img, bool reversible, uint32_t layers,
                            const std::function<int32_t(Session &)> &options) {
    Session s(img.channels);
    EXPECT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM), 0);
    if (img.channels == 3) {
        EXPECT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
    }
    EXPECT_EQ(s.Set(JP2_PROP_REVERSIBLE, reversible ? 1 : 0), 0);
    EXPECT_EQ(s.Set(JP2_PROP_LAYERS, layers), 0);
    if (options) {
        EXPECT_EQ(options(s), 0);
    }
    EXPECT_EQ(JP2_Compress_Image(s.h), 0);
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.alloc.live_blocks(), 0u);
    return s.Output();
}

int32_t Props(Session &s, std::initializer_list<std::pair<int32_t, JP2_Value>> list) {
    for (const auto &[id, value] : list) {
        const int32_t rc = s.Set(id, value);
        if (rc != 0) return rc;
    }
    return 0;
}

struct LayeredCase {
    const char *name;
    const char *page;
    uint32_t x0, y0, width, height;  // the crop
    uint32_t layers;
    std::function<int32_t(Session &)> options;  // further properties; 0 or the first error
};

void PrintTo(const LayeredCase &k, std::ostream *os) {
    *os << k.name;
}

// Each row but the first lost samples while the budgets decided the last layer alone.
const LayeredCase kLayered[] = {
    // One sample of three components: code-blocks of one pass and empty precincts.
    {"OnePixelRgb", kColourPage, 300, 400, 1, 1, 8, nullptr},
    // The smallest layer budgets take all of the raw-size share; later layers get almost none.
    {"ThreeByFiveEightLayers", kGreyBookPage, 100, 300, 3, 5, 8, nullptr},
    {"SixteenSquareTwoLayers", kGreyPage, 400, 300, 16, 16, 2, nullptr},
    {"OddCropFiveLayers", kGreyBookPage, 100, 300, 17, 9, 5, nullptr},
    {"RgbRctEightLayers", kColourPage, 300, 400, 16, 16, 8, nullptr},
    // Tiles of 128 x 64 on 231 x 69: edge tiles of 103 x 64 and 128 x 5, and a 103 x 5 corner.
    {"EdgeTiles", kGreyPage, 50, 1200, 231, 69, 3,
     [](Session &s) {
         return Props(s, {{JP2_PROP_TILE_WIDTH, 128}, {JP2_PROP_TILE_HEIGHT, 64}});
     }},
    {"RpclTilesPrecincts", kGreyPage, 100, 200, 64, 64, 8,
     [](Session &s) {
         const int32_t rc = Props(s, {{JP2_PROP_TILE_WIDTH, 48},
                                      {JP2_PROP_TILE_HEIGHT, 40},
                                      {JP2_PROP_PROGRESSION, JP2_PROG_RPCL}});
         return rc != 0 ? rc : JP2_Compress_SetPrecinct(s.h, 3, 3, -1, -1, -1);
     }},
    {"PcrlPrecinctsSopEph", kGreyPage, 400, 300, 48, 40, 6,
     [](Session &s) {
         const int32_t rc =
             Props(s, {{JP2_PROP_PROGRESSION, JP2_PROG_PCRL}, {JP2_PROP_SOP_EPH, 3}});
         return rc != 0 ? rc : JP2_Compress_SetPrecinct(s.h, 5, 5, -1, -1, -1);
     }},
    // Reset, terminate all, vertically causal, predictable termination, segmentation symbols.
    {"CprlEveryStyle", kGreyPage, 400, 300, 32, 32, 4,
     [](Session &s) {
         return Props(s, {{JP2_PROP_PROGRESSION, JP2_PROG_CPRL},
                          {JP2_PROP_CBLK_STYLE, 2 | 4 | 8 | 16 | 32}});
     }},
    {"RlcpTerminateAllSmallBlocks", kGreyPage, 400, 300, 32, 32, 5,
     [](Session &s) {
         return Props(s, {{JP2_PROP_PROGRESSION, JP2_PROG_RLCP},
                          {JP2_PROP_CBLK_STYLE, 4},
                          {JP2_PROP_CBLK_WIDTH, 8},
                          {JP2_PROP_CBLK_HEIGHT, 8}});
     }},
};

class LayeredLossless : public ::testing::TestWithParam<LayeredCase> {};

TEST_P(LayeredLossless, EveryDecoderGivesBackEverySample) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TOOL("grk_decompress");
    const LayeredCase &k = GetParam();
    sbtest::Image img;
    std::string error;
    ASSERT_TRUE(jp2harness::LoadPageCrop(k.page, k.x0, k.y0, k.width, k.height, img, &error))
        << error;
    const std::vector<uint8_t> cs = Encode(img, true, k.layers, k.options);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(jp2harness::ParseCodestream(cs).error, "");

    EXPECT_EQ(sbtest::CompareExact(img, jp2test::DecodeLike(cs, img)), "") << "our decoder";
    sbtest::TempDir dir;
    const std::string j2k = dir.File("l.j2k");
    ASSERT_TRUE(sbtest::WriteFileBytes(j2k, cs));
    for (const std::string tool : {"opj", "grk"}) {
        sbtest::Image got;
        ASSERT_EQ(
            DecodeTool(tool, j2k, dir.File(tool + (img.channels == 1 ? ".pgm" : ".ppm")), &got),
            "");
        EXPECT_EQ(sbtest::CompareExact(img, got), "") << tool;
    }
}

INSTANTIATE_TEST_SUITE_P(Compress, LayeredLossless, ::testing::ValuesIn(kLayered),
                         [](const ::testing::TestParamInfo<LayeredCase> &param) {
                             return std::string(param.param.name);
                         });

// Irreversible coding in many layers without a target ends with the one-layer file's quality:
// all its layers decode to the samples of the same coding in one layer.
TEST(LayeredLossy, AllLayersMatchOneLayer) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    sbtest::Image img;
    std::string error;
    ASSERT_TRUE(jp2harness::LoadPageCrop(kGreyBookPage, 100, 300, 16, 16, img, &error)) << error;
    sbtest::TempDir dir;
    sbtest::Image one_opj, one_ours;
    for (const uint32_t layers : {1u, 3u, 8u}) {
        SCOPED_TRACE(layers);
        const std::vector<uint8_t> cs = Encode(img, false, layers, nullptr);
        ASSERT_FALSE(HasFailure());
        const std::string j2k = dir.File("q" + std::to_string(layers) + ".j2k");
        ASSERT_TRUE(sbtest::WriteFileBytes(j2k, cs));
        sbtest::Image opj;
        ASSERT_EQ(DecodeTool("opj", j2k, dir.File("q.pgm"), &opj), "");
        const sbtest::Image ours = jp2test::DecodeLike(cs, img);
        if (layers == 1) {
            one_opj = opj;
            one_ours = ours;
        } else {
            EXPECT_EQ(sbtest::CompareExact(one_opj, opj), "") << "opj";
            EXPECT_EQ(sbtest::CompareExact(one_ours, ours), "") << "our decoder";
        }
    }
}

}  // namespace
