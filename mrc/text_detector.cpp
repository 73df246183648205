#include "mrc/text_detector.h"

#include <cstring>

#include "mrc/layer_blocks.h"

namespace {

constexpr uint8_t kValueDark = 0;
constexpr uint8_t kValueLightFrom = 128;       // values from here on are light
constexpr uint8_t kAboveNone = 255;            // value-above entry that matches no value
constexpr uint64_t kEdgeProduct = 300;         // D x G above 300 K makes text
constexpr uint64_t kEdgeSmallGradient = 4;     // small components: G above 4 K
constexpr uint32_t kEightConnectedUpTo = 150;  // dpi

// Column and row steps of the neighbours in the order N, S, E, W, NW, NE, SE, SW.
constexpr int32_t kDx[JPM_TEXT_NEIGHBOURS] = {0, 0, 1, -1, -1, 1, 1, -1};
constexpr int32_t kDy[JPM_TEXT_NEIGHBOURS] = {-1, 1, 0, 0, -1, -1, 1, 1};

// Column of a label-ring position in rows of w, with magic = ceil(2^64 / w).
inline uint64_t ColumnOf(uint64_t p, uint64_t magic, uint64_t w) {
    const uint64_t row = uint64_t((unsigned __int128)p * magic >> 64);
    return p - row * w;
}

uint8_t *LabelRow(const JPM_Text_Detector *t, uint64_t y) {
    return t->labels + (y % t->label_rows) * t->w;
}
uint8_t *ClassRow(const JPM_Text_Detector *t, uint64_t y) {
    return t->classes + (y % t->class_rows) * t->w;
}

// K: 0.4 x (80 s / 50) in the automatic mode, 0.4 x (130 s / 50) otherwise, inner quotient
// truncated first.
uint64_t EdgeLimit(uint32_t mode, uint32_t s) {
    const uint64_t scale = mode == JPM_SEG_MODE_AUTO ? 80 : 130;
    return (scale * s / 50) * 2 / 5;
}

// Pieces of the work block in layout order; the outer modes alone grow components.
constexpr uint32_t kPieces = 4 + JPM_TEXT_STATE_ROWS;

void PieceSizes(const JPM_Text_Detector *t, uint64_t *sizes) {
    const uint64_t w = t->w, grow = t->mode != JPM_SEG_MODE_TEXT;
    uint32_t k = 0;
    sizes[k++] = grow ? JPM_Block_Mul(t->queue_capacity, sizeof(uint32_t)) : 0;
    sizes[k++] = grow ? JPM_Block_Mul(t->label_rows, w) : 0;
    sizes[k++] = JPM_Block_Mul(JPM_TEXT_CLASS_ROWS, w);
    for (uint32_t r = 0; r < JPM_TEXT_STATE_ROWS; ++r) sizes[k++] = w;
    sizes[k++] = grow ? w : 0;
}

uint64_t WorkSize(const JPM_Text_Detector *t) {
    uint64_t sizes[kPieces];
    PieceSizes(t, sizes);
    return JPM_Block_Sum_Pieces(sizes, kPieces);
}

void Layout(JPM_Text_Detector *t) {
    uint64_t sizes[kPieces];
    PieceSizes(t, sizes);
    uint8_t *piece[kPieces];
    uint8_t *p = t->work;
    for (uint32_t k = 0; k < kPieces; ++k) {
        piece[k] = sizes[k] ? p : nullptr;
        p += JPM_Memory_Round_Up(int64_t(sizes[k]));
    }
    uint32_t k = 0;
    t->queue = reinterpret_cast<uint32_t *>(piece[k++]);
    t->labels = piece[k++];
    t->classes = piece[k++];
    for (auto &row : t->pass_state) row = piece[k++];
    t->value_above = piece[k++];
}

void SetConstants(JPM_Text_Detector *t, const JPM_Segmenter *seg) {
    const uint32_t d = JPM_Seg_Get_Resolution(seg), s = JPM_Seg_Get_Contrast(seg);
    const uint64_t e = d < t->h ? d : t->h;
    t->inverse = t->mode == JPM_SEG_MODE_INVERSE;
    t->connectivity = d <= kEightConnectedUpTo ? 8 : 4;
    t->touch_limit = d / JPM_SEG_MIN_DPI - 1;
    t->max_component = e * e / 3;
    t->span_limit = e;
    t->small_limit = t->max_component / 30;
    t->edge_limit = EdgeLimit(t->mode, s);
    t->window = e;
    t->latency = t->mode == JPM_SEG_MODE_TEXT ? 8 : uint32_t(e + 8);
    t->queue_capacity = t->max_component + 1;
    // Exact floor(p / w) for every 32-bit p; a width of 1 has only column 0.
    t->column_magic = t->w > 1 ? UINT64_MAX / t->w + 1 : 0;
    t->class_rows = JPM_TEXT_CLASS_ROWS;
    for (auto &lag : t->pass_lag) lag = JPM_TEXT_PASS_LAG;
}

// The four passes behind class row r, then row r - 8 to the class line.
void RunPasses(JPM_Text_Detector *t, int64_t r, uint8_t *class_line) {
    JPM_Text_Mark_Pattern(t, r - 2);
    for (uint32_t pass = 1; pass < JPM_TEXT_PASSES; ++pass)
        JPM_Text_Mark_Pattern_Pair(t, pass, r - 2 * int64_t(pass + 1));
    const int64_t out = r - 2 * int64_t(JPM_TEXT_PASSES);
    if (out >= 0) std::memcpy(class_line, ClassRow(t, uint64_t(out)), t->w);
}

void PutLineText(JPM_Text_Detector *t, uint64_t a, uint8_t *class_line) {
    if (a < t->h) {
        uint8_t *cls = ClassRow(t, a);
        const uint8_t *value = t->value_ring + (a % t->value_rows) * t->w;
        for (uint64_t x = 0; x < t->w; ++x)
            cls[x] = value[x] == kValueDark ? JPM_CLASS_TEXT : JPM_CLASS_OTHER;
    }
    RunPasses(t, int64_t(a), class_line);
}

// Continuation, seeds and the value-above row of growth row f.
void GrowRow(JPM_Text_Detector *t, uint64_t f, const uint8_t *input_ring) {
    // Fields in locals: stores through byte pointers may alias the record, which would reload
    // them per pixel and keep the loops from running on vectors.
    uint8_t *label = LabelRow(t, f);
    const uint64_t base = (f % t->label_rows) * t->w;
    const uint8_t *value = t->value_ring + base;
    uint8_t *above = t->value_above;
    const uint64_t last = t->w - 1;
    for (uint64_t x = 1; x < last; ++x)
        label[x] |= value[x] == above[x] ? JPM_LABEL_CONTINUATION : uint8_t{0};
    // Seeds: the pixels still unlabelled, left to right.
    for (uint64_t x = 1; x < last; ++x) {
        const void *seed = std::memchr(label + x, 0, last - x);
        if (!seed) break;
        x = uint64_t(static_cast<const uint8_t *>(seed) - label);
        JPM_Text_Component comp;
        uint64_t count = 0;
        JPM_Text_Grow_Component(t, &comp, base + x, uint32_t(x), &count);
        JPM_Text_Test_Component(t, &comp, count, input_ring);
        JPM_Text_Mark_Component(t, &comp, count);
    }
    // The value where the label continues a region, else kAboveNone (all bits set).
    static_assert(kAboveNone == 0xFF, "the value-above rewrite sets every bit of a cleared entry");
    for (uint64_t x = 1; x < last; ++x) {
        const uint8_t keep =
            uint8_t(0 - uint8_t((label[x] & JPM_LABEL_CONTINUATION) == JPM_LABEL_CONTINUATION));
        above[x] = uint8_t(value[x] | ~keep);
    }
}

void PutLineGrow(JPM_Text_Detector *t, uint64_t a, const uint8_t *input_ring, uint8_t *class_line) {
    if (a + 1 < t->window || a >= uint64_t(t->h) + t->latency) return;
    const uint64_t f = a + 1 - t->window;
    if (f == t->h) {
        JPM_Text_Output_Row(t, t->h - 1);
    } else if (f < t->h) {
        JPM_Text_Init_Window(t, f);
        if (t->w >= 3) GrowRow(t, f, input_ring);
        if (f > 0) JPM_Text_Output_Row(t, f - 1);
    }
    if (f >= 1) RunPasses(t, int64_t(f - 1), class_line);
}

}  // namespace

