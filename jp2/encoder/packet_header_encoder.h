// The packet-header encoder (ISO/IEC 15444-1 B.10): builds the header of one precinct and layer
// into the precinct's header buffer, from the per-layer pass and byte counts that rate control
// decided. Rate control calls it again and again to learn exact header sizes.
#pragma once

#include <cstdint>

#include "jp2/common/coding_tree.h"

// Builds the header of precinct p of resolution r of component c of tile t for `layer` into
// layer_header_buffers[layer], whose capacity is read from layer_header_lengths[layer]. The
// headers of layers 0 .. layer - 1 must have been built just before, in order, on the same
// decisions: layer 0 resets the tag trees and Lblock. With the tile's SOP and EPH flags the
// header carries the SOP segment (sequence bytes as placeholder) and the EPH marker.
// Returns the packet's body length (>= 0) with *header_length set (0 for an empty precinct),
// JP2_ERR_HEADER_OVERFLOW when the header does not fit, or JP2_ERR_INTERNAL for inconsistent
// records (bytes without passes, terminate-every-pass lengths that do not add up).
int32_t JP2_PacketHeader_Encode(JP2_Image *image, uint32_t t, uint32_t c, uint32_t r, uint32_t p,
                                uint32_t layer, uint32_t *header_length);
