// Lossy coding through the public calls: 9/7 with the ICT at size targets keeps within the
// target and comes close to OpenJPEG's own encoder at the same ratio; quality layers decode
// as prefixes of rising quality; files with regions of interest decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/jp2/encoder/coding_harness.h"
#include "tests/jp2/encoder/compress_session.h"
#include "tests/support/images.h"
#include "tests/support/tools.h"

namespace {

using jp2test::Session;

constexpr const char *kGreyPage = "pages/kraken-manuscript-170025120000003_0074.jpg";
constexpr const char *kColourPage = "pages/ocrd-scribo-test-orig.tif";

// Codes img as a bare codestream with 9/7, 5 levels and the given layers and target.
std::vector<uint8_t> Lossy(const sbtest::Image &img, uint32_t target, uint32_t layers,
                           int32_t *rc) {
    Session s(img.channels);
    *rc = s.Describe(img, JP2_FORMAT_CODESTREAM);
    if (*rc == 0 && img.channels == 3) *rc = s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB);
    if (*rc == 0) *rc = s.Set(JP2_PROP_REVERSIBLE, 0);
    if (*rc == 0) *rc = s.Set(JP2_PROP_LAYERS, layers);
    if (*rc == 0 && target != 0) *rc = s.Set(JP2_PROP_TARGET_SIZE, target);
    if (*rc == 0) *rc = JP2_Compress_Image(s.h);
    const int32_t end = s.End();
    if (*rc == 0) *rc = end;
    EXPECT_EQ(s.alloc.live_blocks(), 0u);
    return s.Output();
}

// PSNR of a codestream decoded by OpenJPEG (the first `layers` layers, 0 = all).
double Psnr(const std::vector<uint8_t> &cs, const sbtest::Image &img, uint32_t layers = 0) {
    sbtest::TempDir dir;
    const std::string path = dir.File("q.j2k");
    const std::string out = dir.File(img.channels == 3 ? "q.ppm" : "q.pgm");
    EXPECT_TRUE(sbtest::WriteFileBytes(path, cs));
    const std::string complaint = jp2harness::OpjDecode(path, out, layers);
    EXPECT_EQ(complaint, "");
    sbtest::Image got;
    std::string error;
    if (!complaint.empty() || !sbtest::ReadPnm(out, got, &error)) return 0;
    return sbtest::Psnr(img, got);
}

// OpenJPEG's own encoder at the ratio: its PSNR and size.
double OpenJpegPsnr(const sbtest::Image &img, uint32_t ratio, size_t *size) {
    sbtest::TempDir dir;
    const std::string in = dir.File(img.channels == 3 ? "in.ppm" : "in.pgm");
    const std::string cs = dir.File("ref.j2k");
    EXPECT_TRUE(sbtest::WritePnm(in, img));
    const sbtest::ToolResult r =
        sbtest::RunTool("opj_compress -I -n 6 -r " + std::to_string(ratio) + " -i " +
                        sbtest::ShellQuote(in) + " -o " + sbtest::ShellQuote(cs));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<uint8_t> bytes = sbtest::ReadFileBytes(cs);
    *size = bytes.size();
    return Psnr(bytes, img);
}

struct LossyCase {
    const char *page;
    uint32_t crop;  // square crop size
};

// Ratios 20, 40 and 80 of the raw size in one layer each: within the target, and within
// 0.3 dB of OpenJPEG at the same ratio. The figures are printed for the record.
TEST(CompressQuality, TargetsAgainstOpenJpeg) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TOOL("opj_compress");
    for (const LossyCase &k : {LossyCase{kGreyPage, 1024}, LossyCase{kColourPage, 768}}) {
        sbtest::Image img;
        std::string error;
        ASSERT_TRUE(jp2harness::LoadPageCrop(k.page, 200, 300, k.crop, k.crop, img, &error))
            << error;
        const uint64_t raw = uint64_t(img.width) * img.height * img.channels;
        for (const uint32_t ratio : {20u, 40u, 80u}) {
            const uint32_t target = uint32_t(raw / ratio);
            int32_t rc = 0;
            const std::vector<uint8_t> cs = Lossy(img, target, 1, &rc);
            ASSERT_EQ(rc, 0);
            EXPECT_LE(cs.size(), target);
            size_t ref_size = 0;
            const double ours = Psnr(cs, img), ref = OpenJpegPsnr(img, ratio, &ref_size);
            std::printf("%s ratio %u: %zu bytes %.2f dB; OpenJPEG %zu bytes %.2f dB\n", k.page,
                        ratio, cs.size(), ours, ref_size, ref);
            EXPECT_GE(ours, ref - 0.3) << k.page << " ratio " << ratio;
        }
    }
}

// Three layers without a target and with one: every prefix decodes, quality rises with each
// layer, and all layers of the lossless file give back every sample.
TEST(CompressQuality, LayerPrefixesRise) {
    SB_REQUIRE_TOOL("opj_decompress");
    const sbtest::Image img = jp2harness::SyntheticImage(256, 192, 1, 8, 4);
    for (const uint32_t target : {0u, 6000u}) {
        int32_t rc = 0;
        const std::vector<uint8_t> cs = Lossy(img, target, 3, &rc);
        ASSERT_EQ(rc, 0);
        if (target != 0) {
            EXPECT_LE(cs.size(), target);
        }
        double last = 0;
        for (uint32_t l = 1; l <= 3; ++l) {
            const double psnr = Psnr(cs, img, l);
            EXPECT_GT(psnr, last) << "target " << target << " layers " << l;
            last = psnr;
        }
    }
    Session s(1);
    ASSERT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM), 0);
    ASSERT_EQ(s.Set(JP2_PROP_LAYERS, 4), 0);
    ASSERT_EQ(JP2_Compress_Image(s.h), 0);
    ASSERT_EQ(s.End(), 0);
    double last = 0;
    for (uint32_t l = 1; l <= 3; ++l) {
        const double psnr = Psnr(s.Output(), img, l);
        EXPECT_GT(psnr, last) << "lossless layers " << l;
        last = psnr;
    }
    // All four layers: exact (PSNR of identical images is reported as infinite or above 99).
    EXPECT_GT(Psnr(s.Output(), img, 4), 99.0);
}

