// Pixel buffers into which objects are decoded and from which the scaler reads rows.
#pragma once

#include <cstdint>

#include "sdk/core/memory_context.h"

// One allocation through the memory context; rows follow each other without gaps. A bitonal row
// holds (width + 7) / 8 bytes, the leftmost pixel in the most significant bit (1 = white, as
// the fetchers read it: 255); a grey row width bytes; an RGB or Lab row 3 x width bytes.
struct JPM_Raster {
    uint8_t *pixels;  // owned; null for a raster that stands only for its fill colour
    uint32_t width;   // pixels
    uint32_t height;  // rows
    int pixel_type;   // JPM_COLOR_BITONAL, _GREY, _SRGB or _LAB
    uint8_t fill[3];  // the colour no decoder writes; bitonal and grey keep byte 0 only
};

// Bytes of one row of a raster of that type and width, computed in 64 bits; 0 for other types.
uint64_t JPM_Raster_Row_Bytes(int pixel_type, uint32_t width);

// Makes a raster, with uninitialised pixel memory when with_pixels is set. A null out, a width or
// height of 0, a null fill colour or a pixel type other than 20, 30, 40 and 70 makes nothing and
// returns 0, *out untouched. JPM_ERR_NO_MEMORY (with *out null) when the record or the pixels
// cannot be allocated, also when row bytes x height is more than an allocation can carry.
int JPM_Raster_Create(JPM_Raster **out, JPM_Memory_Context *context, uint32_t width,
                      uint32_t height, int pixel_type, const uint8_t *fill, int with_pixels);

// Paints with the fill colour what a decoder of decoded_width x decoded_height pixels does not
// cover (columns from decoded_width on and rows from decoded_height on; a bitonal raster as a
// whole). Nothing for a raster without pixels or a decoded size equal to the raster's.
// JPM_ERR_BAD_REGION, raster unchanged, for a decoded size larger than the raster.
int JPM_Raster_Fill_Outside(JPM_Raster *raster, uint32_t decoded_width, uint32_t decoded_height);

// The pixel type; JPM_COLOR_GREY for a null raster.
int JPM_Raster_Get_Type(const JPM_Raster *raster);
// The three fill bytes as stored (bytes 1 and 2 are 0 for bitonal and grey); zeros for a null
// raster. Always 0.
int JPM_Raster_Get_Fill_Color(const JPM_Raster *raster, uint8_t *fill);
uint8_t *JPM_Raster_Get_Pixels(const JPM_Raster *raster);
uint32_t JPM_Raster_Get_Width(const JPM_Raster *raster);
uint32_t JPM_Raster_Get_Height(const JPM_Raster *raster);

// Frees the pixels (when present) and the record, both also when one free fails; the first
// failing free is returned.
int JPM_Raster_Destroy(JPM_Memory_Context *context, JPM_Raster *raster);

// The generic record accessors, typed for this record: pixels, width, height.
inline uint8_t *JPM_Record_Get_First_Field(const JPM_Raster *raster) {
    return JPM_Raster_Get_Pixels(raster);
}
inline uint32_t JPM_Record_Get_Second_Field(const JPM_Raster *raster) {
    return JPM_Raster_Get_Width(raster);
}
inline uint32_t JPM_Record_Get_Third_Field(const JPM_Raster *raster) {
    return JPM_Raster_Get_Height(raster);
}
// Frees the pixels and the raster and clears *raster, also when a free fails.
inline int JPM_Record_Free_With_Buffer(JPM_Raster **raster, JPM_Memory_Context *context) {
    if (!raster) return 0;
    const int result = JPM_Raster_Destroy(context, *raster);
    *raster = nullptr;
    return result;
}
