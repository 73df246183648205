// Lifetime, cache and settings entry points of the page compressor handle.
#include "mrc/compressor.h"

#include "sdk/core/int_math.h"

// Apart from JPM_Compress_Start, the entry points here test the handle this way, or through the
// const twin below, before they read any other field.
JPM_Compressor *JPM_Compressor_From_Handle(JPM_Compressor *handle) {
    return handle && handle->tag == JPM_COMPRESSOR_TAG ? handle : nullptr;
}

namespace {

// The same test for a const handle, so that reading a property needs no cast.
const JPM_Compressor *Live(const JPM_Compressor *handle) {
    return handle && handle->tag == JPM_COMPRESSOR_TAG ? handle : nullptr;
}

}  // namespace

// Builds the context first, then the handle and its settings from that context. The caller's
// handle is cleared early and filled only at the end, so it is null after a failure past the first
// check.
int32_t JPM_Compress_Start(JPM_Compressor **handle, JPM_Alloc_Callback alloc, void *alloc_user,
                           JPM_Free_Callback free_callback, void *free_user, JPM_IO_Callback read,
                           void *read_user) {
    if (!handle) return JPM_ERR_BAD_HANDLE;
    *handle = nullptr;
    // Both memory callbacks are required before anything is allocated; the read callback is stored
    // as given and may be null.
    if (!alloc) return JPM_ERR_NO_ALLOC_CALLBACK;
    if (!free_callback) return JPM_ERR_NO_FREE_CALLBACK;
    JPM_Memory_Context *context = nullptr;
    // Failure is recognised by the context still being null, not by the call's result.
    JPM_Memory_Create_Context(&context, alloc, alloc_user, free_callback, free_user);
    if (!context) return JPM_ERR_NO_MEMORY;
    auto *compressor = JPM_Memory_New<JPM_Compressor>(context);
    JPM_Compress_Settings *settings = nullptr;
    // The settings are tried only when the handle exists, and their creation leaves nothing behind
    // on failure, so this branch has just the handle and the context to undo. The context goes
    // last because the handle is freed through it.
    if (!compressor || JPM_Compress_Settings_Create(&settings, context) != 0) {
        JPM_Memory_Free(context, &compressor);
        JPM_Memory_Release_Context(&context);
        return JPM_ERR_NO_MEMORY;
    }
    // Nothing can fail from here on, so the tag marks a handle that is about to be complete.
    compressor->tag = JPM_COMPRESSOR_TAG;
    compressor->context = context;
    compressor->read_callback = read;
    compressor->read_user = read_user;
    compressor->settings = settings;
    *handle = compressor;
    return 0;
}

// The three new objects are made first, so that a failure leaves the cache in force; each old
// object is released just before its successor takes its place.
int32_t JPM_Compress_Use_External_Cache(JPM_Compressor *handle, JPM_IO_Callback write,
                                        void *write_user, JPM_IO_Callback read, void *read_user) {
    JPM_Compressor *compressor = JPM_Compressor_From_Handle(handle);
    if (!compressor) return JPM_ERR_BAD_HANDLE;
    if (!write) return JPM_ERR_NO_WRITE_CALLBACK;
    if (!read) return JPM_ERR_NO_READ_CALLBACK;
    JPM_Memory_Context *context = compressor->context;
    JPM_IO_Object *read_io = nullptr, *write_io = nullptr;
    JPM_External_Cache *cache = nullptr;
    // Each step runs only if the one before produced its object, so a null cache at the end stands
    // for a failure at any of the three.
    JPM_IO_Create_Read_Object(&read_io, context, read, read_user);
    if (read_io) JPM_IO_Create_Write_Object(&write_io, context, write, write_user);
    if (write_io) JPM_Cache_Create(&cache, context, read_io, write_io, 0);
    if (!cache) {
        // Either object may still be null here, depending on which step failed.
        JPM_IO_Release_Object(&write_io, context);
        JPM_IO_Release_Object(&read_io, context);
        return JPM_ERR_NO_MEMORY;
    }
    int first = 0;
    // The old cache was built on the old read and write objects, so it is released before them.
    first = JPM_First_Error(first, JPM_Cache_Release(&compressor->cache, context));
    compressor->cache = cache;
    first = JPM_First_Error(first, JPM_IO_Release_Object(&compressor->cache_read, context));
    compressor->cache_read = read_io;
    first = JPM_First_Error(first, JPM_IO_Release_Object(&compressor->cache_write, context));
    compressor->cache_write = write_io;
    // The new cache is in use even when this is not 0; the result then reports a failed release of
    // an old object.
    return first;
}

int32_t JPM_Compress_Set_Property(JPM_Compressor *handle, int32_t id, uint32_t value) {
    JPM_Compressor *compressor = JPM_Compressor_From_Handle(handle);
    if (!compressor) return JPM_ERR_BAD_HANDLE;
    return JPM_Compress_Settings_Set(compressor->settings, id, value);
}

int32_t JPM_Compress_Get_Property(const JPM_Compressor *handle, int32_t id, int32_t *value) {
    const JPM_Compressor *compressor = Live(handle);
    if (!compressor) return JPM_ERR_BAD_HANDLE;
    return JPM_Compress_Settings_Get(compressor->settings, id, value);
}

int32_t JPM_Compress_Set_Resolution(JPM_Compressor *handle, const JPM_Resolution *resolution,
                                    int32_t selector) {
    JPM_Compressor *compressor = JPM_Compressor_From_Handle(handle);
    if (!compressor) return JPM_ERR_BAD_HANDLE;
    return JPM_Compress_Settings_Set_Resolution(compressor->settings, resolution, selector);
}

int32_t JPM_Compress_Set_ICC(JPM_Compressor *handle, const uint8_t *profile, uint32_t length) {
    JPM_Compressor *compressor = JPM_Compressor_From_Handle(handle);
    if (!compressor) return JPM_ERR_BAD_HANDLE;
    return JPM_Compress_Settings_Set_ICC(compressor->settings, profile, length);
}

// Every release runs even after one has failed, so that nothing is left behind; the first
// failure is the result.
int32_t JPM_Compress_End(JPM_Compressor **handle) {
    if (!handle) return JPM_ERR_BAD_HANDLE;
    // A second call with the same variable finds the null written below and returns
    // JPM_ERR_BAD_HANDLE.
    JPM_Compressor *compressor = JPM_Compressor_From_Handle(*handle);
    if (!compressor) return JPM_ERR_BAD_HANDLE;
    // Copied out because the frees after the handle is gone still need it.
    JPM_Memory_Context *context = compressor->context;
    int first = 0;
    // The cache goes before the two I/O objects it was created over, the same order as when it is
    // replaced.
    first = JPM_First_Error(first, JPM_Cache_Release(&compressor->cache, context));
    first = JPM_First_Error(first, JPM_IO_Release_Object(&compressor->cache_read, context));
    first = JPM_First_Error(first, JPM_IO_Release_Object(&compressor->cache_write, context));
    first = JPM_First_Error(first, JPM_Compress_Settings_Free(&compressor->settings));
    // Cleared while the record still exists, so that it no longer carries the mark of a live
    // handle when its memory is given back.
    compressor->tag = 0;
    // This frees through the local pointer, so the caller's variable has to be cleared separately.
    first = JPM_First_Error(first, JPM_Memory_Free(context, &compressor));
    *handle = nullptr;
    // Must come last, as every release above goes through this context.
    first = JPM_First_Error(first, JPM_Memory_Release_Context(&context));
    return first;
}
