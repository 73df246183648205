/*
 * Creates, edits and frees location records and the data streams built over them. A location
 * record is made first and handed to a stream, which from then on frees it together with itself. A
 * null record or output pointer counts as nothing to do: such calls return 0, so the result alone
 * does not tell a caller that no work was done.
 */
#include "sdk/jpm/data_stream.h"

#include "jpm_codes.h"
#include "sdk/jpm/dtbl_entries.h"

namespace {
constexpr uint32_t kFlagBits = 0x00FFFFFFu;
}

int JPM_Url_Create(JPM_Url_Record **out, JPM_Memory_Context *context, const char *name) {
    if (!out) return 0;
    *out = nullptr;
    JPM_Url_Record *url = JPM_Memory_New<JPM_Url_Record>(context);
    if (!url) return JPM_ERR_NO_MEMORY;
    if (name) {
        if (int rc = JPM_String_Create(&url->name, context, name)) {
            // Only the record needs freeing here; *out is still null, so the caller has nothing to
            // release.
            JPM_Memory_Free(context, &url);
            return rc;
        }
    }
    *out = url;
    return 0;
}

int JPM_Url_Free(JPM_Url_Record **url, JPM_Memory_Context *context) {
    if (!url || !*url) return 0;
    if (int rc = JPM_String_Free(&(*url)->name, context)) return rc;
    return JPM_Memory_Free(context, url);
}

int JPM_Url_Set_Name(JPM_Url_Record *url, JPM_Memory_Context *context, const char *name) {
    if (!url) return 0;
    // An existing string object is reused; a new one is made only for a record that has no name
    // yet.
    if (url->name) return JPM_String_Set(url->name, context, name);
    return JPM_String_Create(&url->name, context, name);
}

int JPM_Url_Set_Version_Flags(JPM_Url_Record *url, JPM_Memory_Context *, uint32_t word) {
    if (!url) return 0;
    // The word 0x01000002 gives version 1 and flags 2.
    url->version = uint8_t(word >> 24);
    url->flags = word & kFlagBits;
    return 0;
}

uint32_t JPM_Url_Get_Flags(const JPM_Url_Record *url) {
    return url ? url->flags : 0;
}

uint32_t JPM_Url_Get_Name_Length(const JPM_Url_Record *url) {
    return url ? JPM_String_Get_Length(url->name) : 0;
}

int JPM_Stream_Create(JPM_Data_Stream **out, JPM_Memory_Context *context, JPM_Url_Record *url) {
    if (!out) return 0;
    *out = JPM_Memory_New<JPM_Data_Stream>(context);
    // On this failure url has not been taken over and stays with the caller.
    if (!*out) return JPM_ERR_NO_MEMORY;
    (*out)->location = url;
    return 0;
}

int JPM_Stream_Free(JPM_Data_Stream **stream, JPM_Memory_Context *context) {
    if (!stream || !*stream) return 0;
    // Each early return comes before the record is freed, so *stream still points to it.
    if (int rc = JPM_Url_Free(&(*stream)->location, context)) return rc;
    if (int rc = JPM_Dtbl_Free_Borrowed(&(*stream)->reference_table, context)) return rc;
    return JPM_Memory_Free(context, stream);
}

int JPM_Stream_Set_Reference_Index(JPM_Data_Stream *stream, uint16_t index) {
    if (stream) stream->reference_index = index;
    return 0;
}

int JPM_Stream_Get_Reference_Index(const JPM_Data_Stream *stream, uint16_t *index) {
    if (stream && index) *index = stream->reference_index;
    return 0;
}

int JPM_Stream_Get_Reference_Table(JPM_Data_Stream *stream, JPM_Memory_Context *,
                                   const JPM_IO_Object *, JPM_Dtbl_Entry_List **table) {
    if (!stream || !table) return 0;
    *table = stream->reference_table;
    return *table ? 0 : JPM_ERR_NO_STREAM;
}
