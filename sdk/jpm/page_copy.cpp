// Adding a page of one document to another, as a copy of its boxes and codestreams or as a
// reference into the file it lies in, and exporting one page as a file of its own.
#include <cstring>

#include "sdk/core/location_merge.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/data_stream.h"
#include "sdk/jpm/dtbl_box.h"
#include "sdk/jpm/file_index.h"
#include "sdk/jpm/mhdr_box.h"
#include "sdk/jpm/object_boxes.h"
#include "sdk/jpm/ohdr_box.h"
#include "sdk/jpm/page_boxes.h"
#include "sdk/jpm/page_navigator.h"
#include "sdk/jpm/pagt_box.h"
#include "sdk/jpm/ppcl_box.h"

namespace {

constexpr uint32_t kCopyChunk = 1024;
// Page table kind bits of a new entry: a page, which has a thumbnail, which carries metadata.
constexpr uint8_t kKindPage = 1;
constexpr uint8_t kKindThumbnail = 2;
constexpr uint8_t kKindMetadata = 8;
constexpr uint16_t kThumbnailObjectId = 0;
// The lowest data start of a box read from a file: right after an 8-byte header at offset 0.
constexpr uint32_t kMinDataStart = JPM_HEADER_SIZE;

// Takes box out of the root's children, if it is one; no read object, as in RemoveAddedBoxes.
void RemoveFromRoot(JPM_Box *root, JPM_Memory_Context *context, const JPM_Box *box) {
    for (uint32_t i = root->child_count; i-- > 0;) {
        if (root->children[i] == box) {
            JPM_Box_Remove_Child(root, context, nullptr, i);
            return;
        }
    }
}

bool IsMetadata(uint32_t type) {
    return type == JPM_Fourcc("xml ") || type == JPM_Fourcc("uuid") || type == JPM_Fourcc("uinf") ||
           type == JPM_Fourcc("lbl ");
}

// Whether a child of a box of parent_type is left out of a page's copy: a box that is no part
// of a page, which a page box holds only when its stated length runs over the boxes after it.
// Another page or a page collection is listed by the file's tables, and a codestream (or the
// fragment table standing for one) named by object headers, which the copy gives codestreams of
// their own; a page table, a file header or a collection locator below the page's own level
// would keep locators naming boxes of the source that the target does not have.
bool LeftOutOfCopy(uint32_t type, uint32_t parent_type) {
    constexpr uint32_t kNoPageContent[] = {JPM_Fourcc("page"), JPM_Fourcc("pcol"),
                                           JPM_Fourcc("jp2c"), JPM_Fourcc("ftbl"),
                                           JPM_Fourcc("pagt"), JPM_Fourcc("mhdr")};
    for (uint32_t other : kNoPageContent) {
        if (type == other) return true;
    }
    return type == JPM_Fourcc("ppcl") && parent_type != JPM_Fourcc("page");
}

// Gives the target ohdr the source's fields and, when the object has a codestream, a new
// 'jp2c' of its own at the end of the target root holding a copy of the source's data.
int CopyObjectHeader(JPM_Box *target_root, JPM_Box *ohdr, JPM_Memory_Context *context,
                     const JPM_IO_Object *read, JPM_External_Cache *cache, JPM_Box *source,
                     JPM_Memory_Context *source_context, const JPM_IO_Object *source_read) {
    uint8_t type = 0, flag = 0;
    uint32_t offset1 = 0, offset2 = 0;
    if (int rc = JPM_Ohdr_Get_Type(source, source_context, source_read, &type)) return rc;
    if (int rc = JPM_Ohdr_Get_Flag(source, source_context, source_read, &flag)) return rc;
    if (int rc = JPM_Ohdr_Get_Offset1(source, source_context, source_read, &offset1)) return rc;
    if (int rc = JPM_Ohdr_Get_Offset2(source, source_context, source_read, &offset2)) return rc;
    if (int rc = JPM_Ohdr_Set_Type(ohdr, context, read, type)) return rc;
    if (int rc = JPM_Ohdr_Set_Flag(ohdr, context, read, flag)) return rc;
    if (int rc = JPM_Ohdr_Set_Offset1(ohdr, context, read, offset1)) return rc;
    if (int rc = JPM_Ohdr_Set_Offset2(ohdr, context, read, offset2)) return rc;
    if (flag != 0) return 0;
    JPM_Box *codestream = nullptr, *copy = nullptr;
    uint32_t codestream_type = 0;
    if (int rc = JPM_Ohdr_Get_Codestream(source, source_context, source_read, &codestream))
        return rc;
    if (codestream) {
        if (int rc = JPM_Box_Get_Type(codestream, source_context, source_read, &codestream_type))
            return rc;
    }
    // A fragment table or an unbound locator leaves no codestream data to copy.
    if (codestream_type != JPM_Fourcc("jp2c")) return JPM_ERR_UNRESOLVED_REFERENCE;
    if (int rc = JPM_File_Create_Codestream(target_root, context, read, cache, &copy)) return rc;
    if (int rc =
            JPM_Page_Copy_Box_Data(copy, context, read, codestream, source_context, source_read))
        return rc;
    return JPM_Ohdr_Set_Codestream(ohdr, context, read, copy);
}

// Remembers the current page of a document while another page is made current for a copy, and
// the render modes its plans had.
struct Saved_Page {
    JPM_Box *page;
    int *modes;
    uint32_t mode_count;
    bool switched;
};

int SaveModes(JPM_Page_Navigator *navigator, JPM_Memory_Context *context, Saved_Page *saved) {
    if (!navigator->plans || navigator->layout_count == 0 || !JPM_Render_Has_Plans()) return 0;
    saved->modes = static_cast<int *>(
        JPM_Memory_Alloc(context, int64_t(navigator->layout_count) * int64_t(sizeof(int))));
    if (!saved->modes) return JPM_ERR_NO_MEMORY;
    saved->mode_count = navigator->layout_count;
    for (uint32_t i = 0; i < saved->mode_count; ++i) {
        saved->modes[i] = JPM_RENDER_MODE_NORMAL;
        if (!navigator->plans[i]) continue;
        if (int rc = JPM_Render_Get_Services()->get_mode(navigator->plans[i], &saved->modes[i]))
            return rc;
    }
    return 0;
}

int ForgetSaved(Saved_Page *saved, JPM_Memory_Context *context) {
    return JPM_Memory_Free(context, &saved->modes);
}

// Makes page n current unless it is already; the former page and its modes are kept.
int SwitchTo(JPM_Page_Navigator *navigator, JPM_Memory_Context *context, const JPM_IO_Object *read,
             JPM_File *file, uint32_t n, Saved_Page *saved) {
    *saved = {navigator->current_page, nullptr, 0, false};
    if (n == navigator->current_index && navigator->current_page) return 0;
    int rc = SaveModes(navigator, context, saved);
    if (!rc) rc = JPM_Page_Select(navigator, context, read, file, n);
    if (rc) {
        ForgetSaved(saved, context);
        return rc;
    }
    saved->switched = true;
    return 0;
}

// Makes the former page current again, found by its box (a page added before it has moved its
// number), and gives its plans back their render modes.
int SwitchBack(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
               const JPM_IO_Object *read, JPM_File *file, Saved_Page *saved) {
    int rc = 0;
    if (saved->switched) {
        int found = 0;
        uint32_t n = 0;
        rc = JPM_Page_Find_Number(context, read, file, navigator->collection, saved->page, &found,
                                  &n);
        if (!rc && !found) rc = JPM_ERR_PAGE_NOT_FOUND;
        if (!rc) rc = JPM_Page_Select(navigator, context, read, file, n);
        const bool same_plans = navigator->plans && navigator->layout_count == saved->mode_count;
        for (uint32_t i = 0; !rc && saved->modes && same_plans && i < saved->mode_count; ++i) {
            if (navigator->plans[i])
                rc = JPM_Render_Get_Services()->set_mode(navigator->plans[i], saved->modes[i]);
        }
    }
    const int freed = ForgetSaved(saved, context);
    return rc ? rc : freed;
}

// The owner's page table, with entry_index shown to be a place in it.
int InsertionTable(JPM_Box *owner, JPM_Memory_Context *context, const JPM_IO_Object *read,
                   uint32_t entry_index, JPM_Box **pagt) {
    *pagt = nullptr;
    if (!owner) return JPM_ERR_BAD_INDEX;
    // A table of another file is never written: a page listed there would be lost.
    if (JPM_Box_In_Other_File(owner)) return JPM_ERR_BAD_INDEX;
    uint32_t count = 0;
    if (int rc = JPM_Pcol_Get_Pagt(owner, context, read, pagt)) return rc;
    if (!*pagt) return JPM_ERR_NO_PAGE_TABLE;
    if (int rc = JPM_Pagt_Get_Entry_Count(*pagt, context, read, &count)) return rc;
    return entry_index > count ? JPM_ERR_BAD_INDEX : 0;
}

// The target's mhdr record, parsed before anything changes so that its updates cannot fail
// half way; null for a file without mhdr.
int MhdrRecord(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
               JPM_Box **mhdr, JPM_Mhdr_Contents **record) {
    *record = nullptr;
    if (int rc = JPM_File_Index_Get_Mhdr(root, context, read, mhdr)) return rc;
    return *mhdr ? JPM_Mhdr_Parse(*mhdr, context, read, record) : 0;
}

void AddCoders(JPM_Box *mhdr, JPM_Memory_Context *context, const JPM_IO_Object *read,
               const JPM_Mhdr_Contents *record, int mask_coders, int image_coders) {
    if (!record) return;
    JPM_Mhdr_Set_Mask_Coders(mhdr, context, read, record->mask_coders | uint32_t(mask_coders));
    JPM_Mhdr_Set_Image_Coders(mhdr, context, read, record->image_coders | uint32_t(image_coders));
}

// Takes the root's children from index `first` on out of the tree again, last first. The owner
// collection is marked so that a removed page's locator to it does not take it apart. No read
// object: the root's children are known, and looking for more of them could need memory.
void RemoveAddedBoxes(JPM_Box *root, JPM_Memory_Context *context, JPM_Box *owner, uint32_t first) {
    JPM_Box_Set_Deleting(owner);
    for (uint32_t i = root->child_count; i-- > first;)
        JPM_Box_Remove_Child(root, context, nullptr, i);
    JPM_Box_Clear_Deleting(owner);
}

int FillCopy(JPM_Box *root, JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
             JPM_External_Cache *cache, JPM_Box *owner, uint32_t entry_index, JPM_Box *source,
             JPM_Memory_Context *source_context, const JPM_IO_Object *source_read, uint8_t *kind,
             int *mask_coders, int *image_coders) {
    if (int rc = JPM_Page_Copy_Subtree(root, page, context, read, cache, kind, source,
                                       source_context, source_read))
        return rc;
    if (int rc = JPM_Page_Get_Coder_Masks(page, context, read, mask_coders, image_coders))
        return rc;
    JPM_Box *ppcl = nullptr;
    if (int rc = JPM_Page_Index_Get_Ppcl(page, context, read, &ppcl)) return rc;
    if (!ppcl) return 0;
    if (int rc = JPM_Ppcl_Set_Target(ppcl, context, read, owner)) return rc;
    return JPM_Ppcl_Set_Value(ppcl, context, read, entry_index);
}

// The copy; the page count is the caller's to declare.
int CopyPage(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
             JPM_External_Cache *cache, JPM_File *file, JPM_Box *owner, uint32_t entry_index,
             JPM_Box *source, JPM_Memory_Context *source_context,
             const JPM_IO_Object *source_read) {
    if (!root || !file || !source) return 0;
    JPM_Box *pagt = nullptr, *mhdr = nullptr, *page = nullptr;
    JPM_Mhdr_Contents *record = nullptr;
    uint32_t first = 0;
    if (int rc = InsertionTable(owner, context, read, entry_index, &pagt)) return rc;
    if (int rc = MhdrRecord(root, context, read, &mhdr, &record)) return rc;
    if (int rc = JPM_Box_Get_Child_Count(root, context, read, &first)) return rc;
    if (int rc = JPM_Box_Add_Child(root, context, read, cache, first, JPM_Fourcc("page"), &page))
        return rc;
    uint8_t kind = kKindPage;
    int mask_coders = 0, image_coders = 0;
    int rc = FillCopy(root, page, context, read, cache, owner, entry_index, source, source_context,
                      source_read, &kind, &mask_coders, &image_coders);
    if (!rc) rc = JPM_Pagt_Insert_Entry(pagt, file, context, read, entry_index, page, kind);
    if (rc) {
        RemoveAddedBoxes(root, context, owner, first);
        return rc;
    }
    AddCoders(mhdr, context, read, record, mask_coders, image_coders);
    return 0;
}

// Where a page added as page n goes: before the page now numbered n; at the page count n,
// after the last entry of collection 0's table, whatever that entry names, so that the new page
// is the last one also for a reader that finds pages of other files where this one found none.
// JPM_ERR_BAD_INDEX without a page to stand beside (n past the count, or a document without
// pages, which has no table known to list one).
int InsertionPoint(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                   const JPM_IO_Object *read, JPM_File *file, uint32_t n, uint32_t pages, int cycle,
                   JPM_Box **owner, uint32_t *entry) {
    *owner = nullptr;
    *entry = 0;
    if (n == pages && pages > 0 && !cycle) {
        JPM_Box *pagt = nullptr;
        if (int rc = JPM_Pcol_Get_Pagt(navigator->collection, context, read, &pagt)) return rc;
        *owner = navigator->collection;
        return pagt ? JPM_Pagt_Get_Entry_Count(pagt, context, read, entry) : 0;
    }
    int found = 0;
    if (int rc = JPM_Page_Find_Insertion(navigator, context, read, file, n, &found, owner, entry))
        return rc;
    return found ? 0 : JPM_ERR_BAD_INDEX;
}

// The data-reference entry of the target that names text, made when there is none; *dtbl is
// the table, also when a later step fails.
int ReferenceEntry(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                   const char *text, JPM_Box **dtbl, JPM_Data_Stream **entry) {
    *entry = nullptr;
    JPM_Dtbl_Entry_List *list = nullptr;
    if (int rc = JPM_File_Get_Dtbl(file, context, read, dtbl)) return rc;
    if (int rc = JPM_Dtbl_Get_Contents_Checked(*dtbl, context, read, &list)) return rc;
    const uint16_t count = JPM_Dtbl_Get_Entry_Count(list);
    for (uint32_t n = 1; n <= count; ++n) {
        JPM_Data_Stream *stream = nullptr;
        JPM_Dtbl_Get_Entry(list, n, &stream);
        const char *name = JPM_Stream_Get_Location_Name(stream);
        if (name && std::strcmp(name, text) == 0) {
            *entry = stream;
            return 0;
        }
    }
    JPM_Url_Record *url = nullptr;
    JPM_Data_Stream *stream = nullptr;
    if (int rc = JPM_Url_Create(&url, context, text)) return rc;
    if (int rc = JPM_Stream_Create(&stream, context, url)) {
        JPM_Url_Free(&url, context);
        return rc;
    }
    if (int rc = JPM_Dtbl_Add_Entry(*dtbl, context, read, stream)) {
        JPM_Stream_Free(&stream, context);
        return rc;
    }
    *entry = stream;
    return 0;
}

}  // namespace

