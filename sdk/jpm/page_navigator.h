// The page navigator of a document and the operations on its pages: numbering and finding pages
// in the tree of page collections, counting them, moving the current page, deleting a page,
// decompressing the current page or its thumbnail into rows, adding a page of another document
// as a copy or as a reference, exporting one page as a file of its own, and the properties and
// render modes of the current page's layout objects.
//
// Pages are numbered from 0 in a depth-first walk of the page tables that starts at page
// collection 0 of the file: a table's entries in order, a collection entry standing for all the
// pages of that collection's table. An entry that names a collection of another file, or sits
// in a table of another file, and whose target cannot be had is left out of the numbering and
// noted in the file's record (JPM_Skipped_Entries); an entry of the document's own tables that
// cannot be had fails the walk.
#pragma once

#include <cstdint>

#include "sdk/core/external_cache.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"
#include "sdk/core/render_services.h"
#include "sdk/jpm/box_tree.h"
#include "sdk/jpm/file_layer.h"

struct JPM_Document;

// Page collections nested deeper than this below collection 0 are refused as a broken file;
// one of another file that lies deeper is left out of the page numbering.
constexpr uint32_t JPM_MAX_COLLECTION_DEPTH = 64;
// The entries of other files' page tables that one walk of the page numbering reads at most;
// the entries past them are left out.
constexpr uint32_t JPM_MAX_OTHER_FILE_ENTRIES = 1u << 20;

// Layout-object properties (JPM_Page_Get_Layout_Property).
constexpr uint32_t JPM_LAYOUT_PROP_STATUS = 110;
constexpr uint32_t JPM_LAYOUT_PROP_RENDER_MODE = 111;
constexpr uint32_t JPM_LAYOUT_PROP_FLAGS = 112;
constexpr uint32_t JPM_LAYOUT_PROP_HAS_MASK = 113;
constexpr uint32_t JPM_LAYOUT_PROP_HAS_IMAGE = 114;

// Decompression output modes: page pixels, packed bits (1 = black), one grey byte per pixel.
constexpr int JPM_OUTPUT_MODE_COLOR = 0;
constexpr int JPM_OUTPUT_MODE_BITONAL = 1;
constexpr int JPM_OUTPUT_MODE_GREY = 2;

struct JPM_Page_Navigator {
    JPM_Box *current_page;    // the 'page' box of the current page; borrowed from the tree
    uint32_t current_index;   // its page number
    uint32_t layout_count;    // 'lobj' boxes of the current page
    JPM_Render_Plan **plans;  // one per layout object in child order; owned; null when the
                              // page has none or no renderer is installed
    JPM_Box *collection;      // page collection 0 of the file; borrowed
    // The insertion memo: collection 0's table as last seen listing pages only, one per entry,
    // with its contents record, entry count and reference slot count then (every change of its
    // entries changes one of them). While they hold, page n is entry n without a walk.
    const JPM_Box *flat_table;
    const void *flat_record;
    uint32_t flat_entries, flat_slots;
    JPM_Render_Limits render_limits;  // handed to every decoding call; the defaults at creation
};

// Loads the file, takes its page collection 0 and selects page 0 (read may be null for a file
// made in memory). JPM_ERR_PAGE_NOT_FOUND when there is no page 0; *out is null on failure.
int JPM_Page_Create_Navigator(JPM_Page_Navigator **out, JPM_Memory_Context *context,
                              const JPM_IO_Object *read, JPM_File *file);
// Frees the plans, their array and the navigator, and clears *navigator.
int JPM_Page_Destroy_Navigator(JPM_Page_Navigator **navigator, JPM_Memory_Context *context);

// The number of pages under the collection. *cycle is set when a page table leads back into a
// collection being counted: the count is then 0, or JPM_ERR_PAGE_NOT_FOUND when no page came
// before the cycle. Collections nested deeper than JPM_MAX_COLLECTION_DEPTH give
// JPM_ERR_PAGE_NOT_FOUND. Both hold for the document's own collections; one of another file
// is left out instead (file->skipped). Every visiting mark set is cleared again on every path.
int JPM_Page_Count(JPM_Box *collection, JPM_Memory_Context *context, const JPM_IO_Object *read,
                   JPM_File *file, uint32_t *count, int *cycle);
// The counting step over one collection (nesting depth below collection 0); adds to *count.
int JPM_Page_Count_In_Table(JPM_Box *collection, JPM_Memory_Context *context,
                            const JPM_IO_Object *read, JPM_File *file, uint32_t depth,
                            uint32_t *count, int *cycle);
