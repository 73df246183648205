/*
 * Turns page rows that arrive one at a time into a dark or light value and a contrast value for
 * each pixel. JPM_Threshold_Put_Line drives stages on a coarse grid: block means, local extremes,
 * levels with gaps, smoothing, and two passes that close the gaps. The stages hand rows on through
 * small rings in the JPM_Threshold record, so rows must come in order, and pushes must go on past
 * the page's last row to drain them. JPM_Threshold_Classify_Row ends the path, pulling both
 * surfaces from scalers that read the rings through the fetch functions.
 */
#include "mrc/threshold.h"

#include <cstring>

#include "mrc/layer_blocks.h"
#include "sdk/core/int_math.h"
#include "sdk/core/scaler.h"

namespace {

// A ring must span the rows its readers still need. kFilledRows is 8 because
// JPM_Threshold_Fill_Holes at row r adds row r + 3 and takes out row r - 4, so both must be
// present together.
constexpr uint32_t kMeanRows = 3, kLevelRows = 9, kAveragedRows = 3, kFilledRows = 8;
constexpr uint32_t kFinalRows = 2, kContrastRows = 8;
constexpr uint32_t kHoleRadius = 3;  // the 7 x 7 window of the hole filling
constexpr uint8_t kSeedLevel = 128;
constexpr uint8_t kMaxContrast = 255;

// Row 10 of a 3-row ring is in slot 1. r must not be negative, because the cast would turn it into
// an unrelated slot; callers test or clamp it first.
uint8_t *Row(uint8_t *ring, uint32_t rows, uint64_t stride, int64_t r) {
    return ring + (uint64_t(r) % rows) * stride;
}

// Grid row r + d clamped into 0..lh - 1.
int64_t Clamp(const JPM_Threshold *t, int64_t r) {
    return r < 0 ? 0 : r >= int64_t(t->lh) ? int64_t(t->lh) - 1 : r;
}

// sum / n truncated; operands that fit 32 bits (every block up to 4096 pixels wide and high)
// divide in 32 bits, which is several times faster.
inline uint64_t Quotient(uint64_t sum, uint64_t n) {
    if (sum <= UINT32_MAX && n <= UINT32_MAX) return uint32_t(sum) / uint32_t(n);
    return sum / n;
}

// Block means of grid row f0 for C components. G is the block factor when it is known at compile
// time: the whole blocks then sum with loops of fixed length, unrolled, and divide by a constant;
// 0 for any other factor.
template <uint32_t C, uint32_t G>
void Average(JPM_Threshold *t, uint32_t f0, const uint8_t *input_ring, uint32_t input_rows) {
    uint8_t *out = Row(t->means, kMeanRows, t->grid_row_bytes, f0);
    const uint64_t y0 = uint64_t(f0) * t->g, y1 = y0 + t->g < t->h ? y0 + t->g : t->h;
    for (uint64_t y = y0; y < y1; ++y)
        t->rows[y - y0] = input_ring + (y % input_rows) * t->row_bytes;
    // Fields in locals: the byte stores may alias the record.
    const uint64_t rows = y1 - y0, g = G ? G : t->g, w = t->w, lw = t->lw;
    const uint8_t *const *row = t->rows;
    for (uint64_t x = 0; x < lw; ++x) {
        const uint64_t x0 = x * g, x1 = x0 + g < w ? x0 + g : w;
        uint64_t sum[C] = {};
        // Only a block that is whole in both directions may divide by G * G. A cut block takes the
        // general path: with w = 10 and g = 4 the third block has just columns 8 and 9, so n is 4
        // * 2 = 8.
        if (G && rows == G && x1 - x0 == G) {
            for (uint32_t k = 0; k < G; ++k)
                for (uint32_t i = 0; i < G * C; ++i) sum[i % C] += row[k][x0 * C + i];
            for (uint32_t c = 0; c < C; ++c) out[x * C + c] = uint8_t(sum[c] / (G * G));
            continue;
        }
        for (uint64_t k = 0; k < rows; ++k) {
            const uint8_t *p = row[k];
            for (uint64_t i = x0 * C; i < x1 * C; i += C)
                for (uint32_t c = 0; c < C; ++c) sum[c] += p[i + c];
        }
        const uint64_t n = rows * (x1 - x0);
        for (uint32_t c = 0; c < C; ++c) out[x * C + c] = uint8_t(Quotient(sum[c], n));
    }
}

// Chooses the unrolled form for the factors of 150, 300 and 600 dpi.
template <uint32_t C>
void AverageAnyFactor(JPM_Threshold *t, uint32_t f0, const uint8_t *input_ring,
                      uint32_t input_rows) {
    switch (t->g) {
        case 2:
            return Average<C, 2>(t, f0, input_ring, input_rows);
        case 4:
            return Average<C, 4>(t, f0, input_ring, input_rows);
        case 8:
            return Average<C, 8>(t, f0, input_ring, input_rows);
        default:
            return Average<C, 0>(t, f0, input_ring, input_rows);
    }
}

// Largest integer not above the square root of v.
uint32_t IntSqrt(uint32_t v) {
    uint32_t r = 0;
    for (uint32_t bit = 1u << 16; bit; bit >>= 1)
        if ((r + bit) * (r + bit) <= v) r += bit;
    return r;
}

// Ring rows r - 1 .. r + 1, each clamped into the grid (a border row then counts twice).
struct Window3 {
    const uint8_t *row[3];
};
Window3 RowsAround(const JPM_Threshold *t, uint8_t *ring, uint32_t rows, int64_t r) {
    Window3 w;
    for (int64_t d = -1; d <= 1; ++d) w.row[d + 1] = Row(ring, rows, t->lw, Clamp(t, r + d));
    return w;
}

// The mean of the non-zero values of the window's columns x - 1 .. x + 1 that exist; 0 when all
// are 0. A zero adds nothing to the sum, so only the count tests the values.
uint8_t NonZeroMean(const JPM_Threshold *t, const Window3 &w, uint32_t x) {
    uint32_t n = 0, sum = 0;
    const uint32_t xa = x > 0 ? x - 1 : 0, xb = x + 1 < t->lw ? x + 1 : x;
    for (const uint8_t *row : w.row)
        for (uint32_t xx = xa; xx <= xb; ++xx) n += row[xx] != 0, sum += row[xx];
    // The mean of non-zero bytes is at least 1 even when truncated, so 0 can only mean that the
    // window held no level. Values 100, 0 and 121 give 221 / 2 = 110.
    return n ? uint8_t(sum / n) : uint8_t(0);
}

// Adds (sign 1) or removes (sign -1) filled row r's non-zero values in the column sums.
void ColumnAdd(JPM_Threshold *t, int64_t r, int sign) {
    const uint8_t *row = Row(t->filled, kFilledRows, t->lw, r);
    for (uint32_t x = 0; x < t->lw; ++x) {
        if (!row[x]) continue;
        // For sign -1 the cast gives 2^32 - 1, and the wrapping addition then subtracts 1; the sum
        // below works the same way.
        t->column_counts[x] += uint32_t(sign);
        t->column_sums[x] += uint32_t(sign * row[x]);
    }
}

}  // namespace

