// Page navigation and the page and preview operations of a document: selecting, deleting,
// rotating and adding pages, removing the preview, decompressing into rows and exporting.
#include "jpm_document.h"
#include "sdk/core/raster.h"
#include "sdk/core/render_services.h"
#include "sdk/core/scaler.h"
#include "sdk/jpm/document_access.h"
#include "sdk/jpm/file_index.h"
#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/page_boxes.h"
#include "sdk/jpm/page_navigator.h"

namespace {

// A zero scale numerator or denominator is refused before anything is loaded.
int CheckScale(uint32_t numerator, uint32_t denominator) {
    return numerator == 0 || denominator == 0 ? JPM_ERR_ZERO_SIZE : 0;
}

// The preview header and the top-level codestream 0 that it describes.
int PreviewBoxes(JPM_Document *d, JPM_Box *root, JPM_Box **jp2h, JPM_Box **jp2c) {
    if (int rc = JPM_File_Index_Get_Preview_Header(root, d->memory, d->source_io, jp2h)) return rc;
    // The lookup can succeed without finding a header; that means the file has no preview, and the
    // codestream is then not looked up.
    if (!*jp2h) return JPM_ERR_NO_PREVIEW;
    return JPM_File_Index_Get_Codestream(root, d->memory, d->source_io, 0, jp2c);
}

// Decodes the preview into a raster and hands it out scaled through the callback; the raster
// and the scaler are freed on every path.
int PreviewRows(JPM_Document *d, JPM_Box *jp2h, JPM_Box *jp2c, uint32_t numerator,
                uint32_t denominator, JPM_Row_Callback rows, void *user) {
    const JPM_Render_Services *services = JPM_Render_Get_Services();
    // Both functions are checked before anything is allocated, so this return has nothing to free.
    if (!services->decode_preview || !services->decode_preview_rows) return JPM_ERR_INTERNAL;
    JPM_Raster *raster = nullptr;
    // The decode works under the limits kept in the navigator, the same record that
    // JPM_Document_Set_Render_Limits changes.
    if (int rc = services->decode_preview(&raster, d->memory, d->source_io,
                                          &d->navigator->render_limits, jp2h, jp2c))
        return rc;
    JPM_Scaler *scaler = nullptr;
    // From here on errors are kept in rc instead of returned at once, because the raster must
    // still be freed below.
    int rc = JPM_Scaler_Create(&scaler, d->memory);
    if (!rc)
        rc = services->decode_preview_rows(raster, scaler, numerator, denominator, d->memory, rows,
                                           user);
    // The scaler is still null when its creation failed, and then there is nothing to destroy.
    const int scaler_rc = scaler ? JPM_Scaler_Destroy(&scaler, d->memory) : 0;
    const int raster_rc = JPM_Record_Free_With_Buffer(&raster, d->memory);
    // The first failure wins: an error from the decode or the row callback hides errors from
    // freeing, and a scaler error hides a raster error.
    if (rc) return rc;
    return scaler_rc ? scaler_rc : raster_rc;
}

// Writes a file through a write object over the caller's callback, released on every path.
int ExportFile(JPM_Document *d, JPM_File *file, JPM_IO_Callback write, void *user) {
    JPM_IO_Object *write_io = nullptr;
    if (int rc = JPM_IO_Create_Write_Object(&write_io, d->memory, write, user)) return rc;
    // The source read object goes along because box data may still lie in the source file and be
    // copied from there.
    const int rc = JPM_File_Export(file, d->memory, d->source_io, write_io);
    const int release_rc = JPM_IO_Release_Object(&write_io, d->memory);
    // A failing release is reported only when the export itself succeeded.
    return rc ? rc : release_rc;
}

// Shared by the copy and the reference variants: a null location asks for a copy, any other for a
// reference to that location. The two documents keep their own memory context, read object and
// navigator, so each side is passed with its own set. The target's cache is null when none is
// attached.
int AddExternal(JPM_Document *target, JPM_Document *source, const char *location,
                uint32_t source_page, uint32_t position) {
    // Only the source is loaded here, and its root is not needed, hence the null.
    if (int rc = JPM_Document_Load_File(source, nullptr)) return rc;
    return JPM_Page_Add_External(source->navigator, source->memory, source->source_io, source->file,
                                 source, source_page, location, target->navigator, target->memory,
                                 target->source_io, target->file, target->cache, position);
}

}  // namespace

