#include "sdk/jpm/file_layer.h"

#include "sdk/jpm/box_access.h"
#include "sdk/jpm/box_type_ops.h"
#include "sdk/jpm/data_stream.h"
#include "sdk/jpm/dtbl_box.h"
#include "sdk/jpm/file_index.h"
#include "sdk/jpm/mhdr_box.h"

namespace {

constexpr uint32_t kOutputModeProperty = 78;
constexpr int kOutputModeLast = 2;  // 0 colour, 1 bitonal, 2 grey
constexpr uint32_t kDtblIndex = 2;  // after the signature and the ftyp

uint32_t HeaderSize(const JPM_Box *box) {
    return box->long_header ? JPM_LONG_HEADER_SIZE : JPM_HEADER_SIZE;
}

// The first top-level box a load walks: every one before an export, else those that joined
// the root since the last load, so that adding to a long file does not walk all of it again.
uint32_t FirstWalked(const JPM_Box *root, bool whole) {
    return whole ? 0 : root->loaded_children;
}

// A pending or found target must be of the type its holder expects; a fragment table stands
// for a codestream.
bool TypeFits(uint32_t type, uint32_t expected) {
    return type == expected || (expected == JPM_Fourcc("jp2c") && type == JPM_Fourcc("ftbl"));
}

int ResolveBoxReferences(JPM_File *file, JPM_Box *parent, JPM_Memory_Context *context,
                         const JPM_IO_Object *read, uint32_t i);

// Whether binding holder to target would make a box hold one of its own ancestors: the holder's
// header lies inside the target in the same file. Such a reference cycle would keep the boxes
// alive past their file, so it is refused; only a ppcl may name the page collection around
// it, which the release of a pcol breaks.
bool NamesAncestor(JPM_Box *holder, const JPM_Box *target) {
    if (!target->is_superbox || holder->type == JPM_Fourcc("ppcl")) return false;
    const JPM_Data_Window *t = target->data_window, *h = holder->data_window;
    if (!t || !h || t->stream != h->stream) return false;
    const uint64_t at = h->start;  // the holder's data start lies inside wherever its header does
    return at >= t->start && (t->length == 0 || at < uint64_t(t->start) + t->length);
}

// Runs the resolver of the child's type once; a resolver that fails lets go of what it bound,
// so the next load meets the same error again.
int ResolveOne(JPM_File *file, JPM_Box *box, JPM_Memory_Context *context,
               const JPM_IO_Object *read) {
    int state = 0;
    if (int rc = JPM_Box_Get_Reference_State(box, context, read, &state)) return rc;
    if (!box->holds_locators || state != JPM_REFS_NONE_RESOLVED) return 0;
    const JPM_Box_Type_Ops *ops = JPM_Box_Type_Find_Ops(box->type);
    if (!ops || !ops->resolve) return 0;
    const int rc = ops->resolve(box, file, context, read);
    if (rc) {
        JPM_Box_List_Drop_Holder(file->pending_references, context, box);
        JPM_Box_Clear_References(box, context);
    }
    return rc;
}

int ResolveBoxReferences(JPM_File *file, JPM_Box *parent, JPM_Memory_Context *context,
                         const JPM_IO_Object *read, uint32_t i) {
    JPM_Box *child = nullptr;
    if (int rc = JPM_Box_Get_Child(parent, context, read, i, &child)) return rc;
    if (int rc = ResolveOne(file, child, context, read)) return rc;
    if (!child->parsed) parent->parsed = 0;
    if (!child->is_superbox) return 0;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(child, context, read, &count)) return rc;
    for (uint32_t k = 0; k < count; ++k) {
        if (int rc = ResolveBoxReferences(file, child, context, read, k)) return rc;
    }
    return 0;
}

// Binds the pending records whose offset is the box's header offset; a record of a smaller
// offset names no box, since the walk has passed it.
int BindPendingAt(JPM_Box_List *list, JPM_Memory_Context *context, const JPM_IO_Object *read,
                  JPM_Box *box) {
    JPM_Data_Stream *stream = nullptr;
    uint32_t h = 0;
    if (int rc = JPM_Box_Get_Header_Offset(box, context, read, &stream, &h)) return rc;
    while (list->count) {
        auto *last = static_cast<JPM_Pending_Reference *>(list->items[list->count - 1]);
        if (last->offset > h) return 0;
        if (last->offset < h || !TypeFits(box->type, last->expected_type) ||
            NamesAncestor(last->holder, box))
            return JPM_ERR_UNRESOLVED_REFERENCE;
        if (int rc = JPM_Box_Set_Reference(last->holder, context, last->slot, box)) return rc;
        if (int rc = JPM_Box_List_Pop_Pending(list, context)) return rc;
    }
    return 0;
}

