// How far the reversible path (level shift, RCT, integer 5/3 lifting) can carry a sample's
// magnitude: an upper bound on every coefficient of a band, from the samples' range, the band's
// decomposition level and its orientation, so that the coded bit-planes can be made to hold it.
#pragma once

#include <cstdint>

// The 1-D analysis cascade of k levels: the sum of the magnitudes of the taps of the low-pass
// cascade (k low-pass stages) and of the high-pass one (k - 1 low-pass stages, then one
// high-pass stage), each rounded up. From level kJP2_CascadeLevels on the values are the
// bounds of the converging series.
constexpr uint32_t kJP2_CascadeLevels = 13;
double JP2_Reversible_LowNorm(uint32_t k);
double JP2_Reversible_HighNorm(uint32_t k);

// Upper bound on |c| for every coefficient c of the band of orientation o (kJP2_BandLL ..
// kJP2_BandHH) at decomposition level k (0 for the untransformed samples of a 0-level
// tile-component) when every input sample of the lifting lies within -m .. m: the linear part of
// the cascade on the range plus every rounding of the lifting steps carried to the band.
double JP2_Reversible_MagnitudeBound(uint64_t m, uint32_t k, uint32_t o);

// Magnitude bit-planes that hold the bound: the bit length of its integer part.
uint32_t JP2_Reversible_PlanesNeeded(uint64_t m, uint32_t k, uint32_t o);

// The range m of a reversible tile-component's samples after the level shift and the component
// transform: 2^(d-1) for a d-bit component, 2^d - 1 for the two difference components (1 and 2)
// of the RCT.
uint64_t JP2_Reversible_SampleRange(uint32_t depth, bool difference_component);
