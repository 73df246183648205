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
    uint16_t layers;
    uint8_t component_transform;
    uint32_t x0, y0, width, height;
    JP2_TileComponentInfo *components;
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

JPM_EXTERN_C_END

#endif
