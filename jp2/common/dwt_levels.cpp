/*
 * Derives the size and edge parity of the successive wavelet levels of a rectangle from its
 * position on the grid. Both functions run the same loop: the current edges give the parity and
 * the low-pass counts, then are halved rounding up to become the next level's edges. One fills
 * separate arrays, the other descriptors; either needs room for L + 1 entries.
 */
#include "jp2/common/dwt_levels.h"

#include "sdk/core/int_math.h"

namespace {

// The parity bits of a level's input from its edges (x1, y1 exclusive).
uint32_t EdgeParity(uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1) {
    // x1 is exclusive, so an odd x1 means the last column, x1 - 1, is even.
    return ((x0 & 1) == 0 ? kJP2_FirstColumnEven : 0) | ((x1 & 1) != 0 ? kJP2_LastColumnEven : 0) |
           ((y0 & 1) == 0 ? kJP2_FirstRowEven : 0) | ((y1 & 1) != 0 ? kJP2_LastRowEven : 0);
}

// Samples of the low-pass half of n samples starting at an even or odd position.
uint32_t LowCount(uint32_t n, uint64_t start) {
    // Low-pass samples sit at even positions: 5 samples from 3 (3..7) keep 2, from 2 (2..6) keep
    // 3.
    return (start & 1) == 0 ? (n + 1) / 2 : n / 2;
}

// y0 modulo 2^L, the rows between the strip grid origin and the first row.
uint32_t Phase(uint32_t y0, uint32_t L) {
    // Shifting a 32-bit value by 32 is undefined; there the remainder is y0 itself.
    return L >= 32 ? y0 : y0 & ((uint32_t(1) << L) - 1);
}

}  // namespace

void JP2_DWT_LevelParity(uint32_t W, uint32_t H, uint32_t x0, uint32_t y0, uint32_t L,
                         uint32_t *widths, uint32_t *heights, uint32_t *rows_left,
                         uint32_t *parity) {
    widths[0] = W;
    heights[0] = H;
    rows_left[0] = H + Phase(y0, L);
    parity[0] = 0;
    // 64 bits, since origin plus size can exceed 32.
    uint64_t ax0 = x0, ax1 = uint64_t(x0) + W, ay0 = y0, ay1 = uint64_t(y0) + H;
    for (uint32_t l = 0; l < L; ++l) {
        // Stored with the level produced, whereas JP2_DWT_LevelDescriptors keeps it with the input
        // level, leaving d[L].flags unwritten.
        parity[l + 1] = EdgeParity(ax0, ax1, ay0, ay1);
        widths[l + 1] = LowCount(widths[l], ax0);
        heights[l + 1] = LowCount(heights[l], ay0);
        // With y0 = 5, H = 6, L = 2 this runs 7, 4, 2.
        rows_left[l + 1] = heights[l + 1] == 0 ? 0 : (rows_left[l] + 1) / 2;
        ax0 = JPM_Ceil_Div_Pow2(ax0, 1);
        ax1 = JPM_Ceil_Div_Pow2(ax1, 1);
        ay0 = JPM_Ceil_Div_Pow2(ay0, 1);
        ay1 = JPM_Ceil_Div_Pow2(ay1, 1);
    }
}

int32_t JP2_DWT_LevelDescriptors(uint32_t width, uint32_t height, uint32_t x0, uint32_t y0,
                                 uint32_t L, JP2_LevelDescriptor *descriptors) {
    JP2_LevelDescriptor *d = descriptors;
    d[0].width = width;
    d[0].rows = height;
    d[0].columns = width;
    d[0].first_column = 0;
    d[0].pending = height + Phase(y0, L);
    uint64_t ax0 = x0, ax1 = uint64_t(x0) + width, ay0 = y0, ay1 = uint64_t(y0) + height;
    for (uint32_t n = 0; n < L; ++n) {
        JP2_LevelDescriptor &cur = d[n];
        JP2_LevelDescriptor &next = d[n + 1];
        cur.flags = EdgeParity(ax0, ax1, ay0, ay1);
        next.width = LowCount(cur.width, ax0);
        next.rows = LowCount(cur.rows, ay0);
        const uint32_t half_columns = (cur.columns + 1) / 2;
        // Rounding up can overshoot: 5 columns from x0 = 3 give 3, but only 2 are low-pass.
        next.columns = half_columns < next.width ? half_columns : next.width;
        const uint32_t half_first = cur.first_column / 2;
        next.first_column = half_first < next.width ? half_first : next.width;
        next.pending = next.rows == 0 ? 0 : (cur.pending + 1) / 2;
        ax0 = JPM_Ceil_Div_Pow2(ax0, 1);
        ax1 = JPM_Ceil_Div_Pow2(ax1, 1);
        ay0 = JPM_Ceil_Div_Pow2(ay0, 1);
        ay1 = JPM_Ceil_Div_Pow2(ay1, 1);
    }
    return 0;
}