void JPM_Threshold_Average_Grey(JPM_Threshold *t, uint32_t f0, const uint8_t *input_ring,
                                uint32_t input_rows) {
    AverageAnyFactor<1>(t, f0, input_ring, input_rows);
}

void JPM_Threshold_Average_Color(JPM_Threshold *t, uint32_t f0, const uint8_t *input_ring,
                                 uint32_t input_rows) {
    AverageAnyFactor<3>(t, f0, input_ring, input_rows);
}

// Gets the 3 x 3 extremes of each component in two passes, down the means ring and then along the
// row. Row a1 + 1 of the means must already be there unless a1 is the last row.
void JPM_Threshold_Spread_Min_Max(JPM_Threshold *t, uint32_t a1) {
    // Fields in locals: the byte stores may alias the record.
    const uint64_t bytes = t->grid_row_bytes, c = t->components, lw = t->lw;
    uint8_t *min_row = t->min_row, *max_row = t->max_row;
    // Vertical: rows a1 - 1 .. a1 + 1 that exist.
    std::memcpy(min_row, Row(t->means, kMeanRows, bytes, a1), bytes);
    std::memcpy(max_row, min_row, bytes);
    for (int64_t r = int64_t(a1) - 1; r <= int64_t(a1) + 1; r += 2) {
        if (r < 0 || r >= int64_t(t->lh)) continue;
        const uint8_t *m = Row(t->means, kMeanRows, bytes, r);
        for (uint64_t i = 0; i < bytes; ++i) {
            min_row[i] = m[i] < min_row[i] ? m[i] : min_row[i];
            max_row[i] = m[i] > max_row[i] ? m[i] : max_row[i];
        }
    }
    // Horizontal, in place: a running left neighbour keeps the value before it was replaced.
    for (uint64_t k = 0; k < c; ++k) {
        // The first value stands in for its missing left neighbour. Minima 1 5 6 become 1 1 5;
        // reading the replaced left neighbour instead would turn the last one into 1.
        uint8_t left_min = min_row[k], left_max = max_row[k];
        for (uint64_t x = 0; x < lw; ++x) {
            const uint64_t i = x * c + k;
            const uint8_t here_min = min_row[i], here_max = max_row[i];
            uint8_t lo = here_min < left_min ? here_min : left_min;
            uint8_t hi = here_max > left_max ? here_max : left_max;
            if (x + 1 < lw) {
                const uint8_t rmin = min_row[i + c], rmax = max_row[i + c];
                lo = rmin < lo ? rmin : lo;
                hi = rmax > hi ? rmax : hi;
            }
            left_min = here_min;
            left_max = here_max;
            min_row[i] = lo;
            max_row[i] = hi;
        }
    }
}

