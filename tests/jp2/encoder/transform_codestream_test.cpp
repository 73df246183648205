// Whole codestreams coded through the line pipeline (unpacking, component transforms, 5/3 and
// 9/7 line transforms, code-block feeds), read back by OpenJPEG and Grok: reversible coding
// gives back every sample at every tested level count, geometry, depth and sign; 9/7 with the
// ICT reaches the quality OpenJPEG's own encoder reaches on the same pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/jp2/encoder/coding_harness.h"
#include "tests/support/images.h"
#include "tests/support/tools.h"

namespace {

using jp2harness::CodingOptions;
using jp2harness::CodingResult;
using jp2harness::CompareComponent;
using jp2harness::Component;
using jp2harness::ReadPgx;

// What component c should decode to: the harness's plane, read as signed d-bit patterns when the
// samples are signed.
Component Expected(const sbtest::Image &img, uint32_t c, const CodingOptions &o) {
    const sbtest::Image plane = jp2harness::ComponentPlane(img, c, o);
    Component e{plane.width, plane.height, {}};
    for (uint16_t s : plane.samples) {
        int32_t v = s;
        if (o.is_signed && (v >> (img.depth - 1)) & 1) v -= 1 << img.depth;
        e.v.push_back(v);
    }
    return e;
}

// Decodes with both decoders (or OpenJPEG alone) into PGX files, one per component, and compares
// every sample.
void ExpectLossless(const sbtest::Image &img, const CodingOptions &o, bool grok = true) {
    const CodingResult r = jp2harness::Encode(img, o);
    ASSERT_EQ(r.rc, 0) << "failed at " << r.stage;
    EXPECT_EQ(r.leaked_blocks, 0);
    ASSERT_EQ(jp2harness::ParseCodestream(r.codestream).error, "");
    sbtest::TempDir dir;
    const std::string j2k = dir.File("in.j2k");
    ASSERT_TRUE(sbtest::WriteFileBytes(j2k, r.codestream));
    for (const char *tool : {"opj", "grk"}) {
        if (!grok && std::string(tool) == "grk") continue;
        const std::string stem = dir.File(std::string(tool) + ".pgx");
        const std::string complaint = std::string(tool) == "opj" ? jp2harness::OpjDecode(j2k, stem)
                                                                 : jp2harness::GrkDecode(j2k, stem);
        ASSERT_EQ(complaint, "") << tool;
        for (uint32_t c = 0; c < img.channels; ++c) {
            // Both decoders name the file of component c <stem>_<c>.pgx; Grok keeps the name
            // itself for a single component.
            Component got;
            std::string error;
            const std::string name = dir.File(std::string(tool) + "_" + std::to_string(c) + ".pgx");
            const bool found =
                ReadPgx(name, got, &error) || (img.channels == 1 && ReadPgx(stem, got, &error));
            ASSERT_TRUE(found) << tool << ": " << error;
            EXPECT_EQ(CompareComponent(Expected(img, c, o), got), "") << tool << " component " << c;
        }
    }
}

// Where a case's image comes from: a crop of a shared page (0 size: the whole page), or a
// synthetic image.
struct Source {
    const char *page;
    uint32_t x0, y0, width, height;
    uint32_t channels, depth;  // synthetic only
};

constexpr const char *kGreyPage = "pages/kraken-manuscript-170025120000003_0074.jpg";
constexpr const char *kColourPage = "pages/ocrd-scribo-test-orig.tif";

bool Load(const Source &s, sbtest::Image &img, std::string *error) {
    if (!s.page) {
        img = jp2harness::SyntheticImage(s.width, s.height, s.channels, s.depth,
                                         s.width * 31 + s.depth);
        return true;
    }
    return jp2harness::LoadPageCrop(s.page, s.x0, s.y0, s.width, s.height, img, error);
}

struct LosslessCase {
    const char *name;
    Source source;
    std::function<void(CodingOptions &)> set;
    bool grok = true;  // whether Grok decodes the case correctly
};

void PrintTo(const LosslessCase &c, std::ostream *os) {
    *os << c.name;
}

const LosslessCase kLossless[] = {
    {"grey_crop", {kGreyPage, 900, 1400, 300, 260, 0, 0}, [](CodingOptions &) {}},
    {"colour_crop_rct",
     {kColourPage, 700, 900, 260, 300, 0, 0},
     [](CodingOptions &o) { o.component_transform = true; }},
    {"colour_crop_no_transform", {kColourPage, 300, 1200, 131, 97, 0, 0}, [](CodingOptions &) {}},
    // Tiles with partial edge tiles, image and tile offsets, odd sizes.
    {"tiles_and_offsets",
     {nullptr, 0, 0, 203, 131, 3, 8},
     [](CodingOptions &o) {
         o.component_transform = true;
         o.tile_width = 64;
         o.tile_height = 48;
         o.image_offset_x = 37;
         o.image_offset_y = 21;
         o.tile_offset_x = 13;
         o.tile_offset_y = 9;
     }},
    // Four components: both decoders take three with 2 x 2 chroma for sYCC and convert them.
    {"subsampled_components",
     {nullptr, 0, 0, 151, 97, 4, 8},
     [](CodingOptions &o) {
         o.chroma_factor = 2;
         o.image_offset_x = 3;
         o.image_offset_y = 5;
     }},
    // Tiles smaller than the sub-sampling: some tile-components have no samples at all. Grok
    // 10.0.5 returns wrong samples for tiles this small at one level or more, also for
    // opj_compress's own stream of such a grid (-t 4,5 -n 3 -d 2,1), so OpenJPEG alone checks.
    {"tiles_below_subsampling",
     {nullptr, 0, 0, 29, 23, 4, 8},
     [](CodingOptions &o) {
         o.chroma_factor = 3;
         o.tile_width = 4;
         o.tile_height = 5;
         o.image_offset_x = 2;
         o.image_offset_y = 1;
     },
     false},
    {"small_precincts_and_blocks",
     {nullptr, 0, 0, 177, 143, 1, 8},
     [](CodingOptions &o) {
         o.precinct_exps = {4, 4, 5, 5, 6, 6, 7};
         o.xcb = 3;
         o.ycb = 4;
         o.progression = 2;
         o.image_offset_x = 1;
         o.image_offset_y = 3;
     }},
    // A region of interest, coded with the maximum shift at every level.
    {"region_of_interest",
     {nullptr, 0, 0, 97, 83, 1, 8},
     [](CodingOptions &o) {
         o.roi = {20, 10, 61, 50};
         o.image_offset_x = 5;
     }},
    {"sixteen_bit_big_endian",
     {nullptr, 0, 0, 71, 53, 1, 16},
     [](CodingOptions &o) { o.big_endian_input = true; }},
    {"twelve_bit_signed",
     {nullptr, 0, 0, 66, 45, 1, 12},
     [](CodingOptions &o) { o.is_signed = true; }},
    {"eight_bit_signed_colour",
     {nullptr, 0, 0, 40, 33, 3, 8},
     [](CodingOptions &o) {
         o.is_signed = true;
         o.component_transform = true;
     }},
};

class TransformLossless : public ::testing::TestWithParam<LosslessCase> {};

// Every case at 1 to 6 levels through both decoders.
TEST_P(TransformLossless, BothDecodersGiveBackEverySample) {
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TOOL("grk_decompress");
    const LosslessCase &k = GetParam();
    if (k.source.page) SB_REQUIRE_TESTDATA();
    sbtest::Image img;
    std::string error;
    ASSERT_TRUE(Load(k.source, img, &error)) << error;
    for (uint8_t levels = 0; levels <= 6; ++levels) {
        SCOPED_TRACE("levels " + std::to_string(levels));
        CodingOptions o;
        k.set(o);
        o.levels = levels;
        o.take_lines = true;
        ExpectLossless(img, o, k.grok);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TransformLossless, ::testing::ValuesIn(kLossless),
                         [](const auto &info) { return std::string(info.param.name); });

// Every depth from 1 to 16 bits, unsigned and signed, at a level count that moves with it.
TEST(TransformCodestream, EveryDepthAndSignIsLossless) {
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TOOL("grk_decompress");
    for (uint32_t depth = 1; depth <= 16; ++depth) {
        for (bool is_signed : {false, true}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + (is_signed ? " signed" : ""));
            const sbtest::Image img = jp2harness::SyntheticImage(29 + depth, 23, 1, depth, depth);
            CodingOptions o;
            o.levels = uint8_t(1 + depth % 6);
            o.is_signed = is_signed;
            o.image_offset_x = depth % 3;
            ExpectLossless(img, o);
        }
    }
}

// Whole 300 dpi pages at five levels.
TEST(TransformCodestream, WholePagesAtFiveLevelsAreLossless) {
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TOOL("grk_decompress");
    SB_REQUIRE_TESTDATA();
    for (const char *page : {kGreyPage, kColourPage}) {
        SCOPED_TRACE(page);
        sbtest::Image img;
        std::string error;
        ASSERT_TRUE(jp2harness::LoadPageCrop(page, 0, 0, 0, 0, img, &error)) << error;
        CodingOptions o;
        o.levels = 5;
        o.component_transform = img.channels == 3;
        ExpectLossless(img, o);
    }
}

// 9/7 with the ICT and every pass kept, against what OpenJPEG's encoder reaches on the same
// page with opj_compress -I -n 6 (measured: 61.7 dB grey, 51.2 dB colour), less 0.5 dB.
TEST(TransformCodestream, IrreversibleReachesOpenJpegQuality) {
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TESTDATA();
    struct {
        const char *page;
        double psnr;
    } const pages[] = {{kGreyPage, 61.7 - 0.5}, {kColourPage, 51.2 - 0.5}};
    for (const auto &p : pages) {
        SCOPED_TRACE(p.page);
        sbtest::Image img;
        std::string error;
        ASSERT_TRUE(jp2harness::LoadPageCrop(p.page, 0, 0, 0, 0, img, &error)) << error;
        CodingOptions o;
        o.levels = 5;
        o.irreversible = true;
        o.component_transform = img.channels == 3;
        const CodingResult r = jp2harness::Encode(img, o);
        ASSERT_EQ(r.rc, 0) << "failed at " << r.stage;
        sbtest::TempDir dir;
        ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("in.j2k"), r.codestream));
        const std::string out = dir.File(img.channels == 1 ? "out.pgm" : "out.ppm");
        ASSERT_EQ(jp2harness::OpjDecode(dir.File("in.j2k"), out), "");
        sbtest::Image decoded;
        ASSERT_TRUE(sbtest::ReadPnm(out, decoded, &error)) << error;
        const double psnr = sbtest::Psnr(img, decoded);
        EXPECT_GE(psnr, p.psnr);
        RecordProperty(std::string("psnr_") + (img.channels == 1 ? "grey" : "colour"),
                       std::to_string(psnr));
        std::printf("9/7 PSNR %s: %.2f dB, %zu bytes\n", p.page, psnr, r.codestream.size());
    }
}

