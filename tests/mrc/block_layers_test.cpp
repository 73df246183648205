// The reduced channels: their geometry over many page sizes, factors, resolutions and modes,
// the block reducer against a block average computed here, and the rules of the foreground and
// background generators on hand-made class rows.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "mrc/background.h"
#include "mrc/block_reducer.h"
#include "mrc/foreground.h"
#include "sdk/core/memory_context.h"
#include "seg_harness.h"
#include "support/counting_allocator.h"

namespace {

using sbtest::Image;

Image RandomPage(uint32_t w, uint32_t h, uint32_t comps, uint32_t seed) {
    std::mt19937 rng(seed);
    Image page;
    page.Resize(w, h, comps);
    // Dark strokes on light paper with some noise, so that every mode finds something.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool ink = ((x / 3 + y / 5) % 4 == 0) && (rng() % 3);
            for (uint32_t c = 0; c < comps; ++c)
                page.at(x, y, c) = uint16_t(ink ? 20 + rng() % 30 + 40 * c : 200 + rng() % 50);
        }
    return page;
}

void ExpectShape(const segtest::Channel &ch, uint32_t w, uint32_t h, uint32_t f, uint32_t comps,
                 const std::string &what) {
    ASSERT_TRUE(ch.error.empty()) << what << ": " << ch.error;
    EXPECT_EQ(ch.rows.size(), (h + f - 1) / f) << what;
    if (!ch.rows.empty()) {
        EXPECT_EQ(ch.width, (w + f - 1) / f) << what;
        EXPECT_EQ(ch.components, comps) << what;
    }
}

// Every channel delivers ceil(h / f) rows of ceil(w / f) samples, in order, and the same
// samples whatever new blocks hold when they come from the allocator.
TEST(BlockLayers, GeometryOverSizesFactorsAndModes) {
    struct Size {
        uint32_t w, h;
    };
    std::vector<Size> sizes;
    for (uint32_t w = 1; w <= 17; ++w)
        for (uint32_t h = 1; h <= 17; ++h) sizes.push_back({w, h});
    for (Size s : {Size{600, 37}, Size{37, 600}, Size{299, 301}, Size{600, 600}})
        sizes.push_back(s);
    const uint32_t dpis[3] = {75, 150, 300};
    uint32_t run = 0;
    for (const Size &s : sizes)
        for (uint32_t mode = JPM_SEG_MODE_INVERSE; mode <= JPM_SEG_MODE_IMAGE; ++mode, ++run) {
            const bool big = s.w * s.h > 17 * 17;
            const uint32_t f = 1 + run % 5, ffg = 1 + (run / 5) % 5;
            const int32_t color = run % 2 ? JPM_COLOR_SRGB : JPM_COLOR_GREY;
            const uint32_t comps = color == JPM_COLOR_GREY ? 1 : 3;
            const Image page = RandomPage(s.w, s.h, comps, run);
            segtest::Options opt;
            opt.mode = mode;
            opt.dpi = dpis[run % 3];
            opt.color = color;
            opt.background = f;
            opt.foreground = mode == JPM_SEG_MODE_IMAGE ? 0 : ffg;
            opt.thumbnail = 1 + (run + 2) % 5;
            opt.preview = 1 + (run + 4) % 5;
            opt.fill = 0x00;
            const segtest::Result a = segtest::Run(page, opt);
            opt.fill = 0xFF;
            const segtest::Result b = big ? a : segtest::Run(page, opt);
            const std::string what = std::to_string(s.w) + "x" + std::to_string(s.h) + " mode " +
                                     std::to_string(mode) + " f " + std::to_string(f);
            ASSERT_EQ(a.rc, 0) << what;
            ASSERT_EQ(b.rc, 0) << what;
            const uint32_t m = std::min(s.w, s.h);
            auto clamp = [m](uint32_t v) { return v > m ? m : v; };
            ExpectShape(a.mask, s.w, s.h, 1, 1, what + " mask");
            ExpectShape(a.background, s.w, s.h, clamp(f), comps, what + " background");
            ExpectShape(a.thumbnail, s.w, s.h, clamp(opt.thumbnail), comps, what + " thumbnail");
            ExpectShape(a.preview, s.w, s.h, clamp(opt.preview), comps, what + " preview");
            if (mode != JPM_SEG_MODE_IMAGE)
                ExpectShape(a.foreground, s.w, s.h, clamp(ffg), comps, what + " foreground");
            EXPECT_EQ(a.mask.rows, b.mask.rows) << what;
            EXPECT_EQ(a.background.rows, b.background.rows) << what;
            EXPECT_EQ(a.foreground.rows, b.foreground.rows) << what;
            if (mode == JPM_SEG_MODE_IMAGE) {
                for (const auto &row : a.mask.rows)
                    for (uint8_t v : row) ASSERT_EQ(v, 255) << what;
            }
            if (::testing::Test::HasFailure()) return;
        }
}

