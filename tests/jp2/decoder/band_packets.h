// Packets of one band, written as an encoder writes them with the standard's tag-tree coding:
// for streams whose inclusion pattern a test chooses (which code-blocks a packet includes, in
// which layer), without an encoder's rate control deciding it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "decoder_fixture.h"
#include "jp2/common/tag_tree.h"

namespace jp2test {

// Header bits of one included code-block after its inclusion: one coding pass (0), Lblock
// kept (0), then the length in Lblock = 3 bits.
constexpr uint32_t kPassBytes = 3;  // the body of each inclusion
constexpr uint32_t kLengthBits = 3;

// The packets of `layers` layers of a band of across x down code-blocks in one precinct, one
// per layer: code-block j is first included in layer first[j] (never when first[j] >= layers)
// with no missing bit-plane and one pass of kPassBytes bytes, and in no later layer. A packet
// before the first inclusion is empty; the others are not, also where they include nothing, as
// OpenJPEG writes them. A packet that includes no code-block for the first time reads one bit of
// every node whose parent is known, whatever its value, so such a packet stands for every later
// layer up to the next first inclusion.
inline std::vector<std::vector<uint8_t>> BandPackets(uint32_t across, uint32_t down,
                                                     uint32_t layers,
                                                     const std::vector<int32_t> &first) {
    const int32_t w = int32_t(across), h = int32_t(down);
    const int32_t levels = JP2_TagTree_Levels(w, h);
    const int32_t nodes = JP2_TagTree_NodeCount(w, h, levels);
    std::vector<JP2_TagTreeLevel> table[2] = {std::vector<JP2_TagTreeLevel>(size_t(levels)),
                                              std::vector<JP2_TagTreeLevel>(size_t(levels))};
    std::vector<int32_t> node[2] = {std::vector<int32_t>(size_t(nodes)),
                                    std::vector<int32_t>(size_t(nodes))};
    std::vector<int32_t> leaves = first, missing(first.size(), 0);
    JP2_TagTree inclusion{}, zero{};
    inclusion.level_table = table[0].data(), inclusion.nodes = node[0].data();
    zero.level_table = table[1].data(), zero.nodes = node[1].data();
    JP2_BitIO io;
    std::vector<uint8_t> header(2 * first.size() + 64);
    JP2_TagTree_Init(&inclusion, leaves.data(), w, h, &io, kJP2_TagTreeInclusionEncoder);
    JP2_TagTree_Init(&zero, missing.data(), w, h, &io, kJP2_TagTreeZeroPlaneEncoder);
    const int32_t earliest = *std::min_element(first.begin(), first.end());
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t l = 0; l < layers; ++l) {
        if (int32_t(l) < earliest) {
            out.push_back({0});
            continue;
        }
        JP2_BitIO_Init(&io, header.data(), uint32_t(header.size()), kJP2_BitIOWriter);
        JP2_BitIO_WriteBit(&io, 1);
        uint32_t bodies = 0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const int32_t at = first[size_t(y) * across + size_t(x)];
                if (at < int32_t(l)) {
                    JP2_BitIO_WriteBit(&io, 0);  // included before, not again
                    continue;
                }
                JP2_TagTree_EncodeThreshold(&inclusion, 0, x, y, 0);
                if (at != int32_t(l)) continue;
                JP2_TagTree_EncodeValue(&zero, 0, x, y, 0);
                JP2_BitIO_WriteBits(&io, 0, 2);
                JP2_BitIO_WriteBits(&io, kPassBytes, kLengthBits);
                bodies += kPassBytes;
            }
        }
        JP2_BitIO_Align(&io);
        out.emplace_back(header.begin(), header.begin() + io.bytes_completed);
        out.back().insert(out.back().end(), bodies, 0);
    }
    return out;
}

// A one-component 8-bit stream of that band (no decomposition levels, 4 x 4 code-blocks) of
// `layers` layers, with the given packet data.
inline std::vector<uint8_t> BandStream(uint32_t across, uint32_t down, uint32_t layers,
                                       const std::vector<uint8_t> &packets) {
    constexpr uint32_t kSide = 4, kExponentLess2 = 0;
    Codestream cs;
    cs.Soc().Siz(across * kSide, down * kSide).Cod(0, layers, 0, kExponentLess2, kExponentLess2);
    cs.Qcd().Sot(0).Sod(packets).Eoc();
    return cs.bytes;
}

}  // namespace jp2test
