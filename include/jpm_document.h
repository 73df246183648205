/* JPM documents: open a JPM file through a read callback, ask about it and its pages, decompress
 * pages, thumbnails and the preview into rows, edit metadata and pages, copy pages between
 * documents and export the document or one page through a write callback. */
#ifndef JPM_DOCUMENT_H
#define JPM_DOCUMENT_H

#include <stdint.h>

#include "jpm_codes.h"
#include "jpm_export.h"
#include "jpm_resolution.h"

JPM_EXTERN_C_BEGIN

/* A document handle: made by JPM_Document_Start (or by the page compressor for each page),
 * ended by JPM_Document_End. Every function answers a null or foreign handle with
 * JPM_ERR_BAD_HANDLE before it looks at its other arguments. */
typedef struct JPM_Document JPM_Document;

/* Document properties (JPM_Document_Get_Property; only JPM_PROP_OUTPUT_MODE can be set). */
#define JPM_PROP_PAGE_COUNT 70        /* pages under the first page collection */
#define JPM_PROP_SELF_CONTAINED 71    /* 1 when the file names no other file */
#define JPM_PROP_MASK_CODER_CLASS 72  /* class of the declared mask coders */
#define JPM_PROP_IMAGE_CODER_CLASS 73 /* class of the declared image coders */
#define JPM_PROP_FIXED_BYTE 74        /* the compound image header's byte 4 */
#define JPM_PROP_IPR 75               /* 1 when the file carries intellectual-property data */
#define JPM_PROP_BRANDS 76            /* brand bits of the file type box */
#define JPM_PROP_HAS_PREVIEW 77       /* 1 when the file has a preview header */
#define JPM_PROP_OUTPUT_MODE 78       /* JPM_OUTPUT_*: rows of later page decompressions */
#define JPM_PROP_LABEL_COUNT 120      /* 'lbl ' boxes (document or page level) */
#define JPM_PROP_XML_COUNT 121        /* 'xml ' boxes */
#define JPM_PROP_UUID_COUNT 122       /* 'uuid' boxes, IPTC ones included */
#define JPM_PROP_IPR_COUNT 123        /* 'jp2i' boxes */
#define JPM_PROP_IPTC_COUNT 124       /* 'uuid' boxes with the IPTC identifier */
/* Page-table entries that the page numbering leaves out because the page collection or page
 * they name in another file cannot be had (a file that cannot be read, a collection that leads
 * back into one being read or that lies too deep), and for the first of them its result code
 * (an int32_t) and its location text quoted for a message: a const char * that stays the
 * document's until its next call, 0 when no entry was left out. */
#define JPM_PROP_SKIPPED_ENTRIES 125
#define JPM_PROP_SKIPPED_CODE 126
#define JPM_PROP_SKIPPED_LOCATION 127

/* Preview properties (JPM_Document_Get_Preview_Property). */
#define JPM_PROP_PREVIEW_PIXEL_TYPE 80 /* JPM_COLOR_* */
#define JPM_PROP_PREVIEW_WIDTH 81
#define JPM_PROP_PREVIEW_HEIGHT 82
#define JPM_PROP_PREVIEW_BITS 83 /* 1 or 8 */

/* Properties of the current page (JPM_Document_Get_Page_Property), besides the five counts of
 * the page's own metadata boxes (JPM_PROP_LABEL_COUNT to JPM_PROP_IPTC_COUNT). */
#define JPM_PROP_PAGE_WIDTH 10          /* as displayed */
#define JPM_PROP_PAGE_HEIGHT 11         /* as displayed */
#define JPM_PROP_PAGE_PIXEL_TYPE 12     /* JPM_COLOR_* */
#define JPM_PROP_PAGE_BITS 13           /* 1 or 8 */
#define JPM_PROP_PAGE_RESERVED 14       /* always 0 */
#define JPM_PROP_LAYOUT_COUNT 100       /* layout objects, the thumbnail not counted */
#define JPM_PROP_HAS_THUMBNAIL 101      /* 1 when layout object 0 is the page's thumbnail */
#define JPM_PROP_FIRST_OBJECT_WIDTH 102 /* layout object 0 as displayed; 0 without one */
#define JPM_PROP_FIRST_OBJECT_HEIGHT 103
#define JPM_PROP_ORIENTATION 104 /* quarter turns, 0 to 3 */
#define JPM_PROP_STORED_SIZE 105 /* bytes of the page with its codestreams */
/* JPM_PROP_LAYOUT_FLAGS of the thumbnail's own layout object after the last decompression of
 * the page's thumbnail; 0 without a thumbnail or before one is decompressed. */