void JPM_Text_Init_Offsets(JPM_Text_Detector *t) {
    const int64_t w = t->w, wrap = int64_t(t->label_rows - 1) * w;
    // Row steps for N and S in each ring case; columns E, W and the diagonals follow.
    const int64_t up[3] = {-w, wrap, -w}, down[3] = {w, w, -wrap};
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t k = 0; k < JPM_TEXT_NEIGHBOURS; ++k) {
            const int64_t row = kDy[k] < 0 ? up[c] : kDy[k] > 0 ? down[c] : 0;
            t->steps[c][k] = row + kDx[k];
        }
}

void JPM_Text_Init_Window(JPM_Text_Detector *t, uint64_t f) {
    const uint64_t end = f + t->window, b = end < t->h ? end : t->h;
    const uint64_t w = t->w;
    auto border_columns = [&](uint8_t *row) {
        row[0] = JPM_LABEL_BORDER;
        row[w - 1] = JPM_LABEL_BORDER;
    };
    if (f == 0) {
        std::memset(LabelRow(t, 0), JPM_LABEL_BORDER, w);
        for (uint64_t y = 1; y < b; ++y)
            std::memset(LabelRow(t, y), y + 1 == t->h ? JPM_LABEL_BORDER : 0, w);
        std::memset(t->value_above, kAboveNone, w);
        for (uint32_t y = 0; y < t->label_rows; ++y) border_columns(t->labels + uint64_t(y) * w);
    } else if (end <= t->h) {
        uint8_t *row = LabelRow(t, b - 1);
        std::memset(row, b == t->h ? JPM_LABEL_BORDER : 0, w);
        border_columns(row);
    }
    std::memset(LabelRow(t, b), JPM_LABEL_BORDER, w);
}

