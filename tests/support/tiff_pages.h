// Multi-page TIFF files made for tests: pages of given sizes and samples, each a gradient.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sbtest {

// One 8-bit page: 1 or 3 samples, or 2 for a page the engine refuses; an ICC profile is attached
// when given.
struct TiffPage {
    uint32_t width, height;
    uint16_t samples = 3;
    std::vector<uint8_t> icc = {};
};

// Writes one directory per page, filled with a gradient.
inline void WriteTiff(const std::string &path, const std::vector<TiffPage> &pages) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (const TiffPage &p : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                     p.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
        if (p.samples == 2) {
            const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (!p.icc.empty())
            TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(p.icc.size()), p.icc.data());
        std::vector<uint8_t> row(size_t{p.width} * p.samples);
        for (uint32_t y = 0; y < p.height; ++y) {
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((i + y) * 3);
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

}  // namespace sbtest
