/*
 * Reads, checks and writes resolution and layout header boxes straight through the box byte
 * accessors, and keeps cached child indexes for page collections and objects. An index is built in
 * two steps: a reset lays out the record with empty lists, then a walk over the children fills it
 * and clears dirty. Getters fetch the index through the shared child index helper, handing it
 * these two steps as callbacks, while the parse functions run them directly and then demand the
 * mandatory child. The object queries build on that index, going from objc to jp2h to ihdr for the
 * compression type. Public functions take a null box as nothing to do and return 0 with their
 * outputs untouched.
 */
#include "sdk/jpm/object_boxes.h"

#include <initializer_list>

#include "sdk/core/code_maps.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/child_index.h"
#include "sdk/jpm/image_header_boxes.h"
#include "sdk/jpm/ohdr_box.h"

namespace {

// Resolution box fields.
constexpr uint32_t kVrN = 0, kVrD = 2, kHrN = 4, kHrD = 6, kVrE = 8, kHrE = 9;
// Layout header fields.
constexpr uint32_t kLhdrId = 0, kLhdrHeight = 2, kLhdrWidth = 6, kLhdrOffset1 = 10,
                   kLhdrOffset2 = 14, kLhdrStyle = 18;
// Indexed by selector, so the order must follow JPM_RES_CAPTURE (0) and JPM_RES_DISPLAY (1).
constexpr uint32_t kResSubboxes[] = {JPM_Fourcc("resc"), JPM_Fourcc("resd")};
// Must agree with the two reset functions, which split the list area into exactly these two parts.
constexpr uint32_t kListCount = 2;  // metadata and other lists of both indexes

// Object types as stored in the ohdr; any other value adds to neither coder set.
enum : uint8_t { kObjectMask = 0, kObjectImage = 1, kObjectBoth = 2 };

// The ihdr compression types and the coders they stand for.
struct CoderOfCompression {
    uint8_t compression;
    uint32_t coder;
};
// Compression types without a row leave the coder at JPM_CODER_NONE, and such objects then add
// nothing to the coder sets.
constexpr CoderOfCompression kCoders[] = {{1, JPM_CODER_MH},
                                          {2, JPM_CODER_MR},
                                          {3, JPM_CODER_MMR},
                                          {5, JPM_CODER_JPEG},
                                          {7, JPM_CODER_JPEG2000}};

// A template because the two index records are unrelated types that share these field names.
// Dirty, capacity and the list pointers are not touched.
template <typename R>
void ClearCounts(R *x) {
    x->uuid_count = x->uinf_count = x->xml_count = x->label_count = 0;
    x->metadata_count = x->other_count = 0;
}

// Expects a record fresh from the reset: the counters only go up and a pagt or ppcl already set
// counts as a duplicate, so a second fill of the same record would fail or list children twice.
int FillPcol(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
             JPM_Pcol_Index *x) {
    int rc =
        JPM_Child_Index_Walk(box, context, read, x->capacity, [x](JPM_Box *child, uint32_t type) {
            if (type == JPM_Fourcc("pagt")) {
                if (x->pagt) return JPM_ERR_DUPLICATE_PAGE_TABLE;
                x->pagt = child;
            } else if (type == JPM_Fourcc("ppcl")) {
                // Unlike in an object, where a repeated child is passed over, a second locator or
                // page table makes the whole fill fail.
                if (x->ppcl) return JPM_ERR_DUPLICATE_COLLECTION_LOCATOR;
                x->ppcl = child;
            } else if (!JPM_Child_Index_Count_Metadata(x, child, type)) {
                // Needs no bounds test of its own: each list has a slot for every child counted at
                // the reset, and the walk is given the same capacity.
                x->others[x->other_count++] = child;
            }
            return 0;
        });
    if (rc) return rc;
    // Cleared only after a complete walk, so a fill that failed halfway does not mark its partial
    // index as current.
    x->dirty = 0;
    return 0;
}

// Does not ask for a pagt, so callers can get an index whose pagt is null; only the parse function
// treats that as an error.
int GetPcol(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
            JPM_Pcol_Index **out) {
    return JPM_Child_Index_Get<JPM_Pcol_Index>(
        box, context, read, out,
        [&](uint32_t n) { return JPM_Pcol_Index_Reset(box, context, read, n); },
        [&](JPM_Pcol_Index *x) { return FillPcol(box, context, read, x); });
}

int GetObjc(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
            JPM_Objc_Index **out) {
    return JPM_Child_Index_Get<JPM_Objc_Index>(
        box, context, read, out,
        [&](uint32_t n) { return JPM_Objc_Index_Reset(box, context, read, n); },
        [&](JPM_Objc_Index *x) { return JPM_Objc_Build_Index(box, context, read, x); });
}

// The member pointer picks which child to return, so the three public getters share one path. A
// child the object lacks comes back as null with return code 0, and *out is left alone when the
// index cannot be had.
int ObjcField(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
              JPM_Box *JPM_Objc_Index::*field, JPM_Box **out) {
    if (!box || !out) return 0;
    JPM_Objc_Index *x = nullptr;
    if (int rc = GetObjc(box, context, read, &x)) return rc;
    *out = x->*field;
    return 0;
}

// The ihdr of the object's jp2h, null without either.
int ObjcIhdr(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read, JPM_Box **ihdr) {
    *ihdr = nullptr;
    // Starts as null because a null box makes the getter return 0 without writing its output.
    JPM_Box *jp2h = nullptr;
    if (int rc = JPM_Objc_Get_Jp2h(box, context, read, &jp2h)) return rc;
    if (!jp2h) return 0;
    return JPM_Jp2h_Get_Ihdr(jp2h, context, read, ihdr);
}

int ReadLhdrU32(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read, uint32_t at,
                uint32_t *value) {
    if (!box || !value) return 0;
    return JPM_Box_Read_UInt32(box, context, read, at, value);
}

}  // namespace

