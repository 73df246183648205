/*
 * Keeps growable pointer arrays in one of two uses: borrowed box pointers in order of arrival, or
 * owned records sorted by descending offset, each with a counted reference to its holder. The
 * first sorted insert sets holds_pending, which nothing here clears; from then on removal by box
 * does nothing and freeing releases the records. The items carry no mark of their own, so a list
 * must serve one use throughout. Both ways of adding make room first, so a failed growth leaves
 * the entries and their count as they were.
 */
#include "sdk/jpm/box_list.h"

#include <cstring>

#include "sdk/jpm/box_access.h"
#include "sdk/jpm/box_tree.h"

namespace {

constexpr uint32_t kListStep = 16;

int MakeRoom(JPM_Box_List *list, JPM_Memory_Context *context) {
    if (list->count < list->capacity) return 0;
    const uint32_t grown = JPM_Grown_Capacity(list->capacity, kListStep);
    if (grown == 0) return JPM_ERR_NO_MEMORY;
    if (int rc = JPM_Memory_Grow_Array(context, &list->items, list->capacity, grown)) return rc;
    list->capacity = grown;
    return 0;
}

int FreeRecord(JPM_Memory_Context *context, void *item) {
    auto *record = static_cast<JPM_Pending_Reference *>(item);
    // The holder is released first because its pointer lives in the record; when that fails, the
    // record is not freed.
    if (int rc = JPM_Box_Release(&record->holder, context)) return rc;
    return JPM_Memory_Free(context, &record);
}

}  // namespace

uint32_t JPM_Grown_Capacity(uint32_t capacity, uint32_t step) {
    // With step 16 the capacity goes 0, 16, 32, 48, 72. The test below subtracts from the maximum,
    // so it cannot wrap itself.
    const uint32_t more = capacity / 2 > step ? capacity / 2 : step;
    return capacity > UINT32_MAX - more ? 0 : capacity + more;
}

int JPM_Box_List_Create(JPM_Box_List **out, JPM_Memory_Context *context) {
    if (!out) return 0;
    *out = JPM_Memory_New<JPM_Box_List>(context);
    return *out ? 0 : JPM_ERR_NO_MEMORY;
}

int JPM_Box_List_Append(JPM_Box_List *list, JPM_Memory_Context *context, JPM_Box *box) {
    if (!list || !box) return 0;
    JPM_Data_Stream *stream = nullptr;
    uint32_t offset = 0;
    if (int rc = JPM_Box_Get_Header_Offset(box, context, nullptr, &stream, &offset)) return rc;
    if (!stream) return 0;
    if (int rc = MakeRoom(list, context)) return rc;
    // No reference is taken, so the entry must leave the list before the box is freed.
    list->items[list->count++] = box;
    return 0;
}

int JPM_Box_List_Insert_Sorted(JPM_Box_List *list, JPM_Memory_Context *context, JPM_Box *holder,
                               uint32_t slot, uint32_t offset, uint32_t expected_type) {
    if (!list || !holder) return 0;
    if (int rc = MakeRoom(list, context)) return rc;
    auto *record = JPM_Memory_New<JPM_Pending_Reference>(context);
    if (!record) return JPM_ERR_NO_MEMORY;
    // Nothing after this point can fail, so the new reference never has to be undone.
    JPM_Box_AddRef(holder);
    *record = {holder, slot, offset, expected_type};
    // The first record of a smaller offset, found by halving: many locators may share one
    // target offset.
    uint32_t at = 0, end = list->count;
    // With offsets 900, 500, 500, 200 and a new 500, mid 2 moves at to 3, mid 3 moves end to 3,
    // and the record goes in before 200.
    while (at < end) {
        const uint32_t mid = at + (end - at) / 2;
        if (static_cast<JPM_Pending_Reference *>(list->items[mid])->offset >= offset) {
            at = mid + 1;
        } else {
            end = mid;
        }
    }
    std::memmove(list->items + at + 1, list->items + at, sizeof(void *) * (list->count - at));
    list->items[at] = record;
    ++list->count;
    list->holds_pending = 1;
    return 0;
}

void JPM_Box_List_Remove(JPM_Box_List *list, const JPM_Box *box) {
    // Pending lists hold records, not boxes, so comparing their items with box would be
    // meaningless.
    if (!list || list->holds_pending) return;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list->count; ++i)
        if (list->items[i] != box) list->items[kept++] = list->items[i];
    for (uint32_t i = kept; i < list->count; ++i) list->items[i] = nullptr;
    list->count = kept;
}

int JPM_Box_List_Pop_Pending(JPM_Box_List *list, JPM_Memory_Context *context) {
    if (!list || !list->holds_pending || list->count == 0) return 0;
    // The last record is the one with the smallest offset; it leaves the list before its holder is
    // released.
    void *item = list->items[--list->count];
    list->items[list->count] = nullptr;
    return FreeRecord(context, item);
}

int JPM_Box_List_Drop_Holder(JPM_Box_List *list, JPM_Memory_Context *context, const JPM_Box *box) {
    if (!list || !list->holds_pending) return 0;
    uint32_t kept = 0;
    int first = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        void *item = list->items[i];
        if (static_cast<JPM_Pending_Reference *>(item)->holder != box) {
            list->items[kept++] = item;
            continue;
        }
        // A failure does not stop the pass: the other records of this holder are still freed, and
        // the first error is returned.
        int rc = FreeRecord(context, item);
        if (rc && !first) first = rc;
    }
    for (uint32_t i = kept; i < list->count; ++i) list->items[i] = nullptr;
    list->count = kept;
    return first;
}

int JPM_Box_List_Free(JPM_Box_List **pointer, JPM_Memory_Context *context) {
    if (!pointer || !*pointer) return 0;
    JPM_Box_List *list = *pointer;
    if (list->holds_pending) {
        while (list->count) {
            if (int rc = JPM_Box_List_Pop_Pending(list, context)) return rc;
        }
    }
    if (int rc = JPM_Memory_Free(context, &list->items)) return rc;
    return JPM_Memory_Free(context, pointer);
}
