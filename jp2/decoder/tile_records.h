// The decoder's records of tiles. SIZ may declare up to 65535 tiles of up to 16384 components
// in a few dozen bytes, so nothing is laid out on its word alone: the main header's coding
// values are kept once, as defaults, and a tile gets its record (the tile, its tile-components
// and, at its first SOD, their coding trees) only when a pass meets one of its tile-parts, or
// for the moment the image decodes it. Each pass starts without records.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"

// Tile indices per page of the index map.
constexpr uint32_t kJP2_TilePage = 256;

// Lays out the defaults for the image's components once SIZ is read: 0, JP2_ERR_LIMIT or
// JP2_ERR_NO_MEMORY.
int32_t JP2_Decompress_InitDefaults(JP2_Decompressor *decoder);
// The record of tile `index`: true with *record its position in image->tiles, false when the
// tile has none.
bool JP2_Decompress_FindTile(const JP2_Decompressor *decoder, uint32_t index, uint32_t *record);
// Finds or makes the record of tile `index` (below the declared count), started from the
// defaults with its geometry, output sizes at the current scale and no trees: 0, JP2_ERR_LIMIT
// or JP2_ERR_NO_MEMORY. Records may move when one is made.
int32_t JP2_Decompress_TileRecord(JP2_Decompressor *decoder, uint32_t index, uint32_t *record);
// Releases the newest record, as after decoding a tile no tile-part named.
void JP2_Decompress_DropLastTile(JP2_Decompressor *decoder);
// Releases every record and the index map.
void JP2_Decompress_FreeTiles(JP2_Decompressor *decoder);
// Releases the records and the defaults.
void JP2_Decompress_FreeDefaults(JP2_Decompressor *decoder);
// The coding values of tile `index`: its record's when it has one, else the defaults.
const JP2_Tile *JP2_Decompress_TileCoding(const JP2_Decompressor *decoder, uint32_t index);

// Output width and height of a tile-component at the decoder's current scale.
void JP2_Decompress_ScaleTileComponent(const JP2_Decompressor *decoder, JP2_TileComponent *tc);

// Geometry of the declared grid, without records: the widest tile, and a bound on the height of
// every tile-component.
uint64_t JP2_Decompress_WidestTile(const JP2_Image *image);
uint64_t JP2_Decompress_TallestTileComponent(const JP2_Image *image);
