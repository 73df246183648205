// Document, page, preview and layout-object properties, and the page and preview resolutions.
#include "jpm_document.h"
#include "sdk/jpm/document_access.h"
#include "sdk/jpm/file_index.h"
#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/ftyp_box.h"
#include "sdk/jpm/image_header_boxes.h"
#include "sdk/jpm/mhdr_box.h"
#include "sdk/jpm/page_boxes.h"
#include "sdk/jpm/page_navigator.h"

namespace {

// The page count under the document's first page collection. A count that met a cycle in the
// page tables, or a table in another file that could not be followed, is reported as its
// error: a caller that appends at "the page count" must not take such a file for an empty one.
int PageCount(JPM_Document *d, uint64_t *value) {
    uint32_t count = 0;
    int cycle = 0;
    if (int rc = JPM_Page_Navigator_Count(d->navigator, d->memory, d->source_io, d->file, &count,
                                          &cycle))
        return rc;
    // The walk can return 0 and still have met a cycle, so the flag needs its own test; *value
    // then stays as the caller left it.
    if (cycle) return JPM_ERR_PAGE_NOT_FOUND;
    *value = count;
    return 0;
}

// What the page numbering leaves out, from a walk of the whole page tables.
int SkippedEntries(JPM_Document *d, int32_t id, uint64_t *value) {
    // The walk is made for what it leaves in d->file->skipped. Its own count is dropped, and a
    // cycle is not turned into an error here as it is in PageCount.
    uint32_t count = 0;
    int cycle = 0;
    if (int rc = JPM_Page_Count(d->navigator->collection, d->memory, d->source_io, d->file, &count,
                                &cycle))
        return rc;
    const JPM_Skipped_Entries &skipped = d->file->skipped;
    // With nothing skipped, code and location answer 0 whatever their fields hold. A location goes
    // out as the pointer itself cast to an integer, not as a copy of what it points to.
    if (id == JPM_PROP_SKIPPED_ENTRIES)
        *value = skipped.count;
    else if (skipped.count == 0)
        *value = 0;
    else if (id == JPM_PROP_SKIPPED_CODE)
        *value = uint64_t(uint32_t(skipped.code));
    else
        *value = uint64_t(reinterpret_cast<uintptr_t>(skipped.location));
    return 0;
}

int MhdrProperty(JPM_Document *d, JPM_Box *root, int32_t id, uint64_t *value) {
    JPM_Box *mhdr = nullptr;
    if (int rc = JPM_File_Index_Get_Mhdr(root, d->memory, d->source_io, &mhdr)) return rc;
    // The property comes back signed. Passing through uint32_t on the way to 64 bits stops sign
    // extension: -1 is reported as 4294967295, not as 18446744073709551615.
    int v = 0;
    if (int rc = JPM_Mhdr_Get_Property(mhdr, d->memory, d->source_io, uint32_t(id), &v)) return rc;
    *value = uint64_t(uint32_t(v));
    return 0;
}

int BrandMask(JPM_Document *d, JPM_Box *root, uint64_t *value) {
    JPM_Box *ftyp = nullptr;
    if (int rc = JPM_File_Index_Get_Ftyp(root, d->memory, d->source_io, &ftyp)) return rc;
    int v = 0;
    if (int rc = JPM_Ftyp_Get_Brand_Mask(ftyp, d->memory, d->source_io, JPM_PROP_BRANDS, &v))
        return rc;
    *value = uint64_t(uint32_t(v));
    return 0;
}

// Serves both the file-wide ids of JPM_Document_Get_Property and the preview ids of
// JPM_Document_Get_Preview_Property. It does not check which group an id belongs to; the callers
// do.
int FileIndexProperty(JPM_Document *d, JPM_Box *root, int32_t id, uint64_t *value) {
    uint32_t v = 0;
    if (int rc = JPM_File_Get_Preview_Property(root, d->memory, d->source_io, uint32_t(id), &v))
        return rc;
    *value = v;
    return 0;
}

// Layout object 0 of the page, null when the page has none.
int FirstLayoutObject(JPM_Document *d, JPM_Box *page, JPM_Box **lobj) {
    *lobj = nullptr;
    uint32_t count = 0;
    if (int rc = JPM_Page_Index_Get_Lobj_Count(page, d->memory, d->source_io, &count)) return rc;
    // Success with a null *lobj is how callers learn that the page is empty, so they must test the
    // pointer after the return code.
    if (count == 0) return 0;
    return JPM_Page_Index_Get_Lobj(page, d->memory, d->source_io, 0, lobj);
}

// LayoutCount subtracts this flag as a number of objects, so a page with no layout objects must
// give 0 here.
int ThumbnailFlag(JPM_Document *d, JPM_Box *page, uint32_t *flag) {
    *flag = 0;
    JPM_Box *lobj = nullptr;
    if (int rc = FirstLayoutObject(d, page, &lobj)) return rc;
    if (!lobj) return 0;
    return JPM_Lobj_Get_Thumbnail_Flag(lobj, d->memory, d->source_io, JPM_PROP_HAS_THUMBNAIL, flag);
}

int PhdrProperty(JPM_Document *d, JPM_Box *page, uint32_t id, uint32_t *value) {
    JPM_Box *phdr = nullptr;
    if (int rc = JPM_Page_Index_Get_Phdr(page, d->memory, d->source_io, &phdr)) return rc;
    return JPM_Phdr_Get_Property(phdr, d->memory, d->source_io, id, value);
}

// The phdr's object count without the thumbnail; a count of 0 stays 0.
int LayoutCount(JPM_Document *d, JPM_Box *page, uint32_t *value) {
    // The count comes from the phdr and the flag from object 0 itself, so the two need not agree.
    // A count of 3 with a thumbnail gives 2; a count of 0 with a flag of 1 must not wrap to
    // 4294967295.
    uint32_t count = 0, thumbnail = 0;
    if (int rc = PhdrProperty(d, page, JPM_PROP_LAYOUT_COUNT, &count)) return rc;
    if (int rc = ThumbnailFlag(d, page, &thumbnail)) return rc;
    *value = count > thumbnail ? count - thumbnail : 0;
    return 0;
}

// The native size of layout object 0 as displayed: sideways pages swap its width and height.
int FirstObjectSize(JPM_Document *d, JPM_Box *page, int32_t id, uint32_t *value) {
    *value = 0;
    JPM_Box *lobj = nullptr;
    if (int rc = FirstLayoutObject(d, page, &lobj)) return rc;
    if (!lobj) return 0;
    uint32_t width = 0, height = 0, turns = 0;
    if (int rc = JPM_Lobj_Get_Native_Size(lobj, d->memory, d->source_io, &width, &height))
        return rc;
    if (int rc = PhdrProperty(d, page, JPM_PROP_ORIENTATION, &turns)) return rc;
    // Only the lowest bit matters: 1 and 3 are sideways, 0 and 2 are not. For a 600 by 800 object
    // at orientation 1, the width id gives true != true and so 800, and the height id gives false
    // != true and so 600.
    const bool sideways = (turns & 1u) != 0;
    *value = (id == JPM_PROP_FIRST_OBJECT_WIDTH) != sideways ? width : height;
    return 0;
}

// Routes an id to the place that holds its value. Some helpers clear *value before they can fail,
// so the public getter passes a local variable and not the caller's pointer.
int PageProperty(JPM_Document *d, JPM_Box *page, int32_t id, uint32_t *value) {
    switch (id) {
        case JPM_PROP_PAGE_WIDTH:
        case JPM_PROP_PAGE_HEIGHT:
        case JPM_PROP_ORIENTATION:
            return PhdrProperty(d, page, uint32_t(id), value);
        case JPM_PROP_PAGE_PIXEL_TYPE:
        case JPM_PROP_PAGE_BITS:
        case JPM_PROP_STORED_SIZE:
        // The label, XML, UUID, IPR and IPTC ids are shared with JPM_Document_Get_Property: here
        // they are asked of the page box, there of the file's root box.
        case JPM_PROP_LABEL_COUNT:
        case JPM_PROP_XML_COUNT:
        case JPM_PROP_UUID_COUNT:
        case JPM_PROP_IPR_COUNT:
        case JPM_PROP_IPTC_COUNT:
            return JPM_Page_Get_Property(page, d->memory, d->source_io, uint32_t(id), value);
        case JPM_PROP_PAGE_RESERVED:
            *value = 0;
            return 0;
        case JPM_PROP_LAYOUT_COUNT:
            return LayoutCount(d, page, value);
        case JPM_PROP_HAS_THUMBNAIL:
            return ThumbnailFlag(d, page, value);
        // Asks the navigator, so the answer does not depend on the page box passed in.
        case JPM_PROP_THUMBNAIL_FLAGS:
            return JPM_Page_Get_Thumbnail_Flags(d->navigator, value);
        case JPM_PROP_FIRST_OBJECT_WIDTH:
        case JPM_PROP_FIRST_OBJECT_HEIGHT:
            return FirstObjectSize(d, page, id, value);
        default:
            return JPM_ERR_UNKNOWN_PROPERTY;
    }
}

// Both resolution getters test this before they load the file, so a bad selector gets its own
// error even for a document that fails to load.
bool IsResolutionSelector(int32_t selector) {
    return selector == JPM_RESOLUTION_CAPTURE || selector == JPM_RESOLUTION_DISPLAY;
}

}  // namespace

