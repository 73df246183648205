/*
 * Sorts the top-level boxes of a file by type into one record that hangs on the root as its
 * contents, so that lookups need not walk the children again. The public getters reach the record
 * through JPM_File_Index_Get, which calls Rebuild when the dirty word is set. Rebuild classifies
 * just the appended children if it can, and otherwise runs Reset and Fill over the whole root.
 * Both ways end in Classify, and the dirty word is cleared only after the last child went in. The
 * creators at the end add boxes to a tree and do not touch the index themselves.
 */
#include "sdk/jpm/file_index.h"

#include "sdk/jpm/box_access.h"
#include "sdk/jpm/child_index.h"
#include "sdk/jpm/ftyp_box.h"
#include "sdk/jpm/image_header_boxes.h"
#include "sdk/jpm/mhdr_box.h"

namespace {

// The number of list pointers in JPM_File_Index. BlockSize and LayOut both use it, so a new list
// must raise it and join the array in LayOut.
constexpr uint32_t kListCount = 8;
constexpr int kBitsBitonal = 1;
constexpr int kBitsOther = 8;

// Callers pass these ids as plain numbers, so the values are part of the interface.
enum : uint32_t {
    kPreviewPresent = 77,
    kPreviewPixelType = 80,
    kPreviewWidth = 81,
    kPreviewHeight = 82,
    kPreviewBits = 83,
    kLabelCount = 120,
    kXmlCount = 121,
    kUuidCount = 122,
    kIprCount = 123,
    kIptcCount = 124,
};

// One allocation holds the rounded-up record and then eight arrays of n box pointers; n = 3 asks
// for 24 pointers. The product is taken in 64 bits, so even the largest n does not overflow it.
int64_t BlockSize(uint32_t n) {
    return JPM_Memory_Round_Up(int64_t(sizeof(JPM_File_Index))) +
           int64_t(kListCount) * n * int64_t(sizeof(JPM_Box *));
}

// Points the eight lists at their places behind the record.
void LayOut(JPM_File_Index *index, uint32_t n) {
    // The lists start at the same rounded offset that BlockSize counted; a different rounding here
    // would run past the block.
    auto *at = reinterpret_cast<JPM_Box **>(reinterpret_cast<uint8_t *>(index) +
                                            JPM_Memory_Round_Up(int64_t(sizeof(JPM_File_Index))));
    JPM_Box ***lists[kListCount] = {&index->codestreams, &index->ftbls, &index->mdats,
                                    &index->metadata,    &index->pages, &index->page_collections,
                                    &index->others,      &index->sdats};
    for (JPM_Box ***list : lists) {
        *list = at;
        // Each list gets n places because all n children may be of one type. That is why Append
        // needs no check of its own.
        at += n;
    }
    index->capacity = n;
}

// No box in any field or list, dirty.
void Clear(JPM_File_Index *index) {
    // The list pointers and the capacity stay as LayOut set them. Zero counts are enough to empty
    // the lists, since ListEntry reads no place at or past the count.
    index->signature = index->ftyp = index->mhdr = index->dtbl = index->preview_header = nullptr;
    index->uuid_count = index->uinf_count = index->xml_count = index->label_count = 0;
    index->ipr_count = index->iptc_count = index->metadata_count = index->sdat_count = 0;
    index->page_collection_count = index->page_count = index->mdat_count = 0;
    index->codestream_count = index->ftbl_count = index->other_count = 0;
    index->classified = 0;
    // Set before filling starts, so that a fill that stops halfway leaves an index the next use
    // rebuilds.
    index->dirty = 1;
}

// A single field; a second box of its type is the given duplicate code.
int SetSingle(JPM_Box **field, JPM_Box *child, int duplicate) {
    // The first box keeps its place when a second one is refused.
    if (*field) return duplicate;
    *field = child;
    return 0;
}

// Needs a free place in the list. This holds as long as no more than capacity children are
// classified after a Clear, since a child goes into at most one list.
void Append(JPM_Box **list, uint32_t *count, JPM_Box *child) {
    list[(*count)++] = child;
}

// Puts one child in its place and returns 0 or the duplicate code of a single field. Cases that
// return are finished; those that break go on to the shared append to metadata below the switch.
int Classify(JPM_File_Index *x, JPM_Box *child, uint32_t type, JPM_Memory_Context *context,
             const JPM_IO_Object *read) {
    switch (type) {
        case JPM_Fourcc("jP  "):
            return SetSingle(&x->signature, child, JPM_ERR_DUPLICATE_SIGNATURE);
        case JPM_Fourcc("ftyp"):
            return SetSingle(&x->ftyp, child, JPM_ERR_DUPLICATE_FTYP);
        case JPM_Fourcc("mhdr"):
            return SetSingle(&x->mhdr, child, JPM_ERR_DUPLICATE_MHDR);
        case JPM_Fourcc("dtbl"):
            return SetSingle(&x->dtbl, child, JPM_ERR_DUPLICATE_DTBL);
        case JPM_Fourcc("jp2h"):
            if (!x->preview_header) x->preview_header = child;
            return 0;
        case JPM_Fourcc("jp2c"):
            Append(x->codestreams, &x->codestream_count, child);
            return 0;
        case JPM_Fourcc("ftbl"):
            Append(x->ftbls, &x->ftbl_count, child);
            return 0;
        case JPM_Fourcc("mdat"):
            Append(x->mdats, &x->mdat_count, child);
            return 0;
        case JPM_Fourcc("sdat"):
            Append(x->sdats, &x->sdat_count, child);
            return 0;
        case JPM_Fourcc("page"):
            Append(x->pages, &x->page_count, child);
            return 0;
        case JPM_Fourcc("pcol"):
            Append(x->page_collections, &x->page_collection_count, child);
            return 0;
        // The metadata types are counted one by one and also share a list. One xml box and two
        // uuid boxes, one of them IPTC, give xml_count 1, uuid_count 2, iptc_count 1 and
        // metadata_count 3.
        case JPM_Fourcc("lbl "):
            ++x->label_count;
            break;
        case JPM_Fourcc("jp2i"):
            ++x->ipr_count;
            break;
        case JPM_Fourcc("uinf"):
            ++x->uinf_count;
            break;
        case JPM_Fourcc("xml "):
            ++x->xml_count;
            break;
        case JPM_Fourcc("uuid"):
            ++x->uuid_count;
            if (JPM_Box_Is_IPTC_UUID(child, context, read)) ++x->iptc_count;
            break;
        default:
            // An unknown type is no error; the box is kept in child order among the others.
            Append(x->others, &x->other_count, child);
            return 0;
    }
    Append(x->metadata, &x->metadata_count, child);
    return 0;
}

// Classifies the children appended to an index that was up to date; false when the index must
// be rebuilt whole instead. A failure leaves it waiting for that rebuild.
bool AppendNew(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
               uint32_t count, int *rc) {
    auto *index = static_cast<JPM_File_Index *>(root->contents);
    // Resuming needs an index marked as appended to, no fewer children than were already
    // classified, and room for all of them in the present block.
    if (!index || index->dirty != uint32_t(JPM_INDEX_APPENDED) || index->classified > count ||
        count > index->capacity)
        return false;
    // Children below classified are in the lists already; with classified 5 and a count of 7, only
    // children 5 and 6 are read.
    for (uint32_t i = index->classified; i < count; ++i) {
        JPM_Box *child = nullptr;
        uint32_t type = 0;
        *rc = JPM_Box_Get_Child(root, context, read, i, &child);
        if (!*rc) *rc = JPM_Box_Get_Type(child, context, read, &type);
        if (!*rc) *rc = Classify(index, child, type, context, read);
        // True is returned although the step failed, because *rc carries the error. With false,
        // Rebuild would drop it and start over at once.
        if (*rc) {
            index->dirty = 1;
            return true;
        }
        // Moves on only after the child is in its place, so the number always matches what the
        // lists hold.
        index->classified = i + 1;
    }
    index->dirty = 0;
    return true;
}

// Brings the index up to date. A whole rebuild keeps a block with room for the children, or
// makes one with twice the room, so that a growing file is not given a new block per child.
int Rebuild(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(root, context, read, &count)) return rc;
    int rc = 0;
    if (AppendNew(root, context, read, count, &rc)) return rc;
    const auto *old = static_cast<const JPM_File_Index *>(root->contents);
    // Room for a whole rebuild: capacity 10 stays 10 for 8 children, becomes 20 for 12, and gives
    // way to exactly 30 for 30, where doubling would not be enough.
    uint32_t room = count;
    if (old && old->capacity >= count) {
        room = old->capacity;
    } else if (old && old->capacity > count / 2) {
        // Doubling always covers count here, since the capacity is above half of it. Past half the
        // 32-bit range the result is held at the maximum instead of wrapping.
        room = old->capacity <= UINT32_MAX / 2 ? 2 * old->capacity : UINT32_MAX;
    }
    // Reset may put another block in the root's contents, so old must not be used after this call
    // and the index is fetched anew for Fill.
    if (int rc2 = JPM_File_Index_Reset(root, context, read, room)) return rc2;
    return JPM_File_Index_Fill(root, context, read, static_cast<JPM_File_Index *>(root->contents));
}

