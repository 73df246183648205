/*
 * Reads and writes the header fields of pages and layout objects, indexes their child boxes, and
 * derives values such as pixel type, native size and stored size. Header fields are accessed
 * straight in the box data, with no cached record. Child lookups go through an index: a Reset
 * function lays out empty lists, and a Fill function sorts the children into them in one walk.
 * Page values such as pixel type and coder masks are gathered from the layout objects, which
 * gather them from their 'objc' boxes, and an error further down ends the work and is returned.
 */
#include "sdk/jpm/page_boxes.h"

#include <initializer_list>

#include "sdk/jpm/box_access.h"
#include "sdk/jpm/child_index.h"
#include "sdk/jpm/object_boxes.h"
#include "sdk/jpm/ohdr_box.h"

namespace {

// Byte offsets in 'phdr': a 16-bit count, 32-bit height and width, then 16-bit orientation and
// colour. The first three are also used on 'lhdr', which has a 16-bit id, a height and a width in
// the same places.
constexpr uint32_t kObjectCountAt = 0, kHeightAt = 2, kWidthAt = 6, kOrientationAt = 10,
                   kColorAt = 12;
constexpr uint32_t kLhdrStyleAt = 18;
constexpr uint32_t kQuarterTurns = 4;
// Child lists per index: metadata, others and lobjs for a page, metadata and others for a layout
// object. The Reset functions split their block by hand, so these counts must match the lists they
// set up there.
constexpr uint32_t kPageLists = 3, kLobjLists = 2;
constexpr uint32_t kMaxObjects = 2;
// 2^31 - 1, so a side that passes this limit also fits a signed 32-bit integer.
constexpr uint64_t kMaxNativeSide = 0x7FFFFFFF;
constexpr int kBitsBitonal = 1, kBitsOther = 8;

// Stored orientations count from 1, one more than the number of quarter turns.
enum : uint16_t { kAsStored = 1, kOneTurn = 2, kTwoTurns = 3, kThreeTurns = 4 };
// For the native size, style 0 looks at two objects and styles 1 to 3 at the first alone; from 4
// on the size is 0 by 0.
enum : uint8_t { kStyleSeparate = 0, kFirstUnknownStyle = 4 };

// Property numbers passed in by callers, so the values must stay as they are.
// JPM_Phdr_Get_Property answers 10, 11, 100 and 104, JPM_Lobj_Get_Thumbnail_Flag answers 101, and
// JPM_Page_Get_Property the rest.
enum : uint32_t {
    kDisplayedWidth = 10,
    kDisplayedHeight = 11,
    kPixelType = 12,
    kBitsPerSample = 13,
    kObjectCount = 100,
    kThumbnail = 101,
    kTurns = 104,
    kStoredSize = 105,
    kLabelCount = 120,
    kXmlCount = 121,
    kUuidCount = 122,
    kIprCount = 123,
    kIptcCount = 124,
};

// The type of value decides the access: two bytes for a 16-bit type, otherwise four. With a null
// box nothing is read and the result is 0, so callers preset their variable to what a missing
// header should mean.
template <typename T>
int ReadField(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read, uint32_t at,
              T *value) {
    if (!box || !value) return 0;
    if constexpr (sizeof(T) == 2)
        return JPM_Box_Read_UInt16(box, context, read, at, value);
    else
        return JPM_Box_Read_UInt32(box, context, read, at, value);
}

// The type of value also decides how many bytes are written. A 32-bit argument for a 16-bit field
// would run into the field behind it, so JPM_Phdr_Rotate casts its result to uint16_t.
template <typename T>
int WriteField(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read, uint32_t at,
               T value) {
    if (!box) return 0;
    if constexpr (sizeof(T) == 2)
        return JPM_Box_Write_UInt16(box, context, read, at, value);
    else
        return JPM_Box_Write_UInt32(box, context, read, at, value);
}

bool Sideways(uint16_t orientation) {
    return orientation == kOneTurn || orientation == kThreeTurns;
}

// One step of the pixel-type fold over objects or layout objects.
int FoldPixelType(int *r, int t) {
    // Bitonal counts as grey, so bitonal parts alone fold to grey.
    if (t == JPM_COLOR_BITONAL) t = JPM_COLOR_GREY;
    if ((t == JPM_COLOR_LAB && *r == JPM_COLOR_SRGB) ||
        (*r == JPM_COLOR_LAB && t == JPM_COLOR_SRGB))
        return JPM_ERR_COLOR_MIX;
    // Grey gives way to the next type, and a type other than grey stays once taken: grey, sRGB,
    // grey folds to sRGB, while sRGB followed by Lab has already failed above.
    if (*r == JPM_COLOR_GREY) *r = t;
    return 0;
}

// A second 'phdr' or 'ppcl' is an error, while a second 'res ' or 'bclr' is left out of the index
// and the first one counts. Metadata types break out of the switch to the shared append at the
// end; the other cases return at once. A child enters at most one list, so lists of n entries are
// enough for n children.
int ClassifyPageChild(JPM_Page_Index *x, JPM_Box *child, uint32_t type, JPM_Memory_Context *context,
                      const JPM_IO_Object *read) {
    switch (type) {
        case JPM_Fourcc("phdr"):
            if (x->phdr) return JPM_ERR_DUPLICATE_PAGE_HEADER;
            x->phdr = child;
            return 0;
        case JPM_Fourcc("ppcl"):
            if (x->ppcl) return JPM_ERR_DUPLICATE_PAGE_LOCATOR;
            x->ppcl = child;
            return 0;
        case JPM_Fourcc("res "):
            if (!x->resolution) x->resolution = child;
            return 0;
        case JPM_Fourcc("bclr"):
            if (!x->base_colour) x->base_colour = child;
            return 0;
        case JPM_Fourcc("lobj"):
            x->lobjs[x->lobj_count++] = child;
            return 0;
        case JPM_Fourcc("lbl "):
            ++x->label_count;
            break;
        case JPM_Fourcc("jp2i"):
            ++x->ipr_count;
            break;
        case JPM_Fourcc("uinf"):
            ++x->uinf_count;
            break;
        case JPM_Fourcc("xml "):
            ++x->xml_count;
            break;
        case JPM_Fourcc("uuid"):
            ++x->uuid_count;
            // An IPTC box counts both as a uuid box and as IPTC, so the two counts must not be
            // added up.
            if (JPM_Box_Is_IPTC_UUID(child, context, read)) ++x->iptc_count;
            break;
        default:
            x->others[x->other_count++] = child;
            return 0;
    }
    x->metadata[x->metadata_count++] = child;
    return 0;
}

// The object limit is part of the condition, so a third 'objc' moves on to the later branches
// instead of being written past the two entries of objects. A second 'lhdr' is left out of the
// index.
int ClassifyLobjChild(JPM_Lobj_Index *x, JPM_Box *child, uint32_t type) {
    if (type == JPM_Fourcc("lhdr")) {
        if (!x->lhdr) x->lhdr = child;
    } else if (type == JPM_Fourcc("objc") && x->object_count < kMaxObjects) {
        x->objects[x->object_count++] = child;
    } else if (!JPM_Child_Index_Count_Metadata(x, child, type)) {
        x->others[x->other_count++] = child;  // a third objc, jp2i and the rest
    }
    return 0;
}

// Gives the shared lookup the two steps that build this index: lay out an empty record for n
// children, then fill it.
int GetLobj(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
            JPM_Lobj_Index **out) {
    return JPM_Child_Index_Get<JPM_Lobj_Index>(
        lobj, context, read, out,
        [&](uint32_t n) { return JPM_Lobj_Index_Reset(lobj, context, read, n); },
        [&](JPM_Lobj_Index *x) { return JPM_Lobj_Index_Fill(lobj, context, read, x); });
}

// Copies one index field, chosen by member pointer. A box that the page lacks comes back as null
// with result 0, so callers must test the box as well as the return code.
template <typename T>
int PageField(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
              T JPM_Page_Index::*field, T *out) {
    if (!page || !out) return 0;
    JPM_Page_Index *x = nullptr;
    if (int rc = JPM_Page_Index_Get(page, context, read, &x)) return rc;
    *out = x->*field;
    return 0;
}

// The scale ratios of an object: s1 / s0 and s3 / s2 of its scal, 1 / 1 without one.
int ObjectScale(JPM_Box *objc, JPM_Memory_Context *context, const JPM_IO_Object *read,
                uint16_t s[4]) {
    s[0] = s[1] = s[2] = s[3] = 1;
    JPM_Box *scal = nullptr;
    if (int rc = JPM_Objc_Get_Scal(objc, context, read, &scal)) return rc;
    if (!scal) return 0;
    // The four 16-bit numbers lie at offsets 0, 2, 4 and 6.
    for (uint32_t i = 0; i < 4; ++i)
        if (int rc = JPM_Box_Read_UInt16(scal, context, read, 2 * i, &s[i])) return rc;
    // s[0] and s[2] are divisors in JPM_Lobj_Get_Native_Size, which relies on this test. A zero
    // numerator passes and gives a size of 0.
    if (s[0] == 0 || s[2] == 0) return JPM_ERR_BAD_SCALE;
    return 0;
}

// The data length of the codestream a leaf ohdr with a codestream references, else 0.
int CodestreamLength(JPM_Box *ohdr, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     uint64_t *length) {
    *length = 0;
    uint8_t no_codestream = 1;
    if (int rc = JPM_Ohdr_Get_Flag(ohdr, context, read, &no_codestream)) return rc;
    if (no_codestream) return 0;
    // A tree that was never laid out has no position to bring the locator up to date with;
    // the codestream's length is known all the same.
    const int updated = JPM_Ohdr_Update_Locator(ohdr, context, read);
    if (updated && updated != JPM_ERR_HEADER_SPACE) return updated;
    JPM_Box *jp2c = nullptr;
    if (int rc = JPM_Ohdr_Get_Codestream(ohdr, context, read, &jp2c)) return rc;
    // Stays 0 when the slot is empty; a flag that promises a codestream without a box in the slot
    // is no error here.
    uint32_t n = 0;
    if (jp2c)
        if (int rc = JPM_Box_Get_Data_Length(jp2c, context, read, &n)) return rc;
    *length = n;
    return 0;
}

}  // namespace

