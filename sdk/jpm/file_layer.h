// The file layer: the box tree of one JPM file kept consistent as a file. Loading binds every
// locator to the node it designates (also across data references into other files), lays the
// tree out, rewrites the locators from that layout and checks the typed contents; export writes
// the laid-out tree from offset 0 through a write object.
#pragma once

#include <cstdint>

#include "sdk/core/data_source.h"
#include "sdk/core/external_cache.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"
#include "sdk/jpm/box_list.h"
#include "sdk/jpm/box_tree.h"
#include "sdk/jpm/dtbl_entries.h"

// Room for the quoted location of a page-table entry left out of the page numbering, its
// closing zero included.
constexpr uint32_t JPM_SKIPPED_LOCATION_SIZE = 256;

// The page-table entries that the last page walk left out because what they name in another
// file could not be had: how many, and for the first one its result code and its location,
// quoted for a message (printable ASCII, other bytes as '?', cut with "..." when too long; ""
// when the entry names no location).
struct JPM_Skipped_Entries {
    uint32_t count;
    int code;
    char location[JPM_SKIPPED_LOCATION_SIZE];
};

struct JPM_File {
    JPM_Box *root;                     // the document's own file, opened at offset 0; owned
    JPM_Box_List *pending_references;  // locators into this file not bound yet; made on use
    JPM_Box_List *foreign_boxes;       // nodes of boxes in other files (children of the root)
    int ref_count;
    int output_mode;  // document property 78: 0 colour, 1 bitonal, 2 grey rows
    // One stream for each location that only the data-reference tables of other files name;
    // the reference tables of those files' streams borrow them. Made on use; owned.
    JPM_Dtbl_Entry_List *linked_streams;
    JPM_Skipped_Entries skipped;
};

// A file with its root only (JPM_ERR_NO_MEMORY, nothing left behind).
int JPM_File_Create(JPM_File **out, JPM_Memory_Context *context);
// The skeleton of a new one-page file: jP, ftyp ("jpm "), mhdr (page count 1, no coders)
// naming a pcol that holds an empty pagt. The source only has to be non-null.
int JPM_File_Create_Single_Page(const JPM_File *source, JPM_Memory_Context *context,
                                JPM_File **out);
// At a count of 0 releases the tree, the pending records and both lists, and clears *file.
int JPM_File_Release(JPM_File **file, JPM_Memory_Context *context);
// Binds locators, reads every subtree and checks the contents of the top-level boxes that no
// load has met yet; *root is set on success only. A failed load can be repeated. Layout waits
// for JPM_File_Lay_Out, so that a long run of edits and loads stays linear in the file.
int JPM_File_Load(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                  JPM_Box **root);
// The load over every box, then the layout of the whole tree and the rewrite of every locator
// from it; what export runs before it writes.
int JPM_File_Lay_Out(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read);
// Lays the file out, then writes the whole file through write (0 without a write object).
// JPM_ERR_UNRESOLVED_REFERENCE while a locator into this file names no box, or the file holds a
// fragment list; JPM_ERR_READ_FAILED when a bounded superbox could not be read whole;
// JPM_ERR_EMPTY_FILE for a file without boxes.
int JPM_File_Export(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                    const JPM_IO_Object *write);
// Property 78 only: other ids leave *value untouched (get) or are ignored (set); a value
// other than 0, 1 or 2 gives JPM_ERR_BAD_VALUE.
int JPM_File_Get_Output_Mode(const JPM_File *file, uint32_t property, int *value);
int JPM_File_Set_Output_Mode(JPM_File *file, uint32_t property, int value);
int JPM_File_Move_To_Cache(JPM_File *file, const JPM_IO_Object *read, JPM_Memory_Context *context,
                           int kind, JPM_External_Cache *cache);
// The top-level dtbl of the file index; one is made as child 2 (after signature and ftyp) when
// there is none: JPM_ERR_BAD_INDEX when the root has fewer than 2 children, JPM_ERR_WRITE_FAILED
// when its entry count cannot be written (the new table is then taken out again).
int JPM_File_Get_Dtbl(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **dtbl);
// The list of boxes of other files, made on first use (JPM_ERR_NO_MEMORY).
int JPM_File_Get_Box_List(JPM_File *file, JPM_Memory_Context *context, JPM_Box_List **list);
// The stream that data reference n of a locator held by holder names: the holder's own for 0,
// else entry n of the table of the holder's file (null when there is no such entry). For a
// holder in another file that file's table is read once and attached to its stream: each of
// its locations becomes the stream the document already has for that text (its own table's
// first, then the linked ones), a new linked stream, or for an empty text the holder's own.
int JPM_File_Get_Data_Reference_Entry(JPM_File *file, JPM_Memory_Context *context,
                                      const JPM_IO_Object *read, JPM_Box *holder, uint16_t n,
                                      JPM_Data_Stream **stream);
// Binds a stored locator into the holder's reference slot: a box of another file at once, a box
// of this file when the load's walk meets its header. JPM_ERR_UNRESOLVED_REFERENCE for a data
// reference that names no entry, or a box of another file of the wrong type.
int JPM_File_Resolve_Locator(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             JPM_Box *holder, uint32_t slot, uint32_t offset, uint32_t length,
                             uint16_t data_reference, uint32_t expected_type);
// Gives the stream of a box in another file an entry in this file's dtbl when it has none.
int JPM_File_Register_Data_Reference(JPM_File *file, JPM_Box *box, JPM_Memory_Context *context,
                                     const JPM_IO_Object *read);
