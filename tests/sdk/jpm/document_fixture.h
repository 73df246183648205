// Documents opened through the exported functions over in-memory files, and the bytes of small
// one-page JPM files, shared by the document tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jpm_document.h"
#include "jpm_fixture.h"
#include "support/counting_allocator.h"
#include "support/memory_files.h"
#include "support/tools.h"

namespace sbtest {

inline const char kBalloonPath[] = "jpm/formatcorpus-balloon.jpm";

// The shared balloon file; empty when the test data are absent.
inline std::vector<uint8_t> BalloonBytes() {
    if (TestDataDir().empty()) return {};
    return ReadFileBytes(TestDataPath(kBalloonPath));
}

// One allocator and one set of files behind any number of documents; the destructor checks
// that every document was ended and nothing is left allocated.
struct DocEnv {
    CountingAllocator alloc;
    MemoryFiles files;  // "" is the document's own file
    MemoryFiles out;    // "" receives exports
    MemoryFiles store;  // the external cache's store

    ~DocEnv() {
        EXPECT_EQ(alloc.live_blocks(), 0u) << "leaked blocks";
        EXPECT_EQ(alloc.bad_frees(), 0u);
    }
    int Start(JPM_Document **doc, MemoryFiles *source = nullptr) {
        return JPM_Document_Start(doc, CountingAllocator::JpmAlloc, &alloc,
                                  CountingAllocator::JpmFree, &alloc, MemoryFiles::JpmRead,
                                  source ? source : &files);
    }
    // Starts over bytes as the document's own file and expects success.
    JPM_Document *Open(const std::vector<uint8_t> &bytes) {
        files.File("") = bytes;
        JPM_Document *doc = nullptr;
        EXPECT_EQ(Start(&doc), 0);
        return doc;
    }
    int Export(JPM_Document *doc) {
        out.File("").clear();
        return JPM_Document_Export_Document(doc, MemoryFiles::JpmWrite, &out);
    }
    std::vector<uint8_t> &Output() { return out.File(""); }
};

inline uint64_t DocProperty(JPM_Document *doc, int32_t id) {
    uint64_t v = ~uint64_t(0);
    EXPECT_EQ(JPM_Document_Get_Property(doc, id, &v), 0) << "property " << id;
    return v;
}
inline uint64_t PageProperty(JPM_Document *doc, int32_t id) {
    uint64_t v = ~uint64_t(0);
    EXPECT_EQ(JPM_Document_Get_Page_Property(doc, id, &v), 0) << "page property " << id;
    return v;
}

// What goes into a one-page file: the page header's fields, boxes placed in the page after it,
// a preview (header and codestream 0 right behind it), and a layout object whose one image
// object names codestream 0.
struct OnePage {
    uint32_t width = 40, height = 30;
    uint16_t orientation = 1;
    std::vector<uint8_t> page_boxes;
    bool preview = false;
    bool object_on_preview_codestream = false;
    bool collection_locator = false;  // a ppcl naming the collection, as pages of real files have
};

inline std::vector<uint8_t> PreviewHeader() {
    std::vector<uint8_t> ihdr;
    Put32(ihdr, 2);  // height
    Put32(ihdr, 3);  // width
    Put16(ihdr, 1);  // components
    ihdr.insert(ihdr.end(), {7, 7, 0, 0});
    std::vector<uint8_t> b = Box("ihdr", ihdr);
    Append(b, Box("colr", {1, 0, 0, 0, 0, 0, 17}));
    return Box("jp2h", b);
}

// The bytes of the file, every locator computed from the layout: signature, ftyp, mhdr, [jp2h,
// jp2c], pcol with its one-entry page table, page (phdr, [ppcl], ...).
inline std::vector<uint8_t> OnePageJpm(const OnePage &want) {
    std::vector<uint8_t> head = Box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    Append(head, Box("ftyp", {'j', 'p', 'm', ' ', 0, 0, 0, 0, 'j', 'p', 'm', ' '}));
    const uint32_t mhdr_at = uint32_t(head.size()), mhdr_size = 8 + 21;
    std::vector<uint8_t> preview;
    uint32_t jp2c_at = 0, jp2c_size = 0;
    if (want.preview) {
        preview = PreviewHeader();
        jp2c_at = mhdr_at + mhdr_size + uint32_t(preview.size());
        const std::vector<uint8_t> jp2c = Box("jp2c", {0xFF, 0x4F, 0xFF, 0xD9});
        jp2c_size = uint32_t(jp2c.size());
        Append(preview, jp2c);
    }
    const uint32_t pcol_at = mhdr_at + mhdr_size + uint32_t(preview.size());
    const uint32_t pcol_size = 8 + 8 + 4 + 15;
    const uint32_t page_at = pcol_at + pcol_size;

    std::vector<uint8_t> phdr;
    Put16(phdr, want.object_on_preview_codestream ? 1 : 0);
    Put32(phdr, want.height);
    Put32(phdr, want.width);
    Put16(phdr, want.orientation);
    Put16(phdr, 1);
    std::vector<uint8_t> page = Box("phdr", phdr);
    if (want.collection_locator) {
        std::vector<uint8_t> ppcl = Locator(pcol_at, pcol_size, 0);
        Put32(ppcl, 0);  // entry 0 of the page table
        Append(page, Box("ppcl", ppcl));
    }
    if (want.object_on_preview_codestream) {
        std::vector<uint8_t> lhdr;
        Put16(lhdr, 1);
        Put32(lhdr, want.height);
        Put32(lhdr, want.width);
        Put32(lhdr, 0);
        Put32(lhdr, 0);
        lhdr.push_back(2);  // one image object
        std::vector<uint8_t> ohdr = {1, 0};
        Put32(ohdr, 0);
        Put32(ohdr, 0);
        Append(ohdr, Locator(jp2c_at, jp2c_size, 0));
        std::vector<uint8_t> lobj = Box("lhdr", lhdr);
        Append(lobj, Box("objc", Box("ohdr", ohdr)));
        Append(page, Box("lobj", lobj));
    }
    Append(page, want.page_boxes);
    page = Box("page", page);

    std::vector<uint8_t> pagt;
    Put32(pagt, 1);
    Append(pagt, Locator(page_at, uint32_t(page.size()), 0));
    pagt.push_back(1);

    std::vector<uint8_t> file = head;
    Append(file, Box("mhdr", MhdrData(pcol_at, pcol_size)));
    Append(file, preview);
    Append(file, Box("pcol", Box("pagt", pagt)));
    Append(file, page);
    return file;
}

}  // namespace sbtest
