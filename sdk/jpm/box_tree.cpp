/*
 * Keeps the box tree, which is read from its source only as far as queries need. A box opened from
 * a file starts with just a window behind its assumed 8-byte header; the first query parses the
 * header, and child queries then scan from next_child_offset until children_complete is set. Leaf
 * data go through a storage made on first use, and each child comes with one of its parent's kind.
 * Boxes live by reference count: a parent owns one reference to each child, and filled reference
 * slots hold counted references to other boxes. Changes through the public calls set dirty, clear
 * parsed and mark cached child indexes for update.
 */
#include "sdk/jpm/box_tree.h"

#include "sdk/jpm/box_access.h"
#include "sdk/jpm/box_list.h"
#include "sdk/jpm/box_type_ops.h"

namespace {

constexpr uint32_t kChildStep = 8;
// Data of 1 to this many bytes get a storage block of exactly their length; other lengths use the
// default block.
constexpr uint32_t kMaxStorageBlock = 2048;
constexpr uint32_t kDefaultStorageBlock = 1024;
constexpr uint32_t kMeasureChunk = 4096;
// A length field of 1 means that a 64-bit length follows the type, 8 means a header without data,
// and 0 means that the box runs to the end.
constexpr uint32_t kLBoxExtended = 1;
constexpr uint32_t kLBoxEmpty = 8;

// A LocatorLeaf is a leaf whose data designate other boxes; this sets holds_locators, on which the
// reference state depends.
enum class TypeClass : uint8_t { Leaf, Superbox, LocatorLeaf };

struct TypeRule {
    uint32_t type;
    TypeClass kind;
};

// The list is closed: a type that is missing here gives JPM_ERR_UNKNOWN_BOX, and a child of such a
// type stops the scan of its parent with that error. Lookup is linear, so the order of the entries
// does not matter.
constexpr TypeRule kTypeRules[] = {
    {JPM_BOX_ROOT, TypeClass::Superbox},          {JPM_Fourcc("bclr"), TypeClass::Superbox},
    {JPM_Fourcc("ftbl"), TypeClass::Superbox},    {JPM_Fourcc("jp2h"), TypeClass::Superbox},
    {JPM_Fourcc("lobj"), TypeClass::Superbox},    {JPM_Fourcc("objc"), TypeClass::Superbox},
    {JPM_Fourcc("page"), TypeClass::Superbox},    {JPM_Fourcc("pcol"), TypeClass::Superbox},
    {JPM_Fourcc("res "), TypeClass::Superbox},    {JPM_Fourcc("uinf"), TypeClass::Superbox},
    {JPM_Fourcc("bcvl"), TypeClass::Leaf},        {JPM_Fourcc("bpcc"), TypeClass::Leaf},
    {JPM_Fourcc("cdef"), TypeClass::Leaf},        {JPM_Fourcc("cmap"), TypeClass::Leaf},
    {JPM_Fourcc("colr"), TypeClass::Leaf},        {JPM_Fourcc("cref"), TypeClass::Leaf},
    {JPM_Fourcc("dtbl"), TypeClass::Leaf},        {JPM_Fourcc("flst"), TypeClass::LocatorLeaf},
    {JPM_Fourcc("free"), TypeClass::Leaf},        {JPM_Fourcc("ftyp"), TypeClass::Leaf},
    {JPM_Fourcc("ihdr"), TypeClass::Leaf},        {JPM_Fourcc("jP  "), TypeClass::Leaf},
    {JPM_Fourcc("jp2c"), TypeClass::Leaf},        {JPM_Fourcc("jp2i"), TypeClass::Leaf},
    {JPM_Fourcc("lbl "), TypeClass::Leaf},        {JPM_Fourcc("lhdr"), TypeClass::Leaf},
    {JPM_Fourcc("mdat"), TypeClass::Leaf},        {JPM_Fourcc("mhdr"), TypeClass::LocatorLeaf},
    {JPM_Fourcc("ohdr"), TypeClass::LocatorLeaf}, {JPM_Fourcc("pagt"), TypeClass::LocatorLeaf},
    {JPM_Fourcc("pclr"), TypeClass::Leaf},        {JPM_Fourcc("phdr"), TypeClass::Leaf},
    {JPM_Fourcc("ppcl"), TypeClass::LocatorLeaf}, {JPM_Fourcc("resc"), TypeClass::Leaf},
    {JPM_Fourcc("resd"), TypeClass::Leaf},        {JPM_Fourcc("scal"), TypeClass::Leaf},
    {JPM_Fourcc("sdat"), TypeClass::Leaf},        {JPM_Fourcc("sref"), TypeClass::Leaf},
    {JPM_Fourcc("ulst"), TypeClass::Leaf},        {JPM_Fourcc("url "), TypeClass::Leaf},
    {JPM_Fourcc("uuid"), TypeClass::Leaf},        {JPM_Fourcc("xml "), TypeClass::Leaf},
};

const TypeRule *FindRule(uint32_t type) {
    for (const auto &rule : kTypeRules)
        if (rule.type == type) return &rule;
    return nullptr;
}

// Types whose contents record is an index with a dirty word in front.
bool HasIndexRecord(uint32_t type) {
    // NoteAppendedChild and JPM_Box_Invalidate_Index write an int at the start of these records
    // through a cast. A type may be listed only if its contents record begins with that word.
    switch (type) {
        case JPM_Fourcc("bclr"):
        case JPM_Fourcc("jp2h"):
        case JPM_Fourcc("lobj"):
        case JPM_Fourcc("objc"):
        case JPM_Fourcc("page"):
        case JPM_Fourcc("pcol"):
        case JPM_BOX_ROOT:
            return true;
        default:
            return false;
    }
}

// The window the storage fetches through: none for a box whose header said it is empty.
const JPM_Data_Window *SourceWindow(const JPM_Box *box) {
    // source_empty outlives empty: a write clears empty, but the window stays withheld, so the
    // storage cannot take bytes that follow the empty box in the file for its data.
    return box->source_empty ? nullptr : box->data_window;
}

void ClearChildrenParsed(JPM_Box *box) {
    for (uint32_t i = 0; i < box->child_count; ++i) box->children[i]->parsed = 0;
}

// An index record that was up to date only has children to add at its end; one that waits for a
// rebuild already keeps waiting.
void NoteAppendedChild(JPM_Box *box) {
    if (!box->contents || !HasIndexRecord(box->type)) return;
    // 0 means up to date and 1 means rebuild. A waiting 1 must not be weakened to
    // JPM_INDEX_APPENDED, or changes before the end would be missed.
    int *word = static_cast<int *>(box->contents);
    if (*word == 0) *word = JPM_INDEX_APPENDED;
}

// Releases every child and frees the child array; the first failing release is returned.
int ReleaseChildren(JPM_Box *box, JPM_Memory_Context *context) {
    // The array is detached before anything is released. Releasing a page can lead through its
    // ppcl box back to this same pcol, which must then find no children left to release a second
    // time.
    JPM_Box **children = box->children;
    uint32_t count = box->child_count;
    box->children = nullptr;
    box->child_count = 0;
    box->child_capacity = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (int rc = JPM_Box_Release(&children[i], context)) return rc;
    }
    return JPM_Memory_Free(context, &children);
}

