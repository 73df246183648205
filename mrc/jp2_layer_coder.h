// The JPEG 2000 layer coder: pushes a layer's rows into the JPEG 2000 encoder's line driver,
// which writes a bare codestream into the layer's coded-data box.
#pragma once

#include <cstdint>

#include "jp2_compress.h"
#include "mrc/compress_settings.h"
#include "mrc/layer_coder.h"
#include "mrc/segmenter.h"

// Step by which a target the encoder cannot meet is raised.
constexpr uint32_t JPM_JP2_TARGET_STEP = 512;
// Decomposition levels of grey and colour layers; bitonal layers use none.
constexpr uint32_t JPM_JP2_COLOR_LEVELS = 5;

struct JPM_JP2_Coder {
    JPM_Memory_Context *context;
    JPM_Layer_Descriptor *layer;
    JP2_Compressor *handle;  // null once finished
    uint32_t width, height;
    uint32_t components;  // 1 for grey and bitonal layers, else 3
    uint32_t row_size;    // components x width
    uint8_t *plane;       // one component of a row, gathered from an interleaved line
};

// Attaches the coder to the descriptor's channel and starts the encoder's line driver. A
// target that the encoder refuses as too small is raised in steps of JPM_JP2_TARGET_STEP and
// stored back into the descriptor; past 2^31 it is JPM_ERR_ENCODER_FAILED. JPM_ERR_NO_MEMORY,
// the encoder's codes from its set-up, JPM_ERR_ENCODER_FAILED when the driver cannot start.
int JPM_JP2_Coder_Create(JPM_Coder *coder, JPM_Segmenter *seg, JPM_Layer_Descriptor *layer,
                         JPM_Memory_Context *context);
// The channel's sink; lines of another width or column range are ignored, rows not below H
// too. A push the encoder refuses is JPM_ERR_ENCODER_FAILED.
int JPM_JP2_Coder_Put_Line(uint8_t *line, uint32_t first_component, uint32_t last_component,
                           uint32_t row, uint32_t first_column, uint32_t width, void *state);
// The encoder's output into the layer's box (JPM_ERR_NO_OUTPUT_CONTEXT without a state).
int32_t JPM_JP2_Coder_Write(const void *bytes, uint32_t offset, uint32_t count, JP2_Value state);
// Finishes the codestream (finish = 1) or only releases the encoder (finish = 0, for a page
// that failed), then frees the state. A finish or end that fails is JPM_ERR_ENCODER_FAILED.
int JPM_JP2_Coder_Free(JPM_Coder *coder, JPM_Memory_Context *context, int finish);
