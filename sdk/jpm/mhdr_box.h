// 'mhdr', the compound image header: page count, two flag bytes, the place of the primary page
// collection (held in memory as reference slot 0), the coder sets of the file's mask and image
// objects as variable-length integers, and the IPR flag as the last byte.
#pragma once

#include <cstdint>

#include "sdk/jpm/box_tree.h"

constexpr uint32_t JPM_MHDR_MIN_SIZE = 21;  // both coder sets one byte long
constexpr uint32_t JPM_VLI_MAX_BYTES = 4;   // a written coder set keeps bits 0 to 27

struct JPM_Mhdr_Contents {
    uint32_t dirty;  // 1 when the record must be written back
    uint32_t page_count;
    uint8_t fixed_byte;      // offset 4
    uint8_t self_contained;  // offset 5
    uint32_t mask_coders;
    uint32_t image_coders;
    uint8_t ipr;
};

// The cached record, parsed on first use (JPM_ERR_NO_MEMORY, JPM_ERR_BAD_BOX_LENGTH, read
// errors); a failed parse attaches nothing. A new box without data starts from all zeros, dirty.
int JPM_Mhdr_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                   JPM_Mhdr_Contents **out);
int JPM_Mhdr_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
// Writes value as 1 to 4 bytes, least significant group first, at *position, which advances.
int JPM_Mhdr_Write_VLI(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t *position, uint32_t value);
int JPM_Mhdr_Resolve_Locator(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                             const JPM_IO_Object *read);
int JPM_Mhdr_Update_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
// The parse-time check: JPM_ERR_NO_PAGE_COLLECTION when slot 0 holds no page collection.
int JPM_Mhdr_Check_Reference(JPM_Box *box);
int JPM_Mhdr_Check(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                   const JPM_IO_Object *read);
int JPM_Mhdr_Get_Page_Collection(JPM_Box *box, JPM_Memory_Context *context,
                                 const JPM_IO_Object *read, JPM_Box **pcol);
int JPM_Mhdr_Set_Page_Collection(JPM_Box *box, JPM_Memory_Context *context,
                                 const JPM_IO_Object *read, JPM_Box *pcol);
int JPM_Mhdr_Get_Page_Count(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t *value);
int JPM_Mhdr_Set_Page_Count(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t value);
// The page count after pages were added or deleted: the file now holds `count` pages. A
// declared 0 (no count given) stays 0.
int JPM_Mhdr_Declare_Pages(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           uint32_t count);
int JPM_Mhdr_Set_Fixed_Byte(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint8_t value);
int JPM_Mhdr_Set_Self_Contained(JPM_Box *box, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, uint8_t value);
int JPM_Mhdr_Get_Mask_Coders(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint32_t *value);
int JPM_Mhdr_Set_Mask_Coders(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint32_t value);
int JPM_Mhdr_Get_Image_Coders(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                              uint32_t *value);
int JPM_Mhdr_Set_Image_Coders(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                              uint32_t value);
int JPM_Mhdr_Set_IPR(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     uint8_t value);
// Document properties 71 to 75; another id leaves *value untouched.
int JPM_Mhdr_Get_Property(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          uint32_t property, int *value);