// Frees what the box owns before the box itself, and stops at the first failure. Contents go last
// because the release hook is found by type and works on the box with its record still attached.
int FreeNode(JPM_Box **pointer, JPM_Memory_Context *context) {
    JPM_Box *box = *pointer;
    if (int rc = JPM_Storage_Destroy(&box->storage, context)) return rc;
    // A window that shares the box's allocation has no block of its own; it goes with the box in
    // the last line.
    if (box->window_in_block) {
        box->data_window = nullptr;
    } else if (int rc = JPM_Memory_Free(context, &box->data_window)) {
        return rc;
    }
    if (int rc = JPM_Memory_Free(context, &box->write_window)) return rc;
    if (int rc = JPM_Box_Clear_References(box, context)) return rc;
    if (int rc = ReleaseChildren(box, context)) return rc;
    if (box->contents) {
        const JPM_Box_Type_Ops *ops = JPM_Box_Type_Find_Ops(box->type);
        // The hook runs before the record is freed, since it reaches the record through the box.
        if (ops && ops->release) {
            if (int rc = ops->release(box, context)) return rc;
        }
        if (int rc = JPM_Memory_Free(context, &box->contents)) return rc;
    }
    return JPM_Memory_Free(context, pointer);
}

// The header fields once read: where the data start, how long they are, and the flags.
struct HeaderFields {
    // 64 bits wide, so that data_start + length can be compared with 2^32 - 1 without wrapping.
    uint64_t data_start;
    // 0 with empty unset means that the box runs to the end.
    uint64_t length;
    int long_header;
    int empty;
};

// Expects an unread box, whose window starts 8 bytes after the header does: for a header at 100
// the window starts at 108, the length field is at 100 and the type at 104. The type goes straight
// into the box; the other results go into h, so the window is unchanged on failure.
int ReadLength(JPM_Box *box, const JPM_IO_Object *read, HeaderFields *h) {
    const JPM_Data_Window *w = box->data_window;
    uint32_t lbox = 0;
    if (JPM_IO_Read_UInt32(read, &lbox, w->start - JPM_HEADER_SIZE, w->stream) != 4)
        return JPM_ERR_READ_FAILED;
    if (JPM_IO_Read_UInt32(read, &box->type, w->start - 4, w->stream) != 4)
        return JPM_ERR_READ_FAILED;
    h->data_start = w->start;
    h->long_header = 0;
    h->empty = 0;
    h->length = 0;
    // Lengths count the header too, so 2 to 7 could not even cover its 8 bytes.
    if (lbox > kLBoxExtended && lbox < kLBoxEmpty) return JPM_ERR_BAD_BOX_LENGTH_FIELD;
    if (lbox == kLBoxExtended) {
        // The 64-bit length stands where a short header's data would start. The bound on start + 8
        // is tested before start + 4 is formed, so the second offset cannot wrap.
        uint32_t high = 0, low = 0;
        if (JPM_IO_Read_UInt32(read, &high, w->start, w->stream) != 4 ||
            uint64_t(w->start) + 8 > UINT32_MAX ||
            JPM_IO_Read_UInt32(read, &low, w->start + 4, w->stream) != 4)
            return JPM_ERR_READ_FAILED;
        // Box lengths are 32-bit here: a longer box cannot be held, so it is refused whole.
        if (high != 0) return JPM_ERR_BOX_TOO_LARGE;
        // A low word of 0 passes and leaves the length 0, so such a box runs to the end. With a
        // header at 100 and a low word of 50, the data start at 116 and are 34 bytes long.
        if (low != 0 && low < JPM_LONG_HEADER_SIZE) return JPM_ERR_BAD_BOX_LENGTH;
        h->long_header = 1;
        h->data_start += 8;
        h->empty = low == JPM_LONG_HEADER_SIZE;
        h->length = low ? low - JPM_LONG_HEADER_SIZE : 0;
    } else {
        // 0 gives length 0 without empty (runs to the end), 8 gives length 0 with empty, and 50
        // gives 42 data bytes.
        h->empty = lbox == kLBoxEmpty;
        h->length = lbox > kLBoxEmpty ? lbox - JPM_HEADER_SIZE : 0;
    }
    // Offsets are 32-bit: a box must end below 2^32, so that the next header has an offset.
    if (h->data_start + h->length > UINT32_MAX) return JPM_ERR_BAD_BOX_LENGTH;
    return 0;
}

