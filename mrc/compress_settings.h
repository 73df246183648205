// The page settings of a compressor: page geometry, colour, resolutions, the optional ICC
// profile and one descriptor per layer, set by property and refined by page validation.
#pragma once

#include <cstdint>

#include "jpm_compress.h"
#include "sdk/core/memory_context.h"

struct JPM_Box;

// Output modes; 0 until a page has been validated.
constexpr uint32_t JPM_COMPRESS_MODE_JPM = 1;
constexpr uint32_t JPM_COMPRESS_MODE_PDF = 2;

// Layer slots, in the order the settings hold them.
enum JPM_Layer_Index : uint32_t {
    JPM_LAYER_THUMBNAIL = 0,
    JPM_LAYER_PREVIEW = 1,
    JPM_LAYER_MASK = 2,
    JPM_LAYER_BACKGROUND = 3,
    JPM_LAYER_FOREGROUND = 4,
    JPM_LAYER_COUNT = 5,
};

// One coded layer of the page.
struct JPM_Layer_Descriptor {
    uint32_t compression;  // JPM_CODER_*; JPM_CODER_NONE switches the layer off
    int32_t color;         // JPM_COLOR_*, written by page validation
    JPM_Box *box;          // 'jp2c' box that receives the coded bytes, made per page
    int32_t channel;       // segmenter channel, fixed per layer
    uint32_t factor;       // reduction factor against the page
    uint32_t quality;      // JPEG quality 0..100
    uint32_t target;       // JPEG 2000 target bytes, 0 = lossless
    JPM_Memory_Context *context;
};

struct JPM_Compress_Settings {
    uint32_t mode;             // JPM_COMPRESS_MODE_*, 0 before the first validated page
    uint32_t mask_coder_mask;  // coder bits of the compound-image header
    uint32_t image_coder_mask;
    uint32_t width;  // pixels, 0 = not set
    uint32_t height;
    uint16_t components;  // 1 or 3
    uint32_t bits;        // 1..16, 0 = not set
    uint8_t is_signed;
    JPM_Resolution capture;  // default 300 dpi both ways
    JPM_Resolution display;  // default all zero: none
    uint8_t big_endian;      // byte order of 16-bit samples, 0 or 1
    int32_t color;           // JPM_COLOR_*
    uint8_t *icc;            // profile copy, null when none
    uint32_t icc_length;
    uint8_t jpx_compatible;  // file-type flags, written by page validation
    uint8_t jp2_compatible;
    JPM_Layer_Descriptor layers[JPM_LAYER_COUNT];
    uint32_t threshold;       // 0..255 fixed or JPM_THRESHOLD_ADAPTIVE
    uint32_t seg_mode;        // JPM_SEG_MODE_*
    uint32_t contrast;        // 100 - sensitivity
    uint16_t layout_objects;  // written by page validation
    JPM_Memory_Context *context;
};

// Makes the settings with their defaults in *out (cleared first); JPM_ERR_NO_MEMORY.
int JPM_Compress_Settings_Create(JPM_Compress_Settings **out, JPM_Memory_Context *context);
// Frees the profile copy, then the record, and clears *settings; both frees are tried and the
// first failure is returned. Nothing for a null record.
int JPM_Compress_Settings_Free(JPM_Compress_Settings **settings);
// The property table over the settings; codes as JPM_Compress_Set_Property and _Get_Property.
int JPM_Compress_Settings_Set(JPM_Compress_Settings *settings, int32_t id, uint32_t value);
int JPM_Compress_Settings_Get(const JPM_Compress_Settings *settings, int32_t id, int32_t *value);
// Copies the record into the capture (selector 0) or display (1) slot.
int JPM_Compress_Settings_Set_Resolution(JPM_Compress_Settings *settings,
                                         const JPM_Resolution *resolution, int32_t selector);
// Replaces the profile copy with one of profile; on failure the old copy stays.
int JPM_Compress_Settings_Set_ICC(JPM_Compress_Settings *settings, const uint8_t *profile,
                                  uint32_t length);