int CollectReferences(JPM_Box_List *list, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box *box) {
    if (!list || list->count == 0) return 0;
    if (JPM_Box_In_Other_File(box)) return 0;
    if (box->type != JPM_BOX_ROOT && box->data_window) {
        if (int rc = BindPendingAt(list, context, read, box)) return rc;
    }
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(box, context, read, &count)) return rc;
    for (uint32_t i = 0; i < count && list->count; ++i) {
        if (int rc = CollectReferences(list, context, read, box->children[i])) return rc;
    }
    return 0;
}

int ResolvePageTables(JPM_File *file, JPM_Box *box, JPM_Memory_Context *context,
                      const JPM_IO_Object *read) {
    if (box->is_superbox) {
        for (uint32_t i = 0; i < box->child_count; ++i) {
            if (int rc = ResolvePageTables(file, box->children[i], context, read)) return rc;
        }
        return 0;
    }
    if (JPM_Box_In_Other_File(box)) return 0;
    const JPM_Box_Type_Ops *ops = JPM_Box_Type_Find_Ops(box->type);
    return ops && ops->register_targets ? ops->register_targets(box, file, context, read) : 0;
}

int ComputeLengths(JPM_File *file, JPM_Box *box, JPM_Memory_Context *context,
                   const JPM_IO_Object *read, uint32_t start) {
    if (int rc = JPM_Box_Write_Contents(box, context, read)) return rc;
    const bool root = box->type == JPM_BOX_ROOT;
    const uint64_t d = root ? start : uint64_t(start) + HeaderSize(box);
    if (d > UINT32_MAX) return JPM_ERR_BOX_TOO_LARGE;
    uint32_t length = 0;
    if (box->is_superbox) {
        uint64_t p = d;
        for (uint32_t i = 0; i < box->child_count; ++i) {
            JPM_Box *child = box->children[i];
            if (root && !child->in_main_file) continue;
            if (int rc = ComputeLengths(file, child, context, read, uint32_t(p))) return rc;
            p += HeaderSize(child) + uint64_t(child->write_window->length);
            if (p > UINT32_MAX) return JPM_ERR_BOX_TOO_LARGE;
        }
        length = uint32_t(p - d);
    } else {
        if (box->in_main_file) {
            if (int rc = JPM_Box_Measure_Source(box, read)) return rc;
        }
        if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
        if (d + length > UINT32_MAX) return JPM_ERR_BOX_TOO_LARGE;
    }
    return JPM_Box_Set_Write_Window(box, context, nullptr, uint32_t(d), length);
}

// Writes the cached records of a subtree back into its data, so that the checks read what
// the records say; layout waits for the whole pass.
int WriteBack(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (int rc = JPM_Box_Write_Contents(box, context, read)) return rc;
    for (uint32_t i = 0; i < box->child_count; ++i) {
        if (int rc = WriteBack(box->children[i], context, read)) return rc;
    }
    return 0;
}

// Boxes of other files are read, never written: their locators keep what their own file says
// (a locator of this file could not even name a box that only another file's table reaches).
int UpdateLocators(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (JPM_Box_In_Other_File(box)) return 0;
    if (int rc = JPM_Box_Update_Locators(box, context, read)) return rc;
    for (uint32_t i = 0; i < box->child_count; ++i) {
        if (int rc = UpdateLocators(box->children[i], context, read)) return rc;
    }
    return 0;
}

// Runs the checks of the tree's boxes; a pass that is not whole passes over the top-level
// boxes that an earlier load checked.
int ParseContents(JPM_File *file, JPM_Box *box, JPM_Memory_Context *context,
                  const JPM_IO_Object *read, bool whole) {
    if (!box->parsed) {
        const JPM_Box_Type_Ops *ops = JPM_Box_Type_Find_Ops(box->type);
        if (ops && ops->check) {
            if (int rc = ops->check(box, file, context, read)) return rc;
        } else if (!ops || !ops->stays_unparsed) {
            box->parsed = 1;
        }
    }
    const uint32_t first = box->type == JPM_BOX_ROOT ? FirstWalked(box, whole) : 0;
    for (uint32_t i = first; i < box->child_count; ++i) {
        if (int rc = ParseContents(file, box->children[i], context, read, true)) return rc;
    }
    return 0;
}

