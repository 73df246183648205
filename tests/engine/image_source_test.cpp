// Image sources against outside decoders (ImageMagick, libtiff's tools) and hand-made files.
#include "engine/image_source.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_options.h"
#include "engine/jpeg_bytes.h"
#include "engine/tiny_tiff.h"
#include "support/counting_allocator.h"
#include "support/images.h"
#include "support/tools.h"

namespace {

using enginetest::DeclareSize;
using enginetest::Head;
using sbtest::ReadFileBytes;
using sbtest::RunTool;
using sbtest::ShellQuote;
using sbtest::TempDir;
using sbtest::WriteFileBytes;
using Bytes = std::vector<uint8_t>;
using namespace std::string_literals;

// What a source delivered for one page: properties and every row, or the first failure.
struct Page {
    int rc = 0;
    uint32_t width = 0, height = 0, samples = 0, bits = 0, flags = 0, pages = 0;
    uint32_t x_resolution = 0, y_resolution = 0;
    int32_t unit = 0;
    Bytes rows;
    int32_t cause_code = 0;  // the source's account of the failure
    std::string cause;
};

Page ReadPage(const std::string &path, uint32_t page = 0) {
    Page p;
    ImageSource *s = nullptr;
    EXPECT_EQ(CreateImageSource(&s, EngineDefaultAlloc, EngineDefaultFree, 0), 0);
    p.rc = OpenImageSource(s, path.c_str());
    if (p.rc == 0) p.rc = SelectTiffPage(s, page);
    if (p.rc == 0) {
        p.width = s->width, p.height = s->height, p.samples = s->samples, p.bits = s->bits;
        p.flags = s->color_flags, p.pages = s->page_count, p.unit = s->unit;
        p.x_resolution = s->x_resolution, p.y_resolution = s->y_resolution;
        for (uint32_t y = 0; y < s->height && p.rc == 0; ++y) {
            p.rc = ReadImageRow(s, y);
            if (p.rc == 0)
                p.rows.insert(p.rows.end(), s->row_buffer, s->row_buffer + s->row_length);
        }
    }
    p.cause_code = s->cause_code;
    p.cause = s->cause;
    EXPECT_EQ(CloseImageSource(&s), 0);
    EXPECT_EQ(s, nullptr);
    return p;
}

// Raw samples of a file as ImageMagick decodes it ("rgb", "gray"), 8 or 16 bits (host order).
Bytes Reference(const std::string &path, const char *map, int depth = 8) {
    const std::string out = path + "." + map + ".raw";
    const sbtest::ToolResult r =
        RunTool("convert " + ShellQuote(path) + " -depth " + std::to_string(depth) +
                " -endian LSB " + map + ":" + ShellQuote(out));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return ReadFileBytes(out);
}

double Psnr8(const Bytes &a, const Bytes &b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (sum == 0) return 1e9;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// Bitonal rows carry 0xFF for black; ImageMagick's grey has 0 for black.
Bytes InvertBytes(Bytes b) {
    for (uint8_t &v : b) v = static_cast<uint8_t>(255 - v);
    return b;
}

std::string Convert(const TempDir &dir, const std::string &args, const std::string &name) {
    const std::string colour = sbtest::TestDataPath("pages/leptonica-colorpage.030.jpg");
    const std::string out = dir.File(name);
    const sbtest::ToolResult r = RunTool("convert " + ShellQuote(colour) + " -resize 61x47! " +
                                         args + " " + ShellQuote(out));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return out;
}

class ImageSourceTools : public ::testing::Test {
  protected:
    void SetUp() override {
        SB_REQUIRE_TESTDATA();
        SB_REQUIRE_TOOL("convert");
        SB_REQUIRE_TOOL("tiffcp");
    }
    TempDir dir_;
};

// BMP3 files that ImageMagick writes, against ImageMagick's own decoding.
TEST_F(ImageSourceTools, BmpMatchesReference) {
    struct Case {
        const char *args;
        uint32_t samples, bits, flags;
    };
    const Case cases[] = {
        {"-type truecolor", 3, 8, kColorRgb},
        {"-type palette", 3, 8, kColorRgb},
        {"-type palette -compress RLE", 3, 8, kColorRgb},
        {"-type palette -colors 16", 3, 8, kColorRgb},
        {"-colorspace gray -type palette", 1, 8, kColorGrey},
        {"-colorspace gray -type palette -compress none", 1, 8, kColorGrey},
        {"-monochrome", 1, 1, kColorBitonal},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string bmp = Convert(dir_, c.args, "case" + std::to_string(n++) + ".bmp");
        const std::string bmp3 = bmp + "3.bmp";
        ASSERT_EQ(RunTool("convert " + bmp + " BMP3:" + bmp3).exit_code, 0);
        const Page p = ReadPage(bmp3);
        ASSERT_EQ(p.rc, 0) << c.args;
        EXPECT_EQ(p.width, 61u);
        EXPECT_EQ(p.height, 47u);
        EXPECT_EQ(p.samples, c.samples) << c.args;
        EXPECT_EQ(p.bits, c.bits) << c.args;
        EXPECT_EQ(p.flags, c.flags) << c.args;
        Bytes ref = Reference(bmp3, c.samples == 3 ? "rgb" : "gray");
        if (c.bits == 1) ref = InvertBytes(ref);
        EXPECT_TRUE(p.rows == ref) << c.args;
    }
}

// TIFF compressions through tiffcp, against ImageMagick's decoding of the same file.
TEST_F(ImageSourceTools, TiffCompressionsMatchReference) {
    const std::string rgb = Convert(dir_, "-type truecolor", "rgb.tif");
    const std::string grey = Convert(dir_, "-colorspace gray -type grayscale", "grey.tif");
    const std::string bw = Convert(dir_, "-monochrome -depth 1", "bw.tif");
    struct Case {
        const std::string *source;
        const char *compression;
        const char *map;
        double min_psnr;  // exact where the compression is lossless
    };
    const Case cases[] = {
        {&rgb, "none", "rgb", 1e9},  {&rgb, "lzw", "rgb", 1e9},    {&rgb, "packbits", "rgb", 1e9},
        {&grey, "lzw", "gray", 1e9}, {&grey, "jpeg", "gray", 1e9}, {&bw, "none", "gray", 1e9},
        {&bw, "g3", "gray", 1e9},    {&bw, "g4", "gray", 1e9},     {&bw, "packbits", "gray", 1e9},
        {&rgb, "jpeg", "rgb", 30},  // YCbCr: libtiff and ImageMagick upsample alike, not exactly
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string out = dir_.File("c" + std::to_string(n++) + ".tif");
        ASSERT_EQ(
            RunTool("tiffcp -r 16 -c " + std::string(c.compression) + " " + *c.source + " " + out)
                .exit_code,
            0);
        const Page p = ReadPage(out);
        ASSERT_EQ(p.rc, 0) << c.compression;
        EXPECT_EQ(p.pages, 1u);
        Bytes ref = Reference(out, c.map);
        if (c.source == &bw) {
            EXPECT_EQ(p.flags, kColorBitonal);
            ref = InvertBytes(ref);
        }
        EXPECT_GE(Psnr8(p.rows, ref), c.min_psnr) << *c.source << " " << c.compression;
    }
    // Deflate is outside the accepted compressions.
    const std::string zip = dir_.File("zip.tif");
    ASSERT_EQ(RunTool("tiffcp -c zip " + rgb + " " + zip).exit_code, 0);
    EXPECT_EQ(ReadPage(zip).rc, kSrcErrTiffCompression);
}

TEST_F(ImageSourceTools, TiffKinds) {
    // Palette: three samples from the colour map.
    const std::string palette = Convert(dir_, "-type palette", "palette.tif");
    Page p = ReadPage(palette);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.flags, kColorRgb | kColorPaletteBit);
    EXPECT_EQ(p.samples, 3u);
    // The colour map's high bytes; ImageMagick rounds 16-bit entries, so one step may differ.
    const Bytes ref = Reference(palette, "rgb");
    ASSERT_EQ(p.rows.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) ASSERT_LE(std::abs(p.rows[i] - ref[i]), 1) << i;
    // 16-bit RGB in host order.
    const std::string deep = Convert(dir_, "-type truecolor -depth 16", "deep.tif");
    p = ReadPage(deep);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.bits, 16u);
    EXPECT_TRUE(p.rows == Reference(deep, "rgb", 16));
    // CMYK opens (the compressor set-up refuses it); Lab opens with its own kind.
    p = ReadPage(Convert(dir_, "-colorspace CMYK", "cmyk.tif"));
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.flags, kColorCmyk);
    EXPECT_EQ(p.samples, 4u);
    p = ReadPage(Convert(dir_, "-colorspace Lab", "lab.tif"));
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.flags & kColorKindMask, kColorLab);
}

