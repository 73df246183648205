// The page compressor handle: the caller's memory context, the read callback handed on to JPM
// documents, an optional external cache and the page settings.
#pragma once

#include <cstdint>

#include "jpm_compress.h"
#include "mrc/compress_settings.h"
#include "sdk/core/external_cache.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"

// "comp" as a big-endian 32-bit value.
constexpr uint32_t JPM_COMPRESSOR_TAG = 0x636F6D70u;

struct JPM_Compressor {
    uint32_t tag;  // JPM_COMPRESSOR_TAG while the handle lives
    JPM_Memory_Context *context;
    JPM_IO_Callback read_callback;  // may be null
    void *read_user;
    JPM_IO_Object *cache_write;  // external cache objects, null when none
    JPM_IO_Object *cache_read;
    JPM_External_Cache *cache;
    JPM_Compress_Settings *settings;
};

// The handle when it is a live compressor, else null.
JPM_Compressor *JPM_Compressor_From_Handle(JPM_Compressor *handle);
