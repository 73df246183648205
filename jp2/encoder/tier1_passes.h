// The three coding passes of ISO/IEC 15444-1 Annex D over a code-block held in stripe order,
// the stripe layout, and the fills of the stripe area from integer and float coefficients.
//
// Sample area: for each stripe of four rows, one column record per column holding the four
// rows' samples as 32-bit sign-magnitude words (bit 31 the sign). A zero record pads each stripe
// on both sides and a zero stripe lies before the first and after the last.
//
// State area: one 32-bit word per column of a stripe, in rows of width + 2 words (a border word
// on each side) with a border row above the first stripe and below the last, so that the
// neighbour updates of a new significant sample need no bounds test. The word of column x
// holds:
// - bits 0..17: significance of the 3 x 6 samples around the column's four, rows -1..4 (the
//   last row of the stripe above to the first of the stripe below) by columns x - 1, x, x + 1;
//   the nine bits around the sample in row r are (word >> 3 r) & 0x1FF, its own in the middle;
// - bits 18..23: the signs of the significant samples of column x in rows -1..4;
// - bits 24..27: rows 0..3 coded in a significance propagation pass (never cleared: such a
//   sample keeps a significant neighbour, so every later significance pass codes it again);
// - bits 28..31: rows 0..3 below the code-block in the last stripe, never coded.
#pragma once

#include <cstdint>

#include "jp2/encoder/mq_encoder.h"

constexpr uint32_t kJP2_T1SignBit = 0x80000000u;
constexpr uint32_t kJP2_T1MagnitudeMask = 0x7FFFFFFFu;

constexpr int kJP2_T1StripeRows = 4;
constexpr uint32_t kJP2_T1WindowShift = 3;  // significance bits per neighbourhood row
constexpr uint32_t kJP2_T1Neighbourhood = 0x3FFFF;
constexpr uint32_t kJP2_T1SignShift = 19;  // sign of row r at bit 19 + r, r = -1..4
constexpr uint32_t kJP2_T1VisitedShift = 24;
constexpr uint32_t kJP2_T1OutsideShift = 28;
constexpr int kJP2_T1WindowContexts = 512;  // indexed by the nine bits around a sample
constexpr int kJP2_T1SignContexts = 256;    // values of JP2_Tier1_SignIndex

// The significance bit of the sample in row r (-1..4) and column x + dx (dx -1..1).
constexpr uint32_t JP2_Tier1_SigBit(int r, int dx) {
    return 1u << (kJP2_T1WindowShift * uint32_t(r + 1) + uint32_t(dx + 1));
}
constexpr uint32_t JP2_Tier1_SignOf(int r) {
    return 1u << (kJP2_T1SignShift + r);
}
constexpr uint32_t JP2_Tier1_Visited(int r) {
    return 1u << (kJP2_T1VisitedShift + uint32_t(r));
}
constexpr uint32_t JP2_Tier1_Outside(int r) {
    return 1u << (kJP2_T1OutsideShift + uint32_t(r));
}

// The sign-context index of the sample in row r of a column with state word `word` between
// columns with words `left` and `right`: the significance of the upper, left, right and lower
// neighbours in bits 1, 3, 5 and 7, their signs in bits 0, 4, 6 and 2.
template <int R>
constexpr uint32_t JP2_Tier1_SignIndex(uint32_t word, uint32_t left, uint32_t right) {
    constexpr uint32_t kDirect = 0xAA;  // upper, left, right, lower in the nine-bit window
    constexpr uint32_t kAboveBelow = 0x5;
    constexpr uint32_t kLeftBit = 0x10, kRightBit = 0x40;
    return ((word >> (kJP2_T1WindowShift * R)) & kDirect) |
           ((word >> (kJP2_T1SignShift - 1 + R)) & kAboveBelow) |
           ((left >> (kJP2_T1SignShift + R - 4)) & kLeftBit) |
           ((right >> (kJP2_T1SignShift + R - 6)) & kRightBit);
}

// The context tables a pass looks up: the zero-coding table of the band orientation spread over
// the nine-bit window (by JP2_Tier1_SpreadContexts), and the 16-entry sign table.
struct JP2_Tier1Contexts {
    uint8_t zero_coding[kJP2_T1WindowContexts];
    const uint32_t *sign_table;
};

// Fills contexts from the 256-entry zero-coding table (by neighbour byte) and the sign table.
void JP2_Tier1_SpreadContexts(const uint8_t *zero_coding, const uint32_t *sign_table,
                              JP2_Tier1Contexts *contexts);

constexpr uint32_t JP2_Tier1_StripeCount(uint32_t height) {
    return (height + 3) / 4;
}
// Column records of the stripe layout of a width x height block, borders included: also the
// number of state words.
constexpr uint64_t JP2_Tier1_ColumnRecords(uint32_t width, uint32_t height) {
    return (uint64_t(JP2_Tier1_StripeCount(height)) + 2) * (uint64_t(width) + 2);
}
// Index of the column record (and state word) of column x of stripe s.
constexpr uint64_t JP2_Tier1_Record(uint32_t width, uint32_t s, uint32_t x) {
    return (uint64_t(s) + 1) * (uint64_t(width) + 2) + x + 1;
}
// Index of the first sample word of column x of stripe s (4 words per column record).
constexpr uint64_t JP2_Tier1_RecordWord(uint32_t width, uint32_t s, uint32_t x) {
    return JP2_Tier1_Record(width, s, x) * 4;
}

// Fills the stripe area from row-major two's-complement integers; returns the OR of all
// sign-magnitude words. A magnitude beyond 31 bits is held at 2^31 - 1.
uint32_t JP2_Tier1_FillStripes(const int32_t *samples, uint32_t *stripes, uint32_t width,
                               uint32_t height);
// Fills the stripe area from row-major floats divided by the step and truncated towards zero;
// returns the OR of all sign-magnitude words. Quotients beyond 31 bits are clamped first.
uint32_t JP2_Tier1_QuantizeBlock(const float *samples, uint32_t *stripes, uint32_t width,
                                 uint32_t height, float step);
// Holds every magnitude of the stripe area at most max_magnitude; returns the new OR.
uint32_t JP2_Tier1_SaturateStripes(uint32_t *stripes, uint32_t width, uint32_t height,
                                   uint32_t max_magnitude);
// Clears the state area (JP2_Tier1_ColumnRecords words) and marks the rows of the last stripe
// below the block outside.
void JP2_Tier1_ClearStates(uint32_t *states, uint32_t width, uint32_t height);

// One pass over the whole block in bit-plane p; mask has the bits of all planes above p. Each
// returns its distortion sum in units of the distortion table, or 0 without a table (null).
int32_t JP2_Tier1_SignificancePass(const uint32_t *samples, uint32_t *states, uint32_t width,
                                   uint32_t height, const JP2_Tier1Contexts &contexts,
                                   JP2_MQEncoder *coder, uint32_t p, uint32_t mask,
                                   bool vertically_causal, const int32_t *distortion);
// With ones_only, only refinement bits that are 1 add to the distortion (region of interest).
int32_t JP2_Tier1_RefinementPass(const uint32_t *samples, uint32_t *states, uint32_t width,
                                 uint32_t height, JP2_MQEncoder *coder, uint32_t p, uint32_t mask,
                                 const int32_t *distortion, bool ones_only);
int32_t JP2_Tier1_CleanupPass(const uint32_t *samples, uint32_t *states, uint32_t width,
                              uint32_t height, const JP2_Tier1Contexts &contexts,
                              JP2_MQEncoder *coder, uint32_t p, uint32_t mask,
                              bool vertically_causal, const int32_t *distortion);
