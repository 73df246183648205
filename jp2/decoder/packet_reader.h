// The packet pass (ISO/IEC 15444-1 B.9 to B.12): walks every tile-part from the first SOT,
// reads each packet header and records, per code-block and layer, the passes, the bytes and
// where those bytes lie. Code-block bytes are located, never read. A tile-part whose header or
// packets break off contributes what was read before.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"

// Keeps the main-header state a pass changes (the cursor through the packed headers of PPM).
void JP2_Decompress_SaveMainHeaderState(JP2_Decompressor *decoder);
// The per-image reset: no tile records, the main-header cursor. 0.
int32_t JP2_Decompress_ResetPackets(JP2_Decompressor *decoder);
// One whole packet pass over every tile-part in stream order, keeping the record of every tile
// it meets (the image and the information pass go tile by tile instead, see tile_passes.h).
// 0, or the code of a tile-part fault that refuses the image (a coding style outside Part 1, a
// later tile-part that changes the tile's coding, records that cannot be allocated:
// JP2_ERR_SYNTAX, JP2_ERR_NO_MEMORY, JP2_ERR_LIMIT). Any other damaged tile-part loses its
// packets and the pass goes on.
int32_t JP2_Decompress_PacketPass(JP2_Decompressor *decoder);
// The packets of one tile-part whose header was just read into tile record t: the walk goes on
// where the tile's previous tile-part left it.
void JP2_Decompress_WalkTilePart(JP2_Decompressor *decoder, uint32_t t);

// Walk the tile's current range in one order, resuming where an earlier tile-part of the tile
// stopped. *complete is 1 when the range was walked to its end. 0 or the result of the packet
// read that stopped the walk.
int32_t JP2_Packet_ReadLRCP(JP2_Decompressor *decoder, int32_t *complete, uint32_t t);
int32_t JP2_Packet_ReadRLCP(JP2_Decompressor *decoder, int32_t *complete, uint32_t t);
int32_t JP2_Packet_ReadRPCL(JP2_Decompressor *decoder, int32_t *complete, uint32_t t);
int32_t JP2_Packet_ReadPCRL(JP2_Decompressor *decoder, int32_t *complete, uint32_t t);
int32_t JP2_Packet_ReadCPRL(JP2_Decompressor *decoder, int32_t *complete, uint32_t t);

// Reads the packet at the tile's walk position and adds its code-block bytes to *body_total: 0,
// a negative code of the header decoder, or a positive value when not one byte of the header
// could be read.
int32_t JP2_Packet_Read(JP2_Decompressor *decoder, uint64_t *body_total, uint32_t t);

// The information record: BeginInformation lays out the entry of every tile (once) and fills
// the image's part; FillTileInformation describes tile `index` from its record after its pass
// (or, without a record, by its geometry and the main header's values, with no tile-component
// entries), copying what it needs so that the record may go; FillInformation does both for
// every tile after a whole pass. 0, JP2_ERR_LIMIT or JP2_ERR_NO_MEMORY.
int32_t JP2_Decompress_BeginInformation(JP2_Decompressor *decoder);
int32_t JP2_Decompress_FillTileInformation(JP2_Decompressor *decoder, uint32_t index,
                                           const uint32_t *record);
int32_t JP2_Decompress_FillInformation(JP2_Decompressor *decoder);
// Releases the tiles' descriptions, and with `tiles_too` the entry of every tile.
void JP2_Decompress_FreeInformation(JP2_Decompressor *decoder, bool tiles_too);