// Writes a TIFF with libtiff: one directory per entry, 8x2 pixels.
struct Directory {
    uint16_t bits, samples, photometric;
    uint32_t subfile;
    Bytes data;
    std::vector<uint16_t> map;  // palette: 3 x 2^bits entries
};

void WriteTiff(const std::string &path, const std::vector<Directory> &dirs, uint32_t width = 8) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (const Directory &d : dirs) {
        const uint32_t height = 2;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, d.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, d.samples);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, d.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, d.subfile);
        if (!d.map.empty()) {
            const size_t n = d.map.size() / 3;
            TIFFSetField(t, TIFFTAG_COLORMAP, d.map.data(), d.map.data() + n, d.map.data() + 2 * n);
        }
        TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t *>(d.data.data()),
                              static_cast<tmsize_t>(d.data.size()));
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

TEST(ImageSource, TiffBitonalPolarityPaletteAndReducedCopies) {
    TempDir dir;
    const Bytes bits = {0xF0, 0xF0, 0x0F, 0x0F};  // 8x2, 1 bit
    const std::string path = dir.File("t.tif");
    std::vector<uint16_t> map(3 * 256, 0);
    map[2] = 0x8000, map[256 + 2] = 0xFFFF, map[512 + 2] = 0x0100;  // index 2
    map[0] = 0x1200, map[1] = 0x3400;                               // red of 0 and 1
    const Bytes indices = {2, 0, 1, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    WriteTiff(path, {{1, 1, PHOTOMETRIC_MINISBLACK, 0, bits, {}},
                     {1, 1, PHOTOMETRIC_MINISWHITE, FILETYPE_REDUCEDIMAGE, bits, {}},
                     {1, 1, PHOTOMETRIC_MINISWHITE, 0, bits, {}},
                     {8, 1, PHOTOMETRIC_PALETTE, 0, indices, map}});
    // Black is zero: clear bits are black (0xFF).
    Page p = ReadPage(path, 0);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.pages, 3u) << "the reduced copy is no page";
    EXPECT_EQ(p.rows[0], 0x00);
    EXPECT_EQ(p.rows[4], 0xFF);
    // White is zero: set bits are black.
    p = ReadPage(path, 1);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.rows[0], 0xFF);
    EXPECT_EQ(p.rows[4], 0x00);
    p = ReadPage(path, 2);
    ASSERT_EQ(p.rc, 0);
    const Bytes first = {0x80, 0xFF, 0x01, 0x12, 0, 0, 0x34, 0, 0};
    EXPECT_TRUE(Bytes(p.rows.begin(), p.rows.begin() + 9) == first);
    EXPECT_EQ(ReadPage(path, 3).rc, kSrcErrRefused);
    // YCbCr is read only through libtiff's JPEG decoder.
    const std::string ycc = dir.File("ycc.tif");
    WriteTiff(ycc, {{8, 3, PHOTOMETRIC_YCBCR, 0, Bytes(48, 128), {}}});
    EXPECT_EQ(ReadPage(ycc).rc, kSrcErrTiffPhotometric);
    // A second page of four samples is refused before its photometric is looked at.
    const std::string mixed = dir.File("mixed.tif");
    WriteTiff(mixed, {{8, 1, PHOTOMETRIC_MINISBLACK, 0, Bytes(16, 7), {}},
                      {8, 4, PHOTOMETRIC_SEPARATED, 0, Bytes(64, 7), {}}});
    EXPECT_EQ(ReadPage(mixed, 1).rc, kSrcErrTiffSamples);
    const Page grey = ReadPage(mixed, 0);
    EXPECT_EQ(grey.rc, 0);
    EXPECT_EQ(grey.rows, Bytes(16, 7));
}

// CCITT RLE with word-aligned rows (32771) is among the compressions read; NeXT's 2-bit coding
// (32766) is not. libtiff only decodes the former, so its strip is written raw: rows of a white
// and a black run of 8 pixels, each row padded to four bytes as libtiff's decoder reads them.
TEST(ImageSource, TiffWordAlignedRleIsRead) {
    TempDir dir;
    const struct {
        uint16_t compression;
        int rc;
    } cases[] = {{COMPRESSION_CCITTRLEW, 0}, {COMPRESSION_NEXT, kSrcErrTiffCompression}};
    for (const auto &c : cases) {
        const std::string path = dir.File("c" + std::to_string(c.compression) + ".tif");
        TIFF *t = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
        uint8_t strip[] = {0x98, 0xA0, 0, 0, 0x98, 0xA0, 0, 0};
        ASSERT_EQ(TIFFWriteRawStrip(t, 0, strip, sizeof(strip)), tmsize_t{sizeof(strip)});
        TIFFClose(t);
        const Page p = ReadPage(path);
        EXPECT_EQ(p.rc, c.rc) << c.compression;
        if (c.rc == 0) EXPECT_EQ(p.flags, kColorBitonal);
    }
}

TEST(ImageSource, TiffSixteenBitPalette) {
    TempDir dir;
    const std::string path = dir.File("p16.tif");
    std::vector<uint16_t> map(3 * 65536, 0);
    map[40000] = 0x1234, map[65536 + 40000] = 0x5678, map[2 * 65536 + 40000] = 0x9ABC;
    Bytes data(8 * 2 * 2, 0);
    const uint16_t index = 40000;
    std::memcpy(data.data(), &index, 2);
    WriteTiff(path, {{16, 1, PHOTOMETRIC_PALETTE, 0, data, map}});
    const Page p = ReadPage(path);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.bits, 16u);
    uint16_t rgb[3];
    std::memcpy(rgb, p.rows.data(), 6);
    EXPECT_EQ(rgb[0], 0x1234);
    EXPECT_EQ(rgb[1], 0x5678);
    EXPECT_EQ(rgb[2], 0x9ABC);
}

// A colour map written with 8-bit values (every entry below 256) is taken as it stands, in 8
// and in 16 bits: its high bytes would make every pixel black.
TEST(ImageSource, TiffEightBitColourMap) {
    TempDir dir;
    const std::string path = dir.File("p8.tif");
    std::vector<uint16_t> map(3 * 256, 0);
    map[1] = 0xFF, map[256 + 1] = 0x80, map[512 + 1] = 0x01;
    WriteTiff(path, {{8, 1, PHOTOMETRIC_PALETTE, 0, Bytes(8, 1), map}});
    Page p = ReadPage(path);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(Bytes(p.rows.begin(), p.rows.begin() + 3), (Bytes{0xFF, 0x80, 0x01}));

    std::vector<uint16_t> wide(3 * 65536, 0);
    wide[300] = 0xFF, wide[65536 + 300] = 0x80;
    Bytes data(8 * 2, 0);
    const uint16_t index = 300;
    std::memcpy(data.data(), &index, 2);
    WriteTiff(path, {{16, 1, PHOTOMETRIC_PALETTE, 0, data, wide}});
    p = ReadPage(path);
    ASSERT_EQ(p.rc, 0);
    uint16_t rgb[3];
    std::memcpy(rgb, p.rows.data(), 6);
    EXPECT_EQ(rgb[0], 0xFFFF);
    EXPECT_EQ(rgb[1], 0x8080);
    EXPECT_EQ(rgb[2], 0);
}

