/*
 * Checks, reads and writes the signature, image header and JP2 header boxes, and derives a
 * component's bit depth and an image's resolution from them. The signature and ihdr functions keep
 * no record of their own; they go through the box access calls at fixed byte offsets. A jp2h
 * instead keeps an index of its child boxes in box->contents. The getters on a jp2h reach a child
 * through JPM_Jp2h_Index_Parse, which builds the index on first use and again whenever its dirty
 * flag is set. Error codes are nonzero and are passed up unchanged.
 */
#include "sdk/jpm/image_header_boxes.h"

#include "sdk/core/big_endian.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/object_boxes.h"

namespace {

// JPM_Signature_Write stores this big-endian, so the box data are the bytes 0D 0A 87 0A in that
// order.
constexpr uint32_t kSignature = 0x0D0A870Au;
// Byte offsets in the ihdr data. Height and width take four bytes, the component count two and the
// rest one each, so the field at 13 ends the 14 bytes of JPM_IHDR_SIZE.
constexpr uint32_t kHeightAt = 0;
constexpr uint32_t kWidthAt = 4;
constexpr uint32_t kComponentsAt = 8;
constexpr uint32_t kBitsAt = 10;
constexpr uint32_t kCompressionAt = 11;
constexpr uint32_t kUnkCAt = 12;
constexpr uint32_t kIprAt = 13;
constexpr uint8_t kDepthSigned = 0x80;
constexpr uint8_t kDepthBits = 0x7F;

// The field of the index that a child type fills, or null.
JPM_Box **Jp2hSlot(JPM_Jp2h_Index *index, uint32_t type) {
    switch (type) {
        case JPM_Fourcc("ihdr"):
            return &index->ihdr;
        case JPM_Fourcc("bpcc"):
            return &index->bpcc;
        case JPM_Fourcc("colr"):
            return &index->colr;
        case JPM_Fourcc("pclr"):
            return &index->pclr;
        case JPM_Fourcc("cmap"):
            return &index->cmap;
        case JPM_Fourcc("cdef"):
            return &index->cdef;
        case JPM_Fourcc("res "):
            return &index->res;
        // A child type without a field of its own gets null, so the index holds no pointer to it.
        default:
            return nullptr;
    }
}

// Asks Jp2hSlot where to store a child of a given type. Nothing is cleared here: the caller must
// have emptied the index, or the field of a type that no longer occurs would keep its old pointer.
int FillJp2hIndex(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                  JPM_Jp2h_Index *index) {
    if (int rc = JPM_Box_Index_First_Children(box, context, read,
                                              [&](uint32_t type) { return Jp2hSlot(index, type); }))
        return rc;
    // Reached only after a complete walk. A failed walk leaves the 1 set by the caller, so a
    // half-filled index is not taken for a finished one.
    index->dirty = 0;
    return 0;
}

}  // namespace

// Byte 0x07 gives 8 and 0x87 gives -8. The magnitude runs from 1 to 128, so 0 never results. The
// marker JPM_DEPTHS_IN_BPCC would come out as -128 and must be handled before the call.
int JPM_Depth_From_Byte(uint8_t byte) {
    const int depth = (byte & kDepthBits) + 1;
    return (byte & kDepthSigned) ? -depth : depth;
}

int JPM_Signature_Check(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    JPM_Data_Window *window = nullptr;
    if (int rc = JPM_Box_Get_Data_Window(box, context, read, &window)) return rc;
    if (window && window->stream) return JPM_ERR_BAD_SIGNATURE;
    uint32_t length = 0, value = 0;
    if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
    // The length must match exactly: longer data fail even when their first four bytes are right.
    if (length != JPM_SIGNATURE_SIZE) return JPM_ERR_BAD_SIGNATURE;
    if (int rc = JPM_Box_Read_UInt32(box, context, read, 0, &value)) return rc;
    if (value != kSignature) return JPM_ERR_BAD_SIGNATURE;
    // Marking comes last, so a box refused above is not marked parsed here.
    return JPM_Box_Set_Parsed(box, 1);
}

