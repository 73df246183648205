/*
 * Passes block requests and releases to the caller's callbacks held in the handle, and sets up two
 * of its parts.
 */
#include "jp2/encoder/compressor.h"

#include <cassert>

void *JP2_Compress_Alloc(JP2_Compressor *handle, uint64_t size) {
    if (!handle || !JP2_Memory_Fits32(size)) return nullptr;
    // Without the fit check, 4294967295 + 15 would narrow to 14 bytes.
    return handle->alloc_callback(uint32_t(size + kJP2_AllocSlack), handle->alloc_user);
}

int32_t JP2_Compress_Free(JP2_Compressor *handle, void *block) {
    // Null counts as already released; the callback never sees it.
    if (!handle || !block) return 0;
    return handle->free_callback(block, handle->free_user);
}

int32_t JP2_Callback_InitRecord(JP2_Compressor *handle, uint8_t *address, uint64_t *used) {
    assert(handle && address);
    // Cleared before the null test, which still rejects bad arguments when asserts are compiled
    // out.
    if (used) *used = 0;
    if (!handle || !address) return 0;
    handle->row_callback_record = reinterpret_cast<JP2_RowCallbackRecord *>(address);
    return JP2_Callback_SizeRecord(used);
}

int32_t JP2_Rate_BuildDistortionTables(JP2_Compressor *handle) {
    if (handle) JP2_Tier1_FillDistortionTables(&handle->distortion_tables);
    return 0;
}
