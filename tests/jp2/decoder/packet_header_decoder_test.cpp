// The packet-header decoder on crafted headers: the segment split of each code-block style, SOP
// and EPH, and refusal (JP2_ERR_TRUNCATED, counts cleared) of every value outside the code-block's
// bounds; and on random bytes, which must never take it outside its buffers.
#include "jp2/decoder/packet_header_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "decoding_records.h"
#include "jp2_codec.h"
#include "tests/jp2/common/tree_fixture.h"

namespace {

using jp2test::TreeImage;
using jp2test::TreeSettings;

// A one-tile, one-component image with 0 levels whose single precinct's band gets decoder-side
// arrays carved from vectors, as the decoder lays them out.
class DecoderTree {
  public:
    DecoderTree(uint32_t width, uint32_t height, uint32_t cb_exp, uint16_t layers, int32_t mb)
        : image_(1) {
        image_.SetGrid(0, 0, width, height);
        TreeSettings s;
        s.levels = 0;
        s.xcb = s.ycb = cb_exp;
        s.layers = layers;
        EXPECT_EQ(image_.Build(s), 0);
        band().Mb = mb;
        JP2_Band &b = band();
        const int32_t w = int32_t(b.cblks_across), h = int32_t(b.cblks_down);
        const int32_t levels = JP2_TagTree_Levels(w, h);
        const int32_t nodes = JP2_TagTree_NodeCount(w, h, levels);
        const uint32_t n = b.cblks_across * b.cblks_down;
        levels_[0].resize(levels);
        levels_[1].resize(levels);
        nodes_[0].resize(nodes);
        nodes_[1].resize(nodes);
        first_.resize(n);
        msb_.resize(n);
        b.inclusion_tree.level_table = levels_[0].data();
        b.inclusion_tree.nodes = nodes_[0].data();
        b.zero_plane_tree.level_table = levels_[1].data();
        b.zero_plane_tree.nodes = nodes_[1].data();
        b.first_layers = first_.data();
        b.msb_planes = msb_.data();
        per_layer_.assign(n * 3, std::vector<uint32_t>(layers, 0));
        segments_.assign(n, std::vector<uint32_t>(JP2_CodeBlock_PassSlots(mb, 16), 0));
        records_.AttachBand(&b, layers);
        for (uint32_t j = 0; j < n; ++j) {
            b.cblks[j].layer_passes = per_layer_[3 * j].data();
            b.cblks[j].layer_bytes = per_layer_[3 * j + 1].data();
            b.cblks[j].segment_lengths = segments_[j].data();
        }
    }

    JP2_Tile &tile() { return image_.image()->tiles[0]; }
    JP2_TileComponent &tc() { return image_.Component(0, 0); }
    JP2_Precinct &precinct() { return tc().resolutions[0].precincts[0]; }
    JP2_Band &band() { return precinct().bands[0]; }
    JP2_CodeBlock &cblk(uint32_t j = 0) { return band().cblks[j]; }

    // Decodes `bytes` as the header of `layer` from an exact-size copy, so that a read past
    // the bytes available is caught by the sanitizer.
    int32_t Decode(uint32_t layer, const std::vector<uint8_t> &bytes, uint32_t *length) {
        packets_.emplace_back(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
        std::copy(bytes.begin(), bytes.end(), packets_.back().get());
        precinct().layer_header_buffers[layer] = packets_.back().get();
        *length = uint32_t(bytes.size());
        return JP2_PacketHeader_Decode(image_.image(), 0, 0, 0, 0, layer, length);
    }

  private:
    TreeImage image_;
    std::vector<JP2_TagTreeLevel> levels_[2];
    std::vector<int32_t> nodes_[2], first_, msb_;
    std::vector<std::vector<uint32_t>> per_layer_, segments_;
    jp2test::DecodingRecords records_;
    std::vector<std::unique_ptr<uint8_t[]>> packets_;
};

// Header bits through the standard's bit writer (stuffing after 0xFF), aligned at the end.
class Bits {
  public:
    Bits() : buffer_(4096, 0) { JP2_BitIO_Init(&io_, buffer_.data(), 4096, kJP2_BitIOWriter); }
    Bits &Put(uint32_t value, uint32_t count) {
        EXPECT_EQ(JP2_BitIO_WriteBits(&io_, value, count), 0);
        return *this;
    }
    Bits &Ones(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) Put(1, 1);
        return *this;
    }
    Bits &Zeros(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) Put(0, 1);
        return *this;
    }
    std::vector<uint8_t> Bytes() {
        JP2_BitIO copy = io_;
        JP2_BitIO_Align(&copy);
        return {buffer_.begin(), buffer_.begin() + copy.bytes_completed};
    }

