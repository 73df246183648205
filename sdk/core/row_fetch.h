// Row fetchers: how the scaler reads one line of a source, in the direction that a rotation by
// quarter turns needs. The library's fetchers read a JPM_Raster given as the source value.
#pragma once

#include <cstdint>

#include "sdk/core/raster.h"

// Writes end - first output pixels of source line `line` into destination: one byte each for
// bitonal (0 or 255) and grey sources, three for colour. The line is a source row for the
// fetchers of rotations 0 and 2 and a source column for those of rotations 1 and 3; first and
// end count columns or rows of the source. `source` is the caller's value (for the library's
// fetchers a const JPM_Raster *) and `stride` the source's row bytes as the scaler computed
// them. Returns the number of pixels written; callers do not depend on it.
typedef int (*JPM_Scaler_Row_Source)(uint8_t *destination, int32_t line, int32_t first, int32_t end,
                                     void *source, uint32_t stride);

// The twelve fetchers of a JPM_Raster. Rot0: row `line`, columns first .. end - 1 left to right;
// Rot1: column `line`, rows end - 1 down to first; Rot2: row `line`, columns end - 1 down to
// first; Rot3: column `line`, rows first .. end - 1. Lines and columns outside the raster are
// clamped to its edges at both ends, so edge pixels repeat and nothing outside is read. A raster
// without pixels reads as its fill colour; a null source, or a raster whose pixel type is not of
// the fetcher's kind, reads as zeros.
int JPM_Row_Fetch_Bitonal_Rot0(uint8_t *, int32_t, int32_t, int32_t, void *, uint32_t);
int JPM_Row_Fetch_Bitonal_Rot1(uint8_t *, int32_t, int32_t, int32_t, void *, uint32_t);
int JPM_Row_Fetch_Bitonal_Rot2(uint8_t *, int32_t, int32_t, int32_t, void *, uint32_t);
int JPM_Row_Fetch_Bitonal_Rot3(uint8_t *, int32_t, int32_t, int32_t, void *, uint32_t);
int JPM_Row_Fetch_Grey_Rot0(uint8_t *, int32_t, int32_t, int32_t, void *, uint32_t);
int JPM_Row_Fetch_Grey_Rot1(uint8_t *, int32_t, int32_t, int32_t, void *, uint32_t);
int JPM_Row_Fetch_Grey_Rot2(uint8_t *, int32_t, int32_t, int32_t, void *, uint32_t);
int JPM_Row_Fetch_Grey_Rot3(uint8_t *, int32_t, int32_t, int32_t, void *, uint32_t);
int JPM_Row_Fetch_RGB_Rot0(uint8_t *, int32_t, int32_t, int32_t, void *, uint32_t);
int JPM_Row_Fetch_RGB_Rot1(uint8_t *, int32_t, int32_t, int32_t, void *, uint32_t);
int JPM_Row_Fetch_RGB_Rot2(uint8_t *, int32_t, int32_t, int32_t, void *, uint32_t);
int JPM_Row_Fetch_RGB_Rot3(uint8_t *, int32_t, int32_t, int32_t, void *, uint32_t);

// Copies bytes first / 8 .. (end + 7) / 8 - 1 of bitonal row `line` (clamped to the raster)
// with every bit inverted; bytes past the row's end are written as 0. Callers pass a first
// column that is a multiple of 8, so whole bytes line up. Returns the bytes written.
int JPM_Row_Copy_Inverted_Bits(uint8_t *destination, int32_t line, int32_t first, int32_t end,
                               void *source, uint32_t stride);

// The fetcher of a pixel type (20, 30; 40 and 70 share the colour one) and rotation 0 .. 3;
// null for anything else.
JPM_Scaler_Row_Source JPM_Row_Fetcher(int pixel_type, int rotation);
