// The segmenter end to end on synthetic 300 dpi pages whose glyphs lie in known places: what
// becomes text and what does not, per mode, with the exclusion rows, and how well mask,
// foreground and background give the page back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "seg_harness.h"

namespace {

using sbtest::Image;

struct Glyph {
    uint32_t x, y, size, stroke;
    char shape;  // 'O' ring, 'I' bar, 'L', 'T'
};

// Whether (x, y) is ink of the glyph.
bool Ink(const Glyph &g, uint32_t x, uint32_t y) {
    if (x < g.x || y < g.y || x >= g.x + g.size || y >= g.y + g.size) return false;
    const uint32_t u = x - g.x, v = y - g.y, s = g.stroke, n = g.size;
    switch (g.shape) {
        case 'O':
            return u < s || v < s || u >= n - s || v >= n - s;
        case 'I':
            return u >= n / 2 - s / 2 && u < n / 2 - s / 2 + s;
        case 'L':
            return u < s || v >= n - s;
        default:
            return v < s || (u >= n / 2 - s / 2 && u < n / 2 - s / 2 + s);
    }
}

struct Page {
    Image image;
    std::vector<uint8_t> ink;  // 1 where a glyph is
    std::vector<Glyph> glyphs;
};

// Glyphs of 2 to 4 pixel strokes in rows of boxes, on a ground given per pixel.
Page MakePage(uint32_t w, uint32_t h, const std::function<uint8_t(uint32_t, uint32_t)> &ground,
              uint8_t ink_value, uint32_t comps = 1, uint32_t first_y = 40) {
    Page p;
    p.image.Resize(w, h, comps);
    p.ink.assign(size_t(w) * h, 0);
    std::vector<Glyph> glyphs;
    const char shapes[4] = {'O', 'I', 'L', 'T'};
    uint32_t k = 0;
    for (uint32_t y = first_y; y + 40 < h; y += 50)
        for (uint32_t x = 30; x + 40 < w; x += 36, ++k)
            glyphs.push_back({x, y, 24 + k % 8, 2 + k % 3, shapes[k % 4]});
    p.glyphs = glyphs;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            bool in = false;
            for (const Glyph &g : glyphs) in = in || Ink(g, x, y);
            p.ink[size_t(y) * w + x] = in;
            const uint8_t v = in ? ink_value : ground(x, y);
            for (uint32_t c = 0; c < comps; ++c)
                p.image.at(x, y, c) = uint16_t(in && comps == 3 ? (c == 2 ? 160 : v) : v);
        }
    return p;
}

uint8_t Flat(uint32_t, uint32_t) {
    return 225;
}
uint8_t Gradient(uint32_t x, uint32_t y) {
    return uint8_t(245 - (x + y) / 12);
}

size_t CountText(const segtest::Channel &mask) {
    size_t n = 0;
    for (const auto &row : mask.rows)
        for (uint8_t v : row) n += v == 0;
    return n;
}

// The mask is the glyphs, plus holes of at most Nt = 3 pixels; on a flat and on a gradient
// ground, in the automatic and the inverse mode.
TEST(SegmenterRules, MaskIsTheGlyphs) {
    for (auto ground : {Flat, Gradient})
        for (uint32_t mode : {JPM_SEG_MODE_AUTO, JPM_SEG_MODE_INVERSE}) {
            const Page page = MakePage(600, 420, ground, 30);
            segtest::Options opt;
            opt.mode = mode;
            const segtest::Result r = segtest::Run(page.image, opt);
            ASSERT_EQ(r.rc, 0);
            ASSERT_EQ(r.mask.rows.size(), 420u);
            size_t wrong = 0;
            for (uint32_t y = 0; y < 420; ++y)
                for (uint32_t x = 0; x < 600; ++x)
                    wrong += (r.mask.rows[y][x] == 0) != bool(page.ink[size_t(y) * 600 + x]);
            EXPECT_EQ(wrong, 0u) << "mode " << mode << (ground == Flat ? " flat" : " gradient");
        }
}