// Entry i of a list; JPM_ERR_BAD_INDEX when i is not below the count.
int ListEntry(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read, uint32_t i,
              JPM_Box **out, uint32_t JPM_File_Index::*count, JPM_Box **JPM_File_Index::*list) {
    // A null root or out is answered with 0 and nothing is written. The two member pointers must
    // name the count and the array of the same list.
    if (!root || !out) return 0;
    *out = nullptr;
    JPM_File_Index *index = nullptr;
    if (int rc = JPM_File_Index_Get(root, context, read, &index)) return rc;
    // Compared after the index was brought up to date, so the limit is the present count; a list
    // of 2 has entries 0 and 1.
    if (i >= index->*count) return JPM_ERR_BAD_INDEX;
    *out = (index->*list)[i];
    return 0;
}

// A box that the file lacks is no error here: the result is 0 with a null *out, where ListEntry
// would give JPM_ERR_BAD_INDEX.
int Single(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read, JPM_Box **out,
           JPM_Box *JPM_File_Index::*field) {
    if (!root || !out) return 0;
    *out = nullptr;
    JPM_File_Index *index = nullptr;
    if (int rc = JPM_File_Index_Get(root, context, read, &index)) return rc;
    *out = index->*field;
    return 0;
}

int PreviewValue(JPM_Box *jp2h, JPM_Memory_Context *context, const JPM_IO_Object *read,
                 uint32_t property, uint32_t *value) {
    if (!jp2h) return JPM_ERR_NO_PREVIEW;
    JPM_Box *ihdr = nullptr;
    int type = JPM_COLOR_GREY;
    // Collects the result, so that *value is left untouched when a read fails.
    uint32_t v = 0;
    switch (property) {
        case kPreviewPixelType:
        case kPreviewBits:
            if (int rc = JPM_Jp2h_Get_Pixel_Type(jp2h, context, read, &type)) return rc;
            // The bit depth follows from the pixel type alone: 1 for bitonal, 8 for every other
            // type.
            v = property == kPreviewBits
                    ? uint32_t(type == JPM_COLOR_BITONAL ? kBitsBitonal : kBitsOther)
                    : uint32_t(type);
            break;
        // Only width and height are expected here, as the caller lets just the four preview ids
        // through; any other id would be read as the height.
        default:
            if (int rc = JPM_Jp2h_Get_Ihdr(jp2h, context, read, &ihdr)) return rc;
            if (int rc = property == kPreviewWidth ? JPM_Ihdr_Get_Width(ihdr, context, read, &v)
                                                   : JPM_Ihdr_Get_Height(ihdr, context, read, &v))
                return rc;
            break;
    }
    *value = v;
    return 0;
}

}  // namespace

