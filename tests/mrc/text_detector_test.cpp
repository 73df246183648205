// The text detector driven directly with hand-made pre-pass rows: the component rules, the
// modes, the page borders and the edge band; and its table of simple points.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mrc/text_detector.h"
#include "mrc/threshold.h"
#include "sdk/core/memory_context.h"
#include "support/counting_allocator.h"

namespace {

// Bits of the 3 x 3 index as the table reads them.
enum { kSE = 0, kS = 1, kSW = 2, kE = 3, kC = 4, kW = 5, kNE = 6, kN = 7, kNW = 8 };

bool Bit(uint32_t index, int b) {
    return (index >> b) & 1;
}

// Yokoi's 8-connectivity number, from the eight neighbours counter-clockwise from east.
int Yokoi(uint32_t index) {
    const int ring[8] = {kE, kNE, kN, kNW, kW, kSW, kS, kSE};
    auto y = [&](int k) { return 1 - int(Bit(index, ring[k % 8])); };
    int n = 0;
    for (int k = 0; k < 8; k += 2) n += y(k) - y(k) * y(k + 1) * y(k + 2);
    return n;
}

uint32_t Transform(uint32_t index, int t) {
    // Positions (row, column) of each bit, moved by a rotation (t & 3) and a reflection (t & 4).
    const int pos[9][2] = {{1, 1},  {1, 0},  {1, -1}, {0, 1},  {0, 0},
                           {0, -1}, {-1, 1}, {-1, 0}, {-1, -1}};
    uint32_t out = 0;
    for (int b = 0; b < 9; ++b) {
        if (!Bit(index, b)) continue;
        int r = pos[b][0], c = pos[b][1];
        for (int k = 0; k < (t & 3); ++k) {
            const int nr = c, nc = -r;
            r = nr, c = nc;
        }
        if (t & 4) c = -c;
        for (int d = 0; d < 9; ++d)
            if (pos[d][0] == r && pos[d][1] == c) out |= 1u << d;
    }
    return out;
}

TEST(TextDetector, SimplePointTableIsYokoisRule) {
    int simple = 0, interior = 0;
    for (uint32_t index = 0; index < 512; ++index) {
        int neighbours = 0;
        for (int b = 0; b < 9; ++b)
            if (b != kC && Bit(index, b)) ++neighbours;
        const bool a = Bit(index, kC) && Yokoi(index) == 1 && neighbours >= 2;
        const bool b =
            Bit(index, kC) && Bit(index, kN) && Bit(index, kS) && Bit(index, kW) && Bit(index, kE);
        simple += a;
        interior += b && !a;
        EXPECT_EQ(JPM_SIMPLE_POINTS.entry[index], (a || b) ? 1 : 0) << "index " << index;
        for (int t = 1; t < 8; ++t)
            EXPECT_EQ(JPM_SIMPLE_POINTS.entry[Transform(index, t)], JPM_SIMPLE_POINTS.entry[index])
                << "index " << index << " transform " << t;
    }
    EXPECT_EQ(simple, 108);
    EXPECT_EQ(interior, 16);
    // An isolated point, an end point and a bridge are not simple; a corner of a block is.
    EXPECT_EQ(JPM_SIMPLE_POINTS.entry[1u << kC], 0);
    EXPECT_EQ(JPM_SIMPLE_POINTS.entry[(1u << kC) | (1u << kE)], 0);
    EXPECT_EQ(JPM_SIMPLE_POINTS.entry[(1u << kC) | (1u << kE) | (1u << kW)], 0);
    EXPECT_EQ(JPM_SIMPLE_POINTS.entry[(1u << kC) | (1u << kE) | (1u << kS) | (1u << kSE)], 1);
}

// A page of pre-pass values (0 dark, 252 light), contrast and luma, run through the detector;
// the rings hold the whole page so that nothing wraps.
class DetectorPage {
  public:
    DetectorPage(uint32_t w, uint32_t h, uint32_t mode, uint32_t dpi = 300)
        : w_(w), h_(h), rows_(h + 2) {
        JPM_Memory_Create_Context(&memory_, sbtest::CountingAllocator::JpmAlloc, &alloc_,
                                  sbtest::CountingAllocator::JpmFree, &alloc_);
        seg_.width = w;
        seg_.height = h;
        seg_.components = 1;
        seg_.color = JPM_COLOR_GREY;
        seg_.mode = mode;
        seg_.resolution = dpi;
        seg_.contrast = 50;
        value_.assign(size_t(rows_) * w, JPM_VALUE_LIGHT);
        contrast_.assign(size_t(rows_) * w, 0);
        luma_.assign(size_t(rows_) * w, 255);
        std::fill(value_.begin() + size_t(h) * w, value_.end(), JPM_VALUE_FILLER);
    }
    ~DetectorPage() {
        EXPECT_EQ(JPM_Text_Free(&text_, memory_), 0);
        JPM_Memory_Release_Context(&memory_);
        EXPECT_EQ(alloc_.live_blocks(), 0u);
    }
    // A dark (or light) rectangle with strong edges: luma and contrast follow the value.
    void Rect(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t value) {
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) {
                value_[size_t(y) * w_ + x] = value;
                luma_[size_t(y) * w_ + x] = value == JPM_VALUE_DARK ? 0 : 255;
            }
    }
    void Contrast(uint8_t c) {
        std::fill(contrast_.begin(), contrast_.begin() + size_t(h_) * w_, c);
    }
    // Classes of every row, with the edge band bit.
    std::vector<std::vector<uint8_t>> Run() {
        EXPECT_EQ(
            JPM_Text_Create(&text_, memory_, &seg_, value_.data(), rows_, contrast_.data(), rows_),
            0);
        const uint32_t lt = JPM_Text_Get_Latency(text_);
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> line(w_, 0xEE);
        for (uint64_t a = 0; a < uint64_t(h_) + lt; ++a) {
            EXPECT_EQ(JPM_Text_Put_Line(text_, a, luma_.data(), rows_, line.data()), 0);
            if (a >= lt) out.push_back(line);
        }
        return out;
    }
    const JPM_Text_Detector *detector() const { return text_; }