// Works on what JPM_Threshold_Spread_Min_Max left in min_row and max_row, so it must follow that
// call for the same a1. A level of 0 marks a gap for the later stages.
void JPM_Threshold_Compute_Levels(JPM_Threshold *t, uint32_t a1) {
    uint8_t *contrast = Row(t->contrast, kContrastRows, t->lw, a1);
    uint8_t *level = Row(t->levels, kLevelRows, t->lw, a1);
    const uint64_t c = t->components;
    for (uint64_t x = 0; x < t->lw; ++x) {
        const uint8_t *lo = t->min_row + x * c, *hi = t->max_row + x * c;
        uint32_t value;
        if (c == 1) {
            value = uint32_t(hi[0] - lo[0]);
        } else {
            uint32_t squares = 0;
            for (uint64_t k = 0; k < c; ++k) squares += uint32_t((hi[k] - lo[k]) * (hi[k] - lo[k]));
            value = IntSqrt(squares);
            if (value > kMaxContrast) value = kMaxContrast;
        }
        contrast[x] = uint8_t(value);
        // The level is the rounded middle of the first component's extremes. In grey with
        // contrast_limit 50, extremes 40 and 201 differ by 161 and give 242 >> 1 = 121; a
        // difference of exactly 50 gives no level.
        level[x] = value > t->contrast_limit ? uint8_t((lo[0] + hi[0] + 1) >> 1) : 0;
    }
}

// Smooths existing levels and leaves the gaps. The output has its own ring because row a2 + 1
// still needs the unsmoothed row a2.
void JPM_Threshold_Average_Levels(JPM_Threshold *t, uint32_t a2) {
    uint8_t *out = Row(t->averaged, kAveragedRows, t->lw, a2);
    const uint8_t *level = Row(t->levels, kLevelRows, t->lw, a2);
    const Window3 w = RowsAround(t, t->levels, kLevelRows, a2);
    for (uint32_t x = 0; x < t->lw; ++x) out[x] = level[x] ? NonZeroMean(t, w, x) : 0;
}

