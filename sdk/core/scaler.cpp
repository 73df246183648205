#include "sdk/core/scaler.h"

#include <cstring>

#include "jpm_codes.h"
#include "sdk/core/code_maps.h"
#include "sdk/core/int_math.h"

namespace {

constexpr int64_t kTableEntries = 1024;  // of which 1 .. 511 are used
constexpr int64_t kTableZero = 256;      // the entry of a difference of 0
constexpr int64_t kMaxDifference = 255;
// Tables per phase count: the period is halved with its denominator while above 64, and on its
// own while above 256, so that at most 257 tables exist.
constexpr int64_t kPeriodWithDenominator = 64;
constexpr int64_t kPeriodAlone = 256;
constexpr int64_t kInt32Max = INT32_MAX;
constexpr int64_t kInt32Min = INT32_MIN;
constexpr uint64_t kBitsPerByte = 8;

bool Fits32(int64_t v) {
    return v >= kInt32Min && v <= kInt32Max;
}

// floor(a / b) and the matching non-negative remainder, for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

int64_t FloorMod(int64_t a, int64_t b) {
    return a - b * FloorDiv(a, b);
}

// l x X + h without overflow; false when it leaves the 32-bit range.
bool Position(int64_t l, int64_t x, int64_t h, int64_t *out) {
    const __int128 v = static_cast<__int128>(l) * x + h;
    if (v < kInt32Min || v > kInt32Max) return false;
    *out = int64_t(v);
    return true;
}

inline uint8_t Lerp(uint8_t a, uint8_t b, const int16_t *table) {
    // Only the low byte of the entry is added: every result stays within 0 .. 255.
    return uint8_t(a + uint8_t(table[int(b) - int(a)]));
}

// ---- horizontal passes: one fetched line of units into an output-width row ----

template <int B, bool reversed>
void Resample(const JPM_Scaler *s, const uint8_t *, uint8_t *out) {
    const int64_t n = s->width;
    if (s->m == 1) {
        // Every column takes its unit with weight 0: a copy, in one block where the columns'
        // units follow each other (not where the last ones repeat the edge unit).
        const uint8_t *src = s->column_sources[0];
        if (!reversed && s->column_sources[n - 1] == src + (n - 1) * B) {
            std::memcpy(out, src, size_t(n) * B);
            return;
        }
        for (int64_t j = 0; j < n; ++j) {
            std::memcpy(out + (reversed ? n - 1 - j : j) * B, s->column_sources[j], B);
        }
        return;
    }
    const uint8_t *const *sources = s->column_sources;
    const int16_t *const *tables = s->column_tables;
    for (int64_t j = 0; j < n; ++j) {
        const uint8_t *src = sources[j];
        const int16_t *table = tables[j];
        uint8_t *dst = out + (reversed ? n - 1 - j : j) * B;
        for (int c = 0; c < B; ++c) dst[c] = Lerp(src[c], src[B + c], table);
    }
}

// ---- box reducers: each box of o source pixels of a fetched line to its average, in place ----

template <int B, bool shift>
void ReduceBoxes(const JPM_Scaler *s, uint8_t *line) {
    const int64_t boxes = s->boxes_per_line, o = s->box, last_width = s->last_box_width;
    const int box_shift = s->box_shift;
    for (int64_t i = 0; i < boxes; ++i) {
        const bool last = i == boxes - 1;
        const int64_t count = last ? last_width : o;
        const uint8_t *p = line + i * o * B;
        for (int c = 0; c < B; ++c) {
            uint64_t sum = 0;
            for (int64_t k = 0; k < count; ++k) sum += p[k * B + c];
            line[i * B + c] = uint8_t((shift && !last) ? sum >> box_shift : sum / uint64_t(count));
        }
    }
}

// ---- line getters: line `line` of the walk, resampled, into a ring slot ----

void FetchScaledRow(JPM_Scaler *s, int64_t line, uint8_t *slot) {
    s->row_source(s->fetch, int32_t(line), int32_t(s->first_column), int32_t(s->end_column),
                  s->source, s->stride);
    s->horizontal_pass(s, s->fetch, slot);
}

// Box line j: its source lines each fetched, reduced across and resampled into a box row, then
// averaged byte by byte. A box line before the first (negative origins) is source line 0, as
// the row sources read lines below 0; one past the last (where an upward walk starts below the
// image) repeats the last box line, as the walks do at their last line.
void MakeBoxLine(JPM_Scaler *s, int64_t j, uint8_t *slot) {
    const int64_t o = s->box, h = s->source_h;
    if (j >= s->box_lines) j = s->box_lines - 1;
    int64_t first = o * j, count = o;
    if (j < 0) {
        first = 0, count = 1;
    } else if (first + count > h) {
        count = h - first;
    }
    const int64_t row_bytes = s->width * s->bytes_per_pixel;
    for (int64_t t = 0; t < count; ++t) {
        s->row_source(s->fetch, int32_t(first + t), int32_t(s->first_column),
                      int32_t(s->end_column), s->source, s->stride);
        s->box_reducer(s, s->fetch);
        s->horizontal_pass(s, s->fetch, s->box_row_pointers[t]);
    }
    const bool shift = s->box_power_of_two && count == o;
    const int box_shift = s->box_shift;
    // Column sums a chunk at a time, one box row after the other.
    constexpr int64_t kChunk = 256;
    uint64_t sums[kChunk];
    for (int64_t x0 = 0; x0 < row_bytes; x0 += kChunk) {
        const int64_t n = row_bytes - x0 < kChunk ? row_bytes - x0 : kChunk;
        for (int64_t i = 0; i < n; ++i) sums[i] = 0;
        for (int64_t t = 0; t < count; ++t) {
            const uint8_t *r = s->box_row_pointers[t] + x0;
            for (int64_t i = 0; i < n; ++i) sums[i] += r[i];
        }
        for (int64_t i = 0; i < n; ++i) {
            slot[x0 + i] = uint8_t(shift ? sums[i] >> box_shift : sums[i] / uint64_t(count));
        }
    }
}

// The box line getters of the two walk directions make box line `line` on request; both walks
// ask for consecutive box lines, so each is made once.
void BoxLinesForward(JPM_Scaler *s, int64_t line, uint8_t *slot) {
    MakeBoxLine(s, line, slot);
}

void BoxLinesBackward(JPM_Scaler *s, int64_t line, uint8_t *slot) {
    MakeBoxLine(s, line, slot);
}

// ---- row producers ----

uint8_t *Slot(JPM_Scaler *s, int64_t line) {
    return s->ring[line & 1];
}

void Interpolate(JPM_Scaler *s) {
    int64_t k = s->line_phase < 0 ? 0 : s->line_phase >> s->phase_shift;
    if (k > s->table_max) k = s->table_max;
    const int64_t bytes = s->width * s->bytes_per_pixel;
    // Locals: the byte stores could otherwise alias the scaler's fields.
    const uint8_t *a = s->row_a, *b = s->row_b;
    uint8_t *out = s->output;
    // The table's entry d x (P - k) / P, rounded toward zero, is worked out in place so that the
    // loop runs on vectors: the product is exact in a float (below 2^24), and its correctly
    // rounded quotient by P is either the exact integer or at least 1 / P short of the next one,
    // which a float's error at these sizes never bridges, so truncation gives the entry.
    const int32_t weight = s->table_max - int32_t(k);
    const float period = float(s->table_max);
    for (int64_t x = 0; x < bytes; ++x) {
        const int32_t d = int32_t(b[x]) - int32_t(a[x]);
        out[x] = uint8_t(a[x] + int32_t(float(d * weight) / period));
    }
}

// Rotations 0 and 1, downwards: A holds line V and B the line below it, whose weight is
// (P - k) / P. At the last line B is A, and the walk stays there (the last line repeats).
int WalkForward(JPM_Scaler *s, int32_t row) {
    if (row == 0) {
        s->walk_line = s->first_line;
        s->line_phase = s->line_phase_start;
        uint8_t *a = Slot(s, s->walk_line);
        s->line_getter(s, s->walk_line, a);
        s->row_a = s->row_b = a;
        if (s->walk_line + 1 <= s->last_line) {
            uint8_t *b = Slot(s, s->walk_line + 1);
            s->line_getter(s, s->walk_line + 1, b);
            s->row_b = b;
        }
    } else {
        s->line_phase -= s->l;
        for (int step = 0; step < 2 && s->line_phase <= 0; ++step) {
            s->line_phase += s->period;
            if (s->walk_line + 1 > s->last_line) continue;
            ++s->walk_line;
            s->row_a = Slot(s, s->walk_line);
            s->row_b = s->row_a;
            if (s->walk_line + 1 <= s->last_line) {
                uint8_t *b = Slot(s, s->walk_line + 1);
                s->line_getter(s, s->walk_line + 1, b);
                s->row_b = b;
            }
        }
    }
    Interpolate(s);
    return 0;
}

// Rotations 2 and 3, upwards: B holds line V and A the line below it, line V living in slot
// (V + 1) mod 2. Above line 0 A is B, and the walk stays there (line 0 repeats).
int WalkBackward(JPM_Scaler *s, int32_t row) {
    if (row == 0) {
        s->walk_line = s->first_line - 1;
        s->line_phase = s->line_phase_start;
        uint8_t *b = Slot(s, s->walk_line + 1);
        s->line_getter(s, s->walk_line, b);
        s->row_a = s->row_b = b;
        if (s->walk_line + 1 <= s->last_line) {
            uint8_t *a = Slot(s, s->walk_line);
            s->line_getter(s, s->walk_line + 1, a);
            s->row_a = a;
        }
    } else {
        s->line_phase -= s->l;
        for (int step = 0; step < 2 && s->line_phase < 0; ++step) {
            s->line_phase += s->period;
            if (s->walk_line < 0) continue;
            --s->walk_line;
            s->row_a = Slot(s, s->walk_line);
            s->row_b = s->row_a;
            if (s->walk_line >= 0) {
                uint8_t *b = Slot(s, s->walk_line + 1);
                s->line_getter(s, s->walk_line, b);
                s->row_b = b;
            }
        }
    }
    Interpolate(s);
    return 0;
}

// The copy producers fetch straight into the output row.
int FetchRow(JPM_Scaler *s, int32_t row) {
    s->row_source(s->output, int32_t(s->rect.y0 + int64_t(row)), int32_t(s->first_column),
                  int32_t(s->end_column), s->source, s->stride);
    return 0;
}

int FetchRowReversed(JPM_Scaler *s, int32_t row) {
    s->row_source(s->output, int32_t(s->source_h - 1 - s->rect.y0 - row), int32_t(s->first_column),
                  int32_t(s->end_column), s->source, s->stride);
    return 0;
}

// ---- set-up ----

bool IsPixelType(int type) {
    return type == JPM_COLOR_BITONAL || type == JPM_COLOR_GREY || type == JPM_COLOR_SRGB ||
           type == JPM_COLOR_LAB;
}

// floor(l / m) when reducing, else 1; with its shift when it is a power of two.
void BoxFactor(JPM_Scaler &p) {
    p.box = 1;
    p.box_shift = 0;
    p.box_power_of_two = 0;
    if (p.m < p.l) {
        p.box = p.l / p.m;
        if ((p.box & (p.box - 1)) == 0) {
            p.box_power_of_two = 1;
            p.box_shift = int(JPM_Floor_Log2(p.box));
        }
    }
    p.box_period = int64_t(p.m) * p.box;
}

// Copy window (m = l): the output row itself is fetched.
bool CopyWindow(JPM_Scaler &p, const JPM_Rect &r, int rotation) {
    const bool mirrored = rotation == 1 || rotation == 2;
    p.first_column = mirrored ? p.source_w - r.x1 : r.x0;
    p.end_column = mirrored ? p.source_w - r.x0 : r.x1;
    p.fetch_width = p.width;
    p.units = p.width;
    p.period = 0;
    // The reversed producers fetch line H' - 1 - y0 - i.
    return Fits32(p.first_column) && Fits32(p.end_column) && Fits32(p.source_h - 1 - r.y0);
}

// The rectangle in the unrotated scaled frame and its positions l x X + h in units of the walk.
struct Positions {
    int64_t a, bx, c, d;
};

bool FramePositions(const JPM_Scaler &p, const JPM_Rect &r, int rotation, Positions *pos) {
    const int64_t h = FloorDiv(int64_t(p.l) - p.period, 2);
    const bool mirrored = rotation == 1 || rotation == 2;
    const bool upward = rotation >= 2;
    const int64_t X0 = mirrored ? p.scaled_w - r.x1 : r.x0;
    const int64_t X1 = mirrored ? p.scaled_w - r.x0 : r.x1;
    const int64_t Y0 = upward ? p.scaled_h - r.y1 - 1 : r.y0;
    const int64_t Y1 = upward ? p.scaled_h - r.y0 - 1 : r.y1;
    return Position(p.l, X0, h, &pos->a) && Position(p.l, X1, h, &pos->bx) &&
           Position(p.l, Y0, h, &pos->c) && Position(p.l, Y1, h, &pos->d);
}

// Where the vertical walk starts and its line phase, over the period of the path. Downward walks
// start at floor(C / p); upward ones at D / p + 1 (D is above -p), not clamped to the last line:
// past it the walk repeats the last line, as it repeats the first at the top.
void WalkStart(JPM_Scaler &p, const Positions &pos, int rotation) {
    const int64_t period = p.period;
    if (rotation < 2) {
        p.first_line = FloorDiv(pos.c, period);
        p.line_phase_start = period - FloorMod(pos.c, period);
    } else {
        p.first_line = pos.d / period + 1;
        p.line_phase_start = pos.d % period;
    }
}

bool EnlargingWindow(JPM_Scaler &p, const JPM_Rect &r, int rotation) {
    p.period = p.m;
    Positions pos;
    if (!FramePositions(p, r, rotation, &pos)) return false;
    const int64_t m = p.m;
    p.first_column = FloorDiv(pos.a, m);
    p.end_column = (pos.bx - 1) / m + 2;
    if (p.end_column > p.source_w) p.end_column = p.source_w;
    if (p.end_column <= p.first_column) p.end_column = p.first_column + 1;
    p.column_phase_start = m - FloorMod(pos.a, m);
    WalkStart(p, pos, rotation);
    p.last_line = p.source_h - 1;
    p.fetch_width = p.end_column - p.first_column;
    p.units = p.fetch_width;
    p.boxes_per_line = p.last_box_width = 0;
    return Fits32(p.first_column) && Fits32(p.end_column) && Fits32(p.first_line);
}

bool ReducingWindow(JPM_Scaler &p, const JPM_Rect &r, int rotation) {
    const int64_t M = p.box_period, o = p.box;
    p.period = M;
    Positions pos;
    if (!FramePositions(p, r, rotation, &pos)) return false;
    const int64_t boxes_across = (p.source_w * p.m + M - 1) / M;  // Wb
    p.box_lines = (p.source_h * p.m + M - 1) / M;                 // Hb
    const int64_t a0 = FloorDiv(pos.a, M);
    int64_t e = (pos.bx - 1) / M + 2;
    if (e > boxes_across) e = boxes_across;
    if (e <= a0) e = a0 + 1;
    p.boxes_per_line = e - a0;
    p.first_column = o * a0;
    p.end_column = o * e < p.source_w ? o * e : p.source_w;
    p.last_box_width = p.end_column - o * (e - 1);
    if (p.last_box_width < 1) p.last_box_width = 1;
    if (p.end_column <= p.first_column) p.end_column = p.first_column + 1;
    p.column_phase_start = M - FloorMod(pos.a, M);
    WalkStart(p, pos, rotation);
    p.last_line = p.box_lines - 1;
    p.fetch_width = p.end_column - p.first_column;
    // Units across are boxes: a column whose unit is the last box never looks past it.
    p.units = p.boxes_per_line;
    return Fits32(p.first_column) && Fits32(p.end_column) && Fits32(p.first_line) &&
           p.fetch_width >= p.boxes_per_line;
}

int64_t Round8(int64_t n) {
    return (n + 7) & ~int64_t(7);
}

// Sizes of the pieces of the work buffer, in layout order.
struct WorkLayout {
    int64_t fetch, box_rows, box_pointers, ring, output, total;
};

WorkLayout LayoutOf(int64_t bytes_per_pixel, int64_t fetch_width, int64_t width, int64_t box_rows,
                    int64_t ring_slots) {
    WorkLayout w;
    const int64_t row = bytes_per_pixel * width;
    w.fetch = Round8(bytes_per_pixel * (fetch_width + 1));
    w.box_rows = Round8(row * box_rows);
    w.box_pointers = Round8(int64_t(sizeof(uint8_t *)) * box_rows);
    w.ring = Round8(row * ring_slots);
    w.output = Round8(row);
    w.total = w.fetch + w.box_rows + w.box_pointers + w.ring + w.output;
    return w;
}

void FillTable(int16_t *table, int64_t k, int64_t max) {
    for (int64_t d = -kMaxDifference; d <= kMaxDifference; ++d) {
        table[kTableZero + d] = int16_t(d * (max - k) / max);  // rounded toward zero
    }
}

// The producer, row source, pass, line getter and box reducer of the path and rotation.
void InstallFunctions(JPM_Scaler *s) {
    const int rotation = s->rotation;
    const bool colour = s->bytes_per_pixel == 3;
    if (s->period == 0) {
        s->row_producer = rotation < 2 ? FetchRow : FetchRowReversed;
        s->row_source = JPM_Row_Fetcher(s->pixel_type, rotation);
        s->horizontal_pass = nullptr;
        s->line_getter = nullptr;
        s->box_reducer = nullptr;
        return;
    }
    // Turned sources are read down their columns, ascending; the pass mirrors where needed.
    s->row_producer = rotation < 2 ? WalkForward : WalkBackward;
    s->row_source = JPM_Row_Fetcher(s->pixel_type, rotation == 1 || rotation == 3 ? 3 : 0);
    const bool reversed = rotation == 1 || rotation == 2;
    if (colour) {
        s->horizontal_pass = reversed ? Resample<3, true> : Resample<3, false>;
    } else {
        s->horizontal_pass = reversed ? Resample<1, true> : Resample<1, false>;
    }
    const bool reducing = s->m < s->l;
    s->line_getter =
        !reducing ? FetchScaledRow : (rotation < 2 ? BoxLinesForward : BoxLinesBackward);
    s->box_reducer = nullptr;
    if (reducing) {
        if (colour) {
            s->box_reducer = s->box_power_of_two ? ReduceBoxes<3, true> : ReduceBoxes<3, false>;
        } else {
            s->box_reducer = s->box_power_of_two ? ReduceBoxes<1, true> : ReduceBoxes<1, false>;
        }
    }
}

// Checks the arguments and decides the frame, the window and the functions of a set-up in the
// record p, a copy of the scaler whose owned blocks it leaves alone; false for
// JPM_ERR_BAD_REGION.
bool MakePlan(JPM_Scaler &p, void *source, uint32_t width, uint32_t height, int rotation,
              int pixel_type, uint32_t numerator, uint32_t denominator, const JPM_Rect &r) {
    if (numerator == 0 || denominator == 0 || rotation < 0 || rotation > 3 ||
        !IsPixelType(pixel_type) || width == 0 || height == 0) {
        return false;
    }
    p.row_producer = nullptr;
    p.source = source;
    p.rotation = rotation;
    p.pixel_type = pixel_type;
    p.rect = r;
    p.rows_done = 0;
    p.box_lines = p.boxes_per_line = p.last_box_width = 0;
    p.column_phase_start = p.line_phase_start = p.first_line = p.last_line = 0;
    const uint32_t g = JPM_Map_Gcd(numerator, denominator);
    p.m = numerator / g;
    p.l = denominator / g;
    BoxFactor(p);
    p.bytes_per_pixel = pixel_type == JPM_COLOR_SRGB || pixel_type == JPM_COLOR_LAB ? 3 : 1;
    const uint64_t stride = pixel_type == JPM_COLOR_BITONAL ? (uint64_t(width) + 7) / 8
                                                            : uint64_t(width) * p.bytes_per_pixel;
    if (stride > uint64_t(kInt32Max)) return false;
    p.stride = uint32_t(stride);
    const bool turned = rotation == 1 || rotation == 3;
    p.source_w = turned ? height : width;
    p.source_h = turned ? width : height;
    // m and W' are below 2^32, so the products fit in 64 unsigned bits.
    const uint64_t sw = uint64_t(p.m) * uint64_t(p.source_w) / p.l;
    const uint64_t sh = uint64_t(p.m) * uint64_t(p.source_h) / p.l;
    if (sw > uint64_t(kInt32Max) || sh > uint64_t(kInt32Max)) return false;
    p.scaled_w = int64_t(sw);
    p.scaled_h = int64_t(sh);
    if (r.x1 > p.scaled_w || r.y1 > p.scaled_h || r.x1 <= r.x0 || r.y1 <= r.y0) return false;
    p.width = int64_t(r.x1) - r.x0;
    if (p.width > kInt32Max) return false;
    bool fits;
    if (p.m == p.l) {
        fits = CopyWindow(p, r, rotation);
    } else {
        fits = p.m > p.l ? EnlargingWindow(p, r, rotation) : ReducingWindow(p, r, rotation);
    }
    p.ring_slots = p.period ? 2 : 0;
    p.box_row_count = p.period && p.m < p.l ? p.box : 0;
    return fits;
}

}  // namespace

