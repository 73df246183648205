/*
 * Forwards the codec's allocations and frees to a memory context; a free leaves the caller's
 * pointer unchanged.
 */
#include "mrc/fax/fax_memory.h"

void *JPM_Memory_Alloc_Callback(uint32_t size, void *context) {
    return JPM_Memory_Alloc(static_cast<JPM_Memory_Context *>(context), size);
}

void JPM_Memory_Free_Callback(void *block, void *context) {
    JPM_Memory_Free(static_cast<JPM_Memory_Context *>(context), &block);
}
