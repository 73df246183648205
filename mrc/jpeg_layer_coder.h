// The JPEG layer coder: codes a grey or RGB layer as baseline JPEG through libjpeg, row by row,
// into the layer's coded-data box.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "mrc/compress_settings.h"
#include "mrc/layer_coder.h"
#include "mrc/segmenter.h"

// Bytes gathered before they go to the box.
constexpr uint32_t JPM_JPEG_CODER_BUFFER = 4095;

// libjpeg's error manager with the place its exit handler returns to.
struct JPM_JPEG_Coder_Error {
    jpeg_error_mgr manager;  // first, so that the library's pointer is also ours
    std::jmp_buf exit_point;
};

struct JPM_JPEG_Coder {
    JPM_Memory_Context *context;
    JPM_Layer_Descriptor *layer;
    uint32_t width, height;
    uint32_t components;  // 1 for a grey layer, else 3
    uint32_t row_size;    // components x width
    uint32_t next_row;    // the row the sink expects
    uint8_t created;      // the libjpeg object exists
    jpeg_compress_struct cinfo;
    JPM_JPEG_Coder_Error error;
    jpeg_destination_mgr destination;
    uint8_t buffer[JPM_JPEG_CODER_BUFFER];
    uint32_t offset;  // where the next buffer goes in the box
};

// Attaches a JPEG coder to the descriptor's channel and starts the stream. JPM_ERR_NO_MEMORY;
// JPM_ERR_ENCODER_FAILED for a colour class other than grey and sRGB, or a library error.
int JPM_JPEG_Coder_Create(JPM_Coder *coder, JPM_Segmenter *seg, JPM_Layer_Descriptor *layer,
                          JPM_Memory_Context *context);
// The channel's sink: lines of another width or column range, or other than the next row, are
// ignored; a row the library does not expect next, or a library error, is
// JPM_ERR_ENCODER_FAILED.
int JPM_JPEG_Coder_Put_Line(uint8_t *line, uint32_t first_component, uint32_t last_component,
                            uint32_t row, uint32_t first_column, uint32_t width, void *state);
// Ends the stream, destroys the library object and frees the state. A stream the library cannot
// end (rows missing) or a short write is JPM_ERR_ENCODER_FAILED, after everything is freed.
int JPM_JPEG_Coder_Free(JPM_Coder *coder, JPM_Memory_Context *context);
