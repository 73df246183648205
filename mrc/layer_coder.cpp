// What the layer coders share.
#include "mrc/layer_coder.h"

#include "mrc/compress_settings.h"
#include "sdk/jpm/box_tree.h"

int JPM_Layer_Write(JPM_Layer_Descriptor *layer, uint32_t offset, const void *bytes,
                    uint32_t count) {
    uint32_t written = 0;
    int result =
        JPM_Box_Write_Data(layer->box, layer->context, nullptr, offset, count, &written, bytes);
    if (result == JPM_ERR_NO_MEMORY) return result;
    return result == 0 && written == count ? 0 : JPM_LAYER_SHORT_WRITE;
}
