/*
 * Keeps the contents of an ftyp box as one record hung on the box: brand, minor version and list
 * of compatibility codes. Parsing builds the record from the box data, or from defaults for a new
 * box, and later calls get that same record back. The setters change the record and mark it dirty;
 * the box data follows only when the write function runs, and it skips a clean record. Validation
 * and the brand mask work from the record too, so they see edits not yet written.
 */
#include "sdk/jpm/ftyp_box.h"

#include "sdk/jpm/box_access.h"

namespace {

// Offsets count from the start of the box data, so n list entries make a data length of 8 + 4 * n.
constexpr uint32_t kBrandAt = 0;
constexpr uint32_t kMinorVersionAt = 4;
constexpr uint32_t kListAt = 8;
constexpr uint32_t kEntrySize = 4;
constexpr uint32_t kBrandMaskProperty = 76;

struct BrandBit {
    uint32_t code;
    int bit;
};
// Each code has a bit of its own, so the bits of several codes can be joined with OR.
constexpr BrandBit kBrandBits[] = {
    {JPM_Fourcc("jpm "), 1}, {JPM_Fourcc("jp2 "), 2},  {JPM_Fourcc("J2P0"), 4},
    {JPM_Fourcc("J2P1"), 8}, {JPM_Fourcc("jpx "), 16},
};

int BrandBitOf(uint32_t code) {
    for (const BrandBit &b : kBrandBits)
        if (b.code == code) return b.bit;
    return 0;
}

// The list sits in the same block as the record, behind its rounded-up head, so one free releases
// both. The sum is 64-bit because 4 * n can pass 32 bits.
int64_t BlockSize(uint32_t n) {
    return JPM_Memory_Round_Up(int64_t(sizeof(JPM_Ftyp_Contents))) + int64_t(kEntrySize) * n;
}

// Needs a reserved record: count decides how many entries are read into list.
int ReadFields(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
               JPM_Ftyp_Contents *r) {
    if (int rc = JPM_Box_Read_UInt32(box, context, read, kBrandAt, &r->brand)) return rc;
    if (int rc = JPM_Box_Read_UInt32(box, context, read, kMinorVersionAt, &r->minor_version))
        return rc;
    for (uint32_t k = 0; k < r->count; ++k) {
        if (int rc = JPM_Box_Read_UInt32(box, context, read, kListAt + kEntrySize * k, &r->list[k]))
            return rc;
    }
    r->dirty = 0;
    return 0;
}

int FreeRecord(JPM_Box *box, JPM_Memory_Context *context) {
    return JPM_Memory_Free(context, &box->contents);
}

}  // namespace

// Makes room for n entries and sets the count. A record with enough capacity is reused with its
// fields intact; otherwise a zeroed one takes its place, so a caller must carry over brand and
// minor version itself.
int JPM_Ftyp_Reserve(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *, uint32_t n) {
    if (!box) return 0;
    auto *r = static_cast<JPM_Ftyp_Contents *>(box->contents);
    if (!r || r->capacity < n) {
        const int64_t head = JPM_Memory_Round_Up(int64_t(sizeof(JPM_Ftyp_Contents)));
        auto *block = static_cast<uint8_t *>(JPM_Memory_Alloc_Zeroed(context, BlockSize(n)));
        if (!block) return JPM_ERR_NO_MEMORY;
        r = reinterpret_cast<JPM_Ftyp_Contents *>(block);
        r->list = reinterpret_cast<uint32_t *>(block + head);
        r->capacity = n;
        // Until the box has accepted the block it belongs to this function, which must free it on
        // failure.
        if (int rc = JPM_Box_Set_Contents(box, context, r)) {
            JPM_Memory_Free(context, &r);
            return rc;
        }
    }
    r->count = n;
    return 0;
}

// Success does not promise a record: data of an impossible length returns 0 with *out null, and
// each caller decides what that means.
int JPM_Ftyp_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                   JPM_Ftyp_Contents **out) {
    if (!box || !out) return 0;
    *out = static_cast<JPM_Ftyp_Contents *>(box->contents);
    if (*out) return 0;
    uint32_t length = 0;
    if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
    // Lengths 6 and 14 are turned away here; 8 is valid and means an empty list.
    if (length != 0 && (length < kListAt || length % kEntrySize != 0)) return 0;
    int is_new = 0;
    if (int rc = JPM_Box_Is_New_Content(box, context, read, &is_new)) return rc;
    // The list is sized only once its last byte is known to be there.
    if (length != 0) {
        if (int rc = JPM_Box_Check_Data_Reach(box, context, read, uint64_t(length) - 1)) return rc;
    }
    // 20 bytes give (20 - 8) / 4 = 3 entries. Empty data still reserves one, the slot for the
    // default code below.
    const uint32_t n = length == 0 ? 1 : (length - kListAt) / kEntrySize;
    if (int rc = JPM_Ftyp_Reserve(box, context, read, n)) return rc;
    auto *r = static_cast<JPM_Ftyp_Contents *>(box->contents);
    if (is_new) {
        r->brand = r->list[0] = JPM_Fourcc("jpm ");
        r->minor_version = 0;
        // Dirty from the start, so the defaults reach the box even if no setter is called.
        r->dirty = 1;
    } else if (int rc = ReadFields(box, context, read, r)) {
        // A half-read record left on the box would be returned as complete by the next parse.
        FreeRecord(box, context);
        return rc;
    }
    *out = r;
    return 0;
}