TEST(ImageSource, MultiPageFax) {
    SB_REQUIRE_TESTDATA();
    TempDir dir;
    // The reader knows TIFFs by ".tif" only.
    const std::string path = dir.File("multi.tif");
    std::filesystem::copy_file(sbtest::TestDataPath("fax/pillow-g4-multi.tiff"), path);
    const Page p = ReadPage(path, 1);
    ASSERT_EQ(p.rc, 0);
    EXPECT_GT(p.pages, 1u);
    EXPECT_EQ(p.flags & kColorKindMask, kColorBitonal);
}

// ---- PNM ----

Bytes Text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

TEST(ImageSource, Pnm) {
    TempDir dir;
    struct Case {
        const char *name;
        Bytes file;
        int rc;
        uint32_t samples, bits;
        Bytes rows;
    };
    Bytes p6_16 = Text("P6 1 1 65535\n"s);
    for (int b : {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}) p6_16.push_back(static_cast<uint8_t>(b));
    const Case cases[] = {
        {"g.pgm", Text("P5\n# comment\n2 1\n255\n\x01\x02"s), 0, 1, 8, {1, 2}},
        {"g.PGM", Text("p5 2 1 1\n\x00\x01"s), 0, 1, 1, {0, 1}},
        {"c.ppm", p6_16, 0, 3, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},  // stored order
        // Scaled to 2^bits - 1, halves rounded up; a sample above the maximum value is white.
        {"c.ppm", Text("P6 1 1 256\n\x00\x00\x00\x80\x01\x23"s), 0, 3, 9, {0, 0, 1, 0, 1, 0xFF}},
        {"g.pgm", Text("P5 4 1 100\n\x00\x32\x64\xC8"s), 0, 1, 7, {0, 64, 127, 127}},
        {"b.pgm", Text("P4 1 1\n\x80"s), kSrcErrPnmOpen, 0, 0, {}},
        {"a.pgm", Text("P2 1 1 255\n0\n"s), kSrcErrPnmOpen, 0, 0, {}},
        {"e.pgm", Text("P"s), kSrcErrRead, 0, 0, {}},
        {"m.pgm", Text("P5 1 1 0\n\x00"s), kSrcErrRead, 0, 0, {}},
        {"m.pgm", Text("P5 1 1 65536\n\x00\x00"s), kSrcErrRead, 0, 0, {}},
        {"z.pgm", Text("P5 0 1 255\n"s), kSrcErrRead, 0, 0, {}},
        {"z.pgm", Text("P5 1 0 255\n"s), kSrcErrRead, 0, 0, {}},
        {"o.pgm", Text("P5 4294967296 1 255\n"s), kSrcErrRead, 0, 0, {}},
        {"n.pgm", Text("P5 1 x 255\n"s), kSrcErrRead, 0, 0, {}},
        {"n.pgm", Text("P5 1 1"s), kSrcErrRead, 0, 0, {}},
        {"t.pgm", Text("P5 4 4 255\n\x01\x02"s), kSrcErrRead, 1, 8, {}},  // rows cut short
        {"w.pgm", Text("P5 300000000 1 255\n"s), kSrcErrNoMemory, 0, 0, {}},
        {"w.pgm", Text("P5 65536 65536 255\n"s), kSrcErrRead, 0, 0, {}},  // past the pixel cap
    };
    for (const Case &c : cases) {
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(WriteFileBytes(path, c.file));
        const Page p = ReadPage(path);
        EXPECT_EQ(p.rc, c.rc) << c.name << " " << std::string(c.file.begin(), c.file.end());
        if (c.rc != 0) continue;
        EXPECT_EQ(p.samples, c.samples) << c.name;
        EXPECT_EQ(p.bits, c.bits) << c.name;
        EXPECT_TRUE(p.rows == c.rows) << c.name;
        EXPECT_EQ(p.unit, kUnitNone);
    }
}

// PGM and PPM pages of maximum values of every kind against ImageMagick's reading: the samples
// come at the bit length of the maximum value, scaled to the full range of those bits and
// rounded, so that the maximum value is white; where the maximum value is that full range they
// come as stored.
TEST(ImageSource, PnmMaximumValuesAsImageMagickReadsThem) {
    SB_REQUIRE_TOOL("convert");
    constexpr uint32_t kWidth = 40, kHeight = 3;
    constexpr double kQuantumRange = 65535;  // ImageMagick's 16-bit samples
    TempDir dir;
    for (const uint32_t max_value : {1u, 2u, 100u, 255u, 300u, 1000u, 65535u}) {
        for (const uint32_t channels : {1u, 3u}) {
            const std::string name =
                "m" + std::to_string(max_value) + (channels == 1 ? ".pgm" : ".ppm");
            const uint32_t bytes = max_value > 255 ? 2 : 1;
            Bytes file = Text((channels == 1 ? "P5\n"s : "P6\n"s) + std::to_string(kWidth) + " " +
                              std::to_string(kHeight) + "\n" + std::to_string(max_value) + "\n");
            const size_t header = file.size();
            // The first sample is black, the second white, the rest spread over the range.
            const uint32_t count = kWidth * kHeight * channels;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t v = i == 0 ? 0 : i == 1 ? max_value : (i * 7919u) % (max_value + 1);
                if (bytes == 2) file.push_back(static_cast<uint8_t>(v >> 8));
                file.push_back(static_cast<uint8_t>(v));
            }
            const std::string path = dir.File(name);
            ASSERT_TRUE(WriteFileBytes(path, file));
            const Page p = ReadPage(path);
            ASSERT_EQ(p.rc, 0) << name << ": " << p.cause;
            const uint32_t bits =
                max_value <= 1 ? 1 : static_cast<uint32_t>(std::bit_width(max_value));
            EXPECT_EQ(p.bits, bits) << name;
            EXPECT_EQ(p.samples, channels) << name;
            ASSERT_EQ(p.rows.size(), size_t{count} * bytes) << name;
            const double full = std::ldexp(1.0, static_cast<int>(bits)) - 1;
            if (max_value == full)
                EXPECT_TRUE(std::equal(p.rows.begin(), p.rows.end(), file.begin() + header))
                    << name;
            const Bytes reference = Reference(path, channels == 1 ? "gray" : "rgb", 16);
            ASSERT_EQ(reference.size(), size_t{count} * 2) << name;
            // Rounded to the nearest of its own range, a sample lies within half a step of
            // ImageMagick's, itself rounded to the nearest of 65535.
            const double slack = 0.5 + 0.5 * full / kQuantumRange + 1e-9;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t ours =
                    bytes == 2 ? uint32_t{p.rows[2 * i]} << 8 | p.rows[2 * i + 1] : p.rows[i];
                const double theirs = reference[2 * i] | reference[2 * i + 1] << 8;
                ASSERT_LE(std::fabs(ours - theirs * full / kQuantumRange), slack)
                    << name << " sample " << i << ": " << ours << " of " << full << ", " << theirs
                    << " of 65535";
                if (i == 1) EXPECT_EQ(ours, full) << name;
            }
        }
    }
}

// ---- BMP, made by hand ----

