// Habits of other writers in the coding segments of tile-part headers and in COM segments:
// a stream made by opj_compress with its tile-parts split by resolution, edited by the test, and
// decoded against opj_decompress where the edit leaves a stream it decodes; each refusal with
// its exact code from both the image and the information pass. Then the two sample files that
// showed the faults.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decoder_fixture.h"
#include "image_decoding.h"
#include "packet_rewriter.h"

namespace {

using jp2test::ImageDecoder;
using jp2test::Plane;

constexpr uint32_t kMarkerCod = 0xFF52, kMarkerCoc = 0xFF53, kMarkerQcd = 0xFF5C;
constexpr uint32_t kMarkerSod = 0xFF93, kMarkerEoc = 0xFFD9;
constexpr size_t kCodStyleByte = 12;   // marker, Lcod, Scod, SGcod (4), levels, xcb, ycb
constexpr uint8_t kHtStyleBit = 0x40;  // the HT block coder of a later part
constexpr uint8_t kReservedStyleBit = 0x80;
constexpr size_t kSotPsot = 6;

// The whole marker segment `code` of a header (empty when absent).
std::vector<uint8_t> SegmentOf(const std::vector<uint8_t> &header, uint32_t code) {
    for (size_t p = 2; p + 4 <= header.size(); p += 2 + jp2test::Get16(header, p + 2))
        if (jp2test::Get16(header, p) == code)
            return {header.begin() + long(p),
                    header.begin() + long(p + 2 + jp2test::Get16(header, p + 2))};
    return {};
}

// The COC for component 0 that says what the main COD says.
std::vector<uint8_t> CocOf(const std::vector<uint8_t> &cod) {
    std::vector<uint8_t> coc;
    jp2test::Put16(coc, kMarkerCoc);
    const std::vector<uint8_t> spcod(cod.begin() + 9, cod.end());
    jp2test::Put16(coc, uint32_t(spcod.size() + 4));
    coc.push_back(0);              // component 0
    coc.push_back(cod[4] & 0x01);  // Scoc: precincts as in Scod
    coc.insert(coc.end(), spcod.begin(), spcod.end());
    return coc;
}

// The stream rebuilt with `extra(tile, part of the tile)` appended to each tile-part header.
using Extra = std::function<std::vector<uint8_t>(uint32_t tile, uint32_t part)>;
std::vector<uint8_t> WithSegments(const jp2test::SplitStream &split,
                                  const std::vector<uint8_t> &stream, const Extra &extra) {
    std::vector<uint8_t> out = split.main;
    std::vector<uint32_t> seen(65536, 0);
    for (const jp2test::TilePart &tp : split.parts) {
        std::vector<uint8_t> part = tp.header;
        const std::vector<uint8_t> add = extra(tp.tile, seen[tp.tile]++);
        part.insert(part.end(), add.begin(), add.end());
        jp2test::Put16(part, kMarkerSod);
        part.insert(part.end(), stream.begin() + long(tp.data), stream.begin() + long(tp.end));
        const uint32_t psot = uint32_t(part.size());
        for (size_t i = 0; i < 4; ++i) part[kSotPsot + i] = uint8_t(psot >> (24 - 8 * i));
        out.insert(out.end(), part.begin(), part.end());
    }
    jp2test::Put16(out, kMarkerEoc);
    return out;
}

// A 5/3 colour stream of four tiles, each in several tile-parts (split by resolution).
struct Base {
    std::vector<uint8_t> stream;
    jp2test::SplitStream split;
    std::vector<uint8_t> cod, qcd;
};

const Base &B() {
    static Base base = [] {
        Base b;
        sbtest::TempDir dir;
        b.stream = jp2test::OpjCompress(dir, jp2test::NoiseImage(96, 80, 3, 7),
                                        "-t 48,40 -n 3 -TP R -r 8,2,1", "base");
        if (b.stream.empty() || !jp2test::Split(b.stream, &b.split, false)) return b;
        b.cod = SegmentOf(b.split.main, kMarkerCod);
        b.qcd = SegmentOf(b.split.main, kMarkerQcd);
        return b;
    }();
    return base;
}

std::vector<uint8_t> Changed(std::vector<uint8_t> segment, size_t at, uint8_t bits) {
    segment[at] ^= bits;
    return segment;
}

struct Row {
    const char *name;  // the writer's habit the row covers
    Extra extra;
    int32_t start, image;  // expected results of Start and of Image (and GetInformation)
};

const Row kRows[] = {
    // The fault of db11217111510058.jp2: the main COD and QCD repeated in every tile-part.
    {"cod_qcd_repeated_in_every_tile_part",
     [](uint32_t, uint32_t) {
         std::vector<uint8_t> s = B().cod;
         s.insert(s.end(), B().qcd.begin(), B().qcd.end());
         return s;
     },
     0, 0},
    {"coc_restating_the_cod_in_a_later_tile_part",
     [](uint32_t, uint32_t part) { return part == 1 ? CocOf(B().cod) : std::vector<uint8_t>{}; }, 0,
     0},
    {"rgn_of_no_shift_in_a_later_tile_part",
     [](uint32_t, uint32_t part) {
         return part == 2 ? jp2test::Bytes({0xFF, 0x5E, 0, 5, 1, 0, 0}) : std::vector<uint8_t>{};
     },
     0, 0},
    // A later tile-part that would change what earlier packets were read with.
    {"cod_with_other_layers_in_a_later_tile_part",
     [](uint32_t tile, uint32_t part) {
         return tile == 1 && part == 1 ? Changed(B().cod, 7, 0x01) : std::vector<uint8_t>{};
     },
     0, JP2_ERR_SYNTAX},
    {"qcd_with_other_guard_bits_in_a_later_tile_part",
     [](uint32_t tile, uint32_t part) {
         return tile == 2 && part == 2 ? Changed(B().qcd, 4, 0x20) : std::vector<uint8_t>{};
     },
     0, JP2_ERR_SYNTAX},
    {"rgn_shifting_in_a_later_tile_part",
     [](uint32_t, uint32_t part) {
         return part == 1 ? jp2test::Bytes({0xFF, 0x5E, 0, 5, 0, 0, 3}) : std::vector<uint8_t>{};
     },
     0, JP2_ERR_SYNTAX},
    // Code-block styles outside Part 1, wherever they appear.
    {"ht_style_in_the_first_tile_part_cod",
     [](uint32_t tile, uint32_t part) {
         return tile == 3 && part == 0 ? Changed(B().cod, kCodStyleByte, kHtStyleBit)
                                       : std::vector<uint8_t>{};
     },
     0, JP2_ERR_SYNTAX},
    {"reserved_style_in_a_tile_part_coc",
     [](uint32_t tile, uint32_t part) {
         std::vector<uint8_t> coc = CocOf(B().cod);
         coc[9] |= kReservedStyleBit;  // marker, Lcoc, Ccoc, Scoc, levels, xcb, ycb
         return tile == 0 && part == 0 ? coc : std::vector<uint8_t>{};
     },
     0, JP2_ERR_SYNTAX},
};

class TilePartSegments : public ::testing::TestWithParam<Row> {};

TEST_P(TilePartSegments, DecodeLikeOpenJpegOrGiveTheirCode) {
    SB_REQUIRE_TOOL("opj_compress");
    SB_REQUIRE_TOOL("opj_decompress");
    const Base &base = B();
    ASSERT_FALSE(base.cod.empty());
    ASSERT_FALSE(base.qcd.empty());
    ASSERT_GE(base.split.parts.size(), 12u) << "four tiles of three tile-parts or more";
    const Row &row = GetParam();
    const std::vector<uint8_t> bytes = WithSegments(base.split, base.stream, row.extra);
    ImageDecoder dec(bytes);
    ASSERT_EQ(dec.start_rc(), row.start);
    if (row.start != 0) return;
    EXPECT_EQ(dec.Decode(), row.image);
    JP2_Information *info = nullptr;
    EXPECT_EQ(JP2_Decompress_GetInformation(dec.d(), &info), row.image);
    if (row.image != 0) return;
    EXPECT_EQ(dec.Coverage(), "");
    const std::vector<Plane> theirs = jp2test::OpenJpegPlanes(bytes, false);
    ASSERT_EQ(theirs.size(), dec.planes().size());
    for (size_t k = 0; k < theirs.size(); ++k)
        EXPECT_EQ(jp2test::MaxDifference(dec.planes()[k], theirs[k]), 0) << "channel " << k;
}

INSTANTIATE_TEST_SUITE_P(Rows, TilePartSegments, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

// The complement of the first row: the unedited stream decodes to the same samples.
TEST(TilePartSegments, RepeatsDecodeLikeTheStreamWithout) {
    SB_REQUIRE_TOOL("opj_compress");
    const Base &base = B();
    ASSERT_FALSE(base.stream.empty());
    ImageDecoder plain(base.stream),
        repeated(WithSegments(base.split, base.stream, kRows[0].extra));
    ASSERT_EQ(plain.Decode(), 0);
    ASSERT_EQ(repeated.Decode(), 0);
    for (size_t k = 0; k < plain.planes().size(); ++k)
        EXPECT_EQ(plain.planes()[k].v, repeated.planes()[k].v) << "channel " << k;
}

// Main-header COD with an HT style: the same code at start.
TEST(TilePartSegments, HtStyleInTheMainHeaderIsRefusedAtStart) {
    SB_REQUIRE_TOOL("opj_compress");
    const Base &base = B();
    ASSERT_FALSE(base.stream.empty());
    std::vector<uint8_t> bytes = base.stream;
    for (size_t p = 2; p + 4 <= bytes.size(); p += 2 + jp2test::Get16(bytes, p + 2)) {
        if (jp2test::Get16(bytes, p) != kMarkerCod) continue;
        bytes[p + kCodStyleByte] |= kHtStyleBit;
        break;
    }
    ImageDecoder dec(bytes);
    EXPECT_EQ(dec.start_rc(), JP2_ERR_SYNTAX);
}

// db11217111510058.jp2 restates its main COD and QCD in the later tile-parts of both tiles:
// every channel decodes as from the stream without them (component 0 came out flat grey).
TEST(TilePartSegments, SampleWithRepeatedCodAndQcd) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> file =
        sbtest::ReadFileBytes(sbtest::TestDataPath("j2k/files/db11217111510058.jp2"));
    ASSERT_FALSE(file.empty());
    const size_t soc = 111;  // the codestream of the 'jp2c' box
    ASSERT_EQ(jp2test::Get16(file, soc), 0xFF4Fu);
    const std::vector<uint8_t> stream(file.begin() + long(soc), file.end());
    jp2test::SplitStream split;
    ASSERT_TRUE(jp2test::Split(stream, &split, false));
    jp2test::SplitStream stripped = split;
    for (jp2test::TilePart &tp : stripped.parts) {
        const std::vector<uint8_t> &h = tp.header;
        std::vector<uint8_t> kept(h.begin(), h.begin() + 12);
        for (size_t p = 12; p + 4 <= h.size(); p += 2 + jp2test::Get16(h, p + 2)) {
            const uint32_t m = jp2test::Get16(h, p);
            if (m == kMarkerCod || m == kMarkerQcd) continue;
            kept.insert(kept.end(), h.begin() + long(p),
                        h.begin() + long(p + 2 + jp2test::Get16(h, p + 2)));
        }
        tp.header = kept;
    }
    ImageDecoder with(file), without(WithSegments(stripped, stream, [](uint32_t, uint32_t) {
        return std::vector<uint8_t>{};
    }));
    ASSERT_EQ(with.Decode(), 0);
    ASSERT_EQ(without.Decode(), 0);
    ASSERT_EQ(with.planes().size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(with.planes()[k].v, without.planes()[k].v) << k;
}

// issue228.j2k carries text where Rcom belongs: it decodes like OpenJPEG (16-bit 9/7, within
// the drift of OpenJPEG's float path), and its COM is handed out with the value as read.
TEST(TilePartSegments, SampleWithTextForRcom) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    const std::vector<uint8_t> bytes =
        sbtest::ReadFileBytes(sbtest::TestDataPath("j2k/files/issue228.j2k"));
    ImageDecoder dec(bytes);
    ASSERT_EQ(dec.start_rc(), 0);
    ASSERT_EQ(dec.Decode(), 0);
    const std::vector<Plane> theirs = jp2test::OpenJpegPlanes(bytes, false);
    ASSERT_EQ(theirs.size(), 1u);
    const int64_t diff = jp2test::MaxDifference(dec.planes()[0], theirs[0]);
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, 8);
    uint16_t rcom = 0;
    uint8_t *data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(JP2_Decompress_GetCOM_Data(dec.d(), 0, &rcom, &data, &length), 0);
    EXPECT_EQ(rcom, ('7' << 8) | '.');
    EXPECT_EQ(std::string(data, data + length), "1.1 (r37466)");
}

}  // namespace
