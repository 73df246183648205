// The packet-header encoder: exact bits for the standard's cases (inclusion, zero bit-planes,
// pass codewords, Lblock), SOP, EPH and stuffing, overflow, and a round trip through the
// packet-header decoder over random layer allocations of many bands and code-blocks.
#include "jp2/encoder/packet_header_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "jp2/common/packet_header_decoder.h"
#include "jp2/encoder/packet_writer.h"
#include "packet_fixture.h"

namespace {

using jp2test::BlockRef;
using jp2test::PacketTile;
using jp2test::TileSetup;

// Bytes of a bit string ("1101 0..."; spaces ignored) with stuffing after 0xFF, aligned.
std::vector<uint8_t> BitString(const std::string &bits) {
    // The 512 zeroed bytes bound the length of an expected string. The same JP2_BitIO writer puts
    // in the stuffed bits, so the test strings list only the data bits and leave stuffing out.
    std::vector<uint8_t> buffer(512, 0);
    JP2_BitIO io;
    JP2_BitIO_Init(&io, buffer.data(), 512, kJP2_BitIOWriter);
    for (char ch : bits)
        if (ch == '0' || ch == '1') JP2_BitIO_WriteBit(&io, ch == '1');
    // Align must come before the return, because bytes_completed leaves out a byte that is still
    // partly filled: "1 0" gives the single byte 0x80 only after it.
    JP2_BitIO_Align(&io);
    return {buffer.begin(), buffer.begin() + io.bytes_completed};
}

// Most significant bit first: Binary(5, 3) is "101". The test i-- > 0 checks before it decrements,
// so the unsigned counter runs from bits - 1 down to 0 without wrapping.
std::string Binary(uint32_t value, uint32_t bits) {
    std::string s;
    for (uint32_t i = bits; i-- > 0;) s += ((value >> i) & 1) ? '1' : '0';
    return s;
}

// One code-block in one precinct of one band: a 16 x 16 image with 16 x 16 blocks.
class OneBlock : public testing::Test {
  protected:
    // Replaces the whole tile, so references and buffer pointers taken before a Make are dead
    // after it. The new block starts with no inclusion and no raised Lblock. A failed ASSERT here
    // leaves only Make, not the calling test.
    void Make(uint32_t layers, uint8_t sop_eph = 0) {
        TileSetup s;
        s.width = s.height = 16;
        s.layers = layers;
        s.sop_eph = sop_eph;
        tile_ = std::make_unique<PacketTile>(s);
        ASSERT_EQ(tile_->Build(), 0);
    }
    JP2_Precinct &Precinct() { return tile_->Tile().components[0].resolutions[0].precincts[0]; }
    JP2_Band &Band() { return Precinct().bands[0]; }
    JP2_CodeBlock &Block() { return Band().cblks[0]; }
    // Planes K of the block and its contribution to each layer.
    void Contribute(uint32_t planes, std::vector<std::pair<uint32_t, uint32_t>> layers) {
        // On input the entry holds the coded planes; the encoder replaces it with the number of
        // missing ones at first inclusion. Contribute is therefore called again after each Make,
        // before the first Header.
        Band().msb_planes[0] = int32_t(planes);
        uint32_t passes = 0;
        for (uint32_t l = 0; l < layers.size(); ++l) {
            Block().layer_passes[l] = layers[l].first;
            Block().layer_bytes[l] = layers[l].second;
            passes += layers[l].first;
        }
        // The block's total has to agree with its layers, so it is summed here instead of being
        // passed in.
        Block().pass_count = passes;
    }
    std::vector<uint8_t> Header(uint32_t layer, int32_t *body = nullptr) {
        uint32_t length = 0;
        // The encoder takes its capacity from this length field, so it is set to the full buffer
        // before the call. The overflow test puts smaller capacities into the same field.
        Precinct().layer_header_lengths[layer] = Precinct().header_capacity;
        // The return value is the number of body bytes the packet will carry, or a negative error;
        // the size of the header itself comes back through length.
        const int32_t rc = JP2_PacketHeader_Encode(tile_->image(), 0, 0, 0, 0, layer, &length);
        EXPECT_GE(rc, 0);
        if (body) *body = rc;
        const uint8_t *b = Precinct().layer_header_buffers[layer];
        return {b, b + length};
    }
    // With a single block the zero-plane tree has one node, so its code is one 0 for each missing
    // plane and a closing 1: two missing planes give "001". The subtraction is unsigned, so planes
    // must not exceed Mb.
    std::string ZeroPlanes(uint32_t planes) {
        return std::string(uint32_t(Band().Mb) - planes, '0') + "1";
    }
    std::unique_ptr<PacketTile> tile_;
};

// 1000 bytes in 3 passes: Lblock 3 + log2 3 = 4 bits are too few for 10, so six increments.
TEST_F(OneBlock, FirstContributionOf1000BytesIn3Passes) {
    Make(1);
    const uint32_t planes = uint32_t(Band().Mb) - 2;
    Contribute(planes, {{3, 1000}});
    int32_t body = 0;
    EXPECT_EQ(Header(0, &body),
              BitString("1 1 " + ZeroPlanes(planes) + " 1100 111111 0 " + Binary(1000, 10)));
    EXPECT_EQ(body, 1000);
    // The six increments stay with the block: 3 + 6 = 9, and 9 + floor(log2 3) = 10 is the length
    // field's width for 1000.
    EXPECT_EQ(Block().lblock, 9);
    EXPECT_EQ(Band().first_layers[0], 0);
    EXPECT_EQ(Band().msb_planes[0], 2);  // now the missing planes
}

// Pass counts 1, 2, 5, 6, 36, 37, 164 and their Table B.4 codewords.
TEST_F(OneBlock, PassCountCodewords) {
    // The rows sit on the edges of the code's ranges. Five is "11" and 5 - 3 in two bits; 6 and 36
    // are "1111" and 0 or 30 in five bits; 37 and 164 are nine ones and 0 or 127 in seven bits.
    const std::pair<uint32_t, const char *> table[] = {{1, "0"},
                                                       {2, "10"},
                                                       {5, "1110"},
                                                       {6, "111100000"},
                                                       {36, "111111110"},
                                                       {37, "1111111110000000"},
                                                       {164, "1111111111111111"}};
    for (const auto &[n, code] : table) {
        Make(1);
        const uint32_t planes = uint32_t(Band().Mb);
        Contribute(planes, {{n, 5}});
        // The width is Lblock 3 plus floor(log2 n): 3 bits for one pass, 3 + 7 = 10 for 164. Five
        // bytes fit in three bits, so the Lblock part is a lone 0 in each row. The builtin is
        // undefined for 0, so the table must not hold a pass count of 0.
        const uint32_t bits = 3 + (31 - __builtin_clz(n));
        EXPECT_EQ(Header(0), BitString(std::string("1 1 1 ") + code + " 0 " + Binary(5, bits)))
            << n;
    }
}

// A one-node tree first included in layer 2: inclusion steps 0, 0, then 1.
TEST_F(OneBlock, FirstIncludedInLayerTwo) {
    Make(3);
    const uint32_t planes = uint32_t(Band().Mb);
    Contribute(planes, {{0, 0}, {0, 0}, {1, 4}});
    // A layer without contributions still starts with the non-empty bit 1, followed by the block's
    // inclusion bit 0. The headers must be made in layer order, since the tree goes on from where
    // the layer before left it.
    EXPECT_EQ(Header(0), BitString("1 0"));
    EXPECT_EQ(Header(1), BitString("1 0"));
    EXPECT_EQ(Header(2), BitString("1 1 1 0 0 100"));
}

// Later layers code inclusion with one bit; Lblock carries over.
TEST_F(OneBlock, LaterLayersUseOneInclusionBit) {
    Make(3);
    const uint32_t planes = uint32_t(Band().Mb) - 1;
    Contribute(planes, {{1, 7}, {0, 0}, {2, 100}});
    // Non-empty, included, one missing plane "01", one pass "0", no increment "0", then 7 in three
    // bits. The zero planes are sent just this once and do not appear in layer 2.
    EXPECT_EQ(Header(0), BitString("1 1 01 0 0 111"));
    EXPECT_EQ(Header(1), BitString("1 0"));
    // 100 needs 7 bits, Lblock 3 + log2 2 = 4: three increments.
    EXPECT_EQ(Header(2), BitString("1 1 10 111 0 " + Binary(100, 7)));
    EXPECT_EQ(Block().lblock, 6);
}

TEST_F(OneBlock, SopAndEphFrameTheHeader) {
    Make(1, 3);
    Contribute(uint32_t(Band().Mb), {{0, 0}});
    tile_->Tile().sop_sequence = 0x1234;
    // SOP is the marker FF 91, the length 00 04 and the sequence number 0x1234, high byte first.
    // The header "1 0" pads to 0x80, and the EPH marker FF 92 closes it. In sop_eph, bit 1 asks
    // for SOP and bit 2 for EPH.
    const std::vector<uint8_t> want = {0xFF, 0x91, 0x00, 0x04, 0x12, 0x34, 0x80, 0xFF, 0x92};
    EXPECT_EQ(Header(0), want);
}

TEST_F(OneBlock, EmptyPrecinctHasNoHeader) {
    Make(1);
    Precinct().empty = 1;
    // Starting at 99 shows that the encoder sets the length to 0 itself and does not just leave it
    // alone.
    uint32_t length = 99;
    EXPECT_EQ(JP2_PacketHeader_Encode(tile_->image(), 0, 0, 0, 0, 0, &length), 0);
    EXPECT_EQ(length, 0u);
}

// Too small a capacity gives JP2_ERR_HEADER_OVERFLOW and no byte beyond it is touched, also for EPH
// and SOP.
TEST_F(OneBlock, OverflowStaysInsideTheCapacity) {
    for (uint8_t sop_eph : {0, 1, 2, 3}) {
        Make(1, sop_eph);
        // Three missing planes, 20 passes and a 17-bit length make a header of several bytes: 2 +
        // 4 + 9 + 11 + 17 = 43 bits. The ten Lblock increments also complete a 0xFF byte, so one
        // stuffed bit joins them and the data takes six bytes.
        Contribute(uint32_t(Band().Mb) - 3, {{20, 123456}});
        uint8_t *buffer = Precinct().layer_header_buffers[0];
        const uint32_t full = uint32_t(Header(0).size());
        for (uint32_t cap = 0; cap < full; ++cap) {
            // The fill marks the whole buffer before each try. Bytes below cap may change, but one
            // written at or after cap no longer reads 0xA5.
            std::fill(buffer, buffer + Precinct().header_capacity, 0xA5);
            Precinct().layer_header_lengths[0] = cap;
            uint32_t length = 0;
            EXPECT_EQ(JP2_PacketHeader_Encode(tile_->image(), 0, 0, 0, 0, 0, &length),
                      JP2_ERR_HEADER_OVERFLOW)
                << int(sop_eph) << " " << cap;
            for (uint32_t i = cap; i < Precinct().header_capacity; ++i)
                ASSERT_EQ(buffer[i], 0xA5) << cap;
        }
    }
}

// After a byte 0xFF the next byte's top bit is 0, and a header never ends on 0xFF.
TEST_F(OneBlock, StuffingAfterFF) {
    for (uint32_t bytes = 1; bytes < 4096; ++bytes) {
        Make(1, 2);
        // The remainders move the length field to different bit positions, so that 0xFF bytes
        // arise in many places. For 13 bytes there are 13 % 5 = 3 missing planes and 1 + 13 % 7 =
        // 7 passes.
        Contribute(uint32_t(Band().Mb) - bytes % 5, {{1 + bytes % 7, bytes}});
        const std::vector<uint8_t> h = Header(0);
        ASSERT_GE(h.size(), 3u);
        ASSERT_EQ(h[h.size() - 2], 0xFF);
        ASSERT_EQ(h[h.size() - 1], 0x92);
        // The bound keeps i + 1 on the last header byte before EPH. One step further would pair
        // that byte with the marker, and the marker's own FF 92 would break the rule for stuffed
        // data.
        for (size_t i = 0; i + 3 < h.size(); ++i) {
            if (h[i] == 0xFF) {
                ASSERT_LT(h[i + 1], 0x80);
            }
        }
        ASSERT_NE(h[h.size() - 3], 0xFF);
    }
}

// Data ending on a completed 0xFF byte: one byte 0x00 follows before the EPH marker.
TEST_F(OneBlock, DataEndingOnFFGetsAZeroByte) {
    Make(1, 2);
    Contribute(uint32_t(Band().Mb), {{1, 2047}});
    // The bits are 1 1 1 0, then eight increments and a 0 as 2047 needs 11 bits, then eleven ones.
    // These 4 + 9 + 11 = 24 bits fill exactly EF F7 FF, so the stuffed bit has to open a byte of
    // its own.
    const std::vector<uint8_t> want = {0xEF, 0xF7, 0xFF, 0x00, 0xFF, 0x92};
    EXPECT_EQ(Header(0), want);
}

TEST_F(OneBlock, BytesWithoutPassesAreRefused) {
    Make(1);
    // A length is coded only for a block that has passes, so these ten bytes would reach the body
    // without the header announcing them.
    Contribute(uint32_t(Band().Mb), {{0, 10}});
    uint32_t length = 0;
    EXPECT_EQ(JP2_PacketHeader_Encode(tile_->image(), 0, 0, 0, 0, 0, &length), JP2_ERR_INTERNAL);
}

// ---------------------------------------------------------------------------------------------
// Round trip through the decoder

struct Expected {
    // The coded planes as Allocate chose them. They are kept here because the encoder turns
    // msb_planes into missing planes and the decoder turns it back.
    int32_t planes;
    // The value layers, one past the last index, means that no layer includes the block.
    uint32_t first_layer;
    std::vector<uint32_t> passes, bytes, segments;
};

// Random Tier-1 results and random layer allocations for every block of tile 0.
std::vector<Expected> Allocate(PacketTile &tile, std::mt19937 &rng, bool terminate_all) {
    std::vector<Expected> expected;
    const uint32_t layers = tile.Tile().layers;
    tile.ForEachBlock(0, [&](const BlockRef &ref) {
        JP2_CodeBlock *cb = ref.cblk;
        // A region-of-interest shift raises the number of planes a block can have: with a shift of
        // 7 it may reach Mb + 7.
        const int32_t most = ref.band->Mb + ref.tc->roi_shift;
        const int32_t planes = int32_t(rng() % (uint32_t(most) + 1));
        ref.band->msb_planes[ref.j] = planes;
        // The first plane has one coding pass and each further plane three, so 4 planes give 10
        // passes. Zero planes are a separate case, as 3 * 0 - 2 would wrap.
        cb->pass_count = planes ? 3 * uint32_t(planes) - 2 : 0;
        Expected e{
            planes, layers, std::vector<uint32_t>(layers), std::vector<uint32_t>(layers), {}};
        for (uint32_t i = 0; i < cb->pass_count; ++i) {
            cb->segment_lengths[i] = rng() % 4 == 0 ? 0 : rng() % (i < 3 ? 5000 : 300);
            e.segments.push_back(cb->segment_lengths[i]);
        }
        // In about a third of the blocks all passes are shared out. In the others a random part
        // is, and the passes left over belong to no layer.
        uint32_t left = rng() % 3 == 0 ? cb->pass_count : rng() % (cb->pass_count + 1);
        uint32_t pass = 0;
        for (uint32_t l = 0; l < layers; ++l) {
            // The last layer takes whatever is left, so the layers add up to exactly the chosen
            // number of passes. Earlier layers may draw 0, which leaves gaps between
            // contributions.
            const uint32_t n = l + 1 == layers ? left : rng() % (left + 1);
            uint32_t b = 0;
            if (terminate_all) {
                // With termination on each pass the header codes the segment lengths one by one,
                // so the layer's bytes have to be their sum. Otherwise any number will do, but
                // only with n > 0, since the encoder refuses bytes without passes.
                for (uint32_t i = 0; i < n; ++i) b += cb->segment_lengths[pass + i];
            } else if (n > 0) {
                b = rng() % 3 == 0 ? 0 : rng() % 70000;
            }
            cb->layer_passes[l] = e.passes[l] = n;
            cb->layer_bytes[l] = e.bytes[l] = b;
            if (n > 0 && e.first_layer == layers) e.first_layer = l;
            left -= n;
            pass += n;
        }
        expected.push_back(e);
    });
    return expected;
}

struct RoundTripCase {
    const char *name;
    uint32_t components, width, height;
    uint8_t levels, cb, pp, style, sop_eph, roi;
    uint32_t layers;
};

class PacketHeaderRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(PacketHeaderRoundTrip, DecoderReadsWhatTheEncoderWrote) {
    const RoundTripCase &c = GetParam();
    // The fixed seed makes a failure repeatable. The generator lives across the four rounds, so
    // each round continues its sequence with a new allocation.
    std::mt19937 rng(11);
    for (int round = 0; round < 4; ++round) {
        TileSetup s;
        s.components = c.components;
        s.width = c.width;
        s.height = c.height;
        s.levels = c.levels;
        s.xcb = s.ycb = c.cb;
        s.ppx = s.ppy = c.pp;
        s.style = c.style;
        s.sop_eph = c.sop_eph;
        s.roi_shift = c.roi;
        s.layers = c.layers;
        PacketTile tile(s);
        ASSERT_EQ(tile.Build(), 0);
        const std::vector<Expected> expected = Allocate(tile, rng, (c.style & 4) != 0);
        uint64_t packet_bytes = 0;
        ASSERT_EQ(JP2_Packet_BuildHeaders(tile.image(), 0, &packet_bytes), 0);

        // Decode into the same records, after clearing everything the decoder fills.
        tile.ForEachBlock(0, [&](const BlockRef &ref) {
            ref.band->msb_planes[ref.j] = -7;
            ref.band->first_layers[ref.j] = -7;
            ref.cblk->lblock = 99;
            for (uint32_t l = 0; l < s.layers; ++l)
                ref.cblk->layer_passes[l] = ref.cblk->layer_bytes[l] = 12345;
        });
        JP2_Tile &tl = tile.Tile();
        // Layers are the outer loop because a block's inclusion and Lblock in one layer build on
        // the layers before it.
        for (uint32_t l = 0; l < s.layers; ++l) {
            for (uint32_t cc = 0; cc < s.components; ++cc) {
                JP2_TileComponent &tc = tl.components[cc];
                for (uint32_t r = 0; r <= tc.levels; ++r) {
                    JP2_Resolution &res = tc.resolutions[r];
                    for (uint32_t p = 0; p < res.precincts_across * res.precincts_down; ++p) {
                        JP2_Precinct &pr = res.precincts[p];
                        const uint32_t written = pr.layer_header_lengths[l];
                        // The decoder gets the whole capacity rather than the written length, so
                        // it has to find the end of the header from the bits alone and report it
                        // back in length.
                        uint32_t length = pr.empty ? 0 : pr.header_capacity;  // with spare bytes
                        ASSERT_EQ(JP2_PacketHeader_Decode(tile.image(), 0, cc, r, p, l, &length),
                                  0);
                        EXPECT_EQ(length, written);
                    }
                }
            }
        }
        size_t k = 0;
        tile.ForEachBlock(0, [&](const BlockRef &ref) {
            // Allocate filled the list in the order of ForEachBlock, so a running index pairs the
            // records. It has already moved on when the messages print k, which therefore counts
            // from 1.
            const Expected &e = expected[k++];
            for (uint32_t l = 0; l < s.layers; ++l) {
                ASSERT_EQ(ref.cblk->layer_passes[l], e.passes[l]) << k << " " << l;
                ASSERT_EQ(ref.cblk->layer_bytes[l], e.bytes[l]) << k << " " << l;
            }
            // A block without any contribution has no planes or first layer in the headers, so
            // there is nothing more to compare. The return leaves only this lambda call, and the
            // walk goes on.
            if (e.first_layer == s.layers) return;
            EXPECT_EQ(ref.band->msb_planes[ref.j], e.planes);
            EXPECT_EQ(ref.band->first_layers[ref.j], int32_t(e.first_layer));
            if (c.style & 4) {
                // The expected list covers all the block's passes, also those that went to no
                // layer, so the comparison stops at the passes the decoder has seen.
                for (uint32_t i = 0; i < ref.cblk->passes_decoded; ++i)
                    ASSERT_EQ(ref.cblk->segment_lengths[i], e.segments[i]);
            }
        });
    }
}

// Values follow the field order of RoundTripCase. Both terminate_all cases set style bit 4, which
// switches Allocate to summed segment lengths, and roi_shift lets blocks have up to seven planes
// more than Mb.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketHeaderRoundTrip,
    testing::Values(RoundTripCase{"one_layer", 1, 64, 64, 0, 4, 15, 0, 0, 0, 1},
                    RoundTripCase{"layers", 1, 100, 90, 0, 4, 15, 0, 0, 0, 5},
                    RoundTripCase{"bands_precincts", 2, 120, 100, 2, 3, 4, 0, 3, 0, 4},
                    RoundTripCase{"terminate_all", 1, 80, 80, 1, 4, 15, 4, 0, 0, 3},
                    RoundTripCase{"terminate_all_sop_eph", 3, 70, 50, 2, 3, 5, 4 | 2, 3, 0, 6},
                    RoundTripCase{"roi_shift", 1, 64, 64, 1, 4, 15, 0, 2, 7, 3}),
    [](const testing::TestParamInfo<RoundTripCase> &i) { return std::string(i.param.name); });

}  // namespace