// Gets a tree ready to be written: nothing more is looked for in the source, and every leaf's
// data are shown to be there in full.
int PrepareExport(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box->in_main_file) return 0;
    // No fragment list is rewritten: its offsets would name the old places of its fragments.
    if (box->type == JPM_Fourcc("flst")) return JPM_ERR_UNRESOLVED_REFERENCE;
    if (int rc = JPM_Box_Update_Locators(box, context, read)) return rc;
    if (!box->is_superbox) return JPM_Box_Measure_Data(box, context, read);
    const bool root = box->type == JPM_BOX_ROOT;
    if (root && box->child_count == 0) return JPM_ERR_EMPTY_FILE;
    // A bounded superbox whose children could not all be read (a cut file) would be written
    // shorter than it claims to be.
    if (!root && !box->children_complete && box->data_window && box->data_window->length)
        return JPM_ERR_READ_FAILED;
    JPM_Box_Set_Children_Complete(box);
    for (uint32_t i = 0; i < box->child_count; ++i) {
        if (int rc = PrepareExport(box->children[i], context, read)) return rc;
    }
    return 0;
}

int WriteBoxes(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
               const JPM_IO_Object *write) {
    if (!box->in_main_file) return 0;
    if (int rc = JPM_Box_Update_Locators(box, context, read)) return rc;
    const bool root = box->type == JPM_BOX_ROOT;
    if (!root) {
        if (int rc = JPM_Box_Write_Header(box, context, read, write)) return rc;
    }
    if (!box->is_superbox) return JPM_Box_Copy_Data_Out(box, context, read, write);
    if (root && box->child_count == 0) return JPM_ERR_EMPTY_FILE;
    for (uint32_t i = 0; i < box->child_count; ++i) {
        if (int rc = WriteBoxes(box->children[i], context, read, write)) return rc;
    }
    return 0;
}

// The top-level dtbl, or null; reads the root's children.
int FindDtbl(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
             JPM_Box **dtbl) {
    *dtbl = nullptr;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(file->root, context, read, &count)) return rc;
    for (uint32_t i = 0; i < count; ++i) {
        JPM_Box *child = file->root->children[i];
        uint32_t type = 0;
        if (int rc = JPM_Box_Get_Type(child, context, read, &type)) return rc;
        if (type == JPM_Fourcc("dtbl") && !JPM_Box_In_Other_File(child)) {
            *dtbl = child;
            return 0;
        }
    }
    return 0;
}

// The top-level dtbl of the file that stream reads, or null: the top-level headers are read one
// at a time and each node not kept is let go at once, so a long file costs no more than one
// node. The kept node is the caller's.
int ReadOtherDtbl(JPM_Memory_Context *context, const JPM_IO_Object *read, JPM_Data_Stream *stream,
                  JPM_Box **dtbl) {
    *dtbl = nullptr;
    JPM_Box *root = nullptr;
    if (int rc = JPM_Box_Open(&root, context, stream, 0, 1)) return rc;
    int rc = 0;
    while (!rc && !*dtbl && !root->children_complete) {
        JPM_Box *child = nullptr;
        rc = JPM_Box_Read_Next_Child(root, context, read, stream, &child);
        if (rc == JPM_ERR_READ_FAILED) {
            rc = 0;  // no byte left for another header: the file has no table
            break;
        }
        if (rc) break;
        if (child->type == JPM_Fourcc("dtbl"))
            *dtbl = child;
        else
            rc = JPM_Box_Release(&child, context);
    }
    const int released = JPM_Box_Release(&root, context);
    if (!rc) rc = released;
    if (rc) JPM_Box_Release(dtbl, context);
    return rc;
}

