#include "mrc/background.h"

#include <cstring>

#include "mrc/block_reducer.h"

namespace {

constexpr uint8_t kFlagFilled = 1;

// First pass on block row r: each block that is not full takes the weighted mean of the blocks
// of its 3 x 3 window that are strictly heavier.
template <uint32_t C>
void Fill(JPM_Block_Layer *l, uint32_t r) {
    uint8_t *fill = JPM_Block_Fill_Row(l, r), *flag = JPM_Block_Flag_Row(l, r);
    std::memcpy(fill, JPM_Block_Estimate_Row(l, r), l->block_row_bytes);
    std::memcpy(flag, JPM_Block_Weight_Row(l, r), l->ow);
    const uint8_t *wr[3], *er[3];
    for (int d = -1; d <= 1; ++d) {
        const uint64_t row = JPM_Block_Clamp_Row(l, r, d);
        wr[d + 1] = JPM_Block_Weight_Row(l, row);
        er[d + 1] = JPM_Block_Estimate_Row(l, row);
    }
    for (uint32_t x = 0; x < l->ow; ++x) {
        const uint8_t wc = wr[1][x];
        if (wc == JPM_FULL_WEIGHT) continue;
        uint64_t sum[C] = {};
        // Without branches: which neighbours weigh more follows no pattern near the text.
        const uint64_t tw = JPM_Block_Window_Sum<C>(
            er, x, l->ow,
            [&](int k, uint32_t xx) { return wr[k][xx] & (0u - uint32_t(wr[k][xx] > wc)); }, sum);
        if (!tw) continue;
        for (uint32_t c = 0; c < C; ++c) fill[uint64_t(x) * C + c] = JPM_Block_Mean(sum[c], tw);
        flag[x] = wc ? wc : kFlagFilled;
    }
}

// The 5 x 5 window of the second pass around block column x: rows r - 2 .. r + 2 clamped,
// columns x0 .. x1 - 1 clipped.
struct Window {
    const uint8_t *fill[5];
    uint8_t *flag[5];
    uint32_t x0, x1;
};

// Breadth-first walk from the centre over 4-neighbour steps that climb in flag; only blocks off
// the window's border lead on. Adds flag-weighted fill values of the blocks entered.
template <uint32_t C>
void Walk(const Window &w, uint32_t x, uint64_t &total, uint64_t *sum) {
    const uint32_t cols = w.x1 - w.x0;
    bool seen[5][5] = {};
    uint8_t queue[25][2];
    uint32_t head = 0, tail = 0;
    auto enter = [&](uint32_t row, uint32_t col) {
        const uint8_t g = w.flag[row][w.x0 + col];
        total += g;
        JPM_Block_Add_Weighted<C>(sum, w.fill[row] + (w.x0 + col) * C, g);
        queue[tail][0] = uint8_t(row);
        queue[tail][1] = uint8_t(col);
        ++tail;
    };
    seen[2][x - w.x0] = true;
    enter(2, x - w.x0);
    static constexpr int kSteps[4][2] = {
        {-1, 0}, {1, 0}, {0, -1}, {0, 1}};  // up, down, left, right
    while (head < tail) {
        const uint32_t row = queue[head][0], col = queue[head][1];
        ++head;
        if (row < 1 || row > 3 || col < 1 || col + 2 > cols) continue;  // on the border
        const uint8_t from = w.flag[row][w.x0 + col];
        for (const auto &s : kSteps) {
            const uint32_t nr = uint32_t(int(row) + s[0]), nc = uint32_t(int(col) + s[1]);
            if (seen[nr][nc]) continue;
            seen[nr][nc] = true;
            if (w.flag[nr][w.x0 + nc] > from) enter(nr, nc);
        }
    }
}

// Second pass on block row r: unfilled blocks take the flag-weighted mean of the 5 x 5 window,
// partly covered ones the mean along a walk up the flags from the block.
template <uint32_t C>
void Emit(JPM_Block_Layer *l, uint32_t r) {
    uint8_t *fill = JPM_Block_Fill_Row(l, r), *flag = JPM_Block_Flag_Row(l, r);
    std::memcpy(l->output, fill, l->block_row_bytes);
    Window w;
    for (int d = -2; d <= 2; ++d) {
        const uint64_t row = JPM_Block_Clamp_Row(l, r, d);
        w.fill[d + 2] = JPM_Block_Fill_Row(l, row);
        w.flag[d + 2] = JPM_Block_Flag_Row(l, row);
    }
    for (uint32_t x = 0; x < l->ow; ++x) {
        const uint8_t c = flag[x];
        if (c == JPM_FULL_WEIGHT) continue;
        w.x0 = x >= 2 ? x - 2 : 0;
        w.x1 = x + 3 < l->ow ? x + 3 : l->ow;
        uint64_t total = 0, sum[C] = {};
        if (c == 0) {
            for (uint32_t k = 0; k < 5; ++k)
                for (uint32_t xx = w.x0; xx < w.x1; ++xx) {
                    const uint8_t g = w.flag[k][xx];
                    total += g;
                    JPM_Block_Add_Weighted<C>(sum, w.fill[k] + xx * C, g);
                }
            flag[x] = kFlagFilled;
        } else {
            Walk<C>(w, x, total, sum);
        }
        if (!total) continue;
        for (uint32_t i = 0; i < C; ++i) {
            const uint8_t v = JPM_Block_Mean(sum[i], total);
            l->output[uint64_t(x) * C + i] = v;
            fill[uint64_t(x) * C + i] = v;
        }
    }
}

}  // namespace

