// Output-stage sample conversions: float rounding, box reduction, linear expansion, packing.
#include "jp2/decoder/output_samples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "jp2/decoder/decompressor.h"

namespace {

constexpr uint32_t kUnclampedDepth = 32;
// Moves a value towards zero before round-to-nearest, so that halves round up after the shift.
constexpr float kTowardsZero = 0.5f - 1.0f / 8388608.0f;  // 0.5 - 2^-23
// Float values kept inside this bound convert to 64-bit integers without overflow.
constexpr float kConvertible = 4611686018427387904.0f;  // 2^62

struct Range {
    int64_t low, high;
    bool clamp;
};

Range RangeOf(int8_t depth) {
    const uint32_t D = depth < 0 ? uint32_t(-int32_t(depth)) : uint32_t(depth);
    const int64_t span = D < 63 ? int64_t(1) << D : 0;
    if (depth < 0) return {-span / 2, span / 2 - 1, D < kUnclampedDepth};
    return {0, span - 1, D < kUnclampedDepth};
}

int64_t Clamp(int64_t v, const Range &r) {
    if (!r.clamp) return v;
    return v < r.low ? r.low : v > r.high ? r.high : v;
}

// Below this magnitude adding and taking off kRoundingShift leaves r rounded to the nearest
// integer (ties to even, as the default rounding mode does), without a library call.
constexpr float kRoundingRange = 4194304.0f;   // 2^22
constexpr float kRoundingShift = 12582912.0f;  // 1.5 x 2^23

// Round-to-nearest of a float as a 64-bit integer, NaN as 0 and out-of-range values held.
int64_t Nearest(float r) {
    if (r > -kRoundingRange && r < kRoundingRange)
        return static_cast<int64_t>((r + kRoundingShift) - kRoundingShift);
    if (!(r == r)) return 0;
    if (r > kConvertible) r = kConvertible;
    if (r < -kConvertible) r = -kConvertible;
    return static_cast<int64_t>(std::nearbyint(r));
}

float TowardsZero(float r) {
    return r >= 0 ? r - kTowardsZero : r + kTowardsZero;
}

void Put16(uint8_t *out, uint32_t v, bool swap) {
    uint16_t cell = static_cast<uint16_t>(v);
    if (swap) cell = static_cast<uint16_t>((cell >> 8) | (cell << 8));
    std::memcpy(out, &cell, sizeof cell);
}

void Put32(uint8_t *out, uint32_t v, bool swap) {
    if (swap) v = __builtin_bswap32(v);
    std::memcpy(out, &v, sizeof v);
}

// The loop of JP2_Output_RoundFloat for a row whose values all round inside kRoundingRange,
// written with masks in place of branches so that it runs on vectors: the same operations per
// sample, a value outside the range (or a NaN) replaced by 0 before the conversion and
// reported. The move towards zero takes the sign of r, as TowardsZero does for every r but -0,
// which input - l never is (l is never 0). False when the row must take the general way.
bool RoundFloatRow(const float *input, int32_t *output, uint32_t count, float l, float h,
                   const Range &range) {
    const int32_t low = range.clamp ? static_cast<int32_t>(range.low) : INT32_MIN;
    const int32_t high = range.clamp ? static_cast<int32_t>(range.high) : INT32_MAX;
    uint32_t outside = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const float t = [&] {
            const float r = (input[i] - l) * h;
            return r - std::copysign(kTowardsZero, r);
        }();
        const uint32_t inside = 0u - uint32_t((t > -kRoundingRange) & (t < kRoundingRange));
        outside |= ~inside;
        const float safe = std::bit_cast<float>(std::bit_cast<uint32_t>(t) & inside);
        const int32_t v = static_cast<int32_t>((safe + kRoundingShift) - kRoundingShift) >> 1;
        output[i] = std::min(std::max(v, low), high);
    }
    return outside == 0;
}

}  // namespace

