#include "sdk/jpm/page_navigator.h"

#include <algorithm>
#include <functional>

#include "sdk/core/int_math.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_index.h"
#include "sdk/jpm/mhdr_box.h"
#include "sdk/jpm/object_boxes.h"
#include "sdk/jpm/ohdr_box.h"
#include "sdk/jpm/page_boxes.h"
#include "sdk/jpm/pagt_box.h"

namespace {

// The kind byte's low three bits: 0 a page collection, 1 and 3 a page.
constexpr uint8_t kKindTypeMask = 7;
constexpr uint8_t kKindCollection = 0;
constexpr uint8_t kKindPage = 1;
constexpr uint8_t kKindPageToo = 3;

// Returned through the walk when a table leads back into a collection being walked.
constexpr int kCycleMet = 1;

struct Page_Walk {
    JPM_Memory_Context *context;
    const JPM_IO_Object *read;
    JPM_File *file;
    // Entries of other files' tables read so far: the same collection may be listed any
    // number of times, so without a bound a few small files could stand for more pages than
    // any walk could visit.
    mutable uint32_t other_file_entries = 0;
};

bool IsType(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
            const char (&type)[5], int *rc) {
    uint32_t t = 0;
    *rc = JPM_Box_Get_Type(box, context, read, &t);
    return *rc == 0 && t == JPM_Fourcc(type);
}

// Copies a location into the record for messages: printable ASCII kept, other bytes as '?',
// a text too long for the record cut and ended with "...".
void QuoteLocation(const char *text, char (&out)[JPM_SKIPPED_LOCATION_SIZE]) {
    constexpr uint32_t kRoom = JPM_SKIPPED_LOCATION_SIZE - 1, kCutMarks = 3;
    constexpr char kFirstPrintable = ' ', kLastPrintable = '~';
    uint32_t n = 0;
    for (; text && text[n] && n < kRoom; ++n) {
        const char c = text[n];
        out[n] = c >= kFirstPrintable && c <= kLastPrintable ? c : '?';
    }
    if (text && text[n]) {
        n = kRoom - kCutMarks;
        for (uint32_t k = 0; k < kCutMarks; ++k) out[n++] = '.';
    }
    out[n] = '\0';
}

// Leaves an entry out of the page numbering and notes it: the first one with its code and
// location.
void NoteSkipped(const Page_Walk &w, int code, const char *location) {
    if (!w.file) return;
    JPM_Skipped_Entries &s = w.file->skipped;
    if (s.count++ == 0) {
        s.code = code;
        QuoteLocation(location, s.location);
    }
}

template <typename Visit>
int WalkTable(const Page_Walk &w, JPM_Box *collection, uint32_t depth, bool *stop, Visit &visit);

// A collection of another file: one that would lie too deep, that leads back into a collection
// being walked, or whose table cannot be read is left out. A file met again under another name
// cannot be told from a new one, so a chain of files is bounded by the nesting depth.
template <typename Visit>
int WalkOtherFile(const Page_Walk &w, JPM_Box *collection, uint32_t depth, bool *stop,
                  Visit &visit) {
    const char *location = JPM_Stream_Get_Location_Name(collection->data_window->stream);
    int visiting = 0;
    int rc = depth > JPM_MAX_COLLECTION_DEPTH
                 ? JPM_ERR_PAGE_NOT_FOUND
                 : JPM_Pcol_Get_Visiting(collection, w.context, w.read, &visiting);
    if (!rc && visiting) rc = JPM_ERR_PAGE_NOT_FOUND;
    if (!rc) rc = WalkTable(w, collection, depth, stop, visit);
    if (rc == kCycleMet || !JPM_Pagt_Skips_Failed_Entry(kKindCollection, 1, collection, rc))
        return rc;
    NoteSkipped(w, rc, location);
    return 0;
}

// Entry i of a table, walked: a page is visited, a collection walked; an entry that the page
// numbering leaves out is noted and passed over.
template <typename Visit>
int WalkEntry(const Page_Walk &w, JPM_Box *collection, JPM_Box *pagt, uint32_t i, uint32_t depth,
              bool *stop, Visit &visit) {
    JPM_Box *box = nullptr;
    uint8_t kind = 0;
    int rc = 0;
    if (JPM_Box_In_Other_File(pagt) && ++w.other_file_entries > JPM_MAX_OTHER_FILE_ENTRIES)
        rc = JPM_ERR_PAGE_NOT_FOUND;
    if (!rc) rc = JPM_Pagt_Get_Entry(pagt, w.context, w.read, w.file, i, &box, &kind);
    if (rc) {
        const char *location = nullptr;
        if (int failed =
                JPM_Pagt_Leave_Out_Entry(pagt, w.context, w.read, w.file, i, rc, &location))
            return failed;
        NoteSkipped(w, rc, location);
        return 0;
    }
    if (!box) return 0;
    const uint8_t type = kind & kKindTypeMask;
    if (type == kKindCollection) {
        if (!IsType(box, w.context, w.read, "pcol", &rc)) return rc;
        return JPM_Box_In_Other_File(box) ? WalkOtherFile(w, box, depth + 1, stop, visit)
                                          : WalkTable(w, box, depth + 1, stop, visit);
    }
    if (type == kKindPage || type == kKindPageToo) {
        if (IsType(box, w.context, w.read, "page", &rc)) *stop = visit(collection, i, box);
    }
    return rc;
}

// Walks the entries of one collection's table, depth first; visit(owner, entry index, page box)
// returns true to stop the walk. The collection's visiting mark is set while inside it and
// cleared on every way out.
template <typename Visit>
int WalkTable(const Page_Walk &w, JPM_Box *collection, uint32_t depth, bool *stop, Visit &visit) {
    if (depth > JPM_MAX_COLLECTION_DEPTH) return JPM_ERR_PAGE_NOT_FOUND;
    int visiting = 0;
    if (int rc = JPM_Pcol_Get_Visiting(collection, w.context, w.read, &visiting)) return rc;
    if (visiting) return kCycleMet;
    if (int rc = JPM_Pcol_Set_Visiting(collection, w.context, w.read, 1)) return rc;
    JPM_Box *pagt = nullptr;
    uint32_t count = 0;
    int rc = JPM_Pcol_Get_Pagt(collection, w.context, w.read, &pagt);
    if (!rc) rc = JPM_Pagt_Get_Entry_Count(pagt, w.context, w.read, &count);
    for (uint32_t i = 0; !rc && !*stop && i < count; ++i)
        rc = WalkEntry(w, collection, pagt, i, depth, stop, visit);
    const int cleared = JPM_Pcol_Set_Visiting(collection, w.context, w.read, 0);
    return rc ? rc : cleared;
}

// A walk from the top notes the entries it leaves out afresh.
void BeginWalk(JPM_File *file) {
    if (file) file->skipped = {};
}

template <typename Visit>
int WalkPages(const Page_Walk &walk, JPM_Box *collection, Visit visit) {
    if (!collection) return 0;
    BeginWalk(walk.file);
    bool stop = false;
    return WalkTable(walk, collection, 0, &stop, visit);
}

}  // namespace

