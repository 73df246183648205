// How many decomposition levels each tile-component synthesises when the image is reduced: as
// many levels are dropped as the reduction factor allows, and the rest of the factor is left to
// box averaging. Palette images keep every level, since averaging palette indices means nothing.
#pragma once

#include <cstdint>

struct JP2_Decompressor;

// Sets levels_kept K, sample_step c = 2^(L - K) and the phases x_offset, y_offset of every
// tile-component of tile t (the positions of the synthesised samples are the multiples of c).
// Without reduction every level is kept. Always 0.
int32_t JP2_Decode_SetupReduce(JP2_Decompressor *decoder, uint32_t t);

// 1 when resolution r of tile-component (t, c) is synthesised (r <= K), else 0.
int32_t JP2_Decode_LevelWanted(const JP2_Decompressor *decoder, uint32_t t, uint32_t c, uint32_t r);
