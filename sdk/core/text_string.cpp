/*
 * Keeps a private copy of a text in a block that is reused while it is large enough and is
 * otherwise freed and allocated anew. Creation allocates the record and hands the text to
 * JPM_String_Set, which alone changes the three fields together. The getters accept a null record.
 */
#include "sdk/core/text_string.h"

#include <cassert>
#include <cstring>

int JPM_String_Create(JPM_String **out, JPM_Memory_Context *context, const char *text) {
    assert(out);
    if (!out) return 0;
    *out = nullptr;
    JPM_String *string = JPM_Memory_New<JPM_String>(context);
    if (!string) return JPM_ERR_NO_MEMORY;
    int result = JPM_String_Set(string, context, text);
    if (result != 0) {
        // The half-built record is released here, so *out stays null and the caller has nothing to
        // free.
        JPM_String_Free(&string, context);
        return result;
    }
    *out = string;
    return 0;
}

int JPM_String_Set(JPM_String *string, JPM_Memory_Context *context, const char *text) {
    if (!string || !text) return 0;
    uint64_t n = std::strlen(text);
    // The terminator counts: a capacity of 6 holds "hello", while "hello!" needs 7 and gets a new
    // block.
    if (string->capacity < n + 1) {
        int result = JPM_Memory_Free(context, &string->text);
        // Both sizes drop to 0 before the allocation, so its failure leaves a record without text.
        string->capacity = 0;
        string->length = 0;
        if (result != 0) return result;
        // A text of 2^32 bytes or more cannot be described by the u32 fields; the 64-bit
        // allocation size refuses it as well.
        if (n >= UINT32_MAX) return JPM_ERR_NO_MEMORY;
        string->text = static_cast<char *>(JPM_Memory_Alloc(context, int64_t(n + 1)));
        if (!string->text) return JPM_ERR_NO_MEMORY;
        string->capacity = uint32_t(n + 1);
    }
    std::memcpy(string->text, text, size_t(n + 1));
    string->length = uint32_t(n);
    return 0;
}

const char *JPM_String_Get(const JPM_String *string) {
    if (!string || !string->text || string->text[0] == '\0') return nullptr;
    return string->text;
}

uint32_t JPM_String_Get_Length(const JPM_String *string) {
    return string ? string->length : 0;
}

int JPM_String_Free(JPM_String **string, JPM_Memory_Context *context) {
    if (!string || !*string) return 0;
    int result = JPM_Memory_Free(context, &(*string)->text);
    if (result != 0) return result;
    return JPM_Memory_Free(context, string);
}