// The exponents are stored as single bytes and reinterpreted as signed: a byte of 0xFE becomes -2.
int JPM_Res_Read_Record(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        JPM_Resolution *r) {
    if (!box || !r) return 0;
    if (int rc = JPM_Box_Read_UInt16(box, context, read, kVrN, &r->VR_N)) return rc;
    if (int rc = JPM_Box_Read_UInt16(box, context, read, kVrD, &r->VR_D)) return rc;
    if (int rc = JPM_Box_Read_UInt16(box, context, read, kHrN, &r->HR_N)) return rc;
    if (int rc = JPM_Box_Read_UInt16(box, context, read, kHrD, &r->HR_D)) return rc;
    uint8_t e = 0;
    if (int rc = JPM_Box_Read_UInt8(box, context, read, kVrE, &e)) return rc;
    r->VR_E = int8_t(e);
    if (int rc = JPM_Box_Read_UInt8(box, context, read, kHrE, &e)) return rc;
    r->HR_E = int8_t(e);
    return 0;
}

// Only numerators and denominators are tested; an exponent of 0 is valid and means a factor of 1.
// A read error is returned before any value is judged.
int JPM_Res_Check(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    JPM_Resolution r{};
    if (int rc = JPM_Res_Read_Record(box, context, read, &r)) return rc;
    if (!r.VR_N || !r.VR_D || !r.HR_N || !r.HR_D) return JPM_ERR_BAD_RESOLUTION_BOX;
    return 0;
}

