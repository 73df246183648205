// The line drivers as the page compressor uses them: its exact property sequence, the retry
// loop that raises a too small target by 512 bytes, rows pushed in the pipeline's order, and
// every refusal of a call out of turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jp2/encoder/compressor.h"
#include "tests/jp2/encoder/coding_harness.h"
#include "tests/jp2/encoder/compress_session.h"
#include "tests/support/images.h"
#include "tests/support/tools.h"

namespace {

using jp2test::Session;

constexpr uint32_t kRetryStep = 512;

// The page compressor's properties for a colour layer: sizes, depth, bare codestream, sRGB,
// the write callback, RLCP, a size target, the filter and the levels.
void PageProperties(Session &s, const sbtest::Image &img, uint32_t target, bool reversible,
                    uint32_t levels) {
    ASSERT_EQ(s.Set(JP2_PROP_WIDTH, img.width), 0);
    ASSERT_EQ(s.Set(JP2_PROP_HEIGHT, img.height), 0);
    ASSERT_EQ(s.Set(JP2_PROP_BITDEPTH, 8), 0);
    ASSERT_EQ(s.Set(JP2_PROP_FILE_FORMAT, JP2_FORMAT_CODESTREAM), 0);
    ASSERT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
    ASSERT_EQ(s.Set(JP2_PROP_WRITE_CALLBACK, reinterpret_cast<JP2_Value>(&Session::Files)), 0);
    ASSERT_EQ(s.Set(JP2_PROP_WRITE_USER, s.files.jp2_user()), 0);
    ASSERT_EQ(s.Set(JP2_PROP_PROGRESSION, JP2_PROG_RLCP), 0);
    ASSERT_EQ(s.Set(JP2_PROP_TARGET_SIZE, target), 0);
    ASSERT_EQ(s.Set(JP2_PROP_REVERSIBLE, reversible ? 1 : 0), 0);
    ASSERT_EQ(s.Set(JP2_PROP_LEVELS, levels), 0);
}

// Pushes every row of the image, per row every component; the first error.
int32_t PushAll(Session &s, const sbtest::Image &img) {
    std::vector<uint8_t> row(img.width * 2);
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t c = 0; c < img.channels; ++c) {
            s.img = &img;
            s.FillRow(row.data(), c, y, 0, img.width);
            const int32_t rc = JP2_Compress_PushLine(s.h, row.data(), int32_t(c), y);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

double DecodedPsnr(const std::vector<uint8_t> &cs, const sbtest::Image &img, std::string *error) {
    sbtest::TempDir dir;
    const std::string path = dir.File("lines.j2k"), out = dir.File("lines.ppm");
    sbtest::WriteFileBytes(path, cs);
    *error = jp2harness::OpjDecode(path, out);
    sbtest::Image got;
    if (error->empty() && !sbtest::ReadPnm(out, got, error)) return 0;
    return error->empty() ? sbtest::Psnr(img, got) : 0;
}

// The page compressor's loop: a target too small for the headers fails before any tile data,
// the retry with 512 more bytes each time ends in a decodable codestream within the target.
TEST(CompressLines, PageCompressorRetryLoop) {
    SB_REQUIRE_TOOL("opj_decompress");
    const sbtest::Image img = jp2harness::SyntheticImage(120, 90, 3, 8, 3);
    for (const bool reversible : {false, true}) {
        Session s(3);
        ASSERT_EQ(s.start_rc, 0);
        uint32_t target = 100;
        PageProperties(s, img, target, reversible, 4);
        int32_t rc = JP2_Compress_BeginLines(s.h);
        EXPECT_EQ(rc, JP2_ERR_TARGET_TOO_SMALL);
        EXPECT_EQ(s.h->workspace, nullptr);
        int retries = 0;
        while (rc == JP2_ERR_TARGET_TOO_SMALL && retries < 100) {
            target += kRetryStep;
            ASSERT_EQ(s.Set(JP2_PROP_TARGET_SIZE, target), 0);
            rc = JP2_Compress_BeginLines(s.h);
            ++retries;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_GE(retries, 1);
        ASSERT_EQ(PushAll(s, img), 0);
        ASSERT_EQ(JP2_Compress_FinishLines(s.h), 0);
        ASSERT_EQ(s.End(), 0);
        EXPECT_EQ(s.alloc.live_blocks(), 0u);
        const std::vector<uint8_t> cs = s.Output();
        EXPECT_EQ(jp2harness::ParseCodestream(cs).error, "");
        EXPECT_LE(cs.size(), target);
        std::string error;
        const double psnr = DecodedPsnr(cs, img, &error);
        ASSERT_EQ(error, "");
        EXPECT_GT(psnr, 12.0) << "reversible " << reversible;
    }
}

// Without a target the pushed rows are coded losslessly, exactly as the pulled ones.
TEST(CompressLines, PushedRowsMatchPulledRows) {
    const sbtest::Image img = jp2harness::SyntheticImage(77, 41, 3, 8, 9);
    std::vector<uint8_t> pulled, pushed;
    {
        Session s(3);
        ASSERT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM), 0);
        ASSERT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
        ASSERT_EQ(JP2_Compress_Image(s.h), 0);
        ASSERT_EQ(s.End(), 0);
        pulled = s.Output();
    }
    {
        Session s(3);
        ASSERT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM), 0);
        ASSERT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
        ASSERT_EQ(JP2_Compress_BeginLines(s.h), 0);
        ASSERT_EQ(PushAll(s, img), 0);
        ASSERT_EQ(JP2_Compress_FinishLines(s.h), 0);
        ASSERT_EQ(s.End(), 0);
        pushed = s.Output();
    }
    EXPECT_EQ(pulled, pushed);
}