// Gives a gap the mean of its direct neighbours and copies everything else. It reads only the
// averaged ring, so a value filled in here does not spread, and a gap with no level around it
// stays 0.
void JPM_Threshold_Fill_Small_Holes(JPM_Threshold *t, uint32_t a3) {
    uint8_t *out = Row(t->filled, kFilledRows, t->lw, a3);
    const uint8_t *averaged = Row(t->averaged, kAveragedRows, t->lw, a3);
    const Window3 w = RowsAround(t, t->averaged, kAveragedRows, a3);
    for (uint32_t x = 0; x < t->lw; ++x) out[x] = averaged[x] ? averaged[x] : NonZeroMean(t, w, x);
}

// Closes the remaining gaps with the mean of the non-zero levels in the window, kept as running
// sums: per column over rows r - 3 to r + 3, then across seven columns. It must be called once for
// each row from 0 upwards, as each later call moves the column sums by just one row.
void JPM_Threshold_Fill_Holes(JPM_Threshold *t, uint32_t a4) {
    uint8_t *filled = Row(t->filled, kFilledRows, t->lw, a4);
    uint8_t *out = Row(t->final_levels, kFinalRows, t->lw, a4);
    const int64_t r = a4, radius = kHoleRadius;
    if (r == 0) {
        if (!filled[0]) filled[0] = kSeedLevel;  // so that every window finds a level
        std::memset(t->column_counts, 0, t->lw * sizeof(uint32_t));
        std::memset(t->column_sums, 0, t->lw * sizeof(uint32_t));
        // Must follow the seeding above, so that the seed is counted. Rows 0 to 3 have to be in
        // the filled ring by now.
        for (int64_t y = 0; y <= radius && y < int64_t(t->lh); ++y) ColumnAdd(t, y, 1);
    } else {
        if (r > radius) ColumnAdd(t, r - radius - 1, -1);
        if (r + radius < int64_t(t->lh)) ColumnAdd(t, r + radius, 1);
    }
    uint64_t n = 0, s = 0;
    for (uint32_t x = 0; x < radius && x < t->lw; ++x)
        n += t->column_counts[x], s += t->column_sums[x];
    for (uint32_t x = 0; x < t->lw; ++x) {
        if (x + radius < t->lw) n += t->column_counts[x + radius], s += t->column_sums[x + radius];
        if (x > radius) n -= t->column_counts[x - radius - 1], s -= t->column_sums[x - radius - 1];
        if (filled[x]) {
            out[x] = filled[x];
            continue;
        }
        // n cannot be 0: the window holds the cell to the left, or for x = 0 the cell above, both
        // non-zero by now, and the very first cell was seeded.
        const uint8_t v = uint8_t(s / n);
        out[x] = v;
        // The new level goes back into the ring and into all the sums, so later gaps build on it
        // and the row or column can later be taken out with the same amounts.
        filled[x] = v;
        ++t->column_counts[x];
        t->column_sums[x] += v;
        ++n;
        s += v;
    }
}

namespace {

// The value of each pixel of one row from its luma (every C-th byte) and the level surface, one
// loop per rule with the fields in locals so that each runs on vectors.
template <uint32_t C>
void ClassifyPixels(const JPM_Threshold *t, const uint8_t *luma, const uint8_t *level,
                    uint8_t *value, uint32_t half_limit) {
    const uint64_t w = t->w;
    const int32_t fixed = int32_t(t->fixed);
    auto out = [](bool light) { return light ? JPM_VALUE_LIGHT : JPM_VALUE_DARK; };
    // A fixed threshold overrides the mode, and the level surface is then not read. A luma equal
    // to the threshold is dark.
    if (t->fixed < JPM_THRESHOLD_ADAPTIVE) {
        for (uint64_t x = 0; x < w; ++x) value[x] = out(luma[x * C] > fixed);
    } else if (t->inverse) {
        for (uint64_t x = 0; x < w; ++x) value[x] = out(luma[x * C] > level[x]);
    } else {
        // Light also where the luma lies within half the contrast limit of the level.
        for (uint64_t x = 0; x < w; ++x) {
            // With contrast_limit 50, half_limit is 25, so a luma below the level stays light up
            // to a distance of 12 (24 < 25) and is dark from 13 (26). For level 121 that makes 109
            // light and 108 dark.
            const int32_t l = luma[x * C], v = level[x];
            const int32_t d = l > v ? l - v : v - l;
            value[x] = out(l > v || uint32_t(2 * d) < half_limit);
        }
    }
}

}  // namespace

