#include "mrc/layer_blocks.h"

#include <cstring>

#include "sdk/core/pixel_convert.h"

namespace {

constexpr uint64_t kSizeLimit = JPM_BLOCK_SIZE_LIMIT;
uint64_t Mul(uint64_t a, uint64_t b) {
    return JPM_Block_Mul(a, b);
}

}  // namespace

void JPM_Block_Grid_Init(JPM_Block_Grid *grid, const JPM_Segmenter *seg, uint32_t f,
                         uint32_t page_rows, uint64_t flush, JPM_Seg_Sink sink, void *user) {
    grid->w = JPM_Seg_Get_Width(seg);
    grid->h = JPM_Seg_Get_Height(seg);
    grid->components = JPM_Seg_Get_Components(seg);
    grid->rgb = uint8_t(JPM_Seg_Is_RGB(seg));
    grid->f = f;
    grid->ow = uint32_t((uint64_t(grid->w) + f - 1) / f);
    grid->oh = uint32_t((uint64_t(grid->h) + f - 1) / f);
    grid->block_row_bytes = uint64_t(grid->ow) * grid->components;
    grid->page_row_bytes = uint64_t(grid->w) * grid->components;
    grid->flush = flush;
    grid->page_rows = page_rows;
    grid->sink = sink;
    grid->user = user;
}

uint64_t JPM_Block_Sum_Pieces(const uint64_t *pieces, uint32_t count) {
    uint64_t size = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (pieces[k] >= kSizeLimit) return kSizeLimit;
        size += uint64_t(JPM_Memory_Round_Up(int64_t(pieces[k])));
        if (size >= kSizeLimit) return kSizeLimit;
    }
    return size;
}

uint64_t JPM_Block_Layer_Size(const JPM_Block_Layer *l) {
    const uint64_t pieces[] = {
        l->block_row_bytes,
        Mul(l->page_rows, l->page_row_bytes),
        Mul(l->page_rows, l->w),
        Mul(JPM_ESTIMATE_ROWS, l->block_row_bytes),
        Mul(JPM_ESTIMATE_ROWS, l->ow),
        Mul(JPM_FILL_ROWS, l->block_row_bytes),
        Mul(JPM_FILL_ROWS, l->ow),
        Mul(2 * sizeof(uint32_t), l->ow),
    };
    return JPM_Block_Sum_Pieces(pieces, uint32_t(sizeof(pieces) / sizeof(pieces[0])));
}

void JPM_Block_Layer_Layout(JPM_Block_Layer *l) {
    JPM_Work_Carver carve{l->work};
    l->output = carve.Take(l->block_row_bytes);
    l->page_ring = carve.Take(uint64_t(l->page_rows) * l->page_row_bytes);
    l->class_ring = carve.Take(uint64_t(l->page_rows) * l->w);
    l->estimate = carve.Take(JPM_ESTIMATE_ROWS * l->block_row_bytes);
    l->weight = carve.Take(uint64_t(JPM_ESTIMATE_ROWS) * l->ow);
    l->fill = carve.Take(JPM_FILL_ROWS * l->block_row_bytes);
    l->flag = carve.Take(uint64_t(JPM_FILL_ROWS) * l->ow);
    l->sums = carve.TakeArray<uint32_t>(2 * uint64_t(l->ow));
}

void JPM_Block_Layer_Init(JPM_Block_Layer *l, const JPM_Segmenter *seg, uint32_t f,
                          JPM_Seg_Sink sink, void *user, const JPM_Block_Rules &rules) {
    JPM_Block_Grid_Init(l, seg, f, f + 2, 4 * uint64_t(f) + 1, sink, user);
    const uint64_t f2 = uint64_t(f) * f;
    l->f4 = f2 * f2;  // factors are below 2^16: f + 2 page rows must fit in one block
    l->interior_mask = rules.interior_mask;
    l->interior_value = rules.interior_value;
    l->frame_bit = rules.frame_bit;
    l->frame_above = rules.frame_above;
    l->accept_above = rules.accept_above;
    l->last_component = l->components - 1;
    const JPM_Block_Step *steps = l->components == 1 ? rules.grey : rules.color;
    l->estimate_step = steps[0];
    l->fill_step = steps[1];
    l->emit_step = steps[2];
}