int32_t JPM_Document_Set_Page(JPM_Document *document, uint32_t n) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    // The choice is kept in the navigator. Rotating, decompressing and metadata calls at
    // JPM_META_PAGE take no page number and work on the page selected there.
    return JPM_Page_Select(document->navigator, document->memory, document->source_io,
                           document->file, n);
}

int32_t JPM_Document_Set_Page_To_Next(JPM_Document *document) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    // No page number is passed; the step starts from the navigator's own state.
    return JPM_Page_Select_Next(document->navigator, document->memory, document->source_io,
                                document->file);
}

int32_t JPM_Document_Set_Page_To_Previous(JPM_Document *document) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    return JPM_Page_Select_Previous(document->navigator, document->memory, document->source_io,
                                    document->file);
}

int32_t JPM_Document_Delete_Page(JPM_Document *document, uint32_t n) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    // The page is named by its number n and need not be the current one.
    return JPM_Page_Delete(document->navigator, document->memory, document->source_io,
                           document->file, n);
}

int32_t JPM_Document_Rotate_Page(JPM_Document *document, uint32_t quarter_turns) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    // The file is loaded before the turns are checked, so a load error shows up even for a request
    // of 0 turns.
    if (int rc = JPM_Document_Load_File(document, nullptr)) return rc;
    // No turn succeeds even when there is no current page.
    if (quarter_turns == 0) return 0;
    // Only 1 to 3 quarter turns are accepted. Larger counts are not reduced, so 4 is an error and
    // not a full turn back to the start.
    if (quarter_turns > 3) return JPM_ERR_BAD_VALUE;
    JPM_Box *page = nullptr, *phdr = nullptr;
    if (int rc = JPM_Document_Current_Page(document, &page)) return rc;
    if (int rc = JPM_Page_Index_Get_Phdr(page, document->memory, document->source_io, &phdr))
        return rc;
    // The turn is applied to the page header box; no image data is decoded or rewritten in this
    // function.
    return JPM_Phdr_Rotate(phdr, document->memory, document->source_io, quarter_turns);
}

// Removes the preview header and, when nothing but the root holds it any more, codestream 0:
// a page object may name the same codestream, and removing it would lose that page's data.
int32_t JPM_Document_Delete_Preview(JPM_Document *document) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    JPM_Box *root = nullptr, *jp2h = nullptr, *jp2c = nullptr;
    if (int rc = JPM_Document_Load_File(document, &root)) return rc;
    if (int rc = PreviewBoxes(document, root, &jp2h, &jp2c)) return rc;
    JPM_Memory_Context *memory = document->memory;
    const JPM_IO_Object *read = document->source_io;
    int holders = 0;
    // The count is taken while both boxes are still in place, so an error here leaves the file
    // unchanged.
    if (int rc = JPM_Box_Get_Reference_Count(jp2c, &holders)) return rc;
    uint32_t at = 0;
    // Any failure to locate the header, not just a missing child, is reported as
    // JPM_ERR_NO_PREVIEW.
    if (JPM_Document_Child_Position(root, memory, read, jp2h, &at)) return JPM_ERR_NO_PREVIEW;
    if (int rc = JPM_Box_Remove_Child(root, memory, read, at)) return rc;
    // A count of 1 means the root alone holds the codestream. With 2, for example the root and a
    // page object, the codestream stays and the deletion ends here with success.
    if (holders != 1) return 0;
    // The position is looked up again because removing the header moved later children down by
    // one: a codestream that was at index 5 behind a header at 2 is now at 4. The pointer jp2c is
    // still good, since the root holds the box.
    if (JPM_Document_Child_Position(root, memory, read, jp2c, &at)) return JPM_ERR_NO_PREVIEW;
    return JPM_Box_Remove_Child(root, memory, read, at);
}

int32_t JPM_Document_Delete_Thumbnail(JPM_Document *document) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    return 0;
}

int32_t JPM_Document_Add_External_Page_As_Copy(JPM_Document *document, JPM_Document *source,
                                               uint32_t source_page, uint32_t position) {
    if (!JPM_Document_Is_Valid(document) || !JPM_Document_Is_Valid(source))
        return JPM_ERR_BAD_HANDLE;
    // The null location is what makes this a copy.
    return AddExternal(document, source, nullptr, source_page, position);
}

