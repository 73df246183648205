// Fuzz target for the packet-header bit reader and the tag-tree decoders, which read untrusted
// packet headers in the decoder. The first three bytes choose the tree size and layer count; the
// rest is the header bit string, decoded the way a packet-header reader does: inclusion layer by
// layer for every leaf, the zero-bit-plane value at first inclusion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jp2/common/tag_tree.h"
#include "jp2_codec.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr int32_t kMaxSide = 64;
constexpr int32_t kMaxLayers = 32;

struct Tree {
    std::vector<int32_t> leaves;
    std::vector<JP2_TagTreeLevel> levels;
    std::vector<int32_t> nodes;
    JP2_TagTree tree{};
    Tree(int32_t w, int32_t h, JP2_BitIO *io, int32_t mode)
        : leaves(size_t(w) * h),
          levels(JP2_TagTree_Levels(w, h)),
          nodes(JP2_TagTree_NodeCount(w, h, JP2_TagTree_Levels(w, h))) {
        tree.nodes = nodes.data();
        tree.level_table = levels.data();
        JP2_TagTree_Init(&tree, leaves.data(), w, h, io, mode);
    }
};

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > kMaxInput) return 0;
    const int32_t w = data[0] % kMaxSide + 1, h = data[1] % kMaxSide + 1;
    const int32_t layers = data[2] % kMaxLayers + 1;
    std::vector<uint8_t> bytes(data + 3, data + size);  // exact size: overruns show
    JP2_BitIO io;
    JP2_BitIO_Init(&io, bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()),
                   kJP2_BitIOReader);
    Tree inclusion(w, h, &io, kJP2_TagTreeInclusionDecoder),
        zero(w, h, &io, kJP2_TagTreeZeroPlaneDecoder);
    for (int32_t l = 0; l < layers; ++l) {
        for (int32_t i = 0; i < w * h; ++i) {
            const bool known = inclusion.nodes[i] == -1;
            int32_t r = JP2_TagTree_DecodeThreshold(&inclusion.tree, 0, i % w, i / w, 0, l);
            Check(r == 0 || r == JP2_ERR_TRUNCATED);
            if (r != 0) return 0;
            if (inclusion.nodes[i] == -1 && !known) {
                r = JP2_TagTree_DecodeValue(&zero.tree, 0, i % w, i / w, 0);
                Check(r == 0 || r == JP2_ERR_TRUNCATED);
                if (r != 0) return 0;
                Check(zero.leaves[i] >= 0);
            }
        }
        const int32_t r = JP2_BitIO_Align(&io);
        Check(r == 0 || r == JP2_ERR_SYNTAX);
        Check(io.bytes_completed <= bytes.size());
    }
    return 0;
}
