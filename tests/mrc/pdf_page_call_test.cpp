// The PDF page call end to end: pages of the test set compressed row by row, exported, and
// checked by qpdf, pdfimages and two independent renderers; then its failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "jpm_compress.h"
#include "jpm_page_fixture.h"
#include "pdf/pdf_fixture.h"
#include "support/counting_allocator.h"
#include "support/images.h"
#include "support/tools.h"

namespace {

using sbtest::CountingAllocator;
using sbtest::Image;

using jpmtest::Rows;
using jpmtest::Source;
using jpmtest::Start;

// A failed load is recorded as a non-fatal failure and the function still returns, so a caller
// that indexes the image has to check it first, as the page test does with its width.
Image Load(const std::string &name) {
    Image img;
    std::string error;
    EXPECT_TRUE(sbtest::LoadImageFile(sbtest::TestDataPath("pages/" + name), img, &error)) << error;
    return img;
}

// One row of the parameter table: the page file, how it is handed to the compressor, and the
// lowest PSNR that either renderer may reach.
struct PageCase {
    const char *file;
    bool bitonal;
    double floor_db;  // 1 dB below the first measured run
};

class PdfPageCall : public ::testing::TestWithParam<PageCase> {};

// Compresses and exports the page first, ends both objects, and only then runs the tools on the
// exported bytes. The list of images from pdfimages is compared with the coders and factors the
// compressor reports, and the two renderings are compared with the input page.
TEST_P(PdfPageCall, ExportsAPageThatIndependentToolsReadBack) {
    SB_REQUIRE_TESTDATA();
    for (const char *tool : {"qpdf", "pdfimages", "pdftocairo", "mutool"}) SB_REQUIRE_TOOL(tool);
    const PageCase &pc = GetParam();
    const Image page = Load(pc.file);
    ASSERT_GT(page.width, 0u);
    CountingAllocator alloc;
    JPM_Compressor *handle = nullptr;
    ASSERT_EQ(Start(alloc, &handle, page, pc.bitonal), 0);
    Source source{&page, pc.bitonal};
    JPM_PDF_Document *document = nullptr;
    ASSERT_EQ(JPM_PDF_Compress_Page(handle, Rows, &source, nullptr, nullptr, &document), 0);
    ASSERT_NE(document, nullptr);
    // The coders and factors are read back from the handle after compression rather than assumed,
    // and before the handle is ended, because the layer checks further down run when it no longer
    // exists.
    int32_t mask_coder = 0, bg_coder = 0, bg_factor = 0, fg_coder = 0, fg_factor = 0;
    JPM_Compress_Get_Property(handle, JPM_COMPRESS_PROP_MASK_COMPRESSION, &mask_coder);
    JPM_Compress_Get_Property(handle, JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, &bg_coder);
    JPM_Compress_Get_Property(handle, JPM_COMPRESS_PROP_BACKGROUND_FACTOR, &bg_factor);
    JPM_Compress_Get_Property(handle, JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION, &fg_coder);
    JPM_Compress_Get_Property(handle, JPM_COMPRESS_PROP_FOREGROUND_FACTOR, &fg_factor);
    int rc = 0;
    // The export needs the live document. The returned bytes are used after the document has
    // ended, so they must not depend on it.
    const pdftest::Bytes pdf = pdftest::Export(document, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
    EXPECT_EQ(JPM_Compress_End(&handle), 0);
    // Counted after both the document and the handle have ended, so a block left behind by either
    // one shows here.
    EXPECT_EQ(alloc.live_blocks(), 0u);

    sbtest::TempDir dir;
    const std::string path = dir.path() + "/page.pdf";
    ASSERT_TRUE(sbtest::WriteFileBytes(path, pdf));
    pdftest::ExpectQpdfClean(path);

    // Every coded layer appears with its encoding and its reduced size.
    auto list = sbtest::RunTool("pdfimages -list " + sbtest::ShellQuote(path));
    ASSERT_EQ(list.exit_code, 0) << list.output;
    // Rounds up, so a partly filled last block still counts as a sample: a width of 1000 at factor
    // 3 gives (1000 + 2) / 3 = 334.
    auto Size = [](uint32_t s, int32_t f) { return (s + uint32_t(f) - 1) / uint32_t(f); };
    // Anything other than JPEG or JPEG 2000 is named ccitt. JPM_CODER_NONE would be too, so each
    // use below is guarded by a test for it.
    auto Encoding = [](int32_t coder) {
        return coder == JPM_CODER_JPEG ? "jpeg" : coder == JPM_CODER_JPEG2000 ? "jpx" : "ccitt";
    };
    std::vector<std::string> expected;
    // The mask is expected at full page size; only the two colour layers are reduced by a factor.
    if (mask_coder != JPM_CODER_NONE)
        expected.push_back(std::to_string(page.width) + " " + std::to_string(page.height) + " " +
                           Encoding(mask_coder));
    if (bg_coder != JPM_CODER_NONE)
        expected.push_back(std::to_string(Size(page.width, bg_factor)) + " " +
                           std::to_string(Size(page.height, bg_factor)) + " " + Encoding(bg_coder));
    // A foreground is expected only together with a mask, even when a foreground coder is set,
    // since the mask is what selects where it is drawn.
    if (fg_coder != JPM_CODER_NONE && mask_coder != JPM_CODER_NONE)
        expected.push_back(std::to_string(Size(page.width, fg_factor)) + " " +
                           std::to_string(Size(page.height, fg_factor)) + " " + Encoding(fg_coder));
    std::vector<std::string> seen;
    std::istringstream lines(list.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string pg, num, type, width, height, color, comp, bpc, enc;
        // Reads the first nine columns of a row. Lines with fewer fields, such as a rule of dashes
        // without spaces, fail the extraction and are skipped.
        if (!(f >> pg >> num >> type >> width >> height >> color >> comp >> bpc >> enc)) continue;
        // Drops the heading row, whose first field is the word page. The extraction above
        // succeeded, so pg has at least one character to look at.
        if (pg == "page" || pg[0] == '-') continue;
        // The writer's own small fill images are not coded layers; a mask drawn as the soft
        // mask of two images is listed twice.
        if (enc == "image") continue;
        seen.push_back(width + " " + height + " " + enc);
    }
    // Both lists become sorted sets, so neither drawing order nor repeats matter. A background and
    // a foreground of equal size and coder fold into one entry on both sides, and the comparison
    // then cannot tell them apart.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, expected) << list.output;

    // Both renderers at the page's 300 dpi against the input.
    Image cairo, mutool;
    ASSERT_TRUE(pdftest::RenderCairo(path, 300, cairo));
    ASSERT_TRUE(pdftest::RenderMutool(path, 300, mutool));
    const double cairo_db = sbtest::Psnr(sbtest::MatchShape(cairo, page), page);
    const double mutool_db = sbtest::Psnr(sbtest::MatchShape(mutool, page), page);
    std::printf("%s: %zu bytes, PSNR pdftocairo %.2f dB, mutool %.2f dB\n", pc.file, pdf.size(),
                cairo_db, mutool_db);
    EXPECT_GE(cairo_db, pc.floor_db);
    EXPECT_GE(mutool_db, pc.floor_db);
    // The renderers must also agree with each other: 34.0 and 33.4 dB would both pass a floor of
    // 33.0 but fail here, being 0.6 apart.
    EXPECT_NEAR(cairo_db, mutool_db, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Pages, PdfPageCall,
                         ::testing::Values(PageCase{"leptonica-feyn.tif", true, 31.3},
                                           PageCase{"leptonica-wet-day.jpg", false, 33.0}),
                         [](const auto &info) {
                             // The name comes from the bitonal flag alone, and GoogleTest needs
                             // unique names within a suite, so a second page of either kind needs
                             // a longer name.
                             return std::string(info.param.bitonal ? "bitonal" : "colour");
                         });

// A small colour page cut from the test set, for the failure paths.
Image SmallPage() {
    // The crop starts at column 300, row 400 and is 160 pixels wide and 120 high.
    Image page = Load("leptonica-wet-day.jpg");
    return sbtest::Crop(page, 300, 400, 160, 120);
}

// Runs the failing calls on one handle, then a good one, to show that neither a rejected argument
// nor a stopped page spoils the handle for later use.
TEST(PdfPageCallFailures, ArgumentsAndACallbackStopAreReturned) {
    SB_REQUIRE_TESTDATA();
    const Image page = SmallPage();
    CountingAllocator alloc;
    JPM_Compressor *handle = nullptr;
    ASSERT_EQ(Start(alloc, &handle, page, false), 0);
    // The last value, 7, is the code that the compress call is expected to pass back unchanged
    // when the row callback stops the page.
    Source source{&page, false, 10, 7};
    // Starts as a non-null value that is never followed, so the null check after the bad-argument
    // calls passes only if one of them really wrote to the pointer.
    JPM_PDF_Document *document = reinterpret_cast<JPM_PDF_Document *>(uintptr_t(0x10));
    EXPECT_EQ(JPM_PDF_Compress_Page(nullptr, Rows, &source, nullptr, nullptr, &document),
              JPM_ERR_BAD_HANDLE);
    EXPECT_EQ(JPM_PDF_Compress_Page(handle, Rows, &source, nullptr, nullptr, nullptr),
              JPM_ERR_BAD_HANDLE);
    EXPECT_EQ(JPM_PDF_Compress_Page(handle, nullptr, &source, nullptr, nullptr, &document),
              JPM_ERR_NO_ROW_SOURCE);
    EXPECT_EQ(document, nullptr);
    // Taken while the handle is live and holds its own blocks, so the stopped call is compared
    // with this count and not with zero.
    const size_t before = alloc.live_blocks();
    EXPECT_EQ(JPM_PDF_Compress_Page(handle, Rows, &source, nullptr, nullptr, &document), 7);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(alloc.live_blocks(), before) << "a stopped page keeps nothing";
    // The same handle still compresses the page once the rows come.
    source.fail_row = UINT32_MAX;
    // The row limit was just moved to UINT32_MAX, far beyond the 120 rows of the page, so the same
    // source now runs to the end.
    ASSERT_EQ(JPM_PDF_Compress_Page(handle, Rows, &source, nullptr, nullptr, &document), 0);
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
    EXPECT_EQ(JPM_Compress_End(&handle), 0);
    EXPECT_EQ(alloc.live_blocks(), 0u);
}

// Records the order of row and exclusion requests: a row r as r, an exclusion row r as ~r.
struct Trace {
    Source source;
    // Complementing keeps the two kinds apart even for row 0, where negation would not: exclusion
    // row 0 is stored as -1 and row 5 as -6.
    std::vector<int64_t> calls;
};

// The request is logged before it is forwarded, so the trace holds the call whatever Rows returns.
int TracedRows(uint8_t *buffer, uint32_t a, uint32_t b, uint32_t row, uint32_t c, uint32_t width,
               void *user) {
    auto *t = static_cast<Trace *>(user);
    t->calls.push_back(row);
    return Rows(buffer, a, b, row, c, width, &t->source);
}

// Fills whole rows with 0 and 1 in turn, so the exclusion input is neither empty nor constant over
// a page of several rows. The width is taken as one byte per pixel.
int TracedExclusion(uint8_t *buffer, uint32_t, uint32_t, uint32_t row, uint32_t, uint32_t width,
                    void *user) {
    auto *t = static_cast<Trace *>(user);
    t->calls.push_back(~int64_t(row));
    std::fill(buffer, buffer + width, uint8_t(row % 2));
    return 0;
}

// Runs the page call with both callbacks writing to one trace, then splits the trace by sign and
// compares each half with the full list of expected rows. Comparing whole lists catches a missing,
// repeated or misplaced request alike.
TEST(PdfPageCallExclusion, EveryExclusionRowIsAskedOnceInOrderAfterItsRow) {
    SB_REQUIRE_TESTDATA();
    const Image full = SmallPage();
    const struct {
        const char *name;
        uint32_t height;
        uint32_t seg_mode;
        uint32_t first_exclusion;  // 1 when the segmenter has no latency
    } cases[] = {
        {"taller than the latency", full.height, JPM_SEG_MODE_AUTO, 0},
        {"shorter than the latency", 3, JPM_SEG_MODE_AUTO, 0},
        {"one row", 1, JPM_SEG_MODE_AUTO, 0},
        {"no latency", full.height, JPM_SEG_MODE_IMAGE, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Image page = sbtest::Crop(full, 0, 0, full.width, c.height);
        CountingAllocator alloc;
        JPM_Compressor *handle = nullptr;
        ASSERT_EQ(Start(alloc, &handle, page, false), 0);
        ASSERT_EQ(JPM_Compress_Set_Property(handle, JPM_COMPRESS_PROP_SEG_MODE, c.seg_mode), 0);
        // The same object is passed as user data to both callbacks; separate traces would lose the
        // order between row and exclusion requests.
        Trace trace{{&page, false}, {}};
        JPM_PDF_Document *document = nullptr;
        ASSERT_EQ(
            JPM_PDF_Compress_Page(handle, TracedRows, &trace, TracedExclusion, &trace, &document),
            0);
        std::vector<int64_t> rows, exclusions;
        for (int64_t v : trace.calls) {
            // Non-negative entries are input rows, the rest are complemented back. As rows come in
            // order from 0, exclusion row 4 is in time only when at least 5 rows have been
            // recorded before it.
            if (v >= 0) {
                rows.push_back(v);
            } else {
                // An exclusion row is asked for only after its own input row.
                EXPECT_LT(~v, int64_t(rows.size()));
                exclusions.push_back(~v);
            }
        }
        // For the 120-row page, rows 0 to 119 are wanted. With first_exclusion 1 the exclusion
        // list runs from 1 to 119, so row 0 must not be asked for at all.
        std::vector<int64_t> want_rows(page.height), want_exclusions;
        for (uint32_t r = 0; r < page.height; ++r) want_rows[r] = r;
        for (uint32_t r = c.first_exclusion; r < page.height; ++r) want_exclusions.push_back(r);
        EXPECT_EQ(rows, want_rows);
        EXPECT_EQ(exclusions, want_exclusions);
        EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
        EXPECT_EQ(JPM_Compress_End(&handle), 0);
        EXPECT_EQ(alloc.live_blocks(), 0u);
    }
}

}  // namespace
