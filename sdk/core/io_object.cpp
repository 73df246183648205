/*
 * Wraps a caller's transfer callback and its user value in a counted record, and passes transfers
 * through one function that bounds the reported byte count. Creation starts the count at 1, and
 * the release that brings it to 0 frees the record through the context given to that call. The
 * integer reader builds on the same transfer function.
 */
#include "sdk/core/io_object.h"

#include <cassert>

#include "sdk/core/big_endian.h"

int JPM_IO_Create_Read_Object(JPM_IO_Object **out, JPM_Memory_Context *context,
                              JPM_IO_Callback callback, void *user) {
    assert(out && callback && "callers check the callback first");
    if (!out) return 0;
    *out = nullptr;
    if (!callback) return 0;
    JPM_IO_Object *object = JPM_Memory_New<JPM_IO_Object>(context);
    if (!object) return JPM_ERR_NO_MEMORY;
    object->callback = callback;
    object->user = user;
    object->ref_count = 1;
    *out = object;
    return 0;
}

int JPM_IO_Create_Write_Object(JPM_IO_Object **out, JPM_Memory_Context *context,
                               JPM_IO_Callback callback, void *user) {
    // Both directions share one record, so only the callback itself decides whether bytes are read
    // or written.
    return JPM_IO_Create_Read_Object(out, context, callback, user);
}

int JPM_IO_AddRef_Object(JPM_IO_Object *object) {
    if (object) ++object->ref_count;
    return 0;
}

int JPM_IO_Release_Object(JPM_IO_Object **object, JPM_Memory_Context *context) {
    if (!object || !*object) return 0;
    if (--(*object)->ref_count > 0) return 0;
    return JPM_Memory_Free(context, object);
}

int JPM_IO_Transfer(const JPM_IO_Object *object, void *buffer, uint32_t offset, uint32_t size,
                    const JPM_Data_Stream *stream) {
    if (!object || !object->callback) return 0;
    int moved =
        object->callback(buffer, offset, size, JPM_Stream_Get_Location_Name(stream), object->user);
    if (moved < 0) return 0;
    // Negative results are gone by now, so the cast keeps the value: 12 reported for a size of 8
    // becomes 8.
    if (uint32_t(moved) > size) return int(size);
    return moved;
}

int JPM_IO_Read_UInt32(const JPM_IO_Object *object, uint32_t *value, uint32_t offset,
                       const JPM_Data_Stream *stream) {
    uint8_t bytes[4];
    // The bytes land in a local array first, so a short read of 3 never reaches *value.
    if (JPM_IO_Transfer(object, bytes, offset, 4, stream) != 4) return 0;
    if (value) *value = JPM_BE_Get32(bytes);
    return 4;
}
