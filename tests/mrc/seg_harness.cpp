/*
 * Drives a segmenter over a page in memory and supplies the reference measures its output is
 * judged by. Run sets the parameters, attaches a collecting sink for each channel with a non-zero
 * factor, pushes the page and then enough empty lines to drain the latency, and returns the
 * collected rows with error code and memory figures. The sinks share one call counter, so a
 * failure can be injected at a chosen call across channels. The remaining functions work on
 * finished data: they rebuild a page from the layers, average blocks, find ink pixels and compute
 * PSNR independently of the segmenter.
 */
#include "seg_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "sdk/core/memory_context.h"

namespace segtest {

namespace {

// User data of one sink. The channel is its own, while calls points to a counter shared by the
// five sinks of a run.
struct Sinks {
    Channel *channel;
    uint64_t *calls;
    uint64_t fail_at;
};

int Collect(uint8_t *line, uint32_t first, uint32_t last, uint32_t row, uint32_t first_column,
            uint32_t width, void *user) {
    Sinks *s = static_cast<Sinks *>(user);
    Channel &ch = *s->channel;
    // The counter is raised before the comparison, so calls are numbered from 1 and a fail_at of 0
    // matches none. The failing row is not stored.
    if (++*s->calls == s->fail_at) return kSinkFailure;
    const uint32_t comps = last - first + 1;
    // Once a call has noted a fault, later calls leave it alone, as they may only be consequences.
    // Rows are still collected after a fault.
    if (ch.error.empty()) {
        if (first != 0 || first_column != 0) ch.error = "first component or column not 0";
        // The number of rows stored so far is the next row number due, so a skipped, repeated or
        // swapped row is caught by this one comparison.
        if (row != ch.rows.size()) ch.error = "row " + std::to_string(row) + " out of order";
        if (!ch.rows.empty() && (width != ch.width || comps != ch.components))
            ch.error = "row shape changed";
    }
    ch.width = width;
    ch.components = comps;
    // The samples are copied, so the collected rows do not depend on the line buffer after the
    // callback returns.
    ch.rows.emplace_back(line, line + size_t(width) * comps);
    return 0;
}

struct Filling {
    sbtest::CountingAllocator *alloc;
    int fill;
};

// Overwrites each new block with the chosen byte, so a run can be repeated with different initial
// memory to reveal dependence on uninitialised data. A negative fill leaves the block as the
// allocator delivered it.
void *FillAlloc(int size, void *user) {
    Filling *f = static_cast<Filling *>(user);
    void *block = sbtest::CountingAllocator::JpmAlloc(size, f->alloc);
    if (block && f->fill >= 0) std::memset(block, f->fill, size_t(size));
    return block;
}

// Blocks go back to the same counting allocator that issued them; otherwise its live counts would
// not balance.
int FillFree(void *block, void *user) {
    return sbtest::CountingAllocator::JpmFree(block, static_cast<Filling *>(user)->alloc);
}

}  // namespace

// Image mode has no delay; text mode waits lp + 8 lines; the other modes add the clamped
// resolution or the page height, whichever is smaller. If the block factor were 4, lp would be 31,
// giving 39 for text and 31 + 200 + 8 = 239 for a 200-row page at 300 dpi.
uint32_t ExpectedLatency(uint32_t mode, uint32_t dpi, uint32_t h) {
    if (mode == JPM_SEG_MODE_IMAGE) return 0;
    const uint32_t d = dpi < 75 ? 75 : dpi > 1200 ? 1200 : dpi;
    const uint32_t g = JPM_Seg_Block_Factor(d), lp = 8 * g - 1;
    if (mode == JPM_SEG_MODE_TEXT) return lp + 8;
    return lp + (d < h ? d : h) + 8;
}

// Errors do not end the function early: the first non-zero code stays in res.rc, later steps are
// skipped, and the clean-up and memory figures are still reached.
Result Run(const sbtest::Image &page, const Options &opt, sbtest::CountingAllocator *given) {
    sbtest::CountingAllocator own;
    sbtest::CountingAllocator &alloc = given ? *given : own;
    Result res;
    JPM_Memory_Context *memory = nullptr;
    Filling filling{&alloc, opt.fill};
    EXPECT_EQ(JPM_Memory_Create_Context(&memory, FillAlloc, &filling, FillFree, &filling), 0);
    // Taken once the memory context exists and subtracted from the peak later, so the context's
    // own memory is left out.
    const size_t base_live = alloc.live_bytes();
    JPM_Segmenter *seg = nullptr;
    res.rc = JPM_Seg_Create(&seg, memory);
    uint64_t calls = 0;
    // This array and the three below are parallel: index k must mean the same channel in each, and
    // also in the ch array inside the loop.
    Sinks sinks[5] = {{&res.mask, &calls, opt.fail_sink_call},
                      {&res.background, &calls, opt.fail_sink_call},
                      {&res.foreground, &calls, opt.fail_sink_call},
                      {&res.thumbnail, &calls, opt.fail_sink_call},
                      {&res.preview, &calls, opt.fail_sink_call}};
    const int32_t channels[5] = {JPM_CHANNEL_MASK, JPM_CHANNEL_BACKGROUND, JPM_CHANNEL_FOREGROUND,
                                 JPM_CHANNEL_THUMBNAIL, JPM_CHANNEL_PREVIEW};
    const int32_t factor_ids[5] = {JPM_SEG_PARAM_MASK_FACTOR, JPM_SEG_PARAM_BACKGROUND_FACTOR,
                                   JPM_SEG_PARAM_FOREGROUND_FACTOR, JPM_SEG_PARAM_THUMBNAIL_FACTOR,
                                   JPM_SEG_PARAM_PREVIEW_FACTOR};
    const uint32_t factors[5] = {opt.mask, opt.background, opt.foreground, opt.thumbnail,
                                 opt.preview};
    // Does nothing once an error is held, so the code returned is that of the first rejected
    // parameter.
    auto set = [&](int32_t id, int64_t v) {
        if (!res.rc) res.rc = JPM_Seg_Set_Param(seg, id, v);
    };
    set(JPM_SEG_PARAM_WIDTH, page.width);
    set(JPM_SEG_PARAM_HEIGHT, page.height);
    set(JPM_SEG_PARAM_RESOLUTION, opt.dpi);
    set(JPM_SEG_PARAM_COLOR, opt.color);
    set(JPM_SEG_PARAM_BITS, opt.bits);
    set(JPM_SEG_PARAM_SIGNED, opt.is_signed);
    if (opt.big_endian >= 0) set(JPM_SEG_PARAM_BIG_ENDIAN, opt.big_endian);
    set(JPM_SEG_PARAM_THRESHOLD, opt.threshold);
    set(JPM_SEG_PARAM_MODE, opt.mode);
    set(JPM_SEG_PARAM_CONTRAST, opt.contrast);
    // The factor is set even when it is 0, which replaces the segmenter's default; only a non-zero
    // factor gets a sink.
    for (int k = 0; k < 5; ++k) {
        set(factor_ids[k], factors[k]);
        if (factors[k] && !res.rc) {
            res.rc = JPM_Seg_Set_Sink(seg, channels[k], Collect, &sinks[k]);
            Channel *ch[5] = {&res.mask, &res.background, &res.foreground, &res.thumbnail,
                              &res.preview};
            ch[k]->attached = true;
        }
    }
    const uint32_t w = page.width, h = page.height, comps = page.channels;
    const uint32_t expected_latency = ExpectedLatency(opt.mode, opt.dpi, h);
    std::vector<uint8_t> row;
    uint64_t allocations_after_start = 0;
    // Pushes h data lines and then one null line per line of latency. With h = 100 and a latency
    // of 39 that is 139 pushes, the last 39 without input.
    for (uint64_t n = 0; !res.rc && n < uint64_t(h) + expected_latency; ++n) {
        const uint8_t *in = nullptr;
        if (n < h) {
            if (opt.raw) {
                opt.raw(uint32_t(n), row);
            } else {
                row.resize(size_t(w) * comps);
                for (size_t i = 0; i < row.size(); ++i)
                    row[i] = uint8_t(page.samples[size_t(n) * w * comps + i]);
            }
            in = row.data();
        }
        // An exclusion row accompanies the push that brings its row out, not the one that brings
        // it in. With a latency of 39, exclusion row 0 goes with push 39 and row 99 with push 138.
        const int64_t e = int64_t(n) - expected_latency;
        const uint8_t *excl = nullptr;
        if (opt.exclusion && e >= 0 && e < int64_t(h)) excl = opt.exclusion->data() + size_t(e) * w;
        res.rc = JPM_Seg_Push_Line(seg, memory, in, excl);
        // The latency is read after the first push, and allocations are counted from here so that
        // buffers set up by that push are excluded. If the push failed, the check compares the
        // expected value with itself and adds no second failure.
        if (n == 0) {
            res.latency = JPM_Seg_Get_Latency(seg);
            allocations_after_start = alloc.allocations();
            EXPECT_EQ(res.rc ? expected_latency : res.latency, expected_latency);
        }
        if (!res.rc) ++res.pushes;
    }
    res.allocations_after_first_push = alloc.allocations() - allocations_after_start;
    res.peak_bytes = alloc.peak_bytes() - base_live;
    // The segmenter is freed through its memory context, so it has to go before the context. Live
    // blocks are counted after both, and include whatever a caller's own allocator still holds.
    EXPECT_EQ(JPM_Seg_Free(&seg, memory), 0);
    EXPECT_EQ(seg, nullptr);
    JPM_Memory_Release_Context(&memory);
    res.live_after_free = alloc.live_blocks();
    return res;
}

// An unused channel has 0 components and is treated as having 1. Each row is copied only up to the
// image width, so a row of odd length cannot spill into the next.
sbtest::Image ToImage(const Channel &ch) {
    sbtest::Image img;
    img.Resize(ch.width, uint32_t(ch.rows.size()), ch.components ? ch.components : 1);
    for (size_t y = 0; y < ch.rows.size(); ++y)
        for (size_t i = 0; i < ch.rows[y].size() && i < size_t(ch.width) * img.channels; ++i)
            img.samples[y * ch.width * img.channels + i] = ch.rows[y][i];
    return img;
}

// Both layers are read with the background's component count, so the foreground must have the
// same. The factors must be non-zero and match those the layers were made with.
sbtest::Image Composite(const Result &r, uint32_t w, uint32_t h, uint32_t ffg, uint32_t fbg) {
    const uint32_t comps = r.background.components ? r.background.components : 1;
    sbtest::Image out;
    out.Resize(w, h, comps);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // A mask value of 0 selects the foreground. Where the mask has no such row, the pixel
            // comes from the background.
            const bool text = r.mask.rows.size() > y && r.mask.rows[y][x] == 0;
            const Channel &layer = text ? r.foreground : r.background;
            const uint32_t f = text ? ffg : fbg;
            for (uint32_t c = 0; c < comps; ++c)
                out.at(x, y, c) = layer.rows[y / f][size_t(x / f) * comps + c];
        }
    return out;
}

