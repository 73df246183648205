// Whole codestreams from the back end, read by OpenJPEG: grey and colour pages and synthetic
// images, one and several tiles, image and tile offsets, sub-sampled components, several
// code-block and precinct sizes, SOP/EPH, every code-block style, all five progressions and
// regions of interest come back from opj_decompress bit for bit; opj_dump shows what was set.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "jp2_codec.h"
#include "tests/jp2/encoder/coding_harness.h"
#include "tests/support/images.h"
#include "tests/support/tools.h"

namespace {

using jp2harness::CodingOptions;
using jp2harness::CodingResult;

// Where a case's image comes from: a crop of a shared test page, or a synthetic image.
struct Source {
    const char *page;  // relative to the test data folder; null for a synthetic image
    uint32_t x0, y0, width, height;
    uint32_t channels, depth;  // synthetic only
};

constexpr Source kGreyPage = {
    "pages/kraken-manuscript-170025120000003_0074.jpg", 900, 1400, 512, 512, 0, 0};
constexpr Source kColourPage = {
    "pages/ocrd-kant_aufklaerung_1784-INPUT_0017.tif", 400, 700, 512, 512, 0, 0};

Source Synthetic(uint32_t w, uint32_t h, uint32_t channels, uint32_t depth = 8) {
    return {nullptr, 0, 0, w, h, channels, depth};
}

struct RoundTripCase {
    const char *name;
    Source source;
    CodingOptions options;
};

// Test names show the case, not its bytes.
void PrintTo(const RoundTripCase &c, std::ostream *os) {
    *os << c.name;
}

CodingOptions Opts(std::function<void(CodingOptions &)> set) {
    CodingOptions o;
    set(o);
    return o;
}

// Loads the case's image; false with a message when it cannot.
bool LoadSource(const Source &s, sbtest::Image &img, std::string *error) {
    if (!s.page) {
        img =
            jp2harness::SyntheticImage(s.width, s.height, s.channels, s.depth, s.width ^ s.height);
        return true;
    }
    return jp2harness::LoadPageCrop(s.page, s.x0, s.y0, s.width, s.height, img, error);
}

// The SOP segments of a tile-part number its packets 0, 1, 2, ... modulo 65536. Coded data and
// packet headers never hold FF followed by a byte above 8F, so outside the SOP segments
// themselves FF 91 starts an SOP.
void ExpectSopSequence(const std::vector<uint8_t> &cs, const jp2harness::TilePart &tp) {
    uint32_t next = 0, count = 0;
    for (size_t i = tp.data_offset; i + 6 <= size_t(tp.offset) + tp.psot; ++i) {
        if (cs[i] != 0xFF || cs[i + 1] != 0x91) continue;
        ASSERT_EQ(cs[i + 2] << 8 | cs[i + 3], 4);
        ASSERT_EQ(uint32_t(cs[i + 4] << 8 | cs[i + 5]), next) << "packet " << count;
        next = (next + 1) & 0xFFFF;
        ++count;
        i += 5;  // Nsop itself may hold FF 91
    }
    EXPECT_GT(count, 0u);
}

// Codes the image, checks the codestream's structure and Psot values, decodes it with
// opj_decompress and compares every sample (component by component when some are
// sub-sampled).
void CodeAndCheck(const sbtest::Image &img, const CodingOptions &o) {
    const CodingResult r = jp2harness::Encode(img, o);
    ASSERT_EQ(r.rc, 0) << "failed at " << r.stage;
    EXPECT_EQ(r.leaked_blocks, 0);
    const jp2harness::ParsedCodestream p = jp2harness::ParseCodestream(r.codestream);
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.eoc);
    EXPECT_EQ(p.main_header_end, r.main_header_length);
    ASSERT_EQ(p.tiles.size(), r.tile_header_lengths.size());
    for (size_t t = 0; t < p.tiles.size(); ++t) {
        EXPECT_EQ(p.tiles[t].isot, t);
        EXPECT_EQ(p.tiles[t].header_length, r.tile_header_lengths[t]) << "tile " << t;
        EXPECT_EQ(p.tiles[t].psot, r.tile_header_lengths[t] + r.tile_packet_bytes[t]);
        if (o.sop_eph & 1) ExpectSopSequence(r.codestream, p.tiles[t]);
    }
    sbtest::TempDir dir;
    ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("in.j2k"), r.codestream));
    std::string error;
    sbtest::Image decoded;
    if (o.chroma_factor == 1) {
        const std::string pnm = dir.File(img.channels == 1 ? "out.pgm" : "out.ppm");
        ASSERT_EQ(jp2harness::OpjDecode(dir.File("in.j2k"), pnm), "");
        ASSERT_TRUE(sbtest::ReadPnm(pnm, decoded, &error)) << error;
        EXPECT_EQ(sbtest::CompareExact(img, decoded), "");
        return;
    }
    ASSERT_EQ(jp2harness::OpjDecode(dir.File("in.j2k"), dir.File("out.ppm"), 0, true), "");
    for (uint32_t c = 0; c < img.channels; ++c) {
        const std::string pgm = dir.File("out_" + std::to_string(c) + ".pgm");
        ASSERT_TRUE(sbtest::ReadPnm(pgm, decoded, &error)) << error;
        EXPECT_EQ(sbtest::CompareExact(jp2harness::ComponentPlane(img, c, o), decoded), "")
            << "component " << c;
    }
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, OpenJpegDecodesTheInput) {
    SB_REQUIRE_TOOL("opj_decompress");
    const RoundTripCase &k = GetParam();
    if (k.source.page) SB_REQUIRE_TESTDATA();
    sbtest::Image img;
    std::string error;
    ASSERT_TRUE(LoadSource(k.source, img, &error)) << error;
    CodeAndCheck(img, k.options);
}

