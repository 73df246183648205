/*
 * Keeps the data of an 'ohdr' box in a cached record, which JPM_Ohdr_Get_Contents loads and the
 * getters and setters work on. A change only marks the record dirty; JPM_Ohdr_Write later puts it
 * into the box data. The codestream box is not in the record but in reference slot 0:
 * JPM_Ohdr_Resolve follows the stored locator to it, and JPM_Ohdr_Update_Locator writes the
 * locator bytes. Saving needs both write functions, since they cover different bytes.
 */
#include "sdk/jpm/ohdr_box.h"

#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_layer.h"

namespace {

// The locator follows the fields, 1 + 1 + 4 + 4 = 10 bytes; with its 14 bytes the box reaches
// JPM_OHDR_SIZE, 24.
constexpr uint32_t kLocatorAt = 10;
constexpr uint8_t kNoCodestream = 1;

// All four fields lie in the first ten bytes, so the same reads serve the short and the full form.
// The locator is left to JPM_Ohdr_Resolve.
int ReadFields(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
               JPM_Ohdr_Contents *record) {
    uint32_t length = 0;
    if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
    // Ten bytes hold an object without codestream; anything else but the full form is refused.
    if (length != 0 && length != JPM_OHDR_SIZE && length != JPM_OHDR_SIZE_WITHOUT_LOCATOR)
        return JPM_ERR_BAD_BOX_LENGTH;
    if (int rc = JPM_Box_Read_UInt8(box, context, read, 0, &record->object_type)) return rc;
    if (int rc = JPM_Box_Read_UInt8(box, context, read, 1, &record->no_codestream)) return rc;
    if (int rc = JPM_Box_Read_UInt32(box, context, read, 2, &record->offset1)) return rc;
    return JPM_Box_Read_UInt32(box, context, read, 6, &record->offset2);
}

// Applies set to the record and marks it dirty when the field changed.
template <typename T>
int SetField(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
             T JPM_Ohdr_Contents::*field, T value) {
    return JPM_Record_Set_Field(
        [&](JPM_Ohdr_Contents **r) { return JPM_Ohdr_Get_Contents(box, context, read, r); }, field,
        value, &JPM_Ohdr_Contents::dirty);
}

template <typename T>
int GetField(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
             T JPM_Ohdr_Contents::*field, T *value) {
    return JPM_Record_Get_Field(
        [&](JPM_Ohdr_Contents **r) { return JPM_Ohdr_Get_Contents(box, context, read, r); }, field,
        value);
}

}  // namespace

int JPM_Ohdr_Get_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_Ohdr_Contents **out) {
    return JPM_Box_Cached_Record(box, context, read, out, [&](int is_new, JPM_Ohdr_Contents *r) {
        // With is_new set nothing is read. The record starts dirty, so JPM_Ohdr_Write stores it
        // even if no setter is called, and without a codestream, so JPM_Ohdr_Resolve looks for no
        // locator.
        if (!is_new) return ReadFields(box, context, read, r);
        r->dirty = 1;
        r->no_codestream = kNoCodestream;
        return 0;
    });
}

// Loading the record is the check: its errors are passed on, and a load that succeeds without
// giving a record counts as an overrun. A null box passes.
int JPM_Ohdr_Check(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                   const JPM_IO_Object *read) {
    if (!box) return 0;
    JPM_Ohdr_Contents *record = nullptr;
    if (int rc = JPM_Ohdr_Get_Contents(box, context, read, &record)) return rc;
    return record ? 0 : JPM_ERR_BOX_OVERRUN;
}

int JPM_Ohdr_Resolve(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                     const JPM_IO_Object *read) {
    JPM_Ohdr_Contents *record = nullptr;
    if (int rc = JPM_Ohdr_Get_Contents(box, context, read, &record)) return rc;
    if (!record || record->no_codestream == kNoCodestream) return 0;
    // Comes before the tests below, so the slot is there even when there is no input to resolve
    // the locator from.
    if (int rc = JPM_Box_Grow_References(box, context, 1)) return rc;
    // Flag values above 1 pass the earlier test and get a slot, but only flag 0 has its locator
    // followed.
    if (!read || !box->data_window || record->no_codestream != 0) return 0;
    JPM_Stored_Locator locator{};
    if (int rc = JPM_Box_Read_Locator(box, context, read, kLocatorAt, &locator)) return rc;
    return JPM_File_Resolve_Locator(file, context, read, box, 0, locator.offset, locator.length,
                                    locator.data_reference, JPM_Fourcc("jp2c"));
}