// Writes the page rows of block row a5, asking both scalers for rows in rising order. The grid
// stages of the same push must be done first, because the scalers draw on their rings.
int JPM_Threshold_Classify_Row(JPM_Threshold *t, uint32_t a5, const uint8_t *input_ring,
                               uint32_t input_rows, uint8_t *value_ring, uint32_t value_rows,
                               uint8_t *contrast_ring, uint32_t contrast_rows) {
    const uint64_t y0 = uint64_t(a5) * t->g, end = y0 + t->g;
    const uint64_t y1 = end < t->h ? end : t->h;  // never a row beyond the page
    const uint32_t half_limit = t->contrast_limit >> 1;
    for (uint64_t y = y0; y < y1; ++y) {
        uint8_t *level = nullptr, *contrast = nullptr;
        int result = JPM_Scaler_Get_Row(t->level_scaler, int32_t(y), &level);
        if (!result) result = JPM_Scaler_Get_Row(t->contrast_scaler, int32_t(y), &contrast);
        if (result) return result;
        std::memcpy(contrast_ring + (y % contrast_rows) * t->w, contrast, t->w);
        uint8_t *value = value_ring + (y % value_rows) * t->w;
        const uint8_t *luma = input_ring + (y % input_rows) * t->row_bytes;
        if (t->components == 1)
            ClassifyPixels<1>(t, luma, level, value, half_limit);
        else
            ClassifyPixels<3>(t, luma, level, value, half_limit);
    }
    // The next group starts at this row and overwrites the filler. value_rows must exceed g; with
    // exactly g rows the filler would land on the group's own first row.
    std::memset(value_ring + (end % value_rows) * t->w, JPM_VALUE_FILLER, t->w);
    return 0;
}

// Later stages read rows that earlier ones have just written, so their order within a push
// matters. With g = 4, push 31 completes f0 = 7 and handles a1 = 6, a2 = 5, a3 = 4, a4 = 1 and a5
// = 0, hence the latency of 31. The input ring must still hold page row n - latency, which takes
// 8g rows.
int JPM_Threshold_Put_Line(JPM_Threshold *t, const JPM_Segmenter *, uint64_t n,
                           const uint8_t *input_ring, uint32_t input_rows, uint8_t *value_ring,
                           uint32_t value_rows, uint8_t *contrast_ring, uint32_t contrast_rows) {
    if ((n + 1) % t->g) return 0;
    const int64_t f0 = int64_t((n + 1) / t->g) - 1, lh = t->lh;
    // After the last block row, further pushes bring no new means, but each stage goes on until
    // its own row reaches lh. For h = 10 and g = 4, lh is 3 and the last group comes out at push
    // 39.
    if (f0 < lh) {
        if (t->components == 1)
            JPM_Threshold_Average_Grey(t, uint32_t(f0), input_ring, input_rows);
        else
            JPM_Threshold_Average_Color(t, uint32_t(f0), input_ring, input_rows);
    }
    // The gap of 3 between a3 and a4 is the radius of the hole filling, which reads down to row a4
    // + 3. The gap of 1 after it has level row a5 + 1 ready for scaling.
    const int64_t a1 = f0 - 1, a2 = a1 - 1, a3 = a2 - 1, a4 = a3 - 3, a5 = a4 - 1;
    if (a1 < 0) return 0;
    if (a1 < lh) {
        JPM_Threshold_Spread_Min_Max(t, uint32_t(a1));
        JPM_Threshold_Compute_Levels(t, uint32_t(a1));
    }
    if (a2 < 0) return 0;
    if (a2 < lh) JPM_Threshold_Average_Levels(t, uint32_t(a2));
    if (a3 < 0) return 0;
    if (a3 < lh) JPM_Threshold_Fill_Small_Holes(t, uint32_t(a3));
    if (a4 < 0) return 0;
    if (a4 < lh) JPM_Threshold_Fill_Holes(t, uint32_t(a4));
    if (a5 < 0 || a5 >= lh) return 0;
    return JPM_Threshold_Classify_Row(t, uint32_t(a5), input_ring, input_rows, value_ring,
                                      value_rows, contrast_ring, contrast_rows);
}