// Height and width must not be 0. The object count, orientation and colour are read only to see
// that the reads succeed; their values are not judged. A null box passes.
int JPM_Phdr_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    uint16_t u16 = 0;
    uint32_t height = 0, width = 0;
    if (int rc = ReadField(box, context, read, kObjectCountAt, &u16)) return rc;
    if (int rc = ReadField(box, context, read, kHeightAt, &height)) return rc;
    if (height == 0) return JPM_ERR_BAD_PAGE_HEADER;
    if (int rc = ReadField(box, context, read, kWidthAt, &width)) return rc;
    if (width == 0) return JPM_ERR_BAD_PAGE_HEADER;
    if (int rc = ReadField(box, context, read, kOrientationAt, &u16)) return rc;
    return ReadField(box, context, read, kColorAt, &u16);
}

// Adds k quarter turns to the stored orientation. k must be 0 to 3; a larger k is refused, not
// reduced, and the box keeps its orientation.
int JPM_Phdr_Rotate(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                    uint32_t k) {
    if (!box) return 0;
    uint16_t o = 0;
    if (int rc = ReadField(box, context, read, kOrientationAt, &o)) return rc;
    // A stored 0 counts as unturned. Without this step the subtraction below would start from -1
    // in unsigned arithmetic.
    if (o == 0) o = kAsStored;
    if (k >= kQuarterTurns) return JPM_ERR_BAD_VALUE;
    // Shifts 1..4 to 0..3 for the modulo and back. Orientation 4 with k = 1 gives (3 + 1) % 4 + 1
    // = 1, and 2 with k = 1 gives 3.
    const uint32_t turned = (uint32_t(o) - 1 + k) % kQuarterTurns + 1;
    return WriteField(box, context, read, kOrientationAt, uint16_t(turned));
}

