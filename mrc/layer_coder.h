// A layer coder slot of the page pipeline: the compression type and the coder's own state.
#pragma once

#include <cstdint>

#include "jpm_codes.h"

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
