// Full-frame forward wavelet transforms written straight from ISO/IEC 15444-1 Annex F (2D_SD with
// periodic symmetric extension), as the oracle for the line-based transforms, and a reader that
// maps each code-block sample back to its grid position in the interleaved result.
#pragma once

#include <cstdint>
#include <vector>

#include "jp2/common/coding_tree.h"

namespace jp2ref {

// A tile-component on its sample grid: rows of width samples, the first at (x0, y0).
template <typename T>
struct Plane {
    uint32_t x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<T> v;
    T &at(uint64_t x, uint64_t y) { return v[(y - y0) * width + (x - x0)]; }
    const T &at(uint64_t x, uint64_t y) const { return v[(y - y0) * width + (x - x0)]; }
};

// Index of the periodic symmetric extension of the signal i0 .. i1 - 1 at i (F.3.7).
inline int64_t Pse(int64_t i, int64_t i0, int64_t i1) {
    if (i1 - i0 == 1) return i0;
    const int64_t period = 2 * (i1 - i0 - 1);
    const int64_t m = ((i - i0) % period + period) % period;
    return i0 + (m < period - m ? m : period - m);
}

inline int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// 1D_SD with the reversible filter: x holds the samples of positions i0 .. i0 + n - 1.
inline void Sd53(std::vector<int64_t> &x, int64_t i0) {
    const int64_t n = int64_t(x.size()), i1 = i0 + n;
    if (n == 1) {
        if (i0 & 1) x[0] *= 2;
        return;
    }
    constexpr int64_t kExt = 2;
    std::vector<int64_t> e(size_t(n + 2 * kExt));
    for (int64_t i = i0 - kExt; i < i1 + kExt; ++i)
        e[size_t(i - i0 + kExt)] = x[size_t(Pse(i, i0, i1) - i0)];
    auto E = [&](int64_t i) -> int64_t & { return e[size_t(i - i0 + kExt)]; };
    for (int64_t i = i0 - 1; i < i1 + 1; ++i)
        if (i & 1) E(i) = E(i) - FloorDiv(E(i - 1) + E(i + 1), 2);
    for (int64_t i = i0; i < i1; ++i)
        if (!(i & 1)) E(i) = E(i) + FloorDiv(E(i - 1) + E(i + 1) + 2, 4);
    for (int64_t i = i0; i < i1; ++i) x[size_t(i - i0)] = E(i);
}

// 1D_SD with the irreversible filter in float32.
inline void Sd97(std::vector<float> &x, int64_t i0) {
    const int64_t n = int64_t(x.size()), i1 = i0 + n;
    if (n == 1) {
        if (i0 & 1) x[0] *= 2;
        return;
    }
    const float alpha = -1.586134342f, beta = -0.052980118f, gamma = 0.882911075f,
                delta = 0.443506852f, K = 1.230174105f, invK = 1.0f / 1.230174105f;
    constexpr int64_t kExt = 4;
    std::vector<float> e(size_t(n + 2 * kExt));
    for (int64_t i = i0 - kExt; i < i1 + kExt; ++i)
        e[size_t(i - i0 + kExt)] = x[size_t(Pse(i, i0, i1) - i0)];
    auto E = [&](int64_t i) -> float & { return e[size_t(i - i0 + kExt)]; };
    auto step = [&](int64_t from, int64_t to, int parity, float c) {
        for (int64_t i = from; i < to; ++i)
            if ((i & 1) == parity) E(i) = E(i) + c * (E(i - 1) + E(i + 1));
    };
    step(i0 - 3, i1 + 3, 1, alpha);
    step(i0 - 2, i1 + 2, 0, beta);
    step(i0 - 1, i1 + 1, 1, gamma);
    step(i0, i1, 0, delta);
    for (int64_t i = i0; i < i1; ++i) x[size_t(i - i0)] = (i & 1) ? K * E(i) : invK * E(i);
}

// 2D_SD over L levels in place, keeping every coefficient at its grid position.
template <typename T, typename Sd>
void Forward2D(Plane<T> &p, uint32_t L, Sd sd) {
    const uint64_t x1 = uint64_t(p.x0) + p.width, y1 = uint64_t(p.y0) + p.height;
    for (uint32_t d = 1; d <= L; ++d) {
        const uint64_t s = uint64_t(1) << (d - 1);
        const uint64_t i0x = (p.x0 + s - 1) / s, i1x = (x1 + s - 1) / s;
        const uint64_t i0y = (p.y0 + s - 1) / s, i1y = (y1 + s - 1) / s;
        if (i1x <= i0x || i1y <= i0y) return;
        using V = std::conditional_t<std::is_integral_v<T>, int64_t, float>;
        std::vector<V> line;
        for (uint64_t i = i0x; i < i1x; ++i) {
            line.clear();
            for (uint64_t k = i0y; k < i1y; ++k) line.push_back(V(p.at(i * s, k * s)));
            sd(line, int64_t(i0y));
            for (uint64_t k = i0y; k < i1y; ++k) p.at(i * s, k * s) = T(line[k - i0y]);
        }
        for (uint64_t k = i0y; k < i1y; ++k) {
            line.clear();
            for (uint64_t i = i0x; i < i1x; ++i) line.push_back(V(p.at(i * s, k * s)));
            sd(line, int64_t(i0x));
            for (uint64_t i = i0x; i < i1x; ++i) p.at(i * s, k * s) = T(line[i - i0x]);
        }
    }
}

// Grid step and phases of band orientation o at resolution r of an L-level tile-component.
inline void BandGrid(uint32_t L, uint32_t r, uint32_t o, uint64_t *f, uint64_t *cx, uint64_t *cy) {
    if (r == 0) {
        *f = uint64_t(1) << L;
        *cx = *cy = 0;
        return;
    }
    const uint32_t d = L - r + 1;
    *f = uint64_t(1) << d;
    const uint64_t half = uint64_t(1) << (d - 1);
    *cx = (o == kJP2_BandHL || o == kJP2_BandHH) ? half : 0;
    *cy = (o == kJP2_BandLH || o == kJP2_BandHH) ? half : 0;
}

}  // namespace jp2ref
