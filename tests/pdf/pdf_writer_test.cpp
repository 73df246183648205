// The file writer: exact bytes of a small document, object numbering, dates, numbers, the
// uniform images, the cross-reference table and the output discipline.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <string>

#include "pdf/pdf_export.h"
#include "pdf/pdf_objects.h"
#include "pdf/pdf_writer.h"
#include "pdf_fixture.h"
#include "support/memory_files.h"

namespace {

using pdftest::Bytes;

// The range constructor keeps zero bytes, so binary streams survive and later searches see the
// whole file.
std::string Text(const Bytes &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Sets TZ for one test and restores the old value.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char *tz) {
        const char *old = getenv("TZ");
        // An unset TZ and an empty one are different states, so the flag is kept apart from the
        // text. The value is copied before setenv, which may invalidate the pointer from getenv.
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("TZ", tz, 1);
        // The C library may keep its old zone data until tzset runs, so both the change and the
        // restore end with it.
        tzset();
    }
    ~ScopedTimeZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

// Draws a repeatable pattern for the mask coder. A pixel is set when x / 3 + y / 2 is a multiple
// of 3, with the leftmost pixel in the high bit: x = 9, y = 0 gives 3, so byte 1 gets 0x80 >> 1 =
// 0x40. Bits are only ever set, so the rows must be clear after Resize.
sbtest::Bitmap Glyphs(uint32_t width, uint32_t height) {
    sbtest::Bitmap bm;
    bm.Resize(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if ((x / 3 + y / 2) % 3 == 0) bm.row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
    return bm;
}

using pdftest::Flat;

// The base page of these tests: one mask as large as the page and no other layer set. Tests change
// single fields of the result before they build the document, so a change here moves object
// numbers and lengths in many expectations.
pdftest::PageSpec BitonalPage(uint32_t width, uint32_t height) {
    pdftest::PageSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bits = 1;
    spec.color = JPM_COLOR_BITONAL;
    spec.mask = pdftest::MaskLayer(Glyphs(width, height));
    return spec;
}

// Object number -> offset of "<n> 0 obj" at a line start, from the bytes themselves.
std::map<int, size_t> ObjectOffsets(const std::string &pdf) {
    std::map<int, size_t> offsets;
    // The newline before the number belongs to the match but not to group 2, so position(2) is the
    // offset of the first digit, which is what a cross-reference entry has to hold.
    std::regex object("(^|\n)([0-9]+) 0 obj\n");
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), object);
         it != std::sregex_iterator(); ++it)
        offsets[std::stoi((*it)[2])] = size_t(it->position(2));
    return offsets;
}

