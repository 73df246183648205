/*
 * Keeps the pages of a PDF in a doubly linked list owned by a document record and writes them out
 * through a callback. The calls that change, export or end a document check its tag first. Insert
 * and Unlink keep the links, both ends of the list and page_count in step, and
 * JPM_PDF_Document_Get_Page relies on that. The document holds a reference to its memory context
 * from creation until JPM_PDF_Document_End.
 */
#include "pdf/pdf_document.h"

#include <initializer_list>

#include "pdf/pdf_export.h"
#include "pdf/pdf_page.h"
#include "sdk/core/int_math.h"

namespace {

bool IsDocument(const JPM_PDF_Document *document) {
    return document && document->tag == kJPM_PDF_Document_Tag;
}

// Version 1.5 is needed as soon as one layer is JPEG 2000.
int NeedsVersion15(const JPM_PDF_Document *document) {
    for (const JPM_PDF_Page *page = document->first_page; page; page = page->next) {
        for (const JPM_PDF_Layer_Image *image :
             {page->mask, page->foreground, page->background, page->thumbnail}) {
            if (image && image->compression == JPM_CODER_JPEG2000) return 1;
        }
    }
    return 0;
}

// Takes the page out without freeing it, so the caller has to. Removing the only page leaves both
// ends null and the count at 0.
void Unlink(JPM_PDF_Document *document, JPM_PDF_Page *page) {
    if (page->previous)
        page->previous->next = page->next;
    else
        document->first_page = page->next;
    if (page->next)
        page->next->previous = page->previous;
    else
        document->last_page = page->previous;
    page->previous = page->next = nullptr;
    --document->page_count;
}

// Makes page the k-th page (k from 0 to the page count).
void Insert(JPM_PDF_Document *document, JPM_PDF_Page *page, int32_t k) {
    // For k = 0 there is no page before, so the old first page follows the new one. For k equal to
    // the count, after is null and the page becomes the last.
    JPM_PDF_Page *before = k > 0 ? JPM_PDF_Document_Get_Page(document, k - 1) : nullptr;
    JPM_PDF_Page *after = before ? before->next : document->first_page;
    page->previous = before;
    page->next = after;
    if (before)
        before->next = page;
    else
        document->first_page = page;
    if (after)
        after->previous = page;
    else
        document->last_page = page;
    ++document->page_count;
}

int ExportPages(JPM_PDF_Document *document, const JPM_IO_Object *io) {
    JPM_PDF_Writer *writer = nullptr;
    // All pages are scanned for the version before any is written, because it has to be given when
    // the export begins.
    int rc = JPM_PDF_Export_Begin(document->memory, io, &writer, NeedsVersion15(document));
    if (rc != 0) return rc;
    writer->clock = document->clock;
    for (JPM_PDF_Page *page = document->first_page; rc == 0 && page; page = page->next)
        rc = JPM_PDF_Export_Page(writer, document->memory, io, page);
    // Only a failed page leaves the writer to be freed here; otherwise it is handed to
    // JPM_PDF_Export_End.
    if (rc != 0) {
        JPM_PDF_Export_Free(&writer, document->memory);
        return rc;
    }
    return JPM_PDF_Export_End(&writer, io, document->memory, document->first_page);
}

}  // namespace

JPM_PDF_Page *JPM_PDF_Document_Get_Page(const JPM_PDF_Document *document, int32_t n) {
    if (n < 0) return nullptr;
    // The last page is reached without walking the list, which also keeps Insert at the end cheap.
    // For an n past the end the walk below runs out and gives null.
    if (n == document->page_count - 1) return document->last_page;
    JPM_PDF_Page *page = document->first_page;
    for (int32_t i = 0; page && i < n; ++i) page = page->next;
    return page;
}

int JPM_PDF_Document_Create(JPM_PDF_Document **out, JPM_Memory_Context *memory,
                            const JPM_PDF_Page_Input *input) {
    *out = nullptr;
    JPM_PDF_Document *document = JPM_Memory_New<JPM_PDF_Document>(memory);
    if (!document) return JPM_ERR_NO_MEMORY;
    JPM_PDF_Page *page = nullptr;
    int rc = JPM_PDF_Page_Create(&page, memory);
    if (rc == 0) rc = JPM_PDF_Page_Set_Geometry(page, input);
    if (rc == 0) rc = JPM_PDF_Page_Set_Layers(page, input, memory);
    if (rc != 0) {
        JPM_PDF_Page_Free(&page, memory);
        JPM_Memory_Free(memory, &document);
        return rc;
    }
    document->tag = kJPM_PDF_Document_Tag;
    document->memory = memory;
    document->first_page = page;
    document->last_page = page;
    document->page_count = 1;
    // JPM_PDF_Document_End gives this reference back.
    JPM_Memory_AddRef_Context(memory);
    *out = document;
    return 0;
}

