/*
 * Keeps a page table as parallel arrays cached on its box and carries it to and from the stored
 * form, a 4-byte count followed by 15 bytes per entry. An entry reaches its target through a
 * numbered reference slot of the box, not through its position, so entries can be shifted while
 * bound targets stay where they are. Resolving binds targets in the table's own file; entries with
 * a non-zero data reference wait for their first access. Edits mark the record dirty, writing then
 * stores count, kinds and data length, and the locators are filled in by a separate call.
 */
#include "sdk/jpm/pagt_box.h"

#include <cstring>

#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_layer.h"

namespace {

constexpr uint32_t kEntriesAt = 4;
constexpr uint32_t kKindAt = JPM_LOCATOR_SIZE;  // within an entry

// Computed in 64 bits because a count read from a file may be anything up to 4294967295, which
// gives 64424509429. EntryAt(count) is also the end of the table: two entries end at 4 + 15 * 2 =
// 34.
uint64_t EntryAt(uint32_t i) {
    return kEntriesAt + uint64_t(JPM_PAGT_ENTRY_SIZE) * i;
}

// Carries the slot number along with the other fields, so a moved entry keeps its target. The
// source stays as it was; callers pick the loop direction so that no entry is overwritten before
// it is copied.
void MoveEntry(JPM_Pagt_Contents *r, uint32_t to, uint32_t from) {
    r->slot[to] = r->slot[from];
    r->kind[to] = r->kind[from];
    r->offset[to] = r->offset[from];
    r->length[to] = r->length[from];
    r->data_reference[to] = r->data_reference[from];
}

// Only the page bit decides: kind 3 gives 'page', kind 2 gives 'pcol'.
uint32_t ExpectedType(uint8_t kind) {
    return kind & JPM_PAGT_KIND_PAGE_BIT ? JPM_Fourcc("page") : JPM_Fourcc("pcol");
}

// A record with room for exactly capacity entries, the arrays carved from the same block.
JPM_Pagt_Contents *NewRecord(JPM_Memory_Context *context, uint32_t capacity) {
    // Widened before multiplying: 4 * 0x40000000 would wrap to 0 in 32 bits and give a block far
    // too small.
    const int64_t n = capacity;
    const int64_t head = JPM_Memory_Round_Up(int64_t(sizeof(JPM_Pagt_Contents)));
    const int64_t words = JPM_Memory_Round_Up(4 * n), bytes = JPM_Memory_Round_Up(n),
                  halves = JPM_Memory_Round_Up(2 * n);
    // The arrays lie in the order slot, offset, length, data_reference, kind, each starting at a
    // rounded-up offset. Freeing the record frees them too, so no array may be freed or
    // reallocated alone.
    auto *record = static_cast<JPM_Pagt_Contents *>(
        JPM_Memory_Alloc_Zeroed(context, head + 3 * words + bytes + halves));
    if (!record) return nullptr;
    uint8_t *p = reinterpret_cast<uint8_t *>(record) + head;
    record->slot = reinterpret_cast<uint32_t *>(p);
    record->offset = reinterpret_cast<uint32_t *>(p + words);
    record->length = reinterpret_cast<uint32_t *>(p + 2 * words);
    record->data_reference = reinterpret_cast<uint16_t *>(p + 3 * words);
    record->kind = p + 3 * words + halves;
    record->capacity = capacity;
    return record;
}

// Grows old (which may be null) to count n: a new block when its capacity is short, the old
// entries copied and each new entry's slot its own index.
int Resize(JPM_Memory_Context *context, JPM_Pagt_Contents *old, uint32_t n,
           JPM_Pagt_Contents **out) {
    // When the capacity suffices the same block comes back with a new count, and a smaller n just
    // drops entries from the end. When a new block is made, old is neither freed nor changed, so a
    // caller still has a whole record after a failure and must free old itself after success.
    JPM_Pagt_Contents *record = old;
    const uint32_t had = old ? old->count : 0;
    if (!old || old->capacity < n) {
        record = NewRecord(context, n);
        if (!record) return JPM_ERR_NO_MEMORY;
        if (old) {
            std::memcpy(record->slot, old->slot, 4 * size_t(had));
            std::memcpy(record->offset, old->offset, 4 * size_t(had));
            std::memcpy(record->length, old->length, 4 * size_t(had));
            std::memcpy(record->data_reference, old->data_reference, 2 * size_t(had));
            std::memcpy(record->kind, old->kind, had);
            // The new block starts zeroed, so without this a pending write would be forgotten.
            record->dirty = old->dirty;
        }
    }
    // Growing from 3 to 5 entries gives the new ones slots 3 and 4; existing entries keep theirs,
    // which may differ from their index after an insertion or removal.
    for (uint32_t i = had; i < n; ++i) record->slot[i] = i;
    record->count = n;
    *out = record;
    return 0;
}

int ReadEntries(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                JPM_Pagt_Contents **out) {
    uint32_t count = 0;
    if (int rc = JPM_Box_Read_UInt32(box, context, read, 0, &count)) return rc;
    // The count sizes the record only once the data are shown to hold every entry.
    const uint64_t end = EntryAt(count);
    // end - 1 is the last entry's kind byte, byte 33 for two entries. An empty table has no entry
    // byte to look for.
    if (count) {
        if (int rc = JPM_Box_Check_Data_Reach(box, context, read, end - 1)) return rc;
    }
    JPM_Pagt_Contents *record = nullptr;
    if (int rc = Resize(context, nullptr, count, &record)) return rc;
    for (uint32_t i = 0; i < count; ++i) {
        JPM_Stored_Locator locator{};
        const uint32_t at = uint32_t(EntryAt(i));
        int rc = JPM_Box_Read_Locator(box, context, read, at, &locator);
        if (!rc) rc = JPM_Box_Read_UInt8(box, context, read, at + kKindAt, &record->kind[i]);
        if (rc) {
            // Nobody else holds the record yet, so it must be released here.
            JPM_Memory_Free(context, &record);
            return rc;
        }
        record->offset[i] = locator.offset;
        record->length[i] = locator.length;
        record->data_reference[i] = locator.data_reference;
    }
    *out = record;
    return 0;
}

// Turns a missing record without an error into JPM_ERR_BOX_OVERRUN, so callers may use the record
// unchecked whenever this returns 0.
int Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
             JPM_Pagt_Contents **out) {
    *out = nullptr;
    if (int rc = JPM_Pagt_Get_Contents(box, context, read, out)) return rc;
    return *out ? 0 : JPM_ERR_BOX_OVERRUN;
}

}  // namespace

