// Small integer helpers shared by the JPEG 2000 encoder and decoder.
#pragma once

#include <bit>
#include <cstdint>

// Number of bits needed to write v: 0 for 0, 1 for 1, 32 for 0x80000000.
constexpr uint32_t JP2_BitLength(uint32_t v) {
    return uint32_t(std::bit_width(v));
}
constexpr uint32_t JP2_BitLength64(uint64_t v) {
    return uint32_t(std::bit_width(v));
}

// floor(log2 v), with 0 for v = 0 (callers only use it on counts of at least 1).
constexpr uint32_t JP2_FloorLog2(uint32_t v) {
    return v == 0 ? 0 : JP2_BitLength(v) - 1;
}

// ceil(a / b) for b > 0, in 64 bits so grid arithmetic on 32-bit coordinates cannot wrap.
constexpr uint64_t JP2_CeilDiv(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

// ceil(a / 2^e), the reduced coordinate of ISO/IEC 15444-1 B.5.
constexpr uint64_t JP2_CeilDivPow2(uint64_t a, uint32_t e) {
    return (a + (uint64_t(1) << e) - 1) >> e;
}
