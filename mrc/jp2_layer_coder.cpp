// JPEG 2000 layer coder over the encoder's line driver.
#include "mrc/jp2_layer_coder.h"

namespace {

// Pushes the rows of one layer through the JPEG 2000 encoder and passes the bytes that come out to
// the layer's box. Create builds the state, makes it the sink of the layer's channel, configures
// the encoder and starts its line driver; after that Put_Line feeds rows, Write takes the
// encoder's output, and Free ends the run. All of them share one JPM_JP2_Coder, which the encoder
// also holds as its write callback's user value. The target size is kept in the layer descriptor
// and can grow during set-up.
constexpr int32_t kAll = -1;  // every tile, every component
constexpr uint32_t kBareCodestream = 0;
constexpr uint32_t kMaxTarget = 0x80000000u;

int32_t Set(JP2_Compressor *handle, int32_t id, uint64_t value) {
    return JP2_Compress_SetProp(handle, id, JP2_Value(value), kAll, kAll);
}

// Raises the layer's target one step and sets it again; JPM_ERR_ENCODER_FAILED past 2^31.
int32_t RaiseTarget(JPM_JP2_Coder *coder) {
    JPM_Layer_Descriptor *layer = coder->layer;
    // The sum is taken in 64 bits so that a target near 2^32 cannot wrap below the limit.
    // 0x7FFFFE00 + 512 is exactly 0x80000000 and still passes; the next raise fails.
    if (uint64_t(layer->target) + JPM_JP2_TARGET_STEP > kMaxTarget) return JPM_ERR_ENCODER_FAILED;
    layer->target += JPM_JP2_TARGET_STEP;
    return Set(coder->handle, JP2_PROP_TARGET_SIZE, layer->target);
}

// Lossless for bitonal layers and a target of 0, else the irreversible path at the target.
int32_t SetRate(JPM_JP2_Coder *coder, bool bitonal) {
    const uint32_t target = coder->layer->target;
    // No target size is set on the reversible path, so a bitonal layer's target has no effect
    // here.
    if (target == 0 || bitonal) return Set(coder->handle, JP2_PROP_REVERSIBLE, 1);
    int32_t result = Set(coder->handle, JP2_PROP_REVERSIBLE, 0);
    if (result == 0) result = Set(coder->handle, JP2_PROP_TARGET_SIZE, target);
    while (result == JP2_ERR_TARGET_TOO_SMALL) result = RaiseTarget(coder);
    // The loop above ends on success, on another encoder code or on RaiseTarget's failure. A
    // target of 1000 refused twice is left at 2024 in the descriptor.
    return result;
}

int32_t Configure(JPM_JP2_Coder *coder, int32_t color_class) {
    JP2_Compressor *h = coder->handle;
    const bool bitonal = color_class == JPM_COLOR_BITONAL;
    // Each property is set only while result is 0, so the first refusal skips the rest and its
    // code reaches the caller unchanged.
    int32_t result = Set(h, JP2_PROP_FILE_FORMAT, kBareCodestream);
    if (result == 0) result = Set(h, JP2_PROP_HEIGHT, coder->height);
    if (result == 0) result = Set(h, JP2_PROP_WIDTH, coder->width);
    if (result == 0) result = Set(h, JP2_PROP_BITDEPTH, bitonal ? 1 : 8);
    if (result == 0) result = Set(h, JP2_PROP_LEVELS, bitonal ? 0 : JPM_JP2_COLOR_LEVELS);
    if (result == 0) result = Set(h, JP2_PROP_PROGRESSION, JP2_PROG_RLCP);
    // sRGB lets the codec apply its component transform.
    if (result == 0 && color_class == JPM_COLOR_SRGB)
        result = Set(h, JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB);
    if (result == 0) result = SetRate(coder, bitonal);
    // Write casts this value back to the state, so the state must stay at its address until the
    // handle is ended.
    if (result == 0) result = Set(h, JP2_PROP_WRITE_USER, uintptr_t(coder));
    if (result == 0)
        result =
            JP2_Compress_SetProp(h, JP2_PROP_WRITE_CALLBACK,
                                 reinterpret_cast<JP2_Value>(&JPM_JP2_Coder_Write), kAll, kAll);
    return result;
}

int32_t Begin(JPM_JP2_Coder *coder) {
    // A target accepted as a property can still be refused when the driver starts, so the raising
    // goes on here. Other encoder codes become JPM_ERR_ENCODER_FAILED.
    int32_t result = JP2_Compress_BeginLines(coder->handle);
    while (result == JP2_ERR_TARGET_TOO_SMALL) {
        if (RaiseTarget(coder) != 0) return JPM_ERR_ENCODER_FAILED;
        result = JP2_Compress_BeginLines(coder->handle);
    }
    return result == 0 ? 0 : JPM_ERR_ENCODER_FAILED;
}

}  // namespace

