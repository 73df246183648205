// Level n's samples sit in the ring rows and columns that are multiples of 2^n on the grid, so
// the levels transform in place and stay interleaved. Each level keeps, per column, the lifting
// state of its newest rows (t3, t1, t2, t0: the step-3 value of row 2m - 3, the step-1 value of
// row 2m - 1, the step-2 value of row 2m - 2 and the input of row 2m), so its vertical lifting
// is one streaming pass that outputs a row pair three rows behind the newest input.
#include "jp2/encoder/dwt97_forward.h"

#include <cstring>

#include "jp2/common/codec_memory.h"
#include "jp2/encoder/codeblock_feed.h"
#include "jp2/encoder/line_state_memory.h"

namespace {

// kA and kB are magnitudes, so steps 1 and 2 subtract them, while steps 3 and 4 add kC and kD. At
// the end even positions are scaled by kInvK and odd ones by kK.
constexpr float kA = kJP2_Lifting97[kJP2_Lift97AlphaAbs];
constexpr float kB = kJP2_Lifting97[kJP2_Lift97BetaAbs];
constexpr float kC = kJP2_Lifting97[kJP2_Lift97Gamma];
constexpr float kD = kJP2_Lifting97[kJP2_Lift97Delta];
constexpr float kK = kJP2_Lifting97[kJP2_Lift97K];
constexpr float kInvK = kJP2_Lifting97[kJP2_Lift97InvK];

// Floats of lifting state per column, and where the column states start in a line buffer.
constexpr uint32_t kStateFloats = 4;
// A level of width w takes 4w + 20 floats: with w = 5, the state of column 4 fills floats 36 to 39
// of 40.
constexpr uint32_t kColumnStates = 20;

// The first pair of a line that starts at an even position: inputs 0..4, outputs 0 and 1, state
// for 2m = 4.
inline void StartCore(float x0, float x1, float x2, float x3, float x4, float *o0, float *o1,
                      float *st) {
    // Position 0 has no left neighbour, so position 1 counts twice for it, as s1a in step 2 and as
    // s3a in step 4.
    const float s1a = x1 - kA * (x0 + x2);
    const float s1b = x3 - kA * (x2 + x4);
    const float s2a = x0 - kB * (s1a + s1a);
    const float s2b = x2 - kB * (s1a + s1b);
    const float s3a = s1a + kC * (s2a + s2b);
    *o0 = (s2a + kD * (s3a + s3a)) * kInvK;
    *o1 = kK * s3a;
    st[0] = s3a;
    st[1] = s1b;
    st[2] = s2b;
    st[3] = x4;
}

// The first pair of a line that starts at an odd position 1: inputs 1..4, output 1, state for
// 2m = 4.
inline void StartOddCore(float x1, float x2, float x3, float x4, float *o1, float *st) {
    // Position 0 does not exist here: x2 mirrors onto it in step 1 and s2b in step 3, and there is
    // no even output.
    const float s1a = x1 - kA * (x2 + x2);
    const float s1b = x3 - kA * (x2 + x4);
    const float s2b = x2 - kB * (s1a + s1b);
    const float s3a = s1a + kC * (s2b + s2b);
    *o1 = kK * s3a;
    st[0] = s3a;
    st[1] = s1b;
    st[2] = s2b;
    st[3] = x4;
}

// Inputs 2m + 1 and 2m + 2; outputs 2m - 2 and 2m - 1.
inline void SteadyCore(float *st, float x1, float x2, float *o0, float *o1) {
    // Each line advances a different position by one step: h1 is step 1 at 2m + 1, l1 step 2 at
    // 2m, h3 step 3 at 2m - 1 and out0 step 4 at 2m - 2. With 2m = 4, inputs 5 and 6 finish
    // outputs 2 and 3.
    const float h1 = x1 - kA * (st[3] + x2);
    const float l1 = st[3] - kB * (st[1] + h1);
    const float h3 = st[1] + kC * (st[2] + l1);
    const float out0 = (st[2] + kD * (st[0] + h3)) * kInvK;
    const float out1 = kK * h3;
    // The old state has been used up by now; the new one stands for 2m + 2.
    st[0] = h3;
    st[1] = h1;
    st[2] = l1;
    st[3] = x2;
    *o0 = out0;
    *o1 = out1;
}

// r must be at least first_row, since the subtraction is unsigned. In a ring of 16 rows from row
// 0, row 18 replaces row 2; with height 5 and phase 3, rows 3 to 7 fill ring rows 0 to 4.
float *RingRow(const JP2_LineState97 *ls, uint64_t r) {
    return ls->ring + ((r - ls->first_row) % ls->ring_rows) * ls->row_stride;
}

// The level's first sample in strip-relative row r.
float *LevelRow(const JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t r) {
    return RingRow(ls, r) + d->column_offset;
}

float *ColumnState(const JP2_LevelDescriptor *d, uint64_t j) {
    return d->line_buffer + kColumnStates + kStateFloats * j;
}

// The horizontal lifting of one output row of a level.
void LiftRow(const JP2_LevelDescriptor *d, float *x) {
    const uint32_t w = d->width;
    const uint64_t s = d->spacing;
    const bool odd = (d->flags & kJP2_FirstColumnEven) == 0;
    // An even line of four samples has no position 4 for StartCore to read; from five samples on,
    // both starts have all their inputs.
    if (w <= 4) {
        JP2_DWT_Lift97Short(x, w, s, odd);
        return;
    }
    // Position p of the line is sample p - p0.
    const uint64_t p0 = odd ? 1 : 0, last = p0 + w - 1;
    // p must not be below p0, or the unsigned index wraps. The cores take samples by value, which
    // lets their outputs overwrite the same line.
    auto at = [&](uint64_t p) -> float & { return x[(p - p0) * s]; };
    float st[kStateFloats];
    if (!odd)
        StartCore(at(0), at(1), at(2), at(3), at(4), &at(0), &at(1), st);
    else
        StartOddCore(at(1), at(2), at(3), at(4), &at(1), st);
    uint64_t m2 = 4;
    // Width 8 from an even start has last = 7: the start writes 0 and 1, one turn here reads 5 and
    // 6 and writes 2 and 3, and the end takes sample 7 and writes 4 to 7.
    for (; m2 + 2 <= last; m2 += 2)
        SteadyCore(st, at(m2 + 1), at(m2 + 2), &at(m2 - 2), &at(m2 - 1));
    if (last == m2 + 1)
        JP2_DWT_Forward97ColumnStep(at(m2 + 1), st, &at(m2 - 2), &at(m2 - 1), &at(m2), &at(m2 + 1));
    else
        JP2_DWT_Forward97ColumnEnd(st, &at(m2 - 2), &at(m2 - 1), &at(m2));
}

// Runs once the columns of these rows are final. The next coarser level then reads its input from
// the even rows and columns left in the ring.
void LiftRows(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        LiftRow(d, LevelRow(ls, d, first + i * uint64_t(d->spacing)));
}

// A whole level of one to four rows starting at row `first`: columns, then rows.
void ShortColumns(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t first, uint32_t count,
                  bool first_odd) {
    float *rows[4];
    for (uint32_t i = 0; i < count; ++i)
        rows[i] = LevelRow(ls, d, first + i * uint64_t(d->spacing));
    // Each column is gathered here so that the short lifting runs with step 1; count must not
    // exceed 4.
    float v[4];
    for (uint64_t j = 0, k = 0; j < d->width; ++j, k += d->spacing) {
        for (uint32_t i = 0; i < count; ++i) v[i] = rows[i][k];
        JP2_DWT_Lift97Short(v, count, 1, first_odd);
        for (uint32_t i = 0; i < count; ++i) rows[i][k] = v[i];
    }
    LiftRows(ls, d, first, count);
}

// One step: odd (or even) positions of the line get c times the sum of their neighbours, the
// mirror image standing in for a neighbour beyond an end.
void LiftStep(float *x, uint32_t n, uint64_t step, uint32_t parity, float c) {
    // Needs n of at least 2, as an end sample counts its only neighbour twice. One parity is
    // written and the other read, so the order within a step does not matter. With n = 3 and
    // parity 0, x[0] and x[2] each gain 2c times x[1].
    for (uint32_t k = parity; k < n; k += 2) {
        const float left = k > 0 ? x[(k - 1) * step] : x[(k + 1) * step];
        const float right = k + 1 < n ? x[(k + 1) * step] : x[(k - 1) * step];
        x[k * step] = x[k * step] + c * (left + right);
    }
}

// Hands the rows skip .. rows - 1 of strip k to the scatter; they follow each other in the ring.
int32_t HandOver(JP2_Compressor *c, uint32_t tile, uint32_t component, JP2_LineState97 *ls,
                 uint32_t k, uint32_t rows, uint32_t skip) {
    // The rows do not wrap: the ring holds four whole strips, or its row 0 is the first row handed
    // over.
    const float *first = RingRow(ls, uint64_t(k) * ls->strip_rows + skip);
    return JP2_DWT_ScatterFloat(c, first, tile, component, k, rows, skip);
}

// The passes and hand-overs after the tile-component's last row.
int32_t FinishPush(JP2_Compressor *c, uint32_t tile, uint32_t component, JP2_LineState97 *ls,
                   uint32_t height) {
    const uint32_t L = ls->levels;
    const uint64_t B = ls->strip_rows;
    // strip_index is already past the strip of the last push. With 2^L = 4 and height + phase =
    // 18, k is 2: the passes at rows 8 and 12 complete strips 2 and 3 and the two rows of strip 4.
    const uint32_t k = ls->strip_index;
    JP2_DWT_Forward97(ls, L, kJP2_PassMiddle, k * B);
    ++ls->strip_index;
    JP2_DWT_Forward97(ls, L, kJP2_PassLast, (k + 1) * B);
    int32_t rc = 0;
    // While the first four strips fill, rows_in_strip starts at phase and is not reset, so
    // equality means that the whole tile-component is still in the ring and none of it was handed
    // over. It goes out as one strip 0, less the phase rows above it.
    if (uint64_t(ls->rows_in_strip) == uint64_t(height) + ls->phase) {
        ls->strip_index = 0;
        rc = HandOver(c, tile, component, ls, 0, ls->rows_in_strip, ls->phase);
    } else {
        // Strips go out in ascending order and only the last can be short. An error skips the rest
        // and the resets below.
        rc = HandOver(c, tile, component, ls, k, ls->strip_rows, 0);
        if (rc == 0) rc = HandOver(c, tile, component, ls, k + 1, ls->strip_rows, 0);
        if (rc == 0) rc = HandOver(c, tile, component, ls, k + 2, ls->rows_in_strip, 0);
    }
    if (rc != 0) return rc;
    // With stage 0, a nonzero strip_done makes the next push count from phase again.
    ls->strip_done = 2;
    ls->stage = 0;
    ls->rows_pushed = 0;
    return 0;
}

void CarveLines97(JP2_Carver *carver, uint64_t words, uint64_t ring, uint32_t L,
                  JP2_LineState97 **state, float **levels, float **ring_rows,
                  JP2_LevelDescriptor **descriptors) {
    *state = carver->Take<JP2_LineState97>(1);
    *levels = carver->Take<float>(words);
    *ring_rows = carver->Take<float>(ring > 0 ? ring : 1);
    *descriptors = carver->Take<JP2_LevelDescriptor>(uint64_t(L) + 1);
}

}  // namespace

