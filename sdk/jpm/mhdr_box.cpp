/*
 * Keeps the document header box as a cached record and converts it from and to its bytes.
 * JPM_Mhdr_Parse supplies the record, the field getters and setters work on it, and JPM_Mhdr_Write
 * puts a dirty one back. The link to the page collection runs apart from the record: reference
 * slot 0 holds the box, JPM_Mhdr_Resolve_Locator looks it up by the stored offset and length, and
 * JPM_Mhdr_Update_Locator writes these anew. The two coder sets vary in length, so what follows
 * them is found only by walking them in order.
 */
#include "sdk/jpm/mhdr_box.h"

#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_layer.h"

namespace {

// Offsets up to kMaskCodersAt are fixed. The locator fills bytes 6 to 17, the mask set starts at
// 18, and the image set and the IPR byte follow wherever the set before them ends.
constexpr uint32_t kPageCountAt = 0;
constexpr uint32_t kFixedByteAt = 4;
constexpr uint32_t kSelfContainedAt = 5;
constexpr uint32_t kCollectionAt = 6;  // u64 offset, u32 length
constexpr uint32_t kCollectionSize = 12;
constexpr uint32_t kMaskCodersAt = 18;
constexpr uint32_t kVliGroupBits = 7;
constexpr uint8_t kVliMore = 0x80;
constexpr uint8_t kVliGroup = 0x7F;

// Property numbers that JPM_Mhdr_Get_Property answers.
constexpr uint32_t kSelfContainedProperty = 71;
constexpr uint32_t kMaskClassProperty = 72;
constexpr uint32_t kImageClassProperty = 73;
constexpr uint32_t kFixedByteProperty = 74;
constexpr uint32_t kIprProperty = 75;
// Coders a reader of the format is expected to know: T.4 1-D and 2-D, T.6, JPEG 2000 for masks;
// JPEG 2000 for images.
constexpr uint32_t kListedMaskCoders = 0x17;
constexpr uint32_t kListedImageCoders = 0x10;

// Reads a variable-length integer from *at, which must end before limit (JPM_ERR_BAD_BOX_LENGTH
// otherwise); only the first four groups count, further bytes are passed over.
int ReadVli(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read, uint32_t limit,
            uint32_t *at, uint32_t *value) {
    *value = 0;
    // The first byte carries the lowest seven bits: 81 01 reads as 1 + (1 << 7) = 129. The loop
    // ends at a byte without kVliMore, at the limit or on a read error.
    for (uint32_t n = 0;; ++n) {
        if (*at >= limit) return JPM_ERR_BAD_BOX_LENGTH;
        uint8_t byte = 0;
        if (int rc = JPM_Box_Read_UInt8(box, context, read, *at, &byte)) return rc;
        ++*at;
        // The test on n also keeps the shift below 32 bits, however many bytes follow.
        if (n < JPM_VLI_MAX_BYTES) *value |= uint32_t(byte & kVliGroup) << (kVliGroupBits * n);
        if (!(byte & kVliMore)) return 0;
    }
}

// Fills the record from existing data, all but the locator, which JPM_Mhdr_Resolve_Locator reads
// for itself.
int ReadRecord(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
               JPM_Mhdr_Contents *r) {
    uint32_t length = 0;
    if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
    // This test comes first because the limits below subtract from length and must not wrap
    // around.
    if (length < JPM_MHDR_MIN_SIZE) return JPM_ERR_BAD_BOX_LENGTH;
    if (int rc = JPM_Box_Read_UInt32(box, context, read, kPageCountAt, &r->page_count)) return rc;
    if (int rc = JPM_Box_Read_UInt8(box, context, read, kFixedByteAt, &r->fixed_byte)) return rc;
    if (int rc = JPM_Box_Read_UInt8(box, context, read, kSelfContainedAt, &r->self_contained))
        return rc;
    uint32_t at = kMaskCodersAt;
    // The mask set leaves at least one byte of the image set and the IPR byte.
    if (int rc = ReadVli(box, context, read, length - 2, &at, &r->mask_coders)) return rc;
    // With 21 data bytes and one-byte sets, the mask set is byte 18, the image set byte 19 and the
    // IPR byte 20.
    if (int rc = ReadVli(box, context, read, length - 1, &at, &r->image_coders)) return rc;
    // The IPR byte must be the very last one; spare bytes behind it are an error.
    if (at + 1 != length) return JPM_ERR_BAD_BOX_LENGTH;
    return JPM_Box_Read_UInt8(box, context, read, at, &r->ipr);
}

// The field setters share this path: the helper gets a way to fetch the cached record, the member
// to change and the dirty member that goes with it.
template <typename T>
int SetField(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
             T JPM_Mhdr_Contents::*field, T value) {
    return JPM_Record_Set_Field(
        [&](JPM_Mhdr_Contents **r) { return JPM_Mhdr_Parse(box, context, read, r); }, field, value,
        &JPM_Mhdr_Contents::dirty);
}

template <typename T>
int GetField(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
             T JPM_Mhdr_Contents::*field, T *value) {
    return JPM_Record_Get_Field(
        [&](JPM_Mhdr_Contents **r) { return JPM_Mhdr_Parse(box, context, read, r); }, field, value);
}

// 1 only listed coders (or none), 2 listed and unlisted mixed, 3 only unlisted ones.
int CoderClass(uint32_t set, uint32_t listed) {
    // For masks, 0x07 lies wholly within 0x17 and gives 1, 0x09 mixes listed bit 0 with unlisted
    // bit 3 and gives 2, and 0x08 alone gives 3.
    if (set == 0 || (set & ~listed) == 0) return 1;
    return (set & listed) ? 2 : 3;
}

}  // namespace

