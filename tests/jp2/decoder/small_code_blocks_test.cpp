// Pages of real size in small code-blocks, where the decoder's records per code-block weigh most
// against the input: 8-Mpixel grey and colour crops of the shared pages coded by opj_compress
// (4 x 4 to 64 x 64 blocks, lossless and 1:10 to 1:1000), by grk_compress and by our own
// compressor (4 x 4 to 16 x 16 blocks), and blank and near-blank pages (a white 2048 x 2048 grey
// page, a white A4 colour page at 300 dpi, the letter page white, and the first two with a few
// lines of text), each decoded by us and by opj_decompress and compared sample by sample: equal
// on the 5/3 path, within one on the 9/7 path, whose float rounding is OpenJPEG's own. A blank page
// holds a few bytes for hundreds of thousands of code-blocks, which the decoder lays out only as
// far as the packets reach them. Beside them, the pages of our compressor cut to 1 kB of their
// data decode what those bytes hold at the peak of a small input, and a header whose declared
// samples no data could fill is refused with JP2_ERR_LIMIT at once, at a peak of a few MB.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "decoder_fixture.h"
#include "image_decoding.h"
#include "started_decoder.h"
#include "tests/jp2/encoder/compress_session.h"

namespace {

using jp2test::Codestream;

// The crop of every page: 8.4 Mpixels, a letter page at 300 dpi.
constexpr uint32_t kPageWidth = 2550, kPageHeight = 3300;
// The blank pages: a square grey page, and A4 at 300 dpi.
constexpr uint32_t kSquareSide = 2048;
constexpr uint32_t kA4Width = 2480, kA4Height = 3508;
constexpr uint16_t kWhite = 255;
constexpr int64_t kLossyTolerance = 1;  // 9/7 rounding: OpenJPEG's float path is its own
// What a refusal by the declared size may take, in time and at its peak.
constexpr double kRefusalSeconds = 1.0;
constexpr uint64_t kRefusalPeak = uint64_t(4) << 20;
// The data left of a page's codestream in its starved row, and what decoding it may take (the
// rows and wavelet strips of the page, the records of what 1 kB includes), also under the
// sanitizers.
constexpr size_t kStarvedBytes = 1000;
constexpr double kStarvedSeconds = 10.0;
constexpr uint64_t kStarvedPeak = uint64_t(16) << 20;

enum class Page {
    kGrey,             // the letter crop of a shared grey page
    kColour,           // the letter crop of a shared colour page
    kBlankSquare,      // white grey 2048 x 2048
    kNearBlankSquare,  // the same with a few lines of text
    kBlankA4,          // white colour A4
    kNearBlankA4,      // the same with a few lines of text
    kBlankGrey,        // the letter page white, grey
    kBlankColour,      // the letter page white, colour
};
enum class Coder { kOpenJpeg, kGrok, kOurs };

struct Row {
    const char *name;
    Page page;
    Coder coder;
    uint32_t block;        // code-block side
    uint32_t ratio;        // 0 lossless
    bool irreversible;     // 9/7
    bool starved = false;  // the page's main header with kStarvedBytes of its data
};

const Row kRows[] = {
    {"grey_4x4_lossless", Page::kGrey, Coder::kOpenJpeg, 4, 0, false},
    {"grey_4x4_at_1_to_100", Page::kGrey, Coder::kOpenJpeg, 4, 100, false},
    {"grey_8x8_at_1_to_20", Page::kGrey, Coder::kOpenJpeg, 8, 20, false},
    {"grey_8x8_at_1_to_50_97", Page::kGrey, Coder::kOpenJpeg, 8, 50, true},
    {"grey_8x8_at_1_to_100", Page::kGrey, Coder::kOpenJpeg, 8, 100, false},
    {"grey_16x16_lossless", Page::kGrey, Coder::kOpenJpeg, 16, 0, false},
    {"grey_32x32_at_1_to_10_97", Page::kGrey, Coder::kOpenJpeg, 32, 10, true},
    {"grey_64x64_at_1_to_100", Page::kGrey, Coder::kOpenJpeg, 64, 100, false},
    {"colour_8x8_at_1_to_100", Page::kColour, Coder::kOpenJpeg, 8, 100, false},
    {"colour_16x16_at_1_to_20_97", Page::kColour, Coder::kOpenJpeg, 16, 20, true},
    {"colour_16x16_at_1_to_20", Page::kColour, Coder::kOpenJpeg, 16, 20, false},
    {"colour_64x64_lossless", Page::kColour, Coder::kOpenJpeg, 64, 0, false},
    {"ours_grey_8x8_lossless", Page::kGrey, Coder::kOurs, 8, 0, false},
    {"ours_colour_16x16_at_1_to_20_97", Page::kColour, Coder::kOurs, 16, 20, true},
    {"ours_grey_16x16_at_1_to_50_97", Page::kGrey, Coder::kOurs, 16, 50, true},
    // Pages with fewer bytes than one per 18 code-blocks.
    {"grey_4x4_at_1_to_500", Page::kGrey, Coder::kOpenJpeg, 4, 500, false},
    {"grey_4x4_at_1_to_1000", Page::kGrey, Coder::kOpenJpeg, 4, 1000, false},
    {"grey_4x4_at_1_to_1000_97", Page::kGrey, Coder::kOpenJpeg, 4, 1000, true},
    {"grok_grey_4x4_at_1_to_500", Page::kGrey, Coder::kGrok, 4, 500, false},
    {"grok_grey_4x4_at_1_to_1000", Page::kGrey, Coder::kGrok, 4, 1000, false},
    {"blank_square_4x4_lossless", Page::kBlankSquare, Coder::kOpenJpeg, 4, 0, false},
    {"blank_square_8x8_at_1_to_1000", Page::kBlankSquare, Coder::kOpenJpeg, 8, 1000, false},
    {"grok_blank_square_4x4_at_1_to_500", Page::kBlankSquare, Coder::kGrok, 4, 500, false},
    {"near_blank_square_4x4_at_1_to_500", Page::kNearBlankSquare, Coder::kOpenJpeg, 4, 500, false},
    {"near_blank_square_8x8_at_1_to_1000_97", Page::kNearBlankSquare, Coder::kOpenJpeg, 8, 1000,
     true},
    {"grok_near_blank_square_8x8_lossless", Page::kNearBlankSquare, Coder::kGrok, 8, 0, false},
    {"blank_a4_8x8_lossless", Page::kBlankA4, Coder::kOpenJpeg, 8, 0, false},
    {"blank_a4_4x4_lossless", Page::kBlankA4, Coder::kOpenJpeg, 4, 0, false},
    {"near_blank_a4_8x8_at_1_to_500", Page::kNearBlankA4, Coder::kOpenJpeg, 8, 500, false},
    {"ours_blank_square_4x4_lossless", Page::kBlankSquare, Coder::kOurs, 4, 0, false},
    {"ours_near_blank_square_4x4_at_1_to_500_97", Page::kNearBlankSquare, Coder::kOurs, 4, 500,
     true},
    // The shapes of the starved rows, as empty as a valid page of them gets.
    {"ours_blank_grey_4x4_lossless", Page::kBlankGrey, Coder::kOurs, 4, 0, false},
    {"ours_blank_colour_8x8_lossless", Page::kBlankColour, Coder::kOurs, 8, 0, false},
    // Rows of real pages with the data cut away: their code-blocks would need 115 MB (grey in
    // 4 x 4 blocks) and 87 MB (colour in 8 x 8) of records had every code-block its record.
    {"starved_grey_4x4", Page::kGrey, Coder::kOurs, 4, 0, false, true},
    {"starved_colour_8x8", Page::kColour, Coder::kOurs, 8, 0, false, true},
};

// A white page with, for the near-blank kinds, a few lines of text: black bars of letter height
// with gaps between the words.
sbtest::Image BlankPage(uint32_t width, uint32_t height, uint32_t channels, bool text) {
    constexpr uint32_t kLines = 6, kFirstLine = 400, kLineStep = 60, kLetterHeight = 24;
    constexpr uint32_t kMargin = 300, kWord = 90, kGap = 30;
    sbtest::Image img;
    img.Resize(width, height, channels);
    std::fill(img.samples.begin(), img.samples.end(), kWhite);
    for (uint32_t line = 0; line < kLines && text; ++line) {
        const uint32_t y0 = kFirstLine + line * kLineStep;
        for (uint32_t y = y0; y < y0 + kLetterHeight && y < height; ++y)
            for (uint32_t x = kMargin; x + kMargin < width; ++x)
                if ((x - kMargin) % (kWord + kGap) < kWord)
                    for (uint32_t c = 0; c < channels; ++c) img.at(x, y, c) = 0;
    }
    return img;
}

// The page of a kind: made, or the shared page cropped to the letter page (empty when it cannot
// be read).
sbtest::Image LoadPage(Page page) {
    switch (page) {
        case Page::kBlankSquare:
        case Page::kNearBlankSquare:
            return BlankPage(kSquareSide, kSquareSide, 1, page == Page::kNearBlankSquare);
        case Page::kBlankA4:
        case Page::kNearBlankA4:
            return BlankPage(kA4Width, kA4Height, 3, page == Page::kNearBlankA4);
        case Page::kBlankGrey:
        case Page::kBlankColour:
            return BlankPage(kPageWidth, kPageHeight, page == Page::kBlankGrey ? 1 : 3, false);
        default:
            break;
    }
    const char *file = page == Page::kGrey ? "pages/kraken-manuscript-170025120000003_0074.jpg"
                                           : "pages/ocrd-indian-ferns-0004.tif";
    sbtest::Image img;
    std::string error;
    if (!sbtest::LoadImageFile(sbtest::TestDataPath(file), img, &error)) {
        ADD_FAILURE() << file << ": " << error;
        return {};
    }
    if (img.width < kPageWidth || img.height < kPageHeight) {
        ADD_FAILURE() << file << " is smaller than the page";
        return {};
    }
    return sbtest::Crop(img, 0, 0, kPageWidth, kPageHeight);
}

// The page by opj_compress or grk_compress, which take the same options.
std::vector<uint8_t> ToolCodestream(const sbtest::TempDir &dir, const sbtest::Image &img,
                                    const Row &row) {
    std::string options = "-b " + std::to_string(row.block) + "," + std::to_string(row.block);
    if (row.irreversible) options += " -I";
    if (row.ratio) options += " -r " + std::to_string(row.ratio);
    const char *tool = row.coder == Coder::kGrok ? "grk_compress" : "opj_compress";
    return jp2test::ToolCompress(tool, dir, img, options, "page");
}

std::vector<uint8_t> OurCodestream(const sbtest::Image &img, const Row &row) {
    jp2test::Session s(img.channels);
    EXPECT_EQ(s.start_rc, 0);
    EXPECT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM), 0);
    const uint64_t raw = uint64_t(img.width) * img.height * img.channels;
    EXPECT_EQ(s.Set(JP2_PROP_REVERSIBLE, row.irreversible ? 0 : 1), 0);
    EXPECT_EQ(s.Set(JP2_PROP_CBLK_WIDTH, row.block), 0);
    EXPECT_EQ(s.Set(JP2_PROP_CBLK_HEIGHT, row.block), 0);
    if (row.ratio) EXPECT_EQ(s.Set(JP2_PROP_TARGET_SIZE, JP2_Value(raw / row.ratio)), 0);
    if (img.channels == 3) EXPECT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
    EXPECT_EQ(JP2_Compress_Image(s.h), 0);
    EXPECT_EQ(s.End(), 0);
    return s.Output();
}