// Runs every check before it changes the window or the flags. A long header moves the window start
// by 8, so a retry after a half-applied failure would look for the header in the wrong place.
int ParseHeader(JPM_Box *box, const JPM_IO_Object *read) {
    HeaderFields h{};
    if (int rc = ReadLength(box, read, &h)) return rc;
    if (int rc = JPM_Box_Check_Length(box->type, h.empty, uint32_t(h.length))) return rc;
    int superbox = 0, locators = 0;
    if (int rc = JPM_Box_Classify_Type(box->type, &superbox)) return rc;
    // The result needs no check: the type has just been found in the same table.
    JPM_Box_Type_Holds_Locators(box->type, &locators);
    box->long_header = h.long_header;
    box->empty = h.empty;
    box->source_empty = h.empty;
    // From here on the window describes the data themselves, no longer the place behind a short
    // header.
    box->data_window->start = uint32_t(h.data_start);
    box->data_window->length = uint32_t(h.length);
    box->is_superbox = superbox;
    box->holds_locators = locators;
    // Only a superbox with data has children to scan, starting at its first data byte. Anything
    // else counts as complete at once, so that ScanChildren has nothing to do.
    if (superbox && !h.empty) {
        box->next_child_offset = uint32_t(h.data_start);
        box->children_complete = 0;
    } else {
        box->next_child_offset = 0;
        box->children_complete = 1;
    }
    return 0;
}

// A child that runs to the end of its source ends, inside a bounded parent, at the parent's end;
// that length then meets the length rules of its type.
int BoundChild(const JPM_Box *parent, JPM_Box *child) {
    const JPM_Data_Window *pw = parent->data_window;
    JPM_Data_Window *cw = child->data_window;
    // An unbounded parent sets no end, and a child with a length of its own keeps it; ScanChildren
    // finds out if that child runs past the parent.
    if (!pw || pw->length == 0 || child->empty || cw->length != 0) return 0;
    const uint64_t end = uint64_t(pw->start) + pw->length;
    // With parent data at 100 of length 60 the end is 160, so a child whose data start at 120 gets
    // length 40.
    if (end > cw->start) {
        if (int rc = JPM_Box_Check_Length(child->type, 0, uint32_t(end - cw->start))) return rc;
        cw->length = uint32_t(end - cw->start);
        return 0;
    }
    // No data byte fits in the parent. A child starting at exactly 160 is simply empty; one
    // starting at 164 has its header across the end, and the next round of ScanChildren returns
    // JPM_ERR_BOX_OVERRUN.
    if (int rc = JPM_Box_Check_Length(child->type, 1, 0)) return rc;
    child->empty = 1;
    child->source_empty = 1;
    child->children_complete = 1;
    child->next_child_offset = 0;
    return 0;
}

// Reads child headers until the children are complete, a header cannot be read (short read:
// not an error, the next call retries from the same offset) or another error stops it.
int ScanChildren(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    // Without a read object or a window, the children already held are the whole answer.
    if (!read || !box->data_window || !box->is_superbox) return 0;
    while (!box->children_complete) {
        const JPM_Data_Window *w = box->data_window;
        if (w->length != 0) {
            const uint64_t end = uint64_t(w->start) + w->length;
            // A bounded parent is complete only when its children end exactly at its own end; a
            // last child that passes it is an error.
            if (end == box->next_child_offset) {
                box->children_complete = 1;
                box->next_child_offset = 0;
                return 0;
            }
            if (end < box->next_child_offset) return JPM_ERR_BOX_OVERRUN;
        }
        JPM_Box *child = nullptr;
        // Kept because a successful read advances next_child_offset, or sets it to 0 for the last
        // child, before the child has its slot.
        const uint32_t at = box->next_child_offset;
        int rc = JPM_Box_Read_Next_Child(box, context, read, w->stream, &child);
        if (rc == JPM_ERR_READ_FAILED) {
            // A box that runs to the end of its source ends where the source has no byte left:
            // its children are then all read, and later queries stop asking the source again.
            // Bytes too few for a header are left to be tried again, as before.
            uint8_t probe = 0;
            if (w->length == 0 && JPM_IO_Transfer(read, &probe, at, 1, w->stream) == 0) {
                box->children_complete = 1;
                box->next_child_offset = 0;
            }
            return 0;
        }
        if (rc) return rc;
        // On success the slot takes over the one reference that the new child carries.
        rc = JPM_Box_Insert_Child_Slot(box, context, child, box->child_count);
        if (rc) {
            // The child is read again on the next call.
            box->next_child_offset = at;
            box->children_complete = 0;
            JPM_Box_Release(&child, context);
            return rc;
        }
    }
    return 0;
}

int HeaderThen(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    return JPM_Box_Read_Header(box, context, read);
}

// A flag of the header, 0 when the header cannot be read.
int FlagAfterHeader(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read, int *flag,
                    int (*field)(const JPM_Box *)) {
    if (!box || !flag) return 0;
    int rc = HeaderThen(box, context, read);
    *flag = rc ? 0 : field(box);
    return rc;
}

}  // namespace

int JPM_Box_Classify_Type(uint32_t type, int *is_superbox) {
    if (!is_superbox) return JPM_ERR_NULL_OUTPUT;
    const TypeRule *rule = FindRule(type);
    if (!rule) return JPM_ERR_UNKNOWN_BOX;
    *is_superbox = rule->kind == TypeClass::Superbox;
    return 0;
}