namespace {

// The column span of a component, with the rule that limits it outside the inverse mode.
struct Span {
    uint64_t min, max, limit;
    // Whether a neighbour in column nx may join: a column outside the span widens it, even when
    // the neighbour is then refused for making it wider than the limit.
    bool Admits(uint64_t nx) {
        if (nx >= min && nx <= max) return true;
        min = nx < min ? nx : min;
        max = nx > max ? nx : max;
        return max - min <= limit;
    }
};

// What a neighbour's label tells the growth, as flag bits: for a neighbour of another value,
// whether it is text (not marked as touched) or other; for one of the same value, whether it is
// other and whether it continues a region of the row above, which stops the growth.
constexpr uint8_t kTouchesText = 1, kTouchesOther = 2, kStopped = 4;
struct NeighbourFlags {
    uint8_t differing[256], same[256];
};
constexpr NeighbourFlags BuildNeighbourFlags() {
    NeighbourFlags t{};
    for (uint32_t lv = 0; lv < 256; ++lv) {
        const uint8_t other = (lv & JPM_MARK_OTHER) ? kTouchesOther : 0;
        const bool text = (lv & (JPM_MARK_TEXT | 0x10)) == JPM_MARK_TEXT;
        const bool continues = (lv & JPM_LABEL_CONTINUATION) == JPM_LABEL_CONTINUATION;
        t.differing[lv] = uint8_t(other | (text ? kTouchesText : 0));
        t.same[lv] = uint8_t(other | (continues ? kStopped : 0));
    }
    return t;
}
constexpr NeighbourFlags kNeighbourFlags = BuildNeighbourFlags();

// The growth for a connectivity and span rule known at compile time: the neighbour loop unrolls
// with its column steps as constants, which leaves the counters in registers.
template <uint32_t Neighbours, bool LimitSpan>
void Grow(JPM_Text_Detector *t, JPM_Text_Component *comp, uint64_t seed, uint32_t column,
          uint64_t *count) {
    // The detector's fields live in locals: every label store may alias them, so reading them
    // through the pointer would reload them per neighbour.
    uint8_t *labels = t->labels;
    const uint8_t *values = t->value_ring;
    const uint8_t v = values[seed];
    uint8_t flags = 0;  // kTouchesText, kTouchesOther, kStopped
    Span span{column, column, t->span_limit};
    const uint64_t top_end = t->w, bottom_start = uint64_t(t->label_rows - 1) * t->w;
    const uint64_t plain_rows = bottom_start - top_end;  // positions q - top_end of the plain case
    const uint64_t max_component = t->max_component, w = t->w, magic = t->column_magic;
    const int64_t(*steps)[JPM_TEXT_NEIGHBOURS] = t->steps;
    uint32_t *queue = t->queue;
    queue[0] = uint32_t(seed);
    labels[seed] |= JPM_LABEL_QUEUED;
    constexpr uint64_t kAhead = 32;  // queue entries between a prefetch and its use
    uint64_t head = 0, tail = 1;     // every queued pixel is one of the component: n = tail
    uint32_t differing = 0;
    uint64_t q = 0;
    // One neighbour of the entry q, dx its column step.
    auto visit = [&](uint64_t nb, int32_t dx) {
        const uint8_t lv = labels[nb];
        if (values[nb] != v) {
            ++differing;
            flags |= kNeighbourFlags.differing[lv];
            return;
        }
        if (lv) {
            flags |= kNeighbourFlags.same[lv];
            return;
        }
        if (flags & kStopped) return;
        if (tail >= max_component) {
            flags |= kStopped;
            return;
        }
        if (LimitSpan && dx && !span.Admits(ColumnOf(q, magic, w) + uint64_t(int64_t(dx)))) return;
        labels[nb] = JPM_LABEL_QUEUED;
        queue[tail] = uint32_t(nb);
        ++tail;
    };
    while (head < tail) {
        q = queue[head];
        // The row below an entry further on is most often not yet in the cache: its labels and
        // values are fetched while the entries before it are examined.
        if (head + kAhead < tail) {
            const uint64_t ahead = queue[head + kAhead];
            __builtin_prefetch(labels + ahead + w);
            __builtin_prefetch(values + ahead + w);
        }
        ++head;
        differing = 0;
        if (q - top_end < plain_rows) {
            // Away from the ring's first and last row the steps are plain offsets of the width.
            visit(q - w, 0);
            visit(q + w, 0);
            visit(q + 1, 1);
            visit(q - 1, -1);
            if (Neighbours == 8) {
                visit(q - w - 1, -1);
                visit(q - w + 1, 1);
                visit(q + w + 1, 1);
                visit(q + w - 1, -1);
            }
        } else {
            const int64_t *step = steps[q < top_end ? JPM_RING_TOP : JPM_RING_BOTTOM];
            for (uint32_t k = 0; k < Neighbours; ++k) visit(uint64_t(int64_t(q) + step[k]), kDx[k]);
        }
        labels[q] = uint8_t(labels[q] + differing);
        if (flags & kStopped) break;
    }
    const uint8_t stopped = (flags & kStopped) != 0;
    *comp = JPM_Text_Component{tail,
                               v,
                               stopped ? JPM_CLASS_STOPPED : JPM_CLASS_OTHER,
                               stopped,
                               uint8_t((flags & kTouchesOther) != 0),
                               uint8_t((flags & kTouchesText) != 0)};
    *count = tail;
}

}  // namespace