int JPM_Pagt_Get_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_Pagt_Contents **out) {
    return JPM_Box_Cached_Contents(box, context, read, out,
                                   [&](int is_new, JPM_Pagt_Contents **record) {
                                       if (!is_new) return ReadEntries(box, context, read, record);
                                       // A new box has no data to read. It starts with an empty
                                       // record that is already dirty, so even a table that never
                                       // gains an entry is written, as a count of 0.
                                       if (int rc = Resize(context, nullptr, 0, record)) return rc;
                                       (*record)->dirty = 1;
                                       return 0;
                                   });
}

// Loading the record is the whole check; the box counts as parsed only once that has succeeded.
int JPM_Pagt_Check(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                   const JPM_IO_Object *read) {
    if (!box) return 0;
    JPM_Pagt_Contents *record = nullptr;
    if (int rc = Contents(box, context, read, &record)) return rc;
    box->parsed = 1;
    return 0;
}

int JPM_Pagt_Resolve(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                     const JPM_IO_Object *read) {
    if (!box) return 0;
    JPM_Pagt_Contents *r = nullptr;
    if (int rc = Contents(box, context, read, &r)) return rc;
    if (r->count == 0) return 0;
    // Slots are made even when nothing can be bound below, since the entries of a freshly read
    // table refer to slots 0 to count - 1.
    if (int rc = JPM_Box_Grow_References(box, context, r->count)) return rc;
    // A table whose data window has a stream of its own is not bound here; JPM_Pagt_Get_Entry does
    // that entry by entry. With data references 0, 2, 0 in the document's own table, entries 0 and
    // 2 are bound now and entry 1 later.
    if (!read || !box->data_window || box->data_window->stream) return 0;
    for (uint32_t i = 0; i < r->count; ++i) {
        if (r->data_reference[i] != 0) continue;  // bound on first access
        if (int rc = JPM_File_Resolve_Locator(file, context, read, box, r->slot[i], r->offset[i],
                                              r->length[i], 0, ExpectedType(r->kind[i])))
            return rc;
    }
    return 0;
}

