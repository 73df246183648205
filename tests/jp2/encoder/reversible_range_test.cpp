// The reach of reversible coefficients: the cascade tap sums against the filters' own
// convolution, and the bound against the integer reference transform on sign patterns built to
// drive single coefficients to their extremes, edges and lone samples included.
#include "jp2/encoder/reversible_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "jp2/common/coding_tree.h"
#include "transform_reference.h"

namespace {

std::vector<double> Convolve(const std::vector<double> &a, const std::vector<double> &taps,
                             size_t spacing) {
    std::vector<double> out(a.size() + (taps.size() - 1) * spacing, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t t = 0; t < taps.size(); ++t) out[i + t * spacing] += a[i] * taps[t];
    return out;
}

double TapSum(const std::vector<double> &taps) {
    double s = 0;
    for (double t : taps) s += std::fabs(t);
    return s;
}

// The 1-D cascades from the 5/3 analysis filters: the table holds their tap sums rounded up,
// and the limit used beyond it lies above every deeper level.
TEST(ReversibleRange, TapSumsFollowTheFilters) {
    const std::vector<double> low = {-0.125, 0.25, 0.75, 0.25, -0.125}, high = {-0.5, 1.0, -0.5};
    constexpr uint32_t kDeepest = 18;
    std::vector<double> cascade = {1.0};
    for (uint32_t k = 1; k <= kDeepest; ++k) {
        const size_t spacing = size_t(1) << (k - 1);
        const double h = TapSum(Convolve(cascade, high, spacing));
        cascade = Convolve(cascade, low, spacing);
        const double l = TapSum(cascade);
        SCOPED_TRACE(k);
        EXPECT_GE(JP2_Reversible_LowNorm(k), l);
        EXPECT_GE(JP2_Reversible_HighNorm(k), h);
        if (k < kJP2_CascadeLevels) {
            EXPECT_LT(JP2_Reversible_LowNorm(k), l + 1e-5);
            EXPECT_LT(JP2_Reversible_HighNorm(k), h + 1e-5);
        }
    }
}

// The band of the coefficient at grid position (x, y) of an L-level tile-component: its level
// (L for the LL band) and orientation.
void BandAt(uint64_t x, uint64_t y, uint32_t levels, uint32_t *level, uint32_t *o) {
    for (uint32_t d = 1; d <= levels; ++d) {
        const uint64_t s = uint64_t(1) << (d - 1);
        if (x % s != 0 || y % s != 0) break;
        const bool odd_x = (x / s) & 1, odd_y = (y / s) & 1;
        if (odd_x || odd_y) {
            *level = d;
            *o = odd_x && odd_y ? kJP2_BandHH : odd_x ? kJP2_BandHL : kJP2_BandLH;
            return;
        }
    }
    *level = levels;
    *o = kJP2_BandLL;
}

struct Shape {
    uint32_t x0, y0, width, height;
};

// The largest |c| / bound over every coefficient of one integer transform of `samples`.
double WorstRatio(const Shape &s, uint32_t levels, int64_t m, const std::vector<int64_t> &samples,
                  std::string *where) {
    jp2ref::Plane<int64_t> p{s.x0, s.y0, s.width, s.height, samples};
    jp2ref::Forward2D(p, levels, jp2ref::Sd53);
    double worst = 0;
    for (uint32_t y = s.y0; y < s.y0 + s.height; ++y) {
        for (uint32_t x = s.x0; x < s.x0 + s.width; ++x) {
            uint32_t level = 0, o = 0;
            BandAt(x, y, levels, &level, &o);
            const double bound = JP2_Reversible_MagnitudeBound(uint64_t(m), level, o);
            const double ratio = double(std::llabs(p.at(x, y))) / bound;
            if (ratio > worst) {
                worst = ratio;
                *where = "coefficient " + std::to_string(p.at(x, y)) + " at " + std::to_string(x) +
                         "," + std::to_string(y) + " bound " + std::to_string(bound);
            }
        }
    }
    return worst;
}

// For samples within -m .. m no coefficient passes the bound: random samples, and for chosen
// coefficients of every band (the first and the middle one) the samples at -m or m by the signs
// of the taps that make it, which drives it to the extreme of its linear part.
TEST(ReversibleRange, BoundHoldsOnTheReferenceTransform) {
    const Shape shapes[] = {{0, 0, 1, 1},   {1, 0, 2, 3},   {0, 1, 5, 4},  {3, 1, 7, 9},
                            {0, 0, 16, 16}, {1, 3, 23, 17}, {0, 0, 33, 31}};
    constexpr int64_t kImpulse = int64_t(1) << 30;
    std::mt19937 rng(11);
    for (const Shape &s : shapes) {
        const size_t n = size_t(s.width) * s.height;
        for (uint32_t levels = 1; levels <= 4; ++levels) {
            // The taps of every coefficient: the transform of each scaled impulse.
            std::vector<std::vector<int64_t>> taps(n);
            for (size_t j = 0; j < n; ++j) {
                jp2ref::Plane<int64_t> p{s.x0, s.y0, s.width, s.height, std::vector<int64_t>(n, 0)};
                p.v[j] = kImpulse;
                jp2ref::Forward2D(p, levels, jp2ref::Sd53);
                taps[j] = p.v;
            }
            std::vector<size_t> targets;
            for (size_t i = 0; i < n; ++i) targets.push_back(i);
            for (const int64_t m : {int64_t(1), int64_t(255)}) {
                std::vector<std::vector<int64_t>> patterns;
                for (size_t t = 0; t < targets.size(); t += targets.size() / 24 + 1) {
                    for (const int64_t sign : {int64_t(1), int64_t(-1)}) {
                        std::vector<int64_t> v(n);
                        for (size_t j = 0; j < n; ++j)
                            v[j] = taps[j][targets[t]] * sign >= 0 ? m : -m;
                        patterns.push_back(v);
                    }
                }
                for (int r = 0; r < 4; ++r) {
                    std::vector<int64_t> v(n);
                    for (auto &x : v) x = int64_t(rng() % uint64_t(2 * m + 1)) - m;
                    patterns.push_back(v);
                }
                for (const auto &v : patterns) {
                    std::string where;
                    const double ratio = WorstRatio(s, levels, m, v, &where);
                    ASSERT_LE(ratio, 1.0)
                        << s.width << "x" << s.height << " at " << s.x0 << "," << s.y0 << ", "
                        << levels << " levels, m " << m << ": " << where;
                }
            }
        }
    }
}

// The planes follow the bound: a 0-level component codes its samples as they are, and the bound
// of an 8-bit LL band after five levels takes the 9 planes that two guard bits give it.
TEST(ReversibleRange, PlanesNeeded) {
    EXPECT_EQ(JP2_Reversible_PlanesNeeded(128, 0, kJP2_BandLL), 8u);
    EXPECT_EQ(JP2_Reversible_PlanesNeeded(1, 0, kJP2_BandLL), 1u);
    EXPECT_EQ(JP2_Reversible_PlanesNeeded(128, 5, kJP2_BandLL), 9u);
    EXPECT_EQ(JP2_Reversible_SampleRange(8, false), 128u);
    EXPECT_EQ(JP2_Reversible_SampleRange(8, true), 255u);
    EXPECT_EQ(JP2_Reversible_SampleRange(1, true), 1u);
}

}  // namespace
