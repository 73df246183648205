/*
 * Turns one line of a JPM_Raster, a row or a column read in either direction, into whole bytes per
 * pixel. JPM_Row_Fetcher picks a function by pixel type and rotation; each is an instance of the
 * Fetch template, so kind and direction are settled at compile time. Fetch sends rasters it cannot
 * read to WriteConstant, takes a row shortcut for rotation 0 and otherwise goes pixel by pixel
 * through ReadPixel with clamped coordinates. JPM_Row_Copy_Inverted_Bits stands apart and keeps
 * bits packed. No state lasts between calls.
 */
#include "sdk/core/row_fetch.h"

#include <cstring>

#include "jpm_codes.h"

namespace {

enum class Kind { Bitonal, Grey, Colour };

constexpr uint8_t kBitSet = 255;  // a 1 bit of a bitonal source

// Bytes per output pixel; for grey and colour this is also the size of a source pixel, which the
// block copy of rotation 0 relies on.
template <Kind K>
constexpr int kBytes = K == Kind::Colour ? 3 : 1;

template <Kind K>
bool RasterIsOfKind(const JPM_Raster &r) {
    if (K == Kind::Bitonal) return r.pixel_type == JPM_COLOR_BITONAL;
    if (K == Kind::Grey) return r.pixel_type == JPM_COLOR_GREY;
    return r.pixel_type == JPM_COLOR_SRGB || r.pixel_type == JPM_COLOR_LAB;
}

// The upper bound hi is inclusive: pass width - 1 for a pixel, but width for the end of a
// half-open range. It must not be negative, or a v of 0 would come back as -1.
inline int64_t Clamp(int64_t v, int64_t hi) {
    return v < 0 ? 0 : (v > hi ? hi : v);
}

// One pixel of the raster (already clamped coordinates) into out.
template <Kind K>
inline void ReadPixel(const JPM_Raster &r, uint64_t row_bytes, int64_t x, int64_t y, uint8_t *out) {
    const uint8_t *row = r.pixels + row_bytes * uint64_t(y);
    // Bits run from the most significant down: x = 10 is in byte 1, shifted right by 7 - 2 = 5.
    if constexpr (K == Kind::Bitonal) {
        *out = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? kBitSet : 0;
    } else if constexpr (K == Kind::Grey) {
        *out = row[x];
    } else {
        std::memcpy(out, row + 3 * x, 3);
    }
}

// Writes n pixels of one value: the fill colour for a raster without pixels, zeros when there is
// no raster of this kind.
template <Kind K>
void WriteConstant(uint8_t *out, int64_t n, const JPM_Raster *r) {
    uint8_t value[3] = {0, 0, 0};
    if (r && RasterIsOfKind<K>(*r)) std::memcpy(value, r->fill, 3);
    // Any non-zero fill becomes 255, so a filled bitonal raster yields the same two values as one
    // with pixels.
    if (K == Kind::Bitonal && r && RasterIsOfKind<K>(*r)) value[0] = r->fill[0] ? kBitSet : 0;
    for (int64_t i = 0; i < n; ++i) std::memcpy(out + kBytes<K> * i, value, kBytes<K>);
}

// Rotation 0 of a grey or colour row: repeats of the first pixel, one block copy of the columns
// inside the raster, repeats of the last pixel.
template <Kind K>
void FetchRowForwardCopy(const JPM_Raster &r, uint64_t row_bytes, int64_t y, int64_t first,
                         int64_t end, uint8_t *out) {
    const int64_t w = r.width;
    // With w = 10, first = -2 and end = 13 this gives 0 and 10: two repeats, ten copied pixels,
    // three repeats. A range wholly outside gives two equal bounds and no copy.
    const int64_t inside_begin = Clamp(first, w), inside_end = Clamp(end, w);
    int64_t k = 0;
    // The test against end matters when the whole range lies left of the raster; without it the
    // loop would run on to column 0 and write past the output.
    for (; first + k < 0 && first + k < end; ++k)
        ReadPixel<K>(r, row_bytes, 0, y, out + kBytes<K> * k);
    if (inside_end > inside_begin) {
        const size_t bytes = size_t(inside_end - inside_begin) * kBytes<K>;
        std::memcpy(out + kBytes<K> * k,
                    r.pixels + row_bytes * uint64_t(y) + kBytes<K> * inside_begin, bytes);
        k += inside_end - inside_begin;
    }
    for (; first + k < end; ++k) ReadPixel<K>(r, row_bytes, w - 1, y, out + kBytes<K> * k);
}

// Rotation 0 of a bitonal row: everything 1 first, then the 0 bits; whole source bytes of 0xFF
// are stepped over without looking at their bits.
void FetchBitonalRowForward(const JPM_Raster &r, uint64_t row_bytes, int64_t y, int64_t first,
                            int64_t end, uint8_t *out) {
    const int64_t n = end - first;
    std::memset(out, kBitSet, size_t(n));
    const uint8_t *row = r.pixels + row_bytes * uint64_t(y);
    const int64_t w = r.width;
    for (int64_t k = 0; k < n;) {
        const int64_t x = first + k;
        // A skip needs a byte-aligned column, eight real columns (not padding at the row's end)
        // and room for eight outputs. From first = 3, five pixels are read singly before x = 8 can
        // be skipped. The range tests come first because they guard the read of row.
        if (x >= 0 && x < w && (x & 7) == 0 && x + 8 <= w && k + 8 <= n && row[x >> 3] == 0xFF) {
            k += 8;
            continue;
        }
        ReadPixel<Kind::Bitonal>(r, row_bytes, Clamp(x, w - 1), y, out + k);
        ++k;
    }
}

// The general fetcher: output pixel k reads source position first + k (forward) or end - 1 - k
// (reversed) along a row (along_row) or down a column.
template <Kind K, bool along_row, bool reversed>
int Fetch(uint8_t *out, int32_t line, int32_t first_in, int32_t end_in, void *source, uint32_t) {
    // Widened so that end - first and positions near the 32-bit limits cannot overflow.
    const int64_t first = first_in, end = end_in;
    if (end <= first) return 0;
    const int64_t n = end - first;
    const JPM_Raster *r = static_cast<const JPM_Raster *>(source);
    // An empty raster must leave here, since its largest index would be -1 and Clamp could return
    // it.
    if (!r || !RasterIsOfKind<K>(*r) || !r->pixels || r->width == 0 || r->height == 0) {
        WriteConstant<K>(out, n, r);
        return int(n);
    }
    // Worked out from the raster itself; the caller's stride is ignored.
    const uint64_t row_bytes = JPM_Raster_Row_Bytes(r->pixel_type, r->width);
    const int64_t w_max = int64_t(r->width) - 1, h_max = int64_t(r->height) - 1;
    if constexpr (along_row && !reversed) {
        const int64_t y = Clamp(line, h_max);
        if constexpr (K == Kind::Bitonal) {
            FetchBitonalRowForward(*r, row_bytes, y, first, end, out);
        } else {
            FetchRowForwardCopy<K>(*r, row_bytes, y, first, end, out);
        }
        return int(n);
    }
    const int64_t fixed = Clamp(line, along_row ? h_max : w_max);
    const int64_t moving_max = along_row ? w_max : h_max;
    for (int64_t k = 0; k < n; ++k) {
        // Reversal happens before clamping: first = 2 and end = 5 read 4, 3, 2.
        const int64_t t = Clamp(reversed ? end - 1 - k : first + k, moving_max);
        ReadPixel<K>(*r, row_bytes, along_row ? t : fixed, along_row ? fixed : t,
                     out + kBytes<K> * k);
    }
    return int(n);
}

}  // namespace