// The thumbnail and preview reducers, and the background without text, equal a block average
// computed here; grey and RGB (whose rows pass through the luma form and back).
TEST(BlockLayers, ReducerEqualsBlockAverage) {
    for (uint32_t f = 1; f <= 12; ++f)
        for (uint32_t comps : {1u, 3u}) {
            const uint32_t w = 40 + 7 * f, h = 30 + 5 * f;
            const Image page = RandomPage(w, h, comps, f * 10 + comps);
            segtest::Options opt;
            opt.mode = JPM_SEG_MODE_IMAGE;
            opt.color = comps == 1 ? JPM_COLOR_GREY : JPM_COLOR_SYCC;
            opt.foreground = 0;
            opt.background = f;
            opt.thumbnail = f;
            opt.preview = f + 1;
            const segtest::Result r = segtest::Run(page, opt);
            ASSERT_EQ(r.rc, 0);
            const std::string what = "f " + std::to_string(f) + " comps " + std::to_string(comps);
            EXPECT_EQ(
                sbtest::CompareExact(segtest::ToImage(r.thumbnail), segtest::BlockAverage(page, f)),
                "")
                << what;
            EXPECT_EQ(sbtest::CompareExact(segtest::ToImage(r.preview),
                                           segtest::BlockAverage(page, f + 1)),
                      "")
                << what;
            EXPECT_EQ(r.background.rows, r.thumbnail.rows) << what;
        }
}

// A block average of factor 3 over a 10 x 10 page: 4 x 4 samples, edge blocks of 1 x 3, 3 x 1
// and 1 x 1 pixels, every value rounded half up.
TEST(BlockLayers, ReducerEdgeBlocks) {
    Image page;
    page.Resize(10, 10, 1);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x) page.at(x, y) = uint16_t((x == 9 || y == 9) ? 3 : 0);
    page.at(9, 8) = 4;  // the 1 x 3 block: 3, 3, 4 -> 10 / 3 rounds to 3; with 5 -> 4
    page.at(9, 7) = 5;
    segtest::Options opt;
    opt.mode = JPM_SEG_MODE_IMAGE;
    opt.foreground = 0;
    opt.thumbnail = 3;
    const segtest::Result r = segtest::Run(page, opt);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.thumbnail.rows.size(), 4u);
    ASSERT_EQ(r.thumbnail.width, 4u);
    EXPECT_EQ(r.thumbnail.rows[0][3], 3);  // rows 0..2 of column 9
    EXPECT_EQ(r.thumbnail.rows[2][3], 4);  // 3, 5, 4: (12 + 1) / 3
    EXPECT_EQ(r.thumbnail.rows[3][0], 3);  // 3 x 1 block of row 9
    EXPECT_EQ(r.thumbnail.rows[3][3], 3);  // the 1 x 1 corner
    EXPECT_EQ(r.thumbnail.rows[1][1], 0);
    // Half up: 0, 1, 0, 1 in a 2 x 2 block give 1.
    Image two;
    two.Resize(2, 2, 1);
    two.at(1, 0) = 1;
    two.at(1, 1) = 1;
    opt.thumbnail = 2;
    const segtest::Result t = segtest::Run(two, opt);
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.thumbnail.rows.at(0).at(0), 1);
}