int JPM_Page_Copy_Box_Data(JPM_Box *target, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           JPM_Box *source, JPM_Memory_Context *source_context,
                           const JPM_IO_Object *source_read) {
    if (!target || !source) return 0;
    uint32_t length = 0;  // 0: not known, the data run to the end of their source
    if (int rc = JPM_Box_Get_Data_Length(source, source_context, source_read, &length)) return rc;
    uint8_t chunk[kCopyChunk];
    uint32_t offset = 0;
    while (length == 0 || offset < length) {
        const uint32_t want =
            length ? (length - offset < kCopyChunk ? length - offset : kCopyChunk) : kCopyChunk;
        if (uint64_t(offset) + want > UINT32_MAX) return JPM_ERR_BOX_TOO_LARGE;
        uint32_t got = 0, written = 0;
        const int rc =
            JPM_Box_Read_Data(source, source_context, source_read, offset, want, &got, chunk);
        if (rc && rc != JPM_ERR_READ_FAILED) return rc;
        if (got > want) got = want;
        if (got) {
            if (int w = JPM_Box_Write_Data(target, context, read, offset, got, &written, chunk))
                return w;
            if (written != got) return JPM_ERR_WRITE_FAILED;
        }
        offset += got;
        if (got < want) return length ? JPM_ERR_READ_FAILED : 0;
    }
    return 0;
}