int JPM_Box_Type_Holds_Locators(uint32_t type, int *holds) {
    if (!holds) return JPM_ERR_NULL_OUTPUT;
    const TypeRule *rule = FindRule(type);
    if (!rule) return JPM_ERR_UNKNOWN_BOX;
    *holds = rule->kind == TypeClass::LocatorLeaf;
    return 0;
}

int JPM_Box_Check_Length(uint32_t type, int empty, uint32_t length) {
    // Length 0 without empty means an extent not known yet, so there is nothing to judge.
    // BoundChild and JPM_Box_Measure_Source ask again once they have found it.
    if (length == 0 && !empty) return 0;
    bool ok = true;
    switch (type) {
        case JPM_Fourcc("ftyp"):
            // 12 passes; 10 fails as no multiple of 4, and an empty box fails because 0 is below
            // 8.
            ok = length >= 8 && length % 4 == 0;
            break;
        case JPM_Fourcc("jP  "):
            ok = length == 4;
            break;
        case JPM_Fourcc("mhdr"):
            ok = length >= 21;
            break;
        case JPM_Fourcc("ppcl"):
            ok = length == 18;
            break;
        default:
            break;
    }
    return ok ? 0 : JPM_ERR_BAD_BOX_LENGTH;
}

// Makes a box with no source: without a data window, header reads and child scans return at once.
// It starts dirty and empty, and its single reference belongs to the caller.
int JPM_Box_Create(JPM_Box **out, JPM_Memory_Context *context, uint32_t type) {
    if (!out) return 0;
    *out = nullptr;
    int superbox = 0, locators = 0;
    if (int rc = JPM_Box_Classify_Type(type, &superbox)) return rc;
    JPM_Box_Type_Holds_Locators(type, &locators);
    JPM_Box *box = JPM_Memory_New<JPM_Box>(context);
    if (!box) return JPM_ERR_NO_MEMORY;
    box->type = type;
    box->in_main_file = 1;
    box->dirty = 1;
    box->empty = 1;
    box->is_superbox = superbox;
    box->holds_locators = locators;
    box->ref_count = 1;
    *out = box;
    return 0;
}

namespace {

// A box read from a file and its data window in one allocation: large pages open tens of
// thousands of boxes, and each allocation costs. The box comes first, so the block is freed
// through the box's own pointer.
struct Box_With_Window {
    JPM_Box box;
    JPM_Data_Window window;
};

}  // namespace

// Reads nothing. offset is that of the header, or for the root, which has no header, that of its
// first child. The type of any other box stays unread until a query needs it.
int JPM_Box_Open(JPM_Box **out, JPM_Memory_Context *context, JPM_Data_Stream *stream,
                 uint32_t offset, int is_root) {
    if (!out) return 0;
    *out = nullptr;
    // The data start behind the header must itself fit in 32 bits.
    if (!is_root && uint64_t(offset) + JPM_HEADER_SIZE > UINT32_MAX) return JPM_ERR_BAD_BOX_LENGTH;
    auto *block = JPM_Memory_New<Box_With_Window>(context);
    if (!block) return JPM_ERR_NO_MEMORY;
    JPM_Box *box = &block->box;
    box->ref_count = 1;
    // A null stream stands for the document's own file.
    box->in_main_file = stream ? 0 : 1;
    box->data_window = &block->window;
    // Tells FreeNode that the window must not be freed on its own.
    box->window_in_block = 1;
    box->data_window->stream = stream;
    if (is_root) {
        box->type = JPM_BOX_ROOT;
        box->is_superbox = 1;
        // The window length stays 0, so the root has no bound and its scan ends where the source
        // does.
        box->next_child_offset = offset;
        box->data_window->start = offset;
    } else {
        box->data_window->start = offset + JPM_HEADER_SIZE;
    }
    *out = box;
    return 0;
}

// Null is accepted, which JPM_Box_Set_Reference relies on when it empties a slot.
int JPM_Box_AddRef(JPM_Box *box) {
    if (box) ++box->ref_count;
    return 0;
}

int JPM_Box_Release(JPM_Box **pointer, JPM_Memory_Context *context) {
    if (!pointer || !*pointer) return 0;
    JPM_Box *box = *pointer;
    // While other holders remain, *pointer keeps its value, so a caller cannot tell from it
    // whether the box was freed.
    if (--box->ref_count > 0) {
        // A page collection is held by its parent and by the ppcl boxes of its own pages: when
        // one holder lets go, the children go at once so that the cycle cannot keep it alive.
        if (box->type == JPM_Fourcc("pcol") && !box->deleting && box->child_count)
            return ReleaseChildren(box, context);
        return 0;
    }
    return FreeNode(pointer, context);
}

int JPM_Box_Get_Reference_Count(const JPM_Box *box, int *count) {
    if (box && count) *count = box->ref_count;
    return 0;
}

// While this is set, a pcol that loses one of several holders keeps its children.
int JPM_Box_Set_Deleting(JPM_Box *box) {
    if (box) box->deleting = 1;
    return 0;
}

int JPM_Box_Clear_Deleting(JPM_Box *box) {
    if (box) box->deleting = 0;
    return 0;
}

// Does nothing for a box already read or one without a window, so every query can call it first. A
// missing read object is an error only while the header is still needed.
int JPM_Box_Read_Header(JPM_Box *box, JPM_Memory_Context *, const JPM_IO_Object *read) {
    if (!box || box->type != JPM_BOX_UNREAD || !box->data_window) return 0;
    if (!read) return JPM_ERR_READ_FAILED;
    // The header would lie before offset 0, and the subtraction in ReadLength would wrap.
    if (box->data_window->start < JPM_HEADER_SIZE) return 0;
    int rc = ParseHeader(box, read);
    // ReadLength may already have stored a type. Resetting it lets the next query try again
    // instead of taking the box for a parsed one.
    if (rc) box->type = JPM_BOX_UNREAD;
    return rc;
}

