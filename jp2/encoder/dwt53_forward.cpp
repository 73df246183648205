// The strip buffer keeps the interleaved layout: every coefficient stays at the grid position of
// the sample it replaces. Level d works on the buffer lines 2^(d-1) apart and on every 2^(d-1)-th
// column; one call of a level consumes one pair of its input rows (an even row, the odd row
// below) and looks one row further down. The finer level runs one pair ahead of the coarser.
#include "jp2/encoder/dwt53_forward.h"

#include <cstring>

#include "jp2/common/codec_memory.h"
#include "jp2/common/dwt_levels.h"
#include "jp2/encoder/codeblock_feed.h"
#include "jp2/encoder/line_state_memory.h"
#include "sdk/core/int_math.h"

namespace {

// floor((a + b) / 2) and floor((a + b + 2) / 4) without overflow.
inline int64_t Half(int64_t a, int64_t b) {
    return (a + b) >> 1;
}
inline int64_t Quarter(int64_t a, int64_t b) {
    return (a + b + 2) >> 2;
}

void CarveLines53(JP2_Carver *carver, uint32_t W, uint32_t L, uint64_t buffer_lines,
                  JP2_LineState53 **state, int32_t **work, int32_t **strip, uint32_t **tables) {
    *state = carver->Take<JP2_LineState53>(1);
    const uint64_t work_size =
        L > 0 ? JP2_DWT_LevelBufferSize((uint64_t(W) + 1) / 2, L - 1) + 2 * uint64_t(W) : 0;
    *work = carver->Take<int32_t>(work_size);
    const uint64_t samples = uint64_t(W) * buffer_lines;
    *strip = carver->Take<int32_t>(samples > 0 ? samples : 1);
    for (int i = 0; i < 4; ++i) tables[i] = carver->Take<uint32_t>(uint64_t(L) + 1);
}

// Offset of level d's two work rows: after the rows of the coarser levels.
uint64_t WorkOffset(const JP2_LineState53 *ls, uint32_t d, uint32_t L) {
    uint64_t offset = 0;
    for (uint32_t e = L; e > d; --e) offset += 2 * uint64_t(ls->widths[e - 1]);
    return offset;
}

int32_t *Line(JP2_LineState53 *ls, uint64_t line) {
    return ls->strip + (line - ls->first_line) * (ls->strip_extent / ls->strip_lines);
}

// The vertical lifting of the columns of one pair of rows in the common case: an even row above
// and a row below the odd one, with the high-pass row of the pair above saved. Inline, so that the
// unit stride of level 1 gets its own loop.
[[gnu::always_inline]] inline void InteriorPair(int32_t *__restrict x0, int32_t *__restrict x1,
                                                const int32_t *__restrict x2,
                                                int32_t *__restrict saved_h, uint32_t c,
                                                uint32_t s) {
    for (uint64_t j = 0, k = 0; j < c; ++j, k += s) {
        const int64_t h = x1[k] - Half(x0[k], x2[k]);
        x1[k] = int32_t(h);
        x0[k] = int32_t(x0[k] + Quarter(saved_h[j], h));
        saved_h[j] = int32_t(h);
    }
}

// The vertical lifting of one pair at an edge of the tile-component: R0 missing above the top,
// R2 missing below the bottom (mirrored from the other side), the first pair without a saved
// high-pass row, a lone row, or an even row alone at the bottom.
void EdgePair(int32_t *x0p, int32_t *x1p, const int32_t *x2p, int32_t *saved_h, uint32_t c,
              uint32_t s, bool r0, bool r1, bool r2, bool lone, bool first0) {
    for (uint64_t j = 0, k = 0; j < c; ++j, k += s) {
        if (r1 && lone) {
            x1p[k] = int32_t(2 * int64_t(x1p[k]));
        } else if (r1) {
            const int64_t left = r0 ? x0p[k] : x2p[k];
            const int64_t right = r2 ? x2p[k] : x0p[k];
            const int64_t h = x1p[k] - Half(left, right);
            x1p[k] = int32_t(h);
            if (r0) x0p[k] = int32_t(x0p[k] + Quarter(first0 ? h : saved_h[j], h));
            saved_h[j] = int32_t(h);
        } else if (!lone) {
            x0p[k] = int32_t(x0p[k] + Quarter(saved_h[j], saved_h[j]));
        }
    }
}

// The vertical lifting of one pair of level d's input rows (R0 even, R1 odd, R2 the row below)
// with the level's saved high-pass row, then the horizontal lifting of the rows it output. Rows
// above the tile-component (counted in rows_left, not in heights) are skipped. The even input
// row is read where it lies: no finer level writes it again once the coarser level has seen it
// as its lower neighbour.
void PairStep(JP2_LineState53 *ls, uint64_t region, uint32_t d, uint32_t x0, uint32_t L) {
    const uint32_t c = ls->widths[d - 1];
    uint32_t &n = ls->rows_left[d - 1];
    const uint32_t ht = ls->heights[d - 1];
    if (c == 0 || n == 0) return;
    const uint32_t s = uint32_t(1) << (d - 1);
    const bool r0 = n <= ht, r1 = n >= 2 && n - 1 <= ht, r2 = n >= 3 && n - 2 <= ht;
    const uint32_t consumed = n < 2 ? n : 2;
    if (!r0 && !r1) {
        n -= consumed;
        return;
    }
    const uint32_t e = (s - x0 % s) % s;
    int32_t *x0p = r0 ? Line(ls, region) + e : nullptr;
    int32_t *x1p = r1 ? Line(ls, region + s) + e : nullptr;
    const int32_t *x2p = r2 ? Line(ls, region + 2 * uint64_t(s)) + e : nullptr;
    int32_t *saved_h = ls->work + WorkOffset(ls, d, L) + c;
    const bool lone = ht == 1, first0 = n == ht;
    if (r0 && r1 && r2 && !lone && !first0) {
        if (s == 1) {
            InteriorPair(x0p, x1p, x2p, saved_h, c, 1);
        } else {
            InteriorPair(x0p, x1p, x2p, saved_h, c, s);
        }
    } else {
        EdgePair(x0p, x1p, x2p, saved_h, c, s, r0, r1, r2, lone, first0);
    }
    const bool first_even = (ls->parity[d] & kJP2_FirstColumnEven) != 0;
    if (r0) JP2_DWT_Forward53Line(x0p, c, s, first_even);
    if (r1) JP2_DWT_Forward53Line(x1p, c, s, first_even);
    n -= consumed;
}

void CopyLine(int32_t *dst, const int32_t *src, uint32_t W) {
    if (W > 0) std::memcpy(dst, src, sizeof(int32_t) * W);
}

// The transforms and scatters once a strip is full or the last line is in (the push's
// completion step).
int32_t CompleteStrip(JP2_Compressor *c, JP2_TileComponent *tc, JP2_LineState53 *ls, uint32_t tile,
                      uint32_t component) {
    const uint32_t L = tc->levels, S = ls->strip_lines, H = tc->height;
    const uint64_t end = uint64_t(H) + ls->phase;
    int32_t rc = 0;
    if (ls->kind == kJP2_StripFirst) {
        if (L > 0) JP2_DWT_Forward53(ls, 0, L, tc->tcx0, kJP2_StripFirst);
        ls->strip_done = 1;
        ls->kind = kJP2_StripMiddle;
        if (ls->line_index < end)
            rc = JP2_DWT_ScatterInt(c, ls->strip, tile, component, S, ls->phase);
        ++ls->strips_done;
    } else {
        if (L > 0) JP2_DWT_Forward53(ls, 0, L, tc->tcx0, kJP2_StripMiddle);
        ls->strip_done = 1;
        rc = JP2_DWT_ScatterInt(c, ls->strip, tile, component, S, 0);
        ++ls->strips_done;
    }
    if (rc != 0 || ls->lines_taken != H) return rc;
    if (L > 0) JP2_DWT_Forward53(ls, S, L, tc->tcx0, kJP2_StripLast);
    if (ls->line_index == end) {
        ls->strips_done = 0;
        rc = JP2_DWT_ScatterInt(c, Line(ls, ls->phase), tile, component, ls->line_index - ls->phase,
                                0);
    } else {
        rc = JP2_DWT_ScatterInt(c, Line(ls, S), tile, component, ls->line_index, 0);
    }
    ls->kind = kJP2_StripFirst;
    ls->lines_taken = 0;
    ls->strip_done = 2;
    return rc;
}

}  // namespace

