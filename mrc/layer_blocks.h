// What the reduced channels share: the block grid of a factor f over the page, the ring of page
// rows, the work block that holds everything, the plain block average, and the block-row engine
// of the foreground and background generators (estimate, first pass, second pass) with its
// rings of block rows. Sizes are 64-bit; a block the allocation callback cannot take is
// JPM_ERR_NO_MEMORY.
#pragma once

#include <cstdint>

#include "mrc/segmenter.h"

// Geometry and page-row ring of one reduced channel.
struct JPM_Block_Grid {
    uint32_t ow, oh;           // block columns ceil(w / f), block rows ceil(h / f)
    uint64_t block_row_bytes;  // ow x components
    uint32_t components;       // 1 or 3
    uint8_t rgb;               // rows leave through the YUV to RGB conversion
    uint32_t w, h;
    uint64_t page_row_bytes;  // w x components
    uint64_t flush;           // rows the stage runs by itself after the last page row
    uint32_t f;
    uint8_t *page_ring;  // page_rows rows of page_row_bytes
    uint32_t page_rows;
    uint8_t *output;  // block_row_bytes: the row handed to the sink
    JPM_Seg_Sink sink;
    void *user;
    uint8_t *work;
};

struct JPM_Block_Layer;
using JPM_Block_Step = void (*)(JPM_Block_Layer *layer, uint32_t block_row);

// The foreground and background generators: rings of block rows behind the page-row ring.
struct JPM_Block_Layer : JPM_Block_Grid {
    uint64_t f4;          // f^4, the weight divisor
    uint8_t *class_ring;  // page_rows rows of w class bytes
    uint8_t *estimate;    // 3 block rows of block_row_bytes
    uint8_t *weight;      // 3 block rows of ow
    uint8_t *fill;        // 5 block rows of block_row_bytes
    uint8_t *flag;        // 5 block rows of ow
    uint32_t *sums;     // 3 + components rows of ow: column sums of the passes (JPM_Block_Columns)
    uint32_t *columns;  // 1 + components rows of w: page-column totals of the estimate
    uint8_t interior_mask, interior_value;  // (class & mask) == value: counts inside a block
    uint8_t frame_bit;                      // frame pixels counted when this class bit is set
    uint64_t frame_above;                   // frame pixels count only for above < i < below
    uint64_t frame_below;                   // (f x f) / 3
    uint64_t accept_above;                  // the estimate holds when the count j is above this
    uint32_t last_component;                // of the sink call: 0 grey, 2 three components
    JPM_Block_Step estimate_step, fill_step, emit_step;
    // Two generators at the same factor over the same rows: the lead stores the rows once and
    // estimates both layers in one pass over them; the twin keeps no rows and is stepped by it.
    JPM_Block_Layer *twin;  // of a lead; null when it runs alone
    uint8_t is_twin;
};

constexpr uint32_t JPM_ESTIMATE_ROWS = 3;
constexpr uint32_t JPM_FILL_ROWS = 5;
constexpr uint8_t JPM_EMPTY_ESTIMATE = 128;
constexpr uint8_t JPM_FULL_WEIGHT = 255;

// Work-block sizes at or above this are refused; products are clamped to it.
constexpr uint64_t JPM_BLOCK_SIZE_LIMIT = uint64_t(1) << 62;
inline uint64_t JPM_Block_Mul(uint64_t a, uint64_t b) {
    if (a != 0 && b >= JPM_BLOCK_SIZE_LIMIT / a) return JPM_BLOCK_SIZE_LIMIT;
    return a * b;
}
// Sum of rounded-up pieces, JPM_BLOCK_SIZE_LIMIT when any piece or the total reaches it.
uint64_t JPM_Block_Sum_Pieces(const uint64_t *pieces, uint32_t count);

// Fills the grid fields from the segmenter for factor f, page_rows page rows and flush length.
void JPM_Block_Grid_Init(JPM_Block_Grid *grid, const JPM_Segmenter *seg, uint32_t f,
                         uint32_t page_rows, uint64_t flush, JPM_Seg_Sink sink, void *user);
// Bytes of the block-layer work block; JPM_BLOCK_SIZE_LIMIT when too large.
uint64_t JPM_Block_Layer_Size(const JPM_Block_Layer *layer);
// Carves the block-layer work block (already in layer->work).
void JPM_Block_Layer_Layout(JPM_Block_Layer *layer);