int JPM_Page_Count_In_Table(JPM_Box *collection, JPM_Memory_Context *context,
                            const JPM_IO_Object *read, JPM_File *file, uint32_t depth,
                            uint32_t *count, int *cycle) {
    if (!collection || !count || !cycle) return 0;
    const Page_Walk walk = {context, read, file};
    bool stop = false;
    int overflow = 0;
    auto visit = [&](JPM_Box *, uint32_t, JPM_Box *) {
        if (*count == UINT32_MAX) {
            overflow = 1;
            return true;
        }
        ++*count;
        return false;
    };
    const int rc = WalkTable(walk, collection, depth, &stop, visit);
    if (rc == kCycleMet) {
        // Every number would be ambiguous: no page counts, and none at all is no document.
        *cycle = 1;
        if (*count == 0) return JPM_ERR_PAGE_NOT_FOUND;
        *count = 0;
        return 0;
    }
    if (!rc && overflow) return JPM_ERR_VALUE_TOO_LARGE;
    return rc;
}

int JPM_Page_Count(JPM_Box *collection, JPM_Memory_Context *context, const JPM_IO_Object *read,
                   JPM_File *file, uint32_t *count, int *cycle) {
    if (!count || !cycle) return 0;
    *count = 0;
    *cycle = 0;
    BeginWalk(file);
    return JPM_Page_Count_In_Table(collection, context, read, file, 0, count, cycle);
}

int JPM_Page_Find_In_Table(JPM_Memory_Context *context, const JPM_IO_Object *read, JPM_File *file,
                           JPM_Box *collection, uint32_t n, int *found, JPM_Box **owner,
                           uint32_t *entry_index, JPM_Box **page) {
    if (!found || !owner || !entry_index || !page) return 0;
    *found = 0;
    *owner = nullptr;
    *entry_index = 0;
    *page = nullptr;
    uint32_t remaining = n;
    const int rc = WalkPages({context, read, file}, collection,
                             [&](JPM_Box *table_owner, uint32_t i, JPM_Box *box) {
                                 if (remaining-- != 0) return false;
                                 *found = 1;
                                 *owner = table_owner;
                                 *entry_index = i;
                                 *page = box;
                                 return true;
                             });
    if (rc == kCycleMet || rc) {
        *found = 0;
        *owner = *page = nullptr;
        *entry_index = 0;
        return rc == kCycleMet ? JPM_ERR_PAGE_NOT_FOUND : rc;
    }
    return 0;
}

