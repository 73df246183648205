// Tier-1 decoding of one code-block (ISO/IEC 15444-1 Annex D): its codeword segments back to
// quantised coefficients, then dequantised into the block's integer or float output.
//
// Both stores work in stripes of four rows. The coefficient store holds the four coefficients of
// a column of a stripe one after the other, columns left to right, stripes top to bottom, with
// no border. Coefficients are sign-magnitude (bit 31 the sign); a magnitude always carries the
// midpoint of the interval its decoded bits leave open.
//
// The flag store holds one 32-bit word per column of a stripe, in rows of w + 2 words (a border
// column on each side) with a border stripe row above the first and below the last. A column's
// word describes the significance of the 3 x 6 samples around its four: rows -1 to 4 (the last
// row of the stripe above to the first of the stripe below) of the columns x - 1, x and x + 1,
// so that the nine bits around the sample in row r are (word >> 3 r) & 0x1FF. Beside them: the
// signs of the significant samples of column x in rows -1 to 4, the visited bits of rows 0 to 3
// (coded by a significance pass; never cleared) and their outside bits (rows of the last stripe
// below the height, never coded). A new significant sample sets its bits in the words of its
// column and the two beside it, and in the three of the stripe above or below for rows 0 and 3.
#pragma once

#include <cstdint>

#include "jp2/common/coding_tree.h"
#include "jp2/decoder/mq_decoder.h"

constexpr uint32_t kJP2_T1DecStripeRows = 4;
constexpr uint32_t kJP2_T1DecSignBit = 0x80000000u;
constexpr uint32_t kJP2_T1DecMagnitude = 0x7FFFFFFFu;
// Planes N + s a code-block may have: the packet reader refuses more.
constexpr uint32_t kJP2_T1DecMaxPlanes = 31;
// Zero-coding contexts by the nine significance bits around a sample (its own in the middle).
constexpr int kJP2_T1DecWindowContexts = 512;
constexpr int kJP2_T1DecSignTableSize = 16;  // by vertical and horizontal contribution

// Stripes of four rows of a block of height h, the last one possibly partial.
constexpr uint32_t JP2_Tier1_DecodeStripes(uint32_t height) {
    return (height + kJP2_T1DecStripeRows - 1) / kJP2_T1DecStripeRows;
}
// Entries of the coefficient store, and of the outputs: whole stripes of w values per row.
constexpr uint64_t JP2_Tier1_DecodeCoefficients(uint32_t width, uint32_t height) {
    return uint64_t(width) * JP2_Tier1_DecodeStripes(height) * kJP2_T1DecStripeRows;
}
// Words of the flag store.
constexpr uint64_t JP2_Tier1_DecodeFlagWords(uint32_t width, uint32_t height) {
    return (uint64_t(width) + 2) * (uint64_t(JP2_Tier1_DecodeStripes(height)) + 2);
}
// 32-bit words of the work area of a w x h code-block: the coefficient store, then the flag
// store. An area for a block serves every block of at most its width and height.
constexpr uint64_t JP2_Tier1_DecodeWorkWords(uint32_t width, uint32_t height) {
    return JP2_Tier1_DecodeCoefficients(width, height) + JP2_Tier1_DecodeFlagWords(width, height);
}

// One decode on plain arrays: the record entry point fills it, tests and fuzzing drive it
// directly. The work area holds JP2_Tier1_DecodeWorkWords words; the outputs
// JP2_Tier1_DecodeCoefficients values.
struct JP2_Tier1DecodeJob {
    uint32_t *work;
    uint32_t width, height;           // 1..1024, w h at most 4096
    const uint8_t *zero_coding;       // 256 contexts by neighbour byte (NW, N, NE, W, E, SW, S, SE)
    const uint32_t *sign_table;       // 16 entries
    const uint8_t *data;              // the block's bytes, all segments one after the other
    int32_t available;                // bytes at data
    int32_t passes;                   // passes to decode; 0 or less for none
    const uint32_t *segment_lengths;  // in decoding order
    uint32_t segment_count;
    uint32_t planes;     // N, coded magnitude bit-planes
    uint32_t roi_shift;  // s
    bool bypass, reset, terminate_all, vertically_causal, segmentation_symbols;
    int32_t *int_output;  // reversible components
    float *float_output;  // irreversible components (null for integer output)
    float step;
};

