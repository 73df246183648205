// Segmenter speed on the 300 dpi grey and colour pages of the shared test pages: the automatic
// mode with mask, foreground and background at factor 3, sinks dropping the rows, one core,
// best of several runs. Prints the time, nanoseconds per pixel, the equivalent for an A4 page
// at 300 dpi (8.7 million pixels), the peak memory, and each stage's share, taken from runs
// that stop after it: the image mode (front end and a block average), the text mode (adds the
// pre-pass and the thinning passes), the automatic mode with the mask alone (adds the
// component growth) and the full run (adds the two layer generators).
//
// Usage: segmenter_bench [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mrc/segmenter_driver.h"
#include "sdk/core/memory_context.h"
#include "support/counting_allocator.h"
#include "support/images.h"
#include "support/tools.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kA4Pixels = 8.7e6;

int Drop(uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void *) {
    return 0;
}

struct Run {
    uint32_t mode;
    bool layers;  // foreground (outside the image mode) and background
    bool mask;
};

// Segments the page once; returns milliseconds, and the peak allocation in *peak.
double Segment(const sbtest::Image &page, const std::vector<uint8_t> &rows, const Run &run,
               size_t *peak) {
    sbtest::CountingAllocator alloc;
    JPM_Memory_Context *memory = nullptr;
    JPM_Memory_Create_Context(&memory, sbtest::CountingAllocator::JpmAlloc, &alloc,
                              sbtest::CountingAllocator::JpmFree, &alloc);
    JPM_Segmenter *seg = nullptr;
    JPM_Seg_Create(&seg, memory);
    const bool image = run.mode == JPM_SEG_MODE_IMAGE;
    const int64_t params[][2] = {
        {JPM_SEG_PARAM_WIDTH, page.width},
        {JPM_SEG_PARAM_HEIGHT, page.height},
        {JPM_SEG_PARAM_RESOLUTION, 300},
        {JPM_SEG_PARAM_COLOR, page.channels == 1 ? JPM_COLOR_GREY : JPM_COLOR_SRGB},
        {JPM_SEG_PARAM_BITS, 8},
        {JPM_SEG_PARAM_MODE, run.mode},
        {JPM_SEG_PARAM_MASK_FACTOR, run.mask ? 1 : 0},
        {JPM_SEG_PARAM_FOREGROUND_FACTOR, run.layers && !image ? 3 : 0},
        {JPM_SEG_PARAM_BACKGROUND_FACTOR, run.layers ? 3 : 0},
    };
    for (const auto &p : params) JPM_Seg_Set_Param(seg, int32_t(p[0]), p[1]);
    for (int32_t ch : {JPM_CHANNEL_MASK, JPM_CHANNEL_BACKGROUND, JPM_CHANNEL_FOREGROUND})
        JPM_Seg_Set_Sink(seg, ch, Drop, nullptr);
    const size_t row_bytes = size_t(page.width) * page.channels;
    const auto start = Clock::now();
    int rc = 0;
    for (uint32_t y = 0; y < page.height && !rc; ++y)
        rc = JPM_Seg_Push_Line(seg, memory, rows.data() + size_t(y) * row_bytes, nullptr);
    const uint32_t latency = JPM_Seg_Get_Latency(seg);
    for (uint32_t j = 0; j < latency && !rc; ++j)
        rc = JPM_Seg_Push_Line(seg, memory, nullptr, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    JPM_Seg_Free(&seg, memory);
    JPM_Memory_Release_Context(&memory);
    if (rc) std::fprintf(stderr, "segmentation failed: %d\n", rc);
    *peak = alloc.peak_bytes();
    return ms;
}

double Best(const sbtest::Image &page, const std::vector<uint8_t> &rows, const Run &run,
            int repeats, size_t *peak) {
    double best = 1e300;
    for (int k = 0; k < repeats; ++k) best = std::min(best, Segment(page, rows, run, peak));
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const char *pages[] = {
        "kraken-manuscript-170025120000003_0074.jpg",  // grey
        "leptonica-feyn.tif",                          // bitonal, as grey 0 / 255
        "leptonica-pageseg1.tif",
        "tesseract-8087_054.3B.tif",
        "twelvemonkeys-scan-mono-iccgray.tif",
        "ocrd-kant_aufklaerung_1784-INPUT_0017.tif",  // colour
        "ocrd-scribo-test-orig.tif",
    };
    if (sbtest::TestDataDir().empty()) {
        std::fprintf(stderr, "shared test data not found\n");
        return 1;
    }
    std::printf("%-44s %11s %6s %8s %7s %9s | %6s %8s %7s %7s\n", "page (300 dpi)", "size", "ms",
                "ns/px", "A4 ms", "peak KiB", "front", "pre-pass", "growth", "layers");
    for (const char *name : pages) {
        sbtest::Image page;
        std::string error;
        if (!sbtest::LoadImageFile(sbtest::TestDataPath(std::string("pages/") + name), page,
                                   &error)) {
            std::fprintf(stderr, "%s: %s\n", name, error.c_str());
            continue;
        }
        std::vector<uint8_t> rows(page.samples.size());
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(page.samples[i]);
        size_t peak = 0, unused = 0;
        const double full = Best(page, rows, {JPM_SEG_MODE_AUTO, true, true}, repeats, &peak);
        const double mask = Best(page, rows, {JPM_SEG_MODE_AUTO, false, true}, repeats, &unused);
        const double text = Best(page, rows, {JPM_SEG_MODE_TEXT, false, true}, repeats, &unused);
        const double image = Best(page, rows, {JPM_SEG_MODE_IMAGE, true, false}, repeats, &unused);
        const double pixels = double(page.width) * page.height;
        const double ns = full * 1e6 / pixels;
        auto share = [full](double part) { return 100.0 * std::max(0.0, part) / full; };
        char size[32];
        std::snprintf(size, sizeof size, "%ux%ux%u", page.width, page.height, page.channels);
        std::printf("%-44s %11s %6.1f %8.2f %7.1f %9zu | %5.0f%% %7.0f%% %6.0f%% %6.0f%%\n", name,
                    size, full, ns, ns * kA4Pixels / 1e6, peak / 1024, share(image),
                    share(text - image), share(mask - text), share(full - mask));
    }
    return 0;
}
