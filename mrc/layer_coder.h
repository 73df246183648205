// A layer coder slot of the page pipeline: the compression type and the coder's own state.
#pragma once

#include <cstdint>

#include "jpm_codes.h"

struct JPM_Layer_Descriptor;
struct JPM_Segmenter;

struct JPM_Coder {
    uint32_t compression;  // JPM_CODER_*
    void *state;           // the kind's state block, null until its create step stores one
};

inline void JPM_Coder_Set_State(JPM_Coder *coder, void *state) {
    coder->state = state;
}

// Coded width or height of a layer: ceil(size / factor); 0 for a factor of 0.
inline uint32_t JPM_Layer_Size(uint32_t size, uint32_t factor) {
    return factor == 0 ? 0 : uint32_t((uint64_t(size) + factor - 1) / factor);
}

// What a write step tells its encoder about a box that took fewer bytes than given; the
// encoder stops on it and the coder reports JPM_ERR_ENCODER_FAILED.
constexpr int JPM_LAYER_SHORT_WRITE = -3;

// Writes count bytes at offset of the layer's coded-data box: 0 when all were taken,
// JPM_ERR_NO_MEMORY when the box's store ran out, else JPM_LAYER_SHORT_WRITE.
int JPM_Layer_Write(JPM_Layer_Descriptor *layer, uint32_t offset, const void *bytes,
                    uint32_t count);

// The colour class a layer is coded in: its colour type, or for an ICC layer the segmenter's
// colour (grey or sRGB).
int32_t JPM_Layer_Color_Class(const JPM_Segmenter *seg, const JPM_Layer_Descriptor *layer);

// The size of one interleaved row of a layer, in 64 bits; JPM_ERR_NO_MEMORY when it is above
// what an allocation can carry, so that a coder refuses it before allocating anything.
int JPM_Layer_Row_Size(uint32_t components, uint32_t width, uint32_t *row_size);
