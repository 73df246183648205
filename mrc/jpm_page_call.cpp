// The page call of JPM output: validate, build the page's file with its layers coded into it,
// and wrap the file as a one-page document the caller owns.
#include "mrc/jpm_page_call.h"

#include "mrc/compressor.h"
#include "mrc/jpm_page_assembly.h"
#include "mrc/page_validation.h"
#include "sdk/jpm/document_handle.h"
#include "sdk/jpm/page_navigator.h"

namespace {

// The shared members gain their references only once nothing can fail any more.
void HoldShared(JPM_Document *document) {
    // The context is counted without a test, so it must be given; the cache and its two callback
    // objects may each be null.
    JPM_Memory_AddRef_Context(document->memory);
    if (document->cache) JPM_Cache_AddRef(document->cache);
    if (document->cache_read_io) JPM_IO_AddRef_Object(document->cache_read_io);
    if (document->cache_write_io) JPM_IO_AddRef_Object(document->cache_write_io);
}

}  // namespace

int JPM_Document_Create_For_Page(JPM_Document **out, JPM_Memory_Context *context, JPM_File *file,
                                 JPM_External_Cache *cache, JPM_IO_Object *cache_read,
                                 JPM_IO_Object *cache_write, JPM_IO_Callback read,
                                 void *read_user) {
    *out = nullptr;
    auto *document = JPM_Memory_New<JPM_Document>(context);
    if (!document) return JPM_ERR_NO_MEMORY;
    *document = JPM_Document{};
    int rc = 0;
    // Without a read callback source_io keeps the null from the clearing above, and the navigator
    // is built with that null.
    if (read) rc = JPM_IO_Create_Read_Object(&document->source_io, context, read, read_user);
    if (rc == 0)
        rc = JPM_Page_Create_Navigator(&document->navigator, context, document->source_io, file);
    // So far only the read object and the record were made here. The shared members are not yet
    // counted and the file is not yet stored, so undoing these two leaves the caller's objects as
    // they were.
    if (rc != 0) {
        JPM_IO_Release_Object(&document->source_io, context);
        // The record goes last because source_io is a field of it.
        JPM_Memory_Free(context, &document);
        return rc;
    }
    // Set only once the navigator exists, so a record dropped above never carried the magic.
    document->magic = JPM_DOCUMENT_MAGIC;
    document->memory = context;
    document->cache = cache;
    document->cache_read_io = cache_read;
    document->cache_write_io = cache_write;
    // Ownership of the file passes here, after the last step that can fail.
    document->file = file;
    HoldShared(document);
    *out = document;
    return 0;
}

int32_t JPM_Compress_Page(JPM_Compressor *handle, JPM_Row_Callback rows, void *row_user,
                          JPM_Row_Callback exclusion, void *exclusion_user,
                          JPM_Document **document) {
    JPM_Compressor *compressor = JPM_Compressor_From_Handle(handle);
    // This return comes before *document is cleared, so a bad handle leaves the caller's value
    // alone; every later failure leaves it null.
    if (!compressor || !document) return JPM_ERR_BAD_HANDLE;
    *document = nullptr;
    if (!rows) return JPM_ERR_NO_ROW_SOURCE;
    JPM_Compress_Settings *settings = compressor->settings;
    JPM_Memory_Context *context = compressor->context;
    // The builder expects a validated page; a refused one returns before a file exists or the row
    // callback is handed on.
    int rc = JPM_Compress_Validate_Page(settings, JPM_COMPRESS_MODE_JPM);
    if (rc != 0) return rc;
    JPM_File *file = nullptr;
    rc = JPM_Compress_Build_Page_File(settings, context, compressor->cache, rows, row_user,
                                      exclusion, exclusion_user, &file);
    // The builder keeps nothing on failure, so there is no file to release.
    if (rc != 0) return rc;
    rc = JPM_Document_Create_For_Page(document, context, file, compressor->cache,
                                      compressor->cache_read, compressor->cache_write,
                                      compressor->read_callback, compressor->read_user);
    // The file changes owner only on success; releasing it then would leave the document pointing
    // at a freed file.
    if (rc != 0) JPM_File_Release(&file, context);
    return rc;
}
