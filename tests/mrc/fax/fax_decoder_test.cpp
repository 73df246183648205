// Fax decoder: the raw strips of the T.4 and T.6 test files decode to the rows libtiff decodes;
// the encoder's pages come back unchanged; hand-made streams cover the checks on every code,
// short and truncated data, the EOL count and the result codes.
#include "mrc/fax/fax_decoder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mrc/fax/fax_encoder.h"
#include "support/counting_allocator.h"
#include "support/images.h"
#include "support/tools.h"
#include "tests/mrc/fax/fax_test_support.h"

namespace {

using faxtest::Arrange;
using faxtest::Bytes;
using faxtest::Decode;
using faxtest::FromBits;
using sbtest::Bitmap;

// ---------------------------------------------------------------------------------------------
// libtiff oracle

struct StripCase {
    std::string file;
    int page;
    uint32_t strip;
};

struct FileInfo {
    uint32_t width = 0, height = 0, rows_per_strip = 0;
    uint16_t compression = 0, fill_order = FILLORDER_MSB2LSB;
    uint32_t t4options = 0;
};

FileInfo Info(TIFF *t) {
    FileInfo f;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &f.rows_per_strip);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &f.fill_order);
    if (f.compression == COMPRESSION_CCITTFAX3)
        TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &f.t4options);
    if (f.rows_per_strip > f.height) f.rows_per_strip = f.height;
    return f;
}

uint32_t ModeOf(const FileInfo &f) {
    if (f.compression == COMPRESSION_CCITTFAX4) return JPM_FAX_MODE_T6;
    if (f.compression == COMPRESSION_CCITTRLE) return JPM_FAX_MODE_T4_1D_NO_EOL;
    return (f.t4options & GROUP3OPT_2DENCODING) ? JPM_FAX_MODE_T4_2D : JPM_FAX_MODE_T4_1D;
}

// Raw strip bytes in the decoder's arrangement: FillOrder 2 data are LSB-first already.
Bytes ArrangedStrip(TIFF *t, const FileInfo &f, uint32_t strip) {
    Bytes raw(size_t(TIFFRawStripSize(t, strip)));
    const tmsize_t n = TIFFReadRawStrip(t, strip, raw.data(), tmsize_t(raw.size()));
    raw.resize(n < 0 ? 0 : size_t(n));
    if (f.fill_order == FILLORDER_LSB2MSB && std::endian::native == std::endian::little) return raw;
    if (f.fill_order == FILLORDER_LSB2MSB)
        for (uint8_t &b : raw) b = faxtest::ReverseBits(b);
    return Arrange(raw);
}

// The strip's rows as libtiff decodes them, with the bits beyond the width cleared; false when
// libtiff fails on the strip.
bool LibtiffStrip(TIFF *t, const FileInfo &f, uint32_t strip, uint32_t rows, Bitmap &bm) {
    bm.Resize(f.width, rows);
    const tmsize_t line = TIFFScanlineSize(t);
    std::vector<uint8_t> buf(size_t(line) * rows + 16);
    if (TIFFReadEncodedStrip(t, strip, buf.data(), tmsize_t(buf.size())) < 0) return false;
    for (uint32_t y = 0; y < rows; ++y) {
        std::memcpy(bm.row(y), buf.data() + size_t(line) * y, bm.stride());
        if (f.width & 7) bm.row(y)[bm.stride() - 1] &= uint8_t(0xFF << (8 - (f.width & 7)));
    }
    return true;
}

// Our rows against libtiff's. When the data end before the declared rows, the decoder stops
// there with 0 while libtiff pads with white rows: the rows present must match and the padding
// be white.
std::string CompareWithPadding(const Bitmap &ours, const Bitmap &libtiff) {
    if (ours.width != libtiff.width || ours.height > libtiff.height) return "size differs";
    Bitmap padded = ours;
    padded.Resize(ours.width, libtiff.height);
    std::copy(ours.bits.begin(), ours.bits.end(), padded.bits.begin());
    return sbtest::CompareExact(padded, libtiff);
}