int JPM_Box_Is_Superbox(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        int *flag) {
    return FlagAfterHeader(box, context, read, flag,
                           [](const JPM_Box *b) { return b->is_superbox; });
}

int JPM_Box_Has_Long_Header(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *flag) {
    return FlagAfterHeader(box, context, read, flag,
                           [](const JPM_Box *b) { return b->long_header; });
}

// A box that runs to the end counts as having data even before its length is known.
int JPM_Box_Has_Data(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     int *flag) {
    return FlagAfterHeader(box, context, read, flag,
                           [](const JPM_Box *b) { return b->empty ? 0 : 1; });
}

int JPM_Box_Holds_Locators(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           int *flag) {
    return FlagAfterHeader(box, context, read, flag,
                           [](const JPM_Box *b) { return b->holds_locators; });
}

int JPM_Box_Get_Type(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     uint32_t *type) {
    if (!box || !type) return 0;
    int rc = HeaderThen(box, context, read);
    *type = rc ? 0 : box->type;
    return rc;
}

// The header is read first because that can move the window's start. The pointer handed out is
// borrowed, and null for a box made by JPM_Box_Create.
int JPM_Box_Get_Data_Window(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Data_Window **window) {
    if (!box || !window) return 0;
    int rc = HeaderThen(box, context, read);
    *window = rc ? nullptr : box->data_window;
    return rc;
}

bool JPM_Box_In_Other_File(const JPM_Box *box) {
    return box->data_window && box->data_window->stream;
}

// JPM_Box_Open derives this flag from the stream, but JPM_Box_Load_Subtree can set it otherwise,
// so it may differ from what JPM_Box_In_Other_File answers.
int JPM_Box_Is_In_Main_File(const JPM_Box *box, int *flag) {
    if (box && flag) *flag = box->in_main_file;
    return 0;
}

int JPM_Box_Get_Held_Size(const JPM_Box *box, uint32_t *size) {
    if (box && size) *size = JPM_Storage_Get_Held_Size(box->storage);
    return 0;
}

int JPM_Box_Get_Position(const JPM_Box *box, JPM_Data_Stream **stream, uint32_t *start,
                         uint32_t *length) {
    const JPM_Data_Window *w = nullptr;
    // A write window, once set, takes precedence. No header is read here, so for an unread box the
    // start is still the place behind a short header.
    if (box) w = box->write_window ? box->write_window : box->data_window;
    if (stream) *stream = w ? w->stream : nullptr;
    if (start) *start = w ? w->start : 0;
    if (length) *length = w ? w->length : 0;
    return 0;
}

int JPM_Box_Set_Write_Window(JPM_Box *box, JPM_Memory_Context *context, JPM_Data_Stream *stream,
                             uint32_t start, uint32_t length) {
    if (!box) return 0;
    // Allocated once and overwritten by later calls. The data window stays as it is, so the old
    // data can still be read after the box has been given a new place.
    if (!box->write_window) {
        box->write_window = JPM_Memory_New<JPM_Data_Window>(context);
        if (!box->write_window) return JPM_ERR_NO_MEMORY;
    }
    *box->write_window = {stream, start, length};
    return 0;
}

int JPM_Box_Get_Parsed(const JPM_Box *box, int *flag) {
    if (box && flag) *flag = box->parsed;
    return 0;
}

int JPM_Box_Set_Parsed(JPM_Box *box, int flag) {
    if (box) box->parsed = flag;
    return 0;
}

// Ends scanning for good: children not read by then are not looked for by later queries.
int JPM_Box_Set_Children_Complete(JPM_Box *box) {
    if (box) box->children_complete = 1;
    return 0;
}

int JPM_Box_Set_Contents(JPM_Box *box, JPM_Memory_Context *context, void *record) {
    if (!box || box->contents == record) return 0;
    // Frees only the record's own block, without the type's release hook, so whatever the old
    // record owns must be released beforehand. The box then owns the new record.
    if (int rc = JPM_Memory_Free(context, &box->contents)) return rc;
    box->contents = record;
    return 0;
}

int JPM_Box_Get_Contents(const JPM_Box *box, void **record) {
    if (box && record) *record = box->contents;
    return 0;
}

int JPM_Box_Get_Child_Count(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t *count) {
    if (!box || !count) return 0;
    if (int rc = HeaderThen(box, context, read)) return rc;
    // The count is handed out even when the scan fails, and covers the children read so far. A
    // short read is no error, so a later call may give a higher count.
    int rc = ScanChildren(box, context, read);
    *count = box->child_count;
    return rc;
}

// The child handed out is borrowed; it lasts only as long as someone holds a reference, normally
// the parent.
int JPM_Box_Get_Child(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint32_t index, JPM_Box **child) {
    if (!box || !child) return 0;
    *child = nullptr;
    if (int rc = HeaderThen(box, context, read)) return rc;
    if (int rc = ScanChildren(box, context, read)) return rc;
    if (index >= box->child_count) return JPM_ERR_BAD_INDEX;
    *child = box->children[index];
    return 0;
}

