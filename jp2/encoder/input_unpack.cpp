#include "jp2/encoder/input_unpack.h"

#include <cmath>

#include "jp2/common/coding_params.h"

namespace {

// The raw container value as a 32-bit pattern: one byte as a signed 8-bit value, two bytes as a
// signed 16-bit value, four bytes as they are; read byte by byte in the input byte order.
template <uint32_t kBytes>
uint32_t ReadContainer(const uint8_t *p, bool big) {
    if constexpr (kBytes == 1) {
        return uint32_t(int32_t(int8_t(p[0])));
    } else if constexpr (kBytes == 2) {
        const uint32_t v = big ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0]);
        return uint32_t(int32_t(int16_t(uint16_t(v))));
    } else {
        return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                   : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    }
}

// Masks to d bits and level-shifts: unsigned values lose 2^(d-1), signed ones are sign-extended
// from bit d - 1.
template <uint32_t kBytes>
void Unpack(const uint8_t *row, int32_t *out, uint32_t width, bool big, uint32_t d,
            bool is_signed) {
    const uint32_t mask = d >= 32 ? UINT32_MAX : (uint32_t(1) << d) - 1;
    const uint32_t half = uint32_t(1) << (d - 1);
    for (uint32_t j = 0; j < width; ++j, row += kBytes) {
        const uint32_t raw = ReadContainer<kBytes>(row, big);
        const uint32_t v = is_signed ? ((raw + half) & mask) : (raw & mask);
        out[j] = int32_t(v - half);
    }
}

}  // namespace

int32_t JP2_Input_UnpackInt(JP2_Compressor *compressor, int32_t *destination, uint32_t tile,
                            uint32_t component) {
    const JP2_Image *image = compressor->image;
    const JP2_TileComponent *tc = &image->tiles[tile].components[component];
    const int32_t depth = image->depth[component];
    const uint32_t d = uint32_t(depth < 0 ? -depth : depth);
    if (d == 0 || d > 32) return JP2_ERR_BIT_DEPTH;
    const bool is_signed = depth < 0;
    const bool big = compressor->params->input_byte_order == kJP2_BigEndian;
    const uint8_t *row = compressor->params->row_buffer;
    if (d <= 8)
        Unpack<1>(row, destination, tc->width, big, d, is_signed);
    else if (d <= 16)
        Unpack<2>(row, destination, tc->width, big, d, is_signed);
    else
        Unpack<4>(row, destination, tc->width, big, d, is_signed);
    return 0;
}

int32_t JP2_Input_UnpackFloat(JP2_Compressor *compressor, int32_t *scratch, float *destination,
                              uint32_t tile, uint32_t component) {
    const int32_t rc = JP2_Input_UnpackInt(compressor, scratch, tile, component);
    if (rc != 0) return rc;
    const JP2_TileComponent *tc = &compressor->image->tiles[tile].components[component];
    const int32_t depth = compressor->image->depth[component];
    const int32_t s = 32 - int32_t(tc->guard_bits) - (depth < 0 ? -depth : depth);
    const float scale = s >= 0 ? std::ldexp(1.0f, s) : 1.0f;
    for (uint32_t j = 0; j < tc->width; ++j) destination[j] = float(scratch[j]) * scale;
    return 0;
}
