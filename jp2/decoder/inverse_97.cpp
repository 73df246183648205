// Ring-wise 9/7 synthesis: a recursive driver feeding each finer depth the rows a coarser one has
// just finished, a dispatcher that starts a depth's vertical pipeline (or finishes a short depth
// whole), and the pipeline's start, steady and end steps applied down every column. Each ring row
// is synthesised horizontally once, when a kernel first reads it.
#include "jp2/decoder/inverse_97.h"

#include "jp2/decoder/inverse_53.h"

namespace {

constexpr float kAlpha = kJP2_Lifting97[0];
constexpr float kBeta = kJP2_Lifting97[1];
constexpr float kGamma = kJP2_Lifting97[kJP2_Lift97Gamma];
constexpr float kDelta = kJP2_Lifting97[kJP2_Lift97Delta];
constexpr float kK = kJP2_Lifting97[kJP2_Lift97K];
constexpr float kInvK = kJP2_Lifting97[kJP2_Lift97InvK];
constexpr uint32_t kStripsInRing = 4;
constexpr uint32_t kShortest = 5;  // depths of at most this many rows are finished at once

// The column state of a vertical pipeline.
struct State {
    float s0, s1, s2, s3;
};

// One depth: its descriptor, spacing, column states and where its rows lie in the ring. The
// states are four arrays of the depth's width, one per field, so that a row of columns runs on
// vectors.
struct Depth {
    const JP2_Synthesis97 *syn;
    JP2_LevelDescriptor *d;
    float *states;  // s0 of every column, then s1, s2, s3
    uint64_t m;
    uint64_t period;  // positions in the ring

