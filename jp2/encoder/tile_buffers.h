// The coding buffers of one tile: tag trees, per-code-block pass and layer arrays, code-block
// sample buffers, per-precinct packet-header buffers and the Tier-1 work areas, sized in one
// walk over the tile's coding tree and carved from one zeroed block in a second walk.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// Fixed room of every packet-header buffer beyond its per-code-block bounds.
constexpr uint32_t kJP2_PrecinctHeaderSlack = 512;

// Bytes of one packet-header buffer of a precinct: kJP2_PrecinctHeaderSlack plus, per code-block
// of its bands,
// (guard bits + |depth| + ROI shift + 9) / 8 + 5, plus room for one length per pass (up to the
// bit length of the Tier-1 output area each) when every pass is terminated. 0 for an empty
// precinct. Saturates at UINT32_MAX.
uint32_t JP2_Precinct_HeaderCapacity(const JP2_TileComponent *tc, const JP2_Precinct *precinct,
                                     uint32_t band_count, uint32_t depth);

// The bytes that tile t's coding buffers take (every piece rounded up to 16, no slack), or
// JP2_ERR_NO_MEMORY when they pass what one allocation can hold.
int32_t JP2_Tile_SizeBuffers(JP2_Compressor *compressor, uint32_t t, uint64_t *size);

// Sizes the buffers, allocates one zeroed block, stores it in the tile's coding_buffers and lays
// it out. 0, or JP2_ERR_NO_MEMORY (nothing is laid out).
int32_t JP2_Tile_AllocBuffers(JP2_Compressor *compressor, uint32_t t);

// Carves a zeroed block (as returned by JP2_Compress_Alloc for JP2_Tile_SizeBuffers bytes) and
// sets every reference and capacity of tile t and the Tier-1 areas of the image; 0.
int32_t JP2_Tile_LayoutBuffers(JP2_Compressor *compressor, uint32_t t, void *block);

// Releases the tile's block and clears every reference into it; 0 or the free callback's status.
int32_t JP2_Tile_FreeBuffers(JP2_Compressor *compressor, uint32_t t);