void Put(Bytes &b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BMP with a 40-byte info header; palette entries as 0xRRGGBB.
Bytes Bmp(int32_t width, int32_t height, uint16_t bit_count, uint32_t compression,
          const std::vector<uint32_t> &palette, const Bytes &pixels, uint32_t ppm = 0,
          int64_t offset_delta = 0) {
    Bytes b;
    const uint32_t offset = 14 + 40 + 4 * static_cast<uint32_t>(palette.size());
    Put(b, 'B' | ('M' << 8), 2);
    Put(b, offset + static_cast<uint32_t>(pixels.size()), 4);
    Put(b, 0, 4);
    Put(b, static_cast<uint32_t>(offset + offset_delta), 4);
    Put(b, 40, 4);
    Put(b, static_cast<uint32_t>(width), 4);
    Put(b, static_cast<uint32_t>(height), 4);
    Put(b, 1, 2);
    Put(b, bit_count, 2);
    Put(b, compression, 4);
    Put(b, 0, 4);
    Put(b, ppm, 4);
    Put(b, ppm, 4);
    Put(b, static_cast<uint32_t>(palette.size()), 4);
    Put(b, 0, 4);
    for (uint32_t c : palette) Put(b, c & 0xFFFFFF, 4);  // blue, green, red, pad
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(ImageSource, HandMadeBmp) {
    TempDir dir;
    struct Case {
        const char *what;
        Bytes file;
        uint32_t flags;
        Bytes rows;  // top row first
    };
    const Case cases[] = {
        {"1-bit black and white: black delivered as 0xFF",
         Bmp(3, 2, 1, 0, {0x000000, 0xFFFFFF}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}),
         kColorBitonal,
         {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}},
        {"1-bit grey palette: the darker entry is black",
         Bmp(2, 1, 1, 0, {0xC0C0C0, 0x404040}, {0x80, 0, 0, 0}),
         kColorBitonal,
         {0xFF, 0x00}},
        {"1-bit red and blue: colour",
         Bmp(2, 1, 1, 0, {0xFF0000, 0x0000FF}, {0x40, 0, 0, 0}),
         kColorRgb,
         {0xFF, 0, 0, 0, 0, 0xFF}},
        {"4-bit, high nibble first",
         Bmp(3, 1, 4, 0, {0x111111, 0x222222, 0x333333}, {0x21, 0x00, 0, 0}),
         kColorGrey,
         {0x33, 0x22, 0x11}},
        {"24-bit bottom-up, blue green red stored",
         Bmp(1, 2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}),
         kColorRgb,
         {6, 5, 4, 3, 2, 1}},
        {"24-bit top-down",
         Bmp(1, -2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}),
         kColorRgb,
         {3, 2, 1, 6, 5, 4}},
        {"RLE8: run, end of line, absolute block, delta, end",
         Bmp(4, 3, 8, 1, {0x000000, 0x101010, 0x202020, 0x303030},
             {3, 1, 0, 0, 0, 3, 2, 3, 1, 0, 0, 2, 0, 1, 1, 2, 0, 1}),
         kColorGrey,
         {0, 0, 0, 0x20, 0x20, 0x30, 0x10, 0, 0x10, 0x10, 0x10, 0}},
        {"RLE8 runs past the row and the last row are clipped",
         Bmp(2, 1, 8, 1, {0x000000, 0x505050}, {9, 1, 0, 0, 5, 1, 0, 1}),
         kColorGrey,
         {0x50, 0x50}},
        {"RLE4: nibble runs and an odd absolute block",
         Bmp(5, 1, 4, 2, {0x000000, 0x111111, 0x222222, 0x333333},
             {3, 0x12, 0, 3, 0x32, 0x10, 0, 1}),
         kColorGrey,
         {0x11, 0x22, 0x11, 0x33, 0x22}},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string path = dir.File("h" + std::to_string(n++) + ".bmp");
        ASSERT_TRUE(WriteFileBytes(path, c.file));
        const Page p = ReadPage(path);
        ASSERT_EQ(p.rc, 0) << c.what;
        EXPECT_EQ(p.flags, c.flags) << c.what;
        EXPECT_TRUE(p.rows == c.rows) << c.what;
    }
    // Resolution: pixels per metre.
    const std::string path = dir.File("ppm.bmp");
    ASSERT_TRUE(WriteFileBytes(path, Bmp(1, 1, 24, 0, {}, {1, 2, 3, 0}, 2835)));
    const Page p = ReadPage(path);
    EXPECT_EQ(p.unit, kUnitMetre);
    EXPECT_EQ(p.x_resolution, 2835u);
}

TEST(ImageSource, BrokenBmpIsRefused) {
    TempDir dir;
    struct Case {
        const char *what;
        Bytes file;
        int raster_rc;  // the raster reader's own code; the source then gives kSrcErrUnknownType
    };
    const Bytes px = {1, 2, 3, 0};
    const Bytes palette3 = Bmp(1, 1, 8, 0, {1, 2, 3}, {});
    Bytes not_bmp = Bmp(1, 1, 24, 0, {}, px);
    not_bmp[0] = 'X';
    Bytes core108 = Bmp(1, 1, 24, 0, {}, px);
    core108[14] = 108;
    const Case cases[] = {
        {"magic", not_bmp, kSrcErrHeader},
        {"cut in the header", Bytes(not_bmp.begin() + 0, not_bmp.begin() + 20), kSrcErrHeader},
        {"width 0", Bmp(0, 1, 24, 0, {}, px), kSrcErrHeader},
        {"negative width", Bmp(-4, 1, 24, 0, {}, px), kSrcErrHeader},
        {"height 0", Bmp(1, 0, 24, 0, {}, px), kSrcErrHeader},
        {"16 bits", Bmp(1, 1, 16, 0, {}, px), kSrcErrHeader},
        {"24 bits compressed", Bmp(1, 1, 24, 1, {}, px), kSrcErrHeader},
        {"RLE4 with 8 bits", Bmp(1, 1, 8, 2, {0}, px), kSrcErrHeader},
        {"past the pixel cap", Bmp(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, {}, px), kSrcErrHeader},
        {"RLE index image past its cap", Bmp(30000, 30000, 8, 1, {0}, px), kSrcErrHeader},
        {"offset inside the header", Bmp(1, 1, 24, 0, {}, px, 0, -20), kSrcErrHeader},
        {"108-byte header read as the core layout", core108, kSrcErrHeader},
        {"palette cut short", Bytes(palette3.begin(), palette3.end() - 6), kSrcErrRead},
        // Refused before a row buffer of 3 GiB is made.
        {"a row longer than the file", Bmp(0x40000008, -1, 24, 0, {}, px), kSrcErrHeader},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string path = dir.File("b" + std::to_string(n++) + ".bmp");
        ASSERT_TRUE(WriteFileBytes(path, c.file));
        RasterFile *r = reinterpret_cast<RasterFile *>(1);
        EXPECT_EQ(OpenRasterFile(path.c_str(), "", &r), c.raster_rc) << c.what;
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(ReadPage(path).rc, kSrcErrUnknownType) << c.what;
    }
    // Rows that cannot be read or decoded.
    struct RowCase {
        const char *what;
        Bytes file;
        int rc;
    };
    const RowCase rows[] = {
        // One row in the file, the first row read (the bottom one stored) past its end.
        {"uncompressed rows cut short", Bmp(4, 4, 24, 0, {}, Bytes(16, 1)), kSrcErrRead},
        {"RLE8 count byte missing", Bmp(2, 2, 8, 1, {0}, {2, 1, 0}), kSrcErrRead},
        {"RLE8 absolute block cut short", Bmp(4, 1, 8, 1, {0}, {0, 4, 1, 1}), kSrcErrUndecodable},
    };
    for (const RowCase &c : rows) {
        const std::string path = dir.File("r" + std::to_string(n++) + ".bmp");
        ASSERT_TRUE(WriteFileBytes(path, c.file));
        EXPECT_EQ(ReadPage(path).rc, kSrcErrRead) << c.what;
        RasterFile *r = nullptr;
        ASSERT_EQ(OpenRasterFile(path.c_str(), "", &r), 0) << c.what;
        Bytes row(RasterGetRowBytes(r) * 4);
        EXPECT_EQ(ReadRasterRows(r, row.data(), 0, 1), c.rc) << c.what;
        CloseRasterFile(r);
    }
}

