/*
 * Writes a PDF file in stages that share one JPM_PDF_Writer: begin, a call for each page, end.
 * Begin stores the numbers of the document-wide objects in the writer, and the page calls refer
 * back to them. Within a page, profile and layers are written before the resources, content and
 * page object that name them. Two references point forward: a page names the page tree as its
 * parent although that is written at the end, and an image may name a length object that follows
 * it. Steps are chained on rc, so the first error stops the rest.
 */
#include "pdf/pdf_export.h"

#include "pdf/pdf_objects.h"
#include "sdk/core/int_math.h"

namespace {

constexpr uint32_t kWhite = 255;  // grey level of the ImHD square

}  // namespace

int JPM_PDF_Export_Begin(JPM_Memory_Context *memory, const JPM_IO_Object *io, JPM_PDF_Writer **out,
                         int version_15) {
    JPM_PDF_Writer *writer = nullptr;
    int rc = JPM_PDF_Writer_Create(&writer, memory);
    *out = nullptr;
    if (rc != 0) return rc;
    rc = JPM_PDF_Write_Header(writer, io, version_15);
    // Both groups come before the membership dictionary, since JPM_PDF_Write_OCMD returns
    // JPM_ERR_INTERNAL for a group number of 0.
    if (rc == 0) rc = JPM_PDF_Write_OCG(writer, io, "Background", &writer->background_group);
    if (rc == 0) rc = JPM_PDF_Write_OCG(writer, io, "Text Color", &writer->text_group);
    if (rc == 0)
        rc = JPM_PDF_Write_OCMD(writer, io, writer->background_group, writer->text_group,
                                &writer->membership);
    if (rc == 0)
        rc = JPM_PDF_Write_Uniform_Image(writer, io, kJPM_PDF_HD_Image_Side, kJPM_PDF_HD_Image_Side,
                                         kWhite, 0, 0, &writer->hd_image);
    if (rc != 0) {
        JPM_PDF_Export_Free(&writer, memory);
        return rc;
    }
    *out = writer;
    return 0;
}

int JPM_PDF_Export_End(JPM_PDF_Writer **writer, const JPM_IO_Object *io, JPM_Memory_Context *memory,
                       const JPM_PDF_Page *first_page) {
    JPM_PDF_Writer *w = *writer;
    int rc = JPM_PDF_Write_Info(w, io);
    // The catalog and the page tree have their numbers before their bodies are written, so their
    // table entries are set here, each right before its object goes out.
    if (rc == 0) rc = JPM_PDF_Set_Xref_Entry(w, w->catalog, 0, 'n');
    if (rc == 0) rc = JPM_PDF_Write_Catalog(w, io);
    if (rc == 0) rc = JPM_PDF_Set_Xref_Entry(w, w->pages, 0, 'n');
    if (rc == 0) rc = JPM_PDF_Write_Pages(w, io, 0, first_page);
    if (rc == 0) {
        // The trailer has to give the byte where the table starts, so the offset is saved before
        // the table is written.
        w->startxref = w->file_offset;
        rc = JPM_PDF_Write_Xref(w, io);
    }
    if (rc == 0) rc = JPM_PDF_Write_Trailer(w, io);
    // The free is an argument of the call, so it runs whatever rc holds.
    return JPM_First_Error(rc, JPM_PDF_Export_Free(writer, memory));
}

