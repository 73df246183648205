// The fax layer coder: gathers a bitonal layer into a packed bitmap, one bit per pixel, and
// codes it with the T.4/T.6 encoder into the layer's coded-data box when its last row arrives.
#pragma once

#include <cstdint>

#include "mrc/compress_settings.h"
#include "mrc/fax/fax_encoder.h"
#include "mrc/layer_coder.h"
#include "mrc/segmenter.h"

// The coder's state: the encoder's parameters, then the bitmap of H rows of ceil(W / 8) bytes.
struct JPM_Fax_Coder_State {
    JPM_Fax_Encoder params;
    uint32_t row_bytes;
    uint8_t encoded;  // 1 once the last row has been coded
    uint8_t *bitmap;  // follows the record in the same block
};

// Attaches a fax coder to the descriptor's channel for a layer of colour type JPM_COLOR_BITONAL
// (any other colour type: nothing is made, 0). JPM_ERR_NO_MEMORY out of memory or a bitmap too
// large to allocate, which is found before any allocation.
int JPM_Fax_Coder_Create(JPM_Coder *coder, JPM_Segmenter *seg, JPM_Layer_Descriptor *layer,
                         JPM_Memory_Context *context);
// The channel's sink. Lines of another width, component or column range, and rows not below
// H, are ignored. After row H - 1 the layer is coded: an encoder out of memory gives
// JPM_ERR_NO_MEMORY, any other encoder failure JPM_ERR_ENCODER_FAILED.
int JPM_Fax_Coder_Put_Line(uint8_t *line, uint32_t first_component, uint32_t last_component,
                           uint32_t row, uint32_t first_column, uint32_t width, void *state);
// Packs one line of W samples: 1 for a sample of 0 (text), the spare low bits of a last
// partial byte set.
void JPM_Fax_Coder_Pack(const uint8_t *line, uint32_t width, uint8_t *packed);
// The encoder's row source over the bitmap.
int JPM_Fax_Coder_Get_Row(uint8_t *buffer, uint32_t row, uint32_t width, void *bitmap);
// The encoder's output into the layer's box: JPM_ERR_NO_OUTPUT_CONTEXT without a layer, and a
// non-zero stop for the encoder when the box takes fewer bytes than given; the box running
// out of memory is passed on as JPM_ERR_NO_MEMORY.
int JPM_Fax_Coder_Write(const uint8_t *bytes, uint32_t offset, uint32_t count, void *layer);
// Frees the state. A layer whose last row never came gives JPM_ERR_ENCODER_FAILED: its box
// holds no page.
int JPM_Fax_Coder_Free(JPM_Coder *coder, JPM_Memory_Context *context);