int JPM_File_Index_Reset(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *,
                         uint32_t n) {
    if (!root) return 0;
    auto *index = static_cast<JPM_File_Index *>(root->contents);
    // A block is kept only when its capacity is exactly n. Rebuild therefore passes the old
    // capacity, not the child count, when it wants to keep the block.
    if (!index || index->capacity != n) {
        index = static_cast<JPM_File_Index *>(JPM_Memory_Alloc_Zeroed(context, BlockSize(n)));
        if (!index) return JPM_ERR_NO_MEMORY;
        LayOut(index, n);
        // Until this succeeds the block belongs to this function, which must free it on failure;
        // afterwards the root holds it.
        if (int rc = JPM_Box_Set_Contents(root, context, index)) {
            JPM_Memory_Free(context, &index);
            return rc;
        }
    }
    Clear(index);
    return 0;
}

int JPM_File_Index_Fill(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        JPM_File_Index *index) {
    if (!root || !index) return 0;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(root, context, read, &count)) return rc;
    // The lists have room for capacity children only.
    if (count > index->capacity) return JPM_ERR_INTERNAL;
    // Fill may be called on an index that already holds boxes. Without this, its own signature or
    // ftyp would come back as a duplicate and the lists would grow past their places.
    Clear(index);
    for (uint32_t i = 0; i < count; ++i) {
        JPM_Box *child = nullptr;
        uint32_t type = 0;
        if (int rc = JPM_Box_Get_Child(root, context, read, i, &child)) return rc;
        if (int rc = JPM_Box_Get_Type(child, context, read, &type)) return rc;
        // Leaving early keeps the dirty word at 1 from Clear, so a half-filled index is not handed
        // out and the next use tries again.
        if (int rc = Classify(index, child, type, context, read)) return rc;
    }
    // Tells AppendNew where to go on when children are added later.
    index->classified = count;
    index->dirty = 0;
    return 0;
}