// Builds the expected file by hand in the order of writing and compares it whole. Objects 3 to 11
// come first; the catalog (1) and the page tree (2) have reserved numbers but are written last,
// when the page objects are known. Any change to spacing, order or numbering in the writer shows
// up here.
TEST(PdfWriter, BitonalDocumentByteForByte) {
    ScopedTimeZone tz("UTC0");
    pdftest::Memory memory;
    pdftest::PageSpec spec = BitonalPage(16, 8);
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    const std::string pdf = Text(pdftest::Export(document));
    // Guards the fixed indexes below: the header line takes bytes 0 to 8, the percent sign is byte
    // 9, the binary comment is bytes 10 to 19 and its newline is byte 20.
    ASSERT_GT(pdf.size(), 21u);
    for (size_t i = 10; i < 20; ++i) EXPECT_GE(uint8_t(pdf[i]), 0x80) << "comment byte " << i;

    // The ten comment bytes are copied from the output, since only their high bit is checked, not
    // their values.
    std::string e = "%PDF-1.4\n%" + pdf.substr(10, 10) + "\n";
    std::map<int, size_t> at;
    // Notes the offset before the header is appended, so the table built further down points at
    // the object number itself. It must run before the object's body is added.
    auto obj = [&](int n) {
        at[n] = e.size();
        e += std::to_string(n) + " 0 obj\n";
    };
    obj(3);
    e += "<<\n  /Type /OCG\n  /Name (Background)\n>>\nendobj\n";
    obj(4);
    e += "<<\n  /Type /OCG\n  /Name (Text Color)\n>>\nendobj\n";
    obj(5);
    e += "<<\n/Type /OCMD\n/OCGs 4 0 R\n/P /AllOff\n>>\nendobj\n";
    obj(6);
    // ImHD is 100 equal pixels in one run: a run-length byte b above 128 repeats the next byte 257
    // - b times, and 257 - 0x9d is 100, here of 0xff.
    e += "<</Subtype/Image\n/Width 10\n/Height 10\n/BitsPerComponent 8\n/ColorSpace/DeviceGray\n"
         "/Filter /RunLengthDecode\n/Length 2\n>>\nstream\n\x9d\xff\nendstream\nendobj\n";
    obj(7);
    // The coded mask is taken from the page description, so the test demands that the writer
    // copies layer data unchanged and does not check the coder.
    const std::string fax = Text(spec.mask.data);
    e += "<</Subtype /Image\n/Width 16\n/Height 8\n/BitsPerComponent 1\n/ColorSpace/DeviceGray\n"
         "/Interpolate true\n/Filter/CCITTFaxDecode\n/DecodeParms<</K -1/Columns 16/Rows 8>>\n"
         "/Length " +
         std::to_string(fax.size()) + "\n>>\nstream\n" + fax + "\nendstream\nendobj\n";
    obj(8);
    e += "<<\n/Properties << /OC11 3 0 R /OC12 4 0 R /OC20 5 0 R >>\n"
         "/XObject << /ImHD 6 0 R\n/ImM 7 0 R\n>>\n>>\nendobj\n";
    obj(9);
    // ImHD is painted first and the mask after it over the full 16 by 8 page. Each image has its
    // own q and Q, so the first scaling does not carry over to the second.
    const std::string content =
        "q\n10.00 0 0 10.00 0 0 cm\n/ImHD Do\nQ\nq\n16.00 0 0 8.00 0 0 cm\n"
        "/ImM Do\nQ\n";
    // The content's last newline is counted in its length, so endstream follows directly. The
    // image streams above instead add a newline before endstream that their length leaves out.
    e += "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "endstream\nendobj\n";
    obj(10);
    e += "<</Type /Page\n/Parent 2 0 R\n/MediaBox [0.00 0.00 16.00 8.00]\n/Resources 8 0 R\n"
         "/Contents 9 0 R\n>>\nendobj\n";
    obj(11);
    e += "<</Producer (Tamsindorell.jpm v1.03 (February, 2004))\n"
         "/CreationDate (D:20231114221320Z00'00')\n/ModDate (D:20231114221320Z00'00')\n>>\n"
         "endobj\n";
    obj(1);
    e += "<</Type /Catalog\n/Pages 2 0 R\n/PageMode/UseThumbs\n/OCProperties <<\n"
         "/OCGs [ 3 0 R  4 0 R ]\n/D <<\n/Name (Ebenen)\n/Order [3 0 R 4 0 R] >>\n>>\n>>\n"
         "endobj\n";
    obj(2);
    e += "<</Type /Pages\n/Kids [ 10 0 R\n]\n/Count 1\n>>\nendobj\n";
    // Taken before the word xref is appended, because startxref must give the offset of that word.
    const size_t startxref = e.size();
    e += "xref\n0 12\n0000000000 65535 f \n";
    for (int n = 1; n < 12; ++n) {
        // A cross-reference entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, the
        // letter, a space and a newline. The 21st byte is for the terminator of snprintf.
        char entry[21];
        snprintf(entry, sizeof entry, "%010zu 00000 n \n", at[n]);
        e += entry;
    }
    // Size is the highest object number plus one, so 11 objects and the free entry 0 give 12.
    e += "trailer\n<</Size 12\n/Root 1 0 R\n/Info 11 0 R\n>>\nstartxref\n" +
         std::to_string(startxref) + "\n%%EOF\n";
    EXPECT_EQ(pdf, e);
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

TEST(PdfWriter, ColourPageObjectNumbers) {
    pdftest::Memory memory;
    pdftest::PageSpec spec = BitonalPage(64, 48);
    spec.color = JPM_COLOR_SRGB;
    spec.components = 3;
    spec.bits = 8;
    // The second argument is the reduction against the 64 by 48 page: 32 by 24 is 2, 16 by 12 is 4
    // and 8 by 6 is 8.
    spec.foreground = pdftest::JpegLayer(Flat(32, 24, 3, 200), 2);
    spec.background = pdftest::JpegLayer(Flat(16, 12, 3, 90), 4);
    spec.thumbnail = pdftest::JpegLayer(Flat(8, 6, 3, 90), 8);
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    const std::string pdf = Text(pdftest::Export(document));
    const std::map<int, size_t> offsets = ObjectOffsets(pdf);
    auto object = [&](int n) {
        auto it = offsets.find(n);
        // A missing object gives an empty string, in which no search succeeds, so the expectation
        // fails with its own message.
        if (it == offsets.end()) return std::string();
        return pdf.substr(it->second, pdf.find("endobj", it->second) - it->second);
    };
    // As a soft mask, a sample of 1 is opaque. BlackIs1 makes the black pixels decode to 1, so the
    // foreground shows through the glyphs. The bitonal page leaves it out because there the mask
    // is painted directly and black must be 0.
    EXPECT_NE(object(7).find("/DecodeParms<</K -1/Columns 64/Rows 48/BlackIs1 true>>"),
              std::string::npos)
        << "ImM 7, the soft mask";
    EXPECT_NE(object(8).find("/SMask 7 0 R\n/OC 4 0 R\n/Filter/DCTDecode"), std::string::npos)
        << "ImF 8";
    // ImFB is a single zero sample drawn through the same soft mask. Its /OC names object 5, the
    // AllOff rule over group 4, so it shows black text just when the Text Color group that
    // controls ImF is switched off.
    EXPECT_NE(
        object(9).find("/OC 5 0 R\n/SMask 7 0 R\n/Length 1\n>>\nstream\n" + std::string(1, '\0')),
        std::string::npos)
        << "ImFB 9";
    EXPECT_NE(object(10).find("/Width 16\n/Height 12"), std::string::npos) << "ImB 10";
    EXPECT_NE(object(10).find("/OC 3 0 R"), std::string::npos);
    EXPECT_NE(object(11).find("/Width 8\n/Height 6"), std::string::npos) << "thumbnail 11";
    EXPECT_NE(object(12).find("/ImHD 6 0 R\n/ImB 10 0 R\n/ImM 7 0 R\n/ImF 8 0 R\n/ImFB 9 0 R\n"),
              std::string::npos)
        << "Resources 12";
    // Painting order matters: the background goes first, otherwise it would cover the text.
    EXPECT_NE(object(13).find("/ImB Do\n/ImFB Do\n/ImF Do\nQ\n"), std::string::npos)
        << "content 13";
    EXPECT_NE(object(14).find("/Thumb 11 0 R\n/Resources 12 0 R\n/Contents 13 0 R"),
              std::string::npos)
        << "Page 14";
    EXPECT_NE(pdf.find("/Kids [ 14 0 R\n]"), std::string::npos);
    // The page is 14 and one more object, the document information, follows it, so the size is 16.
    EXPECT_NE(pdf.find("/Size 16\n"), std::string::npos);
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
    // A second export lays the file out alike.
    EXPECT_EQ(Text(pdftest::Export(document)), pdf);
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

// The JPXDecode filter came with PDF 1.5, so one JPEG 2000 layer has to raise the header from 1.4,
// even if no content stream draws that layer.
TEST(PdfWriter, VersionFollowsJpeg2000Layers) {
    SB_REQUIRE_TOOL("opj_compress");
    pdftest::Memory memory;
    pdftest::PageSpec spec = BitonalPage(32, 16);
    spec.background = pdftest::JpegLayer(Flat(16, 8, 1, 128), 2);
    spec.thumbnail = pdftest::J2kLayer(Flat(4, 2, 1, 128), 8);
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    const std::string pdf = Text(pdftest::Export(document));
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.5\n") << "the only JPEG 2000 layer is the thumbnail";
    // The JPXDecode stream holds a JP2 file: signature box first.
    size_t stream = pdf.find("/Filter/JPXDecode\n");
    ASSERT_NE(stream, std::string::npos);
    // The search starts at the filter entry to land on this object's stream; 7 is the length of
    // the keyword with its newline.
    stream = pdf.find("stream\n", stream) + 7;
    // The length is passed explicitly because the box starts with zero bytes, which would end a
    // plain C string at once.
    EXPECT_EQ(pdf.substr(stream, 12), std::string("\0\0\0\x0cjP  \r\n\x87\n", 12));
    EXPECT_EQ(pdf.substr(stream + 12 + 4, 4), "ftyp");
    // The ftyp box takes 20 bytes after the 12 of the signature, so the next box starts at 32. Its
    // type is followed by 0x16 = 22, the size of the image header box inside it: 8 bytes of header
    // and 14 of fields.
    EXPECT_EQ(pdf.substr(stream + 32 + 4, 8), std::string("jp2h\0\0\0\x16", 8));
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

// With no mask data the length becomes a separate object, 8, which holds 0. That shifts what
// follows by one, so the content is object 10 here and not 9 as in the byte-for-byte test.
TEST(PdfWriter, EmptyLayerNamesAnIndirectLength) {
    pdftest::Memory memory;
    pdftest::PageSpec spec = BitonalPage(16, 8);
    spec.mask.data.clear();
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    const std::string pdf = Text(pdftest::Export(document));
    EXPECT_NE(pdf.find("/Length 8 0 R\n>>\nstream\n\nendstream\nendobj\n8 0 obj\n0\nendobj\n"),
              std::string::npos);
    EXPECT_NE(pdf.find("/Contents 10 0 R"), std::string::npos);
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

// A page that cannot be expressed must fail before its first object, number 7, is written. The
// shared objects up to ImHD are already out by then, so the output is not empty but ends at a
// whole object.
TEST(PdfWriter, RefusedPagesStopBeforeTheirObjects) {
    struct Case {
        const char *what;
        int page_color, mask_compression;
        int code;
    } cases[] = {
        {"T.4 two-dimensional mask", JPM_COLOR_BITONAL, JPM_CODER_MR, JPM_ERR_UNSUPPORTED_CODER},
        {"T.4 one-dimensional mask", JPM_COLOR_BITONAL, JPM_CODER_MH, JPM_ERR_UNSUPPORTED_CODER},
        {"JPEG 2000 mask", JPM_COLOR_BITONAL, JPM_CODER_JPEG2000, JPM_ERR_UNSUPPORTED_CODER},
        {"Lab page without a profile", JPM_COLOR_LAB, JPM_CODER_MMR, JPM_ERR_PDF_COLOR},
        {"sYCC page", JPM_COLOR_SYCC, JPM_CODER_MMR, JPM_ERR_PDF_COLOR},
    };
    for (const Case &c : cases) {
        pdftest::Memory memory;
        pdftest::PageSpec spec = BitonalPage(16, 8);
        spec.color = c.page_color;
        // Only the declared coder changes and the mask bytes stay as they were, so the refusal has
        // to come from the declaration.
        spec.mask.compression = c.mask_compression;
        JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
        ASSERT_NE(document, nullptr);
        int rc = 0;
        const std::string pdf = Text(pdftest::Export(document, &rc));
        EXPECT_EQ(rc, c.code) << c.what;
        EXPECT_EQ(ObjectOffsets(pdf).count(7), 0u) << c.what << ": no object of the page";
        EXPECT_EQ(pdf.substr(pdf.size() - 7), "endobj\n") << c.what << ": ends after ImHD";
        EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
        // Checked after the document is ended, so memory left over from the failed export would be
        // counted too.
        EXPECT_EQ(memory.alloc.live_blocks(), 1u) << c.what << ": only the context is left";
    }
}

// Page and background both claim a profile colour, but the test supplies no profile. The export
// must return an error, as a reference to object 0 would name the free entry of the table.
TEST(PdfWriter, ProfileColourNeedsItsProfile) {
    pdftest::Memory memory;
    pdftest::PageSpec spec = BitonalPage(16, 8);
    spec.color = JPM_COLOR_ICC;
    spec.background = pdftest::JpegLayer(Flat(8, 4, 1, 128), 2);
    spec.background.color = JPM_COLOR_ICC;
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    int rc = 0;
    pdftest::Export(document, &rc);
    EXPECT_EQ(rc, JPM_ERR_PDF_COLOR) << "no /ICCBased 0 0 R";
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

// The sign in a POSIX TZ value is the reverse of the one in a PDF date: XYZ1:30 lies west, so
// 22:13:20 UTC becomes 20:43:20 and is written with -01'30'. An offset of zero is written as Z.
TEST(PdfWriter, Dates) {
    struct Case {
        const char *tz;
        int64_t when;
        const char *expected;
    } cases[] = {
        {"UTC0", 1700000000, "D:20231114221320Z00'00'"},
        {"XYZ1:30", 1700000000, "D:20231114204320-01'30'"},  // 90 minutes west
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1700000000, "D:20231114231320+01'00'"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1690000000, "D:20230722062640+02'00'"},  // summer
        {"IST-5:30", 1700000000, "D:20231115034320+05'30'"},
        // New Year in one of the two readings: the local date is a year ahead or behind.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1704063600, "D:20240101000000+01'00'"},
        {"XYZ1:30", 1704067200, "D:20231231223000-01'30'"},
    };
    for (const Case &c : cases) {
        ScopedTimeZone tz(c.tz);
        // The dates expected here are 23 characters long, so 32 bytes leave room for the
        // terminator.
        char date[32];
        ASSERT_EQ(JPM_PDF_Format_Date(date, c.when), 0) << c.tz;
        EXPECT_STREQ(date, c.expected) << c.tz;
    }
}

// PDF numbers need a point, while a German locale prints a comma. The cases also ask for two
// decimals, no digit grouping, and a plain 0.00 where rounding -0.001 would otherwise leave a
// minus sign.
TEST(PdfWriter, NumbersIgnoreTheLocale) {
    const char *locales[] = {"C", "de_DE.UTF-8"};
    for (const char *name : locales) {
        if (!setlocale(LC_ALL, name)) {
            // A missing locale is skipped on a developer's machine but fails under CI, where the
            // comma case would otherwise go untested unnoticed.
            if (sbtest::UnderCi()) ADD_FAILURE() << "locale missing under CI: " << name;
            continue;
        }
        struct Case {
            double value;
            const char *text;
        } cases[] = {{612, "612.00"},
                     {2.4, "2.40"},
                     {0, "0.00"},
                     {-0.001, "0.00"},
                     {1234567.891, "1234567.89"},
                     {-3.5, "-3.50"}};
        for (const Case &c : cases) {
            char text[32];
            ASSERT_EQ(JPM_PDF_Format_Fixed(text, c.value), 0) << name << " " << c.value;
            EXPECT_STREQ(text, c.text) << name;
        }
        // PDF has no notation for NaN or infinity, and 1e16 is refused as too large. The caller
        // gets an error code for each.
        for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1e16}) {
            char text[32];
            EXPECT_EQ(JPM_PDF_Format_Fixed(text, bad), JPM_ERR_INTERNAL) << bad;
        }
        pdftest::Memory memory;
        pdftest::PageSpec spec = BitonalPage(2550, 3300);
        // At 300 dpi, 2550 pixels are 2550 * 72 / 300 = 612 points, 3300 are 792, and the 10
        // pixels of ImHD are 2.40.
        spec.horizontal_dpi = spec.vertical_dpi = 300;
        JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
        ASSERT_NE(document, nullptr);
        const std::string pdf = Text(pdftest::Export(document));
        EXPECT_NE(pdf.find("/MediaBox [0.00 0.00 612.00 792.00]"), std::string::npos) << name;
        EXPECT_NE(pdf.find("q\n2.40 0 0 2.40 0 0 cm\n/ImHD Do\nQ\nq\n612.00 0 0 792.00 0 0 cm\n"),
                  std::string::npos)
            << name;
        EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    setlocale(LC_ALL, "C");
}

// The axes scale separately: at 200 by 100 dpi, 2550 * 72 / 200 = 918 and 3300 * 72 / 100 = 2376.
// If either resolution is zero, negative or not finite, both are dropped and a pixel becomes a
// point, as 300 by 0 shows; scaling one axis alone would distort the page.
TEST(PdfWriter, MediaBoxAndLayoutResolution) {
    struct Case {
        float h, v;
        const char *media, *hd;
    } cases[] = {
        {300, 300, "[0.00 0.00 612.00 792.00]", "2.40 0 0 2.40"},
        {200, 100, "[0.00 0.00 918.00 2376.00]", "3.60 0 0 7.20"},
        {0, 0, "[0.00 0.00 2550.00 3300.00]", "10.00 0 0 10.00"},  // a point per pixel
        {300, 0, "[0.00 0.00 2550.00 3300.00]", "10.00 0 0 10.00"},
        {INFINITY, 300, "[0.00 0.00 2550.00 3300.00]", "10.00 0 0 10.00"},
        {NAN, NAN, "[0.00 0.00 2550.00 3300.00]", "10.00 0 0 10.00"},
        {-300, 300, "[0.00 0.00 2550.00 3300.00]", "10.00 0 0 10.00"},
    };
    for (const Case &c : cases) {
        pdftest::Memory memory;
        pdftest::PageSpec spec = BitonalPage(2550, 3300);
        spec.horizontal_dpi = c.h;
        spec.vertical_dpi = c.v;
        JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
        ASSERT_NE(document, nullptr);
        const std::string pdf = Text(pdftest::Export(document));
        EXPECT_NE(pdf.find(std::string("/MediaBox ") + c.media), std::string::npos) << c.h;
        EXPECT_NE(pdf.find(std::string("q\n") + c.hd + " 0 0 cm\n/ImHD Do"), std::string::npos)
            << c.h;
        EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
    }
    EXPECT_EQ(JPM_PDF_Compute_Media_Box(nullptr, 1, 1, 0, 0, 72, 72), JPM_ERR_BAD_HANDLE);
    JPM_PDF_Media_Box box;
    // The arguments are width, height, x, y and the two resolutions. At 144 dpi a pixel is half a
    // point, so x runs from 10 / 2 = 5 to 110 / 2 = 55; at 36 dpi it is two points, so y runs from
    // 40 to 70 * 2 = 140. These values are exact in a float, which allows plain equality.
    ASSERT_EQ(JPM_PDF_Compute_Media_Box(&box, 100, 50, 10, 20, 144, 36), 0);
    EXPECT_EQ(box.x0, 5.0f);
    EXPECT_EQ(box.y0, 40.0f);
    EXPECT_EQ(box.x1, 55.0f);
    EXPECT_EQ(box.y1, 140.0f);
}

// A writer over a memory file, for the emitters on their own.
struct WriterRun {
    // Declared first and so destroyed last: the writer and the callback object are released with
    // this context.
    pdftest::Memory memory;
    sbtest::MemoryFiles files;
    JPM_IO_Object *io = nullptr;
    JPM_PDF_Writer *writer = nullptr;
    WriterRun() {
        JPM_IO_Create_Write_Object(&io, memory.context, sbtest::MemoryFiles::JpmWrite, &files);
        EXPECT_EQ(JPM_PDF_Export_Begin(memory.context, io, &writer, 0), 0);
        // Drops what Export_Begin wrote so that Out shows just the emitter under test. The offset
        // goes back to zero to match the emptied file, but the object numbering continues, which
        // is why the first image in these tests is 7.
        files.File().clear();
        writer->file_offset = 0;
    }
    ~WriterRun() {
        JPM_PDF_Export_Free(&writer, memory.context);
        JPM_IO_Release_Object(&io, memory.context);
    }
    std::string Out() { return Text(files.File()); }
};

// A single pixel is stored raw, as a run would be longer. Otherwise a run byte is 257 minus the
// count: 0xff repeats twice and 0x81 repeats 128 times, the longest run. For 129 pixels one is
// left over, written as 0x00, a literal of one byte, and the value.
TEST(PdfWriter, UniformImages) {
    struct Case {
        uint32_t width, height;
        uint8_t value;
        std::string dictionary_end, data;
    } cases[] = {
        {1, 1, 0, "/Length 1\n>>\n", std::string(1, '\0')},
        {10, 10, 255, "/Filter /RunLengthDecode\n/Length 2\n>>\n", "\x9d\xff"},
        {2, 1, 7, "/Filter /RunLengthDecode\n/Length 2\n>>\n", "\xff\x07"},
        {129, 1, 9, "/Filter /RunLengthDecode\n/Length 4\n>>\n",
         std::string("\x81\x09\x00\x09", 4)},
    };
    for (const Case &c : cases) {
        WriterRun run;
        uint32_t number = 0;
        ASSERT_EQ(JPM_PDF_Write_Uniform_Image(run.writer, run.io, c.width, c.height, c.value, 0, 0,
                                              &number),
                  0);
        EXPECT_EQ(number, 7u);
        EXPECT_NE(run.Out().find(c.dictionary_end + "stream\n" + c.data + "\nendstream\nendobj\n"),
                  std::string::npos)
            << c.width << "x" << c.height;
    }
    WriterRun big;
    uint32_t number = 0;
    ASSERT_EQ(JPM_PDF_Write_Uniform_Image(big.writer, big.io, 255, 255, 1, 0, 0, &number), 0);
    const std::string out = big.Out();
    // 255 * 255 = 65025 = 508 * 128 + 1, so 508 pairs and one literal pair make 1018 bytes.
    EXPECT_NE(out.find("/Length 1018\n"), std::string::npos) << "508 runs of 128 and one of 1";
    EXPECT_NE(out.find(std::string("\x81\x01\x00\x01\nendstream", 14)), std::string::npos);
    // Each side must be from 1 to 255. The size is checked before any output, so a refused image
    // leaves no half-written object.
    for (auto size : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {256, 1}, {1, 256}}) {
        WriterRun run;
        EXPECT_EQ(JPM_PDF_Write_Uniform_Image(run.writer, run.io, size.first, size.second, 0, 0, 0,
                                              &number),
                  JPM_ERR_INTERNAL);
        EXPECT_TRUE(run.Out().empty());
    }
    WriterRun run;
    EXPECT_EQ(JPM_PDF_Write_OCMD(run.writer, run.io, 0, 4, &number), JPM_ERR_INTERNAL);
    EXPECT_EQ(JPM_PDF_Write_OCMD(run.writer, run.io, 3, 0, &number), JPM_ERR_INTERNAL);
}

// Each block covers 128 entries. With the first block alone 127 has a place and 128 has none; once
// a second block is linked, 255 is the last number that fits.
TEST(PdfWriter, CrossReferenceBlocks) {
    WriterRun run;
    // Entries below 128 always go to the first block; past the last block there is none.
    EXPECT_EQ(JPM_PDF_Set_Xref_Entry(run.writer, 127, 0, 'n'), 0);
    EXPECT_EQ(JPM_PDF_Set_Xref_Entry(run.writer, 128, 0, 'n'), JPM_ERR_INTERNAL);
    JPM_PDF_Xref_Block *second = nullptr;
    second = JPM_Memory_New<JPM_PDF_Xref_Block>(run.memory.context);
    ASSERT_NE(second, nullptr);
    // The block finds its entries relative to this number, so it must be set before the block is
    // used.
    second->first = 128;
    run.writer->first_block->next = second;
    EXPECT_EQ(JPM_PDF_Set_Xref_Entry(run.writer, 200, 0, 'n'), 0);
    EXPECT_EQ(run.writer->current_block, second);
    // The previous call moved current_block to the second block, so a lookup for 5 has to go back
    // to the first one.
    EXPECT_EQ(JPM_PDF_Set_Xref_Entry(run.writer, 5, 0, 'n'), 0) << "small numbers still work";
    EXPECT_EQ(JPM_PDF_Set_Xref_Entry(run.writer, 256, 0, 'n'), JPM_ERR_INTERNAL);
    // With the counter at zero there is nothing to list, and writing the table reports that as an
    // error of its own.
    run.writer->next_object = 0;
    EXPECT_EQ(JPM_PDF_Write_Xref(run.writer, run.io), JPM_ERR_NO_PDF_OBJECTS);
}

// Counts calls and reports full success without storing anything, so the offset can stand near 4
// GiB without a file of that size.
int CountWrites(void *, uint32_t, uint32_t size, const char *, void *user) {
    ++*static_cast<int *>(user);
    return int(size);
}

TEST(PdfWriter, FileMayNotPassFourGigabytes) {
    WriterRun run;
    int writes = 0;
    JPM_IO_Object *counter = nullptr;
    ASSERT_EQ(JPM_IO_Create_Write_Object(&counter, run.memory.context, CountWrites, &writes), 0);
    // Four more bytes would bring the offset to 2^32, which no longer fits in 32 bits. Starting
    // one byte lower ends at 4294967295, the largest offset allowed.
    run.writer->file_offset = UINT32_MAX - 3;
    EXPECT_EQ(JPM_PDF_Print(run.writer, counter, "%s", "1234"), JPM_ERR_WRITE_FAILED);
    EXPECT_EQ(writes, 0) << "nothing reaches the callback";
    run.writer->file_offset = UINT32_MAX - 4;
    EXPECT_EQ(JPM_PDF_Print(run.writer, counter, "%s", "1234"), 0) << "up to 2^32 - 1 bytes";
    EXPECT_EQ(writes, 1);
    // The entry takes the writer's current offset, which the successful print has just moved to
    // the limit. It fills all ten digits of the field.
    EXPECT_EQ(JPM_PDF_Set_Xref_Entry(run.writer, 3, 0, 'n'), 0);
    EXPECT_EQ(std::string(run.writer->first_block->entries + 3 * kJPM_PDF_Xref_Entry_Size, 20),
              "4294967295 00000 n \n");
    // Released by hand while run, which owns the context, is still alive.
    JPM_IO_Release_Object(&counter, run.memory.context);
}

// A first export without faults counts the writes; then each write in turn is made to fail in
// three ways. An export repeats the same calls for the same document, so n reaches every one of
// them.
TEST(PdfWriter, ShortWritesAtEveryCall) {
    pdftest::Memory memory;
    pdftest::PageSpec spec = BitonalPage(40, 30);
    spec.background = pdftest::JpegLayer(Flat(20, 15, 1, 100), 2);
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    sbtest::MemoryFiles reference;
    ASSERT_EQ(JPM_PDF_Document_Export_Document(document, sbtest::MemoryFiles::JpmWrite, &reference),
              0);
    const uint64_t calls = reference.writes();
    // Contiguous writes in order, from offset 0.
    uint64_t expected_offset = 0;
    for (const auto &call : reference.trace()) {
        // The offset passed to the callback must equal the bytes written so far, so a receiver
        // that can only append still gets a correct file.
        EXPECT_EQ(call.offset, expected_offset);
        EXPECT_EQ(call.location, "<null>");
        expected_offset += call.size;
    }
    EXPECT_EQ(expected_offset, reference.File().size());
    // Taken with the document still open: a failed export must release what it allocated and leave
    // the document usable for the next round.
    const size_t baseline = memory.alloc.live_blocks();
    for (auto fault : {sbtest::MemoryFiles::Fault::Short, sbtest::MemoryFiles::Fault::Zero,
                       sbtest::MemoryFiles::Fault::Negative}) {
        for (uint64_t n = 1; n <= calls; ++n) {
            sbtest::MemoryFiles files;
            files.FailWrite(fault, n);
            EXPECT_EQ(
                JPM_PDF_Document_Export_Document(document, sbtest::MemoryFiles::JpmWrite, &files),
                JPM_ERR_WRITE_FAILED)
                << "write " << n;
            EXPECT_EQ(files.writes(), n) << "nothing is written after the failure";
            EXPECT_EQ(memory.alloc.live_blocks(), baseline) << "write " << n;
        }
    }
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

// Export memory beyond the document: the writer with its formatting buffer, the cross-reference
// blocks and the callback object; the layer data stream through 1 KiB pieces on the stack.
TEST(PdfWriter, ExportHoldsOnlyTheWriterAndItsBlocks) {
    pdftest::Memory memory;
    pdftest::PageSpec spec = BitonalPage(400, 300);
    spec.background = pdftest::JpegLayer(Flat(200, 150, 1, 100), 2);
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    constexpr int kPages = 100;  // five objects a page
    // Starts at 1 because the document already has its first page.
    for (int i = 1; i < kPages; ++i)
        ASSERT_EQ(JPM_PDF_Document_Add_Page(document, document, 0, i), 0);
    // The counters are reset after the pages are added, so the peak measures the export and not
    // the building of the document.
    memory.alloc.ResetCounters();
    const size_t before = memory.alloc.live_bytes();
    const pdftest::Bytes pdf = pdftest::Export(document);
    // Entries needed are the reserved numbers, the four shared objects 3 to 6, five for each page
    // and the reserve; the division plus one rounds up to whole blocks.
    const size_t blocks = (kJPM_PDF_First_Free_Object + 4 + 5 * kPages + kJPM_PDF_Xref_Reserve) /
                              kJPM_PDF_Xref_Block_Entries +
                          1;
    EXPECT_LE(memory.alloc.peak_bytes() - before,
              sizeof(JPM_PDF_Writer) + blocks * sizeof(JPM_PDF_Xref_Block) + sizeof(JPM_IO_Object));
    EXPECT_EQ(memory.alloc.live_bytes(), before);
    // Shows that the background really was written for all 100 pages, so the memory bound above
    // was not met by leaving data out.
    EXPECT_GT(pdf.size(), size_t(kPages) * spec.background.data.size());
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

}  // namespace