std::vector<std::string> CodedTestFiles() {
    std::vector<std::string> files;
    for (const char *folder : {"fax", "pages"})
        for (auto &e : std::filesystem::directory_iterator(sbtest::TestDataPath(folder))) {
            const std::string p = e.path().string();
            if (p.find(".tif") != std::string::npos || p.find(".TIF") != std::string::npos)
                files.push_back(p);
        }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FaxDecoderLibtiff, RawStripsDecodeToLibtiffRows) {
    SB_REQUIRE_TESTDATA();
    faxtest::QuietTiff quiet;
    size_t strips = 0, skipped = 0, short_strips = 0;
    for (const std::string &path : CodedTestFiles()) {
        const std::string name = std::filesystem::path(path).filename().string();
        faxtest::TiffPtr t(TIFFOpen(path.c_str(), "r"));
        if (!t) continue;
        int page = 0;
        do {
            const FileInfo f = Info(t.get());
            if (f.compression != COMPRESSION_CCITTFAX3 && f.compression != COMPRESSION_CCITTFAX4 &&
                f.compression != COMPRESSION_CCITTRLE)
                continue;
            const uint32_t count = TIFFNumberOfStrips(t.get());
            for (uint32_t s = 0; s < count; ++s) {
                const uint32_t rows = std::min(f.rows_per_strip, f.height - s * f.rows_per_strip);
                const std::string where =
                    name + " page " + std::to_string(page) + " strip " + std::to_string(s);
                const Bytes coded = ArrangedStrip(t.get(), f, s);
                Bitmap expected;
                if (!LibtiffStrip(t.get(), f, s, rows, expected)) {
                    // A T.4 file whose rows lack the EOLs its T4Options promise.
                    ++skipped;
                    continue;
                }
                auto run = Decode(coded, f.width, rows, ModeOf(f));
                EXPECT_EQ(run.rc, 0) << where;
                EXPECT_TRUE(run.runs_ok) << where;
                EXPECT_EQ(CompareWithPadding(run.page, expected), "") << where;
                if (run.page.height < rows) ++short_strips;
                ++strips;
            }
        } while (++page, TIFFReadDirectory(t.get()));
    }
    std::printf("%zu strips compared, %zu ending before their rows, %zu that libtiff fails on\n",
                strips, short_strips, skipped);
    EXPECT_GE(strips, 100u);
    EXPECT_LE(short_strips, 1u);
}

// Raw streams of another coder (golang's): T.6 and T.4 one-dimensional, whole and with their
// trailing EOL or EOFB cut off, and a picture coded with black and white swapped. The reference
// is libtiff's decoding of the same picture stored as a TIFF. The "aligned" variants put fill
// between each EOL and its row, which T.4 does not allow; they are not decoded.
TEST(FaxDecoderRaw, OtherCodersRawStreams) {
    SB_REQUIRE_TESTDATA();
    Bitmap reference;
    {
        std::string error;
        faxtest::TiffPtr t(
            TIFFOpen(sbtest::TestDataPath("fax/golang-bw-gopher_ccittGroup4.tiff").c_str(), "r"));
        ASSERT_TRUE(t && faxtest::ReadTiffRows(t.get(), reference, &error)) << error;
    }
    Bitmap inverted = reference;
    for (uint32_t y = 0; y < inverted.height; ++y) {
        for (uint32_t i = 0; i < inverted.stride(); ++i) inverted.row(y)[i] ^= 0xFF;
        inverted.row(y)[inverted.stride() - 1] &= uint8_t(0xFF << (8 - inverted.width % 8));
    }
    struct Case {
        const char *file;
        uint32_t mode;
        bool inverted;
    } cases[] = {
        {"golang-bw-gopher.ccitt_group4", JPM_FAX_MODE_T6, false},
        {"golang-bw-gopher-truncated0.ccitt_group4", JPM_FAX_MODE_T6, false},
        {"golang-bw-gopher-truncated1.ccitt_group4", JPM_FAX_MODE_T6, false},
        {"golang-bw-gopher-inverted.ccitt_group4", JPM_FAX_MODE_T6, true},
        {"golang-bw-gopher.ccitt_group3", JPM_FAX_MODE_T4_1D, false},
        {"golang-bw-gopher-truncated0.ccitt_group3", JPM_FAX_MODE_T4_1D, false},
        {"golang-bw-gopher-truncated1.ccitt_group3", JPM_FAX_MODE_T4_1D, false},
        {"golang-bw-gopher-inverted.ccitt_group3", JPM_FAX_MODE_T4_1D, true},
    };
    for (const Case &c : cases) {
        const Bytes coded =
            Arrange(sbtest::ReadFileBytes(sbtest::TestDataPath(std::string("fax/raw/") + c.file)));
        ASSERT_FALSE(coded.empty()) << c.file;
        const Bitmap &expected = c.inverted ? inverted : reference;
        auto run = Decode(coded, 153, 55, c.mode);
        EXPECT_EQ(run.rc, 0) << c.file;
        EXPECT_EQ(sbtest::CompareExact(run.page, expected), "") << c.file;
        if (c.mode == JPM_FAX_MODE_T4_1D) {
            auto counted = Decode(coded, 153, 0, c.mode);
            EXPECT_EQ(counted.height, 55u) << c.file << ": rows from the EOL count";
            EXPECT_EQ(sbtest::CompareExact(counted.page, expected), "") << c.file;
        }
    }
}

