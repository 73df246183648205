// The segmenter record: defaults, sinks, parameters and getters.
#include "mrc/segmenter.h"

#include "sdk/core/code_maps.h"

namespace {

constexpr uint32_t kMaxBits = 16;

// Channel id to sink slot, JPM_SEG_SLOT_COUNT for an unknown channel.
uint32_t SlotOf(int32_t channel) {
    switch (channel) {
        case JPM_CHANNEL_PREVIEW:
            return JPM_SEG_SLOT_PREVIEW;
        case JPM_CHANNEL_THUMBNAIL:
            return JPM_SEG_SLOT_THUMBNAIL;
        case JPM_CHANNEL_MASK:
            return JPM_SEG_SLOT_MASK;
        case JPM_CHANNEL_BACKGROUND:
            return JPM_SEG_SLOT_BACKGROUND;
        case JPM_CHANNEL_FOREGROUND:
            return JPM_SEG_SLOT_FOREGROUND;
        default:
            return JPM_SEG_SLOT_COUNT;
    }
}

// Stores a parameter whose value passed the range check; false for an unknown id.
bool Store(JPM_Segmenter *seg, int32_t id, uint32_t v) {
    switch (id) {
        case JPM_SEG_PARAM_WIDTH:
            seg->width = v;
            return true;
        case JPM_SEG_PARAM_HEIGHT:
            seg->height = v;
            return true;
        case JPM_SEG_PARAM_RESOLUTION:
            seg->resolution = v;
            return true;
        case JPM_SEG_PARAM_COLOR:
            seg->color = int32_t(v);
            return true;
        case JPM_SEG_PARAM_BITS:
            seg->bits = v;
            return true;
        case JPM_SEG_PARAM_SIGNED:
            seg->is_signed = v != 0;
            return true;
        case JPM_SEG_PARAM_BIG_ENDIAN:
            seg->big_endian = v != 0;
            return true;
        case JPM_SEG_PARAM_PREVIEW_FACTOR:
            seg->channels[JPM_SEG_SLOT_PREVIEW].factor = v;
            return true;
        case JPM_SEG_PARAM_THUMBNAIL_FACTOR:
            seg->channels[JPM_SEG_SLOT_THUMBNAIL].factor = v;
            return true;
        case JPM_SEG_PARAM_MASK_FACTOR:
            seg->channels[JPM_SEG_SLOT_MASK].factor = v;
            return true;
        case JPM_SEG_PARAM_BACKGROUND_FACTOR:
            seg->channels[JPM_SEG_SLOT_BACKGROUND].factor = v;
            return true;
        case JPM_SEG_PARAM_FOREGROUND_FACTOR:
            seg->channels[JPM_SEG_SLOT_FOREGROUND].factor = v;
            return true;
        case JPM_SEG_PARAM_THRESHOLD:
            seg->threshold = v;
            return true;
        case JPM_SEG_PARAM_MODE:
            seg->mode = v;
            return true;
        case JPM_SEG_PARAM_CONTRAST:
            seg->contrast = v;
            return true;
        default:
            return false;
    }
}

// Whether v lies in the accepted range of parameter id (ids already known).
bool InRange(int32_t id, int64_t v) {
    if (v < 0 || v > int64_t(UINT32_MAX)) return false;
    switch (id) {
        case JPM_SEG_PARAM_WIDTH:
        case JPM_SEG_PARAM_HEIGHT:
        case JPM_SEG_PARAM_RESOLUTION:
            return v != 0;
        case JPM_SEG_PARAM_COLOR:
            return v == JPM_COLOR_GREY || v == JPM_COLOR_SRGB || v == JPM_COLOR_SYCC;
        case JPM_SEG_PARAM_BITS:
            return v >= 1 && v <= kMaxBits;
        case JPM_SEG_PARAM_THRESHOLD:
            return v <= JPM_THRESHOLD_ADAPTIVE;
        case JPM_SEG_PARAM_MODE:
            return v >= JPM_SEG_MODE_INVERSE && v <= JPM_SEG_MODE_IMAGE;
        default:
            return true;
    }
}

}  // namespace

