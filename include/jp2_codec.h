/* Codes, property ids and callback shapes shared by the JPEG 2000 compressor and decompressor.
 *
 * Memory: every block the codec needs comes from the handle's allocation callback (the C heap when
 * none is given) and goes back through its free callback, at the latest when the handle ends; the
 * end function frees the handle itself. Buffers the caller hands in (rows, ICC profile bytes,
 * palettes) stay the caller's: the codec copies what it keeps and never frees them.
 *
 * Threads: a handle, and everything reached from it, serves one thread at a time. Separate handles
 * may be used on separate threads at once: the codec keeps no process-wide state that changes,
 * and its tables are constant. Callbacks are called only from inside a call on that handle, on
 * the caller's thread. JP2_General_CheckICC may be called from any thread at any time. */
#ifndef JP2_CODEC_H
#define JP2_CODEC_H

#include <stdint.h>

#include "jpm_export.h"

JPM_EXTERN_C_BEGIN

/* Result codes: 0 is success, failures are negative, JP2_WARN_TRUNCATED is a warning. */
#define JP2_OK 0
#define JP2_ERR_NO_MEMORY (-1)
#define JP2_ERR_SHORT_STREAM (-2)
#define JP2_ERR_HEADER_OVERFLOW (-3)
#define JP2_ERR_BAD_HANDLE (-4)
#define JP2_ERR_NULL_POINTER (-5)
#define JP2_ERR_COMPONENT_COUNT (-6)
#define JP2_ERR_COMPONENT_INDEX (-7)
#define JP2_ERR_VALUE (-8)
#define JP2_ERR_PROPERTY (-9)
#define JP2_ERR_NO_WIDTH (-10)
#define JP2_ERR_NO_HEIGHT (-11)
#define JP2_ERR_DEPTH (-12)
#define JP2_ERR_ORIGIN (-13)
#define JP2_ERR_COLOR_SPACE (-14)
#define JP2_ERR_MCT_COMPONENTS (-15)
#define JP2_ERR_TILE_INDEX (-16)
#define JP2_ERR_RESOLUTION_INDEX (-17)
#define JP2_ERR_MCT_FILTER (-18)
#define JP2_ERR_SYNTAX (-19)
#define JP2_ERR_NOT_PER_COMPONENT (-20)
#define JP2_ERR_NOT_PER_TILE (-21)
#define JP2_ERR_READ_ONLY (-22)
#define JP2_ERR_DECODER_ONLY (-25)
#define JP2_ERR_ENCODER_ONLY (-26)
#define JP2_ERR_BIT_DEPTH (-27)
#define JP2_ERR_NO_INPUT_CALLBACK (-28)
#define JP2_ERR_NO_WRITE_CALLBACK (-29)
#define JP2_ERR_NO_READ_CALLBACK (-30)
#define JP2_ERR_IMAGE_SIZE (-31)
#define JP2_ERR_TARGET_TOO_SMALL (-33)
#define JP2_ERR_SAMPLING_PROGRESSION (-34)
#define JP2_ERR_LIMIT (-35)
/* Reversible coding is exact or it fails. Left unset, the guard bits (JP2_PROP_GUARD_BITS) of a
 * reversible tile-component are chosen so that every coefficient of every image of its depth,
 * component transform and levels fits the coded bit-planes. Guard bits set by the caller stay
 * as set; when a coefficient needs more bit-planes than they leave, the image fails with this
 * code (raise the guard bits, or leave them unset) instead of coding the coefficient clipped. */