// Dividing only the numerators lowers the resolution by factor while denominators and exponents
// stay as they are. The writes go field by field, so a failure leaves the earlier fields already
// changed.
int JPM_Res_Write_Record(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         const JPM_Resolution *r, uint32_t factor) {
    if (!box || !r) return 0;
    if (factor == 0) return JPM_ERR_BAD_VALUE;
    // Integer division drops the remainder: 301 over 4 gives 75. With 3 over 4 the quotient is 0,
    // which JPM_Res_Check would refuse, so 1 is stored instead.
    auto scaled = [factor](uint16_t n) {
        const uint32_t q = n / factor;
        return uint16_t(q ? q : 1);
    };
    if (int rc = JPM_Box_Write_UInt16(box, context, read, kVrN, scaled(r->VR_N))) return rc;
    if (int rc = JPM_Box_Write_UInt16(box, context, read, kVrD, r->VR_D)) return rc;
    if (int rc = JPM_Box_Write_UInt16(box, context, read, kHrN, scaled(r->HR_N))) return rc;
    if (int rc = JPM_Box_Write_UInt16(box, context, read, kHrD, r->HR_D)) return rc;
    if (int rc = JPM_Box_Write_UInt8(box, context, read, kVrE, uint8_t(r->VR_E))) return rc;
    return JPM_Box_Write_UInt8(box, context, read, kHrE, uint8_t(r->HR_E));
}

int JPM_Res_Get_Record(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_Resolution *r, int selector) {
    if (!box || !r) return 0;
    *r = JPM_Resolution{0, 1, 0, 0, 1, 0};
    // Must stand before the table lookup below, since selector is used as an array index there.
    if (selector != JPM_RES_CAPTURE && selector != JPM_RES_DISPLAY)
        return JPM_ERR_BAD_RESOLUTION_SELECTOR;
    JPM_Box *found = nullptr;
    // The callback offers a slot for the wanted type alone, so children of other types are ignored
    // and found stays null when there is no match.
    const uint32_t wanted = kResSubboxes[selector];
    if (int rc = JPM_Box_Index_First_Children(
            box, context, read, [&](uint32_t type) { return type == wanted ? &found : nullptr; }))
        return rc;
    // A missing sub-box is not an error: the caller gets return code 0 and the defaults set above.
    if (!found) return 0;
    // Reads straight into *r, so a failure partway leaves a mix of read values and defaults.
    return JPM_Res_Read_Record(found, context, read, r);
}

// Record and lists share one block. Both lists get n slots because all children might belong in
// the same one: with 5 children there are 10 slots and others starts at slot 5. The counts start
// at 0, so no slot is read before the fill writes it.
int JPM_Pcol_Index_Reset(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *,
                         uint32_t n) {
    if (!box) return 0;
    void *record = nullptr;
    JPM_Box **lists = nullptr;
    if (int rc = JPM_Child_Index_Block(box, context, int64_t(sizeof(JPM_Pcol_Index)), kListCount, n,
                                       &record, &lists))
        return rc;
    auto *x = static_cast<JPM_Pcol_Index *>(record);
    x->metadata = lists;
    x->others = lists + n;
    x->ppcl = x->pagt = nullptr;
    ClearCounts(x);
    x->visiting = 0;
    return 0;
}

// Doubles as the box check. It rebuilds the index each time it gets past the early return, which
// also resets visiting to 0.
int JPM_Pcol_Index_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(box, context, read, &count)) return rc;
    // A box with no children and no read object passes as it is, without an index and without
    // being marked parsed, so the missing page table is not reported here.
    if (count == 0 && !read) return 0;
    if (int rc = JPM_Pcol_Index_Reset(box, context, read, count)) return rc;
    // The reset hands back no pointer; the new record is picked up from the box, where it is
    // attached.
    auto *x = static_cast<JPM_Pcol_Index *>(box->contents);
    if (int rc = FillPcol(box, context, read, x)) return rc;
    if (!x->pagt) return JPM_ERR_NO_PAGE_TABLE;
    // Comes last, so a box that failed any step is not marked as parsed here.
    return JPM_Box_Set_Parsed(box, 1);
}

int JPM_Pcol_Get_Pagt(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **pagt) {
    if (!box || !pagt) return 0;
    JPM_Pcol_Index *x = nullptr;
    if (int rc = GetPcol(box, context, read, &x)) return rc;
    *pagt = x->pagt;
    return 0;
}

int JPM_Pcol_Get_Visiting(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          int *visiting) {
    if (!box || !visiting) return 0;
    JPM_Pcol_Index *x = nullptr;
    if (int rc = GetPcol(box, context, read, &x)) return rc;
    *visiting = int(x->visiting);
    return 0;
}

