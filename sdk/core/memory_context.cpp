/*
 * Routes allocation and freeing through the callback pair held in a counted context. Growing and
 * zeroed allocation both rest on the plain allocation function, which applies the size limits, and
 * the two adapters at the end give a codec the same route. The context's own record comes from its
 * allocation callback, so the last release must hand it back through its own free callback.
 */
#include "sdk/core/memory_context.h"

#include <cassert>
#include <climits>
#include <cstring>

int JPM_Memory_Create_Context(JPM_Memory_Context **out, JPM_Alloc_Callback alloc, void *alloc_user,
                              JPM_Free_Callback free, void *free_user) {
    assert(out && alloc && free && "callers check the callbacks first");
    if (!out) return 0;
    *out = nullptr;
    if (!alloc || !free) return 0;
    // No context exists yet, so the callback is called directly; its block is not zeroed here,
    // hence every field is assigned below.
    auto *context =
        static_cast<JPM_Memory_Context *>(alloc(int(sizeof(JPM_Memory_Context)), alloc_user));
    if (!context) return JPM_ERR_NO_MEMORY;
    context->alloc_callback = alloc;
    context->alloc_user = alloc_user;
    context->free_callback = free;
    context->free_user = free_user;
    context->ref_count = 1;
    *out = context;
    return 0;
}

int JPM_Memory_AddRef_Context(JPM_Memory_Context *context) {
    if (context) ++context->ref_count;
    return 0;
}

int JPM_Memory_Release_Context(JPM_Memory_Context **context) {
    if (!context || !*context || !(*context)->free_callback) return 0;
    JPM_Memory_Context *self = *context;
    if (--self->ref_count > 0) return 0;
    // The callback and its user value are read before the record goes away.
    JPM_Free_Callback free = self->free_callback;
    void *free_user = self->free_user;
    *context = nullptr;
    return free(self, free_user);
}

void *JPM_Memory_Alloc(JPM_Memory_Context *context, int64_t size) {
    // The range is checked before the narrowing to int, which would otherwise change a large size.
    if (!context || !context->alloc_callback || size <= 0 || size > INT_MAX) return nullptr;
    return context->alloc_callback(int(size), context->alloc_user);
}

void *JPM_Memory_Realloc(JPM_Memory_Context *context, void *old_block, int64_t old_size,
                         int64_t new_size) {
    if (!context || !context->alloc_callback || new_size <= 0 || new_size <= old_size) {
        return nullptr;
    }
    if (old_size < 0 || (old_size > 0 && !old_block)) return nullptr;
    auto *grown = static_cast<uint8_t *>(JPM_Memory_Alloc(context, new_size));
    if (!grown) return nullptr;
    // Growing 10 bytes to 16 copies bytes 0 to 9 and zeroes 10 to 15. The old block is freed only
    // after the copy, and the result of that free is dropped.
    if (old_size > 0) std::memcpy(grown, old_block, size_t(old_size));
    std::memset(grown + old_size, 0, size_t(new_size - old_size));
    if (old_block && context->free_callback) {
        context->free_callback(old_block, context->free_user);
    }
    return grown;
}

int JPM_Memory_Free(JPM_Memory_Context *context, void **block) {
    if (!context || !context->free_callback || !block || !*block) return 0;
    // The caller's pointer is cleared before the callback runs, so it is null even when the
    // callback reports a failure.
    void *raw = *block;
    *block = nullptr;
    return context->free_callback(raw, context->free_user);
}

int64_t JPM_Memory_Round_Up(int64_t n) {
    // Adding 3 and clearing the two low bits takes 5 to 8 and leaves 8 at 8.
    return (n + 3) & ~int64_t(3);
}

void *JPM_Memory_Alloc_Callback(uint32_t size, JP2_Value context) {
    return JPM_Memory_Alloc(reinterpret_cast<JPM_Memory_Context *>(context), size);
}

int32_t JPM_Memory_Free_Callback(void *block, JP2_Value context) {
    // Only this function's copy of the pointer is cleared; the codec's own pointer keeps its
    // value.
    JPM_Memory_Free(reinterpret_cast<JPM_Memory_Context *>(context), &block);
    return 0;
}
