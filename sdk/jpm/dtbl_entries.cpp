/*
 * Keeps a growable array of stream pointers whose positions are read as numbers from 1. Appending
 * stores the pointer itself, so JPM_Dtbl_Free_Entries frees the streams with the list, while
 * JPM_Dtbl_Free_Borrowed leaves them to another owner.
 */
#include "sdk/jpm/dtbl_entries.h"

#include "jpm_codes.h"
#include "sdk/jpm/data_stream.h"

namespace {
constexpr uint32_t kEntryStep = 16;
}

int JPM_Dtbl_Create_Entries(JPM_Dtbl_Entry_List **out, uint32_t n, JPM_Memory_Context *context) {
    if (!out) return 0;
    *out = nullptr;
    JPM_Dtbl_Entry_List *list = JPM_Memory_New<JPM_Dtbl_Entry_List>(context);
    if (!list) return JPM_ERR_NO_MEMORY;
    // The room for n entries is reserved, but the list still counts as empty.
    if (n && JPM_Memory_Grow_Array(context, &list->items, 0, n) != 0) {
        JPM_Memory_Free(context, &list);
        return JPM_ERR_NO_MEMORY;
    }
    list->capacity = n;
    *out = list;
    return 0;
}

int JPM_Dtbl_Free_Entries(JPM_Dtbl_Entry_List **pointer, JPM_Memory_Context *context) {
    if (!pointer || !*pointer) return 0;
    JPM_Dtbl_Entry_List *list = *pointer;
    // Goes from the back and lowers count after each success, so a failure leaves a list that
    // holds just the streams not yet freed.
    while (list->count) {
        if (int rc = JPM_Stream_Free(&list->items[list->count - 1], context)) return rc;
        --list->count;
    }
    if (int rc = JPM_Memory_Free(context, &list->items)) return rc;
    return JPM_Memory_Free(context, pointer);
}

int JPM_Dtbl_Free_Borrowed(JPM_Dtbl_Entry_List **pointer, JPM_Memory_Context *context) {
    if (!pointer || !*pointer) return 0;
    if (int rc = JPM_Memory_Free(context, &(*pointer)->items)) return rc;
    return JPM_Memory_Free(context, pointer);
}

int JPM_Dtbl_Grow_Entries(JPM_Dtbl_Entry_List *list, JPM_Memory_Context *context,
                          JPM_Data_Stream *stream) {
    if (!list) return 0;
    if (list->count >= JPM_DTBL_MAX_ENTRIES) return JPM_ERR_BAD_INDEX;
    // A list made with capacity 0 grows to 16 on its first entry and to 32 on its 17th.
    if (list->count == list->capacity) {
        const uint32_t grown = list->capacity + kEntryStep;
        if (int rc = JPM_Memory_Grow_Array(context, &list->items, list->capacity, grown)) return rc;
        list->capacity = grown;
    }
    list->items[list->count++] = stream;
    return 0;
}

uint16_t JPM_Dtbl_Get_Entry_Count(const JPM_Dtbl_Entry_List *list) {
    return list ? list->count : 0;
}

// A number out of range, 0 included, also returns 0 and leaves *stream unchanged, so callers
// preset it to null.
int JPM_Dtbl_Get_Entry(const JPM_Dtbl_Entry_List *list, uint32_t n, JPM_Data_Stream **stream) {
    if (list && stream && n >= 1 && n <= list->count) *stream = list->items[n - 1];
    return 0;
}