// Blocks at the right and bottom edges may be partial and are averaged over the pixels they have:
// a width of 10 at factor 3 gives 4 columns, the last from a single pixel column.
sbtest::Image BlockAverage(const sbtest::Image &page, uint32_t f) {
    const uint32_t ow = (page.width + f - 1) / f, oh = (page.height + f - 1) / f;
    sbtest::Image out;
    out.Resize(ow, oh, page.channels);
    for (uint32_t by = 0; by < oh; ++by)
        for (uint32_t bx = 0; bx < ow; ++bx)
            for (uint32_t c = 0; c < page.channels; ++c) {
                uint64_t sum = 0, n = 0;
                for (uint32_t y = by * f; y < std::min(page.height, by * f + f); ++y)
                    for (uint32_t x = bx * f; x < std::min(page.width, bx * f + f); ++x)
                        sum += page.at(x, y, c), ++n;
                // Adding n / 2 rounds halves up: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
                // Each block starts inside the page, so n is at least 1.
                out.at(bx, by, c) = uint16_t((sum + n / 2) / n);
            }
    return out;
}

sbtest::Image BlockAverageUp(const sbtest::Image &page, uint32_t f) {
    const sbtest::Image small = BlockAverage(page, f);
    sbtest::Image out;
    out.Resize(page.width, page.height, page.channels);
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x)
            for (uint32_t c = 0; c < page.channels; ++c)
                out.at(x, y, c) = small.at(x / f, y / f, c);
    return out;
}

