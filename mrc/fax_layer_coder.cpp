// Fax layer coder over the T.4/T.6 encoder.
#include "mrc/fax_layer_coder.h"

#include <cstring>

#include "mrc/fax/fax_memory.h"

namespace {

// Resolution the encoder is told; it only selects K of two-dimensional T.4.
constexpr uint32_t kFaxResolution = 300;
constexpr uint32_t kFaxOutputBuffer = 2048;

// Every compression value other than MH and MR selects T.6, so no value is refused here.
uint32_t FaxModeOf(uint32_t compression) {
    switch (compression) {
        case JPM_CODER_MH:
            return JPM_FAX_MODE_T4_1D;
        case JPM_CODER_MR:
            return JPM_FAX_MODE_T4_2D;
        default:
            return JPM_FAX_MODE_T6;
    }
}

}  // namespace

// The sink is registered last, once the record is filled: from then on arriving lines drive
// Put_Line, which starts the encoder on the last row.
int JPM_Fax_Coder_Create(JPM_Coder *coder, JPM_Segmenter *seg, JPM_Layer_Descriptor *layer,
                         JPM_Memory_Context *context) {
    if (layer->color != JPM_COLOR_BITONAL) return 0;
    const uint32_t width = JPM_Layer_Size(JPM_Seg_Get_Width(seg), layer->factor);
    const uint32_t height = JPM_Layer_Size(JPM_Seg_Get_Height(seg), layer->factor);
    const uint64_t row_bytes = (uint64_t(width) + 7) / 8;
    const uint64_t header = uint64_t(JPM_Memory_Round_Up(int64_t(sizeof(JPM_Fax_Coder_State))));
    // H x ceil(W / 8) fits in 64 bits for any 32-bit W and H; the allocator refuses a total
    // above what its callback can carry before calling it.
    const uint64_t total = header + row_bytes * height;
    // A layer of 2550 x 3300 pixels takes 319 x 3300 = 1052700 bytes behind the header.
    if (total > uint64_t(INT32_MAX)) return JPM_ERR_NO_MEMORY;
    auto *state = static_cast<JPM_Fax_Coder_State *>(JPM_Memory_Alloc(context, int64_t(total)));
    if (!state) return JPM_ERR_NO_MEMORY;
    // Clears the record but not the bitmap, whose rows are set only as their lines arrive; all of
    // them must therefore come before row H - 1 starts the encoder.
    std::memset(state, 0, sizeof(*state));
    JPM_Coder_Set_State(coder, state);
    state->row_bytes = uint32_t(row_bytes);
    state->bitmap = reinterpret_cast<uint8_t *>(state) + header;
    JPM_Fax_Encoder &p = state->params;
    p.width = width;
    p.height = height;
    p.resolution = kFaxResolution;
    p.buffer_size = kFaxOutputBuffer;
    p.mode = FaxModeOf(layer->compression);
    p.row_callback = JPM_Fax_Coder_Get_Row;
    p.row_user = state;
    p.write_callback = JPM_Fax_Coder_Write;
    // The layer is held by pointer and must live until the last row has been coded.
    p.write_user = layer;
    p.alloc = JPM_Memory_Alloc_Callback;
    p.alloc_user = context;
    p.free = JPM_Memory_Free_Callback;
    p.free_user = context;
    return JPM_Seg_Set_Sink(seg, layer->channel, JPM_Fax_Coder_Put_Line, state);
}

// The first sample goes to bit 7, so samples 0, 255, 0, 0, 255, 255, 255, 255 pack to 0xB0.
void JPM_Fax_Coder_Pack(const uint8_t *line, uint32_t width, uint8_t *packed) {
    const uint32_t full = width / 8;
    for (uint32_t j = 0; j < full; ++j) {
        uint8_t byte = 0;
        for (uint32_t b = 0; b < 8; ++b) byte = uint8_t((byte << 1) | (line[8 * j + b] == 0));
        packed[j] = byte;
    }
    const uint32_t rest = width % 8;
    if (rest == 0) return;
    uint8_t byte = 0;
    // Samples beyond the width are not read. For a rest of 2 with samples 255 and 0 the byte is
    // 0x7F.
    for (uint32_t b = 0; b < 8; ++b)
        byte = uint8_t((byte << 1) | (b < rest ? line[8 * full + b] == 0 : 1));
    packed[full] = byte;
}

int JPM_Fax_Coder_Put_Line(uint8_t *line, uint32_t first_component, uint32_t last_component,
                           uint32_t row, uint32_t first_column, uint32_t width, void *state_v) {
    auto *state = static_cast<JPM_Fax_Coder_State *>(state_v);
    if (!state || first_column != 0 || first_component != 0 || last_component != 0) return 0;
    const JPM_Fax_Encoder &p = state->params;
    if (width != p.width || row >= p.height) return 0;
    JPM_Fax_Coder_Pack(line, width, state->bitmap + uint64_t(row) * state->row_bytes);
    // The row check above has ruled out a height of 0, so the subtraction cannot wrap.
    if (row != p.height - 1) return 0;
    int result = JPM_Fax_Encode_Page(&state->params);
    // The box's own out-of-memory comes back through the write step unchanged.
    if (result == kJPM_FaxEncNoMemory || result == JPM_ERR_NO_MEMORY) return JPM_ERR_NO_MEMORY;
    if (result != 0) return JPM_ERR_ENCODER_FAILED;
    // Stays 0 after a failed encoding, so JPM_Fax_Coder_Free reports that failure too.
    state->encoded = 1;
    return 0;
}

int JPM_Fax_Coder_Get_Row(uint8_t *buffer, uint32_t row, uint32_t width, void *state_v) {
    auto *state = static_cast<JPM_Fax_Coder_State *>(state_v);
    std::memcpy(buffer, state->bitmap + uint64_t(row) * state->row_bytes,
                (uint64_t(width) + 7) / 8);
    return 0;
}

// Pieces come in order and are full except perhaps the last: 5000 coded bytes arrive as 2048 at
// offset 0, 2048 at 2048 and 904 at 4096.
int JPM_Fax_Coder_Write(const uint8_t *bytes, uint32_t offset, uint32_t count, void *layer_v) {
    auto *layer = static_cast<JPM_Layer_Descriptor *>(layer_v);
    if (!layer) return JPM_ERR_NO_OUTPUT_CONTEXT;
    return JPM_Layer_Write(layer, offset, bytes, count);
}

int JPM_Fax_Coder_Free(JPM_Coder *coder, JPM_Memory_Context *context) {
    auto *state = static_cast<JPM_Fax_Coder_State *>(coder->state);
    // No state is no error: Create makes none for a layer that is not bitonal.
    if (!state) return 0;
    // Read before the free, because the flag lies in the block being released.
    const bool complete = state->encoded != 0;
    coder->state = nullptr;
    int result = JPM_Memory_Free(context, &state);
    if (result != 0) return result;
    return complete ? 0 : JPM_ERR_ENCODER_FAILED;
}