int JPM_Scaler_Create(JPM_Scaler **out, JPM_Memory_Context *context) {
    if (!out) return 0;
    *out = JPM_Memory_New<JPM_Scaler>(context);
    return *out ? 0 : JPM_ERR_NO_MEMORY;
}

int JPM_Scaler_Build_Tables(JPM_Scaler *s, JPM_Memory_Context *context, int64_t period,
                            int64_t denominator) {
    int shift = 0;
    int64_t p = period, q = denominator;
    while (p > kPeriodWithDenominator && q > 0) {
        p >>= 1;
        q >>= 1;
        ++shift;
    }
    while (p > kPeriodAlone) {
        p >>= 1;
        ++shift;
    }
    s->phase_shift = shift;
    if (!s->tables || s->table_max != p) {
        const int result = JPM_Memory_Free(context, &s->tables);
        s->table_max = 0;
        if (result != 0) return result;
        s->tables = static_cast<int16_t *>(
            JPM_Memory_Alloc_Zeroed(context, (p + 1) * kTableEntries * int64_t(sizeof(int16_t))));
        if (!s->tables) return JPM_ERR_NO_MEMORY;
        s->table_max = int32_t(p);
        for (int64_t k = 0; k <= p; ++k) FillTable(s->tables + k * kTableEntries, k, p);
    }
    if (s->column_capacity < s->width) {
        const int r1 = JPM_Memory_Free(context, &s->column_tables);
        const int r2 = JPM_Memory_Free(context, &s->column_sources);
        s->column_capacity = 0;
        if (r1 != 0 || r2 != 0) return r1 != 0 ? r1 : r2;
        s->column_tables = static_cast<const int16_t **>(
            JPM_Memory_Alloc(context, s->width * int64_t(sizeof(int16_t *))));
        s->column_sources = static_cast<const uint8_t **>(
            JPM_Memory_Alloc(context, s->width * int64_t(sizeof(uint8_t *))));
        if (!s->column_tables || !s->column_sources) {
            JPM_Memory_Free(context, &s->column_tables);
            JPM_Memory_Free(context, &s->column_sources);
            return JPM_ERR_NO_MEMORY;
        }
        s->column_capacity = s->width;
    }
    return 0;
}

