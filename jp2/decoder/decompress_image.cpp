// The exported whole-image decode: one pass per tile, in tile order, each followed by the
// tile's rows through the caller's output callback.
#include "jp2/decoder/decompressor.h"
#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/output_rows.h"
#include "jp2/decoder/tile_decoder.h"
#include "jp2/decoder/tile_passes.h"
#include "jp2_decompress.h"

namespace {

// A tile no tile-part names is decoded too: its samples are those of empty code-blocks.
int32_t DecodeTile(JP2_Decompressor *decoder, uint32_t, const uint32_t *record, void *) {
    const int32_t rc = JP2_Decompress_ReadyTile(decoder, *record);
    return rc != 0 ? rc : JP2_Decode_Tile(decoder, *record);
}

}  // namespace

extern "C" {

JPM_EXPORT int32_t JP2_Decompress_Image(JP2_Decompressor *handle) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    JP2_Decompressor *d = handle;
    if (!d->input || !d->image || !d->defaults) return JP2_ERR_BAD_HANDLE;
    if (!d->output->callback || !d->params->work_row) return JP2_ERR_NULL_POINTER;
    int32_t rc = d->input->enabled ? JP2_InputCache_ReadAll(d) : 0;
    if (rc != 0) return rc;
    if ((rc = JP2_Output_AllocRows(d)) != 0) return rc;
    rc = JP2_Decompress_TilePasses(d, true, DecodeTile, nullptr);
    const int32_t freed = JP2_Output_FreeRows(d);
    return rc != 0 ? rc : freed;
}

}  // extern "C"
