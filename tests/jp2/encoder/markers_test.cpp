// The marker writer: exact bytes of a minimal main header and tile-part header, the segments
// and lengths that component, tile, precinct, quantisation and ROI differences call for, Psot
// always matching the tile-part, and write errors passed up unchanged.
#include "jp2/encoder/markers.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "compressor_fixture.h"
#include "jp2/encoder/quant_setup.h"
#include "tests/jp2/encoder/coding_harness.h"
#include "tests/support/memory_files.h"

namespace {

using jp2harness::ParseCodestream;
using jp2harness::ParsedCodestream;
using jp2harness::Segment;

// A handle with its tree built for n components of width x height, set up as the image start
// leaves it, writing into memory through a small or default write buffer.
class Markers {
  public:
    Markers(uint32_t n, uint32_t width, uint32_t height, uint32_t tile = 0) : comp(n) {
        for (uint32_t c = 0; c < n; ++c) {
            comp.params()->component_width[c] = width;
            comp.params()->component_height[c] = height;
        }
        EXPECT_EQ(JP2_Params_DeriveSampling(comp.h), 0);
        EXPECT_EQ(comp.SetTileSize(tile, tile), 0);
        comp.SetDepths(8);
        comp.SetCallbacks();
        comp.h->stream->write_callback = sbtest::MemoryFiles::Jp2Write;
        comp.h->stream->write_user = files.jp2_user();
        for (uint32_t t = 0; t < image()->tile_count; ++t) {
            for (uint32_t c = 0; c < n; ++c) params()->levels[t][c] = 0;
        }
    }
    // Builds the tree and the quantisation of every tile; the tweak changes the parameters
    // first.
    void Start(uint32_t buffer_size = 2048) {
        ASSERT_EQ(comp.StartImage(), 0);
        for (uint32_t t = 0; t < image()->tile_count; ++t) {
            ASSERT_EQ(JP2_Quant_SetupEncoderTile(comp.h, 1.0, t), 0);
        }
        buffer.assign(buffer_size, 0);
        comp.h->stream->buffer = buffer.data();
        comp.h->stream->buffer_size = buffer_size;
    }
    JP2_Params *params() { return comp.params(); }
    JP2_Image *image() { return comp.image(); }
    JP2_TileComponent &tc(uint32_t t, uint32_t c) { return image()->tiles[t].components[c]; }

    // Main header, every tile-part with the given packet byte counts (filled with zeros), EOC;
    // the bytes as the write callback received them.
    std::vector<uint8_t> WriteAll(uint32_t packet_bytes = 0) {
        uint32_t pos = 0;
        EXPECT_EQ(JP2_Marker_WriteMainHeader(comp.h, &pos), 0);
        main_length = pos;
        std::vector<uint8_t> zeros(packet_bytes, 0);
        for (uint32_t t = 0; t < image()->tile_count; ++t) {
            uint32_t length = 0, written = 0;
            EXPECT_EQ(JP2_Marker_TileHeaderLength(comp.h, t, &length), 0);
            EXPECT_EQ(JP2_Marker_WriteTileHeader(comp.h, t, packet_bytes,
                                                 comp.h->stream->end_position, &written),
                      0);
            EXPECT_EQ(written, length) << "tile " << t;
            header_lengths.push_back(length);
            EXPECT_EQ(JP2_Stream_Write(comp.h->stream, zeros.data(), comp.h->stream->end_position,
                                       packet_bytes),
                      0);
        }
        uint32_t eoc = 0;
        EXPECT_EQ(JP2_Marker_WriteEOC(comp.h, &eoc), 0);
        EXPECT_EQ(eoc, 2u);
        EXPECT_EQ(JP2_Stream_Flush(comp.h->stream), 0);
        return files.File();
    }