    float *Row(uint64_t position) const {
        return syn->ring + (position % period) * syn->stride + d->column_offset;
    }
    // Reads a row: horizontal synthesis in place, once.
    float *Read(uint64_t position) const {
        float *row = Row(position);
        JP2_DWT_Inverse97Samples(row, m, d->width, (d->flags & kJP2_FirstColumnEven) != 0);
        return row;
    }
    float *Field(uint32_t i) const { return states + uint64_t(i) * d->width; }
    State Load(uint32_t j) const { return {Field(0)[j], Field(1)[j], Field(2)[j], Field(3)[j]}; }
    void Store(uint32_t j, const State &s) const {
        Field(0)[j] = s.s0;
        Field(1)[j] = s.s1;
        Field(2)[j] = s.s2;
        Field(3)[j] = s.s3;
    }
};

// Steady step: reads the next even and odd samples; gives the odd sample three places before
// the even one and the even sample two places before it.
inline void Step(State &s, float e, float o, float *odd_out, float *even_out) {
    const float od = o * kInvK;
    const float e1 = kK * e - kDelta * (s.s0 + od);
    const float o1 = s.s0 - kGamma * (s.s1 + e1);
    const float e2 = s.s1 - kBeta * (s.s2 + o1);
    *odd_out = s.s2 - kAlpha * (s.s3 + e2);
    *even_out = e2;
    s = {od, e1, o1, e2};
}

// Start at an even sample from L0 H1 L2 H3: gives X0.
inline State StartEven(float l0, float h1, float l2, float h3, float *x0) {
    const float h1k = h1 * kInvK, h3k = h3 * kInvK;
    const float l0d = kK * l0 - 2 * kDelta * h1k;
    State s;
    s.s1 = kK * l2 - kDelta * (h1k + h3k);
    s.s2 = h1k - kGamma * (l0d + s.s1);
    s.s3 = l0d - 2 * kBeta * s.s2;
    s.s0 = h3k;
    *x0 = s.s3;
    return s;
}

// Start at an odd sample from H0 L1 H2 L3 H4: gives X0 and X1.
inline State StartOdd(const float *v, float *x0, float *x1) {
    const float h0 = v[0] * kInvK, h2 = v[2] * kInvK, h4 = v[4] * kInvK;
    const float l1 = kK * v[1] - kDelta * (h0 + h2);
    const float h0g = h0 - 2 * kGamma * l1;
    const float l3 = kK * v[3] - kDelta * (h2 + h4);
    const float h2g = h2 - kGamma * (l3 + l1);
    const float l1b = l1 - kBeta * (h0g + h2g);
    *x0 = h0g - 2 * kAlpha * l1b;
    *x1 = l1b;
    return {h4, l3, h2g, l1b};
}

// End with one more even sample E to read: the four last samples.
inline void EndEven(const State &s, float e, float *out) {
    const float e1 = kK * e - 2 * kDelta * s.s0;
    const float o1 = s.s0 - kGamma * (s.s1 + e1);
    const float b1 = s.s1 - kBeta * (s.s2 + o1);
    const float b2 = e1 - 2 * kBeta * o1;
    out[0] = s.s2 - kAlpha * (s.s3 + b1);
    out[1] = b1;
    out[2] = o1 - kAlpha * (b1 + b2);
    out[3] = b2;
}

// End with the last sample odd and already read: the three last samples.
inline void EndOdd(const State &s, float *out) {
    const float w = s.s0 - 2 * kGamma * s.s1;
    const float v = s.s1 - kBeta * (w + s.s2);
    out[0] = s.s2 - kAlpha * (v + s.s3);
    out[1] = v;
    out[2] = w - 2 * kAlpha * v;
}

void Lower(JP2_LevelDescriptor *d, uint32_t rows) {
    d->pending = d->pending > rows ? d->pending - rows : 0;
}

// A depth of t <= 5 rows from position p, finished whole with mirrors at both ends.
void JP2_DWT_Inverse97Short(const Depth &z, uint64_t p, uint32_t t, bool first_even) {
    float *rows[kShortest];
    for (uint32_t i = 0; i < t; ++i) rows[i] = z.Read(p + i * z.m);
    for (uint32_t j = 0; j < z.d->width; ++j) {
        float v[kShortest];
        for (uint32_t i = 0; i < t; ++i) v[i] = rows[i][j * z.m];
        JP2_DWT_Inverse97Samples(v, 1, t, first_even);
        for (uint32_t i = 0; i < t; ++i) rows[i][j * z.m] = v[i];
    }
    z.d->pending = 0;
}

// Pipeline starts: even at q (6 rows read, 3 finished), odd at q (5 read, 2 finished), even
// after two lead-in rows at q (4 read, 1 finished).
void JP2_DWT_Inverse97StartEven(const Depth &z, uint64_t q) {
    float *r[6];
    for (uint32_t i = 0; i < 6; ++i) r[i] = z.Read(q + i * z.m);
    for (uint32_t j = 0; j < z.d->width; ++j) {
        const uint64_t c = j * z.m;
        State s = StartEven(r[0][c], r[1][c], r[2][c], r[3][c], &r[0][c]);
        Step(s, r[4][c], r[5][c], &r[1][c], &r[2][c]);
        z.Store(j, s);
    }
}

void JP2_DWT_Inverse97StartOdd(const Depth &z, uint64_t q) {
    float *r[5];
    for (uint32_t i = 0; i < 5; ++i) r[i] = z.Read(q + i * z.m);
    for (uint32_t j = 0; j < z.d->width; ++j) {
        const uint64_t c = j * z.m;
        const float v[5] = {r[0][c], r[1][c], r[2][c], r[3][c], r[4][c]};
        z.Store(j, StartOdd(v, &r[0][c], &r[1][c]));
    }
}

void JP2_DWT_Inverse97StartEvenLate(const Depth &z, uint64_t q) {
    float *r[4];
    for (uint32_t i = 0; i < 4; ++i) r[i] = z.Read(q + i * z.m);
    for (uint32_t j = 0; j < z.d->width; ++j) {
        const uint64_t c = j * z.m;
        z.Store(j, StartEven(r[0][c], r[1][c], r[2][c], r[3][c], &r[0][c]));
    }
}

// The steady step down every column of a depth, the rows (four different ones) at spacing m.
template <bool kUnitSpacing>
void SteadyColumns(const float *__restrict e, const float *__restrict o, float *__restrict lo,
                   float *__restrict le, float *__restrict s0, float *__restrict s1,
                   float *__restrict s2, float *__restrict s3, uint32_t width, uint64_t m) {
    for (uint32_t j = 0; j < width; ++j) {
        const uint64_t k = kUnitSpacing ? j : j * m;
        State s{s0[j], s1[j], s2[j], s3[j]};
        Step(s, e[k], o[k], &lo[k], &le[k]);
        s0[j] = s.s0;
        s1[j] = s.s1;
        s2[j] = s.s2;
        s3[j] = s.s3;
    }
}

// Reads rows c (even) and c + m (odd), finishes l = c - 3m and l + m.
void JP2_DWT_Inverse97Steady(const Depth &z, uint64_t c) {
    float *e = z.Read(c), *o = z.Read(c + z.m);
    float *lo = z.Row(c - 3 * z.m), *le = z.Row(c - 2 * z.m);
    if (z.m == 1) {
        SteadyColumns<true>(e, o, lo, le, z.Field(0), z.Field(1), z.Field(2), z.Field(3),
                            z.d->width, 1);
    } else {
        SteadyColumns<false>(e, o, lo, le, z.Field(0), z.Field(1), z.Field(2), z.Field(3),
                             z.d->width, z.m);
    }
    Lower(z.d, 2);
}

// Reads the last row c (even), finishes the four rows from c - 3m.
void JP2_DWT_Inverse97Edge(const Depth &z, uint64_t c) {
    float *e = z.Read(c);
    float *out[4];
    for (uint32_t i = 0; i < 4; ++i) out[i] = z.Row(c - (3 - i) * z.m);
    for (uint32_t j = 0; j < z.d->width; ++j) {
        const uint64_t k = j * z.m;
        float v[4];
        EndEven(z.Load(j), e[k], v);
        for (uint32_t i = 0; i < 4; ++i) out[i][k] = v[i];
    }
    z.d->pending = 0;
}

// The last row was odd and is read: finishes the three rows from l.
void End3(const Depth &z, uint64_t l) {
    float *out[3];
    for (uint32_t i = 0; i < 3; ++i) out[i] = z.Row(l + i * z.m);
    for (uint32_t j = 0; j < z.d->width; ++j) {
        const uint64_t k = j * z.m;
        float v[3];
        EndOdd(z.Load(j), v);
        for (uint32_t i = 0; i < 3; ++i) out[i][k] = v[i];
    }
    z.d->pending = 0;
}

// Starts the vertical pipeline of a depth at q, or finishes a short depth, after passing
// lead-in rows; lead = k - r rows before the first real one.
void JP2_DWT_Inverse97Dispatch(const Depth &z, uint64_t q) {
    JP2_LevelDescriptor *d = z.d;
    const uint32_t k = d->pending, r = d->rows;
    if (d->width == 0 || k == 0 || r == 0) return;
    if (k >= r + 3) {
        d->pending = k - 3;
        return;
    }
    const uint32_t lead = k - r;
    const uint64_t first = q + lead * z.m;
    if (k <= kShortest) {
        JP2_DWT_Inverse97Short(z, first, r, lead % 2 == 0);
        return;
    }
    if (lead == 0) JP2_DWT_Inverse97StartEven(z, first);
    if (lead == 1) JP2_DWT_Inverse97StartOdd(z, first);
    if (lead == 2) JP2_DWT_Inverse97StartEvenLate(z, first);
    d->pending = k - 3;
}

void SteadyDepth(const Depth &z, uint64_t c) {
    JP2_LevelDescriptor *d = z.d;
    const uint32_t k = d->pending, r = d->rows;
    if (d->width == 0 || k == 0) return;
    if (k >= r + 2) {
        d->pending = k - 2;
    } else if ((k == r || k == r + 1) && r > 0) {
        d->pending = k + 1;
        JP2_DWT_Inverse97Dispatch(z, c - 4 * z.m);
    } else if (k == 3) {
        End3(z, c - 3 * z.m);
    } else if (k == 4) {
        JP2_DWT_Inverse97Edge(z, c);
    } else {
        JP2_DWT_Inverse97Steady(z, c);
    }
}

void Run(const JP2_Synthesis97 &syn, float *states, uint32_t top, uint32_t mode, uint64_t c) {
    const uint64_t period = uint64_t(kStripsInRing) << syn.level_count;
    for (uint32_t n = top;; --n) {
        if (syn.level_count - n > syn.resolutions ||
            !JP2_DWT_DepthsPending(syn.levels, syn.level_count, syn.resolutions, n))
            return;
        const Depth z{&syn, &syn.levels[n], states, uint64_t(1) << n, period};
        if (mode == kJP2_Inverse97Start) {
            JP2_DWT_Inverse97Dispatch(z, c);
        } else {
            SteadyDepth(z, c);
            if (n > 0) Run(syn, states + 4 * uint64_t(z.d->width), n - 1, mode, c - 3 * z.m);
            c -= 2 * z.m;
        }
        states += 4 * uint64_t(z.d->width);
        if (n == 0) return;
    }
}

}  // namespace

