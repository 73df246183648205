// The memory 'jp2c' boxes that hold a PDF page's coded layers and profile: piecewise copies
// into new boxes.
#pragma once

#include <cstdint>

#include "sdk/core/memory_context.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/box_tree.h"

// Box type of every box this folder makes.
constexpr uint32_t kJPM_PDF_Box_Type = 0x6A703263;  // 'jp2c'
// Box data move in pieces of at most this many bytes.
constexpr uint32_t kJPM_PDF_Piece_Size = 1024;

// A new memory box holding a copy of length bytes; *out is cleared first and stays null on
// failure (JPM_ERR_NO_MEMORY, or the write error).
int JPM_PDF_Box_From_Bytes(JPM_Box **out, JPM_Memory_Context *memory, const uint8_t *bytes,
                           uint32_t length);
// A new memory box holding a copy of the source box's data; *copied receives the bytes copied.
// *out stays null on failure (JPM_ERR_NO_MEMORY, or the read or write error).
int JPM_PDF_Box_Copy(JPM_Box **out, JPM_Memory_Context *memory, JPM_Box *source, uint32_t *copied);