#define JPM_PROP_THUMBNAIL_FLAGS 106

/* Layout-object properties (JPM_Document_Get_Layout_Property). An object that cannot be
 * decoded does not fail the page: it is left out of the rows and its layout object's flags say
 * so. JPM_PROP_LAYOUT_FLAGS holds, for the mask object in bits 0 to 3 and for the image object
 * in the same bits shifted by 16: 1 the object is expected but has no raster (also for an
 * object not decoded because it was not drawn), 2 its decoding failed with JPM_ERR_READ_FAILED,
 * 4 with JPM_ERR_UNSUPPORTED_CODER, 8 with any other code. The flags describe the last
 * decompression of the current page; the thumbnail's own layout object has none. */
#define JPM_PROP_LAYOUT_STATUS 110
#define JPM_PROP_RENDER_MODE 111  /* JPM_RENDER_* */
#define JPM_PROP_LAYOUT_FLAGS 112 /* objects expected but not decoded, and why */
#define JPM_PROP_HAS_MASK 113
#define JPM_PROP_HAS_IMAGE 114

/* Output modes of page decompression. */
#define JPM_OUTPUT_COLOR 0   /* pixels of the page's own type */
#define JPM_OUTPUT_BITONAL 1 /* packed bits, most significant first, 1 = black */
#define JPM_OUTPUT_GREY 2    /* one grey byte per pixel */

/* Render modes of a layout object; every selection of a page resets them to normal. */
#define JPM_RENDER_NORMAL 1
#define JPM_RENDER_MASK_ONLY 2
#define JPM_RENDER_HIDDEN 3

/* Metadata kinds. For the two 'uuid' kinds the 16-byte identifier is not part of the body:
 * lengths and offsets count from the byte after it. */
#define JPM_META_XML 1   /* 'xml ' */
#define JPM_META_UUID 2  /* 'uuid', IPTC ones included */
#define JPM_META_LABEL 3 /* 'lbl ' */
#define JPM_META_IPR 4   /* 'jp2i'; cannot be deleted */
#define JPM_META_IPTC 5  /* 'uuid' carrying the IPTC identifier */

/* Metadata locations. */
#define JPM_META_DOCUMENT 1 /* the file's top-level boxes */
#define JPM_META_PAGE 2     /* the boxes of the current page */

/* Resolution selectors. */
#define JPM_RESOLUTION_CAPTURE 0
#define JPM_RESOLUTION_DISPLAY 1

/* Bytes of a 'uuid' box's identifier. */
#define JPM_UUID_SIZE 16

/* Opens the JPM file that read delivers (location null, offsets from 0) and makes page 0
 * current. Other files that the document names (pages added by reference, data references of
 * the file) are read through the same callback, whose location argument is then the location
 * text stored in the file: the caller decides what such a text means. JPM_ERR_BAD_HANDLE for a
 * null handle address, JPM_ERR_NO_READ_CALLBACK, JPM_ERR_NO_ALLOC_CALLBACK,
 * JPM_ERR_NO_FREE_CALLBACK, JPM_ERR_NO_MEMORY, JPM_ERR_PAGE_NOT_FOUND for a file without a page,
 * and the box and structure codes of a file that does not parse. On failure *document is
 * null. */
JPM_EXPORT int32_t JPM_Document_Start(JPM_Document **document, JPM_Alloc_Callback alloc,
                                      void *alloc_user, JPM_Free_Callback free_callback,
                                      void *free_user, JPM_IO_Callback read, void *read_user);
