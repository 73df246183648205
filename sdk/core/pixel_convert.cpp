/*
 * Converts pixel buffers between grey, RGB, L00, YUV and sYCC, scales samples of other depths to 8
 * bits and packs grey into bits. JPM_Pixel_Convert_Rows picks a row action from the colour code,
 * channel count and output type, checks that the rows can hold it, then walks them. ICC images go
 * through ConvertRowsThroughIcc, which applies one transform to each row ahead of the row action.
 * Both paths end in ApplyRowAction, which passes the row as source and destination, so the
 * functions it calls must keep working in place.
 */
#include "sdk/core/pixel_convert.h"

#include "jpm_codes.h"
#include "sdk/core/big_endian.h"

namespace {

// ScaleSample reads at most two bytes a sample, which sets this limit.
constexpr int kMaxDepth = 16;
// Grey values up to this one are dark pixels when rows are packed into bits.
constexpr uint8_t kDarkLimit = 150;

inline uint8_t Clamp8(int32_t v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Drops the fraction, so a caller that wants rounding adds 0.5 first. The limits come before the
// cast because converting a double outside the target's range is undefined.
inline uint8_t Clamp8(double v) {
    return uint8_t(v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v));
}

// Integer samples of a colour row, as the interleaved rows of three bytes hold them.
inline void Read3(const uint8_t *p, int32_t &a, int32_t &b, int32_t &c) {
    a = p[0];
    b = p[1];
    c = p[2];
}

inline void Write3(uint8_t *p, uint8_t a, uint8_t b, uint8_t c) {
    p[0] = a;
    p[1] = b;
    p[2] = c;
}

// One n-bit sample to 8 bits.
inline uint8_t ScaleSample(const uint8_t *p, int depth, bool is_signed) {
    if (depth > 8) {
        uint32_t v = JPM_BE_Get16(p);
        // Adding half the range modulo 2^16 moves the lowest value to 0: at depth 12, -2048 is
        // stored as 0xF800, and 0xF800 + 0x800 wraps to 0, while 2047 becomes 4095 and then 255
        // after the shift by 4.
        if (is_signed) v = (v + (1u << (depth - 1))) & 0xFFFFu;
        return uint8_t(v >> (depth - 8));
    }
    const int32_t max = (1 << depth) - 1;
    // Signed samples of up to 8 bits are expected sign-extended to the whole byte. At depth 4, -8
    // gives 0 and 7 gives 15, which scales to 255; an unsigned 7 gives 7 * 255 / 15 = 119.
    int32_t v = is_signed ? int32_t(int8_t(*p)) + (1 << (depth - 1)) : int32_t(*p);
    if (depth == 8) return uint8_t(v);
    // Samples with bits above the depth (malformed data) still give a value in 0 .. 255.
    return Clamp8(v * 255 / max);
}

// Expands or converts one decoded row in place by the table of colour code and output type.
enum class RowAction { None, GreyToRGB, GreyToL00, SyccToRGB };

RowAction GreyAction(int output_type) {
    if (output_type == JPM_COLOR_SRGB) return RowAction::GreyToRGB;
    if (output_type == JPM_COLOR_LAB) return RowAction::GreyToL00;
    return RowAction::None;
}

void ApplyRowAction(RowAction action, uint8_t *row, uint32_t width) {
    switch (action) {
        case RowAction::GreyToRGB:
            JPM_Pixel_Grey_To_RGB(row, row, width);
            break;
        case RowAction::GreyToL00:
            JPM_Pixel_Grey_To_L00(row, row, width);
            break;
        case RowAction::SyccToRGB:
            JPM_Pixel_SYCC_To_RGB(row, row, width);
            break;
        case RowAction::None:
            break;
    }
}

bool IsGreyCode(int color) {
    return color == JPM_COLOR_BITONAL || color == JPM_COLOR_GREY;
}

// Bytes per pixel that a row's conversion reads or writes.
uint32_t BytesTouched(RowAction action, bool icc_rgb) {
    return (action != RowAction::None || icc_rgb) ? 3 : 1;
}

// Runs the ICC transform of the given kind over every row (grey: width bytes, RGB: width
// pixels), each followed by its grey action. The transform is created once and destroyed at the
// end or at the first failing row.
int ConvertRowsThroughIcc(bool rgb, RowAction after, uint8_t *pixels, uint64_t stride,
                          uint32_t width, uint32_t row_count, uint8_t *profile,
                          uint32_t profile_length) {
    const JPM_Render_Services *services = JPM_Render_Get_Services();
    JPM_ICC_Transform transform = {};
    const JPM_ICC_Create_Fn create = rgb ? services->icc_create_rgb : services->icc_create_gray;
    // A null profile or a failed creation is no error: the loop still runs, so grey rows are
    // expanded even when they cannot be colour-converted.
    const bool created = profile && create(&transform, profile, profile_length, width) == 0;
    for (uint32_t y = 0; y < row_count; ++y) {
        uint8_t *row = pixels + stride * y;
        if (created) {
            const int result = rgb ? JPM_Pixel_Apply_ICC_RGB(row, row, &transform, width)
                                   : JPM_Pixel_Apply_ICC_Grey(row, row, &transform, width);
            if (result != 0) {
                (rgb ? services->icc_destroy_rgb : services->icc_destroy_gray)(&transform);
                return result;
            }
        }
        // The expansion must follow the transform, which reads width consecutive grey bytes; after
        // expansion those bytes would hold triples.
        ApplyRowAction(after, row, width);
    }
    // A failed creation leaves nothing to destroy, hence the test.
    if (created) (rgb ? services->icc_destroy_rgb : services->icc_destroy_gray)(&transform);
    return 0;
}

}  // namespace