TEST(ImageSource, TypesAndSelection) {
    struct Case {
        const char *name;
        int32_t type;
    };
    const Case cases[] = {{"a.TIF", kImageTiff},     {"a.tiff", kImageUnknown},
                          {"a.jpeg", kImageUnknown}, {"x.Jpg", kImageRaster},
                          {"x.bmp", kImageRaster},   {"x.pgm", kImagePgm},
                          {"x.ppm", kImagePpm},      {"tif", kImageUnknown}};
    for (const Case &c : cases) EXPECT_EQ(GetImageType(c.name), c.type) << c.name;
    EXPECT_STREQ(GetFileExtension("dir.v2/file.Bmp"), "Bmp");
    EXPECT_EQ(GetFileExtension("dir.v2/file"), nullptr);
    EXPECT_EQ(OpenImageSource(nullptr, "x.tif"), kSrcErrNoSource);
    ImageSource *s = nullptr;
    ASSERT_EQ(CreateImageSource(&s, EngineDefaultAlloc, EngineDefaultFree, 1), 0);
    EXPECT_EQ(OpenImageSource(s, "x.tif"), kSrcErrMode);
    s->mode = 0;
    EXPECT_EQ(OpenImageSource(s, "x.tiff"), kSrcErrUnknownType);
    EXPECT_EQ(OpenImageSource(s, "/nonexistent/x.pgm"), kSrcErrPnmOpen);
    EXPECT_EQ(OpenImageSource(s, "/nonexistent/x.tif"), kSrcErrTiffOpen);
    EXPECT_EQ(OpenImageSource(s, "/nonexistent/x.jpg"), kSrcErrUnknownType);
    EXPECT_EQ(s->page_count, 0u);
    EXPECT_EQ(CloseImageSource(&s), 0);
    Bytes row = {0xA5, 0x80};
    ExpandBitRow(row.data(), 2, 0);
    EXPECT_EQ(row[0], 0xFF);
    EXPECT_EQ(row[1], 0x00);
}

TEST(ImageSource, JpegAgainstDjpeg) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("djpeg");
    TempDir dir;
    const std::string jpg = sbtest::TestDataPath("pages/leptonica-colorpage.030.jpg");
    const Page p = ReadPage(jpg);
    ASSERT_EQ(p.rc, 0);
    const std::string pnm = dir.File("ref.ppm");
    ASSERT_EQ(RunTool("djpeg -pnm -outfile " + pnm + " " + ShellQuote(jpg)).exit_code, 0);
    const Bytes ref = ReadFileBytes(pnm);
    ASSERT_GE(ref.size(), p.rows.size());
    EXPECT_TRUE(Bytes(ref.end() - static_cast<ptrdiff_t>(p.rows.size()), ref.end()) == p.rows);
}

// Every malformed file: the first page's exact result, and no later page reads past the file.
TEST(ImageSource, MalformedInputs) {
    SB_REQUIRE_TESTDATA();
    struct Case {
        const char *name;
        int rc;  // of page 0, all its rows read
    };
    // Several damaged JPEG and TIFF files still decode: libjpeg and libtiff fill what is missing.
    const Case cases[] = {
        {"bmpsuite-badbitcount.bmp", kSrcErrUnknownType},
        {"bmpsuite-baddens1.bmp", 0},
        {"bmpsuite-badfilesize.bmp", 0},
        {"bmpsuite-badpalettesize.bmp", kSrcErrRead},
        {"bmpsuite-badrle.bmp", 0},
        {"bmpsuite-pal8badindex.bmp", 0},
        {"bmpsuite-rletopdown.bmp", kSrcErrUnknownType},
        {"golang-0x1.tiff", kSrcErrTiffOpen},
        {"golang-invalid-palette-ref.tiff", kSrcErrTiffOpen},
        {"libtiff-test_ifd_loop_subifd.tif", 0},
        {"libtiff-test_ifd_loop_to_self.tif", 0},
        {"libvips-jpegsave_buffer_fuzzer-5658586599915520", kSrcErrTiffOpen},
        {"libvips-jpegsave_buffer_fuzzer-5759265708441600", kSrcErrUnknownType},
        {"libvips-thumbnail_fuzzer-5676300823429120", kSrcErrTiffBits},
        {"openjpeg-issue843.ppm", kSrcErrRead},
        {"openjpeg-issue982.bmp", kSrcErrUnknownType},
        {"pillow-crash-0c7e0e8e11ce787078f00b5b0ca409a167f070e0.tif", kSrcErrTiffOpen},
        {"pillow-crash-0e16d3bfb83be87356d026d66919deaefca44dac.tif", kSrcErrTiffOpen},
        {"pillow-crash-1185209cf7655b5aed8ae5e77784dfdd18ab59e9.tif", kSrcErrTiffOpen},
        {"pillow-crash-338516dbd2f0e83caddb8ce256c22db3bd6dc40f.tif", kSrcErrTiffOpen},
        {"pillow-crash-63b1dffefc8c075ddc606c0a2f5fdc15ece78863.tif", kSrcErrTiffOpen},
        {"pillow-crash-86214e58da443d2b80820cff9677a38a33dcbbca.tif", kSrcErrTiffOpen},
        {"pillow-exif-dpi-zerodivision.jpg", 0},
        {"pillow-invalid-exif.jpg", 0},
        {"pillow-junk_jpeg_header.jpg", 0},
        {"pillow-l2rgb_read.bmp", kSrcErrUnknownType},
        {"pillow-libtiff_segfault.tif", kSrcErrTiffCompression},
        {"pillow-negative_size.ppm", kSrcErrRead},
        {"pillow-tiff_overflow_rows_per_strip.tif", kSrcErrTiffPlanar},
        {"pillow-tiff_wrong_bits_per_sample_2.tiff", 0},
        {"pillow-truncated_app14.jpg", 0},
        {"twelvemonkeys-513f29d0-02a8-11e7-9756-6035edb96e79.jpg", kSrcErrUnknownType},
        {"twelvemonkeys-5145e95a-02a8-11e7-8372-4787a7307ab8.jpg", kSrcErrUnknownType},
        {"twelvemonkeys-514c48ea-02a8-11e7-8789-bb75321f404f.jpg", kSrcErrUnknownType},
        {"twelvemonkeys-645.ccitt", kSrcErrTiffOpen},
        {"twelvemonkeys-broken-adobe-marker-bad-length.jpg", kSrcErrUnknownType},
        {"twelvemonkeys-broken-invalid-adobe-ycc-gray.jpg", 0},
        {"twelvemonkeys-broken-sos-before-sof.jpg", kSrcErrUnknownType},
        {"twelvemonkeys-ccitt-too-many-changes.tif", 0},
        {"twelvemonkeys-corrupted-bmp.bmp", kSrcErrUnknownType},
        {"twelvemonkeys-eof-sos-segment-bug.jpg", 0},
        {"twelvemonkeys-incorrect-compression-rle-as-g3.tif", kSrcErrRead},
        {"twelvemonkeys-jfif-progressive-invalid-dht.jpg", 0},
    };
    TempDir dir;
    int seen = 0;
    for (const auto &e :
         std::filesystem::recursive_directory_iterator(sbtest::TestDataPath("malformed-input"))) {
        if (!e.is_regular_file()) continue;
        std::string path = e.path().string();
        const std::string name = e.path().filename().string();
        const std::string folder = e.path().parent_path().filename().string();
        if (GetImageType(path.c_str()) == kImageUnknown) {
            // Files without a usable extension are read as their folder's kind.
            const std::string ext = folder == "tiff"   ? ".tif"
                                    : folder == "jpeg" ? ".jpg"
                                                       : "." + folder;
            const std::string copy = dir.File(name + ext);
            std::filesystem::copy_file(path, copy,
                                       std::filesystem::copy_options::overwrite_existing);
            path = copy;
        }
        const Case *c = nullptr;
        for (const Case &k : cases)
            if (name == k.name) c = &k;
        ASSERT_NE(c, nullptr) << "no expectation for " << name;
        ++seen;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadPage(path, 0).rc, c->rc) << name;
        for (uint32_t page = 1; page < 4; ++page)
            if (ReadPage(path, page).rc != 0) break;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << name;
    }
    EXPECT_EQ(seen, static_cast<int>(std::size(cases)));
}

}  // namespace

