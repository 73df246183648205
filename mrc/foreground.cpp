#include "mrc/foreground.h"

#include <cstring>

namespace {

// Flag of an empty block that no neighbour filled, and what the second pass makes of it.
constexpr uint8_t kFlagEmpty = 0;
constexpr uint8_t kFlagFilled = 1;
constexpr uint8_t kFlagEmptyAfterEmit = 64;
constexpr uint8_t kHalfWeight = 128;

// First pass on block row r: blocks whose 3 x 3 window weighs more than 255 / f^4 and that are
// not full take the weighted mean of the window's blocks at least as heavy as they are.
template <uint32_t C>
void Fill(JPM_Block_Layer *l, uint32_t r) {
    uint8_t *fill = JPM_Block_Fill_Row(l, r), *flag = JPM_Block_Flag_Row(l, r);
    std::memcpy(fill, JPM_Block_Estimate_Row(l, r), l->block_row_bytes);
    std::memset(flag, kFlagEmpty, l->ow);
    const uint8_t *wr[3], *er[3];
    for (int d = -1; d <= 1; ++d) {
        const uint64_t row = JPM_Block_Clamp_Row(l, r, d);
        wr[d + 1] = JPM_Block_Weight_Row(l, row);
        er[d + 1] = JPM_Block_Estimate_Row(l, row);
    }
    uint32_t *column = l->sums;
    for (uint32_t x = 0; x < l->ow; ++x) column[x] = uint32_t(wr[0][x]) + wr[1][x] + wr[2][x];
    const uint64_t limit = JPM_FULL_WEIGHT / l->f4;
    const uint8_t *weight = wr[1];
    uint64_t total = column[0] + (l->ow > 1 ? column[1] : 0);  // running 3-wide sum
    for (uint32_t x = 0; x < l->ow; ++x) {
        if (x >= 2) total -= column[x - 2];
        if (x >= 1 && x + 1 < l->ow) total += column[x + 1];
        const uint8_t wc = weight[x];
        if (total > limit && wc != JPM_FULL_WEIGHT) {
            uint64_t sum[C] = {};
            // Without branches: which neighbours weigh as much follows no pattern near the text.
            const uint64_t tw = JPM_Block_Window_Sum<C>(
                er, x, l->ow,
                [&](int k, uint32_t xx) { return wr[k][xx] & (0u - uint32_t(wr[k][xx] >= wc)); },
                sum);
            for (uint32_t c = 0; c < C; ++c) fill[uint64_t(x) * C + c] = JPM_Block_Mean(sum[c], tw);
            flag[x] = kFlagFilled;
        }
        if (wc > kHalfWeight)
            flag[x] = JPM_FULL_WEIGHT;
        else if (wc >= 1)
            flag[x] = wc;
    }
}

// Second pass on block row r: every block not flagged full takes the plain mean of the blocks
// with a larger flag, over 5 x 5 blocks for an unfilled block and 3 x 3 otherwise.
template <uint32_t C>
void Emit(JPM_Block_Layer *l, uint32_t r) {
    uint8_t *fill = JPM_Block_Fill_Row(l, r), *flag = JPM_Block_Flag_Row(l, r);
    std::memcpy(l->output, fill, l->block_row_bytes);
    const uint8_t *fr[5], *gr[5];
    for (int d = -2; d <= 2; ++d) {
        const uint64_t row = JPM_Block_Clamp_Row(l, r, d);
        fr[d + 2] = JPM_Block_Fill_Row(l, row);
        gr[d + 2] = JPM_Block_Flag_Row(l, row);
    }
    // Per column over the five rows: the largest flag, and the count and fill sums of the blocks
    // flagged above 0. A block whose window holds no larger flag keeps its value, which is most
    // blocks away from the text; an unfilled block's 5 x 5 mean is the sum of five columns.
    uint32_t *column_max = l->sums + l->ow;
    JPM_Block_Columns<C> columns(l);
    // Two plain loops over the columns, with the width in a local, so that each runs on vectors.
    const uint32_t ow = l->ow;
    for (uint32_t x = 0; x < ow; ++x) {
        uint8_t m = gr[0][x];
        for (uint32_t k = 1; k < 5; ++k) m = gr[k][x] > m ? gr[k][x] : m;
        column_max[x] = m;
    }
    for (uint32_t x = 0; x < ow; ++x)
        columns.Gather(
            x, [&](uint32_t k) { return gr[k][x] > kFlagEmpty ? 1u : 0u; }, fr);
    // A block changes only its own cell of row r, which the window holds once, or more often
    // where its rows are clamped at the top and the bottom of the page: its column's totals
    // follow that cell rather than being gathered again.
    uint32_t centre_rows = 0;
    for (const uint8_t *g : gr) centre_rows += g == flag;
    for (uint32_t x = 0; x < l->ow; ++x) {
        const uint8_t c = flag[x];
        if (c == JPM_FULL_WEIGHT) continue;
        const uint32_t radius = c == kFlagEmpty ? 2 : 1;
        const uint32_t xa = x > radius ? x - radius : 0;
        const uint32_t xb = x + radius < l->ow ? x + radius : l->ow - 1;
        uint64_t n = 0, sum[C] = {};
        if (c == kFlagEmpty) {
            n = columns.Sum(xa, xb, sum);
        } else {
            uint32_t window_max = 0;
            for (uint32_t xx = xa; xx <= xb; ++xx)
                window_max = column_max[xx] > window_max ? column_max[xx] : window_max;
            // The 3 x 3 window of the rows r - 1 .. r + 1.
            if (window_max > c)
                n = JPM_Block_Window_Sum<C>(
                    fr + 1, x, l->ow,
                    [&](int k, uint32_t xx) { return uint32_t(gr[k + 1][xx] > c); }, sum);
        }
        // The column sums wrap as unsigned numbers: a change adds its difference exactly.
        uint32_t *column_sum = columns.sum + uint64_t(x) * C;
        if (n)
            for (uint32_t i = 0; i < C; ++i) {
                const uint8_t v = JPM_Block_Mean(sum[i], n);
                uint8_t &cell = fill[uint64_t(x) * C + i];
                if (c != kFlagEmpty) column_sum[i] += centre_rows * (uint32_t(v) - cell);
                l->output[uint64_t(x) * C + i] = v;
                cell = v;
            }
        // An empty block counts as passed for the blocks after it.
        if (c == kFlagEmpty) {
            flag[x] = kFlagEmptyAfterEmit;
            column_max[x] =
                column_max[x] > kFlagEmptyAfterEmit ? column_max[x] : kFlagEmptyAfterEmit;
            columns.weight[x] += centre_rows;
            for (uint32_t i = 0; i < C; ++i)
                column_sum[i] += centre_rows * fill[uint64_t(x) * C + i];
        }
    }
}

}  // namespace

