// Shared by the decoder's fuzz targets: a decoder opened on the input bytes with a lowered
// ceiling, so that runs stay fast, and a check that aborts on any record outside the input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jp2/decoder/decompressor.h"
#include "jp2/decoder/handle_lifecycle.h"
#include "jp2_decompress.h"

namespace fuzz {

constexpr size_t kMaxInput = 1u << 20;
constexpr uint64_t kCeiling = uint64_t(64) << 20;

struct Input {
    const uint8_t *data;
    size_t size;
};

inline int32_t Read(void *buffer, uint32_t offset, uint32_t count, JP2_Value user) {
    const Input *in = reinterpret_cast<const Input *>(user);
    if (offset >= in->size) return 0;
    const size_t n = count < in->size - offset ? count : in->size - offset;
    std::memcpy(buffer, in->data + offset, n);
    return int32_t(n);
}

// The decoder on the input (null for an input above the cap, or when open made no handle).
inline JP2_Decompressor *Open(Input *in, int32_t *rc) {
    JP2_Decompressor *d = nullptr;
    if (in->size > kMaxInput) return nullptr;
    *rc = JP2_Decompress_OpenLimited(&d, nullptr, 0, nullptr, 0, Read,
                                     reinterpret_cast<JP2_Value>(in), kCeiling);
    return d;
}

// The decoder on the input through the public start call, as a library caller opens it (null
// when start made no handle).
inline JP2_Decompressor *Start(Input *in, int32_t *rc) {
    JP2_Decompressor *d = nullptr;
    *rc = JP2_Decompress_Start(&d, nullptr, 0, nullptr, 0, Read, reinterpret_cast<JP2_Value>(in));
    return d;
}

inline void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace fuzz
