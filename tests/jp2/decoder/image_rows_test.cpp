// The image driver and the row pipeline through the public calls: codestreams of
// opj_compress over a table of geometries and coding options against opj_decompress, the
// order and positions of delivered rows, stops by the abort and output callbacks, reduced
// decoding that never decodes unwanted resolutions, allocation failure at every point of an
// image, hostile geometry refused within the ceiling, and the malformed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "decoder_fixture.h"
#include "image_decoding.h"
#include "jp2/decoder/block_buffers.h"
#include "jp2/decoder/decompressor.h"

namespace {

using jp2test::ImageDecoder;
using jp2test::Plane;

struct Coding {
    const char *what;  // the path the row covers
    uint32_t width, height, channels;
    const char *options;
    bool lossy;
};

// Each row names what it exercises; all are compared with OpenJPEG, exact on the 5/3 path.
const Coding kCodings[] = {
    {"no levels: rows straight from the code-blocks", 37, 29, 1, "-n 1 -b 16,8", false},
    {"one level, grey", 37, 29, 1, "-n 2", false},
    {"six levels, odd origin, odd size", 61, 47, 1, "-n 6 -d 3,5", false},
    {"tiles with an offset and odd origin", 70, 53, 1, "-n 3 -t 24,20 -T 1,3 -d 5,7", false},
    {"several layers, RPCL, precincts", 64, 64, 1, "-n 3 -r 8,4,1 -p RPCL -c [16,16],[8,8]", false},
    {"precinct rows of several code-block rows", 61, 70, 1, "-n 3 -b 8,8 -c [32,32],[16,16]",
     false},
    {"code-block styles, small blocks", 45, 33, 1, "-n 2 -b 8,16 -M 63", false},
    {"colour with the reversible transform", 40, 30, 3, "-n 3", false},
    {"colour, PCRL, EPH and SOP", 40, 30, 3, "-n 2 -p PCRL -SOP -EPH", false},
    {"height 1 and width 1 tiles", 33, 17, 1, "-n 2 -t 32,16", false},
    {"region of interest", 48, 40, 1, "-n 3 -ROI c=0,U=3", false},
    {"9/7 without levels: the ring of four rows", 37, 29, 1, "-I -n 1 -b 16,8", true},
    {"9/7 grey, five levels", 70, 66, 1, "-I -n 5", true},
    {"9/7 tiles, odd origin, layers", 57, 61, 1, "-I -n 3 -t 20,24 -d 3,1 -r 20,5", true},
    {"9/7 colour with the irreversible transform", 48, 40, 3, "-I -n 3", true},
    {"9/7 code-block styles", 40, 36, 1, "-I -n 2 -b 16,8 -M 63", true},
    {"9/7 precinct rows, one code-block each", 57, 75, 1, "-I -n 3 -b 8,8 -c [16,16]", true},
};

std::vector<uint8_t> Coded(const Coding &c, const sbtest::TempDir &dir) {
    return jp2test::OpjCompress(dir, jp2test::NoiseImage(c.width, c.height, c.channels, 7),
                                c.options, "fixture");
}

void ExpectLike(ImageDecoder &dec, const std::vector<Plane> &theirs, bool lossy) {
    ASSERT_EQ(dec.planes().size(), theirs.size());
    EXPECT_EQ(dec.error, "");
    EXPECT_EQ(dec.Coverage(), "");
    for (size_t k = 0; k < theirs.size(); ++k) {
        const int64_t diff = jp2test::MaxDifference(dec.planes()[k], theirs[k]);
        ASSERT_GE(diff, 0) << "channel " << k;
        EXPECT_LE(diff, lossy ? 1 : 0)
            << "channel " << k << " " << jp2test::FirstDifference(dec.planes()[k], theirs[k]);
    }
}

TEST(ImageRows, CodingsAgainstOpenJpeg) {
    SB_REQUIRE_TOOL("opj_compress");
    SB_REQUIRE_TOOL("opj_decompress");
    sbtest::TempDir dir;
    for (const Coding &c : kCodings) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = Coded(c, dir);
        ASSERT_FALSE(bytes.empty());
        for (uint32_t s = 0; s <= 2; ++s) {
            SCOPED_TRACE("reduce " + std::to_string(s));
            ImageDecoder dec(bytes);
            ASSERT_EQ(dec.start_rc(), 0);
            JP2_Value levels = 0;
            ASSERT_EQ(JP2_Decompress_GetProp(dec.d(), JP2_PROP_LEVELS, &levels, 0, 0), 0);
            if (s > levels) break;  // OpenJPEG reduces only by dropping levels
            const std::vector<Plane> theirs = jp2test::OpenJpegPlanes(bytes, false, s);
            ASSERT_FALSE(theirs.empty());
            if (s)
                ASSERT_EQ(JP2_Decompress_SetProp(dec.d(), JP2_PROP_REDUCE, JP2_Value(1) << s), 0);
            ASSERT_EQ(dec.Decode(), 0);
            ExpectLike(dec, theirs, c.lossy);
        }
    }
}

