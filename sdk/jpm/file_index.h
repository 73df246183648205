// The index of a file's top-level boxes, kept as the root's cached contents: the signature,
// ftyp, mhdr, dtbl and preview header, and lists of page collections, pages, codestreams,
// metadata and the rest, in child order. It is rebuilt whenever a child of the root was
// inserted or removed since its last use. Also the file-level properties, the lookups of
// metadata boxes by kind, and the creators of the file-level boxes of a new file.
#pragma once

#include <cstdint>

#include "sdk/core/external_cache.h"
#include "sdk/jpm/box_tree.h"
#include "sdk/jpm/child_index.h"

// The lists hold borrowed box pointers, one block with the record.
struct JPM_File_Index {
    uint32_t dirty;       // 1: rebuild before use
    uint32_t capacity;    // the child count the lists were sized for
    uint32_t classified;  // the children classified into the lists, from the first
    JPM_Box *signature, *ftyp, *mhdr, *dtbl;
    JPM_Box *preview_header;  // the first jp2h; later ones stand nowhere
    uint32_t uuid_count;      // IPTC ones included
    uint32_t uinf_count, xml_count, label_count, ipr_count;
    uint32_t iptc_count;  // uuid boxes with the IPTC identifier
    uint32_t metadata_count;
    JPM_Box **metadata;  // lbl, xml, uuid, uinf and jp2i children together
    uint32_t sdat_count;
    JPM_Box **sdats;
    uint32_t page_collection_count;
    JPM_Box **page_collections;
    uint32_t page_count;
    JPM_Box **pages;
    uint32_t mdat_count;
    JPM_Box **mdats;
    uint32_t codestream_count;
    JPM_Box **codestreams;
    uint32_t ftbl_count;
    JPM_Box **ftbls;
    uint32_t other_count;
    JPM_Box **others;
};

// Builds the index and checks the file level: JPM_ERR_DUPLICATE_SIGNATURE,
// JPM_ERR_DUPLICATE_FTYP, JPM_ERR_DUPLICATE_MHDR, JPM_ERR_DUPLICATE_DTBL for a second signature,
// ftyp, mhdr or dtbl; JPM_ERR_NO_SIGNATURE, JPM_ERR_NO_FTYP, JPM_ERR_NO_MHDR for a missing
// signature, ftyp or mhdr. A root without children and without read object (a new file) is not
// checked.
int JPM_File_Index_Parse(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_File_Index_Check(JPM_Box *root, JPM_File *file, JPM_Memory_Context *context,
                         const JPM_IO_Object *read);
// An emptied, dirty index for n children, in a new block when the capacity differs
// (JPM_ERR_NO_MEMORY).
int JPM_File_Index_Reset(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t n);
// Classifies every child into the index and clears its dirty word; a duplicate stops it.
int JPM_File_Index_Fill(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        JPM_File_Index *index);
// The index, rebuilt first when dirty. Every getter below gives the rebuild's error with a
// null output.
int JPM_File_Index_Get(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_File_Index **index);
int JPM_File_Index_Get_Mhdr(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box);
int JPM_File_Index_Get_Ftyp(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box);
int JPM_File_Index_Get_Dtbl(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Box **box);
int JPM_File_Index_Get_Preview_Header(JPM_Box *root, JPM_Memory_Context *context,
                                      const JPM_IO_Object *read, JPM_Box **box);
// JPM_ERR_BAD_INDEX when i is not below the count.
int JPM_File_Index_Get_Page_Collection(JPM_Box *root, JPM_Memory_Context *context,
                                       const JPM_IO_Object *read, uint32_t i, JPM_Box **box);
int JPM_File_Index_Get_Codestream(JPM_Box *root, JPM_Memory_Context *context,
                                  const JPM_IO_Object *read, uint32_t i, JPM_Box **box);

// The n-th metadata box of a JPM_META_* kind among the file's top-level boxes (see
// JPM_Metadata_Find).
int JPM_File_Find_Metadata(JPM_Box *root, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           int32_t kind, uint32_t n, JPM_Metadata_Search how, JPM_Box **box);

// Properties 77 (preview present), 80 to 83 (preview pixel type, width, height, bits;
// JPM_ERR_NO_PREVIEW without a preview) and 120 to 124 (label, xml, uuid, IPR and IPTC counts);
// other ids leave *value untouched.
int JPM_File_Get_Preview_Property(JPM_Box *root, JPM_Memory_Context *context,
                                  const JPM_IO_Object *read, uint32_t property, uint32_t *value);

// Creators of file-level boxes (a cache, when given, takes the new box's data). A box inserted
// before a later setter fails stays in the tree.
int JPM_File_Create_Signature(JPM_Box *parent, JPM_Memory_Context *context,
                              const JPM_IO_Object *read, JPM_External_Cache *cache, uint32_t index);
// List "jpm ", "jp2 " with the JP2 flag, else "jpm ", "jpx " with the JPX flag, else "jpm ".
int JPM_File_Create_Ftyp(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         JPM_External_Cache *cache, uint32_t index, uint8_t jp2, uint8_t jpx);
// Page count 1, both flag bytes 1, the coder sets and the IPR flag; the caller links the
// page collection.
int JPM_File_Create_Mhdr(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         JPM_External_Cache *cache, uint32_t index, uint32_t mask_coders,
                         uint32_t image_coders, uint8_t ipr, JPM_Box **mhdr);
// An empty jp2c appended as the container's last child.
int JPM_File_Create_Codestream(JPM_Box *parent, JPM_Memory_Context *context,
                               const JPM_IO_Object *read, JPM_External_Cache *cache,
                               JPM_Box **jp2c);