int JPM_Pagt_Get_Entry(JPM_Box *pagt, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_File *file, uint32_t i, JPM_Box **box, uint8_t *kind) {
    if (!pagt || !box || !kind) return 0;
    *box = nullptr;
    *kind = 0;
    JPM_Pagt_Contents *r = nullptr;
    if (int rc = Contents(pagt, context, read, &r)) return rc;
    if (i >= r->count) return 0;
    JPM_Box *target = nullptr;
    // An empty slot means the entry is not bound yet. Later calls find the target here and skip
    // the work below.
    JPM_Box_Get_Reference(pagt, r->slot[i], &target);
    if (!target) {
        JPM_Data_Stream *stream = nullptr;
        if (int rc = JPM_File_Get_Data_Reference_Entry(file, context, read, pagt,
                                                       r->data_reference[i], &stream))
            return rc;
        // The stream serves only as proof that the data reference names something. If it does not,
        // the caller gets the null box and kind 0 set above, not an error.
        if (!stream) return 0;
        if (int rc = JPM_File_Resolve_Locator(file, context, read, pagt, r->slot[i], r->offset[i],
                                              r->length[i], r->data_reference[i],
                                              ExpectedType(r->kind[i])))
            return rc;
        // Binding reports its result through the slot, so the slot has to be read again.
        JPM_Box_Get_Reference(pagt, r->slot[i], &target);
    }
    *box = target;
    *kind = r->kind[i];
    return 0;
}

int JPM_Pagt_Describe_Entry(JPM_Box *pagt, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_File *file, uint32_t i, uint8_t *kind, int *other_file,
                            const char **location) {
    if (!pagt || !kind || !other_file || !location) return 0;
    *kind = 0;
    *other_file = 0;
    *location = nullptr;
    JPM_Pagt_Contents *r = nullptr;
    if (int rc = Contents(pagt, context, read, &r)) return rc;
    if (i >= r->count) return 0;
    // Stays null for a table in the document's own file, which makes the location null as well
    // until a data reference supplies one.
    JPM_Data_Stream *own = JPM_Box_In_Other_File(pagt) ? pagt->data_window->stream : nullptr;
    *kind = r->kind[i];
    *other_file = own || r->data_reference[i] != 0;
    *location = JPM_Stream_Get_Location_Name(own);
    if (r->data_reference[i] == 0) return 0;
    JPM_Data_Stream *named = nullptr;
    const int rc =
        JPM_File_Get_Data_Reference_Entry(file, context, read, pagt, r->data_reference[i], &named);
    // Running out of memory is the one failure passed on here. After any other, the location
    // already set, that of the table's own file, stands.
    if (rc == JPM_ERR_NO_MEMORY) return rc;
    if (!rc && named) *location = JPM_Stream_Get_Location_Name(named);
    return 0;
}

bool JPM_Pagt_Skips_Failed_Entry(uint8_t kind, int other_file, const JPM_Box *pagt, int rc) {
    if (rc == 0 || rc == JPM_ERR_NO_MEMORY || rc == JPM_ERR_FREE_FAILED || !other_file)
        return false;
    // For a table in the document's own file, a failed entry of kind 0 with a data reference is
    // skipped, while one of kind 1 is not.
    const bool collection = (kind & JPM_PAGT_KIND_PAGE_BIT) == 0;
    return collection || JPM_Box_In_Other_File(pagt);
}