int JPM_Mhdr_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                   JPM_Mhdr_Contents **out) {
    return JPM_Box_Cached_Record(box, context, read, out, [&](int is_new, JPM_Mhdr_Contents *r) {
        // A new record starts dirty, since its box has no bytes yet to match it; one read from
        // data starts at 0.
        r->dirty = uint32_t(is_new);
        return is_new ? 0 : ReadRecord(box, context, read, r);
    });
}

// Writes the form that ReadVli reads, in as few bytes as the value needs. 300 has the groups 0x2C
// and 2 and becomes AC 02.
int JPM_Mhdr_Write_VLI(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t *position, uint32_t value) {
    if (!box || !position) return 0;
    value &= (1u << (kVliGroupBits * JPM_VLI_MAX_BYTES)) - 1;  // bits 28 to 31 are dropped
    // Starting at one group makes the value 0 take one byte, 00, instead of none.
    uint32_t groups = 1;
    while (groups < JPM_VLI_MAX_BYTES && (value >> (kVliGroupBits * groups)) != 0) ++groups;
    for (uint32_t n = 0; n < groups; ++n) {
        uint8_t byte = uint8_t((value >> (kVliGroupBits * n)) & kVliGroup);
        if (n + 1 < groups) byte |= kVliMore;
        // *position moves only after the last group, so a failed write leaves it at the start of
        // the integer.
        if (int rc = JPM_Box_Write_UInt8(box, context, read, *position + n, byte)) return rc;
    }
    *position += groups;
    return 0;
}

// Writes the fields around the locator but not the locator itself, which is left to
// JPM_Mhdr_Update_Locator.
int JPM_Mhdr_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    JPM_Mhdr_Contents *r = nullptr;
    if (int rc = JPM_Mhdr_Parse(box, context, read, &r)) return rc;
    if (!r || !r->dirty) return 0;
    if (int rc = JPM_Box_Write_UInt32(box, context, read, kPageCountAt, r->page_count)) return rc;
    if (int rc = JPM_Box_Write_UInt8(box, context, read, kFixedByteAt, r->fixed_byte)) return rc;
    if (int rc = JPM_Box_Write_UInt8(box, context, read, kSelfContainedAt, r->self_contained))
        return rc;
    uint32_t at = kMaskCodersAt;
    if (int rc = JPM_Mhdr_Write_VLI(box, context, read, &at, r->mask_coders)) return rc;
    if (int rc = JPM_Mhdr_Write_VLI(box, context, read, &at, r->image_coders)) return rc;
    if (int rc = JPM_Box_Write_UInt8(box, context, read, at, r->ipr)) return rc;
    // A set that needs fewer bytes than before pulls the IPR byte forward. Without the new length
    // the old tail would stay, and the next ReadRecord would refuse the box.
    if (int rc = JPM_Box_Set_Data_Length(box, context, read, at + 1)) return rc;
    // Cleared only after every write has succeeded, so a failure leaves the record due for another
    // attempt.
    r->dirty = 0;
    return 0;
}

// Parsing first stops a malformed box before its locator is used.
int JPM_Mhdr_Resolve_Locator(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                             const JPM_IO_Object *read) {
    if (!box) return 0;
    JPM_Mhdr_Contents *record = nullptr;
    if (int rc = JPM_Mhdr_Parse(box, context, read, &record)) return rc;
    if (int rc = JPM_Box_Grow_References(box, context, 1)) return rc;
    // The slot is made ready even when there is nothing to read from, so a page collection can
    // still be set later.
    if (!read || !box->data_window) return 0;
    uint32_t offset = 0, length = 0;
    if (int rc = JPM_Box_Read_UInt64(box, context, read, kCollectionAt, &offset)) return rc;
    // The length stands behind the eight bytes of the offset, at 14.
    if (int rc = JPM_Box_Read_UInt32(box, context, read, kCollectionAt + 8, &length)) return rc;
    return JPM_File_Resolve_Locator(file, context, read, box, 0, offset, length, 0,
                                    JPM_Fourcc("pcol"));
}

int JPM_Mhdr_Update_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    JPM_Box *pcol = nullptr;
    JPM_Box_Get_Reference(box, 0, &pcol);
    // The result of the lookup is not consulted; pcol starts null, and a null here is what counts
    // as missing.
    if (!pcol) return JPM_ERR_NO_PAGE_COLLECTION;
    uint8_t locator[JPM_LOCATOR_SIZE];
    if (int rc = JPM_Box_Make_Locator(pcol, context, read, locator)) return rc;
    // The box has room for the first 12 locator bytes only, offset and length. A locator with
    // anything in the next two cannot be stored and is refused before a byte is written.
    if (locator[12] != 0 || locator[13] != 0) return JPM_ERR_UNRESOLVED_REFERENCE;
    return JPM_Box_Write_Bytes(box, context, read, kCollectionAt, kCollectionSize, locator);
}

