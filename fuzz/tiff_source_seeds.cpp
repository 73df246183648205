// Writes the seed corpus of the TIFF source fuzzer with libtiff: one small page of every
// photometric kind and every compression the image source reads, a few it refuses, a file of
// several pages with a reduced copy, resolution and an ICC profile, and palette pages whose
// directory libtiff drops the colour map of (listed before the bits per sample, or short).
//
//   tiff_source_seeds <folder>    (the corpus is fuzz/corpus/tiff_source)
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 16, kHeight = 4;

struct Page {
    uint16_t photometric, samples, bits, compression;
    uint32_t subfile = 0;
    bool tiled = false, planar = false, extras = false;
};

// A sample pattern with something in every row, so that every coder has runs to code.
uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) {
    return static_cast<uint8_t>((x * 37 + y * 91 + c * 53) ^ (x * y));
}

void SetFields(TIFF *t, const Page &p) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, p.subfile);
    if (p.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 1);
    if (p.compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (p.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> map(3u << p.bits);
        for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 257);
        const size_t n = map.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (p.extras) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (p.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    } else {
        // JPEG strips hold whole blocks of rows, unless one strip holds the page.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.compression == COMPRESSION_JPEG ? kHeight : 2);
    }
}

bool WriteData(TIFF *t, const Page &p) {
    const uint32_t planes = p.planar ? p.samples : 1, per_plane = p.planar ? 1 : p.samples;
    const size_t row_bytes = (size_t{kWidth} * per_plane * p.bits + 7) / 8;
    if (p.tiled) {
        std::vector<uint8_t> tile(row_bytes * 16 * 16 / kWidth);
        for (size_t i = 0; i < tile.size(); ++i) tile[i] = Sample(uint32_t(i), 0, 0);
        return TIFFWriteTile(t, tile.data(), 0, 0, 0, 0) > 0;
    }
    std::vector<uint8_t> row(row_bytes);
    for (uint32_t plane = 0; plane < planes; ++plane) {
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (size_t i = 0; i < row.size(); ++i) row[i] = Sample(uint32_t(i), y, plane);
            if (TIFFWriteScanline(t, row.data(), y, static_cast<uint16_t>(plane)) != 1)
                return false;
        }
    }
    return true;
}

// A CCITT RLE page with word-aligned rows, coded by hand since libtiff only decodes it: each row
// a white run of 8 (10011) and a black run of 8 (000101), padded to four bytes, as libtiff's
// decoder takes in a further word after each row.
bool WriteRlew(TIFF *t) {
    SetFields(t, {PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTRLEW});
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    std::vector<uint8_t> strip;
    for (uint32_t y = 0; y < kHeight; ++y) strip.insert(strip.end(), {0x98, 0xA0, 0x00, 0x00});
    return TIFFWriteRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())) > 0;
}

bool Write(const std::string &path, const std::vector<Page> &pages, bool tagged = false) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (t == nullptr) return false;
    bool ok = true;
    for (const Page &p : pages) {
        SetFields(t, p);
        if (tagged) {
            const uint8_t icc[] = {0, 0, 0, 132, 'n', 'o', 'n', 'e'};
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
            TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t{sizeof(icc)}, icc);
        }
        ok = ok && WriteData(t, p) && TIFFWriteDirectory(t) == 1;
    }
    TIFFClose(t);
    return ok;
}

// The first directory of a classic TIFF file, entry by entry, for editing in place.
class FirstDirectory {
  public:
    static constexpr size_t kEntrySize = 12;

    explicit FirstDirectory(const std::string &path) : path_(path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes_.size() < 8) return;
        big_ = bytes_[0] == 'M';
        at_ = Get(4, 4);
        if (at_ + 2 > bytes_.size()) return;
        count_ = Get(at_, 2);
        ok_ = at_ + 2 + count_ * kEntrySize <= bytes_.size();
    }
    bool ok() const { return ok_; }
    size_t count() const { return count_; }
    size_t Entry(size_t i) const { return at_ + 2 + i * kEntrySize; }
    // The index of the entry of tag, or count() where there is none.
    size_t Find(uint16_t tag) const {
        for (size_t i = 0; i < count_; ++i)
            if (Get(Entry(i), 2) == tag) return i;
        return count_;
    }
    uint32_t Get(size_t at, int n) const {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | bytes_[at + size_t(big_ ? i : n - 1 - i)];
        return v;
    }
    void Put(size_t at, int n, uint32_t v) {
        for (int i = 0; i < n; ++i) bytes_[at + size_t(big_ ? n - 1 - i : i)] = uint8_t(v >> 8 * i);
    }
    // Moves entry `from` to index `to` (below it), the entries between one step on.
    void MoveBack(size_t from, size_t to) {
        const auto first = bytes_.begin() + std::ptrdiff_t(Entry(to));
        std::rotate(first, bytes_.begin() + std::ptrdiff_t(Entry(from)),
                    bytes_.begin() + std::ptrdiff_t(Entry(from + 1)));
    }
    bool Save() const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes_.data()), std::streamsize(bytes_.size()));
        return bool(out);
    }

  private:
    std::string path_;
    std::vector<uint8_t> bytes_;
    bool big_ = false, ok_ = false;
    size_t at_ = 0, count_ = 0;
};