// Finds page n: *found 1, the collection whose table holds its entry, the entry's position in
// that table and the page box; *found 0 when there are not that many pages. A cycle or too deep
// a nesting gives JPM_ERR_PAGE_NOT_FOUND; marks are cleared on every path.
int JPM_Page_Find_In_Table(JPM_Memory_Context *context, const JPM_IO_Object *read, JPM_File *file,
                           JPM_Box *collection, uint32_t n, int *found, JPM_Box **owner,
                           uint32_t *entry_index, JPM_Box **page);

// Where a page inserted as page n goes: before the page now numbered n (its table and entry),
// or right after page n - 1 when n is the page count; *found 0 when neither page exists. A
// walk of the tables, or none while the navigator's memo holds; a cycle or too deep a nesting
// gives JPM_ERR_PAGE_NOT_FOUND.
int JPM_Page_Find_Insertion(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                            const JPM_IO_Object *read, JPM_File *file, uint32_t n, int *found,
                            JPM_Box **owner, uint32_t *entry_index);
// JPM_Page_Count of the navigator's collection, without a walk while the memo holds.
int JPM_Page_Navigator_Count(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                             const JPM_IO_Object *read, JPM_File *file, uint32_t *count,
                             int *cycle);
// After one page entry was listed in owner's table: a memo that held before it holds again.
// It cannot fail: a table that cannot be read again only loses the memo.
void JPM_Page_Note_Listed(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                          const JPM_IO_Object *read, const JPM_Box *owner);

// The number of page box under the collection: *found 0 when it is not listed there.
int JPM_Page_Find_Number(JPM_Memory_Context *context, const JPM_IO_Object *read, JPM_File *file,
                         JPM_Box *collection, const JPM_Box *page, int *found, uint32_t *n);
// 1 when the navigator holds a plan for every layout object of its page and the renderer's
// plan functions are installed (a selection that failed part way leaves plans missing).
int JPM_Page_Plans_Ready(const JPM_Page_Navigator *navigator);
// Frees the navigator's plans and their array (the render modes go with them).
int JPM_Page_Free_Plans(JPM_Page_Navigator *navigator, JPM_Memory_Context *context);

// Makes page n current and rebuilds the plans (render modes back to normal). JPM_ERR_BAD_INDEX
// when n is not below the page count; JPM_ERR_READ_FAILED, with the current page as it was,
// for a page whose box the end of its file cuts short, unless the end falls between two of its
// boxes after every layout object that its header declares.
int JPM_Page_Select(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                    const JPM_IO_Object *read, JPM_File *file, uint32_t n);
// JPM_ERR_NO_NEXT_PAGE at the last page.
int JPM_Page_Select_Next(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                         const JPM_IO_Object *read, JPM_File *file);
// JPM_ERR_NO_PREVIOUS_PAGE at page 0.
int JPM_Page_Select_Previous(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                             const JPM_IO_Object *read, JPM_File *file);
// Deletes page n (JPM_ERR_LAST_PAGE for the only page, JPM_ERR_BAD_INDEX past the count or for
// a page listed in a table of another file, which is never written, JPM_ERR_BOX_OVERRUN for a
// page whose box holds boxes named from elsewhere, such as another page) and the codestreams its
// objects named that only the root still holds; the current page stays current (deleting it
// selects its predecessor, or the new page 0). The mhdr then declares the pages left.
int JPM_Page_Delete(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                    const JPM_IO_Object *read, JPM_File *file, uint32_t n);

// Delivers rect of the current page, scaled by numerator / denominator and turned as its header
// says, row by row through callback in output mode 0 (page pixels), 1 (packed bits) or 2 (grey
// bytes); all four 0 stands for the whole page. JPM_ERR_ZERO_SIZE for a scaled size of 0 or
// above 2^31 - 1, JPM_ERR_BAD_REGION for a rectangle outside the scaled page, JPM_ERR_INTERNAL
// for a page with layout objects while no renderer is installed; a non-zero callback result
// stops it and is returned.
int JPM_Page_Decompress(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                        const JPM_IO_Object *read, uint32_t numerator, uint32_t denominator,
                        JPM_Page_Rectangle rect, JPM_Row_Callback callback, void *user,
                        int output_mode);
// Delivers the current page's thumbnail (its first layout object when that has LObjID 0) at its
// native size in the page's pixel type. JPM_ERR_NO_THUMBNAIL without one, JPM_ERR_ZERO_SIZE for
// a native size of 0, JPM_ERR_INTERNAL while no renderer is installed.
int JPM_Page_Decompress_Thumbnail(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                                  const JPM_IO_Object *read, JPM_Row_Callback callback, void *user);