  private:
    std::vector<uint8_t> buffer_;
    JP2_BitIO io_;
};

// First inclusion of a one-node tree at layer 0 with z missing planes (z zeros, then 1).
Bits FirstInclusion(uint32_t zero_planes) {
    Bits b;
    b.Put(1, 1).Put(1, 1).Zeros(zero_planes).Put(1, 1);
    return b;
}

TEST(PacketHeaderDecoder, SinglePassFirstInclusion) {
    DecoderTree d(16, 16, 4, 1, 6);
    // 1 pass, Lblock 3 + 4 increments, then 100 in 7 bits.
    auto bytes = FirstInclusion(2).Put(0, 1).Ones(4).Put(0, 1).Put(100, 7).Bytes();
    uint32_t length = 0;
    ASSERT_EQ(d.Decode(0, bytes, &length), 0);
    EXPECT_EQ(length, bytes.size());
    EXPECT_EQ(d.band().first_layers[0], 0);
    EXPECT_EQ(d.band().msb_planes[0], 4);  // Mb 6 - 2 missing
    EXPECT_EQ(d.cblk().layer_passes[0], 1u);
    EXPECT_EQ(d.cblk().layer_bytes[0], 100u);
    EXPECT_EQ(d.cblk().lblock, 7);
    EXPECT_EQ(d.cblk().decoding->passes_decoded, 1u);
    EXPECT_EQ(d.cblk().segment_lengths[0], 100u);
}

// With terminate-every-pass, three passes carry three lengths of Lblock bits each.
TEST(PacketHeaderDecoder, TerminateAllReadsOneLengthPerPass) {
    DecoderTree d(16, 16, 4, 1, 6);
    d.tc().style_terminate_all = 1;
    auto bytes = FirstInclusion(0).Put(0xC, 4).Put(0, 1).Put(5, 3).Put(0, 3).Put(7, 3).Bytes();
    uint32_t length = 0;
    ASSERT_EQ(d.Decode(0, bytes, &length), 0);
    EXPECT_EQ(d.cblk().layer_passes[0], 3u);
    EXPECT_EQ(d.cblk().layer_bytes[0], 12u);
    const uint32_t *seg = d.cblk().segment_lengths;
    EXPECT_EQ(seg[0], 5u);
    EXPECT_EQ(seg[1], 0u);
    EXPECT_EQ(seg[2], 7u);
}

// Selective bypass: 8 passes in layer 0, then passes 8 to 12 split 2 (8, 9), 2 (10, 11), 1 (12).
TEST(PacketHeaderDecoder, BypassSplitsIntoSegments) {
    DecoderTree d(16, 16, 4, 2, 6);
    d.tc().style_bypass = 1;
    // 8 passes: 1111 + 2 in 5 bits; one segment of 8 passes: 3 + log2 8 = 6 bits.
    auto layer0 = FirstInclusion(0).Put(0xF, 4).Put(2, 5).Put(0, 1).Put(40, 6).Bytes();
    uint32_t length = 0;
    ASSERT_EQ(d.Decode(0, layer0, &length), 0);
    EXPECT_EQ(d.cblk().decoding->passes_decoded, 8u);
    // Included again (1), 5 passes (1110), no increment, lengths of 4, 4 and 3 bits.
    Bits b;
    b.Put(1, 1).Put(1, 1).Put(0xE, 4).Put(0, 1).Put(9, 4).Put(10, 4).Put(3, 3);
    ASSERT_EQ(d.Decode(1, b.Bytes(), &length), 0);
    const uint32_t *seg = d.cblk().segment_lengths;
    EXPECT_EQ(seg[0], 49u);
    EXPECT_EQ(seg[1], 10u);
    EXPECT_EQ(seg[2], 3u);
    EXPECT_EQ(d.cblk().layer_bytes[1], 22u);
    EXPECT_EQ(d.cblk().layer_passes[1], 5u);
    EXPECT_EQ(d.cblk().decoding->passes_decoded, 13u);
}

