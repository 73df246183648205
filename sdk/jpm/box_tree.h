// The box tree: one JPM_Box node per box of a JPM file. Headers are read the first time anything
// asks about a box, a superbox's children the first time anyone asks for them, and data block
// by block through the box's storage. Edits stay in the nodes until the file layer lays the
// tree out again and writes it.
#pragma once

#include <cstdint>

#include "jpm_codes.h"
#include "sdk/core/box_storage.h"
#include "sdk/core/data_source.h"
#include "sdk/core/external_cache.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"

struct JPM_Box_List;
struct JPM_File;

// A box type's four letters read as a big-endian number.
constexpr uint32_t JPM_Fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

constexpr uint32_t JPM_BOX_ROOT = 0xFFFFFFFFu;   // the type of a tree's root
constexpr uint32_t JPM_BOX_UNREAD = 0;           // the type of a box whose header is unread
constexpr uint32_t JPM_HEADER_SIZE = 8;          // LBox and TBox
constexpr uint32_t JPM_LONG_HEADER_SIZE = 16;    // with XLBox
constexpr uint32_t JPM_MAX_SUPERBOX_DEPTH = 32;  // deepest superbox a file may nest

// Reference states (JPM_Box_Get_Reference_State).
constexpr int JPM_REFS_NONE_RESOLVED = 0;  // holds locators, no reference slots yet
constexpr int JPM_REFS_WAITING = 1;        // slots exist and some still wait for their target
constexpr int JPM_REFS_COMPLETE = 2;       // nothing waits, or the type holds no locators

struct JPM_Box {
    uint32_t type;                  // four-character code; 0 while unread; JPM_BOX_ROOT
    JPM_Data_Window *data_window;   // owned; null for a box created for new content
    JPM_Data_Window *write_window;  // owned; the box's place in the output, once laid out
    int in_main_file;               // 1 when written with the document
    JPM_Box_Storage *storage;       // owned; made when the data are first touched
    int dirty;                      // set by every change of data or children
    int parsed;                     // typed contents parsed and validated
    int is_superbox;
    int long_header;  // the header was read with XLBox
    int empty;        // the box has no data
    void *contents;   // cached typed contents, owned; index records start with a dirty word
    int holds_locators;
    uint32_t unresolved_refs;  // reference slots still waiting for their target
    uint32_t ref_slot_count;
    JPM_Box **ref_slots;         // each filled slot holds a reference
    uint32_t next_child_offset;  // file offset of the next unread child header; 0 when none
    int children_complete;
    JPM_Box **children;  // each holds a reference
    uint32_t child_capacity;
    uint32_t child_count;
    int ref_count;
    int deleting;  // set while a page operation takes the box apart
    // The header said the box is empty (LBox 8 or XLBox 16): no byte of its source belongs to
    // it, so its storage never fetches from there, also once data have been written into it.
    int source_empty;
    uint32_t depth;  // superbox nesting below the root (top-level boxes are at 1)
    // The root only: the file's list of boxes of other files, which must forget a box that
    // leaves the root (the list holds no references).
    JPM_Box_List *foreign_boxes;
    uint32_t slot_refs;  // scratch of the file release: references held by slots of the tree
    // The file layer's mark: the children before this index were bound, read and checked by a
    // load since they joined, so a later load passes them over (export still walks them all).
    // An insertion or removal lowers it to its index.
    uint32_t loaded_children;
    // The root only: a child joined it, so every child is checked again by the next load of the
    // whole file (where other superboxes have their children's parsed flags cleared at once, a
    // long file would pay for its whole root on every insertion).
    int recheck_children;
    // The data window lives in the box's own block (boxes read from a file): freed with it.
    int window_in_block;
};