int JPM_Phdr_Get_Height(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t *value) {
    return ReadField(box, context, read, kHeightAt, value);
}
int JPM_Phdr_Get_Width(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t *value) {
    return ReadField(box, context, read, kWidthAt, value);
}
// Returns the stored number as it is, so 0 can come back; JPM_Phdr_Rotate is the one that maps 0
// to 1.
int JPM_Phdr_Get_Orientation(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint16_t *value) {
    return ReadField(box, context, read, kOrientationAt, value);
}
int JPM_Phdr_Get_Color(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint16_t *value) {
    return ReadField(box, context, read, kColorAt, value);
}
int JPM_Phdr_Set_Object_Count(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                              uint16_t value) {
    return WriteField(box, context, read, kObjectCountAt, value);
}
// Takes any value, but JPM_Phdr_Parse refuses a header whose height or width is 0.
int JPM_Phdr_Set_Height(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t value) {
    return WriteField(box, context, read, kHeightAt, value);
}
int JPM_Phdr_Set_Width(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t value) {
    return WriteField(box, context, read, kWidthAt, value);
}
int JPM_Phdr_Set_Orientation(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint16_t value) {
    return WriteField(box, context, read, kOrientationAt, value);
}
int JPM_Phdr_Set_Color(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint16_t value) {
    return WriteField(box, context, read, kColorAt, value);
}

