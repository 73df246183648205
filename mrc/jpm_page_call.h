// The one-page JPM document of a compressed page.
#pragma once

#include "jpm_compress.h"
#include "sdk/core/external_cache.h"
#include "sdk/core/io_object.h"
#include "sdk/jpm/file_layer.h"

// A document over the page's file, which it takes over on success (on failure the caller still
// owns the file). It holds a reference to the memory context and to the cache and its two
// callback objects (those given), makes a read object over the read callback when there is one,
// and a navigator on page 0. JPM_ERR_NO_MEMORY, or the navigator's code; *out cleared on failure.
int JPM_Document_Create_For_Page(JPM_Document **out, JPM_Memory_Context *context, JPM_File *file,
                                 JPM_External_Cache *cache, JPM_IO_Object *cache_read,
                                 JPM_IO_Object *cache_write, JPM_IO_Callback read, void *read_user);
