// Packet-header bit I/O with the bit-stuffing rule of ISO/IEC 15444-1 B.10.1 and tag trees
// (B.10.2) for writing and reading. The reader side runs on untrusted bytes in the decoder:
// every access is bounded by the buffer limit and every node position is checked against the
// tree's level table before it is used.
#include "jp2/common/tag_tree.h"

#include <cstdint>
#include <limits>

#include "jp2_codec.h"
#include "sdk/core/int_math.h"

// ---------------------------------------------------------------------------------------------
// Bit I/O

void JP2_BitIO_Init(JP2_BitIO *io, uint8_t *buffer, uint32_t byte_limit, uint8_t mode) {
    if (!io) return;
    // With a limit of 0 the bounds checks stop every read and write before the null pointer is
    // used.
    if (!buffer) byte_limit = 0;
    io->mode = mode;
    io->bytes_completed = 0;
    io->byte_limit = byte_limit;
    io->bit_position = 7;
    io->current = buffer;
    io->start = buffer;
    // WriteBit only ORs ones in, so a byte must be 0 before its first bit is written. A reader's
    // buffer is left untouched.
    if (mode == kJP2_BitIOWriter && byte_limit > 0) *buffer = 0;
}

// Fills bytes from bit 7 down to bit 0. The stuffing call goes one level deep at most, because it
// starts a new byte at position 7. When a 0xFF fills the last allowed byte, the stuffed bit has no
// room and the call reports overflow although the caller's own bit was stored.
int32_t JP2_BitIO_WriteBit(JP2_BitIO *io, uint32_t bit) {
    if (io->bytes_completed >= io->byte_limit) return JP2_ERR_HEADER_OVERFLOW;
    const unsigned position = io->bit_position & 7u;
    if (bit) *io->current |= static_cast<uint8_t>(1u << position);
    if (position > 0) {
        io->bit_position = static_cast<uint8_t>(position - 1);
        return 0;
    }
    const uint8_t completed = *io->current;
    ++io->bytes_completed;
    ++io->current;
    io->bit_position = 7;
    if (io->bytes_completed < io->byte_limit) *io->current = 0;
    // After 0xFF the next byte's most significant bit is a stuffed 0 (B.10.1).
    if (completed == 0xFF) return JP2_BitIO_WriteBit(io, 0);
    return 0;
}

// Sends the highest of the `count` bits first: value 5 with count 3 writes 1, 0, 1. After an
// overflow the loop runs on, but the stream stays full, so the error is kept and returned.
int32_t JP2_BitIO_WriteBits(JP2_BitIO *io, uint32_t value, uint32_t count) {
    if (count > 32) count = 32;
    int32_t result = 0;
    for (uint32_t i = count; i-- > 0;) {
        const int32_t r = JP2_BitIO_WriteBit(io, (value >> i) & 1u);
        if (r != 0) result = r;
    }
    return result;
}

uint32_t JP2_BitIO_ReadBit(JP2_BitIO *io) {
    if (io->bytes_completed >= io->byte_limit) return kJP2_BitIOEnd;
    const unsigned position = io->bit_position & 7u;
    const uint32_t bit = (*io->current >> position) & 1u;
    if (position > 0) {
        io->bit_position = static_cast<uint8_t>(position - 1);
        return bit;
    }
    const uint8_t completed = *io->current;
    ++io->bytes_completed;
    ++io->current;
    io->bit_position = 7;
    // The stuffed bit is consumed together with the last bit of the 0xFF, so callers never see it.
    // A stuffed 1, or no byte after the 0xFF, ends the stream and the bit just read is given up.
    if (completed == 0xFF && JP2_BitIO_ReadBit(io) != 0) return kJP2_BitIOEnd;
    return bit;
}

