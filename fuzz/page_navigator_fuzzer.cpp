// Fuzzes page navigation and the page operations over a JPM file: makes the navigator, counts
// and selects pages, decompresses each at a small scale and its thumbnail (without a renderer
// only pages without layout objects give rows), exports the first pages as files of their own,
// copies page 0 into the document itself and deletes page 0, and exports the document. Whatever
// the library writes must load again with a navigator and hold the pages it was written with.
// Allocations are capped as in the file layer's target; every block must be freed at the end.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "jpm_fuzz_support.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"
#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/page_boxes.h"
#include "sdk/jpm/page_navigator.h"

namespace {

using sbfuzz::Allocator;
using sbfuzz::Bytes;
using sbfuzz::Check;

constexpr size_t kMaxInput = 1u << 20;
constexpr uint32_t kMaxPages = 8;     // pages selected and decompressed
constexpr uint32_t kMaxExports = 2;   // pages exported as files of their own
constexpr uint32_t kMaxSide = 64;     // decompressed rows are at most this wide
constexpr uint32_t kLayoutIds = 115;  // one past the last layout property

struct Session {
    Allocator alloc;
    JPM_Memory_Context *context = nullptr;
    JPM_IO_Object *read = nullptr;
    Bytes in;
    explicit Session(std::vector<uint8_t> bytes, size_t cap) {
        alloc.cap = cap;
        in.data = std::move(bytes);
        Check(JPM_Memory_Create_Context(&context, sbfuzz::Alloc, &alloc, sbfuzz::Free, &alloc) ==
              0);
        Check(JPM_IO_Create_Read_Object(&read, context, sbfuzz::Read, &in) == 0);
    }
    ~Session() {
        JPM_IO_Release_Object(&read, context);
        JPM_Memory_Release_Context(&context);
        Check(alloc.live.empty());
    }
};

int Discard(uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void *) {
    return 0;
}

// Writes file to bytes; false when the export fails.
bool ExportTo(JPM_File *file, Session &s, const JPM_IO_Object *read, Bytes *out) {
    JPM_IO_Object *write = nullptr;
    Check(JPM_IO_Create_Write_Object(&write, s.context, sbfuzz::Write, out) == 0);
    const int rc = JPM_File_Export(file, s.context, read, write);
    JPM_IO_Release_Object(&write, s.context);
    return rc == 0;
}

// The pages under the navigator's collection; 0 when they cannot be counted.
uint32_t Pages(JPM_Page_Navigator *nav, Session &s, JPM_File *file) {
    uint32_t count = 0;
    int cycle = 0;
    if (JPM_Page_Count(nav->collection, s.context, s.read, file, &count, &cycle) != 0) return 0;
    return count;
}

// Output of the library must open with a navigator, with the pages it was written with.
void MustOpen(const Bytes &bytes, uint32_t pages) {
    Session s(bytes.data, 64 * bytes.data.size() + (1u << 20));
    JPM_File *file = nullptr;
    JPM_Page_Navigator *nav = nullptr;
    Check(JPM_File_Create(&file, s.context) == 0);
    Check(JPM_Page_Create_Navigator(&nav, s.context, s.read, file) == 0);
    Check(Pages(nav, s, file) == pages);
    Check(JPM_Page_Destroy_Navigator(&nav, s.context) == 0);
    Check(JPM_File_Release(&file, s.context) == 0);
}

void ProbePage(JPM_Page_Navigator *nav, Session &s) {
    JPM_Box *phdr = nullptr;
    uint32_t w = 0, h = 0, v = 0;
    JPM_Page_Index_Get_Phdr(nav->current_page, s.context, s.read, &phdr);
    JPM_Phdr_Get_Width(phdr, s.context, s.read, &w);
    JPM_Phdr_Get_Height(phdr, s.context, s.read, &h);
    const uint32_t den = std::max(w, h) / kMaxSide + 1;
    for (int mode : {JPM_OUTPUT_MODE_COLOR, JPM_OUTPUT_MODE_BITONAL, JPM_OUTPUT_MODE_GREY})
        JPM_Page_Decompress(nav, s.context, s.read, 1, den, {0, 0, 0, 0}, Discard, nullptr, mode);
    JPM_Page_Decompress_Thumbnail(nav, s.context, s.read, Discard, nullptr);
    for (uint32_t id = JPM_LAYOUT_PROP_STATUS; id < kLayoutIds; ++id)
        JPM_Page_Get_Layout_Property(nav, 0, id, &v);
    JPM_Page_Set_Layout_Render_Mode(nav, 0, JPM_RENDER_MODE_HIDDEN);
}

void ExportPages(JPM_Page_Navigator *nav, JPM_File *file, Session &s, uint32_t count) {
    for (uint32_t n = 0; n < count && n < kMaxExports; ++n) {
        JPM_File *single = nullptr;
        Check(JPM_File_Create_Single_Page(file, s.context, &single) == 0);
        Bytes out;
        const bool written =
            JPM_Page_Export(nav, s.context, s.read, file, nullptr, n, single) == 0 &&
            ExportTo(single, s, nullptr, &out);
        Check(JPM_File_Release(&single, s.context) == 0);
        if (written) MustOpen(out, 1);
    }
}

void Run(const uint8_t *data, size_t size) {
    Session s(std::vector<uint8_t>(data, data + size), 64 * size + (1u << 20));
    JPM_File *file = nullptr;
    JPM_Page_Navigator *nav = nullptr;
    Check(JPM_File_Create(&file, s.context) == 0);
    if (JPM_Page_Create_Navigator(&nav, s.context, s.read, file) == 0) {
        uint32_t count = 0;
        int cycle = 0;
        JPM_Page_Count(nav->collection, s.context, s.read, file, &count, &cycle);
        for (uint32_t n = 0; n < count && n < kMaxPages; ++n) {
            if (JPM_Page_Select(nav, s.context, s.read, file, n) == 0) ProbePage(nav, s);
        }
        JPM_Page_Select_Previous(nav, s.context, s.read, file);
        JPM_Page_Select_Next(nav, s.context, s.read, file);
        ExportPages(nav, file, s, count);
        JPM_Page_Add_External(nav, s.context, s.read, file, nullptr, 0, nullptr, nav, s.context,
                              s.read, file, nullptr, count);
        JPM_Page_Delete(nav, s.context, s.read, file, 0);
        Bytes out;
        if (ExportTo(file, s, s.read, &out)) MustOpen(out, Pages(nav, s, file));
    }
    Check(JPM_Page_Destroy_Navigator(&nav, s.context) == 0);
    Check(JPM_File_Release(&file, s.context) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    Run(data, size);
    return 0;
}