// Sets the length to the full 24 bytes, also when the record was loaded from the short form and
// then edited. Bytes 10 to 23 are left to JPM_Ohdr_Update_Locator.
int JPM_Ohdr_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    JPM_Ohdr_Contents *r = nullptr;
    if (int rc = JPM_Ohdr_Get_Contents(box, context, read, &r)) return rc;
    if (!r || !r->dirty) return 0;
    if (int rc = JPM_Box_Write_UInt8(box, context, read, 0, r->object_type)) return rc;
    if (int rc = JPM_Box_Write_UInt8(box, context, read, 1, r->no_codestream)) return rc;
    if (int rc = JPM_Box_Write_UInt32(box, context, read, 2, r->offset1)) return rc;
    if (int rc = JPM_Box_Write_UInt32(box, context, read, 6, r->offset2)) return rc;
    if (int rc = JPM_Box_Set_Data_Length(box, context, read, JPM_OHDR_SIZE)) return rc;
    // Cleared last, so after a failed write the next call writes all the fields again.
    r->dirty = 0;
    return 0;
}

// Call this after JPM_Ohdr_Write, which brings an edited short box to 24 bytes; in the other order
// the length test below would still see 10 and skip the zero bytes.
int JPM_Ohdr_Update_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    JPM_Ohdr_Contents *record = nullptr;
    if (int rc = JPM_Ohdr_Get_Contents(box, context, read, &record)) return rc;
    if (!record) return 0;
    if (record->no_codestream == 0)
        return JPM_Box_Write_Slot_Locator(box, context, read, 0, kLocatorAt, nullptr);
    // The short form without locator stays short.
    uint32_t length = 0;
    if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
    if (length < JPM_OHDR_SIZE) return 0;
    const uint8_t zeros[JPM_LOCATOR_SIZE] = {};
    return JPM_Box_Write_Bytes(box, context, read, kLocatorAt, JPM_LOCATOR_SIZE, zeros);
}

int JPM_Ohdr_Get_Type(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t *value) {
    return GetField(box, context, read, &JPM_Ohdr_Contents::object_type, value);
}
int JPM_Ohdr_Get_Flag(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t *value) {
    return GetField(box, context, read, &JPM_Ohdr_Contents::no_codestream, value);
}
int JPM_Ohdr_Get_Offset1(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t *value) {
    return GetField(box, context, read, &JPM_Ohdr_Contents::offset1, value);
}
int JPM_Ohdr_Get_Offset2(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t *value) {
    return GetField(box, context, read, &JPM_Ohdr_Contents::offset2, value);
}
int JPM_Ohdr_Set_Type(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t value) {
    return SetField(box, context, read, &JPM_Ohdr_Contents::object_type, value);
}
// Changes the flag alone; slot 0 keeps its box. JPM_Ohdr_Set_Codestream sets both.
int JPM_Ohdr_Set_Flag(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t value) {
    return SetField(box, context, read, &JPM_Ohdr_Contents::no_codestream, value);
}
int JPM_Ohdr_Set_Offset1(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t value) {
    return SetField(box, context, read, &JPM_Ohdr_Contents::offset1, value);
}
int JPM_Ohdr_Set_Offset2(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t value) {
    return SetField(box, context, read, &JPM_Ohdr_Contents::offset2, value);
}

// Neither loads the record nor looks at the flag. The return code of the lookup is not passed on,
// so callers must test the box for null.
int JPM_Ohdr_Get_Codestream(JPM_Box *box, JPM_Memory_Context *, const JPM_IO_Object *,
                            JPM_Box **codestream) {
    if (!box || !codestream) return 0;
    *codestream = nullptr;
    JPM_Box_Get_Reference(box, 0, codestream);
    return 0;
}

int JPM_Ohdr_Set_Codestream(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box *codestream) {
    JPM_Ohdr_Contents *record = nullptr;
    if (int rc = JPM_Ohdr_Get_Contents(box, context, read, &record)) return rc;
    if (!record) return 0;
    // The flag below is assigned directly, not through SetField, so the record has to be marked
    // dirty by hand.
    record->dirty = 1;
    if (int rc = JPM_Box_Grow_References(box, context, 1)) return rc;
    if (int rc = JPM_Box_Set_Reference(box, context, 0, codestream)) return rc;
    // Cleared only once the slot is filled, so a failure above doesn't turn a record without
    // codestream into one that claims to have one.
    record->no_codestream = 0;
    return 0;
}

int JPM_Box_Add_Ohdr(JPM_Box *objc, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     JPM_External_Cache *cache, uint32_t index, uint8_t object_type,
                     JPM_Box *codestream) {
    if (!objc) return 0;
    JPM_Box *ohdr = nullptr;
    if (int rc = JPM_Box_Add_Child(objc, context, read, cache, index, JPM_Fourcc("ohdr"), &ohdr))
        return rc;
    // From here on the child exists, so errors are collected in rc instead of returned: an early
    // return would leave a half-filled ohdr in objc.
    int rc = JPM_Ohdr_Set_Type(ohdr, context, read, object_type);
    if (!rc) rc = JPM_Ohdr_Set_Flag(ohdr, context, read, 0);
    if (!rc) rc = JPM_Ohdr_Set_Offset1(ohdr, context, read, 0);
    if (!rc) rc = JPM_Ohdr_Set_Offset2(ohdr, context, read, 0);
    if (!rc) rc = JPM_Ohdr_Set_Codestream(ohdr, context, read, codestream);
    if (rc) JPM_Box_Remove_Child(objc, context, read, index);
    return rc;
}
