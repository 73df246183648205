// The settings side of a PDF page: its coded-data boxes and its description.
#include "mrc/pdf_page_input.h"

#include "sdk/core/code_maps.h"
#include "sdk/core/int_math.h"
#include "sdk/jpm/box_tree.h"

namespace {

// The layers a PDF page carries, in the order their boxes are released.
constexpr JPM_Layer_Index kPdfLayers[] = {JPM_LAYER_THUMBNAIL, JPM_LAYER_BACKGROUND,
                                          JPM_LAYER_FOREGROUND, JPM_LAYER_MASK};

bool IsOn(const JPM_Layer_Descriptor &layer) {
    return layer.compression != JPM_CODER_NONE;
}

// A resolution counts only as a pair: with VR_N 300 and HR_N 0 the whole record is passed over.
bool HasBothNumerators(const JPM_Resolution &r) {
    return r.VR_N != 0 && r.HR_N != 0;
}

// Hands out the address of the descriptor's box variable, not the box itself, so the settings must
// outlive the returned input.
JPM_PDF_Layer_Input LayerInput(JPM_Layer_Descriptor &layer) {
    return {int(layer.compression), layer.color, int(layer.factor), &layer.box};
}

}  // namespace

// Nothing here looks at a box already in a descriptor, so the caller clears them all first.
int JPM_Compress_Create_PDF_Boxes(JPM_Compress_Settings *settings, JPM_Memory_Context *context) {
    JPM_Layer_Descriptor *layers = settings->layers;
    const bool mask = IsOn(layers[JPM_LAYER_MASK]);
    for (JPM_Layer_Index index : kPdfLayers) {
        JPM_Layer_Descriptor &layer = layers[index];
        const bool drawn_through_mask = index == JPM_LAYER_FOREGROUND || index == JPM_LAYER_MASK;
        // With the mask off, a foreground still marked on gets no box; with the mask on and the
        // foreground off, the mask still gets its own.
        if (!IsOn(layer) || (drawn_through_mask && !mask)) continue;
        int rc = JPM_Box_Create(&layer.box, context, kJPM_PDF_Box_Type);
        if (rc != 0) return rc;
    }
    return 0;
}

int JPM_Compress_Free_PDF_Boxes(JPM_Compress_Settings *settings, JPM_Memory_Context *context) {
    int first = 0;
    for (JPM_Layer_Index index : kPdfLayers) {
        JPM_Layer_Descriptor &layer = settings->layers[index];
        // Null marks a layer that got no box or whose box was taken over, so this can run after
        // success and failure alike.
        if (!layer.box) continue;
        first = JPM_First_Error(first, JPM_Box_Release(&layer.box, context));
        // Cleared even when the release failed, so that a second call does not release the same
        // box again.
        layer.box = nullptr;
    }
    return first;
}

void JPM_Compress_Get_Layers(JPM_Compress_Settings *settings, JPM_PDF_Page_Input *input) {
    input->mask = LayerInput(settings->layers[JPM_LAYER_MASK]);
    input->foreground = LayerInput(settings->layers[JPM_LAYER_FOREGROUND]);
    input->background = LayerInput(settings->layers[JPM_LAYER_BACKGROUND]);
    input->thumbnail = LayerInput(settings->layers[JPM_LAYER_THUMBNAIL]);
}

void JPM_Compress_Get_Page_Geometry(const JPM_Compress_Settings *settings,
                                    JPM_PDF_Page_Input *input) {
    input->width = settings->width;
    input->height = settings->height;
    input->bits = int(settings->bits);
    input->components = settings->components;
    input->color = settings->color;
    // The two records are never mixed: if capture lacks one numerator, both dpi come from display.
    const JPM_Resolution *source = HasBothNumerators(settings->capture)   ? &settings->capture
                                   : HasBothNumerators(settings->display) ? &settings->display
                                                                          : nullptr;
    double vertical = 0.0, horizontal = 0.0;
    JPM_Map_Resolution_To_Dpi(source, &vertical, &horizontal);
    input->horizontal_dpi = float(horizontal);
    input->vertical_dpi = float(vertical);
}

void JPM_Compress_Get_ICC(const JPM_Compress_Settings *settings, JPM_PDF_Page_Input *input) {
    // A pointer with length 0 counts as no profile. The pointer is handed on without copying the
    // bytes.
    input->icc = settings->icc_length != 0 ? settings->icc : nullptr;
    input->icc_length = input->icc ? settings->icc_length : 0;
}
