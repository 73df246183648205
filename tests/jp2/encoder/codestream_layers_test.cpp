// Quality layers shaped by rate control with real budgets: opj_decompress -l k reads every
// prefix of layers, PSNR rises with each layer, and all layers together give the input back.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "jp2/encoder/compressor.h"
#include "jp2_codec.h"
#include "tests/jp2/encoder/coding_harness.h"
#include "tests/support/images.h"
#include "tests/support/tools.h"

namespace {

using jp2harness::CodingOptions;
using jp2harness::CodingResult;

struct LayerCase {
    const char *name;
    const char *page;  // null: a synthetic colour image
    CodingOptions options;
    std::vector<double> fractions;  // budget of each layer as a share of the lossless size
};

// Test names show the case, not its bytes.
void PrintTo(const LayerCase &c, std::ostream *os) {
    *os << c.name;
}

CodingOptions Opts(std::function<void(CodingOptions &)> set) {
    CodingOptions o;
    set(o);
    return o;
}

const LayerCase kLayerCases[] = {
    {"grey_page_four_layers",
     "pages/kraken-manuscript-170025120000003_0074.jpg",
     {},
     {0.02, 0.08, 0.3, 2.0}},
    {"colour_page_rlcp_tiles",
     "pages/ocrd-kant_aufklaerung_1784-INPUT_0017.tif",
     Opts([](CodingOptions &o) {
         o.progression = JP2_PROG_RLCP;
         o.tile_width = o.tile_height = 256;
         o.precinct_exp = 7;
     }),
     {0.05, 0.2, 2.0}},
    // Every pass terminated: a layer boundary between any two passes is a segment boundary.
    {"terminate_all_sop_eph",
     "pages/kraken-manuscript-170025120000003_0074.jpg",
     Opts([](CodingOptions &o) {
         o.cblk_style = 4 | 16;
         o.sop_eph = 3;
         o.xcb = o.ycb = 5;
     }),
     {0.03, 0.1, 0.4, 2.0}},
    {"synthetic_cprl_many_layers",
     nullptr,
     Opts([](CodingOptions &o) {
         o.progression = JP2_PROG_CPRL;
         o.precinct_exp = 6;
         o.xcb = o.ycb = 4;
         o.cblk_style = 2 | 8 | 32;
     }),
     {0.01, 0.02, 0.05, 0.1, 0.2, 0.4, 2.0}},
};

// Header and body bytes of one layer of tile t, from the coding state.
uint64_t LayerBytes(JP2_Compressor *h, uint32_t t, uint32_t l) {
    uint64_t bytes = 0;
    const JP2_Tile &tile = h->image->tiles[t];
    for (uint32_t c = 0; c < h->image->Csiz; ++c) {
        const JP2_Resolution &res = tile.components[c].resolutions[0];
        for (uint32_t p = 0; p < res.precincts_across * res.precincts_down; ++p) {
            const JP2_Precinct &pr = res.precincts[p];
            bytes += pr.layer_header_lengths[l];
            const JP2_Band &band = pr.bands[0];
            for (uint32_t k = 0; k < band.cblks_across * band.cblks_down; ++k) {
                bytes += band.cblks[k].layer_bytes[l];
            }
        }
    }
    return bytes;
}

class Layers : public ::testing::TestWithParam<LayerCase> {};

TEST_P(Layers, EveryPrefixDecodesAndImproves) {
    SB_REQUIRE_TOOL("opj_decompress");
    const LayerCase &k = GetParam();
    sbtest::Image img;
    if (k.page) {
        SB_REQUIRE_TESTDATA();
        std::string error;
        ASSERT_TRUE(jp2harness::LoadPageCrop(k.page, 700, 1200, 512, 512, img, &error)) << error;
    } else {
        img = jp2harness::SyntheticImage(256, 192, 3, 8, 3);
    }
    // The lossless size in one layer sets the scale of the budgets.
    const CodingResult lossless = jp2harness::Encode(img, k.options);
    ASSERT_EQ(lossless.rc, 0) << lossless.stage;
    CodingOptions o = k.options;
    o.layers = uint32_t(k.fractions.size());
    for (double f : k.fractions) {
        o.layer_budgets.push_back(uint32_t(f * double(lossless.codestream.size())));
    }
    std::vector<uint64_t> layer_bytes;  // by tile and layer
    o.after_tile = [&](JP2_Compressor *h, uint32_t t) {
        for (uint32_t l = 0; l < o.layers; ++l) layer_bytes.push_back(LayerBytes(h, t, l));
    };
    const CodingResult r = jp2harness::Encode(img, o);
    ASSERT_EQ(r.rc, 0) << r.stage;
    EXPECT_EQ(r.leaked_blocks, 0);
    ASSERT_EQ(jp2harness::ParseCodestream(r.codestream).error, "");

    sbtest::TempDir dir;
    ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("l.j2k"), r.codestream));
    const std::string pnm = dir.File(img.channels == 1 ? "l.pgm" : "l.ppm");
    double previous = 0;
    for (uint32_t layers = 1; layers <= o.layers; ++layers) {
        SCOPED_TRACE(layers);
        sbtest::Image decoded;
        ASSERT_EQ(jp2harness::OpjDecode(dir.File("l.j2k"), pnm, layers), "");
        ASSERT_TRUE(sbtest::ReadPnm(pnm, decoded));
        const double psnr = sbtest::Psnr(img, decoded);
        EXPECT_GT(psnr, previous);
        previous = psnr;
        if (layers == o.layers) {
            EXPECT_EQ(sbtest::CompareExact(img, decoded), "");
        }
    }
    // Budgets are kept: the packets of layers 0 .. l fit the budgets of layers 0 .. l (what a
    // layer leaves over passes to the next).
    ASSERT_EQ(layer_bytes.size(), r.tile_packet_bytes.size() * o.layers);
    for (size_t t = 0; t < r.tile_packet_bytes.size(); ++t) {
        uint64_t used = 0, budget = 0;
        for (uint32_t l = 0; l < o.layers; ++l) {
            used += layer_bytes[t * o.layers + l];
            budget += o.layer_budgets[l];
            EXPECT_LE(used, budget) << "tile " << t << " layer " << l;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Layers, ::testing::ValuesIn(kLayerCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A single layer under a budget is cut to the budget and still decodes.
TEST(LayerBudget, OneLayerKeepsItsBudget) {
    SB_REQUIRE_TOOL("opj_decompress");
    const sbtest::Image img = jp2harness::SyntheticImage(256, 256, 1, 8, 9);
    CodingOptions o;
    o.layer_budgets = {6000};
    const CodingResult r = jp2harness::Encode(img, o);
    ASSERT_EQ(r.rc, 0) << r.stage;
    ASSERT_EQ(r.tile_packet_bytes.size(), 1u);
    EXPECT_LE(r.tile_packet_bytes[0], 6000u);
    EXPECT_GT(r.tile_packet_bytes[0], 5000u);
    sbtest::TempDir dir;
    ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("b.j2k"), r.codestream));
    sbtest::Image decoded;
    ASSERT_EQ(jp2harness::OpjDecode(dir.File("b.j2k"), dir.File("b.pgm")), "");
    ASSERT_TRUE(sbtest::ReadPnm(dir.File("b.pgm"), decoded));
    EXPECT_GT(sbtest::Psnr(img, decoded), 10.0);
}

}  // namespace
