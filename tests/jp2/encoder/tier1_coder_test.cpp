// The Tier-1 bit-plane loop against the test decoder: every code-block style, block shapes
// with partial stripes, the pass tables and their truncation points, distortion weights, and
// the output limit.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "jp2_codec.h"
#include "tier1_test_job.h"

namespace {

using sbtest::CodeBlock;
using sbtest::ExpectCodesCorrectly;
using sbtest::Tier1Options;

TEST(Tier1Coder, AllZeroBlockHasNoPasses) {
    const std::vector<int32_t> zeros(64 * 64, 0);
    for (bool terminate : {false, true}) {
        Tier1Options o;
        o.styles.terminate_all = terminate;
        const auto r = CodeBlock(64, 64, zeros, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.planes, 0u);
        EXPECT_EQ(r.rates[0], 0u);
    }
}

TEST(Tier1Coder, OnePlaneIsOneCleanupPass) {
    std::vector<int32_t> v(8 * 8, 0);
    v[9] = 1;
    v[40] = -1;
    const auto r = CodeBlock(8, 8, v);
    EXPECT_EQ(r.planes, 1u);
    EXPECT_EQ(r.passes, 1u);
    EXPECT_GT(r.status, 0);
    EXPECT_EQ(r.rates[0], uint32_t(r.status));
    ExpectCodesCorrectly(8, 8, v, {});
}

// A single sample: no significance pass codes anything, refinement from the second plane on.
// Value 5 = 101b in three planes; distortions by the integer tables (a = n / 64):
// cleanup of plane 2: table 3 at 80 (12800) x 2^2^2; refinement of plane 1: table 4 at 32
// (2048) x 2^2; refinement of plane 0: table 4 at 64 (0).
TEST(Tier1Coder, SingleSampleDistortions) {
    const auto r = CodeBlock(1, 1, {5});
    ASSERT_EQ(r.passes, 7u);
    const float after2 = 12800.0f * 16, after1 = after2 + 2048.0f * 4;
    const float expected[7] = {after1, after1, after1, after1, after1, after2, after2};
    for (int k = 0; k < 7; ++k) EXPECT_FLOAT_EQ(r.distortions[k], expected[k]) << k;
    EXPECT_EQ(r.distortions[7], 0.0f);
    ExpectCodesCorrectly(1, 1, {5}, {});
    ExpectCodesCorrectly(1, 1, {-5}, {});
}

// ROI shift s = 2. Value 7 = 111b: cleanup of plane 2 adds table 3 at 112 (25088) x 2^2^2;
// the refinement bit of plane 1 (1) adds table 4 at 96 (2048) x (plane 1 weight)^2; plane 0
// adds table 4 at 64 (0). With enhancement 10 the weight is 2^1; with enhancement 0 the planes
// below s weigh as if s planes higher: 2^(1 + 2). Value 5 = 101b: its refinement bit of plane 1
// is 0, which adds table 4 at 32 (2048) x 2^2 without a region of interest and nothing with one.
TEST(Tier1Coder, RegionOfInterestPlaneWeights) {
    Tier1Options roi;
    roi.roi_shift = 2;
    roi.roi_enhance = 10;
    EXPECT_FLOAT_EQ(CodeBlock(1, 1, {7}, roi).distortions[0], 25088.0f * 16 + 2048.0f * 4);
    EXPECT_FLOAT_EQ(CodeBlock(1, 1, {5}, roi).distortions[0], 12800.0f * 16);
    roi.roi_enhance = 0;
    EXPECT_FLOAT_EQ(CodeBlock(1, 1, {7}, roi).distortions[0], 25088.0f * 16 + 2048.0f * 64);
    roi.roi_enhance = 5;  // q = (10 - 5) * 2 / 10 = 1
    EXPECT_FLOAT_EQ(CodeBlock(1, 1, {7}, roi).distortions[0], 25088.0f * 16 + 2048.0f * 16);
    EXPECT_FLOAT_EQ(CodeBlock(1, 1, {5}).distortions[0], 12800.0f * 16 + 2048.0f * 4);
    Tier1Options weighted;
    weighted.weight = 0.5f;
    EXPECT_FLOAT_EQ(CodeBlock(1, 1, {5}, weighted).distortions[0], (12800.0f * 16 + 8192) / 2);
}

// Every style combination, block shapes with full and partial stripes, three orientations:
// full decode and every truncation point.
class Tier1Styles : public ::testing::TestWithParam<std::tuple<int /*styles*/, int /*shape*/>> {};

constexpr uint32_t kShapes[][2] = {{1, 1}, {1, 9},  {7, 1},   {3, 5},  {4, 4},
                                   {5, 8}, {13, 6}, {16, 16}, {32, 7}, {9, 32}};

TEST_P(Tier1Styles, DecodesAtEveryTruncationPoint) {
    const int s = std::get<0>(GetParam());
    const auto &shape = kShapes[std::get<1>(GetParam())];
    Tier1Options o;
    o.styles.reset = s & 1;
    o.styles.terminate_all = s & 2;
    o.styles.vertically_causal = s & 4;
    o.predictable = s & 8;
    o.styles.segmentation = s & 16;
    std::mt19937 rng(uint32_t(s * 131 + std::get<1>(GetParam())));
    for (int trial = 0; trial < 3; ++trial) {
        o.orientation = trial;
        const auto v = sbtest::RandomBlock(rng, shape[0], shape[1], 3 + trial * 4);
        ExpectCodesCorrectly(shape[0], shape[1], v, o);
    }
}

INSTANTIATE_TEST_SUITE_P(AllStyles, Tier1Styles,
                         ::testing::Combine(::testing::Range(0, 32), ::testing::Range(0, 10)));

// Large blocks and deep planes, the default style and terminate-all with predictable
// termination, all truncation points of the default style.
TEST(Tier1Coder, LargeBlocks) {
    std::mt19937 rng(7);
    const uint32_t shapes[][2] = {{64, 64}, {128, 32}, {32, 128}, {64, 63}};
    for (const auto &shape : shapes) {
        for (int bits : {1, 8, 20, 31}) {
            const auto v = sbtest::RandomBlock(rng, shape[0], shape[1], bits);
            ExpectCodesCorrectly(shape[0], shape[1], v, {}, bits <= 8);
            Tier1Options o;
            o.styles.terminate_all = true;
            o.predictable = true;
            ExpectCodesCorrectly(shape[0], shape[1], v, o, false);
        }
    }
}

// A smooth, image-like block (what a 0-level feed of a page gives) in every orientation.
TEST(Tier1Coder, ImageLikeBlock) {
    std::vector<int32_t> v(64 * 64);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            v[y * 64 + x] = int32_t((x * 3 + y * 5) % 256) - 128 + ((x / 8 + y / 8) % 2 ? 40 : 0);
    for (int orientation = 0; orientation < 3; ++orientation) {
        Tier1Options o;
        o.orientation = orientation;
        ExpectCodesCorrectly(64, 64, v, o);
    }
}

// With terminate-every-pass, a pass that codes nothing has a segment of length 0 and the
// cumulative length of the pass before it.
TEST(Tier1Coder, EmptyTerminatedPassHasEmptySegment) {
    Tier1Options o;
    o.styles.terminate_all = true;
    const auto r = CodeBlock(1, 1, {5}, o);
    ASSERT_EQ(r.passes, 7u);
    // Pass 1 (coding order) is the significance pass of plane 1: nothing to code.
    EXPECT_EQ(r.segments[1], 0u);
    EXPECT_EQ(r.rates[5], r.rates[6]);
    EXPECT_EQ(r.segments[4], 0u);  // significance pass of plane 0
    ExpectCodesCorrectly(1, 1, {5}, o);
}

TEST(Tier1Coder, OutputOverflowFails) {
    std::mt19937 rng(3);
    const auto v = sbtest::RandomBlock(rng, 32, 32, 16);
    for (bool terminate : {false, true}) {
        Tier1Options o;
        o.styles.terminate_all = terminate;
        o.capacity = 50;
        EXPECT_EQ(CodeBlock(32, 32, v, o).status, JP2_ERR_INTERNAL);
        o.capacity = 0;
        EXPECT_GT(CodeBlock(32, 32, v, o).status, 0);
    }
}

// The output area size holds the worst cases the coder meets in practice: random full-depth
// magnitudes in the smallest and largest blocks with terminate-every-pass and predictable
// termination.
TEST(Tier1Coder, OutputAreaSizeHoldsTerminatedPasses) {
    std::mt19937 rng(11);
    const uint32_t shapes[][2] = {{4, 4}, {1, 1}, {64, 64}, {4, 1024}};
    for (const auto &shape : shapes) {
        std::vector<int32_t> v(size_t(shape[0]) * shape[1]);
        for (auto &x : v) x = int32_t(rng() & 0x7FFFFFFF) * ((rng() & 1) ? 1 : -1);
        Tier1Options o;
        o.styles.terminate_all = true;
        o.styles.segmentation = true;
        o.predictable = true;
        o.capacity = JP2_Tier1_OutputAreaSize(shape[0], shape[1], 31);
        const auto r = CodeBlock(shape[0], shape[1], v, o);
        EXPECT_GT(r.status, 0) << shape[0] << "x" << shape[1];
    }
}

}  // namespace
