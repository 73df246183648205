// Packet-header bit I/O and tag trees: the worked cases, random round trips in both coding
// modes, and hostile input to the reader side.
#include "jp2/common/tag_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "jp2_codec.h"

namespace {

// A tag tree with its own node and level storage.
struct Tree {
    std::vector<int32_t> leaves, nodes;
    std::vector<JP2_TagTreeLevel> levels;
    JP2_TagTree tree{};

    Tree(int32_t w, int32_t h, JP2_BitIO *io, int32_t mode, std::vector<int32_t> values = {}) {
        leaves = values.empty() ? std::vector<int32_t>(size_t(w) * h, 0) : values;
        const int32_t l = JP2_TagTree_Levels(w, h);
        levels.resize(l);
        nodes.resize(JP2_TagTree_NodeCount(w, h, l));
        tree.nodes = nodes.data();
        tree.level_table = levels.data();
        JP2_TagTree_Init(&tree, leaves.data(), w, h, io, mode);
    }
};

// The bits a writer produced, as a string of 0 and 1, ignoring stuffing.
std::string Bits(const std::vector<uint8_t> &bytes, uint32_t count) {
    std::string s;
    for (uint32_t i = 0; i < count; ++i) s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    return s;
}

uint32_t BitsWritten(const JP2_BitIO &io) {
    return io.bytes_completed * 8 + (7 - io.bit_position);
}
uint32_t BitsRead(const JP2_BitIO &io) {
    return BitsWritten(io);
}

TEST(TagTreeGeometry, LevelsAndNodeCounts) {
    const struct {
        int32_t w, h, levels;
    } cases[] = {{0, 0, 1}, {1, 1, 1}, {2, 1, 2}, {1, 3, 3}, {4, 2, 3},
                 {5, 1, 4}, {8, 8, 4}, {9, 2, 5}, {2, 9, 5}, {1, 0, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(JP2_TagTree_Levels(c.w, c.h), c.levels) << c.w << "x" << c.h;
    EXPECT_EQ(JP2_TagTree_NodeCount(3, 3, 3), 14);
    EXPECT_EQ(JP2_TagTree_NodeCount(1, 1, 1), 1);
    EXPECT_EQ(JP2_TagTree_NodeCount(1 << 16, 1 << 16, 17), -1);  // does not fit 32 bits
}

TEST(TagTreeEncode, SingleLeaf) {
    std::vector<uint8_t> buf(16);
    JP2_BitIO io;
    JP2_BitIO_Init(&io, buf.data(), 16, kJP2_BitIOWriter);
    Tree value(1, 1, &io, kJP2_TagTreeZeroPlaneEncoder, {3});
    EXPECT_EQ(JP2_TagTree_EncodeValue(&value.tree, 0, 0, 0, 0), 0);
    EXPECT_EQ(Bits(buf, BitsWritten(io)), "0001");

    JP2_BitIO_Init(&io, buf.data(), 16, kJP2_BitIOWriter);
    Tree layers(1, 1, &io, kJP2_TagTreeInclusionEncoder, {2});
    std::string per_layer;
    for (int layer = 0; layer < 5; ++layer) {
        const uint32_t before = BitsWritten(io);
        JP2_TagTree_EncodeThreshold(&layers.tree, 0, 0, 0, 0);
        per_layer += std::to_string(BitsWritten(io) - before);
    }
    EXPECT_EQ(Bits(buf, BitsWritten(io)), "001");
    EXPECT_EQ(per_layer, "11100");
}

TEST(TagTreeEncode, MinimaAndFullValues) {
    std::vector<uint8_t> buf(16);
    JP2_BitIO io;
    JP2_BitIO_Init(&io, buf.data(), 16, kJP2_BitIOWriter);
    Tree t(2, 2, &io, kJP2_TagTreeZeroPlaneEncoder, {2, 3, 2, 2});
    EXPECT_EQ(t.nodes, (std::vector<int32_t>{0, 1, 0, 0, 2}));
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const uint32_t before = BitsWritten(io);
        ASSERT_EQ(JP2_TagTree_EncodeValue(&t.tree, 0, i % 2, i / 2, 0), 0);
        out += Bits(buf, BitsWritten(io)).substr(before) + " ";
    }
    EXPECT_EQ(out, "0011 01 1 1 ");
}

TEST(BitIO, StuffingAndAlignment) {
    std::vector<uint8_t> buf(4, 0xAA);
    JP2_BitIO io;
    JP2_BitIO_Init(&io, buf.data(), 4, kJP2_BitIOWriter);
    EXPECT_EQ(JP2_BitIO_WriteBits(&io, 0xFF, 8), 0);
    EXPECT_EQ(JP2_BitIO_WriteBit(&io, 1), 0);
    EXPECT_EQ(JP2_BitIO_Align(&io), 0);
    EXPECT_EQ(io.bytes_completed, 2u);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0x40);

    // The last data bit completes 0xFF: the stuffed 0 makes alignment add a 0x00 byte.
    JP2_BitIO_Init(&io, buf.data(), 4, kJP2_BitIOWriter);
    EXPECT_EQ(JP2_BitIO_WriteBits(&io, 0xFF, 8), 0);
    EXPECT_EQ(JP2_BitIO_Align(&io), 0);
    EXPECT_EQ(io.bytes_completed, 2u);
    EXPECT_EQ(buf[1], 0x00);

    // Align on a byte boundary changes nothing.
    JP2_BitIO_Init(&io, buf.data(), 4, kJP2_BitIOWriter);
    EXPECT_EQ(JP2_BitIO_Align(&io), 0);
    EXPECT_EQ(io.bytes_completed, 0u);
}

TEST(BitIO, WriterLimits) {
    std::vector<uint8_t> buf(2, 0);
    JP2_BitIO io;
    JP2_BitIO_Init(&io, buf.data(), 1, kJP2_BitIOWriter);
    EXPECT_EQ(JP2_BitIO_WriteBits(&io, 0x7F, 7), 0);
    EXPECT_EQ(JP2_BitIO_WriteBit(&io, 1), JP2_ERR_HEADER_OVERFLOW);  // no room for the stuffing
    EXPECT_EQ(JP2_BitIO_WriteBit(&io, 0), JP2_ERR_HEADER_OVERFLOW);
    EXPECT_EQ(buf[1], 0);  // nothing past the limit

    JP2_BitIO_Init(&io, buf.data(), 1, kJP2_BitIOWriter);
    EXPECT_EQ(JP2_BitIO_WriteBits(&io, 0x1FF, 9), JP2_ERR_HEADER_OVERFLOW);
    EXPECT_EQ(buf[1], 0);

    JP2_BitIO_Init(&io, buf.data(), 1, kJP2_BitIOWriter);
    EXPECT_EQ(JP2_BitIO_WriteBits(&io, 0, 0), 0);
    EXPECT_EQ(JP2_BitIO_WriteBits(&io, 0x55, 8), 0);
    EXPECT_EQ(JP2_BitIO_WriteBit(&io, 1), JP2_ERR_HEADER_OVERFLOW);
    EXPECT_EQ(JP2_BitIO_Align(&io), 0);  // already on a boundary

    JP2_BitIO_Init(&io, nullptr, 5, kJP2_BitIOWriter);  // no buffer: every bit fails
    EXPECT_EQ(JP2_BitIO_WriteBit(&io, 1), JP2_ERR_HEADER_OVERFLOW);
}

TEST(BitIO, Reader) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string expected;  // one char per read: '0', '1' or 'x' for 255
    };
    const Case cases[] = {
        {{0xFF, 0x00},
         "11111111"
         "0000000"
         "x"},                       // stuffed bit consumed with the eighth read
        {{0xFF, 0x80}, "1111111x"},  // a stuffed bit of 1
        {{0xFF}, "1111111x"},        // stuffing byte missing
        {{0xA5},
         "10100101"
         "x"},
        {{}, "x"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        JP2_BitIO io;
        JP2_BitIO_Init(&io, bytes.data(), uint32_t(bytes.size()), kJP2_BitIOReader);
        std::string got;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const uint32_t b = JP2_BitIO_ReadBit(&io);
            got += b == kJP2_BitIOEnd ? 'x' : char('0' + b);
        }
        EXPECT_EQ(got, c.expected);
    }
    // A reader at its limit with a partial byte cannot align.
    uint8_t one = 0x80;
    JP2_BitIO io;
    JP2_BitIO_Init(&io, &one, 0, kJP2_BitIOReader);
    EXPECT_EQ(JP2_BitIO_Align(&io), 0);
    io.bit_position = 3;  // as if bits of a byte beyond the limit had been read
    EXPECT_EQ(JP2_BitIO_Align(&io), JP2_ERR_SYNTAX);
    std::vector<uint8_t> two = {0x80, 0x00};
    JP2_BitIO_Init(&io, two.data(), 2, kJP2_BitIOReader);
    JP2_BitIO_ReadBit(&io);
    EXPECT_EQ(JP2_BitIO_Align(&io), 0);
    EXPECT_EQ(io.bytes_completed, 1u);
}

