#include "jp2/encoder/reversible_range.h"

#include <cmath>

#include "jp2/common/coding_tree.h"
#include "sdk/core/int_math.h"

namespace {

// Tap magnitude sums of the 1-D cascades of levels 0 .. kJP2_CascadeLevels - 1 and the bound of
// every deeper level, for the low-pass (-1, 2, 6, 2, -1) / 8 and high-pass (-1, 2, -1) / 2
// filters of the 5/3 wavelet, each stage on the grid of the one before, rounded up in the sixth
// decimal. The series converge: the step from one level to the next shrinks about fourfold
// every two levels.
constexpr double kLowNorms[kJP2_CascadeLevels] = {1.0,      1.5,      1.625,    1.6875,   1.696290,
                                                  1.706666, 1.711640, 1.712911, 1.714079, 1.714517,
                                                  1.715135, 1.715233, 1.715463};
constexpr double kHighNorms[kJP2_CascadeLevels] = {0.0,      2.0,      2.5,      2.75,     2.804688,
                                                   2.819825, 2.841004, 2.855790, 2.860052, 2.862803,
                                                   2.865572, 2.866226, 2.866715};
constexpr double kLowLimit = 1.716, kHighLimit = 2.868;
// Near the edges of a tile-component the symmetric extension folds the taps, and where a level
// leaves a single sample the standard keeps or doubles it. Over signals of 1 to 100 samples
// (offsets 0 to 3, and 0 to 8 up to 69 samples) and up to six levels that gave at most a quarter
// of a percent more than the cascade of the open signal; the margin is four times that.
constexpr double kEdgeMargin = 1.01;

// The largest rounding error one level of the 2-D lifting adds to a coefficient of each kind,
// against the exact filters on that level's integer input: floor((a + b) / 2) is off by 0 or
// 1/2, floor((a + b + 2) / 4) by -1/4 .. 1/2; the row errors pass through the column filters,
// in either order of rows and columns (a lone sample is doubled or kept, without rounding).
constexpr double kRoundLL = 1.75, kRoundHL = 1.5, kRoundHH = 1.0;

// Tap magnitude sum of the 2-D cascade of band orientation o at level k, edges included.
double BandNorm(uint32_t k, uint32_t o) {
    const double low = JP2_Reversible_LowNorm(k) * kEdgeMargin;
    const double high = JP2_Reversible_HighNorm(k) * kEdgeMargin;
    if (o == kJP2_BandLL) return low * low;
    if (o == kJP2_BandHH) return high * high;
    return low * high;
}

}  // namespace

double JP2_Reversible_LowNorm(uint32_t k) {
    return k < kJP2_CascadeLevels ? kLowNorms[k] : kLowLimit;
}

double JP2_Reversible_HighNorm(uint32_t k) {
    return k < kJP2_CascadeLevels ? kHighNorms[k] : kHighLimit;
}

double JP2_Reversible_MagnitudeBound(uint64_t m, uint32_t k, uint32_t o) {
    if (k == 0) return double(m);
    const double own = o == kJP2_BandLL ? kRoundLL : o == kJP2_BandHH ? kRoundHH : kRoundHL;
    // The LL errors of each coarser step j < k reach the band through k - j further stages.
    double carried = 0.0;
    for (uint32_t s = 1; s < k; ++s) carried += BandNorm(s, o);
    return BandNorm(k, o) * double(m) + own + kRoundLL * carried;
}

uint32_t JP2_Reversible_PlanesNeeded(uint64_t m, uint32_t k, uint32_t o) {
    const double bound = std::floor(JP2_Reversible_MagnitudeBound(m, k, o));
    if (bound >= 0x1p63) return 64;
    return JPM_Bit_Length64(uint64_t(bound));
}

uint64_t JP2_Reversible_SampleRange(uint32_t depth, bool difference_component) {
    if (depth == 0) return 0;
    return difference_component ? (uint64_t(1) << depth) - 1 : uint64_t(1) << (depth - 1);
}