int JPM_Signature_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    // Only a dirty box is written, and the flag is not cleared here.
    if (!box || !box->dirty) return 0;
    uint8_t bytes[JPM_SIGNATURE_SIZE];
    JPM_BE_Put32(bytes, kSignature);
    return JPM_Box_Write_Bytes(box, context, read, 0, JPM_SIGNATURE_SIZE, bytes);
}

int JPM_Ihdr_Check(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    uint32_t height = 0, width = 0;
    uint16_t components = 0;
    if (int rc = JPM_Box_Read_UInt32(box, context, read, kHeightAt, &height)) return rc;
    if (height == 0) return JPM_ERR_BAD_IHDR;
    if (int rc = JPM_Box_Read_UInt32(box, context, read, kWidthAt, &width)) return rc;
    if (width == 0) return JPM_ERR_BAD_IHDR;
    if (int rc = JPM_Box_Read_UInt16(box, context, read, kComponentsAt, &components)) return rc;
    if (components == 0 || components > JPM_IHDR_MAX_COMPONENTS) return JPM_ERR_BAD_IHDR;
    // These four one-byte fields may hold any value; they are read only to prove that the data
    // reach offset 13.
    for (uint32_t at = kBitsAt; at <= kIprAt; ++at) {
        uint8_t byte = 0;
        if (int rc = JPM_Box_Read_UInt8(box, context, read, at, &byte)) return rc;
    }
    return 0;
}

// The ihdr getters read the box data on each call. A null value pointer returns 0 before the box
// is touched.
int JPM_Ihdr_Get_Height(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t *value) {
    return value ? JPM_Box_Read_UInt32(box, context, read, kHeightAt, value) : 0;
}
int JPM_Ihdr_Get_Width(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t *value) {
    return value ? JPM_Box_Read_UInt32(box, context, read, kWidthAt, value) : 0;
}
int JPM_Ihdr_Get_Component_Count(JPM_Box *box, JPM_Memory_Context *context,
                                 const JPM_IO_Object *read, uint16_t *value) {
    return value ? JPM_Box_Read_UInt16(box, context, read, kComponentsAt, value) : 0;
}
int JPM_Ihdr_Get_Bits(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t *value) {
    return value ? JPM_Box_Read_UInt8(box, context, read, kBitsAt, value) : 0;
}
int JPM_Ihdr_Get_Compression(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint8_t *value) {
    return value ? JPM_Box_Read_UInt8(box, context, read, kCompressionAt, value) : 0;
}
// The ihdr setters write straight to the box data and check no range: a height of 0 is passed on
// here, and JPM_Ihdr_Check is what refuses it.
int JPM_Ihdr_Set_Height(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t value) {
    return JPM_Box_Write_UInt32(box, context, read, kHeightAt, value);
}
int JPM_Ihdr_Set_Width(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t value) {
    return JPM_Box_Write_UInt32(box, context, read, kWidthAt, value);
}
int JPM_Ihdr_Set_Component_Count(JPM_Box *box, JPM_Memory_Context *context,
                                 const JPM_IO_Object *read, uint16_t value) {
    return JPM_Box_Write_UInt16(box, context, read, kComponentsAt, value);
}
int JPM_Ihdr_Set_Bits(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t value) {
    return JPM_Box_Write_UInt8(box, context, read, kBitsAt, value);
}
int JPM_Ihdr_Set_Compression(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint8_t value) {
    return JPM_Box_Write_UInt8(box, context, read, kCompressionAt, value);
}
int JPM_Ihdr_Set_UnkC(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t value) {
    return JPM_Box_Write_UInt8(box, context, read, kUnkCAt, value);
}
int JPM_Ihdr_Set_IPR(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     uint8_t value) {
    return JPM_Box_Write_UInt8(box, context, read, kIprAt, value);
}

