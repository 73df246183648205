// The exported whole-image decode: one packet pass over every tile-part, then tile after tile
// through the caller's output callback.
#include "jp2/decoder/decompressor.h"
#include "jp2/decoder/output_rows.h"
#include "jp2/decoder/packet_reader.h"
#include "jp2/decoder/reduce_setup.h"
#include "jp2/decoder/tile_decoder.h"
#include "jp2_decompress.h"

extern "C" {

JPM_EXPORT int32_t JP2_Decompress_Image(JP2_Decompressor *handle) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    JP2_Decompressor *d = handle;
    if (!d->input || !d->image || !d->image->tiles) return JP2_ERR_BAD_HANDLE;
    if (!d->output->callback || !d->params->work_row) return JP2_ERR_NULL_POINTER;
    int32_t rc = JP2_Decompress_ResetPackets(d);
    if (rc == 0 && d->input->enabled) rc = JP2_InputCache_ReadAll(d);
    if (rc != 0) return rc;
    if ((rc = JP2_Output_AllocRows(d)) != 0) return rc;
    // Tiles whose tile-parts are all lost keep every level too.
    for (uint32_t t = 0; t < d->image->tile_count; ++t) JP2_Decode_SetupReduce(d, t);
    rc = JP2_Decompress_PacketPass(d);
    for (uint32_t t = 0; t < d->image->tile_count && rc == 0; ++t) rc = JP2_Decode_Tile(d, t);
    const int32_t freed = JP2_Output_FreeRows(d);
    return rc != 0 ? rc : freed;
}

}  // extern "C"