// The text mode takes every dark pixel of the pre-pass: the glyphs as well.
TEST(SegmenterRules, TextModeTakesDarkPixels) {
    const Page page = MakePage(300, 200, Flat, 30);
    segtest::Options opt;
    opt.mode = JPM_SEG_MODE_TEXT;
    const segtest::Result r = segtest::Run(page.image, opt);
    ASSERT_EQ(r.rc, 0);
    size_t missing = 0, extra = 0;
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 300; ++x) {
            const bool text = r.mask.rows[y][x] == 0, ink = page.ink[size_t(y) * 300 + x];
            missing += ink && !text;
            extra += text && !ink;
        }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(extra, 0u);
}

// Specks of up to Nt pixels, a page-wide gradient and Gaussian noise on flat paper add no text.
// (In the inverse mode light regions are judged too: a piece of paper with a few specks along
// its boundary can pass the small-component rule, so specks are checked in the automatic mode.)
TEST(SegmenterRules, NoTextFromSpecksGradientsAndNoise) {
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 6.0);
    struct Case {
        const char *name;
        std::function<uint8_t(uint32_t, uint32_t)> ground;
    };
    std::vector<std::vector<double>> grain(400, std::vector<double>(500));
    for (auto &row : grain)
        for (double &v : row) v = noise(rng);
    const Case cases[] = {
        {"gradient", [](uint32_t x, uint32_t y) { return uint8_t(250 - (x * 3 + y) / 8); }},
        {"noise", [&](uint32_t x,
                      uint32_t y) { return uint8_t(std::clamp(210.0 + grain[y][x], 0.0, 255.0)); }},
        {"specks",
         [](uint32_t x, uint32_t y) {
             // Specks of 1 to 3 pixels scattered over white paper.
             const uint32_t cx = x % 40, cy = y % 40, kind = (x / 40 + y / 40) % 3;
             const bool speck = cy == 20 && cx >= 20 && cx < 21 + kind;
             return uint8_t(speck ? 20 : 235);
         }},
    };
    for (const Case &cs : cases)
        for (uint32_t mode : {JPM_SEG_MODE_AUTO, JPM_SEG_MODE_INVERSE}) {
            if (mode == JPM_SEG_MODE_INVERSE && std::string(cs.name) == "specks") continue;
            Image page;
            page.Resize(500, 400, 1);
            for (uint32_t y = 0; y < 400; ++y)
                for (uint32_t x = 0; x < 500; ++x) page.at(x, y) = cs.ground(x, y);
            segtest::Options opt;
            opt.mode = mode;
            const segtest::Result r = segtest::Run(page, opt);
            ASSERT_EQ(r.rc, 0);
            EXPECT_EQ(CountText(r.mask), 0u) << cs.name << " mode " << mode;
        }
}

// Light glyphs on a dark ground too large to be text: those that touch no text are text in the
// inverse mode; in the automatic mode no light glyph is text.
TEST(SegmenterRules, LightGlyphsOnlyInTheInverseMode) {
    const uint32_t w = 600, h = 240;
    const Page page = MakePage(
        w, h, [](uint32_t, uint32_t) { return uint8_t(35); }, 230);
    for (uint32_t mode : {JPM_SEG_MODE_INVERSE, JPM_SEG_MODE_AUTO}) {
        segtest::Options opt;
        opt.mode = mode;
        const segtest::Result r = segtest::Run(page.image, opt);
        ASSERT_EQ(r.rc, 0);
        auto text = [&](uint32_t x, uint32_t y) { return r.mask.rows[y][x] == 0; };
        uint32_t alone = 0;
        for (const Glyph &g : page.glyphs) {
            bool touches = false, all = true, any = false;
            for (uint32_t y = g.y; y < g.y + g.size; ++y)
                for (uint32_t x = g.x; x < g.x + g.size; ++x) {
                    if (!Ink(g, x, y)) continue;
                    all = all && text(x, y);
                    any = any || text(x, y);
                    const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
                    for (int k = 0; k < 4; ++k) {
                        const uint32_t nx = x + dx[k], ny = y + dy[k];
                        if (!Ink(g, nx, ny) && text(nx, ny)) touches = true;
                    }
                }
            if (mode == JPM_SEG_MODE_AUTO) {
                EXPECT_FALSE(any) << "glyph at " << g.x << "," << g.y;
            } else if (!touches) {
                ++alone;
                EXPECT_TRUE(all) << "glyph at " << g.x << "," << g.y;
            }
        }
        if (mode == JPM_SEG_MODE_INVERSE) {
            EXPECT_GE(alone, page.glyphs.size() / 2);
        }
    }
}

