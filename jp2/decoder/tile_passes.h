// The tile-parts of a codestream as its chain of SOT markers lists them, and the passes that
// take one tile at a time: a tile's record lives only while its tile-parts are walked and its
// samples decoded or described, so that the image and the information record never hold the
// records of more than one tile, however many tiles the stream carries.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"

// One tile-part of the chain.
struct JP2_TilePartEntry {
    uint64_t sot;         // position of its SOT marker
    uint64_t ppm_cursor;  // where its Nppm lies in the packed headers of PPM, when there are any
    uint32_t ppm_slot;
    uint32_t tile;
};

struct JP2_TilePartList {
    JP2_TilePartEntry *entries;
    uint32_t count, capacity;
};

// Lists the tile-parts from the first SOT in stream order: the chain ends at EOC, after a
// tile-part of Psot 0, or at an SOT that cannot be read. 0, JP2_ERR_LIMIT or JP2_ERR_NO_MEMORY.
int32_t JP2_Decompress_ListTileParts(JP2_Decompressor *decoder, JP2_TilePartList *list);
void JP2_Decompress_FreeTileParts(JP2_Decompressor *decoder, JP2_TilePartList *list);
// Reads the header of a listed tile-part and walks its packets: 0, or the pass refusal of
// JP2_Decompress_PacketPass.
int32_t JP2_Decompress_ReadTilePart(JP2_Decompressor *decoder, const JP2_TilePartEntry &entry);

// Called for every tile in index order with its record after its pass, or with a null record
// when the tile has none; a non-zero result ends the passes.
using JP2_TileVisit = int32_t (*)(JP2_Decompressor *decoder, uint32_t index, const uint32_t *record,
                                  void *context);
// One pass per tile: the tile's record (made for every tile with `every_tile`, else only for
// tiles that tile-parts name), its tile-parts in stream order, the visit, and the record
// released. 0, a pass refusal, or the visit's result.
int32_t JP2_Decompress_TilePasses(JP2_Decompressor *decoder, bool every_tile, JP2_TileVisit visit,
                                  void *context);
// Readies a record after its pass for what its samples need: the trees its tile-parts did not
// build (a tile no tile-part reached) and the quantiser steps. 0, JP2_ERR_LIMIT or
// JP2_ERR_NO_MEMORY.
int32_t JP2_Decompress_ReadyTile(JP2_Decompressor *decoder, uint32_t record);