// The output mode is the one property that can be set. It is kept with document->file, so the file
// is loaded first, and a load error is returned even when the id is unknown.
int32_t JPM_Document_Set_Property(JPM_Document *document, int32_t id, uint64_t value) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (int rc = JPM_Document_Load_File(document, nullptr)) return rc;
    if (id != JPM_PROP_OUTPUT_MODE) return JPM_ERR_UNKNOWN_PROPERTY;
    // Compared at the full 64 bits before the cast to int: 4294967296 is refused, where casting
    // first would have made it 0.
    if (value > JPM_OUTPUT_GREY) return JPM_ERR_BAD_VALUE;
    return JPM_File_Set_Output_Mode(document->file, JPM_PROP_OUTPUT_MODE, int(value));
}

// The caller's *value is written only after the chosen helper has succeeded, so on an error it
// keeps what it held.
int32_t JPM_Document_Get_Property(JPM_Document *document, int32_t id, uint64_t *value) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!value) return JPM_ERR_NULL_ARGUMENT;
    JPM_Box *root = nullptr;
    if (int rc = JPM_Document_Load_File(document, &root)) return rc;
    uint64_t v = 0;
    int rc = 0;
    switch (id) {
        case JPM_PROP_PAGE_COUNT:
            rc = PageCount(document, &v);
            break;
        case JPM_PROP_SELF_CONTAINED:
        case JPM_PROP_MASK_CODER_CLASS:
        case JPM_PROP_IMAGE_CODER_CLASS:
        case JPM_PROP_FIXED_BYTE:
        case JPM_PROP_IPR:
            rc = MhdrProperty(document, root, id, &v);
            break;
        case JPM_PROP_BRANDS:
            rc = BrandMask(document, root, &v);
            break;
        case JPM_PROP_HAS_PREVIEW:
        case JPM_PROP_LABEL_COUNT:
        case JPM_PROP_XML_COUNT:
        case JPM_PROP_UUID_COUNT:
        case JPM_PROP_IPR_COUNT:
        case JPM_PROP_IPTC_COUNT:
            rc = FileIndexProperty(document, root, id, &v);
            break;
        case JPM_PROP_SKIPPED_ENTRIES:
        case JPM_PROP_SKIPPED_CODE:
        case JPM_PROP_SKIPPED_LOCATION:
            rc = SkippedEntries(document, id, &v);
            break;
        case JPM_PROP_OUTPUT_MODE: {
            int mode = 0;
            rc = JPM_File_Get_Output_Mode(document->file, JPM_PROP_OUTPUT_MODE, &mode);
            // Set before rc is tested; on a failure the test after the switch returns and v is
            // dropped.
            v = uint64_t(uint32_t(mode));
            break;
        }
        default:
            return JPM_ERR_UNKNOWN_PROPERTY;
    }
    if (rc) return rc;
    *value = v;
    return 0;
}