// Decodes `bytes` as block 0's header of `layer`, expecting every byte used and the passes
// kept and bytes counted in the layer.
void ExpectWholeHeader(DecoderTree &d, uint32_t layer, const std::vector<uint8_t> &bytes,
                       uint32_t passes, uint32_t byte_count) {
    uint32_t length = 0;
    ASSERT_EQ(d.Decode(layer, bytes, &length), 0);
    EXPECT_EQ(length, bytes.size());
    EXPECT_EQ(d.cblk().layer_passes[layer], passes);
    EXPECT_EQ(d.cblk().layer_bytes[layer], byte_count);
}

// Mb 4 and no missing plane hold 3 * 4 - 2 = 10 passes. A block that signals more has every
// length read, so the header and its body stay in step, and keeps only the passes its planes
// hold; a later layer of such a block keeps none.
TEST(PacketHeaderDecoder, PassesBeyondThePlanesAreReadButNotKept) {
    DecoderTree d(16, 16, 4, 2, 4);
    // 11 passes (1111 + 5 in 5 bits), one segment: 3 + log2 11 = 6 bits for 9 bytes.
    ExpectWholeHeader(d, 0, FirstInclusion(0).Put(0xF, 4).Put(5, 5).Put(0, 1).Put(9, 6).Bytes(), 10,
                      9);
    EXPECT_EQ(d.cblk().segment_lengths[0], 9u);
    EXPECT_EQ(d.cblk().decoding->passes_decoded, 10u);
    // Included again, 2 passes (10), 3 + 1 bits for 5 bytes.
    ExpectWholeHeader(d, 1, Bits().Put(1, 1).Put(1, 1).Put(2, 2).Put(0, 1).Put(5, 4).Bytes(), 0, 5);
    EXPECT_EQ(d.cblk().decoding->passes_decoded, 10u);
}

// With terminate-every-pass the passes beyond the planes fall past the block's segment slots:
// their lengths count in the layer's bytes and touch no slot.
TEST(PacketHeaderDecoder, TerminatedPassesBeyondThePlanesTouchNoSlot) {
    DecoderTree d(16, 16, 4, 1, 1);  // one plane: one pass
    d.tc().style_terminate_all = 1;
    const uint64_t slots = JP2_CodeBlock_PassSlots(1, 0);
    d.cblk().segment_lengths[slots] = 77;  // the fixture's array goes on past the block's slots
    // 6 passes (1111 + 0 in 5 bits), no increment, 3-bit lengths: 5, 0, 0, 0 fill the block's
    // slots, 6 and 7 are past them.
    auto bytes = FirstInclusion(0)
                     .Put(0xF, 4)
                     .Put(0, 5)
                     .Put(0, 1)
                     .Put(5, 3)
                     .Put(0, 9)
                     .Put(6, 3)
                     .Put(7, 3)
                     .Bytes();
    ExpectWholeHeader(d, 0, bytes, 1, 18);
    EXPECT_EQ(d.cblk().segment_lengths[0], 5u);
    EXPECT_EQ(d.cblk().segment_lengths[slots], 77u);
}

TEST(PacketHeaderDecoder, SopAndEphAreCounted) {
    DecoderTree d(16, 16, 4, 1, 6);
    d.tile().use_sop = d.tile().use_eph = 1;
    auto header = FirstInclusion(1).Put(0, 1).Put(0, 1).Put(3, 3).Bytes();
    std::vector<uint8_t> bytes = {0xFF, 0x91, 0x00, 0x04, 0x00, 0x07};
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.push_back(0xFF);
    bytes.push_back(0x92);
    bytes.push_back(0xAB);  // the packet body
    uint32_t length = 0;
    ASSERT_EQ(d.Decode(0, bytes, &length), 0);
    EXPECT_EQ(length, 6 + header.size() + 2);
    EXPECT_EQ(d.cblk().layer_bytes[0], 3u);
}

