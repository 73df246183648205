// Edits of a JPEG file's bytes for tests of damaged or hostile input.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace enginetest {

// The first n bytes.
inline std::vector<uint8_t> Head(const std::vector<uint8_t> &b, size_t n) {
    return std::vector<uint8_t>(b.begin(), b.begin() + static_cast<ptrdiff_t>(n));
}

// The same bytes with the frame header's height and width replaced.
inline std::vector<uint8_t> DeclareSize(std::vector<uint8_t> jpeg, uint16_t width,
                                        uint16_t height) {
    constexpr uint8_t kDht = 0xC4, kJpg = 0xC8, kDac = 0xCC;
    for (size_t at = 2; at + 9 <= jpeg.size();) {
        const uint8_t marker = jpeg[at + 1];
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != kDht && marker != kJpg && marker != kDac;
        if (frame) {
            jpeg[at + 5] = static_cast<uint8_t>(height >> 8), jpeg[at + 6] = height & 0xFF;
            jpeg[at + 7] = static_cast<uint8_t>(width >> 8), jpeg[at + 8] = width & 0xFF;
            return jpeg;
        }
        at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

}  // namespace enginetest
