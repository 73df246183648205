// Making and ending document handles, and attaching an external cache to one.
#include "jpm_document.h"
#include "sdk/core/box_storage.h"
#include "sdk/core/int_math.h"
#include "sdk/jpm/document_handle.h"
#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/page_navigator.h"

namespace {

// Releases what the handle holds, each member through its own release so that objects shared
// with another holder survive there. The navigator goes first: its plans borrow boxes of the
// file. The cache goes before the two objects it reads and writes through.
int ReleaseMembers(JPM_Document *d) {
    int first = 0;
    JPM_Memory_Context *memory = d->memory;
    if (d->navigator)
        first = JPM_First_Error(first, JPM_Page_Destroy_Navigator(&d->navigator, memory));
    if (d->file) first = JPM_First_Error(first, JPM_File_Release(&d->file, memory));
    if (d->cache) first = JPM_First_Error(first, JPM_Cache_Release(&d->cache, memory));
    if (d->cache_read_io)
        first = JPM_First_Error(first, JPM_IO_Release_Object(&d->cache_read_io, memory));
    if (d->cache_write_io)
        first = JPM_First_Error(first, JPM_IO_Release_Object(&d->cache_write_io, memory));
    if (d->source_io) first = JPM_First_Error(first, JPM_IO_Release_Object(&d->source_io, memory));
    return first;
}

// Frees the record itself, then drops the handle's reference to the memory context.
int FreeHandle(JPM_Document *d) {
    JPM_Memory_Context *memory = d->memory;
    int first = ReleaseMembers(d);
    d->magic = 0;
    first = JPM_First_Error(first, JPM_Memory_Free(memory, &d));
    first = JPM_First_Error(first, JPM_Memory_Release_Context(&memory));
    return first;
}

// Fills a new record over the caller's read callback and opens the file's page 0.
int Open(JPM_Document *d, JPM_IO_Callback read, void *read_user) {
    if (int rc = JPM_IO_Create_Read_Object(&d->source_io, d->memory, read, read_user)) return rc;
    if (int rc = JPM_File_Create(&d->file, d->memory)) return rc;
    return JPM_Page_Create_Navigator(&d->navigator, d->memory, d->source_io, d->file);
}

}  // namespace

int32_t JPM_Document_Start(JPM_Document **document, JPM_Alloc_Callback alloc, void *alloc_user,
                           JPM_Free_Callback free_callback, void *free_user, JPM_IO_Callback read,
                           void *read_user) {
    if (!document) return JPM_ERR_BAD_HANDLE;
    *document = nullptr;
    if (!read) return JPM_ERR_NO_READ_CALLBACK;
    if (!alloc) return JPM_ERR_NO_ALLOC_CALLBACK;
    if (!free_callback) return JPM_ERR_NO_FREE_CALLBACK;
    JPM_Memory_Context *memory = nullptr;
    if (int rc = JPM_Memory_Create_Context(&memory, alloc, alloc_user, free_callback, free_user))
        return rc;
    auto *d = JPM_Memory_New<JPM_Document>(memory);
    if (!d) {
        JPM_Memory_Release_Context(&memory);
        return JPM_ERR_NO_MEMORY;
    }
    d->memory = memory;
    if (int rc = Open(d, read, read_user)) {
        FreeHandle(d);
        return rc;
    }
    d->magic = JPM_DOCUMENT_MAGIC;
    *document = d;
    return 0;
}

int32_t JPM_Document_Use_External_Cache(JPM_Document *document, JPM_IO_Callback write,
                                        void *write_user, JPM_IO_Callback read, void *read_user) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!write) return JPM_ERR_NO_WRITE_CALLBACK;
    if (!read) return JPM_ERR_NO_READ_CALLBACK;
    if (document->cache) return JPM_ERR_CACHE_PRESENT;
    JPM_Memory_Context *memory = document->memory;
    JPM_IO_Object *read_io = nullptr, *write_io = nullptr;
    JPM_External_Cache *cache = nullptr;
    int rc = JPM_IO_Create_Read_Object(&read_io, memory, read, read_user);
    if (!rc) rc = JPM_IO_Create_Write_Object(&write_io, memory, write, write_user);
    if (!rc) rc = JPM_Cache_Create(&cache, memory, read_io, write_io, 0);
    if (rc) {
        JPM_Cache_Release(&cache, memory);
        JPM_IO_Release_Object(&write_io, memory);
        JPM_IO_Release_Object(&read_io, memory);
        return rc;
    }
    rc = JPM_File_Move_To_Cache(document->file, document->source_io, memory, JPM_STORAGE_CACHE,
                                cache);
    // Attached also when the move stopped part way: the boxes moved so far keep their data in
    // this cache and read and write it through these two objects.
    document->cache = cache;
    document->cache_read_io = read_io;
    document->cache_write_io = write_io;
    return rc;
}

int32_t JPM_Document_End(JPM_Document **document) {
    if (!document || !JPM_Document_Is_Valid(*document)) return JPM_ERR_BAD_HANDLE;
    JPM_Document *d = *document;
    *document = nullptr;
    return FreeHandle(d);
}
