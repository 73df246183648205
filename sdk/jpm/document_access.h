// What every document function does before its own work: bring the file up to date and find
// the current page.
#pragma once

#include <cstdint>

#include "sdk/core/render_services.h"
#include "sdk/jpm/box_tree.h"
#include "sdk/jpm/document_handle.h"

// Loads the document's file through its memory and read object; *root (when asked for) is the
// loaded root.
int JPM_Document_Load_File(JPM_Document *document, JPM_Box **root);
// The navigator's current page box; JPM_ERR_NO_CURRENT_PAGE when there is none.
int JPM_Document_Current_Page(const JPM_Document *document, JPM_Box **page);
// Replaces the limits the document's renders work under (JPM_RENDER_DEFAULT_LIMITS until
// then); a byte ceiling of 0 stands for the default. Only tests and fuzzers lower them.
int JPM_Document_Set_Render_Limits(JPM_Document *document, const JPM_Render_Limits &limits);
// The index of child among the parent's children; JPM_ERR_BAD_INDEX when it is not one.
int JPM_Document_Child_Position(JPM_Box *parent, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, const JPM_Box *child, uint32_t *index);
