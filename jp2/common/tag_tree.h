// Packet-header bit I/O with bit stuffing and tag trees (ISO/IEC 15444-1 B.10.2, B.10.1).
// Shared by the encoder's packet writer and the decoder's packet reader; nothing here allocates.
#pragma once

#include <cstdint>

// Bit writer or reader over a caller's byte buffer. After a byte 0xFF the next byte carries
// only seven bits; its most significant bit is a stuffed 0.
struct JP2_BitIO {
    uint8_t mode;             // 0 writer, anything else reader
    uint32_t bytes_completed; // bytes finished so far; after alignment, the length
    uint32_t byte_limit;      // size of the buffer
    uint8_t bit_position;     // next bit in the current byte, 7 (MSB) down to 0
    uint8_t* current;         // current byte
    uint8_t* start;           // first byte of the buffer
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
    int32_t* leaves;          // caller's leaf array, row-major
    int32_t levels;
    int32_t* nodes;           // all levels, level 0 first, each row-major
    JP2_TagTreeLevel* level_table;
    JP2_BitIO* bit_io;
};

void JP2_BitIO_Init(JP2_BitIO* io, uint8_t* buffer, uint32_t byte_limit, uint8_t mode);
int32_t JP2_BitIO_WriteBit(JP2_BitIO* io, uint32_t bit);
int32_t JP2_BitIO_WriteBits(JP2_BitIO* io, uint32_t value, uint32_t count);
uint32_t JP2_BitIO_ReadBit(JP2_BitIO* io);  // 0, 1, or 255 at the end / on a bad stuffed bit
int32_t JP2_BitIO_Align(JP2_BitIO* io);

int32_t JP2_TagTree_Levels(int32_t width, int32_t height);
int32_t JP2_TagTree_NodeCount(int32_t width, int32_t height, int32_t levels);
void JP2_TagTree_Init(JP2_TagTree* tree, int32_t* leaves, int32_t width, int32_t height,
                      JP2_BitIO* bit_io, int32_t mode);
void JP2_TagTree_BuildMinima(JP2_TagTree* tree);
int32_t JP2_TagTree_EncodeValue(JP2_TagTree* tree, int32_t level, int32_t x, int32_t y,
                                int32_t level_offset);
void JP2_TagTree_EncodeThreshold(JP2_TagTree* tree, int32_t level, int32_t x, int32_t y,
                                 int32_t level_offset);
int32_t JP2_TagTree_DecodeValue(JP2_TagTree* tree, int32_t level, int32_t x, int32_t y,
                                int32_t level_offset);
int32_t JP2_TagTree_DecodeThreshold(JP2_TagTree* tree, int32_t level, int32_t x, int32_t y,
                                    int32_t level_offset, int32_t threshold);