namespace {

// Collection 0's table and its entry count, with the slot count and record that change with
// its entries.
struct Table_State {
    JPM_Box *pagt;
    const void *record;
    uint32_t entries, slots;
};

int CurrentTable(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                 const JPM_IO_Object *read, Table_State *state) {
    *state = {};
    if (int rc = JPM_Pcol_Get_Pagt(navigator->collection, context, read, &state->pagt)) return rc;
    if (!state->pagt) return 0;
    if (int rc = JPM_Pagt_Get_Entry_Count(state->pagt, context, read, &state->entries)) return rc;
    state->record = state->pagt->contents;
    state->slots = state->pagt->ref_slot_count;
    return 0;
}

bool MemoHolds(const JPM_Page_Navigator *navigator, const Table_State &state) {
    return state.pagt && navigator->flat_table == state.pagt &&
           navigator->flat_record == state.record && navigator->flat_entries == state.entries &&
           navigator->flat_slots == state.slots;
}

void SetMemo(JPM_Page_Navigator *navigator, const Table_State &state) {
    navigator->flat_table = state.pagt;
    navigator->flat_record = state.record;
    navigator->flat_entries = state.entries;
    navigator->flat_slots = state.slots;
}

// Whether every entry of the table is a page that the walk would count.
int ListsPagesOnly(JPM_Memory_Context *context, const JPM_IO_Object *read, JPM_File *file,
                   JPM_Box *pagt, uint32_t entries, bool *flat) {
    *flat = false;
    for (uint32_t i = 0; i < entries; ++i) {
        JPM_Box *box = nullptr;
        uint8_t kind = 0;
        int rc = JPM_Pagt_Get_Entry(pagt, context, read, file, i, &box, &kind);
        if (rc) {
            // An entry the walk leaves out: the walk, not the memo, counts around it.
            const char *location = nullptr;
            return JPM_Pagt_Leave_Out_Entry(pagt, context, read, file, i, rc, &location);
        }
        const uint8_t type = kind & kKindTypeMask;
        if (!box || (type != kKindPage && type != kKindPageToo)) return 0;
        if (!IsType(box, context, read, "page", &rc)) return rc;
    }
    *flat = true;
    return 0;
}

// Takes the table's state and, when the memo no longer holds, looks whether the table lists
// pages only, so that the memo holds again.
int RefreshMemo(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                const JPM_IO_Object *read, JPM_File *file, Table_State *state) {
    if (int rc = CurrentTable(navigator, context, read, state)) return rc;
    if (MemoHolds(navigator, *state)) return 0;
    navigator->flat_table = nullptr;
    bool flat = false;
    if (state->pagt) {
        if (int rc = ListsPagesOnly(context, read, file, state->pagt, state->entries, &flat))
            return rc;
    }
    if (!flat) return 0;
    // Resolving entries may have bound slots, so the state is taken again.
    if (int rc = CurrentTable(navigator, context, read, state)) return rc;
    SetMemo(navigator, *state);
    return 0;
}

// The insertion point found by walking the tables.
int WalkToInsertion(JPM_Memory_Context *context, const JPM_IO_Object *read, JPM_File *file,
                    JPM_Box *collection, uint32_t n, int *found, JPM_Box **owner,
                    uint32_t *entry_index) {
    uint32_t number = 0;
    JPM_Box *before_owner = nullptr;  // the table of page n - 1, while page n is not met
    uint32_t before_entry = 0;
    const int rc = WalkPages({context, read, file}, collection,
                             [&](JPM_Box *table_owner, uint32_t i, JPM_Box *) {
                                 if (number == n) {
                                     *found = 1;
                                     *owner = table_owner;
                                     *entry_index = i;
                                     return true;
                                 }
                                 if (number + 1 == n) {
                                     before_owner = table_owner;
                                     before_entry = i;
                                 }
                                 ++number;
                                 return false;
                             });
    if (rc) {
        *found = 0;
        *owner = nullptr;
        *entry_index = 0;
        return rc == kCycleMet ? JPM_ERR_PAGE_NOT_FOUND : rc;
    }
    if (!*found && before_owner) {
        *found = 1;
        *owner = before_owner;
        *entry_index = before_entry + 1;
    }
    return 0;
}

}  // namespace

int JPM_Page_Find_Insertion(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                            const JPM_IO_Object *read, JPM_File *file, uint32_t n, int *found,
                            JPM_Box **owner, uint32_t *entry_index) {
    if (!navigator || !found || !owner || !entry_index) return 0;
    *found = 0;
    *owner = nullptr;
    *entry_index = 0;
    Table_State state = {};
    if (int rc = RefreshMemo(navigator, context, read, file, &state)) return rc;
    if (!MemoHolds(navigator, state))
        return WalkToInsertion(context, read, file, navigator->collection, n, found, owner,
                               entry_index);
    // A table of pages only: page n is entry n, and the page count is the entry count.
    if (n > state.entries || state.entries == 0) return 0;
    *found = 1;
    *owner = navigator->collection;
    *entry_index = n;
    return 0;
}

