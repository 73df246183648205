// Tier-1 decoding of one code-block (ISO/IEC 15444-1 Annex D): its codeword segments back to
// quantised coefficients, then dequantised into the block's integer or float output.
//
// Coefficients and state words are held in stripe order with border entries: per stripe of four
// rows, the four entries of a column are consecutive, each stripe row has w + 2 columns, and a
// border stripe row lies above the first and below the last, so (w + 2) (ceil(h / 4) + 2) 4
// entries in all. Coefficients are sign-magnitude (bit 31 the sign); a magnitude always carries
// the midpoint of the interval its decoded bits leave open. The 16-bit state word holds the
// eight neighbour-significance bits (which index the zero-coding table), the visited,
// significant and outside bits, and from bit 11 the signs of the vertical and horizontal
// neighbours (which index the sign table).
#pragma once

#include <cstdint>

#include "jp2/common/coding_tree.h"
#include "jp2/decoder/mq_decoder.h"

constexpr uint16_t kJP2_T1DecNeighbours = 0x00FF;
constexpr uint16_t kJP2_T1DecVisited = 0x0100;  // coded by a significance pass; never cleared
constexpr uint16_t kJP2_T1DecSignificant = 0x0200;
constexpr uint16_t kJP2_T1DecOutside = 0x0400;  // rows of the last stripe below the height
constexpr uint32_t kJP2_T1DecSignShift = 11;    // state >> 11 indexes the sign table
constexpr uint32_t kJP2_T1DecSignBit = 0x80000000u;
constexpr uint32_t kJP2_T1DecMagnitude = 0x7FFFFFFFu;
// Planes N + s a code-block may have: the packet reader refuses more.
constexpr uint32_t kJP2_T1DecMaxPlanes = 31;

// Entries of either stripe store for a w x h code-block.
constexpr uint64_t JP2_Tier1_DecodeStoreEntries(uint32_t width, uint32_t height) {
    return (uint64_t(width) + 2) * ((uint64_t(height) + 3) / 4 + 2) * 4;
}

// One decode on plain arrays: the record entry point fills it, tests and fuzzing drive it
// directly. The stores hold JP2_Tier1_DecodeStoreEntries entries; the outputs
// 4 ceil(h / 4) rows of w values.
struct JP2_Tier1DecodeJob {
    uint32_t *coefficients;
    uint16_t *states;
    uint32_t width, height;  // 1..1024, w h at most 4096
    const uint8_t *zero_coding;
    const uint32_t *sign_table;
    const uint8_t *data;              // the block's bytes, all segments one after the other
    int32_t available;                // bytes at data
    int32_t passes;                   // passes to decode; 0 or less for none
    const uint32_t *segment_lengths;  // in decoding order
    uint32_t segment_count;
    uint32_t planes;     // N, coded magnitude bit-planes
    uint32_t roi_shift;  // s; N + s at most kJP2_T1DecMaxPlanes
    bool bypass, reset, terminate_all, vertically_causal, segmentation_symbols;
    int32_t *int_output;  // reversible components
    float *float_output;  // irreversible components (null for integer output)
    float step;
};

// What a decode found: the passes decoded and the plane of the last of them.
struct JP2_Tier1DecodeResult {
    uint32_t passes_decoded;
    int32_t last_plane;  // -1 when no pass was decoded
};

JP2_Tier1DecodeResult JP2_Tier1_DecodeJob(const JP2_Tier1DecodeJob &job);

// The three arithmetic-coded passes over the stores in plane n; `above` holds the bits of the
// planes above n. Each returns false when it stopped because the segment ran dry beyond the
// block's bytes.
bool JP2_Tier1_DecodeSignificancePass(uint32_t *coefficients, uint16_t *states, uint32_t width,
                                      uint32_t height, const uint8_t *zero_coding,
                                      const uint32_t *sign_table, JP2_MQDecoder *mq, uint32_t n,
                                      uint32_t above, bool vertically_causal,
                                      const JP2_SegmentCursor *cursor);
bool JP2_Tier1_DecodeCleanupPass(uint32_t *coefficients, uint16_t *states, uint32_t width,
                                 uint32_t height, const uint8_t *zero_coding,
                                 const uint32_t *sign_table, JP2_MQDecoder *mq, uint32_t n,
                                 uint32_t above, bool vertically_causal,
                                 const JP2_SegmentCursor *cursor);
bool JP2_Tier1_DecodeRefinementPass(uint32_t *coefficients, uint16_t *states, uint32_t width,
                                    uint32_t height, JP2_MQDecoder *mq, uint32_t n, uint32_t above,
                                    const JP2_SegmentCursor *cursor);

// Which coefficients get the midpoint below plane 0 (half a step) in float dequantisation:
// none when no pass of plane 0 was decoded; after a significance pass of plane 0 only those it
// made significant (magnitude 1), since the others still hold their midpoint of plane 1; after
// a later pass of plane 0 every one.
constexpr uint32_t kJP2_T1HalfNone = 0;
constexpr uint32_t kJP2_T1HalfAll = 1;
constexpr uint32_t kJP2_T1HalfNewOnly = 2;

// Dequantisation over whole stripes (4 ceil(h / 4) rows of w values, stride w). r is one of the
// kJP2_T1Half values; s the ROI up-shift (0 for none).
void JP2_Tier1_DequantFloat(float *output, float step, const uint32_t *coefficients, uint32_t width,
                            uint32_t height, uint32_t r, uint32_t s);
void JP2_Tier1_DequantInt(int32_t *output, const uint32_t *coefficients, uint32_t width,
                          uint32_t height);
void JP2_Tier1_DequantIntROI(int32_t *output, const uint32_t *coefficients, uint32_t width,
                             uint32_t height, uint32_t s);

// Decodes code-block cblk of the band into its int_samples (or float_samples with
// float_output), through the image's Tier-1 stores: cblk->pass_count passes from the
// cblk->coded_length bytes at coded_data[0], split by segment_lengths; N coded planes. The
// stores must hold JP2_Tier1_DecodeStoreEntries of the block. Always 0.
int32_t JP2_Tier1_DecodeBlock(JP2_Image *image, const JP2_TileComponent *tc, const JP2_Band *band,
                              JP2_CodeBlock *cblk, uint32_t N, const uint8_t *zero_coding,
                              bool float_output);