// Answers for the current page, which is fetched only once the file is loaded.
int32_t JPM_Document_Get_Page_Property(JPM_Document *document, int32_t id, uint64_t *value) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!value) return JPM_ERR_NULL_ARGUMENT;
    if (int rc = JPM_Document_Load_File(document, nullptr)) return rc;
    JPM_Box *page = nullptr;
    if (int rc = JPM_Document_Current_Page(document, &page)) return rc;
    uint32_t v = 0;
    if (int rc = PageProperty(document, page, id, &v)) return rc;
    *value = v;
    return 0;
}

int32_t JPM_Document_Get_Preview_Property(JPM_Document *document, int32_t id, uint64_t *value) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!value) return JPM_ERR_NULL_ARGUMENT;
    JPM_Box *root = nullptr;
    if (int rc = JPM_Document_Load_File(document, &root)) return rc;
    // The range test relies on the preview ids being consecutive. Without it an id such as
    // JPM_PROP_LABEL_COUNT, which FileIndexProperty also answers, would pass as a preview
    // property.
    if (id < JPM_PROP_PREVIEW_PIXEL_TYPE || id > JPM_PROP_PREVIEW_BITS)
        return JPM_ERR_UNKNOWN_PROPERTY;
    uint64_t v = 0;
    if (int rc = FileIndexProperty(document, root, id, &v)) return rc;
    *value = v;
    return 0;
}