// Rows of a tile, every channel, come before the next tile's; x and y are relative to the
// image origin; a second image delivers the same rows.
TEST(ImageRows, TileOrderPositionsAndRepeat) {
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    const std::vector<uint8_t> bytes = jp2test::OpjCompress(dir, jp2test::NoiseImage(40, 10, 3, 1),
                                                            "-n 2 -t 24,10 -d 4,0", "tiles");
    ASSERT_FALSE(bytes.empty());
    ImageDecoder dec(bytes);
    ASSERT_EQ(dec.start_rc(), 0);
    struct Seen {
        uint32_t channel, y, x, width;
    };
    static std::vector<Seen> seen;
    seen.clear();
    auto record = [](void *, uint32_t channel, uint32_t y, uint32_t x, uint32_t width,
                     JP2_Value) -> int32_t {
        seen.push_back({channel, y, x, width});
        return 0;
    };
    ASSERT_EQ(JP2_Decompress_SetProp(dec.d(), JP2_PROP_OUTPUT_CALLBACK,
                                     reinterpret_cast<JP2_Value>(+record)),
              0);
    ASSERT_EQ(JP2_Decompress_Image(dec.d()), 0);
    // The image starts at x 4: the first tile holds columns 4 to 23, the second 24 to 43.
    ASSERT_EQ(seen.size(), 2u * 3 * 10);
    for (size_t i = 0; i < seen.size(); ++i) {
        const bool second = i >= 30;
        EXPECT_EQ(seen[i].x, second ? 20u : 0u) << i;
        EXPECT_EQ(seen[i].width, 20u) << i;
        EXPECT_EQ(seen[i].channel, i % 3) << i;
        EXPECT_EQ(seen[i].y, (i % 30) / 3) << i;
    }
    const std::vector<Seen> first = seen;
    seen.clear();
    ASSERT_EQ(JP2_Decompress_Image(dec.d()), 0);
    EXPECT_EQ(seen.size(), first.size());
    ASSERT_EQ(dec.Decode(), 0);
    const std::vector<Plane> once = dec.planes();
    ASSERT_EQ(dec.Decode(), 0);
    for (size_t k = 0; k < once.size(); ++k) EXPECT_EQ(dec.planes()[k].v, once[k].v);
}

int32_t AbortAlways(JP2_Value) {
    return 1;
}