// The bare insertion, shared by scanning and JPM_Box_Insert_Child: it sets neither dirty nor the
// index word. On success the slot takes over the caller's reference. A box that is no superbox
// gives 0 without taking the child, so callers must check that first.
int JPM_Box_Insert_Child_Slot(JPM_Box *box, JPM_Memory_Context *context, JPM_Box *child,
                              uint32_t index) {
    if (!box || !child || !box->is_superbox) return 0;
    if (index > box->child_count) return JPM_ERR_BAD_INDEX;
    if (box->child_count == box->child_capacity) {
        const uint32_t grown = JPM_Grown_Capacity(box->child_capacity, kChildStep);
        if (grown == 0) return JPM_ERR_NO_MEMORY;
        if (int rc = JPM_Memory_Grow_Array(context, &box->children, box->child_capacity, grown))
            return rc;
        box->child_capacity = grown;
    }
    // Runs from the end downwards so that no pointer is overwritten before it has moved.
    for (uint32_t i = box->child_count; i > index; --i) box->children[i] = box->children[i - 1];
    box->children[index] = child;
    // Children at or after the new place no longer count as loaded: with 5 loaded, an insertion at
    // 2 leaves 2.
    if (index < box->loaded_children) box->loaded_children = index;
    ++box->child_count;
    // The root gets a single flag; in other boxes every child, the new one included, loses its
    // parsed flag.
    if (box->type == JPM_BOX_ROOT)
        box->recheck_children = 1;
    else
        ClearChildrenParsed(box);
    return 0;
}

// On success the parent takes over the caller's reference to child; on failure the caller still
// holds it.
int JPM_Box_Insert_Child(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         JPM_Box *child, uint32_t index) {
    if (!box || !child) return 0;
    if (int rc = HeaderThen(box, context, read)) return rc;
    // A leaf cannot take a child; the caller keeps its reference.
    if (!box->is_superbox) return JPM_ERR_INTERNAL;
    // The child's header must be known before its is_superbox flag is used below.
    if (int rc = JPM_Box_Read_Header(child, context, read)) return rc;
    // The children in the file are read first, so that index counts among all of them and no later
    // scan appends file children behind the new one.
    if (int rc = ScanChildren(box, context, read)) return rc;
    if (index > box->child_count) return JPM_ERR_BAD_INDEX;
    if (int rc = JPM_Box_Insert_Child_Slot(box, context, child, index)) return rc;
    if (child->is_superbox) {
        // Keeps the nesting count of boxes read below the child in step with its new place.
        child->depth = box->depth + 1;
    }
    box->dirty = 1;
    box->parsed = 0;
    // A box with a child is no longer empty, whatever its header said.
    box->empty = 0;
    box->source_empty = 0;
    // child_count already includes the new child. With 3 children before, index 3 gives 4 == 4, an
    // append; index 1 gives 2, and the index must be rebuilt.
    if (index + 1 == box->child_count)
        NoteAppendedChild(box);
    else
        JPM_Box_Invalidate_Index(box);
    return 0;
}

int JPM_Box_Remove_Child(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t index) {
    if (!box) return 0;
    if (int rc = HeaderThen(box, context, read)) return rc;
    if (int rc = ScanChildren(box, context, read)) return rc;
    // An index past the end is not an error here, unlike in JPM_Box_Get_Child; nothing is changed.
    if (index >= box->child_count) return 0;
    box->dirty = 1;
    box->parsed = 0;
    JPM_Box_Invalidate_Index(box);
    // The children behind the removed one shift down, so none from this place on may count as
    // loaded.
    if (index < box->loaded_children) box->loaded_children = index;
    JPM_Box *child = box->children[index];
    for (uint32_t i = index + 1; i < box->child_count; ++i) box->children[i - 1] = box->children[i];
    --box->child_count;
    box->children[box->child_count] = nullptr;
    ClearChildrenParsed(box);
    // That list borrows its pointers, so the child must leave it before the release below can free
    // it.
    JPM_Box_List_Remove(box->foreign_boxes, child);
    return JPM_Box_Release(&child, context);
}

// Opens the box at next_child_offset, reads its header and settles its length, but leaves the
// insertion to the caller. The offset advances only when all of this has succeeded; on failure the
// child is released and the same place is tried again next time.
int JPM_Box_Read_Next_Child(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Data_Stream *stream, JPM_Box **out) {
    if (!box || !out) return 0;
    *out = nullptr;
    JPM_Box *child = nullptr;
    if (int rc = JPM_Box_Open(&child, context, stream, box->next_child_offset, 0)) return rc;
    // Gives the child a storage of the parent's kind and cache. As the child has no storage yet,
    // this call also reads its header.
    int rc = JPM_Box_Move_To_Cache(child, context, read, JPM_Storage_Get_Kind(box->storage),
                                   JPM_Storage_Get_Cache(box->storage));
    // The freeing and loading of a tree recurse once per level, so the nesting of boxes read from
    // a file is limited. Leaves do not count, as nothing lies below them.
    if (rc == 0 && child->is_superbox && box->depth + 1 > JPM_MAX_SUPERBOX_DEPTH)
        rc = JPM_ERR_BOX_OVERRUN;
    if (rc == 0) rc = BoundChild(box, child);
    // Only a child of an unbounded parent still runs to the end: it is the last child.
    const bool last = rc == 0 && !child->empty && child->data_window->length == 0;
    // Must come after last is set, since it replaces the length 0 of a leaf by the measured one. A
    // superbox is not measured and keeps 0.
    if (rc == 0) rc = JPM_Box_Measure_Source(child, read);
    if (rc) {
        JPM_Box_Release(&child, context);
        return rc;
    }
    child->depth = box->depth + 1;
    const JPM_Data_Window *cw = child->data_window;
    if (last) {
        box->children_complete = 1;
        box->next_child_offset = 0;
    } else {
        // Data at 116 of length 34 put the next header at 150.
        box->next_child_offset = cw->start + cw->length;
    }
    *out = child;
    return 0;
}

