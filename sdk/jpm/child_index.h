// What the cached child indexes of the page, layout-object, page-collection and object boxes
// share: one block from the memory context holding the record, rounded up, followed by its
// lists of borrowed box pointers, each sized for the child count the block was made for; and
// the walk that classifies the children in order.
#pragma once

#include <cstdint>

#include "jpm_document.h"
#include "sdk/jpm/box_tree.h"

// Every such record starts with these two words.
struct JPM_Child_Index_Head {
    uint32_t dirty;     // 1: rebuild before use
    uint32_t capacity;  // the child count the lists were sized for
};

// The box's block when its capacity is n, else a new zeroed block of record_size plus
// list_count lists of n pointers, attached as the box's contents (JPM_ERR_NO_MEMORY). *lists
// points at the first list; the caller lays them out.
int JPM_Child_Index_Block(JPM_Box *box, JPM_Memory_Context *context, int64_t record_size,
                          uint32_t list_count, uint32_t n, void **record, JPM_Box ***lists);

// Calls classify(child, type) for every child in order; its first error stops the walk. More
// children than the block has room for is an internal fault.
template <typename Classify>
int JPM_Child_Index_Walk(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t capacity, Classify classify) {
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(box, context, read, &count)) return rc;
    if (count > capacity) return JPM_ERR_INTERNAL;
    for (uint32_t i = 0; i < count; ++i) {
        JPM_Box *child = nullptr;
        uint32_t type = 0;
        if (int rc = JPM_Box_Get_Child(box, context, read, i, &child)) return rc;
        if (int rc = JPM_Box_Get_Type(child, context, read, &type)) return rc;
        if (int rc = classify(child, type)) return rc;
    }
    return 0;
}

// Counts a child of the metadata kinds every index keeps ("lbl ", "uinf", "uuid", "xml ") in
// the record's counts and appends it to its metadata list; false for any other type.
template <typename R>
bool JPM_Child_Index_Count_Metadata(R *x, JPM_Box *child, uint32_t type) {
    switch (type) {
        case JPM_Fourcc("lbl "):
            ++x->label_count;
            break;
        case JPM_Fourcc("uinf"):
            ++x->uinf_count;
            break;
        case JPM_Fourcc("uuid"):
            ++x->uuid_count;
            break;
        case JPM_Fourcc("xml "):
            ++x->xml_count;
            break;
        default:
            return false;
    }
    x->metadata[x->metadata_count++] = child;
    return true;
}

// One kind of metadata box: its type, and whether only uuid boxes with the IPTC identifier
// count.
struct JPM_Metadata_Kind {
    uint32_t type;
    bool iptc;
};

// How a metadata box is looked for: through the index's metadata list, or through the box
// tree's child search (which deletion needs, as it gives the child's position).
enum class JPM_Metadata_Search { kList, kChildren };

// The n-th box of the kind in a metadata list, n checked against the kind's count first;
// JPM_ERR_BAD_INDEX when it is not below it or the list ends first.
int JPM_Metadata_Walk(JPM_Memory_Context *context, const JPM_IO_Object *read, JPM_Box *const *list,
                      uint32_t list_count, uint32_t kind_count, JPM_Metadata_Kind kind, uint32_t n,
                      JPM_Box **out);
// The n-th child of the kind through the box tree's child search (for deletion), n checked
// against the kind's count first.
int JPM_Metadata_Find_Child(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t kind_count, JPM_Metadata_Kind kind, uint32_t n, JPM_Box **out);

// The box type and IPTC rule of a document metadata kind (JPM_META_XML to JPM_META_IPTC); false
// for any other value.
bool JPM_Metadata_Kind_Of(int32_t kind, JPM_Metadata_Kind *out);

// The n-th metadata box of a kind under parent, whose index (the file index or a page index:
// both keep the same metadata counts and list) is x. JPM_ERR_BAD_META_KIND for an unknown kind,
// JPM_ERR_BAD_INDEX when n is not below the kind's count or the boxes end first.
template <typename R>
int JPM_Metadata_Find(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      const R &x, int32_t kind, uint32_t n, JPM_Metadata_Search how,
                      JPM_Box **out) {
    JPM_Metadata_Kind k = {};
    if (!JPM_Metadata_Kind_Of(kind, &k)) return JPM_ERR_BAD_META_KIND;
    const uint32_t counts[] = {0,           x.xml_count, x.uuid_count, x.label_count,
                               x.ipr_count, x.iptc_count};
    const uint32_t count = counts[kind];
    if (how == JPM_Metadata_Search::kChildren)
        return JPM_Metadata_Find_Child(parent, context, read, count, k, n, out);
    return JPM_Metadata_Walk(context, read, x.metadata, x.metadata_count, count, k, n, out);
}

// The box's index of type R: used while clean, else rebuilt by reset(count) then fill(index).
template <typename R, typename Reset, typename Fill>
int JPM_Child_Index_Get(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        R **out, Reset reset, Fill fill) {
    auto *index = static_cast<R *>(box->contents);
    if (!index || index->dirty) {
        uint32_t count = 0;
        if (int rc = JPM_Box_Get_Child_Count(box, context, read, &count)) return rc;
        if (int rc = reset(count)) return rc;
        index = static_cast<R *>(box->contents);
        if (int rc = fill(index)) return rc;
    }
    *out = index;
    return 0;
}
