// Settings defaults and the property table of the page compressor.
#include "mrc/compress_settings.h"

#include <cstring>

#include "mrc/segmenter.h"
#include "sdk/core/code_maps.h"
#include "sdk/core/icc_profile.h"

namespace {

constexpr uint32_t kDefaultQuality = 60;
constexpr uint32_t kMaskQuality = 100;
constexpr uint32_t kMaxQuality = 100;
constexpr uint32_t kMaxBits = 16;
constexpr uint32_t kMaxSensitivity = 100;
constexpr uint32_t kDefaultSensitivity = 50;
// 300 dpi as grid points per metre: 300 / 254 x 10^4.
constexpr JPM_Resolution kDefaultCapture = {300, 254, 4, 300, 254, 4};

struct Layer_Default {
    int32_t channel;
    uint32_t compression;
    int32_t color;
    uint32_t factor;
    uint32_t quality;
};

constexpr Layer_Default kLayerDefaults[JPM_LAYER_COUNT] = {
    {JPM_CHANNEL_THUMBNAIL, JPM_CODER_JPEG2000, JPM_COLOR_UNSET, 0, kDefaultQuality},
    {JPM_CHANNEL_PREVIEW, JPM_CODER_JPEG2000, JPM_COLOR_UNSET, 0, kDefaultQuality},
    {JPM_CHANNEL_MASK, JPM_CODER_MMR, JPM_COLOR_BITONAL, 1, kMaskQuality},
    {JPM_CHANNEL_BACKGROUND, JPM_CODER_JPEG2000, JPM_COLOR_UNSET, 3, kDefaultQuality},
    {JPM_CHANNEL_FOREGROUND, JPM_CODER_JPEG2000, JPM_COLOR_UNSET, 3, kDefaultQuality},
};

// What a property id reaches and how its value is checked.
enum class Field {
    Width,
    Height,
    Color,
    Bits,
    Signed,
    BigEndian,
    Factor,
    Compression,
    Target,
    Quality,
    Threshold,
    SegMode,
    Sensitivity
};
enum class Check { Any, NonZero, Range, ImageCoder, MaskCoder, Color };

struct Property {
    int32_t id;
    Field field;
    uint32_t layer;  // for the per-layer fields
    Check check;
    uint32_t low, high;  // for Check::Range
};

constexpr uint32_t kNoLayer = JPM_LAYER_COUNT;

constexpr Property kProperties[] = {
    {JPM_COMPRESS_PROP_WIDTH, Field::Width, kNoLayer, Check::NonZero, 0, 0},
    {JPM_COMPRESS_PROP_HEIGHT, Field::Height, kNoLayer, Check::NonZero, 0, 0},
    {JPM_COMPRESS_PROP_COLOR, Field::Color, kNoLayer, Check::Color, 0, 0},
    {JPM_COMPRESS_PROP_BITS, Field::Bits, kNoLayer, Check::Range, 1, kMaxBits},
    {JPM_COMPRESS_PROP_SIGNED, Field::Signed, kNoLayer, Check::Any, 0, 0},
    {JPM_COMPRESS_PROP_BIG_ENDIAN, Field::BigEndian, kNoLayer, Check::Any, 0, 0},
    {JPM_COMPRESS_PROP_PREVIEW_FACTOR, Field::Factor, JPM_LAYER_PREVIEW, Check::Any, 0, 0},
    {JPM_COMPRESS_PROP_PREVIEW_COMPRESSION, Field::Compression, JPM_LAYER_PREVIEW,
     Check::ImageCoder, 0, 0},
    {JPM_COMPRESS_PROP_PREVIEW_TARGET, Field::Target, JPM_LAYER_PREVIEW, Check::Any, 0, 0},
    {JPM_COMPRESS_PROP_THUMBNAIL_FACTOR, Field::Factor, JPM_LAYER_THUMBNAIL, Check::Any, 0, 0},
    {JPM_COMPRESS_PROP_THUMBNAIL_COMPRESSION, Field::Compression, JPM_LAYER_THUMBNAIL,
     Check::ImageCoder, 0, 0},
    {JPM_COMPRESS_PROP_THUMBNAIL_TARGET, Field::Target, JPM_LAYER_THUMBNAIL, Check::Any, 0, 0},
    {JPM_COMPRESS_PROP_MASK_COMPRESSION, Field::Compression, JPM_LAYER_MASK, Check::MaskCoder, 0,
     0},
    {JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, Field::Compression, JPM_LAYER_BACKGROUND,
     Check::ImageCoder, 0, 0},
    {JPM_COMPRESS_PROP_BACKGROUND_FACTOR, Field::Factor, JPM_LAYER_BACKGROUND, Check::NonZero, 0,
     0},
    {JPM_COMPRESS_PROP_BACKGROUND_TARGET, Field::Target, JPM_LAYER_BACKGROUND, Check::Any, 0, 0},
    {JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION, Field::Compression, JPM_LAYER_FOREGROUND,
     Check::ImageCoder, 0, 0},
    {JPM_COMPRESS_PROP_FOREGROUND_FACTOR, Field::Factor, JPM_LAYER_FOREGROUND, Check::NonZero, 0,
     0},
    {JPM_COMPRESS_PROP_FOREGROUND_TARGET, Field::Target, JPM_LAYER_FOREGROUND, Check::Any, 0, 0},
    {JPM_COMPRESS_PROP_THRESHOLD, Field::Threshold, kNoLayer, Check::Range, 0,
     JPM_THRESHOLD_ADAPTIVE},
    {JPM_COMPRESS_PROP_SEG_MODE, Field::SegMode, kNoLayer, Check::Range, JPM_SEG_MODE_INVERSE,
     JPM_SEG_MODE_IMAGE},
    {JPM_COMPRESS_PROP_SENSITIVITY, Field::Sensitivity, kNoLayer, Check::Range, 0, kMaxSensitivity},
    {JPM_COMPRESS_PROP_PREVIEW_QUALITY, Field::Quality, JPM_LAYER_PREVIEW, Check::Range, 0,
     kMaxQuality},
    {JPM_COMPRESS_PROP_THUMBNAIL_QUALITY, Field::Quality, JPM_LAYER_THUMBNAIL, Check::Range, 0,
     kMaxQuality},
    {JPM_COMPRESS_PROP_BACKGROUND_QUALITY, Field::Quality, JPM_LAYER_BACKGROUND, Check::Range, 0,
     kMaxQuality},
    {JPM_COMPRESS_PROP_FOREGROUND_QUALITY, Field::Quality, JPM_LAYER_FOREGROUND, Check::Range, 0,
     kMaxQuality},
};

const Property *Find_Property(int32_t id) {
    for (const Property &property : kProperties)
        if (property.id == id) return &property;
    return nullptr;
}

// The component count a colour space implies; 0 for one the property does not take.
uint16_t Components_Of(uint32_t color) {
    switch (color) {
        case JPM_COLOR_BITONAL:
        case JPM_COLOR_GREY:
            return 1;
        case JPM_COLOR_SRGB:
        case JPM_COLOR_SYCC:
        case JPM_COLOR_LAB:
            return 3;
        default:
            return 0;
    }
}

int Check_Value(const Property &property, uint32_t value) {
    switch (property.check) {
        case Check::Any:
            return 0;
        case Check::NonZero:
            return value != 0 ? 0 : JPM_ERR_BAD_VALUE;
        case Check::Range:
            return value >= property.low && value <= property.high ? 0 : JPM_ERR_BAD_VALUE;
        case Check::ImageCoder:
            return value == JPM_CODER_NONE || JPM_Map_Is_Image_Coder(value)
                       ? 0
                       : JPM_ERR_UNSUPPORTED_CODER;
        case Check::MaskCoder:
            return value == JPM_CODER_NONE || JPM_Map_Is_Mask_Coder(value)
                       ? 0
                       : JPM_ERR_UNSUPPORTED_CODER;
        case Check::Color:
            if (value == JPM_COLOR_ICC) return JPM_ERR_USE_SET_ICC;
            return Components_Of(value) != 0 ? 0 : JPM_ERR_BAD_VALUE;
    }
    return JPM_ERR_INTERNAL;
}

}  // namespace