// Lone samples at odd positions are doubled by the 9/7 as by the 5/3; both decoders halve them
// again, so one-sample, one-row and one-column tile-components at every parity come back within
// the quantiser's error (with base step 1 in the fixed-point range, none at 8 bits).
TEST(TransformCodestream, IrreversibleLoneSamplesComeBack) {
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TOOL("grk_decompress");
    struct {
        uint32_t width, height, x0, y0, levels;
    } const cases[] = {{1, 1, 0, 0, 1}, {1, 1, 1, 0, 1},  {1, 1, 0, 1, 1},  {1, 1, 1, 1, 1},
                       {1, 1, 3, 3, 2}, {1, 40, 1, 0, 3}, {40, 1, 0, 1, 3}, {1, 40, 0, 3, 5}};
    for (const auto &g : cases) {
        SCOPED_TRACE(std::to_string(g.width) + "x" + std::to_string(g.height) + " at " +
                     std::to_string(g.x0) + "," + std::to_string(g.y0));
        sbtest::Image img;
        img.Resize(g.width, g.height, 1, 8);
        for (size_t i = 0; i < img.samples.size(); ++i)
            img.samples[i] = uint16_t((i * 77 + 31) % 256);
        CodingOptions o;
        o.levels = uint8_t(g.levels);
        o.irreversible = true;
        o.image_offset_x = g.x0;
        o.image_offset_y = g.y0;
        const CodingResult r = jp2harness::Encode(img, o);
        ASSERT_EQ(r.rc, 0) << r.stage;
        sbtest::TempDir dir;
        ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("in.j2k"), r.codestream));
        for (bool grok : {false, true}) {
            const std::string out = dir.File(grok ? "grk.pgm" : "opj.pgm");
            ASSERT_EQ(grok ? jp2harness::GrkDecode(dir.File("in.j2k"), out)
                           : jp2harness::OpjDecode(dir.File("in.j2k"), out),
                      "");
            sbtest::Image decoded;
            std::string error;
            ASSERT_TRUE(sbtest::ReadPnm(out, decoded, &error)) << error;
            EXPECT_EQ(sbtest::CompareExact(img, decoded), "") << (grok ? "grk" : "opj");
        }
    }
}

}  // namespace
