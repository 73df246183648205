// 'ftyp', the file type: brand, minor version and compatibility list, cached in one block
// that holds the record and the list behind it.
#pragma once

#include <cstdint>

#include "sdk/jpm/box_tree.h"

struct JPM_Ftyp_Contents {
    uint32_t dirty;  // 1 when the record must be written back
    uint32_t brand;
    uint32_t minor_version;
    uint32_t *list;  // the entries behind the record, in the same block
    uint32_t count;
    uint32_t capacity;
};

// The cached record, parsed on first use; a data length neither 0 nor 8 + 4n yields no record
// (0 with *out null). A failed read frees the record, so the next call reads again. A new box
// without data reads as brand "jpm ", minor version 0, list "jpm ", dirty.
int JPM_Ftyp_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                   JPM_Ftyp_Contents **out);
// Room for n entries, count n; a new block keeps no field of the old one (JPM_ERR_NO_MEMORY).
int JPM_Ftyp_Reserve(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     uint32_t n);
int JPM_Ftyp_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
// JPM_ERR_BOX_OVERRUN without a record, JPM_ERR_NOT_JPM when "jpm " is neither brand nor listed;
// else marks the box parsed.
int JPM_Ftyp_Validate(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Ftyp_Check(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                   const JPM_IO_Object *read);
int JPM_Ftyp_Set_Brand(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t code);
int JPM_Ftyp_Set_Minor_Version(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                               uint32_t value);
// Replaces the list with codes[0 .. n - 1]; JPM_ERR_BOX_OVERRUN on a box that yields no record.
int JPM_Ftyp_Set_Compatibility(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                               uint32_t n, const uint32_t *codes);
// Document property 76: the brand bits of brand and list; 0 without a record.
int JPM_Ftyp_Get_Brand_Mask(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t property, int *value);
