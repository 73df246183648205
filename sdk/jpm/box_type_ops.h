// The operations that depend on a box's type, in one constant table keyed by type: the check
// that the file layer runs while loading, the write-back of a cached contents record, the
// locator rewrite, the binding of stored locators, the registration of targets in other files
// and the release of what a contents record owns beyond its own block. A type without a row,
// or a row without an operation, is passed over. Each box type's own file supplies the
// functions; the table lists them.
#pragma once

#include <cstdint>

#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"

struct JPM_Box;
struct JPM_File;

using JPM_Box_File_Op = int (*)(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                                const JPM_IO_Object *read);
using JPM_Box_Op = int (*)(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
using JPM_Box_Release_Op = int (*)(JPM_Box *box, JPM_Memory_Context *context);

struct JPM_Box_Type_Ops {
    uint32_t type;
    JPM_Box_File_Op check;             // sets the parsed flag itself where its type does
    JPM_Box_Op write_back;             // cached record into the box data
    JPM_Box_Op update_locators;        // stored locators from the bound targets' positions
    JPM_Box_File_Op resolve;           // stored locators into reference slots
    JPM_Box_File_Op register_targets;  // data references for targets in other files
    JPM_Box_Release_Op release;        // what the contents record owns
    bool stays_unparsed;  // no check, and the parsed flag is not set either (jp2h, page)
};

// The row of a type, or null.
const JPM_Box_Type_Ops *JPM_Box_Type_Find_Ops(uint32_t type);