namespace {

// The one-dimensional synthesis of n > kShortest samples in one pass: the column pipeline run
// along the samples, reading two ahead of the two it finishes, with the same operations per
// sample as the four lifting steps.
template <bool kUnitSpacing>
void PipelineSamples(float *x, uint64_t spacing, uint32_t n, bool first_even) {
    auto at = [&](uint64_t i) -> float & { return x[kUnitSpacing ? i : i * spacing]; };
    State s;
    uint64_t i;
    if (first_even) {
        s = StartEven(at(0), at(1), at(2), at(3), &at(0));
        i = 4;
    } else {
        const float v[5] = {at(0), at(1), at(2), at(3), at(4)};
        s = StartOdd(v, &at(0), &at(1));
        i = 5;
    }
    for (; i + 1 < n; i += 2) Step(s, at(i), at(i + 1), &at(i - 3), &at(i - 2));
    float out[4];
    if (i < n) {
        EndEven(s, at(i), out);
        for (uint64_t k = 0; k < 4; ++k) at(n - 4 + k) = out[k];
    } else {
        EndOdd(s, out);
        for (uint64_t k = 0; k < 3; ++k) at(n - 3 + k) = out[k];
    }
}

}  // namespace

void JP2_DWT_Inverse97Samples(float *x, uint64_t spacing, uint32_t n, bool first_even) {
    if (n > kShortest) {
        if (spacing == 1) {
            PipelineSamples<true>(x, 1, n, first_even);
        } else {
            PipelineSamples<false>(x, spacing, n, first_even);
        }
        return;
    }
    if (n == 0) return;
    if (n == 1) {
        if (!first_even) x[0] *= 0.5f;
        return;
    }
    const uint32_t even0 = first_even ? 0 : 1;
    for (uint64_t i = even0; i < n; i += 2) x[i * spacing] *= kK;
    for (uint64_t i = 1 - even0; i < n; i += 2) x[i * spacing] *= kInvK;
    // A neighbour beyond either end is the mirror of the one inside; the ends are taken apart
    // so that the inner loop has no test.
    auto lift = [&](uint64_t i, float c) {
        if (i == 0) {
            x[0] -= c * (x[spacing] + x[spacing]);
            i = 2;
        }
        for (; i + 1 < n; i += 2)
            x[i * spacing] -= c * (x[(i - 1) * spacing] + x[(i + 1) * spacing]);
        if (i < n) x[i * spacing] -= c * (x[(i - 1) * spacing] + x[(i - 1) * spacing]);
    };
    lift(even0, kDelta);
    lift(1 - even0, kGamma);
    lift(even0, kBeta);
    lift(1 - even0, kAlpha);
}

void JP2_DWT_Inverse97(const JP2_Synthesis97 &synthesis, uint32_t mode, uint64_t position) {
    Run(synthesis, synthesis.column_states, synthesis.level_count - 1, mode, position);
}