// Index parity stands for position parity: with first_odd, index 0 is an odd position. The four
// steps must run in this order, since each reads what the one before wrote.
void JP2_DWT_Lift97Short(float *x, uint32_t n, uint64_t step, bool first_odd) {
    if (n == 0) return;
    // A lone sample has no neighbour to mirror and is not scaled: at an even position it stays, at
    // an odd one it doubles.
    if (n == 1) {
        if (first_odd) x[0] = x[0] + x[0];
        return;
    }
    const uint32_t odd = first_odd ? 0 : 1, even = 1 - odd;
    LiftStep(x, n, step, odd, -kA);
    LiftStep(x, n, step, even, -kB);
    LiftStep(x, n, step, odd, kC);
    LiftStep(x, n, step, even, kD);
    for (uint32_t k = 0; k < n; ++k)
        x[k * step] = ((k & 1) == odd) ? kK * x[k * step] : x[k * step] * kInvK;
}

void JP2_DWT_Forward97ColumnStep(float x, const float *st, float *o0, float *o1, float *o2,
                                 float *o3) {
    // x is the last sample, at 2m + 1, so position 2m stands in for 2m + 2: st[3] counts twice in
    // step 1 and l1 in step 3. With 2m = 6 the outputs are 4 to 7.
    const float h1 = x - kA * (st[3] + st[3]);
    const float l1 = st[3] - kB * (st[1] + h1);
    const float h3 = st[1] + kC * (st[2] + l1);
    const float s3 = h1 + kC * (l1 + l1);
    *o0 = (st[2] + kD * (st[0] + h3)) * kInvK;
    *o1 = kK * h3;
    *o2 = (l1 + kD * (h3 + s3)) * kInvK;
    *o3 = kK * s3;
}

