// Reading, adding and deleting the metadata boxes of a document: XML, UUID, label, IPR and
// IPTC boxes among the file's top-level boxes or the current page's children.
#include "sdk/jpm/document_metadata.h"

#include "jpm_document.h"
#include "sdk/core/box_storage.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/document_access.h"
#include "sdk/jpm/file_index.h"
#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/mhdr_box.h"
#include "sdk/jpm/page_boxes.h"

namespace {

// The metadata finder of a location's index.
using Find_Fn = int (*)(JPM_Box *, JPM_Memory_Context *, const JPM_IO_Object *, int32_t, uint32_t,
                        JPM_Metadata_Search, JPM_Box **);

// Every location other than JPM_META_DOCUMENT gets the page finder, so callers run LocationParent
// first, which refuses unknown locations.
Find_Fn Finder(int32_t location) {
    return location == JPM_META_DOCUMENT ? JPM_File_Find_Metadata : JPM_Page_Find_Metadata;
}

// The range test relies on the JPM_META_* kinds being consecutive, with XML lowest and IPTC
// highest.
bool IsKind(int32_t kind) {
    return kind >= JPM_META_XML && kind <= JPM_META_IPTC;
}
// Kinds whose box data starts with an identifier of JPM_UUID_SIZE bytes. An IPTC box is stored as
// a UUID box with a fixed identifier, so both have the same layout.
bool HasIdentifier(int32_t kind) {
    return kind == JPM_META_UUID || kind == JPM_META_IPTC;
}

// Loads the file and gives the box whose children a location names.
int LocationParent(JPM_Document *d, int32_t location, JPM_Box **parent) {
    JPM_Box *root = nullptr;
    // Loading comes before the location is looked at, so a file that fails to load reports that
    // error even when the location is bad too.
    if (int rc = JPM_Document_Load_File(d, &root)) return rc;
    if (location == JPM_META_DOCUMENT) {
        *parent = root;
        return 0;
    }
    if (location == JPM_META_PAGE) return JPM_Document_Current_Page(d, parent);
    return JPM_ERR_BAD_META_LOCATION;
}

// The body of a found box: where it starts and how long it is.
int BodyExtent(JPM_Document *d, JPM_Box *box, int32_t kind, uint32_t *start, uint32_t *length) {
    uint32_t data = 0;
    if (int rc = JPM_Box_Get_Data_Length(box, d->memory, d->source_io, &data)) return rc;
    *start = HasIdentifier(kind) ? JPM_UUID_SIZE : 0;
    // The lengths are unsigned, so without this test a short box would wrap to a huge body length.
    // With a 16-byte identifier, 40 bytes of data give start 16 and length 24, exactly 16 bytes
    // give an empty body, and 10 bytes are refused.
    if (data < *start) return JPM_ERR_SHORT_UUID;
    *length = data - *start;
    return 0;
}

// Fills a new box of the type with prefix, then data, and appends it to the location's
// children. The box goes in only once it is complete, so a failure adds nothing.
int AddBox(JPM_Document *d, int32_t location, uint32_t type, const uint8_t *prefix,
           uint32_t prefix_size, const void *data, uint32_t size) {
    JPM_Box *parent = nullptr;
    if (int rc = LocationParent(d, location, &parent)) return rc;
    uint32_t index = 0;
    // The current child count serves as the insert index, which places the new box after the last
    // child.
    if (int rc = JPM_Box_Get_Child_Count(parent, d->memory, d->source_io, &index)) return rc;
    JPM_Box *box = nullptr;
    if (int rc = JPM_Box_Create(&box, d->memory, type)) return rc;
    uint32_t written = 0;
    int rc = 0;
    // With a cache attached, the still empty box is moved there before any write, so its contents
    // go to the same storage as the other boxes. No read object is passed, since a new box has
    // nothing in the source file.
    if (d->cache) rc = JPM_Box_Move_To_Cache(box, d->memory, nullptr, JPM_STORAGE_CACHE, d->cache);
    if (!rc && prefix_size)
        rc = JPM_Box_Write_Data(box, d->memory, nullptr, 0, prefix_size, &written, prefix);
    // The data follows directly after the prefix. A 16-byte identifier with 24 bytes of data fills
    // offsets 0 to 15 and 16 to 39. Empty parts are skipped, so size 0 gives a box with just its
    // prefix, or with no data at all.
    if (!rc && size)
        rc = JPM_Box_Write_Data(box, d->memory, nullptr, prefix_size, size, &written, data);
    if (!rc) rc = JPM_Box_Insert_Child(parent, d->memory, d->source_io, box, index);
    // The box is released here only on failure. After a successful insert it belongs to the
    // parent's children and must not be released again.
    if (rc) JPM_Box_Release(&box, d->memory);
    return rc;
}

}  // namespace

