// The objects of a layered PDF page: optional-content groups and their membership dictionary,
// layer images, small uniform images, the profile stream, indirect lengths, resources, the
// content stream and the Page object. Each emitter writes one object numbered with the writer's
// next object number, advances it and returns the number in *number.
//
// A page draws its background (group "Background"), then a black copy of the mask that shows
// only while the "Text Color" group is off, then the foreground through the mask (group "Text
// Color"); a page with a mask and no foreground draws the mask alone.
#pragma once

#include <cstdint>

#include "pdf/pdf_page.h"
#include "pdf/pdf_writer.h"

// Mask arguments of JPM_PDF_Write_Image; a positive value is the object number of a soft mask.
constexpr int kJPM_PDF_Mask_Plain = 0;       // drawn as an image of its own
constexpr int kJPM_PDF_Mask_Soft = -1;       // the soft mask of the foreground images
constexpr int kJPM_PDF_Mask_Color_Key = -2;  // painted over the background through a colour key

// Lower-left and upper-right corners in points.
struct JPM_PDF_Media_Box {
    float x0, y0, x1, y1;
};

// The resolution a page is laid out at: both values as given when both are finite numbers above
// 0, else 72 for both (one point per pixel).
void JPM_PDF_Layout_Dpi(float horizontal, float vertical, double *out_horizontal,
                        double *out_vertical);
// JPM_ERR_BAD_HANDLE without a box.
int JPM_PDF_Compute_Media_Box(JPM_PDF_Media_Box *box, uint32_t width, uint32_t height,
                              uint32_t x_offset, uint32_t y_offset, float horizontal_dpi,
                              float vertical_dpi);

int JPM_PDF_Write_OCG(JPM_PDF_Writer *writer, const JPM_IO_Object *io, const char *name,
                      uint32_t *number);
// JPM_ERR_INTERNAL when either group number is 0.
int JPM_PDF_Write_OCMD(JPM_PDF_Writer *writer, const JPM_IO_Object *io, uint32_t background_group,
                       uint32_t text_group, uint32_t *number);
int JPM_PDF_Write_Length_Object(JPM_PDF_Writer *writer, const JPM_IO_Object *io, uint64_t value,
                                uint32_t *number);
// The colour space text of an image of that colour type; JPM_ERR_PDF_COLOR for one PDF cannot
// show.
int JPM_PDF_Color_Space_Text(char *out, uint32_t size, int color, uint32_t color_space_object);
// One layer image with its coded data. A recorded coded length of 0 names the length as the
// next object and streams the box's whole current data; *streamed receives the stream's length
// for that length object. JPEG 2000 data go out as a JP2 file: a minimal header before the
// codestream. JPM_ERR_PDF_COLOR for an unknown colour type, JPM_ERR_UNSUPPORTED_CODER for a
// coder PDF cannot carry.
int JPM_PDF_Write_Image(JPM_PDF_Writer *writer, JPM_Memory_Context *memory, const JPM_IO_Object *io,
                        const JPM_PDF_Layer_Image *image, int mask, uint32_t color_space_object,
                        uint32_t group, uint32_t *number, uint64_t *streamed);
// A grey image of one value, width and height at most 255; JPM_ERR_INTERNAL for an empty one.
int JPM_PDF_Write_Uniform_Image(JPM_PDF_Writer *writer, const JPM_IO_Object *io, uint32_t width,
                                uint32_t height, uint8_t value, uint32_t soft_mask, uint32_t group,
                                uint32_t *number);
int JPM_PDF_Write_ICC_Stream(JPM_PDF_Writer *writer, JPM_Memory_Context *memory,
                             const JPM_IO_Object *io, JPM_Box *profile, uint32_t length,
                             int components, uint32_t *number);
// Object numbers of the page's images, 0 for those absent.
struct JPM_PDF_Page_Images {
    uint32_t background, foreground, foreground_black, mask, thumbnail;
};
int JPM_PDF_Write_Resources(JPM_PDF_Writer *writer, const JPM_IO_Object *io,
                            const JPM_PDF_Page_Images *images, uint32_t *number);
int JPM_PDF_Write_Content(JPM_PDF_Writer *writer, const JPM_IO_Object *io,
                          const JPM_PDF_Media_Box *box, const JPM_PDF_Page *page, uint32_t *number);
// Records its number in the page.
int JPM_PDF_Write_Page(JPM_PDF_Writer *writer, const JPM_IO_Object *io, uint32_t parent,
                       const JPM_PDF_Media_Box *box, uint32_t resources, uint32_t content,
                       uint32_t thumbnail, JPM_PDF_Page *page);
