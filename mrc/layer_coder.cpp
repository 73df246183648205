// What the layer coders share.
#include "mrc/layer_coder.h"

#include <cstdint>

#include "mrc/compress_settings.h"
#include "mrc/segmenter.h"
#include "sdk/jpm/box_tree.h"

// Turns a partly taken box write into an error code for the coders, picks the colour class a layer
// is coded in, and bounds its row size to what a signed 32-bit integer holds.
int JPM_Layer_Write(JPM_Layer_Descriptor *layer, uint32_t offset, const void *bytes,
                    uint32_t count) {
    uint32_t written = 0;
    int result =
        JPM_Box_Write_Data(layer->box, layer->context, nullptr, offset, count, &written, bytes);
    if (result == JPM_ERR_NO_MEMORY) return result;
    return result == 0 && written == count ? 0 : JPM_LAYER_SHORT_WRITE;
}

int32_t JPM_Layer_Color_Class(const JPM_Segmenter *seg, const JPM_Layer_Descriptor *layer) {
    return layer->color == JPM_COLOR_ICC ? JPM_Seg_Get_Color(seg) : layer->color;
}

int JPM_Layer_Row_Size(uint32_t components, uint32_t width, uint32_t *row_size) {
    const uint64_t size = uint64_t(components) * width;
    // Three components at a width of 1,000,000,000 give 3,000,000,000, above 2,147,483,647:
    // refused, with *row_size left unset.
    if (size > uint64_t(INT32_MAX)) return JPM_ERR_NO_MEMORY;
    *row_size = uint32_t(size);
    return 0;
}