// Callers check the handle before calling this. The location is resolved before the kind is
// checked, so when both are bad the location error is the one returned.
int JPM_Document_Meta_Data_Find(JPM_Document *document, int32_t location, int32_t kind,
                                uint32_t number, JPM_Box **box) {
    *box = nullptr;
    JPM_Box *parent = nullptr;
    if (int rc = LocationParent(document, location, &parent)) return rc;
    if (!IsKind(kind)) return JPM_ERR_BAD_META_KIND;
    if (int rc = Finder(location)(parent, document->memory, document->source_io, kind, number,
                                  JPM_Metadata_Search::kList, box))
        return rc;
    // A finder may succeed and still give no box; turning that into an error lets callers use *box
    // after a 0 return without testing it.
    return *box ? 0 : JPM_ERR_READ_FAILED;
}

int32_t JPM_Document_Meta_Data_Get_UUID(JPM_Document *document, int32_t location, uint32_t number,
                                        uint8_t identifier[JPM_UUID_SIZE]) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!identifier) return JPM_ERR_NULL_ARGUMENT;
    JPM_Box *box = nullptr;
    if (int rc = JPM_Document_Meta_Data_Find(document, location, JPM_META_UUID, number, &box))
        return rc;
    uint32_t got = 0;
    // Reading into a local array leaves the caller's identifier untouched when the read fails or
    // comes up short.
    uint8_t bytes[JPM_UUID_SIZE] = {};
    int rc = JPM_Box_Read_Data(box, document->memory, document->source_io, 0, JPM_UUID_SIZE, &got,
                               bytes);
    if (rc == 0 && got < JPM_UUID_SIZE) rc = JPM_ERR_READ_FAILED;
    if (rc) return rc;
    for (uint32_t i = 0; i < JPM_UUID_SIZE; ++i) identifier[i] = bytes[i];
    return 0;
}

int32_t JPM_Document_Meta_Data_Get_Length(JPM_Document *document, int32_t location, int32_t kind,
                                          uint32_t number, uint32_t *length) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!length) return JPM_ERR_NULL_ARGUMENT;
    *length = 0;
    JPM_Box *box = nullptr;
    if (int rc = JPM_Document_Meta_Data_Find(document, location, kind, number, &box)) return rc;
    uint32_t start = 0, body = 0;
    // The length leaves out the identifier of UUID and IPTC boxes, so it matches the range of
    // offsets that JPM_Document_Meta_Data_Get accepts.
    if (int rc = BodyExtent(document, box, kind, &start, &body)) return rc;
    *length = body;
    return 0;
}

int32_t JPM_Document_Meta_Data_Get(JPM_Document *document, int32_t location, int32_t kind,
                                   uint32_t number, uint32_t offset, uint32_t size, void *buffer,
                                   uint32_t *bytes_read) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!bytes_read || !buffer) return JPM_ERR_NULL_ARGUMENT;
    *bytes_read = 0;
    JPM_Box *box = nullptr;
    if (int rc = JPM_Document_Meta_Data_Find(document, location, kind, number, &box)) return rc;
    uint32_t start = 0, body = 0;
    if (int rc = BodyExtent(document, box, kind, &start, &body)) return rc;
    // An offset equal to the body length is allowed and reads nothing. A larger one is refused,
    // which also keeps body - offset below from wrapping.
    if (offset > body) return JPM_ERR_BUFFER_TOO_SMALL;
    // The request is cut to what remains: with a body of 24, offset 20 and size 10, count is 4. In
    // a box with a 16-byte identifier the read then starts at data offset 36.
    const uint32_t count = size < body - offset ? size : body - offset;
    if (count == 0) return 0;
    uint32_t got = 0;
    int rc = JPM_Box_Read_Data(box, document->memory, document->source_io, start + offset, count,
                               &got, buffer);
    // A partial read counts as a failure, and *bytes_read stays 0 even though the buffer may
    // already have been written to.
    if (rc == 0 && got < count) rc = JPM_ERR_READ_FAILED;
    if (rc) return rc;
    *bytes_read = got;
    return 0;
}