// Reads all headers below the box, depth first, and gives each box reached the same in_main_file
// flag. It stops at the first error, and the flags set until then stay.
int JPM_Box_Load_Subtree(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         int in_main_file) {
    if (!box) return 0;
    box->in_main_file = in_main_file;
    if (int rc = HeaderThen(box, context, read)) return rc;
    if (int rc = ScanChildren(box, context, read)) return rc;
    for (uint32_t i = 0; i < box->child_count; ++i) {
        if (int rc = JPM_Box_Load_Subtree(box->children[i], context, read, in_main_file)) return rc;
    }
    return 0;
}

int JPM_Box_Invalidate_Index(JPM_Box *box) {
    // 1 asks for a full rebuild and also replaces a pending JPM_INDEX_APPENDED. Without a record
    // there is nothing to mark.
    if (box && box->contents && HasIndexRecord(box->type)) *static_cast<int *>(box->contents) = 1;
    return 0;
}

int JPM_Box_Grow_References(JPM_Box *box, JPM_Memory_Context *context, uint32_t n) {
    // Slots are only added here; a smaller n changes nothing.
    if (!box || n <= box->ref_slot_count) return 0;
    if (int rc = JPM_Memory_Grow_Array(context, &box->ref_slots, box->ref_slot_count, n)) return rc;
    // Each new slot counts as unresolved: going from 3 to 5 slots adds 2.
    box->unresolved_refs += n - box->ref_slot_count;
    box->ref_slot_count = n;
    return 0;
}

int JPM_Box_Get_Reference_Slot_Count(const JPM_Box *box, uint32_t *n) {
    if (box && n) *n = box->ref_slot_count;
    return 0;
}

int JPM_Box_Get_Reference(const JPM_Box *box, uint32_t index, JPM_Box **target) {
    // An index out of range leaves *target untouched, so callers should set it beforehand.
    if (box && target && index < box->ref_slot_count) *target = box->ref_slots[index];
    return 0;
}

int JPM_Box_Set_Reference(JPM_Box *box, JPM_Memory_Context *context, uint32_t index,
                          JPM_Box *target) {
    if (!box || index >= box->ref_slot_count) return 0;
    JPM_Box *held = box->ref_slots[index];
    if (held == target) return 0;
    if (!held) {
        // An empty slot takes a target only while unresolved references remain; otherwise the call
        // returns 0 and stores nothing.
        if (box->unresolved_refs == 0) return 0;
        --box->unresolved_refs;
    }
    // The new target is held before the old one is released, because that release could free boxes
    // on which the target depends. A null target empties the slot without raising unresolved_refs.
    JPM_Box_AddRef(target);
    box->ref_slots[index] = target;
    return JPM_Box_Release(&held, context);
}

int JPM_Box_Take_Reference(JPM_Box *box, JPM_Memory_Context *context, uint32_t index,
                           JPM_Box **target, int *remaining) {
    if (!box || index >= box->ref_slot_count) return 0;
    JPM_Box *held = box->ref_slots[index];
    box->ref_slots[index] = nullptr;
    int left = 0;
    if (held) {
        // Worked out before the release, which may free the box. With a count of 3 the caller gets
        // the box and remaining 2; with a count of 1 it gets null and 0.
        left = held->ref_count - 1;
        int rc = JPM_Box_Release(&held, context);
        if (left == 0) held = nullptr;
        if (target) *target = held;
        if (remaining) *remaining = left;
        return rc;
    }
    // Taking an empty slot settles it: it no longer counts as waiting for a target.
    if (box->unresolved_refs) --box->unresolved_refs;
    if (target) *target = nullptr;
    if (remaining) *remaining = 0;
    return 0;
}

int JPM_Box_Get_Reference_State(JPM_Box *box, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, int *state) {
    if (!box || !state) return 0;
    int rc = HeaderThen(box, context, read);
    if (rc) {
        *state = 0;
        return rc;
    }
    // A box without locators is complete by definition. One with locators but no slots has not had
    // its references set up, which differs from slots still waiting for targets.
    if (!box->holds_locators)
        *state = JPM_REFS_COMPLETE;
    else if (box->ref_slot_count == 0)
        *state = JPM_REFS_NONE_RESOLVED;
    else
        *state = box->unresolved_refs ? JPM_REFS_WAITING : JPM_REFS_COMPLETE;
    return 0;
}

int JPM_Box_Clear_References(JPM_Box *box, JPM_Memory_Context *context) {
    if (!box) return 0;
    // The slots are detached first, so a release that leads back to this box finds none.
    JPM_Box **slots = box->ref_slots;
    const uint32_t count = box->ref_slot_count;
    box->ref_slots = nullptr;
    box->ref_slot_count = 0;
    box->unresolved_refs = 0;
    int first = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int rc = JPM_Box_Release(&slots[i], context);
        // Unlike ReleaseChildren, this goes on after a failure, so every slot is released; the
        // first error is the one returned.
        if (rc && !first) first = rc;
    }
    int rc = JPM_Memory_Free(context, &slots);
    return first ? first : rc;
}

int JPM_Box_Read_Data(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint32_t offset, uint32_t count, uint32_t *bytes_read, void *buffer) {
    if (!box || !bytes_read || count == 0) return 0;
    *bytes_read = 0;
    if (int rc = HeaderThen(box, context, read)) return rc;
    // A superbox has no data of its own: the call succeeds with *bytes_read 0, so the result code
    // alone does not prove that bytes arrived.
    if (box->is_superbox) return 0;
    if (box->empty) return JPM_ERR_READ_FAILED;
    // A box that was given no storage before gets one in memory on its first access.
    if (!box->storage) {
        if (int rc = JPM_Box_Move_To_Cache(box, context, read, JPM_STORAGE_MEMORY, nullptr))
            return rc;
    }
    if (int rc = JPM_Storage_Read(box->storage, context, SourceWindow(box), read, offset, count,
                                  bytes_read, buffer))
        return rc;
    // On a short read *bytes_read still tells how many bytes were obtained.
    return *bytes_read < count ? JPM_ERR_READ_FAILED : 0;
}

