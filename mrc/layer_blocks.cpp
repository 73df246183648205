#include "mrc/layer_blocks.h"

#include <cstring>

#include "sdk/core/int_math.h"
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
    const uint64_t rows = l->is_twin ? 0 : l->page_rows;
    const uint64_t pieces[] = {
        l->block_row_bytes,
        Mul(rows, l->page_row_bytes),
        Mul(rows, l->w),
        Mul(JPM_ESTIMATE_ROWS, l->block_row_bytes),
        Mul(JPM_ESTIMATE_ROWS, l->ow),
        Mul(JPM_FILL_ROWS, l->block_row_bytes),
        Mul(JPM_FILL_ROWS, l->ow),
        Mul((3 + l->components) * sizeof(uint32_t), l->ow),
        Mul((1 + l->components) * sizeof(uint32_t), l->w),
    };
    return JPM_Block_Sum_Pieces(pieces, uint32_t(sizeof(pieces) / sizeof(pieces[0])));
}

void JPM_Block_Layer_Layout(JPM_Block_Layer *l) {
    JPM_Work_Carver carve{l->work};
    l->output = carve.Take(l->block_row_bytes);
    const uint64_t rows = l->is_twin ? 0 : l->page_rows;
    l->page_ring = rows ? carve.Take(rows * l->page_row_bytes) : nullptr;
    l->class_ring = rows ? carve.Take(rows * l->w) : nullptr;
    l->estimate = carve.Take(JPM_ESTIMATE_ROWS * l->block_row_bytes);
    l->weight = carve.Take(uint64_t(JPM_ESTIMATE_ROWS) * l->ow);
    l->fill = carve.Take(JPM_FILL_ROWS * l->block_row_bytes);
    l->flag = carve.Take(uint64_t(JPM_FILL_ROWS) * l->ow);
    l->sums = carve.TakeArray<uint32_t>((3 + uint64_t(l->components)) * l->ow);
    l->columns = carve.TakeArray<uint32_t>((1 + uint64_t(l->components)) * l->w);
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
    l->frame_below = f2 / 3;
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
    const int first = JPM_Memory_Free(memory, work);
    return JPM_First_Error(first, JPM_Memory_Free(memory, record));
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

// One page row into the column totals of a generator's rule: the count of pixels with
// (class & mask) == value and the sums of their samples. kSet stores the row's totals instead of
// adding them, for the first row of a block row. Without branches (text and other pixels
// interleave too finely for the predictor) and with the fields in locals, the loop runs on
// vectors.
template <uint32_t C, bool kSet>
void RowTotals(uint32_t *count, uint32_t *sum, const uint8_t *c, const uint8_t *p, uint64_t w,
               uint8_t mask, uint8_t value) {
    for (uint64_t x = 0; x < w; ++x) {
        const uint8_t keep = uint8_t(0 - uint8_t((c[x] & mask) == value));
        count[x] = (kSet ? 0u : count[x]) + (keep & 1u);
        for (uint32_t k = 0; k < C; ++k)
            sum[x * C + k] = (kSet ? 0u : sum[x * C + k]) + (p[x * C + k] & keep);
    }
}

// Column totals of one generator's rule over the page rows of a block row, for each page column;
// the first batch of a block row starts them, later batches add to them.
template <uint32_t C>
void ColumnTotals(JPM_Block_Layer *l, const uint8_t *const *crow, const uint8_t *const *prow,
                  uint64_t rows, uint64_t w, bool first) {
    static_assert(C == 1 || C == 3, "grey or three-component layers");
    const uint8_t mask = l->interior_mask, value = l->interior_value;
    uint32_t *count = l->columns, *sum = l->columns + w;
    if (first)
        RowTotals<C, true>(count, sum, crow[0], prow[0], w, mask, value);
    else
        RowTotals<C, false>(count, sum, crow[0], prow[0], w, mask, value);
    for (uint64_t r = 1; r < rows; ++r)
        RowTotals<C, false>(count, sum, crow[r], prow[r], w, mask, value);
}

// Adds to the count and the sums of block (x0..x1 - 1, y0..y1 - 1) the pixels of its one-pixel
// frame, clipped to the page, whose class has the layer's frame bit; the rows are those of
// `rows_of` (the layer itself or its lead).
template <uint32_t C>
[[gnu::noinline]] void AddFrame(const JPM_Block_Layer *l, const JPM_Block_Layer *rows_of,
                                uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1, uint64_t *j,
                                uint64_t *sum) {
    // Each frame row's ring slot is found once, not for every pixel.
    struct RowPair {
        const uint8_t *cls, *page;
    };
    auto row = [rows_of](uint64_t y) {
        const uint64_t slot = y % rows_of->page_rows;
        return RowPair{rows_of->class_ring + slot * rows_of->w,
                       rows_of->page_ring + slot * rows_of->page_row_bytes};
    };
    auto add = [&](const RowPair &r, uint64_t xx) {
        if (!(r.cls[xx] & l->frame_bit)) return;
        ++*j;
        for (uint32_t k = 0; k < C; ++k) sum[k] += r.page[xx * C + k];
    };
    const uint64_t fx0 = x0 > 0 ? x0 - 1 : 0, fx1 = x1 < l->w ? x1 : l->w - 1;
    if (y0 > 0 || y1 < l->h) {
        const RowPair above = row(y0 > 0 ? y0 - 1 : 0), below = row(y1);
        for (uint64_t xx = fx0; xx <= fx1; ++xx) {
            if (y0 > 0) add(above, xx);
            if (y1 < l->h) add(below, xx);
        }
    }
    for (uint64_t y = y0; y < y1; ++y) {
        const RowPair r = row(y);
        if (x0 > 0) add(r, x0 - 1);
        if (x1 < l->w) add(r, x1);
    }
}

// Page rows taken at a time for the column totals of a block row.
constexpr uint64_t kRowBatch = 16;

// Finishes block x of block row q (columns x0..x1 - 1, rows y0..y1 - 1) for one generator from
// its interior count i and sums: the frame around a thinly covered block joins the mean, and the
// block keeps an estimate when enough pixels counted.
template <uint32_t C>
inline void FinishBlock(JPM_Block_Layer *l, const JPM_Block_Layer *rows_of, uint32_t q, uint32_t x,
                        uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1, uint64_t i,
                        uint64_t *sum) {
    uint64_t j = i;
    if (i > l->frame_above && i < l->frame_below) AddFrame<C>(l, rows_of, x0, x1, y0, y1, &j, sum);
    if (j <= l->accept_above) return;
    uint8_t *estimate = JPM_Block_Estimate_Row(l, q) + uint64_t(x) * C;
    for (uint32_t k = 0; k < C; ++k) estimate[k] = JPM_Block_Mean(sum[k], j);
    JPM_Block_Weight_Row(l, q)[x] = JPM_Block_Weight(i, l->f4);
}

// Block row q of N generators at the same factor over the rows of the first: column totals per
// rule, then each block as the sum of its columns. F is the factor when it is known at compile
// time, which unrolls the sums of the whole blocks; 0 for any other.
template <uint32_t C, uint32_t N, uint32_t F>
void EstimateRow(JPM_Block_Layer *const *layers, uint32_t q) {
    const JPM_Block_Layer *rows_of = layers[0];
    const uint64_t f = F ? F : rows_of->f, h = rows_of->h, w = rows_of->w;
    const uint64_t y0 = uint64_t(q) * f, y1 = y0 + f < h ? y0 + f : h;
    const uint8_t *crow[kRowBatch], *prow[kRowBatch];
    for (uint64_t y = y0; y < y1; y += kRowBatch) {
        // Rows in batches; the totals of later batches add to those of the first.
        const uint64_t rows = y1 - y < kRowBatch ? y1 - y : kRowBatch;
        for (uint64_t r = 0; r < rows; ++r) {
            const uint64_t slot = (y + r) % rows_of->page_rows;
            crow[r] = rows_of->class_ring + slot * w;
            prow[r] = rows_of->page_ring + slot * rows_of->page_row_bytes;
        }
        // One rule at a time: the single-rule loop vectorises where a fused one does not.
        for (uint32_t k = 0; k < N; ++k) ColumnTotals<C>(layers[k], crow, prow, rows, w, y == y0);
    }
    for (uint32_t k = 0; k < N; ++k) {
        JPM_Block_Layer *l = layers[k];
        const uint32_t *count = l->columns, *sums = l->columns + w;
        for (uint32_t x = 0; x < l->ow; ++x) {
            const uint64_t x0 = uint64_t(x) * f, x1 = x0 + f < w ? x0 + f : w;
            uint64_t i = 0, sum[3] = {};
            auto add = [&](uint64_t xx) {
                i += count[xx];
                for (uint32_t c = 0; c < C; ++c) sum[c] += sums[xx * C + c];
            };
            if (F && x1 - x0 == F)
                for (uint32_t xx = 0; xx < F; ++xx) add(x0 + xx);
            else
                for (uint64_t xx = x0; xx < x1; ++xx) add(xx);
            FinishBlock<C>(l, rows_of, q, x, x0, x1, y0, y1, i, sum);
        }
    }
}

// Chooses the unrolled form for the common factors.
template <uint32_t C, uint32_t N>
void EstimateLayers(JPM_Block_Layer *const *layers, uint32_t q) {
    for (uint32_t k = 0; k < N; ++k) {
        std::memset(JPM_Block_Weight_Row(layers[k], q), 0, layers[k]->ow);
        std::memset(JPM_Block_Estimate_Row(layers[k], q), JPM_EMPTY_ESTIMATE,
                    layers[k]->block_row_bytes);
    }
    switch (layers[0]->f) {
        case 2:
            return EstimateRow<C, N, 2>(layers, q);
        case 3:
            return EstimateRow<C, N, 3>(layers, q);
        case 4:
            return EstimateRow<C, N, 4>(layers, q);
        default:
            return EstimateRow<C, N, 0>(layers, q);
    }
}

}  // namespace