// Type rules. Both return JPM_ERR_NULL_OUTPUT without a result pointer and JPM_ERR_UNKNOWN_BOX
// for a type outside the rules.
int JPM_Box_Classify_Type(uint32_t type, int *is_superbox);
int JPM_Box_Type_Holds_Locators(uint32_t type, int *holds);
// Length rules on the data length of a box that is empty or has a known length: ftyp at least
// 8 and a multiple of 4, 'jP  ' 4, mhdr at least 21, ppcl 18; JPM_ERR_BAD_BOX_LENGTH otherwise.
int JPM_Box_Check_Length(uint32_t type, int empty, uint32_t length);

// A node for new content: dirty and empty, in the main file, no windows (JPM_ERR_UNKNOWN_BOX,
// JPM_ERR_NO_MEMORY).
int JPM_Box_Create(JPM_Box **out, JPM_Memory_Context *context, uint32_t type);
// A node over existing data: offset is the header's file offset, or for the root the offset of
// its first child (JPM_ERR_NO_MEMORY, JPM_ERR_BAD_BOX_LENGTH when no header fits below 2^32).
int JPM_Box_Open(JPM_Box **out, JPM_Memory_Context *context, JPM_Data_Stream *stream,
                 uint32_t offset, int is_root);
// Drops one reference; at 0 frees the node with everything it owns and clears *box. A pcol
// that keeps other holders lets go of its children at once (it is held by its own pages).
int JPM_Box_Release(JPM_Box **box, JPM_Memory_Context *context);
int JPM_Box_AddRef(JPM_Box *box);
int JPM_Box_Get_Reference_Count(const JPM_Box *box, int *count);
int JPM_Box_Set_Deleting(JPM_Box *box);
int JPM_Box_Clear_Deleting(JPM_Box *box);