int JPM_Block_Alloc(JPM_Memory_Context *memory, uint64_t record_size, uint64_t work_size,
                    void **record, uint8_t **work) {
    *record = nullptr;
    *work = nullptr;
    if (work_size == 0 || work_size >= kSizeLimit) return JPM_ERR_NO_MEMORY;  // too large
    *record = JPM_Memory_Alloc_Zeroed(memory, int64_t(record_size));
    if (!*record) return JPM_ERR_NO_MEMORY;
    *work = static_cast<uint8_t *>(JPM_Memory_Alloc(memory, int64_t(work_size)));
    if (!*work) {
        JPM_Memory_Free(memory, record);
        return JPM_ERR_NO_MEMORY;
    }
    return 0;
}

int JPM_Block_Free(JPM_Memory_Context *memory, void **record, uint8_t **work) {
    int first = JPM_Memory_Free(memory, work);
    int second = JPM_Memory_Free(memory, record);
    return first ? first : second;
}

int JPM_Block_Send(JPM_Block_Grid *grid, uint32_t r, uint32_t last_component) {
    if (grid->rgb) JPM_Pixel_YUV_To_RGB(grid->output, grid->output, grid->ow);
    return grid->sink(grid->output, 0, last_component, r, 0, grid->ow, grid->user);
}

namespace {

// Block row q of the plain average from the page rows q f .. min(q f + f, h) - 1.
template <uint32_t C>
void AverageRow(JPM_Block_Grid *g, uint32_t q) {
    const uint64_t y0 = uint64_t(q) * g->f, y1 = y0 + g->f < g->h ? y0 + g->f : g->h;
    for (uint32_t x = 0; x < g->ow; ++x) {
        const uint64_t x0 = uint64_t(x) * g->f, x1 = x0 + g->f < g->w ? x0 + g->f : g->w;
        uint64_t sum[C] = {};
        for (uint64_t y = y0; y < y1; ++y) {
            const uint8_t *p = g->page_ring + (y % g->page_rows) * g->page_row_bytes;
            for (uint64_t i = x0 * C; i < x1 * C; i += C)
                for (uint32_t c = 0; c < C; ++c) sum[c] += p[i + c];
        }
        const uint64_t n = (y1 - y0) * (x1 - x0);
        for (uint32_t c = 0; c < C; ++c) g->output[uint64_t(x) * C + c] = JPM_Block_Mean(sum[c], n);
    }
}

int AverageStep(JPM_Block_Grid *g, uint64_t a, const uint8_t *row) {
    if (a >= uint64_t(g->h) + g->f - 1) return 0;
    if (a < g->h && row)
        std::memcpy(g->page_ring + (a % g->page_rows) * g->page_row_bytes, row, g->page_row_bytes);
    if (a % g->f != g->f - 1) return 0;
    const uint32_t q = uint32_t(a / g->f);
    if (g->components == 1)
        AverageRow<1>(g, q);
    else
        AverageRow<3>(g, q);
    return JPM_Block_Send(g, q, g->components - 1);
}

}  // namespace

int JPM_Block_Average_Put_Line(JPM_Block_Grid *g, uint64_t a, const uint8_t *row) {
    int result = AverageStep(g, a, row);
    if (result || a + 1 != g->h) return result;
    for (uint64_t extra = 0; extra < g->flush && !result; ++extra)
        result = AverageStep(g, a + 1 + extra, nullptr);
    return result;
}

namespace {

// Count and sample sums of the interior pixels of columns x0..x1 over `rows` page rows from ring
// slot `slot`, without branches: text and other pixels interleave too finely for the predictor,
// and the sums stay in registers.
template <uint32_t C>
uint64_t InteriorSums(const JPM_Block_Layer *l, uint64_t slot, uint64_t rows, uint64_t x0,
                      uint64_t x1, uint64_t *sum) {
    static_assert(C == 1 || C == 3, "grey or three-component layers");
    const uint8_t mask = l->interior_mask, value = l->interior_value;
    uint64_t n = 0, s0 = 0, s1 = 0, s2 = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t *c = l->class_ring + slot * l->w;
        const uint8_t *p = l->page_ring + slot * l->page_row_bytes + x0 * C;
        for (uint64_t xx = x0; xx < x1; ++xx, p += C) {
            const uint32_t in = (c[xx] & mask) == value;
            const uint32_t keep = 0u - in;
            n += in;
            s0 += p[0] & keep;
            if constexpr (C == 3) {
                s1 += p[1] & keep;
                s2 += p[2] & keep;
            }
        }
        if (++slot == l->page_rows) slot = 0;
    }
    sum[0] = s0;
    if constexpr (C == 3) {
        sum[1] = s1;
        sum[2] = s2;
    }
    return n;
}

}  // namespace

