// Fuzzes PDF export over pages built from arbitrary bytes: sizes, resolutions, colour and coder
// types, layer factors and layer data (a JPEG 2000 layer's data are probed for a codestream
// header). Every page must either be refused with a code or exported, and nothing may leak.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pdf/pdf_box_access.h"
#include "pdf/pdf_document.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

// Hands out the input from front to back and gives zeros once it is used up, so a short input
// still fills every field: an empty one gives width 0, height 0 and bits 0.
struct Reader {
    const uint8_t *data;
    size_t size, at = 0;
    uint32_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t U16() { return Byte() << 8 | Byte(); }
};

// The user pointer is the target's live counter. Allocate adds one and Release takes one off, so
// the two must stay paired for the final check to mean anything.
void *Allocate(int size, void *user) {
    ++*static_cast<long *>(user);
    return malloc(size_t(size));
}
int Release(void *block, void *user) {
    --*static_cast<long *>(user);
    free(block);
    return 0;
}
// Returns the full size, as a writer that stored every byte would, but keeps nothing.
int Discard(void *, uint32_t, uint32_t size, const char *, void *) { return int(size); }

constexpr int kColors[] = {JPM_COLOR_UNSET, JPM_COLOR_BITONAL, JPM_COLOR_GREY, JPM_COLOR_SRGB,
                           JPM_COLOR_SYCC,  JPM_COLOR_ICC,     JPM_COLOR_LAB,  0};
constexpr int kCoders[] = {JPM_CODER_NONE, JPM_CODER_MH,   JPM_CODER_MR,
                           JPM_CODER_MMR,  JPM_CODER_JPEG, JPM_CODER_JPEG2000};
// Zero, negative, NaN, infinite and extreme values stand beside the ordinary 72 and 300, so that
// arithmetic on the resolution meets its edge cases.
constexpr float kDpi[] = {0, 72, 300, -1, NAN, INFINITY, 1e-30f, 1e30f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    Reader in{data, size};
    long live = 0;
    JPM_Memory_Context *memory = nullptr;
    if (JPM_Memory_Create_Context(&memory, Allocate, &live, Release, &live) != 0) return 0;
    JPM_PDF_Page_Input input = {};
    // Both sides run from 0 to 4096, so empty pages are tried too; bits below run from 0 to 16 and
    // components from 0 to 4.
    input.width = in.U16() % 4097;
    input.height = in.U16() % 4097;
    input.bits = int(in.Byte() % 17);
    input.components = int(in.Byte() % 5);
    input.color = kColors[in.Byte() % std::size(kColors)];
    input.horizontal_dpi = kDpi[in.Byte() % std::size(kDpi)];
    input.vertical_dpi = kDpi[in.Byte() % std::size(kDpi)];
    JPM_PDF_Layer_Input *layers[] = {&input.mask, &input.foreground, &input.background,
                                     &input.thumbnail};
    // Starts as nulls so that the release loop at the end reads a defined pointer even for a box
    // that was not made.
    JPM_Box *boxes[4] = {};
    // The profile is 0 to 4080 filler bytes. The page input only points at them, so the vector has
    // to outlive the document.
    std::vector<uint8_t> icc(in.Byte() * 16u, 0x11);
    input.icc = icc.data();
    input.icc_length = uint32_t(icc.size());
    for (int i = 0; i < 4; ++i) {
        layers[i]->compression = kCoders[in.Byte() % std::size(kCoders)];
        layers[i]->color = kColors[in.Byte() % std::size(kColors)];
        layers[i]->factor = int(in.Byte() % 9);
        size_t length = std::min<size_t>(in.U16(), in.size - std::min(in.at, in.size));
        JPM_PDF_Box_From_Bytes(&boxes[i], memory, in.data + in.at, uint32_t(length));
        // Steps over this layer's data, so the next layer's coder, colour, factor and length are
        // read from behind it.
        in.at += length;
        // The layer gets the address of the local pointer, not the box itself, so the array must
        // stay in place while the page input is in use.
        layers[i]->box = &boxes[i];
    }
    JPM_PDF_Document *document = nullptr;
    // A refused page skips this block but still reaches the leak check, which also covers whatever
    // a failed create allocated.
    if (JPM_PDF_Document_Create(&document, memory, &input) == 0) {
        JPM_PDF_Document_Rotate_Page(document, 0, int32_t(in.Byte() % 5));
        // The same document is passed as both document arguments. The results of these calls are
        // ignored because a refusal is a valid outcome.
        JPM_PDF_Document_Add_Page(document, document, 0, int32_t(in.Byte() % 3));
        JPM_PDF_Document_Export_Document(document, Discard, nullptr);
        JPM_PDF_Document_End(&document);
    }
    // The boxes are released after the document that was built from them and before the context
    // that allocated them; only then can the counter be expected to read 0.
    for (JPM_Box *&box : boxes) JPM_Box_Release(&box, memory);
    JPM_Memory_Release_Context(&memory);
    if (live != 0) abort();
    return 0;
}