// Stops: no output callback, the abort callback, an output callback's own result; each leaves
// the decoder usable.
TEST(ImageRows, StopsLeaveTheDecoderUsable) {
    const std::vector<uint8_t> bytes = jp2test::Codestream::Minimal(16, 8).bytes;
    ImageDecoder dec(bytes);
    ASSERT_EQ(dec.start_rc(), 0);
    const uint64_t before = dec.alloc().allocations();
    EXPECT_EQ(JP2_Decompress_Image(dec.d()), JP2_ERR_NULL_POINTER);
    EXPECT_EQ(dec.alloc().allocations(), before) << "work done before the refusal";
    ASSERT_EQ(JP2_Decompress_SetProp(dec.d(), JP2_PROP_ABORT_CALLBACK,
                                     reinterpret_cast<JP2_Value>(AbortAlways)),
              0);
    EXPECT_EQ(dec.Decode(), JP2_ERR_ABORTED);
    EXPECT_EQ(dec.rows(), 0u);
    ASSERT_EQ(JP2_Decompress_SetProp(dec.d(), JP2_PROP_ABORT_CALLBACK, 0), 0);
    constexpr int32_t kOwnResult = 7;
    dec.StopAt(3, kOwnResult);
    EXPECT_EQ(dec.Decode(), kOwnResult);
    EXPECT_EQ(dec.rows(), 3u);
    dec.StopAt(0, 0);
    ASSERT_EQ(dec.Decode(), 0);
    EXPECT_EQ(dec.rows(), 8u);
    EXPECT_EQ(dec.Coverage(), "");
    for (int64_t v : dec.planes()[0].v) EXPECT_EQ(v, 128);  // an empty packet: mid-grey
}

// Code-blocks of resolutions that a reduction drops are never decoded.
TEST(ImageRows, UnwantedResolutionsAreNotDecoded) {
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    const std::vector<uint8_t> bytes =
        jp2test::OpjCompress(dir, jp2test::NoiseImage(64, 64, 1, 3), "-n 3 -b 8,8", "levels");
    ASSERT_FALSE(bytes.empty());
    ImageDecoder dec(bytes);
    ASSERT_EQ(dec.start_rc(), 0);
    ASSERT_EQ(dec.Decode(), 0);
    const uint64_t full = dec.d()->tier1_calls;
    // Blocks with passes by resolution, from a pass like the full decode's (whose records went
    // with its tile).
    ASSERT_EQ(JP2_Decompress_PacketPass(dec.d()), 0);
    uint64_t by_resolution[4] = {};
    JP2_TileComponent *tc = &dec.d()->image->tiles[0].components[0];
    for (uint32_t r = 0; r <= tc->levels; ++r) {
        JP2_Resolution *res = &tc->resolutions[r];
        for (uint64_t p = 0; p < JP2_Resolution_PrecinctCount(res); ++p)
            for (uint32_t b = 0; b < res->band_count; ++b) {
                const JP2_Band &band = res->precincts[p].bands[b];
                for (uint64_t j = 0; j < JP2_Band_CodeBlockCount(&band) && band.block_records; ++j)
                    by_resolution[r] += band.block_records[j] && band.block_records[j]->pass_count;
            }
    }
    EXPECT_EQ(full, by_resolution[0] + by_resolution[1] + by_resolution[2] + by_resolution[3]);
    // Two levels: a factor 2 keeps resolutions 0 and 1, a factor 4 only resolution 0.
    const uint64_t kept[] = {by_resolution[0] + by_resolution[1], by_resolution[0]};
    for (uint32_t s = 1; s <= 2; ++s) {
        const uint64_t before = dec.d()->tier1_calls;
        ASSERT_EQ(JP2_Decompress_SetProp(dec.d(), JP2_PROP_REDUCE, JP2_Value(1) << s), 0);
        ASSERT_EQ(dec.Decode(), 0);
        EXPECT_EQ(dec.d()->tier1_calls - before, kept[s - 1]) << "reduce " << s;
        EXPECT_EQ(dec.Coverage(), "");
    }
}

// Every allocation of an image fails in turn: the out-of-memory code, nothing left behind, and
// the next image succeeds.
TEST(ImageRows, AllocationFailureAtEveryPoint) {
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    const std::vector<uint8_t> bytes =
        jp2test::OpjCompress(dir, jp2test::NoiseImage(40, 30, 3, 5), "-I -n 2 -t 24,16", "alloc");
    ASSERT_FALSE(bytes.empty());
    ImageDecoder dec(bytes);
    ASSERT_EQ(dec.start_rc(), 0);
    ASSERT_EQ(dec.Decode(), 0);
    const std::vector<Plane> good = dec.planes();
    const size_t live = dec.alloc().live_blocks();
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        dec.alloc().ResetCounters();
        dec.alloc().FailAt(n);
        const int32_t rc = dec.Decode();
        dec.alloc().FailAt(0);
        EXPECT_EQ(dec.alloc().live_blocks(), live);
        if (dec.alloc().failures() == 0) {
            EXPECT_EQ(rc, 0);
            break;
        }
        EXPECT_EQ(rc, JP2_ERR_NO_MEMORY);
        ASSERT_EQ(dec.Decode(), 0);
        for (size_t k = 0; k < good.size(); ++k) ASSERT_EQ(dec.planes()[k].v, good[k].v);
    }
}

