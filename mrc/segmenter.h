// The segmenter record: a page's geometry, sample format, sinks and segmentation parameters,
// set through the calls below before the first row, and the rings and stage objects that the
// driver (mrc/segmenter_driver.h) fills in when the first row arrives. The stages read the
// record through its getters.
#pragma once

#include <cstdint>

#include "jpm_codes.h"
#include "sdk/core/memory_context.h"

// One row handed out by a channel: samples of components first..last interleaved, width pixels
// from first_column on. Non-zero stops the page and is returned unchanged.
using JPM_Seg_Sink = int (*)(uint8_t *line, uint32_t first_component, uint32_t last_component,
                             uint32_t row, uint32_t first_column, uint32_t width, void *user);

// Output channels.
constexpr int32_t JPM_CHANNEL_PREVIEW = 30;
constexpr int32_t JPM_CHANNEL_THUMBNAIL = 40;
constexpr int32_t JPM_CHANNEL_MASK = 50;
constexpr int32_t JPM_CHANNEL_BACKGROUND = 60;
constexpr int32_t JPM_CHANNEL_FOREGROUND = 70;

// Parameter ids of JPM_Seg_Set_Param.
constexpr int32_t JPM_SEG_PARAM_WIDTH = 1;
constexpr int32_t JPM_SEG_PARAM_HEIGHT = 2;
constexpr int32_t JPM_SEG_PARAM_RESOLUTION = 3;
constexpr int32_t JPM_SEG_PARAM_COLOR = 4;
constexpr int32_t JPM_SEG_PARAM_BITS = 5;
constexpr int32_t JPM_SEG_PARAM_SIGNED = 6;
constexpr int32_t JPM_SEG_PARAM_BIG_ENDIAN = 7;
constexpr int32_t JPM_SEG_PARAM_PREVIEW_FACTOR = 8;
constexpr int32_t JPM_SEG_PARAM_THUMBNAIL_FACTOR = 9;
constexpr int32_t JPM_SEG_PARAM_MASK_FACTOR = 10;
constexpr int32_t JPM_SEG_PARAM_BACKGROUND_FACTOR = 11;
constexpr int32_t JPM_SEG_PARAM_FOREGROUND_FACTOR = 12;
constexpr int32_t JPM_SEG_PARAM_THRESHOLD = 13;
constexpr int32_t JPM_SEG_PARAM_MODE = 14;
constexpr int32_t JPM_SEG_PARAM_CONTRAST = 15;

// Pixel classes of the class line: text, other, and the edge-band bit between them.
constexpr uint8_t JPM_CLASS_TEXT = 0x80;
constexpr uint8_t JPM_CLASS_OTHER = 0x20;
constexpr uint8_t JPM_CLASS_EDGE = 0x40;

// Resolution limits and the defaults of a new segmenter.
constexpr uint32_t JPM_SEG_MIN_DPI = 75;
constexpr uint32_t JPM_SEG_MAX_DPI = 1200;
constexpr uint32_t JPM_SEG_DEFAULT_DPI = 300;
constexpr uint32_t JPM_SEG_DEFAULT_CONTRAST = 50;
constexpr uint32_t JPM_SEG_MAX_CONTRAST = 100;
constexpr uint32_t JPM_SEG_DEFAULT_LAYER_FACTOR = 3;

struct JPM_Threshold;
struct JPM_Text_Detector;
struct JPM_Background;
struct JPM_Foreground;
struct JPM_Reducer;

struct JPM_Seg_Channel {
    JPM_Seg_Sink callback;
    void *user;
    uint32_t factor;  // reduction factor; the mask's only switches it on (non-zero) or off
};

// Sink slots in the order of the channel ids.
enum JPM_Seg_Slot : uint32_t {
    JPM_SEG_SLOT_PREVIEW,
    JPM_SEG_SLOT_THUMBNAIL,
    JPM_SEG_SLOT_MASK,
    JPM_SEG_SLOT_BACKGROUND,
    JPM_SEG_SLOT_FOREGROUND,
    JPM_SEG_SLOT_COUNT
};

struct JPM_Segmenter {
    uint32_t width, height;
    uint32_t resolution;  // dots per inch; clamped to 75..1200 at start
    int32_t color;        // JPM_COLOR_UNSET until set: 30 grey, 40 RGB, 50 three as given
    uint32_t bits;        // 1..16, 0 until set
    uint8_t is_signed;
    uint8_t big_endian;     // first byte of a 9..16-bit sample is the high one
    uint32_t components;    // 1 or 3, set at start
    uint64_t line_counter;  // pushes accepted so far
    JPM_Seg_Channel channels[JPM_SEG_SLOT_COUNT];
    uint32_t threshold;  // 0..255 fixed, JPM_THRESHOLD_ADAPTIVE
    uint32_t mode;       // JPM_SEG_MODE_*
    uint32_t contrast;   // 0..100
    uint32_t latency;
    uint8_t *work;  // one block: input ring, value ring, contrast ring, class line
    uint8_t *input_ring;
    uint32_t input_rows;
    uint8_t *value_ring;
    uint32_t value_rows;
    uint8_t *contrast_ring;
    uint32_t contrast_rows;
    uint8_t *class_line;
    JPM_Threshold *prepass;
    JPM_Text_Detector *text;
    JPM_Background *background;
    JPM_Foreground *foreground;
    JPM_Reducer *thumbnail;
    JPM_Reducer *preview;
};

// Makes a segmenter with the defaults; JPM_ERR_NO_MEMORY (the variable then cleared). A null
// address: 0. JPM_Seg_Free (mrc/segmenter_driver.h) frees it with its stages.
int JPM_Seg_Create(JPM_Segmenter **out, JPM_Memory_Context *memory);
// JPM_ERR_BAD_VALUE for a null callback, JPM_ERR_BAD_SEGMENTER_PARAMETER for an unknown channel
// or once a row has been pushed.
int JPM_Seg_Set_Sink(JPM_Segmenter *seg, int32_t channel, JPM_Seg_Sink callback, void *user);
// JPM_ERR_BAD_SEGMENTER_PARAMETER after the first push, for an unknown id or a value outside its
// range; a contrast above 100 gives JPM_ERR_BAD_VALUE.
int JPM_Seg_Set_Param(JPM_Segmenter *seg, int32_t id, int64_t value);

// Getters; each gives 0 for a null segmenter.
uint32_t JPM_Seg_Get_Width(const JPM_Segmenter *seg);
uint32_t JPM_Seg_Get_Height(const JPM_Segmenter *seg);
uint32_t JPM_Seg_Get_Resolution(const JPM_Segmenter *seg);
uint32_t JPM_Seg_Get_Latency(const JPM_Segmenter *seg);  // 0 until the first push
uint32_t JPM_Seg_Get_Contrast(const JPM_Segmenter *seg);
uint32_t JPM_Seg_Get_Components(const JPM_Segmenter *seg);  // 0 until the first push
uint32_t JPM_Seg_Get_Mode(const JPM_Segmenter *seg);
uint32_t JPM_Seg_Get_Threshold(const JPM_Segmenter *seg);
int32_t JPM_Seg_Get_Color(const JPM_Segmenter *seg);
int JPM_Seg_Is_RGB(const JPM_Segmenter *seg);

// The pre-pass block factor g and its latency 8g - 1 at a resolution (already clamped).
inline uint32_t JPM_Seg_Block_Factor(uint32_t dpi) {
    uint32_t g = (dpi + 37) / 75;
    return g < 1 ? 1 : g;
}
