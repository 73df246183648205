// Golden Tier-1 output: the coded bytes, the truncation lengths and the distortion estimates of
// small blocks in every code-block style, pinned as hashes. The decoder-based tests show that
// the output is valid; these show that it has not changed, which codestream comparisons with
// other coders rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tier1_test_job.h"

namespace {

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

void HashBytes(uint64_t &h, const void *data, size_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
}

// FNV-1a over the bytes, then the pass table (lengths, distortion bit patterns, segments).
uint64_t HashResult(const sbtest::Tier1Result &r, bool segments) {
    uint64_t h = kFnvOffset;
    HashBytes(h, r.bytes.data(), r.bytes.size());
    HashBytes(h, r.rates.data(), r.rates.size() * sizeof(uint32_t));
    for (float d : r.distortions) {
        uint32_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        HashBytes(h, &bits, sizeof bits);
    }
    if (segments) HashBytes(h, r.segments.data(), r.segments.size() * sizeof(uint32_t));
    return h;
}

enum Style : unsigned {
    kReset = 1,
    kTerminateAll = 2,
    kCausal = 4,
    kPredictable = 8,
    kSegmentation = 16,
};

struct GoldenCase {
    const char *name;
    uint32_t w, h;
    int bits;  // largest magnitude bit length of the random block, 0: the image-like block
    unsigned styles;
    int orientation;
    bool reversible;
    uint32_t roi_shift, roi_enhance;
    uint64_t hash;
};

const GoldenCase kCases[] = {
    // Default style over the three orientations, integer and float distortion tables.
    {"plain", 64, 64, 9, 0, 0, true, 0, 10, 0x9310940D8D32776Cull},
    {"plain HL", 64, 64, 9, 0, 1, true, 0, 10, 0xC76E314D70947882ull},
    {"plain HH float", 64, 64, 9, 0, 2, false, 0, 10, 0x14A44F7997487F31ull},
    // Partial last stripe and an odd width.
    {"partial stripe", 37, 61, 12, 0, 0, true, 0, 10, 0xFD8AABB90AA413AAull},
    {"image-like", 64, 64, 0, 0, 0, true, 0, 10, 0x220BAC2B69733E79ull},
    {"deep planes", 32, 32, 24, 0, 1, true, 0, 10, 0x622582068A9F84DEull},
    {"reset", 32, 29, 8, kReset, 0, true, 0, 10, 0xA914BCE0286D2C8Full},
    {"terminate all", 32, 29, 8, kTerminateAll, 2, true, 0, 10, 0x9D4C988EB7A559F6ull},
    {"terminate all predictable", 32, 29, 8, kTerminateAll | kPredictable, 0, false, 0, 10,
     0xDD9BF06132E4806Aull},
    {"predictable", 32, 29, 8, kPredictable, 1, true, 0, 10, 0x30150F351F869E6Aull},
    {"vertically causal", 33, 30, 8, kCausal, 0, true, 0, 10, 0x2A8A3FD6ACDBEC1Bull},
    {"segmentation symbols", 32, 29, 8, kSegmentation, 2, true, 0, 10, 0x3D0FAD29FE2EC7AFull},
    {"all styles", 31, 27, 10, 31, 1, false, 0, 10, 0x665D214CF3023A49ull},
    // Region of interest: up-shifted magnitudes, ones-only refinement distortions, plane
    // weights with and without enhancement.
    {"roi", 32, 32, 13, 0, 0, true, 5, 10, 0xD75953E9401E220ull},
    {"roi enhance 0", 32, 32, 13, 0, 2, false, 5, 0, 0xE5B9F0ACEBD4ADD5ull},
};

std::vector<int32_t> ImageLike(uint32_t w, uint32_t h) {
    std::vector<int32_t> v(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            v[y * w + x] = int32_t((x * 3 + y * 5) % 256) - 128 + ((x / 8 + y / 8) % 2 ? 40 : 0);
    return v;
}

TEST(Tier1Golden, OutputIsUnchanged) {
    uint32_t seed = 1;
    for (const GoldenCase &c : kCases) {
        std::mt19937 rng(seed++);
        std::vector<int32_t> v =
            c.bits ? sbtest::RandomBlock(rng, c.w, c.h, c.bits) : ImageLike(c.w, c.h);
        // A region of interest up-shifts the block's samples (all of it lies inside here).
        for (int32_t &x : v) x = x < 0 ? -(-x << c.roi_shift) : x << c.roi_shift;
        sbtest::Tier1Options o;
        o.styles.reset = c.styles & kReset;
        o.styles.terminate_all = c.styles & kTerminateAll;
        o.styles.vertically_causal = c.styles & kCausal;
        o.predictable = c.styles & kPredictable;
        o.styles.segmentation = c.styles & kSegmentation;
        o.orientation = c.orientation;
        o.reversible = c.reversible;
        o.roi_shift = c.roi_shift;
        o.roi_enhance = c.roi_enhance;
        const sbtest::Tier1Result r = sbtest::CodeBlock(c.w, c.h, v, o);
        ASSERT_GT(r.status, 0) << c.name;
        EXPECT_EQ(HashResult(r, o.styles.terminate_all), c.hash)
            << c.name << ": 0x" << std::hex << HashResult(r, o.styles.terminate_all);
    }
}

}  // namespace