int JPM_Page_Navigator_Count(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                             const JPM_IO_Object *read, JPM_File *file, uint32_t *count,
                             int *cycle) {
    if (!navigator || !count || !cycle) return 0;
    *count = 0;
    *cycle = 0;
    Table_State state = {};
    if (int rc = RefreshMemo(navigator, context, read, file, &state)) return rc;
    if (!MemoHolds(navigator, state))
        return JPM_Page_Count(navigator->collection, context, read, file, count, cycle);
    // A table of pages only: the page count is its entry count.
    *count = state.entries;
    return 0;
}

void JPM_Page_Note_Listed(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                          const JPM_IO_Object *read, const JPM_Box *owner) {
    if (!navigator || !navigator->flat_table || owner != navigator->collection) return;
    const uint32_t entries = navigator->flat_entries, slots = navigator->flat_slots;
    navigator->flat_table = nullptr;
    Table_State state = {};
    if (CurrentTable(navigator, context, read, &state)) return;
    // One more entry in one more slot, and still the same record: nothing else changed.
    if (state.entries == entries + 1 && state.slots == slots + 1) SetMemo(navigator, state);
}

int JPM_Page_Find_Number(JPM_Memory_Context *context, const JPM_IO_Object *read, JPM_File *file,
                         JPM_Box *collection, const JPM_Box *page, int *found, uint32_t *n) {
    if (!found || !n) return 0;
    *found = 0;
    *n = 0;
    uint32_t number = 0;
    const int rc =
        WalkPages({context, read, file}, collection, [&](JPM_Box *, uint32_t, JPM_Box *box) {
            if (box == page) {
                *found = 1;
                *n = number;
                return true;
            }
            ++number;
            return false;
        });
    if (rc == kCycleMet) return JPM_ERR_PAGE_NOT_FOUND;
    return rc;
}

// Plans ------------------------------------------------------------------------------------

int JPM_Page_Free_Plans(JPM_Page_Navigator *navigator, JPM_Memory_Context *context) {
    if (!navigator->plans) return 0;
    const JPM_Render_Services *services = JPM_Render_Get_Services();
    int first = 0;
    for (uint32_t i = 0; i < navigator->layout_count; ++i) {
        if (!navigator->plans[i] || !services->free_plan) continue;
        first = JPM_First_Error(first, services->free_plan(&navigator->plans[i], context));
    }
    return JPM_First_Error(first, JPM_Memory_Free(context, &navigator->plans));
}

namespace {

int BuildPlans(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
               const JPM_IO_Object *read) {
    const uint32_t n = navigator->layout_count;
    if (n == 0 || !JPM_Render_Has_Plans()) return 0;
    navigator->plans = static_cast<JPM_Render_Plan **>(
        JPM_Memory_Alloc_Zeroed(context, int64_t(n) * int64_t(sizeof(JPM_Render_Plan *))));
    if (!navigator->plans) return JPM_ERR_NO_MEMORY;
    const JPM_Render_Services *services = JPM_Render_Get_Services();
    for (uint32_t i = 0; i < n; ++i) {
        JPM_Box *lobj = nullptr;
        if (int rc = JPM_Page_Index_Get_Lobj(navigator->current_page, context, read, i, &lobj))
            return rc;
        if (int rc = services->create_plan(&navigator->plans[i], context, read, lobj)) return rc;
    }
    return 0;
}

}  // namespace

int JPM_Page_Plans_Ready(const JPM_Page_Navigator *navigator) {
    if (!navigator->plans || !JPM_Render_Has_Plans()) return 0;
    for (uint32_t i = 0; i < navigator->layout_count; ++i) {
        if (!navigator->plans[i]) return 0;
    }
    return 1;
}

// Whether a page box was read whole ------------------------------------------------------

namespace {

// The phdr property that gives the number of layout objects the page declares.
constexpr uint32_t kDeclaredObjectsProperty = 100;

// Whether the source of box holds the byte at offset.
bool SourceHolds(const JPM_Box *box, const JPM_IO_Object *read, uint64_t offset) {
    uint8_t probe = 0;
    return offset <= UINT32_MAX &&
           JPM_IO_Transfer(read, &probe, uint32_t(offset), 1, box->data_window->stream) == 1;
}

// Whether every byte that box states it holds is in its source: for a box of known length its
// last byte, for one that runs to the end of its source each of its children, read to the end.
// A box made in memory, or an empty one, is whole.
int BoxWhole(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read, bool *whole) {
    *whole = true;
    JPM_Data_Window *window = nullptr;
    if (int rc = JPM_Box_Get_Data_Window(box, context, read, &window)) return rc;
    if (!window || box->empty) return 0;
    if (window->length != 0) {
        *whole = SourceHolds(box, read, uint64_t(window->start) + window->length - 1);
        return 0;
    }
    // A leaf that runs to the end of its source was measured there when its header was read.
    if (!box->is_superbox) return 0;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(box, context, read, &count)) return rc;
    *whole = box->children_complete != 0;
    for (uint32_t i = 0; *whole && i < count; ++i) {
        if (int rc = BoxWhole(box->children[i], context, read, whole)) return rc;
    }
    return 0;
}

