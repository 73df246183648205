// Callback objects: the caller's positioned read or write callback with its user value. Every
// byte that the SDK reads or writes goes through JPM_IO_Transfer.
#pragma once

#include <cstdint>

#include "jpm_codes.h"
#include "sdk/core/data_source.h"
#include "sdk/core/memory_context.h"

// One record type for read and for write callbacks; reference-counted.
struct JPM_IO_Object {
    JPM_IO_Callback callback;
    void *user;
    int ref_count;  // 1 at creation
};

// *out is cleared first. Callers report JPM_ERR_NO_READ_CALLBACK or JPM_ERR_NO_WRITE_CALLBACK
// before they get here, so a null out or callback is a caller's bug: a debug check stops on it,
// and otherwise nothing is made and 0 comes back.
int JPM_IO_Create_Read_Object(JPM_IO_Object **out, JPM_Memory_Context *context,
                              JPM_IO_Callback callback, void *user);
int JPM_IO_Create_Write_Object(JPM_IO_Object **out, JPM_Memory_Context *context,
                               JPM_IO_Callback callback, void *user);
int JPM_IO_AddRef_Object(JPM_IO_Object *object);
// At a count of 0 frees the record, clears *object and returns the free result.
int JPM_IO_Release_Object(JPM_IO_Object **object, JPM_Memory_Context *context);

// Moves size bytes at offset of the stream's file (null stream: the document's own file or the
// cache store) and returns the bytes moved, 0 to size: a negative callback result counts as
// nothing moved and one above size as size, so no caller can take an error for a transfer.
int JPM_IO_Transfer(const JPM_IO_Object *object, void *buffer, uint32_t offset, uint32_t size,
                    const JPM_Data_Stream *stream);
// Reads a big-endian u32 at offset: returns 4 and stores it when all 4 bytes arrive, else
// returns 0 and leaves *value untouched (callers report JPM_ERR_READ_FAILED).
int JPM_IO_Read_UInt32(const JPM_IO_Object *object, uint32_t *value, uint32_t offset,
                       const JPM_Data_Stream *stream);