void JP2_DWT_Forward97ColumnEnd(const float *st, float *o0, float *o1, float *o2) {
    // Position 2m is the last, so 2m - 1 stands in for 2m + 1: st[1] counts twice in step 2 and h3
    // in step 4.
    const float l1 = st[3] - kB * (st[1] + st[1]);
    const float h3 = st[1] + kC * (st[2] + l1);
    *o0 = (st[2] + kD * (st[0] + h3)) * kInvK;
    *o1 = kK * h3;
    *o2 = (l1 + kD * (h3 + h3)) * kInvK;
}

// Vertical lifting leaves a single row at an even position unchanged, so only the horizontal part
// runs.
void JP2_DWT_Forward97OneRow(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t,
                             uint64_t out) {
    LiftRows(ls, d, out, 1);
}
void JP2_DWT_Forward97OneRowOdd(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t,
                                uint64_t out) {
    ShortColumns(ls, d, out, 1, true);
}
// The short kernels have the whole level in the ring and work in place, so the input row, equal to
// out, is not used.
void JP2_DWT_Forward97TwoRows(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t,
                              uint64_t out) {
    ShortColumns(ls, d, out, 2, false);
}
void JP2_DWT_Forward97TwoRowsOdd(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t,
                                 uint64_t out) {
    ShortColumns(ls, d, out, 2, true);
}
void JP2_DWT_Forward97ThreeRows(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t,
                                uint64_t out) {
    ShortColumns(ls, d, out, 3, false);
}
void JP2_DWT_Forward97ThreeRowsOdd(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t,
                                   uint64_t out) {
    ShortColumns(ls, d, out, 3, true);
}
// There is no odd counterpart: four rows from an odd position are enough for
// JP2_DWT_Forward97StartOdd, and JP2_DWT_Forward97EndThree then writes the other three.
void JP2_DWT_Forward97FourRows(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t,
                               uint64_t out) {
    ShortColumns(ls, d, out, 4, false);
}