const RoundTripCase kCases[] = {
    // Real pages, one tile, 64 x 64 code-blocks.
    {"grey_page", kGreyPage, {}},
    {"colour_page", kColourPage, {}},
    // Several tiles with partial tiles at the right and bottom edges.
    {"grey_tiles", Synthetic(200, 130, 1), Opts([](CodingOptions &o) {
         o.tile_width = 64;
         o.tile_height = 48;
     })},
    {"colour_page_tiles", kColourPage,
     Opts([](CodingOptions &o) { o.tile_width = o.tile_height = 200; })},
    // Code-block sizes, from the smallest to the longest.
    {"cblk_4x4", Synthetic(70, 45, 1), Opts([](CodingOptions &o) { o.xcb = o.ycb = 2; })},
    {"cblk_32x16", kGreyPage, Opts([](CodingOptions &o) {
         o.xcb = 5;
         o.ycb = 4;
     })},
    {"cblk_16x256", Synthetic(300, 270, 3), Opts([](CodingOptions &o) {
         o.xcb = 4;
         o.ycb = 8;
     })},
    {"cblk_1024x4", Synthetic(1100, 20, 1), Opts([](CodingOptions &o) {
         o.xcb = 10;
         o.ycb = 2;
     })},
    // Precincts smaller than the code-blocks cut them to the precinct size.
    {"precincts_32", kColourPage, Opts([](CodingOptions &o) { o.precinct_exp = 5; })},
    {"precincts_128_tiles", Synthetic(300, 200, 3), Opts([](CodingOptions &o) {
         o.precinct_exp = 7;
         o.tile_width = 256;
         o.tile_height = 160;
         o.xcb = o.ycb = 5;
     })},
    // SOP and EPH markers.
    {"sop", kGreyPage, Opts([](CodingOptions &o) { o.sop_eph = 1; })},
    {"eph", kGreyPage, Opts([](CodingOptions &o) { o.sop_eph = 2; })},
    {"sop_eph_precincts", kColourPage, Opts([](CodingOptions &o) {
         o.sop_eph = 3;
         o.precinct_exp = 6;
         o.xcb = o.ycb = 5;
     })},
    // Every code-block style, alone and together.
    {"style_reset", kGreyPage, Opts([](CodingOptions &o) { o.cblk_style = 2; })},
    {"style_terminate_all", kGreyPage, Opts([](CodingOptions &o) { o.cblk_style = 4; })},
    {"style_vertically_causal", kGreyPage, Opts([](CodingOptions &o) { o.cblk_style = 8; })},
    {"style_predictable", kGreyPage, Opts([](CodingOptions &o) { o.cblk_style = 16; })},
    {"style_segmentation_symbols", kGreyPage, Opts([](CodingOptions &o) { o.cblk_style = 32; })},
    {"style_all_colour", kColourPage, Opts([](CodingOptions &o) { o.cblk_style = 0x3E; })},
    {"style_terminate_predictable_small_blocks", Synthetic(90, 70, 1), Opts([](CodingOptions &o) {
         o.cblk_style = 4 | 16;
         o.xcb = o.ycb = 2;
     })},
    // Tiles with styles of their own get their own COD.
    {"styles_per_tile", Synthetic(256, 128, 3), Opts([](CodingOptions &o) {
         o.tile_width = o.tile_height = 64;
         o.tile_cblk_style = {0, 4, 8, 16, 32, 2, 0x3E, 0x14};
     })},
    // The five progressions over several tiles, components and precincts.
    {"lrcp", kColourPage, Opts([](CodingOptions &o) {
         o.progression = JP2_PROG_LRCP;
         o.tile_width = o.tile_height = 256;
         o.precinct_exp = 7;
     })},
    {"rlcp", kColourPage, Opts([](CodingOptions &o) {
         o.progression = JP2_PROG_RLCP;
         o.tile_width = o.tile_height = 256;
         o.precinct_exp = 7;
     })},
    {"rpcl", kColourPage, Opts([](CodingOptions &o) {
         o.progression = JP2_PROG_RPCL;
         o.tile_width = o.tile_height = 256;
         o.precinct_exp = 7;
     })},
    {"pcrl", kColourPage, Opts([](CodingOptions &o) {
         o.progression = JP2_PROG_PCRL;
         o.tile_width = 300;
         o.tile_height = 200;
         o.precinct_exp = 6;
     })},
    {"cprl", kColourPage, Opts([](CodingOptions &o) {
         o.progression = JP2_PROG_CPRL;
         o.tile_width = 300;
         o.tile_height = 200;
         o.precinct_exp = 6;
         o.sop_eph = 3;
     })},
    // Image and tile offsets: tiles, code-blocks and precincts that start off the grid's
    // multiples, partial first tiles.
    {"offsets", Synthetic(200, 150, 1), Opts([](CodingOptions &o) {
         o.image_offset_x = 37;
         o.image_offset_y = 21;
         o.tile_offset_x = 5;
         o.tile_offset_y = 9;
         o.tile_width = 80;
         o.tile_height = 64;
         o.xcb = o.ycb = 4;
     })},
    {"offsets_precincts_rpcl", Synthetic(210, 130, 3), Opts([](CodingOptions &o) {
         o.image_offset_x = 13;
         o.image_offset_y = 70;
         o.tile_offset_x = 0;
         o.tile_offset_y = 64;
         o.tile_width = o.tile_height = 96;
         o.precinct_exp = 5;
         o.progression = JP2_PROG_RPCL;
         o.sop_eph = 1;
     })},
    // Sub-sampled components in every progression, with precincts and offsets. (Four
    // components where the factor is 2: opj_decompress takes three components with 2 x 2
    // chroma for sYCC and converts them.)
    {"subsampled_lrcp", Synthetic(211, 133, 4), Opts([](CodingOptions &o) {
         o.chroma_factor = 2;
         o.precinct_exp = 5;
     })},
    {"subsampled_rpcl_offsets", Synthetic(211, 133, 4), Opts([](CodingOptions &o) {
         o.chroma_factor = 2;
         o.precinct_exp = 5;
         o.image_offset_x = 3;
         o.image_offset_y = 7;
         o.tile_width = o.tile_height = 100;
         o.progression = JP2_PROG_RPCL;
     })},
    {"subsampled_pcrl", Synthetic(150, 140, 3), Opts([](CodingOptions &o) {
         o.chroma_factor = 4;
         o.precinct_exp = 4;
         o.xcb = o.ycb = 3;
         o.image_offset_x = 9;
         o.progression = JP2_PROG_PCRL;
     })},
    {"subsampled_cprl_tiles", Synthetic(300, 200, 4), Opts([](CodingOptions &o) {
         o.chroma_factor = 2;
         o.precinct_exp = 6;
         o.tile_width = 128;
         o.tile_height = 96;
         o.tile_offset_x = 10;
         o.image_offset_x = 20;
         o.progression = JP2_PROG_CPRL;
         o.layers = 2;
         o.layer_budgets = {3000, 1u << 30};
     })},
    // Tiles of one column and one row at the right and bottom edges.
    {"one_pixel_edge_tiles", Synthetic(65, 65, 3),
     Opts([](CodingOptions &o) { o.tile_width = o.tile_height = 64; })},
    // Precincts of one sample: one code-block of 1 x 1 per packet, more than 65536 packets, so
    // that the SOP sequence number wraps.
    {"one_sample_precincts_sop_wrap", Synthetic(260, 256, 1), Opts([](CodingOptions &o) {
         o.precinct_exp = 0;
         o.sop_eph = 3;
     })},
    // The most layers, most of them empty.
    {"thirty_one_layers", Synthetic(64, 64, 1), Opts([](CodingOptions &o) {
         o.layers = 31;
         for (uint32_t l = 0; l < 31; ++l) o.layer_budgets.push_back(l == 30 ? 1u << 30 : 20 * l);
     })},
    // Deeper and shallower samples, the most guard bits.
    {"depth_16_guard_7", Synthetic(96, 64, 1, 16), Opts([](CodingOptions &o) {
         o.guard_bits = 7;
         o.cblk_style = 4;
     })},
    {"bitonal_depth_1", Synthetic(120, 77, 1, 1), {}},
    {"grey_12_bit", Synthetic(160, 96, 1, 12), {}},
    {"colour_16_bit_tiles", Synthetic(130, 70, 3, 16), Opts([](CodingOptions &o) {
         o.tile_width = o.tile_height = 64;
         o.cblk_style = 4;
     })},
    // Guard bits differing between tiles: the tiles' QCD segments.
    {"guard_bits_per_tile", Synthetic(128, 64, 3), Opts([](CodingOptions &o) {
         o.tile_width = o.tile_height = 64;
         o.tile_guard_bits = {2, 1};
     })},
    // A region of interest over part of the image: RGN in the main header, and in the tile-part
    // header of every tile whose shift differs from tile 0's (other guard bits, other Mb). The
    // guard bits stay at 2 or more: OpenJPEG compares the ROI threshold 2^s with magnitudes that
    // carry one more fraction bit, so it up-shifts background magnitudes of 2^(s - 1) and more
    // (legal, as s = Mb) by mistake, which 8-bit samples with 1 guard bit reach.
    {"roi_one_tile", kGreyPage, Opts([](CodingOptions &o) {
         o.roi = {100, 100, 300, 260};
     })},
    {"roi_tiles_with_their_own_shift", Synthetic(256, 128, 3), Opts([](CodingOptions &o) {
         o.tile_width = o.tile_height = 64;
         o.tile_guard_bits = {2, 3, 3, 2, 4, 3, 2, 2};
         o.roi = {40, 20, 200, 100};
     })},
};

INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// opj_dump shows the geometry, the coding style and the quantisation that were set.
TEST(CodestreamDump, ShowsTheValuesThatWereSet) {
    SB_REQUIRE_TOOL("opj_dump");
    const sbtest::Image img = jp2harness::SyntheticImage(300, 200, 3, 8, 5);
    CodingOptions o;
    o.tile_width = 128;
    o.tile_height = 96;
    o.xcb = 5;
    o.ycb = 4;
    o.cblk_style = 8 | 32;
    o.progression = JP2_PROG_RPCL;
    o.layers = 3;
    o.layer_budgets = {2000, 4000, 1u << 30};
    o.sop_eph = 3;
    o.precinct_exp = 7;
    o.guard_bits = 3;
    const CodingResult r = jp2harness::Encode(img, o);
    ASSERT_EQ(r.rc, 0) << r.stage;
    sbtest::TempDir dir;
    ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("d.j2k"), r.codestream));
    const std::string dump = jp2harness::OpjDump(dir.File("d.j2k"));
    for (const char *want : {"x0=0, y0=0",
                             "x1=300, y1=200",
                             "numcomps=3",
                             "dx=1, dy=1",
                             "prec=8",
                             "sgnd=0",
                             "tx0=0, ty0=0",
                             "tdx=128, tdy=96",
                             "tw=3, th=3",
                             "csty=0x7",
                             "prg=0x2",
                             "numlayers=3",
                             "mct=0",
                             "numresolutions=1",
                             "cblkw=2^5",
                             "cblkh=2^4",
                             "cblksty=0x28",
                             "qmfbid=1",
                             "preccintsize (w,h)=(7,7) \n",
                             "qntsty=0",
                             "numgbits=3",
                             "stepsizes (m,e)=(0,8) \n",
                             "roishift=0"}) {
        EXPECT_NE(dump.find(want), std::string::npos) << want << "\n" << dump;
    }
    // The marker list of the main header: SOC, SIZ, QCD, COD, COM.
    for (const char *want :
         {"type=0xff4f, pos=0, len=2", "type=0xff51, pos=2, len=49", "type=0xff5c, pos=51, len=6",
          "type=0xff52, pos=57, len=15", "type=0xff64, pos=72, len=14"}) {
        EXPECT_NE(dump.find(want), std::string::npos) << want << "\n" << dump;
    }
}