// Reads the header of a box over existing data (JPM_ERR_READ_FAILED, JPM_ERR_BAD_BOX_LENGTH_FIELD,
// JPM_ERR_UNKNOWN_BOX, JPM_ERR_BOX_TOO_LARGE, JPM_ERR_BAD_BOX_LENGTH, JPM_ERR_BOX_OVERRUN). A
// failure leaves the header unread, so the same error comes back on the next access.
int JPM_Box_Read_Header(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
// These read the header first; on a header error the out value becomes 0.
int JPM_Box_Get_Type(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     uint32_t *type);
int JPM_Box_Get_Data_Window(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Data_Window **window);
int JPM_Box_Is_Superbox(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        int *flag);
int JPM_Box_Has_Long_Header(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *flag);
int JPM_Box_Has_Data(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     int *flag);
int JPM_Box_Holds_Locators(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           int *flag);
int JPM_Box_Is_In_Main_File(const JPM_Box *box, int *flag);
// Whether the box is read from a file other than the document's own (its data window has a
// stream of its own); such a box is never written.
bool JPM_Box_In_Other_File(const JPM_Box *box);
int JPM_Box_Get_Held_Size(const JPM_Box *box, uint32_t *size);
// The write window when there is one, else the data window, else all 0; reads no header.
int JPM_Box_Get_Position(const JPM_Box *box, JPM_Data_Stream **stream, uint32_t *start,
                         uint32_t *length);
int JPM_Box_Set_Write_Window(JPM_Box *box, JPM_Memory_Context *context, JPM_Data_Stream *stream,
                             uint32_t start, uint32_t length);
int JPM_Box_Get_Parsed(const JPM_Box *box, int *flag);
int JPM_Box_Set_Parsed(JPM_Box *box, int flag);
int JPM_Box_Set_Children_Complete(JPM_Box *box);
// Keeps record as the box's contents, freeing a different record held before.
int JPM_Box_Set_Contents(JPM_Box *box, JPM_Memory_Context *context, void *record);
int JPM_Box_Get_Contents(const JPM_Box *box, void **record);

// Children. Count and Get read every remaining child header first; Get hands out a borrowed
// pointer, or JPM_ERR_BAD_INDEX past the last child.
int JPM_Box_Get_Child_Count(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t *count);
int JPM_Box_Get_Child(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint32_t index, JPM_Box **child);
// Inserts child at index among all children; the parent takes over the caller's reference on
// success only. A box that is not a superbox gives JPM_ERR_INTERNAL; an index past the count
// JPM_ERR_BAD_INDEX.
int JPM_Box_Insert_Child(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         JPM_Box *child, uint32_t index);
// Releases the child at index after reading every child; an index past the count does nothing.
int JPM_Box_Remove_Child(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t index);
// The low-level insertion: a superbox and a child only; JPM_ERR_BAD_INDEX when index > count,
// JPM_ERR_NO_MEMORY.
int JPM_Box_Insert_Child_Slot(JPM_Box *box, JPM_Memory_Context *context, JPM_Box *child,
                              uint32_t index);
// Reads the header at next_child_offset as a new node (with a storage like its parent's) and
// advances next_child_offset; the caller inserts it.
int JPM_Box_Read_Next_Child(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Data_Stream *stream, JPM_Box **child);
// Sets in_main_file and reads every child of the subtree, depth first.
int JPM_Box_Load_Subtree(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         int in_main_file);
// Marks the index record of an indexed superbox (bclr, jp2h, lobj, objc, page, pcol, root) for
// rebuilding.
int JPM_Box_Invalidate_Index(JPM_Box *box);
// The dirty word of an index record that was up to date before children were appended at the
// end and nothing else changed: an index that can tell may classify only the new ones.
constexpr int JPM_INDEX_APPENDED = 2;

// Reference slots: the box's locators resolved to nodes.
int JPM_Box_Grow_References(JPM_Box *box, JPM_Memory_Context *context, uint32_t n);
int JPM_Box_Get_Reference_Slot_Count(const JPM_Box *box, uint32_t *n);
int JPM_Box_Get_Reference(const JPM_Box *box, uint32_t index, JPM_Box **target);
// Stores target in the slot, which then holds a reference to it. The new reference is taken
// before the old one is let go; a slot that already holds target is left as it is.
int JPM_Box_Set_Reference(JPM_Box *box, JPM_Memory_Context *context, uint32_t index,
                          JPM_Box *target);
// Empties the slot: its box is handed out with the reference count that remains after the
// slot's reference is released (null and 0 when that release freed it, or the slot was empty).
int JPM_Box_Take_Reference(JPM_Box *box, JPM_Memory_Context *context, uint32_t index,
                           JPM_Box **target, int *remaining);
int JPM_Box_Get_Reference_State(JPM_Box *box, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, int *state);
// Drops every reference slot, so that the box's locators are resolved afresh.
int JPM_Box_Clear_References(JPM_Box *box, JPM_Memory_Context *context);

// Data, at offsets counted from the first byte after the header. A read short of count gives
// JPM_ERR_READ_FAILED, as does reading an empty box; a superbox reads nothing. Writing into a
// superbox gives JPM_ERR_SUPERBOX_DATA, a short write JPM_ERR_WRITE_FAILED.
int JPM_Box_Read_Data(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint32_t offset, uint32_t count, uint32_t *bytes_read, void *buffer);
int JPM_Box_Write_Data(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t offset, uint32_t count, uint32_t *bytes_written,
                       const void *buffer);
// Shrinks the data to n, or grows them to n with a 0 byte at n - 1; n = 0 does nothing.
int JPM_Box_Set_Data_Length(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t n);
// Measures a leaf that runs to the end of its source, once, as the child scan reads it: from
// then on it has a length, so boxes laid out after it do not overlap it, and its contents are
// parsed against that length. Its bytes are counted, not kept. The length rules of its type
// apply as to any box of known length (JPM_ERR_BAD_BOX_LENGTH).
int JPM_Box_Measure_Source(JPM_Box *box, const JPM_IO_Object *read);
// Gives the box, then every child already read, a storage of that kind where it has none.
int JPM_Box_Move_To_Cache(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          int kind, JPM_External_Cache *cache);

// Typed contents through the per-type operations: the cached record written back into the
// data, and the stored locators rewritten from the current positions of their targets.
int JPM_Box_Write_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Box_Update_Locators(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