// The stream up to its first SOD with kStarvedBytes of packet data after it, then EOC.
std::vector<uint8_t> Starved(const std::vector<uint8_t> &stream) {
    for (size_t i = 0; i + 1 < stream.size(); ++i) {
        if (stream[i] != 0xFF || stream[i + 1] != 0x93) continue;
        const size_t end = std::min(stream.size(), i + 2 + kStarvedBytes);
        std::vector<uint8_t> out(stream.begin(), stream.begin() + long(end));
        // The tile-part's length no longer holds: 0 runs it up to the EOC.
        for (size_t s = 0; s + 12 <= i; ++s)
            if (out[s] == 0xFF && out[s + 1] == 0x90)
                for (size_t k = 6; k < 10; ++k) out[s + k] = 0;
        out.push_back(0xFF);
        out.push_back(0xD9);
        return out;
    }
    return {};
}

int32_t NoRows(void *, uint32_t, uint32_t, uint32_t, uint32_t, JP2_Value) {
    return 0;
}

// Image on a page's header with the start of its data: decoded, in the time and at the peak of
// such a small input.
void ExpectDecodedAsItsDataGoes(const std::vector<uint8_t> &bytes) {
    const auto start = std::chrono::steady_clock::now();
    jp2test::ImageDecoder dec(bytes);
    ASSERT_EQ(dec.start_rc(), 0);
    EXPECT_EQ(dec.Decode(), 0);
    EXPECT_EQ(dec.Coverage(), "");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, kStarvedSeconds);
    EXPECT_LE(dec.alloc().peak_bytes(), kStarvedPeak);
    ::testing::Test::RecordProperty("peak_bytes", std::to_string(dec.alloc().peak_bytes()));
}

