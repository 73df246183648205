// Quality layers without a size target lose nothing: the layer budgets shape the quality steps,
// but the last layer completes every code-block. Small crops of real pages, edge tiles and
// several styles in 2 to 8 layers decode exactly with our decoder, OpenJPEG and Grok; a lossy
// file in many layers decodes to the same samples as the same file in one layer. Reversible
// coding over depths, signedness, the component transform, levels, guard bits and tiles is exact
// or refused, never quietly lossy.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "jp2_compress.h"
#include "tests/jp2/decoder/image_decoding.h"
#include "tests/jp2/encoder/coding_harness.h"
#include "tests/jp2/encoder/compress_session.h"
#include "tests/jp2/encoder/transform_reference.h"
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

// ---------------------------------------------------------------------------------------------
// Reversible coding is exact or refused

// Sample patterns that drive coefficients to their extremes; min and max are the component's
// extreme values, and colour images invert the green channel so that both difference
// components of the RCT swing over their whole range.
enum class Pattern {
    kNoise,          // uniform over the whole range
    kMidNoise,       // uniform over the middle half of the range
    kChecker,        // min and max pixel by pixel
    kCoarseChecker,  // min and max in squares of 4 x 4
    kStripes,        // columns alternating min and max
    kImpulses,       // single max pixels on min, 8 apart
    kFlatMin,        // min everywhere
    kWorstLL,        // min and max by the signs of the coarsest LL coefficient's taps
};

struct ReversibleCase {
    const char *name;
    uint32_t depth;
    bool is_signed;
    uint32_t channels;  // 3: sRGB through the RCT
    uint32_t levels;
    int32_t guard_bits;  // -1: left unset
    uint32_t tile;       // tile side, 0 for one tile
    Pattern pattern;
    int32_t expected;  // 0: every decoder gives every sample back; else the compress result
    uint32_t width = 64, height = 64;
};

void PrintTo(const ReversibleCase &k, std::ostream *os) {
    *os << k.name;
}

// The taps by which the samples 0 .. n - 1 of a line make the middle low-pass coefficient after
// L levels of the 5/3 cascade, as the integer reference transform gives them for impulses
// scaled far above its roundings.
std::vector<double> LowPassTaps(uint32_t n, uint32_t levels) {
    constexpr int64_t kImpulse = int64_t(1) << 30;
    std::vector<double> taps(n);
    for (uint32_t j = 0; j < n; ++j) {
        std::vector<int64_t> line(n, 0);
        line[j] = kImpulse;
        int64_t i0 = 0;
        for (uint32_t d = 0; d < levels && line.size() > 1; ++d) {
            jp2ref::Sd53(line, i0);
            std::vector<int64_t> low;
            for (size_t i = 0; i < line.size(); ++i)
                if (((i0 + int64_t(i)) & 1) == 0) low.push_back(line[i]);
            line = low;
            i0 = (i0 + 1) / 2;
        }
        taps[j] = double(line[line.size() / 2]) / double(kImpulse);
    }
    return taps;
}

// The case's image; samples of signed components as d-bit two's complement patterns.
sbtest::Image ReversibleImage(const ReversibleCase &k) {
    sbtest::Image img;
    img.Resize(k.width, k.height, k.channels, k.depth);
    const int64_t lo = k.is_signed ? -(int64_t(1) << (k.depth - 1)) : 0;
    const int64_t hi = lo + (int64_t(1) << k.depth) - 1;
    const int64_t quarter = (hi - lo + 1) / 4;
    const std::vector<double> tx = LowPassTaps(k.width, k.levels);
    const std::vector<double> ty = LowPassTaps(k.height, k.levels);
    std::mt19937 rng(k.depth * 131 + k.levels * 7 + k.channels);
    for (uint32_t y = 0; y < k.height; ++y) {
        for (uint32_t x = 0; x < k.width; ++x) {
            for (uint32_t c = 0; c < k.channels; ++c) {
                bool up = false;
                int64_t v = 0;
                switch (k.pattern) {
                    case Pattern::kNoise:
                        v = lo + int64_t(rng() % uint64_t(hi - lo + 1));
                        break;
                    case Pattern::kMidNoise:
                        v = lo + quarter +
                            int64_t(rng() % uint64_t(2 * quarter > 0 ? 2 * quarter : 1));
                        break;
                    case Pattern::kChecker:
                        up = ((x + y) & 1) != 0;
                        break;
                    case Pattern::kCoarseChecker:
                        up = ((x / 4 + y / 4) & 1) != 0;
                        break;
                    case Pattern::kStripes:
                        up = (x & 1) != 0;
                        break;
                    case Pattern::kImpulses:
                        up = x % 8 == 3 && y % 8 == 5;
                        break;
                    case Pattern::kFlatMin:
                        break;
                    case Pattern::kWorstLL:
                        up = tx[x] * ty[y] > 0;
                        break;
                }
                if (k.pattern != Pattern::kNoise && k.pattern != Pattern::kMidNoise) {
                    if (k.channels == 3 && c == 1) up = !up;
                    v = up ? hi : lo;
                }
                img.at(x, y, c) = uint16_t(uint64_t(v) & ((uint64_t(1) << k.depth) - 1));
            }
        }
    }
    return img;
}