int32_t JPM_Document_Get_Layout_Property(JPM_Document *document, uint32_t index, int32_t id,
                                         uint64_t *value) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!value) return JPM_ERR_NULL_ARGUMENT;
    uint32_t v = 0;
    // Refused before the cast, which would turn -1 into 4294967295 and pass it on as an id.
    if (id < 0) return JPM_ERR_UNKNOWN_PROPERTY;
    if (int rc = JPM_Page_Get_Layout_Property(document->navigator, index, uint32_t(id), &v))
        return rc;
    *value = v;
    return 0;
}

// Neither index nor mode is checked here; both go on unchanged to the navigator's page.
int32_t JPM_Document_Set_Layout_Render_Mode(JPM_Document *document, uint32_t index, int32_t mode) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    return JPM_Page_Set_Layout_Render_Mode(document->navigator, index, mode);
}

// Unlike the property getters, this hands the caller's own structure down, so what it holds after
// an error is up to JPM_Page_Get_Resolution.
int32_t JPM_Document_Get_Page_Resolution(JPM_Document *document, JPM_Resolution *resolution,
                                         int32_t selector) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!resolution) return JPM_ERR_NULL_ARGUMENT;
    if (!IsResolutionSelector(selector)) return JPM_ERR_BAD_RESOLUTION_SELECTOR;
    if (int rc = JPM_Document_Load_File(document, nullptr)) return rc;
    JPM_Box *page = nullptr;
    if (int rc = JPM_Document_Current_Page(document, &page)) return rc;
    return JPM_Page_Get_Resolution(page, document->memory, document->source_io, resolution,
                                   selector);
}

int32_t JPM_Document_Get_Preview_Resolution(JPM_Document *document, JPM_Resolution *resolution,
                                            int32_t selector) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!resolution) return JPM_ERR_NULL_ARGUMENT;
    if (!IsResolutionSelector(selector)) return JPM_ERR_BAD_RESOLUTION_SELECTOR;
    JPM_Box *root = nullptr;
    if (int rc = JPM_Document_Load_File(document, &root)) return rc;
    JPM_Box *jp2h = nullptr;
    if (int rc =
            JPM_File_Index_Get_Preview_Header(root, document->memory, document->source_io, &jp2h))
        return rc;
    // The lookup can succeed with a null header, which means that there is no preview; that case
    // gets its own code and never reaches JPM_Jp2h_Get_Resolution.
    if (!jp2h) return JPM_ERR_NO_PREVIEW;
    return JPM_Jp2h_Get_Resolution(jp2h, document->memory, document->source_io, resolution,
                                   selector);
}
