// Big-endian field access. Every multi-byte field of the JPM and JPEG 2000 formats is stored most
// significant byte first; these read and write one field byte by byte, whatever the host order.
#pragma once

#include <cstdint>

inline uint16_t JPM_BE_Get16(const uint8_t *p) {
    return static_cast<uint16_t>((uint32_t(p[0]) << 8) | p[1]);
}

inline uint32_t JPM_BE_Get32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline uint64_t JPM_BE_Get64(const uint8_t *p) {
    return (uint64_t(JPM_BE_Get32(p)) << 32) | JPM_BE_Get32(p + 4);
}

inline void JPM_BE_Put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline void JPM_BE_Put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void JPM_BE_Put64(uint8_t *p, uint64_t v) {
    JPM_BE_Put32(p, uint32_t(v >> 32));
    JPM_BE_Put32(p + 4, uint32_t(v));
}
