// Where box data come from: the data window of a box and the data-reference entry (a 'url '
// location) that names another file. Only the fields and the one look-up that the I/O layer
// and the box storage need live here; the box tree and the data-reference table build on them.
#pragma once

#include <cstdint>

#include "sdk/core/text_string.h"

struct JPM_Dtbl_Entry_List;

// One 'url ' entry of a data-reference table.
struct JPM_Url_Record {
    uint8_t version;
    uint32_t flags;    // low 24 bits used
    JPM_String *name;  // the location text; null when absent
};

// A data-reference entry seen as a source of bytes.
struct JPM_Data_Stream {
    JPM_Url_Record *location;
    JPM_Dtbl_Entry_List *reference_table;  // resolves locators inside that file; null when none
    uint16_t reference_index;              // 1-based index in the document's dtbl; 0 = none yet
};

// Where a box's data lie.
struct JPM_Data_Window {
    JPM_Data_Stream *stream;  // null: the document's own file
    uint32_t start;           // file offset of data byte 0
    uint32_t length;          // data length; 0 = empty or running to the end of the source
};

// The name that the caller's callbacks receive for a stream: null for a null stream, a stream
// without location, or an empty name (the document's own file).
const char *JPM_Stream_Get_Location_Name(const JPM_Data_Stream *stream);
