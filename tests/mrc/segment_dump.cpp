// segment_dump: segments one page file and writes what the segmenter makes of it as PNM files to
// look at: mask, foreground, background, thumbnail, class map and the composite of the mask over
// both layers.
//
//   segment_dump <page.jpg|page.tif> <output prefix> [mode 1..4] [dpi] [fg factor] [bg factor]
//                [thumbnail factor]
//
// The class map shows text black, other white, the edge band dark grey on the text side and
// light grey on the other side.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mrc/segmenter_driver.h"
#include "sdk/core/memory_context.h"
#include "seg_harness.h"
#include "support/counting_allocator.h"

namespace {

// Rows collected from one channel. The default of 1 component serves the class map, which is
// assembled in main without a sink.
struct Layer {
    std::vector<std::vector<uint8_t>> rows;
    uint32_t width = 0, components = 1;
};

// The single user object behind the sinks. The segmenter pointer is only borrowed: main owns the
// segmenter and frees it, after which nothing may read through seg.
struct Dump {
    Layer mask, foreground, background, thumbnail;
    std::vector<std::vector<uint8_t>> classes;
    const JPM_Segmenter *seg = nullptr;
};

template <Layer Dump::*member>
int Keep(uint8_t *line, uint32_t, uint32_t last, uint32_t, uint32_t, uint32_t width, void *user) {
    // The template argument picks the layer, so each channel gets its own callback function while
    // sharing one user pointer. Taking last + 1 as the component count relies on components being
    // numbered from 0.
    Layer &layer = static_cast<Dump *>(user)->*member;
    layer.width = width;
    layer.components = last + 1;
    layer.rows.emplace_back(line, line + size_t(width) * (last + 1));
    return 0;
}

// The preview channel at factor 1 is called for every emitted row while the class line still
// holds that row's classes: the dump reads them there.
int KeepClasses(uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void *user) {
    Dump *d = static_cast<Dump *>(user);
    // Reads the segmenter's working line directly, so this is valid only during the callback; the
    // classes are turned into grey values and stored before returning.
    const uint8_t *c = d->seg->class_line;
    std::vector<uint8_t> row(d->seg->width);
    for (size_t x = 0; x < row.size(); ++x) {
        const bool text = c[x] & JPM_CLASS_TEXT, edge = c[x] & JPM_CLASS_EDGE;
        // Text gives 0, or 96 in the edge band; other pixels give 255, or 192 in the band. The
        // four values are distinct, so both flags can be read back from the picture.
        row[x] = text ? (edge ? 96 : 0) : (edge ? 192 : 255);
    }
    d->classes.push_back(std::move(row));
    return 0;
}

// Repacks the rows as a harness channel to reuse its conversion, which also copes with a layer
// that received no rows.
sbtest::Image ToImage(const Layer &layer) {
    segtest::Channel ch;
    ch.width = layer.width;
    ch.components = layer.components;
    ch.rows = layer.rows;
    return segtest::ToImage(ch);
}

}  // namespace

