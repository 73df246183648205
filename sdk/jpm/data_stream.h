// Location entries and data streams: a 'url ' entry of a data-reference table, and that entry
// seen as a source of bytes for the boxes of the file it names. The records live in
// sdk/core/data_source.h; their creation and release live here, beside the entry lists.
#pragma once

#include <cstdint>

#include "sdk/core/data_source.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"

// Version 0, flags 0, the name when one is given (JPM_ERR_NO_MEMORY, nothing left behind).
int JPM_Url_Create(JPM_Url_Record **out, JPM_Memory_Context *context, const char *name);
int JPM_Url_Free(JPM_Url_Record **url, JPM_Memory_Context *context);
int JPM_Url_Set_Name(JPM_Url_Record *url, JPM_Memory_Context *context, const char *name);
// The FullBox word of a 'url ' box: version in the high byte, flags in the low 24 bits.
int JPM_Url_Set_Version_Flags(JPM_Url_Record *url, JPM_Memory_Context *context, uint32_t word);
uint32_t JPM_Url_Get_Flags(const JPM_Url_Record *url);
uint32_t JPM_Url_Get_Name_Length(const JPM_Url_Record *url);

// A stream over url (which it then owns), no reference table, reference index 0
// (JPM_ERR_NO_MEMORY).
int JPM_Stream_Create(JPM_Data_Stream **out, JPM_Memory_Context *context, JPM_Url_Record *url);
// Frees the location, then the reference table (whose streams it borrows), then the record; a
// failing free ends it.
int JPM_Stream_Free(JPM_Data_Stream **stream, JPM_Memory_Context *context);
int JPM_Stream_Set_Reference_Index(JPM_Data_Stream *stream, uint16_t index);
int JPM_Stream_Get_Reference_Index(const JPM_Data_Stream *stream, uint16_t *index);
// The reference table, or JPM_ERR_NO_STREAM with *table cleared when none is attached. The
// table borrows its streams from the document (file_layer.h).
int JPM_Stream_Get_Reference_Table(JPM_Data_Stream *stream, JPM_Memory_Context *context,
                                   const JPM_IO_Object *read, JPM_Dtbl_Entry_List **table);
