// Small image records for tests: PNM reading and writing, test-page loading, comparison.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sbtest {

// Interleaved samples, one uint16_t each, row-major.
struct Image {
    uint32_t width = 0, height = 0, channels = 1;
    uint32_t depth = 8;  // bits per sample
    std::vector<uint16_t> samples;

    uint16_t &at(uint32_t x, uint32_t y, uint32_t c = 0) {
        return samples[(size_t(y) * width + x) * channels + c];
    }
    uint16_t at(uint32_t x, uint32_t y, uint32_t c = 0) const {
        return samples[(size_t(y) * width + x) * channels + c];
    }
    void Resize(uint32_t w, uint32_t h, uint32_t ch, uint32_t d = 8) {
        width = w, height = h, channels = ch, depth = d;
        samples.assign(size_t(w) * h * ch, 0);
    }
};

// A bitonal page: rows packed most significant bit first, (width + 7) / 8 bytes, 1 = black.
struct Bitmap {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bits;
    uint32_t stride() const { return (width + 7) / 8; }
    const uint8_t *row(uint32_t y) const { return bits.data() + size_t(y) * stride(); }
    uint8_t *row(uint32_t y) { return bits.data() + size_t(y) * stride(); }
    bool black(uint32_t x, uint32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void Resize(uint32_t w, uint32_t h) {
        width = w, height = h;
        bits.assign(size_t(stride()) * h, 0);
    }
};

// PGM (1 channel) or PPM (3 channels), maxval 2^depth - 1; binary P5/P6.
bool WritePnm(const std::string &path, const Image &img);
bool ReadPnm(const std::string &path, Image &img, std::string *error = nullptr);

// The header of a binary PNM file.
struct PnmHeader {
    uint32_t channels = 0;  // 1 (P5) or 3 (P6)
    uint32_t width = 0, height = 0, maxval = 0;
    long data_offset = 0;  // where the samples begin
};
// Reads a P5 or P6 header from the start of f as netpbm defines it: the fields apart by
// whitespace, and a comment from '#' to the end of its line wherever whitespace may stand,
// also right after maxval, when the end of the comment's line delimits the samples. Leaves f
// at the first sample; false for anything else (fields of more than a million refused).
bool ReadPnmHeader(FILE *f, PnmHeader *header);

// Loads a page through libjpeg (.jpg) or libtiff (.tif/.tiff) into 8-bit grey or RGB samples;
// bitonal TIFFs come out as grey 0/255. page selects the TIFF directory.
bool LoadImageFile(const std::string &path, Image &img, std::string *error = nullptr, int page = 0);
// Loads a 1-bit TIFF page as a bitmap with 1 = black, whatever its photometric interpretation.
bool LoadBitonalTiff(const std::string &path, Bitmap &bm, std::string *error = nullptr,
                     int page = 0);

// Peak signal-to-noise ratio in dB over all samples, peak 2^depth - 1; +inf when equal.
double Psnr(const Image &a, const Image &b);
// Empty when equal; else a description of the first difference.
std::string CompareExact(const Image &a, const Image &b);
std::string CompareExact(const Bitmap &a, const Bitmap &b);
// The largest sample difference; 65536 for images of different shapes.
int MaxDifference(const Image &a, const Image &b);

// A renderer's output brought to the size and channels of `like`: edge pixels repeated where a
// renderer drew a pixel fewer, extra rows and columns dropped, channels averaged (truncating)
// where it drew RGB for a grey page.
Image MatchShape(const Image &render, const Image &like);

// Samples of a region, for cropping test pages into smaller fixtures.
Image Crop(const Image &img, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h);

}  // namespace sbtest
