// Whole images through the public compressor calls, read back by OpenJPEG and Grok: lossless
// coding gives back every sample over a table of geometries, depths and coding options; the
// quality layers of one file decode as prefixes of rising quality; lossy files keep their size
// target and reach OpenJPEG's own quality; failures of the row and write callbacks come back
// as results.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/jp2/encoder/coding_harness.h"
#include "tests/jp2/encoder/compress_session.h"
#include "tests/support/images.h"
#include "tests/support/tools.h"

namespace {

using jp2harness::Component;
using jp2test::Session;

constexpr const char *kGreyPage = "pages/kraken-manuscript-170025120000003_0074.jpg";
constexpr const char *kColourPage = "pages/ocrd-scribo-test-orig.tif";

// What component c decodes to: the image's channel c, every factor-th sample for c >= 1, as
// signed values when the samples are signed.
Component Expected(const sbtest::Image &img, uint32_t c, uint32_t factor, bool is_signed) {
    const uint32_t f = c == 0 ? 1 : factor;
    Component e{(img.width + f - 1) / f, (img.height + f - 1) / f, {}};
    for (uint32_t y = 0; y < e.height; ++y) {
        for (uint32_t x = 0; x < e.width; ++x) {
            int32_t v = img.at(x * f, y * f, img.channels == 1 ? 0 : c);
            if (is_signed && (v >> (img.depth - 1)) & 1) v -= 1 << img.depth;
            e.v.push_back(v);
        }
    }
    return e;
}

// Decodes a file with one tool into PGX files and reads component c.
bool DecodeComponent(const std::string &tool, const std::string &file, const sbtest::TempDir &dir,
                     uint32_t components, uint32_t c, Component &got, std::string *error) {
    const std::string stem = dir.File(tool + ".pgx");
    if (c == 0) {
        const std::string complaint =
            tool == "opj" ? jp2harness::OpjDecode(file, stem) : jp2harness::GrkDecode(file, stem);
        if (!complaint.empty()) {
            *error = complaint;
            return false;
        }
    }
    const std::string name = dir.File(tool + "_" + std::to_string(c) + ".pgx");
    return jp2harness::ReadPgx(name, got, error) ||
           (components == 1 && jp2harness::ReadPgx(stem, got, error));
}

// Both decoders give back every sample of the file.
void ExpectDecodesExactly(const std::vector<uint8_t> &file, const char *extension,
                          const sbtest::Image &img, uint32_t components, uint32_t factor,
                          bool is_signed, bool grok = true) {
    sbtest::TempDir dir;
    const std::string path = dir.File(std::string("out.") + extension);
    ASSERT_TRUE(sbtest::WriteFileBytes(path, file));
    for (const std::string tool : {"opj", "grk"}) {
        if (tool == "grk" && !grok) continue;
        for (uint32_t c = 0; c < components; ++c) {
            Component got;
            std::string error;
            ASSERT_TRUE(DecodeComponent(tool, path, dir, components, c, got, &error))
                << tool << ": " << error;
            EXPECT_EQ(jp2harness::CompareComponent(Expected(img, c, factor, is_signed), got), "")
                << tool << " component " << c;
        }
    }
}

struct LosslessCase {
    const char *name;
    const char *page;                         // null: synthetic
    uint32_t crop_w, crop_h;                  // page crop from (0, 0); 0 = whole page
    uint32_t width, height, channels, depth;  // synthetic
    bool is_signed;
    uint32_t factor;  // sub-sampling of components 1..
    uint32_t format;
    // Further properties; 0 or the first error.
    std::function<int32_t(Session &)> options;
    bool grok = true;  // false where Grok is known to decode a valid file wrongly
};

void PrintTo(const LosslessCase &k, std::ostream *os) {
    *os << k.name;
}

int32_t Props(Session &s, std::initializer_list<std::pair<int32_t, JP2_Value>> list) {
    for (const auto &[id, value] : list) {
        const int32_t rc = s.Set(id, value);
        if (rc != 0) return rc;
    }
    return 0;
}

const LosslessCase kLossless[] = {
    // The whole grey page as a JP2 file, default coding (5/3, 5 levels).
    {"GreyPage", kGreyPage, 0, 0, 0, 0, 0, 0, false, 1, JP2_FORMAT_JP2, nullptr},
    // The colour page through the reversible component transform.
    {"ColourPageRct", kColourPage, 0, 0, 0, 0, 0, 0, false, 1, JP2_FORMAT_JP2,
     [](Session &s) { return s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB); }},
    {"OneBit", nullptr, 0, 0, 67, 45, 1, 1, false, 1, JP2_FORMAT_CODESTREAM, nullptr},
    {"TwelveBitSigned", nullptr, 0, 0, 70, 50, 1, 12, true, 1, JP2_FORMAT_CODESTREAM, nullptr},
    {"SixteenBit", nullptr, 0, 0, 64, 40, 1, 16, false, 1, JP2_FORMAT_CODESTREAM, nullptr},
    {"FourBitSigned", nullptr, 0, 0, 33, 29, 1, 4, true, 1, JP2_FORMAT_JP2, nullptr},
    // Two components: OpenJPEG's tool would take three with sub-sampled chroma for sYCC.
    {"SubSampled", nullptr, 0, 0, 61, 47, 2, 8, false, 2, JP2_FORMAT_CODESTREAM, nullptr},
    {"OffsetsAndTiles", nullptr, 0, 0, 150, 110, 1, 8, false, 1, JP2_FORMAT_CODESTREAM,
     [](Session &s) {
         return Props(s, {{JP2_PROP_IMAGE_OFFSET_X, 7},
                          {JP2_PROP_IMAGE_OFFSET_Y, 3},
                          {JP2_PROP_TILE_OFFSET_X, 5},
                          {JP2_PROP_TILE_OFFSET_Y, 1},
                          {JP2_PROP_TILE_WIDTH, 64},
                          {JP2_PROP_TILE_HEIGHT, 48}});
     },
     // Grok 10.0.5 returns wrong samples for the last tile row (16 rows from odd row 97, five
     // levels) where OpenJPEG returns every sample.
     false},
    {"WidthOne", nullptr, 0, 0, 1, 37, 1, 8, false, 1, JP2_FORMAT_CODESTREAM, nullptr},
    {"HeightOne", nullptr, 0, 0, 41, 1, 1, 8, false, 1, JP2_FORMAT_CODESTREAM, nullptr},
    {"OneByOne", nullptr, 0, 0, 1, 1, 3, 8, false, 1, JP2_FORMAT_JP2, nullptr},
    {"NoLevels", nullptr, 0, 0, 50, 30, 1, 8, false, 1, JP2_FORMAT_CODESTREAM,
     [](Session &s) { return s.Set(JP2_PROP_LEVELS, 0); }},
    {"SixteenLevels", nullptr, 0, 0, 90, 70, 1, 8, false, 1, JP2_FORMAT_CODESTREAM,
     [](Session &s) { return s.Set(JP2_PROP_LEVELS, 16); }},
    {"SopEphRpcl", nullptr, 0, 0, 80, 60, 3, 8, false, 1, JP2_FORMAT_CODESTREAM,
     [](Session &s) {
         return Props(s, {{JP2_PROP_SOP_EPH, 3}, {JP2_PROP_PROGRESSION, JP2_PROG_RPCL}});
     }},
    {"PcrlPrecincts", nullptr, 0, 0, 80, 60, 1, 8, false, 1, JP2_FORMAT_CODESTREAM,
     [](Session &s) {
         const int32_t rc = s.Set(JP2_PROP_PROGRESSION, JP2_PROG_PCRL);
         return rc != 0 ? rc : JP2_Compress_SetPrecinct(s.h, 5, 5, -1, -1, -1);
     }},
    {"CprlSmallBlocks", nullptr, 0, 0, 80, 60, 1, 8, false, 1, JP2_FORMAT_CODESTREAM,
     [](Session &s) {
         return Props(s, {{JP2_PROP_PROGRESSION, JP2_PROG_CPRL},
                          {JP2_PROP_CBLK_WIDTH, 16},
                          {JP2_PROP_CBLK_HEIGHT, 8}});
     }},
    {"RlcpCodeBlockStyles", nullptr, 0, 0, 80, 60, 1, 8, false, 1, JP2_FORMAT_CODESTREAM,
     [](Session &s) {
         return Props(s, {{JP2_PROP_PROGRESSION, JP2_PROG_RLCP},
                          {JP2_PROP_CBLK_STYLE, 2 | 4 | 8 | 16 | 32}});
     }},
    {"ThreeLayersNoTarget", nullptr, 0, 0, 96, 64, 1, 8, false, 1, JP2_FORMAT_CODESTREAM,
     [](Session &s) { return s.Set(JP2_PROP_LAYERS, 3); }},
};