void JPM_Text_Grow_Component(JPM_Text_Detector *t, JPM_Text_Component *comp, uint64_t seed,
                             uint32_t column, uint64_t *count) {
    const bool limit_span = !t->inverse;
    if (t->connectivity == 4)
        return limit_span ? Grow<4, true>(t, comp, seed, column, count)
                          : Grow<4, false>(t, comp, seed, column, count);
    return limit_span ? Grow<8, true>(t, comp, seed, column, count)
                      : Grow<8, false>(t, comp, seed, column, count);
}

void JPM_Text_Test_Component(const JPM_Text_Detector *t, JPM_Text_Component *comp, uint64_t count,
                             const uint8_t *input_ring) {
    if (comp->stopped) return;
    if (comp->touches_text) {
        if (comp->n <= t->touch_limit) comp->cls = JPM_CLASS_TEXT;
        return;
    }
    if (!t->inverse && comp->v >= kValueLightFrom) return;
    if (comp->n <= t->touch_limit) return;
    const uint64_t c = t->components, top_end = t->w;
    const uint64_t bottom_start = uint64_t(t->label_rows - 1) * t->w;
    uint64_t m = 0, gradients = 0, contrasts = 0;
    constexpr uint64_t kAhead = 16;  // queue entries between a prefetch and its use
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t p = t->queue[i];
        // The pixels of a component lie on many rows: the luma around a pixel further on and
        // its contrast are fetched while the ones before it are tested.
        if (i + kAhead < count) {
            const uint64_t ahead = t->queue[i + kAhead];
            __builtin_prefetch(input_ring + ahead * c);
            __builtin_prefetch(t->contrast_ring + ahead);
        }
        if (t->labels[p] <= JPM_LABEL_QUEUED) continue;
        ++m;
        const int64_t *s = t->steps[p < top_end         ? JPM_RING_TOP
                                    : p >= bottom_start ? JPM_RING_BOTTOM
                                                        : JPM_RING_PLAIN];
        auto luma = [&](int64_t step) {
            return int64_t(input_ring[(int64_t(p) + step) * int64_t(c)]);
        };
        const int64_t n = luma(s[0]), so = luma(s[1]), e = luma(s[2]), w = luma(s[3]);
        const int64_t nw = luma(s[4]), ne = luma(s[5]), se = luma(s[6]), sw = luma(s[7]);
        const int64_t centre = luma(0);
        const int64_t lap = n + so + w + e - 4 * centre;
        const int64_t sx = (ne + 2 * e + se) - (nw + 2 * w + sw);
        const int64_t sy = (sw + 2 * so + se) - (nw + 2 * n + ne);
        auto abs = [](int64_t x) { return x < 0 ? -x : x; };
        gradients += uint64_t((abs(lap) + abs(sx) + abs(sy)) >> 1);
        const uint64_t contrast = t->contrast_ring[p];
        if (contrast >= t->edge_limit) contrasts += 4 * contrast;
    }
    const uint64_t g = m ? gradients / m : 0, d = m ? contrasts / m : 0;
    const uint64_t k = t->edge_limit;
    if (d * g > kEdgeProduct * k || (6 * m < t->small_limit && g > kEdgeSmallGradient * k))
        comp->cls = JPM_CLASS_TEXT;
}