// A page is drawn only from what its box holds, so a page whose box the end of its file cuts
// short is refused with JPM_ERR_READ_FAILED: the page would come out without the layout
// objects that were cut away, and no object would be left to say so. Only a cut that falls
// between two children of the page, after every layout object that its header declares, leaves
// the page whole: then every box it is drawn from was read to its end, and only the box's
// stated length was past the end of the file.
int CheckPageWhole(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    bool whole = false;
    if (!read) return 0;  // a file made in memory has every byte
    if (int rc = BoxWhole(page, context, read, &whole)) return rc;
    if (whole) return 0;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(page, context, read, &count)) return rc;
    for (uint32_t i = 0; i < count; ++i) {
        if (int rc = BoxWhole(page->children[i], context, read, &whole)) return rc;
        if (!whole) return JPM_ERR_READ_FAILED;
    }
    // The scan of the children stops at the first header that cannot be read: the end of the
    // source must lie right there, not inside that header.
    if (page->children_complete || SourceHolds(page, read, page->next_child_offset))
        return JPM_ERR_READ_FAILED;
    JPM_Box *phdr = nullptr;
    uint32_t declared = 0, present = 0;
    if (int rc = JPM_Page_Index_Get_Phdr(page, context, read, &phdr)) return rc;
    if (!phdr) return JPM_ERR_READ_FAILED;
    if (int rc = JPM_Phdr_Get_Property(phdr, context, read, kDeclaredObjectsProperty, &declared))
        return rc;
    if (int rc = JPM_Page_Index_Get_Lobj_Count(page, context, read, &present)) return rc;
    return present >= declared ? 0 : JPM_ERR_READ_FAILED;
}

}  // namespace

// Navigation -------------------------------------------------------------------------------

namespace {

// Page n under the navigator's collection, and the page count (JPM_ERR_BAD_INDEX when n is not
// below it); the count is set before a refusal.
int CountAndFind(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                 const JPM_IO_Object *read, JPM_File *file, uint32_t n, uint32_t *count,
                 JPM_Box **owner, uint32_t *entry, JPM_Box **page) {
    int cycle = 0, found = 0;
    if (int rc = JPM_Page_Count(navigator->collection, context, read, file, count, &cycle))
        return rc;
    if (n >= *count) return JPM_ERR_BAD_INDEX;
    if (int rc = JPM_Page_Find_In_Table(context, read, file, navigator->collection, n, &found,
                                        owner, entry, page))
        return rc;
    return found ? 0 : JPM_ERR_BAD_INDEX;
}

}  // namespace

int JPM_Page_Select(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                    const JPM_IO_Object *read, JPM_File *file, uint32_t n) {
    if (!navigator) return 0;
    uint32_t count = 0, entry = 0;
    JPM_Box *owner = nullptr, *page = nullptr;
    if (int rc = CountAndFind(navigator, context, read, file, n, &count, &owner, &entry, &page))
        return rc;
    // A page that cannot be drawn whole is refused before the current page changes.
    if (int rc = CheckPageWhole(page, context, read)) return rc;
    // The plans borrow boxes of the page they were made for: they go before it changes.
    const int freed = JPM_Page_Free_Plans(navigator, context);
    navigator->current_page = page;
    navigator->current_index = n;
    navigator->layout_count = 0;
    if (freed) return freed;
    if (int rc = JPM_Page_Index_Get_Lobj_Count(page, context, read, &navigator->layout_count))
        return rc;
    return BuildPlans(navigator, context, read);
}

int JPM_Page_Select_Next(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                         const JPM_IO_Object *read, JPM_File *file) {
    if (!navigator) return 0;
    if (navigator->current_index == UINT32_MAX) return JPM_ERR_NO_NEXT_PAGE;
    const int rc = JPM_Page_Select(navigator, context, read, file, navigator->current_index + 1);
    return rc == JPM_ERR_BAD_INDEX ? JPM_ERR_NO_NEXT_PAGE : rc;
}

int JPM_Page_Select_Previous(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                             const JPM_IO_Object *read, JPM_File *file) {
    if (!navigator) return 0;
    if (navigator->current_index == 0) return JPM_ERR_NO_PREVIOUS_PAGE;
    return JPM_Page_Select(navigator, context, read, file, navigator->current_index - 1);
}