namespace {

// Copies grid row max(r, 0) of a ring, columns x0..x1 - 1, the columns before 0 as column 0.
int FetchRing(uint8_t *dst, int32_t r, int32_t x0, int32_t x1, const JPM_Threshold *t,
              const uint8_t *ring, uint32_t rows) {
    // r must be a row the ring still holds, since its slot is used without a test, and x1 must not
    // exceed lw.
    const uint8_t *row = ring + (uint64_t(r < 0 ? 0 : r) % rows) * t->lw;
    int32_t x = x0;
    for (; x < 0 && x < x1; ++x) *dst++ = row[0];
    if (x < x1) std::memcpy(dst, row + x, size_t(x1 - x));
    return x1 - x;
}

// The pieces must match what Layout takes, because the carver there is given only the start of the
// block, not its length.
uint64_t WorkSize(const JPM_Threshold *t) {
    const uint64_t lw = t->lw, gb = t->grid_row_bytes;
    const uint64_t pieces[] = {
        JPM_Block_Mul(t->g < 3 ? 3 : t->g, sizeof(const uint8_t *)),
        JPM_Block_Mul(kMeanRows, gb),
        JPM_Block_Mul(kLevelRows, lw),
        JPM_Block_Mul(kAveragedRows, lw),
        JPM_Block_Mul(kFilledRows, lw),
        JPM_Block_Mul(lw, sizeof(uint32_t)),
        JPM_Block_Mul(lw, sizeof(uint32_t)),
        JPM_Block_Mul(kFinalRows, lw),
        gb,
        gb,
        JPM_Block_Mul(kContrastRows, lw),
    };
    return JPM_Block_Sum_Pieces(pieces, uint32_t(sizeof(pieces) / sizeof(pieces[0])));
}

void Layout(JPM_Threshold *t) {
    JPM_Work_Carver carve{t->work};
    const uint64_t lw = t->lw, gb = t->grid_row_bytes;
    t->rows = carve.TakeArray<const uint8_t *>(t->g < 3 ? 3 : t->g);
    t->means = carve.Take(kMeanRows * gb);
    t->levels = carve.Take(kLevelRows * lw);
    t->averaged = carve.Take(kAveragedRows * lw);
    t->filled = carve.Take(kFilledRows * lw);
    t->column_counts = carve.TakeArray<uint32_t>(lw);
    t->column_sums = carve.TakeArray<uint32_t>(lw);
    t->final_levels = carve.Take(kFinalRows * lw);
    t->min_row = carve.Take(gb);
    t->max_row = carve.Take(gb);
    t->contrast = carve.Take(kContrastRows * lw);
}

}  // namespace

int JPM_Threshold_Fetch_Level_Row(uint8_t *dst, int32_t r, int32_t x0, int32_t x1, void *user,
                                  uint32_t) {
    const JPM_Threshold *t = static_cast<const JPM_Threshold *>(user);
    return FetchRing(dst, r, x0, x1, t, t->final_levels, kFinalRows);
}

int JPM_Threshold_Fetch_Contrast_Row(uint8_t *dst, int32_t r, int32_t x0, int32_t x1, void *user,
                                     uint32_t) {
    const JPM_Threshold *t = static_cast<const JPM_Threshold *>(user);
    return FetchRing(dst, r, x0, x1, t, t->contrast, kContrastRows);
}