namespace {

bool IsMaskCoder(int compression) {
    return compression == JPM_CODER_MMR;
}
bool IsImageCoder(int compression) {
    return compression == JPM_CODER_MMR || compression == JPM_CODER_JPEG ||
           compression == JPM_CODER_JPEG2000;
}

// What the page's objects would refuse, found before the first of them is written: sYCC pages
// (their samples would show as RGB), Lab pages without a profile, profile colour without a
// profile, unknown colour types, and coders PDF has no filter for (T.4 and JPEG 2000 masks).
int CheckPage(const JPM_PDF_Page *page) {
    if (page->color == JPM_COLOR_SYCC) return JPM_ERR_PDF_COLOR;
    if (page->color == JPM_COLOR_LAB && !page->icc) return JPM_ERR_PDF_COLOR;
    const JPM_PDF_Layer_Image *images[] = {page->mask, page->foreground, page->background,
                                           page->thumbnail};
    char scratch[kJPM_PDF_Text_Size];
    for (const JPM_PDF_Layer_Image *image : images) {
        if (!image) continue;
        // WriteLayers turns an ICC thumbnail into sRGB or grey, so it is checked as sRGB and not
        // refused for lack of a profile it does not use.
        int color = image == page->thumbnail && image->color == JPM_COLOR_ICC ? JPM_COLOR_SRGB
                                                                              : image->color;
        // The text is thrown away; the return code is what counts. No profile object exists yet,
        // so 1 serves as its number, as anything but 0 passes.
        int rc = JPM_PDF_Color_Space_Text(scratch, sizeof scratch, color, page->icc ? 1 : 0);
        if (rc != 0) return rc;
        if (!(image == page->mask ? IsMaskCoder(image->compression)
                                  : IsImageCoder(image->compression)))
            return JPM_ERR_UNSUPPORTED_CODER;
    }
    return 0;
}

// A layer image and, when its dictionary names an indirect length, the length object after it.
int WriteLayer(JPM_PDF_Writer *writer, JPM_Memory_Context *memory, const JPM_IO_Object *io,
               const JPM_PDF_Layer_Image *image, int mask, uint32_t color_space, uint32_t group,
               uint32_t *number) {
    uint64_t streamed = 0;
    int rc =
        JPM_PDF_Write_Image(writer, memory, io, image, mask, color_space, group, number, &streamed);
    // With a coded_length of 0, JPM_PDF_Write_Image has named object *number + 1 as the length, so
    // the length object must be the very next one begun: image 12, length 13.
    if (rc != 0 || image->coded_length != 0) return rc;
    uint32_t length_object = 0;
    return JPM_PDF_Write_Length_Object(writer, io, streamed, &length_object);
}

// The profile stream, when the page has one; its number is the colour space of the layers.
int WriteProfile(JPM_PDF_Writer *writer, JPM_Memory_Context *memory, const JPM_IO_Object *io,
                 const JPM_PDF_Page *page, uint32_t *color_space) {
    *color_space = 0;
    if (!page->icc) return 0;
    uint32_t length = 0;
    int rc = JPM_Box_Get_Data_Length(page->icc, memory, nullptr, &length);
    if (rc != 0) return rc;
    return JPM_PDF_Write_ICC_Stream(writer, memory, io, page->icc, length, page->components,
                                    color_space);
}

int WriteLayers(JPM_PDF_Writer *writer, JPM_Memory_Context *memory, const JPM_IO_Object *io,
                JPM_PDF_Page *page, uint32_t color_space, JPM_PDF_Page_Images *images) {
    int rc = 0;
    if (page->mask) {
        // The mask is the transparency of a foreground, an overlay on a background when there is
        // no foreground, or the whole picture when it is alone.
        int mask = page->foreground   ? kJPM_PDF_Mask_Soft
                   : page->background ? kJPM_PDF_Mask_Color_Key
                                      : kJPM_PDF_Mask_Plain;
        rc = WriteLayer(writer, memory, io, page->mask, mask, color_space, 0, &images->mask);
    }
    if (rc == 0 && page->foreground) {
        // A positive mask argument is the object number of a soft mask, which is why the mask goes
        // out before the foreground.
        rc = WriteLayer(writer, memory, io, page->foreground, int(images->mask), color_space,
                        writer->text_group, &images->foreground);
        // A single black pixel, stretched over the page and cut out by the same mask, gives the
        // text in black. Its membership shows it while the Text Color group is off and the
        // foreground is hidden.
        if (rc == 0)
            rc = JPM_PDF_Write_Uniform_Image(writer, io, 1, 1, 0, images->mask, writer->membership,
                                             &images->foreground_black);
    }
    if (rc == 0 && page->background)
        rc = WriteLayer(writer, memory, io, page->background, kJPM_PDF_Mask_Plain, color_space,
                        writer->background_group, &images->background);
    if (rc == 0 && page->thumbnail) {
        // Thumbnails are written with colour space number 0, which would make JPM_COLOR_ICC fail.
        // The change stays in the page record, so a later export finds the device colour already
        // set.
        if (page->thumbnail->color == JPM_COLOR_ICC)
            page->thumbnail->color = page->components == 3 ? JPM_COLOR_SRGB : JPM_COLOR_GREY;
        rc = WriteLayer(writer, memory, io, page->thumbnail, kJPM_PDF_Mask_Plain, 0, 0,
                        &images->thumbnail);
    }
    return rc;
}

}  // namespace

int JPM_PDF_Export_Page(JPM_PDF_Writer *writer, JPM_Memory_Context *memory, const JPM_IO_Object *io,
                        JPM_PDF_Page *page) {
    int rc = CheckPage(page);
    if (rc == 0) rc = JPM_PDF_Reserve_Xref(writer, memory);
    uint32_t color_space = 0;
    if (rc == 0) rc = WriteProfile(writer, memory, io, page, &color_space);
    JPM_PDF_Page_Images images = {};
    if (rc == 0) rc = WriteLayers(writer, memory, io, page, color_space, &images);
    // Offsets of 0 put the page's corner at the origin, so x1 and y1 are also its width and
    // height, as JPM_PDF_Write_Content takes them.
    JPM_PDF_Media_Box box = {};
    if (rc == 0)
        rc = JPM_PDF_Compute_Media_Box(&box, page->width, page->height, 0, 0, page->horizontal_dpi,
                                       page->vertical_dpi);
    uint32_t resources = 0, content = 0;
    if (rc == 0) rc = JPM_PDF_Write_Resources(writer, io, &images, &resources);
    if (rc == 0) rc = JPM_PDF_Write_Content(writer, io, &box, page, &content);
    if (rc != 0) return rc;
    ++writer->pages_written;
    return JPM_PDF_Write_Page(writer, io, writer->pages, &box, resources, content, images.thumbnail,
                              page);
}
