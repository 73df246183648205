// 'dtbl', the data-reference table: the other files that locators may point into, as 'url '
// entries numbered from 1.
#pragma once

#include <cstdint>

#include "sdk/jpm/box_tree.h"
#include "sdk/jpm/dtbl_entries.h"

struct JPM_Dtbl_Contents {
    int dirty;  // 1 when the record must be written back
    JPM_Dtbl_Entry_List *entries;
};

// Each entry must be a 'url ' box ending inside the table (JPM_ERR_BOX_OVERRUN,
// JPM_ERR_BOX_TOO_LARGE, JPM_ERR_BAD_BOX_LENGTH); a location text is held only once its last
// byte was read.
int JPM_Dtbl_Get_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_Dtbl_Contents **out);
int JPM_Dtbl_Get_Contents_Checked(JPM_Box *box, JPM_Memory_Context *context,
                                  const JPM_IO_Object *read, JPM_Dtbl_Entry_List **entries);
int JPM_Dtbl_Check(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                   const JPM_IO_Object *read);
int JPM_Dtbl_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
// A new entry named by a copy of the stream's location; the caller's stream gets its index.
int JPM_Dtbl_Add_Location(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_Data_Stream *stream);
// Appends the stream itself (the table takes it over) when it has a location.
int JPM_Dtbl_Add_Entry(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_Data_Stream *stream);
// Frees the entry list of the box's record (the box release calls it).
int JPM_Dtbl_Release(JPM_Box *box, JPM_Memory_Context *context);
