// The memory context: the caller's allocation and free callbacks, through which every SDK
// allocation goes, and the adapters that hand a context to the coders as a callback pair.
#pragma once

#include <cstdint>

#include "jp2_codec.h"
#include "jpm_codes.h"

// Reference-counted. The record itself lives in a block of its own callbacks, which give it back
// when the count drops to 0; from then on nothing may be allocated through it.
struct JPM_Memory_Context {
    JPM_Alloc_Callback alloc_callback;
    void *alloc_user;
    JPM_Free_Callback free_callback;
    void *free_user;
    int ref_count;  // 1 at creation
};

// *out is cleared first. Callers report JPM_ERR_NO_ALLOC_CALLBACK or JPM_ERR_NO_FREE_CALLBACK
// before they get here, so a null out, alloc or free is a caller's bug: a debug check stops on
// it, and otherwise nothing is made and 0 comes back.
int JPM_Memory_Create_Context(JPM_Memory_Context **out, JPM_Alloc_Callback alloc, void *alloc_user,
                              JPM_Free_Callback free, void *free_user);
int JPM_Memory_AddRef_Context(JPM_Memory_Context *context);
// At a count of 0 frees the context, clears *context and returns the free callback's result.
int JPM_Memory_Release_Context(JPM_Memory_Context **context);

// Sizes are 64-bit: null for a size of 0 or less, and for one above INT_MAX, which the int
// of the allocation callback cannot carry (the callback is then not called).
void *JPM_Memory_Alloc(JPM_Memory_Context *context, int64_t size);
// Grows a block to new_size: the old bytes are copied, the rest zeroed, the old block freed.
// Null without effect when new_size is not above old_size or cannot be allocated; the old
// block is then still allocated and unchanged. From a null block it gives a zeroed block.
void *JPM_Memory_Realloc(JPM_Memory_Context *context, void *old_block, int64_t old_size,
                         int64_t new_size);
// Frees *block and clears it; returns the free callback's result (0 when there is nothing).
int JPM_Memory_Free(JPM_Memory_Context *context, void **block);
// n rounded up to a multiple of 4: where records with trailing arrays place each piece.
int64_t JPM_Memory_Round_Up(int64_t n);

// The JPEG 2000 codec's allocation callbacks over a context, which is the user value. The free
// adapter always returns 0. The fax codec's shapes live with that codec (mrc/fax/fax_memory.h).
void *JPM_Memory_Alloc_Callback(uint32_t size, JP2_Value context);
int32_t JPM_Memory_Free_Callback(void *block, JP2_Value context);

// Typed forms of the above for records and arrays inside the library.
template <typename T>
inline int JPM_Memory_Free(JPM_Memory_Context *context, T **block) {
    if (!block) return 0;
    void *raw = *block;
    int result = JPM_Memory_Free(context, &raw);
    *block = static_cast<T *>(raw);
    return result;
}

// A zeroed block of size bytes, or null.
inline void *JPM_Memory_Alloc_Zeroed(JPM_Memory_Context *context, int64_t size) {
    return JPM_Memory_Realloc(context, nullptr, 0, size);
}

// A zeroed record of type T, or null.
template <typename T>
inline T *JPM_Memory_New(JPM_Memory_Context *context) {
    return static_cast<T *>(JPM_Memory_Alloc_Zeroed(context, int64_t(sizeof(T))));
}

// Grows *array from old_count to new_count entries with the new ones zeroed. The byte size is
// computed in 64 bits; on failure the array is left as it was and JPM_ERR_NO_MEMORY
// is returned.
template <typename T>
inline int JPM_Memory_Grow_Array(JPM_Memory_Context *context, T **array, uint64_t old_count,
                                 uint64_t new_count) {
    if (new_count <= old_count) return 0;
    if (new_count > uint64_t(INT64_MAX) / sizeof(T)) return JPM_ERR_NO_MEMORY;
    void *grown = JPM_Memory_Realloc(context, *array, int64_t(old_count * sizeof(T)),
                                     int64_t(new_count * sizeof(T)));
    if (!grown) return JPM_ERR_NO_MEMORY;
    *array = static_cast<T *>(grown);
    return 0;
}