int JPM_JP2_Coder_Create(JPM_Coder *coder, JPM_Segmenter *seg, JPM_Layer_Descriptor *layer,
                         JPM_Memory_Context *context) {
    const int32_t color_class = JPM_Layer_Color_Class(seg, layer);
    const uint32_t components =
        color_class == JPM_COLOR_GREY || color_class == JPM_COLOR_BITONAL ? 1 : 3;
    const uint32_t width = JPM_Layer_Size(JPM_Seg_Get_Width(seg), layer->factor);
    uint32_t row_size = 0;
    if (JPM_Layer_Row_Size(components, width, &row_size) != 0) return JPM_ERR_NO_MEMORY;
    auto *state = JPM_Memory_New<JPM_JP2_Coder>(context);
    if (!state) return JPM_ERR_NO_MEMORY;
    // Attached before the steps that can still fail, so that JPM_JP2_Coder_Free finds the state,
    // its plane and its handle after an early return.
    JPM_Coder_Set_State(coder, state);
    state->context = context;
    state->layer = layer;
    state->width = width;
    state->height = JPM_Layer_Size(JPM_Seg_Get_Height(seg), layer->factor);
    state->components = components;
    state->row_size = row_size;
    if (state->components > 1) {
        state->plane = static_cast<uint8_t *>(JPM_Memory_Alloc(context, state->width));
        if (!state->plane) return JPM_ERR_NO_MEMORY;
    }
    int result = JPM_Seg_Set_Sink(seg, layer->channel, JPM_JP2_Coder_Put_Line, state);
    if (result != 0) return result;
    result = JP2_Compress_Start(&state->handle, JPM_Memory_Alloc_Callback, uintptr_t(context),
                                JPM_Memory_Free_Callback, uintptr_t(context),
                                int32_t(state->components));
    if (result == JP2_ERR_NO_MEMORY) return JPM_ERR_NO_MEMORY;
    if (result != 0) return result;
    result = Configure(state, color_class);
    if (result != 0) return result;
    return Begin(state);
}

int JPM_JP2_Coder_Put_Line(uint8_t *line, uint32_t first_component, uint32_t last_component,
                           uint32_t row, uint32_t first_column, uint32_t width, void *state_v) {
    auto *coder = static_cast<JPM_JP2_Coder *>(state_v);
    if (!coder || !coder->handle || first_column != 0 || width != coder->width ||
        row >= coder->height)
        return 0;
    // last_component is inclusive, so equal bounds mean a line of one component, which is pushed
    // as component 0 without a copy.
    if (first_component >= last_component) {
        return JP2_Compress_PushLine(coder->handle, line, 0, row) == 0 ? 0 : JPM_ERR_ENCODER_FAILED;
    }
    // Components 0 to 2 give a stride of 3; component 1 is then gathered from bytes 1, 4, 7 and so
    // on.
    const uint32_t stride = last_component - first_component + 1;
    if (!coder->plane || stride > coder->components) return JPM_ERR_ENCODER_FAILED;
    for (uint32_t k = 0; k < stride; ++k) {
        for (uint32_t x = 0; x < width; ++x) coder->plane[x] = line[uint64_t(x) * stride + k];
        // The plane is reused for the next component, so each one is pushed before the following
        // gather overwrites it.
        if (JP2_Compress_PushLine(coder->handle, coder->plane, int32_t(k), row) != 0)
            return JPM_ERR_ENCODER_FAILED;
    }
    return 0;
}

int32_t JPM_JP2_Coder_Write(const void *bytes, uint32_t offset, uint32_t count, JP2_Value state) {
    auto *coder = reinterpret_cast<JPM_JP2_Coder *>(state);
    if (!coder) return JPM_ERR_NO_OUTPUT_CONTEXT;
    return JPM_Layer_Write(coder->layer, offset, bytes, count);
}

int JPM_JP2_Coder_Free(JPM_Coder *coder, JPM_Memory_Context *context, int finish) {
    auto *state = static_cast<JPM_JP2_Coder *>(coder->state);
    if (!state) return 0;
    int result = 0;
    if (state->handle) {
        if (finish && JP2_Compress_FinishLines(state->handle) != 0) result = JPM_ERR_ENCODER_FAILED;
        // The encoder is ended even after a failed finish. Its own failure counts only when
        // finishing and when no earlier error is held.
        if (JP2_Compress_End(state->handle) != 0 && finish && result == 0)
            result = JPM_ERR_ENCODER_FAILED;
        state->handle = nullptr;
    }
    coder->state = nullptr;
    // The plane goes first because its pointer lives in the state.
    int freed = JPM_Memory_Free(context, &state->plane);
    int record = JPM_Memory_Free(context, &state);
    // An encoder error takes precedence over the results of freeing.
    if (result != 0) return result;
    return freed != 0 ? freed : record;
}