int JPM_Page_Copy_Subtree(JPM_Box *target_root, JPM_Box *target_parent, JPM_Memory_Context *context,
                          const JPM_IO_Object *read, JPM_External_Cache *cache, uint8_t *kind,
                          JPM_Box *source_box, JPM_Memory_Context *source_context,
                          const JPM_IO_Object *source_read) {
    if (!target_root || !target_parent || !kind || !source_box) return 0;
    uint32_t count = 0, parent_type = 0, at = 0;
    if (int rc = JPM_Box_Get_Type(source_box, source_context, source_read, &parent_type)) return rc;
    if (int rc = JPM_Box_Get_Child_Count(source_box, source_context, source_read, &count))
        return rc;
    for (uint32_t i = 0; i < count; ++i) {
        JPM_Box *child = nullptr, *copy = nullptr;
        uint32_t type = 0;
        int superbox = 0;
        if (int rc = JPM_Box_Get_Child(source_box, source_context, source_read, i, &child))
            return rc;
        if (int rc = JPM_Box_Get_Type(child, source_context, source_read, &type)) return rc;
        if (LeftOutOfCopy(type, parent_type)) continue;
        if (int rc = JPM_Box_Is_Superbox(child, source_context, source_read, &superbox)) return rc;
        if (IsMetadata(type)) *kind |= kKindMetadata;
        if (type == JPM_Fourcc("lhdr")) {
            uint16_t id = 1;
            if (int rc = JPM_Box_Read_UInt16_Checked(child, source_context, source_read, &id))
                return rc;
            if (id == kThumbnailObjectId) *kind |= kKindThumbnail;
        }
        if (int rc = JPM_Box_Add_Child(target_parent, context, read, cache, at++, type, &copy))
            return rc;
        int rc = 0;
        if (superbox) {
            rc = JPM_Page_Copy_Subtree(target_root, copy, context, read, cache, kind, child,
                                       source_context, source_read);
        } else if (type == JPM_Fourcc("ohdr")) {
            rc = CopyObjectHeader(target_root, copy, context, read, cache, child, source_context,
                                  source_read);
        } else {
            rc = JPM_Page_Copy_Box_Data(copy, context, read, child, source_context, source_read);
        }
        if (rc) return rc;
    }
    return 0;
}

