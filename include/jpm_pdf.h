/* PDF documents of compressed pages: collect, reorder, rotate and export them as PDF files. */
#ifndef JPM_PDF_H
#define JPM_PDF_H

#include <stdint.h>

#include "jpm_codes.h"
#include "jpm_export.h"

JPM_EXTERN_C_BEGIN

/* A PDF document: a list of compressed pages, each holding its coded layers in memory. */
typedef struct JPM_PDF_Document JPM_PDF_Document;

/* Copies page n (from 0) of source so that it becomes page k of document (k = page count
 * appends); the source is not changed. JPM_ERR_BAD_HANDLE, JPM_ERR_BAD_PDF_POSITION for k
 * above the page count, JPM_ERR_INTERNAL for no page n in the source; a failure leaves the
 * document unchanged. */
JPM_EXPORT int32_t JPM_PDF_Document_Add_Page(JPM_PDF_Document *document,
                                             const JPM_PDF_Document *source, int32_t n, int32_t k);
/* Removes and frees page n; JPM_ERR_BAD_PDF_PAGE when n is not a page of the document. */
JPM_EXPORT int32_t JPM_PDF_Document_Delete_Page(JPM_PDF_Document *document, int32_t n);
/* Sets the rotation of page n in quarter turns clockwise (0..3); JPM_ERR_BAD_PDF_PAGE,
 * JPM_ERR_BAD_VALUE. */
JPM_EXPORT int32_t JPM_PDF_Document_Rotate_Page(JPM_PDF_Document *document, int32_t n,
                                                int32_t rotation);
/* Writes the document as one PDF file, front to back, through the write callback (location
 * null, offsets from 0). JPM_ERR_NO_WRITE_CALLBACK, JPM_ERR_NO_PDF_OBJECTS for a document
 * without pages (nothing is written), JPM_ERR_WRITE_FAILED when the callback takes fewer bytes
 * than offered or the file would pass 2^32 - 1 bytes, JPM_ERR_PDF_COLOR and
 * JPM_ERR_UNSUPPORTED_CODER for a page whose colour or coding PDF cannot carry. */
JPM_EXPORT int32_t JPM_PDF_Document_Export_Document(JPM_PDF_Document *document,
                                                    JPM_IO_Callback write_callback, void *user);
/* Frees the document with all its pages and clears *document, also when a free fails; the
 * first failure is returned. JPM_ERR_BAD_HANDLE when document or *document is null or not a
 * document. */
JPM_EXPORT int32_t JPM_PDF_Document_End(JPM_PDF_Document **document);

JPM_EXTERN_C_END

#endif