namespace {

// Every JPEG and TIFF page of the shared pages against libjpeg's and libtiff's own decoding.
TEST(ImageSource, SharedPagesMatchTheirLibraries) {
    SB_REQUIRE_TESTDATA();
    int checked = 0;
    for (const auto &e : std::filesystem::directory_iterator(sbtest::TestDataPath("pages"))) {
        const std::string path = e.path().string();
        const int32_t type = GetImageType(path.c_str());
        if (type != kImageTiff && type != kImageRaster) continue;
        sbtest::Image ref;
        std::string error;
        ASSERT_TRUE(sbtest::LoadImageFile(path, ref, &error)) << path << ": " << error;
        const Page p = ReadPage(path);
        if (type == kImageTiff) {
            // Tiled pages are refused; libtiff tells which pages are.
            TIFF *t = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(t, nullptr);
            const bool tiled = TIFFIsTiled(t);
            TIFFClose(t);
            if (tiled) {
                EXPECT_EQ(p.rc, kSrcErrTiffTiled) << path;
                continue;
            }
        }
        ASSERT_EQ(p.rc, 0) << path;
        ASSERT_EQ(p.width, ref.width) << path;
        ASSERT_EQ(p.height, ref.height) << path;
        const bool bitonal = (p.flags & kColorKindMask) == kColorBitonal;
        ASSERT_EQ(p.samples, ref.channels) << path;
        size_t differ = 0;
        for (size_t i = 0; i < ref.samples.size(); ++i) {
            const uint8_t want =
                static_cast<uint8_t>(bitonal ? 255 - ref.samples[i] : ref.samples[i]);
            differ += p.rows[i] != want;
        }
        EXPECT_EQ(differ, 0u) << path;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

}  // namespace

namespace {

// The project's own demo input: a colour JPEG page at 100 dpi and a G4 page at 200 dpi.
TEST(ImageSource, ProjectSample) {
    const std::string path = std::string(SB_SOURCE_DIR) + "/samples/two-pages.tif";
    const Page colour = ReadPage(path, 0);
    ASSERT_EQ(colour.rc, 0);
    EXPECT_EQ(colour.pages, 2u);
    EXPECT_EQ(colour.flags, kColorRgb);
    EXPECT_EQ(colour.unit, kUnitInch);
    EXPECT_EQ(colour.x_resolution, 100u);
    const Page fax = ReadPage(path, 1);
    ASSERT_EQ(fax.rc, 0);
    EXPECT_EQ(fax.flags, kColorBitonal);
    EXPECT_EQ(fax.y_resolution, 200u);
    sbtest::Bitmap ref;
    ASSERT_TRUE(sbtest::LoadBitonalTiff(path, ref, nullptr, 1));
    size_t differ = 0;
    for (uint32_t y = 0; y < ref.height; ++y)
        for (uint32_t x = 0; x < ref.width; ++x)
            differ += (fax.rows[size_t{y} * ref.width + x] == 0xFF) != ref.black(x, y);
    EXPECT_EQ(differ, 0u);
}

}  // namespace

namespace {

sbtest::CountingAllocator *g_counting = nullptr;
void *CountingAlloc(int size, void *) {
    return size > 0 ? g_counting->Allocate(static_cast<size_t>(size)) : nullptr;
}
int CountingFree(void *block, void *) {
    return g_counting->Free(block);
}

// Fails each allocation in turn, once: every run ends in success or the memory code and
// leaves nothing allocated.
TEST(ImageSource, AllocationFailures) {
    TempDir dir;
    const std::string tiff = dir.File("two.tif");
    WriteTiff(tiff, {{8, 1, PHOTOMETRIC_MINISBLACK, 0, Bytes(16, 1), {}},
                     {8, 3, PHOTOMETRIC_RGB, 0, Bytes(48, 2), {}}});
    const std::string pgm = dir.File("a.pgm"), scaled = dir.File("s.pgm");
    ASSERT_TRUE(WriteFileBytes(pgm, Text("P5 2 2 255\n\x01\x02\x03\x04"s)));
    ASSERT_TRUE(WriteFileBytes(scaled, Text("P5 2 2 100\n\x01\x02\x03\x04"s)));
    for (const std::string &path : {tiff, pgm, scaled}) {
        for (uint64_t n = 1;; ++n) {
            sbtest::CountingAllocator counting;
            g_counting = &counting;
            counting.FailAt(n);
            ImageSource *s = nullptr;
            int rc = CreateImageSource(&s, CountingAlloc, CountingFree, 0);
            if (rc == 0) rc = OpenImageSource(s, path.c_str());
            if (rc == 0 && s->page_count > 1) rc = SelectTiffPage(s, 1);
            if (rc == 0) rc = ReadImageRow(s, 1);
            EXPECT_TRUE(rc == 0 || rc == kSrcErrNoMemory) << path << " n " << n << " rc " << rc;
            EXPECT_EQ(CloseImageSource(&s), 0);
            EXPECT_EQ(counting.live_blocks(), 0u) << path << " n " << n;
            g_counting = nullptr;
            if (counting.failures() == 0) break;
        }
    }
    // A free callback that fails is reported by the close.
    sbtest::CountingAllocator counting;
    g_counting = &counting;
    ImageSource *s = nullptr;
    ASSERT_EQ(CreateImageSource(&s, CountingAlloc, CountingFree, 0), 0);
    ASSERT_EQ(OpenImageSource(s, pgm.c_str()), 0);
    counting.FailFreeAt(1, -1);
    EXPECT_EQ(CloseImageSource(&s), kSrcErrFree);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(counting.live_blocks(), 0u);
    g_counting = nullptr;
}

}  // namespace

namespace {

// ---- damaged data ----

// A grey or colour page with detail in every block, so that its coded data run through the
// whole image.
sbtest::Image Busy(uint32_t width, uint32_t height, uint32_t channels = 1) {
    sbtest::Image img;
    img.Resize(width, height, channels);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < channels; ++c)
                img.at(x, y, c) =
                    static_cast<uint16_t>(((x * 7 + y * 13 + c * 5) ^ (x * y)) & 0xFF);
    return img;
}

// The page written by cjpeg with the given options.
std::string WriteJpeg(const TempDir &dir, const std::string &name, const std::string &options,
                      uint32_t width = 96, uint32_t height = 64, uint32_t channels = 1) {
    const std::string pnm = dir.File(name + (channels == 1 ? ".pgm" : ".ppm"));
    const std::string jpg = dir.File(name + ".jpg");
    EXPECT_TRUE(sbtest::WritePnm(pnm, Busy(width, height, channels)));
    const sbtest::ToolResult r =
        RunTool("cjpeg " + options + " -outfile " + ShellQuote(jpg) + " " + ShellQuote(pnm));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return jpg;
}

// The bytes before the last scan's header (coded data never hold the bytes FF DA).
Bytes BeforeLastScan(const Bytes &jpeg) {
    for (size_t at = jpeg.size() - 1; at-- > 0;)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) return Head(jpeg, at);
    ADD_FAILURE() << "no scan";
    return jpeg;
}

// JPEG data that end early are refused where libjpeg finds the end: in the rows of a file of one
// scan, at open for a file of several (libjpeg takes in every scan before the first row), where
// a scan is cut or missing. A Huffman-coded file that lacks only its end marker, and bytes
// between the coded data and a marker, lose nothing: they deliver the whole file's rows. The
// arithmetic decoder reads on past the end without a word, so such files are refused whatever
// the end cut.
TEST(ImageSource, JpegDataEndingEarlyFail) {
    SB_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    const std::string scans = dir.File("scans.txt");
    ASSERT_TRUE(WriteFileBytes(scans, Text("0;\n1;\n2;\n"s)));  // one sequential scan a component
    const std::string baseline = WriteJpeg(dir, "baseline", "-grayscale");
    const std::string progressive = WriteJpeg(dir, "progressive", "-progressive");
    const std::string sequential = WriteJpeg(dir, "sequential", "-scans " + scans, 96, 64, 3);
    const std::string arithmetic = WriteJpeg(dir, "arithmetic", "-grayscale -arithmetic");
    const std::string arithmetic_progressive =
        WriteJpeg(dir, "arithmetic_progressive", "-arithmetic -progressive");
    const auto bytes = [](const std::string &path) { return ReadFileBytes(path); };
    const auto cut = [&](const std::string &path, size_t n) {
        const Bytes b = ReadFileBytes(path);
        return Head(b, b.size() - n);
    };
    Bytes padded = bytes(baseline);
    padded.insert(padded.end() - 2, {0x00, 0x00, 0x00});  // before the end-of-image marker
    const size_t kEndMarker = 2;
    struct Case {
        const char *what;
        Bytes file;
        int rc, cause_code;
        const std::string *whole;  // on success: the file whose rows it delivers
    };
    const Case cases[] = {
        {"baseline cut in its rows", Head(bytes(baseline), bytes(baseline).size() * 3 / 4),
         kSrcErrRead, kSrcErrJpegRows, nullptr},
        {"progressive cut in a scan", Head(bytes(progressive), bytes(progressive).size() * 3 / 4),
         kSrcErrUnknownType, kSrcErrHeader, nullptr},
        {"progressive without its last scan", BeforeLastScan(bytes(progressive)),
         kSrcErrUnknownType, kSrcErrHeader, nullptr},
        {"sequential scans without the last", BeforeLastScan(bytes(sequential)), kSrcErrUnknownType,
         kSrcErrHeader, nullptr},
        {"arithmetic cut in its rows", Head(bytes(arithmetic), bytes(arithmetic).size() * 3 / 4),
         kSrcErrRead, kSrcErrJpegRows, nullptr},
        {"arithmetic without its end marker", cut(arithmetic, kEndMarker), kSrcErrRead,
         kSrcErrJpegRows, nullptr},
        {"arithmetic progressive without its end marker", cut(arithmetic_progressive, kEndMarker),
         kSrcErrUnknownType, kSrcErrHeader, nullptr},
        {"baseline without its end marker", cut(baseline, kEndMarker), 0, 0, &baseline},
        {"progressive without its end marker", cut(progressive, kEndMarker), 0, 0, &progressive},
        {"sequential scans without the end marker", cut(sequential, kEndMarker), 0, 0, &sequential},
        {"padding before the end marker", padded, 0, 0, &baseline},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string path = dir.File("c" + std::to_string(n++) + ".jpg");
        ASSERT_TRUE(WriteFileBytes(path, c.file));
        const Page p = ReadPage(path);
        EXPECT_EQ(p.rc, c.rc) << c.what << ": " << p.cause;
        EXPECT_EQ(p.cause_code, c.cause_code) << c.what;
        if (c.rc == 0) {
            const Page whole = ReadPage(*c.whole);
            ASSERT_EQ(whole.rc, 0) << c.what;
            EXPECT_TRUE(p.rows == whole.rows) << c.what;
            continue;
        }
        EXPECT_NE(p.cause.find("remature end of"), std::string::npos) << p.cause;
        if (c.rc == kSrcErrRead) EXPECT_EQ(p.cause.rfind("Row ", 0), 0u) << p.cause;
    }
}

// A small file whose header declares 8224 x 65312 pixels is refused at open, before libjpeg
// sizes a buffer for the whole image: a Huffman-coded one by its size, an arithmetic-coded one
// by the decoder's memory cap. The files as written open.
TEST(ImageSource, JpegDeclaringMoreThanItsDataIsRefused) {
    SB_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    const char *options[] = {"-grayscale", "-progressive", "-arithmetic -progressive"};
    int n = 0;
    for (const char *o : options) {
        const std::string small = WriteJpeg(dir, "s" + std::to_string(n), o, 16, 16);
        ASSERT_EQ(ReadPage(small).rc, 0) << o;
        const std::string huge = dir.File("huge" + std::to_string(n++) + ".jpg");
        ASSERT_TRUE(WriteFileBytes(huge, DeclareSize(ReadFileBytes(small), 8224, 65312)));
        const Page p = ReadPage(huge);
        EXPECT_EQ(p.rc, kSrcErrUnknownType) << o;
        EXPECT_EQ(p.cause_code, kSrcErrHeader) << o << ": " << p.cause;
    }
}

// One TIFF page per compression, its strip's second half zeroed: libtiff fails the row, or
// reads it while it complains (a bad fax code word; libjpeg's premature end inside a JPEG
// strip). Either way the row fails, with libtiff's words in the account.
TEST(ImageSource, DamagedTiffStripsFail) {
    TempDir dir;
    struct Case {
        uint16_t compression, bits, photometric;
        const char *said;
    };
    const Case cases[] = {
        {COMPRESSION_LZW, 8, PHOTOMETRIC_MINISBLACK, "LZWDecode"},
        {COMPRESSION_CCITTFAX4, 1, PHOTOMETRIC_MINISWHITE, "Fax4Decode"},
        {COMPRESSION_JPEG, 8, PHOTOMETRIC_MINISBLACK, "Premature end of JPEG file"},
    };
    constexpr uint32_t kSide = 64;
    const sbtest::Image busy = Busy(kSide, kSide);
    for (const Case &c : cases) {
        const std::string path = dir.File("d" + std::to_string(c.compression) + ".tif");
        TIFF *t = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kSide);
        Bytes row(kSide);
        for (uint32_t y = 0; y < kSide; ++y) {
            for (uint32_t x = 0; x < kSide; ++x)
                row[c.bits == 1 ? x / 8 : x] = static_cast<uint8_t>(busy.at(x, y));
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        TIFFClose(t);
        ASSERT_EQ(ReadPage(path).rc, 0) << c.said;
        t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint64_t *offsets = nullptr, *counts = nullptr;
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets));
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts));
        const uint64_t at = offsets[0] + counts[0] / 2, end = offsets[0] + counts[0];
        TIFFClose(t);
        Bytes file = ReadFileBytes(path);
        std::fill(file.begin() + static_cast<ptrdiff_t>(at),
                  file.begin() + static_cast<ptrdiff_t>(end), 0);
        ASSERT_TRUE(WriteFileBytes(path, file));
        const Page p = ReadPage(path);
        EXPECT_EQ(p.rc, kSrcErrRead) << c.said;
        EXPECT_EQ(p.cause_code, kSrcErrRead) << c.said;
        EXPECT_NE(p.cause.find(c.said), std::string::npos) << p.cause;
        EXPECT_EQ(p.cause.rfind("Row ", 0), 0u) << p.cause;
    }
}

