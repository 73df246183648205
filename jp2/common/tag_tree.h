// Packet-header bit I/O with bit stuffing and tag trees (ISO/IEC 15444-1 B.10.2, B.10.1).
// Shared by the encoder's packet writer and the decoder's packet reader; nothing here allocates.
#pragma once

#include <cstdint>

// Direction of a bit I/O record; they convert to the mode byte of JP2_BitIO_Init.
enum JP2_BitIOMode : uint8_t {
    kJP2_BitIOWriter = 0,
    kJP2_BitIOReader = 1,  // any mode other than kJP2_BitIOWriter reads
};

// What JP2_BitIO_ReadBit returns in place of a bit at the end of the buffer or after a 0xFF
// byte whose stuffed bit is not 0.
constexpr uint32_t kJP2_BitIOEnd = 255;

// Bit writer or reader over a caller's byte buffer. Whenever a 0xFF byte is complete, the top
// bit of the byte behind it is a stuffed 0, so that byte holds seven bits of data.
struct JP2_BitIO {
    uint8_t mode;              // kJP2_BitIOWriter, or a reader
    uint32_t bytes_completed;  // bytes finished so far; after alignment, the length
    uint32_t byte_limit;       // size of the buffer
    uint8_t bit_position;      // next bit in the current byte, 7 (MSB) down to 0
    uint8_t *current;          // current byte
    uint8_t *start;            // first byte of the buffer
};

// One level of a tag tree: its size and node count.
struct JP2_TagTreeLevel {
    int32_t width;
    int32_t height;
    int32_t count;  // width * height
};

// Tag tree over a width x height array of non-negative leaves; level 0 holds the leaves, the
// last level one root. Node array and level table are carved by the owner.
struct JP2_TagTree {
    int32_t width;
    int32_t height;
    int32_t *leaves;  // caller's leaf array, row-major
    int32_t levels;
    int32_t *nodes;  // all levels, level 0 first, each row-major
    JP2_TagTreeLevel *level_table;
    JP2_BitIO *bit_io;
};

// Starts a writer (kJP2_BitIOWriter, which clears the first byte) or a reader over byte_limit
// bytes; a null buffer counts as an empty one.
void JP2_BitIO_Init(JP2_BitIO *io, uint8_t *buffer, uint32_t byte_limit, uint8_t mode);
// 0, or JP2_ERR_HEADER_OVERFLOW when the bit (or the stuffed 0 after a completed 0xFF) does not
// fit; nothing is ever written past the limit.
int32_t JP2_BitIO_WriteBit(JP2_BitIO *io, uint32_t bit);
// The count (at most 32) low bits of value, most significant first; JP2_ERR_HEADER_OVERFLOW if
// any did not fit.
int32_t JP2_BitIO_WriteBits(JP2_BitIO *io, uint32_t value, uint32_t count);
// 0, 1, or kJP2_BitIOEnd at the end of the buffer or on a bad stuffed bit.
uint32_t JP2_BitIO_ReadBit(JP2_BitIO *io);
// To the next byte boundary: 0, or JP2_ERR_SYNTAX when a partial byte lies beyond the limit.
int32_t JP2_BitIO_Align(JP2_BitIO *io);

// Levels of a tree over width x height leaves: 1 + ceil(log2(larger side)), 1 for 0 or 1.
int32_t JP2_TagTree_Levels(int32_t width, int32_t height);
// Nodes of all levels; -1 when the count does not fit 32 bits.
int32_t JP2_TagTree_NodeCount(int32_t width, int32_t height, int32_t levels);
// The four uses of a tag tree; they convert to the mode of JP2_TagTree_Init.
enum JP2_TagTreeMode : int32_t {
    // Encoder trees, built over the leaf values (node minima): every node starts at its minimum;
    // the zero-bit-plane tree's nodes hold 0 and the inclusion tree's -1 before the build.
    kJP2_TagTreeZeroPlaneEncoder = 0,
    kJP2_TagTreeZeroPlaneDecoder = 1,  // every node -1 (unknown)
    kJP2_TagTreeInclusionEncoder = 2,
    kJP2_TagTreeInclusionDecoder = 3,  // every node 0 (lower bound)
};

// Fills the level table and initialises the nodes for the mode (a JP2_TagTreeMode). A tree too
// large to address gets no levels, and every later operation refuses it.
void JP2_TagTree_Init(JP2_TagTree *tree, int32_t *leaves, int32_t width, int32_t height,
                      JP2_BitIO *bit_io, int32_t mode);
void JP2_TagTree_BuildMinima(JP2_TagTree *tree);

// The operations below address a node by level, position and the index of its level's first
// node (callers pass level 0, the leaf's x and y, offset 0). A node outside the tree, a wrong
// offset, or a tree whose bit I/O has the other direction is refused: JP2_ERR_INTERNAL from the
// value encoder, nothing from the threshold encoder, JP2_ERR_TRUNCATED from the decoders.

// The whole value of a leaf (the zero-bit-plane tree); 0 or JP2_ERR_HEADER_OVERFLOW from the
// writer.
int32_t JP2_TagTree_EncodeValue(JP2_TagTree *tree, int32_t level, int32_t x, int32_t y,
                                int32_t level_offset);
// One more layer's step of a leaf (the inclusion tree); called once per layer for every leaf
// not yet included, in row-major order.
void JP2_TagTree_EncodeThreshold(JP2_TagTree *tree, int32_t level, int32_t x, int32_t y,
                                 int32_t level_offset);
// Decodes the whole value of a leaf into the nodes and the leaf array; 0 or JP2_ERR_TRUNCATED.
int32_t JP2_TagTree_DecodeValue(JP2_TagTree *tree, int32_t level, int32_t x, int32_t y,
                                int32_t level_offset);
// Decodes a leaf as far as threshold (layer) t >= 0. Afterwards the leaf holds -1 if its value
// does not exceed t, otherwise the least value it can still have; 0 or JP2_ERR_TRUNCATED.
int32_t JP2_TagTree_DecodeThreshold(JP2_TagTree *tree, int32_t level, int32_t x, int32_t y,
                                    int32_t level_offset, int32_t threshold);
// On a tree that JP2_TagTree_DecodeThreshold reads: the highest level on the path from leaf
// (x, y) to the root whose node is not known to lie within the thresholds decoded (is not -1),
// or -1 when the leaf's is. A node becomes known only after its parent, so every node above
// that level is known; once the leaf has been decoded at a threshold, the leaves under that
// node read no bits at it. 0 for a leaf outside the tree.
int32_t JP2_TagTree_HighestUnknownLevel(const JP2_TagTree *tree, int32_t x, int32_t y);