int32_t JP2_DWT_AllocLines53(JP2_Compressor *compressor, uint32_t tile, uint32_t component) {
    JP2_TileComponent *tc = &compressor->image->tiles[tile].components[component];
    const uint32_t W = tc->width, L = tc->levels;
    const uint64_t lines = uint64_t(1) << L;
    const uint32_t phase = uint32_t(tc->tcy0 & (lines - 1));
    // A tile-component that ends inside its first strip is held whole and without the rows
    // above it, which the transform never touches.
    const bool whole = uint64_t(tc->height) + phase <= 2 * lines;
    const uint64_t buffer_lines = whole ? tc->height : 2 * lines;
    JP2_LineState53 *ls = nullptr;
    int32_t *work = nullptr, *strip = nullptr;
    uint32_t *tables[4] = {};
    void *block = nullptr;
    const int32_t rc = JP2_LineState_Carve(compressor, &block, [&](JP2_Carver *carver) {
        CarveLines53(carver, W, L, buffer_lines, &ls, &work, &strip, tables);
    });
    if (rc != 0) return rc;
    ls->block = block;
    ls->work = work;
    ls->work_size = uint32_t(
        L > 0 ? JP2_DWT_LevelBufferSize((uint64_t(W) + 1) / 2, L - 1) + 2 * uint64_t(W) : 0);
    ls->strip = strip;
    ls->strip_lines = uint32_t(lines);
    ls->strip_extent = uint64_t(W) * lines;
    ls->strip_size = ls->strip_extent > 0 ? ls->strip_extent : 1;
    ls->buffer_lines = uint32_t(buffer_lines);
    ls->first_line = whole ? phase : 0;
    ls->widths = tables[0];
    ls->heights = tables[1];
    ls->rows_left = tables[2];
    ls->parity = tables[3];
    ls->phase = phase;
    JP2_DWT_LevelParity(W, tc->height, tc->tcx0, tc->tcy0, L, ls->widths, ls->heights,
                        ls->rows_left, ls->parity);
    tc->lines53 = ls;
    return 0;
}

