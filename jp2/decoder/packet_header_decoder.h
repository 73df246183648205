// The packet-header decoder (ISO/IEC 15444-1 B.10), shared with the JPEG 2000 decoder, which runs
// it on untrusted bytes: every value read is bounded before it is used.
#pragma once

#include <cstdint>

#include "jp2/common/coding_tree.h"

// Pass-slot entries the per-pass arrays of a code-block hold (cumulative_rates, distortions and
// segment_lengths): 3 (Mb + s) + 1 for a band with Mb magnitude bit-planes and ROI shift s. A
// decoder that lays out its own code-blocks gives segment_lengths at least this many entries.
constexpr uint64_t JP2_CodeBlock_PassSlots(int32_t mb, uint32_t roi_shift) {
    return mb + int64_t(roi_shift) <= 0 ? 1 : 3 * uint64_t(mb + int64_t(roi_shift)) + 1;
}

// Codeword-segment entries that the first `pass_slots` passes of a code-block of tc's style can
// open: one for the default style, one per pass with termination on every pass, and with the
// arithmetic-coding bypass one for the first ten passes and one per raw or arithmetic run after
// them. A decoder that lays out its own code-blocks gives segment_lengths this many entries for
// the pass slots of its band (JP2_CodeBlock_PassSlots).
uint64_t JP2_CodeBlock_SegmentSlots(const JP2_TileComponent *tc, uint64_t pass_slots);
// The segment lengths a code-block of band keeps: the entries its band's pass slots can open.
uint64_t JP2_CodeBlock_BandSegmentSlots(const JP2_TileComponent *tc, const JP2_Band *band);

// The decoder's own state of a code-block: where its bytes lie per layer (set by the packet
// reader) and how many passes' lengths the header decoder has read.
struct JP2_CodeBlockDecoding {
    uint32_t *layer_offsets;    // one entry per layer
    uint32_t passes_decoded;    // passes kept for decoding: at most what the planes hold
    uint32_t passes_signalled;  // passes the headers gave, kept or not: the next pass's index
    uint32_t bytes_signalled;   // bytes the headers gave in all
    uint8_t planes;             // coded bit-planes Mb + s less the missing ones; 0 until known
    uint8_t cut_short;          // 1 when a contribution could not be read whole
    uint8_t decoded;            // 1 once Tier-1 has run
    JP2_CodeBlock *next;        // the next code-block the same packet includes
    uint8_t *bytes;             // the block's gathered bytes in the tile's byte buffer (coded_data)
};
// Most coded planes a code-block's record counts; a band of more is refused.
constexpr int64_t kJP2_MostRecordPlanes = UINT8_MAX;

// Where the records of a tree laid out without code-block records come from (the decoder's,
// JP2_TreeSource::block_records false), each as the first packet that needs it is read: the
// inclusion trees of a precinct's bands at its first non-empty packet; a band's zero-plane tree
// and record slots when a packet first includes one of its code-blocks; a code-block's record
// (geometry, Lblock 3, counts cleared, per-layer arrays and segment lengths) when a packet first
// includes it. Each returns 0 or the code that refuses what it was asked for. Every code-block a
// header visits counts a step, past step_limit the header is refused with JP2_ERR_LIMIT.
struct JP2_RecordMaker {
    void *context;
    int32_t (*inclusion_trees)(void *context, const JP2_PrecinctRef &ref);
    int32_t (*band_records)(void *context, const JP2_PrecinctRef &ref, JP2_Band *band);
    int32_t (*block_record)(void *context, const JP2_PrecinctRef &ref, JP2_Band *band, uint64_t j,
                            JP2_CodeBlock **record);
    uint64_t *steps;
    uint64_t step_limit;
};

// Reads the header of `layer` of precinct p of resolution r of component c of tile t from the
// precinct's layer_header_buffers[layer]. *length holds the bytes available on entry and the
// header length (a leading SOP segment and a trailing EPH marker included) on success.
// At layer 0 the band's tag trees, Lblock, passes_decoded and segment lengths start afresh.
// Per code-block it records the planes of its decoding record (the coded bit-planes Mb + s
// minus the zero bit-planes; also in first_layers and msb_planes where the band has them),
// layer_passes and layer_bytes of the layer, Lblock, passes_decoded and the segment lengths, and
// chains the code-blocks the packet includes from precinct->packet_blocks. Passes beyond
// 3 planes - 2 have their lengths read but are not kept in layer_passes or passes_decoded. The
// tree's code-blocks are the band's cblks, or, with a maker, the records it makes. Returns 0,
// JP2_ERR_TRUNCATED for a header that is cut short or carries a value outside the code-block's
// bounds (the layer's pass and byte counts of the precinct are then cleared), the maker's code, or
// JP2_ERR_INTERNAL for arguments that name no precinct or a tree without the records it needs.
int32_t JP2_PacketHeader_Decode(JP2_Image *image, uint32_t t, uint32_t c, uint32_t r, uint32_t p,
                                uint32_t layer, uint32_t *length,
                                const JP2_RecordMaker *maker = nullptr);
