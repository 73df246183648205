/*
 * Moves test pictures between files and plain sample arrays, and measures how far two of them
 * differ. Loading picks a decoder by file extension; JPEG and TIFF come out at 8 bits, while PNM
 * keeps the depth its maxval implies. One-bit grey TIFFs pass through the packed bitmap and are
 * then widened to grey samples. Open files sit in owning pointers that close them on return, and
 * failed loads give false with an optional message.
 */
#include "images.h"

#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

namespace sbtest {

namespace {

void SetError(std::string *error, const std::string &text) {
    if (error) *error = text;
}

// Reads through the end of a comment's line; the line end, or EOF.
int SkipComment(FILE *f) {
    int c = std::fgetc(f);
    while (c != '\n' && c != '\r' && c != EOF) c = std::fgetc(f);
    return c;
}

// Reads one decimal header field after whitespace and comments; *after gets the character that
// ends its digits. False without digits or beyond a million.
bool ReadPnmField(FILE *f, uint32_t *value, int *after) {
    // A comment's line end counts as whitespace, so the loop goes on to the next line; at EOF it
    // stops and no digit is found.
    int c = std::fgetc(f);
    while (c == '#' || std::isspace(c)) c = c == '#' ? SkipComment(f) : std::fgetc(f);
    uint32_t v = 0;
    bool any = false;
    while (c >= '0' && c <= '9') {
        v = v * 10 + uint32_t(c - '0');
        // Testing at each digit keeps v * 10 + 9 far below the 32-bit limit, however many digits
        // follow.
        if (v > 1000000) return false;
        any = true;
        c = std::fgetc(f);
    }
    *value = v;
    *after = c;
    // The field must end in whitespace or a comment, so 12x is refused.
    return any && (c == '#' || std::isspace(c));
}

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};

bool LoadJpeg(const std::string &path, Image &img, std::string *error) {
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return SetError(error, "cannot open " + path), false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f.get());
    jpeg_read_header(&cinfo, TRUE);
    // The output colour space has to be chosen after the header is read and before decompression
    // starts. One-component files keep libjpeg's default; the others are requested as RGB.
    if (cinfo.num_components != 1) cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    img.Resize(cinfo.output_width, cinfo.output_height, cinfo.output_components, 8);
    std::vector<JSAMPLE> row(size_t(cinfo.output_width) * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        // The scanline counter moves on during the read, so the row index is taken beforehand.
        uint32_t y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (size_t i = 0; i < row.size(); ++i) img.samples[y * row.size() + i] = row[i];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

TIFF *OpenTiffPage(const std::string &path, int page, std::string *error) {
    // These handlers are process-wide: after this call libtiff stays silent for other TIFF work
    // too, until handlers are set again.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return SetError(error, "cannot open " + path), nullptr;
    // A freshly opened file already stands at directory 0, so only later pages need a switch.
    if (page > 0 && !TIFFSetDirectory(t, tdir_t(page))) {
        TIFFClose(t);
        return SetError(error, "no such page"), nullptr;
    }
    return t;
}

}  // namespace

bool WritePnm(const std::string &path, const Image &img) {
    if (img.channels != 1 && img.channels != 3) return false;
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    // With depth 8 maxval is 255 and a sample takes one byte; with depth 16 it is 65535 and the
    // high byte goes first.
    uint32_t maxval = (1u << img.depth) - 1;
    std::fprintf(f.get(), "P%c\n%u %u\n%u\n", img.channels == 1 ? '5' : '6', img.width, img.height,
                 maxval);
    std::vector<uint8_t> out;
    out.reserve(img.samples.size() * 2);
    for (uint16_t s : img.samples) {
        if (maxval > 255) out.push_back(uint8_t(s >> 8));
        out.push_back(uint8_t(s));
    }
    return std::fwrite(out.data(), 1, out.size(), f.get()) == out.size();
}

bool ReadPnmHeader(FILE *f, PnmHeader *header) {
    *header = PnmHeader{};
    if (std::fgetc(f) != 'P') return false;
    const int kind = std::fgetc(f);
    if (kind != '5' && kind != '6') return false;
    uint32_t fields[3];  // width, height, maxval
    int after = 0;
    for (int i = 0; i < 3; ++i) {
        if (!ReadPnmField(f, &fields[i], &after)) return false;
        // Pushes '#' back so that the next field skips the comment. After maxval it stays
        // consumed, and the rest of its line is skipped below.
        if (after == '#' && i < 2) std::ungetc(after, f);
    }
    // One whitespace character ends the header; a comment right after maxval ends with its line.
    if (after == '#' && SkipComment(f) == EOF) return false;
    header->channels = kind == '5' ? 1 : 3;
    header->width = fields[0];
    header->height = fields[1];
    header->maxval = fields[2];
    // ReadPnmField has already consumed the whitespace character after maxval, so this is the
    // position of the first sample.
    header->data_offset = std::ftell(f);
    return true;
}

bool ReadPnm(const std::string &path, Image &img, std::string *error) {
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return SetError(error, "cannot open " + path), false;
    PnmHeader head;
    if (!ReadPnmHeader(f.get(), &head)) return SetError(error, "not a P5 or P6 header"), false;
    const uint32_t w = head.width, h = head.height, maxval = head.maxval;
    if (w == 0 || h == 0 || maxval == 0 || maxval > 65535)
        return SetError(error, "bad PNM header"), false;
    // Finds the smallest depth whose maximum reaches maxval: 255 gives 8, 100 gives 7. Samples
    // keep their file values and are not rescaled.
    uint32_t depth = 1;
    while ((1u << depth) - 1 < maxval) ++depth;
    img.Resize(w, h, head.channels, depth);
    size_t bytes = maxval > 255 ? 2 : 1;
    std::vector<uint8_t> raw(img.samples.size() * bytes);
    if (std::fread(raw.data(), 1, raw.size(), f.get()) != raw.size())
        return SetError(error, "short PNM data"), false;
    for (size_t i = 0; i < img.samples.size(); ++i)
        img.samples[i] = bytes == 2 ? uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
    return true;
}

bool LoadImageFile(const std::string &path, Image &img, std::string *error, int page) {
    // Without a dot find_last_of returns npos, npos + 1 wraps to 0 and the whole path is taken as
    // the extension.
    std::string ext = path.substr(path.find_last_of('.') + 1);
    for (char &c : ext) c = char(std::tolower(c));
    if (ext == "jpg" || ext == "jpeg") return LoadJpeg(path, img, error);
    if (ext == "pgm" || ext == "ppm") return ReadPnm(path, img, error);
    if (ext != "tif" && ext != "tiff") return SetError(error, "unknown image type"), false;

    std::unique_ptr<TIFF, TiffCloser> t(OpenTiffPage(path, page, error));
    if (!t) return false;
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    if (w == 0 || h == 0) return SetError(error, "empty TIFF"), false;
    bool grey = (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) &&
                spp == 1;
    // LoadBitonalTiff opens the file again by path and settles the polarity, so only black and
    // white need mapping here.
    if (grey && bps == 1) {
        Bitmap bm;
        if (!LoadBitonalTiff(path, bm, error, page)) return false;
        img.Resize(w, h, 1, 8);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) img.at(x, y) = bm.black(x, y) ? 0 : 255;
        return true;
    }
    // Everything else through libtiff's RGBA interface.
    std::vector<uint32_t> rgba(size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(t.get(), w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
        return SetError(error, "cannot decode TIFF"), false;
    // For 8-bit grey pages libtiff returns equal red, green and blue, so red alone serves as the
    // sample. The remaining pages, grey ones of other depths included, become RGB.
    bool out_grey = grey && bps == 8;
    img.Resize(w, h, out_grey ? 1 : 3, 8);
    for (size_t i = 0; i < rgba.size(); ++i) {
        uint32_t p = rgba[i];
        if (out_grey) {
            img.samples[i] = TIFFGetR(p);
        } else {
            img.samples[3 * i] = TIFFGetR(p);
            img.samples[3 * i + 1] = TIFFGetG(p);
            img.samples[3 * i + 2] = TIFFGetB(p);
        }
    }
    return true;
}

bool LoadBitonalTiff(const std::string &path, Bitmap &bm, std::string *error, int page) {
    std::unique_ptr<TIFF, TiffCloser> t(OpenTiffPage(path, page, error));
    if (!t) return false;
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    if (bps != 1 || spp != 1 || w == 0 || h == 0)
        return SetError(error, "not a bitonal TIFF"), false;
    bm.Resize(w, h);
    tmsize_t line = TIFFScanlineSize(t.get());
    // Each row takes stride() bytes from the buffer, so a shorter scanline would be read past its
    // end.
    if (line < tmsize_t(bm.stride())) return SetError(error, "bad scanline size"), false;
    std::vector<uint8_t> buf(line);
    // Min-is-black files store 1 for white, so their bytes are flipped to match 1 = black.
    bool invert = photometric == PHOTOMETRIC_MINISBLACK;
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(t.get(), buf.data(), y, 0) < 0)
            return SetError(error, "cannot read row " + std::to_string(y)), false;
        uint8_t *row = bm.row(y);
        for (uint32_t i = 0; i < bm.stride(); ++i) row[i] = invert ? uint8_t(~buf[i]) : buf[i];
        // Clears the padding bits, which inversion may have set. For w = 13 the last byte holds
        // five pixels, and the mask 0xFF << 3 keeps its top five bits.
        if (w & 7) row[bm.stride() - 1] &= uint8_t(0xFF << (8 - (w & 7)));
    }
    return true;
}