int JPM_Page_Add_Copy(JPM_Box *target_root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_External_Cache *cache, JPM_File *target_file, JPM_Box *owner,
                      uint32_t entry_index, JPM_Box *source_page,
                      JPM_Memory_Context *source_context, const JPM_IO_Object *source_read,
                      JPM_File *) {
    return CopyPage(target_root, context, read, cache, target_file, owner, entry_index, source_page,
                    source_context, source_read);
}

namespace {

// Lists the source page, left in its file, at entry_index of the table through the target's
// data-reference entry for text.
int ListReference(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                  JPM_File *file, JPM_Box *pagt, uint32_t entry_index, JPM_Box *source_page,
                  JPM_Memory_Context *source_context, const JPM_IO_Object *source_read,
                  const char *text, int mask_coders, int image_coders) {
    JPM_Box *mhdr = nullptr, *node = nullptr;
    JPM_Mhdr_Contents *record = nullptr;
    JPM_Data_Stream *header_stream = nullptr, *entry = nullptr;
    uint32_t header = 0;
    if (int rc = JPM_Box_Get_Header_Offset(source_page, source_context, source_read, &header_stream,
                                           &header))
        return rc;
    JPM_Box *had_dtbl = nullptr, *dtbl = nullptr;
    if (int rc = MhdrRecord(root, context, read, &mhdr, &record)) return rc;
    if (int rc = JPM_File_Index_Get_Dtbl(root, context, read, &had_dtbl)) return rc;
    int rc = ReferenceEntry(file, context, read, text, &dtbl, &entry);
    if (!rc) rc = JPM_Box_Open(&node, context, entry, header, 0);
    if (!rc) {
        rc = JPM_Box_Insert_Child(root, context, read, node, root->child_count);
        if (rc) JPM_Box_Release(&node, context);
    }
    if (!rc) {
        rc = JPM_Pagt_Insert_Entry(pagt, file, context, read, entry_index, node, kKindPage);
        if (rc) RemoveFromRoot(root, context, node);
    }
    if (rc) {
        // A table made for this reference goes again; an entry added to an older one stays.
        if (!had_dtbl && dtbl) RemoveFromRoot(root, context, dtbl);
        return rc;
    }
    if (record) JPM_Mhdr_Set_Self_Contained(mhdr, context, read, 0);
    AddCoders(mhdr, context, read, record, mask_coders, image_coders);
    return 0;
}

}  // namespace