std::vector<uint8_t> Luma(const sbtest::Image &img) {
    std::vector<uint8_t> y(size_t(img.width) * img.height);
    for (size_t i = 0; i < y.size(); ++i) {
        if (img.channels == 1) {
            y[i] = uint8_t(img.samples[i]);
        } else {
            const uint16_t *p = &img.samples[i * 3];
            // The weights add up to 1024, so the shift by 10 keeps white at exactly 255. The
            // result is truncated: pure red gives 306 * 255 >> 10 = 76.
            y[i] = uint8_t((306 * p[0] + 601 * p[1] + 117 * p[2]) >> 10);
        }
    }
    return y;
}

// Tries each level t as the last dark one and keeps the split with the largest between-class
// variance. With half the pixels at 50 and half at 200, levels 50 to 199 score the same and the
// strict comparison keeps 50.
uint32_t Otsu(const std::vector<uint8_t> &luma) {
    double hist[256] = {};
    for (uint8_t v : luma) hist[v] += 1;
    const double total = double(luma.size());
    double sum = 0;
    for (int i = 0; i < 256; ++i) sum += i * hist[i];
    double below = 0, sum_below = 0, best = -1;
    uint32_t threshold = 0;
    for (int t = 0; t < 256; ++t) {
        below += hist[t];
        sum_below += t * hist[t];
        // Skips splits with an empty side, which would divide by zero. A page of one single luma
        // has no other splits and returns 0.
        if (below == 0 || below == total) continue;
        const double m0 = sum_below / below, m1 = (sum - sum_below) / (total - below);
        const double between = below * (total - below) * (m0 - m1) * (m0 - m1);
        if (between > best) best = between, threshold = uint32_t(t);
    }
    return threshold;
}