// At one factor the two generators share their rows and one estimate pass; each layer stays what
// the generator gives alone. The factors cover the unrolled estimates (2 to 4), the general one
// and pages that end in partial blocks.
TEST(BlockLayers, PairedGeneratorsEqualEachAlone) {
    for (uint32_t comps : {1u, 3u})
        for (uint32_t f : {1u, 2u, 3u, 4u, 5u, 7u}) {
            SCOPED_TRACE("factor " + std::to_string(f) + ", components " + std::to_string(comps));
            const Image page = RandomPage(301, 203, comps, f);
            segtest::Options opt;
            opt.color = comps == 1 ? JPM_COLOR_GREY : JPM_COLOR_SRGB;
            opt.dpi = 150;  // a window shorter than the page
            opt.background = opt.foreground = f;
            const segtest::Result both = segtest::Run(page, opt);
            opt.background = 0;
            const segtest::Result foreground = segtest::Run(page, opt);
            opt.background = f;
            opt.foreground = 0;
            const segtest::Result background = segtest::Run(page, opt);
            ASSERT_EQ(both.rc, 0);
            ASSERT_EQ(foreground.rc, 0);
            ASSERT_EQ(background.rc, 0);
            EXPECT_EQ(both.foreground.rows, foreground.foreground.rows);
            EXPECT_EQ(both.background.rows, background.background.rows);
            EXPECT_EQ(both.mask.rows, foreground.mask.rows);
        }
}

// Direct runs of one generator on hand-made class rows.
class LayerFixture {
  public:
    LayerFixture(uint32_t w, uint32_t h, uint32_t f, uint32_t comps = 1) : w_(w), h_(h), f_(f) {
        JPM_Memory_Create_Context(&memory_, sbtest::CountingAllocator::JpmAlloc, &alloc_,
                                  sbtest::CountingAllocator::JpmFree, &alloc_);
        seg_.width = w;
        seg_.height = h;
        seg_.components = comps;
        seg_.color = comps == 1 ? JPM_COLOR_GREY : JPM_COLOR_SYCC;
        seg_.mode = JPM_SEG_MODE_AUTO;
        page_.assign(size_t(w) * h * comps, 200);
        classes_.assign(size_t(w) * h, JPM_CLASS_OTHER);
    }
    ~LayerFixture() {
        JPM_Foreground_Free(&fg_, memory_);
        JPM_Background_Free(&bg_, memory_);
        JPM_Memory_Release_Context(&memory_);
        EXPECT_EQ(alloc_.live_blocks(), 0u);
    }
    void Set(uint32_t x, uint32_t y, uint8_t cls, uint8_t value) {
        classes_[size_t(y) * w_ + x] = cls;
        for (uint32_t c = 0; c < seg_.components; ++c)
            page_[(size_t(y) * w_ + x) * seg_.components + c] = value;
    }
    // Runs the generator and returns its rows.
    std::vector<std::vector<uint8_t>> RunForeground() {
        EXPECT_EQ(JPM_Foreground_Create(&fg_, memory_, &seg_, Collect, &rows_, f_), 0);
        for (uint32_t y = 0; y < h_; ++y)
            EXPECT_EQ(JPM_Foreground_Put_Line(fg_, y, Row(y), Class(y)), 0);
        return rows_;
    }
    std::vector<std::vector<uint8_t>> RunBackground() {
        EXPECT_EQ(JPM_Background_Create(&bg_, memory_, &seg_, Collect, &rows_, f_), 0);
        for (uint32_t y = 0; y < h_; ++y)
            EXPECT_EQ(JPM_Background_Put_Line(bg_, &seg_, y, Row(y), Class(y)), 0);
        return rows_;
    }
    // Weight and estimate of block (x, q) after estimating block row q only.
    std::pair<uint8_t, uint8_t> ForegroundEstimate(uint32_t x, uint32_t q) {
        EXPECT_EQ(JPM_Foreground_Create(&fg_, memory_, &seg_, Collect, &rows_, f_), 0);
        Fill(fg_, q);
        fg_->estimate_step(fg_, q);
        return {JPM_Block_Weight_Row(fg_, q)[x], JPM_Block_Estimate_Row(fg_, q)[x]};
    }
    std::pair<uint8_t, uint8_t> BackgroundEstimate(uint32_t x, uint32_t q) {
        EXPECT_EQ(JPM_Background_Create(&bg_, memory_, &seg_, Collect, &rows_, f_), 0);
        Fill(bg_, q);
        bg_->estimate_step(bg_, q);
        return {JPM_Block_Weight_Row(bg_, q)[x], JPM_Block_Estimate_Row(bg_, q)[x]};
    }