int32_t JPM_Document_Add_External_Page_As_Reference(JPM_Document *document, JPM_Document *source,
                                                    const char *location, uint32_t source_page,
                                                    uint32_t position) {
    if (!JPM_Document_Is_Valid(document) || !JPM_Document_Is_Valid(source))
        return JPM_ERR_BAD_HANDLE;
    // A null location must be refused here, because AddExternal would take it as a request for a
    // copy.
    if (!location) return JPM_ERR_NULL_ARGUMENT;
    return AddExternal(document, source, location, source_page, position);
}

int32_t JPM_Document_Export_Document(JPM_Document *document, JPM_IO_Callback write, void *user) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!write) return JPM_ERR_NO_WRITE_CALLBACK;
    // The whole document is written from its own file record, where JPM_Document_Export_Page
    // writes from a temporary one.
    return ExportFile(document, document->file, write, user);
}

int32_t JPM_Document_Export_Page(JPM_Document *document, uint32_t n, JPM_IO_Callback write,
                                 void *user) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!write) return JPM_ERR_NO_WRITE_CALLBACK;
    JPM_File *page_file = nullptr;
    // A temporary file record is made to hold just the wanted page. Nothing exists yet to release
    // if this fails.
    if (int rc = JPM_File_Create_Single_Page(document->file, document->memory, &page_file))
        return rc;
    int rc = JPM_Page_Export(document->navigator, document->memory, document->source_io,
                             document->file, document, n, page_file);
    // Writing starts only after the page was placed in the temporary file, so a page that cannot
    // be exported never reaches the write callback.
    if (!rc) rc = ExportFile(document, page_file, write, user);
    // The temporary file is released whether or not the export worked, and its error counts only
    // if nothing failed earlier.
    const int release_rc = JPM_File_Release(&page_file, document->memory);
    return rc ? rc : release_rc;
}

int32_t JPM_Document_Decompress_Page(JPM_Document *document, uint32_t numerator,
                                     uint32_t denominator, uint32_t x0, uint32_t x1, uint32_t y0,
                                     uint32_t y1, JPM_Row_Callback rows, void *user) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!rows) return JPM_ERR_NO_ROW_CALLBACK;
    // The handle, callback and scale are checked before loading, so a bad call costs no reading.
    if (int rc = CheckScale(numerator, denominator)) return rc;
    if (int rc = JPM_Document_Load_File(document, nullptr)) return rc;
    int mode = JPM_OUTPUT_COLOR;
    // The output mode is a property of the file, which is why the file must be loaded first;
    // colour is the starting value.
    if (int rc = JPM_File_Get_Output_Mode(document->file, JPM_PROP_OUTPUT_MODE, &mode)) return rc;
    // The order is both x bounds, then both y bounds, not two corner points.
    const JPM_Page_Rectangle rect = {x0, x1, y0, y1};
    return JPM_Page_Decompress(document->navigator, document->memory, document->source_io,
                               numerator, denominator, rect, rows, user, mode);
}

int32_t JPM_Document_Decompress_Page_Thumbnail(JPM_Document *document, JPM_Row_Callback rows,
                                               void *user) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!rows) return JPM_ERR_NO_ROW_CALLBACK;
    if (int rc = JPM_Document_Load_File(document, nullptr)) return rc;
    // There is no scale or rectangle to choose, and the output mode is not read here.
    return JPM_Page_Decompress_Thumbnail(document->navigator, document->memory, document->source_io,
                                         rows, user);
}

int32_t JPM_Document_Decompress_Preview(JPM_Document *document, uint32_t numerator,
                                        uint32_t denominator, JPM_Row_Callback rows, void *user) {
    if (!JPM_Document_Is_Valid(document)) return JPM_ERR_BAD_HANDLE;
    if (!rows) return JPM_ERR_NO_ROW_CALLBACK;
    if (int rc = CheckScale(numerator, denominator)) return rc;
    JPM_Box *root = nullptr, *jp2h = nullptr, *jp2c = nullptr;
    if (int rc = JPM_Document_Load_File(document, &root)) return rc;
    // Both preview boxes must be found before any decoding starts, so a file without a preview
    // returns JPM_ERR_NO_PREVIEW and the row callback is not called.
    if (int rc = PreviewBoxes(document, root, &jp2h, &jp2c)) return rc;
    return PreviewRows(document, jp2h, jp2c, numerator, denominator, rows, user);
}
