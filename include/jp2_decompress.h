/* Records the JPEG 2000 decompressor hands to its callers: the description of an opened
 * codestream down to the byte ranges of its packets, and the palette, channel, colour and
 * resolution records of the JP2 file layer. The decoder owns them; callers read them in place
 * until the decoder ends. */
#ifndef JP2_DECOMPRESS_H
#define JP2_DECOMPRESS_H

#include <stdint.h>

#include "jp2_codec.h"

JPM_EXTERN_C_BEGIN

/* One precinct: its cell on the resolution grid and, per quality layer of the tile, the file
 * range that holds the layer's packet (header in the stream and code-block contributions). */
typedef struct JP2_PrecinctInfo {
    uint32_t x0, y0, width, height;
    uint32_t *offsets; /* per layer: first byte; 0 with a length of 0 for a packet not found */
    uint32_t *lengths; /* per layer: bytes */
} JP2_PrecinctInfo;

typedef struct JP2_ResolutionInfo {
    uint32_t precincts_across, precincts_down;
    uint32_t x0, y0, width, height;
    JP2_PrecinctInfo *precincts; /* across x down, row by row */
} JP2_ResolutionInfo;

typedef struct JP2_TileComponentInfo {
    uint8_t levels;
    uint32_t filter; /* 1 reversible 5/3, 0 irreversible 9/7 */
    uint32_t x0, y0, width, height;
    JP2_ResolutionInfo *resolutions; /* levels + 1, index 0 the lowest */
} JP2_TileComponentInfo;

typedef struct JP2_TileInfo {
    uint16_t layers; /* of the per-layer arrays: at most one per byte of the input */
    uint8_t component_transform;
    uint32_t x0, y0, width, height;
    JP2_TileComponentInfo *components; /* null for a tile no tile-part of the stream names */
} JP2_TileInfo;

typedef struct JP2_Information {
    uint16_t components;
    uint8_t *depth;                             /* per component: bits */
    uint8_t *is_signed;                         /* per component: 1 signed */
    uint8_t *x_sampling;                        /* per component: XRsiz */
    uint8_t *y_sampling;                        /* per component: YRsiz */
    uint32_t width, height, x_offset, y_offset; /* Xsiz, Ysiz, XOsiz, YOsiz */
    uint32_t tiles_across, tiles_down;
    JP2_TileInfo *tiles; /* row by row */
} JP2_Information;

typedef struct JP2_ColorSpecInfo {
    int32_t color;
    int32_t precedence;
    int32_t approximation;
} JP2_ColorSpecInfo;

/* Opens a decoder on the caller's callbacks (null allocation and release callbacks select the C
 * heap). From the point the handle exists a failure leaves it in *handle_out: end it then too. */
JPM_EXPORT int32_t JP2_Decompress_Start(JP2_Decompressor **handle_out, JP2_AllocCallback alloc_func,
                                        JP2_Value alloc_user, JP2_FreeCallback free_func,
                                        JP2_Value free_user, JP2_ReadCallback read_func,
                                        JP2_Value read_user);
/* Releases everything the decoder holds; the release callback's first failure. */
JPM_EXPORT int32_t JP2_Decompress_End(JP2_Decompressor *handle);

/* Properties (JP2_PROP_*). The channel of GetProp is an output channel; a tile's coding
 * properties are those of the main header (GetInformation describes what tile-part headers
 * change). */
JPM_EXPORT int32_t JP2_Decompress_SetProp(JP2_Decompressor *handle, int32_t id, JP2_Value value);
JPM_EXPORT int32_t JP2_Decompress_GetProp(JP2_Decompressor *handle, int32_t id, JP2_Value *value,
                                          int32_t tile, int32_t channel);
/* Precinct exponents of a resolution (0 the lowest) of a tile-component. */
JPM_EXPORT int32_t JP2_Decompress_GetPrecinct(JP2_Decompressor *handle, uint32_t *ppx,
                                              uint32_t *ppy, int32_t tile, int32_t component,
                                              int32_t resolution);
/* The palette with its columns in channel order, or null without one. */
JPM_EXPORT int32_t JP2_Decompress_GetPalette(JP2_Decompressor *handle, JP2_Palette **palette);
/* One record per output channel: with a palette its columns first, then the channels after 0. */
JPM_EXPORT int32_t JP2_Decompress_GetChannelDefs(JP2_Decompressor *handle, JP2_ChannelDef **defs,
                                                 uint32_t *count);
/* Capture (kind 0) or display (kind 1) resolution per inch (unit 0), centimetre (1) or metre
 * (2), rounded; 0 and 0 without the box. `spec`, when not null, receives the raw fields. */
