// Every layer of JPM pages decoded by outside decoders: JPEG 2000 codestreams by OpenJPEG, fax
// codestreams wrapped as TIFF by libtiff. Lossless layers equal a standalone segmenter's rows bit
// for bit; lossy pages of the test set, composed here from their layers, stay above a floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "jpm_page_fixture.h"
#include "seg_harness.h"
#include "support/tools.h"

namespace {

using jpmtest::Bytes;
using jpmtest::Coded;
using jpmtest::Compose;
using jpmtest::DecodeJ2k;
using jpmtest::DecodeMask;
using jpmtest::kJ2kByte;
using jpmtest::Layers;
using jpmtest::Node;
using jpmtest::PageLayers;
using sbtest::CountingAllocator;
using sbtest::Image;

// Looks for plain substrings and checks them all, so one run shows every setting that differs,
// with the full dump beside it.
void ExpectDump(const std::string &dump, const std::vector<std::string> &wants,
                const std::string &what) {
    for (const std::string &w : wants)
        EXPECT_NE(dump.find(w), std::string::npos) << what << ": " << w << "\n" << dump;
}

// One page and the properties it is compressed with. The thumbnail and preview values are
// reduction factors, and 0 leaves that image out.
struct LosslessCase {
    const char *name;
    uint32_t width, height, channels;
    bool bitonal;
    uint32_t mask_coder, thumbnail, preview, seg_mode;
};

// The cases cover all four mask coders. A width of 257 leaves a single pixel in the last byte of a
// packed row, and 257 x 181 and 301 x 199 don't divide evenly by the reduction factors used with
// them.
const LosslessCase kLossless[] = {
    {"bitonal T.6 with a thumbnail", 300, 220, 1, true, JPM_CODER_MMR, 4, 0, JPM_SEG_MODE_AUTO},
    {"grey T.4 one-dimensional", 257, 181, 1, false, JPM_CODER_MH, 0, 3, JPM_SEG_MODE_AUTO},
    {"grey T.4 two-dimensional", 257, 181, 1, false, JPM_CODER_MR, 5, 0, JPM_SEG_MODE_AUTO},
    {"RGB JPEG 2000 mask, thumbnail and preview", 301, 199, 3, false, JPM_CODER_JPEG2000, 5, 4,
     JPM_SEG_MODE_AUTO},
    {"RGB in text mode", 240, 170, 3, false, JPM_CODER_MMR, 0, 0, JPM_SEG_MODE_TEXT},
};

// Compresses each page to JPM, then runs the same pixels through a separate segmenter with
// matching options. Since no byte targets are set, the decoded layers must equal the segmenter's
// output exactly. A failed ASSERT ends the whole test, so later cases don't run after it.
TEST(JpmPageLayers, LosslessLayersEqualTheSegmentersRows) {
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TOOL("opj_dump");
    for (const LosslessCase &c : kLossless) {
        SCOPED_TRACE(c.name);
        // A bitonal page is brought to 0 and 255 with the threshold Rows uses, so the compressor
        // and the segmenter see the same black pixels.
        Image page = jpmtest::MakePage(c.width, c.height, c.channels, 3);
        if (c.bitonal)
            for (uint16_t &s : page.samples) s = s < 128 ? 0 : 255;
        jpmtest::Setup setup(0, {{JPM_COMPRESS_PROP_MASK_COMPRESSION, c.mask_coder},
                                 {JPM_COMPRESS_PROP_THUMBNAIL_FACTOR, c.thumbnail},
                                 {JPM_COMPRESS_PROP_PREVIEW_FACTOR, c.preview},
                                 {JPM_COMPRESS_PROP_SEG_MODE, c.seg_mode}});
        Node root;
        ASSERT_TRUE(jpmtest::CompressToTree(page, c.bitonal, setup, root));
        // The thumbnail comes first among the layout objects, so Layers has to be told whether one
        // was asked for.
        const PageLayers layers = Layers(root, c.thumbnail != 0);

        // The same page through a segmenter of its own.
        segtest::Options opt;
        opt.mode = c.seg_mode;
        // A bitonal page has one channel and so runs as grey here; what sets it apart is that
        // background and foreground are switched off below.
        opt.color = c.channels == 3 ? JPM_COLOR_SRGB : JPM_COLOR_GREY;
        opt.thumbnail = c.thumbnail;
        opt.preview = c.preview;
        if (c.bitonal) opt.background = opt.foreground = 0;
        const segtest::Result seg = segtest::Run(page, opt);
        ASSERT_EQ(seg.rc, 0);

        sbtest::TempDir dir;
        std::string dump;
        Image mask;
        ASSERT_TRUE(DecodeMask(dir, layers.mask, c.width, c.height, mask, &dump));
        EXPECT_EQ(sbtest::CompareExact(mask, segtest::ToImage(seg.mask)), "") << "mask";
        // A fax mask leaves the dump empty, so only a JPEG 2000 mask is checked: one resolution
        // (no wavelet split), the reversible transform and one bit per sample.
        if (layers.mask.coder == kJ2kByte)
            ExpectDump(dump, {"numresolutions=1", "qmfbid=1", "prec=1"}, "mask");
        // Pairs each decoded layer with the segmenter channel it must equal, so that all four go
        // through the same checks.
        const struct {
            const Coded *coded;
            const segtest::Channel *channel;
            const char *what;
        } images[] = {{&layers.background, &seg.background, "background"},
                      {&layers.foreground, &seg.foreground, "foreground"},
                      {&layers.thumbnail, &seg.thumbnail, "thumbnail"},
                      {&layers.preview, &seg.preview, "preview"}};
        for (const auto &im : images) {
            // Presence must agree both ways: a layer missing from the file fails, and so does one
            // the segmenter didn't produce.
            ASSERT_EQ(im.coded->codestream != nullptr, im.channel->attached) << im.what;
            if (!im.coded->codestream) continue;
            Image decoded;
            ASSERT_TRUE(DecodeJ2k(dir, *im.coded->codestream, decoded, &dump)) << im.what;
            EXPECT_EQ(sbtest::CompareExact(decoded, segtest::ToImage(*im.channel)), "") << im.what;
            // Six resolutions are five wavelet splits, and qmfbid=1 is the reversible 5/3
            // transform, without which the exact comparison above couldn't hold.
            ExpectDump(dump, {"numresolutions=6", "qmfbid=1", "prg=0x1"}, im.what);
        }
    }
}

// In text mode every dark pixel of a bitonal page is text: the mask is the page.
TEST(JpmPageLayers, ABitonalPageInTextModeHasItselfAsMask) {
    SB_REQUIRE_TESTDATA();
    sbtest::Bitmap input;
    std::string error;
    ASSERT_TRUE(sbtest::LoadBitonalTiff(sbtest::TestDataPath("pages/libtiffnet-bitonal.tif"), input,
                                        &error))
        << error;
    Image page;
    page.Resize(input.width, input.height, 1);
    // Written as 0 for black and 255 for white, the form DecodeMask returns, so the page itself
    // can serve as the expected mask.
    for (uint32_t y = 0; y < input.height; ++y)
        for (uint32_t x = 0; x < input.width; ++x) page.at(x, y) = input.black(x, y) ? 0 : 255;
    Node root;
    ASSERT_TRUE(jpmtest::CompressToTree(
        page, true, jpmtest::Setup(0, {{JPM_COMPRESS_PROP_SEG_MODE, JPM_SEG_MODE_TEXT}}), root));
    sbtest::TempDir dir;
    Image mask;
    std::string dump;
    ASSERT_TRUE(DecodeMask(dir, Layers(root, false).mask, page.width, page.height, mask, &dump));
    EXPECT_EQ(sbtest::CompareExact(mask, page), "");
}

struct LossyCase {
    const char *file;
    bool bitonal;
    double floor_db;  // 1 dB below the first measured run; a bitonal page comes back exact
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a parameter
// instead of its raw bytes.
void PrintTo(const LossyCase &lc, std::ostream *os) {
    *os << lc.file;
}

class JpmPageComposition : public ::testing::TestWithParam<LossyCase> {};

// The page at the desktop's default quality: factors 3, targets of one 499th and one 2000th of
// the page's samples plus 200 bytes for background and foreground. Text edges of soft scans go
// to the foreground's ink colour, which keeps grey book pages near 21 dB.
TEST_P(JpmPageComposition, ComposedLayersStayAboveTheFloor) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    const LossyCase &lc = GetParam();
    Image page;
    std::string error;
    ASSERT_TRUE(
        sbtest::LoadImageFile(sbtest::TestDataPath("pages/" + std::string(lc.file)), page, &error))
        << error;
    // Widened before multiplying, so a large scan can't overflow 32 bits.
    const uint64_t samples = uint64_t(page.width) * page.height * page.channels;
    // A 1000 x 1000 colour page has 3,000,000 samples, which gives 6212 bytes for the background
    // and 1700 for the foreground.
    const uint32_t bg_target = uint32_t(samples / 499 + 200),
                   fg_target = uint32_t(samples / 2000 + 200);
    jpmtest::Setup setup(0, {{JPM_COMPRESS_PROP_BACKGROUND_TARGET, bg_target},
                             {JPM_COMPRESS_PROP_FOREGROUND_TARGET, fg_target}});
    // Bitonal pages go in text mode, as the desktop sends them: every black pixel is kept.
    if (lc.bitonal) setup.props.push_back({JPM_COMPRESS_PROP_SEG_MODE, JPM_SEG_MODE_TEXT});
    Node root;
    Bytes file;
    ASSERT_TRUE(jpmtest::CompressToTree(page, lc.bitonal, setup, root, &file));
    const PageLayers layers = Layers(root, false);
    sbtest::TempDir dir;
    std::string dump;
    Image mask, background, foreground;
    ASSERT_TRUE(DecodeMask(dir, layers.mask, page.width, page.height, mask, &dump));
    // Either layer may be absent. Its image then stays empty, and Compose must get a null pointer
    // in its place.
    const bool has_bg = layers.background.codestream, has_fg = layers.foreground.codestream;
    // Lossy layers: the 9/7 path, five levels, resolution-major order, within their targets.
    const std::vector<std::string> lossy = {"numresolutions=6", "qmfbid=0", "prg=0x1"};
    if (has_bg) {
        ASSERT_TRUE(DecodeJ2k(dir, *layers.background.codestream, background, &dump));
        ExpectDump(dump, lossy, "background");
        // Measures the codestream alone, without its box header, against the target passed to the
        // compressor.
        EXPECT_LE(layers.background.codestream->data.size(), bg_target);
    }
    if (has_fg) {
        ASSERT_TRUE(DecodeJ2k(dir, *layers.foreground.codestream, foreground, &dump));
        ExpectDump(dump, lossy, "foreground");
        EXPECT_LE(layers.foreground.codestream->data.size(), fg_target);
    }
    // A bitonal page reaches the compressor thresholded at 128, so it is compared with the
    // thresholded page and not with the grey levels of the input.
    Image reference = page;
    if (lc.bitonal)
        for (uint16_t &s : reference.samples) s = s < 128 ? 0 : 255;
    // The factor of 3 has to match the compressor's default, because setup leaves both factors
    // unset. With another value the layers would be stretched wrongly or read out of range.
    const Image shown = Compose(mask, has_bg ? &background : nullptr, 3,
                                has_fg ? &foreground : nullptr, 3, page.channels);
    const double db = sbtest::Psnr(shown, reference);
    std::printf("%s: %zu bytes, composed PSNR %.2f dB\n", lc.file, file.size(), db);
    // The floor of 99 dB for the bitonal page leaves no room for error: one flipped pixel in a
    // million already brings the usual PSNR down to 60 dB.
    EXPECT_GE(db, lc.floor_db);
}

INSTANTIATE_TEST_SUITE_P(Pages, JpmPageComposition,
                         ::testing::Values(LossyCase{"leptonica-wet-day.jpg", false, 31.7},
                                           LossyCase{"leptonica-lucasta.047.jpg", false, 19.8},
                                           LossyCase{"libtiffnet-bitonal.tif", true, 99.0}),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores. Cutting
                             // at the first dot turns leptonica-lucasta.047.jpg into
                             // leptonica_lucasta, so two files that differ only after that dot
                             // would clash.
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