// A raw T.4 one-dimensional page with a leading EOL and RTC, decoded with its width and height
// left to the decoder (1728, the EOL count), against libtiff's decoding of the same stream.
TEST(FaxDecoderRaw, RawT4PageWithRtcCountsItsRows) {
    SB_REQUIRE_TESTDATA();
    const Bytes raw =
        sbtest::ReadFileBytes(sbtest::TestDataPath("fax/libtiff-miniswhite-1c-1b.g3"));
    ASSERT_FALSE(raw.empty());
    auto run = Decode(Arrange(raw), 0, 0, JPM_FAX_MODE_T4_1D);
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(run.width, 1728u);
    EXPECT_EQ(run.height, 1728u);
    sbtest::TempDir dir;
    ASSERT_TRUE(faxtest::WriteCodedTiff(dir.File("g3.tif"), 1728, run.height, COMPRESSION_CCITTFAX3,
                                        0, raw));
    Bitmap expected;
    std::string error;
    faxtest::TiffPtr t(TIFFOpen(dir.File("g3.tif").c_str(), "r"));
    ASSERT_TRUE(t && faxtest::ReadTiffRows(t.get(), expected, &error)) << error;
    EXPECT_EQ(sbtest::CompareExact(run.page, expected), "");
}

// ---------------------------------------------------------------------------------------------
// Our encoder's and libtiff's coding of the same pages, decoded by the decoder.

void SetBlack(Bitmap &bm, uint32_t x, uint32_t y) {
    bm.row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

Bitmap NoisePage(uint32_t width, uint32_t height, uint32_t seed, double black = 0.3) {
    Bitmap bm;
    bm.Resize(width, height);
    std::mt19937 rng(seed);
    std::bernoulli_distribution d(black);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (d(rng)) SetBlack(bm, x, y);
    return bm;
}

// Rows of random runs: long ones of both colours up to more than twice 2560, and short ones.
Bitmap RunsPage(uint32_t width, uint32_t height, uint32_t seed) {
    Bitmap bm;
    bm.Resize(width, height);
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < height; ++y) {
        bool black = (rng() & 1) != 0;
        for (uint32_t x = 0; x < width; black = !black) {
            const uint32_t len = (rng() % 4 == 0) ? rng() % 6000 : rng() % 70;
            const uint32_t end = std::min(width, x + len);
            for (; x < end; ++x)
                if (black) SetBlack(bm, x, y);
        }
    }
    return bm;
}

std::vector<std::pair<std::string, Bitmap>> RoundTripPages() {
    std::vector<std::pair<std::string, Bitmap>> pages = {
        {"noise 1x50", NoisePage(1, 50, 1, 0.5)},
        {"noise 9x40", NoisePage(9, 40, 2, 0.5)},
        {"noise 1001x60", NoisePage(1001, 60, 3, 0.3)},
        {"sparse 1728x80", NoisePage(1728, 80, 4, 0.02)},
        {"runs 9000x40", RunsPage(9000, 40, 5)},
        {"blank 64x3", NoisePage(64, 3, 6, 0)},
        {"black 70x3", NoisePage(70, 3, 7, 1)},
    };
    if (!sbtest::TestDataDir().empty()) {
        faxtest::QuietTiff quiet;
        for (const char *f : {"pages/leptonica-feyn.tif", "pages/leptonica-pageseg2.tif",
                              "fax/pillow-hopper_g4_500.tif", "fax/libtiffnet-G4.TIF"}) {
            Bitmap bm;
            if (sbtest::LoadBitonalTiff(sbtest::TestDataPath(f), bm)) pages.emplace_back(f, bm);
        }
    }
    return pages;
}

TEST(FaxDecoderRoundTrip, EncoderPagesDecodeUnchanged) {
    for (const auto &[name, bm] : RoundTripPages()) {
        for (uint32_t mode : {JPM_FAX_MODE_T6, JPM_FAX_MODE_T4_2D, JPM_FAX_MODE_T4_1D}) {
            for (uint32_t dpi : {200u, 300u}) {
                if (dpi == 200 && mode != JPM_FAX_MODE_T4_2D) continue;
                auto coded = faxtest::Encode(bm, mode, dpi);
                ASSERT_EQ(coded.rc, 0);
                const std::string what = name + " mode " + std::to_string(mode);
                auto run = Decode(Arrange(coded.bytes), bm.width, bm.height, mode);
                EXPECT_EQ(run.rc, 0) << what;
                EXPECT_EQ(sbtest::CompareExact(run.page, bm), "") << what;
                if (mode != JPM_FAX_MODE_T6) {
                    // The encoder writes no RTC; the EOL count still finds every row.
                    auto counted = Decode(Arrange(coded.bytes), bm.width, 0, mode);
                    EXPECT_EQ(counted.height, bm.height) << what;
                    EXPECT_EQ(sbtest::CompareExact(counted.page, bm), "") << what;
                }
            }
        }
    }
}