int32_t JP2_BitIO_Align(JP2_BitIO *io) {
    // Position 7 means that no bit of the current byte is used. After a 0xFF the stuffed bit has
    // already moved the position to 6, so aligning also steps over the byte that holds it.
    if (io->bit_position == 7) return 0;
    if (io->bytes_completed >= io->byte_limit) return JP2_ERR_SYNTAX;
    io->bit_position = 7;
    ++io->bytes_completed;
    ++io->current;
    if (io->mode == kJP2_BitIOWriter && io->bytes_completed < io->byte_limit) *io->current = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Tag-tree geometry

int32_t JP2_TagTree_Levels(int32_t width, int32_t height) {
    // Counts the halvings, rounded up, that bring the larger side to 1: 5 goes 5, 3, 2, 1, and 1 +
    // bit length of 4 gives 4 levels. An empty tree still has one level.
    int64_t larger = width > height ? width : height;
    if (larger <= 1) return 1;
    return 1 + static_cast<int32_t>(JPM_Bit_Length64(static_cast<uint64_t>(larger - 1)));
}

// Sums the level sizes in 64 bits and answers -1 when they exceed int32_t: 5 x 3 leaves over 4
// levels give 15 + 6 + 2 + 1 = 24 nodes.
int32_t JP2_TagTree_NodeCount(int32_t width, int32_t height, int32_t levels) {
    int64_t w = width > 0 ? width : 0;
    int64_t h = height > 0 ? height : 0;
    int64_t total = 0;
    for (int32_t l = 0; l < levels; ++l) {
        total += w * h;
        if (total > std::numeric_limits<int32_t>::max()) return -1;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return static_cast<int32_t>(total);
}

namespace {

// A node addressed by level and position, with the index of its level's first node.
struct NodeRef {
    int32_t level;
    int32_t x;
    int32_t y;
    int32_t offset;
};

bool IsRoot(const JP2_TagTree *tree, const NodeRef &n) {
    return n.level + 1 >= tree->levels;
}

int32_t NodeIndex(const JP2_TagTree *tree, const NodeRef &n) {
    return n.offset + n.x + n.y * tree->level_table[n.level].width;
}

int32_t &Node(JP2_TagTree *tree, const NodeRef &n) {
    return tree->nodes[NodeIndex(tree, n)];
}

// In a 5 x 3 tree, leaf (4, 2) has its parent at (2, 1) of level 1, whose offset is 15 and width
// 3, so its index is 15 + 2 + 3 = 20. Because level sizes round up when halved, the parent of a
// valid node is valid too.
NodeRef Parent(const JP2_TagTree *tree, const NodeRef &n) {
    return {n.level + 1, n.x / 2, n.y / 2, n.offset + tree->level_table[n.level].count};
}

void StoreLeaf(JP2_TagTree *tree, const NodeRef &n, int32_t value) {
    if (n.level == 0 && tree->leaves) tree->leaves[n.x + n.y * tree->width] = value;
}

// Checks a caller's node address against the level table, so that hostile or inconsistent
// arguments never reach memory outside the node and leaf arrays.
bool CheckNode(const JP2_TagTree *tree, const NodeRef &n) {
    if (!tree || !tree->nodes || !tree->level_table) return false;
    if (n.level < 0 || n.level >= tree->levels) return false;
    // The caller's offset must equal the sum of the lower levels' counts, since NodeIndex adds it
    // without a further check.
    int64_t offset = 0;
    for (int32_t l = 0; l < n.level; ++l) offset += tree->level_table[l].count;
    const JP2_TagTreeLevel &lv = tree->level_table[n.level];
    return offset == n.offset && n.x >= 0 && n.y >= 0 && n.x < lv.width && n.y < lv.height;
}

bool CanWrite(const JP2_TagTree *tree) {
    return tree->bit_io && tree->bit_io->mode == kJP2_BitIOWriter;
}
// Any mode other than the writer's counts as reading.
bool CanRead(const JP2_TagTree *tree) {
    return tree->bit_io && tree->bit_io->mode != kJP2_BitIOWriter;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Initialisation

void JP2_TagTree_Init(JP2_TagTree *tree, int32_t *leaves, int32_t width, int32_t height,
                      JP2_BitIO *bit_io, int32_t mode) {
    if (!tree) return;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    tree->width = width;
    tree->height = height;
    tree->leaves = leaves;
    tree->levels = JP2_TagTree_Levels(width, height);
    tree->bit_io = bit_io;
    // The caller sets both pointers beforehand, with room for JP2_TagTree_Levels entries and
    // JP2_TagTree_NodeCount nodes. Without them only the sizes and the level count are recorded.
    if (!tree->level_table || !tree->nodes) return;
    if (JP2_TagTree_NodeCount(width, height, tree->levels) < 0) {
        tree->levels = 0;  // too large to address: every later operation refuses the tree
        return;
    }

    int32_t w = width, h = height, total = 0;
    for (int32_t l = 0; l < tree->levels; ++l) {
        tree->level_table[l] = {w, h, w * h};
        total += w * h;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    const int32_t leaf_count = width * height;
    const bool decoder =
        mode == kJP2_TagTreeZeroPlaneDecoder || mode == kJP2_TagTreeInclusionDecoder;
    const bool copy_leaves = !decoder && leaves;
    // The mark -1 depends on the use. To the encoders it means coded completely, to DecodeValue
    // not yet known, and to DecodeThreshold already known, with other values there being lower
    // bounds that start at 0. A tree must therefore be initialised in the mode of the calls that
    // follow.
    const int32_t fill =
        (mode == kJP2_TagTreeZeroPlaneEncoder || mode == kJP2_TagTreeInclusionDecoder) ? 0 : -1;
    for (int32_t i = 0; i < total; ++i)
        tree->nodes[i] = (copy_leaves && i < leaf_count) ? leaves[i] : fill;
    if (copy_leaves) JP2_TagTree_BuildMinima(tree);
}

// Works from the leaves up and in place: each parent receives the minimum of its group and the
// members keep their excess over it, so 3, 5, 4, 3 becomes 0, 2, 1, 0 under a parent of 3. The
// root keeps its full value. Run it once per set of leaf values, as a second pass would find
// minima of 0 and overwrite the parents.
void JP2_TagTree_BuildMinima(JP2_TagTree *tree) {
    if (!tree || !tree->nodes || !tree->level_table) return;
    int32_t *level = tree->nodes;
    for (int32_t l = 0; l + 1 < tree->levels; ++l) {
        const int32_t w = tree->level_table[l].width;
        const int32_t h = tree->level_table[l].height;
        int32_t *parent = level + tree->level_table[l].count;
        for (int32_t y = 0; y < h; y += 2) {
            for (int32_t x = 0; x < w; x += 2) {
                int32_t *member[4] = {&level[x + y * w], nullptr, nullptr, nullptr};
                // Groups on an odd right or bottom edge have only one or two members.
                if (x + 1 < w) member[1] = &level[x + 1 + y * w];
                if (y + 1 < h) member[2] = &level[x + (y + 1) * w];
                if (x + 1 < w && y + 1 < h) member[3] = &level[x + 1 + (y + 1) * w];
                int32_t m = *member[0];
                for (int32_t *p : member)
                    if (p && *p < m) m = *p;
                // Subtraction waits for the final minimum, since it changes the values being
                // compared.
                for (int32_t *p : member)
                    if (p) *p -= m;
                *parent++ = m;
            }
        }
        level += tree->level_table[l].count;
    }
}

// ---------------------------------------------------------------------------------------------
// Encoding

namespace {

// Codes the uncoded ancestors first, then this node's excess as that many 0 bits and a closing 1.
// With a root of 3 over a leaf of 5 it writes 0001 and then 001; a sibling of value 3 later needs
// just 1.
int32_t EncodeValue(JP2_TagTree *tree, const NodeRef &n) {
    if (!IsRoot(tree, n)) {
        const NodeRef p = Parent(tree, n);
        // A coded node has coded ancestors, so the climb can stop at the first -1.
        if (Node(tree, p) != -1) {
            const int32_t r = EncodeValue(tree, p);
            if (r != 0) return r;
        }
    }
    int32_t &value = Node(tree, n);
    if (value < 0) return 0;  // already coded completely
    int32_t result = 0;
    for (; value > 0; --value) {
        const int32_t r = JP2_BitIO_WriteBit(tree->bit_io, 0);
        if (r != 0) result = r;
    }
    const int32_t r = JP2_BitIO_WriteBit(tree->bit_io, 1);
    // The node counts as coded even if a write failed; an overflow does not restore the tree.
    value = -1;
    return result != 0 ? result : r;
}

// Takes one step per layer and writes at most one bit for each node it reaches. A parent of 1 over
// an excess of 1 gives 0 in the first layer, 1 then 0 in the second and 1 in the third. Within a
// layer the top-left member of a group must come first, because it alone advances the parent.
void EncodeThreshold(JP2_TagTree *tree, const NodeRef &n) {
    const bool root = IsRoot(tree, n);
    NodeRef p{};
    if (!root) {
        p = Parent(tree, n);
        // The top-left member of a group advances its parent once per layer.
        if ((n.x & 1) == 0 && (n.y & 1) == 0 && Node(tree, p) >= 0) EncodeThreshold(tree, p);
    }
    // A node stays silent until its parent is finished, which may have happened just above in this
    // same call.
    if (!root && Node(tree, p) != -1) return;
    int32_t &value = Node(tree, n);
    if (value == 0) {
        JP2_BitIO_WriteBit(tree->bit_io, 1);
        value = -1;
    } else if (value > 0) {
        JP2_BitIO_WriteBit(tree->bit_io, 0);
        --value;
    }
}

}  // namespace

int32_t JP2_TagTree_EncodeValue(JP2_TagTree *tree, int32_t level, int32_t x, int32_t y,
                                int32_t level_offset) {
    const NodeRef n{level, x, y, level_offset};
    if (!CheckNode(tree, n) || !CanWrite(tree)) return JP2_ERR_INTERNAL;
    return EncodeValue(tree, n);
}

void JP2_TagTree_EncodeThreshold(JP2_TagTree *tree, int32_t level, int32_t x, int32_t y,
                                 int32_t level_offset) {
    const NodeRef n{level, x, y, level_offset};
    if (!CheckNode(tree, n) || !CanWrite(tree)) return;
    EncodeThreshold(tree, n);
}

// ---------------------------------------------------------------------------------------------
// Decoding

namespace {

// Stopping one below the int32_t maximum keeps the increments from overflowing on a long run of 0
// bits.
constexpr int32_t kMaxNodeValue = std::numeric_limits<int32_t>::max() - 1;

// Nodes hold full values here, not excesses: counting starts at the parent's value, so 0001 and
// 001 decode to a root of 3 and a leaf of 5. Known ancestors are not read again, but the addressed
// node is, so ask for each leaf once.
int32_t DecodeValue(JP2_TagTree *tree, const NodeRef &n) {
    int32_t value = 0;
    if (!IsRoot(tree, n)) {
        const NodeRef p = Parent(tree, n);
        if (Node(tree, p) == -1 && DecodeValue(tree, p) != 0) return JP2_ERR_TRUNCATED;
        value = Node(tree, p);
    }
    for (;;) {
        const uint32_t bit = JP2_BitIO_ReadBit(tree->bit_io);
        if (bit == kJP2_BitIOEnd) return JP2_ERR_TRUNCATED;
        if (bit == 1) break;
        if (value >= kMaxNodeValue) return JP2_ERR_TRUNCATED;
        ++value;
    }
    // Stored only after the closing 1, so a truncated read leaves the node at -1.
    Node(tree, n) = value;
    StoreLeaf(tree, n, value);
    return 0;
}

// Sets a node of the same level to a value, also in the leaf array at level 0.
void SetNode(JP2_TagTree *tree, const NodeRef &n, int32_t x, int32_t y, int32_t value) {
    const NodeRef m{n.level, x, y, n.offset};
    Node(tree, m) = value;
    StoreLeaf(tree, m, value);
}

// Mirrors EncodeThreshold. While a node is unknown it holds a lower bound, and it becomes -1 once
// its value is found to be at most the threshold. Thresholds must rise by one per layer, and the
// top-left member of each group must be decoded first.
int32_t DecodeThreshold(JP2_TagTree *tree, const NodeRef &n, int32_t threshold) {
    int32_t c = Node(tree, n);
    const bool root = IsRoot(tree, n);
    NodeRef p{};
    if (!root) {
        p = Parent(tree, n);
        if ((n.x & 1) == 0 && (n.y & 1) == 0 && Node(tree, p) != -1) {
            const int32_t r = DecodeThreshold(tree, p, threshold);
            if (r != 0) return r;
            if (Node(tree, p) == -1) {
                // The group's values are at least the parent's, which became known at this
                // threshold.
                const JP2_TagTreeLevel &lv = tree->level_table[n.level];
                // At an odd edge the neighbour is clamped onto the node itself: with width 5 and
                // n.x = 4, x1 stays 4.
                const int32_t x1 = n.x + 1 < lv.width ? n.x + 1 : lv.width - 1;
                const int32_t y1 = n.y + 1 < lv.height ? n.y + 1 : lv.height - 1;
                SetNode(tree, n, x1, n.y, threshold);
                SetNode(tree, n, n.x, y1, threshold);
                SetNode(tree, n, x1, y1, threshold);
                // The copy read at the start is out of date now and would otherwise be written
                // back over the new bound.
                c = threshold;
            }
        }
    }
    if (c != -1 && (root || Node(tree, p) == -1)) {
        // At threshold 1 a bound of 1 reads one bit: a 1 makes the node known, a 0 raises the
        // bound to 2 and ends the loop until the next layer.
        while (c <= threshold) {
            const uint32_t bit = JP2_BitIO_ReadBit(tree->bit_io);
            if (bit == kJP2_BitIOEnd) return JP2_ERR_TRUNCATED;
            if (bit == 1) {
                c = -1;
                break;
            }
            if (c >= kMaxNodeValue) return JP2_ERR_TRUNCATED;
            ++c;
        }
    }
    Node(tree, n) = c;
    StoreLeaf(tree, n, c);
    return 0;
}

}  // namespace

int32_t JP2_TagTree_DecodeValue(JP2_TagTree *tree, int32_t level, int32_t x, int32_t y,
                                int32_t level_offset) {
    const NodeRef n{level, x, y, level_offset};
    // A bad address or a stream in writer mode gives the same code as running out of data.
    if (!CheckNode(tree, n) || !CanRead(tree)) return JP2_ERR_TRUNCATED;
    return DecodeValue(tree, n);
}

int32_t JP2_TagTree_DecodeThreshold(JP2_TagTree *tree, int32_t level, int32_t x, int32_t y,
                                    int32_t level_offset, int32_t threshold) {
    const NodeRef n{level, x, y, level_offset};
    if (!CheckNode(tree, n) || !CanRead(tree) || threshold < 0) return JP2_ERR_TRUNCATED;
    return DecodeThreshold(tree, n, threshold);
}

// Climbs from the leaf to the first node holding -1 and returns the level below it, or -1 when the
// leaf itself holds -1. With the root at -1 and the two levels under it at 0, the answer is 1. An
// invalid position answers 0.
int32_t JP2_TagTree_HighestUnknownLevel(const JP2_TagTree *tree, int32_t x, int32_t y) {
    if (!CheckNode(tree, {0, x, y, 0})) return 0;
    int32_t highest = -1, offset = 0;
    for (int32_t l = 0; l < tree->levels; ++l) {
        const NodeRef n{l, x >> l, y >> l, offset};
        if (tree->nodes[NodeIndex(tree, n)] == -1) break;
        highest = l;
        offset += tree->level_table[l].count;
    }
    return highest;
}