int JPM_Compress_Settings_Create(JPM_Compress_Settings **out, JPM_Memory_Context *context) {
    *out = nullptr;
    auto *settings = JPM_Memory_New<JPM_Compress_Settings>(context);
    if (!settings) return JPM_ERR_NO_MEMORY;
    settings->components = 1;
    settings->capture = kDefaultCapture;
    settings->big_endian = uint8_t(JPM_Host_Is_Big_Endian());
    settings->color = JPM_COLOR_UNSET;
    for (uint32_t i = 0; i < JPM_LAYER_COUNT; ++i) {
        JPM_Layer_Descriptor &layer = settings->layers[i];
        layer.compression = kLayerDefaults[i].compression;
        layer.color = kLayerDefaults[i].color;
        layer.channel = kLayerDefaults[i].channel;
        layer.factor = kLayerDefaults[i].factor;
        layer.quality = kLayerDefaults[i].quality;
        layer.context = context;
    }
    settings->threshold = JPM_THRESHOLD_ADAPTIVE;
    settings->seg_mode = JPM_SEG_MODE_AUTO;
    settings->contrast = kMaxSensitivity - kDefaultSensitivity;
    settings->context = context;
    *out = settings;
    return 0;
}

int JPM_Compress_Settings_Free(JPM_Compress_Settings **settings) {
    if (!settings || !*settings) return 0;
    JPM_Memory_Context *context = (*settings)->context;
    int result = JPM_Memory_Free(context, &(*settings)->icc);
    (*settings)->icc_length = 0;
    int record = JPM_Memory_Free(context, settings);
    *settings = nullptr;
    return result != 0 ? result : record;
}