int32_t JP2_Output_RoundFloat(const float *input, int32_t *output, uint32_t count, int8_t depth,
                              uint32_t guard_bits) {
    const int32_t D = depth < 0 ? -int32_t(depth) : int32_t(depth);
    const Range range = RangeOf(depth);
    const int32_t q = 32 - int32_t(guard_bits) - D;
    const double d = depth < 0 ? 0.0 : -std::ldexp(1.0, D - 1);
    if (q > 0) {
        const double g = std::ldexp(1.0, q - 1);
        const float h = static_cast<float>(1.0 / g);
        const float l = static_cast<float>(d * std::ldexp(1.0, q) - g);
        if (RoundFloatRow(input, output, count, l, h, range)) return 0;
        for (uint32_t i = 0; i < count; ++i) {
            const float r = (input[i] - l) * h;  // 2x + 1 for the level-shifted sample x
            output[i] = static_cast<int32_t>(Clamp(Nearest(TowardsZero(r)) >> 1, range));
        }
        return 0;
    }
    const float scale = static_cast<float>(std::ldexp(1.0, D + int32_t(guard_bits) - 32));
    const float shift = static_cast<float>(d);
    for (uint32_t i = 0; i < count; ++i) {
        const float r = input[i] * scale - shift;
        output[i] = static_cast<int32_t>(Clamp(Nearest(TowardsZero(r)), range));
    }
    return 0;
}

int32_t JP2_Resample_Reduce(const int32_t *band, int32_t *output, uint32_t W, uint32_t k,
                            uint32_t out_width, uint32_t t, uint32_t c, uint32_t px, uint32_t py,
                            bool palette) {
    (void)t;
    if (out_width == 0 || c == 0) return 0;
    for (uint32_t m = 0; m < out_width; ++m) output[m] = 0;
    // Cell of column x; 64-bit products, as W and the output width may each pass 2^16.
    auto cell = [&](uint64_t x) { return uint32_t(x * out_width / W); };
    if (palette) {
        if (py >= k) return 0;
        const int32_t *row = band + uint64_t(py) * W;
        for (uint64_t x = px; x < W; x += c) output[cell(x)] = row[x];
        return 0;
    }
    int64_t j = 0;
    for (uint64_t y = py; y < k; y += c, ++j) {
        const int32_t *row = band + y * W;
        uint64_t x = px;
        for (uint32_t m = 0; m < out_width; ++m) {
            int64_t sum = 0, n = 0;
            for (; x < W && cell(x) == m; x += c, ++n) sum += row[x];
            const int64_t mean = n ? sum / n : 0;
            output[m] = static_cast<int32_t>((int64_t(output[m]) * j + mean) / (j + 1));
        }
    }
    return 0;
}

int32_t JP2_Resample_Expand(const int32_t *previous, const int32_t *current, int32_t *output,
                            uint32_t W, uint32_t f) {
    if (W == 0 || f == 0) return 0;
    const int64_t F = f;
    for (uint32_t j = 0; j < f; ++j) {
        int32_t *row = output + uint64_t(j) * W * f;
        auto at = [&](uint32_t k) {
            return previous[k] + (int64_t(current[k]) - previous[k]) * j / F;
        };
        for (uint32_t k = 0; k + 1 < W; ++k) {
            const int64_t a = at(k), b = at(k + 1);
            for (uint32_t m = 0; m < f; ++m) {
                row[uint64_t(k) * f + m] = static_cast<int32_t>(a + (m * (b - a)) / F);
            }
        }
        const int64_t last = at(W - 1);
        for (uint32_t m = 0; m < f; ++m) row[uint64_t(W - 1) * f + m] = static_cast<int32_t>(last);
    }
    return 0;
}

void JP2_Output_PackSamples(const int32_t *row, uint32_t count, int8_t depth, bool clamp, bool swap,
                            uint8_t *out) {
    const uint32_t D = depth < 0 ? uint32_t(-int32_t(depth)) : uint32_t(depth);
    Range range = RangeOf(depth);
    range.clamp = range.clamp && clamp;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(Clamp(row[i], range));
        if (D <= 8) {
            out[i] = static_cast<uint8_t>(v);
        } else if (D <= 16) {
            Put16(out + 2 * uint64_t(i), v, swap);
        } else {
            Put32(out + 4 * uint64_t(i), v, swap);
        }
    }
}

int32_t JP2_Output_PackRow(JP2_Decompressor *decoder, const int32_t *row, uint32_t count,
                           uint32_t component) {
    const JP2_DecoderParams *params = decoder->params;
    JP2_Output_PackSamples(row, count, decoder->image->depth[component],
                           decoder->scaling->one_to_one == 0,
                           params->output_byte_order != params->host_byte_order,
                           static_cast<uint8_t *>(params->packed_row));
    return 0;
}
