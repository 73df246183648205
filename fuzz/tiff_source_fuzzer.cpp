// Fuzzes the TIFF reader through the image source: open, every page selected in order with its
// rows read, then the first page again (a selection backwards), close.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/engine_options.h"
#include "engine/image_source.h"
#include "image_fuzz_support.h"

namespace {

constexpr size_t kMaxInput = 1u << 20;
// Pages past this many are not selected, and rows are read only while the pixels read so far
// stay below the budget, to keep each run short.
constexpr uint32_t kMaxSelectedPages = 64;
constexpr uint64_t kMaxReadPixels = uint64_t{1} << 22;

// Reads the current page's rows within the budget; stops at the first failure.
void ReadRows(ImageSource *s, uint64_t *budget) {
    const uint64_t pixels = uint64_t{s->width} * s->height;
    if (pixels > *budget) return;
    *budget -= pixels;
    for (uint32_t y = 0; y < s->height; ++y)
        if (ReadImageRow(s, y) != 0) return;
}

void Run(const std::string &path) {
    ImageSource *s = nullptr;
    if (CreateImageSource(&s, EngineDefaultAlloc, EngineDefaultFree, 0) != 0) std::abort();
    uint64_t budget = kMaxReadPixels;
    // Keep the pages before a broken directory chain, as "-skip" runs do, so that such inputs
    // still reach page selection and row reading.
    s->keep_pages_read = 1;
    if (OpenImageSource(s, path.c_str()) == 0) {
        if (s->row_buffer == nullptr || s->row_length == 0 || s->page_count == 0) std::abort();
        const uint32_t pages =
            s->page_count < kMaxSelectedPages ? s->page_count : kMaxSelectedPages;
        for (uint32_t page = 0; page < pages; ++page)
            if (SelectTiffPage(s, page) == 0) ReadRows(s, &budget);
        if (pages > 1 && SelectTiffPage(s, 0) == 0) ReadRows(s, &budget);
    } else if (s->page_count != 0) {
        std::abort();
    }
    if (CloseImageSource(&s) != 0 || s != nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    fuzz::WithScratchFile("tiff_source", ".tif", data, size, Run);
    return 0;
}