  private:
    static int Collect(uint8_t *line, uint32_t, uint32_t last, uint32_t row, uint32_t,
                       uint32_t width, void *user) {
        auto *rows = static_cast<std::vector<std::vector<uint8_t>> *>(user);
        EXPECT_EQ(row, rows->size());
        rows->emplace_back(line, line + size_t(width) * (last + 1));
        return 0;
    }
    // Places the page rows and class rows of the estimate's window into the rings.
    void Fill(JPM_Block_Layer *l, uint32_t q) {
        const uint32_t first = q * f_ > 0 ? q * f_ - 1 : 0;
        for (uint32_t y = first; y < h_ && y <= q * f_ + f_; ++y) {
            memcpy(l->page_ring + (y % l->page_rows) * l->page_row_bytes, Row(y),
                   l->page_row_bytes);
            memcpy(l->class_ring + (y % l->page_rows) * w_, Class(y), w_);
        }
    }
    const uint8_t *Row(uint32_t y) const { return page_.data() + size_t(y) * w_ * seg_.components; }
    const uint8_t *Class(uint32_t y) const { return classes_.data() + size_t(y) * w_; }

    uint32_t w_, h_, f_;
    sbtest::CountingAllocator alloc_;
    JPM_Memory_Context *memory_ = nullptr;
    JPM_Segmenter seg_{};
    JPM_Foreground *fg_ = nullptr;
    JPM_Background *bg_ = nullptr;
    std::vector<uint8_t> page_, classes_;
    std::vector<std::vector<uint8_t>> rows_;
};

constexpr uint8_t kText = JPM_CLASS_TEXT;
constexpr uint8_t kTextEdge = JPM_CLASS_TEXT | JPM_CLASS_EDGE;
constexpr uint8_t kOther = JPM_CLASS_OTHER;

// At f = 3 a block keeps its estimate with 3 text-interior pixels, or 2 and a text pixel in its
// frame; one interior pixel leaves 128 with weight 0; edge-band text counts only in frames.
TEST(BlockLayers, ForegroundEstimateRules) {
    struct Case {
        const char *name;
        std::vector<std::array<uint32_t, 3>> pixels;  // x, y, class
        uint8_t weight, estimate;
    };
    const Case cases[] = {
        {"three interior", {{1, 1, kText}, {2, 1, kText}, {3, 1, kText}}, 9 * 255 / 81, 10},
        {"two and a frame pixel",
         {{1, 1, kText}, {2, 1, kText}, {0, 1, kTextEdge}},
         4 * 255 / 81,
         10},
        {"two alone", {{1, 1, kText}, {2, 1, kText}}, 0, 128},
        {"one and frame", {{1, 1, kText}, {0, 0, kText}, {0, 1, kText}, {4, 1, kText}}, 0, 128},
        {"edge band inside", {{1, 1, kTextEdge}, {2, 1, kTextEdge}, {3, 1, kTextEdge}}, 0, 128},
    };
    for (const Case &cs : cases) {
        // Block (1, 1) of a 7 x 7 page covers columns and rows 3..5; the pixels are given from
        // its frame's corner (2, 2), so 1..3 lie inside and 0 and 4 on the frame.
        LayerFixture fx(7, 7, 3);
        for (auto [x, y, cls] : cs.pixels) fx.Set(x + 2, y + 2, uint8_t(cls), 10);
        const auto [weight, estimate] = fx.ForegroundEstimate(1, 1);
        EXPECT_EQ(weight, cs.weight) << cs.name;
        EXPECT_EQ(estimate, cs.estimate) << cs.name;
    }
}

// f = 1: weight 255 for a text-interior pixel; an empty block is filled when its 3 x 3 window
// (edge rows counted twice) weighs more than 255, that is holds text twice or more.
TEST(BlockLayers, ForegroundFactorOne) {
    LayerFixture fx(5, 4, 1);
    fx.Set(0, 0, kText, 40);  // at the top edge: counts twice for row 0's windows
    fx.Set(3, 3, kText, 90);
    const auto rows = fx.RunForeground();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0], 40);
    EXPECT_EQ(rows[3][3], 90);
    // (1, 0): its window holds (0, 0) twice -> filled from it.
    EXPECT_EQ(rows[0][1], 40);
}

