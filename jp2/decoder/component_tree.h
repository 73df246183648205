// The decoder's coding tree of one tile-component (ISO/IEC 15444-1 Annex B): the shared
// geometry walk lays out the resolutions, precincts and bands in one block, and the decoder's own
// pieces (precinct ranges, per-layer header positions and read flags) are taken from the same
// carver in the same walk; the tile's precincts share one packet-header buffer. What the
// code-blocks need follows the data, from the tile-component's record pool: a precinct's tag
// trees at its first non-empty packet, a code-block's record at its first inclusion.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"
#include "jp2/decoder/packet_header_decoder.h"

// Codeword-segment entries of a code-block of tc's style: as many as the most passes a band of
// Mb + ROI shift up to 31 can code open (one for the default style).
uint64_t JP2_Decompress_SegmentSlots(const JP2_TileComponent *tc);
// Header-buffer bytes per code-block of a precinct for the code-block style of tc: room for the
// inclusion, pass and length fields of the most segments one packet can carry.
uint64_t JP2_Decompress_HeaderBytesPerBlock(const JP2_TileComponent *tc);
constexpr uint64_t kJP2_HeaderBufferBase = 512;

// The bytes the live coding trees may take for an input of `length` bytes (before the
// ceiling applies), the samples one tile may declare, and the code-block steps the packet
// headers of one pass may take.
uint64_t JP2_Decompress_TreeAllowance(uint64_t length);
uint64_t JP2_Decompress_SampleAllowance(uint64_t length);
uint64_t JP2_Decompress_StepAllowance(uint64_t length);

// What the packet-header decoder makes the records of the decoder's trees with: tag trees and
// code-block records from the tile-component's pool, counted with the trees, and the pass's
// header steps against JP2_Decompress_StepAllowance.
JP2_RecordMaker JP2_Decompress_RecordMaker(JP2_Decompressor *decoder);

// Bytes the tree of tile-component c of tile record t needs (the caller has stored the precinct
// exponents). The size equals what the build uses. 0, JP2_ERR_LIMIT past the ceiling or past
// what the input allows the trees (JP2_Decompress_TreeAllowance), JP2_ERR_PRECINCT_SIZE.
int32_t JP2_Decompress_SizeComponentTree(JP2_Decompressor *decoder, uint64_t *size, uint32_t t,
                                         uint32_t c);
// Releases the tile-component's tree (if any) and builds it anew for the tile's layer count, or
// for as many layers as the input has bytes when it has fewer (tree_layers says which).
int32_t JP2_Decompress_BuildComponentTree(JP2_Decompressor *decoder, uint32_t t, uint32_t c);
// Builds the trees that tile record t lacks, all sized before the first is laid out, and the
// header buffer they share: 0, JP2_ERR_LIMIT (also, before anything is sized, for a tile of more
// samples than JP2_Decompress_SampleAllowance), JP2_ERR_NO_MEMORY or JP2_ERR_PRECINCT_SIZE.
int32_t JP2_Decompress_BuildTileTrees(JP2_Decompressor *decoder, uint32_t t);
// Releases the tile-component's tree.
void JP2_Decompress_FreeComponentTree(JP2_Decompressor *decoder, JP2_TileComponent *tc);