// An unknown property gives result 0 and leaves value untouched, so callers should preset it.
int JPM_Phdr_Get_Property(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          uint32_t property, uint32_t *value) {
    if (!box || !value) return 0;
    uint16_t o = 0, count = 0;
    uint32_t height = 0, width = 0;
    switch (property) {
        case kDisplayedWidth:
        case kDisplayedHeight:
            // Width and height change places when the orientation is 2 or 4. With a stored width
            // of 200 and height of 100 at orientation 2, the displayed width is 100 and the
            // displayed height 200.
            if (int rc = ReadField(box, context, read, kOrientationAt, &o)) return rc;
            if (int rc = ReadField(box, context, read, kHeightAt, &height)) return rc;
            if (int rc = ReadField(box, context, read, kWidthAt, &width)) return rc;
            *value = (property == kDisplayedWidth) != Sideways(o) ? width : height;
            return 0;
        case kObjectCount:
            if (int rc = ReadField(box, context, read, kObjectCountAt, &count)) return rc;
            *value = count;
            return 0;
        case kTurns:
            // Orientations 2, 3 and 4 give 1, 2 and 3 turns; all other values, 0 included, give 0.
            if (int rc = ReadField(box, context, read, kOrientationAt, &o)) return rc;
            *value = o >= kOneTurn && o <= kThreeTurns ? uint32_t(o - kAsStored) : 0;
            return 0;
        default:
            return 0;
    }
}

// Prepares an empty index for n children, with record and lists from one block. The lists are
// neighbours of n entries each: for n = 5, metadata starts at entry 0, others at 5 and lobjs at
// 10.
int JPM_Page_Index_Reset(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *,
                         uint32_t n) {
    if (!page) return 0;
    void *record = nullptr;
    JPM_Box **lists = nullptr;
    if (int rc = JPM_Child_Index_Block(page, context, int64_t(sizeof(JPM_Page_Index)), kPageLists,
                                       n, &record, &lists))
        return rc;
    auto *x = static_cast<JPM_Page_Index *>(record);
    x->metadata = lists;
    x->others = lists + n;
    // Widened to 64 bits because 2 * n would wrap in 32 bits from n = 2^31 on, and lobjs would
    // then overlap the other lists.
    x->lobjs = lists + 2 * uint64_t(n);
    x->phdr = x->ppcl = x->resolution = x->base_colour = nullptr;
    // The counts double as append positions while the index is filled, so they have to start at 0.
    x->lobj_count = x->uuid_count = x->uinf_count = x->xml_count = 0;
    x->ipr_count = x->iptc_count = x->label_count = x->metadata_count = x->other_count = 0;
    return 0;
}