// Codes a page with libtiff and returns its single raw strip, most significant bit first.
Bytes LibtiffCoded(const Bitmap &bm, uint16_t compression, uint32_t t4options) {
    sbtest::TempDir dir;
    const std::string path = dir.File("l.tif");
    {
        faxtest::TiffPtr t(TIFFOpen(path.c_str(), "w"));
        TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, bm.width);
        TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, bm.height);
        TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t.get(), TIFFTAG_COMPRESSION, compression);
        if (compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(t.get(), TIFFTAG_GROUP3OPTIONS, t4options);
        TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, bm.height);
        for (uint32_t y = 0; y < bm.height; ++y)
            if (TIFFWriteScanline(t.get(), const_cast<uint8_t *>(bm.row(y)), y, 0) < 0) return {};
    }
    faxtest::TiffPtr t(TIFFOpen(path.c_str(), "r"));
    Bytes raw(size_t(TIFFRawStripSize(t.get(), 0)));
    raw.resize(size_t(TIFFReadRawStrip(t.get(), 0, raw.data(), tmsize_t(raw.size()))));
    return raw;
}

TEST(FaxDecoderLibtiff, LibtiffCodedPagesDecodeUnchanged) {
    struct Case {
        uint16_t compression;
        uint32_t t4options, mode;
        const char *name;
    } cases[] = {
        {COMPRESSION_CCITTFAX4, 0, JPM_FAX_MODE_T6, "G4"},
        {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, JPM_FAX_MODE_T4_2D, "G3 2-D"},
        {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, JPM_FAX_MODE_T4_2D,
         "G3 2-D with fill"},
        {COMPRESSION_CCITTFAX3, 0, JPM_FAX_MODE_T4_1D, "G3 1-D"},
        {COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, JPM_FAX_MODE_T4_1D, "G3 1-D with fill"},
        {COMPRESSION_CCITTRLE, 0, JPM_FAX_MODE_T4_1D_NO_EOL, "RLE (no EOL, rows on bytes)"},
    };
    for (const auto &[name, bm] : RoundTripPages()) {
        for (const Case &c : cases) {
            const Bytes raw = LibtiffCoded(bm, c.compression, c.t4options);
            ASSERT_FALSE(raw.empty()) << name << " " << c.name;
            auto run = Decode(Arrange(raw), bm.width, bm.height, c.mode);
            EXPECT_EQ(run.rc, 0) << name << " " << c.name;
            EXPECT_EQ(sbtest::CompareExact(run.page, bm), "") << name << " " << c.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Hand-made streams, from the codes as printed in T.4 Tables 1 to 4.

const std::string EOL = "000000000001";
const std::string W0 = "00110101", W2 = "0111", W3 = "1000", W4 = "1011", W8 = "10011",
                  W10 = "00111", W12 = "001000", W20 = "0001000", W36 = "00010101", W64 = "11011",
                  W128 = "10010";
const std::string B0 = "0000110111", B1 = "010", B2 = "11", B3 = "10", B64 = "0000001111";
const std::string P = "0001", H = "001", V0 = "1", VR1 = "011", VL1 = "010", VL3 = "0000010";
const std::string EXT2D = "0000001", EXT1D = "000000001";

using Runs = std::vector<std::vector<int32_t>>;

std::string Padded(std::string bits) {
    while (bits.size() % 8) bits += '0';
    return bits;
}

struct RunRows {
    int rc = 0;
    uint32_t width = 0;
    Runs rows;
};

int CaptureRuns(const int32_t *runs, uint32_t, void *user) {
    auto *r = static_cast<RunRows *>(user);
    std::vector<int32_t> row;
    int64_t sum = 0;
    for (size_t i = 0; sum < r->width && i <= r->width + 2; ++i)
        row.push_back(runs[i]), sum += runs[i];
    EXPECT_EQ(sum, r->width);
    r->rows.push_back(row);
    return 0;
}

RunRows DecodeBits(const std::string &bits, uint32_t width, uint32_t height, uint32_t mode) {
    const Bytes coded = Arrange(FromBits(bits));
    sbtest::CountingAllocator alloc;
    faxtest::DecodeRun unused;
    JPM_Fax_Decoder d = faxtest::DecoderFor(coded, width, height, mode, unused, alloc);
    RunRows r;
    r.width = width;
    d.row_callback = CaptureRuns;
    d.row_user = &r;
    r.rc = JPM_Fax_Decode_Page(&d);
    EXPECT_EQ(d.rows_delivered, r.rows.size());
    EXPECT_EQ(alloc.live_blocks(), 0u);
    return r;
}

TEST(FaxDecoderRows, RowsAsRunLists) {
    // A row beginning black starts with a white run of 0; a row cut short by an EOL is completed
    // in white (after a black run of 0 when its last run was white); the next row decodes
    // normally, and a one-dimensional row that reaches the width ends there.
    auto r = DecodeBits(EOL + W0 + B3 + W12 + B0 + W2 + EOL + W3 + B2 + EOL + W20, 20, 3,
                        JPM_FAX_MODE_T4_1D);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows, (Runs{{0, 3, 12, 0, 2, 0, 3}, {3, 2, 15}, {20}}));

    // Make-up codes that an EOL ends count as a run: coders exist that drop the terminating
    // code when a row's last run reaches the width. The last row is cut short by the end of
    // the data.
    r = DecodeBits(EOL + W0 + B64 + EOL + W64 + EOL + W36 + B64 + B0 + EOL + W0, 100, 4,
                   JPM_FAX_MODE_T4_1D);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows, (Runs{{0, 64, 36}, {100}, {36, 64}, {0, 0, 100}}));

    // T.6: the first row against the imaginary white row, the second against the first.
    r = DecodeBits(H + W2 + B3 + V0 + /* row 1 */ V0 + VR1 + VL1 + V0, 10, 2, JPM_FAX_MODE_T6);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows, (Runs{{2, 3, 5}, {2, 4, 3, 1}}));

    // Pass mode: b2 lies left of a1, a0 moves under b2 and keeps its colour.
    r = DecodeBits(H + W2 + B3 + V0 + /* row 1 */ P + H + W4 + B1, 10, 2, JPM_FAX_MODE_T6);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows, (Runs{{2, 3, 5}, {9, 1}}));
}

