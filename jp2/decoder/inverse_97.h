// The irreversible 9/7 wavelet synthesis of the decoder (ISO/IEC 15444-1 Annex F) in 32-bit
// floats: one tile-component through a ring of four strips of 2^L rows.
//
// A position is a full-resolution row counted from S (y0 rounded down to a multiple of 2^L); it
// lives in ring row position mod 4 2^L, with the tile-component's width as stride. The layout is
// in place in absolute coordinates as for the 5/3 synthesis. Every one-dimensional vertical
// synthesis runs as a pipeline over a four-float state per column (s0 the newest odd sample
// times 1/K, s1 the newest even sample after the first lifting step, s2 the odd one before it
// after the second, s3 the even one before that, final), so a depth needs no rows of its own
// beyond the ring. Rows above y0 are lead-in rows: counted, never read or written.
#pragma once

#include <cstdint>

#include "jp2/common/dwt_levels.h"

constexpr uint32_t kJP2_Inverse97Start = 0;
constexpr uint32_t kJP2_Inverse97Steady = 1;

// One tile-component's synthesis: level descriptors (as for the 5/3 synthesis), the column
// states (4 floats per column of every depth, coarsest depth first), the ring and its stride,
// L and the number of resolutions synthesised.
struct JP2_Synthesis97 {
    JP2_LevelDescriptor *levels;
    float *column_states;
    float *ring;
    uint32_t stride;
    uint32_t level_count;  // L, at least 1
    uint32_t resolutions;  // 1..L
};

// Floats of the column states of a tile-component `width` samples wide with L levels.
constexpr uint64_t JP2_DWT_ColumnStateSize97(uint64_t width, uint32_t L) {
    return 2 * JP2_DWT_LevelBufferSize(width, L);
}

// Runs every wanted depth, coarsest first, for the strip at `position`. The caller fills the
// ring with the rows up to min(4 2^L, y1 - S), calls start at 0 and steady at 3 2^L; then fills
// strip j = 4, 5, ... into ring slot j mod 4 and calls steady at j 2^L; after the last fetch it
// calls steady at the three strip positions after the newest. After the call for strip j the
// rows before position (j - 2) 2^L + 2 are final; after the closing calls, all.
void JP2_DWT_Inverse97(const JP2_Synthesis97 &synthesis, uint32_t mode, uint64_t position);

// One-dimensional synthesis of n samples at the given spacing, the first one low-pass when
// first_even; in place.
void JP2_DWT_Inverse97Samples(float *x, uint64_t spacing, uint32_t n, bool first_even);
