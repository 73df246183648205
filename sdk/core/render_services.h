// The services of the renderer that the SDK core uses without depending on it: a record of
// function pointers that the renderer installs at start-up. Until then (and after a reset) the
// built-in record is in force, whose ICC transforms cannot be created, so that colours pass
// unconverted.
#pragma once

#include <cstdint>

// Working storage of one ICC transform, kept by the caller; its contents belong to the transform
// functions that fill it.
struct JPM_ICC_Transform {
    void *state;           // the transform's tables, null before creation
    uint32_t pixel_count;  // the row length the transform was created for
};

// What the transform functions return when a profile cannot be used or a transform fails.
constexpr int JPM_ICC_NO_TRANSFORM = -1;

// Create: reads the profile (profile_length bytes, which it may byte-swap in place: callers pass
// a private copy) and prepares rows of up to pixel_count pixels; 0 when ready,
// JPM_ICC_NO_TRANSFORM when the profile cannot be used, in which case nothing needs destroying.
typedef int (*JPM_ICC_Create_Fn)(JPM_ICC_Transform *transform, uint8_t *profile,
                                 uint32_t profile_length, uint32_t pixel_count);
// Grey: maps count 8-bit samples; input and output may be the same buffer. 0 or
// JPM_ICC_NO_TRANSFORM.
typedef int (*JPM_ICC_Apply_Gray_Fn)(JPM_ICC_Transform *transform, const uint8_t *input,
                                     uint8_t *output, uint32_t count);
// RGB: count pixels whose samples each advance 3 bytes per pixel; the six pointers are bytes 0,
// 1 and 2 of the first input and output pixel. 0, or JPM_ICC_NO_TRANSFORM (also above the
// creation's count).
typedef int (*JPM_ICC_Apply_RGB_Fn)(JPM_ICC_Transform *transform, const uint8_t *in_r,
                                    const uint8_t *in_g, const uint8_t *in_b, uint8_t *out_r,
                                    uint8_t *out_g, uint8_t *out_b, uint32_t count);
// Frees the tables of a created transform; 0.
typedef int (*JPM_ICC_Destroy_Fn)(JPM_ICC_Transform *transform);

struct JPM_Render_Services {
    JPM_ICC_Create_Fn icc_create_gray;
    JPM_ICC_Apply_Gray_Fn icc_apply_gray;
    JPM_ICC_Destroy_Fn icc_destroy_gray;
    JPM_ICC_Create_Fn icc_create_rgb;
    JPM_ICC_Apply_RGB_Fn icc_apply_rgb;
    JPM_ICC_Destroy_Fn icc_destroy_rgb;
};

// The record in force; never null, and none of its functions is null.
const JPM_Render_Services *JPM_Render_Get_Services();
// Puts the functions of a record in force (they are copied); a null function stands for the
// built-in one, and a null record restores the built-in record.
void JPM_Render_Set_Services(const JPM_Render_Services *services);
// The built-in record: creation and application return JPM_ICC_NO_TRANSFORM, destruction 0.
const JPM_Render_Services *JPM_Render_Builtin_Services();
