// Settings defaults and the property table of the page compressor.
#include "mrc/compress_settings.h"

#include <cstring>

#include "mrc/segmenter.h"
#include "sdk/core/code_maps.h"
#include "sdk/core/icc_profile.h"
#include "sdk/core/int_math.h"

namespace {

constexpr uint32_t kDefaultQuality = 60;
constexpr uint32_t kMaskQuality = 100;
constexpr uint32_t kMaxQuality = 100;
constexpr uint32_t kMaxBits = 16;
constexpr uint32_t kMaxSensitivity = 100;
constexpr uint32_t kDefaultSensitivity = 50;
// 300 dpi as grid points per metre: 300 / 254 x 10^4.
constexpr JPM_Resolution kDefaultCapture = {300, 254, 4, 300, 254, 4};

// The per-layer part of the defaults; the box and the target are not covered here and are not set
// from this table.
struct LayerDefault {
    int32_t channel;
    uint32_t compression;
    int32_t color;
    uint32_t factor;
    uint32_t quality;
};

// Indexed by JPM_Layer_Index, so the rows must stay in slot order: thumbnail, preview, mask,
// background, foreground. Thumbnail and preview start with factor 0, which their properties also
// accept, while the background and foreground factors start at 3 and may not be set to 0.
constexpr LayerDefault kLayerDefaults[JPM_LAYER_COUNT] = {
    {JPM_CHANNEL_THUMBNAIL, JPM_CODER_JPEG2000, JPM_COLOR_UNSET, 0, kDefaultQuality},
    {JPM_CHANNEL_PREVIEW, JPM_CODER_JPEG2000, JPM_COLOR_UNSET, 0, kDefaultQuality},
    {JPM_CHANNEL_MASK, JPM_CODER_MMR, JPM_COLOR_BITONAL, 1, kMaskQuality},
    {JPM_CHANNEL_BACKGROUND, JPM_CODER_JPEG2000, JPM_COLOR_UNSET, 3, kDefaultQuality},
    {JPM_CHANNEL_FOREGROUND, JPM_CODER_JPEG2000, JPM_COLOR_UNSET, 3, kDefaultQuality},
};

// Where a property's value is kept: a 32-bit field of the settings or of one layer, a flag
// byte, or a field kept in another form (the colour, which also fixes the component count, and
// the sensitivity, kept as the contrast).
enum class Store { Settings32, Layer32, Flag, Color, Sensitivity };
// The rule a value must pass before it is stored. Range uses the row's inclusive bounds; the two
// coder checks differ in which coders they admit, and both also take JPM_CODER_NONE.
enum class Check { Any, NonZero, Range, ImageCoder, MaskCoder, Color };

// One past the last slot, so it can never name a real layer; rows that do not belong to a layer
// carry it.
constexpr uint32_t kNoLayer = JPM_LAYER_COUNT;

// One row of the property table. The store decides which member pointer is used: Settings32, Flag
// and Layer32 rows set exactly one, while Color and Sensitivity rows leave all three null and are
// handled by their own cases. The rows are filled by position, so reordering these fields means
// changing the helpers and the two rows written out in full.
struct Property {
    int32_t id;
    Store store;
    uint32_t JPM_Compress_Settings::*field = nullptr;       // Store::Settings32
    uint8_t JPM_Compress_Settings::*flag = nullptr;         // Store::Flag
    uint32_t JPM_Layer_Descriptor::*layer_field = nullptr;  // Store::Layer32
    uint32_t layer = kNoLayer;                              // Store::Layer32
    Check check = Check::Any;
    uint32_t low = 0, high = 0;  // Check::Range
};

// The rows by where they keep their value.
constexpr Property Plain(int32_t id, uint32_t JPM_Compress_Settings::*field, Check check,
                         uint32_t low = 0, uint32_t high = 0) {
    // The bounds matter only with Check::Range; for the other checks they stay 0 and are not read.
    return {id, Store::Settings32, field, nullptr, nullptr, kNoLayer, check, low, high};
}
constexpr Property OfLayer(int32_t id, uint32_t layer, uint32_t JPM_Layer_Descriptor::*field,
                           Check check, uint32_t low = 0, uint32_t high = 0) {
    return {id, Store::Layer32, nullptr, nullptr, field, layer, check, low, high};
}
constexpr Property Flag(int32_t id, uint8_t JPM_Compress_Settings::*flag) {
    // The remaining fields keep their defaults, so the check is Any: every value is accepted and
    // is reduced to 0 or 1 when stored.
    return {id, Store::Flag, nullptr, flag};
}

using S = JPM_Compress_Settings;
using L = JPM_Layer_Descriptor;
// Set and Get both work from these rows, so a property added here with an existing store and check
// needs no further code. The mask has a row for its coder alone; its factor 1 and quality 100
// cannot be changed by property.
constexpr Property kProperties[] = {
    Plain(JPM_COMPRESS_PROP_WIDTH, &S::width, Check::NonZero),
    Plain(JPM_COMPRESS_PROP_HEIGHT, &S::height, Check::NonZero),
    {JPM_COMPRESS_PROP_COLOR, Store::Color, nullptr, nullptr, nullptr, kNoLayer, Check::Color},
    Plain(JPM_COMPRESS_PROP_BITS, &S::bits, Check::Range, 1, kMaxBits),
    Flag(JPM_COMPRESS_PROP_SIGNED, &S::is_signed),
    Flag(JPM_COMPRESS_PROP_BIG_ENDIAN, &S::big_endian),
    OfLayer(JPM_COMPRESS_PROP_PREVIEW_FACTOR, JPM_LAYER_PREVIEW, &L::factor, Check::Any),
    OfLayer(JPM_COMPRESS_PROP_PREVIEW_COMPRESSION, JPM_LAYER_PREVIEW, &L::compression,
            Check::ImageCoder),
    OfLayer(JPM_COMPRESS_PROP_PREVIEW_TARGET, JPM_LAYER_PREVIEW, &L::target, Check::Any),
    OfLayer(JPM_COMPRESS_PROP_THUMBNAIL_FACTOR, JPM_LAYER_THUMBNAIL, &L::factor, Check::Any),
    OfLayer(JPM_COMPRESS_PROP_THUMBNAIL_COMPRESSION, JPM_LAYER_THUMBNAIL, &L::compression,
            Check::ImageCoder),
    OfLayer(JPM_COMPRESS_PROP_THUMBNAIL_TARGET, JPM_LAYER_THUMBNAIL, &L::target, Check::Any),
    OfLayer(JPM_COMPRESS_PROP_MASK_COMPRESSION, JPM_LAYER_MASK, &L::compression, Check::MaskCoder),
    OfLayer(JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, JPM_LAYER_BACKGROUND, &L::compression,
            Check::ImageCoder),
    OfLayer(JPM_COMPRESS_PROP_BACKGROUND_FACTOR, JPM_LAYER_BACKGROUND, &L::factor, Check::NonZero),
    OfLayer(JPM_COMPRESS_PROP_BACKGROUND_TARGET, JPM_LAYER_BACKGROUND, &L::target, Check::Any),
    OfLayer(JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION, JPM_LAYER_FOREGROUND, &L::compression,
            Check::ImageCoder),
    OfLayer(JPM_COMPRESS_PROP_FOREGROUND_FACTOR, JPM_LAYER_FOREGROUND, &L::factor, Check::NonZero),
    OfLayer(JPM_COMPRESS_PROP_FOREGROUND_TARGET, JPM_LAYER_FOREGROUND, &L::target, Check::Any),
    Plain(JPM_COMPRESS_PROP_THRESHOLD, &S::threshold, Check::Range, 0, JPM_THRESHOLD_ADAPTIVE),
    Plain(JPM_COMPRESS_PROP_SEG_MODE, &S::seg_mode, Check::Range, JPM_SEG_MODE_INVERSE,
          JPM_SEG_MODE_IMAGE),
    {JPM_COMPRESS_PROP_SENSITIVITY, Store::Sensitivity, nullptr, nullptr, nullptr, kNoLayer,
     Check::Range, 0, kMaxSensitivity},
    OfLayer(JPM_COMPRESS_PROP_PREVIEW_QUALITY, JPM_LAYER_PREVIEW, &L::quality, Check::Range, 0,
            kMaxQuality),
    OfLayer(JPM_COMPRESS_PROP_THUMBNAIL_QUALITY, JPM_LAYER_THUMBNAIL, &L::quality, Check::Range, 0,
            kMaxQuality),
    OfLayer(JPM_COMPRESS_PROP_BACKGROUND_QUALITY, JPM_LAYER_BACKGROUND, &L::quality, Check::Range,
            0, kMaxQuality),
    OfLayer(JPM_COMPRESS_PROP_FOREGROUND_QUALITY, JPM_LAYER_FOREGROUND, &L::quality, Check::Range,
            0, kMaxQuality),
};

// Linear search that stops at the first match, so a second row with the same id would never be
// reached.
const Property *FindProperty(int32_t id) {
    for (const Property &property : kProperties)
        if (property.id == id) return &property;
    return nullptr;
}

// The component count a colour space implies; 0 for one the property does not take.
uint16_t ComponentsOf(uint32_t color) {
    // The result 0 also serves as the refusal in CheckValue, so a colour that gets past the check
    // always brings a count of 1 or 3.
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

// Only judges the value and writes nothing, so a refused value leaves the settings as they were.
int CheckValue(const Property &property, uint32_t value) {
    switch (property.check) {
        case Check::Any:
            return 0;
        case Check::NonZero:
            return value != 0 ? 0 : JPM_ERR_BAD_VALUE;
        case Check::Range:
            // Both ends are included: for the bit depth, with bounds 1 and 16, the values 1 and 16
            // pass while 0 and 17 are refused.
            return value >= property.low && value <= property.high ? 0 : JPM_ERR_BAD_VALUE;
        case Check::ImageCoder:
            // JPM_CODER_NONE is tested apart from the coder map because it switches the layer off
            // instead of naming a coder.
            return value == JPM_CODER_NONE || JPM_Map_Is_Image_Coder(value)
                       ? 0
                       : JPM_ERR_UNSUPPORTED_CODER;
        case Check::MaskCoder:
            return value == JPM_CODER_NONE || JPM_Map_Is_Mask_Coder(value)
                       ? 0
                       : JPM_ERR_UNSUPPORTED_CODER;
        case Check::Color:
            // A profile cannot be passed in a 32-bit value, so this colour gets its own error,
            // which points the caller to JPM_Compress_Settings_Set_ICC.
            if (value == JPM_COLOR_ICC) return JPM_ERR_USE_SET_ICC;
            return ComponentsOf(value) != 0 ? 0 : JPM_ERR_BAD_VALUE;
    }
    // Reached only by a check that has no case above, which means an enumerator was added without
    // its rule.
    return JPM_ERR_INTERNAL;
}

}  // namespace

int JPM_Compress_Settings_Create(JPM_Compress_Settings **out, JPM_Memory_Context *context) {
    *out = nullptr;
    // Fields not assigned below, such as width, display and icc, keep the state in which
    // JPM_Memory_New hands the record over.
    auto *settings = JPM_Memory_New<JPM_Compress_Settings>(context);
    if (!settings) return JPM_ERR_NO_MEMORY;
    // One component goes with the unset colour until a colour or a profile is set; both of those
    // write the count together with the colour.
    settings->components = 1;
    settings->capture = kDefaultCapture;
    // 16-bit samples are taken to be in the host's byte order unless the caller says otherwise.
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
    // Kept in inverted form: the default sensitivity 50 becomes contrast 100 - 50 = 50.
    settings->contrast = kMaxSensitivity - kDefaultSensitivity;
    settings->context = context;
    *out = settings;
    return 0;
}

int JPM_Compress_Settings_Free(JPM_Compress_Settings **settings) {
    // Accepts a null address as well as a null record, so a caller may free settings that were
    // never made.
    if (!settings || !*settings) return 0;
    // Read out first, because the context is still needed for the call that frees the record
    // holding it.
    JPM_Memory_Context *context = (*settings)->context;
    // The profile has to go before the record, since the only pointer to it lives there.
    int first = JPM_Memory_Free(context, &(*settings)->icc);
    (*settings)->icc_length = 0;
    // The free is an argument of the call and so runs even when the profile's free has failed.
    first = JPM_First_Error(first, JPM_Memory_Free(context, settings));
    *settings = nullptr;
    return first;
}

// Looks up the row, checks the value, then stores it where the row says. All refusals come before
// the first write.
int JPM_Compress_Settings_Set(JPM_Compress_Settings *settings, int32_t id, uint32_t value) {
    const Property *p = FindProperty(id);
    if (!p) return JPM_ERR_UNKNOWN_PROPERTY;
    if (int result = CheckValue(*p, value)) return result;
    switch (p->store) {
        case Store::Settings32:
            settings->*p->field = value;
            break;
        case Store::Layer32:
            // The row supplies both halves of the address: the slot in layers and the field inside
            // the descriptor.
            settings->layers[p->layer].*p->layer_field = value;
            break;
        case Store::Flag:
            // Compared with 0 instead of cast, because the field is one byte: 256 cast to uint8_t
            // would turn into 0, whereas here it is stored as 1.
            settings->*p->flag = value != 0;
            break;
        case Store::Color:
            // Colour and component count change together, so that the two never disagree about the
            // row format.
            settings->color = int32_t(value);
            settings->components = ComponentsOf(value);
            break;
        case Store::Sensitivity:
            // Sensitivity 80 is kept as contrast 20. The range check has already limited the value
            // to 100, so the unsigned subtraction cannot wrap.
            settings->contrast = kMaxSensitivity - value;
            break;
    }
    return 0;
}

// The reverse of Set through the same table. The output is written only after the lookup has
// succeeded, so it is untouched on an error.
int JPM_Compress_Settings_Get(const JPM_Compress_Settings *settings, int32_t id, int32_t *value) {
    if (!value) return JPM_ERR_NULL_ARGUMENT;
    const Property *p = FindProperty(id);
    if (!p) return JPM_ERR_UNKNOWN_PROPERTY;
    // All stores are gathered in unsigned form and converted once at the end; a stored value above
    // INT32_MAX therefore reaches the caller as a negative number.
    uint32_t stored = 0;
    switch (p->store) {
        case Store::Settings32:
            stored = settings->*p->field;
            break;
        case Store::Layer32:
            stored = settings->layers[p->layer].*p->layer_field;
            break;
        case Store::Flag:
            stored = settings->*p->flag;
            break;
        case Store::Color:
            // This can report JPM_COLOR_ICC after a profile has been set, a value that Set itself
            // refuses.
            stored = uint32_t(settings->color);
            break;
        case Store::Sensitivity:
            // Undoes the inversion made by Set: contrast 20 is reported as sensitivity 80.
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
    // Numerators and denominators must not be 0, for the value is N / D x 10^E. The exponents are
    // not tested, as 0 is a valid exponent and means a factor of 1.
    if (resolution->VR_N == 0 || resolution->VR_D == 0 || resolution->HR_N == 0 ||
        resolution->HR_D == 0)
        return JPM_ERR_BAD_RESOLUTION_VALUE;
    // Field by field, so that the pad bytes of the caller's record are never read.
    JPM_Resolution &slot =
        selector == JPM_COMPRESS_RESOLUTION_CAPTURE ? settings->capture : settings->display;
    // Filled by position, so the vertical triple must come before the horizontal one, as in
    // kDefaultCapture.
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
    // Parsing comes before the allocation, so a profile that is refused costs no memory and leaves
    // colour, count and copy unchanged.
    int result = JPM_ICC_Parse_Profile(&header, profile, length, &restricted, &channels);
    if (result != 0) return result;
    if (channels != 1 && channels != 3) return JPM_ERR_BAD_ICC_PROFILE;
    auto *copy = static_cast<uint8_t *>(JPM_Memory_Alloc(settings->context, int64_t(length)));
    if (!copy) return JPM_ERR_NO_MEMORY;
    // The settings own this copy, so the caller's buffer is not needed after the call.
    std::memcpy(copy, profile, length);
    // The new copy is put in place whatever this free returns; its result is only passed on, so a
    // non-zero result from this point comes with the new profile already in force.
    result = JPM_Memory_Free(settings->context, &settings->icc);
    settings->icc = copy;
    settings->icc_length = length;
    // Colour and count are taken from the profile together, as the colour property does for the
    // built-in spaces.
    settings->color = JPM_COLOR_ICC;
    settings->components = uint16_t(channels);
    return result;
}
