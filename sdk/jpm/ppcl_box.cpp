/*
 * Splits a collection locator in two: the table index sits in a small cached record, while the
 * link to the 'pcol' sits in reference slot 0 of the box. Resolving binds that slot from the
 * stored locator, and registering only sees a target once the slot is bound. The setters mark the
 * record dirty; writing then stores the index and the data length, and a separate call stores the
 * locator.
 */
#include "sdk/jpm/ppcl_box.h"

#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_layer.h"

namespace {
// The index follows the 14-byte locator, and its 4 bytes end the data at 18, which is
// JPM_PPCL_SIZE.
constexpr uint32_t kTableIndexAt = 14;
}

int JPM_Ppcl_Get_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_Ppcl_Contents **out) {
    return JPM_Box_Cached_Record(box, context, read, out, [&](int is_new, JPM_Ppcl_Contents *r) {
        // A new box has nothing to read and starts dirty, so it is written even if no setter is
        // called.
        r->dirty = is_new;
        return is_new ? 0 : JPM_Box_Read_UInt32(box, context, read, kTableIndexAt, &r->table_index);
    });
}

int JPM_Ppcl_Check(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                   const JPM_IO_Object *read) {
    if (!box) return 0;
    JPM_Ppcl_Contents *record = nullptr;
    if (int rc = JPM_Ppcl_Get_Contents(box, context, read, &record)) return rc;
    return record ? 0 : JPM_ERR_BOX_OVERRUN;
}

int JPM_Ppcl_Resolve(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                     const JPM_IO_Object *read) {
    if (!box) return 0;
    // Done before the early return, so a box without stored data has its slot too.
    if (int rc = JPM_Box_Grow_References(box, context, 1)) return rc;
    if (!read || !box->data_window) return 0;
    JPM_Stored_Locator locator{};
    if (int rc = JPM_Box_Read_Locator(box, context, read, 0, &locator)) return rc;
    return JPM_File_Resolve_Locator(file, context, read, box, 0, locator.offset, locator.length,
                                    locator.data_reference, JPM_Fourcc("pcol"));
}

int JPM_Ppcl_Register(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                      const JPM_IO_Object *read) {
    JPM_Box *target = nullptr;
    JPM_Box_Get_Reference(box, 0, &target);
    // An unbound locator is not an error; there is just nothing to register.
    return target ? JPM_File_Register_Data_Reference(file, target, context, read) : 0;
}

int JPM_Ppcl_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    JPM_Ppcl_Contents *record = nullptr;
    if (int rc = JPM_Ppcl_Get_Contents(box, context, read, &record)) return rc;
    if (!record || !record->dirty) return 0;
    if (int rc = JPM_Box_Write_UInt32(box, context, read, kTableIndexAt, record->table_index))
        return rc;
    if (int rc = JPM_Box_Set_Data_Length(box, context, read, JPM_PPCL_SIZE)) return rc;
    record->dirty = 0;
    return 0;
}

int JPM_Ppcl_Update_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    // Passes no place for the outcome: the record keeps no copy of the locator to fall back on,
    // unlike the page table's.
    return JPM_Box_Write_Slot_Locator(box, context, read, 0, 0, nullptr);
}

int JPM_Ppcl_Set_Value(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t table_index) {
    JPM_Ppcl_Contents *record = nullptr;
    if (int rc = JPM_Ppcl_Get_Contents(box, context, read, &record)) return rc;
    // Setting the value it already has does not cause a write.
    if (record && record->table_index != table_index) {
        record->table_index = table_index;
        record->dirty = 1;
    }
    return 0;
}

int JPM_Ppcl_Set_Target(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        JPM_Box *pcol) {
    JPM_Ppcl_Contents *record = nullptr;
    if (int rc = JPM_Ppcl_Get_Contents(box, context, read, &record)) return rc;
    if (!record) return 0;
    // The target is not part of the record, so a change of target has to be flagged by hand.
    record->dirty = 1;
    if (int rc = JPM_Box_Grow_References(box, context, 1)) return rc;
    return JPM_Box_Set_Reference(box, context, 0, pcol);
}
