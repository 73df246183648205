// PDF documents: a doubly linked list of page records, filled by the page compressor one page at
// a time and assembled, reordered, rotated and exported through the public functions.
#pragma once

#include <cstdint>

#include "jpm_pdf.h"
#include "pdf/pdf_page.h"
#include "pdf/pdf_writer.h"
#include "sdk/core/memory_context.h"

constexpr uint32_t kJPM_PDF_Document_Tag = 0x00706466;  // "pdf"

struct JPM_PDF_Document {
    uint32_t tag;                // kJPM_PDF_Document_Tag while the document lives
    JPM_Memory_Context *memory;  // one reference held
    JPM_PDF_Page *first_page;
    JPM_PDF_Page *last_page;  // so that appending a page costs no walk along the list
    int32_t page_count;       // always the length of the list
    JPM_PDF_Clock clock;      // dates of exported files; null: the system clock
};

// A one-page document from the compressor's page description; the page takes over the boxes of
// the layers that are on (clearing the caller's variables). *out is cleared first; on failure
// nothing is kept and every box stays with the caller. JPM_ERR_BAD_VALUE for a width, height or
// layer factor of 0, JPM_ERR_NO_MEMORY, or a box error.
int JPM_PDF_Document_Create(JPM_PDF_Document **out, JPM_Memory_Context *memory,
                            const JPM_PDF_Page_Input *input);
// Page n (from 0) of the document, null when there is none.
JPM_PDF_Page *JPM_PDF_Document_Get_Page(const JPM_PDF_Document *document, int32_t n);