TEST(FaxDecoderRows, TwoDimensionalT4Rows) {
    // Tag 1: one-dimensional; tag 0: two-dimensional against the row before.
    auto r = DecodeBits(EOL + "1" + W2 + B3 + W3 + B2 + EOL + "0" + V0 + VR1 + V0 + V0 + EOL + "0" +
                            V0 + V0 + V0 + V0,
                        10, 3, JPM_FAX_MODE_T4_2D);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows, (Runs{{2, 3, 3, 2}, {2, 4, 2, 2}, {2, 4, 2, 2}}));

    // An EOL inside a two-dimensional row ends it, completed in white. An extension code
    // completes its row in white too, and the next row starts at the next EOL.
    r = DecodeBits(EOL + "1" + W2 + B3 + W3 + B2 + EOL + "0" + V0 + EOL + "0" + V0 + EXT2D + "111" +
                       "1011" + EOL + "1" + W10,
                   10, 4, JPM_FAX_MODE_T4_2D);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows, (Runs{{2, 3, 3, 2}, {2, 0, 8}, {2, 0, 8}, {10}}));
}

// Every code is checked against the row; what would leave the row gives kJPM_FaxDecBadCode, after
// the rows before it were delivered.
TEST(FaxDecoderRows, CodesThatLeaveTheRowAreRejected) {
    struct Case {
        const char *what;
        std::string bits;
        uint32_t width, mode;
        size_t rows_before;
    } cases[] = {
        {"1-D run past the width", EOL + W12, 10, JPM_FAX_MODE_T4_1D, 0},
        {"make-up codes past the width", EOL + W64 + W64, 100, JPM_FAX_MODE_T4_1D, 0},
        {"one make-up code past the width", EOL + W128, 100, JPM_FAX_MODE_T4_1D, 0},
        {"black run past the width", EOL + W8 + B3, 10, JPM_FAX_MODE_T4_1D, 0},
        {"vertical mode beyond the width", VR1, 10, JPM_FAX_MODE_T6, 0},
        {"vertical mode before pixel 0", H + W2 + B3 + V0 + VL3, 10, JPM_FAX_MODE_T6, 1},
        {"vertical mode before a0", H + W2 + B1 + V0 + V0 + VL3, 10, JPM_FAX_MODE_T6, 1},
        {"horizontal runs past the width", H + W8 + B3, 10, JPM_FAX_MODE_T6, 0},
        {"T.4 2-D horizontal runs past the width", EOL + "0" + H + W8 + B3, 10, JPM_FAX_MODE_T4_2D,
         0},
        {"EOL inside a T.6 horizontal pair", H + W2 + EOL, 10, JPM_FAX_MODE_T6, 0},
        // T.6 has no EOL: seven 0 bits are the end of the page only as a whole EOFB.
        {"T.6 rows each filled to a byte", V0 + "0000000" + V0 + "0000000" + V0, 10,
         JPM_FAX_MODE_T6, 1},
        {"T.6 half an EOFB", V0 + V0 + EOL + V0, 10, JPM_FAX_MODE_T6, 2},
        {"T.6 EOFB with a bad second EOL", V0 + EOL + "000000000011", 10, JPM_FAX_MODE_T6, 1},
        {"T.6 data that end before the height", V0 + V0, 10, JPM_FAX_MODE_T6, 2},
        {"T.6 EOFB inside a row", V0 + H + W2 + B3 + EOL + EOL, 10, JPM_FAX_MODE_T6, 1},
        {"nine 0 bits and a 1 for a white run", EOL + "0000000001" + "1111", 10, JPM_FAX_MODE_T4_1D,
         0},
        {"ten 0 bits and a 1 for a white run", EOL + "00000000001" + "1111", 10, JPM_FAX_MODE_T4_1D,
         0},
        {"nine 0 bits and a 1 for a black run", EOL + W0 + "0000000001" + "1111", 10,
         JPM_FAX_MODE_T4_1D, 0},
        {"one-dimensional extension", EOL + EXT1D + "111" + "1111", 10, JPM_FAX_MODE_T4_1D, 0},
        {"more runs than the row holds",
         EOL +
             [] {
                 std::string s;
                 for (int i = 0; i < 10; ++i) s += W0 + B0;
                 return s;
             }(),
         4, JPM_FAX_MODE_T4_1D, 0},
        {"bad code in a row without EOL", W12, 10, JPM_FAX_MODE_T4_1D_NO_EOL, 0},
    };
    for (const Case &c : cases) {
        auto r = DecodeBits(c.bits, c.width, 5, c.mode);
        EXPECT_EQ(r.rc, kJPM_FaxDecBadCode) << c.what;
        EXPECT_EQ(r.rows.size(), c.rows_before) << c.what;
    }
}

