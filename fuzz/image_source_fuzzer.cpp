// Fuzzes the BMP and PNM readers through the image source: open, every row, close. The first
// bytes pick the reader ("BM" a BMP, anything else a PGM/PPM), as the source reads files by name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/engine_options.h"
#include "engine/image_source.h"
#include "image_fuzz_support.h"

namespace {

constexpr size_t kMaxInput = 1u << 20;
// Larger claimed pages are opened but not read row by row, to keep each run short.
constexpr uint64_t kMaxReadPixels = uint64_t{1} << 22;

void Run(const std::string &path) {
    ImageSource *s = nullptr;
    if (CreateImageSource(&s, EngineDefaultAlloc, EngineDefaultFree, 0) != 0) std::abort();
    if (OpenImageSource(s, path.c_str()) == 0) {
        if (s->row_buffer == nullptr || s->row_length == 0) std::abort();
        if (uint64_t{s->width} * s->height <= kMaxReadPixels) {
            for (uint32_t y = 0; y < s->height; ++y)
                if (ReadImageRow(s, y) != 0) break;
        }
    }
    if (CloseImageSource(&s) != 0 || s != nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    const bool bmp = size >= 2 && data[0] == 'B' && data[1] == 'M';
    const bool colour = size >= 2 && data[1] == '6';
    fuzz::WithScratchFile("image_source", bmp ? ".bmp" : colour ? ".ppm" : ".pgm", data, size, Run);
    return 0;
}
