/*
 * Sizes, allocates and fills the single memory block that holds a compressor handle and its parts.
 * JP2_Compress_CreateHandle gets the total from JP2_Compress_SizeHandle, allocates and zeroes the
 * block, and has JP2_Compress_InitHandle place the parts one after another. The sizing and the
 * placement must agree on the parts and on n, because the placement moves forward by the size each
 * part reports. The callbacks are stored last, once the layout has succeeded.
 */
#include "jp2/encoder/handle_layout.h"

#include <cassert>
#include <cstring>

#include "jp2/common/codec_memory.h"
#include "jp2/common/coding_tree.h"
#include "jp2/encoder/compressor.h"
#include "jp2/encoder/output_stream.h"
#include "jp2/encoder/param_setup.h"

int32_t JP2_Compress_SizeHandle(uint64_t *total, uint32_t n) {
    assert(total);
    if (!total) return 0;
    uint64_t record = 0, params = 0, image = 0, stream = 0;
    JP2_Callback_SizeRecord(&record);
    JP2_Params_Size(&params, n);
    JP2_Image_Size(&image, n);
    JP2_Stream_Size(&stream);
    *total =
        JP2_Round16(sizeof(JP2_Compressor)) + record + params + image + stream + kJP2_AllocSlack;
    return 0;
}

int32_t JP2_Compress_InitHandle(void *block, uint64_t size, uint32_t n, JP2_Compressor **handle) {
    assert(block && handle);
    if (handle) *handle = nullptr;
    if (!block || !handle) return 0;
    uint64_t needed = 0;
    JP2_Compress_SizeHandle(&needed, n);
    if (size < needed) return JP2_ERR_INTERNAL;
    // Aligning may skip some bytes, which kJP2_AllocSlack allows for; h->block keeps the address
    // as allocated.
    uint8_t *p = JP2_Memory_Align16(block);
    auto *h = reinterpret_cast<JP2_Compressor *>(p);
    h->block = block;
    p += JP2_Round16(sizeof(JP2_Compressor));
    uint64_t used = 0;
    JP2_Callback_InitRecord(h, p, &used);
    p += used;
    JP2_Params_Init(h, p, &used, n);
    p += used;
    JP2_Image_Init(p, &used, n, &h->image);
    p += used;
    JP2_Stream_Init(h, p, &used);
    h->magic = JP2_COMPRESSOR_MAGIC;
    JP2_Rate_BuildDistortionTables(h);
    *handle = h;
    return 0;
}

int32_t JP2_Compress_CreateHandle(JP2_AllocCallback alloc, JP2_Value alloc_user,
                                  JP2_FreeCallback free_fn, JP2_Value free_user, uint32_t n,
                                  JP2_Compressor **handle) {
    assert(handle);
    if (!handle) return 0;
    *handle = nullptr;
    if (!alloc) {
        alloc = JP2_Memory_DefaultAlloc;
        alloc_user = 0;
    }
    if (!free_fn) {
        free_fn = JP2_Memory_DefaultFree;
        free_user = 0;
    }
    uint64_t total = 0;
    JP2_Compress_SizeHandle(&total, n);
    // The allocation callback takes a 32-bit size, so a larger total would be cut short by the
    // cast.
    if (total > UINT32_MAX) return JP2_ERR_NO_MEMORY;
    void *block = alloc(uint32_t(total), alloc_user);
    if (!block) return JP2_ERR_NO_MEMORY;
    std::memset(block, 0, total);
    JP2_Compressor *h = nullptr;
    int32_t rc = JP2_Compress_InitHandle(block, total, n, &h);
    if (rc != 0) {
        // The handle holds no callbacks yet, so the block is released directly through free_fn.
        free_fn(block, free_user);
        return rc;
    }
    h->alloc_callback = alloc;
    h->alloc_user = alloc_user;
    h->free_callback = free_fn;
    h->free_user = free_user;
    *handle = h;
    return 0;
}
