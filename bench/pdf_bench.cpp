// PDF export speed: a real page's coded layers are copied N times into one document (N = 1, 10,
// 100, 1000), which is exported through a write callback that only counts the bytes. Prints
// the time per page and the output rate for each N, best of several runs; export time per page
// should stay flat as N grows.
//
// Pages: the Group 4 data of a 300 dpi bitonal scan as the mask alone, and a colour scan's
// JPEG file as the background alone; then the mask cut to 64 bytes, which shows the writer's
// own cost per page without the memory traffic of copying the layer data.
//
// Usage: pdf_bench [repeats]
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/pdf_box_access.h"
#include "pdf/pdf_document.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

void *Allocate(int size, void *) {
    return malloc(size_t(size));
}
int Release(void *block, void *) {
    free(block);
    return 0;
}

// Copies every piece into a 1 MiB ring, as a write into the page cache would, and counts it.
struct Sink {
    uint64_t bytes = 0;
    std::vector<uint8_t> ring = std::vector<uint8_t>(1 << 20);
};
int CountBytes(void *buffer, uint32_t, uint32_t size, const char *, void *user) {
    auto *sink = static_cast<Sink *>(user);
    const uint8_t *from = static_cast<const uint8_t *>(buffer);
    for (uint32_t done = 0; done < size;) {
        size_t at = size_t(sink->bytes % sink->ring.size());
        size_t piece = std::min<size_t>(size - done, sink->ring.size() - at);
        std::copy(from + done, from + done + piece, sink->ring.begin() + long(at));
        done += uint32_t(piece);
        sink->bytes += piece;
    }
    return int(size);
}

struct Sample {
    std::string name;
    JPM_PDF_Page_Input input = {};
    Bytes data;
    JPM_PDF_Layer_Input *layer = nullptr;
};

// The single Group 4 strip of a bitonal TIFF.
bool LoadG4(const std::string &path, Sample &s) {
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return false;
    uint32_t width = 0, height = 0;
    uint16_t compression = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    bool ok = compression == COMPRESSION_CCITTFAX4 && TIFFNumberOfStrips(tiff) == 1;
    if (ok) {
        uint64_t *counts = nullptr;
        TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts);
        s.data.resize(size_t(counts[0]));
        ok = TIFFReadRawStrip(tiff, 0, s.data.data(), tmsize_t(s.data.size())) > 0;
    }
    TIFFClose(tiff);
    s.input.width = width;
    s.input.height = height;
    s.input.bits = 1;
    s.input.components = 1;
    s.input.color = JPM_COLOR_BITONAL;
    s.input.horizontal_dpi = s.input.vertical_dpi = 300;
    s.input.mask = {JPM_CODER_MMR, JPM_COLOR_BITONAL, 1, nullptr};
    s.layer = &s.input.mask;
    return ok;
}

// A baseline JPEG file's size from its first SOF marker.
bool LoadJpeg(const std::string &path, Sample &s) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    int c;
    while ((c = fgetc(f)) != EOF) s.data.push_back(uint8_t(c));
    fclose(f);
    for (size_t i = 2; i + 9 < s.data.size(); ++i) {
        if (s.data[i] == 0xFF && (s.data[i + 1] == 0xC0 || s.data[i + 1] == 0xC2)) {
            s.input.height = uint32_t(s.data[i + 5] << 8 | s.data[i + 6]);
            s.input.width = uint32_t(s.data[i + 7] << 8 | s.data[i + 8]);
            s.input.components = s.data[i + 9];
            break;
        }
    }
    s.input.bits = 8;
    s.input.color = s.input.components == 3 ? JPM_COLOR_SRGB : JPM_COLOR_GREY;
    s.input.background = {JPM_CODER_JPEG, s.input.color, 1, nullptr};
    s.layer = &s.input.background;
    return s.input.width != 0;
}

// A document of n copies of the sample's page.
JPM_PDF_Document *Build(JPM_Memory_Context *memory, Sample &s, int n) {
    JPM_Box *box = nullptr;
    if (JPM_PDF_Box_From_Bytes(&box, memory, s.data.data(), uint32_t(s.data.size())) != 0)
        return nullptr;
    s.layer->box = &box;
    JPM_PDF_Document *one = nullptr, *document = nullptr;
    int rc = JPM_PDF_Document_Create(&one, memory, &s.input);
    if (box) JPM_Box_Release(&box, memory);
    if (rc != 0) return nullptr;
    rc = JPM_PDF_Document_Create(&document, memory, &s.input);  // no box: a page without layers
    for (int i = 0; rc == 0 && i < n; ++i) rc = JPM_PDF_Document_Add_Page(document, one, 0, i);
    if (rc == 0) rc = JPM_PDF_Document_Delete_Page(document, n);
    JPM_PDF_Document_End(&one);
    if (rc != 0) JPM_PDF_Document_End(&document);
    return document;
}

void Measure(JPM_Memory_Context *memory, Sample &s, int repeats) {
    double one_page_ms = 0;
    for (int n : {1, 10, 100, 1000}) {
        JPM_PDF_Document *document = Build(memory, s, n);
        if (!document) {
            printf("%s: could not build %d pages\n", s.name.c_str(), n);
            return;
        }
        double best = 1e300;
        uint64_t bytes = 0;
        Sink sink;
        for (int r = 0; r < repeats; ++r) {
            sink.bytes = 0;
            auto start = Clock::now();
            int rc = JPM_PDF_Document_Export_Document(document, CountBytes, &sink);
            bytes = sink.bytes;
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (rc != 0) printf("export failed: %d\n", rc);
            best = std::min(best, ms);
        }
        if (n == 1) one_page_ms = best;
        printf("%-28s N=%5d  %8.3f ms/page  %8.1f MB/s  %7.2f%% of N x one page\n", s.name.c_str(),
               n, best / n, double(bytes) / 1e6 / (best / 1e3), 100.0 * best / (n * one_page_ms));
        JPM_PDF_Document_End(&document);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const std::string pages = std::string(SB_TESTDATA_DIR) + "/pages/";
    JPM_Memory_Context *memory = nullptr;
    JPM_Memory_Create_Context(&memory, Allocate, nullptr, Release, nullptr);
    Sample bitonal, colour;
    bitonal.name = "leptonica-feyn.tif (mask)";
    colour.name = "kraken-input.jpg (background)";
    if (!LoadG4(pages + "leptonica-feyn.tif", bitonal) ||
        !LoadJpeg(pages + "kraken-input.jpg", colour)) {
        fprintf(stderr, "test pages not found under %s\n", pages.c_str());
        return 1;
    }
    Measure(memory, bitonal, repeats);
    Measure(memory, colour, repeats);
    // The writer's own work per page, with the layer data cut to a few bytes (not drawable).
    Sample overhead = bitonal;
    overhead.name = "mask cut to 64 bytes";
    overhead.data.resize(64);
    overhead.layer = &overhead.input.mask;
    Measure(memory, overhead, repeats);
    JPM_Memory_Release_Context(&memory);
    return 0;
}