// Codes leaves layer by layer (inclusion tree, first layer of each leaf; the layer count for
// never) and whole at first inclusion (zero-bit-plane tree) into one stream; its bytes.
std::vector<uint8_t> EncodeLayers(int32_t w, int32_t h, int32_t layers,
                                  const std::vector<int32_t> &first,
                                  const std::vector<int32_t> &planes) {
    const size_t n = size_t(w) * h;
    std::vector<uint8_t> buf(8192);
    JP2_BitIO wio;
    JP2_BitIO_Init(&wio, buf.data(), uint32_t(buf.size()), kJP2_BitIOWriter);
    Tree inc(w, h, &wio, kJP2_TagTreeInclusionEncoder, first),
        zero(w, h, &wio, kJP2_TagTreeZeroPlaneEncoder, planes);
    std::vector<bool> included(n, false);
    for (int32_t l = 0; l < layers; ++l) {
        for (size_t i = 0; i < n; ++i) {
            if (included[i]) continue;
            JP2_TagTree_EncodeThreshold(&inc.tree, 0, int32_t(i % w), int32_t(i / w), 0);
            if (inc.nodes[i] != -1) continue;
            included[i] = true;
            EXPECT_EQ(JP2_TagTree_EncodeValue(&zero.tree, 0, int32_t(i % w), int32_t(i / w), 0), 0);
        }
    }
    EXPECT_EQ(JP2_BitIO_Align(&wio), 0);
    buf.resize(wio.bytes_completed);
    return buf;
}

