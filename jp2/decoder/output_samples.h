// Sample conversions of the decoder's output stage: float samples of the irreversible path back
// to integers, box reduction and linear expansion of component rows, and packing into 8-, 16-
// or 32-bit cells. Depths are signed 8-bit values: the magnitude D is the bit depth, a negative
// value marks signed samples. Every intermediate that a file's values can push past 32 bits is
// taken in 64 bits.
#pragma once

#include <cstdint>

struct JP2_Decompressor;

// Converts count float samples of the irreversible path, scaled by 2^(32 - G - D), to level-shifted
// integers rounded to nearest (ties up) and clamped to the depth's range (no clamp from 32 bits
// on); a NaN converts as 0 before the clamp. Always 0.
int32_t JP2_Output_RoundFloat(const float *input, int32_t *output, uint32_t count, int8_t depth,
                              uint32_t guard_bits);

// Box reduction of k band rows (stride W) to out_width samples; t the reduction factor, c the
// spacing of the synthesised samples, (px, py) their phase. A palette image takes one sample per
// cell instead of the mean. Always 0.
int32_t JP2_Resample_Reduce(const int32_t *band, int32_t *output, uint32_t W, uint32_t k,
                            uint32_t out_width, uint32_t t, uint32_t c, uint32_t px, uint32_t py,
                            bool palette);

// Linear expansion by f of a previous and a current row of W samples into f rows of W f samples
// (row j at output + j W f); row 0 is the previous row expanded. Always 0.
int32_t JP2_Resample_Expand(const int32_t *previous, const int32_t *current, int32_t *output,
                            uint32_t W, uint32_t f);

// Packs count samples into cells of 1 byte (D <= 8), 2 (D <= 16) or 4, clamping them to the
// depth's range first when `clamp`, the bytes of 2- and 4-byte cells reversed when `swap`.
void JP2_Output_PackSamples(const int32_t *row, uint32_t count, int8_t depth, bool clamp, bool swap,
                            uint8_t *out);

// The decoder's packing of a row of component i into its packed output row: clamped unless the
// output is at 1:1, reversed when the byte-order property differs from the host's. Always 0.
int32_t JP2_Output_PackRow(JP2_Decompressor *decoder, const int32_t *row, uint32_t count,
                           uint32_t component);