int JPM_Box_Write_Data(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t offset, uint32_t count, uint32_t *bytes_written,
                       const void *buffer) {
    if (!box || count == 0) return 0;
    uint32_t written = 0;
    if (bytes_written) *bytes_written = 0;
    if (int rc = HeaderThen(box, context, read)) return rc;
    if (box->is_superbox) return JPM_ERR_SUPERBOX_DATA;
    // Set before the write is tried, so these flags stay changed even when it fails. source_empty
    // is left alone on purpose of SourceWindow.
    box->dirty = 1;
    box->empty = 0;
    box->parsed = 0;
    if (!box->storage) {
        if (int rc = JPM_Box_Move_To_Cache(box, context, read, JPM_STORAGE_MEMORY, nullptr))
            return rc;
    }
    int rc = JPM_Storage_Write(box->storage, context, SourceWindow(box), read, offset, count,
                               &written, buffer);
    if (bytes_written) *bytes_written = written;
    if (rc) return rc;
    return written < count ? JPM_ERR_WRITE_FAILED : 0;
}

int JPM_Box_Set_Data_Length(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t n) {
    // A length of 0 is ignored and does not empty the box.
    if (!box || n == 0) return 0;
    if (int rc = HeaderThen(box, context, read)) return rc;
    const uint32_t window_length = box->data_window ? box->data_window->length : 0;
    // With a window of 100, n = 60 cuts the window so that the source gives no more than 60 bytes.
    // With n = 150 and fewer bytes held, writing a 0 at offset 149 extends the data.
    if (window_length > n) {
        box->data_window->length = n;
    } else if (n != window_length && JPM_Storage_Get_Held_Size(box->storage) < n) {
        if (int rc = JPM_Box_Write_UInt8(box, context, read, n - 1, 0)) return rc;
    }
    // Drops held bytes past n, which matters when the storage already held more than the new
    // length.
    return JPM_Storage_Truncate(box->storage, context, n);
}

// Finds the length of a leaf that runs to the end by reading its source through; the bytes are
// only counted, not kept. A box whose length is known, or that is empty, is left alone.
int JPM_Box_Measure_Source(JPM_Box *box, const JPM_IO_Object *read) {
    JPM_Data_Window *w = box->data_window;
    if (!box || !read || !w || box->is_superbox || box->empty || box->source_empty ||
        w->length != 0)
        return 0;
    uint8_t buffer[kMeasureChunk];
    uint64_t total = 0;
    for (;;) {
        // Keeps the end of the box at or below 2^32 - 1, the same limit that ReadLength applies to
        // stated lengths.
        const uint64_t room = uint64_t(UINT32_MAX) - w->start - total;
        const uint32_t ask = room < kMeasureChunk ? uint32_t(room) : kMeasureChunk;
        if (ask == 0) break;
        const int got = JPM_IO_Transfer(read, buffer, uint32_t(w->start + total), ask, w->stream);
        total += uint32_t(got);
        // A short chunk marks the end: 10000 bytes come as 4096, 4096 and 1808, while 8192 bytes
        // need a third read that gives 0.
        if (uint32_t(got) < ask) break;
    }
    // Bytes already held count as data: such a box becomes source_empty but not empty.
    const int empty = total == 0 && JPM_Storage_Get_Held_Size(box->storage) == 0;
    // The type's length rule is checked before the window changes, so a refused box keeps length
    // 0.
    if (int rc = JPM_Box_Check_Length(box->type, empty, uint32_t(total))) return rc;
    w->length = uint32_t(total);
    if (total == 0) box->source_empty = 1;
    if (empty) box->empty = 1;
    return 0;
}

int JPM_Box_Move_To_Cache(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          int kind, JPM_External_Cache *cache) {
    if (!box) return 0;
    // A storage that exists is kept as it is, whatever kind and cache are asked for.
    if (!box->storage) {
        if (int rc = HeaderThen(box, context, read)) return rc;
        uint32_t length = 0;
        if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
        // 300 bytes get one block of 300; 5000 bytes, or a length of 0, get blocks of 1024.
        const uint32_t block =
            length >= 1 && length <= kMaxStorageBlock ? length : kDefaultStorageBlock;
        if (int rc = JPM_Storage_Create(&box->storage, context, kind, block, cache)) return rc;
    }
    // Covers only children already read. Those scanned later take their kind and cache from the
    // parent's storage in JPM_Box_Read_Next_Child.
    for (uint32_t i = 0; i < box->child_count; ++i) {
        if (int rc = JPM_Box_Move_To_Cache(box->children[i], context, read, kind, cache)) return rc;
    }
    return 0;
}

int JPM_Box_Write_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    if (int rc = HeaderThen(box, context, read)) return rc;
    const JPM_Box_Type_Ops *ops = JPM_Box_Type_Find_Ops(box->type);
    // A type without a write_back hook gives 0, so this can be called on any box.
    return ops && ops->write_back ? ops->write_back(box, context, read) : 0;
}

int JPM_Box_Update_Locators(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    if (int rc = HeaderThen(box, context, read)) return rc;
    const JPM_Box_Type_Ops *ops = JPM_Box_Type_Find_Ops(box->type);
    // As with write_back, a missing hook counts as success.
    return ops && ops->update_locators ? ops->update_locators(box, context, read) : 0;
}