int JPM_Pagt_Leave_Out_Entry(JPM_Box *pagt, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             JPM_File *file, uint32_t i, int rc, const char **location) {
    uint8_t kind = 0;
    int other_file = 0;
    if (int described =
            JPM_Pagt_Describe_Entry(pagt, context, read, file, i, &kind, &other_file, location))
        return described;
    // An index past the count is described as not lying in another file, so rc comes back
    // unchanged.
    return JPM_Pagt_Skips_Failed_Entry(kind, other_file, pagt, rc) ? 0 : rc;
}

int JPM_Pagt_Register(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                      const JPM_IO_Object *read) {
    JPM_Pagt_Contents *r = nullptr;
    if (int rc = Contents(box, context, read, &r)) return rc;
    for (uint32_t i = 0; i < r->count; ++i) {
        JPM_Box *target = nullptr;
        uint8_t kind = 0;
        if (int rc = JPM_Pagt_Get_Entry(box, context, read, file, i, &target, &kind)) {
            // Such an entry is left out of the page numbering; the walk names it.
            const bool other_file = r->data_reference[i] != 0;
            if (JPM_Pagt_Skips_Failed_Entry(r->kind[i], other_file, box, rc)) continue;
            return rc;
        }
        if (int rc = JPM_File_Register_Data_Reference(file, target, context, read)) return rc;
    }
    return 0;
}

int JPM_Pagt_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    JPM_Pagt_Contents *r = nullptr;
    if (int rc = Contents(box, context, read, &r)) return rc;
    if (!r->dirty) return 0;
    const uint64_t end = EntryAt(r->count);
    // Tested before the first byte is written. The largest count that fits is 286331152, ending at
    // 4294967284; one more would end at 4294967299.
    if (end > UINT32_MAX) return JPM_ERR_BOX_TOO_LARGE;
    if (int rc = JPM_Box_Write_UInt32(box, context, read, 0, r->count)) return rc;
    for (uint32_t i = 0; i < r->count; ++i) {
        // Stores the kind byte alone; the 14 locator bytes before it are left to
        // JPM_Pagt_Update_Locators.
        if (int rc =
                JPM_Box_Write_UInt8(box, context, read, uint32_t(EntryAt(i)) + kKindAt, r->kind[i]))
            return rc;
    }
    if (int rc = JPM_Box_Set_Data_Length(box, context, read, uint32_t(end))) return rc;
    // Cleared last, so a write that failed part way is done again in full next time.
    r->dirty = 0;
    return 0;
}

int JPM_Pagt_Update_Locators(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    JPM_Pagt_Contents *r = nullptr;
    if (int rc = Contents(box, context, read, &r)) return rc;
    for (uint32_t i = 0; i < r->count; ++i) {
        const uint32_t at = uint32_t(EntryAt(i));
        int written = 0;
        if (int rc = JPM_Box_Write_Slot_Locator(box, context, read, r->slot[i], at, &written))
            return rc;
        // No locator was written from the slot, so the values held in the record are put back. For
        // entry 1 they go to bytes 19, 27 and 31, with the kind at 33.
        if (!written) {
            if (int rc = JPM_Box_Write_UInt64(box, context, read, at, r->offset[i])) return rc;
            if (int rc = JPM_Box_Write_UInt32(box, context, read, at + 8, r->length[i])) return rc;
            if (int rc = JPM_Box_Write_UInt16(box, context, read, at + 12, r->data_reference[i]))
                return rc;
        }
        if (int rc = JPM_Box_Write_UInt8(box, context, read, at + kKindAt, r->kind[i])) return rc;
    }
    return 0;
}

int JPM_Pagt_Alloc_Entries(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           uint32_t n) {
    JPM_Pagt_Contents *r = nullptr;
    if (int rc = Contents(box, context, read, &r)) return rc;
    JPM_Pagt_Contents *grown = nullptr;
    if (int rc = Resize(context, r, n, &grown)) return rc;
    if (grown != r) {
        // The box must point to the new block before the old one is freed. Any record pointer
        // obtained earlier is stale after this call and has to be fetched again from the box.
        box->contents = grown;
        JPM_Memory_Free(context, &r);
    }
    return 0;
}

