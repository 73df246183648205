// Metadata boxes of a document, at file level or on the current page, by kind and number.
#pragma once

#include <cstdint>

#include "sdk/jpm/box_tree.h"
#include "sdk/jpm/document_handle.h"

// Box number (from 0) of a JPM_META_* kind at a JPM_META_* location, after loading the file.
// JPM_ERR_BAD_META_LOCATION, JPM_ERR_NO_CURRENT_PAGE, JPM_ERR_BAD_META_KIND, JPM_ERR_BAD_INDEX
// past the count, JPM_ERR_READ_FAILED when the lookup yields no box.
int JPM_Document_Meta_Data_Find(JPM_Document *document, int32_t location, int32_t kind,
                                uint32_t number, JPM_Box **box);