// Pages selected in any order give each page's own rows: forward the reader steps on from the
// current directory (over a reduced copy between two pages), backward it starts again.
TEST(ImageSource, TiffPagesInAnyOrder) {
    TempDir dir;
    const std::string path = dir.File("five.tif");
    std::vector<Directory> dirs;
    for (uint8_t v : {10, 20, 30, 40, 50}) {
        const uint32_t subfile = v == 30 ? FILETYPE_REDUCEDIMAGE : 0;
        dirs.push_back({8, 1, PHOTOMETRIC_MINISBLACK, subfile, Bytes(16, v), {}});
    }
    WriteTiff(path, dirs);
    const uint8_t page_value[] = {10, 20, 40, 50};
    ImageSource *s = nullptr;
    ASSERT_EQ(CreateImageSource(&s, EngineDefaultAlloc, EngineDefaultFree, 0), 0);
    ASSERT_EQ(OpenImageSource(s, path.c_str()), 0);
    ASSERT_EQ(s->page_count, 4u);
    for (uint32_t page : {0u, 1u, 2u, 3u, 1u, 0u, 3u, 2u, 2u, 0u}) {
        ASSERT_EQ(SelectTiffPage(s, page), 0) << page;
        for (uint32_t y = 0; y < s->height; ++y) {
            ASSERT_EQ(ReadImageRow(s, y), 0) << page;
            EXPECT_EQ(Bytes(s->row_buffer, s->row_buffer + s->row_length),
                      Bytes(8, page_value[page]))
                << "page " << page << " row " << y;
        }
    }
    EXPECT_EQ(CloseImageSource(&s), 0);
}

}  // namespace

