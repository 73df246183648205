/* The JPEG 2000 compressor: codes one image from a row callback (or from pushed rows) into a
 * bare codestream, a JP2 or a JPX file written through the write callback.
 *
 * Every function returns 0 or a negative JP2_ERR_* code; every function except Start returns
 * JP2_ERR_BAD_HANDLE for a null handle or one that has ended. A handle codes one image:
 * Start, properties and descriptions, JP2_Compress_Image (or BeginLines, PushLine for every row
 * and FinishLines), metadata, End. Once the image has started, JP2_Compress_SetProp is ignored
 * (it returns 0); metadata set after the image is appended to the file. */
#ifndef JP2_COMPRESS_H
#define JP2_COMPRESS_H

#include <stdint.h>

#include "jp2_codec.h"
#include "jpm_export.h"

JPM_EXTERN_C_BEGIN

/* Creates a compressor for 1..16384 components (JP2_ERR_COMPONENT_COUNT otherwise). Null
 * callbacks select the C heap. *handle is null on failure. */
JPM_EXPORT int32_t JP2_Compress_Start(JP2_Compressor **handle, JP2_AllocCallback alloc,
                                      JP2_Value alloc_user, JP2_FreeCallback free_fn,
                                      JP2_Value free_user, int32_t components);
/* Hands the last buffered bytes to the write callback and releases everything the handle holds,
 * the handle included. Returns that last write's result: a lost tail is never success. */
JPM_EXPORT int32_t JP2_Compress_End(JP2_Compressor *handle);
/* Codes the whole image, pulling every row through the input callback (JP2_PROP_INPUT_CALLBACK).
 * A non-zero result of the callback stops the image and is returned. */
JPM_EXPORT int32_t JP2_Compress_Image(JP2_Compressor *handle);

/* Sets property `id` (JP2_PROP_*) for one tile or all (-1) and one component or all (-1).
 * Numeric values above 2^32 - 1 are refused with JP2_ERR_VALUE; callbacks and user values
 * pass as they are. */
JPM_EXPORT int32_t JP2_Compress_SetProp(JP2_Compressor *handle, int32_t id, JP2_Value value,
                                        int32_t tile, int32_t component);
/* Reads a property back into *value (0 first). */
JPM_EXPORT int32_t JP2_Compress_GetProp(JP2_Compressor *handle, int32_t id, JP2_Value *value,
                                        int32_t tile, int32_t component);

/* Resolution units of JP2_Compress_SetResolution and the two kinds it stores. */
#define JP2_RES_PER_INCH 0
#define JP2_RES_PER_CM 1
#define JP2_RES_PER_METRE 2
#define JP2_RES_CAPTURE 0
#define JP2_RES_DISPLAY 1

/* Stores the capture or display resolution: the record when not null (values and unit then
 * ignored), else the two values in the unit. Written as a 'res ' box in JP2 and JPX files. */
JPM_EXPORT int32_t JP2_Compress_SetResolution(JP2_Compressor *handle, uint32_t vertical,
                                              uint32_t horizontal, const JP2_ResolutionSpec *spec,
                                              int32_t unit, int32_t kind);
/* Precinct exponents PPx, PPy (0..15; 0 only at resolution 0) for a tile, component and
 * resolution, each -1 for all. */
JPM_EXPORT int32_t JP2_Compress_SetPrecinct(JP2_Compressor *handle, int32_t ppx, int32_t ppy,
                                            int32_t tile, int32_t component, int32_t resolution);
/* Adds a region of interest in thousandths of the image width and height (up to 16). */
JPM_EXPORT int32_t JP2_Compress_SetROI(JP2_Compressor *handle, uint32_t x, uint32_t y, uint32_t w,
                                       uint32_t h);
/* How strongly regions are favoured, 0..10 (larger values become 10, negative ones 0). */
JPM_EXPORT int32_t JP2_Compress_SetROI_Enhance(JP2_Compressor *handle, int32_t level);

/* Colour from an ICC profile (copied). A restricted profile needs a JP2 or JPX file, any other
 * profile a JPX file, with an enumerated fallback for grey, RGB and YCbCr profiles. */
JPM_EXPORT int32_t JP2_Compress_SetICC(JP2_Compressor *handle, const uint8_t *profile,
                                       uint32_t length);
/* CIE Lab colour (JPX only); null parameters select the defaults. */
JPM_EXPORT int32_t JP2_Compress_SetLAB(JP2_Compressor *handle, const JP2_LabParams *params);
/* Channel definitions (copied), one per channel; checked against the colour when the image
 * starts. */
JPM_EXPORT int32_t JP2_Compress_SetChannelDefs(JP2_Compressor *handle, const JP2_ChannelDef *defs,
                                               uint32_t count);
/* A palette (copied): 1..1024 entries, 1..255 columns of 1..32 bits. Component 0 then holds
 * palette indices, coded losslessly. */
JPM_EXPORT int32_t JP2_Compress_SetPalette(JP2_Compressor *handle, const JP2_Palette *palette);

/* Metadata boxes of JP2 and JPX files (JP2_ERR_NEEDS_FILE_FORMAT for a bare codestream): before
 * the image they go between the header and the codestream in the order set, after it they are
 * appended to the file. */
JPM_EXPORT int32_t JP2_Compress_SetXML_Data(JP2_Compressor *handle, const uint8_t *data,
                                            uint32_t length);
JPM_EXPORT int32_t JP2_Compress_SetIP_Data(JP2_Compressor *handle, const uint8_t *data,
                                           uint32_t length);
JPM_EXPORT int32_t JP2_Compress_SetUUID_Data(JP2_Compressor *handle, const uint8_t *id,
                                             const uint8_t *data, uint32_t length);
/* A 'uinf' box: `count` ids of 16 bytes each and a location (URL) of `length` bytes. */
JPM_EXPORT int32_t JP2_Compress_SetUUID_Info(JP2_Compressor *handle, const uint8_t *ids,
                                             uint32_t count, const uint8_t *location,
                                             uint32_t length);
JPM_EXPORT int32_t JP2_Compress_SetIPTC_Data(JP2_Compressor *handle, const uint8_t *data,
                                             uint32_t length);

/* Pushed rows for a one-tile, one-layer bare codestream without regions: BeginLines prepares
 * the tile (JP2_ERR_TARGET_TOO_SMALL when the size target cannot hold the headers: raise it and
 * call again), PushLine takes the rows in the order JP2_Compress_Image would ask for them (y
 * ascending on the reference grid; per y the components whose vertical sub-sampling divides y),
 * FinishLines writes the rest. Out-of-order rows give JP2_ERR_INTERNAL. */
JPM_EXPORT int32_t JP2_Compress_BeginLines(JP2_Compressor *handle);
JPM_EXPORT int32_t JP2_Compress_PushLine(JP2_Compressor *handle, const void *row, int32_t component,
                                         uint32_t y);
JPM_EXPORT int32_t JP2_Compress_FinishLines(JP2_Compressor *handle);

JPM_EXTERN_C_END

#endif