std::vector<uint8_t> InkPixels(const sbtest::Image &page) {
    constexpr uint32_t kHalfWindow = 15;  // of a 31 x 31 neighbourhood
    const uint32_t w = page.width, h = page.height;
    const std::vector<uint8_t> luma = Luma(page);
    const uint32_t t = Otsu(luma);
    // One extra row and column of zeros lets windows that touch the top or left edge be summed
    // without a special case.
    std::vector<uint32_t> light(size_t(w + 1) * (h + 1), 0);  // integral image of light pixels
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            light[size_t(y + 1) * (w + 1) + x + 1] =
                light[size_t(y) * (w + 1) + x + 1] + light[size_t(y + 1) * (w + 1) + x] -
                light[size_t(y) * (w + 1) + x] + (luma[size_t(y) * w + x] > t);
    std::vector<uint8_t> ink(luma.size(), 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (luma[size_t(y) * w + x] > t) continue;
            // The window is clipped at the page edges, and testing before subtracting avoids
            // unsigned wrap. At the corner pixel it shrinks to 16 x 16, and n follows.
            const uint32_t x0 = x >= kHalfWindow ? x - kHalfWindow : 0;
            const uint32_t x1 = std::min(w, x + kHalfWindow + 1);
            const uint32_t y0 = y >= kHalfWindow ? y - kHalfWindow : 0;
            const uint32_t y1 = std::min(h, y + kHalfWindow + 1);
            const uint64_t n = uint64_t(x1 - x0) * (y1 - y0);
            // Light pixels in the window from four table entries. An intermediate difference may
            // wrap, but unsigned arithmetic brings the final sum back to the true count.
            const uint64_t l = light[size_t(y1) * (w + 1) + x1] - light[size_t(y0) * (w + 1) + x1] -
                               light[size_t(y1) * (w + 1) + x0] + light[size_t(y0) * (w + 1) + x0];
            // Strictly more than half must be light: a full window has 961 pixels, so 481 are
            // enough and 480 are not. Dark pixels deep inside a large dark area therefore do not
            // count as ink.
            ink[size_t(y) * w + x] = 2 * l > n;
        }
    return ink;
}

// Both images must have the same shape, and pixels one entry per pixel. The mean is taken over
// samples, so each marked RGB pixel counts three times.
double PsnrOver(const sbtest::Image &a, const sbtest::Image &b,
                const std::vector<uint8_t> &pixels) {
    double sum = 0;
    uint64_t n = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        if (!pixels[i / a.channels]) continue;
        const double d = double(a.samples[i]) - double(b.samples[i]);
        sum += d * d;
        ++n;
    }
    if (n == 0) return 0;
    if (sum == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace segtest
