// The packet pass over codestreams that opj_compress writes with every progression order,
// SOP/EPH, tile-parts, progression changes, the code-block styles, layers and tiles: every
// tile-part's packet bytes are covered exactly by the packets found, a second pass finds the
// same, and the same stream with its headers packed into PPT or PPM segments (slots of several
// sizes, made by a test-side rewriter) gives the same code-block records.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "decoder_fixture.h"
#include "packet_rewriter.h"

namespace {

using jp2test::BlockRecord;
using jp2test::OpenedDecoder;

struct Range {
    uint64_t first, end;
};

// The packet ranges the pass found, per tile.
std::map<uint32_t, std::vector<Range>> FoundRanges(JP2_Decompressor *d) {
    std::map<uint32_t, std::vector<Range>> out;
    const JP2_Information &info = d->info;
    for (uint32_t t = 0; t < info.tiles_across * info.tiles_down; ++t) {
        const JP2_TileInfo &ti = info.tiles[t];
        for (uint32_t c = 0; c < info.components; ++c) {
            const JP2_TileComponentInfo &ci = ti.components[c];
            for (uint32_t r = 0; r <= ci.levels; ++r) {
                const JP2_ResolutionInfo &ri = ci.resolutions[r];
                for (uint32_t p = 0; p < ri.precincts_across * ri.precincts_down; ++p)
                    for (uint32_t l = 0; l < ti.layers; ++l)
                        if (ri.precincts[p].lengths[l] > 0)
                            out[t].push_back(
                                {ri.precincts[p].offsets[l], uint64_t(ri.precincts[p].offsets[l]) +
                                                                 ri.precincts[p].lengths[l]});
            }
        }
    }
    return out;
}

// Every tile-part's packet data [SOD + 2, end) is covered by the tile's packets, without overlap
// or gap.
void ExpectExactCover(OpenedDecoder &dec, const std::vector<uint8_t> &stream) {
    jp2test::SplitStream split;
    ASSERT_TRUE(jp2test::Split(stream, &split, false));
    std::map<uint32_t, std::vector<Range>> data;
    for (const jp2test::TilePart &tp : split.parts) data[tp.tile].push_back({tp.data, tp.end});
    std::map<uint32_t, std::vector<Range>> found = FoundRanges(dec.d());
    for (auto &[t, parts] : data) {
        std::vector<Range> &ranges = found[t];
        std::sort(ranges.begin(), ranges.end(),
                  [](const Range &a, const Range &b) { return a.first < b.first; });
        size_t k = 0;
        for (const Range &part : parts) {
            uint64_t at = part.first;
            while (k < ranges.size() && ranges[k].first < part.end) {
                ASSERT_EQ(ranges[k].first, at) << "tile " << t << ": gap or overlap";
                at = ranges[k].end;
                ++k;
            }
            ASSERT_EQ(at, part.end) << "tile " << t << ": packet bytes not all found";
        }
        EXPECT_EQ(k, ranges.size()) << "tile " << t << ": packets outside its tile-parts";
    }
}

struct Options {
    const char *name;
    const char *opj;
    uint32_t channels;
};

// Each row names the path it covers.
const Options kOptions[] = {
    {"lrcp_one_layer", "", 1},
    {"rlcp_layers", "-p RLCP -r 40,20,10", 1},
    {"rpcl_precincts", "-p RPCL -c [32,32],[16,16] -r 30,10", 3},
    {"pcrl_tiles", "-p PCRL -c [32,32] -t 96,80 -r 20,5", 3},
    {"cprl_sop_eph", "-p CPRL -SOP -EPH -r 20,10", 3},
    {"tile_parts_by_resolution", "-TP R -p RPCL -t 128,128 -r 20,10", 1},
    {"tile_parts_by_layer", "-TP L -p LRCP -r 30,10,5", 3},
    {"poc", "-POC T1=0,0,1,3,3,CPRL/T1=0,0,2,6,3,LRCP -r 20,10", 3},
    {"bypass_terminate", "-M 5 -r 20,10", 1},
    {"all_modes", "-M 63 -b 16,16 -r 20,10", 1},
    {"odd_origin", "-d 3,5 -T 1,2 -t 64,64 -p RPCL -c [32,32] -b 16,16", 1},
    {"levels_zero", "-n 1 -b 8,8 -p CPRL", 1},
};

class PacketPass : public ::testing::TestWithParam<Options> {};

TEST_P(PacketPass, FindsEveryPacketOnceAndAgain) {
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    const Options &o = GetParam();
    const std::vector<uint8_t> stream =
        jp2test::OpjCompress(dir, jp2test::NoiseImage(203, 157, o.channels, 3), o.opj, o.name);
    ASSERT_FALSE(stream.empty()) << "opj_compress failed with " << o.opj;
    OpenedDecoder dec(stream);
    ASSERT_EQ(dec.rc(), 0);
    ASSERT_EQ(dec.Pass(), 0);
    ExpectExactCover(dec, stream);
    const std::vector<BlockRecord> first = jp2test::Blocks(dec.image());
    const std::map<uint32_t, std::vector<Range>> ranges = FoundRanges(dec.d());
    ASSERT_EQ(dec.Pass(), 0);
    EXPECT_TRUE(first == jp2test::Blocks(dec.image())) << "a second pass differs";
    const auto again = FoundRanges(dec.d());
    EXPECT_EQ(ranges.size(), again.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, PacketPass, ::testing::ValuesIn(kOptions),
                         [](const auto &info) { return std::string(info.param.name); });

// The progression order changes where packets lie, not what the code-blocks contribute.
TEST(PacketPassOrders, CodeBlockRecordsAgreeAcrossProgressionOrders) {
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    const sbtest::Image img = jp2test::NoiseImage(160, 120, 3, 9);
    std::vector<BlockRecord> reference;
    for (const char *order : {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"}) {
        const std::string opts = std::string("-p ") + order + " -c [32,32],[32,32],[16,16] -r 25,8";
        const std::vector<uint8_t> stream = jp2test::OpjCompress(dir, img, opts, order);
        ASSERT_FALSE(stream.empty());
        OpenedDecoder dec(stream);
        ASSERT_EQ(dec.rc(), 0);
        ASSERT_EQ(dec.Pass(), 0);
        const std::vector<BlockRecord> blocks = jp2test::Blocks(dec.image());
        if (reference.empty()) reference = blocks;
        EXPECT_TRUE(blocks == reference) << order;
    }
}

struct PackedCase {
    const char *name;
    const char *opj;
    size_t chunk;
};

const PackedCase kPacked[] = {
    {"one_tile", "-r 20,10", 60000},
    {"small_slots", "-r 20,10 -p RPCL -c [32,32]", 37},
    {"tile_parts", "-TP R -t 100,100 -r 20,10 -p RPCL", 23},
    {"tiles_layers", "-t 64,64 -r 30,10,3 -p LRCP", 101},
};

class PackedHeaders : public ::testing::TestWithParam<PackedCase> {};

// PPT and PPM versions of a stream give the code-block records of the stream itself.
TEST_P(PackedHeaders, GiveTheRecordsOfTheStreamItself) {
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    const PackedCase &pc = GetParam();
    const std::vector<uint8_t> stream = jp2test::OpjCompress(
        dir, jp2test::NoiseImage(200, 180, 1, 4), std::string(pc.opj) + " -SOP -EPH", pc.name);
    ASSERT_FALSE(stream.empty());
    OpenedDecoder plain(stream);
    ASSERT_EQ(plain.rc(), 0);
    ASSERT_EQ(plain.Pass(), 0);
    const std::vector<BlockRecord> reference = jp2test::Blocks(plain.image());
    jp2test::SplitStream split;
    ASSERT_TRUE(jp2test::Split(stream, &split, true));
    for (bool ppm : {false, true}) {
        size_t total = 0;
        for (const auto &tp : split.parts)
            for (const auto &h : tp.packed_headers) total += h.size() + 4;
        const size_t chunk = std::max(pc.chunk, total / 200 + 8);
        const std::vector<uint8_t> packed = jp2test::Pack(split, ppm, chunk);
        OpenedDecoder dec(packed);
        ASSERT_EQ(dec.rc(), 0) << (ppm ? "PPM" : "PPT");
        ASSERT_EQ(dec.Pass(), 0);
        EXPECT_TRUE(jp2test::Blocks(dec.image()) == reference) << (ppm ? "PPM" : "PPT");
        ASSERT_EQ(dec.Pass(), 0);
        EXPECT_TRUE(jp2test::Blocks(dec.image()) == reference) << "second pass";
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PackedHeaders, ::testing::ValuesIn(kPacked),
                         [](const auto &info) { return std::string(info.param.name); });

// Every mode switch of -M from 1 to 63: the pass covers the packet bytes exactly.
TEST(PacketPassModes, EveryCodeBlockStyleIsCovered) {
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    const sbtest::Image img = jp2test::NoiseImage(96, 80, 1, 11);
    for (int mode = 1; mode <= 63; ++mode) {
        const std::string opts = "-M " + std::to_string(mode) + " -r 15,5 -b 16,16";
        const std::vector<uint8_t> stream = jp2test::OpjCompress(dir, img, opts, "m");
        ASSERT_FALSE(stream.empty()) << mode;
        OpenedDecoder dec(stream);
        ASSERT_EQ(dec.rc(), 0) << mode;
        ASSERT_EQ(dec.Pass(), 0) << mode;
        ExpectExactCover(dec, stream);
        if (::testing::Test::HasFailure()) FAIL() << "mode " << mode;
    }
}

}  // namespace

namespace {

// The POC segment opj_compress writes in the first tile-part header copied into the main
// header as well: the tile walks the tile-part entries, then the main-header ones, then its own
// order; every pass finds the records of the stream without the copy.
TEST(PacketPassOrders, ChangesInMainAndTilePartHeadersRepeatAcrossPasses) {
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    const std::vector<uint8_t> stream =
        jp2test::OpjCompress(dir, jp2test::NoiseImage(120, 90, 3, 5),
                             "-POC T1=0,0,1,3,3,CPRL/T1=0,0,2,6,3,LRCP -r 20,10", "poc");
    ASSERT_FALSE(stream.empty());
    jp2test::SplitStream split;
    ASSERT_TRUE(jp2test::Split(stream, &split, false));
    const std::vector<uint8_t> &header = split.parts[0].header;
    size_t at = 12;
    while (at + 4 <= header.size() && jp2test::Get16(header, at) != 0xFF5F)
        at += 2 + jp2test::Get16(header, at + 2);
    ASSERT_LT(at + 4, header.size()) << "no POC in the first tile-part header";
    const std::vector<uint8_t> poc(header.begin() + long(at),
                                   header.begin() + long(at + 2 + jp2test::Get16(header, at + 2)));
    std::vector<uint8_t> edited = split.main;
    edited.insert(edited.end(), poc.begin(), poc.end());
    edited.insert(edited.end(), stream.begin() + long(split.parts[0].sot), stream.end());
    OpenedDecoder plain(stream);
    ASSERT_EQ(plain.rc(), 0);
    ASSERT_EQ(plain.Pass(), 0);
    OpenedDecoder dec(edited);
    ASSERT_EQ(dec.rc(), 0);
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_EQ(dec.Pass(), 0);
        EXPECT_TRUE(jp2test::Blocks(dec.image()) == jp2test::Blocks(plain.image())) << pass;
        // The main header's copy is kept once, with the values every tile starts from.
        EXPECT_EQ(dec.image()->tiles[0].change_count, plain.image()->tiles[0].change_count);
        EXPECT_EQ(dec.d()->defaults->change_count, plain.image()->tiles[0].change_count);
    }
}

}  // namespace
