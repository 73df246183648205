// Packets of one tile into the output stream (ISO/IEC 15444-1 B.9, B.12): the stored header of a
// precinct and layer (with its SOP segment and EPH marker), then the code-blocks' bytes of that
// layer, in one of the five progression orders.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// Appends the stored header of `layer` of the precinct and the code-blocks' bytes of that layer
// at the end of the output; stamps the SOP sequence number and advances it. An empty precinct
// writes nothing. 0, the stream's error, or JP2_ERR_INTERNAL when a layer's bytes would lie
// outside the code-block's coded bytes.
int32_t JP2_Packet_Emit(JP2_Compressor *compressor, JP2_Precinct *precinct, uint32_t band_count,
                        uint32_t layer, uint32_t t);

// Every packet of tile t in the order of the name; 0 or the first error.
int32_t JP2_Packet_WriteLRCP(JP2_Compressor *compressor, uint32_t t);
int32_t JP2_Packet_WriteRLCP(JP2_Compressor *compressor, uint32_t t);
int32_t JP2_Packet_WriteRPCL(JP2_Compressor *compressor, uint32_t t);
int32_t JP2_Packet_WritePCRL(JP2_Compressor *compressor, uint32_t t);
int32_t JP2_Packet_WriteCPRL(JP2_Compressor *compressor, uint32_t t);

// The progression function of the tile's order (JP2_PROG_*); JP2_ERR_INTERNAL for another value.
int32_t JP2_Packet_WriteTile(JP2_Compressor *compressor, uint32_t t);

// The final header pass of a tile: for each layer, component, resolution and precinct, sets the
// header's capacity, builds it and stores its length. *packet_bytes receives the sum of all
// header and body lengths (the tile's packet length). 0 or the encoder's error.
int32_t JP2_Packet_BuildHeaders(JP2_Image *image, uint32_t t, uint64_t *packet_bytes);