// Each tile decodes with its own ROI shift only through its tile-part RGN: the same codestream
// without that RGN (Psot mended) decodes tile 1 with tile 0's shift, wrongly.
TEST(CodestreamRoi, TileRgnCarriesTheTileShift) {
    SB_REQUIRE_TOOL("opj_decompress");
    const sbtest::Image img = jp2harness::SyntheticImage(128, 64, 1, 8, 11);
    CodingOptions o;
    o.tile_width = o.tile_height = 64;
    o.tile_guard_bits = {2, 3};
    o.roi = {20, 10, 100, 50};
    const CodingResult r = jp2harness::Encode(img, o);
    ASSERT_EQ(r.rc, 0) << r.stage;
    const jp2harness::ParsedCodestream p = jp2harness::ParseCodestream(r.codestream);
    ASSERT_EQ(p.error, "");
    ASSERT_NE(p.Find(0xFF5E), nullptr);
    EXPECT_EQ(p.Find(0xFF5E)->U8(2), 9u);  // Mb = 2 + 8 - 1
    ASSERT_EQ(p.tiles.size(), 2u);
    ASSERT_EQ(p.tiles[1].segments.size(), 2u);  // QCD with 3 guard bits, RGN
    const jp2harness::Segment &rgn = p.tiles[1].segments[1];
    ASSERT_EQ(rgn.marker, 0xFF5E);
    EXPECT_EQ(rgn.U8(2), 10u);

    sbtest::TempDir dir;
    sbtest::Image decoded;
    ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("a.j2k"), r.codestream));
    ASSERT_EQ(jp2harness::OpjDecode(dir.File("a.j2k"), dir.File("a.pgm")), "");
    ASSERT_TRUE(sbtest::ReadPnm(dir.File("a.pgm"), decoded));
    EXPECT_EQ(sbtest::CompareExact(img, decoded), "");

    std::vector<uint8_t> stripped = r.codestream;
    const size_t rgn_bytes = 4 + rgn.body.size();
    stripped.erase(stripped.begin() + rgn.offset, stripped.begin() + rgn.offset + rgn_bytes);
    const uint32_t psot = p.tiles[1].psot - uint32_t(rgn_bytes);
    for (int i = 0; i < 4; ++i) stripped[p.tiles[1].offset + 6 + i] = uint8_t(psot >> (24 - 8 * i));
    ASSERT_EQ(jp2harness::ParseCodestream(stripped).error, "");
    ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("b.j2k"), stripped));
    ASSERT_EQ(jp2harness::OpjDecode(dir.File("b.j2k"), dir.File("b.pgm")), "");
    ASSERT_TRUE(sbtest::ReadPnm(dir.File("b.pgm"), decoded));
    EXPECT_NE(sbtest::CompareExact(img, decoded), "");
}

}  // namespace