int JPM_Seg_Create(JPM_Segmenter **out, JPM_Memory_Context *memory) {
    if (!out) return 0;
    JPM_Segmenter *seg = JPM_Memory_New<JPM_Segmenter>(memory);
    *out = seg;
    if (!seg) return JPM_ERR_NO_MEMORY;
    seg->resolution = JPM_SEG_DEFAULT_DPI;
    seg->color = JPM_COLOR_UNSET;
    seg->big_endian = JPM_Host_Is_Big_Endian() ? 1 : 0;
    seg->channels[JPM_SEG_SLOT_MASK].factor = 1;
    seg->channels[JPM_SEG_SLOT_BACKGROUND].factor = JPM_SEG_DEFAULT_LAYER_FACTOR;
    seg->channels[JPM_SEG_SLOT_FOREGROUND].factor = JPM_SEG_DEFAULT_LAYER_FACTOR;
    seg->threshold = JPM_THRESHOLD_ADAPTIVE;
    seg->mode = JPM_SEG_MODE_AUTO;
    seg->contrast = JPM_SEG_DEFAULT_CONTRAST;
    return 0;
}

int JPM_Seg_Set_Sink(JPM_Segmenter *seg, int32_t channel, JPM_Seg_Sink callback, void *user) {
    if (!seg) return JPM_ERR_BAD_SEGMENTER_PARAMETER;
    const uint32_t slot = SlotOf(channel);
    if (slot == JPM_SEG_SLOT_COUNT) return JPM_ERR_BAD_SEGMENTER_PARAMETER;
    if (!callback) return JPM_ERR_BAD_VALUE;
    if (seg->line_counter) return JPM_ERR_BAD_SEGMENTER_PARAMETER;
    seg->channels[slot].callback = callback;
    seg->channels[slot].user = user;
    return 0;
}

int JPM_Seg_Set_Param(JPM_Segmenter *seg, int32_t id, int64_t value) {
    if (!seg || seg->line_counter) return JPM_ERR_BAD_SEGMENTER_PARAMETER;
    if (id < JPM_SEG_PARAM_WIDTH || id > JPM_SEG_PARAM_CONTRAST)
        return JPM_ERR_BAD_SEGMENTER_PARAMETER;
    if (id == JPM_SEG_PARAM_CONTRAST && value > int64_t(JPM_SEG_MAX_CONTRAST))
        return JPM_ERR_BAD_VALUE;
    if (!InRange(id, value)) return JPM_ERR_BAD_SEGMENTER_PARAMETER;
    Store(seg, id, uint32_t(value));
    return 0;
}

uint32_t JPM_Seg_Get_Width(const JPM_Segmenter *seg) {
    return seg ? seg->width : 0;
}
uint32_t JPM_Seg_Get_Height(const JPM_Segmenter *seg) {
    return seg ? seg->height : 0;
}
uint32_t JPM_Seg_Get_Resolution(const JPM_Segmenter *seg) {
    return seg ? seg->resolution : 0;
}
uint32_t JPM_Seg_Get_Latency(const JPM_Segmenter *seg) {
    return seg ? seg->latency : 0;
}
uint32_t JPM_Seg_Get_Contrast(const JPM_Segmenter *seg) {
    return seg ? seg->contrast : 0;
}
uint32_t JPM_Seg_Get_Components(const JPM_Segmenter *seg) {
    return seg ? seg->components : 0;
}
uint32_t JPM_Seg_Get_Mode(const JPM_Segmenter *seg) {
    return seg ? seg->mode : 0;
}
uint32_t JPM_Seg_Get_Threshold(const JPM_Segmenter *seg) {
    return seg ? seg->threshold : 0;
}
int32_t JPM_Seg_Get_Color(const JPM_Segmenter *seg) {
    return seg ? seg->color : 0;
}
int JPM_Seg_Is_RGB(const JPM_Segmenter *seg) {
    return seg && seg->color == JPM_COLOR_SRGB;
}