bool SameText(const char *a, const char *b) {
    if (!a || !b) return false;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

JPM_Data_Stream *StreamNamed(const JPM_Dtbl_Entry_List *list, const char *text) {
    const uint16_t count = JPM_Dtbl_Get_Entry_Count(list);
    for (uint16_t i = 0; i < count; ++i) {
        if (SameText(JPM_Stream_Get_Location_Name(list->items[i]), text)) return list->items[i];
    }
    return nullptr;
}

// The document's one stream for the location of entry: see JPM_File_Get_Data_Reference_Entry.
int LinkedStream(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                 JPM_Data_Stream *own, const JPM_Data_Stream *entry, JPM_Data_Stream **out) {
    const char *text = JPM_Stream_Get_Location_Name(entry);
    *out = own;
    if (!text) return 0;  // an empty location names the file that holds the table
    JPM_Box *dtbl = nullptr;
    JPM_Dtbl_Entry_List *document = nullptr;
    if (int rc = FindDtbl(file, context, read, &dtbl)) return rc;
    if (int rc = JPM_Dtbl_Get_Contents_Checked(dtbl, context, read, &document)) return rc;
    *out = StreamNamed(document, text);
    if (!*out) *out = StreamNamed(file->linked_streams, text);
    if (*out) return 0;
    if (!file->linked_streams) {
        if (int rc = JPM_Dtbl_Create_Entries(&file->linked_streams, 0, context)) return rc;
    }
    JPM_Url_Record *url = nullptr;
    JPM_Data_Stream *stream = nullptr;
    int rc = JPM_Url_Create(&url, context, text);
    if (!rc) rc = JPM_Stream_Create(&stream, context, url);
    if (!rc) rc = JPM_Dtbl_Grow_Entries(file->linked_streams, context, stream);
    if (rc) {
        if (stream)
            JPM_Stream_Free(&stream, context);
        else
            JPM_Url_Free(&url, context);
        return rc;
    }
    *out = stream;
    return 0;
}

// The reference table of a stream of another file, read from that file on first use.
int LinkedTable(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                JPM_Data_Stream *own, JPM_Dtbl_Entry_List **table) {
    *table = own->reference_table;
    if (*table) return 0;
    JPM_Box *dtbl = nullptr;
    JPM_Dtbl_Entry_List *entries = nullptr, *linked = nullptr;
    if (int rc = ReadOtherDtbl(context, read, own, &dtbl)) return rc;
    int rc = JPM_Dtbl_Get_Contents_Checked(dtbl, context, read, &entries);
    const uint16_t count = JPM_Dtbl_Get_Entry_Count(entries);
    if (!rc) rc = JPM_Dtbl_Create_Entries(&linked, count, context);
    for (uint16_t i = 0; !rc && i < count; ++i) {
        JPM_Data_Stream *stream = nullptr;
        rc = LinkedStream(file, context, read, own, entries->items[i], &stream);
        if (!rc) rc = JPM_Dtbl_Grow_Entries(linked, context, stream);
    }
    const int released = JPM_Box_Release(&dtbl, context);
    if (!rc) rc = released;
    if (rc) {
        JPM_Dtbl_Free_Borrowed(&linked, context);
        return rc;
    }
    own->reference_table = *table = linked;
    return 0;
}

int FindOrCreateTarget(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_Box *holder, uint32_t slot, uint32_t offset, JPM_Data_Stream *stream,
                       uint32_t expected) {
    JPM_Box_List *list = nullptr;
    if (int rc = JPM_File_Get_Box_List(file, context, &list)) return rc;
    for (uint32_t i = 0; i < list->count; ++i) {
        auto *box = static_cast<JPM_Box *>(list->items[i]);
        JPM_Data_Stream *s = nullptr;
        uint32_t h = 0;
        if (int rc = JPM_Box_Get_Header_Offset(box, context, read, &s, &h)) return rc;
        if (s != stream || h != offset) continue;
        if (!TypeFits(box->type, expected) || NamesAncestor(holder, box))
            return JPM_ERR_UNRESOLVED_REFERENCE;
        return JPM_Box_Set_Reference(holder, context, slot, box);
    }
    JPM_Box *node = nullptr;
    if (int rc = JPM_Box_Open(&node, context, stream, offset, 0)) return rc;
    uint32_t type = 0;
    int rc = JPM_Box_Get_Type(node, context, read, &type);
    if (!rc && type != expected) rc = JPM_ERR_UNRESOLVED_REFERENCE;
    uint32_t index = 0;
    if (!rc) rc = JPM_Box_Get_Child_Count(file->root, context, read, &index);
    if (!rc) rc = JPM_Box_Insert_Child(file->root, context, read, node, index);
    if (rc) {
        JPM_Box_Release(&node, context);
        return rc;
    }
    if (int rc2 = JPM_Box_List_Append(list, context, node)) return rc2;
    if (int rc2 = ResolveBoxReferences(file, file->root, context, read, index)) return rc2;
    return JPM_Box_Set_Reference(holder, context, slot, node);
}

// Reference slots can close cycles (a box holding, through a child's locator, a box that holds
// it), which would keep a tree alive past its file. Before the tree is released, the slots of
// every box that nothing outside the tree holds are emptied. A box is held from outside when it
// has more references than its parent and the slots of the tree give it.
void CountSlotRefs(JPM_Box *box, bool clear) {
    for (uint32_t i = 0; i < box->child_count; ++i) CountSlotRefs(box->children[i], clear);
    for (uint32_t i = 0; !clear && i < box->ref_slot_count; ++i)
        if (box->ref_slots[i]) ++box->ref_slots[i]->slot_refs;
    if (clear) box->slot_refs = 0;
}

int EmptyInnerSlots(JPM_Box *box, JPM_Memory_Context *context) {
    if (uint64_t(box->ref_count) > 1 + uint64_t(box->slot_refs)) return 0;  // held from outside
    // The tree goes as a whole: a page collection on the way down must not let go of its
    // children (the boxes being walked) when a slot below releases it.
    box->deleting = 1;
    for (uint32_t i = 0; i < box->child_count; ++i) {
        if (int rc = EmptyInnerSlots(box->children[i], context)) return rc;
    }
    return JPM_Box_Clear_References(box, context);
}

int ReleaseTree(JPM_Box **root, JPM_Memory_Context *context) {
    if (!*root) return 0;
    if ((*root)->ref_count == 1) {
        CountSlotRefs(*root, true);
        CountSlotRefs(*root, false);
        if (int rc = EmptyInnerSlots(*root, context)) return rc;
    }
    return JPM_Box_Release(root, context);
}

}  // namespace

