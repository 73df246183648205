// The decoder's coding tree of one tile-component (ISO/IEC 15444-1 Annex B): the shared
// geometry walk lays out the resolutions, precincts, bands and code-blocks in one block, and the
// decoder's own pieces (information entries, per-layer header positions and read flags, tag-tree
// storage, per-layer code-block arrays, segment lists and the header buffer each resolution's
// precincts share) are taken from the same carver in the same walk.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"

// Codeword-segment entries of a code-block: as many as the most passes a band of Mb + ROI shift
// up to 31 can code.
uint64_t JP2_Decompress_SegmentSlots();
// Header-buffer bytes per code-block of a precinct for the code-block style of tc: room for the
// inclusion, pass and length fields of the most segments one packet can carry.
uint64_t JP2_Decompress_HeaderBytesPerBlock(const JP2_TileComponent *tc);
constexpr uint64_t kJP2_HeaderBufferBase = 512;

// Bytes resolution r of tile-component (t, c) needs after the resolution records, and the
// layout of it at the cursor (the caller has stored the precinct exponents). The size equals
// what the build uses. 0, JP2_ERR_LIMIT past the ceiling, JP2_ERR_PRECINCT_SIZE.
int32_t JP2_Decompress_SizeComponentTree(JP2_Decompressor *decoder, uint64_t *size, uint32_t t,
                                         uint32_t c);
// Releases the tile-component's tree (if any) and builds it anew for the tile's layer count.
int32_t JP2_Decompress_BuildComponentTree(JP2_Decompressor *decoder, uint32_t t, uint32_t c);
// Releases the tile-component's tree.
void JP2_Decompress_FreeComponentTree(JP2_Decompressor *decoder, JP2_TileComponent *tc);
