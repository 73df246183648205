// The packet pass (ISO/IEC 15444-1 B.9 to B.12): walks every tile-part from the first SOT,
// reads each packet header and records, per code-block and layer, the passes, the bytes and
// where those bytes lie. Code-block bytes are located, never read. A tile-part whose header or
// packets break off contributes what was read before.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"

// Keeps the main-header state a pass changes (progression lists, slot counts, cursors).
void JP2_Decompress_SaveMainHeaderState(JP2_Decompressor *decoder);
// The per-image reset: every pass starts from the main-header state with empty records.
int32_t JP2_Decompress_ResetPackets(JP2_Decompressor *decoder);
// One whole packet pass; 0, the code of a reset that could not run, or the code of a tile-part
// fault that refuses the image (a coding style outside Part 1, a later tile-part that changes
// the tile's coding, records that cannot be allocated: JP2_ERR_SYNTAX, JP2_ERR_NO_MEMORY,
// JP2_ERR_LIMIT). Any other damaged tile-part loses its packets and the pass goes on.
int32_t JP2_Decompress_PacketPass(JP2_Decompressor *decoder);

// Walk the tile's current range in one order, resuming where an earlier tile-part of the tile
// stopped. *complete is 1 when the range was walked to its end. 0 or the result of the packet
// read that stopped the walk.
int32_t JP2_Packet_ReadLRCP(JP2_Decompressor *decoder, int32_t *complete, uint32_t t);
int32_t JP2_Packet_ReadRLCP(JP2_Decompressor *decoder, int32_t *complete, uint32_t t);
int32_t JP2_Packet_ReadRPCL(JP2_Decompressor *decoder, int32_t *complete, uint32_t t);
int32_t JP2_Packet_ReadPCRL(JP2_Decompressor *decoder, int32_t *complete, uint32_t t);
int32_t JP2_Packet_ReadCPRL(JP2_Decompressor *decoder, int32_t *complete, uint32_t t);

// Reads the packet at the tile's walk position: 0, a negative code of the header decoder, or a
// positive value when not one byte of the header could be read.
int32_t JP2_Packet_Read(JP2_Decompressor *decoder, uint32_t band_count, uint64_t *body_total,
                        uint32_t t);

// Fills the geometry of the information record after a pass (the per-layer ranges are
// recorded by the pass itself). 0.
int32_t JP2_Decompress_FillInformation(JP2_Decompressor *decoder);
