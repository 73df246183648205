/*
 * Guards both pointers before the name lookup, giving null for either.
 */
#include "sdk/core/data_source.h"

const char *JPM_Stream_Get_Location_Name(const JPM_Data_Stream *stream) {
    if (!stream || !stream->location) return nullptr;
    return JPM_String_Get(stream->location->name);
}