void JPM_Scaler_Layout_Buffer(JPM_Scaler *s) {
    const WorkLayout w =
        LayoutOf(s->bytes_per_pixel, s->fetch_width, s->width, s->box_row_count, s->ring_slots);
    const int64_t row = s->width * s->bytes_per_pixel;
    uint8_t *at = s->work;
    s->fetch = at;
    at += w.fetch;
    s->box_rows = s->box_row_count ? at : nullptr;
    at += w.box_rows;
    s->box_row_pointers = s->box_row_count ? reinterpret_cast<uint8_t **>(at) : nullptr;
    for (uint32_t k = 0; k < s->box_row_count; ++k) s->box_row_pointers[k] = s->box_rows + k * row;
    at += w.box_pointers;
    s->ring[0] = s->ring_slots ? at : nullptr;
    s->ring[1] = s->ring_slots ? at + row : nullptr;
    at += w.ring;
    s->output = at;
    if (!s->period) return;

    // Per output column: its table and first unit. The phase falls by l per column; each time it
    // reaches 0 or below the column moves on by a unit (at most two). A column on the last unit
    // takes table P, which gives the next unit no weight.
    int64_t phase = s->column_phase_start, unit = 0;
    for (int64_t j = 0; j < s->width; ++j) {
        int64_t k = phase >> s->phase_shift;
        if (k > s->table_max) k = s->table_max;
        if (unit >= s->units - 1) k = s->table_max;
        s->column_tables[j] = s->tables + k * kTableEntries + kTableZero;
        s->column_sources[j] = s->fetch + unit * s->bytes_per_pixel;
        phase -= s->l;
        for (int step = 0; step < 2 && phase <= 0; ++step) {
            phase += s->period;
            if (unit < s->units - 1) ++unit;
        }
    }
}