template <uint32_t C>
void JPM_Block_Estimate(JPM_Block_Layer *l, uint32_t q) {
    uint8_t *estimate = JPM_Block_Estimate_Row(l, q);
    uint8_t *weight = JPM_Block_Weight_Row(l, q);
    std::memset(weight, 0, l->ow);
    std::memset(estimate, JPM_EMPTY_ESTIMATE, l->block_row_bytes);
    const uint64_t f = l->f, full = f * f, frame_below = full / 3;
    const uint64_t y0 = q * f, y1 = y0 + f < l->h ? y0 + f : l->h;
    auto page = [l](uint64_t y) { return l->page_ring + (y % l->page_rows) * l->page_row_bytes; };
    auto cls = [l](uint64_t y) { return l->class_ring + (y % l->page_rows) * l->w; };
    const uint64_t slot0 = y0 % l->page_rows;
    for (uint32_t x = 0; x < l->ow; ++x) {
        const uint64_t x0 = uint64_t(x) * f, x1 = x0 + f < l->w ? x0 + f : l->w;
        uint64_t sum[C] = {};
        const uint64_t i = InteriorSums<C>(l, slot0, y1 - y0, x0, x1, sum);
        uint64_t j = i;
        if (i > l->frame_above && i < frame_below) {
            // The one-pixel frame around the block, clipped to the page.
            auto add = [&](uint64_t y, uint64_t xx) {
                if (!(cls(y)[xx] & l->frame_bit)) return;
                ++j;
                for (uint32_t k = 0; k < C; ++k) sum[k] += page(y)[xx * C + k];
            };
            const uint64_t fx0 = x0 > 0 ? x0 - 1 : 0, fx1 = x1 < l->w ? x1 : l->w - 1;
            for (uint64_t xx = fx0; xx <= fx1; ++xx) {
                if (y0 > 0) add(y0 - 1, xx);
                if (y1 < l->h) add(y1, xx);
            }
            for (uint64_t y = y0; y < y1; ++y) {
                if (x0 > 0) add(y, x0 - 1);
                if (x1 < l->w) add(y, x1);
            }
        }
        if (j <= l->accept_above) continue;
        for (uint32_t k = 0; k < C; ++k) estimate[uint64_t(x) * C + k] = JPM_Block_Mean(sum[k], j);
        weight[x] = JPM_Block_Weight(i, l->f4);
    }
}

template void JPM_Block_Estimate<1>(JPM_Block_Layer *, uint32_t);
void JPM_Block_Estimate_Grey(JPM_Block_Layer *layer, uint32_t q) {
    JPM_Block_Estimate<1>(layer, q);
}
template void JPM_Block_Estimate<3>(JPM_Block_Layer *, uint32_t);

namespace {

// One page row of a generator: block row q = (a - 1) / f is complete with the row below it.
int LayerStep(JPM_Block_Layer *l, uint64_t a, const uint8_t *row, const uint8_t *classes) {
    if (a >= uint64_t(l->h) + l->flush) return 0;
    if (a < l->h) {
        const uint64_t slot = a % l->page_rows;
        if (row) std::memcpy(l->page_ring + slot * l->page_row_bytes, row, l->page_row_bytes);
        if (classes) std::memcpy(l->class_ring + slot * l->w, classes, l->w);
    }
    if (a == 0 || a % l->f != 0) return 0;
    const uint64_t q = (a - 1) / l->f;
    if (q < l->oh) l->estimate_step(l, uint32_t(q));
    if (q >= 1 && q - 1 < l->oh) l->fill_step(l, uint32_t(q - 1));
    if (q < 3 || q - 3 >= l->oh) return 0;
    l->emit_step(l, uint32_t(q - 3));
    return JPM_Block_Send(l, uint32_t(q - 3), l->last_component);
}

}  // namespace

int JPM_Block_Layer_Put_Line(JPM_Block_Layer *l, uint64_t a, const uint8_t *row,
                             const uint8_t *classes) {
    int result = LayerStep(l, a, row, classes);
    if (result || a + 1 != l->h) return result;
    // After the last page row, flush more rows without data push the last block rows through
    // both passes.
    for (uint64_t extra = 1; extra <= l->flush && !result; ++extra)
        result = LayerStep(l, a + extra, nullptr, nullptr);
    return result;
}
