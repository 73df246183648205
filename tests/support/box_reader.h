// A minimal reader of the box structure of JPEG 2000 family files (ISO/IEC 15444-1 Annex I,
// 15444-6 Annex A), written for tests to check the library's files against: it walks the
// boxes, knows which JPM boxes are superboxes, and decodes the locators that ohdr, ppcl and
// pagt boxes carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sbtest {

struct BoxInfo {
    std::string type;      // four letters
    uint64_t offset;       // of the header
    uint64_t length;       // whole box, header included
    uint32_t header_size;  // 8 or 16
    int depth;             // 0 for top-level boxes
};

// Every box of the file depth first; the walk stops at the first box that does not fit (its
// boxes before it are kept and *complete is cleared).
std::vector<BoxInfo> WalkBoxes(const std::vector<uint8_t> &file, bool *complete = nullptr);

// A locator found in a box: the box it sits in and what it names.
struct LocatorInfo {
    std::string holder;  // ohdr, ppcl or pagt
    uint64_t holder_offset;
    uint64_t target_offset;
    uint32_t target_length;  // 0 = runs to the end
    uint16_t data_reference;
    std::string expected;  // the type the locator must name
};

std::vector<LocatorInfo> FindLocators(const std::vector<uint8_t> &file,
                                      const std::vector<BoxInfo> &boxes);

// The page-collection location that the top-level mhdr stores; false without a whole mhdr.
bool FindMhdrLocator(const std::vector<uint8_t> &file, const std::vector<BoxInfo> &boxes,
                     uint64_t *pcol_offset, uint32_t *pcol_length);

// The page count (NP) that the top-level mhdr declares; false without one.
bool FindMhdrPageCount(const std::vector<uint8_t> &file, const std::vector<BoxInfo> &boxes,
                       uint32_t *page_count);

}  // namespace sbtest