// All-black and all-white pages have no text outside the text mode.
TEST(SegmenterRules, BlankPagesHaveNoText) {
    for (uint8_t v : {uint8_t(0), uint8_t(255)})
        for (uint32_t mode : {JPM_SEG_MODE_INVERSE, JPM_SEG_MODE_AUTO, JPM_SEG_MODE_IMAGE}) {
            Image page;
            page.Resize(200, 150, 1);
            for (auto &s : page.samples) s = v;
            segtest::Options opt;
            opt.mode = mode;
            if (mode == JPM_SEG_MODE_IMAGE) opt.foreground = 0;
            const segtest::Result r = segtest::Run(page, opt);
            ASSERT_EQ(r.rc, 0);
            EXPECT_EQ(CountText(r.mask), 0u) << "value " << int(v) << " mode " << mode;
        }
}

// The image mode: no delay, a mask of 255 only and the background a plain block average.
TEST(SegmenterRules, ImageMode) {
    const Page page = MakePage(200, 160, Gradient, 30, 3);
    segtest::Options opt;
    opt.mode = JPM_SEG_MODE_IMAGE;
    opt.color = JPM_COLOR_SYCC;
    opt.foreground = 0;
    opt.background = 4;
    opt.thumbnail = 4;
    const segtest::Result r = segtest::Run(page.image, opt);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.latency, 0u);
    EXPECT_EQ(CountText(r.mask), 0u);
    EXPECT_EQ(r.background.rows, r.thumbnail.rows);
    EXPECT_EQ(
        sbtest::CompareExact(segtest::ToImage(r.background), segtest::BlockAverage(page.image, 4)),
        "");
}

// Exclusion bytes keep pixels out of the mask and out of the foreground.
TEST(SegmenterRules, ExclusionRows) {
    const Page page = MakePage(400, 200, Flat, 30);
    std::vector<uint8_t> everything(size_t(400) * 200, 1), left(size_t(400) * 200, 0);
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 200; ++x) left[size_t(y) * 400 + x] = 1;
    segtest::Options opt;
    opt.exclusion = &everything;
    const segtest::Result none = segtest::Run(page.image, opt);
    ASSERT_EQ(none.rc, 0);
    EXPECT_EQ(CountText(none.mask), 0u);
    for (const auto &row : none.foreground.rows)
        for (uint8_t v : row) ASSERT_EQ(v, 128) << "no text pixel counted";
    opt.exclusion = &left;
    const segtest::Result half = segtest::Run(page.image, opt);
    ASSERT_EQ(half.rc, 0);
    size_t left_text = 0, right_text = 0;
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 400; ++x)
            (x < 200 ? left_text : right_text) += half.mask.rows[y][x] == 0;
    EXPECT_EQ(left_text, 0u);
    EXPECT_GT(right_text, 500u);
}

// Mask over foreground and background, each sample filling its block, gives the page back.
TEST(SegmenterRules, CompositeQuality) {
    for (uint32_t comps : {1u, 3u})
        for (auto ground : {Flat, Gradient}) {
            const Page page = MakePage(600, 420, ground, 40, comps);
            segtest::Options opt;
            opt.color = comps == 1 ? JPM_COLOR_GREY : JPM_COLOR_SRGB;
            const segtest::Result r = segtest::Run(page.image, opt);
            ASSERT_EQ(r.rc, 0);
            const double psnr = sbtest::Psnr(segtest::Composite(r, 600, 420, 3, 3), page.image);
            EXPECT_GE(psnr, 35.0) << comps << " components"
                                  << (ground == Flat ? " flat" : " gradient");
        }
}

}  // namespace
