// Bounds of tile-components that the strip-wise wavelet syntheses are checked on: every phase of
// y0 against the strips for 1 to 6 levels over a range of heights, every width at both parities
// of x0, and reduced synthesis of R < L resolutions.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace jp2test {

struct SynthesisBounds {
    uint32_t x0, y0, w, h, L, R;  // R: resolutions synthesised, 1..L
};

inline std::vector<SynthesisBounds> PhaseCases(std::mt19937 &rng, uint32_t max_width) {
    std::vector<SynthesisBounds> cases;
    for (uint32_t L = 1; L <= 6; ++L) {
        const uint32_t strip = 1u << L;
        for (uint32_t phase = 0; phase < strip; ++phase) {
            for (uint32_t h : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 11u, 16u, 33u, 70u}) {
                const uint32_t w = 1 + uint32_t(rng() % max_width);
                const uint32_t x0 = uint32_t(rng() % 200);
                cases.push_back({x0, strip * uint32_t(rng() % 5) + phase, w, h, L, L});
            }
        }
    }
    return cases;
}

inline std::vector<SynthesisBounds> WidthCases() {
    std::vector<SynthesisBounds> cases;
    for (uint32_t w = 1; w <= 70; ++w) {
        for (uint32_t x0 : {0u, 1u, 6u, 7u}) cases.push_back({x0, 3 + w % 4, w, 1 + w % 13, 3, 3});
    }
    return cases;
}

inline std::vector<SynthesisBounds> ReducedCases(std::mt19937 &rng) {
    std::vector<SynthesisBounds> cases;
    for (uint32_t L = 2; L <= 6; ++L) {
        for (uint32_t R = 1; R < L; ++R) {
            for (int trial = 0; trial < 6; ++trial) {
                cases.push_back({uint32_t(rng() % 100), uint32_t(rng() % 100),
                                 1 + uint32_t(rng() % 70), 1 + uint32_t(rng() % 70), L, R});
            }
        }
    }
    return cases;
}

}  // namespace jp2test