    jp2test::Compressor comp;
    sbtest::MemoryFiles files;
    std::vector<uint8_t> buffer;
    uint32_t main_length = 0;
    std::vector<uint32_t> header_lengths;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    return std::vector<uint8_t>(list.begin(), list.end());
}

std::vector<uint16_t> MarkerList(const std::vector<Segment> &segments) {
    std::vector<uint16_t> m;
    for (const Segment &s : segments) m.push_back(s.marker);
    return m;
}

// One grey component, one tile, no levels: the smallest main header and a tile-part header of
// SOT and SOD only, byte for byte.
TEST(MarkerWriter, MinimalCodestreamBytes) {
    Markers m(1, 100, 50);
    m.Start();
    const std::vector<uint8_t> cs = m.WriteAll(1000);
    const std::vector<uint8_t> want_head = Bytes(
        {0xFF, 0x4F,                          // SOC
         0xFF, 0x51, 0x00, 0x29, 0x00, 0x00,  // SIZ, Lsiz 41, Rsiz
         0,    0,    0,    100,  0,    0,    0,    50,   0,    0,    0,    0,    0,   0,
         0,    0,  // Xsiz Ysiz XOsiz YOsiz
         0,    0,    0,    100,  0,    0,    0,    50,   0,    0,    0,    0,    0,   0,
         0,    0,                                                     // XTsiz YTsiz XTOsiz YTOsiz
         0x00, 0x01, 0x07, 0x01, 0x01,                                // Csiz, Ssiz, XRsiz, YRsiz
         0xFF, 0x5C, 0x00, 0x04, 0x40, 0x40,                          // QCD: 2 guard bits, e = 8
         0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  // COD: LRCP, 1 layer, L 0
         0x04, 0x04, 0x00, 0x01,                                      // 64 x 64, style 0, 5/3
         0xFF, 0x64, 0x00, 0x0C, 0x00, 0x01, 'Q',  'I',  'R',  'O',  '_',  '1',  '1', '5',  // COM
         0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x03, 0xF6, 0x00, 0x01,  // SOT, Psot 1014
         0xFF, 0x93});
    ASSERT_EQ(cs.size(), want_head.size() + 1000 + 2);
    EXPECT_EQ(std::vector<uint8_t>(cs.begin(), cs.begin() + want_head.size()), want_head);
    EXPECT_EQ(m.main_length, 79u);
    EXPECT_EQ(m.header_lengths, std::vector<uint32_t>{kJP2_MinTileHeaderLength});
    EXPECT_EQ(cs[cs.size() - 2], 0xFF);
    EXPECT_EQ(cs[cs.size() - 1], 0xD9);
}

// Main-header variants: which segments appear, in which order, with which bytes.
struct MainCase {
    const char *name;
    uint32_t components;
    uint32_t levels;
    std::function<void(Markers &)> before_tree;  // parameter changes
    std::function<void(Markers &)> after_tree;   // tree changes (ROI shifts, quantisation)
    std::vector<uint16_t> markers;               // SIZ .. COM
    uint16_t check_marker;                       // a segment whose body is checked
    std::vector<uint8_t> body;
};

// Test names show the case, not its bytes.
void PrintTo(const MainCase &c, std::ostream *os) {
    *os << c.name;
}

void NoChange(Markers &) {}

const MainCase kMainCases[] = {
    // Equal components share QCD and COD.
    {"equal_components",
     3,
     0,
     NoChange,
     NoChange,
     {0xFF51, 0xFF5C, 0xFF52, 0xFF64},
     0xFF5C,
     Bytes({0x40, 0x40})},
    // A component with other guard bits gets a QCC with a one-byte index (Lqcc = 3L + 5).
    {"qcc_for_guard_bits",
     3,
     2,
     [](Markers &m) { m.params()->guard_bits[0][1] = 1; },
     NoChange,
     {0xFF51, 0xFF5C, 0xFF5D, 0xFF52, 0xFF64},
     0xFF5D,
     Bytes({0x01, 0x20, 0x40, 0x48, 0x48, 0x50, 0x48, 0x48, 0x50})},
    // Another code-block width gives a COC (Lcoc 9).
    {"coc_for_cblk_width",
     3,
     0,
     [](Markers &m) { m.params()->cblk_width_exp[0][2] = 5; },
     NoChange,
     {0xFF51, 0xFF5C, 0xFF52, 0xFF53, 0xFF64},
     0xFF53,
     Bytes({0x02, 0x00, 0x00, 0x03, 0x04, 0x00, 0x01})},
    // An ROI shift gives an RGN after COC, implicit style, with the shift.
    {"rgn_for_roi_shift",
     3,
     0,
     NoChange,
     [](Markers &m) { m.tc(0, 1).roi_shift = 9; },
     {0xFF51, 0xFF5C, 0xFF52, 0xFF5E, 0xFF64},
     0xFF5E,
     Bytes({0x01, 0x00, 0x09})},
    // Derived quantisation signals one 16-bit value whatever the levels (Lqcd 5).
    {"derived_quantisation",
     1,
     3,
     [](Markers &m) {
         m.params()->reversible[0][0] = 0;
         m.params()->quant_style[0][0] = 1;
     },
     NoChange,
     {0xFF51, 0xFF5C, 0xFF52, 0xFF64},
     0xFF5C,
     Bytes({0x41, 0x58, 0x00})},
    // Expounded quantisation: 3L + 1 16-bit values (Lqcd 6L + 5).
    {"expounded_quantisation",
     1,
     1,
     [](Markers &m) {
         m.params()->reversible[0][0] = 0;
         m.params()->quant_style[0][0] = 2;
     },
     [](Markers &m) {
         for (int i = 0; i < 4; ++i) {
             m.tc(0, 0).quant_exponent[i] = 8 + i;
             m.tc(0, 0).quant_mantissa[i] = 0x123 + i;
         }
     },
     {0xFF51, 0xFF5C, 0xFF52, 0xFF64},
     0xFF5C,
     Bytes({0x42, 0x41, 0x23, 0x49, 0x24, 0x51, 0x25, 0x59, 0x26})},
    // Precincts at resolution 0 only: Scod bit 0 and one precinct byte (Lcod 13 with L = 0).
    {"precincts_level_0",
     1,
     0,
     [](Markers &m) {
         m.params()->precinct_width_exp[0][0][0] = 14;
         m.params()->precinct_height_exp[0][0][0] = 14;
     },
     NoChange,
     {0xFF51, 0xFF5C, 0xFF52, 0xFF64},
     0xFF52,
     Bytes({0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x04, 0x00, 0x01, 0xEE})},
    // One resolution of three with PPx 14: L + 1 precinct bytes, resolution 0 first.
    {"one_precinct_exponent",
     1,
     2,
     [](Markers &m) { m.params()->precinct_width_exp[0][0][1] = 14; },
     NoChange,
     {0xFF51, 0xFF5C, 0xFF52, 0xFF64},
     0xFF52,
     Bytes({0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x04, 0x04, 0x00, 0x01, 0xFF, 0xFE, 0xFF})},
    // Precinct flags differing between components give a COC with the component's sizes.
    {"coc_for_precincts",
     2,
     0,
     [](Markers &m) { m.params()->precinct_height_exp[0][1][0] = 7; },
     NoChange,
     {0xFF51, 0xFF5C, 0xFF52, 0xFF53, 0xFF64},
     0xFF53,
     Bytes({0x01, 0x01, 0x00, 0x04, 0x04, 0x00, 0x01, 0x7F})},
    // The style byte sums the six flags (here 2 + 4 + 8 + 16 + 32).
    {"style_byte",
     1,
     0,
     [](Markers &m) { m.params()->cblk_style[0][0] = 0x3E; },
     NoChange,
     {0xFF51, 0xFF5C, 0xFF52, 0xFF64},
     0xFF52,
     Bytes({0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x04, 0x3E, 0x01})},
    // SOP and EPH flags and the progression come from the tile.
    {"sop_eph_progression",
     1,
     0,
     [](Markers &m) {
         m.params()->sop_eph[0] = 3;
         m.params()->progression[0] = 4;
         m.params()->layers[0] = 7;
     },
     NoChange,
     {0xFF51, 0xFF5C, 0xFF52, 0xFF64},
     0xFF52,
     Bytes({0x06, 0x04, 0x00, 0x07, 0x00, 0x00, 0x04, 0x04, 0x00, 0x01})},
    // 256 components keep one-byte indices.
    {"csiz_256",
     256,
     0,
     [](Markers &m) { m.params()->guard_bits[0][255] = 1; },
     [](Markers &m) { m.tc(0, 255).roi_shift = 3; },
     {0xFF51, 0xFF5C, 0xFF5D, 0xFF52, 0xFF5E, 0xFF64},
     0xFF5D,
     Bytes({0xFF, 0x20, 0x40})},
    // 301 components: two-byte indices and lengths one larger; component 300 is 01 2C.
    {"csiz_301_qcc",
     301,
     0,
     [](Markers &m) { m.params()->guard_bits[0][300] = 1; },
     NoChange,
     {0xFF51, 0xFF5C, 0xFF5D, 0xFF52, 0xFF64},
     0xFF5D,
     Bytes({0x01, 0x2C, 0x20, 0x40})},
    {"csiz_301_coc",
     301,
     0,
     [](Markers &m) { m.params()->cblk_height_exp[0][300] = 3; },
     NoChange,
     {0xFF51, 0xFF5C, 0xFF52, 0xFF53, 0xFF64},
     0xFF53,
     Bytes({0x01, 0x2C, 0x00, 0x00, 0x04, 0x01, 0x00, 0x01})},
    {"csiz_301_rgn",
     301,
     0,
     NoChange,
     [](Markers &m) { m.tc(0, 300).roi_shift = 12; },
     {0xFF51, 0xFF5C, 0xFF52, 0xFF5E, 0xFF64},
     0xFF5E,
     Bytes({0x01, 0x2C, 0x00, 0x0C})},
};

class MainHeader : public ::testing::TestWithParam<MainCase> {};

TEST_P(MainHeader, Segments) {
    const MainCase &k = GetParam();
    Markers m(k.components, 8, 8);
    for (uint32_t c = 0; c < k.components; ++c) m.params()->levels[0][c] = uint8_t(k.levels);
    k.before_tree(m);
    m.Start();
    k.after_tree(m);
    const std::vector<uint8_t> cs = m.WriteAll();
    const ParsedCodestream p = ParseCodestream(cs);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(MarkerList(p.main), k.markers);
    EXPECT_EQ(m.main_length, p.main_header_end);
    // SIZ: Lsiz 38 + 3 Csiz, every component 8-bit unsigned without sub-sampling.
    const Segment *siz = p.Find(0xFF51);
    ASSERT_NE(siz, nullptr);
    ASSERT_EQ(siz->body.size(), 36 + 3 * k.components);
    EXPECT_EQ(siz->U16(34), k.components);
    for (uint32_t c = 0; c < k.components; ++c) {
        EXPECT_EQ(siz->U8(36 + 3 * c), 7u);
        EXPECT_EQ(siz->U16(37 + 3 * c), 0x0101u);
    }
    const Segment *s = p.Find(k.check_marker);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->body, k.body);
    // COM closes the main header, always 14 bytes.
    EXPECT_EQ(p.main.back().marker, 0xFF64);
    EXPECT_EQ(p.main.back().body.size(), 10u);
    // Tile 0's tile-part header is SOT and SOD only.
    ASSERT_EQ(p.tiles.size(), 1u);
    EXPECT_EQ(p.tiles[0].header_length, kJP2_MinTileHeaderLength);
    EXPECT_TRUE(p.eoc);
}