int JPM_Page_Add_Reference(JPM_Box *target_root, JPM_Memory_Context *context,
                           const JPM_IO_Object *read, JPM_External_Cache *, JPM_File *target_file,
                           JPM_Box *owner, uint32_t entry_index, JPM_Box *source_page,
                           JPM_Memory_Context *source_context, const JPM_IO_Object *source_read,
                           const char *location) {
    if (!target_root || !target_file || !source_page) return 0;
    JPM_Box *pagt = nullptr;
    if (int rc = InsertionTable(owner, context, read, entry_index, &pagt)) return rc;
    JPM_Data_Window *window = nullptr;
    if (int rc = JPM_Box_Get_Data_Window(source_page, source_context, source_read, &window))
        return rc;
    if (!window || window->start < kMinDataStart) return JPM_ERR_BAD_SOURCE_PAGE;
    int mask_coders = 0, image_coders = 0;
    if (int rc = JPM_Page_Get_Coder_Masks(source_page, source_context, source_read, &mask_coders,
                                          &image_coders))
        return rc;
    if (!location) return JPM_ERR_NULL_ARGUMENT;
    // A page that the source holds in another file is named by that file's location as the
    // source's table spells it, relative to the source: merged with the caller's location for
    // the source, it names that file from the target. Where the two cannot be merged, no
    // location of the target names the file.
    const char *named = JPM_Stream_Get_Location_Name(window->stream);
    char *merged = nullptr;
    if (named) {
        if (int rc = JPM_Location_Merge(context, location, named, &merged)) return rc;
        if (!merged) return JPM_ERR_BAD_SOURCE_PAGE;
    }
    const char *text = merged ? merged : location;
    int rc = *text ? ListReference(target_root, context, read, target_file, pagt, entry_index,
                                   source_page, source_context, source_read, text, mask_coders,
                                   image_coders)
                   : JPM_ERR_BAD_VALUE;
    const int freed = JPM_Memory_Free(context, &merged);
    return rc ? rc : freed;
}