int32_t JP2_DWT_FreeLines53(JP2_Compressor *compressor, uint32_t tile, uint32_t component) {
    return JP2_LineState_Free(compressor,
                              compressor->image->tiles[tile].components[component].lines53);
}

int32_t JP2_DWT_PushLine53(JP2_Compressor *compressor, const int32_t *line, uint32_t tile,
                           uint32_t component) {
    JP2_TileComponent *tc = &compressor->image->tiles[tile].components[component];
    JP2_LineState53 *ls = tc->lines53;
    if (!ls) return JP2_ERR_INTERNAL;
    const uint32_t W = tc->width, S = ls->strip_lines;
    if (ls->line_index == 0 || ls->strip_done != 0) {
        if (ls->kind == kJP2_StripFirst) {
            ls->lines_taken = 0;
            ls->line_index = ls->phase;
        } else {
            ls->line_index = 0;
        }
    }
    ls->strip_done = 0;
    if (ls->lines_taken >= tc->height) return JP2_ERR_INTERNAL;
    bool full;
    if (ls->kind == kJP2_StripFirst) {
        CopyLine(Line(ls, ls->line_index), line, W);
        full = ls->line_index + 1 == 2 * uint64_t(S);
    } else {
        // The lines the previous transform left unfinished move to the first half.
        if (ls->line_index == 0 && W > 0)
            std::memmove(ls->strip, Line(ls, S), sizeof(int32_t) * ls->strip_extent);
        CopyLine(Line(ls, uint64_t(S) + ls->line_index), line, W);
        full = ls->line_index + 1 == S;
    }
    ++ls->line_index;
    ++ls->lines_taken;
    if (!full && ls->lines_taken < tc->height) return 0;
    return CompleteStrip(compressor, tc, ls, tile, component);
}