INSTANTIATE_TEST_SUITE_P(Cases, MainHeader, ::testing::ValuesIn(kMainCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Signed samples and deeper components set bit 7 of Ssiz and depth - 1 below it.
TEST(MarkerWriter, SsizCarriesDepthAndSign) {
    Markers m(2, 8, 8);
    m.Start();
    m.image()->depth[0] = -12;
    m.image()->depth[1] = 16;
    const ParsedCodestream p = ParseCodestream(m.WriteAll());
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.Find(0xFF51)->U8(36), 0x8Bu);
    EXPECT_EQ(p.Find(0xFF51)->U8(39), 0x0Fu);
}

// Four tiles of three components, each differing from tile 0 in another way; every tile-part
// header carries what its tile needs, and Psot counts it.
TEST(MarkerWriter, TilePartHeadersFollowTheirTiles) {
    Markers m(3, 64, 64, 32);
    ASSERT_EQ(m.image()->tile_count, 4u);
    // Tile 1: component 0 with precincts; components 1 and 2 then differ from the tile's COD.
    m.params()->precinct_width_exp[1][0][0] = 14;
    m.params()->precinct_height_exp[1][0][0] = 13;
    // Tile 2: component 0 with 1 guard bit; components 1 and 2 equal tile 0's component 0 but
    // not the tile's QCD, so they get QCCs.
    m.params()->guard_bits[2][0] = 1;
    // Tile 3: another progression gives a COD; component 2's ROI shift differs from tile 0's.
    m.params()->progression[3] = 2;
    m.Start();
    m.tc(3, 2).roi_shift = 5;
    const std::vector<uint8_t> cs = m.WriteAll(37);
    const ParsedCodestream p = ParseCodestream(cs);
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.tiles.size(), 4u);
    const std::vector<std::vector<uint16_t>> want = {
        {},
        {0xFF52, 0xFF53, 0xFF53},
        {0xFF5C, 0xFF5D, 0xFF5D},
        {0xFF52, 0xFF5E},
    };
    const uint32_t want_length[4] = {14, 14 + 15 + 11 + 11, 14 + 6 + 7 + 7, 14 + 14 + 7};
    for (uint32_t t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(p.tiles[t].isot, t);
        EXPECT_EQ(p.tiles[t].tpsot, 0u);
        EXPECT_EQ(p.tiles[t].tnsot, 1u);
        EXPECT_EQ(MarkerList(p.tiles[t].segments), want[t]);
        EXPECT_EQ(p.tiles[t].header_length, want_length[t]);
        EXPECT_EQ(m.header_lengths[t], want_length[t]);
        EXPECT_EQ(p.tiles[t].psot, want_length[t] + 37);
    }
    // Tile 1's COD: precinct flag, and the precinct byte PPy 13, PPx 14.
    EXPECT_EQ(p.tiles[1].segments[0].U8(0), 1u);
    EXPECT_EQ(p.tiles[1].segments[0].body.back(), 0xDE);
    // Its COCs restore the unpartitioned components 1 and 2.
    EXPECT_EQ(p.tiles[1].segments[1].body, Bytes({0x01, 0x00, 0x00, 0x04, 0x04, 0x00, 0x01}));
    EXPECT_EQ(p.tiles[1].segments[2].U8(0), 2u);
    // Tile 2: QCD with 1 guard bit, QCCs with tile 0's 2 guard bits.
    EXPECT_EQ(p.tiles[2].segments[0].body, Bytes({0x20, 0x40}));
    EXPECT_EQ(p.tiles[2].segments[1].body, Bytes({0x01, 0x40, 0x40}));
    EXPECT_EQ(p.tiles[2].segments[2].body, Bytes({0x02, 0x40, 0x40}));
    // Tile 3: COD with RPCL, RGN of component 2 with its own shift.
    EXPECT_EQ(p.tiles[3].segments[0].U8(1), 2u);
    EXPECT_EQ(p.tiles[3].segments[1].body, Bytes({0x02, 0x00, 0x05}));
}