int JPM_Page_Add_External(JPM_Page_Navigator *source_navigator, JPM_Memory_Context *source_context,
                          const JPM_IO_Object *source_read, JPM_File *source_file, JPM_Document *,
                          uint32_t source_page, const char *location,
                          JPM_Page_Navigator *target_navigator, JPM_Memory_Context *target_context,
                          const JPM_IO_Object *target_read, JPM_File *target_file,
                          JPM_External_Cache *target_cache, uint32_t target_position) {
    if (!source_navigator || !source_file || !target_navigator || !target_file) return 0;
    if (int rc = JPM_File_Load(target_file, target_context, target_read, nullptr)) return rc;
    Saved_Page saved = {};
    if (int rc = SwitchTo(source_navigator, source_context, source_read, source_file, source_page,
                          &saved))
        return rc;
    // The page count and the mhdr record come first, so that declaring the new count cannot
    // fail once the page is in.
    uint32_t pages = 0;
    int cycle = 0;
    JPM_Box *mhdr = nullptr;
    JPM_Mhdr_Contents *record = nullptr;
    int rc = JPM_Page_Navigator_Count(target_navigator, target_context, target_read, target_file,
                                      &pages, &cycle);
    if (!rc) rc = MhdrRecord(target_file->root, target_context, target_read, &mhdr, &record);
    JPM_Box *owner = nullptr;
    uint32_t entry = 0;
    if (!rc)
        rc = InsertionPoint(target_navigator, target_context, target_read, target_file,
                            target_position, pages, cycle, &owner, &entry);
    if (!rc && location) {
        rc = JPM_Page_Add_Reference(target_file->root, target_context, target_read, target_cache,
                                    target_file, owner, entry, source_navigator->current_page,
                                    source_context, source_read, location);
    } else if (!rc) {
        rc = JPM_Page_Add_Copy(target_file->root, target_context, target_read, target_cache,
                               target_file, owner, entry, source_navigator->current_page,
                               source_context, source_read, source_file);
    }
    if (rc) {
        ForgetSaved(&saved, source_context);
        return rc;
    }
    JPM_Page_Note_Listed(target_navigator, target_context, target_read, owner);
    // A cycle in the page tables leaves the number of pages open, and the count as it was.
    if (!cycle && pages < UINT32_MAX)
        JPM_Mhdr_Declare_Pages(mhdr, target_context, target_read, pages + 1);
    if (target_position <= target_navigator->current_index) ++target_navigator->current_index;
    return SwitchBack(source_navigator, source_context, source_read, source_file, &saved);
}

int JPM_Page_Export(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                    const JPM_IO_Object *read, JPM_File *file, JPM_Document *, uint32_t n,
                    JPM_File *new_file) {
    if (!navigator || !file || !new_file) return 0;
    JPM_Box *collection = nullptr;
    if (int rc =
            JPM_File_Index_Get_Page_Collection(new_file->root, context, nullptr, 0, &collection))
        return rc;
    Saved_Page saved = {};
    if (int rc = SwitchTo(navigator, context, read, file, n, &saved)) return rc;
    // The skeleton already declares its one page.
    if (int rc = CopyPage(new_file->root, context, nullptr, nullptr, new_file, collection, 0,
                          navigator->current_page, context, read)) {
        ForgetSaved(&saved, context);
        return rc;
    }
    return SwitchBack(navigator, context, read, file, &saved);
}
