// 'ppcl', the page collection locator of a page or collection: the 'pcol' whose page table
// lists it (reference slot 0) and the position of its entry in that table.
#pragma once

#include <cstdint>

#include "sdk/jpm/box_tree.h"

constexpr uint32_t JPM_PPCL_SIZE = 18;

struct JPM_Ppcl_Contents {
    int dirty;  // 1 when the record must be written back
    uint32_t table_index;
};

int JPM_Ppcl_Get_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_Ppcl_Contents **out);
int JPM_Ppcl_Check(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                   const JPM_IO_Object *read);
int JPM_Ppcl_Resolve(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                     const JPM_IO_Object *read);
int JPM_Ppcl_Register(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                      const JPM_IO_Object *read);
int JPM_Ppcl_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Ppcl_Update_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Ppcl_Set_Value(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t table_index);
int JPM_Ppcl_Set_Target(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        JPM_Box *pcol);