TEST(FaxDecoderEnds, WhereTheDecodingEnds) {
    // T.6: a whole EOFB in front of a row or an extension code ends the page with 0; the row
    // under way at an extension code is not delivered.
    auto r = DecodeBits(V0 + V0 + EOL + EOL, 10, 5, JPM_FAX_MODE_T6);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows.size(), 2u);
    r = DecodeBits(V0 + EXT2D + "111", 10, 5, JPM_FAX_MODE_T6);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows.size(), 1u);
    // RTC ends a T.4 page, one-dimensional or two-dimensional (where each EOL has its tag).
    r = DecodeBits(EOL + W10 + EOL + EOL + EOL + EOL + EOL + EOL + EOL + W10, 10, 5,
                   JPM_FAX_MODE_T4_1D);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows.size(), 1u);
    std::string rtc;
    for (int i = 0; i < 6; ++i) rtc += EOL + "1";
    r = DecodeBits(EOL + "1" + W10 + rtc + W10, 10, 5, JPM_FAX_MODE_T4_2D);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows.size(), 1u);
    // A stream that ends after an EOL has no row behind it.
    r = DecodeBits(EOL + W10 + EOL, 10, 5, JPM_FAX_MODE_T4_1D);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows.size(), 1u);
    // Rows without EOL end with the data.
    r = DecodeBits(Padded(W10) + Padded(W4 + B3 + W3), 10, 5, JPM_FAX_MODE_T4_1D_NO_EOL);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.rows, (Runs{{10}, {4, 3, 3}}));
}

// Height 0 asks for the EOL count: an EOL in front of every row and RTC at the end, with any
// amount of fill before each EOL, or no RTC (as the encoder writes), all give the row count.
TEST(FaxDecoderEolCount, CountsTheRows) {
    const Bitmap bm = NoisePage(300, 12, 11, 0.2);
    for (uint32_t mode : {JPM_FAX_MODE_T4_1D, JPM_FAX_MODE_T4_2D}) {
        const bool tagged = mode == JPM_FAX_MODE_T4_2D;
        for (size_t fill : {0, 1, 3}) {
            // Each row coded on its own (EOL, tag, one-dimensional row, fill to the byte),
            // with `fill` zero bytes in front of its EOL.
            Bytes stream;
            for (uint32_t y = 0; y < bm.height; ++y) {
                Bitmap row;
                row.Resize(bm.width, 1);
                std::copy(bm.row(y), bm.row(y) + bm.stride(), row.row(0));
                auto one = faxtest::Encode(row, mode);
                ASSERT_EQ(one.rc, 0);
                stream.insert(stream.end(), fill, 0);
                stream.insert(stream.end(), one.bytes.begin(), one.bytes.end());
            }
            for (bool rtc : {false, true}) {
                Bytes coded = stream;
                if (rtc) {
                    std::string bits;
                    for (int i = 0; i < 6; ++i) bits += EOL + (tagged ? "1" : "");
                    const Bytes tail = FromBits(bits);
                    coded.insert(coded.end(), tail.begin(), tail.end());
                }
                auto run = Decode(Arrange(coded), bm.width, 0, mode);
                EXPECT_EQ(run.rc, 0);
                EXPECT_EQ(run.height, bm.height)
                    << "mode " << mode << " fill " << fill << " rtc " << rtc;
                EXPECT_EQ(sbtest::CompareExact(run.page, bm), "")
                    << "mode " << mode << " fill " << fill;
            }
        }
    }
    // Data without any EOL hold no row.
    auto none = Decode(Arrange(FromBits(W10 + W10)), 10, 0, JPM_FAX_MODE_T4_1D);
    EXPECT_EQ(none.rc, kJPM_FaxDecNoRows);
    // Rows without EOL cannot be counted.
    none = Decode(Arrange(FromBits(Padded(W10))), 10, 0, JPM_FAX_MODE_T4_1D_NO_EOL);
    EXPECT_EQ(none.rc, kJPM_FaxDecNoRows);
}