// A palette page whose colour map entry comes before its bits per sample (libtiff then ignores
// the map), or holds three values too few.
bool WriteDroppedMap(const std::string &path, bool before_bits) {
    if (!Write(path, {{PHOTOMETRIC_PALETTE, 1, 8, COMPRESSION_NONE}})) return false;
    FirstDirectory d(path);
    const size_t map = d.Find(TIFFTAG_COLORMAP), bits = d.Find(TIFFTAG_BITSPERSAMPLE);
    if (!d.ok() || map == d.count() || bits >= map) return false;
    if (before_bits) {
        d.MoveBack(map, bits);
    } else {
        constexpr uint32_t kShortBy = 3;
        d.Put(d.Entry(map) + 4, 4, d.Get(d.Entry(map) + 4, 4) - kShortBy);
    }
    return d.Save();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tiff_source_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const struct {
        const char *name;
        Page page;
    } singles[] = {
        {"white-is-zero-1-none", {PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_NONE}},
        {"black-is-zero-1-packbits", {PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_PACKBITS}},
        {"white-is-zero-1-rle", {PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTRLE}},
        {"white-is-zero-1-g3-2d", {PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX3}},
        {"white-is-zero-1-g4", {PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4}},
        {"black-is-zero-8-lzw", {PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_LZW}},
        {"white-is-zero-16-none", {PHOTOMETRIC_MINISWHITE, 1, 16, COMPRESSION_NONE}},
        {"black-is-zero-8-jpeg", {PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_JPEG}},
        {"rgb-8-lzw", {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW}},
        {"rgb-16-packbits", {PHOTOMETRIC_RGB, 3, 16, COMPRESSION_PACKBITS}},
        {"palette-8-none", {PHOTOMETRIC_PALETTE, 1, 8, COMPRESSION_NONE}},
        {"cmyk-8-none", {PHOTOMETRIC_SEPARATED, 4, 8, COMPRESSION_NONE}},
        {"ycbcr-8-jpeg", {PHOTOMETRIC_YCBCR, 3, 8, COMPRESSION_JPEG}},
        {"lab-8-none", {PHOTOMETRIC_CIELAB, 3, 8, COMPRESSION_NONE}},
        {"refused-rgb-planes", {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, 0, false, true}},
        {"refused-grey-tiled", {PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_NONE, 0, true}},
        {"refused-grey-alpha",
         {PHOTOMETRIC_MINISBLACK, 2, 8, COMPRESSION_NONE, 0, false, false, true}},
    };
    bool ok = true;
    for (const auto &s : singles) ok = Write(folder + "/" + s.name + ".tif", {s.page}) && ok;
    const std::vector<Page> pages = {
        {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_PACKBITS},
        {PHOTOMETRIC_RGB, 3, 8, COMPRESSION_PACKBITS, FILETYPE_REDUCEDIMAGE},
        {PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4},
        {PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_LZW},
    };
    ok = Write(folder + "/pages-reduced-copy-tagged.tif", pages, true) && ok;
    ok = WriteDroppedMap(folder + "/palette-8-map-before-bits.tif", true) && ok;
    ok = WriteDroppedMap(folder + "/palette-8-map-short.tif", false) && ok;
    TIFF *t = TIFFOpen((folder + "/white-is-zero-1-rlew.tif").c_str(), "w");
    ok = t != nullptr && WriteRlew(t) && TIFFWriteDirectory(t) == 1 && ok;
    if (t != nullptr) TIFFClose(t);
    if (!ok) std::fprintf(stderr, "tiff_source_seeds: a seed could not be written\n");
    return ok ? 0 : 1;
}
