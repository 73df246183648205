/*
 * Turns a JP2 header box and its codestream into one raster, then sends that raster through a
 * scaler to a callback one row at a time. Decoding collects size, pixel type, coder and colour
 * from the header first, allocates the raster under the byte ceiling and hands it over only on
 * success. Row delivery is a separate, later call on the finished raster, so one decode can serve
 * several scales.
 */
#include "render/preview_decode.h"

#include "jpm_codes.h"
#include "render/object_decode.h"
#include "sdk/core/raster.h"
#include "sdk/core/scaler.h"
#include "sdk/jpm/image_header_boxes.h"

namespace {

// The colour and channel defaults matter: they stay in force, as one grey channel, when the header
// has no colr box.
struct Preview_Coding {
    uint32_t width = 0, height = 0;
    int pixel_type = JPM_COLOR_GREY, coder = JPM_CODER_NONE, color = JPM_COLOR_GREY;
    int channels = 1;
    JPM_Box *colr = nullptr;
};

// Stops at the first non-zero code, so after a failure k may be only partly filled.
int ReadCoding(JPM_Box *jp2h, JPM_Memory_Context *context, const JPM_IO_Object *read,
               Preview_Coding *k) {
    JPM_Box *ihdr = nullptr;
    if (int rc = JPM_Jp2h_Get_Pixel_Type(jp2h, context, read, &k->pixel_type)) return rc;
    if (int rc = JPM_Jp2h_Get_Ihdr(jp2h, context, read, &ihdr)) return rc;
    if (!ihdr) return JPM_ERR_PAGE_NOT_FOUND;
    uint8_t c = 0;
    if (int rc = JPM_Ihdr_Get_Width(ihdr, context, read, &k->width)) return rc;
    if (int rc = JPM_Ihdr_Get_Height(ihdr, context, read, &k->height)) return rc;
    if (int rc = JPM_Ihdr_Get_Compression(ihdr, context, read, &c)) return rc;
    k->coder = JPM_Decode_Coder_Of_Compression(c);
    // Checked before the caller allocates a raster, so an unknown coder costs no pixel memory.
    if (k->coder == JPM_CODER_NONE) return JPM_ERR_UNSUPPORTED_CODER;
    if (int rc = JPM_Jp2h_Get_Colr(jp2h, context, read, &k->colr)) return rc;
    if (k->colr) {
        if (int rc = JPM_Colr_Get_Channel_Count(k->colr, context, read, &k->channels)) return rc;
        if (int rc = JPM_Colr_Get_Color(k->colr, context, read, &k->color)) return rc;
    }
    return 0;
}

}  // namespace

int JPM_Decode_Preview(JPM_Raster **raster, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       const JPM_Render_Limits *limits, JPM_Box *jp2h, JPM_Box *codestream) {
    if (!raster || !context || !jp2h || !codestream) return 0;
    *raster = nullptr;
    const uint64_t ceiling = (limits ? *limits : JPM_RENDER_DEFAULT_LIMITS).byte_ceiling;
    Preview_Coding k;
    if (int rc = ReadCoding(jp2h, context, read, &k)) return rc;
    const uint8_t fill[3] = {0, 0, 0};
    JPM_Raster *r = nullptr;
    // A bitonal preview is decoded as grey: image rasters hold whole bytes.
    const int type = k.pixel_type == JPM_COLOR_BITONAL ? JPM_COLOR_GREY : k.pixel_type;
    // A zero code with r still null is possible, and the next check turns it into a zero-size
    // error.
    if (int rc = JPM_Render_Make_Raster(&r, context, ceiling, k.width, k.height, type, fill, 1))
        return rc;
    if (!r) return JPM_ERR_ZERO_SIZE;
    uint8_t *profile = nullptr;
    uint32_t length = 0;
    int rc = 0;
    // Must run before the decoding, because it may replace k.color, which is then passed on by
    // value.
    if (k.color == JPM_COLOR_ICC)
        rc = JPM_Decode_Read_Profile(k.colr, context, read, &k.color, &profile, &length);
    if (!rc) {
        rc = JPM_Decode_Codestream(r, nullptr, context, read, ceiling, k.width, k.height, 0, 0, 0,
                                   k.color, k.channels, k.coder, codestream, profile, length);
    }
    // The profile is released whether or not decoding worked. A decoding error takes precedence
    // over a failed free, but either one discards the raster.
    const int freed = profile ? JPM_Memory_Free(context, &profile) : 0;
    if (!rc) rc = freed;
    if (rc) {
        JPM_Record_Free_With_Buffer(&r, context);
        return rc;
    }
    *raster = r;
    return 0;
}

int JPM_Decode_Preview_Rows(JPM_Raster *raster, JPM_Scaler *scaler, uint32_t numerator,
                            uint32_t denominator, JPM_Memory_Context *context,
                            JPM_Row_Callback callback, void *user) {
    if (!raster || !scaler || !callback) return JPM_ERR_NULL_ARGUMENT;
    if (numerator == 0 || denominator == 0) return JPM_ERR_BAD_VALUE;
    // The 64-bit product cannot overflow, and the division rounds down: 1001 pixels at 1/2 give
    // 500, while 1 pixel at 1/2 gives 0 and is refused below. The INT32_MAX bound keeps the casts
    // into the signed rectangle exact.
    const uint64_t w = uint64_t(raster->width) * numerator / denominator;
    const uint64_t h = uint64_t(raster->height) * numerator / denominator;
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return JPM_ERR_ZERO_SIZE;
    const JPM_Rect rect = {0, int32_t(w), 0, int32_t(h)};
    if (int rc = JPM_Scaler_Setup(scaler, context, raster, raster->width, raster->height, 0,
                                  raster->pixel_type, numerator, denominator, rect))
        return rc;
    // Index of the last channel, not a count: 2 for the three-channel types, 0 for the others.
    const int32_t last =
        raster->pixel_type == JPM_COLOR_SRGB || raster->pixel_type == JPM_COLOR_LAB ? 2 : 0;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = nullptr;
        if (int rc = JPM_Scaler_Get_Row(scaler, int32_t(y), &row)) return rc;
        // A non-zero callback result ends delivery at once and is returned unchanged.
        if (int rc = callback(row, 0, last, y, 0, uint32_t(w), user)) return rc;
    }
    return 0;
}