/* Keeps box data from now on in the caller's store behind the two callbacks, in blocks of 1024
 * bytes. JPM_ERR_NO_WRITE_CALLBACK, JPM_ERR_NO_READ_CALLBACK, JPM_ERR_CACHE_PRESENT when a
 * cache is already attached. When moving the boxes fails part way the cache stays attached
 * (boxes already moved live in it) and the error is returned. */
JPM_EXPORT int32_t JPM_Document_Use_External_Cache(JPM_Document *document, JPM_IO_Callback write,
                                                   void *write_user, JPM_IO_Callback read,
                                                   void *read_user);

/* JPM_PROP_OUTPUT_MODE only: 0 to 2, else JPM_ERR_BAD_VALUE; other ids JPM_ERR_UNKNOWN_PROPERTY. */
JPM_EXPORT int32_t JPM_Document_Set_Property(JPM_Document *document, int32_t id, uint64_t value);
/* Document properties; JPM_ERR_NULL_ARGUMENT for a null value, JPM_ERR_UNKNOWN_PROPERTY. */
JPM_EXPORT int32_t JPM_Document_Get_Property(JPM_Document *document, int32_t id, uint64_t *value);
/* Properties of the current page; JPM_ERR_NULL_ARGUMENT for a null value,
 * JPM_ERR_NO_CURRENT_PAGE, JPM_ERR_UNKNOWN_PROPERTY. */
JPM_EXPORT int32_t JPM_Document_Get_Page_Property(JPM_Document *document, int32_t id,
                                                  uint64_t *value);
/* Preview properties; JPM_ERR_NULL_ARGUMENT for a null value, JPM_ERR_NO_PREVIEW,
 * JPM_ERR_UNKNOWN_PROPERTY. */
JPM_EXPORT int32_t JPM_Document_Get_Preview_Property(JPM_Document *document, int32_t id,
                                                     uint64_t *value);
/* Properties of layout object index of the current page (the thumbnail not counted);
 * JPM_ERR_NULL_ARGUMENT for a null value, JPM_ERR_BAD_INDEX for no such object,
 * JPM_ERR_UNKNOWN_PROPERTY. */
JPM_EXPORT int32_t JPM_Document_Get_Layout_Property(JPM_Document *document, uint32_t index,
                                                    int32_t id, uint64_t *value);
/* JPM_RENDER_* for layout object index of the current page; JPM_ERR_BAD_VALUE for other modes,
 * JPM_ERR_BAD_INDEX for no such object. */
JPM_EXPORT int32_t JPM_Document_Set_Layout_Render_Mode(JPM_Document *document, uint32_t index,
                                                       int32_t mode);

/* Rows of the current page scaled by numerator / denominator, limited to columns x0..x1 - 1 and
 * rows y0..y1 - 1 of the scaled, rotated page (all four 0: the whole page), in the output mode
 * of JPM_PROP_OUTPUT_MODE. JPM_ERR_NO_ROW_CALLBACK, JPM_ERR_ZERO_SIZE for a zero scale or
 * scaled size, JPM_ERR_BAD_REGION for a rectangle outside the page, or a non-zero callback
 * result. */
JPM_EXPORT int32_t JPM_Document_Decompress_Page(JPM_Document *document, uint32_t numerator,
                                                uint32_t denominator, uint32_t x0, uint32_t x1,
                                                uint32_t y0, uint32_t y1, JPM_Row_Callback rows,
                                                void *user);
/* Rows of the current page's thumbnail in the page's pixel type; JPM_ERR_NO_ROW_CALLBACK,
 * JPM_ERR_NO_THUMBNAIL. */
JPM_EXPORT int32_t JPM_Document_Decompress_Page_Thumbnail(JPM_Document *document,
                                                          JPM_Row_Callback rows, void *user);
/* Rows of the file's preview scaled by numerator / denominator; JPM_ERR_NO_ROW_CALLBACK,
 * JPM_ERR_ZERO_SIZE, JPM_ERR_NO_PREVIEW. */
