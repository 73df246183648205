// Small integer helpers (bit lengths, logarithms, rounded-up division) and the first-failure
// helper for result codes, shared across the library.
#pragma once

#include <bit>
#include <cstdint>

// The first failure of a sequence of steps that all run (releases, frees, flushes): first when it
// is already a failure, else next. Written `first = JPM_First_Error(first, step());`.
constexpr int JPM_First_Error(int first, int next) {
    return first != 0 ? first : next;
}

// Number of bits needed to write v: 0 for 0, 1 for 1, 32 for 0x80000000.
constexpr uint32_t JPM_Bit_Length(uint32_t v) {
    return uint32_t(std::bit_width(v));
}
constexpr uint32_t JPM_Bit_Length64(uint64_t v) {
    return uint32_t(std::bit_width(v));
}

// floor(log2 v), with 0 for v = 0 (callers only use it on counts of at least 1).
constexpr uint32_t JPM_Floor_Log2(uint32_t v) {
    return v == 0 ? 0 : JPM_Bit_Length(v) - 1;
}

// ceil(a / b) for b > 0, in 64 bits so grid arithmetic on 32-bit coordinates cannot wrap.
constexpr uint64_t JPM_Ceil_Div(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

// ceil(a / 2^e), the reduced coordinate of ISO/IEC 15444-1 B.5.
constexpr uint64_t JPM_Ceil_Div_Pow2(uint64_t a, uint32_t e) {
    return (a + (uint64_t(1) << e) - 1) >> e;
}