int JPM_File_Index_Get(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_File_Index **out) {
    if (!root || !out) return 0;
    *out = nullptr;
    auto *index = static_cast<JPM_File_Index *>(root->contents);
    // Any nonzero dirty word leads to Rebuild, which decides between appending and starting over.
    if (!index || index->dirty) {
        if (int rc = Rebuild(root, context, read)) return rc;
        // Rebuild may have replaced the block. For the same reason callers should not keep the
        // returned pointer across changes to the root's children.
        index = static_cast<JPM_File_Index *>(root->contents);
    }
    *out = index;
    return 0;
}

int JPM_File_Index_Parse(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!root) return 0;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(root, context, read, &count)) return rc;
    // With a read object, an empty root goes on and fails below with JPM_ERR_NO_SIGNATURE.
    if (count == 0 && !read) return 0;
    // Duplicates are found during the rebuild and so win over missing boxes: a file with two ftyp
    // boxes and no signature gives JPM_ERR_DUPLICATE_FTYP.
    if (int rc = Rebuild(root, context, read)) return rc;
    const auto *index = static_cast<const JPM_File_Index *>(root->contents);
    if (!index->signature) return JPM_ERR_NO_SIGNATURE;
    if (!index->ftyp) return JPM_ERR_NO_FTYP;
    if (!index->mhdr) return JPM_ERR_NO_MHDR;
    // Reached only when all three required boxes are there; a dtbl is optional.
    return JPM_Box_Set_Parsed(root, 1);
}

// Takes the arguments that the load pass gives to a box type's check; the file itself is not
// needed.
int JPM_File_Index_Check(JPM_Box *root, JPM_File *, JPM_Memory_Context *context,
                         const JPM_IO_Object *read) {
    return JPM_File_Index_Parse(root, context, read);
}

int JPM_File_Index_Get_Mhdr(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box) {
    return Single(root, context, read, box, &JPM_File_Index::mhdr);
}
int JPM_File_Index_Get_Ftyp(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box) {
    return Single(root, context, read, box, &JPM_File_Index::ftyp);
}
// JPM_File_Get_Dtbl relies on the null box with result 0 to know that it has to create the table.
int JPM_File_Index_Get_Dtbl(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box) {
    return Single(root, context, read, box, &JPM_File_Index::dtbl);
}
int JPM_File_Index_Get_Preview_Header(JPM_Box *root, JPM_Memory_Context *context,
                                      const JPM_IO_Object *read, JPM_Box **box) {
    return Single(root, context, read, box, &JPM_File_Index::preview_header);
}
int JPM_File_Index_Get_Page_Collection(JPM_Box *root, JPM_Memory_Context *context,
                                       const JPM_IO_Object *read, uint32_t i, JPM_Box **box) {
    return ListEntry(root, context, read, i, box, &JPM_File_Index::page_collection_count,
                     &JPM_File_Index::page_collections);
}
int JPM_File_Index_Get_Codestream(JPM_Box *root, JPM_Memory_Context *context,
                                  const JPM_IO_Object *read, uint32_t i, JPM_Box **box) {
    return ListEntry(root, context, read, i, box, &JPM_File_Index::codestream_count,
                     &JPM_File_Index::codestreams);
}

int JPM_File_Find_Metadata(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           int32_t kind, uint32_t n, JPM_Metadata_Search how, JPM_Box **box) {
    if (!root || !box) return 0;
    *box = nullptr;
    JPM_File_Index *index = nullptr;
    if (int rc = JPM_File_Index_Get(root, context, read, &index)) return rc;
    return JPM_Metadata_Find(root, context, read, *index, kind, n, how, box);
}