class Lossless : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(Lossless, BothDecodersGiveBackEverySample) {
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TOOL("grk_decompress");
    const LosslessCase &k = GetParam();
    sbtest::Image img;
    if (k.page) {
        SB_REQUIRE_TESTDATA();
        std::string error;
        ASSERT_TRUE(jp2harness::LoadPageCrop(k.page, 0, 0, k.crop_w, k.crop_h, img, &error))
            << error;
    } else {
        img = jp2harness::SyntheticImage(k.width, k.height, k.channels, k.depth, k.width + k.depth);
    }
    Session s(img.channels);
    ASSERT_EQ(s.start_rc, 0);
    ASSERT_EQ(s.Describe(img, k.format, k.is_signed, k.factor), 0);
    if (k.options) {
        ASSERT_EQ(k.options(s), 0);
    }
    const JP2_Value s_levels = s.Get(JP2_PROP_LEVELS), s_progression = s.Get(JP2_PROP_PROGRESSION);
    const JP2_Value s_layers = k.depth == 1 ? 1 : s.Get(JP2_PROP_LAYERS);
    ASSERT_EQ(JP2_Compress_Image(s.h), 0);
    ASSERT_EQ(s.End(), 0);
    EXPECT_EQ(s.alloc.live_blocks(), 0u);
    const std::vector<uint8_t> &out = s.Output();
    const bool bare = k.format == JP2_FORMAT_CODESTREAM;
    if (bare) {
        EXPECT_EQ(jp2harness::ParseCodestream(out).error, "");
        // OpenJPEG's reading of SIZ, COD and QCD agrees with the properties (it prints the
        // progression as %#x).
        sbtest::TempDir dir;
        ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("d.j2k"), out));
        const std::string dump = jp2harness::OpjDump(dir.File("d.j2k"));
        const std::string levels = std::to_string(s_levels + 1);
        for (const std::string &field :
             {"numcomps=" + std::to_string(img.channels), "prec=" + std::to_string(img.depth),
              "sgnd=" + std::to_string(k.is_signed ? 1 : 0), "numresolutions=" + levels,
              std::string("qntsty=0"),
              (s_progression == 0 ? std::string("prg=0")
                                  : "prg=0x" + std::to_string(s_progression)),
              "numlayers=" + std::to_string(s_layers)}) {
            EXPECT_NE(dump.find(field), std::string::npos) << field << "\n" << dump;
        }
    }
    ExpectDecodesExactly(out, bare ? "j2k" : "jp2", img, img.channels, k.factor, k.is_signed,
                         k.grok);
}

INSTANTIATE_TEST_SUITE_P(Compress, Lossless, ::testing::ValuesIn(kLossless),
                         [](const ::testing::TestParamInfo<LosslessCase> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
