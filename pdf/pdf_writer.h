// The PDF file writer: the output sink that streams one document front to back through a write
// callback object, numbering objects as they are written and keeping the cross-reference table
// in blocks, and the document-level objects (header, information, catalog, page tree,
// cross-reference table, trailer). The page export above it is pdf_export.h.
#pragma once

#include <cstdint>

#include "pdf/pdf_page.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"

constexpr uint32_t kJPM_PDF_Xref_Block_Entries = 128;
constexpr uint32_t kJPM_PDF_Xref_Entry_Size = 20;  // fixed by the file format
// A new block is appended before a page when fewer entries than this are left; no page writes
// more than 13 objects, and the document information comes last.
constexpr uint32_t kJPM_PDF_Xref_Reserve = 20;
// Large enough for the longest single piece the writer formats (the catalog).
constexpr uint32_t kJPM_PDF_Text_Size = 512;
// Room for one formatted number (JPM_PDF_Format_Fixed) or date (JPM_PDF_Format_Date) with its
// terminator.
constexpr uint32_t kJPM_PDF_Number_Size = 32;
// The document-wide ImHD image: a white square of this many pixels a side, drawn at the page's
// resolution in the lower left corner of every page.
constexpr uint32_t kJPM_PDF_HD_Image_Side = 10;
constexpr uint32_t kJPM_PDF_Catalog_Object = 1;
constexpr uint32_t kJPM_PDF_Pages_Object = 2;
constexpr uint32_t kJPM_PDF_First_Free_Object = 3;

// Cross-reference entries of 128 consecutive objects, stored back to back without terminators.
struct JPM_PDF_Xref_Block {
    char entries[kJPM_PDF_Xref_Block_Entries * kJPM_PDF_Xref_Entry_Size];
    uint32_t first;  // object number of entries[0]
    JPM_PDF_Xref_Block *next;
};

// Seconds since 1970 in UTC; tests set their own to fix the document dates.
using JPM_PDF_Clock = int64_t (*)();

struct JPM_PDF_Writer {
    JPM_PDF_Xref_Block *first_block, *current_block;
    uint32_t pages_written;
    uint32_t next_object;
    uint64_t file_offset;  // bytes written so far: where the next piece goes
    uint64_t startxref;
    uint32_t catalog, pages, info;  // object numbers
    uint32_t background_group, text_group, membership, hd_image;
    JPM_PDF_Clock clock;  // null: the system clock
    char text[kJPM_PDF_Text_Size];
};

// *out is cleared first. Makes the writer with its first cross-reference block, entry 0 free
// and the catalog and page tree numbered.
int JPM_PDF_Writer_Create(JPM_PDF_Writer **out, JPM_Memory_Context *memory);
// Frees the blocks and the writer and clears *writer; JPM_ERR_FREE_FAILED when a free fails.
int JPM_PDF_Export_Free(JPM_PDF_Writer **writer, JPM_Memory_Context *memory);

// Appends a cross-reference block when the last one has fewer than kJPM_PDF_Xref_Reserve
// entries left; called before each page, so that no page's objects run out of entries.
int JPM_PDF_Reserve_Xref(JPM_PDF_Writer *writer, JPM_Memory_Context *memory);
// Sets the entry of an object to the current file offset; JPM_ERR_INTERNAL for a number no
// block holds.
int JPM_PDF_Set_Xref_Entry(JPM_PDF_Writer *writer, uint32_t number, uint32_t generation, char type);
// Starts the next object: its cross-reference entry, then "<number> 0 obj". Returns its number
// in *number.
int JPM_PDF_Begin_Object(JPM_PDF_Writer *writer, const JPM_IO_Object *io, uint32_t *number);

// Output discipline: a piece is formatted into the writer's buffer (JPM_ERR_INTERNAL when it
// does not fit) and handed to the callback at the file offset; fewer bytes taken, or a file
// that would pass 2^32 - 1 bytes, give JPM_ERR_WRITE_FAILED.
int JPM_PDF_Print(JPM_PDF_Writer *writer, const JPM_IO_Object *io, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int JPM_PDF_Put(JPM_PDF_Writer *writer, const JPM_IO_Object *io, const void *bytes, uint32_t count);
// Streams the first length bytes of a box's data in pieces.
int JPM_PDF_Put_Box_Data(JPM_PDF_Writer *writer, JPM_Memory_Context *memory,
                         const JPM_IO_Object *io, JPM_Box *box, uint32_t length);

// A number with two decimals, always with a point whatever the locale; JPM_ERR_INTERNAL for a
// value that is not finite or too large for a PDF number. out holds at least
// kJPM_PDF_Number_Size bytes.
int JPM_PDF_Format_Fixed(char *out, double value);
// "D:YYYYMMDDHHmmSS" with the local time of `now` and its offset from UTC ("Z00'00'", or a
// sign with hours and minutes); out holds at least kJPM_PDF_Number_Size bytes.
int JPM_PDF_Format_Date(char *out, int64_t now);

int JPM_PDF_Write_Header(JPM_PDF_Writer *writer, const JPM_IO_Object *io, int version_15);
int JPM_PDF_Write_Info(JPM_PDF_Writer *writer, const JPM_IO_Object *io);
int JPM_PDF_Write_Catalog(JPM_PDF_Writer *writer, const JPM_IO_Object *io);
int JPM_PDF_Write_Pages(JPM_PDF_Writer *writer, const JPM_IO_Object *io, uint32_t parent,
                        const JPM_PDF_Page *first_page);
// JPM_ERR_NO_PDF_OBJECTS when no object has been numbered.
int JPM_PDF_Write_Xref(JPM_PDF_Writer *writer, const JPM_IO_Object *io);
int JPM_PDF_Write_Trailer(JPM_PDF_Writer *writer, const JPM_IO_Object *io);
