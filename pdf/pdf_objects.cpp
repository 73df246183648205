/*
 * Builds the text and streams of the PDF objects and passes them to the writer: optional-content
 * groups, layer images, profile, resources, page content and page. Each public write function
 * begins an object, gets its number back through a pointer and prints the body; the caller hands
 * these numbers to later objects. Arguments are checked and numbers formatted before the object
 * begins, so that a refusal leaves no half-written object. JPEG 2000 data get a JP2 header in
 * front, filled from the codestream's own sizes where they can be read. The image names listed in
 * the resources and those drawn in the content have to match.
 */
#include "pdf/pdf_objects.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "sdk/core/big_endian.h"

namespace {

constexpr double kPointsPerInch = 72;
// Bounds the stack buffer of JPM_PDF_Write_Uniform_Image: 255 x 255 pixels are 65025, or 509 runs
// of two bytes each, 1018 bytes.
constexpr uint32_t kMaxUniformSide = 255;
constexpr uint32_t kRunLength = 128;  // longest run of the run-length filter
// A run of 128 gives 129 and a run of 2 gives 255; byte 128 is the filter's end mark, and no run
// yields it.
constexpr uint32_t kRunBase = 257;    // a repeat byte is 257 - run

// A JP2 file header in front of a codestream: signature, 'ftyp', 'jp2h' with 'ihdr' and an
// enumerated 'colr', and the 'jp2c' box header.
constexpr uint32_t kJp2SignatureSize = 12, kJp2FtypSize = 20, kJp2IhdrSize = 22, kJp2ColrSize = 15,
                   kJp2BoxHeaderSize = 8;
// 12 + 20 + 8 + 22 + 15 + 8 = 85 bytes. This sizes the buffer that BuildJp2Header fills, so a box
// added there has to be counted here, or it would write past the end.
constexpr uint32_t kJp2HeaderSize = kJp2SignatureSize + kJp2FtypSize + kJp2BoxHeaderSize +
                                    kJp2IhdrSize + kJp2ColrSize + kJp2BoxHeaderSize;
constexpr uint32_t kEnumSrgb = 16, kEnumGrey = 17;
constexpr uint8_t kJp2CompressionJpeg2000 = 7;
// SIZ of a codestream: SOC and SIZ markers, then Lsiz, Rsiz, eight 32-bit sizes, Csiz and the
// first component's Ssiz.
constexpr uint32_t kSizProbeSize = 43;
constexpr uint32_t kSizXsiz = 8, kSizYsiz = 12, kSizXOsiz = 16, kSizYOsiz = 20, kSizCsiz = 40,
                   kSizSsiz0 = 42;

// The longest of the colour space texts, so its size also sets the buffer in JPM_PDF_Write_Image.
constexpr char kLabSpace[] =
    "/ColorSpace[/Lab <</WhitePoint [0.9642 1 0.8249] /Range [-127 128 -127 128]>>]\n";

// length counts the 8 header bytes as well as the contents. The result points at the contents,
// ready for the next write.
uint8_t *PutBoxHeader(uint8_t *at, uint32_t length, const char type[5]) {
    JPM_BE_Put32(at, length);
    for (int i = 0; i < 4; ++i) at[4 + i] = uint8_t(type[i]);
    return at + kJp2BoxHeaderSize;
}

struct Jp2_Image_Header {
    uint32_t width, height;
    uint16_t components;
    uint8_t bpc;  // ihdr BPC: depth - 1, high bit for signed samples
};

// The image header from the codestream's SIZ; the layer record's values when the data do not
// start with one.
Jp2_Image_Header ProbeCodestream(JPM_Box *box, JPM_Memory_Context *memory,
                                 const JPM_PDF_Layer_Image *image, uint32_t length) {
    Jp2_Image_Header h = {
        image->width, image->height,
        uint16_t(image->color == JPM_COLOR_GREY || image->color == JPM_COLOR_BITONAL ||
                         image->color == JPM_COLOR_UNSET
                     ? 1
                     : 3),
        uint8_t(image->bits - 1)};
    uint8_t siz[kSizProbeSize];
    uint32_t got = 0;
    // A failed read is not passed on: it leads to the layer record's values, just as short data
    // do. 0xFF4FFF51 is the SOC marker followed by SIZ.
    if (length < kSizProbeSize ||
        JPM_Box_Read_Data(box, memory, nullptr, 0, kSizProbeSize, &got, siz) != 0 ||
        got != kSizProbeSize || JPM_BE_Get32(siz) != 0xFF4FFF51u)
        return h;
    uint32_t x = JPM_BE_Get32(siz + kSizXsiz), y = JPM_BE_Get32(siz + kSizYsiz);
    uint32_t x0 = JPM_BE_Get32(siz + kSizXOsiz), y0 = JPM_BE_Get32(siz + kSizYOsiz);
    uint16_t c = JPM_BE_Get16(siz + kSizCsiz);
    // An offset at or beyond the far edge would make the unsigned difference 0 or wrap round. With
    // Xsiz 1000 and XOsiz 200 the width is 800.
    if (x <= x0 || y <= y0 || c == 0) return h;
    // Ssiz codes depth and sign the way ihdr does, so the byte is copied unchanged.
    return {x - x0, y - y0, c, siz[kSizSsiz0]};
}

// out needs kJp2HeaderSize bytes. The boxes are laid down in file order, with at moving past each
// one; the jp2c header comes last and without contents, since the codestream follows it in the
// stream.
void BuildJp2Header(uint8_t *out, const Jp2_Image_Header &h, uint32_t codestream_length) {
    static constexpr uint8_t kSignature[4] = {0x0D, 0x0A, 0x87, 0x0A};
    // Brand 'jp2 ', minor version 0, compatible with 'jp2 '.
    static constexpr uint8_t kFileType[12] = {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
    uint8_t *at = PutBoxHeader(out, kJp2SignatureSize, "jP  ");
    for (uint8_t b : kSignature) *at++ = b;
    at = PutBoxHeader(at, kJp2FtypSize, "ftyp");
    for (uint8_t b : kFileType) *at++ = b;
    // A superbox counts its children: 8 + 22 + 15 = 45 bytes.
    at = PutBoxHeader(at, kJp2BoxHeaderSize + kJp2IhdrSize + kJp2ColrSize, "jp2h");
    at = PutBoxHeader(at, kJp2IhdrSize, "ihdr");
    JPM_BE_Put32(at, h.height);
    JPM_BE_Put32(at + 4, h.width);
    JPM_BE_Put16(at + 8, h.components);
    at[10] = h.bpc;
    at[11] = kJp2CompressionJpeg2000;
    at[12] = 0;  // colour space known
    at[13] = 0;  // no intellectual property box
    at = PutBoxHeader(at + 14, kJp2ColrSize, "colr");
    at[0] = 1;  // enumerated colour space
    at[1] = 0;
    at[2] = 0;
    JPM_BE_Put32(at + 3, h.components < 3 ? kEnumGrey : kEnumSrgb);
    at += 7;
    // A codestream too long for the 32-bit length runs to the end of the stream (length 0).
    uint64_t box_length = uint64_t(codestream_length) + kJp2BoxHeaderSize;
    PutBoxHeader(at, box_length > UINT32_MAX ? 0 : uint32_t(box_length), "jp2c");
}

const char *FilterName(int compression) {
    switch (compression) {
        case JPM_CODER_MMR:
            return "CCITTFaxDecode";
        case JPM_CODER_JPEG:
            return "DCTDecode";
        case JPM_CODER_JPEG2000:
            return "JPXDecode";
        default:
            return nullptr;
    }
}

// Leaves the dictionary open: the caller adds /Length, direct or indirect, and the closing
// brackets. The coder must be one that FilterName knows, which JPM_PDF_Write_Image tests
// beforehand.
int WriteImageDictionary(JPM_PDF_Writer *writer, const JPM_IO_Object *io,
                         const JPM_PDF_Layer_Image *image, int mask, const char *color_space,
                         uint32_t group) {
    int rc = JPM_PDF_Print(writer, io,
                           "<</Subtype /Image\n/Width %" PRIu32 "\n/Height %" PRIu32
                           "\n/BitsPerComponent %d\n%s",
                           image->width, image->height, image->bits, color_space);
    if (rc != 0) return rc;
    // mask is either a kJPM_PDF_Mask constant or the number of a soft mask object. The colour key
    // [1 1] makes samples of 1 transparent, so the white of a fax-coded mask lets the background
    // drawn before it show through.
    if (mask == kJPM_PDF_Mask_Color_Key)
        rc = JPM_PDF_Print(writer, io, "/Interpolate true\n/Mask [1 1]\n");
    else if (mask > 0)
        rc = JPM_PDF_Print(writer, io, "/SMask %d 0 R\n", mask);
    else
        rc = JPM_PDF_Print(writer, io, "/Interpolate true\n");
    if (rc == 0 && group != 0) rc = JPM_PDF_Print(writer, io, "/OC %" PRIu32 " 0 R\n", group);
    if (rc != 0) return rc;
    const char *filter = FilterName(image->compression);
    if (image->compression != JPM_CODER_MMR)
        return JPM_PDF_Print(writer, io, "/Filter/%s\n", filter);
    // /K -1 is Group 4 coding. By default black decodes to 0, which a soft mask reads as
    // transparent; /BlackIs1 turns it to 1, so the foreground shows where the mask is black.
    return JPM_PDF_Print(
        writer, io, "/Filter/%s\n/DecodeParms<</K -1/Columns %" PRIu32 "/Rows %" PRIu32 "%s>>\n",
        filter, image->width, image->height, mask == kJPM_PDF_Mask_Soft ? "/BlackIs1 true" : "");
}

}  // namespace

void JPM_PDF_Layout_Dpi(float horizontal, float vertical, double *out_horizontal,
                        double *out_vertical) {
    // One unusable value discards both, so the two axes are not scaled from mixed sources; at 72
    // dpi a pixel is one point. NaN and infinity count as unusable, like 0 and below.
    bool usable =
        std::isfinite(horizontal) && horizontal > 0 && std::isfinite(vertical) && vertical > 0;
    *out_horizontal = usable ? double(horizontal) : kPointsPerInch;
    *out_vertical = usable ? double(vertical) : kPointsPerInch;
}

int JPM_PDF_Compute_Media_Box(JPM_PDF_Media_Box *box, uint32_t width, uint32_t height,
                              uint32_t x_offset, uint32_t y_offset, float horizontal_dpi,
                              float vertical_dpi) {
    if (!box) return JPM_ERR_BAD_HANDLE;
    double h = 0, v = 0;
    JPM_PDF_Layout_Dpi(horizontal_dpi, vertical_dpi, &h, &v);
    box->x0 = float(double(x_offset) * kPointsPerInch / h);
    box->y0 = float(double(y_offset) * kPointsPerInch / v);
    // At 300 dpi a width of 2550 gives 2550 * 72 / 300 = 612 points. The sum is made in double,
    // where two 32-bit values cannot wrap.
    box->x1 = float((double(width) + double(x_offset)) * kPointsPerInch / h);
    box->y1 = float((double(height) + double(y_offset)) * kPointsPerInch / v);
    return 0;
}

int JPM_PDF_Write_OCG(JPM_PDF_Writer *writer, const JPM_IO_Object *io, const char *name,
                      uint32_t *number) {
    int rc = JPM_PDF_Begin_Object(writer, io, number);
    if (rc != 0) return rc;
    // name goes between the parentheses as it is, so it must not hold a backslash or an unpaired
    // parenthesis.
    return JPM_PDF_Print(writer, io, "<<\n  /Type /OCG\n  /Name (%s)\n>>\nendobj\n", name);
}

int JPM_PDF_Write_OCMD(JPM_PDF_Writer *writer, const JPM_IO_Object *io, uint32_t background_group,
                       uint32_t text_group, uint32_t *number) {
    if (background_group == 0 || text_group == 0) return JPM_ERR_INTERNAL;
    int rc = JPM_PDF_Begin_Object(writer, io, number);
    if (rc != 0) return rc;
    // /AllOff makes content visible while the listed group is off. With the text group as the sole
    // entry, the black text appears when the coloured text is hidden.
    return JPM_PDF_Print(
        writer, io, "<<\n/Type /OCMD\n/OCGs %" PRIu32 " 0 R\n/P /AllOff\n>>\nendobj\n", text_group);
}

int JPM_PDF_Write_Length_Object(JPM_PDF_Writer *writer, const JPM_IO_Object *io, uint64_t value,
                                uint32_t *number) {
    int rc = JPM_PDF_Begin_Object(writer, io, number);
    if (rc != 0) return rc;
    return JPM_PDF_Print(writer, io, "%" PRIu64 "\nendobj\n", value);
}

// out is filled on success alone, and snprintf cuts off what does not fit without an error here,
// so size has to cover kLabSpace. color_space_object matters for JPM_COLOR_ICC alone.
int JPM_PDF_Color_Space_Text(char *out, uint32_t size, int color, uint32_t color_space_object) {
    const char *text = nullptr;
    switch (color) {
        case JPM_COLOR_UNSET:
        case JPM_COLOR_BITONAL:
        case JPM_COLOR_GREY:
            text = "/ColorSpace/DeviceGray\n";
            break;
        case JPM_COLOR_SRGB:
        case JPM_COLOR_SYCC:
            text = "/ColorSpace/DeviceRGB\n";
            break;
        case JPM_COLOR_LAB:
            text = kLabSpace;
            break;
        case JPM_COLOR_ICC:
            if (color_space_object == 0) return JPM_ERR_PDF_COLOR;
            snprintf(out, size, "/ColorSpace[/ICCBased %" PRIu32 " 0 R]\n", color_space_object);
            return 0;
        default:
            return JPM_ERR_PDF_COLOR;
    }
    snprintf(out, size, "%s", text);
    return 0;
}

int JPM_PDF_Write_Image(JPM_PDF_Writer *writer, JPM_Memory_Context *memory, const JPM_IO_Object *io,
                        const JPM_PDF_Layer_Image *image, int mask, uint32_t color_space_object,
                        uint32_t group, uint32_t *number, uint64_t *streamed) {
    char color_space[sizeof kLabSpace];
    int rc =
        JPM_PDF_Color_Space_Text(color_space, sizeof color_space, image->color, color_space_object);
    if (rc != 0) return rc;
    if (!FilterName(image->compression)) return JPM_ERR_UNSUPPORTED_CODER;
    // With a coded_length of 0 the length is measured from the box. The measured value decides how
    // much is copied, while /Length still goes to a separate object.
    uint32_t data_length = image->coded_length;
    if (data_length == 0 && image->box) {
        rc = JPM_Box_Get_Data_Length(image->box, memory, nullptr, &data_length);
        if (rc != 0) return rc;
    }
    bool wrap = image->compression == JPM_CODER_JPEG2000 && data_length > 0;
    uint8_t header[kJp2HeaderSize];
    if (wrap)
        BuildJp2Header(header, ProbeCodestream(image->box, memory, image, data_length),
                       data_length);
    *streamed = uint64_t(data_length) + (wrap ? kJp2HeaderSize : 0);

    rc = JPM_PDF_Begin_Object(writer, io, number);
    if (rc == 0) rc = WriteImageDictionary(writer, io, image, mask, color_space, group);
    // The JP2 header counts toward /Length: 1000 coded bytes are announced as 1085. Without a
    // coded_length the next object number is named, and the caller must write the length there at
    // once, as WriteLayer does.
    if (rc == 0 && image->coded_length != 0)
        rc = JPM_PDF_Print(writer, io, "/Length %" PRIu64 "\n>>\nstream\n", *streamed);
    else if (rc == 0)
        rc = JPM_PDF_Print(writer, io, "/Length %" PRIu32 " 0 R\n>>\nstream\n", *number + 1);
    if (rc == 0 && wrap) rc = JPM_PDF_Put(writer, io, header, kJp2HeaderSize);
    if (rc == 0) rc = JPM_PDF_Put_Box_Data(writer, memory, io, image->box, data_length);
    if (rc != 0) return rc;
    return JPM_PDF_Print(writer, io, "\nendstream\nendobj\n");
}

int JPM_PDF_Write_Uniform_Image(JPM_PDF_Writer *writer, const JPM_IO_Object *io, uint32_t width,
                                uint32_t height, uint8_t value, uint32_t soft_mask, uint32_t group,
                                uint32_t *number) {
    uint32_t pixels = width * height;
    // The product can wrap for large sides, but those fail the side tests; a product of 0 catches
    // an empty side.
    if (width > kMaxUniformSide || height > kMaxUniformSide || pixels == 0) return JPM_ERR_INTERNAL;
    uint8_t data[2 * ((kMaxUniformSide * kMaxUniformSide + kRunLength - 1) / kRunLength)];
    uint32_t length = 0;
    if (pixels == 1) {
        data[length++] = value;
    } else {
        // 300 pixels split into runs of 128, 128 and 44, giving the length bytes 129, 129 and 213,
        // each followed by value: 6 bytes.
        for (uint32_t left = pixels; left > 0;) {
            uint32_t run = left < kRunLength ? left : kRunLength;
            // A single pixel left over becomes a literal run, whose length byte is the count less
            // one. 129 pixels give 129, value, 0, value.
            data[length++] = uint8_t(run == 1 ? 0 : kRunBase - run);
            data[length++] = value;
            left -= run;
        }
    }
    int rc = JPM_PDF_Begin_Object(writer, io, number);
    if (rc == 0)
        rc = JPM_PDF_Print(writer, io,
                           "<</Subtype/Image\n/Width %" PRIu32 "\n/Height %" PRIu32
                           "\n/BitsPerComponent 8\n/ColorSpace/DeviceGray\n",
                           width, height);
    if (rc == 0 && group != 0) rc = JPM_PDF_Print(writer, io, "/OC %" PRIu32 " 0 R\n", group);
    // Image and mask are both stretched over the same unit square, so a 1 x 1 image can carry a
    // mask of the page's full resolution.
    if (rc == 0 && soft_mask != 0)
        rc = JPM_PDF_Print(writer, io, "/SMask %" PRIu32 " 0 R\n", soft_mask);
    if (rc == 0 && pixels == 1)
        rc = JPM_PDF_Print(writer, io, "/Length 1\n>>\nstream\n");
    else if (rc == 0)
        rc = JPM_PDF_Print(writer, io,
                           "/Filter /RunLengthDecode\n/Length %" PRIu32 "\n>>\nstream\n", length);
    if (rc == 0) rc = JPM_PDF_Put(writer, io, data, length);
    if (rc != 0) return rc;
    return JPM_PDF_Print(writer, io, "\nendstream\nendobj\n");
}

int JPM_PDF_Write_ICC_Stream(JPM_PDF_Writer *writer, JPM_Memory_Context *memory,
                             const JPM_IO_Object *io, JPM_Box *profile, uint32_t length,
                             int components, uint32_t *number) {
    // For other component counts no alternate is named, and a reader has to choose one from /N.
    const char *alternate = components == 1   ? "/Alternate /DeviceGray\n"
                            : components == 3 ? "/Alternate /DeviceRGB\n"
                                              : "";
    int rc = JPM_PDF_Begin_Object(writer, io, number);
    if (rc == 0)
        rc = JPM_PDF_Print(writer, io, "<</N %d\n%s/Length %" PRIu32 "\n>>\nstream\n", components,
                           alternate, length);
    if (rc == 0) rc = JPM_PDF_Put_Box_Data(writer, memory, io, profile, length);
    if (rc != 0) return rc;
    return JPM_PDF_Print(writer, io, "\nendstream\nendobj\n");
}

int JPM_PDF_Write_Resources(JPM_PDF_Writer *writer, const JPM_IO_Object *io,
                            const JPM_PDF_Page_Images *images, uint32_t *number) {
    int rc = JPM_PDF_Begin_Object(writer, io, number);
    if (rc == 0)
        rc = JPM_PDF_Print(writer, io,
                           "<<\n/Properties << /OC11 %" PRIu32 " 0 R /OC12 %" PRIu32
                           " 0 R /OC20 %" PRIu32 " 0 R >>\n/XObject << ",
                           writer->background_group, writer->text_group, writer->membership);
    // An object number of 0 means the page has no such image, and its name is left out. ImM is
    // listed even when a foreground uses it as a soft mask and the content does not draw it.
    const struct {
        const char *name;
        uint32_t object;
    } entries[] = {{"ImHD", writer->hd_image},
                   {"ImB", images->background},
                   {"ImM", images->mask},
                   {"ImF", images->foreground},
                   {"ImFB", images->foreground_black}};
    for (const auto &entry : entries) {
        if (rc == 0 && entry.object != 0)
            rc = JPM_PDF_Print(writer, io, "/%s %" PRIu32 " 0 R\n", entry.name, entry.object);
    }
    if (rc != 0) return rc;
    return JPM_PDF_Print(writer, io, ">>\n>>\nendobj\n");
}

int JPM_PDF_Write_Content(JPM_PDF_Writer *writer, const JPM_IO_Object *io,
                          const JPM_PDF_Media_Box *box, const JPM_PDF_Page *page,
                          uint32_t *number) {
    double h = 0, v = 0;
    JPM_PDF_Layout_Dpi(page->horizontal_dpi, page->vertical_dpi, &h, &v);
    char hd_x[kJPM_PDF_Number_Size], hd_y[kJPM_PDF_Number_Size];
    char page_x[kJPM_PDF_Number_Size], page_y[kJPM_PDF_Number_Size];
    // Side * 72 / dpi makes each ImHD pixel as large as a page pixel: at 300 dpi a side of 100
    // would be 24 points.
    int rc = JPM_PDF_Format_Fixed(hd_x, kJPM_PDF_HD_Image_Side * kPointsPerInch / h);
    if (rc == 0) rc = JPM_PDF_Format_Fixed(hd_y, kJPM_PDF_HD_Image_Side * kPointsPerInch / v);
    if (rc == 0) rc = JPM_PDF_Format_Fixed(page_x, double(box->x1));
    if (rc == 0) rc = JPM_PDF_Format_Fixed(page_y, double(box->y1));
    if (rc != 0) return rc;
    char text[kJPM_PDF_Text_Size];
    int n = 0;
    if (writer->hd_image != 0)
        n = snprintf(text, sizeof text, "q\n%s 0 0 %s 0 0 cm\n/ImHD Do\nQ\n", hd_x, hd_y);
    // snprintf returns the length it wanted, so n is tested before it serves as an offset;
    // otherwise the remaining size would wrap.
    if (n < 0 || size_t(n) >= sizeof text) return JPM_ERR_INTERNAL;
    // The matrix stretches each image's unit square to the page. Later images paint over earlier
    // ones, so the background goes first and the text after it; the groups show either ImFB or
    // ImF. The mask is drawn by itself when there is no foreground.
    n += snprintf(text + n, sizeof text - size_t(n), "q\n%s 0 0 %s 0 0 cm\n%s%s%sQ\n", page_x,
                  page_y, page->background ? "/ImB Do\n" : "", page->foreground ? "/ImFB Do\n" : "",
                  page->foreground ? "/ImF Do\n"
                  : page->mask     ? "/ImM Do\n"
                                   : "");
    if (n < 0 || size_t(n) >= sizeof text) return JPM_ERR_INTERNAL;
    rc = JPM_PDF_Begin_Object(writer, io, number);
    if (rc == 0) rc = JPM_PDF_Print(writer, io, "<< /Length %d >>\nstream\n", n);
    if (rc == 0) rc = JPM_PDF_Put(writer, io, text, uint32_t(n));
    if (rc != 0) return rc;
    // n counts the final line break of the text, so endstream follows without another.
    return JPM_PDF_Print(writer, io, "endstream\nendobj\n");
}

int JPM_PDF_Write_Page(JPM_PDF_Writer *writer, const JPM_IO_Object *io, uint32_t parent,
                       const JPM_PDF_Media_Box *box, uint32_t resources, uint32_t content,
                       uint32_t thumbnail, JPM_PDF_Page *page) {
    char corners[4][kJPM_PDF_Number_Size];
    const float values[4] = {box->x0, box->y0, box->x1, box->y1};
    for (int i = 0; i < 4; ++i) {
        int rc = JPM_PDF_Format_Fixed(corners[i], double(values[i]));
        if (rc != 0) return rc;
    }
    // The page record keeps its object number, so the page can be referred to after this call.
    int rc = JPM_PDF_Begin_Object(writer, io, &page->object_number);
    if (rc == 0)
        rc = JPM_PDF_Print(writer, io,
                           "<</Type /Page\n/Parent %" PRIu32 " 0 R\n/MediaBox [%s %s %s %s]\n",
                           parent, corners[0], corners[1], corners[2], corners[3]);
    if (rc == 0 && thumbnail != 0)
        rc = JPM_PDF_Print(writer, io, "/Thumb %" PRIu32 " 0 R\n", thumbnail);
    // rotation counts quarter turns, so 3 becomes 270; 0 is the PDF default and needs no entry.
    if (rc == 0 && page->rotation != 0)
        rc = JPM_PDF_Print(writer, io, "/Rotate %d\n", page->rotation * 90);
    if (rc != 0) return rc;
    return JPM_PDF_Print(writer, io,
                         "/Resources %" PRIu32 " 0 R\n/Contents %" PRIu32 " 0 R\n>>\nendobj\n",
                         resources, content);
}
