// The fax codec's allocation callbacks over a memory context: the context is the user value.
// Both the page compressor's fax coder (encoder) and the fax object decoder take these, so the
// core does not need to know the fax codec's callback shapes.
#pragma once

#include <cstdint>

#include "mrc/fax/fax_codes.h"
#include "sdk/core/memory_context.h"

// JPM_Memory_Alloc through the context; null for a null context or a size of 0.
void *JPM_Memory_Alloc_Callback(uint32_t size, void *context);
// JPM_Memory_Free through the context. The codec's free shape has no result, so a failing free
// callback of the context goes unseen here; the block is given back to it either way.
void JPM_Memory_Free_Callback(void *block, void *context);

// The fax decoder's free callback is the same adapter.
inline constexpr JPM_Fax_Free_Callback JPM_Decode_Fax_Free = JPM_Memory_Free_Callback;