int JPM_Threshold_Create(JPM_Threshold **out, JPM_Memory_Context *memory,
                         const JPM_Segmenter *seg) {
    *out = nullptr;
    // The sizes are worked out on the stack because WorkSize needs them before anything is
    // allocated. Clearing the record also starts both scaler pointers as null.
    JPM_Threshold probe{};
    probe.g = JPM_Seg_Block_Factor(JPM_Seg_Get_Resolution(seg));
    probe.latency = 8 * probe.g - 1;
    probe.radius = 1;
    probe.contrast_limit = JPM_Seg_Get_Contrast(seg) * 40 / 50 + 10;
    probe.w = JPM_Seg_Get_Width(seg);
    probe.h = JPM_Seg_Get_Height(seg);
    probe.components = JPM_Seg_Get_Components(seg);
    probe.row_bytes = uint64_t(probe.w) * probe.components;
    // Rounds up, so that a partial block gets its own grid cell, and in 64 bits, so that a width
    // near 2^32 does not wrap: w = 10 and g = 4 give 13 / 4 = 3.
    probe.lw = uint32_t((uint64_t(probe.w) + probe.g - 1) / probe.g);
    probe.lh = uint32_t((uint64_t(probe.h) + probe.g - 1) / probe.g);
    probe.grid_row_bytes = uint64_t(probe.lw) * probe.components;
    probe.fixed = JPM_Seg_Get_Threshold(seg);
    probe.inverse = JPM_Seg_Get_Mode(seg) == JPM_SEG_MODE_INVERSE;
    void *record = nullptr;
    uint8_t *work = nullptr;
    int result = JPM_Block_Alloc(memory, sizeof(JPM_Threshold), WorkSize(&probe), &record, &work);
    if (result) return result;
    JPM_Threshold *t = static_cast<JPM_Threshold *>(record);
    *t = probe;
    t->work = work;
    Layout(t);
    // Runs on the allocated record, not on probe, because the fetch functions later get this
    // address back as their user pointer.
    result = JPM_Threshold_Init_Scalers(t, memory);
    if (result) {
        JPM_Threshold_Free(&t, memory);
        return result;
    }
    *out = t;
    return 0;
}

int JPM_Threshold_Free(JPM_Threshold **t, JPM_Memory_Context *memory) {
    if (!t || !*t) return 0;
    // The scalers go first, as their pointers live in the record. An error does not stop the
    // teardown; the first one is returned.
    int first = JPM_Scaler_Destroy(&(*t)->level_scaler, memory);
    first = JPM_First_Error(first, JPM_Scaler_Destroy(&(*t)->contrast_scaler, memory));
    void *record = *t;
    first = JPM_First_Error(first, JPM_Block_Free(memory, &record, &(*t)->work));
    *t = nullptr;
    return first;
}

int JPM_Threshold_Init_Scalers(JPM_Threshold *t, JPM_Memory_Context *memory) {
    const JPM_Rect page = {0, int32_t(t->w), 0, int32_t(t->h)};
    JPM_Scaler **scalers[2] = {&t->level_scaler, &t->contrast_scaler};
    const JPM_Scaler_Row_Source sources[2] = {JPM_Threshold_Fetch_Level_Row,
                                              JPM_Threshold_Fetch_Contrast_Row};
    for (uint32_t k = 0; k < 2; ++k) {
        int result = JPM_Scaler_Create(scalers[k], memory);
        if (!result)
            result = JPM_Scaler_Setup(*scalers[k], memory, t, t->lw, t->lh, 0, JPM_COLOR_GREY, t->g,
                                      1, page);
        if (!result) result = JPM_Scaler_Set_Row_Source(*scalers[k], sources[k]);
        // A scaler made before the failure stays in the record, where JPM_Threshold_Create has
        // JPM_Threshold_Free destroy it.
        if (result) return result;
    }
    return 0;
}
