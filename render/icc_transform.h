// Conversion of 8-bit samples described by a restricted ICC input profile (a grey tone curve, or
// three tone curves with their colorants, over an XYZ connection space) into sRGB. These are the
// ICC functions of the renderer's services record. Tables come from the C heap, or from the
// allocator pair a caller set in the transform record before creation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/core/render_services.h"

// Creation for rows of up to pixel_count pixels; 0, or JPM_ICC_NO_TRANSFORM (nothing kept) for
// a profile without the tags of that kind, a malformed tag, or an allocation failure.
int JPM_ICC_Create_Gray_Transform(JPM_ICC_Transform *transform, uint8_t *profile,
                                  uint32_t profile_length, uint32_t pixel_count);
int JPM_ICC_Create_RGB_Transform(JPM_ICC_Transform *transform, uint8_t *profile,
                                 uint32_t profile_length, uint32_t pixel_count);
// One row: grey count samples (in place allowed); RGB count interleaved pixels, at most the
// creation's count.
int JPM_ICC_Apply_Gray_Transform(JPM_ICC_Transform *transform, const uint8_t *input,
                                 uint8_t *output, uint32_t count);
int JPM_ICC_Apply_RGB_Transform(JPM_ICC_Transform *transform, const uint8_t *in_r,
                                const uint8_t *in_g, const uint8_t *in_b, uint8_t *out_r,
                                uint8_t *out_g, uint8_t *out_b, uint32_t count);
int JPM_ICC_Destroy_Gray_Transform(JPM_ICC_Transform *transform);
int JPM_ICC_Destroy_RGB_Transform(JPM_ICC_Transform *transform);