// A tile whose ROI shift returns to 0 while tile 0 has one gets an RGN with shift 0, so that
// the main header's shift does not apply to it.
TEST(MarkerWriter, TileWithoutTheMainShiftCancelsIt) {
    Markers m(1, 64, 32, 32);
    m.Start();
    m.tc(0, 0).roi_shift = 9;
    const ParsedCodestream p = ParseCodestream(m.WriteAll());
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.Count(0xFF5E), 1u);
    EXPECT_EQ(p.Find(0xFF5E)->body, Bytes({0x00, 0x00, 0x09}));
    ASSERT_EQ(p.tiles.size(), 2u);
    EXPECT_TRUE(p.tiles[0].segments.empty());
    ASSERT_EQ(p.tiles[1].segments.size(), 1u);
    EXPECT_EQ(p.tiles[1].segments[0].body, Bytes({0x00, 0x00, 0x00}));
}

// The layer count is not compared: a tile with other layers but the same style gets no COD.
TEST(MarkerWriter, LayerCountAloneWritesNoCod) {
    Markers m(1, 64, 32, 32);
    m.Start();
    m.image()->tiles[1].layers = 3;
    uint32_t length = 0;
    EXPECT_EQ(JP2_Marker_TileHeaderLength(m.comp.h, 1, &length), 0);
    EXPECT_EQ(length, kJP2_MinTileHeaderLength);
}