int32_t JPM_Document_Meta_Data_Add_XML(JPM_Document *document, int32_t location, const void *data,
                                       uint32_t size) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    // Null data is refused even when size is 0.
    if (!data) return JPM_ERR_NULL_ARGUMENT;
    return AddBox(document, location, JPM_Fourcc("xml "), nullptr, 0, data, size);
}

int32_t JPM_Document_Meta_Data_Add_Label(JPM_Document *document, int32_t location, const char *text,
                                         uint32_t size) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!text) return JPM_ERR_NULL_ARGUMENT;
    // The label is stored as exactly size bytes; no terminator is looked for or added.
    return AddBox(document, location, JPM_Fourcc("lbl "), nullptr, 0, text, size);
}

int32_t JPM_Document_Meta_Data_Add_UUID(JPM_Document *document, int32_t location,
                                        const uint8_t identifier[JPM_UUID_SIZE], const void *data,
                                        uint32_t size) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!data || !identifier) return JPM_ERR_NULL_ARGUMENT;
    // The identifier goes in as the prefix, which is where BodyExtent and
    // JPM_Document_Meta_Data_Get_UUID expect it.
    return AddBox(document, location, JPM_Fourcc("uuid"), identifier, JPM_UUID_SIZE, data, size);
}

int32_t JPM_Document_Meta_Data_Add_IPR(JPM_Document *document, int32_t location, const void *data,
                                       uint32_t size) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!data) return JPM_ERR_NULL_ARGUMENT;
    // The box is added before the header is marked, so a failed add leaves the IPR flag as it was.
    // The flag is set in the file's mhdr box even when the IPR box went to a page.
    if (int rc = AddBox(document, location, JPM_Fourcc("jp2i"), nullptr, 0, data, size)) return rc;
    JPM_Box *mhdr = nullptr;
    if (int rc = JPM_File_Index_Get_Mhdr(document->file->root, document->memory,
                                         document->source_io, &mhdr))
        return rc;
    return JPM_Mhdr_Set_IPR(mhdr, document->memory, document->source_io, 1);
}

int32_t JPM_Document_Meta_Data_Add_IPTC(JPM_Document *document, int32_t location, const void *data,
                                        uint32_t size) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    // The null check on data is left to the UUID function.
    return JPM_Document_Meta_Data_Add_UUID(document, location, JPM_IPTC_UUID, data, size);
}

int32_t JPM_Document_Meta_Data_Delete(JPM_Document *document, int32_t location, int32_t kind,
                                      uint32_t number) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    // IPR boxes are refused before the file is loaded or the location checked.
    if (kind == JPM_META_IPR) return JPM_ERR_META_NOT_DELETABLE;
    JPM_Box *parent = nullptr;
    if (int rc = LocationParent(document, location, &parent)) return rc;
    if (!IsKind(kind)) return JPM_ERR_BAD_META_KIND;
    JPM_Box *box = nullptr;
    // Deleting searches with kChildren, where reading uses kList, because the result must be a
    // direct child of parent to have an index there.
    if (int rc = Finder(location)(parent, document->memory, document->source_io, kind, number,
                                  JPM_Metadata_Search::kChildren, &box))
        return rc;
    if (!box) return JPM_ERR_BAD_INDEX;
    uint32_t index = 0;
    // Removal works by index, so the found box is first turned back into its position.
    if (int rc =
            JPM_Document_Child_Position(parent, document->memory, document->source_io, box, &index))
        return rc;
    return JPM_Box_Remove_Child(parent, document->memory, document->source_io, index);
}