int JPM_Scaler_Setup(JPM_Scaler *s, JPM_Memory_Context *context, void *source, uint32_t width,
                     uint32_t height, int rotation, int pixel_type, uint32_t numerator,
                     uint32_t denominator, JPM_Rect rect) {
    if (!s) return 0;
    JPM_Scaler next = *s;
    if (!MakePlan(next, source, width, height, rotation, pixel_type, numerator, denominator,
                  rect)) {
        return JPM_ERR_BAD_REGION;
    }
    const WorkLayout w = LayoutOf(next.bytes_per_pixel, next.fetch_width, next.width,
                                  next.box_row_count, next.ring_slots);
    if (w.total > kInt32Max) return JPM_ERR_BAD_REGION;

    // The owned blocks are the same in both records; no rows until this set-up has succeeded.
    *s = next;
    if (s->period) {
        const int result = JPM_Scaler_Build_Tables(s, context, s->period, s->l);
        if (result != 0) return result;
    }
    const int freed = JPM_Memory_Free(context, &s->work);
    if (freed != 0) return freed;
    s->work = static_cast<uint8_t *>(JPM_Memory_Alloc_Zeroed(context, w.total));
    if (!s->work) return JPM_ERR_NO_MEMORY;
    JPM_Scaler_Layout_Buffer(s);
    InstallFunctions(s);
    return 0;
}