// Carves a work block into pieces, each rounded up to a multiple of 4 bytes.
struct JPM_Work_Carver {
    uint8_t *next;
    uint8_t *Take(uint64_t bytes) {
        uint8_t *piece = next;
        next += JPM_Memory_Round_Up(int64_t(bytes));
        return piece;
    }
    template <typename T>
    T *TakeArray(uint64_t count) {
        return reinterpret_cast<T *>(Take(count * sizeof(T)));
    }
};

// The counting rules of a generator and its steps for grey and for three components.
struct JPM_Block_Rules {
    uint8_t interior_mask, interior_value, frame_bit;
    uint64_t frame_above, accept_above;
    JPM_Block_Step grey[3], color[3];  // estimate, first pass, second pass
};
// Fills a generator's fields for factor f: f + 2 page and class rows, flush 4f + 1, f^4.
void JPM_Block_Layer_Init(JPM_Block_Layer *layer, const JPM_Segmenter *seg, uint32_t f,
                          JPM_Seg_Sink sink, void *user, const JPM_Block_Rules &rules);

// Allocates the record of type T and its work block of `size` bytes (JPM_BLOCK_SIZE_LIMIT: too
// large) and lets `layout` place the pieces; JPM_ERR_NO_MEMORY with nothing left
// allocated.
int JPM_Block_Alloc(JPM_Memory_Context *memory, uint64_t record_size, uint64_t work_size,
                    void **record, uint8_t **work);
// Frees the work block and the record; the first failure is returned, both are tried.
int JPM_Block_Free(JPM_Memory_Context *memory, void **record, uint8_t **work);

// Makes a record of type T holding `probe` with a work block of `size` bytes carved by `layout`.
template <typename T, typename Layout>
int JPM_Block_Make(T **out, JPM_Memory_Context *memory, const T &probe, uint64_t size,
                   Layout layout) {
    void *record = nullptr;
    uint8_t *work = nullptr;
    int result = JPM_Block_Alloc(memory, sizeof(T), size, &record, &work);
    *out = static_cast<T *>(record);
    if (result) return result;
    **out = probe;
    (*out)->work = work;
    layout(*out);
    return 0;
}

// Frees a record made by JPM_Block_Make and clears the variable; a null one gives 0.
template <typename T>
int JPM_Block_Release(T **stage, JPM_Memory_Context *memory) {
    if (!stage || !*stage) return 0;
    void *record = *stage;
    int result = JPM_Block_Free(memory, &record, &(*stage)->work);
    *stage = nullptr;
    return result;
}

// Block average of one stage for page row a (null beyond the page): copies the row, sends block
// row a / f when a completes it, and flushes after the last row.
int JPM_Block_Average_Put_Line(JPM_Block_Grid *grid, uint64_t a, const uint8_t *row);
// The generator's engine for page row a with its class row; a lead steps its twin with it, and
// a twin's own calls do nothing.
int JPM_Block_Layer_Put_Line(JPM_Block_Layer *layer, uint64_t a, const uint8_t *row,
                             const uint8_t *classes);

// Weight of a block with i counted pixels: i^2 x 255 / f^4, exact in 128 bits. Counts below
// 2^28 (every factor up to 16384) keep the product in 64 bits and spare the wide division.
constexpr uint64_t JPM_BLOCK_NARROW_COUNT = uint64_t(1) << 28;
inline uint8_t JPM_Block_Weight(uint64_t i, uint64_t f4) {
    if (i < JPM_BLOCK_NARROW_COUNT) return uint8_t(i * i * JPM_FULL_WEIGHT / f4);
    return uint8_t((unsigned __int128)i * i * JPM_FULL_WEIGHT / f4);
}

// The block estimate for C components (1 or 3) with the layer's counting rules.
template <uint32_t C>
void JPM_Block_Estimate(JPM_Block_Layer *layer, uint32_t q);
// The grey estimate, shared by both generators (their colour forms carry their own names).
void JPM_Block_Estimate_Grey(JPM_Block_Layer *layer, uint32_t q);