// Appends to what the index already holds, so JPM_Page_Index_Reset must have run before; otherwise
// children would be listed twice.
int JPM_Page_Index_Fill(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        JPM_Page_Index *x) {
    if (!page || !x) return 0;
    if (int rc = JPM_Child_Index_Walk(page, context, read, x->capacity,
                                      [&](JPM_Box *child, uint32_t type) {
                                          return ClassifyPageChild(x, child, type, context, read);
                                      }))
        return rc;
    // Reached only after a complete walk. When a child is refused, such as a second 'phdr', the
    // index is not marked as up to date.
    x->dirty = 0;
    return 0;
}

// The way in for the page functions below: they ask for the index here instead of walking the
// children themselves.
int JPM_Page_Index_Get(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_Page_Index **out) {
    if (!page || !out) return 0;
    return JPM_Child_Index_Get<JPM_Page_Index>(
        page, context, read, out,
        [&](uint32_t n) { return JPM_Page_Index_Reset(page, context, read, n); },
        [&](JPM_Page_Index *x) { return JPM_Page_Index_Fill(page, context, read, x); });
}

int JPM_Page_Index_Get_Phdr(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box) {
    return PageField(page, context, read, &JPM_Page_Index::phdr, box);
}
int JPM_Page_Index_Get_Ppcl(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box) {
    return PageField(page, context, read, &JPM_Page_Index::ppcl, box);
}
int JPM_Page_Index_Get_Bclr(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box) {
    return PageField(page, context, read, &JPM_Page_Index::base_colour, box);
}
int JPM_Page_Index_Get_Lobj_Count(JPM_Box *page, JPM_Memory_Context *context,
                                  const JPM_IO_Object *read, uint32_t *count) {
    return PageField(page, context, read, &JPM_Page_Index::lobj_count, count);
}
int JPM_Page_Index_Get_Lobj(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t i, JPM_Box **box) {
    if (!page || !box) return 0;
    JPM_Page_Index *x = nullptr;
    if (int rc = JPM_Page_Index_Get(page, context, read, &x)) return rc;
    // Entries from lobj_count on were never filled, so they must not be handed out.
    if (i >= x->lobj_count) return JPM_ERR_BAD_INDEX;
    *box = x->lobjs[i];
    return 0;
}

// The box is set to null before the index is fetched, so it is also null when building the index
// fails.
int JPM_Page_Find_Metadata(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           int32_t kind, uint32_t n, JPM_Metadata_Search how, JPM_Box **box) {
    if (!page || !box) return 0;
    *box = nullptr;
    JPM_Page_Index *x = nullptr;
    if (int rc = JPM_Page_Index_Get(page, context, read, &x)) return rc;
    return JPM_Metadata_Find(page, context, read, *x, kind, n, how, box);
}

// Folds the types of all layout objects, starting from grey, so a page without layout objects is
// grey. On an error, such as Lab next to sRGB, type is left untouched.
int JPM_Page_Get_Pixel_Type(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *type) {
    if (!page || !type) return 0;
    JPM_Page_Index *x = nullptr;
    if (int rc = JPM_Page_Index_Get(page, context, read, &x)) return rc;
    int r = JPM_COLOR_GREY;
    for (uint32_t i = 0; i < x->lobj_count; ++i) {
        int t = JPM_COLOR_GREY;
        if (int rc = JPM_Lobj_Get_Pixel_Type(x->lobjs[i], context, read, &t)) return rc;
        if (int rc = FoldPixelType(&r, t)) return rc;
    }
    *type = r;
    return 0;
}

// The record gets its default first, and keeps it when the page has no 'res ' box; callers can't
// tell that case from the return code.
int JPM_Page_Get_Resolution(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Resolution *record, int selector) {
    if (!page || !record) return 0;
    *record = JPM_Resolution{0, 1, 0, 0, 1, 0};
    JPM_Page_Index *x = nullptr;
    if (int rc = JPM_Page_Index_Get(page, context, read, &x)) return rc;
    if (!x->resolution) return 0;
    return JPM_Res_Get_Record(x->resolution, context, read, record, selector);
}