  private:
    uint32_t w_, h_, rows_;
    sbtest::CountingAllocator alloc_;
    JPM_Memory_Context *memory_ = nullptr;
    JPM_Segmenter seg_{};
    JPM_Text_Detector *text_ = nullptr;
    std::vector<uint8_t> value_, contrast_, luma_;
};

bool IsText(uint8_t c) {
    return c & JPM_CLASS_TEXT;
}

// A glyph with strong edges is text; a hole of up to Nt = 3 pixels inside it touches text and is
// filled, a larger one stays other. In the inverse mode light glyphs and their dark holes go the
// same way.
TEST(TextDetector, HolesTouchingText) {
    struct Case {
        uint32_t mode;
        uint32_t hole;  // pixels in a row inside the glyph
        bool filled;
    };
    const Case cases[] = {{JPM_SEG_MODE_AUTO, 2, true},
                          {JPM_SEG_MODE_AUTO, 3, true},
                          {JPM_SEG_MODE_AUTO, 4, false},
                          {JPM_SEG_MODE_INVERSE, 3, true},
                          {JPM_SEG_MODE_INVERSE, 4, false}};
    for (const Case &cs : cases) {
        const bool inverse = cs.mode == JPM_SEG_MODE_INVERSE;
        const uint8_t ink = inverse ? JPM_VALUE_LIGHT : JPM_VALUE_DARK;
        const uint8_t paper = inverse ? JPM_VALUE_DARK : JPM_VALUE_LIGHT;
        DetectorPage page(40, 40, cs.mode);
        page.Rect(0, 0, 40, 40, paper);
        page.Contrast(200);
        page.Rect(10, 10, 22, 20, ink);
        page.Rect(12, 14, 12 + cs.hole, 15, paper);
        const auto cls = page.Run();
        ASSERT_EQ(cls.size(), 40u);
        const std::string what =
            "mode " + std::to_string(cs.mode) + " hole " + std::to_string(cs.hole);
        EXPECT_TRUE(IsText(cls[17][16])) << what << ": the glyph";
        EXPECT_EQ(IsText(cls[14][12]), cs.filled) << what;
        EXPECT_FALSE(IsText(cls[5][5])) << what << ": the paper";
    }
}