int32_t JPM_PDF_Document_Add_Page(JPM_PDF_Document *document, const JPM_PDF_Document *source,
                                  int32_t n, int32_t k) {
    if (!IsDocument(document) || !IsDocument(source)) return JPM_ERR_BAD_HANDLE;
    if (k < 0 || k > document->page_count) return JPM_ERR_BAD_PDF_POSITION;
    const JPM_PDF_Page *from = JPM_PDF_Document_Get_Page(source, n);
    if (!from) return JPM_ERR_INTERNAL;
    // The copy is complete before Insert links it, so a failure leaves the document as it was.
    // source may be the same document, since page n is looked up before the list changes.
    JPM_PDF_Page *page = nullptr;
    int rc = JPM_PDF_Page_Create(&page, document->memory);
    if (rc == 0) rc = JPM_PDF_Page_Copy(page, from, document->memory);
    if (rc != 0) {
        JPM_PDF_Page_Free(&page, document->memory);
        return rc;
    }
    Insert(document, page, k);
    return 0;
}

int32_t JPM_PDF_Document_Delete_Page(JPM_PDF_Document *document, int32_t n) {
    if (!IsDocument(document)) return JPM_ERR_BAD_HANDLE;
    JPM_PDF_Page *page =
        n < document->page_count ? JPM_PDF_Document_Get_Page(document, n) : nullptr;
    if (!page) return JPM_ERR_BAD_PDF_PAGE;
    Unlink(document, page);
    return JPM_PDF_Page_Free(&page, document->memory);
}

int32_t JPM_PDF_Document_Rotate_Page(JPM_PDF_Document *document, int32_t n, int32_t rotation) {
    if (!IsDocument(document)) return JPM_ERR_BAD_HANDLE;
    JPM_PDF_Page *page =
        n < document->page_count ? JPM_PDF_Document_Get_Page(document, n) : nullptr;
    if (!page) return JPM_ERR_BAD_PDF_PAGE;
    if (rotation < 0 || rotation > 3) return JPM_ERR_BAD_VALUE;
    // Replaces the earlier rotation instead of adding to it: setting 1 twice leaves 1.
    page->rotation = rotation;
    return 0;
}

int32_t JPM_PDF_Document_Export_Document(JPM_PDF_Document *document, JPM_IO_Callback write_callback,
                                         void *user) {
    if (!IsDocument(document)) return JPM_ERR_BAD_HANDLE;
    if (!write_callback) return JPM_ERR_NO_WRITE_CALLBACK;
    // Viewers refuse a file without pages, so none is written.
    if (document->page_count == 0) return JPM_ERR_NO_PDF_OBJECTS;
    JPM_IO_Object *io = nullptr;
    int rc = JPM_IO_Create_Write_Object(&io, document->memory, write_callback, user);
    if (rc != 0) return rc;
    rc = ExportPages(document, io);
    // The IO object is released whether or not the export worked, and an export error takes
    // precedence over a release error.
    int released = JPM_IO_Release_Object(&io, document->memory);
    return rc != 0 ? rc : released;
}

int32_t JPM_PDF_Document_End(JPM_PDF_Document **document) {
    if (!document || !IsDocument(*document)) return JPM_ERR_BAD_HANDLE;
    JPM_PDF_Document *d = *document;
    *document = nullptr;
    // Kept in a local because d is freed before the context's reference is given up. The context
    // must go last, as freeing the pages and the record still uses it.
    JPM_Memory_Context *memory = d->memory;
    int first = 0;
    // A page that fails to free does not stop the loop; the first error is kept and returned at
    // the end.
    while (d->first_page) {
        JPM_PDF_Page *page = d->first_page;
        Unlink(d, page);
        first = JPM_First_Error(first, JPM_PDF_Page_Free(&page, memory));
    }
    d->tag = 0;
    first = JPM_First_Error(first, JPM_Memory_Free(memory, &d));
    return JPM_First_Error(first, JPM_Memory_Release_Context(&memory));
}
