/*
 * Provides the steps that other document functions share: loading the file, finding the current
 * page and turning a child box into its index. Apart from the limit setter, these functions take
 * valid arguments for granted, so callers check the handle first.
 */
#include "sdk/jpm/document_access.h"

#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/page_navigator.h"

int JPM_Document_Load_File(JPM_Document *document, JPM_Box **root) {
    JPM_Box *loaded = nullptr;
    if (int rc = JPM_File_Load(document->file, document->memory, document->source_io, &loaded))
        return rc;
    // Success without a root becomes an error, so after a 0 return *root can be used.
    if (!loaded) return JPM_ERR_INTERNAL;
    if (root) *root = loaded;
    return 0;
}

int JPM_Document_Current_Page(const JPM_Document *document, JPM_Box **page) {
    *page = nullptr;
    if (!document->navigator || !document->navigator->current_page) return JPM_ERR_NO_CURRENT_PAGE;
    *page = document->navigator->current_page;
    return 0;
}

int JPM_Document_Set_Render_Limits(JPM_Document *document, const JPM_Render_Limits &limits) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    JPM_Render_Limits &kept = document->navigator->render_limits;
    kept = limits;
    // Zero is replaced in the stored copy, so renders read the default ceiling from it.
    if (kept.byte_ceiling == 0) kept.byte_ceiling = JPM_RENDER_DEFAULT_BYTE_CEILING;
    return 0;
}

int JPM_Document_Child_Position(JPM_Box *parent, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, const JPM_Box *child, uint32_t *index) {
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(parent, context, read, &count)) return rc;
    for (uint32_t i = 0; i < count; ++i) {
        JPM_Box *box = nullptr;
        if (int rc = JPM_Box_Get_Child(parent, context, read, i, &box)) return rc;
        // Boxes are matched by address, not by type or content.
        if (box == child) {
            *index = i;
            return 0;
        }
    }
    return JPM_ERR_BAD_INDEX;
}