// A dark region above M pixels is stopped and stays other however strong its edges; the same
// edges around a smaller one make text. A light glyph is tested only in the inverse mode.
TEST(TextDetector, SizeAndLightness) {
    {
        DetectorPage page(60, 40, JPM_SEG_MODE_AUTO);  // e = 40: M = 533
        page.Contrast(200);
        page.Rect(5, 5, 35, 35, JPM_VALUE_DARK);   // 900 pixels
        page.Rect(40, 5, 55, 25, JPM_VALUE_DARK);  // 300 pixels
        const auto cls = page.Run();
        EXPECT_EQ(page.detector()->max_component, 533u);
        EXPECT_FALSE(IsText(cls[20][20]));
        EXPECT_TRUE(IsText(cls[15][47]));
    }
    for (uint32_t mode : {JPM_SEG_MODE_AUTO, JPM_SEG_MODE_INVERSE}) {
        DetectorPage page(40, 40, mode);
        page.Rect(0, 0, 40, 40, JPM_VALUE_DARK);
        page.Contrast(200);
        page.Rect(10, 10, 20, 20, JPM_VALUE_LIGHT);
        const auto cls = page.Run();
        EXPECT_EQ(IsText(cls[15][15]), mode == JPM_SEG_MODE_INVERSE) << "mode " << mode;
    }
    {
        // Without contrast the edge test fails: no text at all.
        DetectorPage page(40, 40, JPM_SEG_MODE_AUTO);
        page.Rect(10, 10, 20, 20, JPM_VALUE_DARK);
        for (const auto &row : page.Run())
            for (uint8_t c : row) ASSERT_FALSE(IsText(c));
    }
}

// The page's first and last rows and columns are other in the growing modes; the last row and
// the first and last columns never carry the edge band; a glyph gets a one-pixel band around it.
TEST(TextDetector, BordersAndEdgeBand) {
    for (uint32_t mode : {JPM_SEG_MODE_INVERSE, JPM_SEG_MODE_AUTO, JPM_SEG_MODE_TEXT}) {
        DetectorPage page(30, 30, mode);
        page.Contrast(200);
        page.Rect(0, 0, 30, 30, JPM_VALUE_DARK);  // dark everywhere: a stopped region
        page.Rect(5, 5, 25, 25, JPM_VALUE_LIGHT);
        page.Rect(10, 10, 20, 20, JPM_VALUE_DARK);
        const auto cls = page.Run();
        ASSERT_EQ(cls.size(), 30u);
        for (uint32_t i = 0; i < 30; ++i) {
            EXPECT_FALSE(cls[29][i] & JPM_CLASS_EDGE) << "mode " << mode << " last row " << i;
            EXPECT_FALSE(cls[i][0] & JPM_CLASS_EDGE) << "mode " << mode << " first column " << i;
            EXPECT_FALSE(cls[i][29] & JPM_CLASS_EDGE) << "mode " << mode << " last column " << i;
            if (mode == JPM_SEG_MODE_TEXT) continue;
            EXPECT_FALSE(IsText(cls[0][i])) << "mode " << mode;
            EXPECT_FALSE(IsText(cls[29][i])) << "mode " << mode;
            EXPECT_FALSE(IsText(cls[i][0])) << "mode " << mode;
            EXPECT_FALSE(IsText(cls[i][29])) << "mode " << mode;
        }
        if (mode == JPM_SEG_MODE_INVERSE) continue;  // there the light square is text too
        EXPECT_EQ(cls[15][15], JPM_CLASS_TEXT) << "mode " << mode << ": glyph interior";
        EXPECT_EQ(cls[7][15], JPM_CLASS_OTHER) << "mode " << mode << ": paper";
        // Somewhere along the glyph's outline, on one side or the other, lies the band.
        for (uint32_t y : {10u, 19u}) {
            const bool band = (cls[y][15] | cls[y + (y == 10 ? -1 : 1)][15]) & JPM_CLASS_EDGE;
            EXPECT_TRUE(band) << "mode " << mode << " row " << y;
        }
    }
}

