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

// How a parameter's value is checked: within low..high, or one of the page's colour classes.
enum class Check { Range, Color };

// Every value a 32-bit field holds.
constexpr int64_t kAnyValue = UINT32_MAX;

// One parameter: the member that keeps its value as given, or the setter that maps it; its
// check, and the code of a value that fails the check.
struct Param {
    int32_t id;
    uint32_t JPM_Segmenter::*member;
    void (*set)(JPM_Segmenter *seg, uint32_t value);
    Check check;
    int64_t low, high;  // Check::Range
    int code;
};

template <uint8_t JPM_Segmenter::*flag>
void SetFlag(JPM_Segmenter *seg, uint32_t value) {
    seg->*flag = value != 0;
}
template <JPM_Seg_Slot slot>
void SetFactor(JPM_Segmenter *seg, uint32_t value) {
    seg->channels[slot].factor = value;
}
void SetColor(JPM_Segmenter *seg, uint32_t value) {
    seg->color = int32_t(value);
}

// The rows by where they keep their value.
constexpr Param Kept(int32_t id, uint32_t JPM_Segmenter::*member, int64_t low, int64_t high,
                     int code = JPM_ERR_BAD_SEGMENTER_PARAMETER) {
    return {id, member, nullptr, Check::Range, low, high, code};
}
constexpr Param Mapped(int32_t id, void (*set)(JPM_Segmenter *, uint32_t),
                       Check check = Check::Range) {
    return {id, nullptr, set, check, 0, kAnyValue, JPM_ERR_BAD_SEGMENTER_PARAMETER};
}

using S = JPM_Segmenter;
constexpr Param kParams[] = {
    Kept(JPM_SEG_PARAM_WIDTH, &S::width, 1, kAnyValue),
    Kept(JPM_SEG_PARAM_HEIGHT, &S::height, 1, kAnyValue),
    Kept(JPM_SEG_PARAM_RESOLUTION, &S::resolution, 1, kAnyValue),
    Mapped(JPM_SEG_PARAM_COLOR, SetColor, Check::Color),
    Kept(JPM_SEG_PARAM_BITS, &S::bits, 1, kMaxBits),
    Mapped(JPM_SEG_PARAM_SIGNED, SetFlag<&S::is_signed>),
    Mapped(JPM_SEG_PARAM_BIG_ENDIAN, SetFlag<&S::big_endian>),
    Mapped(JPM_SEG_PARAM_PREVIEW_FACTOR, SetFactor<JPM_SEG_SLOT_PREVIEW>),
    Mapped(JPM_SEG_PARAM_THUMBNAIL_FACTOR, SetFactor<JPM_SEG_SLOT_THUMBNAIL>),
    Mapped(JPM_SEG_PARAM_MASK_FACTOR, SetFactor<JPM_SEG_SLOT_MASK>),
    Mapped(JPM_SEG_PARAM_BACKGROUND_FACTOR, SetFactor<JPM_SEG_SLOT_BACKGROUND>),
    Mapped(JPM_SEG_PARAM_FOREGROUND_FACTOR, SetFactor<JPM_SEG_SLOT_FOREGROUND>),
    Kept(JPM_SEG_PARAM_THRESHOLD, &S::threshold, 0, JPM_THRESHOLD_ADAPTIVE),
    Kept(JPM_SEG_PARAM_MODE, &S::mode, JPM_SEG_MODE_INVERSE, JPM_SEG_MODE_IMAGE),
    // A contrast beyond the scale is a bad value rather than a bad parameter.
    Kept(JPM_SEG_PARAM_CONTRAST, &S::contrast, 0, JPM_SEG_MAX_CONTRAST, JPM_ERR_BAD_VALUE),
};

// Every accepted value fits the 32-bit store. (Kept and Mapped give each row exactly one
// store; the check leaves the function pointers alone, which GCC cannot compare at compile
// time when the undefined-behaviour sanitizer instruments them.)
constexpr bool RowsWellFormed() {
    for (const Param &p : kParams)
        if (p.low < 0 || p.high > kAnyValue) return false;
    return true;
}
static_assert(RowsWellFormed(), "a parameter row accepts a value beyond 32 bits");

const Param *FindParam(int32_t id) {
    for (const Param &p : kParams)
        if (p.id == id) return &p;
    return nullptr;
}

bool Accepts(const Param &p, int64_t value) {
    switch (p.check) {
        case Check::Range:
            return value >= p.low && value <= p.high;
        case Check::Color:
            return value == JPM_COLOR_GREY || value == JPM_COLOR_SRGB || value == JPM_COLOR_SYCC;
    }
    return false;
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
    const Param *p = FindParam(id);
    if (!p) return JPM_ERR_BAD_SEGMENTER_PARAMETER;
    // No parameter takes a negative value, whatever the code of its row.
    if (value < 0) return JPM_ERR_BAD_SEGMENTER_PARAMETER;
    if (!Accepts(*p, value)) return p->code;
    if (p->member)
        seg->*p->member = uint32_t(value);
    else
        p->set(seg, uint32_t(value));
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