double Psnr(const Image &a, const Image &b) {
    // The result -1 marks images that cannot be compared: differing sample counts, or no samples
    // at all.
    if (a.samples.size() != b.samples.size() || a.samples.empty()) return -1;
    double sum = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        double d = double(a.samples[i]) - double(b.samples[i]);
        sum += d * d;
    }
    if (sum == 0) return std::numeric_limits<double>::infinity();
    // The peak comes from a's depth. With 8 bits and each sample off by 1, the result is 10 *
    // log10(65025), about 48.1 dB.
    double peak = double((1u << a.depth) - 1);
    return 10.0 * std::log10(peak * peak * double(a.samples.size()) / sum);
}

int MaxDifference(const Image &a, const Image &b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return 1 << 16;
    int worst = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        worst = std::max(worst, std::abs(int(a.samples[i]) - int(b.samples[i])));
    return worst;
}

std::string CompareExact(const Image &a, const Image &b) {
    std::ostringstream s;
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
        s << "size " << a.width << "x" << a.height << "x" << a.channels << " vs " << b.width << "x"
          << b.height << "x" << b.channels;
        return s.str();
    }
    for (size_t i = 0; i < a.samples.size(); ++i) {
        if (a.samples[i] != b.samples[i]) {
            // Undoes the interleaving: in an RGB image 4 pixels wide, sample 17 belongs to pixel
            // 5, so x=1, y=1, c=2.
            size_t pixel = i / a.channels;
            s << "first difference at x=" << pixel % a.width << " y=" << pixel / a.width
              << " c=" << i % a.channels << ": " << a.samples[i] << " vs " << b.samples[i];
            return s.str();
        }
    }
    return "";
}