template <uint32_t C>
void JPM_Block_Estimate(JPM_Block_Layer *l, uint32_t q) {
    JPM_Block_Layer *const layers[1] = {l};
    EstimateLayers<C, 1>(layers, q);
}

template void JPM_Block_Estimate<1>(JPM_Block_Layer *, uint32_t);
void JPM_Block_Estimate_Grey(JPM_Block_Layer *layer, uint32_t q) {
    JPM_Block_Estimate<1>(layer, q);
}
template void JPM_Block_Estimate<3>(JPM_Block_Layer *, uint32_t);

namespace {

// Copies page row a (when it is one) and its class row into the layer's rings.
void StoreRows(JPM_Block_Layer *l, uint64_t a, const uint8_t *row, const uint8_t *classes) {
    if (a >= l->h) return;
    const uint64_t slot = a % l->page_rows;
    if (row) std::memcpy(l->page_ring + slot * l->page_row_bytes, row, l->page_row_bytes);
    if (classes) std::memcpy(l->class_ring + slot * l->w, classes, l->w);
}

// The passes behind the estimate of block row q: the first pass on q - 1, the second on q - 3,
// which then goes to the sink.
int Passes(JPM_Block_Layer *l, uint64_t q) {
    if (q >= 1 && q - 1 < l->oh) l->fill_step(l, uint32_t(q - 1));
    if (q < 3 || q - 3 >= l->oh) return 0;
    l->emit_step(l, uint32_t(q - 3));
    return JPM_Block_Send(l, uint32_t(q - 3), l->last_component);
}

// Block row q = (a - 1) / f when page row a completes it with the row below it; none otherwise.
bool CompletedBlockRow(const JPM_Block_Layer *l, uint64_t a, uint64_t *q) {
    if (a >= uint64_t(l->h) + l->flush || a == 0 || a % l->f != 0) return false;
    *q = (a - 1) / l->f;
    return true;
}

// Estimates block row q of a generator and, for a lead, of its twin in one pass over the lead's
// rows.
void Estimate(JPM_Block_Layer *l, uint32_t q) {
    if (!l->twin) return l->estimate_step(l, q);
    JPM_Block_Layer *const layers[2] = {l, l->twin};
    if (l->components == 1)
        EstimateLayers<1, 2>(layers, q);
    else
        EstimateLayers<3, 2>(layers, q);
}

// One page row of a generator; a lead stores the rows once for itself and its twin, and then
// each runs its passes.
int LayerStep(JPM_Block_Layer *l, uint64_t a, const uint8_t *row, const uint8_t *classes) {
    StoreRows(l, a, row, classes);
    uint64_t q = 0;
    if (!CompletedBlockRow(l, a, &q)) return 0;
    if (q < l->oh) Estimate(l, uint32_t(q));
    int result = Passes(l, q);
    if (!result && l->twin) result = Passes(l->twin, q);
    return result;
}

}  // namespace

int JPM_Block_Layer_Put_Line(JPM_Block_Layer *l, uint64_t a, const uint8_t *row,
                             const uint8_t *classes) {
    if (l->is_twin) return 0;  // stepped by its lead
    int result = LayerStep(l, a, row, classes);
    if (result || a + 1 != l->h) return result;
    // After the last page row, flush rows without data push the last block rows through both
    // passes.
    for (uint64_t extra = 1; extra <= l->flush && !result; ++extra)
        result = LayerStep(l, a + extra, nullptr, nullptr);
    return result;
}
