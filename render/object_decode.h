// Decoding of one object of a layout object into the rasters the page renderer draws: fax
// objects through the fax decoder, JPEG 2000 objects through the public decoder. Samples land
// through the object's offset window; image rasters end in the renderer's pixel type.
#pragma once

#include <cstdint>

#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"
#include "sdk/core/raster.h"

struct JPM_Box;

// Decodes objc at the size of its layout object (layout_width x layout_height through its
// scal) into a mask raster, an image raster of output_type (30, 40 or 70), or both. Both out
// rasters are cleared first and hold what was made, also on failure; the caller frees them.
// No raster or work buffer of more than byte_ceiling bytes is made (JPM_ERR_NO_MEMORY).
int JPM_Decode_Layout_Object(JPM_Box *objc, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint64_t byte_ceiling, uint32_t layout_width, uint32_t layout_height,
                             int output_type, JPM_Raster **mask, JPM_Raster **image);

// The smallest raster a reduced render can use: a JPEG 2000 object may be decoded with
// resolution levels dropped as long as its raster stays at least this wide and high.
struct JPM_Decode_Cover {
    uint32_t width, height;
};

// How a decoded raster relates to the object at full resolution.
struct JPM_Decode_Reduction {
    uint32_t levels;                   // k: the raster is ceil(full size / 2^k) on each axis
    uint32_t full_width, full_height;  // the raster's size at k = 0
    int reducible;                     // 1 when the raster size depends on the cover
};

// JPM_Decode_Layout_Object, with a JPEG 2000 object decoded at the largest resolution reduction
// k (at most its decomposition levels) whose raster, ceil(size / 2^k) on each axis, still covers
// *cover; null decodes at full size. *reduction, when given, says what was decoded.
int JPM_Decode_Layout_Object_Covering(JPM_Box *objc, JPM_Memory_Context *context,
                                      const JPM_IO_Object *read, uint64_t byte_ceiling,
                                      uint32_t layout_width, uint32_t layout_height,
                                      int output_type, const JPM_Decode_Cover *cover,
                                      JPM_Raster **mask, JPM_Raster **image,
                                      JPM_Decode_Reduction *reduction);

// The codestream of coded_width x coded_height samples, shown from (ohoff, ovoff), into the
// given rasters. Fax coders (1 to 3) need a mask and no image raster, JPEG 2000 (9) at least
// one; JPM_ERR_PAGE_NOT_FOUND otherwise, JPM_ERR_UNSUPPORTED_CODER for other coders.
int JPM_Decode_Codestream(JPM_Raster *image, JPM_Raster *mask, JPM_Memory_Context *context,
                          const JPM_IO_Object *read, uint64_t byte_ceiling, uint32_t coded_width,
                          uint32_t coded_height, uint32_t ohoff, uint32_t ovoff, int polarity,
                          int color, int channels, int coder, JPM_Box *codestream, uint8_t *profile,
                          uint32_t profile_length);

// The coder of an ihdr compression type (T.4, T.6, baseline JPEG, JPEG 2000); JPM_CODER_NONE
// for any other.
int JPM_Decode_Coder_Of_Compression(uint8_t compression);

// A copy of the ICC profile of colr, kept (and to be freed by the caller) only when it is a
// restricted input profile; otherwise *color becomes the enumerated space the profile names
// and no copy remains. The profile parser's refusal is returned.
int JPM_Decode_Read_Profile(JPM_Box *colr, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *color, uint8_t **profile, uint32_t *length);

// A raster whose pixel bytes are checked against byte_ceiling; JPM_ERR_NO_MEMORY above it.
int JPM_Render_Make_Raster(JPM_Raster **out, JPM_Memory_Context *context, uint64_t byte_ceiling,
                           uint32_t width, uint32_t height, int pixel_type, const uint8_t *fill,
                           int with_pixels);
