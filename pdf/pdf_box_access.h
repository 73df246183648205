// The memory 'jp2c' boxes that hold a PDF page's coded layers and profile: the box functions this
// folder uses, and the piecewise copies built on them.
#pragma once

#include <cstdint>

#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"

struct JPM_Box;

int JPM_Box_Create(JPM_Box **box, JPM_Memory_Context *memory, uint32_t type);
int JPM_Box_Write_Data(JPM_Box *box, JPM_Memory_Context *memory, const JPM_IO_Object *io,
                       uint32_t offset, uint32_t length, uint32_t *count, const void *bytes);
int JPM_Box_Read_Data(JPM_Box *box, JPM_Memory_Context *memory, const JPM_IO_Object *io,
                      uint32_t offset, uint32_t length, uint32_t *count, void *buffer);
int JPM_Box_Get_Data_Length(JPM_Box *box, JPM_Memory_Context *memory, const JPM_IO_Object *io,
                            uint32_t *length);
int JPM_Box_Release(JPM_Box **box, JPM_Memory_Context *memory);

// Box type of every box this folder makes.
constexpr uint32_t kJPM_PDF_Box_Type = 0x6A703263;  // 'jp2c'
// Box data move in pieces of at most this many bytes.
constexpr uint32_t kJPM_PDF_Piece_Size = 1024;

// A new memory box holding a copy of length bytes; *out is cleared first and stays null on
// failure (-72, or the write error).
int JPM_PDF_Box_From_Bytes(JPM_Box **out, JPM_Memory_Context *memory, const uint8_t *bytes,
                           uint32_t length);
// A new memory box holding a copy of the source box's data; *copied receives the bytes copied.
// *out stays null on failure (-72, or the read or write error).
int JPM_PDF_Box_Copy(JPM_Box **out, JPM_Memory_Context *memory, JPM_Box *source, uint32_t *copied);
