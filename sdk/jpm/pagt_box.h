// 'pagt', the page table of a page collection: one entry per page or sub-collection, each a
// stored locator (bound to a reference slot) and a kind byte.
#pragma once

#include <cstdint>

#include "sdk/jpm/box_tree.h"

constexpr uint32_t JPM_PAGT_ENTRY_SIZE = 15;   // locator and kind byte
constexpr uint8_t JPM_PAGT_KIND_PAGE_BIT = 1;  // set: a page, else a page collection

// One block: the record, then five parallel arrays of capacity entries.
struct JPM_Pagt_Contents {
    int dirty;                 // 1 when the record must be written back
    uint32_t *slot;            // the reference slot holding entry i's target
    uint8_t *kind;             // the kind byte
    uint32_t *offset;          // stored locator offset
    uint32_t *length;          // stored locator length
    uint16_t *data_reference;  // stored locator data reference
    uint32_t count;
    uint32_t capacity;
};

// The count is not trusted before its last entry byte was read: a table whose data cannot hold
// its entries gives JPM_ERR_READ_FAILED before anything is sized by it.
int JPM_Pagt_Get_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_Pagt_Contents **out);
int JPM_Pagt_Check(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                   const JPM_IO_Object *read);
int JPM_Pagt_Resolve(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                     const JPM_IO_Object *read);
int JPM_Pagt_Register(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                      const JPM_IO_Object *read);
int JPM_Pagt_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Pagt_Update_Locators(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
// Gives the record count n, growing it to exactly n entries when it has fewer
// (JPM_ERR_NO_MEMORY).
int JPM_Pagt_Alloc_Entries(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           uint32_t n);
int JPM_Pagt_Get_Entry_Count(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint32_t *count);
// Entry i's target (bound on first access for entries in other files) and kind; a null box
// and kind 0 past the count or for a data reference that names no entry.
int JPM_Pagt_Get_Entry(JPM_Box *pagt, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_File *file, uint32_t i, JPM_Box **box, uint8_t *kind);
// What entry i names before its target is had: its kind byte, whether that target lies in
// another file (a data reference other than 0, or a table of another file) and the location
// text of that file: the entry's data-reference entry, else (a table that cannot be read, or a
// reference that names no entry) the table's own file; null for the document's own file.
// Nothing past the count (kind 0, not another file).
int JPM_Pagt_Describe_Entry(JPM_Box *pagt, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_File *file, uint32_t i, uint8_t *kind, int *other_file,
                            const char **location);
// Whether a failure to have the target of an entry leaves that entry out of the page numbering
// (rather than failing it): the entry names a page collection of another file, or sits in a
// table of another file, and the failure is not one of memory.
bool JPM_Pagt_Skips_Failed_Entry(uint8_t kind, int other_file, const JPM_Box *pagt, int rc);
// For entry i, whose target JPM_Pagt_Get_Entry could not have (rc, not 0): 0 when the page
// numbering leaves the entry out, with *location as JPM_Pagt_Describe_Entry gives it; otherwise
// the code the walk fails with (rc, or the description's own failure).
int JPM_Pagt_Leave_Out_Entry(JPM_Box *pagt, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             JPM_File *file, uint32_t i, int rc, const char **location);
// Inserts an entry for box at position (nothing past the count). A box that is not yet a child
// of the root becomes its last child; the root takes over the caller's reference then.
int JPM_Pagt_Insert_Entry(JPM_Box *pagt, JPM_File *file, JPM_Memory_Context *context,
                          const JPM_IO_Object *read, uint32_t position, JPM_Box *box, uint8_t kind);
// Removes entry i; a target that only the root still holds leaves the root.
int JPM_Pagt_Remove_Entry(JPM_Box *pagt, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_File *file, uint32_t i);