void JP2_DWT_Forward97Start(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t in,
                            uint64_t out) {
    const uint64_t s = d->spacing;
    const float *x[5];
    for (uint64_t i = 0; i < 5; ++i) x[i] = LevelRow(ls, d, in + i * s);
    // The outputs overwrite the first two input rows, which works because StartCore gets each
    // column by value. What later rows need of them stays in the column state.
    float *o0 = LevelRow(ls, d, out), *o1 = LevelRow(ls, d, out + s);
    for (uint64_t j = 0, k = 0; j < d->width; ++j, k += s) {
        float a = 0, b = 0;
        StartCore(x[0][k], x[1][k], x[2][k], x[3][k], x[4][k], &a, &b, ColumnState(d, j));
        o0[k] = a;
        o1[k] = b;
    }
    LiftRows(ls, d, out, 2);
}

// Only one row comes out, as the even row of this pair lies above the tile-component. The
// dispatcher still takes two off pending, which counts that row too.
void JP2_DWT_Forward97StartOdd(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t in,
                               uint64_t out) {
    const uint64_t s = d->spacing;
    const float *x[4];
    for (uint64_t i = 0; i < 4; ++i) x[i] = LevelRow(ls, d, in + i * s);
    float *o1 = LevelRow(ls, d, out);
    for (uint64_t j = 0, k = 0; j < d->width; ++j, k += s) {
        float b = 0;
        StartOddCore(x[0][k], x[1][k], x[2][k], x[3][k], &b, ColumnState(d, j));
        o1[k] = b;
    }
    LiftRows(ls, d, out, 1);
}