void JPM_Foreground_Estimate_Color(JPM_Block_Layer *fg, uint32_t q) {
    JPM_Block_Estimate<3>(fg, q);
}
void JPM_Foreground_Fill_Grey(JPM_Block_Layer *fg, uint32_t r) {
    Fill<1>(fg, r);
}
void JPM_Foreground_Fill_Color(JPM_Block_Layer *fg, uint32_t r) {
    Fill<3>(fg, r);
}
void JPM_Foreground_Emit_Grey(JPM_Block_Layer *fg, uint32_t r) {
    Emit<1>(fg, r);
}
void JPM_Foreground_Emit_Color(JPM_Block_Layer *fg, uint32_t r) {
    Emit<3>(fg, r);
}

namespace {

int Create(JPM_Foreground **out, JPM_Memory_Context *memory, const JPM_Segmenter *seg,
           JPM_Seg_Sink sink, void *user, uint32_t factor, bool twin) {
    // Text interior counts inside a block, any text pixel in its frame; f x f / 9 decides both.
    const uint64_t ninth = uint64_t(factor) * factor / 9;
    const JPM_Block_Rules rules = {
        JPM_CLASS_TEXT | JPM_CLASS_EDGE,
        JPM_CLASS_TEXT,
        JPM_CLASS_TEXT,
        ninth,
        2 * ninth,
        {JPM_Block_Estimate_Grey, JPM_Foreground_Fill_Grey, JPM_Foreground_Emit_Grey},
        {JPM_Foreground_Estimate_Color, JPM_Foreground_Fill_Color, JPM_Foreground_Emit_Color}};
    JPM_Foreground probe{};
    JPM_Block_Layer_Init(&probe, seg, factor, sink, user, rules);
    probe.is_twin = twin;
    return JPM_Block_Make(out, memory, probe, JPM_Block_Layer_Size(&probe),
                          [](JPM_Foreground *fg) { JPM_Block_Layer_Layout(fg); });
}

}  // namespace

int JPM_Foreground_Create(JPM_Foreground **out, JPM_Memory_Context *memory,
                          const JPM_Segmenter *seg, JPM_Seg_Sink sink, void *user,
                          uint32_t factor) {
    return Create(out, memory, seg, sink, user, factor, false);
}

int JPM_Foreground_Create_Twin(JPM_Foreground **out, JPM_Memory_Context *memory,
                               const JPM_Segmenter *seg, JPM_Seg_Sink sink, void *user,
                               JPM_Block_Layer *lead) {
    int result = Create(out, memory, seg, sink, user, lead->f, true);
    if (!result) lead->twin = *out;
    return result;
}

int JPM_Foreground_Put_Line(JPM_Foreground *fg, uint64_t a, const uint8_t *row,
                            const uint8_t *classes) {
    return JPM_Block_Layer_Put_Line(fg, a, row, classes);
}

int JPM_Foreground_Free(JPM_Foreground **fg, JPM_Memory_Context *memory) {
    return JPM_Block_Release(fg, memory);
}