// A first bit of 0 is an empty packet: every block of the precinct gets nothing in the layer.
TEST(PacketHeaderDecoder, EmptyPacket) {
    DecoderTree d(32, 32, 4, 1, 6);
    for (uint32_t j = 0; j < 4; ++j) d.cblk(j).layer_bytes[0] = 99;
    uint32_t length = 0;
    ASSERT_EQ(d.Decode(0, {0x00}, &length), 0);
    EXPECT_EQ(length, 1u);
    for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(d.cblk(j).layer_bytes[0], 0u);
}

// What a lifted row checks once its bits decode.
enum class Decoded { Nothing, Passes, ZeroPlanes, Bytes };

struct BadHeader {
    const char *name;
    std::vector<uint8_t> bytes;
    bool terminate_all;
    uint32_t layer;  // layer 1 cases decode `good` as layer 0 first
    std::vector<uint8_t> good;
    // The complement: in a band of lifted_mb planes (0: no such row) the same bits, or the whole
    // header that `bytes` cut short, decode to `expect` of the kind `decoded`.
    int32_t lifted_mb = 0;
    std::vector<uint8_t> whole = {};
    Decoded decoded = Decoded::Nothing;
    uint32_t expect = 0;
};

std::vector<BadHeader> BadHeaders() {
    std::vector<BadHeader> cases;
    // Lblock + 30 increments = 33 bits for one length.
    cases.push_back({"lblock_above_32",
                     FirstInclusion(0).Put(0, 1).Ones(30).Put(0, 1).Put(1, 32).Put(0, 1).Bytes(),
                     false,
                     0,
                     {}});
    // 5 missing planes of a band with 4.
    cases.push_back({"zero_planes_beyond_mb",
                     FirstInclusion(5).Put(0, 1).Put(0, 1).Put(2, 3).Bytes(),
                     false,
                     0,
                     {},
                     6,
                     {},
                     Decoded::ZeroPlanes,
                     1});
    // Two terminated passes of 2^32 - 1 and 1 bytes.
    cases.push_back(
        {"segment_sum_overflows",
         FirstInclusion(0).Put(2, 2).Ones(29).Put(0, 1).Put(0xFFFFFFFFu, 32).Put(1, 32).Bytes(),
         true,
         0,
         {}});
    // 2^32 - 1 bytes in layer 0, one more in layer 1.
    cases.push_back({"layer_sum_overflows",
                     Bits().Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 1).Put(1, 32).Bytes(), false, 1,
                     FirstInclusion(0).Put(0, 1).Ones(29).Put(0, 1).Put(0xFFFFFFFFu, 32).Bytes()});
    // A stuffed bit that is 1: FF then 80.
    cases.push_back({"bad_stuffed_bit", {0xFF, 0x80, 0x00, 0x00}, false, 0, {}});
    cases.push_back({"no_bytes", {}, false, 0, {}});
    // A valid header without its last byte.
    auto whole = FirstInclusion(1).Put(0xD, 4).Ones(8).Put(0, 1).Put(1000, 13).Bytes();
    cases.push_back({"cut_short",
                     {whole.begin(), whole.end() - 1},
                     false,
                     0,
                     {},
                     6,
                     whole,
                     Decoded::Bytes,
                     1000});
    // Pass count cut off inside its 16-bit codeword.
    cases.push_back({"cut_in_pass_count", FirstInclusion(0).Ones(9).Bytes(), false, 0, {}});
    return cases;
}

class PacketHeaderRefusal : public testing::TestWithParam<BadHeader> {};