// A packet count that would take Psot past 32 bits is refused, not wrapped.
TEST(MarkerWriter, PsotOverflowIsRefused) {
    Markers m(1, 8, 8);
    m.Start();
    uint32_t pos = 0, written = 0;
    ASSERT_EQ(JP2_Marker_WriteMainHeader(m.comp.h, &pos), 0);
    EXPECT_EQ(JP2_Marker_WriteTileHeader(m.comp.h, 0, UINT32_MAX - 13, pos, &written),
              JP2_ERR_LIMIT);
}

// The main header flushes what is buffered before it starts, and writes from the position.
TEST(MarkerWriter, MainHeaderFlushesAndStartsAtThePosition) {
    Markers m(1, 8, 8);
    m.Start();
    const uint8_t box[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(JP2_Stream_Write(m.comp.h->stream, box, 0, 5), 0);
    EXPECT_EQ(m.files.writes(), 0u);
    uint32_t pos = 5;
    ASSERT_EQ(JP2_Marker_WriteMainHeader(m.comp.h, &pos), 0);
    EXPECT_EQ(m.files.writes(), 1u);
    EXPECT_EQ(pos, 5u + 79u);
    ASSERT_EQ(JP2_Stream_Flush(m.comp.h->stream), 0);
    const std::vector<uint8_t> &out = m.files.File();
    ASSERT_EQ(out.size(), pos);
    EXPECT_EQ(out[5], 0xFF);
    EXPECT_EQ(out[6], 0x4F);
}

// Every write failure ends the operation with the callback's own code; without a callback the
// first write that must leave the buffer gives JP2_ERR_NO_WRITE_CALLBACK.
TEST(MarkerWriter, WriteErrorsPassUnchanged) {
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        Markers m(3, 16, 16, 8);
        m.params()->guard_bits[1][1] = 1;
        m.params()->precinct_width_exp[2][0][0] = 12;
        m.Start(16);
        m.tc(3, 0).roi_shift = 4;
        m.files.FailWrite(sbtest::MemoryFiles::Fault::Error, n);
        m.files.error_code = 77;
        int32_t rc = 0;
        uint32_t pos = 0;
        rc = JP2_Marker_WriteMainHeader(m.comp.h, &pos);
        for (uint32_t t = 0; rc == 0 && t < 4; ++t) {
            uint32_t written = 0;
            rc = JP2_Marker_WriteTileHeader(m.comp.h, t, 0, m.comp.h->stream->end_position,
                                            &written);
        }
        uint32_t eoc = 0;
        if (rc == 0) rc = JP2_Marker_WriteEOC(m.comp.h, &eoc);
        if (rc == 0) rc = JP2_Stream_Flush(m.comp.h->stream);
        if (rc == 0) {
            EXPECT_GT(n, 5u);  // the small buffer makes many writes
            break;
        }
        EXPECT_EQ(rc, 77);
        ASSERT_LT(n, 1000u);
    }
    Markers m(1, 8, 8);
    m.Start(16);
    m.comp.h->stream->write_callback = nullptr;
    uint32_t pos = 0;
    EXPECT_EQ(JP2_Marker_WriteMainHeader(m.comp.h, &pos), JP2_ERR_NO_WRITE_CALLBACK);
}

}  // namespace