// Adds the size of box and everything below it to total, so the caller must set total to a start
// value. Each box counts one header, and a leaf also its data: a superbox with two leaves of 10
// and 24 bytes adds three headers and 34 bytes. After an error total is unchanged.
int JPM_Page_Get_Stored_Size(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint64_t *total) {
    if (!box || !total) return 0;
    int superbox = 0;
    uint32_t type = 0;
    if (int rc = JPM_Box_Is_Superbox(box, context, read, &superbox)) return rc;
    if (int rc = JPM_Box_Get_Type(box, context, read, &type)) return rc;
    uint64_t sum = JPM_HEADER_SIZE;
    if (superbox) {
        uint32_t count = 0;
        if (int rc = JPM_Box_Get_Child_Count(box, context, read, &count)) return rc;
        for (uint32_t i = 0; i < count; ++i) {
            JPM_Box *child = nullptr;
            if (int rc = JPM_Box_Get_Child(box, context, read, i, &child)) return rc;
            // The child adds to sum, which already holds this box's header.
            if (int rc = JPM_Page_Get_Stored_Size(child, context, read, &sum)) return rc;
        }
    } else {
        uint64_t codestream = 0;
        // A record edited since the load (or made for a new box) counts at its written size.
        if (int rc = JPM_Box_Write_Contents(box, context, read)) return rc;
        // The codestream is reached through a reference, not as a child, so its data is added
        // here, without a header. One shared by two ohdr boxes counts twice.
        if (type == JPM_Fourcc("ohdr"))
            if (int rc = CodestreamLength(box, context, read, &codestream)) return rc;
        uint32_t length = 0;
        if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
        sum += length + codestream;
    }
    *total += sum;
    return 0;
}

// The masks are not cleared here; the caller's starting values are handed on from one layout
// object to the next.
int JPM_Page_Get_Coder_Masks(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             int *mask_coders, int *image_coders) {
    if (!page || !mask_coders || !image_coders) return 0;
    JPM_Page_Index *x = nullptr;
    if (int rc = JPM_Page_Index_Get(page, context, read, &x)) return rc;
    for (uint32_t i = 0; i < x->lobj_count; ++i)
        if (int rc =
                JPM_Lobj_Get_Coder_Masks(x->lobjs[i], context, read, mask_coders, image_coders))
            return rc;
    return 0;
}

// As in JPM_Phdr_Get_Property, an unknown property leaves value untouched and gives result 0.
int JPM_Page_Get_Property(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          uint32_t property, uint32_t *value) {
    if (!page || !value) return 0;
    JPM_Page_Index *x = nullptr;
    int type = JPM_COLOR_GREY;
    uint64_t size = 0;
    switch (property) {
        case kPixelType:
        case kBitsPerSample:
            if (int rc = JPM_Page_Get_Pixel_Type(page, context, read, &type)) return rc;
            *value = property == kPixelType
                         ? uint32_t(type)
                         : uint32_t(type == JPM_COLOR_BITONAL ? kBitsBitonal : kBitsOther);
            return 0;
        case kStoredSize:
            if (int rc = JPM_Page_Get_Stored_Size(page, context, read, &size)) return rc;
            // The sum has 64 bits and value only 32; a larger size is reported as an error instead
            // of being cut off.
            if (size > UINT32_MAX) return JPM_ERR_VALUE_TOO_LARGE;
            *value = uint32_t(size);
            return 0;
        case kLabelCount:
        case kXmlCount:
        case kUuidCount:
        case kIprCount:
        case kIptcCount:
            // The counts were gathered when the index was filled, so no child is looked at again
            // unless the index has to be rebuilt.
            if (int rc = JPM_Page_Index_Get(page, context, read, &x)) return rc;
            *value = property == kLabelCount  ? x->label_count
                     : property == kXmlCount  ? x->xml_count
                     : property == kUuidCount ? x->uuid_count
                     : property == kIprCount  ? x->ipr_count
                                              : x->iptc_count;
            return 0;
        default:
            return 0;
    }
}

