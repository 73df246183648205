#include "jp2/encoder/roi_mask.h"

#include "sdk/core/int_math.h"

namespace {

// A run of sample or coefficient indices along one axis, bounds inclusive.
struct Span {
    int64_t lo, hi;
};

// How far beyond the halved run a level's low-pass and high-pass coefficients are read by the
// inverse transform. With L(n) at index 2n and H(n) at 2n + 1: the 9/7 lifting rebuilds X(2n)
// from L(n - 1 .. n + 1), H(n - 2 .. n + 1) and X(2n + 1) from L(n - 1 .. n + 2),
// H(n - 2 .. n + 2); the 5/3 lifting X(2n) from L(n), H(n - 1 .. n) and X(2n + 1) from
// L(n .. n + 1), H(n - 1 .. n + 1).
struct Support {
    int64_t low_before, low_after, high_before, high_after;
};
constexpr Support kSupport97{1, 1, 2, 1};
constexpr Support kSupport53{0, 0, 1, 0};

int64_t FloorHalf(int64_t v) {
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}
int64_t CeilHalf(int64_t v) {
    return -FloorHalf(-v);
}

// The coefficients of one decomposition level that samples `in` of its input need.
Span Descend(Span in, const Support &s, bool high) {
    const int64_t lo = FloorHalf(in.lo), hi = CeilHalf(in.hi);
    return high ? Span{lo - s.high_before, hi + s.high_after}
                : Span{lo - s.low_before, hi + s.low_after};
}

// Positions of the coefficients of run `at` (indices of decomposition level d, 1 = finest) of
// the low-pass (high false) or high-pass band: index n sits at n 2^d, or (2n + 1) 2^(d - 1).
// Level 0 is the sample grid itself.
Span Positions(Span at, uint32_t d, bool high) {
    if (d == 0) return at;
    const int64_t step = int64_t(1) << d;
    const int64_t phase = high ? step / 2 : 0;
    return {at.lo * step + phase, at.hi * step + phase};
}

// One axis of a region, [lo, hi] on the component's sample grid, carried down to the band of
// level d whose coefficients along this axis are high-pass or not.
Span BandSpan(Span samples, uint32_t d, bool high, const Support &s) {
    Span run = samples;
    for (uint32_t j = 1; j <= d; ++j) run = Descend(run, s, j == d && high);
    return Positions(run, d, high);
}

}  // namespace

void JP2_ROI_BandMask(const JP2_Image *image, uint32_t c, const JP2_TileComponent *tc, uint32_t r,
                      uint32_t o, JP2_RoiBandMask *mask) {
    mask->count = 0;
    const uint32_t d = JP2_Tree_BandLevel(tc->levels, r);
    const bool high_x = o == kJP2_BandHL || o == kJP2_BandHH;
    const bool high_y = o == kJP2_BandLH || o == kJP2_BandHH;
    const Support &s = tc->reversible ? kSupport53 : kSupport97;
    const uint32_t xr = image->XRsiz[c], yr = image->YRsiz[c];
    for (uint32_t n = 0; n < image->roi_count && n < uint32_t(kJP2_MaxRegions); ++n) {
        // Component sample k lies at k XRsiz on the reference grid.
        const Span x{int64_t(JPM_Ceil_Div(image->roi_x0[n], xr)), int64_t(image->roi_x1[n] / xr)};
        const Span y{int64_t(JPM_Ceil_Div(image->roi_y0[n], yr)), int64_t(image->roi_y1[n] / yr)};
        if (x.lo > x.hi || y.lo > y.hi) continue;
        const Span bx = BandSpan(x, d, high_x, s), by = BandSpan(y, d, high_y, s);
        mask->rects[mask->count++] = {bx.lo, by.lo, bx.hi, by.hi};
    }
}
