// The JP2 and JPX box structure around the codestream (ISO/IEC 15444-1 Annex I, 15444-2 M):
// signature, file type, the JP2 header superbox and its children, metadata boxes and the
// header of the contiguous-codestream box. Every box is written with a 32-bit length; lengths
// that do not fit are refused before anything is written.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// A metadata box built before the image, kept until the file header writes it. One block from
// JP2_Compress_Alloc: this head (rounded to 16), then the whole box.
struct JP2_DeferredBox {
    uint32_t length;        // bytes of the box, header included
    uint8_t *bytes;         // the box, inside the same block
    JP2_DeferredBox *next;  // the entry set before this one
    void *block;            // the allocation to release
};

// The 16-byte id of the IPTC uuid box.
extern const uint8_t kJP2_IptcUuid[16];

// The file header at `position`: signature, ftyp, jp2h, every deferred box (oldest first, each
// released once written) and the jp2c header (LBox 0 when codestream_length is 0, else
// codestream_length + 8). *out receives the bytes written. 0 or the stream's error.
int32_t JP2_Box_WriteFileHeader(JP2_Compressor *compressor, uint32_t *out, uint32_t position,
                                uint32_t codestream_length);
// The jp2h superbox with its children.
int32_t JP2_Box_WriteHeaderBox(JP2_Compressor *compressor, uint32_t *out, uint32_t position);
// cdef, or nothing without channel definitions.
int32_t JP2_Box_WriteChannelDefs(JP2_Compressor *compressor, uint32_t *out, uint32_t position);
// bpcc, or nothing when all components have the same depth byte.
int32_t JP2_Box_WriteBitDepths(JP2_Compressor *compressor, uint32_t *out, uint32_t position);
// One colr box for a colour code (JP2_COLOR_*) with its precedence and approximation.
int32_t JP2_Box_WriteColorSpec(JP2_Compressor *compressor, uint32_t *out, uint32_t position,
                               int32_t color, uint32_t precedence, uint32_t approximation);
// res with resc and/or resd, or nothing without a resolution.
int32_t JP2_Box_WriteResolution(JP2_Compressor *compressor, uint32_t *out, uint32_t position);
// Writes the entries from the oldest up to `entry`, unlinking and releasing each once written;
// on a write error the entries not yet written stay linked from `entry`'s list.
int32_t JP2_Box_WriteDeferred(JP2_Compressor *compressor, JP2_DeferredBox *entry, uint32_t *out,
                              uint32_t position);

// Build a metadata box into a new deferred entry, the newest. JP2_ERR_VALUE when the box would
// pass 2^32 - 1 bytes, JP2_ERR_NO_MEMORY when the entry cannot be allocated.
int32_t JP2_Box_DeferXML(JP2_Compressor *compressor, const uint8_t *bytes, uint32_t length);
int32_t JP2_Box_DeferIPR(JP2_Compressor *compressor, const uint8_t *bytes, uint32_t length);
int32_t JP2_Box_DeferUUID(JP2_Compressor *compressor, const uint8_t *id, const uint8_t *bytes,
                          uint32_t length);
int32_t JP2_Box_DeferUUIDInfo(JP2_Compressor *compressor, const uint8_t *ids, uint32_t count,
                              const uint8_t *location, uint32_t length);
// The same boxes written at `position` (the callers pass the stream's end).
int32_t JP2_Box_WriteXML(JP2_Compressor *compressor, uint32_t *out, uint32_t position,
                         const uint8_t *bytes, uint32_t length);
int32_t JP2_Box_WriteIPR(JP2_Compressor *compressor, uint32_t *out, uint32_t position,
                         const uint8_t *bytes, uint32_t length);
int32_t JP2_Box_WriteUUID(JP2_Compressor *compressor, uint32_t *out, uint32_t position,
                          const uint8_t *id, const uint8_t *bytes, uint32_t length);
int32_t JP2_Box_WriteUUIDInfo(JP2_Compressor *compressor, uint32_t *out, uint32_t position,
                              const uint8_t *ids, uint32_t count, const uint8_t *location,
                              uint32_t length);
// Writes the jp2c box length at its LBox once, when the file format wraps the codestream and
// the length is still pending; otherwise nothing.
int32_t JP2_Box_PatchCodestreamLength(JP2_Compressor *compressor);
// Checks the channel definitions against the colour space, creating definitions when there
// are more channels than colours and none were given. 0, JP2_ERR_COLOR_SPACE,
// JP2_ERR_CHANNEL_DEFS or JP2_ERR_NO_MEMORY.
int32_t JP2_Box_CheckChannelDefs(JP2_Compressor *compressor);
// Releases every deferred entry not yet written; the first non-zero free status.
int32_t JP2_Box_ReleaseDeferred(JP2_Compressor *compressor);