// Works like JPM_Page_Index_Reset but with two lists: the objects have two fixed entries in the
// record itself, which are set to null here along with lhdr.
int JPM_Lobj_Index_Reset(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *,
                         uint32_t n) {
    if (!lobj) return 0;
    void *record = nullptr;
    JPM_Box **lists = nullptr;
    if (int rc = JPM_Child_Index_Block(lobj, context, int64_t(sizeof(JPM_Lobj_Index)), kLobjLists,
                                       n, &record, &lists))
        return rc;
    auto *x = static_cast<JPM_Lobj_Index *>(record);
    x->metadata = lists;
    x->others = lists + n;
    x->lhdr = x->objects[0] = x->objects[1] = nullptr;
    x->object_count = x->uuid_count = x->uinf_count = x->xml_count = x->label_count = 0;
    x->metadata_count = x->other_count = 0;
    return 0;
}

// Needs a freshly reset index, since the children are appended. The dirty mark is cleared only
// after the whole walk has succeeded.
int JPM_Lobj_Index_Fill(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        JPM_Lobj_Index *x) {
    if (!lobj || !x) return 0;
    if (int rc = JPM_Child_Index_Walk(
            lobj, context, read, x->capacity,
            [x](JPM_Box *child, uint32_t type) { return ClassifyLobjChild(x, child, type); }))
        return rc;
    x->dirty = 0;
    return 0;
}

int JPM_Lobj_Index_Parse(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!lobj) return 0;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(lobj, context, read, &count)) return rc;
    // A layout object without children and without input is accepted, so an empty one can be
    // checked before its header is added. It isn't marked as parsed.
    if (count == 0 && !read) return 0;
    JPM_Lobj_Index *x = nullptr;
    if (int rc = GetLobj(lobj, context, read, &x)) return rc;
    // Once there are children or an input, 'lhdr' is required. The parsed mark below is set only
    // when it was found.
    if (!x->lhdr) return JPM_ERR_NO_LAYOUT_HEADER;
    return JPM_Box_Set_Parsed(lobj, 1);
}

// The box is null, with result 0, when there is no 'lhdr'.
int JPM_Lobj_Index_Get_Lhdr(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box) {
    if (!lobj || !box) return 0;
    JPM_Lobj_Index *x = nullptr;
    if (int rc = GetLobj(lobj, context, read, &x)) return rc;
    *box = x->lhdr;
    return 0;
}

// At most 2; further 'objc' boxes are in the others list and not counted here.
int JPM_Lobj_Index_Get_Object_Count(JPM_Box *lobj, JPM_Memory_Context *context,
                                    const JPM_IO_Object *read, uint32_t *count) {
    if (!lobj || !count) return 0;
    JPM_Lobj_Index *x = nullptr;
    if (int rc = GetLobj(lobj, context, read, &x)) return rc;
    *count = x->object_count;
    return 0;
}

int JPM_Lobj_Index_Get_Object(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                              uint32_t i, JPM_Box **box) {
    if (!lobj || !box) return 0;
    JPM_Lobj_Index *x = nullptr;
    if (int rc = GetLobj(lobj, context, read, &x)) return rc;
    if (i >= x->object_count) return JPM_ERR_BAD_INDEX;
    *box = x->objects[i];
    return 0;
}

// The same fold as for a page, one level down: over at most two objects, starting from grey. A Lab
// object beside an sRGB one therefore fails here already, before the page compares its layout
// objects.
int JPM_Lobj_Get_Pixel_Type(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *type) {
    if (!lobj || !type) return 0;
    JPM_Lobj_Index *x = nullptr;
    if (int rc = GetLobj(lobj, context, read, &x)) return rc;
    int r = JPM_COLOR_GREY;
    for (uint32_t i = 0; i < x->object_count; ++i) {
        int t = JPM_COLOR_GREY;
        if (int rc = JPM_Objc_Get_Pixel_Type(x->objects[i], context, read, &t)) return rc;
        if (int rc = FoldPixelType(&r, t)) return rc;
    }
    *type = r;
    return 0;
}