// Rows of the block-row rings.
inline uint8_t *JPM_Block_Estimate_Row(const JPM_Block_Layer *l, uint64_t r) {
    return l->estimate + (r % JPM_ESTIMATE_ROWS) * l->block_row_bytes;
}
inline uint8_t *JPM_Block_Weight_Row(const JPM_Block_Layer *l, uint64_t r) {
    return l->weight + (r % JPM_ESTIMATE_ROWS) * l->ow;
}
inline uint8_t *JPM_Block_Fill_Row(const JPM_Block_Layer *l, uint64_t r) {
    return l->fill + (r % JPM_FILL_ROWS) * l->block_row_bytes;
}
inline uint8_t *JPM_Block_Flag_Row(const JPM_Block_Layer *l, uint64_t r) {
    return l->flag + (r % JPM_FILL_ROWS) * l->ow;
}
// Block row r + d clamped into 0..oh - 1.
inline uint64_t JPM_Block_Clamp_Row(const JPM_Block_Layer *l, uint64_t r, int d) {
    int64_t v = int64_t(r) + d;
    if (v < 0) return 0;
    if (v >= int64_t(l->oh)) return l->oh - 1;
    return uint64_t(v);
}
// Rounded mean (sum + n / 2) / n. Operands that fit 32 bits (every block up to 256 x 256 pixels)
// divide in 32 bits, which is faster.
inline uint8_t JPM_Block_Mean(uint64_t sum, uint64_t n) {
    const uint64_t rounded = sum + n / 2;
    if (rounded <= UINT32_MAX && n <= UINT32_MAX) return uint8_t(uint32_t(rounded) / uint32_t(n));
    return uint8_t(rounded / n);
}

// Adds weight x the C samples at p to sum, one statement per component so that the sums stay in
// registers (a loop over the components is left rolled, with the sums in memory).
template <uint32_t C>
inline void JPM_Block_Add_Weighted(uint64_t *sum, const uint8_t *p, uint64_t weight) {
    static_assert(C == 1 || C == 3, "grey or three-component layers");
    sum[0] += weight * p[0];
    if constexpr (C == 3) {
        sum[1] += weight * p[1];
        sum[2] += weight * p[2];
    }
}

// The 3 x 3 window of the first passes around block column x, its columns clipped to the row
// of ow blocks: adds weight_of(k, xx) x the estimate of block xx of window row k (er[k]) to sum
// and returns the sum of the weights. Away from the row's ends the window has three columns,
// a loop of fixed length that unrolls.
template <uint32_t C, typename Weight>
inline uint64_t JPM_Block_Window_Sum(const uint8_t *const *er, uint32_t x, uint32_t ow,
                                     Weight weight_of, uint64_t *sum) {
    uint64_t total = 0;
    auto add = [&](int k, uint32_t xx) {
        const uint32_t wv = weight_of(k, xx);
        total += wv;
        JPM_Block_Add_Weighted<C>(sum, er[k] + uint64_t(xx) * C, wv);
    };
    if (x > 0 && x + 1 < ow) {
        for (int k = 0; k < 3; ++k)
            for (uint32_t xx = x - 1; xx <= x + 1; ++xx) add(k, xx);
        return total;
    }
    const uint32_t xa = x > 0 ? x - 1 : 0, xb = x + 1 < ow ? x + 1 : x;
    for (int k = 0; k < 3; ++k)
        for (uint32_t xx = xa; xx <= xb; ++xx) add(k, xx);
    return total;
}

// Weighted totals of the five window rows of the second pass for every block column: the sum of
// the weights and the weighted sums of the fill values, so that a 5 x 5 window is the sum of
// five columns. They live in the layer's sums from row 2 on.
template <uint32_t C>
struct JPM_Block_Columns {
    uint32_t *weight, *sum;  // ow; ow x C

    explicit JPM_Block_Columns(const JPM_Block_Layer *l)
        : weight(l->sums + 2 * uint64_t(l->ow)), sum(l->sums + 3 * uint64_t(l->ow)) {}
    // Column x from the weight of each window row k (weight_of(k)) and the fill rows.
    template <typename Weight>
    void Gather(uint32_t x, Weight weight_of, const uint8_t *const *fill_rows) {
        uint32_t w = 0, s[C] = {};
        for (uint32_t k = 0; k < 5; ++k) {
            const uint32_t g = weight_of(k);
            const uint8_t *p = fill_rows[k] + uint64_t(x) * C;
            w += g;
            for (uint32_t c = 0; c < C; ++c) s[c] += g * p[c];
        }
        weight[x] = w;
        for (uint32_t c = 0; c < C; ++c) sum[uint64_t(x) * C + c] = s[c];
    }
    // The totals of columns xa..xb: the weight returned, the sums added to `out`.
    uint64_t Sum(uint32_t xa, uint32_t xb, uint64_t *out) const {
        uint64_t w = 0;
        for (uint32_t x = xa; x <= xb; ++x) {
            w += weight[x];
            for (uint32_t c = 0; c < C; ++c) out[c] += sum[uint64_t(x) * C + c];
        }
        return w;
    }
};

// Hands block row r (in layer->output) to the sink, converted to RGB on RGB pages.
int JPM_Block_Send(JPM_Block_Grid *grid, uint32_t r, uint32_t last_component);
