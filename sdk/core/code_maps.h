// Maps between the library's colour and coder codes and the fields of the JPEG 2000 and JPM
// boxes, and the small numeric helpers the SDK shares. Every function is pure.
#pragma once

#include <cstdint>

#include "jpm_resolution.h"

// 10^n: 10 multiplied n times for n > 0; for n < 0 the product of -n factors of the
// single-precision 0.1, multiplied in double precision (so 10^-2 is 0.010000000298...).
double JPM_Map_Power_Of_Ten(int n);

// 1 for the ihdr compression types the library decodes: T.4 (1, 2), T.6 (3), JPEG 2000 (7).
int JPM_Map_Is_Decodable_Compression(uint8_t compression);
// 1 for the coders that may code a mask (JPM_CODER_MH, _MR, _MMR, _JPEG2000).
int JPM_Map_Is_Mask_Coder(uint32_t coder);
// 1 for the coders that may code a colour layer (JPM_CODER_JPEG, _JPEG2000).
int JPM_Map_Is_Image_Coder(uint32_t coder);
// The coder's bit in the mhdr's mask and image coder sets; 0 when it has none.
uint32_t JPM_Map_Mask_Coder_Bit(uint32_t coder);
uint32_t JPM_Map_Image_Coder_Bit(uint32_t coder);
// The ihdr compression type C of a coder; 0 when none.
uint8_t JPM_Map_Coder_To_Compression(uint32_t coder);
// The colr EnumCS of a JPM_COLOR_* code; -1 when none (JPM_COLOR_ICC included).
int32_t JPM_Map_Color_To_EnumCS(int color);
// The JPM_COLOR_* code of a colr EnumCS; JPM_COLOR_GREY for anything unlisted.
int JPM_Map_EnumCS_To_Color(uint32_t enumcs);

// Both resolutions of the record in dots per inch (N / D x 10^E per metre x 0.0254), 0.0 for a
// direction whose denominator is 0; both 0.0 for a null record. Null outputs are skipped.
// Always 0.
int JPM_Map_Resolution_To_Dpi(const JPM_Resolution *resolution, double *vertical,
                              double *horizontal);

// 1 on a big-endian host, 0 on a little-endian one.
int JPM_Host_Is_Big_Endian();

// Greatest common divisor by Euclid's algorithm; gcd(0, b) = b. A b of 0 gives a, so that no
// caller can divide by zero.
uint32_t JPM_Map_Gcd(uint32_t a, uint32_t b);