int JPM_Pixel_RGB_To_YUV(const uint8_t *source, uint8_t *destination, uint32_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        int32_t r, g, b;
        Read3(source + 3 * i, r, g, b);
        // The weights add up to 1024, so white gives exactly 255 and Y needs no clamp.
        const int32_t y = (306 * r + 601 * g + 117 * b) >> 10;
        // 130048 = 127 x 1024 keeps the sum positive: U lies in 16 .. 238.
        const int32_t u = (504 * (b - y) + 130048) >> 10;
        // The quotient rounds toward zero, as C division does.
        const int32_t v = (898 * (r - y)) / 1024 + 127;
        // V can leave the byte range: pure red has Y = 76 and V = 898 * 179 / 1024 + 127 = 283,
        // stored as 255. The inverse therefore returns (221, 17, 0) for it, not (255, 0, 0).
        Write3(destination + 3 * i, uint8_t(y), uint8_t(u), Clamp8(v));
    }
    return 0;
}

int JPM_Pixel_YUV_To_RGB(const uint8_t *source, uint8_t *destination, uint32_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        int32_t y, u, v;
        Read3(source + 3 * i, y, u, v);
        // 127 is the neutral value the forward conversion adds; with both differences at 0, R, G
        // and B all equal Y.
        u -= 127;
        v -= 127;
        const int32_t r = (1024 * y + 1163 * v) / 1024;
        const int32_t g = (1024 * y - 406 * u - 592 * v) / 1024;
        const int32_t b = (1024 * y + 2090 * u) / 1024;
        Write3(destination + 3 * i, Clamp8(r), Clamp8(g), Clamp8(b));
    }
    return 0;
}

int JPM_Pixel_Grey_To_L00(const uint8_t *source, uint8_t *destination, uint32_t count) {
    for (uint64_t i = count; i-- > 0;) {
        const uint8_t g = source[i];
        Write3(destination + 3 * i, g, 0, 0);
    }
    return 0;
}

int JPM_Pixel_Grey_To_RGB(const uint8_t *source, uint8_t *destination, uint32_t count) {
    // Pixel i is written at 3 * i, never below its own grey byte, so going downwards leaves the
    // unread bytes intact. An upward loop in place would overwrite grey bytes 1 and 2 with the
    // first triple.
    for (uint64_t i = count; i-- > 0;) {
        const uint8_t g = source[i];
        Write3(destination + 3 * i, g, g, g);
    }
    return 0;
}

int JPM_Pixel_SYCC_To_RGB(const uint8_t *source, uint8_t *destination, uint32_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        int32_t y, cb, cr;
        Read3(source + 3 * i, y, cb, cr);
        // Chroma is centred on 128 here, not on 127 as in the YUV pair. For (100, 128, 228), dcr
        // is 100 and the result is (240, 29, 100).
        const double dcb = cb - 128, dcr = cr - 128;
        const double r = y + 1.402 * dcr + 0.5;
        const double g = y - 0.34413 * dcb - 0.71414 * dcr + 0.5;
        const double b = y + 1.772 * dcb + 0.5;
        Write3(destination + 3 * i, Clamp8(r), Clamp8(g), Clamp8(b));
    }
    return 0;
}

int JPM_Pixel_Apply_ICC_Grey(const uint8_t *source, uint8_t *destination,
                             JPM_ICC_Transform *transform, uint32_t count) {
    const JPM_Render_Services *services = JPM_Render_Get_Services();
    if (services->icc_apply_gray(transform, source, destination, count) != 0) {
        return JPM_ERR_INTERNAL;
    }
    return 0;
}