int JPM_File_Create(JPM_File **out, JPM_Memory_Context *context) {
    if (!out) return 0;
    *out = nullptr;
    JPM_File *file = JPM_Memory_New<JPM_File>(context);
    if (!file) return JPM_ERR_NO_MEMORY;
    if (int rc = JPM_Box_Open(&file->root, context, nullptr, 0, 1)) {
        JPM_Memory_Free(context, &file);
        return rc;
    }
    file->ref_count = 1;
    *out = file;
    return 0;
}

namespace {

// jP, ftyp, mhdr and a pcol with an empty pagt, the mhdr naming the pcol.
int AddSkeleton(JPM_Box *root, JPM_Memory_Context *context) {
    constexpr uint32_t kSignatureIndex = 0, kFtypIndex = 1, kMhdrIndex = 2, kPcolIndex = 3;
    if (int rc = JPM_File_Create_Signature(root, context, nullptr, nullptr, kSignatureIndex))
        return rc;
    if (int rc = JPM_File_Create_Ftyp(root, context, nullptr, nullptr, kFtypIndex, 0, 0)) return rc;
    JPM_Box *mhdr = nullptr, *pcol = nullptr, *pagt = nullptr;
    if (int rc = JPM_File_Create_Mhdr(root, context, nullptr, nullptr, kMhdrIndex, 0, 0, 0, &mhdr))
        return rc;
    if (int rc = JPM_Box_Add_Child(root, context, nullptr, nullptr, kPcolIndex, JPM_Fourcc("pcol"),
                                   &pcol))
        return rc;
    if (int rc = JPM_Mhdr_Set_Page_Collection(mhdr, context, nullptr, pcol)) return rc;
    return JPM_Box_Add_Child(pcol, context, nullptr, nullptr, 0, JPM_Fourcc("pagt"), &pagt);
}

}  // namespace

int JPM_File_Create_Single_Page(const JPM_File *source, JPM_Memory_Context *context,
                                JPM_File **out) {
    if (!source || !out) return 0;
    *out = nullptr;
    JPM_File *file = nullptr;
    if (int rc = JPM_File_Create(&file, context)) return rc;
    int rc = JPM_File_Load(file, context, nullptr, nullptr);
    if (!rc) rc = JPM_Box_Set_Children_Complete(file->root);
    if (!rc) rc = AddSkeleton(file->root, context);
    if (rc) {
        JPM_File_Release(&file, context);
        return rc;
    }
    *out = file;
    return 0;
}