int JPM_Mhdr_Check_Reference(JPM_Box *box) {
    if (!box) return 0;
    JPM_Box *pcol = nullptr;
    JPM_Box_Get_Reference(box, 0, &pcol);
    return pcol ? 0 : JPM_ERR_NO_PAGE_COLLECTION;
}

// Only the presence of the page collection is tested; the fields were checked when the record was
// read.
int JPM_Mhdr_Check(JPM_Box *box, JPM_File *, JPM_Memory_Context *, const JPM_IO_Object *) {
    return JPM_Mhdr_Check_Reference(box);
}

int JPM_Mhdr_Get_Page_Collection(JPM_Box *box, JPM_Memory_Context *, const JPM_IO_Object *,
                                 JPM_Box **pcol) {
    if (!box || !pcol) return 0;
    *pcol = nullptr;
    // An empty slot leaves *pcol null.
    return JPM_Box_Get_Reference(box, 0, pcol);
}

int JPM_Mhdr_Set_Page_Collection(JPM_Box *box, JPM_Memory_Context *context,
                                 const JPM_IO_Object *read, JPM_Box *pcol) {
    JPM_Mhdr_Contents *record = nullptr;
    if (int rc = JPM_Mhdr_Parse(box, context, read, &record)) return rc;
    // Without a record nothing is linked, and the result is still 0.
    if (!record) return 0;
    if (int rc = JPM_Box_Grow_References(box, context, 1)) return rc;
    if (int rc = JPM_Box_Set_Reference(box, context, 0, pcol)) return rc;
    // Set after the reference is in place, so a failed link does not mark the record for writing.
    record->dirty = 1;
    return 0;
}

int JPM_Mhdr_Get_Page_Count(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t *value) {
    return GetField(box, context, read, &JPM_Mhdr_Contents::page_count, value);
}
int JPM_Mhdr_Set_Page_Count(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t value) {
    return SetField(box, context, read, &JPM_Mhdr_Contents::page_count, value);
}
int JPM_Mhdr_Declare_Pages(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           uint32_t count) {
    JPM_Mhdr_Contents *r = nullptr;
    if (int rc = JPM_Mhdr_Parse(box, context, read, &r)) return rc;
    // A stored count of 0 stays 0: declaring 7 pages turns 5 into 7 but leaves 0 alone.
    if (!r || r->page_count == 0) return 0;
    return JPM_Mhdr_Set_Page_Count(box, context, read, count);
}
int JPM_Mhdr_Set_Fixed_Byte(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint8_t value) {
    return SetField(box, context, read, &JPM_Mhdr_Contents::fixed_byte, value);
}
int JPM_Mhdr_Set_Self_Contained(JPM_Box *box, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, uint8_t value) {
    return SetField(box, context, read, &JPM_Mhdr_Contents::self_contained, value);
}
int JPM_Mhdr_Get_Mask_Coders(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint32_t *value) {
    return GetField(box, context, read, &JPM_Mhdr_Contents::mask_coders, value);
}
int JPM_Mhdr_Set_Mask_Coders(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint32_t value) {
    return SetField(box, context, read, &JPM_Mhdr_Contents::mask_coders, value);
}
int JPM_Mhdr_Get_Image_Coders(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                              uint32_t *value) {
    return GetField(box, context, read, &JPM_Mhdr_Contents::image_coders, value);
}
int JPM_Mhdr_Set_Image_Coders(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                              uint32_t value) {
    return SetField(box, context, read, &JPM_Mhdr_Contents::image_coders, value);
}
int JPM_Mhdr_Set_IPR(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     uint8_t value) {
    return SetField(box, context, read, &JPM_Mhdr_Contents::ipr, value);
}

// The coder sets are reported as the class from CoderClass, the other properties as the stored
// byte.
int JPM_Mhdr_Get_Property(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          uint32_t property, int *value) {
    if (!value) return 0;
    JPM_Mhdr_Contents *r = nullptr;
    if (int rc = JPM_Mhdr_Parse(box, context, read, &r)) return rc;
    // Without a record, as for an unknown property below, *value keeps what the caller put there
    // and the result is 0, so the caller should set a default first.
    if (!r) return 0;
    switch (property) {
        case kSelfContainedProperty:
            *value = r->self_contained;
            break;
        case kMaskClassProperty:
            *value = CoderClass(r->mask_coders, kListedMaskCoders);
            break;
        case kImageClassProperty:
            *value = CoderClass(r->image_coders, kListedImageCoders);
            break;
        case kFixedByteProperty:
            *value = r->fixed_byte;
            break;
        case kIprProperty:
            *value = r->ipr;
            break;
        default:
            break;
    }
    return 0;
}