// The input lies three level rows below the output, so the rows overwritten have been consumed
// before. With spacing 2 and out = 8, rows 14 and 16 go in and rows 8 and 10 come out.
void JP2_DWT_Forward97Steady(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t in,
                             uint64_t out) {
    const uint64_t s = d->spacing;
    const float *x1 = LevelRow(ls, d, in), *x2 = LevelRow(ls, d, in + s);
    float *o0 = LevelRow(ls, d, out), *o1 = LevelRow(ls, d, out + s);
    for (uint64_t j = 0, k = 0; j < d->width; ++j, k += s)
        SteadyCore(ColumnState(d, j), x1[k], x2[k], &o0[k], &o1[k]);
    LiftRows(ls, d, out, 2);
}

void JP2_DWT_Forward97EndFour(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t in,
                              uint64_t out) {
    const uint64_t s = d->spacing;
    // This is also the fourth output row; each sample is passed by value before it is overwritten.
    const float *x = LevelRow(ls, d, in);
    float *o[4];
    for (uint64_t i = 0; i < 4; ++i) o[i] = LevelRow(ls, d, out + i * s);
    for (uint64_t j = 0, k = 0; j < d->width; ++j, k += s)
        JP2_DWT_Forward97ColumnStep(x[k], ColumnState(d, j), &o[0][k], &o[1][k], &o[2][k],
                                    &o[3][k]);
    LiftRows(ls, d, out, 4);
}

// Needs no input row, because the level's last row is already in the state as t0.
void JP2_DWT_Forward97EndThree(JP2_LineState97 *ls, const JP2_LevelDescriptor *d, uint64_t out) {
    const uint64_t s = d->spacing;
    float *o[3];
    for (uint64_t i = 0; i < 3; ++i) o[i] = LevelRow(ls, d, out + i * s);
    for (uint64_t j = 0, k = 0; j < d->width; ++j, k += s)
        JP2_DWT_Forward97ColumnEnd(ColumnState(d, j), &o[0][k], &o[1][k], &o[2][k]);
    LiftRows(ls, d, out, 3);
}

// pending counts the level's rows from out to its end, including those above the tile-component.
// When a level begins it equals rows for an even first row and rows + 1 for an odd one.
void JP2_DWT_Forward97Dispatch(JP2_LineState97 *ls, uint32_t a, uint64_t in, uint64_t out) {
    JP2_LevelDescriptor *d = &ls->descriptors[a - 1];
    if (d->width == 0) return;
    const uint64_t s = d->spacing;
    const uint32_t h = d->rows;
    uint32_t &c = d->pending;
    // Both rows of the pair lie above the tile-component.
    if (uint64_t(c) >= uint64_t(h) + 2) {
        c -= 2;
        return;
    }
    switch (c) {
        case 0:
            return;
        case 1:
            JP2_DWT_Forward97OneRow(ls, d, in, out);
            break;
        // Two pending with h = 1 means a single row at an odd position: the pair's first row does
        // not exist, so the kernel starts one spacing further on. Cases 3 and 4 follow the same
        // rule.
        case 2:
            if (h == 2)
                JP2_DWT_Forward97TwoRows(ls, d, in, out);
            else
                JP2_DWT_Forward97OneRowOdd(ls, d, in + s, out + s);
            break;
        case 3:
            if (h == 3)
                JP2_DWT_Forward97ThreeRows(ls, d, in, out);
            else
                JP2_DWT_Forward97TwoRowsOdd(ls, d, in + s, out + s);
            break;
        case 4:
            if (h == 4)
                JP2_DWT_Forward97FourRows(ls, d, in, out);
            else
                JP2_DWT_Forward97ThreeRowsOdd(ls, d, in + s, out + s);
            break;
        // With five pending, an odd start still has the four rows it reads. At least three stay
        // pending, which the end kernels rely on.
        default:
            if (d->flags & kJP2_FirstRowEven)
                JP2_DWT_Forward97Start(ls, d, in, out);
            else
                JP2_DWT_Forward97StartOdd(ls, d, in + s, out + s);
            c -= 2;
            return;
    }
    c = 0;
}