// What a decode found: 0 or JP2_ERR_LIMIT when N + s exceeds kJP2_T1DecMaxPlanes (the output
// then holds zeros), the passes decoded and the plane of the last of them.
struct JP2_Tier1DecodeResult {
    int32_t status;
    uint32_t passes_decoded;
    int32_t last_plane;  // -1 when no pass was decoded
};

JP2_Tier1DecodeResult JP2_Tier1_DecodeJob(const JP2_Tier1DecodeJob &job);

// One block as the passes see it: the stores, the MQ decoder and the context look-ups, in one
// record so that a pass reaches them all through one pointer.
struct JP2_Tier1Block {
    uint32_t *coefficients;
    uint32_t *flags;
    uint32_t width, height;
    bool vertically_causal;
    JP2_MQDecoder mq;
    uint32_t sign_table[kJP2_T1DecSignTableSize];
    uint8_t window_contexts[kJP2_T1DecWindowContexts];
};

// The zero-coding table by neighbour byte spread over the nine-bit window of the flag words.
void JP2_Tier1_WindowContexts(const uint8_t *zero_coding, uint8_t *window_contexts);

// The three arithmetic-coded passes over the block in plane n; `above` holds the bits of the
// planes above n. Each returns false when it stopped because the segment ran dry beyond the
// block's bytes.
bool JP2_Tier1_DecodeSignificancePass(JP2_Tier1Block *block, uint32_t n,
                                      const JP2_SegmentCursor *cursor);
bool JP2_Tier1_DecodeCleanupPass(JP2_Tier1Block *block, uint32_t n,
                                 const JP2_SegmentCursor *cursor);
bool JP2_Tier1_DecodeRefinementPass(JP2_Tier1Block *block, uint32_t n, uint32_t above,
                                    const JP2_SegmentCursor *cursor);

// Which coefficients get the midpoint below plane 0 (half a step) in float dequantisation:
// none when no pass of plane 0 was decoded; after a significance pass of plane 0 only those it
// made significant (magnitude 1), since the others still hold their midpoint of plane 1; after
// a later pass of plane 0 every one.
constexpr uint32_t kJP2_T1HalfNone = 0;
constexpr uint32_t kJP2_T1HalfAll = 1;
constexpr uint32_t kJP2_T1HalfNewOnly = 2;

// Dequantisation of the coefficient store into whole stripes (JP2_Tier1_DecodeCoefficients
// values, row stride w). r is one of the kJP2_T1Half values; s the ROI up-shift (0 for none).
void JP2_Tier1_DequantFloat(float *output, float step, const uint32_t *coefficients, uint32_t width,
                            uint32_t height, uint32_t r, uint32_t s);
void JP2_Tier1_DequantInt(int32_t *output, const uint32_t *coefficients, uint32_t width,
                          uint32_t height);
void JP2_Tier1_DequantIntROI(int32_t *output, const uint32_t *coefficients, uint32_t width,
                             uint32_t height, uint32_t s);

// Decodes code-block cblk of the band into its int_samples (or float_samples with
// float_output), through the image's Tier-1 work area (t1_samples, at least
// JP2_Tier1_DecodeWorkWords of the block): cblk->pass_count passes from the cblk->coded_length
// bytes at coded_data[0], split by segment_lengths; N coded planes. 0 or the decode's status.
int32_t JP2_Tier1_DecodeBlock(JP2_Image *image, const JP2_TileComponent *tc, const JP2_Band *band,
                              JP2_CodeBlock *cblk, uint32_t N, const uint8_t *zero_coding,
                              bool float_output);
