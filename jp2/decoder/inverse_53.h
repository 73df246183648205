// The reversible 5/3 wavelet synthesis of the decoder (ISO/IEC 15444-1 Annex F): one
// tile-component, strip by strip, in place in a buffer of two strips of 2^L rows.
//
// The strip buffer is row-major with the tile-component's width as stride; row r of the first
// strip is absolute row S + r, S being y0 rounded down to a multiple of 2^L. Depth n (the image
// after n decompositions) lives at the positions whose absolute row and column are multiples of
// 2^n; before synthesis at depth n the positions that are multiples of 2^(n+1) hold depth n + 1
// and the others the subband coefficients of level n + 1. Per depth, two carry rows hold E, the
// last even row finished, and H, the odd row after it, synthesised horizontally but not yet
// vertically. Rows of the first strip above y0 are lead-in rows: kernels may compute on them,
// but nothing delivered depends on them.
#pragma once

#include <cstdint>

#include "jp2/common/dwt_levels.h"

constexpr uint32_t kJP2_Inverse53Start = 0;   // the first strip
constexpr uint32_t kJP2_Inverse53Steady = 1;  // every later strip
constexpr uint32_t kJP2_Inverse53Flush = 2;   // after the last strip

// One tile-component's synthesis: its level descriptors (entry n for depth n, with spacing,
// column offset, width, rows, pending rows from S and parity flags), the carry area
// (JP2_DWT_LevelBufferSize of the width and L; coarsest depth first), the buffer stride and the
// number of resolutions to synthesise (depths L - 1 down to L - resolutions run).
struct JP2_Synthesis53 {
    JP2_LevelDescriptor *levels;
    int32_t *carry;
    uint32_t stride;
    uint32_t level_count;  // L, at least 1
    uint32_t resolutions;  // 1..L
};

// Completes the descriptors that JP2_DWT_LevelDescriptors filled (for either synthesis): spacing
// and column offset of each depth for a tile-component starting at column x0.
void JP2_DWT_CompleteDescriptors(JP2_LevelDescriptor *levels, uint32_t L, uint32_t x0);

// Whether any synthesised depth from n down to the finest wanted one (L - resolutions) has
// rows left to finish. Once none has, every later kernel call there does nothing, so the
// drivers stop their recursion (with many levels over few rows they would otherwise make
// 2^(L - 1) calls per strip at depth 0); depths finer than the wanted ones keep their rows.
bool JP2_DWT_DepthsPending(const JP2_LevelDescriptor *levels, uint32_t L, uint32_t resolutions,
                           uint32_t n);

// Runs the synthesis of the strip at `strip` for every wanted depth, coarsest first. The caller
// fills the first two strips and calls start on strip 1 then steady on strip 2; moves strip 2
// into strip 1, refills strip 2 and calls steady on strip 2 while rows remain; and after the
// last fetch calls flush once at one strip past strip 2. After each start-and-steady pair or
// steady call, strip 1 and the first row of strip 2 are final; after the flush, all rows.
void JP2_DWT_Inverse53(int32_t *strip, const JP2_Synthesis53 &synthesis, uint32_t mode);

// One-dimensional synthesis of n samples at the given spacing, the first one low-pass when
// first_even; in place.
void JP2_DWT_Inverse53Samples(int32_t *x, uint64_t spacing, uint32_t n, bool first_even);
