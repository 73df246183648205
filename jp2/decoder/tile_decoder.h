// Decoding of one tile after its pass (t is the tile's record in image->tiles): its code-block
// bytes gathered into one buffer, the line states of its tile-components and its block buffers
// set up, and its rows produced in reference-grid order for every output channel.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"

// Gathers the bytes of every code-block contribution of the synthesised resolutions of tile t
// into one buffer, in resolution, component, precinct, band, code-block and layer order. A
// contribution that cannot be read whole ends its code-block's bytes there (the code-block
// decodes what it holds). 0, JP2_ERR_NO_MEMORY, JP2_ERR_LIMIT or JP2_ERR_NO_READ_CALLBACK.
int32_t JP2_Decode_GatherBytes(JP2_Decompressor *decoder, uint32_t t);

// Decodes tile t and delivers its rows: 0, or the first failure (an allocation, the abort
// callback, the output callback); everything the tile took is released in every case.
int32_t JP2_Decode_Tile(JP2_Decompressor *decoder, uint32_t t);

// Releases what a tile holds: its byte buffer, its line states and its block buffers; the
// first failing release result.
int32_t JP2_Decode_ReleaseTile(JP2_Decompressor *decoder, uint32_t t);