int JPM_File_Release(JPM_File **pointer, JPM_Memory_Context *context) {
    if (!pointer || !*pointer) return 0;
    JPM_File *file = *pointer;
    if (--file->ref_count > 0) return 0;
    if (file->root) file->root->foreign_boxes = nullptr;
    if (int rc = JPM_Box_List_Free(&file->pending_references, context)) return rc;
    if (int rc = ReleaseTree(&file->root, context)) return rc;
    if (int rc = JPM_Box_List_Free(&file->foreign_boxes, context)) return rc;
    if (int rc = JPM_Dtbl_Free_Entries(&file->linked_streams, context)) return rc;
    return JPM_Memory_Free(context, pointer);
}

namespace {

// Binds, reads and checks the top-level boxes the pass walks; a whole pass also lays the tree
// out and rewrites every locator. The walked boxes count as loaded only when all succeeded.
int LoadPass(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read, bool whole) {
    JPM_Box *root = file->root;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(root, context, read, &count)) return rc;
    const uint32_t first = FirstWalked(root, whole);
    if (whole && root->recheck_children) {
        for (uint32_t i = 0; i < count; ++i) root->children[i]->parsed = 0;
        root->recheck_children = 0;
    }
    for (uint32_t i = first; i < count; ++i) {
        if (int rc = ResolveBoxReferences(file, root, context, read, i)) return rc;
    }
    if (int rc = CollectReferences(file->pending_references, context, read, root)) return rc;
    for (uint32_t i = first; i < root->child_count; ++i) {
        JPM_Box *child = root->children[i];
        if (int rc =
                JPM_Box_Load_Subtree(child, context, read, JPM_Box_In_Other_File(child) ? 0 : 1))
            return rc;
    }
    for (uint32_t i = first; i < root->child_count; ++i) {
        if (int rc = ResolvePageTables(file, root->children[i], context, read)) return rc;
    }
    if (whole) {
        if (int rc = ComputeLengths(file, root, context, read, 0)) return rc;
        if (int rc = UpdateLocators(root, context, read)) return rc;
    } else {
        for (uint32_t i = first; i < root->child_count; ++i) {
            JPM_Box *child = root->children[i];
            if (!child->in_main_file) continue;
            if (int rc = WriteBack(child, context, read)) return rc;
        }
    }
    if (int rc = ParseContents(file, root, context, read, whole)) return rc;
    // A box that joined before the walked ones during the pass (a new dtbl) is walked next time.
    if (root->loaded_children >= first) root->loaded_children = root->child_count;
    return 0;
}

}  // namespace

int JPM_File_Load(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                  JPM_Box **out_root) {
    if (!file) return 0;
    if (int rc = LoadPass(file, context, read, false)) return rc;
    if (out_root) *out_root = file->root;
    return 0;
}

int JPM_File_Lay_Out(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!file) return 0;
    return LoadPass(file, context, read, true);
}

int JPM_File_Export(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                    const JPM_IO_Object *write) {
    if (!file || !write) return 0;
    if (int rc = JPM_File_Lay_Out(file, context, read)) return rc;
    // A locator into this file that names no box would be written as it was read, pointing at
    // whatever the new layout puts there.
    if (file->pending_references && file->pending_references->count)
        return JPM_ERR_UNRESOLVED_REFERENCE;
    if (int rc = PrepareExport(file->root, context, read)) return rc;
    return WriteBoxes(file->root, context, read, write);
}

int JPM_File_Get_Output_Mode(const JPM_File *file, uint32_t property, int *value) {
    if (file && value && property == kOutputModeProperty) *value = file->output_mode;
    return 0;
}

int JPM_File_Set_Output_Mode(JPM_File *file, uint32_t property, int value) {
    if (!file || property != kOutputModeProperty) return 0;
    if (value < 0 || value > kOutputModeLast) return JPM_ERR_BAD_VALUE;
    file->output_mode = value;
    return 0;
}

int JPM_File_Move_To_Cache(JPM_File *file, const JPM_IO_Object *read, JPM_Memory_Context *context,
                           int kind, JPM_External_Cache *cache) {
    if (!file) return 0;
    return JPM_Box_Move_To_Cache(file->root, context, read, kind, cache);
}