void JP2_DWT_Forward97DispatchNext(JP2_LineState97 *ls, uint32_t a, uint64_t in, uint64_t out) {
    JP2_LevelDescriptor *d = &ls->descriptors[a - 1];
    if (d->width == 0) return;
    const uint64_t s = d->spacing;
    const uint32_t h = d->rows;
    uint32_t &c = d->pending;
    if (uint64_t(c) >= uint64_t(h) + 2) {
        c -= 2;
        return;
    }
    // No row of this level has been output yet, so it starts now. in - 3s equals out, and a start
    // reads up to out + 4s, the same newest row as a steady step.
    if (h > 0 && (c == h || c == h + 1)) {
        JP2_DWT_Forward97Dispatch(ls, a, in - 3 * s, out);
        return;
    }
    if (c == 0) return;
    // A started level has at least three rows pending. Seven, for example, go 7, 5, 3: two steady
    // steps, then the end for three.
    if (c == 3) {
        JP2_DWT_Forward97EndThree(ls, d, out);
        c = 0;
    } else if (c == 4) {
        JP2_DWT_Forward97EndFour(ls, d, in, out);
        c = 0;
    } else {
        JP2_DWT_Forward97Steady(ls, d, in, out);
        c -= 2;
    }
}

// Step a reads the rows that are multiples of d. These are the even outputs of step a - 1, whose
// pass at base x writes rows x and x + d / 2, so each input row takes one finer pass at that row.
void JP2_DWT_Forward97(JP2_LineState97 *ls, uint32_t a, int32_t kind, uint64_t b) {
    const uint64_t d = uint64_t(1) << (a - 1);
    const uint64_t e = b + 3 * d;
    if (kind == kJP2_PassFirst) {
        if (a > 1) {
            JP2_DWT_Forward97(ls, a - 1, kJP2_PassFirst, b);
            // A start reads five rows, b to b + 4d, and these passes supply the last four. Through
            // all levels, step L at base 0 reads down to row 4(2^L - 1), which is 12 for L = 2 and
            // so within the first four strips.
            for (uint64_t i = 1; i <= 4; ++i)
                JP2_DWT_Forward97(ls, a - 1, kJP2_PassMiddle, b + i * d);
        }
        JP2_DWT_Forward97Dispatch(ls, a, b, b);
    } else if (kind == kJP2_PassMiddle) {
        if (a > 1) {
            // A steady step reads two new rows, e and e + d.
            JP2_DWT_Forward97(ls, a - 1, kJP2_PassMiddle, e);
            JP2_DWT_Forward97(ls, a - 1, kJP2_PassMiddle, e + d);
        }
        JP2_DWT_Forward97DispatchNext(ls, a, e, b);
    } else if (kind == kJP2_PassLast) {
        // One finer pass is enough here: the end for four rows reads only row e, the end for three
        // reads none.
        if (a > 1) JP2_DWT_Forward97(ls, a - 1, kJP2_PassLast, e);
        JP2_DWT_Forward97DispatchNext(ls, a, e, b);
    }
}

