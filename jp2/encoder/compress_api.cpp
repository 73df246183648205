// The exported compressor functions: handle life cycle, properties through the property
// table, and the entry points of the image pipeline.
#include "jp2/encoder/box_writer.h"
#include "jp2/encoder/compressor.h"
#include "jp2/encoder/handle_layout.h"
#include "jp2/encoder/image_pipeline.h"
#include "jp2/encoder/param_setup.h"
#include "jp2/encoder/property_table.h"
#include "jp2_compress.h"

namespace {

constexpr int32_t kMaxComponents = 16384;
constexpr int32_t kAll = -1;

// Turns anything that is not a valid handle into null, so that each exported function can refuse
// it before reading a field.
JP2_Compressor *Live(JP2_Compressor *h) {
    return JP2_Compress_IsHandle(h) ? h : nullptr;
}

// A negative index fails here, so kAll passes only where the caller tests for it first, as the
// setter does and the getter does not.
bool IsIndex(int32_t index, uint32_t count) {
    return index >= 0 && uint32_t(index) < count;
}

// The checks after the indexes, in the order that decides which code a bad call gets: a single
// tile, the kind of property, its value, a single component, then the setter's own rules.
int32_t SetByRow(JP2_Compressor *h, const JP2_PropRow &row, JP2_Value value, int32_t tile,
                 int32_t component) {
    // This comes before the kind of property is looked at: a read-only property set for tile 0
    // gives JP2_ERR_NOT_PER_TILE, not JP2_ERR_READ_ONLY.
    if (row.set != JP2_SetScope::kTileComponent && tile != kAll) return JP2_ERR_NOT_PER_TILE;
    switch (row.set) {
        case JP2_SetScope::kConfirm:
            // Such a property cannot be changed, but setting it to the value it already has counts
            // as success.
            return value == row.member.read(h, 0, 0) ? 0 : JP2_ERR_VALUE;
        case JP2_SetScope::kReadOnly:
            return JP2_ERR_READ_ONLY;
        case JP2_SetScope::kDecoderOnly:
            return JP2_ERR_DECODER_ONLY;
        case JP2_SetScope::kUnknown:
            return JP2_ERR_PROPERTY;
        default:
            break;
    }
    const int32_t rc = row.check ? row.check(row, value) : 0;
    if (rc != 0) return rc;
    if (row.set == JP2_SetScope::kHandle && component != kAll) return JP2_ERR_NOT_PER_COMPONENT;
    return row.member.write(h, value, tile, component);
}

}  // namespace

int32_t JP2_Compress_SetProp(JP2_Compressor *handle, int32_t id, JP2_Value value, int32_t tile,
                             int32_t component) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    // Once the image has started its records are fixed: the grid, the tree and the write buffer
    // in the workspace were built from them.
    if (h->image->image_written || h->workspace) return 0;
    // Indexes are checked only while the records are still open. After the start of the image a
    // call has already returned 0 without storing anything, even with a bad index.
    if (component != kAll && !IsIndex(component, h->image->Csiz)) return JP2_ERR_COMPONENT_INDEX;
    if (tile != kAll && !IsIndex(tile, h->image->tile_count)) return JP2_ERR_TILE_INDEX;
    return SetByRow(h, JP2_Prop_Find(id), value, tile, component);
}

int32_t JP2_Compress_GetProp(JP2_Compressor *handle, int32_t id, JP2_Value *value, int32_t tile,
                             int32_t component) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    if (!value) return JP2_ERR_NULL_POINTER;
    *value = 0;
    const JP2_PropRow &row = JP2_Prop_Find(id);
    if (row.get == JP2_GetScope::kDecoderOnly) return JP2_ERR_DECODER_ONLY;
    // Properties of the whole handle ignore the tile and component arguments.
    if (row.get == JP2_GetScope::kHandle) {
        *value = row.member.read(h, 0, 0);
        return 0;
    }
    if (!IsIndex(component, h->image->Csiz)) return JP2_ERR_COMPONENT_INDEX;
    // For a property kept per component the tile argument is neither checked nor used, and the
    // reader is given tile 0.
    const bool tiled = row.get == JP2_GetScope::kTileComponent;
    if (tiled && !IsIndex(tile, h->image->tile_count)) return JP2_ERR_TILE_INDEX;
    // A row without a reader is noticed only after the indexes, so a bad component index is
    // reported first.
    if (!row.member.read) return JP2_ERR_PROPERTY;
    *value = row.member.read(h, tiled ? uint32_t(tile) : 0, uint32_t(component));
    return 0;
}

int32_t JP2_Compress_Start(JP2_Compressor **handle, JP2_AllocCallback alloc, JP2_Value alloc_user,
                           JP2_FreeCallback free_fn, JP2_Value free_user, int32_t components) {
    if (!handle) return JP2_ERR_NULL_POINTER;
    *handle = nullptr;
    // The caller's pointer is already null at this point, so a refused count leaves no stale
    // handle behind.
    if (components <= 0 || components > kMaxComponents) return JP2_ERR_COMPONENT_COUNT;
    return JP2_Compress_CreateHandle(alloc, alloc_user, free_fn, free_user, uint32_t(components),
                                     handle);
}

int32_t JP2_Compress_End(JP2_Compressor *handle) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    // Buffered output has to be flushed before the workspace that holds the write buffer is
    // released. A failed flush does not stop the clean-up; its code is returned once everything is
    // freed.
    const int32_t rc = h->stream->buffer ? JP2_Stream_Flush(h->stream) : 0;
    JP2_Compress_Free(h, h->icc_block);
    JP2_Compress_ReleaseWorkspace(h);
    JP2_Params_ReleaseTileTables(h);
    JP2_Box_ReleaseDeferred(h);
    JP2_Compress_Free(h, h->channel_defs_block);
    JP2_Compress_Free(h, h->palette_block);
    // The magic is cleared while the record may still be written. The block goes last because the
    // releases above, and this call itself, take the callback and its user value from h.
    h->magic = 0;
    h->free_callback(h->block, h->free_user);
    return rc;
}

int32_t JP2_Compress_Image(JP2_Compressor *handle) {
    JP2_Compressor *h = Live(handle);
    // Here and in the line functions below only the handle is checked, and the pipeline's result
    // is passed on unchanged.
    return h ? JP2_Compress_RunImage(h) : JP2_ERR_BAD_HANDLE;
}

int32_t JP2_Compress_BeginLines(JP2_Compressor *handle) {
    JP2_Compressor *h = Live(handle);
    return h ? JP2_Compress_RunBeginLines(h) : JP2_ERR_BAD_HANDLE;
}

int32_t JP2_Compress_PushLine(JP2_Compressor *handle, const void *row, int32_t component,
                              uint32_t y) {
    JP2_Compressor *h = Live(handle);
    return h ? JP2_Compress_RunPushLine(h, row, component, y) : JP2_ERR_BAD_HANDLE;
}

int32_t JP2_Compress_FinishLines(JP2_Compressor *handle) {
    JP2_Compressor *h = Live(handle);
    return h ? JP2_Compress_RunFinishLines(h) : JP2_ERR_BAD_HANDLE;
}