// The checks in their order: coded length, width, height (T.6 or the EOL count), callbacks,
// mode.
TEST(FaxDecoderChecks, OrderOfTheChecks) {
    const Bytes coded = Arrange(FromBits(EOL + W10));
    struct Case {
        const char *what;
        void (*change)(JPM_Fax_Decoder &);
        int rc;
    } cases[] = {
        {"length 0, nothing else set",
         [](JPM_Fax_Decoder &d) { d = JPM_Fax_Decoder{}, d.coded_data = d.coded_data; },
         kJPM_FaxDecNoData},
        {"length 0", [](JPM_Fax_Decoder &d) { d.coded_length = 0, d.row_callback = nullptr; },
         kJPM_FaxDecNoData},
        {"no data", [](JPM_Fax_Decoder &d) { d.coded_data = nullptr; }, kJPM_FaxDecNoData},
        {"height 0 in T.6", [](JPM_Fax_Decoder &d) { d.height = 0, d.mode = 1, d.free = nullptr; },
         kJPM_FaxDecNoRows},
        {"no row callback", [](JPM_Fax_Decoder &d) { d.row_callback = nullptr, d.mode = 9; },
         kJPM_FaxDecNoCallback},
        {"no alloc callback", [](JPM_Fax_Decoder &d) { d.alloc = nullptr; }, kJPM_FaxDecNoCallback},
        {"no free callback", [](JPM_Fax_Decoder &d) { d.free = nullptr; }, kJPM_FaxDecNoCallback},
        {"mode 0", [](JPM_Fax_Decoder &d) { d.mode = 0; }, kJPM_FaxDecBadMode},
        {"mode 5", [](JPM_Fax_Decoder &d) { d.mode = 5; }, kJPM_FaxDecBadMode},
    };
    for (const Case &c : cases) {
        faxtest::DecodeRun run;
        sbtest::CountingAllocator alloc;
        JPM_Fax_Decoder d = faxtest::DecoderFor(coded, 10, 1, JPM_FAX_MODE_T4_1D, run, alloc);
        c.change(d);
        EXPECT_EQ(JPM_Fax_Decode_Page(&d), c.rc) << c.what;
        EXPECT_EQ(alloc.allocations(), 0u) << c.what;
        EXPECT_TRUE(run.rows_delivered.empty()) << c.what;
    }
    // Width 0 stands for 1728, written back into the record.
    const Bitmap bm = NoisePage(1728, 5, 12, 0.1);
    auto mh = faxtest::Encode(bm, JPM_FAX_MODE_T4_1D);
    auto run = Decode(Arrange(mh.bytes), 0, 5, JPM_FAX_MODE_T4_1D);
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.width, 1728u);
    EXPECT_EQ(sbtest::CompareExact(run.page, bm), "");
}

TEST(FaxDecoderFailures, RowCallbackResultEndsTheDecoding) {
    const Bitmap bm = NoisePage(90, 8, 13);
    for (uint32_t mode : {JPM_FAX_MODE_T6, JPM_FAX_MODE_T4_2D, JPM_FAX_MODE_T4_1D}) {
        const Bytes coded = Arrange(faxtest::Encode(bm, mode).bytes);
        for (int result : {-3, 1, 2, 3, 99}) {
            auto run = Decode(coded, bm.width, bm.height, mode, 2, result);
            EXPECT_EQ(run.rc, result) << "mode " << mode;
            EXPECT_EQ(run.rows_delivered, (std::vector<uint32_t>{0, 1, 2})) << "mode " << mode;
        }
    }
    const Bytes rle = Arrange(LibtiffCoded(bm, COMPRESSION_CCITTRLE, 0));
    auto run = Decode(rle, bm.width, bm.height, JPM_FAX_MODE_T4_1D_NO_EOL, 2, 1);
    EXPECT_EQ(run.rc, 1);
    EXPECT_EQ(run.rows_delivered.size(), 3u);
}

TEST(FaxDecoderFailures, AllocationFailure) {
    const Bitmap bm = NoisePage(90, 8, 14);
    for (uint32_t mode : {JPM_FAX_MODE_T6, JPM_FAX_MODE_T4_2D, JPM_FAX_MODE_T4_1D}) {
        const Bytes coded = Arrange(faxtest::Encode(bm, mode).bytes);
        faxtest::DecodeRun run;
        run.page.width = bm.width;
        sbtest::CountingAllocator alloc;
        alloc.FailAt(1);
        JPM_Fax_Decoder d = faxtest::DecoderFor(coded, bm.width, bm.height, mode, run, alloc);
        EXPECT_EQ(JPM_Fax_Decode_Page(&d), kJPM_FaxDecNoMemory);
        EXPECT_TRUE(run.rows_delivered.empty());
        EXPECT_EQ(alloc.live_blocks(), 0u);
        EXPECT_EQ(alloc.allocations(), 1u) << "one block for the rows";
    }
    // A width whose rows need more than the allocation callback can be asked for.
    faxtest::DecodeRun run;
    sbtest::CountingAllocator alloc;
    const Bytes coded = Arrange(FromBits(V0));
    JPM_Fax_Decoder d = faxtest::DecoderFor(coded, 0x40000000u, 1, JPM_FAX_MODE_T6, run, alloc);
    EXPECT_EQ(JPM_Fax_Decode_Page(&d), kJPM_FaxDecNoMemory);
    EXPECT_EQ(alloc.allocations(), 0u);
}