// Adds page source_page of the source document at target_position (0 to the target's page
// count; at the count, after the last entry of collection 0's table, whatever it names) of the
// target: as a copy when location is null, else as a reference into the file of that name. A
// position whose page table lies in another file gives JPM_ERR_BAD_INDEX. The source document's
// current page and render modes are restored on success; the target's current page stays current,
// and its mhdr declares the pages it now holds. source_document is not used by the operation
// itself.
int JPM_Page_Add_External(JPM_Page_Navigator *source_navigator, JPM_Memory_Context *source_context,
                          const JPM_IO_Object *source_read, JPM_File *source_file,
                          JPM_Document *source_document, uint32_t source_page, const char *location,
                          JPM_Page_Navigator *target_navigator, JPM_Memory_Context *target_context,
                          const JPM_IO_Object *target_read, JPM_File *target_file,
                          JPM_External_Cache *target_cache, uint32_t target_position);
// Copies source_page into a new 'page' box of the target root, with a codestream of its own for
// every object, and lists it at entry_index of owner's page table (the mhdr page count is the
// caller's). A copy that fails part way removes the boxes it added.
int JPM_Page_Add_Copy(JPM_Box *target_root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_External_Cache *cache, JPM_File *target_file, JPM_Box *owner,
                      uint32_t entry_index, JPM_Box *source_page,
                      JPM_Memory_Context *source_context, const JPM_IO_Object *source_read,
                      JPM_File *source_file);
// Lists source_page, left in its own file, at entry_index of owner's page table through a data
// reference named location, the source's location; a page that the source holds in another
// file is named by that file's location merged with it (JPM_Location_Merge).
// JPM_ERR_BAD_SOURCE_PAGE for a page that was not read from a file, or whose file's location
// cannot be merged with location; JPM_ERR_NULL_ARGUMENT without location.
int JPM_Page_Add_Reference(JPM_Box *target_root, JPM_Memory_Context *context,
                           const JPM_IO_Object *read, JPM_External_Cache *cache,
                           JPM_File *target_file, JPM_Box *owner, uint32_t entry_index,
                           JPM_Box *source_page, JPM_Memory_Context *source_context,
                           const JPM_IO_Object *source_read, const char *location);
// Copies the children of source_box into target_parent, every object codestream into a new
// 'jp2c' of target_root; ORs into *kind 8 for metadata and 2 for a thumbnail layout object.
// Boxes that are no part of a page (pages, page collections, codestreams, page tables, headers,
// a collection locator below the page's own level) are left out.
// JPM_ERR_UNRESOLVED_REFERENCE for an object whose codestream is a fragment table.
int JPM_Page_Copy_Subtree(JPM_Box *target_root, JPM_Box *target_parent, JPM_Memory_Context *context,
                          const JPM_IO_Object *read, JPM_External_Cache *cache, uint8_t *kind,
                          JPM_Box *source_box, JPM_Memory_Context *source_context,
                          const JPM_IO_Object *source_read);
// Copies the data of source into target from offset 0 (JPM_ERR_READ_FAILED when a box of known
// length is short, JPM_ERR_WRITE_FAILED).
int JPM_Page_Copy_Box_Data(JPM_Box *target, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           JPM_Box *source, JPM_Memory_Context *source_context,
                           const JPM_IO_Object *source_read);
// Copies page n of the document into new_file, the one-page skeleton of JPM_File_Create_Single_Page
// (whose page count stays 1); the document's current page and render modes are restored on
// success. document is not used by the operation itself.
int JPM_Page_Export(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                    const JPM_IO_Object *read, JPM_File *file, JPM_Document *document, uint32_t n,
                    JPM_File *new_file);

// Properties 110 to 114 of layout object index of the current page, the thumbnail not counted.
// JPM_ERR_BAD_INDEX past the count, JPM_ERR_UNKNOWN_PROPERTY for another id, JPM_ERR_INTERNAL
// while no renderer is installed.
int JPM_Page_Get_Layout_Property(JPM_Page_Navigator *navigator, uint32_t index, uint32_t property,
                                 uint32_t *value);
// The flags (as JPM_LAYOUT_PROP_FLAGS) of the current page's thumbnail after its last
// decompression; 0 without a thumbnail or before one.
int JPM_Page_Get_Thumbnail_Flags(JPM_Page_Navigator *navigator, uint32_t *value);
// Render mode 1 to 3 of layout object index (JPM_ERR_BAD_VALUE for another); it lasts until a
// page is selected.
int JPM_Page_Set_Layout_Render_Mode(JPM_Page_Navigator *navigator, uint32_t index, int mode);