#define JP2_ERR_GUARD_BITS (-36)
#define JP2_ERR_QUANT_STYLE (-37)
#define JP2_ERR_PRECINCT_SIZE (-38)
#define JP2_ERR_ROI_SHIFT (-39)
#define JP2_ERR_SCALE (-40)
#define JP2_ERR_RESOLUTION_ZERO (-41)
#define JP2_ERR_RESOLUTION_UNIT (-42)
#define JP2_ERR_RESOLUTION_KIND (-43)
#define JP2_ERR_ROI_COUNT (-45)
#define JP2_ERR_TRUNCATED (-50)
#define JP2_ERR_ABORTED (-51)
#define JP2_ERR_NEEDS_FILE_FORMAT (-52)
#define JP2_ERR_NEEDS_JPX (-53)
#define JP2_ERR_METADATA_INDEX (-54)
#define JP2_ERR_COLOR_SPEC_INDEX (-55)
#define JP2_ERR_ICC_PROFILE (-56)
#define JP2_ERR_USE_SETICC (-57)
#define JP2_ERR_USE_SETLAB (-58)
#define JP2_ERR_CMAP_WITHOUT_PCLR (-59)
#define JP2_ERR_PCLR_WITHOUT_CMAP (-61)
#define JP2_ERR_CHANNEL_MAP (-62)
#define JP2_ERR_CHANNEL_DEFS (-63)
#define JP2_ERR_PALETTE_COLOR (-64)
#define JP2_ERR_INTERNAL (-100)
#define JP2_ERR_RES_BOX (-999)
#define JP2_WARN_TRUNCATED 10

/* Property identifiers. */
#define JP2_PROP_WIDTH 1
#define JP2_PROP_HEIGHT 2
#define JP2_PROP_COMPONENTS 3
#define JP2_PROP_BITDEPTH 4
#define JP2_PROP_SIGNED 5
#define JP2_PROP_TILE_WIDTH 6
#define JP2_PROP_TILE_HEIGHT 7
#define JP2_PROP_TILES 8
#define JP2_PROP_FILE_FORMAT 9
#define JP2_PROP_GRID_WIDTH 10
#define JP2_PROP_GRID_HEIGHT 11
#define JP2_PROP_IMAGE_OFFSET_X 12
#define JP2_PROP_IMAGE_OFFSET_Y 13
#define JP2_PROP_TILE_OFFSET_X 14
#define JP2_PROP_TILE_OFFSET_Y 15
#define JP2_PROP_COLOR_SPACE 20
#define JP2_PROP_BYTE_ORDER 21
#define JP2_PROP_OUTPUT_BUFFER_SIZE 22
#define JP2_PROP_REDUCE 23
#define JP2_PROP_EXPAND 24
#define JP2_PROP_CACHE_INPUT 25
#define JP2_PROP_INPUT_CALLBACK 40
#define JP2_PROP_INPUT_USER 41
#define JP2_PROP_WRITE_CALLBACK 42
#define JP2_PROP_WRITE_USER 43
#define JP2_PROP_OUTPUT_CALLBACK 50
#define JP2_PROP_OUTPUT_USER 51
#define JP2_PROP_ABORT_CALLBACK 52
#define JP2_PROP_ABORT_USER 53
#define JP2_PROP_SOP_EPH 60
#define JP2_PROP_PROGRESSION 61
#define JP2_PROP_LAYERS 62
#define JP2_PROP_TARGET_SIZE 63
#define JP2_PROP_VISUAL_WEIGHTING 65
#define JP2_PROP_STEP_MODE 66
#define JP2_PROP_GUARD_BITS 70
#define JP2_PROP_REVERSIBLE 71
#define JP2_PROP_LEVELS 72
#define JP2_PROP_CBLK_WIDTH 73
#define JP2_PROP_CBLK_HEIGHT 74
#define JP2_PROP_CBLK_STYLE 75
#define JP2_PROP_QUANT_STYLE 76

/* Colour spaces.
 * Compressor (JP2_PROP_COLOR_SPACE): these codes only. A palette image takes the code of the
 * space its palette entries are in, and the palette through JP2_Compress_SetPalette; 11, 21, ...
 * 61 are refused with JP2_ERR_PALETTE_COLOR.
 * Decompressor (JP2_PROP_COLOR_SPACE, JP2_Decompress_GetColorSpec): a code + 1 (11, 21, ... 61)
 * for a space reached through a palette; 0 for a space it does not know (no colour
 * specification, or one of a method or an enumerated space not listed here), whose channels
 * keep the codestream's order or the order of the file's channel definitions. */
#define JP2_COLOR_GREY 10
#define JP2_COLOR_SRGB 20
#define JP2_COLOR_SYCC 30
#define JP2_COLOR_ICC 40
#define JP2_COLOR_CMYK 50
#define JP2_COLOR_LAB 60

