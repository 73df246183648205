// Packet-header bit I/O with bit stuffing and tag trees (ISO/IEC 15444-1 B.10.2, B.10.1).
// Shared by the encoder's packet writer and the decoder's packet reader; nothing here allocates.
#pragma once

#include <cstdint>

// Bit writer or reader over a caller's byte buffer. After a byte 0xFF the next byte carries
// only seven bits; its most significant bit is a stuffed 0.
struct JP2_BitIO {
    uint8_t mode;              // 0 writer, anything else reader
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

// Starts a writer (mode 0, which clears the first byte) or a reader over byte_limit bytes; a
// null buffer counts as an empty one.
void JP2_BitIO_Init(JP2_BitIO *io, uint8_t *buffer, uint32_t byte_limit, uint8_t mode);
// 0, or JP2_ERR_HEADER_OVERFLOW when the bit (or the stuffed 0 after a completed 0xFF) does not
// fit; nothing is ever written past the limit.
int32_t JP2_BitIO_WriteBit(JP2_BitIO *io, uint32_t bit);
// The count (at most 32) low bits of value, most significant first; -3 if any did not fit.
int32_t JP2_BitIO_WriteBits(JP2_BitIO *io, uint32_t value, uint32_t count);
uint32_t JP2_BitIO_ReadBit(JP2_BitIO *io);  // 0, 1, or 255 at the end / on a bad stuffed bit
// To the next byte boundary: 0, or JP2_ERR_SYNTAX when a partial byte lies beyond the limit.
int32_t JP2_BitIO_Align(JP2_BitIO *io);

// Levels of a tree over width x height leaves: 1 + ceil(log2(larger side)), 1 for 0 or 1.
int32_t JP2_TagTree_Levels(int32_t width, int32_t height);
// Nodes of all levels; -1 when the count does not fit 32 bits.
int32_t JP2_TagTree_NodeCount(int32_t width, int32_t height, int32_t levels);
// Fills the level table and initialises the nodes by mode: 0 and 2 encoder trees over the leaf
// values (root minimum and differences; other nodes 0 resp. -1 before), 1 the decoder's
// zero-bit-plane tree (all -1), 3 the decoder's inclusion tree (all 0). A tree too large to
// address gets no levels, and every later operation refuses it.
void JP2_TagTree_Init(JP2_TagTree *tree, int32_t *leaves, int32_t width, int32_t height,
                      JP2_BitIO *bit_io, int32_t mode);
void JP2_TagTree_BuildMinima(JP2_TagTree *tree);

// The operations below address a node by level, position and the index of its level's first
// node (callers pass level 0, the leaf's x and y, offset 0). A node outside the tree, a wrong
// offset, or a tree whose bit I/O has the other direction is refused: JP2_ERR_INTERNAL from the
// value encoder, nothing from the threshold encoder, JP2_ERR_TRUNCATED from the decoders.

// The whole value of a leaf (the zero-bit-plane tree); 0 or -3 from the writer.
int32_t JP2_TagTree_EncodeValue(JP2_TagTree *tree, int32_t level, int32_t x, int32_t y,
                                int32_t level_offset);
// One more layer's step of a leaf (the inclusion tree); called once per layer for every leaf
// not yet included, in row-major order.
void JP2_TagTree_EncodeThreshold(JP2_TagTree *tree, int32_t level, int32_t x, int32_t y,
                                 int32_t level_offset);
// Decodes the whole value of a leaf into the nodes and the leaf array; 0 or JP2_ERR_TRUNCATED.
int32_t JP2_TagTree_DecodeValue(JP2_TagTree *tree, int32_t level, int32_t x, int32_t y,
                                int32_t level_offset);
// Decodes a leaf as far as threshold (layer) t >= 0: the leaf ends as -1 when its value is at
// most t, else as its lower bound; 0 or JP2_ERR_TRUNCATED.
int32_t JP2_TagTree_DecodeThreshold(JP2_TagTree *tree, int32_t level, int32_t x, int32_t y,
                                    int32_t level_offset, int32_t threshold);