int JPM_Compress_Settings_Set(JPM_Compress_Settings *settings, int32_t id, uint32_t value) {
    const Property *property = Find_Property(id);
    if (!property) return JPM_ERR_UNKNOWN_PROPERTY;
    int result = Check_Value(*property, value);
    if (result != 0) return result;
    JPM_Layer_Descriptor *layer =
        property->layer < JPM_LAYER_COUNT ? &settings->layers[property->layer] : nullptr;
    switch (property->field) {
        case Field::Width:
            settings->width = value;
            break;
        case Field::Height:
            settings->height = value;
            break;
        case Field::Color:
            settings->color = int32_t(value);
            settings->components = Components_Of(value);
            break;
        case Field::Bits:
            settings->bits = value;
            break;
        case Field::Signed:
            settings->is_signed = value != 0;
            break;
        case Field::BigEndian:
            settings->big_endian = value != 0;
            break;
        case Field::Factor:
            layer->factor = value;
            break;
        case Field::Compression:
            layer->compression = value;
            break;
        case Field::Target:
            layer->target = value;
            break;
        case Field::Quality:
            layer->quality = value;
            break;
        case Field::Threshold:
            settings->threshold = value;
            break;
        case Field::SegMode:
            settings->seg_mode = value;
            break;
        case Field::Sensitivity:
            settings->contrast = kMaxSensitivity - value;
            break;
    }
    return 0;
}

int JPM_Compress_Settings_Get(const JPM_Compress_Settings *settings, int32_t id, int32_t *value) {
    if (!value) return JPM_ERR_NULL_ARGUMENT;
    const Property *property = Find_Property(id);
    if (!property) return JPM_ERR_UNKNOWN_PROPERTY;
    const JPM_Layer_Descriptor *layer =
        property->layer < JPM_LAYER_COUNT ? &settings->layers[property->layer] : nullptr;
    uint32_t stored = 0;
    switch (property->field) {
        case Field::Width:
            stored = settings->width;
            break;
        case Field::Height:
            stored = settings->height;
            break;
        case Field::Color:
            stored = uint32_t(settings->color);
            break;
        case Field::Bits:
            stored = settings->bits;
            break;
        case Field::Signed:
            stored = settings->is_signed;
            break;
        case Field::BigEndian:
            stored = settings->big_endian;
            break;
        case Field::Factor:
            stored = layer->factor;
            break;
        case Field::Compression:
            stored = layer->compression;
            break;
        case Field::Target:
            stored = layer->target;
            break;
        case Field::Quality:
            stored = layer->quality;
            break;
        case Field::Threshold:
            stored = settings->threshold;
            break;
        case Field::SegMode:
            stored = settings->seg_mode;
            break;
        case Field::Sensitivity:
            stored = kMaxSensitivity - settings->contrast;
            break;
    }
    *value = int32_t(stored);
    return 0;
}

int JPM_Compress_Settings_Set_Resolution(JPM_Compress_Settings *settings,
                                         const JPM_Resolution *resolution, int32_t selector) {
    if (!resolution) return JPM_ERR_NULL_ARGUMENT;
    if (selector != JPM_COMPRESS_RESOLUTION_CAPTURE && selector != JPM_COMPRESS_RESOLUTION_DISPLAY)
        return JPM_ERR_BAD_RESOLUTION_SELECTOR;
    if (resolution->VR_N == 0 || resolution->VR_D == 0 || resolution->HR_N == 0 ||
        resolution->HR_D == 0)
        return JPM_ERR_BAD_RESOLUTION_VALUE;
    // Field by field, so that the pad bytes of the caller's record are never read.
    JPM_Resolution &slot =
        selector == JPM_COMPRESS_RESOLUTION_CAPTURE ? settings->capture : settings->display;
    slot = JPM_Resolution{resolution->VR_N, resolution->VR_D, resolution->VR_E,
                          resolution->HR_N, resolution->HR_D, resolution->HR_E};
    return 0;
}

// Only one- and three-channel profiles are taken: the segmenter reads a grey or an RGB row,
// and a two- or four-channel page would overrun or garble it. The new copy is made before the
// old one is freed, so a failed allocation keeps the profile in force.
int JPM_Compress_Settings_Set_ICC(JPM_Compress_Settings *settings, const uint8_t *profile,
                                  uint32_t length) {
    if (!profile) return JPM_ERR_NULL_ARGUMENT;
    JPM_ICC_Header header;
    int restricted = 0, channels = 0;
    int result = JPM_ICC_Parse_Profile(&header, profile, length, &restricted, &channels);
    if (result != 0) return result;
    if (channels != 1 && channels != 3) return JPM_ERR_BAD_ICC_PROFILE;
    auto *copy = static_cast<uint8_t *>(JPM_Memory_Alloc(settings->context, int64_t(length)));
    if (!copy) return JPM_ERR_NO_MEMORY;
    std::memcpy(copy, profile, length);
    result = JPM_Memory_Free(settings->context, &settings->icc);
    settings->icc = copy;
    settings->icc_length = length;
    settings->color = JPM_COLOR_ICC;
    settings->components = uint16_t(channels);
    return result;
}
