// The segmenter on the real pages of the shared test data, at each page's own resolution: the
// mask drawn over foreground and background must give the page back about as well as the plain
// block average of the background factor or better, and on printed pages nearly all the ink
// must lie in the mask. Each page prints its figures.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "seg_harness.h"
#include "support/tools.h"

namespace {

using sbtest::Image;

constexpr uint32_t kDefaultDpi = 150;  // where a file stores none
constexpr uint32_t kFactor = 3;
// How far the composite may fall below the plain block average. The hard mask gives each
// anti-aliased stroke edge either the ink or the paper colour, which the average blends: on
// continuous-tone scans of faint or fine print that costs up to about 4 dB (the title page of
// indian-ferns at 72 dpi); bitonal and clean printed pages gain 1 to 20 dB or more.
constexpr double kBelowAverageDb = 4.5;

// The resolution a JPEG or TIFF file stores, or 0.
uint32_t StoredDpi(const std::string &path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".jpg") {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return 0;
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, f);
        jpeg_read_header(&cinfo, TRUE);
        uint32_t dpi = 0;
        if (cinfo.density_unit == 1) dpi = cinfo.X_density;
        if (cinfo.density_unit == 2) dpi = uint32_t(cinfo.X_density * 2.54 + 0.5);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return dpi;
    }
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return 0;
    float x = 0;
    uint16_t unit = RESUNIT_INCH;
    uint32_t dpi = 0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x)) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        if (unit == RESUNIT_INCH) dpi = uint32_t(x + 0.5f);
        if (unit == RESUNIT_CENTIMETER) dpi = uint32_t(x * 2.54f + 0.5f);
    }
    TIFFClose(tif);
    return dpi;
}

// The share of ink pixels (segtest::InkPixels) that have a mask pixel within one pixel.
double InkCovered(const Image &page, const segtest::Channel &mask, size_t *ink_count) {
    const uint32_t w = page.width, h = page.height;
    const std::vector<uint8_t> ink_pixels = segtest::InkPixels(page);
    size_t ink = 0, covered = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (!ink_pixels[size_t(y) * w + x]) continue;
            ++ink;
            bool near = false;
            for (uint32_t yy = y ? y - 1 : 0; yy <= std::min(h - 1, y + 1) && !near; ++yy)
                for (uint32_t xx = x ? x - 1 : 0; xx <= std::min(w - 1, x + 1); ++xx)
                    if (mask.rows[yy][xx] == 0) near = true;
            covered += near;
        }
    *ink_count = ink;
    return ink ? double(covered) / double(ink) : 1.0;
}

std::vector<std::string> PageFiles() {
    std::vector<std::string> files;
    const std::string dir = sbtest::TestDataPath("pages");
    if (dir.empty() || !std::filesystem::is_directory(dir)) return {"(no test data)"};
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".jpg" || ext == ".tif" || ext == ".tiff")
            files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool Printed(const std::string &name) {
    for (const char *key : {"kant", "scribo", "breviar", "zanotti", "lucasta"})
        if (name.find(key) != std::string::npos) return true;
    return false;
}

class SegmenterPages : public ::testing::TestWithParam<std::string> {};

TEST_P(SegmenterPages, CompositeAndInk) {
    SB_REQUIRE_TESTDATA();
    const std::string path = sbtest::TestDataPath("pages/" + GetParam());
    Image page;
    std::string error;
    ASSERT_TRUE(sbtest::LoadImageFile(path, page, &error)) << error;
    uint32_t dpi = StoredDpi(path);
    if (dpi < 50) dpi = kDefaultDpi;  // none stored, or a bare aspect ratio
    const double plain = sbtest::Psnr(segtest::BlockAverageUp(page, kFactor), page);
    for (uint32_t mode : {JPM_SEG_MODE_INVERSE, JPM_SEG_MODE_AUTO, JPM_SEG_MODE_TEXT}) {
        segtest::Options opt;
        opt.mode = mode;
        opt.dpi = dpi;
        opt.color = page.channels == 1 ? JPM_COLOR_GREY : JPM_COLOR_SRGB;
        opt.background = opt.foreground = kFactor;
        const segtest::Result r = segtest::Run(page, opt);
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.mask.rows.size(), page.height);
        const double psnr =
            sbtest::Psnr(segtest::Composite(r, page.width, page.height, kFactor, kFactor), page);
        size_t ink = 0;
        const double covered = InkCovered(page, r.mask, &ink);
        std::printf(
            "%-48s %4u dpi mode %u: composite %.2f dB, block average %.2f dB, ink %zu, "
            "in mask %.1f %%\n",
            GetParam().c_str(), dpi, mode, psnr, plain, ink, 100.0 * covered);
        EXPECT_GE(psnr, plain - kBelowAverageDb) << GetParam() << " mode " << mode;
        if (Printed(GetParam())) {
            EXPECT_GE(covered, 0.90) << GetParam() << " mode " << mode;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, SegmenterPages, ::testing::ValuesIn(PageFiles()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
