// Fuzzes page rendering: opens the input as a JPM document with the renderer in force and
// renders every page in every output mode at 1:1, at 1/8 and over a region, then its thumbnail
// and the file's preview. Pages above 4 Mpixel are skipped, decoded rasters are held to 64 MiB,
// and every block must be freed when the document ends.
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "jpm_document.h"
#include "render/renderer_services.h"
#include "sdk/jpm/document_access.h"

namespace {

constexpr size_t kMaxInput = 1u << 20;
constexpr uint64_t kMaxPixels = uint64_t(4) << 20;
constexpr uint64_t kByteCeiling = uint64_t(64) << 20;
constexpr uint32_t kMaxPages = 8;

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Allocator {
    std::unordered_map<void *, size_t> live;
};

void *Alloc(int size, void *user) {
    auto *a = static_cast<Allocator *>(user);
    Check(size > 0);
    void *block = std::malloc(size_t(size));
    if (block) a->live[block] = size_t(size);
    return block;
}

int Free(void *block, void *user) {
    auto *a = static_cast<Allocator *>(user);
    Check(a->live.erase(block) == 1);
    std::free(block);
    return 0;
}

struct Input {
    const uint8_t *data;
    size_t size;
};

int Read(void *buffer, uint32_t offset, uint32_t size, const char *location, void *user) {
    const auto *in = static_cast<const Input *>(user);
    if (location || offset >= in->size) return 0;
    const size_t n = in->size - offset < size ? in->size - offset : size;
    const auto *from = in->data + offset;
    auto *to = static_cast<uint8_t *>(buffer);
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
    return int(n);
}

// Rows must stay inside what was asked for.
struct Expect {
    uint32_t width, height;
};

int Rows(uint8_t *row, uint32_t, uint32_t, uint32_t y, uint32_t x, uint32_t width, void *user) {
    const auto *e = static_cast<const Expect *>(user);
    Check(row != nullptr && y < e->height && uint64_t(x) + width <= e->width);
    return 0;
}

// One render of the page; skipped when its output is above the pixel cap.
void Render(JPM_Document *doc, uint32_t n, uint32_t d, uint32_t x0, uint32_t x1, uint32_t y0,
            uint32_t y1, uint32_t width, uint32_t height) {
    if (uint64_t(width) * height > kMaxPixels) return;
    Expect e = {width, height};
    Check(JPM_Document_Decompress_Page(doc, n, d, x0, x1, y0, y1, Rows, &e) <= 0);
}

void RenderPage(JPM_Document *doc) {
    uint64_t w = 0, h = 0;
    if (JPM_Document_Get_Page_Property(doc, JPM_PROP_PAGE_WIDTH, &w) ||
        JPM_Document_Get_Page_Property(doc, JPM_PROP_PAGE_HEIGHT, &h) || w > UINT32_MAX ||
        h > UINT32_MAX)
        return;
    const auto pw = uint32_t(w), ph = uint32_t(h);
    for (uint64_t mode = JPM_OUTPUT_COLOR; mode <= JPM_OUTPUT_GREY; ++mode) {
        JPM_Document_Set_Property(doc, JPM_PROP_OUTPUT_MODE, mode);
        Render(doc, 1, 1, 0, 0, 0, 0, pw, ph);
        Render(doc, 1, 8, 0, 0, 0, 0, pw / 8, ph / 8);
        Render(doc, 1, 1, pw / 3, pw / 2, ph / 4, ph, pw / 2 - pw / 3, ph - ph / 4);
    }
    uint64_t tw = 0, th = 0;
    JPM_Document_Get_Page_Property(doc, JPM_PROP_FIRST_OBJECT_WIDTH, &tw);
    JPM_Document_Get_Page_Property(doc, JPM_PROP_FIRST_OBJECT_HEIGHT, &th);
    if (tw * th <= kMaxPixels) {
        // The thumbnail's rows are as wide as its layout object, turned with the page.
        const auto side = uint32_t(tw > th ? tw : th);
        Expect thumb = {side, side};
        Check(JPM_Document_Decompress_Page_Thumbnail(doc, Rows, &thumb) <= 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    JPM_Render_Set_Services(JPM_Render_Renderer_Services());
    Allocator alloc;
    Input in = {data, size};
    JPM_Document *doc = nullptr;
    if (JPM_Document_Start(&doc, Alloc, &alloc, Free, &alloc, Read, &in) == 0) {
        Check(JPM_Document_Set_Render_Limits(doc, {kByteCeiling, 1}) == 0);
        uint64_t pages = 0;
        JPM_Document_Get_Property(doc, JPM_PROP_PAGE_COUNT, &pages);
        for (uint32_t n = 0; n < pages && n < kMaxPages; ++n) {
            if (JPM_Document_Set_Page(doc, n) == 0) RenderPage(doc);
        }
        uint64_t pw = 0, ph = 0;
        if (JPM_Document_Get_Preview_Property(doc, JPM_PROP_PREVIEW_WIDTH, &pw) == 0 &&
            JPM_Document_Get_Preview_Property(doc, JPM_PROP_PREVIEW_HEIGHT, &ph) == 0 &&
            pw * ph <= kMaxPixels) {
            Expect preview = {uint32_t(pw / 2), uint32_t(ph / 2)};
            Check(JPM_Document_Decompress_Preview(doc, 1, 2, Rows, &preview) <= 0);
        }
        Check(JPM_Document_End(&doc) == 0);
    }
    Check(alloc.live.empty());
    return 0;
}
