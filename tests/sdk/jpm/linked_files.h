// JPM files built byte by byte whose page tables name page collections and pages of other files
// through their data-reference tables: the fixtures of two-level arrangements, cycles, chains
// and missing files. A file's layout depends only on its own pages, locations and entries, never
// on where its locators point, so files that name each other are built by building one with
// a placeholder target and then the other against its bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jpm_fixture.h"
#include "support/box_reader.h"

namespace sbtest {

struct LinkedEntry {
    enum What { kOwnPage, kCollectionOf, kPageOf } what;
    uint32_t index;     // the own page, or the page of the named file
    uint16_t location;  // 1-based index into the file's locations (not for kOwnPage)
};

struct LinkedFile {
    std::vector<uint32_t> page_widths;  // one page of width x kLinkedPageHeight each
    std::vector<std::string> locations;
    std::vector<LinkedEntry> entries;
};

constexpr uint32_t kLinkedPageHeight = 3;
// Where a locator points when the file it names is not there.
constexpr uint32_t kPlaceholderOffset = 4096, kPlaceholderLength = 40;

inline std::vector<uint8_t> UrlBox(const std::string &text) {
    std::vector<uint8_t> d = {0, 0, 0, 0};
    d.insert(d.end(), text.begin(), text.end());
    d.push_back(0);
    return Box("url ", d);
}

// The top-level boxes of a type, in file order.
inline std::vector<BoxInfo> TopLevelBoxes(const std::vector<uint8_t> &bytes, const char *type) {
    std::vector<BoxInfo> out;
    for (const BoxInfo &b : WalkBoxes(bytes)) {
        if (b.depth == 0 && b.type == type) out.push_back(b);
    }
    return out;
}

// The bytes of a file: signature, ftyp, mhdr, dtbl (with locations), the pcol with its table,
// then the pages. targets holds the files that locations name; a location without one gets
// the placeholder.
inline std::vector<uint8_t> BuildLinkedFile(
    const LinkedFile &spec, const std::map<std::string, std::vector<uint8_t>> &targets) {
    constexpr uint32_t kEntrySize = 15, kMhdrBox = 8 + 21;
    std::vector<uint8_t> head = Box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    Append(head, Box("ftyp", {'j', 'p', 'm', ' ', 0, 0, 0, 0, 'j', 'p', 'm', ' '}));
    std::vector<uint8_t> dtbl;
    if (!spec.locations.empty()) {
        std::vector<uint8_t> d;
        Put16(d, uint16_t(spec.locations.size()));
        for (const std::string &l : spec.locations) Append(d, UrlBox(l));
        dtbl = Box("dtbl", d);
    }
    const uint32_t pcol_at = uint32_t(head.size()) + kMhdrBox + uint32_t(dtbl.size());
    const uint32_t pcol_size = 8 + 8 + 4 + kEntrySize * uint32_t(spec.entries.size());
    std::vector<std::vector<uint8_t>> pages;
    std::vector<uint32_t> page_at;
    uint32_t at = pcol_at + pcol_size;
    for (uint32_t w : spec.page_widths) {
        pages.push_back(Box("page", Box("phdr", PhdrData(0, kLinkedPageHeight, w, 1))));
        page_at.push_back(at);
        at += uint32_t(pages.back().size());
    }
    std::vector<uint8_t> table;
    Put32(table, uint32_t(spec.entries.size()));
    for (const LinkedEntry &e : spec.entries) {
        uint32_t offset = kPlaceholderOffset, length = kPlaceholderLength;
        uint16_t dr = 0;
        uint8_t kind = e.what == LinkedEntry::kCollectionOf ? 0 : 1;
        if (e.what == LinkedEntry::kOwnPage) {
            offset = page_at.at(e.index);
            length = uint32_t(pages.at(e.index).size());
        } else {
            dr = e.location;
            const auto t = targets.find(spec.locations.at(e.location - 1u));
            if (t != targets.end()) {
                const auto boxes = TopLevelBoxes(
                    t->second, e.what == LinkedEntry::kCollectionOf ? "pcol" : "page");
                const BoxInfo &b = boxes.at(e.what == LinkedEntry::kCollectionOf ? 0 : e.index);
                offset = uint32_t(b.offset);
                length = uint32_t(b.length);
            }
        }
        Append(table, Locator(offset, length, dr));
        table.push_back(kind);
    }
    std::vector<uint8_t> out = head;
    Append(out, Box("mhdr", MhdrData(pcol_at, pcol_size)));
    Append(out, dtbl);
    Append(out, Box("pcol", Box("pagt", table)));
    for (const auto &p : pages) Append(out, p);
    return out;
}

}  // namespace sbtest