// A band's code-blocks are read row after row, so the code-block buffers of a tile follow its
// width: eight times the precinct rows take no more.
TEST(ImageRows, CodeBlockBuffersFollowTheWidth) {
    auto area = [](uint32_t height) {
        jp2test::Codestream cs;
        cs.Soc().Siz(256, height).Cod(0, 1, 2, 4, 4, 0, 1, 1, {0x66, 0x66, 0x66}).Qcd(2);
        cs.Sot(0).Sod({0}).Eoc();
        jp2test::OpenedDecoder dec(cs.bytes);
        EXPECT_EQ(dec.rc(), 0);
        EXPECT_EQ(dec.Pass(), 0);
        EXPECT_EQ(JP2_Decode_AllocBlockBuffers(dec.d(), 0), 0);
        const uint64_t bytes = dec.image()->tiles[0].block_area_bytes;
        EXPECT_EQ(JP2_Decode_FreeBlockBuffers(dec.d(), 0), 0);
        return bytes;
    };
    const uint64_t short_tile = area(256);
    EXPECT_GT(short_tile, 0u);
    EXPECT_EQ(area(2048), short_tile);
}

// 32 levels at an odd y0 just below 2^32: almost 2^32 lead-in rows before the first, refused
// within the ceiling rather than allocated.
TEST(ImageRows, ThirtyTwoLevelsAtAnOddOriginRefused) {
    constexpr uint32_t kLevels = 32;
    constexpr uint32_t kY0 = 0xFFFFFFFDu;
    jp2test::Codestream cs;
    cs.Soc().Siz(8, kY0 + 2, 1, 8, 8, kY0 + 2, 0, kY0).Cod(0, 1, kLevels).Qcd(kLevels);
    cs.Sot(0).Sod({0x00}).Eoc();
    ImageDecoder dec(cs.bytes);
    ASSERT_EQ(dec.start_rc(), 0);
    EXPECT_EQ(dec.Decode(), JP2_ERR_LIMIT);
    EXPECT_EQ(dec.rows(), 0u);
}

// What each malformed file gets: Start's code, and Image's when Start succeeds (0: the image
// decodes as far as its data go).
struct Malformed {
    const char *name;
    int32_t start, image;
};

