// The contents of a page box: its header 'phdr' (whose first ten bytes the layout object
// header shares, so the height and width accessors serve both), the cached index of a page's
// children with the page properties, pixel type, resolution, stored size and coder sets, and
// the cached index of a layout object's children with its pixel type, native size and
// thumbnail flag.
#pragma once

#include <cstdint>

#include "jpm_resolution.h"
#include "sdk/jpm/box_tree.h"
#include "sdk/jpm/child_index.h"

constexpr uint32_t JPM_PHDR_SIZE = 14;

// The lists hold borrowed box pointers, in one block with the record.
struct JPM_Page_Index {
    uint32_t dirty;
    uint32_t capacity;
    JPM_Box *phdr, *ppcl;
    JPM_Box *resolution;   // the first 'res '
    JPM_Box *base_colour;  // the first 'bclr'
    uint32_t lobj_count;
    JPM_Box **lobjs;
    uint32_t uuid_count;  // IPTC ones included
    uint32_t uinf_count, xml_count, ipr_count, iptc_count, label_count;
    uint32_t metadata_count;
    JPM_Box **metadata;  // lbl, jp2i, uinf, uuid and xml children
    uint32_t other_count;
    JPM_Box **others;
};

struct JPM_Lobj_Index {
    uint32_t dirty;
    uint32_t capacity;
    uint32_t object_count;  // 0, 1 or 2
    JPM_Box *lhdr;          // the first
    JPM_Box *objects[2];    // the first two objc children
    uint32_t uuid_count, uinf_count, xml_count, label_count;
    uint32_t metadata_count;
    JPM_Box **metadata;  // lbl, uinf, uuid and xml children
    uint32_t other_count;
    JPM_Box **others;  // a third and later objc and any jp2i among them
};

// Page header. The check gives JPM_ERR_BAD_PAGE_HEADER for a height or width of 0 and the read
// error for a box under 14 bytes.
int JPM_Phdr_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
// Adds k quarter turns to the orientation (a stored 0 counts as 1); k above 3 is
// JPM_ERR_BAD_VALUE.
int JPM_Phdr_Rotate(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                    uint32_t k);
int JPM_Phdr_Get_Height(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t *value);
int JPM_Phdr_Get_Width(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t *value);
int JPM_Phdr_Get_Orientation(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint16_t *value);
int JPM_Phdr_Get_Color(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint16_t *value);
int JPM_Phdr_Set_Object_Count(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                              uint16_t value);
int JPM_Phdr_Set_Height(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t value);
int JPM_Phdr_Set_Width(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t value);
int JPM_Phdr_Set_Orientation(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint16_t value);
int JPM_Phdr_Set_Color(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint16_t value);
// Page properties 10, 11 (displayed width and height), 100 (object count) and 104 (quarter
// turns); other ids leave *value untouched.
int JPM_Phdr_Get_Property(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          uint32_t property, uint32_t *value);

// Page index: JPM_ERR_DUPLICATE_PAGE_HEADER for a second phdr, JPM_ERR_DUPLICATE_PAGE_LOCATOR
// for a second ppcl, on every rebuild.
int JPM_Page_Index_Reset(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t n);
int JPM_Page_Index_Fill(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        JPM_Page_Index *index);
int JPM_Page_Index_Get(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_Page_Index **index);
int JPM_Page_Index_Get_Phdr(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box);
int JPM_Page_Index_Get_Ppcl(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box);
int JPM_Page_Index_Get_Bclr(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box);
int JPM_Page_Index_Get_Lobj_Count(JPM_Box *page, JPM_Memory_Context *context,
                                  const JPM_IO_Object *read, uint32_t *count);
// JPM_ERR_BAD_INDEX when i is not below the count.
int JPM_Page_Index_Get_Lobj(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t i, JPM_Box **box);

// The n-th metadata box of a JPM_META_* kind among the page's children (see
// JPM_Metadata_Find).
int JPM_Page_Find_Metadata(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           int32_t kind, uint32_t n, JPM_Metadata_Search how, JPM_Box **box);

// Grey, or the first other type of its layout objects (bitonal counts as grey); sRGB and Lab
// together are JPM_ERR_COLOR_MIX.
int JPM_Page_Get_Pixel_Type(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *type);
// The capture (0) or display (1) resolution; the default record without 'res ',
// JPM_ERR_BAD_RESOLUTION_SELECTOR for another selector when there is one.
int JPM_Page_Get_Resolution(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Resolution *record, int selector);
// Adds to *total the stored size of the box and its subtree: 8 per header, the data of every
// leaf and the data of the codestream each ohdr with a codestream references. Summed in 64
// bits.
int JPM_Page_Get_Stored_Size(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint64_t *total);
// ORs in the coder sets of every object of the page; the sets are not cleared first.
int JPM_Page_Get_Coder_Masks(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             int *mask_coders, int *image_coders);
// Page properties 12 (pixel type), 13 (bits), 105 (stored size; JPM_ERR_VALUE_TOO_LARGE above
// 2^32 - 1) and 120 to 124 (label, xml, uuid, IPR and IPTC counts); other ids leave *value
// untouched.
int JPM_Page_Get_Property(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          uint32_t property, uint32_t *value);

// Layout-object index. The parse gives JPM_ERR_NO_LAYOUT_HEADER without lhdr and marks the box
// parsed.
int JPM_Lobj_Index_Parse(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Lobj_Index_Reset(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t n);
int JPM_Lobj_Index_Fill(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        JPM_Lobj_Index *index);
int JPM_Lobj_Index_Get_Lhdr(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box);
int JPM_Lobj_Index_Get_Object_Count(JPM_Box *lobj, JPM_Memory_Context *context,
                                    const JPM_IO_Object *read, uint32_t *count);
// JPM_ERR_BAD_INDEX when i is not below the count.
int JPM_Lobj_Index_Get_Object(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                              uint32_t i, JPM_Box **box);
int JPM_Lobj_Get_Pixel_Type(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *type);
// Does nothing unless both sets are given.
int JPM_Lobj_Get_Coder_Masks(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             int *mask_coders, int *image_coders);
// The largest size at which one of its objects is stored: the lhdr size times s1 / s0 and
// s3 / s2 of each considered object's scal, in 64 bits. JPM_ERR_BAD_SCALE for a zero s0 or s2
// or a size above 2^31 - 1, JPM_ERR_BAD_INDEX for a style whose objects are missing; 0 x 0 for a
// style above 3.
int JPM_Lobj_Get_Native_Size(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint32_t *width, uint32_t *height);
// Page property 101: 1 when the lhdr identifier is 0 (the page's thumbnail), else 0.
int JPM_Lobj_Get_Thumbnail_Flag(JPM_Box *lobj, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, uint32_t property, uint32_t *value);

// Checks of the per-type table.
int JPM_Phdr_Check_Op(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                      const JPM_IO_Object *read);
int JPM_Lobj_Check_Op(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                      const JPM_IO_Object *read);
