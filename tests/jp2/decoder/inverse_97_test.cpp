// The ring-wise 9/7 synthesis against a test-side whole-array synthesis in double precision on
// the same single-precision coefficients, and against the images the reference forward
// transform started from: every phase of y0 against the strips, 1 to 6 levels, widths and
// heights from 1, and reduced synthesis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../encoder/transform_reference.h"
#include "jp2/decoder/inverse_53.h"
#include "jp2/decoder/inverse_97.h"
#include "synthesis_cases.h"

namespace {

using Bounds = jp2test::SynthesisBounds;

// 1D_SR of the irreversible filter in double precision over positions i0 .. i0 + n - 1.
void Sr97(std::vector<double> &x, int64_t i0) {
    const int64_t n = int64_t(x.size()), i1 = i0 + n;
    if (n == 1) {
        if (i0 & 1) x[0] /= 2;
        return;
    }
    const double alpha = kJP2_Lifting97[0], beta = kJP2_Lifting97[1],
                 gamma = kJP2_Lifting97[kJP2_Lift97Gamma], delta = kJP2_Lifting97[kJP2_Lift97Delta],
                 K = kJP2_Lifting97[kJP2_Lift97K], invK = kJP2_Lifting97[kJP2_Lift97InvK];
    constexpr int64_t kExt = 4;
    std::vector<double> e(size_t(n + 2 * kExt));
    auto E = [&](int64_t i) -> double & { return e[size_t(i - i0 + kExt)]; };
    for (int64_t i = i0 - kExt; i < i1 + kExt; ++i) {
        E(i) = x[size_t(jp2ref::Pse(i, i0, i1) - i0)] * ((i & 1) ? invK : K);
    }
    auto step = [&](int64_t from, int64_t to, int parity, double c) {
        for (int64_t i = from; i < to; ++i)
            if ((i & 1) == parity) E(i) -= c * (E(i - 1) + E(i + 1));
    };
    step(i0 - 3, i1 + 3, 0, delta);
    step(i0 - 2, i1 + 2, 1, gamma);
    step(i0 - 1, i1 + 1, 0, beta);
    step(i0, i1, 1, alpha);
    for (int64_t i = i0; i < i1; ++i) x[size_t(i - i0)] = E(i);
}

// 2D_SR from level L down to level `last` + 1, in place at the grid positions.
void Inverse2D(jp2ref::Plane<double> &p, uint32_t L, uint32_t last) {
    const uint64_t x1 = uint64_t(p.x0) + p.width, y1 = uint64_t(p.y0) + p.height;
    for (uint32_t d = L; d > last; --d) {
        const uint64_t s = uint64_t(1) << (d - 1);
        const uint64_t i0x = (p.x0 + s - 1) / s, i1x = (x1 + s - 1) / s;
        const uint64_t i0y = (p.y0 + s - 1) / s, i1y = (y1 + s - 1) / s;
        if (i1x <= i0x || i1y <= i0y) continue;
        std::vector<double> line;
        for (uint64_t k = i0y; k < i1y; ++k) {
            line.clear();
            for (uint64_t i = i0x; i < i1x; ++i) line.push_back(p.at(i * s, k * s));
            Sr97(line, int64_t(i0x));
            for (uint64_t i = i0x; i < i1x; ++i) p.at(i * s, k * s) = line[i - i0x];
        }
        for (uint64_t i = i0x; i < i1x; ++i) {
            line.clear();
            for (uint64_t k = i0y; k < i1y; ++k) line.push_back(p.at(i * s, k * s));
            Sr97(line, int64_t(i0y));
            for (uint64_t k = i0y; k < i1y; ++k) p.at(i * s, k * s) = line[k - i0y];
        }
    }
}

// Drives the synthesis in the caller's order and returns the rows y0 .. y1 - 1 as delivered.
std::vector<float> Synthesise(const Bounds &b, const jp2ref::Plane<float> &coefficients) {
    const uint64_t strip = uint64_t(1) << b.L, period = 4 * strip;
    const uint64_t S = b.y0 / strip * strip, end = uint64_t(b.y0) + b.h - S;
    std::vector<float> ring(std::min(period, end) * b.w);
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = float(i % 977) * 1e6f;  // garbage
    std::vector<JP2_LevelDescriptor> levels(b.L + 1);
    JP2_DWT_LevelDescriptors(b.w, b.h, b.x0, b.y0, b.L, levels.data());
    JP2_DWT_CompleteDescriptors(levels.data(), b.L, b.x0);
    std::vector<float> states(JP2_DWT_ColumnStateSize97(b.w, b.L));
    const JP2_Synthesis97 syn{levels.data(), states.data(), ring.data(), b.w, b.L, b.R};
    auto fill = [&](uint64_t from, uint64_t to) {
        for (uint64_t p = from; p < to; ++p) {
            std::memcpy(&ring[(p % period) * b.w], &coefficients.at(b.x0, S + p), b.w * 4);
        }
    };
    std::vector<float> out;
    uint64_t next = b.y0 - S;
    auto deliver = [&](uint64_t until) {
        for (; next < std::min(until, end); ++next) {
            const float *row = &ring[(next % period) * b.w];
            out.insert(out.end(), row, row + b.w);
        }
    };
    uint64_t fetched = std::min(period, end), newest = 3;
    fill(b.y0 - S, fetched);
    JP2_DWT_Inverse97(syn, kJP2_Inverse97Start, 0);
    JP2_DWT_Inverse97(syn, kJP2_Inverse97Steady, 3 * strip);
    deliver(strip);
    while (fetched < end) {
        ++newest;
        const uint64_t to = std::min(fetched + strip, end);
        fill(fetched, to);
        fetched = to;
        JP2_DWT_Inverse97(syn, kJP2_Inverse97Steady, newest * strip);
        deliver((newest - 2) * strip);
    }
    for (uint64_t i = 1; i <= 3; ++i) {
        JP2_DWT_Inverse97(syn, kJP2_Inverse97Steady, (newest + i) * strip);
    }
    deliver(end);
    return out;
}

void ExpectSynthesis(std::mt19937 &rng, const Bounds &b) {
    jp2ref::Plane<float> image;
    image.x0 = b.x0;
    image.y0 = b.y0;
    image.width = b.w;
    image.height = b.h;
    image.v.resize(size_t(b.w) * b.h);
    for (auto &v : image.v) v = float(int32_t(rng() % 4096) - 2048);
    jp2ref::Plane<float> coefficients = image;
    jp2ref::Forward2D(coefficients, b.L, jp2ref::Sd97);
    const std::vector<float> out = Synthesise(b, coefficients);
    ASSERT_EQ(out.size(), image.v.size());
    jp2ref::Plane<double> expected;
    expected.x0 = b.x0;
    expected.y0 = b.y0;
    expected.width = b.w;
    expected.height = b.h;
    expected.v.assign(coefficients.v.begin(), coefficients.v.end());
    Inverse2D(expected, b.L, b.L - b.R);
    const uint64_t m = uint64_t(1) << (b.L - b.R);
    // Single-precision rounding over up to six levels of a 12-bit range.
    const double tolerance = 4096 * 1e-5;
    for (uint32_t y = 0; y < b.h; ++y) {
        for (uint32_t x = 0; x < b.w; ++x) {
            const uint64_t ax = uint64_t(b.x0) + x, ay = uint64_t(b.y0) + y;
            if (ax % m || ay % m) continue;
            const float got = out[size_t(y) * b.w + x];
            ASSERT_NEAR(got, expected.at(ax, ay), tolerance)
                << "at " << ax << "," << ay << " of " << b.w << "x" << b.h << " at " << b.x0 << ","
                << b.y0 << " L " << b.L << " R " << b.R;
            if (b.R == b.L) {
                ASSERT_NEAR(got, image.at(ax, ay), 0.05) << ax << "," << ay;
            }
        }
    }
}

// Every phase of y0 against the strips, 1 to 6 levels, heights from 1.
TEST(Inverse97, EveryPhaseAndHeight) {
    std::mt19937 rng(97);
    for (const Bounds &b : jp2test::PhaseCases(rng, 40)) {
        ExpectSynthesis(rng, b);
        if (HasFatalFailure()) return;
    }
}

// Every width and both parities of x0 and x1.
TEST(Inverse97, EveryWidth) {
    std::mt19937 rng(7);
    for (const Bounds &b : jp2test::WidthCases()) {
        ExpectSynthesis(rng, b);
        if (HasFatalFailure()) return;
    }
}

// Reduced synthesis: only the coarsest R resolutions are run, the finer coefficients stay.
TEST(Inverse97, ReducedResolutions) {
    std::mt19937 rng(9);
    for (const Bounds &b : jp2test::ReducedCases(rng)) {
        ExpectSynthesis(rng, b);
        if (HasFatalFailure()) return;
    }
}

// Lone samples: an odd one halves, an odd one at an odd column of a lone row quarters.
TEST(Inverse97, LoneSamples) {
    float x[2] = {6.0f, 6.0f};
    JP2_DWT_Inverse97Samples(x, 1, 1, false);
    EXPECT_EQ(x[0], 3.0f);
    JP2_DWT_Inverse97Samples(x + 1, 1, 1, true);
    EXPECT_EQ(x[1], 6.0f);
    std::mt19937 rng(2);
    ExpectSynthesis(rng, {5, 7, 1, 1, 3, 3});
}

// The four lifting steps of the standard in single precision, one after the other over the
// whole row, with the mirrored neighbour at either end.
void LiftRow(float *x, uint64_t spacing, uint32_t n, bool first_even) {
    const float K = kJP2_Lifting97[kJP2_Lift97K], invK = kJP2_Lifting97[kJP2_Lift97InvK];
    const float steps[4] = {kJP2_Lifting97[kJP2_Lift97Delta], kJP2_Lifting97[kJP2_Lift97Gamma],
                            kJP2_Lifting97[1], kJP2_Lifting97[0]};
    auto at = [&](int64_t i) -> float & {
        const int64_t m = i < 0 ? -i : i >= int64_t(n) ? 2 * (int64_t(n) - 1) - i : i;
        return x[uint64_t(m) * spacing];
    };
    const uint32_t even = first_even ? 0 : 1;
    for (uint32_t i = 0; i < n; ++i) at(i) *= (i % 2 == even) ? K : invK;
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t i = (k % 2 == 0) ? even : 1 - even; i < n; i += 2)
            at(i) -= steps[k] * (at(int64_t(i) - 1) + at(int64_t(i) + 1));
    }
}

// The row synthesis, a pipeline that finishes each sample in one pass, gives the lifting steps'
// values bit for bit at every length and either first parity.
TEST(Inverse97, RowSynthesisIsTheLiftingBitForBit) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> value(-300.0f, 300.0f);
    for (uint32_t n = 2; n < 70; ++n) {
        for (bool first_even : {true, false}) {
            for (uint64_t spacing : {1, 3}) {
                std::vector<float> ours(n * spacing), lifted;
                for (float &v : ours) v = value(rng);
                lifted = ours;
                JP2_DWT_Inverse97Samples(ours.data(), spacing, n, first_even);
                LiftRow(lifted.data(), spacing, n, first_even);
                ASSERT_EQ(std::memcmp(ours.data(), lifted.data(), ours.size() * sizeof(float)), 0)
                    << n << " samples, first even " << first_even << ", spacing " << spacing;
            }
        }
    }
}

}  // namespace