const Malformed kMalformed[] = {
    {"0290cb77c5df21828fa74cf2ab2c84d8.SIGFPE.d25.31.jp2", JP2_ERR_SYNTAX, 0},
    {"147af3f1083de4393666b7d99b01b58b_signal_sigsegv_130c531_6155_5136.jp2",
     JP2_ERR_PCLR_WITHOUT_CMAP, 0},
    {"1851.pdf.SIGSEGV.ce9.948.jp2", JP2_ERR_COMPONENT_COUNT, 0},
    {"2236.pdf.SIGSEGV.398.1376.jp2", 0, 0},
    {"26ccf3651020967f7778238ef5af08af.SIGFPE.d25.527.jp2", JP2_ERR_SYNTAX, 0},
    {"2977.pdf.asan.67.2198.jp2", JP2_ERR_SYNTAX, 0},
    {"4149.pdf.SIGSEGV.cf7.3501.jp2", JP2_ERR_CHANNEL_DEFS, 0},
    {"451.pdf.SIGSEGV.5b5.3723.jp2", JP2_ERR_CHANNEL_MAP, 0},
    {"451.pdf.SIGSEGV.f4c.3723.jp2", JP2_ERR_CHANNEL_MAP, 0},
    {"broken2.jp2", JP2_ERR_SYNTAX, 0},
    {"broken4.jp2", JP2_ERR_SYNTAX, 0},
    {"edf_c2_1000290.jp2", JP2_ERR_SYNTAX, 0},
    {"edf_c2_1000691.jp2", 0, 0},
    {"edf_c2_1002767.jp2", JP2_ERR_SYNTAX, 0},
    {"edf_c2_101463.jp2", JP2_ERR_ORIGIN, 0},
    {"edf_c2_1103421.jp2", 0, 0},
    {"edf_c2_1377017.jp2", JP2_ERR_SYNTAX, 0},
    {"edf_c2_1674177.jp2", JP2_ERR_SHORT_STREAM, 0},
    {"edf_c2_225881.jp2", JP2_ERR_SYNTAX, 0},
    {"gdal_fuzzer_check_comp_dx_dy.jp2", JP2_ERR_SYNTAX, 0},
    {"gdal_fuzzer_unchecked_numresolutions.jp2", JP2_ERR_SYNTAX, 0},
    {"issue1472-bigloop.j2k", JP2_ERR_LIMIT, 0},
    {"issue362-2863.jp2", JP2_ERR_SYNTAX, 0},
    {"issue362-2894.jp2", JP2_ERR_COMPONENT_COUNT, 0},
    {"issue363-4740.jp2", 0, 0},
    {"issue364-38.jp2", JP2_ERR_SYNTAX, 0},
    {"issue390.jp2", 0, 0},
    {"issue393.jp2", JP2_ERR_SYNTAX, 0},
    {"issue397.jp2", 0, 0},
    {"issue408.jp2", JP2_ERR_SYNTAX, 0},
    {"issue418.jp2", JP2_ERR_BIT_DEPTH, 0},
    {"issue427-illegal-tile-offset.jp2", JP2_ERR_ORIGIN, 0},
    {"issue429.jp2", JP2_ERR_SYNTAX, 0},
    {"issue475.jp2", JP2_ERR_SYNTAX, 0},
    {"issue495.jp2", JP2_ERR_SYNTAX, 0},
    {"issue733.jp2", JP2_ERR_CHANNEL_DEFS, 0},
    {"issue775-2.j2k", 0, 0},
    {"issue820.jp2", JP2_ERR_SHORT_STREAM, 0},
    {"issue826.jp2", JP2_ERR_SYNTAX, 0},
    {"jpylyzer-bitwiser-codestreamheader-corrupted-ysiz-11208.jp2", JP2_ERR_SYNTAX, 0},
    {"jpylyzer-bitwiser-icc-corrupted-tagcount-1911.jp2", 0, 0},
    {"jpylyzer-data_missing_in_last_tilepart.jp2", 0, 0},
    {"jpylyzer-height_image_header_damaged.jp2", 0, 0},
    {"jpylyzer-is_jpeg.jp2", JP2_ERR_COMPONENT_COUNT, 0},
    {"jpylyzer-signature_corrupted.jp2", JP2_ERR_COMPONENT_COUNT, 0},
    {"jpylyzer-truncated_at_byte_5000.jp2", 0, 0},
    {"mem-b2ace68c-1381.jp2", JP2_ERR_SYNTAX, 0},
    {"pillow-crash-4fb027452e6988530aa5dabee76eecacb3b79f8a.j2k", 0, 0},
    {"pillow-crash-ccca68ff40171fdae983d924e127a721cab2bd50.j2k", 0, 0},
    {"pillow-invalid_header_length.jp2", JP2_ERR_RES_BOX, 0},
    {"pillow-not_enough_data.jp2", JP2_ERR_SYNTAX, 0},
    {"tnsot_zero_missing_eoc.jp2", 0, 0},
};

