// Growable lists of the file layer: the boxes of other files that locators designate (borrowed
// pointers, searched by stream and header offset) and the locators into the document's own file
// whose target has not been met yet (owned records, sorted by offset, descending).
#pragma once

#include <cstdint>

#include "sdk/core/memory_context.h"

struct JPM_Box;

// A locator into the document's own file waiting for its target box.
struct JPM_Pending_Reference {
    JPM_Box *holder;         // the box whose contents carry the locator; a counted reference
    uint32_t slot;           // the holder's reference slot that the target goes into
    uint32_t offset;         // file offset of the designated box's header
    uint32_t expected_type;  // the type the holder expects there
};

struct JPM_Box_List {
    void **items;  // JPM_Box pointers, or JPM_Pending_Reference records (owned)
    uint32_t capacity;
    uint32_t count;
    int holds_pending;  // 1 once a pending record was inserted: free releases the records
};

// The next capacity of a growing array: half as much again, at least step more, so that arrays
// of many thousands of entries are not copied once per step; 0 when it would pass 2^32 - 1.
uint32_t JPM_Grown_Capacity(uint32_t capacity, uint32_t step);

int JPM_Box_List_Create(JPM_Box_List **out, JPM_Memory_Context *context);
// Appends box only when it lies in another file (its header offset query gives a stream).
int JPM_Box_List_Append(JPM_Box_List *list, JPM_Memory_Context *context, JPM_Box *box);
// Inserts a pending record after those of equal offset, keeping the descending order; the
// record takes a reference to holder (JPM_ERR_NO_MEMORY).
int JPM_Box_List_Insert_Sorted(JPM_Box_List *list, JPM_Memory_Context *context, JPM_Box *holder,
                               uint32_t slot, uint32_t offset, uint32_t expected_type);
// Removes box from a list of boxes wherever it stands; nothing when it is not there.
void JPM_Box_List_Remove(JPM_Box_List *list, const JPM_Box *box);
// Frees the last pending record (its holder reference included) and drops it from the list.
int JPM_Box_List_Pop_Pending(JPM_Box_List *list, JPM_Memory_Context *context);
// Frees every pending record whose holder is box.
int JPM_Box_List_Drop_Holder(JPM_Box_List *list, JPM_Memory_Context *context, const JPM_Box *box);
// Frees every record (pending lists), the array and the list, and clears *list.
int JPM_Box_List_Free(JPM_Box_List **list, JPM_Memory_Context *context);