namespace {

// ---- pages lost to a cut file or past the cap ----

// What opening a TIFF lists, with or without keep_pages_read.
struct PageList {
    int rc = 0;
    uint32_t pages = 0;
    int32_t lost_code = 0;
    std::string lost_cause, cause;
};

// The last page listed is selected as well, unless select_last is false (selecting it steps
// through every directory before it).
PageList ListPages(const std::string &path, bool keep, bool select_last = true) {
    PageList l;
    ImageSource *s = nullptr;
    EXPECT_EQ(CreateImageSource(&s, EngineDefaultAlloc, EngineDefaultFree, 0), 0);
    s->keep_pages_read = keep;
    l.rc = OpenImageSource(s, path.c_str());
    l.pages = s->page_count;
    l.lost_code = s->pages_lost_code;
    l.lost_cause = s->pages_lost_cause;
    l.cause = s->cause;
    if (l.rc == 0 && select_last)
        EXPECT_EQ(SelectTiffPage(s, l.pages - 1), 0) << path << ": " << s->cause;
    EXPECT_EQ(CloseImageSource(&s), 0);
    return l;
}

// The offsets of a TIFF's directories, as libtiff finds them.
std::vector<uint64_t> DirectoryOffsets(const std::string &path) {
    std::vector<uint64_t> offsets;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) return offsets;
    do {
        offsets.push_back(TIFFCurrentDirOffset(t));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return offsets;
}

// A multi-page TIFF cut short, as an interrupted copy leaves it. libtiff writes each page's
// directory after the page's data, so the cut leaves a link to a directory past the end, a
// directory cut off, or the link itself cut (which libtiff reads as the end of the chain). The
// pages before the cut are listed with the loss recorded, named by its first page and libtiff's
// reason; without keep_pages_read the file does not open.
TEST(ImageSource, TiffPagesLostToACut) {
    SB_REQUIRE_TESTDATA();
    TempDir dir;
    const std::string ten = dir.File("ten.tif");
    std::vector<Directory> pages;
    for (uint8_t p = 0; p < 10; ++p)
        pages.push_back({8, 1, PHOTOMETRIC_MINISBLACK, 0, Bytes(16, p), {}});
    WriteTiff(ten, pages);
    const Bytes whole = ReadFileBytes(ten);
    const std::vector<uint64_t> at = DirectoryOffsets(ten);
    ASSERT_EQ(at.size(), 10u);
    // Page 6's link follows its entry count and its entries of 12 bytes.
    const size_t link6 = at[5] + 2 + 12 * size_t{uint32_t{whole[at[5]]} | whole[at[5] + 1] << 8};
    const auto cut_copy = [&](const char *file, double kept) {
        const Bytes b = ReadFileBytes(sbtest::TestDataPath(file));
        return Head(b, static_cast<size_t>(double(b.size()) * kept));
    };
    const std::string after6 =
        "The TIFF directory after page 6 cannot be read, so page 7 and any "
        "after it are lost: TIFFFetchDirectory: ";
    const std::string link_cut =
        "The file ends inside a TIFF directory, before its link to the next: any page after page ";
    struct Case {
        const char *what;
        Bytes file;
        uint32_t pages;
        std::string cause;  // the start of the account; empty: nothing lost
    };
    const Case cases[] = {
        {"whole", whole, 10, ""},
        {"cut at 60 %", Head(whole, whole.size() * 6 / 10), 6, link_cut + "6 is lost"},
        {"page 7's directory past the end", Head(whole, at[6]), 6, after6},
        {"page 7's directory cut", Head(whole, at[6] + 6), 6, after6},
        {"page 6's link cut", Head(whole, link6 + 2), 6, link_cut + "6 is lost"},
        {"the last link cut", Head(whole, whole.size() - 1), 10, link_cut + "10 is lost"},
        // Files that keep their directories before their data: the page cut in its data is
        // listed (its rows fail as they are read).
        {"five G4 pages cut at 60 %",
         cut_copy("pages/twelvemonkeys-fivepages-scan-causingerrors.tif", 0.6), 3,
         "The TIFF directory after page 3 cannot be read, so page 4 and any after it are lost: "
         "TIFFFetchDirectory: "},
        {"three G4 pages cut at 60 %", cut_copy("fax/pillow-g4-multi.tiff", 0.6), 2,
         "The TIFF directory after page 2 cannot be read, so page 3 and any after it are lost: "
         "TIFFFetchDirectory: "},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("cut" + std::to_string(n++) + ".tif");
        ASSERT_TRUE(WriteFileBytes(path, c.file));
        const PageList kept = ListPages(path, true);
        EXPECT_EQ(kept.rc, 0) << kept.cause;
        EXPECT_EQ(kept.pages, c.pages);
        EXPECT_EQ(kept.lost_code, c.cause.empty() ? 0 : kSrcErrTiffOpen);
        EXPECT_EQ(kept.lost_cause.rfind(c.cause, 0), 0u) << kept.lost_cause;
        const PageList refused = ListPages(path, false);
        EXPECT_EQ(refused.rc, c.cause.empty() ? 0 : kSrcErrTiffOpen);
        EXPECT_EQ(refused.cause, kept.lost_cause);
        if (refused.rc != 0) EXPECT_EQ(refused.pages, 0u);
    }
}

// The page listing stops at kMaxSourcePages pages: a file of that many lists them all, one of a
// page more is refused, or opens with the pages up to the cap and the rest reported lost.
TEST(ImageSource, TiffPagesPastTheCap) {
    TempDir dir;
    const std::string full = dir.File("full.tif"), over = dir.File("over.tif");
    ASSERT_TRUE(enginetest::WriteTinyTiffPages(full, kMaxSourcePages));
    ASSERT_TRUE(enginetest::WriteTinyTiffPages(over, kMaxSourcePages + 1));
    PageList l = ListPages(full, false, false);
    EXPECT_EQ(l.rc, 0) << l.cause;
    EXPECT_EQ(l.pages, kMaxSourcePages);
    EXPECT_EQ(l.lost_code, 0);
    const std::string cause =
        "The file has more than 65536 pages, the most that are read: page 65537 and any after it "
        "are not read";
    l = ListPages(over, false);
    EXPECT_EQ(l.rc, kSrcErrRefused);
    EXPECT_EQ(l.cause, cause);
    l = ListPages(over, true, false);
    EXPECT_EQ(l.rc, 0) << l.cause;
    EXPECT_EQ(l.pages, kMaxSourcePages);
    EXPECT_EQ(l.lost_code, kSrcErrRefused);
    EXPECT_EQ(l.lost_cause, cause);
}

}  // namespace