// Blocks without text: a page without any stays 128 everywhere; otherwise the colour of the
// text reaches them, within two block rows and columns directly and further through the blocks
// the second pass has already given it to.
TEST(BlockLayers, ForegroundEmptyBlocksTakeNearbyText) {
    {
        LayerFixture fx(20, 20, 3);
        for (const auto &row : fx.RunForeground())
            for (uint8_t v : row) ASSERT_EQ(v, 128);
    }
    LayerFixture fx(30, 30, 3);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 3; ++x) fx.Set(x, y, kText, 30);
    const auto rows = fx.RunForeground();
    ASSERT_EQ(rows.size(), 10u);
    for (const auto &row : rows)
        for (uint8_t v : row) ASSERT_EQ(v, 30);
}

// The background: a block of text only is estimated 128 with weight 0 and filled from a heavier
// neighbour; a block with one background pixel takes its frame into the mean but weighs
// 255 / f^4; a full block is never changed.
TEST(BlockLayers, BackgroundEstimateAndFill) {
    {
        LayerFixture fx(12, 12, 4);
        for (uint32_t y = 4; y < 8; ++y)
            for (uint32_t x = 4; x < 8; ++x) fx.Set(x, y, kText, 10);
        fx.Set(5, 5, kOther, 100);
        const auto [weight, estimate] = fx.BackgroundEstimate(1, 1);
        EXPECT_EQ(weight, 0) << "255 / 4^4";
        // One interior pixel (100) and the 20 frame pixels of the paper (200).
        EXPECT_EQ(estimate, (100 + 20 * 200 + 21 / 2) / 21);
    }
    {
        LayerFixture fx(9, 9, 3);
        for (uint32_t y = 3; y < 6; ++y)
            for (uint32_t x = 3; x < 6; ++x) fx.Set(x, y, kText, 10);
        const auto [weight, estimate] = fx.BackgroundEstimate(1, 1);
        EXPECT_EQ(weight, 0);
        EXPECT_EQ(estimate, 128);
        LayerFixture run(9, 9, 3);
        for (uint32_t y = 3; y < 6; ++y)
            for (uint32_t x = 3; x < 6; ++x) run.Set(x, y, kText, 10);
        run.Set(0, 0, kOther, 150);  // a full block keeps its own mean
        const auto rows = run.RunBackground();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1][1], 200) << "the text block takes the paper around it";
        EXPECT_EQ(rows[0][0], (150 + 8 * 200 + 4) / 9);
    }
}

// Colour pages leave as RGB; class-50 pages keep their three components as given.
TEST(BlockLayers, ColourPagesLeaveInTheirOwnForm) {
    Image page;
    page.Resize(12, 12, 3);
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 12; ++x) {
            page.at(x, y, 0) = 200, page.at(x, y, 1) = 40, page.at(x, y, 2) = 90;
        }
    for (int32_t color : {JPM_COLOR_SRGB, JPM_COLOR_SYCC}) {
        segtest::Options opt;
        opt.color = color;
        opt.mode = JPM_SEG_MODE_IMAGE;
        opt.foreground = 0;
        const segtest::Result r = segtest::Run(page, opt);
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.background.components, 3u);
        const auto &px = r.background.rows[1];
        if (color == JPM_COLOR_SYCC) {
            EXPECT_EQ(px[3], 200);
            EXPECT_EQ(px[4], 40);
            EXPECT_EQ(px[5], 90);
        } else {
            // Through the luma form and back: within the conversions' rounding.
            EXPECT_NEAR(px[3], 200, 3);
            EXPECT_NEAR(px[4], 40, 3);
            EXPECT_NEAR(px[5], 90, 3);
        }
    }
}

// Block weights stay exact for the largest factors a page allows.
TEST(BlockLayers, WeightsAreExactForLargeFactors) {
    for (uint64_t f : {1ull, 3ull, 64ull, 65ull, 1000ull, 46340ull}) {
        const uint64_t f4 = f * f * f * f;
        EXPECT_EQ(JPM_Block_Weight(f * f, f4), 255) << f;
        EXPECT_EQ(JPM_Block_Weight(0, f4), 0) << f;
        const uint64_t half = f * f / 2;
        const unsigned __int128 expect = (unsigned __int128)half * half * 255 / f4;
        EXPECT_EQ(JPM_Block_Weight(half, f4), uint8_t(expect)) << f;
    }
}

}  // namespace