TEST_P(PacketHeaderRefusal, GivesTruncatedAndClearsTheLayer) {
    const BadHeader &c = GetParam();
    DecoderTree d(16, 16, 4, 2, 4);
    d.tc().style_terminate_all = c.terminate_all;
    uint32_t length = 0;
    if (c.layer == 1) {
        ASSERT_EQ(d.Decode(0, c.good, &length), 0);
    }
    d.cblk().layer_passes[c.layer] = 7;
    d.cblk().layer_bytes[c.layer] = 7;
    EXPECT_EQ(d.Decode(c.layer, c.bytes, &length), JP2_ERR_TRUNCATED);
    EXPECT_EQ(d.cblk().layer_passes[c.layer], 0u);
    EXPECT_EQ(d.cblk().layer_bytes[c.layer], 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketHeaderRefusal, testing::ValuesIn(BadHeaders()),
                         [](const testing::TestParamInfo<BadHeader> &i) {
                             return std::string(i.param.name);
                         });

// The complement of the refusals: the refused bits are complete, so with the bound lifted (a
// band of more planes) the same bits decode, and a header cut short decodes whole.
std::vector<BadHeader> LiftableHeaders() {
    std::vector<BadHeader> rows;
    for (BadHeader &c : BadHeaders()) {
        if (c.lifted_mb != 0) rows.push_back(std::move(c));
    }
    return rows;
}

class PacketHeaderWithinBounds : public testing::TestWithParam<BadHeader> {};

TEST_P(PacketHeaderWithinBounds, TheSameBitsDecode) {
    const BadHeader &c = GetParam();
    DecoderTree d(16, 16, 4, 1, c.lifted_mb);
    d.tc().style_terminate_all = c.terminate_all;
    uint32_t length = 0;
    ASSERT_EQ(d.Decode(0, c.whole.empty() ? c.bytes : c.whole, &length), 0);
    switch (c.decoded) {
        case Decoded::Passes:
            EXPECT_EQ(d.cblk().layer_passes[0], c.expect);
            break;
        case Decoded::ZeroPlanes:
            EXPECT_EQ(d.band().msb_planes[0], int32_t(c.expect));
            break;
        case Decoded::Bytes:
            EXPECT_EQ(d.cblk().layer_bytes[0], c.expect);
            break;
        case Decoded::Nothing:
            ADD_FAILURE() << "a lifted row says what it decodes to";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketHeaderWithinBounds, testing::ValuesIn(LiftableHeaders()),
                         [](const testing::TestParamInfo<BadHeader> &i) {
                             return std::string(i.param.name);
                         });

TEST(PacketHeaderDecoder, ArgumentsNamingNoPrecinct) {
    DecoderTree d(16, 16, 4, 1, 4);
    uint32_t length = 4;
    EXPECT_EQ(d.Decode(0, {0x80}, &length), 0);
    EXPECT_EQ(JP2_PacketHeader_Decode(nullptr, 0, 0, 0, 0, 0, &length), JP2_ERR_INTERNAL);
    JP2_Image *image = nullptr;
    EXPECT_EQ(JP2_PacketHeader_Decode(image, 0, 0, 0, 0, 0, nullptr), JP2_ERR_INTERNAL);
}

// Random bytes in every layer of precincts of many blocks and every style: the decoder accepts
// or refuses, never reads past the bytes (sanitizer build) and keeps every count in bounds.
TEST(PacketHeaderDecoder, RandomBytesStayInBounds) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const uint16_t layers = uint16_t(1 + rng() % 5);
        const int32_t mb = int32_t(rng() % 12);
        DecoderTree d(8 + rng() % 80, 8 + rng() % 80, 2 + rng() % 3, layers, mb);
        d.tc().style_bypass = rng() & 1;
        d.tc().style_terminate_all = (rng() & 3) == 0;
        d.tile().use_sop = rng() & 1;
        d.tile().use_eph = rng() & 1;
        const uint32_t n = d.band().cblks_across * d.band().cblks_down;
        for (uint32_t l = 0; l < layers; ++l) {
            std::vector<uint8_t> bytes(rng() % 40);
            for (auto &b : bytes) b = uint8_t(rng() % 4 == 0 ? 0xFF : rng());
            uint32_t length = 0;
            const int32_t rc = d.Decode(l, bytes, &length);
            ASSERT_TRUE(rc == 0 || rc == JP2_ERR_TRUNCATED) << rc;
            if (rc != 0) break;
            EXPECT_LE(length, bytes.size());
            for (uint32_t j = 0; j < n; ++j) {
                const JP2_CodeBlock &cb = d.cblk(j);
                EXPECT_LE(cb.decoding->passes_decoded, mb > 0 ? 3u * uint32_t(mb) - 2 : 0u);
                EXPECT_LE(cb.lblock, 32);
            }
        }
    }
}

}  // namespace
