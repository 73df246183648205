// Packet emission and the progression orders: every packet exactly once, in the order of the
// standard's loop nests (checked against a walk over every grid position), SOP numbering,
// code-block bytes by layer, and stream errors.
#include "jp2/encoder/packet_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "packet_fixture.h"

namespace {

using jp2test::BlockRef;
using jp2test::PacketTile;
using jp2test::TileSetup;

using Packet = std::array<uint32_t, 4>;  // layer, resolution, component, precinct

// Tags every non-empty precinct's header of every layer with (l, r, c, p); no bodies.
void TagHeaders(PacketTile &tile, uint32_t t) {
    JP2_Tile &tl = tile.Tile(t);
    for (uint32_t c = 0; c < tile.image()->Csiz; ++c) {
        JP2_TileComponent &tc = tl.components[c];
        for (uint32_t r = 0; r <= tc.levels; ++r) {
            JP2_Resolution &res = tc.resolutions[r];
            for (uint32_t p = 0; p < res.precincts_across * res.precincts_down; ++p) {
                JP2_Precinct &pr = res.precincts[p];
                // An empty precinct gets no tag because it sends no packet; ReferenceOrder leaves
                // it out in the same way.
                for (uint32_t l = 0; l < tl.layers && !pr.empty; ++l) {
                    uint8_t *h = pr.layer_header_buffers[l];
                    // Each tag field is one byte, so a precinct index of 256 or more would come
                    // back wrong. The grids used here have to stay below that.
                    h[0] = uint8_t(l), h[1] = uint8_t(r), h[2] = uint8_t(c), h[3] = uint8_t(p);
                    pr.layer_header_lengths[l] = 4;
                }
            }
        }
    }
    tile.ForEachBlock(t, [&](const BlockRef &ref) {
        // With no body bytes a packet is just its four tag bytes, so the output can be cut into
        // packets without parsing.
        for (uint32_t l = 0; l < tl.layers; ++l) ref.cblk->layer_bytes[l] = 0;
    });
}

// The order of the standard's loop nests, walking every position of the tile one step at a time
// for the position-driven orders.
std::vector<Packet> ReferenceOrder(PacketTile &tile, uint32_t t) {
    JP2_Image *im = tile.image();
    JP2_Tile &tl = tile.Tile(t);
    const uint32_t comps = im->Csiz;
    uint32_t lmax = 0;
    // The resolution loops run to the deepest component. Components with fewer levels are skipped
    // inside, at the higher resolutions they do not have.
    for (uint32_t c = 0; c < comps; ++c) lmax = std::max<uint32_t>(lmax, tl.components[c].levels);
    std::vector<Packet> order;
    auto res = [&](uint32_t c, uint32_t r) -> JP2_Resolution & {
        return tl.components[c].resolutions[r];
    };
    auto count = [&](uint32_t c, uint32_t r) {
        return res(c, r).precincts_across * res(c, r).precincts_down;
    };
    // Within one layer and resolution, components come first and then their precincts by index.
    // The two layer-and-resolution orders differ only in which of those loops is the outer one.
    auto all_precincts = [&](uint32_t l, uint32_t r) {
        for (uint32_t c = 0; c < comps; ++c) {
            if (r > tl.components[c].levels) continue;
            for (uint32_t p = 0; p < count(c, r); ++p)
                if (!res(c, r).precincts[p].empty) order.push_back({l, r, c, p});
        }
    };
    // The next precinct to start, for each component and resolution. The 33 entries cover
    // resolutions 0 to 32.
    std::vector<std::vector<uint32_t>> next(comps, std::vector<uint32_t>(33, 0));
    auto at = [&](uint32_t c, uint32_t r, uint64_t x, uint64_t y) {
        const JP2_TileComponent &tc = tl.components[c];
        if (r > tc.levels) return;
        const JP2_Resolution &rs = res(c, r);
        // Distance between precinct starts on the reference grid. With YRsiz 2, PPy 2 and one
        // level, resolution 0 steps by 2 << 3 = 16 and resolution 1 by 8. It is 64 bits wide
        // because large exponents and level counts shift past 32 bits.
        const uint64_t dy = uint64_t(im->YRsiz[c]) << (rs.PPy + tc.levels - r);
        const uint64_t dx = uint64_t(im->XRsiz[c]) << (rs.PPx + tc.levels - r);
        // A precinct also starts at the tile's top edge when that edge cuts through it: with try0
        // = 3 and PPy 2, 3 % 4 is not 0. Without this case the first row of precincts in an
        // unaligned tile would be missed.
        const bool ys = y % dy == 0 || (y == tl.ty0 && rs.try0 % (1u << rs.PPy) != 0);
        const bool xs = x % dx == 0 || (x == tl.tx0 && rs.trx0 % (1u << rs.PPx) != 0);
        if (!ys || !xs) return;
        // The index advances before the check for an empty precinct, so an empty one uses up its
        // number and the later ones keep theirs. This relies on positions being visited row by
        // row, which is the order of the precinct indices.
        const uint32_t p = next[c][r]++;
        if (p >= count(c, r) || rs.precincts[p].empty) return;
        // All three position-driven orders have the layers innermost, so a precinct's packets for
        // all its layers follow one another.
        for (uint32_t l = 0; l < tl.layers; ++l) order.push_back({l, r, c, p});
    };
    switch (tl.progression) {
        case JP2_PROG_LRCP:
            for (uint32_t l = 0; l < tl.layers; ++l)
                for (uint32_t r = 0; r <= lmax; ++r) all_precincts(l, r);
            break;
        case JP2_PROG_RLCP:
            for (uint32_t r = 0; r <= lmax; ++r)
                for (uint32_t l = 0; l < tl.layers; ++l) all_precincts(l, r);
            break;
        case JP2_PROG_RPCL:
            for (uint32_t r = 0; r <= lmax; ++r)
                for (uint64_t y = tl.ty0; y < tl.ty1; ++y)
                    for (uint64_t x = tl.tx0; x < tl.tx1; ++x)
                        for (uint32_t c = 0; c < comps; ++c) at(c, r, x, y);
            break;
        case JP2_PROG_PCRL:
            for (uint64_t y = tl.ty0; y < tl.ty1; ++y)
                for (uint64_t x = tl.tx0; x < tl.tx1; ++x)
                    for (uint32_t c = 0; c < comps; ++c)
                        for (uint32_t r = 0; r <= lmax; ++r) at(c, r, x, y);
            break;
        case JP2_PROG_CPRL:
            for (uint32_t c = 0; c < comps; ++c)
                for (uint64_t y = tl.ty0; y < tl.ty1; ++y)
                    for (uint64_t x = tl.tx0; x < tl.tx1; ++x)
                        for (uint32_t r = 0; r <= lmax; ++r) at(c, r, x, y);
            break;
    }
    return order;
}

struct OrderCase {
    const char *name;
    TileSetup setup;
};

using OrderParam = std::tuple<OrderCase, uint8_t>;

class ProgressionOrder : public testing::TestWithParam<OrderParam> {};

TEST_P(ProgressionOrder, EveryPacketOnceInTheStandardsOrder) {
    // A copy, since the progression comes from the other half of the parameter and is written into
    // the setup.
    TileSetup s = std::get<0>(GetParam()).setup;
    s.progression = std::get<1>(GetParam());
    PacketTile tile(s);
    ASSERT_EQ(tile.Build(), 0);
    tile.CaptureOutput();
    for (uint32_t t = 0; t < tile.image()->tile_count; ++t) {
        TagHeaders(tile, t);
        // The tiles share one stream, so the captured bytes and both positions go back to zero and
        // got holds the packets of this tile alone.
        tile.output.clear();
        tile.h->stream->end_position = 0;
        tile.h->stream->buffer_position = 0;
        ASSERT_EQ(JP2_Packet_WriteTile(tile.h, t), 0);
        // Bytes can still sit in the stream's buffer after the tile is written; output is complete
        // only after the flush.
        ASSERT_EQ(tile.Flush(), 0);
        ASSERT_EQ(tile.output.size() % 4, 0u);
        std::vector<Packet> got;
        for (size_t i = 0; i < tile.output.size(); i += 4)
            got.push_back(
                {tile.output[i], tile.output[i + 1], tile.output[i + 2], tile.output[i + 3]});
        const std::vector<Packet> want = ReferenceOrder(tile, t);
        EXPECT_EQ(got, want) << "tile " << t;
        // Every (layer, resolution, component, precinct) of a non-empty precinct once.
        std::set<Packet> unique(got.begin(), got.end());
        // A set drops duplicates, so equal sizes mean that no packet was written twice.
        EXPECT_EQ(unique.size(), got.size());
        size_t packets = 0;
        JP2_Tile &tl = tile.Tile(t);
        // This count comes from the precinct tables alone. It would show a precinct that the
        // reference walk passed over as well, which comparing got with want could not.
        for (uint32_t c = 0; c < s.components; ++c)
            for (uint32_t r = 0; r <= tl.components[c].levels; ++r) {
                const JP2_Resolution &res = tl.components[c].resolutions[r];
                for (uint32_t p = 0; p < res.precincts_across * res.precincts_down; ++p)
                    packets += res.precincts[p].empty ? 0 : tl.layers;
            }
        EXPECT_EQ(got.size(), packets) << "tile " << t;
    }
}

TileSetup Grid(uint32_t comps, uint32_t w, uint32_t h, uint32_t tw, uint32_t th, uint8_t pp,
               std::vector<uint8_t> levels, std::vector<uint32_t> sx, std::vector<uint32_t> sy,
               uint32_t layers) {
    TileSetup s;
    s.components = comps;
    s.width = w;
    s.height = h;
    s.tile_width = tw;
    s.tile_height = th;
    s.ppx = s.ppy = pp;
    // Levels are given per component. Lists such as {2, 1, 3} create resolutions that only some
    // components have, which the progression loops must step over.
    s.component_levels = levels;
    s.sub_x = sx;
    s.sub_y = sy;
    s.layers = layers;
    s.xcb = s.ycb = 2;
    return s;
}

std::string OrderName(const testing::TestParamInfo<OrderParam> &i) {
    // The progression value is the index, so the names must stand in the order of the JP2_PROG
    // values.
    static const char *names[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
    return std::string(std::get<0>(i.param).name) + "_" + names[std::get<1>(i.param)];
}

// Four grids times five orders give 20 tests. The grid tiles_off_grid cuts 75 x 61 into 3 x 3
// tiles starting at 27 and 54 across, which are not multiples of 4, so precincts are cut by tile
// edges.
INSTANTIATE_TEST_SUITE_P(
    Orders, ProgressionOrder,
    testing::Combine(
        testing::Values(
            // One precinct per resolution: RPCL emits each resolution's packets at its first start.
            OrderCase{"default_precincts", Grid(1, 40, 30, 0, 0, 15, {2}, {}, {}, 3)},
            OrderCase{"small_precincts", Grid(2, 50, 44, 0, 0, 3, {2, 1}, {}, {}, 2)},
            OrderCase{"subsampled_levels",
                      Grid(3, 60, 52, 0, 0, 2, {2, 1, 3}, {1, 2, 1}, {1, 1, 2}, 2)},
            OrderCase{"tiles_off_grid", Grid(2, 75, 61, 27, 23, 2, {1, 2}, {1, 2}, {1, 1}, 2)}),
        testing::Values(uint8_t(JP2_PROG_LRCP), uint8_t(JP2_PROG_RLCP), uint8_t(JP2_PROG_RPCL),
                        uint8_t(JP2_PROG_PCRL), uint8_t(JP2_PROG_CPRL))),
    OrderName);

// SOP sequence numbers count the tile's packets in codestream order and wrap after 65535.
TEST(PacketEmit, SopSequenceCountsAndWraps) {
    TileSetup s;
    s.width = s.height = 32;
    s.levels = 1;
    s.layers = 2;
    s.sop_eph = 3;
    PacketTile tile(s);
    ASSERT_EQ(tile.Build(), 0);
    tile.CaptureOutput();
    uint64_t bytes = 0;
    ASSERT_EQ(JP2_Packet_BuildHeaders(tile.image(), 0, &bytes), 0);
    // Set after the headers are built, and the numbers in the output must still start here: the
    // writer puts in the sequence number when a packet goes out.
    tile.Tile().sop_sequence = 65534;
    ASSERT_EQ(JP2_Packet_WriteLRCP(tile.h, 0), 0);
    ASSERT_EQ(tile.Flush(), 0);
    EXPECT_EQ(tile.output.size(), bytes);
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i + 6 <= tile.output.size();) {
        ASSERT_EQ(tile.output[i], 0xFF);
        ASSERT_EQ(tile.output[i + 1], 0x91);
        // The number is in bytes 4 and 5 of the SOP segment, high byte first: FF FE is 65534.
        numbers.push_back(tile.output[i + 4] << 8 | tile.output[i + 5]);
        // A packet without contributions: SOP, one byte 0x80 (a 2 x 2 or smaller tree), EPH.
        ASSERT_EQ(tile.output[i + 7], 0xFF);
        ASSERT_EQ(tile.output[i + 8], 0x92);
        // Six bytes of SOP, one of header and two of EPH make 9 for each packet.
        i += 9;
    }
    // Two layers times two resolutions are four packets. The counter is left at 2, the number the
    // next packet would get.
    EXPECT_EQ(numbers, (std::vector<uint32_t>{65534, 65535, 0, 1}));
    EXPECT_EQ(tile.Tile().sop_sequence, 2u);
}

// A layer's packet carries each code-block's bytes from the sum of its earlier layers' bytes.
TEST(PacketEmit, BodiesFollowTheHeaderByLayer) {
    TileSetup s;
    s.width = 32;
    s.height = 16;
    s.layers = 3;
    PacketTile tile(s);
    ASSERT_EQ(tile.Build(), 0);
    tile.CaptureOutput();
    std::vector<uint8_t> coded(600);
    // Neighbouring bytes differ, so a body read from a shifted offset shows up. The second block
    // starts with 300 * 7 modulo 256 = 52 where the first starts with 0.
    for (size_t i = 0; i < coded.size(); ++i) coded[i] = uint8_t(i * 7);
    // One row per block and one column per layer. Each row adds up to the coded length 300, and
    // the zeros give layers in which a block adds nothing.
    const uint32_t split[2][3] = {{100, 0, 200}, {50, 250, 0}};
    JP2_Precinct &pr = tile.Tile().components[0].resolutions[0].precincts[0];
    ASSERT_EQ(pr.bands[0].cblks_across, 2u);
    for (uint32_t j = 0; j < 2; ++j) {
        JP2_CodeBlock &cb = pr.bands[0].cblks[j];
        // The block only points into coded, so the vector has to outlive the writes. Each block
        // owns a stretch of 300 bytes.
        cb.coded_data[0] = coded.data() + 300 * j;
        cb.coded_length = 300;
        for (uint32_t l = 0; l < 3; ++l) cb.layer_bytes[l] = split[j][l];
    }
    for (uint32_t l = 0; l < 3; ++l) {
        // A different one-byte header for each layer marks where a packet begins in the output.
        pr.layer_header_buffers[l][0] = uint8_t(0xA0 + l);
        pr.layer_header_lengths[l] = 1;
    }
    ASSERT_EQ(JP2_Packet_WriteLRCP(tile.h, 0), 0);
    ASSERT_EQ(tile.Flush(), 0);
    std::vector<uint8_t> want;
    for (uint32_t l = 0; l < 3; ++l) {
        want.push_back(uint8_t(0xA0 + l));
        for (uint32_t j = 0; j < 2; ++j) {
            uint32_t offset = 0;
            // The offset is the sum of the block's earlier layers. In layer 2 block 0 starts at
            // 100 + 0 and adds 200 bytes, while block 1 starts at 50 + 250 = 300 and adds none.
            for (uint32_t k = 0; k < l; ++k) offset += split[j][k];
            want.insert(want.end(), coded.begin() + 300 * j + offset,
                        coded.begin() + 300 * j + offset + split[j][l]);
        }
    }
    EXPECT_EQ(tile.output, want);

    // Bytes beyond the coded length are refused rather than read.
    pr.bands[0].cblks[1].layer_bytes[2] = 1;
    // The extra byte in layer 2 makes 50 + 250 + 1 = 301 bytes for a block of 300.
    EXPECT_EQ(JP2_Packet_WriteLRCP(tile.h, 0), JP2_ERR_INTERNAL);
}

// A write error stops the progression at once and comes back unchanged; an empty precinct
// writes nothing and does not count.
TEST(PacketEmit, WriteErrorsAndEmptyPrecincts) {
    TileSetup s;
    s.width = s.height = 16;
    s.sop_eph = 1;
    PacketTile tile(s);
    ASSERT_EQ(tile.Build(), 0);
    tile.CaptureOutput();
    JP2_Precinct &pr = tile.Tile().components[0].resolutions[0].precincts[0];
    std::vector<uint8_t> coded(5000, 0x55);
    JP2_CodeBlock &cb = pr.bands[0].cblks[0];
    cb.coded_data[0] = coded.data();
    cb.coded_length = 5000;
    // A body this large has to reach the write callback within the call, because the test does not
    // flush and expects the error from JP2_Packet_Emit itself.
    cb.layer_bytes[0] = 5000;
    pr.layer_header_lengths[0] = 1;
    tile.fail_writes = -77;
    EXPECT_EQ(JP2_Packet_Emit(tile.h, &pr, 1, 0, 0), -77);

    tile.fail_writes = 0;
    pr.empty = 1;
    // SOP is switched on here, so a packet sent by mistake would move both the stream position and
    // the sequence number.
    const uint32_t before = tile.h->stream->end_position;
    tile.Tile().sop_sequence = 5;
    EXPECT_EQ(JP2_Packet_Emit(tile.h, &pr, 1, 0, 0), 0);
    EXPECT_EQ(tile.h->stream->end_position, before);
    EXPECT_EQ(tile.Tile().sop_sequence, 5u);
}

}  // namespace