int JPM_Lobj_Get_Coder_Masks(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             int *mask_coders, int *image_coders) {
    if (!lobj || !mask_coders || !image_coders) return 0;
    JPM_Lobj_Index *x = nullptr;
    if (int rc = GetLobj(lobj, context, read, &x)) return rc;
    for (uint32_t i = 0; i < x->object_count; ++i)
        if (int rc =
                JPM_Objc_Get_Coder_Masks(x->objects[i], context, read, mask_coders, image_coders))
            return rc;
    return 0;
}

// Scales the size in 'lhdr' by both ratios of each object considered and keeps the largest width
// and height, each on its own. With width 100 and scale numbers 2, 3, 1, 2 the candidates are 100
// * 3 / 2 = 150 and 100 * 2 / 1 = 200, so the width is 200. Division rounds down. Width and height
// are set only on success.
int JPM_Lobj_Get_Native_Size(JPM_Box *lobj, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint32_t *width, uint32_t *height) {
    if (!lobj || !width || !height) return 0;
    JPM_Lobj_Index *x = nullptr;
    if (int rc = GetLobj(lobj, context, read, &x)) return rc;
    uint32_t w = 0, h = 0;
    uint8_t style = 0;
    if (int rc = ReadField(x->lhdr, context, read, kWidthAt, &w)) return rc;
    if (int rc = ReadField(x->lhdr, context, read, kHeightAt, &h)) return rc;
    // This read doesn't go through ReadField, so a missing header is tested here; style then stays
    // 0 and w and h stay 0.
    if (x->lhdr)
        if (int rc = JPM_Box_Read_UInt8(x->lhdr, context, read, kLhdrStyleAt, &style)) return rc;
    uint64_t out_w = 0, out_h = 0;
    if (style < kFirstUnknownStyle) {
        // Style 0 needs both objects, so with a single one the loop ends in JPM_ERR_BAD_INDEX. The
        // other known styles need only the first.
        const uint32_t considered = style == kStyleSeparate ? 2 : 1;
        for (uint32_t i = 0; i < considered; ++i) {
            if (i >= x->object_count) return JPM_ERR_BAD_INDEX;
            uint16_t s[4];
            if (int rc = ObjectScale(x->objects[i], context, read, s)) return rc;
            // Multiplied in 64 bits before dividing: a 32-bit side times a 16-bit number needs up
            // to 48 bits, and dividing first would lose the fraction.
            for (uint64_t v : {uint64_t(w) * s[1] / s[0], uint64_t(w) * s[3] / s[2]})
                if (v > out_w) out_w = v;
            for (uint64_t v : {uint64_t(h) * s[1] / s[0], uint64_t(h) * s[3] / s[2]})
                if (v > out_h) out_h = v;
        }
        // Keeps the casts below from cutting off bits.
        if (out_w > kMaxNativeSide || out_h > kMaxNativeSide) return JPM_ERR_BAD_SCALE;
    }
    *width = uint32_t(out_w);
    *height = uint32_t(out_h);
    return 0;
}

// Unlike the other property functions, this one sets value to 0 for properties it doesn't know.
int JPM_Lobj_Get_Thumbnail_Flag(JPM_Box *lobj, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, uint32_t property, uint32_t *value) {
    if (!lobj || !value) return 0;
    *value = 0;
    if (property != kThumbnail) return 0;
    JPM_Box *lhdr = nullptr;
    if (int rc = JPM_Lobj_Index_Get_Lhdr(lobj, context, read, &lhdr)) return rc;
    // Starts at 1 so that a missing header doesn't look like id 0, the id that marks the
    // thumbnail.
    uint16_t id = 1;
    if (int rc = ReadField(lhdr, context, read, kObjectCountAt, &id)) return rc;
    *value = lhdr && id == 0 ? 1 : 0;
    return 0;
}

// Takes the same parameters as JPM_Ohdr_Check, with the file unused, so the box checks can be
// called alike.
int JPM_Phdr_Check_Op(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                      const JPM_IO_Object *read) {
    return JPM_Phdr_Parse(box, context, read);
}
int JPM_Lobj_Check_Op(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                      const JPM_IO_Object *read) {
    return JPM_Lobj_Index_Parse(box, context, read);
}
