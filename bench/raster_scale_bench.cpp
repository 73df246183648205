// Raster scaler speed: a 300 dpi colour page of the shared test pages, as RGB and as grey, scaled
// by 1/3 (box averaging, then interpolation) and by 2/1 (interpolation), the whole page row by
// row, best of several runs. Reports source and output megapixels per second.
//
// Usage: raster_scale_bench [repeats] [page]
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpm_codes.h"
#include "sdk/core/memory_context.h"
#include "sdk/core/raster.h"
#include "sdk/core/scaler.h"

namespace {

using Clock = std::chrono::steady_clock;

// The second argument is the user pointer handed to JPM_Memory_Create_Context, which main passes
// as null, so both callbacks ignore it.
void *Alloc(int size, void *) {
    return std::malloc(size_t(size));
}

int Free(void *block, void *) {
    std::free(block);
    return 0;
}

// The page as 8-bit RGB rows, through libtiff's RGBA reader.
bool LoadRgb(const std::string &path, uint32_t *w, uint32_t *h, std::vector<uint8_t> *rgb) {
    // The handler is global to libtiff: from here on its warnings no longer mix with the
    // benchmark's output.
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, h);
    std::vector<uint32_t> rgba(size_t(*w) * *h);
    // The top-left orientation puts the page's first row at index 0; libtiff's plain RGBA reader
    // would start at the bottom. The final 0 asks libtiff to carry on after a decoding error.
    const bool ok = TIFFReadRGBAImageOriented(tif, *w, *h, rgba.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (!ok) return false;
    // Three bytes per pixel without row padding, alpha dropped: pixel i occupies bytes 3i to 3i +
    // 2, the layout main indexes.
    rgb->resize(rgba.size() * 3);
    for (size_t i = 0; i < rgba.size(); ++i) {
        (*rgb)[3 * i] = uint8_t(TIFFGetR(rgba[i]));
        (*rgb)[3 * i + 1] = uint8_t(TIFFGetG(rgba[i]));
        (*rgb)[3 * i + 2] = uint8_t(TIFFGetB(rgba[i]));
    }
    return true;
}

// Seconds of the best run that sets the scaler up and reads every row of the scaled page.
double Time(JPM_Memory_Context *context, JPM_Raster *raster, uint32_t num, uint32_t den,
            int repeats, uint64_t *checksum) {
    // One scaler serves all runs, so its creation stays outside the timing while the setup is
    // inside. A negative result reports failure to main.
    JPM_Scaler *scaler = nullptr;
    if (JPM_Scaler_Create(&scaler, context) != 0) return -1;
    // The product is taken in 64 bits and the division rounds down: a width of 2480 at 1/3 gives
    // 826.
    const int32_t sw = int32_t(uint64_t(raster->width) * num / den);
    const int32_t sh = int32_t(uint64_t(raster->height) * num / den);
    const size_t row_bytes = size_t(sw) * (raster->pixel_type == JPM_COLOR_SRGB ? 3 : 1);
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        // Restarted for each run, so the reported checksum covers a single run and does not grow
        // with the repeat count.
        uint64_t sum = 0;
        const Clock::time_point start = Clock::now();
        if (JPM_Scaler_Setup(scaler, context, raster, raster->width, raster->height, 0,
                             raster->pixel_type, num, den, {0, sw, 0, sh}) != 0) {
            return -1;
        }
        for (int32_t y = 0; y < sh; ++y) {
            uint8_t *row = nullptr;
            if (JPM_Scaler_Get_Row(scaler, y, &row) != 0) return -1;
            // Takes one byte per row, one column further each time; the modulo keeps the index
            // inside the row. With 826 bytes per row, y = 1000 reads byte 174.
            sum += row[y % row_bytes];
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        *checksum = sum;
    }
    JPM_Scaler_Destroy(&scaler, context);
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    // Text that is not a number makes atoi return 0, which is raised to one run.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string page =
        argc > 2 ? argv[2] : std::string(SB_TESTDATA_DIR) + "/pages/ocrd-scribo-test-orig.tif";
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    if (!LoadRgb(page, &w, &h, &rgb)) {
        std::fprintf(stderr, "cannot read %s\n", page.c_str());
        return 1;
    }
    JPM_Memory_Context *context = nullptr;
    if (JPM_Memory_Create_Context(&context, Alloc, nullptr, Free, nullptr) != 0) return 1;
    std::printf("%s: %u x %u, best of %d\n", page.c_str(), w, h, repeats);

    // Only an initial fill: the loop below overwrites every pixel.
    const uint8_t fill[3] = {255, 255, 255};
    for (int type : {JPM_COLOR_GREY, JPM_COLOR_SRGB}) {
        JPM_Raster *raster = nullptr;
        if (JPM_Raster_Create(&raster, context, w, h, type, fill, 1) != 0 || !raster) return 1;
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            if (type == JPM_COLOR_SRGB) {
                for (int c = 0; c < 3; ++c) raster->pixels[3 * i + c] = rgb[3 * i + c];
            } else {
                // The weights add up to 1024, so the shift by 10 divides by their sum: white stays
                // 255, pure red becomes 78030 >> 10 = 76.
                raster->pixels[i] =
                    uint8_t((306 * rgb[3 * i] + 601 * rgb[3 * i + 1] + 117 * rgb[3 * i + 2]) >> 10);
            }
        }
        for (const auto &factor : {std::pair<uint32_t, uint32_t>{1, 3}, {2, 1}}) {
            uint64_t checksum = 0;
            const double s = Time(context, raster, factor.first, factor.second, repeats, &checksum);
            if (s < 0) return 1;
            const double in = double(w) * h / 1e6;
            // Area changes with the square of the factor: 9 megapixels become 1 at 1/3 and 36 at
            // 2/1. Starting from the double keeps the division from truncating.
            const double out = in * factor.first * factor.first / (factor.second * factor.second);
            std::printf("%-4s %u/%u: %7.1f ms  %7.1f Mpixel/s in  %7.1f Mpixel/s out  (%llu)\n",
                        type == JPM_COLOR_SRGB ? "RGB" : "grey", factor.first, factor.second,
                        s * 1e3, in / s, out / s, static_cast<unsigned long long>(checksum));
        }
        // Each raster goes back to the context that allocated it, before that context is released.
        JPM_Raster_Destroy(context, raster);
    }
    JPM_Memory_Release_Context(&context);
    return 0;
}