int32_t JP2_DWT_AllocLines97(JP2_Compressor *compressor, uint32_t tile, uint32_t component) {
    JP2_TileComponent *tc = &compressor->image->tiles[tile].components[component];
    const uint32_t W = tc->width, L = tc->levels;
    const uint64_t B = uint64_t(1) << L;
    const uint32_t phase = uint32_t(tc->tcy0 & (B - 1));
    const uint64_t E = uint64_t(tc->height) + phase;
    // A tile-component that ends inside its first four strips is handed over only after its
    // last row: the ring then holds its rows alone, without the rows above it.
    const bool whole = E <= 4 * B;
    // With L = 2 and phase 3, height 12 gives E = 15 and a ring of 12 rows, while height 14 gives
    // E = 17 and a ring of 16.
    const uint64_t ring_rows = whole ? (tc->height > 0 ? tc->height : 1) : 4 * B;
    const uint64_t words = JP2_DWT_LevelBufferSize97(W, L);
    JP2_LineState97 *ls = nullptr;
    float *levels = nullptr, *ring = nullptr;
    JP2_LevelDescriptor *desc = nullptr;
    void *block = nullptr;
    const int32_t rc = JP2_LineState_Carve(compressor, &block, [&](JP2_Carver *carver) {
        CarveLines97(carver, words, ring_rows * W, L, &ls, &levels, &ring, &desc);
    });
    if (rc != 0) return rc;
    ls->block = block;
    ls->level_buffer_words = uint32_t(words);
    ls->strip_samples = uint64_t(W) * B > 0 ? uint64_t(W) * B : 1;
    ls->strip_rows = uint32_t(B);
    ls->ring = ring;
    ls->level_buffers = levels;
    ls->phase = phase;
    ls->row_stride = W;
    ls->ring_rows = uint32_t(ring_rows);
    ls->first_row = whole ? phase : 0;
    ls->descriptors = desc;
    ls->levels = L;
    // Must come before the loop, which reads each level's width to place its line buffer.
    JP2_DWT_LevelDescriptors(W, tc->height, tc->tcx0, tc->tcy0, L, desc);
    float *next = levels;
    for (uint32_t n = L; n-- > 0;) {
        const uint32_t spacing = uint32_t(1) << n;
        desc[n].spacing = spacing;
        // The distance to the first column on a multiple of spacing: tcx0 = 5 with spacing 4 gives
        // 3, which is column 8.
        desc[n].column_offset = (spacing - tc->tcx0 % spacing) % spacing;
        desc[n].line_buffer = next;
        next += 4 * (uint64_t(desc[n].width) + 5);
    }
    tc->lines97 = ls;
    return 0;
}

int32_t JP2_DWT_FreeLines97(JP2_Compressor *compressor, uint32_t tile, uint32_t component) {
    return JP2_LineState_Free(compressor,
                              compressor->image->tiles[tile].components[component].lines97);
}

// The caller fills this row before JP2_DWT_PushLine97 counts it, since the count moves the result
// on to the next row.
float *JP2_DWT_CurrentRow97(const JP2_LineState97 *ls) {
    return RingRow(ls, uint64_t(ls->rows_pushed) + ls->phase);
}

int32_t JP2_DWT_PushLine97(JP2_Compressor *compressor, uint32_t tile, uint32_t component) {
    JP2_TileComponent *tc = &compressor->image->tiles[tile].components[component];
    JP2_LineState97 *ls = tc->lines97;
    if (!ls || ls->levels == 0) return JP2_ERR_INTERNAL;
    if (ls->rows_in_strip == 0 || ls->strip_done != 0) {
        // Starting at phase treats the rows above the tile-component as received, which keeps
        // strips aligned to the grid.
        if (ls->stage == 0) {
            ls->rows_pushed = 0;
            ls->rows_in_strip = ls->phase;
        } else {
            ls->rows_in_strip = 0;
        }
    }
    ls->strip_done = 0;
    const uint32_t L = ls->levels, B = ls->strip_rows, height = tc->height;
    // A pass reads into the third strip after its own, so the first waits for four strips and each
    // later one for one more. With 2^L = 4 and phase 1 that is after 15 rows, then every 4.
    const uint64_t complete_at = ls->stage == 0 ? 4 * uint64_t(B) : B;
    ++ls->rows_in_strip;
    ++ls->rows_pushed;
    if (ls->rows_in_strip < complete_at && ls->rows_pushed < height) return 0;
    int32_t rc = 0;
    if (ls->stage == 0) {
        JP2_DWT_Forward97(ls, L, kJP2_PassFirst, 0);
        ls->strip_done = 1;
        ls->stage = 1;
        // If the last row is already in, FinishPush hands over everything at once instead.
        if (ls->rows_pushed < height)
            rc = HandOver(compressor, tile, component, ls, 0, B, ls->phase);
        ++ls->strip_index;
    } else {
        const uint32_t k = ls->strip_index;
        // Strip k must go out before the next push, whose row can land on the strip's first ring
        // row.
        JP2_DWT_Forward97(ls, L, kJP2_PassMiddle, uint64_t(k) * B);
        ls->strip_done = 1;
        rc = HandOver(compressor, tile, component, ls, k, B, 0);
        ++ls->strip_index;
    }
    if (rc != 0) return rc;
    if (ls->rows_pushed == height) return FinishPush(compressor, tile, component, ls, height);
    return 0;
}
