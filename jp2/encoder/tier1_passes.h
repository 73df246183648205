// The three coding passes of ISO/IEC 15444-1 Annex D over a code-block held in stripe order,
// the stripe layout, and the fills of the stripe area from integer and float coefficients.
//
// Stripe layout: for each stripe of four rows, one column record per column holding the four
// rows' values. A zero record pads each stripe on both sides and a zero stripe lies before the
// first and after the last, so that no neighbour access needs a bounds test. Samples
// are 32-bit sign-magnitude words (bit 31 the sign); state words are 16 bits per sample in the
// same arrangement.
#pragma once

#include <cstdint>

#include "jp2/encoder/mq_encoder.h"

// State-word bits above the neighbour byte (bits 0..7: UL, U, UR, L, R, DL, D, DR significant).
constexpr uint16_t kJP2_T1Visited = 0x100;  // coded in a significance propagation pass
constexpr uint16_t kJP2_T1Significant = 0x200;
constexpr uint16_t kJP2_T1Outside = 0x400;  // below the code-block in the last stripe
constexpr uint16_t kJP2_T1VerticalPositive = 0x800;
constexpr uint16_t kJP2_T1VerticalNegative = 0x1000;
constexpr uint16_t kJP2_T1HorizontalPositive = 0x2000;
constexpr uint16_t kJP2_T1HorizontalNegative = 0x4000;
constexpr uint32_t kJP2_T1SignBit = 0x80000000u;
constexpr uint32_t kJP2_T1MagnitudeMask = 0x7FFFFFFFu;

constexpr uint32_t JP2_Tier1_StripeCount(uint32_t height) {
    return (height + 3) / 4;
}
// Column records of the stripe layout of a width x height block, borders included.
constexpr uint64_t JP2_Tier1_ColumnRecords(uint32_t width, uint32_t height) {
    return (uint64_t(JP2_Tier1_StripeCount(height)) + 2) * (uint64_t(width) + 2);
}
// Index of the first sample word of column x of stripe s (4 words per column record).
constexpr uint64_t JP2_Tier1_RecordWord(uint32_t width, uint32_t s, uint32_t x) {
    return ((uint64_t(s) + 1) * (uint64_t(width) + 2) + x + 1) * 4;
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
// Clears the state-word area and marks the rows of the last stripe below the block outside.
void JP2_Tier1_ClearStates(uint16_t *states, uint32_t width, uint32_t height);

// One pass over the whole block in bit-plane p; mask has the bits of all planes above p. Each
// returns its distortion sum in distortion-table units.
int32_t JP2_Tier1_SignificancePass(const uint32_t *samples, uint16_t *states, uint32_t width,
                                   uint32_t height, const uint8_t *zero_coding,
                                   const uint32_t *sign_table, JP2_MQEncoder *coder, uint32_t p,
                                   uint32_t mask, bool vertically_causal,
                                   const int32_t *distortion);
// With ones_only, only refinement bits that are 1 add to the distortion (region of interest).
int32_t JP2_Tier1_RefinementPass(const uint32_t *samples, uint16_t *states, uint32_t width,
                                 uint32_t height, const uint8_t *zero_coding,
                                 const uint32_t *sign_table, JP2_MQEncoder *coder, uint32_t p,
                                 uint32_t mask, const int32_t *distortion, bool ones_only);
int32_t JP2_Tier1_CleanupPass(const uint32_t *samples, uint16_t *states, uint32_t width,
                              uint32_t height, const uint8_t *zero_coding,
                              const uint32_t *sign_table, JP2_MQEncoder *coder, uint32_t p,
                              uint32_t mask, bool vertically_causal, const int32_t *distortion);
