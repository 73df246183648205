// Export of a whole PDF document through the writer: the document-wide objects first, then each
// page's layers, profile, resources, content and page object, then the closing objects.
#pragma once

#include "pdf/pdf_page.h"
#include "pdf/pdf_writer.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"

// *out is cleared first. Makes the writer and writes the header and the document-wide objects
// (the two optional-content groups, their membership dictionary and ImHD); version_15 selects
// PDF 1.5, else 1.4. On failure the writer is freed.
int JPM_PDF_Export_Begin(JPM_Memory_Context *memory, const JPM_IO_Object *io, JPM_PDF_Writer **out,
                         int version_15);
// Writes the objects of one page; every check that can refuse the page runs before its first
// byte is written.
int JPM_PDF_Export_Page(JPM_PDF_Writer *writer, JPM_Memory_Context *memory, const JPM_IO_Object *io,
                        JPM_PDF_Page *page);
// Writes the document information, catalog, page tree, cross-reference table and trailer, then
// frees the writer (also when a write failed) and clears *writer. A failed free gives
// JPM_ERR_FREE_FAILED.
int JPM_PDF_Export_End(JPM_PDF_Writer **writer, const JPM_IO_Object *io, JPM_Memory_Context *memory,
                       const JPM_PDF_Page *first_page);
