// The entry list of a data-reference table: data streams numbered from 1 in table order.
#pragma once

#include <cstdint>

#include "sdk/core/data_source.h"
#include "sdk/core/memory_context.h"

constexpr uint32_t JPM_DTBL_MAX_ENTRIES = 0xFFFF;  // the entry count is a u16

struct JPM_Dtbl_Entry_List {
    JPM_Data_Stream **items;  // owned
    uint16_t count;
    uint32_t capacity;  // grows by 16
};

// A list with room for n entries (none allocated for 0) and count 0 (JPM_ERR_NO_MEMORY).
int JPM_Dtbl_Create_Entries(JPM_Dtbl_Entry_List **out, uint32_t n, JPM_Memory_Context *context);
// Frees every entry's stream, the array and the list, and clears *list.
int JPM_Dtbl_Free_Entries(JPM_Dtbl_Entry_List **list, JPM_Memory_Context *context);
// Frees the array and the list of a list that borrows its streams, and clears *list.
int JPM_Dtbl_Free_Borrowed(JPM_Dtbl_Entry_List **list, JPM_Memory_Context *context);
// Appends stream, growing the array by 16 when full (JPM_ERR_NO_MEMORY); an entry past the
// 65,535 that a u16 count can number is refused with JPM_ERR_BAD_INDEX.
int JPM_Dtbl_Grow_Entries(JPM_Dtbl_Entry_List *list, JPM_Memory_Context *context,
                          JPM_Data_Stream *stream);
uint16_t JPM_Dtbl_Get_Entry_Count(const JPM_Dtbl_Entry_List *list);
// Entry n for 1 <= n <= count; otherwise *stream is left untouched.
int JPM_Dtbl_Get_Entry(const JPM_Dtbl_Entry_List *list, uint32_t n, JPM_Data_Stream **stream);