int JPM_Pagt_Get_Entry_Count(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint32_t *count) {
    if (!box || !count) return 0;
    JPM_Pagt_Contents *r = nullptr;
    if (int rc = Contents(box, context, read, &r)) return rc;
    *count = r->count;
    return 0;
}

namespace {

bool IsChildOf(const JPM_Box *parent, const JPM_Box *box, uint32_t *index) {
    for (uint32_t i = 0; i < parent->child_count; ++i) {
        if (parent->children[i] == box) {
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

}  // namespace

int JPM_Pagt_Insert_Entry(JPM_Box *pagt, JPM_File *file, JPM_Memory_Context *context,
                          const JPM_IO_Object *read, uint32_t position, JPM_Box *box,
                          uint8_t kind) {
    if (!pagt || !file || !box) return 0;
    JPM_Pagt_Contents *r = nullptr;
    if (int rc = Contents(pagt, context, read, &r)) return rc;
    // A position equal to the count is allowed and appends.
    if (position > r->count) return 0;
    JPM_Box *root = file->root;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(root, context, read, &count)) return rc;
    if (!IsChildOf(root, box, nullptr)) {
        if (int rc = JPM_Box_Insert_Child(root, context, read, box, count)) return rc;
    }
    // Everything that can fail comes before the table changes, so that a failure leaves no
    // entry without a target behind.
    const uint32_t slot = pagt->ref_slot_count;
    if (int rc = JPM_Box_Grow_References(pagt, context, slot + 1)) return rc;
    JPM_Box_List *foreign = nullptr;
    if (int rc = JPM_File_Get_Box_List(file, context, &foreign)) return rc;
    if (int rc = JPM_Pagt_Alloc_Entries(pagt, context, read, r->count + 1)) return rc;
    // The call above may have replaced the block, leaving r dangling.
    r = static_cast<JPM_Pagt_Contents *>(pagt->contents);
    if (int rc = JPM_Box_List_Append(foreign, context, box)) {
        // Takes back the entry just added at the end; no other entry has moved yet.
        --r->count;
        return rc;
    }
    if (int rc = JPM_Box_Set_Reference(pagt, context, slot, box)) return rc;
    // Runs from the top down so that nothing is lost: with 4 entries after growing and position 1,
    // entry 2 moves to 3, then 1 to 2.
    for (uint32_t i = r->count - 1; i > position; --i) MoveEntry(r, i, i - 1);
    r->slot[position] = slot;
    r->kind[position] = kind;
    r->dirty = 1;
    return 0;
}

int JPM_Pagt_Remove_Entry(JPM_Box *pagt, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_File *file, uint32_t i) {
    if (!pagt || !file) return 0;
    JPM_Box *target = nullptr;
    uint8_t kind = 0;
    // Binds the target first if need be, so that there is a reference to take below. If that
    // fails, the table is left unchanged.
    if (int rc = JPM_Pagt_Get_Entry(pagt, context, read, file, i, &target, &kind)) return rc;
    JPM_Pagt_Contents *r = static_cast<JPM_Pagt_Contents *>(pagt->contents);
    if (!r || i >= r->count) return 0;
    // Saved now because the shift below overwrites slot[i] unless i is the last entry.
    const uint32_t slot = r->slot[i];
    for (uint32_t k = i + 1; k < r->count; ++k) MoveEntry(r, k - 1, k);
    --r->count;
    r->dirty = 1;
    int remaining = 0;
    if (int rc = JPM_Box_Take_Reference(pagt, context, slot, &target, &remaining)) return rc;
    uint32_t index = 0;
    // One remaining reference on a child of the root is the root's own. A target still used
    // elsewhere, or not among the root's children, is left alone.
    if (target && remaining == 1 && IsChildOf(file->root, target, &index))
        return JPM_Box_Remove_Child(file->root, context, read, index);
    return 0;
}