// Any non-zero argument is stored as 1. The flag lives in the index record and not in the file
// data, so setting it may first have to build the index.
int JPM_Pcol_Set_Visiting(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          int visiting) {
    if (!box) return 0;
    JPM_Pcol_Index *x = nullptr;
    if (int rc = GetPcol(box, context, read, &x)) return rc;
    x->visiting = visiting ? 1 : 0;
    return 0;
}

// Same layout as for the page collection: one block, two lists of n slots, with others starting n
// slots after metadata.
int JPM_Objc_Index_Reset(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *,
                         uint32_t n) {
    if (!box) return 0;
    void *record = nullptr;
    JPM_Box **lists = nullptr;
    if (int rc = JPM_Child_Index_Block(box, context, int64_t(sizeof(JPM_Objc_Index)), kListCount, n,
                                       &record, &lists))
        return rc;
    auto *x = static_cast<JPM_Objc_Index *>(record);
    x->metadata = lists;
    x->others = lists + n;
    x->ohdr = x->bclr = x->scal = x->jp2h = nullptr;
    ClearCounts(x);
    return 0;
}

// Needs a freshly reset record, because counts are added to and a child pointer already set is
// kept. Used both by the parse function and as the fill step of the getters.
int JPM_Objc_Build_Index(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         JPM_Objc_Index *x) {
    if (!box || !x) return 0;
    int rc =
        JPM_Child_Index_Walk(box, context, read, x->capacity, [x](JPM_Box *child, uint32_t type) {
            JPM_Box **first = type == JPM_Fourcc("ohdr")   ? &x->ohdr
                              : type == JPM_Fourcc("bclr") ? &x->bclr
                              : type == JPM_Fourcc("scal") ? &x->scal
                              : type == JPM_Fourcc("jp2h") ? &x->jp2h
                                                           : nullptr;
            // A repeated ohdr, bclr, scal or jp2h takes this branch too and is dropped, so it does
            // not end up in others.
            if (first) {
                if (!*first) *first = child;
            } else if (!JPM_Child_Index_Count_Metadata(x, child, type)) {
                x->others[x->other_count++] = child;
            }
            return 0;
        });
    if (rc) return rc;
    x->dirty = 0;
    return 0;
}

// Follows the same steps as the page collection parse, with ohdr as the mandatory child. The
// getters skip that demand and may return a null ohdr.
int JPM_Objc_Index_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(box, context, read, &count)) return rc;
    // An empty box without a read object is accepted before the ohdr test and stays unparsed.
    if (count == 0 && !read) return 0;
    if (int rc = JPM_Objc_Index_Reset(box, context, read, count)) return rc;
    auto *x = static_cast<JPM_Objc_Index *>(box->contents);
    if (int rc = JPM_Objc_Build_Index(box, context, read, x)) return rc;
    if (!x->ohdr) return JPM_ERR_NO_OBJECT_HEADER;
    return JPM_Box_Set_Parsed(box, 1);
}

int JPM_Objc_Get_Ohdr(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **ohdr) {
    return ObjcField(box, context, read, &JPM_Objc_Index::ohdr, ohdr);
}
int JPM_Objc_Get_Scal(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **scal) {
    return ObjcField(box, context, read, &JPM_Objc_Index::scal, scal);
}
int JPM_Objc_Get_Jp2h(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **jp2h) {
    return ObjcField(box, context, read, &JPM_Objc_Index::jp2h, jp2h);
}

// The compression type is consulted only when an ihdr exists, so the 0 that c starts with is never
// mapped. On an error *decodable keeps its old value.
int JPM_Objc_Is_Decodable(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          int *decodable) {
    if (!box || !decodable) return 0;
    JPM_Box *ihdr = nullptr;
    if (int rc = ObjcIhdr(box, context, read, &ihdr)) return rc;
    uint8_t c = 0;
    if (ihdr)
        if (int rc = JPM_Ihdr_Get_Compression(ihdr, context, read, &c)) return rc;
    *decodable = ihdr ? JPM_Map_Is_Decodable_Compression(c) : 1;
    return 0;
}

