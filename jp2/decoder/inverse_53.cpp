// Strip-wise 5/3 synthesis: a recursive driver that visits the row pairs of every depth in
// increasing order, as soon as the coarser rows they need are final, and kernels that finish one
// or two rows of a depth from the strip rows they read and the depth's carry rows. Lifting sums
// are taken in 64 bits, so no coefficient a file holds can overflow them.
#include "jp2/decoder/inverse_53.h"

namespace {

// The rows a kernel works on at one depth: s the strip's first row at the depth (an even row),
// next the odd row after it, o the odd row before it; E and H the depth's carry rows.
struct DepthRows {
    int32_t *s;
    int32_t *next;
    int32_t *o;
    int32_t *E;
    int32_t *H;
    uint64_t m;  // spacing of the depth's samples in a row
    JP2_LevelDescriptor *d;
};

inline int32_t Narrow(int64_t v) {
    return static_cast<int32_t>(v);
}

void Horizontal(int32_t *row, const DepthRows &r) {
    JP2_DWT_Inverse53Samples(row, r.m, r.d->width, (r.d->flags & kJP2_FirstColumnEven) != 0);
}

void Lower(const DepthRows &r, uint32_t rows) {
    r.d->pending = r.d->pending > rows ? r.d->pending - rows : 0;
}

// One row of the depth in the strip: horizontal synthesis only.
void JP2_DWT_Inverse53Line(const DepthRows &r) {
    Horizontal(r.s, r);
    Lower(r, 1);
}

// The first even row of the signal, its odd neighbour carried.
void JP2_DWT_Inverse53Start(const DepthRows &r) {
    Horizontal(r.s, r);
    Horizontal(r.next, r);
    for (uint32_t j = 0; j < r.d->width; ++j) {
        const int64_t h = r.next[j * r.m];
        const int32_t e = Narrow(r.s[j * r.m] - ((h + 1) >> 1));
        r.s[j * r.m] = e;
        r.E[j] = e;
        r.H[j] = Narrow(h);
    }
    Lower(r, 1);
}

// Kernels that finish the carried odd row o and the strip's even row s. With `more` the odd row
// after s exists (it is synthesised horizontally and carried); with `odd_first` the carried row
// begins the signal, so it has no even row above.
template <bool kMore, bool kOddFirst>
void FinishPair(const DepthRows &r) {
    Horizontal(r.s, r);
    if (kMore) Horizontal(r.next, r);
    for (uint32_t j = 0; j < r.d->width; ++j) {
        const int64_t hc = r.H[j];
        const int64_t e = kMore ? r.s[j * r.m] - ((hc + r.next[j * r.m] + 2) >> 2)
                                : r.s[j * r.m] - ((hc + 1) >> 1);
        const int64_t odd = kOddFirst ? hc + e : hc + ((r.E[j] + e) >> 1);
        r.o[j * r.m] = Narrow(odd);
        r.s[j * r.m] = Narrow(e);
        r.E[j] = Narrow(e);
        if (kMore) r.H[j] = r.next[j * r.m];
    }
    Lower(r, 2);
}

void JP2_DWT_Inverse53Steady(const DepthRows &r) {
    FinishPair<true, false>(r);
}
void JP2_DWT_Inverse53End(const DepthRows &r) {
    FinishPair<false, false>(r);
}
void JP2_DWT_Inverse53OddStart(const DepthRows &r) {
    FinishPair<true, true>(r);
}
void JP2_DWT_Inverse53OddTwo(const DepthRows &r) {
    FinishPair<false, true>(r);
}

// A signal of one odd row: half of its horizontal synthesis.
void JP2_DWT_Inverse53OddRow(const DepthRows &r) {
    for (uint32_t j = 0; j < r.d->width; ++j) r.o[j * r.m] = r.H[j] >> 1;
    Lower(r, 1);
}

// The last row of the signal, odd: H plus the even row above.
void LastOdd(const DepthRows &r) {
    for (uint32_t j = 0; j < r.d->width; ++j) {
        r.o[j * r.m] = Narrow(int64_t(r.H[j]) + r.E[j]);
    }
    Lower(r, 1);
}

void SteadyDepth(const DepthRows &r) {
    const uint32_t k = r.d->pending, rows = r.d->rows;
    const bool first_even = (r.d->flags & kJP2_FirstRowEven) != 0;
    if (k == rows + 1 && first_even) {
        // The row before the strip is the last lead-in row; the signal begins at s.
        if (k == 2) {
            r.d->pending = 1;
            JP2_DWT_Inverse53Line(r);
        } else if (k > 2) {
            r.d->pending = k - 1;
            JP2_DWT_Inverse53Start(r);
        }
    } else if (k == rows && !first_even) {
        // The signal begins with the carried odd row.
        if (k == 1) JP2_DWT_Inverse53OddRow(r);
        if (k == 2) JP2_DWT_Inverse53OddTwo(r);
        if (k >= 3) JP2_DWT_Inverse53OddStart(r);
    } else if (k >= 3) {
        JP2_DWT_Inverse53Steady(r);
    } else if (k == 2) {
        JP2_DWT_Inverse53End(r);
    } else if (k == 1) {
        LastOdd(r);
    }
}

void Flush(const DepthRows &r) {
    if (r.d->rows == 1) {
        JP2_DWT_Inverse53OddRow(r);
    } else {
        LastOdd(r);
    }
}

// Whether depths n down to 0 have rows left: once none has, every later kernel call there does
// nothing, and the recursion stops (with many levels over few rows it would otherwise make
// 2^(L - 1) calls per strip at depth 0).
bool RowsLeft(const JP2_Synthesis53 &syn, uint32_t n) {
    for (uint32_t i = 0; i <= n; ++i)
        if (syn.levels[i].pending != 0 && syn.levels[i].width != 0) return true;
    return false;
}

// Depths `top` down to 0 (or the last wanted one) of the strip at p.
void Run(int32_t *p, int32_t *carry, uint32_t top, uint32_t mode, const JP2_Synthesis53 &syn) {
    for (uint32_t n = top;; --n) {
        if (syn.level_count - n > syn.resolutions || !RowsLeft(syn, n)) return;
        JP2_LevelDescriptor *d = &syn.levels[n];
        const uint64_t a = uint64_t(syn.stride) << n;
        DepthRows r{};
        r.s = p + d->column_offset;
        r.next = r.s + a;
        r.o = r.s - a;
        r.E = carry;
        r.H = carry + d->width;
        r.m = uint64_t(1) << n;
        r.d = d;
        if (d->width != 0 && d->pending != 0) {
            if (mode == kJP2_Inverse53Start) {
                if (d->pending == 1) {
                    JP2_DWT_Inverse53Line(r);
                } else {
                    JP2_DWT_Inverse53Start(r);
                }
            } else if (mode == kJP2_Inverse53Steady) {
                SteadyDepth(r);
            } else {
                Flush(r);
            }
        }
        if (mode != kJP2_Inverse53Start && n > 0) {
            Run(p - a, carry + 2 * uint64_t(d->width), n - 1, kJP2_Inverse53Steady, syn);
        }
        carry += 2 * uint64_t(d->width);
        if (n == 0) return;
    }
}

}  // namespace