// Every malformed file gets its code from Start or Image, never a crash, a read past the input
// or a leak (the helper checks), and End is clean.
TEST(ImageRows, MalformedFilesDecodeOrRefuseCleanly) {
    SB_REQUIRE_TESTDATA();
    const std::string dir = sbtest::TestDataPath("j2k/malformed");
    const std::vector<std::string> names = jp2test::FilesIn(dir);
    EXPECT_EQ(names.size(), std::size(kMalformed));
    for (const Malformed &m : kMalformed) {
        SCOPED_TRACE(m.name);
        ImageDecoder dec(sbtest::ReadFileBytes(dir + "/" + m.name));
        EXPECT_EQ(dec.start_rc(), m.start);
        if (dec.start_rc() != 0) continue;
        EXPECT_EQ(dec.Decode(), m.image);
        EXPECT_EQ(dec.error, "");
    }
}

}  // namespace

namespace {

// The 1:1 planes of a fixture, and the same decoder's planes at a scale.
struct Scaled {
    std::vector<Plane> full, scaled;
};

Scaled DecodeAt(const std::vector<uint8_t> &bytes, int32_t property, JP2_Value factor) {
    Scaled out;
    ImageDecoder dec(bytes);
    EXPECT_EQ(dec.start_rc(), 0);
    EXPECT_EQ(dec.Decode(), 0);
    out.full = dec.planes();
    EXPECT_EQ(JP2_Decompress_SetProp(dec.d(), property, factor), 0);
    EXPECT_EQ(dec.Decode(), 0);
    EXPECT_EQ(dec.Coverage(), "");
    out.scaled = dec.planes();
    return out;
}

// Expansion by f: linear interpolation between rows and columns, with truncating division,
// the last row and column repeated.
TEST(ImageRows, ExpandInterpolatesLinearly) {
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    for (const uint32_t height : {1u, 9u}) {
        SCOPED_TRACE("height " + std::to_string(height));
        const std::vector<uint8_t> bytes = jp2test::OpjCompress(
            dir, jp2test::NoiseImage(13, height, 1, 2), height > 1 ? "-n 2" : "-n 1", "expand");
        ASSERT_FALSE(bytes.empty());
        constexpr int64_t f = 2;
        const Scaled s = DecodeAt(bytes, JP2_PROP_EXPAND, f);
        const Plane &p = s.full[0], &e = s.scaled[0];
        ASSERT_EQ(e.width, p.width * f);
        ASSERT_EQ(e.height, p.height * f);
        for (uint32_t y = 0; y < e.height; ++y) {
            const uint32_t y0 = y / f, y1 = std::min(y0 + 1, p.height - 1);
            const int64_t j = y % f;
            for (uint32_t x = 0; x < e.width; ++x) {
                const uint32_t x0 = x / f, x1 = std::min(x0 + 1, p.width - 1);
                const int64_t m = x % f;
                const int64_t a = p.at(x0, y0) + (p.at(x0, y1) - p.at(x0, y0)) * j / f;
                const int64_t b = p.at(x1, y0) + (p.at(x1, y1) - p.at(x1, y0)) * j / f;
                const int64_t want = x0 + 1 < p.width ? a + m * (b - a) / f : a;
                ASSERT_EQ(e.at(x, y), want) << x << "," << y;
            }
        }
    }
}

// Reduction past the levels: every level dropped, the rest a box mean of the LL samples at
// multiples of 2^L (truncating); within the levels each output is one synthesised sample.
TEST(ImageRows, ReduceAveragesWhatLevelsCannotDrop) {
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    // One level, 2 x 1 cells of the LL band per output for a factor 4.
    const std::vector<uint8_t> bytes =
        jp2test::OpjCompress(dir, jp2test::NoiseImage(30, 21, 1, 4), "-n 2", "reduce");
    ASSERT_FALSE(bytes.empty());
    constexpr uint32_t t = 4, c = 2;
    const Scaled low = DecodeAt(bytes, JP2_PROP_REDUCE, c);
    const Scaled s = DecodeAt(bytes, JP2_PROP_REDUCE, t);
    const Plane &ll = low.scaled[0], &r = s.scaled[0];
    ASSERT_EQ(r.width, (30 + t - 1) / t);
    ASSERT_EQ(r.height, (21 + t - 1) / t);
    // Per output row a running mean over the used band rows of each cell's column mean.
    for (uint32_t y = 0; y < r.height; ++y) {
        for (uint32_t x = 0; x < r.width; ++x) {
            int64_t out = 0, j = 0;
            for (uint32_t yy = y * (t / c); yy < std::min(ll.height, (y + 1) * (t / c));
                 ++yy, ++j) {
                int64_t sum = 0, n = 0;
                for (uint32_t xx = x * (t / c); xx < std::min(ll.width, (x + 1) * (t / c)); ++xx)
                    sum += ll.at(xx, yy), ++n;
                out = (out * j + sum / n) / (j + 1);
            }
            ASSERT_EQ(r.at(x, y), out) << x << "," << y;
        }
    }
}

}  // namespace