int JPM_File_Get_Preview_Property(JPM_Box *root, JPM_Memory_Context *context,
                                  const JPM_IO_Object *read, uint32_t property, uint32_t *value) {
    if (!root || !value) return 0;
    JPM_File_Index *index = nullptr;
    // Runs before the id is looked at, so even an unknown id can return a rebuild error.
    if (int rc = JPM_File_Index_Get(root, context, read, &index)) return rc;
    switch (property) {
        // Asks for presence without an error, while ids 80 to 83 fail when there is no jp2h.
        case kPreviewPresent:
            *value = index->preview_header ? 1 : 0;
            return 0;
        case kPreviewPixelType:
        case kPreviewWidth:
        case kPreviewHeight:
        case kPreviewBits:
            return PreviewValue(index->preview_header, context, read, property, value);
        case kLabelCount:
            *value = index->label_count;
            return 0;
        case kXmlCount:
            *value = index->xml_count;
            return 0;
        case kUuidCount:
            *value = index->uuid_count;
            return 0;
        case kIprCount:
            *value = index->ipr_count;
            return 0;
        case kIptcCount:
            *value = index->iptc_count;
            return 0;
        // Success does not show that *value was set, so callers should give it a value beforehand.
        default:
            return 0;
    }
}

int JPM_File_Create_Signature(JPM_Box *parent, JPM_Memory_Context *context,
                              const JPM_IO_Object *read, JPM_External_Cache *cache,
                              uint32_t index) {
    JPM_Box *box = nullptr;
    return JPM_Box_Add_Child(parent, context, read, cache, index, JPM_Fourcc("jP  "), &box);
}

int JPM_File_Create_Ftyp(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         JPM_External_Cache *cache, uint32_t index, uint8_t jp2, uint8_t jpx) {
    JPM_Box *box = nullptr;
    if (int rc = JPM_Box_Add_Child(parent, context, read, cache, index, JPM_Fourcc("ftyp"), &box))
        return rc;
    // The JP2 flag wins when both are set. With neither, the second place is 0 and only the first
    // entry is passed on.
    const uint32_t list[2] = {JPM_Fourcc("jpm "), jp2   ? JPM_Fourcc("jp2 ")
                                                  : jpx ? JPM_Fourcc("jpx ")
                                                        : 0};
    if (int rc = JPM_Ftyp_Set_Compatibility(box, context, read, list[1] ? 2 : 1, list)) return rc;
    if (int rc = JPM_Ftyp_Set_Brand(box, context, read, JPM_Fourcc("jpm "))) return rc;
    return JPM_Ftyp_Set_Minor_Version(box, context, read, 0);
}

int JPM_File_Create_Mhdr(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         JPM_External_Cache *cache, uint32_t index, uint32_t mask_coders,
                         uint32_t image_coders, uint8_t ipr, JPM_Box **out) {
    // A null out ends the call before anything is added to the tree.
    if (!out) return 0;
    *out = nullptr;
    JPM_Box *box = nullptr;
    if (int rc = JPM_Box_Add_Child(parent, context, read, cache, index, JPM_Fourcc("mhdr"), &box))
        return rc;
    if (int rc = JPM_Mhdr_Set_Page_Count(box, context, read, 1)) return rc;
    if (int rc = JPM_Mhdr_Set_Fixed_Byte(box, context, read, 1)) return rc;
    if (int rc = JPM_Mhdr_Set_Self_Contained(box, context, read, 1)) return rc;
    if (int rc = JPM_Mhdr_Set_Mask_Coders(box, context, read, mask_coders)) return rc;
    if (int rc = JPM_Mhdr_Set_Image_Coders(box, context, read, image_coders)) return rc;
    // The box is handed out only after this last setter, so a failure in any of them leaves *out
    // null.
    if (int rc = JPM_Mhdr_Set_IPR(box, context, read, ipr)) return rc;
    *out = box;
    return 0;
}

int JPM_File_Create_Codestream(JPM_Box *parent, JPM_Memory_Context *context,
                               const JPM_IO_Object *read, JPM_External_Cache *cache,
                               JPM_Box **out) {
    if (!out) return 0;
    *out = nullptr;
    // The child count is also the index just past the last child: with 4 children the new box goes
    // in at index 4.
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(parent, context, read, &count)) return rc;
    return JPM_Box_Add_Child(parent, context, read, cache, count, JPM_Fourcc("jp2c"), out);
}