void JPM_Background_Estimate_Color(JPM_Block_Layer *bg, uint32_t q) {
    JPM_Block_Estimate<3>(bg, q);
}
void JPM_Background_Fill_Grey(JPM_Block_Layer *bg, uint32_t r) {
    Fill<1>(bg, r);
}
void JPM_Background_Fill_Color(JPM_Block_Layer *bg, uint32_t r) {
    Fill<3>(bg, r);
}
void JPM_Background_Emit_Grey(JPM_Block_Layer *bg, uint32_t r) {
    Emit<1>(bg, r);
}
void JPM_Background_Emit_Color(JPM_Block_Layer *bg, uint32_t r) {
    Emit<3>(bg, r);
}

int JPM_Background_Create(JPM_Background **out, JPM_Memory_Context *memory,
                          const JPM_Segmenter *seg, JPM_Seg_Sink sink, void *user,
                          uint32_t factor) {
    JPM_Background probe{};
    probe.plain = JPM_Seg_Get_Mode(seg) == JPM_SEG_MODE_IMAGE;
    if (probe.plain)
        return JPM_Block_Make(out, memory, probe,
                              JPM_Block_Average_Init(&probe, seg, factor, sink, user),
                              [](JPM_Background *bg) { JPM_Block_Average_Layout(bg); });
    // Background interior counts inside a block, any background pixel in its frame.
    const JPM_Block_Rules rules = {
        JPM_CLASS_OTHER | JPM_CLASS_EDGE,
        JPM_CLASS_OTHER,
        JPM_CLASS_OTHER,
        0,
        0,
        {JPM_Block_Estimate_Grey, JPM_Background_Fill_Grey, JPM_Background_Emit_Grey},
        {JPM_Background_Estimate_Color, JPM_Background_Fill_Color, JPM_Background_Emit_Color}};
    JPM_Block_Layer_Init(&probe, seg, factor, sink, user, rules);
    return JPM_Block_Make(out, memory, probe, JPM_Block_Layer_Size(&probe),
                          [](JPM_Background *bg) { JPM_Block_Layer_Layout(bg); });
}

int JPM_Background_Put_Line(JPM_Background *bg, const JPM_Segmenter *, uint64_t a,
                            const uint8_t *row, const uint8_t *classes) {
    if (bg->plain) return JPM_Block_Average_Put_Line(bg, a, row);
    return JPM_Block_Layer_Put_Line(bg, a, row, classes);
}

int JPM_Background_Free(JPM_Background **bg, JPM_Memory_Context *memory) {
    return JPM_Block_Release(bg, memory);
}