namespace {

// A code-block of 31 magnitude planes (the most a band may have) coding random bytes: the
// coefficients reach 2^31, and every sum, shift and conversion after Tier-1 must stay defined
// (the sanitizer build checks); both filters, with and without a level.
TEST(ImageRows, ThirtyOnePlaneCoefficientsStayDefined) {
    constexpr uint32_t kGuard = 2, kExponent = 30;  // Mb = 2 + 30 - 1 = 31
    // Present, included, no missing plane, 10 passes, Lblock 3: a 6-bit length of 40 bytes.
    const std::vector<uint8_t> header = {0xFE, 0x45, 0x00};
    constexpr uint32_t kBody = 40;
    std::mt19937 rng(31);
    for (const uint32_t filter : {1u, 0u}) {
        for (const uint32_t levels : {0u, 1u}) {
            SCOPED_TRACE("filter " + std::to_string(filter) + " levels " + std::to_string(levels));
            std::vector<uint8_t> packets = header;
            for (uint32_t i = 0; i < kBody; ++i) packets.push_back(uint8_t(rng() % 0xFF));
            for (uint32_t r = 0; r < levels; ++r) packets.push_back(0x00);  // empty packets
            jp2test::Codestream cs;
            cs.Soc().Siz(8, 8).Cod(0, 1, levels, 4, 4, 0, filter).Qcd(levels, kGuard, kExponent);
            cs.Sot(0).Sod(packets).Eoc();
            ImageDecoder dec(cs.bytes);
            ASSERT_EQ(dec.start_rc(), 0);
            EXPECT_EQ(dec.Decode(), 0);
            EXPECT_EQ(dec.Coverage(), "");
            EXPECT_GT(dec.d()->tier1_calls, 0u);
        }
    }
}

}  // namespace

namespace {

// Channel definitions that reverse the colours of a codestream under the component transform:
// components 0 to 2 are still produced in order and transformed together, and each lands
// under the output channel that names it.
TEST(ImageRows, ReorderedChannelsUnderTheTransform) {
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    for (const char *options : {"-n 3", "-I -n 3"}) {
        SCOPED_TRACE(options);
        const std::vector<uint8_t> cs =
            jp2test::OpjCompress(dir, jp2test::NoiseImage(24, 18, 3, 6), options, "mct");
        ASSERT_FALSE(cs.empty());
        ImageDecoder bare(cs);
        ASSERT_EQ(bare.start_rc(), 0);
        ASSERT_EQ(bare.Decode(), 0);
        jp2test::Jp2 file;
        file.nc = 3;
        std::vector<uint8_t> colr = jp2test::Bytes({1, 0, 0, 0, 0, 0, 16});  // enumerated sRGB
        jp2test::Jp2::Box(file.children, "colr", colr);
        // Channel c is colour 3 - c.
        jp2test::Jp2::Box(file.children, "cdef", jp2test::Bytes({0, 3, 0, 0, 0, 0, 0, 3, 0, 1,
                                                                 0, 0, 0, 2, 0, 2, 0, 0, 0, 1}));
        ImageDecoder reordered(file.Make(cs));
        ASSERT_EQ(reordered.start_rc(), 0);
        ASSERT_EQ(reordered.Decode(), 0);
        EXPECT_EQ(reordered.Coverage(), "");
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(reordered.planes()[k].v, bare.planes()[2 - k].v) << "output channel " << k;
    }
}

}  // namespace