// Compares pixel by pixel rather than byte by byte, so padding bits at a row's end play no part.
std::string CompareExact(const Bitmap &a, const Bitmap &b) {
    std::ostringstream s;
    if (a.width != b.width || a.height != b.height) {
        s << "size " << a.width << "x" << a.height << " vs " << b.width << "x" << b.height;
        return s.str();
    }
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
            if (a.black(x, y) != b.black(x, y)) {
                s << "first difference at x=" << x << " y=" << y;
                return s.str();
            }
    return "";
}

Image MatchShape(const Image &render, const Image &like) {
    Image out;
    // The depth becomes Resize's default of 8 here, whatever the inputs have.
    out.Resize(like.width, like.height, like.channels);
    for (uint32_t y = 0; y < like.height; ++y)
        for (uint32_t x = 0; x < like.width; ++x) {
            // With a render 99 wide and like 100 wide, column 99 reads column 98. Both render
            // dimensions must be at least 1, as 0 - 1 would wrap.
            const uint32_t rx = std::min(x, render.width - 1), ry = std::min(y, render.height - 1);
            for (uint32_t c = 0; c < like.channels; ++c) {
                if (like.channels == render.channels) {
                    out.at(x, y, c) = render.at(rx, ry, c);
                    continue;
                }
                // RGB 10, 20, 31 averages to 61 / 3 = 20. A single render channel is copied to
                // each channel of the result, since dividing by 1 changes nothing.
                uint32_t sum = 0;
                for (uint32_t k = 0; k < render.channels; ++k) sum += render.at(rx, ry, k);
                out.at(x, y, c) = uint16_t(sum / render.channels);
            }
        }
    return out;
}

// The region must lie inside img, as at() checks no bounds. The depth is carried over.
Image Crop(const Image &img, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    Image out;
    out.Resize(w, h, img.channels, img.depth);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < img.channels; ++c) out.at(x, y, c) = img.at(x0 + x, y0 + y, c);
    return out;
}

}  // namespace sbtest