void JP2_DWT_Inverse53Samples(int32_t *x, uint64_t spacing, uint32_t n, bool first_even) {
    if (n == 0) return;
    if (n == 1) {
        if (!first_even) x[0] >>= 1;
        return;
    }
    const uint32_t even0 = first_even ? 0 : 1;
    // Even (low-pass) samples first; a missing odd neighbour is mirrored.
    for (uint32_t i = even0; i < n; i += 2) {
        const int64_t left = i > 0 ? x[(i - 1) * spacing] : x[(i + 1) * spacing];
        const int64_t right = i + 1 < n ? x[(i + 1) * spacing] : left;
        x[i * spacing] = Narrow(x[i * spacing] - ((left + right + 2) >> 2));
    }
    for (uint32_t i = 1 - even0; i < n; i += 2) {
        const int64_t left = i > 0 ? x[(i - 1) * spacing] : x[(i + 1) * spacing];
        const int64_t right = i + 1 < n ? x[(i + 1) * spacing] : left;
        x[i * spacing] = Narrow(x[i * spacing] + ((left + right) >> 1));
    }
}

void JP2_DWT_CompleteDescriptors(JP2_LevelDescriptor *levels, uint32_t L, uint32_t x0) {
    for (uint32_t n = 0; n < L; ++n) {
        const uint32_t m = 1u << n;
        levels[n].spacing = m;
        levels[n].column_offset = (m - (x0 & (m - 1))) & (m - 1);
    }
}

void JP2_DWT_Inverse53(int32_t *strip, const JP2_Synthesis53 &synthesis, uint32_t mode) {
    Run(strip, synthesis.carry, synthesis.level_count - 1, mode, synthesis);
}