JPM_EXPORT int32_t JP2_Decompress_GetResolution(JP2_Decompressor *handle, uint32_t *vertical,
                                                uint32_t *horizontal, JP2_ResolutionSpec *spec,
                                                int32_t unit, int32_t kind);
/* Colour specifications in box order; the array belongs to the decoder. */
JPM_EXPORT int32_t JP2_Decompress_GetColorSpec(JP2_Decompressor *handle, uint32_t *count,
                                               JP2_ColorSpecInfo **specs);
JPM_EXPORT int32_t JP2_Decompress_SetColorSpec(JP2_Decompressor *handle, uint32_t index);
/* A fresh copy of the ICC profile in force, valid until the next call or End. */
JPM_EXPORT int32_t JP2_Decompress_GetICC(JP2_Decompressor *handle, uint8_t **profile,
                                         uint32_t *length);
/* Walks every packet and describes the image down to the byte ranges of its packets; the
 * record belongs to the decoder and is refilled by every call. */
JPM_EXPORT int32_t JP2_Decompress_GetInformation(JP2_Decompressor *handle,
                                                 JP2_Information **information);
JPM_EXPORT int32_t JP2_Decompress_GetLAB(JP2_Decompressor *handle, JP2_LabParams *lab);
/* Decodes the whole image and hands it to the output callback (JP2_PROP_OUTPUT_CALLBACK) one row
 * of one tile of one output channel at a time, a tile's rows of every channel before the next
 * tile's; y and x are relative to the image origin at the current scale. JP2_ERR_NULL_POINTER
 * without an output callback, JP2_ERR_ABORTED when the abort callback asks, or the output
 * callback's own non-zero result; the decoder stays usable after any failure. */
JPM_EXPORT int32_t JP2_Decompress_Image(JP2_Decompressor *handle);

/* Metadata: COM segments of every header and the 'xml ', 'jp2i', 'uuid' and 'uinf' boxes,
 * counted and returned by 0-based index. Data comes back in one buffer of the decoder, valid
 * until the next Data call or End; JP2_WARN_TRUNCATED when the input ends inside an item of
 * declared length (the bytes present are returned). */
JPM_EXPORT int32_t JP2_Decompress_GetCOM_Num(JP2_Decompressor *handle, uint32_t *count);
JPM_EXPORT int32_t JP2_Decompress_GetCOM_Data(JP2_Decompressor *handle, uint32_t index,
                                              uint16_t *rcom, uint8_t **data, uint32_t *length);
JPM_EXPORT int32_t JP2_Decompress_GetXML_Num(JP2_Decompressor *handle, uint32_t *count);
JPM_EXPORT int32_t JP2_Decompress_GetXML_Data(JP2_Decompressor *handle, uint32_t index,
                                              uint8_t **data, uint32_t *length);
JPM_EXPORT int32_t JP2_Decompress_GetIP_Num(JP2_Decompressor *handle, uint32_t *count);
JPM_EXPORT int32_t JP2_Decompress_GetIP_Data(JP2_Decompressor *handle, uint32_t index,
                                             uint8_t **data, uint32_t *length);
JPM_EXPORT int32_t JP2_Decompress_GetUUID_Num(JP2_Decompressor *handle, uint32_t *count);
/* Copies the 16-byte identifier of 'uuid' box `index`. */
JPM_EXPORT int32_t JP2_Decompress_GetUUID_Id(JP2_Decompressor *handle, uint32_t index,
                                             uint8_t *identifier);
/* The contents after the identifier. */
JPM_EXPORT int32_t JP2_Decompress_GetUUID_Data(JP2_Decompressor *handle, uint32_t index,
                                               uint8_t **data, uint32_t *length);
JPM_EXPORT int32_t JP2_Decompress_GetUUID_Info_Num(JP2_Decompressor *handle, uint32_t *count);
/* The identifiers of the 'ulst' (nu of them, 16 bytes each, as many as the box holds) and the
 * location of the 'url ' with its terminating zero when it has one. */
JPM_EXPORT int32_t JP2_Decompress_GetUUID_Info_Data(JP2_Decompressor *handle, uint32_t index,
                                                    uint8_t **identifiers, uint16_t *nu,
                                                    uint8_t **url, uint32_t *url_length);
/* The 'uuid' boxes with the IPTC identifier, n-th of them as GetUUID_Data returns it. */
JPM_EXPORT int32_t JP2_Decompress_GetIPTC_Num(JP2_Decompressor *handle, uint32_t *count);
JPM_EXPORT int32_t JP2_Decompress_GetIPTC_Data(JP2_Decompressor *handle, uint32_t n, uint8_t **data,
                                               uint32_t *length);

JPM_EXTERN_C_END

#endif