int JPM_Scaler_Set_Row_Source(JPM_Scaler *s, JPM_Scaler_Row_Source row_source) {
    if (s && row_source) s->row_source = row_source;
    return 0;
}

int JPM_Scaler_Get_Row(JPM_Scaler *s, int32_t row_index, uint8_t **row) {
    if (row) *row = nullptr;
    if (!s || !s->row_producer || !row || row_index < 0) return JPM_ERR_BAD_REGION;
    const int64_t rows = int64_t(s->rect.y1) - s->rect.y0;
    if (row_index == 0) s->rows_done = 0;
    if (row_index >= rows || s->rows_done >= rows) return JPM_ERR_BAD_REGION;
    const int result = s->row_producer(s, row_index);
    if (result != 0) return result;
    ++s->rows_done;
    *row = s->output;
    return 0;
}

int JPM_Scaler_Is_Straight_Copy(const JPM_Scaler *s, int *flag) {
    if (!flag) return 0;
    *flag = s && s->row_producer && s->m == 1 && s->l == 1 && s->rotation == 0 &&
            s->first_column >= 0 && s->first_column % 8 == 0;
    return 0;
}

int JPM_Raster_Fetch_Inverted_Bits(const JPM_Scaler *s, int32_t row_index, uint8_t *destination) {
    if (!s || !destination) return 0;
    return JPM_Row_Copy_Inverted_Bits(destination, int32_t(s->rect.y0 + int64_t(row_index)),
                                      int32_t(s->first_column), int32_t(s->end_column), s->source,
                                      s->stride);
}