// Exit codes: 2 for too few arguments, 1 when loading, segmenting or writing fails, 0 otherwise.
int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s page output-prefix [mode] [dpi] [fg factor] [bg factor] "
                     "[thumbnail factor]\n",
                     argv[0]);
        return 2;
    }
    const std::string prefix = argv[2];
    // The optional arguments are positional, so giving a later one means giving those before it.
    // Text that is not a number becomes 0 through atoi and is passed on to the parameter calls.
    const uint32_t mode = argc > 3 ? uint32_t(std::atoi(argv[3])) : JPM_SEG_MODE_AUTO;
    const uint32_t dpi = argc > 4 ? uint32_t(std::atoi(argv[4])) : 300;
    const uint32_t ffg = argc > 5 ? uint32_t(std::atoi(argv[5])) : 3;
    const uint32_t fbg = argc > 6 ? uint32_t(std::atoi(argv[6])) : 3;
    const uint32_t fth = argc > 7 ? uint32_t(std::atoi(argv[7])) : 8;
    sbtest::Image page;
    std::string error;
    if (!sbtest::LoadImageFile(argv[1], page, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    sbtest::CountingAllocator alloc;
    JPM_Memory_Context *memory = nullptr;
    JPM_Memory_Create_Context(&memory, sbtest::CountingAllocator::JpmAlloc, &alloc,
                              sbtest::CountingAllocator::JpmFree, &alloc);
    JPM_Segmenter *seg = nullptr;
    Dump dump;
    int rc = JPM_Seg_Create(&seg, memory);
    // Set before any line is pushed, because KeepClasses follows this pointer from inside the
    // pushes.
    dump.seg = seg;
    const bool image_mode = mode == JPM_SEG_MODE_IMAGE;
    // Held as 64-bit pairs of id and value so that a single loop can apply them in order and stop
    // at the first error.
    const int64_t params[][2] = {
        {JPM_SEG_PARAM_WIDTH, page.width},
        {JPM_SEG_PARAM_HEIGHT, page.height},
        {JPM_SEG_PARAM_RESOLUTION, dpi},
        {JPM_SEG_PARAM_COLOR, page.channels == 1 ? JPM_COLOR_GREY : JPM_COLOR_SRGB},
        {JPM_SEG_PARAM_BITS, 8},
        {JPM_SEG_PARAM_MODE, mode},
        {JPM_SEG_PARAM_FOREGROUND_FACTOR, image_mode ? 0 : ffg},
        {JPM_SEG_PARAM_BACKGROUND_FACTOR, fbg},
        {JPM_SEG_PARAM_THUMBNAIL_FACTOR, fth},
        {JPM_SEG_PARAM_PREVIEW_FACTOR, 1},
    };
    for (const auto &p : params)
        if (!rc) rc = JPM_Seg_Set_Param(seg, int32_t(p[0]), p[1]);
    if (!rc) rc = JPM_Seg_Set_Sink(seg, JPM_CHANNEL_MASK, Keep<&Dump::mask>, &dump);
    if (!rc) rc = JPM_Seg_Set_Sink(seg, JPM_CHANNEL_BACKGROUND, Keep<&Dump::background>, &dump);
    // Image mode sets the foreground factor to 0 above, so that channel gets no sink either.
    if (!rc && !image_mode)
        rc = JPM_Seg_Set_Sink(seg, JPM_CHANNEL_FOREGROUND, Keep<&Dump::foreground>, &dump);
    if (!rc) rc = JPM_Seg_Set_Sink(seg, JPM_CHANNEL_THUMBNAIL, Keep<&Dump::thumbnail>, &dump);
    if (!rc) rc = JPM_Seg_Set_Sink(seg, JPM_CHANNEL_PREVIEW, KeepClasses, &dump);
    std::vector<uint8_t> row(size_t(page.width) * page.channels);
    // The latency is asked for again on each pass, so a value settled only by the first push still
    // sets the right end. Lines past the page are pushed as null to drain the delayed rows.
    for (uint64_t n = 0; !rc && n < uint64_t(page.height) + JPM_Seg_Get_Latency(seg); ++n) {
        const bool data = n < page.height;
        for (size_t i = 0; data && i < row.size(); ++i)
            row[i] = uint8_t(page.samples[size_t(n) * row.size() + i]);
        rc = JPM_Seg_Push_Line(seg, memory, data ? row.data() : nullptr, nullptr);
    }
    // Has to be read before the segmenter is freed. The collected rows are copies held by dump and
    // stay usable.
    const uint32_t latency = JPM_Seg_Get_Latency(seg);
    JPM_Seg_Free(&seg, memory);
    JPM_Memory_Release_Context(&memory);
    if (rc) {
        std::fprintf(stderr, "segmentation failed: %d\n", rc);
        return 1;
    }
    Layer classes;
    classes.width = page.width;
    classes.rows = dump.classes;
    // Only the fields that Composite reads, and the mask width, are filled in; the rest keep their
    // defaults.
    segtest::Result result;
    result.mask.rows = dump.mask.rows;
    result.mask.width = page.width;
    result.background.rows = dump.background.rows;
    result.background.components = dump.background.components;
    result.foreground.rows = dump.foreground.rows;
    result.foreground.components = dump.foreground.components;
    // No foreground was collected in image mode, so the background stands in for it, and its
    // factor is passed for both layers below. Whichever layer the mask selects, Composite then
    // finds the same rows.
    if (image_mode) result.foreground = result.background;
    const sbtest::Image composite =
        segtest::Composite(result, page.width, page.height, image_mode ? fbg : ffg, fbg);
    const char *ext = page.channels == 1 ? ".pgm" : ".ppm";
    // The names are appended to the prefix as it stands, so out/ gives out/mask.pgm and page1-
    // gives page1-mask.pgm. The chain stops at the first write that fails.
    bool ok = sbtest::WritePnm(prefix + "mask.pgm", ToImage(dump.mask)) &&
              sbtest::WritePnm(prefix + "background" + ext, ToImage(dump.background)) &&
              sbtest::WritePnm(prefix + "thumbnail" + ext, ToImage(dump.thumbnail)) &&
              sbtest::WritePnm(prefix + "classes.pgm", ToImage(classes)) &&
              sbtest::WritePnm(prefix + "composite" + ext, composite);
    if (!image_mode)
        ok = ok && sbtest::WritePnm(prefix + "foreground" + ext, ToImage(dump.foreground));
    // The peak comes from the counting allocator, which outlives the segmenter and its context. It
    // includes the context, unlike the figure the harness reports.
    std::printf(
        "%ux%u, %u components, mode %u, %u dpi: latency %u, peak %zu bytes, composite "
        "%.2f dB\n",
        page.width, page.height, page.channels, mode, dpi, latency, alloc.peak_bytes(),
        sbtest::Psnr(composite, page));
    return ok ? 0 : 1;
}