#define SB_DEFINE_FETCHER(name, kind, along_row, reversed)                              \
    int name(uint8_t *out, int32_t line, int32_t first, int32_t end, void *source,      \
             uint32_t stride) {                                                         \
        return Fetch<kind, along_row, reversed>(out, line, first, end, source, stride); \
    }

SB_DEFINE_FETCHER(JPM_Row_Fetch_Bitonal_Rot0, Kind::Bitonal, true, false)
SB_DEFINE_FETCHER(JPM_Row_Fetch_Bitonal_Rot1, Kind::Bitonal, false, true)
SB_DEFINE_FETCHER(JPM_Row_Fetch_Bitonal_Rot2, Kind::Bitonal, true, true)
SB_DEFINE_FETCHER(JPM_Row_Fetch_Bitonal_Rot3, Kind::Bitonal, false, false)
SB_DEFINE_FETCHER(JPM_Row_Fetch_Grey_Rot0, Kind::Grey, true, false)
SB_DEFINE_FETCHER(JPM_Row_Fetch_Grey_Rot1, Kind::Grey, false, true)
SB_DEFINE_FETCHER(JPM_Row_Fetch_Grey_Rot2, Kind::Grey, true, true)
SB_DEFINE_FETCHER(JPM_Row_Fetch_Grey_Rot3, Kind::Grey, false, false)
SB_DEFINE_FETCHER(JPM_Row_Fetch_RGB_Rot0, Kind::Colour, true, false)
SB_DEFINE_FETCHER(JPM_Row_Fetch_RGB_Rot1, Kind::Colour, false, true)
SB_DEFINE_FETCHER(JPM_Row_Fetch_RGB_Rot2, Kind::Colour, true, true)
SB_DEFINE_FETCHER(JPM_Row_Fetch_RGB_Rot3, Kind::Colour, false, false)