void JPM_Text_Mark_Component(JPM_Text_Detector *t, const JPM_Text_Component *comp, uint64_t count) {
    uint8_t *labels = t->labels;
    const uint32_t *queue = t->queue;
    uint8_t mark;
    if (comp->cls == JPM_CLASS_TEXT)
        mark = comp->touches_text ? JPM_MARK_TEXT_TOUCHED : JPM_MARK_TEXT;
    else
        mark = comp->touches_text && !comp->touches_other && comp->n < t->small_limit
                   ? JPM_MARK_OTHER_SMALL
                   : JPM_MARK_OTHER;
    for (uint64_t i = 0; i < count; ++i) labels[queue[i]] |= mark;
}

void JPM_Text_Output_Row(JPM_Text_Detector *t, uint64_t y) {
    const uint8_t *label = LabelRow(t, y);
    uint8_t *cls = ClassRow(t, y);
    const uint64_t w = t->w;  // a local: the class stores may alias the record
    for (uint64_t x = 0; x < w; ++x)
        cls[x] = (label[x] & JPM_MARK_TEXT) ? JPM_CLASS_TEXT : JPM_CLASS_OTHER;
}

int JPM_Text_Create(JPM_Text_Detector **out, JPM_Memory_Context *memory, const JPM_Segmenter *seg,
                    uint8_t *value_ring, uint32_t value_rows, uint8_t *contrast_ring,
                    uint32_t contrast_rows) {
    *out = nullptr;
    JPM_Text_Detector probe{};
    probe.w = JPM_Seg_Get_Width(seg);
    probe.h = JPM_Seg_Get_Height(seg);
    probe.components = JPM_Seg_Get_Components(seg);
    probe.mode = JPM_Seg_Get_Mode(seg);
    uint64_t size = 0;
    if (probe.mode != JPM_SEG_MODE_IMAGE) {
        probe.value_ring = value_ring;
        probe.value_rows = value_rows;
        probe.contrast_ring = contrast_ring;
        probe.contrast_rows = contrast_rows;
        probe.label_rows = value_rows;
        SetConstants(&probe, seg);
        JPM_Text_Init_Offsets(&probe);
        size = WorkSize(&probe);
    }
    void *record = nullptr;
    uint8_t *work = nullptr;
    if (size) {
        int result = JPM_Block_Alloc(memory, sizeof(JPM_Text_Detector), size, &record, &work);
        if (result) return result;
    } else {
        record = JPM_Memory_Alloc_Zeroed(memory, int64_t(sizeof(JPM_Text_Detector)));
        if (!record) return JPM_ERR_NO_MEMORY;
    }
    *out = static_cast<JPM_Text_Detector *>(record);
    **out = probe;
    (*out)->work = work;
    if (work) Layout(*out);
    return 0;
}

uint32_t JPM_Text_Get_Latency(const JPM_Text_Detector *t) {
    return t ? t->latency : 0;
}

int JPM_Text_Put_Line(JPM_Text_Detector *t, uint64_t a, const uint8_t *input_ring,
                      uint32_t input_rows, uint8_t *class_line) {
    (void)input_rows;  // equal to the label ring's row count outside the text mode
    if (t->mode == JPM_SEG_MODE_IMAGE)
        std::memset(class_line, JPM_CLASS_OTHER, t->w);
    else if (t->mode == JPM_SEG_MODE_TEXT)
        PutLineText(t, a, class_line);
    else
        PutLineGrow(t, a, input_ring, class_line);
    return 0;
}

int JPM_Text_Free(JPM_Text_Detector **t, JPM_Memory_Context *memory) {
    return JPM_Block_Release(t, memory);
}