int JPM_Ftyp_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    JPM_Ftyp_Contents *r = nullptr;
    if (int rc = JPM_Ftyp_Parse(box, context, read, &r)) return rc;
    if (!r || !r->dirty) return 0;
    if (int rc = JPM_Box_Write_UInt32(box, context, read, kBrandAt, r->brand)) return rc;
    if (int rc = JPM_Box_Write_UInt32(box, context, read, kMinorVersionAt, r->minor_version))
        return rc;
    for (uint32_t k = 0; k < r->count; ++k) {
        if (int rc = JPM_Box_Write_UInt32(box, context, read, kListAt + kEntrySize * k, r->list[k]))
            return rc;
    }
    const uint64_t length = kListAt + uint64_t(kEntrySize) * r->count;
    if (length > UINT32_MAX) return JPM_ERR_BOX_TOO_LARGE;
    // The length follows the current count: cutting a list from 3 entries to 1 takes it from 20 to
    // 12.
    if (int rc = JPM_Box_Set_Data_Length(box, context, read, uint32_t(length))) return rc;
    // Cleared only after every step has succeeded, so a failed write can be repeated.
    r->dirty = 0;
    return 0;
}

// Accepts the box when the brand or any list entry is "jpm ", and marks it parsed only then.
int JPM_Ftyp_Validate(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    JPM_Ftyp_Contents *r = nullptr;
    if (int rc = JPM_Ftyp_Parse(box, context, read, &r)) return rc;
    if (!r) return JPM_ERR_BOX_OVERRUN;
    bool jpm = r->brand == JPM_Fourcc("jpm ");
    for (uint32_t k = 0; k < r->count && !jpm; ++k) jpm = r->list[k] == JPM_Fourcc("jpm ");
    if (!jpm) return JPM_ERR_NOT_JPM;
    return JPM_Box_Set_Parsed(box, 1);
}

int JPM_Ftyp_Check(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                   const JPM_IO_Object *read) {
    return JPM_Ftyp_Validate(box, context, read);
}

int JPM_Ftyp_Set_Brand(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t code) {
    // Only the brand is named for the change; the compatibility list keeps its codes, including a
    // default "jpm ".
    return JPM_Record_Set_Field(
        [&](JPM_Ftyp_Contents **r) { return JPM_Ftyp_Parse(box, context, read, r); },
        &JPM_Ftyp_Contents::brand, code, &JPM_Ftyp_Contents::dirty);
}

int JPM_Ftyp_Set_Minor_Version(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                               uint32_t value) {
    return JPM_Record_Set_Field(
        [&](JPM_Ftyp_Contents **r) { return JPM_Ftyp_Parse(box, context, read, r); },
        &JPM_Ftyp_Contents::minor_version, value, &JPM_Ftyp_Contents::dirty);
}

int JPM_Ftyp_Set_Compatibility(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                               uint32_t n, const uint32_t *codes) {
    // A count of 0 needs no codes and empties the list.
    if (!box || (n != 0 && !codes)) return 0;
    JPM_Ftyp_Contents *r = nullptr;
    if (int rc = JPM_Ftyp_Parse(box, context, read, &r)) return rc;
    if (!r) return JPM_ERR_BOX_OVERRUN;
    // Saved first because reserving a longer list may swap in a zeroed record; for the same reason
    // r is fetched again afterwards.
    const uint32_t brand = r->brand, minor = r->minor_version;
    if (int rc = JPM_Ftyp_Reserve(box, context, read, n)) return rc;
    r = static_cast<JPM_Ftyp_Contents *>(box->contents);
    r->brand = brand;
    r->minor_version = minor;
    for (uint32_t k = 0; k < n; ++k) r->list[k] = codes[k];
    r->dirty = 1;
    return 0;
}

// Brand "jpm " with list "jp2 ", "J2P0" gives 1 | 2 | 4 = 7; repeated or unknown codes change
// nothing. Another property id leaves *value untouched.
int JPM_Ftyp_Get_Brand_Mask(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t property, int *value) {
    if (!box || !value || property != kBrandMaskProperty) return 0;
    JPM_Ftyp_Contents *r = nullptr;
    if (int rc = JPM_Ftyp_Parse(box, context, read, &r)) return rc;
    *value = 0;
    if (!r) return 0;
    *value = BrandBitOf(r->brand);
    for (uint32_t k = 0; k < r->count; ++k) *value |= BrandBitOf(r->list[k]);
    return 0;
}
