/*
 * Turns raw file bytes into a flat list of boxes and then decodes what selected boxes point to.
 * The walk runs first; the lookups take its list and read the same buffer again through the
 * recorded offsets. FindLocators relies on the walk having checked the bounds, so list and buffer
 * must belong together.
 */
#include "box_reader.h"

#include <set>

namespace sbtest {
namespace {

// Big-endian read without a bounds check, so callers first make sure that the bytes exist. Bytes
// 00 00 01 02 give 258.
uint64_t Be(const std::vector<uint8_t> &b, uint64_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | b[at + uint64_t(i)];
    return v;
}

const std::set<std::string> &Superboxes() {
    static const std::set<std::string> s = {"page", "pcol", "lobj", "objc", "jp2h",
                                            "res ", "uinf", "bclr", "ftbl"};
    return s;
}

// Walks the boxes between begin and end; false when one does not fit.
bool Walk(const std::vector<uint8_t> &f, uint64_t begin, uint64_t end, int depth,
          std::vector<BoxInfo> &out) {
    uint64_t at = begin;
    while (at < end) {
        if (end - at < 8) return false;
        uint64_t length = Be(f, at, 4);
        uint32_t header = 8;
        // A length of 1 moves the real size to the eight bytes after the type, hence the 16-byte
        // header; 0 stretches the box to the end of the enclosing range.
        if (length == 1) {
            if (end - at < 16) return false;
            length = Be(f, at + 8, 8);
            header = 16;
        } else if (length == 0) {
            length = end - at;
        }
        // Comparing with end - at avoids the wrap that at + length could suffer. The lower bound
        // keeps the loop advancing by at least 8.
        if (length < header || length > end - at) return false;
        BoxInfo box{std::string(f.begin() + long(at + 4), f.begin() + long(at + 8)), at, length,
                    header, depth};
        out.push_back(box);
        if (Superboxes().count(box.type) && !Walk(f, at + header, at + length, depth + 1, out))
            return false;
        at += length;
    }
    return true;
}

LocatorInfo At(const std::vector<uint8_t> &f, const BoxInfo &holder, uint64_t at,
               const std::string &expected) {
    return {holder.type,
            holder.offset,
            Be(f, at, 8),
            uint32_t(Be(f, at + 8, 4)),
            uint16_t(Be(f, at + 12, 2)),
            expected};
}

}  // namespace

std::vector<BoxInfo> WalkBoxes(const std::vector<uint8_t> &file, bool *complete) {
    std::vector<BoxInfo> boxes;
    const bool whole = Walk(file, 0, file.size(), 0, boxes);
    if (complete) *complete = whole;
    return boxes;
}

std::vector<LocatorInfo> FindLocators(const std::vector<uint8_t> &f,
                                      const std::vector<BoxInfo> &boxes) {
    std::vector<LocatorInfo> out;
    for (const BoxInfo &b : boxes) {
        const uint64_t data = b.offset + b.header_size, size = b.length - b.header_size;
        // The locator starts 10 bytes into the data and takes 14, hence the minimum of 24.
        if (b.type == "ohdr" && size >= 24 && f[data + 1] == 0) {
            out.push_back(At(f, b, data + 10, "jp2c"));
        } else if (b.type == "ppcl" && size >= 14) {
            out.push_back(At(f, b, data, "pcol"));
        } else if (b.type == "pagt" && size >= 4) {
            const uint64_t count = Be(f, data, 4);
            // Ends at the declared count or the last whole entry: 34 data bytes hold two 15-byte
            // entries after the count, even if it says 5.
            for (uint64_t i = 0; i < count && 4 + 15 * (i + 1) <= size; ++i) {
                const uint64_t entry = data + 4 + 15 * i;
                // The low three bits of the byte after the 14-byte locator choose the target: 1
                // and 3 expect a page, 0 a pcol.
                const uint8_t kind = f[entry + 14] & 7;
                if (kind != 0 && kind != 1 && kind != 3) continue;
                out.push_back(At(f, b, entry, kind & 1 ? "page" : "pcol"));
            }
        }
    }
    return out;
}

bool FindMhdrLocator(const std::vector<uint8_t> &file, const std::vector<BoxInfo> &boxes,
                     uint64_t *pcol_offset, uint32_t *pcol_length) {
    // mhdr data: NP (4), two flag bytes, then the page collection's offset (8) and length (4).
    for (const BoxInfo &b : boxes) {
        // The first top-level mhdr decides: when it is too short the search ends, with the outputs
        // untouched.
        if (b.depth != 0 || b.type != "mhdr") continue;
        const uint64_t at = b.offset + b.header_size + 6;
        if (at + 12 > b.offset + b.length || at + 12 > file.size()) return false;
        *pcol_offset = Be(file, at, 8);
        *pcol_length = uint32_t(Be(file, at + 8, 4));
        return true;
    }
    return false;
}

bool FindMhdrPageCount(const std::vector<uint8_t> &file, const std::vector<BoxInfo> &boxes,
                       uint32_t *page_count) {
    for (const BoxInfo &b : boxes) {
        if (b.depth != 0 || b.type != "mhdr") continue;
        const uint64_t at = b.offset + b.header_size;
        if (at + 4 > b.offset + b.length || at + 4 > file.size()) return false;
        *page_count = uint32_t(Be(file, at, 4));
        return true;
    }
    return false;
}

}  // namespace sbtest