int JPM_Page_Create_Navigator(JPM_Page_Navigator **out, JPM_Memory_Context *context,
                              const JPM_IO_Object *read, JPM_File *file) {
    if (!out) return 0;
    *out = nullptr;
    if (!file) return JPM_ERR_NULL_ARGUMENT;
    JPM_Box *root = nullptr, *collection = nullptr;
    if (int rc = JPM_File_Load(file, context, read, &root)) return rc;
    if (int rc = JPM_File_Index_Get_Page_Collection(root, context, read, 0, &collection))
        return rc == JPM_ERR_BAD_INDEX ? JPM_ERR_PAGE_NOT_FOUND : rc;
    JPM_Page_Navigator *navigator = JPM_Memory_New<JPM_Page_Navigator>(context);
    if (!navigator) return JPM_ERR_NO_MEMORY;
    navigator->collection = collection;
    navigator->render_limits = JPM_RENDER_DEFAULT_LIMITS;
    if (int rc = JPM_Page_Select(navigator, context, read, file, 0)) {
        JPM_Page_Destroy_Navigator(&navigator, context);
        return rc == JPM_ERR_BAD_INDEX ? JPM_ERR_PAGE_NOT_FOUND : rc;
    }
    *out = navigator;
    return 0;
}

int JPM_Page_Destroy_Navigator(JPM_Page_Navigator **navigator, JPM_Memory_Context *context) {
    if (!navigator || !*navigator) return 0;
    const int plans = JPM_Page_Free_Plans(*navigator, context);
    const int record = JPM_Memory_Free(context, navigator);
    return plans ? plans : record;
}

// Deletion ---------------------------------------------------------------------------------

namespace {

// Boxes that the locators inside a page name, each once and with a reference of the list's own,
// so that they outlive the page. Grows by doubling.
struct Held_Boxes {
    JPM_Box **items;
    uint32_t count, capacity;
};

// Appends box to the list, without a reference.
int Append(Held_Boxes *list, JPM_Memory_Context *context, JPM_Box *box) {
    if (list->count == list->capacity) {
        const uint32_t grown = list->capacity ? 2 * list->capacity : 4;
        if (int rc = JPM_Memory_Grow_Array(context, &list->items, list->capacity, grown)) return rc;
        list->capacity = grown;
    }
    list->items[list->count++] = box;
    return 0;
}

int Hold(Held_Boxes *list, JPM_Memory_Context *context, JPM_Box *box) {
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->items[i] == box) return 0;
    }
    if (int rc = Append(list, context, box)) return rc;
    JPM_Box_AddRef(box);
    return 0;
}

// The codestreams that the objects of a page name, and the page collections that its ppcl
// boxes name. For a page added by reference that collection is the one of the file the page
// lies in, not the one whose table lists it here.
int CollectNamed(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                 Held_Boxes *codestreams, Held_Boxes *collections) {
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(box, context, read, &count)) return rc;
    for (uint32_t i = 0; i < count; ++i) {
        JPM_Box *child = nullptr;
        uint32_t type = 0;
        int superbox = 0;
        if (int rc = JPM_Box_Get_Child(box, context, read, i, &child)) return rc;
        if (int rc = JPM_Box_Get_Type(child, context, read, &type)) return rc;
        JPM_Box *target = nullptr;
        Held_Boxes *list = nullptr;
        if (type == JPM_Fourcc("ohdr")) {
            if (int rc = JPM_Ohdr_Get_Codestream(child, context, read, &target)) return rc;
            list = codestreams;
        } else if (type == JPM_Fourcc("ppcl")) {
            JPM_Box_Get_Reference(child, 0, &target);
            list = collections;
        }
        if (list) {
            if (target) {
                if (int rc = Hold(list, context, target)) return rc;
            }
            continue;
        }
        if (int rc = JPM_Box_Is_Superbox(child, context, read, &superbox)) return rc;
        if (superbox) {
            if (int rc = CollectNamed(child, context, read, codestreams, collections)) return rc;
        }
    }
    return 0;
}

bool RootIndexOf(const JPM_Box *root, const JPM_Box *box, uint32_t *index) {
    for (uint32_t i = root->child_count; i-- > 0;) {
        if (root->children[i] == box) {
            *index = i;
            return true;
        }
    }
    return false;
}

// The preview's codestream 0, which no locator names; null without a preview.
int PreviewCodestream(JPM_File *file, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **codestream) {
    *codestream = nullptr;
    JPM_Box *preview = nullptr;
    if (int rc = JPM_File_Index_Get_Preview_Header(file->root, context, read, &preview)) return rc;
    if (!preview) return 0;
    const int rc = JPM_File_Index_Get_Codestream(file->root, context, read, 0, codestream);
    return rc == JPM_ERR_BAD_INDEX ? 0 : rc;
}

// Lets go of the list's references; a codestream that the root alone still holds leaves the
// root, except the preview's.
int DropCodestreams(Held_Boxes *list, JPM_File *file, JPM_Memory_Context *context,
                    const JPM_Box *preview_codestream) {
    int first = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        JPM_Box *box = list->items[i];
        uint32_t index = 0;
        const bool orphan = box != preview_codestream && box->ref_count == 2 &&
                            RootIndexOf(file->root, box, &index);
        const int released = JPM_Box_Release(&box, context);
        int removed = 0;
        if (orphan) removed = JPM_Box_Remove_Child(file->root, context, nullptr, index);
        first = JPM_First_Error(first, JPM_First_Error(released, removed));
    }
    return JPM_First_Error(first, JPM_Memory_Free(context, &list->items));
}