// A page of one row: rows 0 and h - 1 coincide and are border; every class is 32. Pages of one
// or two columns have no columns for the passes; two rows are both border, so no text.
TEST(TextDetector, OneRowAndNarrowPages) {
    struct Size {
        uint32_t w, h;
    };
    for (Size s : {Size{20, 1}, Size{1, 20}, Size{2, 20}, Size{20, 2}, Size{1, 1}}) {
        for (uint32_t mode : {JPM_SEG_MODE_INVERSE, JPM_SEG_MODE_AUTO}) {
            DetectorPage page(s.w, s.h, mode);
            page.Contrast(200);
            page.Rect(0, 0, s.w, s.h, JPM_VALUE_DARK);
            const auto cls = page.Run();
            ASSERT_EQ(cls.size(), s.h);
            const bool unmarked = s.h == 1 || s.w <= 2;
            for (const auto &row : cls)
                for (uint8_t c : row) {
                    EXPECT_FALSE(IsText(c)) << s.w << "x" << s.h;
                    if (unmarked) {
                        EXPECT_EQ(c, JPM_CLASS_OTHER) << s.w << "x" << s.h;
                    }
                }
        }
    }
}

// The text mode: every dark pixel is text, exactly 8 rows later, then thinned by the passes.
TEST(TextDetector, TextModeDelay) {
    DetectorPage page(12, 20, JPM_SEG_MODE_TEXT);
    page.Rect(3, 4, 9, 10, JPM_VALUE_DARK);
    page.Rect(1, 15, 2, 16, JPM_VALUE_DARK);  // a single dark pixel
    const auto cls = page.Run();
    EXPECT_EQ(page.detector()->latency, 8u);
    ASSERT_EQ(cls.size(), 20u);
    EXPECT_EQ(cls[6][5], JPM_CLASS_TEXT);
    EXPECT_TRUE(IsText(cls[15][1]));
    EXPECT_FALSE(IsText(cls[3][5]));
    EXPECT_FALSE(IsText(cls[10][5]));
}

// The image mode: everything other, no delay, no work block.
TEST(TextDetector, ImageModeIsAnEmptyShell) {
    DetectorPage page(10, 5, JPM_SEG_MODE_IMAGE);
    page.Rect(0, 0, 10, 5, JPM_VALUE_DARK);
    const auto cls = page.Run();
    EXPECT_EQ(page.detector()->latency, 0u);
    EXPECT_EQ(page.detector()->work, nullptr);
    ASSERT_EQ(cls.size(), 5u);
    for (const auto &row : cls)
        for (uint8_t c : row) EXPECT_EQ(c, JPM_CLASS_OTHER);
}

TEST(TextDetector, CreateFailsCleanly) {
    for (uint32_t mode : {JPM_SEG_MODE_AUTO, JPM_SEG_MODE_TEXT}) {
        for (uint64_t n = 1;; ++n) {
            sbtest::CountingAllocator alloc;
            JPM_Memory_Context *memory = nullptr;
            JPM_Memory_Create_Context(&memory, sbtest::CountingAllocator::JpmAlloc, &alloc,
                                      sbtest::CountingAllocator::JpmFree, &alloc);
            JPM_Segmenter seg{};
            seg.width = 50, seg.height = 60, seg.components = 1, seg.mode = mode;
            seg.resolution = 300, seg.contrast = 50;
            std::vector<uint8_t> ring(100 * 50);
            alloc.FailAt(alloc.allocations() + n);
            JPM_Text_Detector *t = nullptr;
            const int rc = JPM_Text_Create(&t, memory, &seg, ring.data(), 100, ring.data(), 100);
            const bool failed = alloc.failures() > 0;
            if (failed) {
                EXPECT_EQ(rc, JPM_ERR_NO_MEMORY);
                EXPECT_EQ(t, nullptr);
            }
            JPM_Text_Free(&t, memory);
            JPM_Memory_Release_Context(&memory);
            EXPECT_EQ(alloc.live_blocks(), 0u);
            if (!failed) break;
        }
    }
}

}  // namespace
