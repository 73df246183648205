// Times adding pages to a document one at a time and exporting it once, for growing page
// counts: each page is appended as a copy of a small page with two objects, or as a reference to
// that page left in its own file, the page count asked through the navigator before each one.
// The time per page shows how the cost of one addition grows with the pages already there. Each
// run is also made with the whole tree laid out after every addition, which is what every load
// did before loads left layout to the export; a last table makes the same additions through the
// document interface.
//
// Before that change (every addition loading, and so laying out, the whole target), copies
// cost 511, 766, 2196 and 6915 us per page at 250, 500, 1000 and 2000 pages.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpm_document.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_index.h"
#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/object_boxes.h"
#include "sdk/jpm/ohdr_box.h"
#include "sdk/jpm/page_navigator.h"
#include "sdk/jpm/pagt_box.h"

namespace {

void *Alloc(int size, void *) {
    return std::malloc(size_t(size));
}
int Free(void *block, void *) {
    std::free(block);
    return 0;
}
int Write(void *buffer, uint32_t offset, uint32_t size, const char *, void *user) {
    auto *out = static_cast<std::vector<uint8_t> *>(user);
    if (out->size() < uint64_t(offset) + size) out->resize(uint64_t(offset) + size);
    std::memcpy(out->data() + offset, buffer, size);
    return int(size);
}

// The source's file, served under every location.
int Read(void *buffer, uint32_t offset, uint32_t size, const char *, void *user) {
    const auto *in = static_cast<const std::vector<uint8_t> *>(user);
    if (offset >= in->size()) return 0;
    const size_t n = std::min<size_t>(size, in->size() - offset);
    std::memcpy(buffer, in->data() + offset, n);
    return int(n);
}

void Ok(int rc, const char *what) {
    if (rc == 0) return;
    std::fprintf(stderr, "%s: %d\n", what, rc);
    std::exit(1);
}

JPM_Box *AddBox(JPM_Memory_Context *c, JPM_Box *parent, const char *type,
                const std::vector<uint8_t> &data) {
    uint32_t count = 0, n = 0;
    JPM_Box *box = nullptr;
    JPM_Box_Get_Child_Count(parent, c, nullptr, &count);
    const uint32_t t = uint32_t(uint8_t(type[0])) << 24 | uint32_t(uint8_t(type[1])) << 16 |
                       uint32_t(uint8_t(type[2])) << 8 | uint32_t(uint8_t(type[3]));
    Ok(JPM_Box_Add_Child(parent, c, nullptr, nullptr, count, t, &box), "add child");
    if (!data.empty())
        Ok(JPM_Box_Write_Data(box, c, nullptr, 0, uint32_t(data.size()), &n, data.data()), "write");
    return box;
}

// A one-page file made in memory whose page has `objects` layout objects with a codestream each.
JPM_File *MakeFile(JPM_Memory_Context *c, int objects) {
    JPM_File *any = nullptr, *file = nullptr;
    Ok(JPM_File_Create(&any, c), "create");
    Ok(JPM_File_Create_Single_Page(any, c, &file), "skeleton");
    JPM_File_Release(&any, c);
    JPM_Box *pcol = nullptr, *pagt = nullptr, *page = nullptr;
    Ok(JPM_File_Index_Get_Page_Collection(file->root, c, nullptr, 0, &pcol), "pcol");
    Ok(JPM_Pcol_Get_Pagt(pcol, c, nullptr, &pagt), "pagt");
    Ok(JPM_Box_Create(&page, c, JPM_Fourcc("page")), "page");
    AddBox(c, page, "phdr", {0, 0, 0, 0, 0, 100, 0, 0, 0, 100, 0, 1, 0, 0});
    for (int i = 0; i < objects; ++i) {
        JPM_Box *lobj = AddBox(c, page, "lobj", {});
        AddBox(c, lobj, "lhdr", {0, 1, 0, 0, 0, 100, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 3});
        JPM_Box *objc = AddBox(c, lobj, "objc", {});
        JPM_Box *codestream = nullptr;
        Ok(JPM_File_Create_Codestream(file->root, c, nullptr, nullptr, &codestream), "jp2c");
        uint32_t n = 0;
        const std::vector<uint8_t> bytes(200, uint8_t(i));
        Ok(JPM_Box_Write_Data(codestream, c, nullptr, 0, 200, &n, bytes.data()), "jp2c data");
        Ok(JPM_Box_Add_Ohdr(objc, c, nullptr, nullptr, 0, 1, codestream), "ohdr");
    }
    Ok(JPM_Pagt_Insert_Entry(pagt, file, c, nullptr, 0, page, 1), "entry");
    return file;
}

// The one-page file as bytes.
std::vector<uint8_t> Exported(JPM_Memory_Context *c, JPM_File *file) {
    std::vector<uint8_t> out;
    JPM_IO_Object *write = nullptr;
    Ok(JPM_IO_Create_Write_Object(&write, c, Write, &out), "write object");
    Ok(JPM_File_Export(file, c, nullptr, write), "export");
    JPM_IO_Release_Object(&write, c);
    return out;
}

struct Figures {
    double add_ms, export_ms;
    size_t bytes;
};

// Adds pages - 1 pages to a one-page target, as copies or as references ("src.jpm"), laying
// the target out after every addition when asked, then exports it.
Figures Run(uint32_t pages, bool reference, bool lay_out_each) {
    JPM_Memory_Context *c = nullptr;
    Ok(JPM_Memory_Create_Context(&c, Alloc, nullptr, Free, nullptr), "context");
    JPM_File *made = MakeFile(c, 2), *target = MakeFile(c, 2), *source = nullptr;
    const std::vector<uint8_t> bytes = Exported(c, made);
    JPM_File_Release(&made, c);
    JPM_IO_Object *read = nullptr;
    Ok(JPM_IO_Create_Read_Object(&read, c, Read, const_cast<std::vector<uint8_t> *>(&bytes)),
       "read object");
    Ok(JPM_File_Create(&source, c), "source");
    JPM_Page_Navigator *from = nullptr, *to = nullptr;
    Ok(JPM_Page_Create_Navigator(&from, c, read, source), "source navigator");
    Ok(JPM_Page_Create_Navigator(&to, c, nullptr, target), "target navigator");
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t n = 1; n < pages; ++n) {
        uint32_t count = 0;
        int cycle = 0;
        Ok(JPM_Page_Navigator_Count(to, c, read, target, &count, &cycle), "count");
        if (count != n) Ok(-1, "page count");
        Ok(JPM_Page_Add_External(from, c, read, source, nullptr, 0, reference ? "src.jpm" : nullptr,
                                 to, c, read, target, nullptr, n),
           "add");
        if (lay_out_each) Ok(JPM_File_Lay_Out(target, c, read), "lay out");
    }
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<uint8_t> out;
    JPM_IO_Object *write = nullptr;
    Ok(JPM_IO_Create_Write_Object(&write, c, Write, &out), "write object");
    Ok(JPM_File_Export(target, c, read, write), "export");
    const auto t2 = std::chrono::steady_clock::now();
    JPM_IO_Release_Object(&write, c);
    JPM_Page_Destroy_Navigator(&from, c);
    JPM_Page_Destroy_Navigator(&to, c);
    JPM_File_Release(&source, c);
    JPM_File_Release(&target, c);
    JPM_IO_Release_Object(&read, c);
    JPM_Memory_Release_Context(&c);
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(),
            std::chrono::duration<double, std::milli>(t2 - t1).count(), out.size()};
}

