/*
 * Allocates the block that holds a box's cached child index, and finds the n-th metadata box of a
 * kind. A find first turns the document's kind into a box type and an IPTC flag, then either walks
 * the index's own list or asks the box tree, and both routes count n among matching boxes only.
 */
#include "sdk/jpm/child_index.h"

#include <iterator>

#include "sdk/jpm/box_access.h"

int JPM_Child_Index_Block(JPM_Box *box, JPM_Memory_Context *context, int64_t record_size,
                          uint32_t list_count, uint32_t n, void **record, JPM_Box ***lists) {
    const int64_t head = JPM_Memory_Round_Up(record_size);
    auto *index = static_cast<JPM_Child_Index_Head *>(box->contents);
    // The test is for equality, not for enough room, because the lists are laid out by n. A reused
    // block keeps its old counts and pointers; only a new one starts zeroed.
    if (!index || index->capacity != n) {
        // The product is formed in 64 bits. With 8-byte pointers, a head of 32, 3 lists and 10
        // children give 32 + 240 = 272 bytes.
        const int64_t size = head + int64_t(list_count) * n * int64_t(sizeof(JPM_Box *));
        index = static_cast<JPM_Child_Index_Head *>(JPM_Memory_Alloc_Zeroed(context, size));
        if (!index) return JPM_ERR_NO_MEMORY;
        index->capacity = n;
        // Until the block is attached it belongs to this function, so a failure frees it here.
        if (int rc = JPM_Box_Set_Contents(box, context, index)) {
            JPM_Memory_Free(context, &index);
            return rc;
        }
    }
    // Set for a reused block too, so the index counts as stale until the caller has filled it.
    index->dirty = 1;
    *record = index;
    *lists = reinterpret_cast<JPM_Box **>(reinterpret_cast<uint8_t *>(index) + head);
    return 0;
}

bool JPM_Metadata_Kind_Of(int32_t kind, JPM_Metadata_Kind *out) {
    // Indexed by JPM_META_* kind; entry 0 stands for no kind.
    static constexpr JPM_Metadata_Kind kKinds[] = {
        {0, false},
        {JPM_Fourcc("xml "), false},
        {JPM_Fourcc("uuid"), false},
        {JPM_Fourcc("lbl "), false},
        {JPM_Fourcc("jp2i"), false},
        {JPM_Fourcc("uuid"), true},
    };
    static_assert(std::size(kKinds) == JPM_META_IPTC + 1);
    if (kind < JPM_META_XML || kind > JPM_META_IPTC) return false;
    *out = kKinds[kind];
    return true;
}

int JPM_Metadata_Walk(JPM_Memory_Context *context, const JPM_IO_Object *read, JPM_Box *const *list,
                      uint32_t list_count, uint32_t kind_count, JPM_Metadata_Kind kind, uint32_t n,
                      JPM_Box **out) {
    if (n >= kind_count) return JPM_ERR_BAD_INDEX;
    for (uint32_t i = 0; i < list_count; ++i) {
        JPM_Box *box = list[i];
        uint32_t type = 0;
        if (int rc = JPM_Box_Get_Type(box, context, read, &type)) return rc;
        // The identifier is examined only for uuid boxes of the IPTC kind; the plain uuid kind
        // matches IPTC boxes as well.
        if (type != kind.type || (kind.iptc && !JPM_Box_Is_IPTC_UUID(box, context, read))) continue;
        // n counts down over matches: with n = 1 the first match is passed over and the second is
        // returned.
        if (n-- == 0) {
            *out = box;
            return 0;
        }
    }
    return JPM_ERR_BAD_INDEX;
}

int JPM_Metadata_Find_Child(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t kind_count, JPM_Metadata_Kind kind, uint32_t n,
                            JPM_Box **out) {
    if (n >= kind_count) return JPM_ERR_BAD_INDEX;
    uint32_t at = 0;
    // The child search takes one code, so the IPTC rule travels as a special search type.
    const uint32_t type = kind.iptc ? JPM_FIND_IPTC_UUID : kind.type;
    if (int rc = JPM_Box_Find_Child(parent, context, read, n, type, &at)) return rc;
    return JPM_Box_Get_Child(parent, context, read, at, out);
}