// Component c of the image as signed values.
jp2test::Plane Expected(const sbtest::Image &img, uint32_t c, bool is_signed) {
    jp2test::Plane p;
    p.width = img.width;
    p.height = img.height;
    p.depth = img.depth;
    p.is_signed = is_signed;
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            int64_t v = img.at(x, y, c);
            if (is_signed && (v >> (img.depth - 1)) & 1) v -= int64_t(1) << img.depth;
            p.v.push_back(v);
        }
    }
    return p;
}

// Grok's PGX planes of a codestream file.
std::vector<jp2test::Plane> GrokPlanes(const std::string &j2k, const sbtest::TempDir &dir,
                                       uint32_t channels, std::string *complaint) {
    std::vector<jp2test::Plane> planes;
    *complaint = jp2harness::GrkDecode(j2k, dir.File("grk.pgx"));
    if (!complaint->empty()) return planes;
    for (uint32_t c = 0; c < channels; ++c) {
        jp2test::Plane p;
        if (!jp2test::ReadPgx(dir.File("grk_" + std::to_string(c) + ".pgx"), &p) &&
            !(channels == 1 && jp2test::ReadPgx(dir.File("grk.pgx"), &p))) {
            *complaint = "no PGX of component " + std::to_string(c);
            return {};
        }
        planes.push_back(std::move(p));
    }
    return planes;
}

// Guard bits left unset, then set by the caller. The rows under "was lossy" came back wrong,
// with success, while the RCT's difference components had the exponents of the component depth
// and unset guard bits were always two; the refused rows were coded clipped.
const ReversibleCase kReversible[] = {
    // Was lossy: the 1-bit colour image at five levels at the defaults; the coarsest LL driven
    // to its extreme through both difference components; squares in step with level 2.
    {"OneBitColourFiveLevels", 1, false, 3, 5, -1, 0, Pattern::kNoise, 0, 100, 64},
    {"TwoBitColourWorstLL", 2, false, 3, 2, -1, 0, Pattern::kWorstLL, 0},
    {"EightBitColourWorstLL", 8, false, 3, 2, -1, 0, Pattern::kWorstLL, 0},
    {"EightBitColourCoarseChecker", 8, false, 3, 2, -1, 0, Pattern::kCoarseChecker, 0},
    // Low depths get more guard bits, high depths many levels.
    {"OneBitGreyFiveLevelsChecker", 1, false, 1, 5, -1, 0, Pattern::kChecker, 0},
    {"OneBitColourEightLevelsWorstLL", 1, false, 3, 8, -1, 0, Pattern::kWorstLL, 0},
    // The most levels the compressor takes: seven guard bits for 1-bit samples.
    {"OneBitGreySixteenLevels", 1, false, 1, 16, -1, 0, Pattern::kStripes, 0},
    {"EightBitSignedColourStripes", 8, true, 3, 5, -1, 0, Pattern::kStripes, 0},
    {"FourBitGreyTilesWorstLL", 4, false, 1, 3, -1, 32, Pattern::kWorstLL, 0},
    {"TwelveBitColourEightLevels", 12, false, 3, 8, -1, 0, Pattern::kNoise, 0},
    {"TwelveBitColourWorstLL", 12, false, 3, 5, -1, 0, Pattern::kWorstLL, 0},
    {"SixteenBitGreyWorstLL", 16, false, 1, 6, -1, 0, Pattern::kWorstLL, 0},
    {"SixteenBitSignedGreyImpulses", 16, true, 1, 5, -1, 0, Pattern::kImpulses, 0},
    {"SixteenBitColourTilesChecker", 16, false, 3, 5, -1, 32, Pattern::kChecker, 0},
    {"SixteenBitSignedColourWorstLL", 16, true, 3, 6, -1, 0, Pattern::kWorstLL, 0},
    // Set guard bits stay as set: exact where they hold the coefficients (was lossy: two guard
    // bits on the worst LL, and a tiled 12-bit image without guard bits), refused where they
    // do not (was clipped).
    {"EightBitColourGuardTwoWorstLL", 8, false, 3, 2, 2, 0, Pattern::kWorstLL, 0},
    {"EightBitGreyGuardOneNoise", 8, false, 1, 5, 1, 0, Pattern::kNoise, 0},
    {"SixteenBitSignedGuardOneStripes", 16, true, 1, 5, 1, 0, Pattern::kStripes, 0},
    {"EightBitGreyGuardZeroMidNoise", 8, false, 1, 1, 0, 0, Pattern::kMidNoise, 0},
    {"TwelveBitColourTilesGuardZero", 12, false, 3, 3, 0, 32, Pattern::kCoarseChecker, 0},
    {"EightBitColourGuardOneWorstLL", 8, false, 3, 2, 1, 0, Pattern::kWorstLL, JP2_ERR_GUARD_BITS},
    {"EightBitGreyGuardZeroFlat", 8, false, 1, 1, 0, 0, Pattern::kFlatMin, JP2_ERR_GUARD_BITS},
    {"OneBitColourGuardZeroNoise", 1, false, 3, 5, 0, 0, Pattern::kNoise, JP2_ERR_GUARD_BITS},
};