void JP2_DWT_Forward53(JP2_LineState53 *lines, uint64_t region, uint32_t level, uint32_t x0,
                       int32_t kind) {
    if (level > 1) {
        const uint64_t half = uint64_t(1) << (level - 1);
        if (kind == kJP2_StripFirst) {
            JP2_DWT_Forward53(lines, region, level - 1, x0, kJP2_StripFirst);
            JP2_DWT_Forward53(lines, region + half, level - 1, x0, kJP2_StripMiddle);
            JP2_DWT_Forward53(lines, region + 2 * half, level - 1, x0, kJP2_StripMiddle);
        } else if (kind == kJP2_StripMiddle) {
            JP2_DWT_Forward53(lines, region + half, level - 1, x0, kJP2_StripMiddle);
            JP2_DWT_Forward53(lines, region + 2 * half, level - 1, x0, kJP2_StripMiddle);
        } else {
            JP2_DWT_Forward53(lines, region + half, level - 1, x0, kJP2_StripLast);
        }
    }
    PairStep(lines, region, level, x0, JPM_Floor_Log2(lines->strip_lines));
}

namespace {

// The 1-D lifting of at least two samples `st` apart (see JP2_DWT_Forward53Line). Each odd
// position is predicted from its raw even neighbours, and the even position before it is
// updated as soon as the high-pass values on both its sides exist (mirrored at the ends); the
// positions at the two ends are peeled off the loop.
[[gnu::always_inline]] inline void Lift53(int32_t *x, uint32_t m, uint64_t st, bool first_even) {
    uint32_t k = first_even ? 1 : 0;  // the first odd position
    int64_t h_prev = 0;               // high-pass value two positions back
    if (k == 0) {
        h_prev = x[0] - Half(x[st], x[st]);
        x[0] = int32_t(h_prev);
        k = 2;
    } else {
        const int64_t right = m > 2 ? x[2 * st] : x[0];
        h_prev = x[st] - Half(x[0], right);
        x[st] = int32_t(h_prev);
        x[0] = int32_t(x[0] + Quarter(h_prev, h_prev));
        k = 3;
    }
    for (; k + 1 < m; k += 2) {
        const int64_t h = x[k * st] - Half(x[(k - 1) * st], x[(k + 1) * st]);
        x[k * st] = int32_t(h);
        x[(k - 1) * st] = int32_t(x[(k - 1) * st] + Quarter(h_prev, h));
        h_prev = h;
    }
    if (k < m) {
        const int64_t left = x[(k - 1) * st];
        const int64_t h = x[k * st] - Half(left, left);
        x[k * st] = int32_t(h);
        x[(k - 1) * st] = int32_t(left + Quarter(h_prev, h));
        h_prev = h;
    }
    // A last sample at an even position has one high-pass neighbour, mirrored.
    if (((m - 1) & 1) != (first_even ? 1u : 0u))
        x[(m - 1) * st] = int32_t(x[(m - 1) * st] + Quarter(h_prev, h_prev));
}

}  // namespace

void JP2_DWT_Forward53Line(int32_t *samples, uint32_t m, uint32_t step, bool first_even) {
    if (m == 0) return;
    if (m == 1) {
        if (!first_even) samples[0] = int32_t(2 * int64_t(samples[0]));
        return;
    }
    if (step == 1) {
        Lift53(samples, m, 1, first_even);
    } else {
        Lift53(samples, m, step, first_even);
    }
}