// A stream cut anywhere decodes without reading past its end: the rows before the cut come out
// as coded, the decoding ends with 0 or kJPM_FaxDecBadCode, and at most the row the cut falls in
// differs.
TEST(FaxDecoderShortStreams, TruncatedStreams) {
    const Bitmap bm = NoisePage(120, 16, 15, 0.15);
    for (uint32_t mode : {JPM_FAX_MODE_T6, JPM_FAX_MODE_T4_2D, JPM_FAX_MODE_T4_1D}) {
        const Bytes full = faxtest::Encode(bm, mode).bytes;
        for (size_t cut = 1; cut < full.size(); ++cut) {
            // An exact-size copy, so that the sanitizer sees any read beyond the data.
            const Bytes coded = Arrange(Bytes(full.begin(), full.begin() + cut));
            auto run = Decode(coded, bm.width, bm.height, mode);
            ASSERT_TRUE(run.rc == 0 || run.rc == kJPM_FaxDecBadCode)
                << "mode " << mode << " cut " << cut;
            ASSERT_TRUE(run.runs_ok);
            ASSERT_LE(run.page.height, bm.height);
            for (uint32_t y = 0; y + 1 < run.page.height; ++y)
                ASSERT_TRUE(std::equal(bm.row(y), bm.row(y) + bm.stride(), run.page.row(y)))
                    << "mode " << mode << " cut " << cut << " row " << y;
        }
    }
}

TEST(FaxDecoderShortStreams, HeightAndTheDataEnd) {
    const Bitmap bm = NoisePage(64, 40, 16, 0.2);
    const Bytes t6 = faxtest::Encode(bm, JPM_FAX_MODE_T6).bytes;
    // The decoder stops after height rows and never reads the EOFB behind them.
    auto run = Decode(Arrange(t6), bm.width, 10, JPM_FAX_MODE_T6);
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.page.height, 10u);
    // A T.6 stream of fewer rows than the height ends at its EOFB with 0; the rows delivered
    // (checked against the record's count in Decode) tell the caller how many came.
    run = Decode(Arrange(t6), bm.width, 100, JPM_FAX_MODE_T6);
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(sbtest::CompareExact(run.page, bm), "");
    // Without its EOFB the same stream is damaged: its rows still arrive, then
    // kJPM_FaxDecBadCode.
    const Bytes no_eofb(t6.begin(), t6.end() - 3);
    run = Decode(Arrange(no_eofb), bm.width, 100, JPM_FAX_MODE_T6);
    EXPECT_EQ(run.rc, kJPM_FaxDecBadCode);
    EXPECT_EQ(run.page.height, 40u);
    // One byte of data: nothing but white rows or an end.
    for (int b = 0; b < 256; ++b) {
        for (uint32_t mode = 1; mode <= 4; ++mode) {
            auto one = Decode(Bytes{uint8_t(b)}, 5, 1000, mode);
            EXPECT_TRUE(one.rc == 0 || one.rc == kJPM_FaxDecBadCode) << b << " mode " << mode;
            EXPECT_LE(one.page.height, 8u) << b << " mode " << mode;
        }
    }
}

// The code tables are constant: decoders on two threads do not disturb each other.
TEST(FaxDecoderThreads, TwoDecodersAtOnce) {
    const Bitmap a = NoisePage(700, 200, 17, 0.3);
    const Bitmap b = RunsPage(3000, 100, 18);
    const Bytes ca = Arrange(faxtest::Encode(a, JPM_FAX_MODE_T6).bytes);
    const Bytes cb = Arrange(faxtest::Encode(b, JPM_FAX_MODE_T4_2D).bytes);
    faxtest::DecodeRun ra, rb;
    std::thread ta([&] {
        for (int i = 0; i < 5; ++i) ra = Decode(ca, a.width, a.height, JPM_FAX_MODE_T6);
    });
    std::thread tb([&] {
        for (int i = 0; i < 5; ++i) rb = Decode(cb, b.width, b.height, JPM_FAX_MODE_T4_2D);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(sbtest::CompareExact(ra.page, a), "");
    EXPECT_EQ(sbtest::CompareExact(rb.page, b), "");
}

}  // namespace
