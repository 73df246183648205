// A growable NUL-terminated text, as the data-reference table keeps its location names.
#pragma once

#include <cstdint>

#include "sdk/core/memory_context.h"

// capacity >= length + 1 whenever text is set; the block only grows (a shorter text reuses it).
struct JPM_String {
    char *text;         // null before the first text
    uint32_t capacity;  // bytes allocated for text, terminator included
    uint32_t length;    // bytes of text without the terminator
};

// *out is cleared first (a null out is a caller's bug: a debug check); an empty string, then
// JPM_String_Set(text); a null text leaves it without text.
int JPM_String_Create(JPM_String **out, JPM_Memory_Context *context, const char *text);
// Copies text with its terminator, growing the block when it is too small.
int JPM_String_Set(JPM_String *string, JPM_Memory_Context *context, const char *text);
// The text, or null for a null string, one without text, or an empty text.
const char *JPM_String_Get(const JPM_String *string);
uint32_t JPM_String_Get_Length(const JPM_String *string);
// Frees the text, then the record, and clears *string; the first failing free ends it.
int JPM_String_Free(JPM_String **string, JPM_Memory_Context *context);

// The generic record accessors, typed for this record: text, capacity, length.
inline const char *JPM_Record_Get_First_Field(const JPM_String *string) {
    return string ? string->text : nullptr;
}
inline uint32_t JPM_Record_Get_Second_Field(const JPM_String *string) {
    return string ? string->capacity : 0;
}
inline uint32_t JPM_Record_Get_Third_Field(const JPM_String *string) {
    return string ? string->length : 0;
}
inline int JPM_Record_Free_With_Buffer(JPM_String **string, JPM_Memory_Context *context) {
    return JPM_String_Free(string, context);
}