// Image on a stream that declares far more than its data: JP2_ERR_LIMIT within the time and peak
// of a refusal.
void ExpectRefusedAtOnce(const std::vector<uint8_t> &bytes) {
    const auto start = std::chrono::steady_clock::now();
    jp2test::StartedDecoder dec(bytes);
    ASSERT_EQ(dec.rc(), 0);
    ASSERT_EQ(JP2_Decompress_SetProp(dec.d(), JP2_PROP_OUTPUT_CALLBACK,
                                     reinterpret_cast<JP2_Value>(NoRows)),
              0);
    EXPECT_EQ(JP2_Decompress_Image(dec.d()), JP2_ERR_LIMIT);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, kRefusalSeconds);
    EXPECT_LE(dec.alloc().peak_bytes(), kRefusalPeak);
}

class SmallCodeBlocks : public ::testing::TestWithParam<Row> {};

TEST_P(SmallCodeBlocks, DecodeAsOpenJpegDoes) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_compress");
    SB_REQUIRE_TOOL("opj_decompress");
    const Row &row = GetParam();
    if (row.coder == Coder::kGrok) SB_REQUIRE_TOOL("grk_compress");
    const sbtest::Image img = LoadPage(row.page);
    ASSERT_FALSE(img.samples.empty());
    sbtest::TempDir dir;
    const std::vector<uint8_t> stream =
        row.coder == Coder::kOurs ? OurCodestream(img, row) : ToolCodestream(dir, img, row);
    ASSERT_FALSE(stream.empty());
    RecordProperty("stream_bytes", std::to_string(stream.size()));
    if (row.starved) {
        const std::vector<uint8_t> starved = Starved(stream);
        ASSERT_FALSE(starved.empty());
        ExpectDecodedAsItsDataGoes(starved);
        return;
    }
    jp2test::ImageDecoder dec(stream);
    ASSERT_EQ(dec.start_rc(), 0);
    ASSERT_EQ(dec.Decode(), 0);
    EXPECT_EQ(dec.error, "");
    EXPECT_EQ(dec.Coverage(), "");
    RecordProperty("peak_bytes", std::to_string(dec.alloc().peak_bytes()));
    const std::vector<jp2test::Plane> theirs = jp2test::OpenJpegPlanes(stream, false);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(jp2test::PlanesDiffer(dec.planes(), theirs, row.irreversible ? kLossyTolerance : 0),
              "");
}

INSTANTIATE_TEST_SUITE_P(Pages, SmallCodeBlocks, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

// The 23 kB stream of one tile of 1109 x 2,098,808 in 64 x 64 blocks, in one and in three
// components: refused at once, like the starved pages, where the pages with their data decode.
TEST(SmallCodeBlocks, TallTileOfEmptyPacketsIsRefusedAtOnce) {
    constexpr size_t kBytes = 23000;
    for (uint32_t csiz : {1u, 3u}) {
        Codestream cs;
        cs.Soc().Siz(1109, 2098808, csiz, 8).Cod(0, 1, 5).Qcd(5);
        cs.Sot(0).Sod(std::vector<uint8_t>(kBytes, 0)).Eoc();
        SCOPED_TRACE(csiz);
        ExpectRefusedAtOnce(cs.bytes);
    }
}

}  // namespace