#undef SB_DEFINE_FETCHER

int JPM_Row_Copy_Inverted_Bits(uint8_t *destination, int32_t line, int32_t first, int32_t end,
                               void *source, uint32_t) {
    // Columns 8 to 20 (end = 21) give bytes 1 and 2, as (21 + 7) / 8 = 3 is exclusive.
    const int64_t first_byte = int64_t(first) / 8, end_byte = (int64_t(end) + 7) / 8;
    if (end_byte <= first_byte) return 0;
    const JPM_Raster *r = static_cast<const JPM_Raster *>(source);
    // A raster that fails this test gives zeros; its fill colour is not used here, unlike in the
    // fetchers.
    const bool readable = r && r->pixel_type == JPM_COLOR_BITONAL && r->pixels && r->height > 0;
    const int64_t row_bytes = readable ? int64_t(JPM_Raster_Row_Bytes(r->pixel_type, r->width)) : 0;
    const uint8_t *row =
        readable ? r->pixels + uint64_t(row_bytes) * uint64_t(Clamp(line, int64_t(r->height) - 1))
                 : nullptr;
    for (int64_t b = first_byte; b < end_byte; ++b) {
        // Bytes outside the row, on either side, become a plain 0 rather than an inverted one.
        // Padding bits inside the last byte are inverted with the rest.
        destination[b - first_byte] =
            (row && b >= 0 && b < row_bytes) ? uint8_t(~row[b]) : uint8_t(0);
    }
    return int(end_byte - first_byte);
}

JPM_Scaler_Row_Source JPM_Row_Fetcher(int pixel_type, int rotation) {
    // The position in each table is the rotation number, so the order must stay Rot0 to Rot3.
    static constexpr JPM_Scaler_Row_Source kBitonal[] = {
        JPM_Row_Fetch_Bitonal_Rot0, JPM_Row_Fetch_Bitonal_Rot1, JPM_Row_Fetch_Bitonal_Rot2,
        JPM_Row_Fetch_Bitonal_Rot3};
    static constexpr JPM_Scaler_Row_Source kGrey[] = {
        JPM_Row_Fetch_Grey_Rot0, JPM_Row_Fetch_Grey_Rot1, JPM_Row_Fetch_Grey_Rot2,
        JPM_Row_Fetch_Grey_Rot3};
    static constexpr JPM_Scaler_Row_Source kColour[] = {
        JPM_Row_Fetch_RGB_Rot0, JPM_Row_Fetch_RGB_Rot1, JPM_Row_Fetch_RGB_Rot2,
        JPM_Row_Fetch_RGB_Rot3};
    // Must come before the switch, which uses rotation as an index unchecked.
    if (rotation < 0 || rotation > 3) return nullptr;
    switch (pixel_type) {
        case JPM_COLOR_BITONAL:
            return kBitonal[rotation];
        case JPM_COLOR_GREY:
            return kGrey[rotation];
        case JPM_COLOR_SRGB:
        case JPM_COLOR_LAB:
            return kColour[rotation];
        default:
            return nullptr;
    }
}
