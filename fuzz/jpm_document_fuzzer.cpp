// Fuzzes the exported document functions: starts a document over the input, reads every
// document, preview, page, layout-object and metadata property of every page, copies each page
// into a second document (over the shared balloon file when present, else a small file made
// here), exports both and starts documents over both exports, which must succeed. Allocations
// are capped at 64 times the bytes a document holds plus 1 MiB, so a size taken from an
// unchecked count or length aborts; every block must be freed at the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "jpm_document.h"
#include "jpm_fuzz_support.h"

// Where the shared test data are unless SB_TESTDATA says otherwise; the build sets it.
#ifndef SB_TESTDATA_DIR
#define SB_TESTDATA_DIR ""
#endif

namespace {

constexpr size_t kMaxInput = 1u << 20;
constexpr uint64_t kMaxPages = 32;         // pages of the input that are visited and copied
constexpr uint32_t kMaxLayoutObjects = 4;  // layout objects asked about on each page
constexpr size_t kAllocationFactor = 64;
constexpr size_t kAllocationSlack = 1u << 20;

using namespace sbfuzz;  // the allocator, the byte files and Check

JPM_Document *Start(Allocator &alloc, const Bytes &file, size_t held) {
    alloc.cap = kAllocationFactor * held + kAllocationSlack;
    JPM_Document *doc = nullptr;
    const int rc =
        JPM_Document_Start(&doc, Alloc, &alloc, Free, &alloc, Read, const_cast<Bytes *>(&file));
    Check((rc == 0) == (doc != nullptr));
    return doc;
}

void End(Allocator &alloc, JPM_Document *doc) {
    Check(JPM_Document_End(&doc) == 0 && doc == nullptr);
    Check(alloc.live.empty());
}

// Results are ignored: errors are fine, crashes and overruns are not.
void ReadPage(JPM_Document *doc) {
    uint64_t v = 0;
    for (int32_t id : {10, 11, 12, 13, 14, 100, 101, 102, 103, 104, 105, 120, 121, 122, 123, 124})
        JPM_Document_Get_Page_Property(doc, id, &v);
    JPM_Resolution res{};
    for (int32_t selector : {JPM_RESOLUTION_CAPTURE, JPM_RESOLUTION_DISPLAY})
        JPM_Document_Get_Page_Resolution(doc, &res, selector);
    for (uint32_t i = 0; i < kMaxLayoutObjects; ++i) {
        for (int32_t id = JPM_PROP_LAYOUT_STATUS; id <= JPM_PROP_HAS_IMAGE; ++id)
            JPM_Document_Get_Layout_Property(doc, i, id, &v);
    }
    uint8_t buffer[64], id[JPM_UUID_SIZE];
    for (int32_t location : {JPM_META_DOCUMENT, JPM_META_PAGE}) {
        for (uint32_t n = 0; n < 2; ++n) {
            JPM_Document_Meta_Data_Get_UUID(doc, location, n, id);
            for (int32_t kind = JPM_META_XML; kind <= JPM_META_IPTC; ++kind) {
                uint32_t length = 0, got = 0;
                JPM_Document_Meta_Data_Get_Length(doc, location, kind, n, &length);
                JPM_Document_Meta_Data_Get(doc, location, kind, n, 0, sizeof buffer, buffer, &got);
                Check(got <= sizeof buffer);
            }
        }
    }
}

void ReadDocument(JPM_Document *doc) {
    uint64_t v = 0;
    for (int32_t id : {70, 71, 72, 73, 74, 75, 76, 77, 78, 120, 121, 122, 123, 124})
        JPM_Document_Get_Property(doc, id, &v);
    for (int32_t id = JPM_PROP_PREVIEW_PIXEL_TYPE; id <= JPM_PROP_PREVIEW_BITS; ++id)
        JPM_Document_Get_Preview_Property(doc, id, &v);
    JPM_Resolution res{};
    JPM_Document_Get_Preview_Resolution(doc, &res, JPM_RESOLUTION_CAPTURE);
}

using Buffer = std::vector<uint8_t>;

void Put16(Buffer &b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void Put32(Buffer &b, uint32_t v) {
    Put16(b, uint16_t(v >> 16));
    Put16(b, uint16_t(v));
}

void PutBox(Buffer &b, const char (&type)[5], const Buffer &data) {
    Put32(b, uint32_t(8 + data.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
}

// The place of a box of this file: 64-bit offset and length, as the mhdr holds it.
void PutPlace(Buffer &b, uint32_t offset, uint32_t length) {
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, length);
}

// A locator of a box of this file: its place, then data reference 0.
void PutLocator(Buffer &b, uint32_t offset, uint32_t length) {
    PutPlace(b, offset, length);
    Put16(b, 0);
}

// A document that takes the copies when the shared balloon file is absent: the smallest
// complete one-page file, a grey page of 40 x 30 without layout objects.
Buffer SmallTarget() {
    constexpr uint32_t kCollectionAt = 61, kCollectionSize = 35;
    constexpr uint32_t kPageAt = kCollectionAt + kCollectionSize, kPageSize = 30;
    Buffer file, header, table, collection, phdr, page;
    PutBox(file, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    PutBox(file, "ftyp", {'j', 'p', 'm', ' ', 0, 0, 0, 0, 'j', 'p', 'm', ' '});
    header = {0, 0, 0, 1, 1, 1};  // one page, both flag bytes 1
    PutPlace(header, kCollectionAt, kCollectionSize);
    header.insert(header.end(), {0, 0, 0});  // no coders, no IPR
    PutBox(file, "mhdr", header);
    // The boxes must lie where the locators say, or the fallback would not open.
    Check(file.size() == kCollectionAt);
    Put32(table, 1);
    PutLocator(table, kPageAt, kPageSize);
    table.push_back(1);  // a page entry
    PutBox(collection, "pagt", table);
    PutBox(file, "pcol", collection);
    Check(file.size() == kPageAt);
    Put16(phdr, 0);   // no layout object
    Put32(phdr, 30);  // height
    Put32(phdr, 40);  // width
    Put16(phdr, 1);   // upright
    Put16(phdr, 1);   // white
    PutBox(page, "phdr", phdr);
    PutBox(file, "page", page);
    Check(file.size() == kPageAt + kPageSize);
    return file;
}

const Bytes &Target() {
    static const Bytes target = [] {
        const char *env = std::getenv("SB_TESTDATA");
        const std::string dir = env && *env ? env : SB_TESTDATA_DIR;
        Bytes bytes;
        std::vector<uint8_t> &got = bytes.data;
        if (FILE *f = std::fopen((dir + "/jpm/formatcorpus-balloon.jpm").c_str(), "rb")) {
            uint8_t chunk[1 << 16];
            size_t n = 0;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
                got.insert(got.end(), chunk, chunk + n);
            std::fclose(f);
        }
        // The fallback is opened on every run, so that a run without the shared data is not
        // the first to try it.
        Bytes fallback{SmallTarget()};
        Allocator alloc;
        JPM_Document *doc = Start(alloc, fallback, fallback.data.size());
        Check(doc != nullptr);
        End(alloc, doc);
        if (got.empty()) bytes = std::move(fallback);
        return bytes;
    }();
    return target;
}

// Exports the document and starts a document over the export, which must open.
void ExportAndReopen(JPM_Document *doc, size_t held) {
    Bytes out;
    if (JPM_Document_Export_Document(doc, Write, &out) != 0 || out.data.empty()) return;
    Allocator alloc;
    JPM_Document *again = Start(alloc, out, held + out.data.size());
    Check(again != nullptr);
    ReadDocument(again);
    End(alloc, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    const Bytes in{std::vector<uint8_t>(data, data + size)};
    Allocator source_alloc;
    JPM_Document *source = Start(source_alloc, in, size);
    if (!source) {
        Check(source_alloc.live.empty());
        return 0;
    }
    ReadDocument(source);
    uint64_t pages = 0;
    JPM_Document_Get_Property(source, JPM_PROP_PAGE_COUNT, &pages);
    if (pages > kMaxPages) pages = kMaxPages;
    for (uint32_t p = 0; p < pages; ++p) {
        if (JPM_Document_Set_Page(source, p) == 0) ReadPage(source);
    }

    const Bytes &target_bytes = Target();
    const size_t target_held = target_bytes.data.size() + size;
    Allocator target_alloc;
    JPM_Document *target = Start(target_alloc, target_bytes, target_held);
    Check(target != nullptr);
    for (uint32_t p = 0; p < pages; ++p) {
        uint64_t count = 0;
        if (JPM_Document_Get_Property(target, JPM_PROP_PAGE_COUNT, &count) != 0) break;
        JPM_Document_Add_External_Page_As_Copy(target, source, p, uint32_t(count));
    }
    ExportAndReopen(source, size);
    ExportAndReopen(target, target_held);
    End(target_alloc, target);
    End(source_alloc, source);
    return 0;
}
