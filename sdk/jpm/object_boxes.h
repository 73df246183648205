// The boxes between the page structure and the coded images: the page collection 'pcol' and
// the object 'objc' with their cached child indexes, the layout object header 'lhdr', and the
// resolution superbox 'res ' with its capture 'resc' and display 'resd' children.
#pragma once

#include <cstdint>

#include "jpm_resolution.h"
#include "sdk/core/external_cache.h"
#include "sdk/jpm/box_tree.h"

constexpr uint32_t JPM_LHDR_SIZE = 19;
constexpr uint32_t JPM_RES_BOX_SIZE = 10;
constexpr int JPM_RES_CAPTURE = 0;  // JPM_Res_Get_Record selectors
constexpr int JPM_RES_DISPLAY = 1;

// The lists hold borrowed box pointers, in one block with the record.
struct JPM_Pcol_Index {
    uint32_t dirty;
    uint32_t capacity;
    JPM_Box *ppcl, *pagt;
    uint32_t uuid_count, uinf_count, xml_count, label_count;
    uint32_t metadata_count;
    JPM_Box **metadata;  // lbl, uinf, uuid and xml children
    uint32_t other_count;
    JPM_Box **others;
    uint32_t visiting;  // set by a page walk while inside the collection; a rebuild clears it
};

struct JPM_Objc_Index {
    uint32_t dirty;
    uint32_t capacity;
    JPM_Box *ohdr, *bclr, *scal, *jp2h;  // the first of each type
    uint32_t uuid_count, uinf_count, xml_count, label_count;
    uint32_t metadata_count;
    JPM_Box **metadata;
    uint32_t other_count;
    JPM_Box **others;  // later ohdr, bclr, scal and jp2h children stand nowhere
};

// Resolution boxes: the check gives JPM_ERR_BAD_RESOLUTION_BOX for a numerator or denominator
// of 0.
int JPM_Res_Check(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
// Fields before a failing read are already filled.
int JPM_Res_Read_Record(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        JPM_Resolution *record);
// Numerators divided by factor (a quotient of 0 is written as 1); factor 0 gives
// JPM_ERR_BAD_VALUE.
int JPM_Res_Write_Record(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         const JPM_Resolution *record, uint32_t factor);
// The capture (0) or display (1) record of a 'res ' box, the default record when it has none;
// another selector gives JPM_ERR_BAD_RESOLUTION_SELECTOR with the defaults in the output.
int JPM_Res_Get_Record(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_Resolution *record, int selector);

// Page collection: JPM_ERR_DUPLICATE_PAGE_TABLE for a second pagt,
// JPM_ERR_DUPLICATE_COLLECTION_LOCATOR for a second ppcl; the check also gives
// JPM_ERR_NO_PAGE_TABLE without pagt and marks the box parsed.
int JPM_Pcol_Index_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Pcol_Index_Reset(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t n);
int JPM_Pcol_Get_Pagt(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **pagt);
int JPM_Pcol_Get_Visiting(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          int *visiting);
int JPM_Pcol_Set_Visiting(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          int visiting);

// Object: the check gives JPM_ERR_NO_OBJECT_HEADER without ohdr and marks the box parsed.
int JPM_Objc_Index_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Objc_Index_Reset(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t n);
int JPM_Objc_Build_Index(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         JPM_Objc_Index *index);
int JPM_Objc_Get_Ohdr(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **ohdr);
int JPM_Objc_Get_Scal(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **scal);
int JPM_Objc_Get_Jp2h(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **jp2h);
// 1 without jp2h or ihdr, else whether the library decodes the ihdr's compression type.
int JPM_Objc_Is_Decodable(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          int *decodable);
// ORs the object's coder bit into the mask set (object types 0, 2) and image set (1, 2).
int JPM_Objc_Get_Coder_Masks(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             int *mask_coders, int *image_coders);
// From the jp2h, else from the bclr, else grey.
int JPM_Objc_Get_Pixel_Type(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *type);

// Layout object header: the check reads all six fields (a box under 19 bytes gives the read
// error).
int JPM_Lhdr_Check(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Lhdr_Get_Offset1(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t *value);
int JPM_Lhdr_Get_Offset2(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t *value);
int JPM_Lhdr_Get_Style(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint8_t *value);
int JPM_Lhdr_Set_Offset1(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t value);
int JPM_Lhdr_Set_Offset2(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t value);
int JPM_Lhdr_Set_Style(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint8_t value);

// Adds 'res ' at index with 'resc' (the capture record over capture_factor) and, when every
// numerator and denominator of the display record is non-zero, 'resd'. Nothing without a
// valid record to store; a capture record with a zero numerator or denominator is
// JPM_ERR_BAD_RESOLUTION_BOX.
int JPM_Box_Add_Resolution(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           JPM_External_Cache *cache, uint32_t index, const JPM_Resolution *capture,
                           const JPM_Resolution *display, uint32_t capture_factor);
// Adds 'lhdr' as child 0 at offset 0,0; nothing unless width and height are both non-zero.
int JPM_Box_Add_Lhdr(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     JPM_External_Cache *cache, uint32_t width, uint32_t height, uint16_t id,
                     uint8_t style);

// Checks of the per-type table.
int JPM_Res_Check_Op(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                     const JPM_IO_Object *read);
int JPM_Pcol_Check_Op(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                      const JPM_IO_Object *read);
int JPM_Objc_Check_Op(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                      const JPM_IO_Object *read);
int JPM_Lhdr_Check_Op(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                      const JPM_IO_Object *read);
