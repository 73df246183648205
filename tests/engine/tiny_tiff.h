// Multi-page TIFF files of 1 x 1 grey pages, written byte by byte: tens of thousands of pages in
// a few megabytes and a fraction of a second, for the bounds of the page listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/tools.h"

namespace enginetest {

// Writes a little-endian classic TIFF of `pages` pages of one 8-bit grey pixel, the pages sharing
// one strip and each directory linked to the one after it.
inline bool WriteTinyTiffPages(const std::string &path, uint32_t pages) {
    constexpr uint16_t kShort = 3, kLong = 4;
    constexpr uint32_t kHeaderSize = 8, kStripAt = kHeaderSize, kFirstDirectory = kHeaderSize + 2;
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const Entry entries[] = {{256, kShort, 1}, {257, kShort, 1},         {258, kShort, 8},
                             {259, kShort, 1}, {262, kShort, 1},         {273, kLong, kStripAt},
                             {278, kShort, 1}, {279, kLong, uint32_t{1}}};
    constexpr uint32_t kEntries = sizeof(entries) / sizeof(entries[0]);
    constexpr uint32_t kDirectorySize = 2 + 12 * kEntries + 4;
    std::vector<uint8_t> b;
    const auto put = [&b](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    b = {'I', 'I'};
    put(42, 2);
    put(kFirstDirectory, 4);
    put(0x80, 2);  // the pixel, and a pad byte that keeps the directories on even offsets
    b.reserve(kFirstDirectory + uint64_t{pages} * kDirectorySize);
    for (uint32_t p = 0; p < pages; ++p) {
        put(kEntries, 2);
        for (const Entry &e : entries) {
            put(e.tag, 2);
            put(e.type, 2);
            put(1, 4);
            put(e.value, 4);  // a short sits in the field's first two bytes
        }
        const bool last = p + 1 == pages;
        put(last ? 0 : kFirstDirectory + (p + 1) * kDirectorySize, 4);
    }
    return sbtest::WriteFileBytes(path, b);
}

}  // namespace enginetest
