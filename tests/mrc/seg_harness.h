// Runs a segmenter over a page held in memory and collects what each channel hands out, checking
// on the way that rows arrive in order, complete and exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mrc/segmenter_driver.h"
#include "support/counting_allocator.h"
#include "support/images.h"

namespace segtest {

struct Options {
    uint32_t mode = JPM_SEG_MODE_AUTO;
    uint32_t dpi = 300;
    int32_t color = JPM_COLOR_GREY;  // the page's class; RGB pages are given as RGB
    uint32_t bits = 8;
    bool is_signed = false;
    int big_endian = -1;  // -1: leave the default
    uint32_t threshold = JPM_THRESHOLD_ADAPTIVE;
    uint32_t contrast = 50;
    // Factors; 0 leaves a channel without a sink.
    uint32_t mask = 1, background = 3, foreground = 3, thumbnail = 0, preview = 0;
    const std::vector<uint8_t> *exclusion = nullptr;  // width x height bytes
    // Raw row bytes of a page of another depth; else the 8-bit page is pushed as it is.
    std::function<void(uint32_t y, std::vector<uint8_t> &row)> raw;
    uint64_t fail_sink_call = 0;  // 1-based call over all sinks that returns kSinkFailure
    int fill = -1;                // every new block filled with this byte (else a fixed pattern)
};

constexpr int kSinkFailure = 7;

struct Channel {
    bool attached = false;
    uint32_t width = 0, components = 0;
    std::vector<std::vector<uint8_t>> rows;
    std::string error;  // first protocol fault seen
};

struct Result {
    int rc = 0;
    uint32_t latency = 0;
    uint64_t pushes = 0;
    Channel mask, background, foreground, thumbnail, preview;
    size_t peak_bytes = 0;
    uint64_t allocations_after_first_push = 0;
    size_t live_after_free = 0;
};

// Expected latency of the set-up for a page of height h.
uint32_t ExpectedLatency(uint32_t mode, uint32_t dpi, uint32_t h);

// Segments the page with the options. The allocator is the caller's when given.
Result Run(const sbtest::Image &page, const Options &opt,
           sbtest::CountingAllocator *alloc = nullptr);

// A channel's rows as an image of the given size.
sbtest::Image ToImage(const Channel &ch);
// The mask (0 text, 255 other) drawn over the foreground and background, each sample filling
// its f x f block, as an image of the page's size.
sbtest::Image Composite(const Result &r, uint32_t w, uint32_t h, uint32_t ffg, uint32_t fbg);
// The plain block average of the page at factor f, sampled back up like a layer.
sbtest::Image BlockAverageUp(const sbtest::Image &page, uint32_t f);
// Block average computed independently: ceil(w / f) x ceil(h / f), rounded half up.
sbtest::Image BlockAverage(const sbtest::Image &page, uint32_t f);

// Luma of an 8-bit grey or RGB page, one byte per pixel.
std::vector<uint8_t> Luma(const sbtest::Image &img);
// The threshold that best splits a luma histogram in two (Otsu's method).
uint32_t Otsu(const std::vector<uint8_t> &luma);
// Ink: 1 for each pixel whose luma is at or below the Otsu threshold and that has more than half
// of its 31 x 31 neighbourhood light (dark marks on light paper), else 0.
std::vector<uint8_t> InkPixels(const sbtest::Image &page);
// PSNR over the samples of the pixels marked non-zero in `pixels` (one byte per pixel); 0 when
// none is marked, infinity when they all agree.
double PsnrOver(const sbtest::Image &a, const sbtest::Image &b, const std::vector<uint8_t> &pixels);

}  // namespace segtest