// A region of interest (the left 40 % of the image) in a one-tile and a two-tile image, with
// and without a target: the files decode, and under a tight target the region is coded better
// than the rest.
TEST(CompressQuality, RegionsDecode) {
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TOOL("grk_decompress");
    const sbtest::Image img = jp2harness::SyntheticImage(200, 120, 1, 8, 6);
    for (const uint32_t tile : {0u, 100u}) {
        for (const uint32_t target : {0u, 3000u}) {
            Session s(1);
            ASSERT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM), 0);
            ASSERT_EQ(s.Set(JP2_PROP_REVERSIBLE, 0), 0);
            if (tile != 0) {
                ASSERT_EQ(s.Set(JP2_PROP_TILE_WIDTH, tile), 0);
            }
            if (target != 0) {
                ASSERT_EQ(s.Set(JP2_PROP_TARGET_SIZE, target), 0);
            }
            ASSERT_EQ(JP2_Compress_SetROI(s.h, 0, 0, 400, 1000), 0);
            ASSERT_EQ(JP2_Compress_Image(s.h), 0);
            ASSERT_EQ(s.End(), 0);
            const std::vector<uint8_t> cs = s.Output();
            sbtest::TempDir dir;
            ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("r.j2k"), cs));
            ASSERT_EQ(jp2harness::OpjDecode(dir.File("r.j2k"), dir.File("r.pgm")), "");
            sbtest::Image got;
            ASSERT_TRUE(sbtest::ReadPnm(dir.File("r.pgm"), got));
            const double inside =
                sbtest::Psnr(sbtest::Crop(img, 0, 0, 80, 120), sbtest::Crop(got, 0, 0, 80, 120));
            const double outside = sbtest::Psnr(sbtest::Crop(img, 80, 0, 120, 120),
                                                sbtest::Crop(got, 80, 0, 120, 120));
            if (target != 0) {
                EXPECT_LE(cs.size(), target);
                EXPECT_GT(inside, outside + 3) << tile;
            } else {
                EXPECT_GT(outside, 30.0) << tile;
            }
            // Grok 10.0.5 refuses the one-tile files (shift 15 on bands of Mb 15 gives code-blocks
            // more than the 24 coded planes it takes), which OpenJPEG decodes; it reads the
            // two-tile ones.
            if (tile != 0) {
                EXPECT_EQ(jp2harness::GrkDecode(dir.File("r.j2k"), dir.File("g.pgm")), "");
            }
        }
    }
}

// A 1-bit component codes a tile set to three layers with one.
TEST(CompressQuality, OneBitComponentsTakeOneLayer) {
    sbtest::Image img = jp2harness::SyntheticImage(40, 30, 1, 1, 2);
    Session s(1);
    ASSERT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM), 0);
    ASSERT_EQ(s.Set(JP2_PROP_LAYERS, 3), 0);
    ASSERT_EQ(JP2_Compress_Image(s.h), 0);
    ASSERT_EQ(s.End(), 0);
    const jp2harness::ParsedCodestream p = jp2harness::ParseCodestream(s.Output());
    ASSERT_EQ(p.error, "");
    const jp2harness::Segment *cod = p.Find(0xFF52);
    ASSERT_NE(cod, nullptr);
    EXPECT_EQ(cod->U16(2), 1u);  // SGcod layers
}

}  // namespace

namespace {

// Refusals at the image start: a region shift that Tier-1's magnitude bits cannot hold, and a
// target below the headers, which fails before any tile data is written.
TEST(CompressQuality, ImageStartRefusals) {
    const sbtest::Image deep = jp2harness::SyntheticImage(40, 30, 1, 16, 3);
    Session s(1);
    ASSERT_EQ(s.Describe(deep, JP2_FORMAT_CODESTREAM), 0);
    ASSERT_EQ(JP2_Compress_SetROI(s.h, 0, 0, 500, 500), 0);
    EXPECT_EQ(JP2_Compress_Image(s.h), JP2_ERR_ROI_SHIFT);
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.alloc.live_blocks(), 0u);

    const sbtest::Image img = jp2harness::SyntheticImage(64, 64, 1, 8, 3);
    Session t(1);
    ASSERT_EQ(t.Describe(img, JP2_FORMAT_JP2), 0);
    ASSERT_EQ(t.Set(JP2_PROP_TARGET_SIZE, 60), 0);  // the codestream alone: SIZ is 41 bytes
    EXPECT_EQ(JP2_Compress_Image(t.h), JP2_ERR_TARGET_TOO_SMALL);
    EXPECT_EQ(t.End(), 0);
    const std::vector<uint8_t> &out = t.Output();
    for (size_t i = 0; i + 1 < out.size(); ++i)
        EXPECT_FALSE(out[i] == 0xFF && out[i + 1] == 0x90) << "SOT at " << i;
}

}  // namespace