// The same additions through the document interface: both documents read from the one-page
// file, the page count asked before every addition (as a caller appending would), then one
// export of the whole document.
Figures RunDocument(uint32_t pages, bool reference) {
    JPM_Memory_Context *c = nullptr;
    Ok(JPM_Memory_Create_Context(&c, Alloc, nullptr, Free, nullptr), "context");
    JPM_File *made = MakeFile(c, 2);
    std::vector<uint8_t> bytes = Exported(c, made);
    JPM_File_Release(&made, c);
    JPM_Memory_Release_Context(&c);
    JPM_Document *source = nullptr, *target = nullptr;
    Ok(JPM_Document_Start(&source, Alloc, nullptr, Free, nullptr, Read, &bytes), "source");
    Ok(JPM_Document_Start(&target, Alloc, nullptr, Free, nullptr, Read, &bytes), "target");
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t n = 1; n < pages; ++n) {
        uint64_t count = 0;
        Ok(JPM_Document_Get_Property(target, JPM_PROP_PAGE_COUNT, &count), "page count");
        Ok(reference ? JPM_Document_Add_External_Page_As_Reference(target, source, "src.jpm", 0,
                                                                   uint32_t(count))
                     : JPM_Document_Add_External_Page_As_Copy(target, source, 0, uint32_t(count)),
           "add");
    }
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<uint8_t> out;
    Ok(JPM_Document_Export_Document(target, Write, &out), "export");
    const auto t2 = std::chrono::steady_clock::now();
    Ok(JPM_Document_End(&source), "end source");
    Ok(JPM_Document_End(&target), "end target");
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(),
            std::chrono::duration<double, std::milli>(t2 - t1).count(), out.size()};
}

}  // namespace

int main(int argc, char **argv) {
    // "--no-before" skips the runs that lay out after every addition (slow at 2000 pages).
    const bool before = !(argc > 1 && std::strcmp(argv[1], "--no-before") == 0);
    std::printf(
        "kind       pages  add ms  export ms  us per page  laid out each: us per page"
        "  bytes\n");
    for (const bool reference : {false, true}) {
        for (uint32_t pages : {250u, 500u, 1000u, 2000u}) {
            const Figures now = Run(pages, reference, false);
            const double per_page = 1000.0 * (now.add_ms + now.export_ms) / pages;
            std::printf("%-9s  %5u  %6.1f  %9.1f  %11.1f", reference ? "reference" : "copy", pages,
                        now.add_ms, now.export_ms, per_page);
            if (before) {
                const Figures old = Run(pages, reference, true);
                if (old.bytes != now.bytes) std::printf("  (sizes differ: %zu)", old.bytes);
                std::printf("  %27.1f", 1000.0 * (old.add_ms + old.export_ms) / pages);
            } else {
                std::printf("  %27s", "-");
            }
            std::printf("  %zu\n", now.bytes);
        }
    }
    std::printf("\nthrough the document interface\n");
    for (const bool reference : {false, true}) {
        for (uint32_t pages : {250u, 500u, 1000u, 2000u}) {
            const Figures now = RunDocument(pages, reference);
            std::printf("%-9s  %5u  %6.1f  %9.1f  %11.1f  %zu\n", reference ? "reference" : "copy",
                        pages, now.add_ms, now.export_ms,
                        1000.0 * (now.add_ms + now.export_ms) / pages, now.bytes);
        }
    }
    return 0;
}