int JPM_Pixel_Apply_ICC_RGB(const uint8_t *source, uint8_t *destination,
                            JPM_ICC_Transform *transform, uint32_t count) {
    const JPM_Render_Services *services = JPM_Render_Get_Services();
    // The samples stay interleaved: the three pointers on each side start at bytes 0, 1 and 2 of
    // the first pixel. Any nonzero service result becomes JPM_ERR_INTERNAL.
    if (services->icc_apply_rgb(transform, source, source + 1, source + 2, destination,
                                destination + 1, destination + 2, count) != 0) {
        return JPM_ERR_INTERNAL;
    }
    return 0;
}

int JPM_Pixel_Scale_To_8Bit(const uint8_t *source, uint8_t *destination, int depth, int is_signed,
                            uint32_t step, uint32_t count) {
    if (depth < 1 || depth > kMaxDepth) return JPM_ERR_BAD_VALUE;
    const uint64_t source_step = depth > 8 ? 2 : 1;
    for (uint64_t i = 0; i < count; ++i) {
        // The index is 64 bits wide, so i * step cannot wrap at 32 bits. With a step of 3, one
        // call fills a single component of interleaved pixels.
        destination[i * step] = ScaleSample(source + i * source_step, depth, is_signed != 0);
    }
    return 0;
}

int JPM_Pixel_Grey_To_Bits(const uint8_t *source, uint8_t *destination, uint32_t count) {
    const uint64_t whole = count / 8;
    for (uint64_t k = 0; k < whole; ++k) {
        const uint8_t *group = source + 8 * k;
        // The bits are gathered in a local because in place destination[0] is also source[0], and
        // a direct write would change pixels still to be tested.
        uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) {
            if (group[b] <= kDarkLimit) byte = uint8_t(byte | (0x80 >> b));
        }
        destination[k] = byte;
    }
    const uint32_t rest = count % 8;
    // The tail reads just the remaining pixels, not a full group of eight. Three pixels 0, 200,
    // 150 give bits 1, 0, 1 and the byte 0xA0.
    if (rest != 0) {
        const uint8_t *group = source + 8 * whole;
        uint8_t byte = 0;
        for (uint32_t b = 0; b < rest; ++b) {
            if (group[b] <= kDarkLimit) byte = uint8_t(byte | (0x80 >> b));
        }
        destination[whole] = byte;
    }
    return 0;
}

int JPM_Pixel_Convert_Rows(int color, int icc_channels, int output_type, uint32_t bytes_per_pixel,
                           uint8_t *pixels, uint32_t width, uint32_t row_count,
                           uint32_t raster_width, uint8_t *profile, uint32_t profile_length) {
    if (width > raster_width) return JPM_ERR_BAD_VALUE;
    // An empty area succeeds even with null pixels, but the width test above still applies to it.
    if (width == 0 || row_count == 0) return 0;
    if (!pixels) return JPM_ERR_BAD_VALUE;

    const bool icc = color == JPM_COLOR_ICC;
    const bool icc_grey = icc && icc_channels == 1;
    // A three-channel transform only makes sense into a three-byte colour raster.
    const bool icc_rgb =
        icc && icc_channels == 3 && (output_type == JPM_COLOR_SRGB || output_type == JPM_COLOR_LAB);
    RowAction action = RowAction::None;
    if (IsGreyCode(color) || icc_grey) action = GreyAction(output_type);
    if (color == JPM_COLOR_SYCC && output_type == JPM_COLOR_SRGB) action = RowAction::SyccToRGB;
    // Grey ICC rows for a grey output have no action yet still need the transform. Other
    // combinations without an action, such as sYCC to Lab, succeed with the rows unchanged.
    if (action == RowAction::None && !icc_grey && !icc_rgb) return 0;
    // Tested after the early return, so a conversion that does nothing accepts any pixel size.
    // Together with width <= raster_width it keeps each row's writes inside its stride.
    if (bytes_per_pixel < BytesTouched(action, icc_rgb)) return JPM_ERR_BAD_VALUE;

    const uint64_t stride = uint64_t(bytes_per_pixel) * raster_width;
    if (icc_grey || icc_rgb) {
        return ConvertRowsThroughIcc(icc_rgb, action, pixels, stride, width, row_count, profile,
                                     profile_length);
    }
    for (uint32_t y = 0; y < row_count; ++y) ApplyRowAction(action, pixels + stride * y, width);
    return 0;
}