int JPM_Scaler_Get_Straight_Rows(const JPM_Scaler *s, JPM_Straight_Rows *rows) {
    if (!rows) return 0;
    *rows = {};
    int straight = 0;
    JPM_Scaler_Is_Straight_Copy(s, &straight);
    if (!straight) return 0;
    const auto *r = static_cast<const JPM_Raster *>(s->source);
    if (!r || r->pixel_type != JPM_COLOR_BITONAL || !r->pixels || r->height == 0) return 0;
    const uint64_t row_bytes = JPM_Raster_Row_Bytes(r->pixel_type, r->width);
    const auto first_byte = uint64_t(s->first_column) / kBitsPerByte;
    const auto end_byte = (uint64_t(s->end_column) + kBitsPerByte - 1) / kBitsPerByte;
    // Every byte the caller reads for its N columns must be a byte of the window.
    const bool covers = (end_byte - first_byte) * kBitsPerByte >= uint64_t(s->width);
    if (s->end_column <= s->first_column || end_byte > row_bytes || !covers) return 0;
    *rows = {r->pixels + first_byte, row_bytes, s->rect.y0, int64_t(r->height) - 1};
    return 0;
}

int JPM_Scaler_Destroy(JPM_Scaler **scaler, JPM_Memory_Context *context) {
    if (!scaler || !*scaler) return 0;
    JPM_Scaler *s = *scaler;
    *scaler = nullptr;
    const int results[] = {
        JPM_Memory_Free(context, &s->work),
        JPM_Memory_Free(context, &s->tables),
        JPM_Memory_Free(context, &s->column_sources),
        JPM_Memory_Free(context, &s->column_tables),
        JPM_Memory_Free(context, &s),
    };
    for (int result : results) {
        if (result != 0) return result;
    }
    return 0;
}