/* File formats. */
#define JP2_FORMAT_CODESTREAM 0
#define JP2_FORMAT_JP2 1
#define JP2_FORMAT_JPX 2

/* Progression orders, numbered as in the codestream. */
#define JP2_PROG_LRCP 0
#define JP2_PROG_RLCP 1
#define JP2_PROG_RPCL 2
#define JP2_PROG_PCRL 3
#define JP2_PROG_CPRL 4

/* First word of a live handle; set to 0 when the handle ends. */
#define JP2_COMPRESSOR_MAGIC 12345u
#define JP2_DECOMPRESSOR_MAGIC 67890u

typedef struct JP2_Compressor JP2_Compressor;
typedef struct JP2_Decompressor JP2_Decompressor;

/* User values and property values are pointer-sized and passed back unchanged. */
typedef uintptr_t JP2_Value;

/* Returns a block of at least size bytes, or null (the operation then fails with
 * JP2_ERR_NO_MEMORY). The codec aligns within the block itself. */
typedef void *(*JP2_AllocCallback)(uint32_t size, JP2_Value user);
/* Releases a block from the allocation callback; 0 for success, any other value is passed back. */
typedef int32_t (*JP2_FreeCallback)(void *block, JP2_Value user);
/* Compressor: fills row with width samples of a component at (x, y) in component coordinates.
 * Decompressor: receives decoded rows in the same shape. Non-zero stops and becomes the result.
 * Row layout: width samples side by side, each in a container chosen by the component's bit
 * depth d: one byte for d up to 8, two bytes up to 16, four bytes above. Two- and four-byte
 * containers are in the byte order of JP2_PROP_BYTE_ORDER (the host's unless set). The sample
 * is in the low d bits (two's complement for a signed component); higher bits are ignored on
 * input. The buffer is the codec's and is valid only during the call. */
typedef int32_t (*JP2_RowCallback)(void *row, uint32_t component, uint32_t y, uint32_t x,
                                   uint32_t width, JP2_Value user);
/* Writes count bytes at a file offset; 0 for success. Pieces mostly follow each other, but a
 * short piece may go back to an earlier offset to patch a length, which the callback must honour.
 * Any non-zero result, negative or not, stops the operation and is returned unchanged. */
typedef int32_t (*JP2_WriteCallback)(const void *bytes, uint32_t offset, uint32_t count,
                                     JP2_Value user);
/* Reads up to count bytes at a file offset; returns the number of bytes read. Fewer than count
 * means the input ends there; a negative result counts as no byte read. */
typedef int32_t (*JP2_ReadCallback)(void *buffer, uint32_t offset, uint32_t count, JP2_Value user);
/* Non-zero stops the decompressor with JP2_ERR_ABORTED. */
typedef int32_t (*JP2_AbortCallback)(JP2_Value user);

/* A resolution as numerator / denominator x 10^exponent per metre: vertical, then horizontal. */
typedef struct JP2_ResolutionSpec {
    uint16_t vertical_numerator;
    uint16_t vertical_denominator;
    int8_t vertical_exponent;
    uint16_t horizontal_numerator;
    uint16_t horizontal_denominator;
    int8_t horizontal_exponent;
} JP2_ResolutionSpec;

/* CIE Lab range and offset values of the three channels and the illuminant. */
typedef struct JP2_LabParams {
    uint32_t rl, ol, ra, oa, rb, ob, il;
} JP2_LabParams;

/* One channel's type (0 colour, 1 opacity, 2 premultiplied opacity, 65535 unspecified) and
 * association (0 the whole image, k colour k, 65535 none), one record per channel in order. */
typedef struct JP2_ChannelDef {
    uint32_t type;
    uint32_t association;
} JP2_ChannelDef;

/* A palette: `entries` rows of `columns` values; column j has depths[j] bits (1..32), is
 * signed when is_signed[j] is 1, and values[j] holds its `entries` values. */
typedef struct JP2_Palette {
    uint32_t entries;
    uint32_t columns;
    uint8_t *depths;
    uint8_t *is_signed;
    uint32_t **values;
} JP2_Palette;

JPM_EXTERN_C_END

#endif