// Both sets are added to and not cleared, so a caller can pass the same two variables for object
// after object but must set them to a start value first. An object without ihdr, with an unlisted
// compression type or without ohdr leaves them as they were.
int JPM_Objc_Get_Coder_Masks(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             int *mask_coders, int *image_coders) {
    if (!box || !mask_coders || !image_coders) return 0;
    JPM_Box *ihdr = nullptr;
    if (int rc = ObjcIhdr(box, context, read, &ihdr)) return rc;
    if (!ihdr) return 0;
    uint8_t c = 0;
    if (int rc = JPM_Ihdr_Get_Compression(ihdr, context, read, &c)) return rc;
    uint32_t coder = JPM_CODER_NONE;
    for (const auto &row : kCoders)
        if (row.compression == c) coder = row.coder;
    if (coder == JPM_CODER_NONE) return 0;
    JPM_Box *ohdr = nullptr;
    if (int rc = JPM_Objc_Get_Ohdr(box, context, read, &ohdr)) return rc;
    uint8_t type = kObjectMask;
    if (int rc = JPM_Ohdr_Get_Type(ohdr, context, read, &type)) return rc;
    if (!ohdr) return 0;
    // Type 2 passes both tests: with compression 5 the JPEG coder goes through both maps and is
    // merged into both sets.
    if (type == kObjectMask || type == kObjectBoth)
        *mask_coders = int(uint32_t(*mask_coders) | JPM_Map_Mask_Coder_Bit(coder));
    if (type == kObjectImage || type == kObjectBoth)
        *image_coders = int(uint32_t(*image_coders) | JPM_Map_Image_Coder_Bit(coder));
    return 0;
}

// A jp2h takes precedence even when a bclr is present as well. The result goes through a local, so
// *type changes only on success.
int JPM_Objc_Get_Pixel_Type(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *type) {
    if (!box || !type) return 0;
    JPM_Objc_Index *x = nullptr;
    if (int rc = GetObjc(box, context, read, &x)) return rc;
    int t = JPM_COLOR_GREY;
    if (x->jp2h) {
        if (int rc = JPM_Jp2h_Get_Pixel_Type(x->jp2h, context, read, &t)) return rc;
    } else if (x->bclr) {
        if (int rc = JPM_Bclr_Get_Pixel_Type(x->bclr, context, read, &t)) return rc;
    }
    *type = t;
    return 0;
}

// The values are read and thrown away; only success of the reads matters. Style is the single byte
// at offset 18, so reading it needs the full 19 bytes.
int JPM_Lhdr_Check(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    uint16_t id = 0;
    uint32_t v = 0;
    uint8_t style = 0;
    if (int rc = JPM_Box_Read_UInt16(box, context, read, kLhdrId, &id)) return rc;
    for (uint32_t at : {kLhdrHeight, kLhdrWidth, kLhdrOffset1, kLhdrOffset2})
        if (int rc = JPM_Box_Read_UInt32(box, context, read, at, &v)) return rc;
    return JPM_Box_Read_UInt8(box, context, read, kLhdrStyle, &style);
}

int JPM_Lhdr_Get_Offset1(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t *value) {
    return ReadLhdrU32(box, context, read, kLhdrOffset1, value);
}
int JPM_Lhdr_Get_Offset2(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t *value) {
    return ReadLhdrU32(box, context, read, kLhdrOffset2, value);
}
int JPM_Lhdr_Get_Style(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint8_t *value) {
    if (!box || !value) return 0;
    return JPM_Box_Read_UInt8(box, context, read, kLhdrStyle, value);
}
int JPM_Lhdr_Set_Offset1(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t value) {
    if (!box) return 0;
    return JPM_Box_Write_UInt32(box, context, read, kLhdrOffset1, value);
}
int JPM_Lhdr_Set_Offset2(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t value) {
    if (!box) return 0;
    return JPM_Box_Write_UInt32(box, context, read, kLhdrOffset2, value);
}
int JPM_Lhdr_Set_Style(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint8_t value) {
    if (!box) return 0;
    return JPM_Box_Write_UInt8(box, context, read, kLhdrStyle, value);
}