JPM_EXPORT int32_t JPM_Document_Decompress_Preview(JPM_Document *document, uint32_t numerator,
                                                   uint32_t denominator, JPM_Row_Callback rows,
                                                   void *user);
/* Capture (JPM_RESOLUTION_CAPTURE) or display resolution of the current page or of the
 * preview; JPM_ERR_NULL_ARGUMENT for a null record, JPM_ERR_BAD_RESOLUTION_SELECTOR,
 * JPM_ERR_NO_CURRENT_PAGE, JPM_ERR_NO_PREVIEW. */
JPM_EXPORT int32_t JPM_Document_Get_Page_Resolution(JPM_Document *document,
                                                    JPM_Resolution *resolution, int32_t selector);
JPM_EXPORT int32_t JPM_Document_Get_Preview_Resolution(JPM_Document *document,
                                                       JPM_Resolution *resolution,
                                                       int32_t selector);

/* The identifier of 'uuid' box number (from 0, IPTC ones included) at a JPM_META_* location.
 * JPM_ERR_NULL_ARGUMENT for a null out, JPM_ERR_BAD_META_LOCATION, JPM_ERR_NO_CURRENT_PAGE,
 * JPM_ERR_BAD_INDEX for no such box, JPM_ERR_READ_FAILED for a box shorter than 16 bytes. */
JPM_EXPORT int32_t JPM_Document_Meta_Data_Get_UUID(JPM_Document *document, int32_t location,
                                                   uint32_t number,
                                                   uint8_t identifier[JPM_UUID_SIZE]);
/* Body length of box number of a kind at a location. JPM_ERR_NULL_ARGUMENT,
 * JPM_ERR_BAD_META_KIND, JPM_ERR_BAD_META_LOCATION, JPM_ERR_NO_CURRENT_PAGE, JPM_ERR_BAD_INDEX,
 * JPM_ERR_SHORT_UUID for a 'uuid' box shorter than its identifier. */
JPM_EXPORT int32_t JPM_Document_Meta_Data_Get_Length(JPM_Document *document, int32_t location,
                                                     int32_t kind, uint32_t number,
                                                     uint32_t *length);
/* Reads up to size body bytes from offset into buffer; *bytes_read gets the count (cut at the
 * body's end). JPM_ERR_NULL_ARGUMENT, JPM_ERR_BAD_META_KIND, JPM_ERR_BAD_META_LOCATION,
 * JPM_ERR_NO_CURRENT_PAGE, JPM_ERR_BAD_INDEX, JPM_ERR_BUFFER_TOO_SMALL for an offset past the
 * body, JPM_ERR_READ_FAILED for a short read. */
JPM_EXPORT int32_t JPM_Document_Meta_Data_Get(JPM_Document *document, int32_t location,
                                              int32_t kind, uint32_t number, uint32_t offset,
                                              uint32_t size, void *buffer, uint32_t *bytes_read);
/* Append a metadata box of size bytes as the last box at a location; the file is written only
 * by the exports. JPM_ERR_NULL_ARGUMENT for null data (or identifier),
 * JPM_ERR_BAD_META_LOCATION, JPM_ERR_NO_CURRENT_PAGE. Adding IPR data also sets the file's IPR
 * flag. */
JPM_EXPORT int32_t JPM_Document_Meta_Data_Add_XML(JPM_Document *document, int32_t location,
                                                  const void *data, uint32_t size);
JPM_EXPORT int32_t JPM_Document_Meta_Data_Add_Label(JPM_Document *document, int32_t location,
                                                    const char *text, uint32_t size);
JPM_EXPORT int32_t JPM_Document_Meta_Data_Add_UUID(JPM_Document *document, int32_t location,
                                                   const uint8_t identifier[JPM_UUID_SIZE],
                                                   const void *data, uint32_t size);
JPM_EXPORT int32_t JPM_Document_Meta_Data_Add_IPR(JPM_Document *document, int32_t location,
                                                  const void *data, uint32_t size);
JPM_EXPORT int32_t JPM_Document_Meta_Data_Add_IPTC(JPM_Document *document, int32_t location,
                                                   const void *data, uint32_t size);
