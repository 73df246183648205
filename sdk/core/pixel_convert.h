// Per-pixel and per-row colour conversions shared by the page compressor, the renderer, the
// object decoders and page decompression. Nothing here allocates; source and destination of
// every per-pixel conversion may be the same buffer.
#pragma once

#include <cstdint>

#include "sdk/core/render_services.h"

// RGB to the library's integer luminance and colour-difference form (Y, U, V), 3 bytes a pixel.
int JPM_Pixel_RGB_To_YUV(const uint8_t *source, uint8_t *destination, uint32_t count);
// The inverse, each result clamped to 0 .. 255.
int JPM_Pixel_YUV_To_RGB(const uint8_t *source, uint8_t *destination, uint32_t count);
// Grey bytes to (g, 0, 0) and to (g, g, g) triples. The grey row may be the first count bytes of
// the destination itself: pixels are expanded from the last to the first.
int JPM_Pixel_Grey_To_L00(const uint8_t *source, uint8_t *destination, uint32_t count);
int JPM_Pixel_Grey_To_RGB(const uint8_t *source, uint8_t *destination, uint32_t count);
// sYCC (Y, Cb, Cr as JPEG 2000 stores them) to RGB, rounded to nearest and clamped.
int JPM_Pixel_SYCC_To_RGB(const uint8_t *source, uint8_t *destination, uint32_t count);

// Through a created ICC transform of the render services: count grey bytes, or count
// interleaved RGB pixels. 0, or JPM_ERR_INTERNAL when the transform fails.
int JPM_Pixel_Apply_ICC_Grey(const uint8_t *source, uint8_t *destination,
                             JPM_ICC_Transform *transform, uint32_t count);
int JPM_Pixel_Apply_ICC_RGB(const uint8_t *source, uint8_t *destination,
                            JPM_ICC_Transform *transform, uint32_t count);

// count samples of depth bits (1 to 16; one byte each up to 8 bits, two bytes big-endian above)
// to 8 bits, written step bytes apart. Signed samples are offset by half their range first.
// JPM_ERR_BAD_VALUE for a depth outside 1 .. 16, before anything is read or written.
int JPM_Pixel_Scale_To_8Bit(const uint8_t *source, uint8_t *destination, int depth, int is_signed,
                            uint32_t step, uint32_t count);

// Grey bytes to bits, most significant bit first, 1 for a value of 150 or darker; the last byte
// is padded with 0 bits.
int JPM_Pixel_Grey_To_Bits(const uint8_t *source, uint8_t *destination, uint32_t count);

// Converts rows decoded in the colour code `color` in place to `output_type`: rows lie
// bytes_per_pixel x raster_width bytes apart, each holding width decoded pixels at its start
// (grey one byte, colour three). Grey becomes (g, g, g) for JPM_COLOR_SRGB and (g, 0, 0) for
// JPM_COLOR_LAB; sYCC becomes RGB for JPM_COLOR_SRGB; an ICC image (JPM_COLOR_ICC) goes through
// the render services' grey transform (then the grey expansion) or, for an output type of
// JPM_COLOR_SRGB or JPM_COLOR_LAB, their RGB transform. The profile (profile_length bytes) may
// be byte-swapped by the transform: pass a private copy. Without a profile, or when the
// transform cannot be created, ICC rows stay unconverted.
// 0; JPM_ERR_INTERNAL when a transform fails (the rows before stay converted);
// JPM_ERR_BAD_VALUE when width is above raster_width, pixels are null, or a row cannot hold
// what the conversion writes (bytes_per_pixel too small).
int JPM_Pixel_Convert_Rows(int color, int icc_channels, int output_type, uint32_t bytes_per_pixel,
                           uint8_t *pixels, uint32_t width, uint32_t row_count,
                           uint32_t raster_width, uint8_t *profile, uint32_t profile_length);
