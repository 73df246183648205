// A double-precision model of the raster scaler, shared by the scaler's own test and the page
// rendering tests that compose layers the way the renderer scales them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "jpm_codes.h"

namespace sbtest {

// A model of the scaled, rotated image with the same phases: the source in the unrotated frame
// of the output (frame X runs along the fetched lines, frame Y down the walk), and each position
// X standing for unit position (l X + h) / p, whose next unit gets the weight (P - k) / P with k
// the phase shifted down to the table count. The lines of the walk hold bytes, so the model
// makes them as integers the way the weights define them (boxes averaged with integer
// quotients, d x (P - k) / P rounded toward zero across); only the interpolation between lines
// is done in double precision, so every output sample lies within 1 of the model.
struct Model {
    int type;  // 20, 30 or 40
    int64_t w, h;
    const std::vector<uint8_t> *px;
    int rotation;
    int64_t m, l, o, p, P, shift;
    int64_t Wf, Hf, SW, SH, boxes_across, box_lines;

    Model(int type_, uint32_t w_, uint32_t h_, const std::vector<uint8_t> &pixels, int rot,
          uint32_t num, uint32_t den)
        : type(type_), w(w_), h(h_), px(&pixels), rotation(rot) {
        const uint32_t g = std::gcd(num, den);
        m = num / g, l = den / g;
        o = m < l ? l / m : 1;
        p = m * o;
        int64_t pp = p, q = l;
        shift = 0;
        while (pp > 64 && q > 0) pp >>= 1, q >>= 1, ++shift;
        while (pp > 256) pp >>= 1, ++shift;
        P = pp;
        const bool turned = rot == 1 || rot == 3;
        Wf = turned ? h : w;
        Hf = turned ? w : h;
        SW = m * Wf / l;
        SH = m * Hf / l;
        boxes_across = (Wf + o - 1) / o;
        box_lines = (Hf + o - 1) / o;
    }
    int channels() const { return type == JPM_COLOR_SRGB ? 3 : 1; }
    bool reducing() const { return m < l; }

    // Channel c of frame pixel (u, v), both clamped to the frame.
    int64_t Frame(int64_t u, int64_t v, int c) const {
        u = std::clamp<int64_t>(u, 0, Wf - 1);
        v = std::clamp<int64_t>(v, 0, Hf - 1);
        const bool turned = rotation == 1 || rotation == 3;
        const int64_t x = turned ? v : u, y = turned ? u : v;
        if (type == JPM_COLOR_BITONAL) {
            const int64_t stride = (w + 7) / 8;
            return ((*px)[size_t(y * stride + x / 8)] >> (7 - x % 8)) & 1 ? 255 : 0;
        }
        return (*px)[size_t((y * w + x) * channels() + c)];
    }
    // A unit across source line v: the frame pixel, or the integer mean of box i (the last box
    // holds the pixels that remain; a box before the first repeats pixel 0).
    int64_t Unit(int64_t i, int64_t v, int c) const {
        if (!reducing()) return Frame(i, v, c);
        i = std::min(i, boxes_across - 1);
        if (i < 0) return Frame(0, v, c);
        const int64_t n = std::min(o, Wf - o * i);
        int64_t sum = 0;
        for (int64_t u = o * i; u < o * i + n; ++u) sum += Frame(u, v, c);
        return sum / n;
    }
    // Unit and table index of frame position X; the weight of the next unit is (P - k) / P.
    // Upward walks take k from the remainder itself.
    void Split(int64_t X, bool upward, int64_t *unit, int64_t *k) const {
        const int64_t hoff = int64_t(std::floor((double(l) - double(p)) / 2));
        const int64_t a = l * X + hoff;
        const int64_t q = int64_t(std::floor(double(a) / double(p)));
        const int64_t r = a - q * p;
        *unit = q;
        *k = upward ? P - (r >> shift) : (p - r) >> shift;
    }
    int64_t Across(int64_t X, int64_t v, int c) const {
        int64_t u, k;
        Split(X, false, &u, &k);
        const int64_t a = Unit(u, v, c), b = Unit(u + 1, v, c);
        return a + (b - a) * (P - k) / P;
    }
    // Line j of the walk: a source line, or box line j (the integer mean of its source lines).
    // A line before the first is source line 0; one past the last repeats the last line.
    int64_t Line(int64_t X, int64_t j, int c) const {
        if (!reducing()) return Across(X, j, c);
        j = std::min(j, box_lines - 1);
        int64_t first = o * std::max<int64_t>(j, 0), n = std::min(o, Hf - first);
        if (j < 0) first = 0, n = 1;
        int64_t sum = 0;
        for (int64_t v = first; v < first + n; ++v) sum += Across(X, v, c);
        return sum / n;
    }
    // Between lines the walk interpolates line V and the one below; at the last line the one
    // below is the line itself, and above the first the walk repeats the first.
    double Value(int64_t x, int64_t y, int c) const {
        const int64_t X = (rotation == 1 || rotation == 2) ? SW - 1 - x : x;
        const int64_t Y = rotation >= 2 ? SH - 1 - y : y;
        if (m == l) return double(Frame(X, Y, c));
        const bool upward = rotation >= 2;
        const int64_t last = reducing() ? box_lines - 1 : Hf - 1;
        int64_t v, k;
        Split(Y, upward, &v, &k);
        if (!upward) v = std::min(v, last);
        if (upward && v < 0) v = -1;
        const double a = upward && v < 0 ? double(Line(X, 0, c)) : double(Line(X, v, c));
        const double b = v + 1 > last || (upward && v < 0) ? a : double(Line(X, v + 1, c));
        return a + (b - a) * double(P - k) / double(P);
    }
};

}  // namespace sbtest