/* Removes box number of a kind at a location. JPM_ERR_META_NOT_DELETABLE for JPM_META_IPR,
 * JPM_ERR_BAD_META_LOCATION, JPM_ERR_NO_CURRENT_PAGE, JPM_ERR_BAD_META_KIND, JPM_ERR_BAD_INDEX. */
JPM_EXPORT int32_t JPM_Document_Meta_Data_Delete(JPM_Document *document, int32_t location,
                                                 int32_t kind, uint32_t number);

/* Page numbers count from 0 over the whole document. */
/* Makes page n current; JPM_ERR_BAD_INDEX for no such page, JPM_ERR_READ_FAILED for a page
 * whose box the end of the file cuts short before its layout objects are whole. */
JPM_EXPORT int32_t JPM_Document_Set_Page(JPM_Document *document, uint32_t n);
/* JPM_ERR_NO_NEXT_PAGE at the last page. */
JPM_EXPORT int32_t JPM_Document_Set_Page_To_Next(JPM_Document *document);
/* JPM_ERR_NO_PREVIOUS_PAGE at page 0. */
JPM_EXPORT int32_t JPM_Document_Set_Page_To_Previous(JPM_Document *document);
/* Deletes page n; JPM_ERR_LAST_PAGE for the only page, JPM_ERR_BAD_INDEX for no such page,
 * JPM_ERR_BOX_OVERRUN for a page whose box runs over boxes that other pages use. */
JPM_EXPORT int32_t JPM_Document_Delete_Page(JPM_Document *document, uint32_t n);
/* Turns the current page by quarter_turns (0 to 3, else JPM_ERR_BAD_VALUE). */
JPM_EXPORT int32_t JPM_Document_Rotate_Page(JPM_Document *document, uint32_t quarter_turns);
/* Removes the file's preview; JPM_ERR_NO_PREVIEW without one. */
JPM_EXPORT int32_t JPM_Document_Delete_Preview(JPM_Document *document);
/* Keeps every thumbnail; returns 0. */
JPM_EXPORT int32_t JPM_Document_Delete_Thumbnail(JPM_Document *document);
/* Copies page source_page of source, with everything it uses, so that it becomes page position
 * of document (position = page count appends). JPM_ERR_BAD_HANDLE when either handle is bad,
 * JPM_ERR_BAD_INDEX for a page or position out of range. */
JPM_EXPORT int32_t JPM_Document_Add_External_Page_As_Copy(JPM_Document *document,
                                                          JPM_Document *source,
                                                          uint32_t source_page, uint32_t position);
/* Makes page position of document refer to page source_page of source, which stays in the file
 * that location names (read later through the document's read callback with that text).
 * JPM_ERR_NULL_ARGUMENT for a null location, JPM_ERR_BAD_SOURCE_PAGE for a source page that
 * was not read from a file. */
JPM_EXPORT int32_t JPM_Document_Add_External_Page_As_Reference(JPM_Document *document,
                                                               JPM_Document *source,
                                                               const char *location,
                                                               uint32_t source_page,
                                                               uint32_t position);

/* Writes the whole document, or page n alone as a one-page file, through write (location null,
 * offsets from 0). JPM_ERR_NO_WRITE_CALLBACK, JPM_ERR_WRITE_FAILED for a short write,
 * JPM_ERR_BAD_INDEX for no page n. */
JPM_EXPORT int32_t JPM_Document_Export_Document(JPM_Document *document, JPM_IO_Callback write,
                                                void *user);
JPM_EXPORT int32_t JPM_Document_Export_Page(JPM_Document *document, uint32_t n,
                                            JPM_IO_Callback write, void *user);

/* Releases everything the document holds and clears *document; objects shared with another
 * holder stay alive there. Every release is tried and the first failure is returned.
 * JPM_ERR_BAD_HANDLE when document or *document is null or not a document. */
JPM_EXPORT int32_t JPM_Document_End(JPM_Document **document);

JPM_EXTERN_C_END

#endif