// All arguments are judged before the first child is added, so a refused call leaves the parent
// unchanged. A later write or add error does not remove the boxes added up to then.
int JPM_Box_Add_Resolution(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           JPM_External_Cache *cache, uint32_t index, const JPM_Resolution *capture,
                           const JPM_Resolution *display, uint32_t capture_factor) {
    if (!parent) return 0;
    const bool with_display =
        display && display->VR_N && display->VR_D && display->HR_N && display->HR_D;
    // A 'res ' box without children would be refused by no check but says nothing either.
    if (!capture && !with_display) return 0;
    // A bad capture record fails the call even if the display record is good, whereas an
    // incomplete display record is just left out.
    if (capture && (!capture->VR_N || !capture->VR_D || !capture->HR_N || !capture->HR_D))
        return JPM_ERR_BAD_RESOLUTION_BOX;
    // JPM_Res_Write_Record refuses 0 as well, but by then 'res ' and 'resc' would already be in
    // the tree.
    if (capture && capture_factor == 0) return JPM_ERR_BAD_VALUE;
    JPM_Box *res = nullptr, *box = nullptr;
    if (int rc = JPM_Box_Add_Child(parent, context, read, cache, index, JPM_Fourcc("res "), &res))
        return rc;
    // Next free position inside 'res ': 'resd' becomes child 1 after a 'resc', or child 0 when
    // there is no capture record.
    uint32_t at = 0;
    if (capture) {
        if (int rc = JPM_Box_Add_Child(res, context, read, cache, at++, JPM_Fourcc("resc"), &box))
            return rc;
        if (int rc = JPM_Res_Write_Record(box, context, read, capture, capture_factor)) return rc;
    }
    if (!with_display) return 0;
    if (int rc = JPM_Box_Add_Child(res, context, read, cache, at, JPM_Fourcc("resd"), &box))
        return rc;
    // Factor 1 stores the display record unscaled; capture_factor applies to the capture record
    // alone.
    return JPM_Res_Write_Record(box, context, read, display, 1);
}

// The parameters come as width, height, but the box stores height first, at offset 2, and width at
// offset 6. The writes run in field order and together fill 2 + 4 * 4 + 1 = 19 bytes.
int JPM_Box_Add_Lhdr(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     JPM_External_Cache *cache, uint32_t width, uint32_t height, uint16_t id,
                     uint8_t style) {
    if (!lobj || !width || !height) return 0;
    JPM_Box *box = nullptr;
    if (int rc = JPM_Box_Add_Child(lobj, context, read, cache, 0, JPM_Fourcc("lhdr"), &box))
        return rc;
    if (int rc = JPM_Box_Write_UInt16(box, context, read, kLhdrId, id)) return rc;
    if (int rc = JPM_Box_Write_UInt32(box, context, read, kLhdrHeight, height)) return rc;
    if (int rc = JPM_Box_Write_UInt32(box, context, read, kLhdrWidth, width)) return rc;
    if (int rc = JPM_Lhdr_Set_Offset1(box, context, read, 0)) return rc;
    if (int rc = JPM_Lhdr_Set_Offset2(box, context, read, 0)) return rc;
    return JPM_Lhdr_Set_Style(box, context, read, style);
}

// The four functions from here on adapt the checks to the common signature with a file argument,
// which none of them uses.
int JPM_Res_Check_Op(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                     const JPM_IO_Object *read) {
    return JPM_Res_Check(box, context, read);
}
// More than a test: success normally leaves the child index built and the box marked parsed.
int JPM_Pcol_Check_Op(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                      const JPM_IO_Object *read) {
    return JPM_Pcol_Index_Parse(box, context, read);
}
int JPM_Objc_Check_Op(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                      const JPM_IO_Object *read) {
    return JPM_Objc_Index_Parse(box, context, read);
}
int JPM_Lhdr_Check_Op(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                      const JPM_IO_Object *read) {
    return JPM_Lhdr_Check(box, context, read);
}