// Codes random leaves layer by layer (inclusion trees) and whole (zero-bit-plane trees) into one
// stream, then decodes it and expects the same leaves.
class TagTreeRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(TagTreeRoundTrip, RandomTrees) {
    std::mt19937 rng(GetParam());
    for (int trial = 0; trial < 40; ++trial) {
        const int32_t w = int32_t(rng() % 13) + 1, h = int32_t(rng() % 13) + 1;
        const int32_t layers = int32_t(rng() % 6) + 1;
        const size_t n = size_t(w) * h;
        std::vector<int32_t> first(n), planes(n);
        for (size_t i = 0; i < n; ++i) {
            first[i] = int32_t(rng() % (layers + 1));  // == layers: never included
            planes[i] = int32_t(rng() % (trial % 3 == 0 ? 3 : 20));
        }
        std::vector<uint8_t> buf = EncodeLayers(w, h, layers, first, planes);

        JP2_BitIO rio;
        JP2_BitIO_Init(&rio, buf.data(), uint32_t(buf.size()), kJP2_BitIOReader);
        Tree dinc(w, h, &rio, kJP2_TagTreeInclusionDecoder),
            dzero(w, h, &rio, kJP2_TagTreeZeroPlaneDecoder);
        std::vector<int32_t> decoded_first(n, layers), decoded_planes(n, -1);
        for (int32_t l = 0; l < layers; ++l) {
            for (size_t i = 0; i < n; ++i) {
                const bool known_before = dinc.nodes[i] == -1;
                ASSERT_EQ(JP2_TagTree_DecodeThreshold(&dinc.tree, 0, int32_t(i % w), int32_t(i / w),
                                                      0, l),
                          0);
                if (dinc.nodes[i] == -1 && !known_before) {
                    decoded_first[i] = l;
                    ASSERT_EQ(
                        JP2_TagTree_DecodeValue(&dzero.tree, 0, int32_t(i % w), int32_t(i / w), 0),
                        0);
                    decoded_planes[i] = dzero.leaves[i];
                    EXPECT_EQ(dinc.leaves[i], -1);
                }
            }
        }
        EXPECT_EQ(rio.bytes_completed + (rio.bit_position != 7), buf.size());
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(decoded_first[i], first[i]) << i;
            if (first[i] < layers) {
                EXPECT_EQ(decoded_planes[i], planes[i]) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, TagTreeRoundTrip, ::testing::Values(1, 2, 3, 4));

// Where a leaf's path holds a node that is not known after the leaf was decoded at a layer, every
// leaf under that node decoded after it at the same layer (the rest of its row, the rows below)
// reads no bit and changes no node: the reader may pass over them. Over trees with few to half of
// their leaves included, the stream still decodes to the first layers it was coded from.
TEST(TagTreeDecode, LeavesUnderAnUnknownNodeReadNoBits) {
    std::mt19937 rng(5);
    for (const uint32_t sparse : {2u, 8u, 64u}) {
        for (int trial = 0; trial < 60; ++trial) {
            const int32_t w = int32_t(rng() % 40) + 1, h = int32_t(rng() % 40) + 1;
            const int32_t layers = int32_t(rng() % 5) + 1;
            const size_t n = size_t(w) * h;
            // About one leaf in `sparse` is included, the others never, so that whole regions
            // stay unknown.
            std::vector<int32_t> first(n), planes(n);
            for (size_t i = 0; i < n; ++i) {
                first[i] = rng() % sparse != 0 ? layers : int32_t(rng() % uint32_t(layers));
                planes[i] = int32_t(rng() % 4);
            }
            std::vector<uint8_t> buf = EncodeLayers(w, h, layers, first, planes);
            JP2_BitIO rio;
            JP2_BitIO_Init(&rio, buf.data(), uint32_t(buf.size()), kJP2_BitIOReader);
            Tree inc(w, h, &rio, kJP2_TagTreeInclusionDecoder),
                zero(w, h, &rio, kJP2_TagTreeZeroPlaneDecoder);
            std::vector<int32_t> decoded(n, layers);
            for (int32_t l = 0; l < layers; ++l) {
                // Rectangles of leaves found to read nothing: x0, x1, y0, y1.
                std::vector<std::array<int32_t, 4>> quiet;
                for (int32_t i = 0; i < w * h; ++i) {
                    const int32_t x = i % w, y = i / w;
                    if (inc.nodes[size_t(i)] == -1) continue;  // included before
                    const bool passed = std::any_of(quiet.begin(), quiet.end(), [&](auto &q) {
                        return x >= q[0] && x < q[1] && y >= q[2] && y < q[3];
                    });
                    const std::vector<int32_t> before = inc.nodes;
                    const uint32_t at = BitsRead(rio);
                    ASSERT_EQ(JP2_TagTree_DecodeThreshold(&inc.tree, 0, x, y, 0, l), 0);
                    if (passed) {
                        ASSERT_EQ(BitsRead(rio), at) << x << "," << y << " layer " << l;
                        ASSERT_EQ(inc.nodes, before) << x << "," << y << " layer " << l;
                        continue;
                    }
                    if (inc.nodes[size_t(i)] == -1) {
                        decoded[size_t(i)] = l;
                        ASSERT_EQ(JP2_TagTree_DecodeValue(&zero.tree, 0, x, y, 0), 0);
                        continue;
                    }
                    const int32_t k = JP2_TagTree_HighestUnknownLevel(&inc.tree, x, y);
                    ASSERT_GE(k, 0);
                    const int32_t x0 = (x >> k) << k, y0 = (y >> k) << k;
                    quiet.push_back({x0, x0 + (1 << k), y0, y0 + (1 << k)});
                }
            }
            EXPECT_EQ(decoded, first) << w << " x " << h << ", " << layers << " layers";
        }
    }
    // Outside the tree there is nothing to pass over; a known leaf has no unknown node.
    // Three levels over 3 x 2 leaves, decoded at layer 0 from the root down: a 1 makes a node
    // known, a 0 leaves it unknown, and the highest unknown node is the first 0.
    const struct {
        uint8_t byte;
        int32_t level;
    } paths[] = {{0x80, 1}, {0xC0, 0}, {0xE0, -1}};
    for (const auto &path : paths) {
        uint8_t copy = path.byte;
        JP2_BitIO io;
        JP2_BitIO_Init(&io, &copy, 1, kJP2_BitIOReader);
        Tree t(3, 2, &io, kJP2_TagTreeInclusionDecoder);
        EXPECT_EQ(JP2_TagTree_HighestUnknownLevel(&t.tree, 3, 0), 0);
        EXPECT_EQ(JP2_TagTree_HighestUnknownLevel(&t.tree, 0, -1), 0);
        EXPECT_EQ(JP2_TagTree_HighestUnknownLevel(&t.tree, 0, 0), int32_t(t.levels.size()) - 1);
        ASSERT_EQ(JP2_TagTree_DecodeThreshold(&t.tree, 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(JP2_TagTree_HighestUnknownLevel(&t.tree, 0, 0), path.level) << int(path.byte);
    }
}

// Hostile bytes and bad arguments: every call ends in 0 or JP2_ERR_TRUNCATED and touches nothing
// outside the tree (the sanitizer build watches the accesses).
TEST(TagTreeDecode, HostileInputStaysInBounds) {
    std::mt19937 rng(77);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint8_t> bytes(rng() % 12);
        for (auto &b : bytes) b = (rng() % 3 == 0) ? 0xFF : uint8_t(rng());
        const int32_t w = int32_t(rng() % 9) + 1, h = int32_t(rng() % 9) + 1;
        JP2_BitIO io;
        JP2_BitIO_Init(&io, bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()),
                       kJP2_BitIOReader);
        Tree inc(w, h, &io, kJP2_TagTreeInclusionDecoder),
            zero(w, h, &io, kJP2_TagTreeZeroPlaneDecoder);
        for (int32_t l = 0; l < 4; ++l) {
            for (int32_t i = 0; i < w * h; ++i) {
                const int32_t r = JP2_TagTree_DecodeThreshold(&inc.tree, 0, i % w, i / w, 0, l);
                ASSERT_TRUE(r == 0 || r == JP2_ERR_TRUNCATED);
                const int32_t v = JP2_TagTree_DecodeValue(&zero.tree, 0, i % w, i / w, 0);
                ASSERT_TRUE(v == 0 || v == JP2_ERR_TRUNCATED);
            }
        }
        ASSERT_LE(io.bytes_completed, bytes.size());
    }
    // Positions, levels and offsets outside the tree are refused.
    uint8_t byte = 0;
    JP2_BitIO io;
    JP2_BitIO_Init(&io, &byte, 1, kJP2_BitIOReader);
    Tree t(3, 2, &io, kJP2_TagTreeInclusionDecoder);
    const struct {
        int32_t level, x, y, offset, threshold;
    } bad[] = {{0, 3, 0, 0, 0},  {0, 0, 2, 0, 0}, {0, -1, 0, 0, 0}, {1, 0, 0, 0, 0},
               {1, 0, 0, 6, -1}, {3, 0, 0, 6, 0}, {-1, 0, 0, 0, 0}, {0, 0, 0, 0, -2}};
    for (const auto &b : bad) {
        EXPECT_EQ(JP2_TagTree_DecodeThreshold(&t.tree, b.level, b.x, b.y, b.offset, b.threshold),
                  JP2_ERR_TRUNCATED);
        EXPECT_EQ(JP2_TagTree_DecodeValue(&t.tree, b.level, b.x, b.y, b.offset + 1000),
                  JP2_ERR_TRUNCATED);
    }
    // A reader given to an encoder, or the other way round, is refused.
    EXPECT_EQ(JP2_TagTree_EncodeValue(&t.tree, 0, 0, 0, 0), JP2_ERR_INTERNAL);
}

}  // namespace
