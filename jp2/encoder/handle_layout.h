// Laying out the compressor handle: one block holding the head, the row-callback record, the
// coding parameters, the image record and the output stream. It sits above both the handle
// record (compressor.h) and the parameter set-up (param_setup.h), whose pieces it places, so
// neither of those needs the other.
#pragma once

#include <cstdint>

#include "jp2_codec.h"

// The size of the handle block for n components, alignment slack included.
int32_t JP2_Compress_SizeHandle(uint64_t *total, uint32_t n);
// Lays the handle out in a zeroed block of `size` bytes: head, row-callback record, parameters,
// image and stream, each 16-aligned; writes the magic and builds the distortion tables. The
// callbacks are not yet set. *handle receives the head.
int32_t JP2_Compress_InitHandle(void *block, uint64_t size, uint32_t n, JP2_Compressor **handle);
// The memory part of starting a compressor: sizes, allocates (directly through alloc), zeroes
// and lays out the handle and stores the callbacks and user values. Null callbacks select the
// C-heap defaults with null user values. Returns 0 or JP2_ERR_NO_MEMORY; *handle is null on
// failure.
int32_t JP2_Compress_CreateHandle(JP2_AllocCallback alloc, JP2_Value alloc_user,
                                  JP2_FreeCallback free_fn, JP2_Value free_user, uint32_t n,
                                  JP2_Compressor **handle);
