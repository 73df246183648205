// The compressor handle: one zeroed block from the caller's allocator holding the head below,
// the row-callback record, the coding parameters, the image record and the output stream, each
// on a 16-byte boundary (laid out by jp2/encoder/handle_layout.h). Everything else the handle
// refers to is a block of its own.
#pragma once

#include <cstdint>

#include "jp2/common/codec_memory.h"
#include "jp2/common/coding_params.h"
#include "jp2/common/coding_tree.h"
#include "jp2/common/t1_tables.h"
#include "jp2/encoder/output_stream.h"
#include "jp2_codec.h"

struct JP2_DeferredBox;  // a metadata box built before the image
struct JP2_ChannelDef;   // caller record: channel type and association
struct JP2_Palette;      // caller record: palette columns and entries

// The coded-byte pool is kept in four fields of JP2_Image: pool_block_count, pool_blocks,
// pool_fill and pool_block_size (jp2/encoder/coded_byte_pool.h).

struct JP2_Compressor {
    uint32_t magic;  // JP2_COMPRESSOR_MAGIC while alive, 0 after the end
    JP2_AllocCallback alloc_callback;
    JP2_Value alloc_user;
    JP2_FreeCallback free_callback;
    JP2_Value free_user;
    JP2_RowCallbackRecord *row_callback_record;
    JP2_Params *params;
    JP2_Image *image;
    JP2_Stream *stream;
    JP2_DistortionTables distortion_tables;
    JP2_DeferredBox *deferred_boxes;  // newest first
    JP2_ChannelDef *channel_defs;     // the handle's copy, or null
    uint32_t channel_def_count;
    void *channel_defs_block;  // the allocation holding channel_defs
    JP2_Palette *palette;      // the handle's copy, or null
    void *palette_block;       // the allocation holding the palette and its arrays
    void *icc_block;           // the allocation holding params->icc_profile
    // The block returned by the allocation callback for the handle; the head itself starts at
    // the first 16-byte boundary inside it. Released last by the end of the compressor.
    void *block;
    // The image workspace as returned by JP2_Compress_Alloc (null before the image starts);
    // its pieces are carved from the first 16-byte boundary inside it.
    void *workspace;
    // The line drivers: 1 between a successful BeginLines and the end of FinishLines, with the
    // reference-grid row and component the next PushLine must bring.
    uint32_t lines_active;
    uint32_t next_line_y;
    uint32_t next_line_component;
};

// True for a handle that is not null and carries the compressor magic.
inline bool JP2_Compress_IsHandle(const JP2_Compressor *handle) {
    return handle != nullptr && handle->magic == JP2_COMPRESSOR_MAGIC;
}

// Asks the handle's allocator for size + 15 bytes; null when that does not fit 32 bits or the
// allocator refuses. Carve from JP2_Memory_Align16 of the result; free the result itself.
void *JP2_Compress_Alloc(JP2_Compressor *handle, uint64_t size);
// Returns a block to the handle's free callback; its status.
int32_t JP2_Compress_Free(JP2_Compressor *handle, void *block);

// Places the row-callback record at a 16-aligned address and stores it in the handle.
int32_t JP2_Callback_InitRecord(JP2_Compressor *handle, uint8_t *address, uint64_t *used);

// Fills the handle's four distortion tables; 0.
int32_t JP2_Rate_BuildDistortionTables(JP2_Compressor *handle);