class ReversibleRange : public ::testing::TestWithParam<ReversibleCase> {};

TEST_P(ReversibleRange, ExactOrRefused) {
    const ReversibleCase &k = GetParam();
    const sbtest::Image img = ReversibleImage(k);
    Session s(k.channels);
    ASSERT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM, k.is_signed), 0);
    if (k.channels == 3) ASSERT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
    ASSERT_EQ(s.Set(JP2_PROP_REVERSIBLE, 1), 0);
    ASSERT_EQ(s.Set(JP2_PROP_LEVELS, k.levels), 0);
    if (k.guard_bits >= 0) ASSERT_EQ(s.Set(JP2_PROP_GUARD_BITS, JP2_Value(k.guard_bits)), 0);
    if (k.tile != 0) {
        ASSERT_EQ(s.Set(JP2_PROP_TILE_WIDTH, k.tile), 0);
        ASSERT_EQ(s.Set(JP2_PROP_TILE_HEIGHT, k.tile), 0);
    }
    const int32_t rc = JP2_Compress_Image(s.h);
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.alloc.live_blocks(), 0u);
    ASSERT_EQ(rc, k.expected);
    if (k.expected != 0) return;

    const std::vector<uint8_t> cs = s.Output();
    std::vector<jp2test::Plane> want;
    for (uint32_t c = 0; c < k.channels; ++c) want.push_back(Expected(img, c, k.is_signed));
    {
        jp2test::ImageDecoder d(cs);
        ASSERT_EQ(d.start_rc(), 0);
        ASSERT_EQ(d.Decode(), 0);
        EXPECT_EQ(jp2test::PlanesDiffer(d.planes(), want, 0), "") << "our decoder";
    }
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TOOL("grk_decompress");
    EXPECT_EQ(jp2test::PlanesDiffer(jp2test::OpenJpegPlanes(cs, false), want, 0), "") << "opj";
    sbtest::TempDir dir;
    const std::string j2k = dir.File("r.j2k");
    ASSERT_TRUE(sbtest::WriteFileBytes(j2k, cs));
    std::string complaint;
    const std::vector<jp2test::Plane> grk = GrokPlanes(j2k, dir, k.channels, &complaint);
    ASSERT_EQ(complaint, "");
    EXPECT_EQ(jp2test::PlanesDiffer(grk, want, 0), "") << "grk";
}

INSTANTIATE_TEST_SUITE_P(Compress, ReversibleRange, ::testing::ValuesIn(kReversible),
                         [](const ::testing::TestParamInfo<ReversibleCase> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