void MarkDeleting(const Held_Boxes *list) {
    for (uint32_t i = 0; i < list->count; ++i) JPM_Box_Set_Deleting(list->items[i]);
}

// Lets go of the list's references to page collections, each marked deleting meanwhile so that
// this does not take it apart. A collection of another file that the root alone holds then (no
// page names it any more) leaves the root, as codestreams do; those of this file stay.
int DropCollections(Held_Boxes *list, JPM_File *file, JPM_Memory_Context *context) {
    int first = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        JPM_Box *box = list->items[i];
        uint32_t index = 0;
        const bool orphan = JPM_Box_In_Other_File(box) && box->ref_count == 2 &&
                            RootIndexOf(file->root, box, &index);
        const bool survives = box->ref_count > 1;
        JPM_Box_Set_Deleting(box);
        first = JPM_First_Error(first, JPM_Box_Release(&box, context));
        if (!survives) continue;
        JPM_Box_Clear_Deleting(list->items[i]);
        if (orphan)
            first =
                JPM_First_Error(first, JPM_Box_Remove_Child(file->root, context, nullptr, index));
    }
    return JPM_First_Error(first, JPM_Memory_Free(context, &list->items));
}

// Takes entry index out of its table. The collections held (the owner and those the page names)
// are marked deleting, so that they keep their children while the page lets go of its
// locators: a collection of another file left without its page table would fail the next
// check of the file.
int RemoveEntry(JPM_Box *pagt, const Held_Boxes *collections, JPM_Memory_Context *context,
                const JPM_IO_Object *read, JPM_File *file, uint32_t index) {
    MarkDeleting(collections);
    return JPM_Pagt_Remove_Entry(pagt, context, read, file, index);
}

// Every box that a locator inside the subtree of box names, once for each such locator.
int CollectSlotTargets(const JPM_Box *box, JPM_Memory_Context *context, Held_Boxes *targets) {
    for (uint32_t i = 0; i < box->ref_slot_count; ++i) {
        if (!box->ref_slots[i]) continue;
        if (int rc = Append(targets, context, box->ref_slots[i])) return rc;
    }
    for (uint32_t i = 0; i < box->child_count; ++i) {
        if (int rc = CollectSlotTargets(box->children[i], context, targets)) return rc;
    }
    return 0;
}

// Whether a box below box is held by more than its parent and the locators inside the page
// (targets, sorted): a page that a table lists, or a codestream of an object of another page.
// Such a box lies inside the page's box only because that box's stated length runs over the
// boxes after it, and it would leave the file with the page while something still names it.
bool HeldFromOutside(const JPM_Box *box, const Held_Boxes &targets) {
    JPM_Box **const end = targets.items + targets.count;
    for (uint32_t i = 0; i < box->child_count; ++i) {
        JPM_Box *child = box->children[i];
        const auto named = std::equal_range(targets.items, end, child, std::less<JPM_Box *>());
        const int64_t holders = 1 + (named.second - named.first);  // its parent and the locators
        if (child->ref_count > holders || HeldFromOutside(child, targets)) return true;
    }
    return false;
}

// JPM_ERR_BOX_OVERRUN when the box of the page holds a box that is named from elsewhere. Only
// the children read so far count: a box not read yet has no node that anything could hold.
int CheckDeletable(const JPM_Box *page, JPM_Memory_Context *context) {
    Held_Boxes targets = {};
    const int rc = CollectSlotTargets(page, context, &targets);
    if (!rc) std::sort(targets.items, targets.items + targets.count, std::less<JPM_Box *>());
    const bool held = !rc && HeldFromOutside(page, targets);
    const int freed = JPM_Memory_Free(context, &targets.items);
    if (rc) return rc;
    return held ? JPM_ERR_BOX_OVERRUN : freed;
}

// The page that stays current when page n goes: its predecessor, or for page 0 the next page.
// It is selected while page n is still there, so that building its plans cannot fail once n is
// gone; a failure selects page n again.
int SelectSuccessor(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                    const JPM_IO_Object *read, JPM_File *file, uint32_t n) {
    const int rc = JPM_Page_Select(navigator, context, read, file, n == 0 ? 1 : n - 1);
    if (rc) JPM_Page_Select(navigator, context, read, file, n);
    return rc;
}

}  // namespace