int JPM_Jp2h_Index_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         JPM_Jp2h_Index **out) {
    // A null box returns 0 without setting *out, so the getters below test the box themselves
    // before they use the index.
    if (!box || !out) return 0;
    auto *index = static_cast<JPM_Jp2h_Index *>(box->contents);
    // A clean index is handed out without a look at the children; a change among them shows only
    // once dirty is set.
    if (index && !index->dirty) {
        *out = index;
        return 0;
    }
    *out = nullptr;
    // A dirty index is rebuilt in its own block, so only a box without one allocates.
    const bool made = !index;
    if (made) {
        index = JPM_Memory_New<JPM_Jp2h_Index>(context);
        if (!index) return JPM_ERR_NO_MEMORY;
    }
    *index = JPM_Jp2h_Index{1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // A box built in memory is indexed by the children it has been given.
    const int rc = FillJp2hIndex(box, context, read, index);
    // Attaching it even after a failure lets the next call reuse this block instead of allocating
    // another.
    if (made) box->contents = index;  // the index stays, dirty after a failed walk
    if (rc) return rc;
    *out = index;
    return 0;
}

// *ihdr is null after a failure, and also null with result 0 when the jp2h has no such child.
int JPM_Jp2h_Get_Ihdr(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **ihdr) {
    if (!box || !ihdr) return 0;
    *ihdr = nullptr;
    JPM_Jp2h_Index *index = nullptr;
    if (int rc = JPM_Jp2h_Index_Parse(box, context, read, &index)) return rc;
    *ihdr = index->ihdr;
    return 0;
}

int JPM_Jp2h_Get_Colr(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **colr) {
    if (!box || !colr) return 0;
    *colr = nullptr;
    JPM_Jp2h_Index *index = nullptr;
    if (int rc = JPM_Jp2h_Index_Parse(box, context, read, &index)) return rc;
    *colr = index->colr;
    return 0;
}

int JPM_Jp2h_Get_Component_Count(JPM_Box *box, JPM_Memory_Context *context,
                                 const JPM_IO_Object *read, uint16_t *value) {
    if (!box || !value) return 0;
    JPM_Box *ihdr = nullptr;
    if (int rc = JPM_Jp2h_Get_Ihdr(box, context, read, &ihdr)) return rc;
    return JPM_Ihdr_Get_Component_Count(ihdr, context, read, value);
}

// The depth comes from the ihdr byte or, when that is JPM_DEPTHS_IN_BPCC, from the bpcc byte at
// offset component. With an ihdr byte of 255 and bpcc data 07 87, component 1 gives -8.
int JPM_Jp2h_Get_Bit_Depth(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           uint16_t component, int *value) {
    if (!box || !value) return 0;
    JPM_Jp2h_Index *index = nullptr;
    if (int rc = JPM_Jp2h_Index_Parse(box, context, read, &index)) return rc;
    uint16_t components = 0;
    if (int rc = JPM_Ihdr_Get_Component_Count(index->ihdr, context, read, &components)) return rc;
    // Components count from 0: an image with three accepts 0 to 2.
    if (component >= components) return JPM_ERR_BAD_INDEX;
    uint8_t bits = 0;
    if (int rc = JPM_Ihdr_Get_Bits(index->ihdr, context, read, &bits)) return rc;
    if (bits == JPM_DEPTHS_IN_BPCC) {
        if (!index->bpcc) return JPM_ERR_READ_FAILED;
        // Overwriting bits lets the conversion below serve both sources.
        if (int rc = JPM_Box_Read_UInt8(index->bpcc, context, read, component, &bits)) return rc;
    }
    *value = JPM_Depth_From_Byte(bits);
    return 0;
}

// Takes the file argument only to fit the signature shared by the per-type checks.
int JPM_Signature_Check_Op(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                           const JPM_IO_Object *read) {
    return JPM_Signature_Check(box, context, read);
}

int JPM_Ihdr_Check_Op(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                      const JPM_IO_Object *read) {
    return JPM_Ihdr_Check(box, context, read);
}

int JPM_Jp2h_Get_Resolution(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Resolution *resolution, int selector) {
    if (!box || !resolution) return 0;
    *resolution = JPM_Resolution{0, 1, 0, 0, 1, 0};
    // The defaults are already in place, so they also stand when the index cannot be built.
    JPM_Jp2h_Index *index = nullptr;
    if (int rc = JPM_Jp2h_Index_Parse(box, context, read, &index)) return rc;
    if (!index->res) return 0;
    return JPM_Res_Get_Record(index->res, context, read, resolution, selector);
}
