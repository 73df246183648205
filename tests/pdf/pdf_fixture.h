// What the PDF tests share: a counted memory context, coded layers made with the landed fax
// encoder, libjpeg and opj_compress, one-page documents built from them, exports into memory,
// and the outside tools that check and draw the files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/pdf_document.h"
#include "support/counting_allocator.h"
#include "support/images.h"
#include "support/tools.h"

namespace pdftest {

using Bytes = std::vector<uint8_t>;

// A memory context over a counting allocator, released at the end.
struct Memory {
    sbtest::CountingAllocator alloc;
    JPM_Memory_Context *context = nullptr;
    Memory();
    ~Memory();
};

// Coded layers.
Bytes EncodeT6(const sbtest::Bitmap &mask);
Bytes EncodeJpeg(const sbtest::Image &image, int quality = 100);
// Lossless JPEG 2000 codestream from opj_compress; empty when the tool fails.
Bytes EncodeJ2k(const sbtest::Image &image);

struct Layer {
    int compression = JPM_CODER_NONE;
    int color = JPM_COLOR_GREY;
    int factor = 1;
    Bytes data;
};
struct PageSpec {
    uint32_t width = 0, height = 0;
    int bits = 8, components = 1, color = JPM_COLOR_GREY;
    float horizontal_dpi = 72, vertical_dpi = 72;
    Bytes icc;
    Layer mask, foreground, background, thumbnail;
};

// The page input a PageSpec describes, with freshly made boxes; Release frees those not taken.
struct PageInput {
    JPM_PDF_Page_Input input = {};
    JPM_Box *boxes[4] = {};  // mask, foreground, background, thumbnail
    PageInput(JPM_Memory_Context *memory, const PageSpec &spec);
    void Release(JPM_Memory_Context *memory);
};

// A one-page document made from a PageSpec; boxes the page did not take are released.
int MakeDocument(JPM_Memory_Context *memory, const PageSpec &spec, JPM_PDF_Document **out);
// The same, failing the test when it does not succeed.
JPM_PDF_Document *Document(JPM_Memory_Context *memory, const PageSpec &spec);

// Fixed export date: 2023-11-14 22:13:20 UTC.
int64_t FixedClock();
// Exports with the fixed clock; *rc receives the result.
Bytes Export(JPM_PDF_Document *document, int *rc = nullptr);

// An image of one value in every sample.
sbtest::Image Flat(uint32_t width, uint32_t height, uint32_t channels, uint16_t value);

// Simple layers: a bitonal mask (1 = black) and its T.6 layer; images and their layers.
Layer MaskLayer(const sbtest::Bitmap &mask);
Layer JpegLayer(const sbtest::Image &image, int factor);
Layer J2kLayer(const sbtest::Image &image, int factor);

// Tool helpers: each writes the PDF into the folder and runs the tool.
std::string SaveTemp(const sbtest::TempDir &dir, const Bytes &pdf, const std::string &name);
// qpdf --check must pass without a warning.
void ExpectQpdfClean(const std::string &path);
// Renders page 1 at dpi: pdftocairo (TIFF output) or mutool draw (PNM); extra flags for mutool.
bool RenderCairo(const std::string &pdf, int dpi, sbtest::Image &out, bool gray = false);
bool RenderMutool(const std::string &pdf, int dpi, sbtest::Image &out,
                  const std::string &extra = "");

}  // namespace pdftest
