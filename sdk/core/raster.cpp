/*
 * Creates, paints and frees the pixel buffers that decoders fill, and reads out their properties.
 * JPM_Raster_Row_Bytes defines the row layout on which both allocation and painting rely. A raster
 * made without pixels carries just its size, type and fill colour, and JPM_Raster_Fill_Outside
 * leaves it alone.
 */
#include "sdk/core/raster.h"

#include <cstring>

#include "jpm_codes.h"

namespace {

bool IsPixelType(int type) {
    return type == JPM_COLOR_BITONAL || type == JPM_COLOR_GREY || type == JPM_COLOR_SRGB ||
           type == JPM_COLOR_LAB;
}

bool IsColour(int type) {
    return type == JPM_COLOR_SRGB || type == JPM_COLOR_LAB;
}

// count pixels of the fill colour, one or three bytes each.
void Paint(uint8_t *p, uint64_t count, const JPM_Raster &r) {
    // Bitonal rasters do not get here, since JPM_Raster_Fill_Outside handles them first; count
    // would otherwise be taken as bytes, not bits.
    if (!IsColour(r.pixel_type)) {
        std::memset(p, r.fill[0], count);
        return;
    }
    for (uint64_t i = 0; i < count; ++i, p += 3) {
        p[0] = r.fill[0];
        p[1] = r.fill[1];
        p[2] = r.fill[2];
    }
}

}  // namespace

uint64_t JPM_Raster_Row_Bytes(int pixel_type, uint32_t width) {
    // Widened before adding 7 so that widths near 2^32 do not wrap; 10 pixels take 2 bytes.
    if (pixel_type == JPM_COLOR_BITONAL) return (uint64_t(width) + 7) / 8;
    if (pixel_type == JPM_COLOR_GREY) return width;
    if (IsColour(pixel_type)) return 3 * uint64_t(width);
    return 0;
}

int JPM_Raster_Create(JPM_Raster **out, JPM_Memory_Context *context, uint32_t width,
                      uint32_t height, int pixel_type, const uint8_t *fill, int with_pixels) {
    if (!out || width == 0 || height == 0 || !fill || !IsPixelType(pixel_type)) return 0;
    JPM_Raster *r = JPM_Memory_New<JPM_Raster>(context);
    if (!r) {
        *out = nullptr;
        return JPM_ERR_NO_MEMORY;
    }
    r->fill[0] = fill[0];
    // Bitonal and grey callers need to supply just one fill byte, as the other two are not read.
    if (IsColour(pixel_type)) {
        r->fill[1] = fill[1];
        r->fill[2] = fill[2];
    }
    if (with_pixels) {
        // Row bytes are below 2^34 and height below 2^32: test before multiplying.
        const uint64_t row = JPM_Raster_Row_Bytes(pixel_type, width);
        // Dividing avoids an overflowing product and caps the allocation at INT32_MAX bytes. RGB
        // at 30000 x 30000 has rows of 90000 bytes against a quotient of 71582, so it is refused.
        if (row > uint64_t(INT32_MAX) / height) {
            JPM_Memory_Free(context, &r);
            *out = nullptr;
            return JPM_ERR_NO_MEMORY;
        }
        r->pixels = static_cast<uint8_t *>(JPM_Memory_Alloc(context, int64_t(row * height)));
        if (!r->pixels) {
            JPM_Memory_Free(context, &r);
            *out = nullptr;
            return JPM_ERR_NO_MEMORY;
        }
    }
    r->width = width;
    r->height = height;
    r->pixel_type = pixel_type;
    *out = r;
    return 0;
}

int JPM_Raster_Fill_Outside(JPM_Raster *raster, uint32_t decoded_width, uint32_t decoded_height) {
    if (!raster) return 0;
    // Comes before the pixel test, so an oversized area is an error even for a raster without
    // pixels.
    if (decoded_width > raster->width || decoded_height > raster->height) {
        return JPM_ERR_BAD_REGION;
    }
    if (!raster->pixels) return 0;
    if (decoded_width == raster->width && decoded_height == raster->height) return 0;
    const uint64_t row = JPM_Raster_Row_Bytes(raster->pixel_type, raster->width);
    // This also wipes the decoded area, so for bitonal rasters the call must come before decoding.
    if (raster->pixel_type == JPM_COLOR_BITONAL) {
        // The fill byte is used as it is; the decoder then overwrites its area.
        std::memset(raster->pixels, raster->fill[0], row * raster->height);
        return 0;
    }
    const uint64_t bpp = IsColour(raster->pixel_type) ? 3 : 1;
    // For a 10 x 8 grey raster decoded at 6 x 5, this paints 4 pixels at offset 6 of rows 0 to 4;
    // the call after it paints 30 pixels from offset 50.
    if (decoded_width != raster->width) {
        for (uint32_t y = 0; y < decoded_height; ++y) {
            Paint(raster->pixels + row * y + bpp * decoded_width, raster->width - decoded_width,
                  *raster);
        }
    }
    // Rows have no gaps, so the remaining ones are painted as a single run; the count is 0 when
    // all rows were decoded.
    Paint(raster->pixels + row * decoded_height,
          uint64_t(raster->width) * (raster->height - decoded_height), *raster);
    return 0;
}

int JPM_Raster_Get_Type(const JPM_Raster *raster) {
    return raster ? raster->pixel_type : JPM_COLOR_GREY;
}

int JPM_Raster_Get_Fill_Color(const JPM_Raster *raster, uint8_t *fill) {
    if (!fill) return 0;
    // Writes three bytes whatever the pixel type, so the caller's array must hold three.
    for (int i = 0; i < 3; ++i) fill[i] = raster ? raster->fill[i] : 0;
    return 0;
}

uint8_t *JPM_Raster_Get_Pixels(const JPM_Raster *raster) {
    // Null means either no raster or one without pixels.
    return raster ? raster->pixels : nullptr;
}

uint32_t JPM_Raster_Get_Width(const JPM_Raster *raster) {
    return raster ? raster->width : 0;
}

uint32_t JPM_Raster_Get_Height(const JPM_Raster *raster) {
    return raster ? raster->height : 0;
}

int JPM_Raster_Destroy(JPM_Memory_Context *context, JPM_Raster *raster) {
    if (!raster) return 0;
    // The pixels go first because their pointer lives in the record. The caller's own raster
    // pointer is not cleared here; JPM_Record_Free_With_Buffer does that.
    const int pixels = JPM_Memory_Free(context, &raster->pixels);
    const int record = JPM_Memory_Free(context, &raster);
    return pixels != 0 ? pixels : record;
}
