// The strip-wise 5/3 synthesis against the test-side whole-array forward transform: driven in
// the caller's order (two strips, then one strip at a time, then the flush), it gives back every
// sample exactly for every parity of the bounds, every phase of y0 against the strips, 1 to 6
// levels and reduced synthesis.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../encoder/transform_reference.h"
#include "jp2/decoder/inverse_53.h"
#include "synthesis_cases.h"

namespace {

using Bounds = jp2test::SynthesisBounds;

// Runs the synthesis over coefficients in absolute layout and returns the rows y0 .. y1 - 1 as
// the caller would deliver them (row-major, width w).
std::vector<int32_t> Synthesise(const Bounds &b, const jp2ref::Plane<int32_t> &coefficients) {
    const uint64_t strip = uint64_t(1) << b.L;
    const uint64_t S = b.y0 / strip * strip, y1 = uint64_t(b.y0) + b.h;
    const uint64_t rows = std::min<uint64_t>(2 * strip, y1 - S);
    std::vector<int32_t> buffer(rows * b.w);  // exact: a kernel past its rows shows
    // Lead-in rows hold garbage, so that a delivered row that depended on them would differ.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = int32_t(uint32_t(i) * 2654435761u);
    std::vector<JP2_LevelDescriptor> levels(b.L + 1);
    JP2_DWT_LevelDescriptors(b.w, b.h, b.x0, b.y0, b.L, levels.data());
    JP2_DWT_CompleteDescriptors(levels.data(), b.L, b.x0);
    std::vector<int32_t> carry(JP2_DWT_LevelBufferSize(b.w, b.L) + 1);
    // The carry area runs from the coarsest depth to the finest; the finest is widest.
    JP2_Synthesis53 syn{levels.data(), carry.data(), b.w, b.L, b.R};
    auto fill = [&](uint64_t from, uint64_t to, uint64_t base) {
        for (uint64_t y = from; y < to; ++y) {
            std::memcpy(&buffer[(y - base) * b.w], &coefficients.at(b.x0, y), b.w * 4);
        }
    };
    std::vector<int32_t> out;
    uint64_t base = S, fetched = std::min(S + 2 * strip, y1), next = b.y0;
    fill(b.y0, fetched, S);
    JP2_DWT_Inverse53(buffer.data(), syn, kJP2_Inverse53Start);
    JP2_DWT_Inverse53(buffer.data() + strip * b.w, syn, kJP2_Inverse53Steady);
    auto deliver = [&](uint64_t until) {
        for (; next < until; ++next) {
            const int32_t *row = &buffer[(next - base) * b.w];
            out.insert(out.end(), row, row + b.w);
        }
    };
    while (fetched < y1) {
        deliver(base + strip);
        std::memmove(buffer.data(), buffer.data() + strip * b.w, strip * b.w * 4);
        base += strip;
        const uint64_t to = std::min(fetched + strip, y1);
        fill(fetched, to, base);
        fetched = to;
        JP2_DWT_Inverse53(buffer.data() + strip * b.w, syn, kJP2_Inverse53Steady);
    }
    JP2_DWT_Inverse53(buffer.data() + 2 * strip * b.w, syn, kJP2_Inverse53Flush);
    deliver(y1);
    return out;
}

jp2ref::Plane<int32_t> RandomPlane(std::mt19937 &rng, const Bounds &b, int bits) {
    jp2ref::Plane<int32_t> p;
    p.x0 = b.x0;
    p.y0 = b.y0;
    p.width = b.w;
    p.height = b.h;
    p.v.resize(size_t(b.w) * b.h);
    for (auto &v : p.v) v = int32_t(rng() % (1u << bits)) - (1 << (bits - 1));
    return p;
}

// Reconstruction of all levels, or of the R coarsest, against the reference forward transform.
void ExpectSynthesis(std::mt19937 &rng, const Bounds &b) {
    const jp2ref::Plane<int32_t> image = RandomPlane(rng, b, 12);
    jp2ref::Plane<int32_t> coefficients = image;
    jp2ref::Forward2D(coefficients, b.L, jp2ref::Sd53);
    const std::vector<int32_t> out = Synthesise(b, coefficients);
    ASSERT_EQ(out.size(), image.v.size());
    // With R of L resolutions the image of depth L - R lies at the multiples of its spacing.
    jp2ref::Plane<int32_t> expected = image;
    jp2ref::Forward2D(expected, b.L - b.R, jp2ref::Sd53);
    const uint64_t m = uint64_t(1) << (b.L - b.R);
    for (uint32_t y = 0; y < b.h; ++y) {
        for (uint32_t x = 0; x < b.w; ++x) {
            const uint64_t ax = uint64_t(b.x0) + x, ay = uint64_t(b.y0) + y;
            if (ax % m || ay % m) continue;
            ASSERT_EQ(out[size_t(y) * b.w + x], expected.at(ax, ay))
                << "at " << ax << "," << ay << " of " << b.w << "x" << b.h << " at " << b.x0 << ","
                << b.y0 << " L " << b.L << " R " << b.R;
        }
    }
}

// Every phase of y0 against the strips, 1 to 6 levels, heights from 1.
TEST(Inverse53, EveryPhaseAndHeight) {
    std::mt19937 rng(53);
    for (const Bounds &b : jp2test::PhaseCases(rng, 70)) {
        ExpectSynthesis(rng, b);
        if (HasFatalFailure()) return;
    }
}

// Every width and both parities of x0 and x1.
TEST(Inverse53, EveryWidth) {
    std::mt19937 rng(7);
    for (const Bounds &b : jp2test::WidthCases()) {
        ExpectSynthesis(rng, b);
        if (HasFatalFailure()) return;
    }
}

// Reduced synthesis: only the coarsest R resolutions are run, the finer coefficients stay.
TEST(Inverse53, ReducedResolutions) {
    std::mt19937 rng(9);
    for (const Bounds &b : jp2test::ReducedCases(rng)) {
        ExpectSynthesis(rng, b);
        if (HasFatalFailure()) return;
    }
}

// Single samples and rows at odd positions halve, and extreme coefficients do not overflow.
TEST(Inverse53, OneSampleSignalsAndExtremes) {
    int32_t x[3] = {-3, 7, 0};
    JP2_DWT_Inverse53Samples(x, 1, 1, false);
    EXPECT_EQ(x[0], -2);  // floor(-3 / 2)
    JP2_DWT_Inverse53Samples(x + 1, 1, 1, true);
    EXPECT_EQ(x[1], 7);
    int32_t big[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX};
    JP2_DWT_Inverse53Samples(big, 1, 4, true);  // sums beyond 32 bits; wraps, never traps
    std::mt19937 rng(1);
    ExpectSynthesis(rng, {5, 7, 1, 1, 3, 3});
    ExpectSynthesis(rng, {4, 7, 1, 2, 3, 3});
}

}  // namespace
