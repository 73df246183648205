// 'ohdr', the object header of a layout object's object: its type, whether it has a
// codestream, the offsets of the shown part, and the codestream box (reference slot 0).
#pragma once

#include <cstdint>

#include "sdk/jpm/box_tree.h"

constexpr uint32_t JPM_OHDR_SIZE = 24;
constexpr uint32_t JPM_OHDR_SIZE_WITHOUT_LOCATOR = 10;

struct JPM_Ohdr_Contents {
    int dirty;              // 1 when the record must be written back
    uint8_t object_type;    // 0 mask, 1 image, 2 both
    uint8_t no_codestream;  // 1: no codestream; the locator is then 14 zero bytes
    uint32_t offset1;       // vertical offset of the shown part
    uint32_t offset2;       // horizontal offset of the shown part
};

// Data of 24 bytes, or of 10 (an object without codestream); other lengths give
// JPM_ERR_BAD_BOX_LENGTH.
int JPM_Ohdr_Get_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_Ohdr_Contents **out);
int JPM_Ohdr_Check(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                   const JPM_IO_Object *read);
int JPM_Ohdr_Resolve(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                     const JPM_IO_Object *read);
int JPM_Ohdr_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Ohdr_Update_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Ohdr_Get_Type(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t *value);
int JPM_Ohdr_Get_Flag(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t *value);
int JPM_Ohdr_Get_Offset1(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t *value);
int JPM_Ohdr_Get_Offset2(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t *value);
// The box in slot 0, null when there is no slot.
int JPM_Ohdr_Get_Codestream(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **codestream);
int JPM_Ohdr_Set_Type(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t value);
int JPM_Ohdr_Set_Flag(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t value);
int JPM_Ohdr_Set_Offset1(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t value);
int JPM_Ohdr_Set_Offset2(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t value);
// Stores the codestream in slot 0 (made when missing) and clears the no-codestream flag.
int JPM_Ohdr_Set_Codestream(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box *codestream);
// Adds an ohdr at index of objc with the object type, flag 0, offsets 0 and the codestream;
// on failure nothing is left behind.
int JPM_Box_Add_Ohdr(JPM_Box *objc, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     JPM_External_Cache *cache, uint32_t index, uint8_t object_type,
                     JPM_Box *codestream);
