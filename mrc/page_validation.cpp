// Page validation and the layer rules that follow from the page's colour and mode.
#include "mrc/page_validation.h"

#include <algorithm>

#include "sdk/core/code_maps.h"

namespace {

constexpr JPM_Layer_Index kColorLayers[] = {JPM_LAYER_THUMBNAIL, JPM_LAYER_PREVIEW,
                                            JPM_LAYER_BACKGROUND, JPM_LAYER_FOREGROUND};

bool IsOn(const JPM_Layer_Descriptor &layer) {
    return layer.compression != JPM_CODER_NONE;
}

void SwitchOff(JPM_Layer_Descriptor &layer) {
    layer.compression = JPM_CODER_NONE;
}

// Colour types and factors of the layers, and the layers the page's colour and segmentation
// mode leave without content.
void DeriveLayers(JPM_Compress_Settings *settings) {
    JPM_Layer_Descriptor *layers = settings->layers;
    const bool bitonal = settings->color == JPM_COLOR_BITONAL;
    layers[JPM_LAYER_MASK].color = JPM_COLOR_BITONAL;
    const uint32_t smaller_side = std::min(settings->width, settings->height);
    for (JPM_Layer_Index index : kColorLayers) {
        layers[index].color = bitonal ? JPM_COLOR_GREY : settings->color;
        layers[index].factor = std::min(layers[index].factor, smaller_side);
    }
    if (bitonal) {
        SwitchOff(layers[JPM_LAYER_BACKGROUND]);
        SwitchOff(layers[JPM_LAYER_FOREGROUND]);
    }
    if (settings->seg_mode == JPM_SEG_MODE_IMAGE) SwitchOff(layers[JPM_LAYER_MASK]);
    // The foreground colours the mask's text; without a mask it has nothing to show.
    if (!IsOn(layers[JPM_LAYER_MASK])) SwitchOff(layers[JPM_LAYER_FOREGROUND]);
}

// File-type flags, layout-object count and coder masks of the file header.
void DeriveHeader(JPM_Compress_Settings *settings) {
    const JPM_Layer_Descriptor *layers = settings->layers;
    const JPM_Layer_Descriptor &preview = layers[JPM_LAYER_PREVIEW];
    settings->jpx_compatible = preview.compression == JPM_CODER_JPEG2000;
    settings->jp2_compatible = settings->jpx_compatible && preview.color != JPM_COLOR_LAB;
    // The foreground shares the mask's layout object.
    settings->layout_objects =
        uint16_t(IsOn(layers[JPM_LAYER_THUMBNAIL]) + IsOn(layers[JPM_LAYER_BACKGROUND]) +
                 IsOn(layers[JPM_LAYER_MASK]));
    settings->mask_coder_mask = JPM_Map_Mask_Coder_Bit(layers[JPM_LAYER_MASK].compression);
    settings->image_coder_mask = JPM_Map_Image_Coder_Bit(layers[JPM_LAYER_BACKGROUND].compression) |
                                 JPM_Map_Image_Coder_Bit(layers[JPM_LAYER_FOREGROUND].compression);
}

// What JPM output cannot hold: JPEG objects, and factors past the 16 bits of a scaling box.
int CheckForJPM(const JPM_Compress_Settings *settings) {
    for (const JPM_Layer_Descriptor &layer : settings->layers)
        if (layer.compression == JPM_CODER_JPEG) return JPM_ERR_UNSUPPORTED_CODER;
    for (JPM_Layer_Index index : kColorLayers) {
        const JPM_Layer_Descriptor &layer = settings->layers[index];
        if (IsOn(layer) && layer.factor > JPM_MAX_JPM_LAYER_FACTOR) return JPM_ERR_BAD_VALUE;
    }
    return 0;
}

// What the PDF writer would refuse at export, refused here so that a run fails at its page.
int CheckForPDF(const JPM_Compress_Settings *settings) {
    for (const JPM_Layer_Descriptor &layer : settings->layers)
        if (layer.compression == JPM_CODER_JPEG && layer.color == JPM_COLOR_LAB)
            return JPM_ERR_JPEG_LAB;
    if (settings->layers[JPM_LAYER_MASK].compression == JPM_CODER_JPEG2000)
        return JPM_ERR_UNSUPPORTED_CODER;
    if (settings->color == JPM_COLOR_SYCC) return JPM_ERR_PDF_COLOR;
    if (settings->color == JPM_COLOR_LAB && !settings->icc) return JPM_ERR_PDF_COLOR;
    return 0;
}

}  // namespace

int JPM_Compress_Validate_Page(JPM_Compress_Settings *settings, uint32_t mode) {
    if (settings->width == 0) return JPM_ERR_NO_WIDTH;
    if (settings->height == 0) return JPM_ERR_NO_HEIGHT;
    if (settings->color == JPM_COLOR_UNSET) return JPM_ERR_NO_COLOR;
    if (mode != JPM_COMPRESS_MODE_JPM && mode != JPM_COMPRESS_MODE_PDF) return JPM_ERR_INTERNAL;
    settings->mode = mode;
    DeriveLayers(settings);
    JPM_Layer_Descriptor *layers = settings->layers;
    if (!IsOn(layers[JPM_LAYER_MASK]) && !IsOn(layers[JPM_LAYER_BACKGROUND]) &&
        !IsOn(layers[JPM_LAYER_FOREGROUND]))
        return JPM_ERR_NO_LAYER;
    if (layers[JPM_LAYER_THUMBNAIL].factor == 0) SwitchOff(layers[JPM_LAYER_THUMBNAIL]);
    if (layers[JPM_LAYER_PREVIEW].factor == 0) SwitchOff(layers[JPM_LAYER_PREVIEW]);
    DeriveHeader(settings);
    return mode == JPM_COMPRESS_MODE_JPM ? CheckForJPM(settings) : CheckForPDF(settings);
}