int JPM_Page_Delete(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                    const JPM_IO_Object *read, JPM_File *file, uint32_t n) {
    if (!navigator || !file) return 0;
    uint32_t count = 0, entry = 0;
    JPM_Box *owner = nullptr, *page = nullptr;
    const int rc_find =
        CountAndFind(navigator, context, read, file, n, &count, &owner, &entry, &page);
    if (count == 1) return JPM_ERR_LAST_PAGE;
    if (rc_find) return rc_find;
    // A table of another file is never written: the page would come back with the next read.
    if (JPM_Box_In_Other_File(owner)) return JPM_ERR_BAD_INDEX;
    if (int rc = CheckDeletable(page, context)) return rc;
    // Whatever can fail comes before the page goes, so that a failure leaves the document as it
    // was: the mhdr record (the count cannot fail afterwards), the lookups, the holds and the
    // page that stays current.
    JPM_Box *mhdr = nullptr, *pagt = nullptr, *preview_codestream = nullptr;
    JPM_Mhdr_Contents *record = nullptr;
    if (int rc = JPM_File_Index_Get_Mhdr(file->root, context, read, &mhdr)) return rc;
    if (int rc = JPM_Mhdr_Parse(mhdr, context, read, &record)) return rc;
    if (int rc = PreviewCodestream(file, context, read, &preview_codestream)) return rc;
    if (int rc = JPM_Pcol_Get_Pagt(owner, context, read, &pagt)) return rc;
    Held_Boxes codestreams = {}, collections = {};
    int rc = CollectNamed(page, context, read, &codestreams, &collections);
    if (!rc) rc = Hold(&collections, context, owner);
    if (!rc && n == navigator->current_index)
        rc = SelectSuccessor(navigator, context, read, file, n);
    if (!rc) rc = RemoveEntry(pagt, &collections, context, read, file, entry);
    int dropped = DropCollections(&collections, file, context);
    dropped =
        JPM_First_Error(dropped, DropCodestreams(&codestreams, file, context, preview_codestream));
    if (rc) return rc;
    JPM_Mhdr_Declare_Pages(mhdr, context, read, count - 1);
    // The current page is never page n here; a page before it moves its number down.
    if (n < navigator->current_index) --navigator->current_index;
    return dropped;
}

// Layout objects ---------------------------------------------------------------------------

namespace {

// The plan of layout object index, the thumbnail not counted.
int LayoutPlan(JPM_Page_Navigator *navigator, uint32_t index, JPM_Render_Plan **plan) {
    *plan = nullptr;
    if (!navigator || navigator->layout_count == 0) return JPM_ERR_BAD_INDEX;
    if (!JPM_Page_Plans_Ready(navigator)) return JPM_ERR_INTERNAL;
    const JPM_Render_Services *services = JPM_Render_Get_Services();
    uint16_t id = 1;
    if (int rc = services->get_object_id(navigator->plans[0], &id)) return rc;
    const uint64_t i = uint64_t(index) + (id == 0 ? 1 : 0);
    if (i >= navigator->layout_count) return JPM_ERR_BAD_INDEX;
    *plan = navigator->plans[i];
    return 0;
}

}  // namespace

int JPM_Page_Get_Layout_Property(JPM_Page_Navigator *navigator, uint32_t index, uint32_t property,
                                 uint32_t *value) {
    if (!value) return JPM_ERR_NULL_ARGUMENT;
    JPM_Render_Plan *plan = nullptr;
    if (int rc = LayoutPlan(navigator, index, &plan)) return rc;
    const JPM_Render_Services *s = JPM_Render_Get_Services();
    int v = 0;
    int rc = 0;
    switch (property) {
        case JPM_LAYOUT_PROP_STATUS:
            rc = s->get_status(plan, &v);
            break;
        case JPM_LAYOUT_PROP_RENDER_MODE:
            rc = s->get_mode(plan, &v);
            break;
        case JPM_LAYOUT_PROP_FLAGS:
            return s->get_flags(plan, value);
        case JPM_LAYOUT_PROP_HAS_MASK:
            rc = s->has_mask(plan, &v);
            break;
        case JPM_LAYOUT_PROP_HAS_IMAGE:
            rc = s->has_image(plan, &v);
            break;
        default:
            return JPM_ERR_UNKNOWN_PROPERTY;
    }
    if (!rc) *value = uint32_t(v);
    return rc;
}

int JPM_Page_Get_Thumbnail_Flags(JPM_Page_Navigator *navigator, uint32_t *value) {
    if (!value) return JPM_ERR_NULL_ARGUMENT;
    *value = 0;
    if (!navigator || navigator->layout_count == 0 || !JPM_Page_Plans_Ready(navigator)) return 0;
    const JPM_Render_Services *s = JPM_Render_Get_Services();
    uint16_t id = 1;
    if (int rc = s->get_object_id(navigator->plans[0], &id)) return rc;
    return id == 0 ? s->get_flags(navigator->plans[0], value) : 0;
}

int JPM_Page_Set_Layout_Render_Mode(JPM_Page_Navigator *navigator, uint32_t index, int mode) {
    JPM_Render_Plan *plan = nullptr;
    if (int rc = LayoutPlan(navigator, index, &plan)) return rc;
    if (mode < JPM_RENDER_MODE_NORMAL || mode > JPM_RENDER_MODE_HIDDEN) return JPM_ERR_BAD_VALUE;
    return JPM_Render_Get_Services()->set_mode(plan, mode);
}