int JPM_File_Get_Dtbl(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **out) {
    if (!file || !out) return 0;
    if (int rc = JPM_File_Index_Get_Dtbl(file->root, context, read, out)) return rc;
    if (*out) return 0;
    if (file->root->child_count < kDtblIndex) return JPM_ERR_BAD_INDEX;
    JPM_Box *dtbl = nullptr;
    if (int rc = JPM_Box_Create(&dtbl, context, JPM_Fourcc("dtbl"))) return rc;
    if (int rc = JPM_Box_Insert_Child(file->root, context, read, dtbl, kDtblIndex)) {
        JPM_Box_Release(&dtbl, context);
        return rc;
    }
    // A table whose entry count could not be written is taken out again, so that no box
    // without its count stays in the file.
    if (int rc = JPM_Box_Write_UInt16(dtbl, context, read, 0, 0)) {
        JPM_Box_Remove_Child(file->root, context, nullptr, kDtblIndex);
        return rc;
    }
    *out = dtbl;
    return 0;
}

int JPM_File_Get_Box_List(JPM_File *file, JPM_Memory_Context *context, JPM_Box_List **list) {
    if (!file || !list) return 0;
    if (!file->foreign_boxes) {
        if (int rc = JPM_Box_List_Create(&file->foreign_boxes, context)) {
            *list = nullptr;
            return rc;
        }
        file->root->foreign_boxes = file->foreign_boxes;
    }
    *list = file->foreign_boxes;
    return 0;
}

int JPM_File_Get_Data_Reference_Entry(JPM_File *file, JPM_Memory_Context *context,
                                      const JPM_IO_Object *read, JPM_Box *holder, uint16_t n,
                                      JPM_Data_Stream **out) {
    if (!file || !holder || !out) return 0;
    *out = nullptr;
    JPM_Data_Stream *own = nullptr;
    uint32_t offset = 0;
    if (int rc = JPM_Box_Get_Header_Offset(holder, context, read, &own, &offset)) return rc;
    if (n == 0) {
        *out = own;
        return 0;
    }
    JPM_Dtbl_Entry_List *table = nullptr;
    if (own) {
        if (int rc = LinkedTable(file, context, read, own, &table)) return rc;
    } else {
        // Looking a reference up changes nothing: a file without dtbl simply has no entries.
        JPM_Box *dtbl = nullptr;
        if (int rc = FindDtbl(file, context, read, &dtbl)) return rc;
        if (int rc = JPM_Dtbl_Get_Contents_Checked(dtbl, context, read, &table)) return rc;
    }
    JPM_Dtbl_Get_Entry(table, n, out);
    return 0;
}

int JPM_File_Resolve_Locator(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             JPM_Box *holder, uint32_t slot, uint32_t offset, uint32_t,
                             uint16_t data_reference, uint32_t expected_type) {
    if (!file || !holder) return 0;
    JPM_Data_Stream *stream = nullptr;
    if (int rc =
            JPM_File_Get_Data_Reference_Entry(file, context, read, holder, data_reference, &stream))
        return rc;
    // A reference to a file that the table does not name must not bind a box of this one.
    if (data_reference != 0 && !stream) return JPM_ERR_UNRESOLVED_REFERENCE;
    if (stream)
        return FindOrCreateTarget(file, context, read, holder, slot, offset, stream, expected_type);
    if (!file->pending_references) {
        if (int rc = JPM_Box_List_Create(&file->pending_references, context)) return rc;
    }
    return JPM_Box_List_Insert_Sorted(file->pending_references, context, holder, slot, offset,
                                      expected_type);
}

int JPM_File_Register_Data_Reference(JPM_File *file, JPM_Box *box, JPM_Memory_Context *context,
                                     const JPM_IO_Object *read) {
    if (!file || !box) return 0;
    JPM_Data_Stream *stream = nullptr;
    JPM_Box_Get_Position(box, &stream, nullptr, nullptr);
    uint16_t index = 0;
    JPM_Stream_Get_Reference_Index(stream, &index);
    if (!stream || index != 0) return 0;
    JPM_Box *dtbl = nullptr;
    if (int rc = JPM_File_Get_Dtbl(file, context, read, &dtbl)) return rc;
    return JPM_Dtbl_Add_Location(dtbl, context, read, stream);
}