// Calls out of turn, bad rows and images the line drivers do not take.
TEST(CompressLines, Refusals) {
    sbtest::Image img;
    img.Resize(8, 4, 2);
    Session s(2);
    ASSERT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM), 0);
    const uint8_t row[8] = {};
    EXPECT_EQ(JP2_Compress_PushLine(s.h, row, 0, 0), JP2_ERR_INTERNAL);
    EXPECT_EQ(JP2_Compress_FinishLines(s.h), JP2_ERR_INTERNAL);
    // More than one layer: refused once the tree exists, and the workspace goes at once.
    ASSERT_EQ(s.Set(JP2_PROP_LAYERS, 2), 0);
    const size_t before = s.alloc.live_blocks();
    EXPECT_EQ(JP2_Compress_BeginLines(s.h), JP2_ERR_INTERNAL);
    EXPECT_EQ(s.alloc.live_blocks(), before);
    EXPECT_EQ(JP2_Compress_Image(s.h), JP2_ERR_INTERNAL);  // its marker is in the callback
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.alloc.live_blocks(), 0u);

    Session t(2);
    ASSERT_EQ(t.Describe(img, JP2_FORMAT_CODESTREAM), 0);
    ASSERT_EQ(JP2_Compress_BeginLines(t.h), 0);
    EXPECT_EQ(JP2_Compress_BeginLines(t.h), JP2_ERR_INTERNAL);
    // The live workspace fixes the properties.
    EXPECT_EQ(t.Set(JP2_PROP_LEVELS, 1), 0);
    EXPECT_EQ(t.Get(JP2_PROP_LEVELS), 5u);
    EXPECT_EQ(JP2_Compress_Image(t.h), JP2_ERR_INTERNAL);
    EXPECT_EQ(JP2_Compress_PushLine(t.h, row, 2, 0), JP2_ERR_COMPONENT_INDEX);
    EXPECT_EQ(JP2_Compress_PushLine(t.h, row, -1, 0), JP2_ERR_COMPONENT_INDEX);
    EXPECT_EQ(JP2_Compress_PushLine(t.h, nullptr, 0, 0), JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_Compress_PushLine(t.h, row, 1, 0), JP2_ERR_INTERNAL);  // component 0 first
    EXPECT_EQ(JP2_Compress_PushLine(t.h, row, 0, 1), JP2_ERR_INTERNAL);  // row 0 first
    ASSERT_EQ(JP2_Compress_PushLine(t.h, row, 0, 0), 0);
    ASSERT_EQ(JP2_Compress_PushLine(t.h, row, 1, 0), 0);
    EXPECT_EQ(JP2_Compress_FinishLines(t.h), JP2_ERR_INTERNAL);  // rows 1 to 3 missing
    // Ended with live line states and coding buffers: everything goes back.
    EXPECT_EQ(t.End(), 0);
    EXPECT_EQ(t.alloc.live_blocks(), 0u);

    const struct {
        const char *what;
        std::function<void(Session &)> setup;
    } refused[] = {
        {"region", [](Session &u) { ASSERT_EQ(JP2_Compress_SetROI(u.h, 0, 0, 500, 500), 0); }},
        {"two tiles", [](Session &u) { ASSERT_EQ(u.Set(JP2_PROP_TILE_WIDTH, 4), 0); }},
        {"JP2 file", [](Session &u) { ASSERT_EQ(u.Set(JP2_PROP_FILE_FORMAT, 1), 0); }},
    };
    for (const auto &r : refused) {
        Session u(2);
        ASSERT_EQ(u.Describe(img, JP2_FORMAT_CODESTREAM), 0);
        r.setup(u);
        const size_t live = u.alloc.live_blocks();
        EXPECT_EQ(JP2_Compress_BeginLines(u.h), JP2_ERR_INTERNAL) << r.what;
        EXPECT_EQ(u.alloc.live_blocks(), live) << r.what;
    }
}

// Sub-sampled components are pushed only on the rows their factor divides.
TEST(CompressLines, RowOrderWithSubSampling) {
    const sbtest::Image img = jp2harness::SyntheticImage(10, 5, 2, 8, 1);
    Session s(2);
    ASSERT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM, false, 2), 0);
    ASSERT_EQ(JP2_Compress_BeginLines(s.h), 0);
    std::vector<uint8_t> row(10);
    const uint8_t *r = row.data();
    for (uint32_t y = 0; y < 5; ++y) {
        ASSERT_EQ(JP2_Compress_PushLine(s.h, r, 0, y), 0) << y;
        const int32_t want = y % 2 == 0 ? 0 : JP2_ERR_INTERNAL;
        EXPECT_EQ(JP2_Compress_PushLine(s.h, r, 1, y), want) << y;
    }
    EXPECT_EQ(JP2_Compress_FinishLines(s.h), 0);
    EXPECT_EQ(JP2_Compress_PushLine(s.h, r, 0, 5), JP2_ERR_INTERNAL);
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(jp2harness::ParseCodestream(s.Output()).error, "");
}

}  // namespace
