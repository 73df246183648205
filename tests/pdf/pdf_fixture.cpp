/*
 * Turns bitmaps and images into coded layers, wraps their bytes in boxes, builds one-page
 * documents from them, and exports the result to memory or disk for outside tools. A PageSpec goes
 * through PageInput into MakeDocument, then Export collects the PDF bytes, and SaveTemp gives the
 * path that the qpdf, pdftocairo and mutool helpers read. Most failures are reported as gtest
 * expectations, so the helpers belong inside a running test.
 */
#include "pdf_fixture.h"

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>

#include "mrc/fax/fax_test_support.h"
#include "pdf/pdf_box_access.h"

namespace pdftest {

// The context is given the address of alloc for both callbacks, so a Memory has to stay where it
// was constructed.
Memory::Memory() {
    JPM_Memory_Create_Context(&context, sbtest::CountingAllocator::JpmAlloc, &alloc,
                              sbtest::CountingAllocator::JpmFree, &alloc);
}
// Members are destroyed after this body has run, so alloc still exists while the context is
// released through it.
Memory::~Memory() {
    JPM_Memory_Release_Context(&context);
}

Bytes EncodeT6(const sbtest::Bitmap &mask) {
    faxtest::EncodeRun run = faxtest::Encode(mask, JPM_FAX_MODE_T6);
    EXPECT_EQ(run.rc, 0);
    return run.bytes;
}

Bytes EncodeJpeg(const sbtest::Image &image, int quality) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard handler ends the process on a libjpeg error, so there is no error return to
    // check below.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and zero size, libjpeg allocates the output itself and enlarges it as
    // needed; the caller has to free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = int(image.channels);
    cinfo.in_color_space = image.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Needs in_color_space to be set already, and resets quality and sampling factors, so both are
    // set after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (image.channels == 3) {  // no chroma subsampling, so flat colours stay flat
        for (int c = 0; c < 3; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(image.width) * image.channels);
    for (uint32_t y = 0; y < image.height; ++y) {
        // Narrows samples to 8 bits, so the image must hold values up to 255; 256 would become 0.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(image.samples[size_t(y) * row.size() + i]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Flushes the last bytes and sets the final buffer and size, so both are read after this.
    // Destroying the compressor leaves the buffer alone, hence the separate free.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

Bytes EncodeJ2k(const sbtest::Image &image) {
    sbtest::TempDir dir;
    std::string in = dir.File(image.channels == 3 ? "in.ppm" : "in.pgm");
    std::string out = dir.File("out.j2k");
    if (!sbtest::WritePnm(in, image)) return {};
    // As many resolution levels as the smaller side allows, at most the default 6.
    int levels = 1;
    while (levels < 6 && (std::min(image.width, image.height) >> levels) > 0) ++levels;
    // A smaller side of 10 gives 4 levels (10, 5, 2, 1) and one of 40 reaches the limit of 6. The
    // file extensions tell opj_compress the input format and ask for a bare codestream.
    auto r = sbtest::RunTool("opj_compress -n " + std::to_string(levels) + " -i " +
                             sbtest::ShellQuote(in) + " -o " + sbtest::ShellQuote(out));
    if (r.exit_code != 0) return {};
    return sbtest::ReadFileBytes(out);
}

namespace {

// The caller owns the box returned; PageInput keeps it in a slot until Release.
JPM_Box *BoxOf(JPM_Memory_Context *memory, const Bytes &data) {
    JPM_Box *box = nullptr;
    EXPECT_EQ(JPM_PDF_Box_From_Bytes(&box, memory, data.data(), uint32_t(data.size())), 0);
    return box;
}

}  // namespace

// The input points into spec.icc and into this object's own boxes, so spec must outlive its use
// and the object must not be copied or moved.
PageInput::PageInput(JPM_Memory_Context *memory, const PageSpec &spec) {
    input.width = spec.width;
    input.height = spec.height;
    input.bits = spec.bits;
    input.components = spec.components;
    input.color = spec.color;
    input.horizontal_dpi = spec.horizontal_dpi;
    input.vertical_dpi = spec.vertical_dpi;
    input.icc = spec.icc.empty() ? nullptr : spec.icc.data();
    input.icc_length = uint32_t(spec.icc.size());
    // Both arrays follow the order of boxes, so one index links a layer, its input and its box
    // slot.
    const Layer *layers[4] = {&spec.mask, &spec.foreground, &spec.background, &spec.thumbnail};
    JPM_PDF_Layer_Input *inputs[4] = {&input.mask, &input.foreground, &input.background,
                                      &input.thumbnail};
    for (int i = 0; i < 4; ++i) {
        inputs[i]->compression = layers[i]->compression;
        inputs[i]->color = layers[i]->color;
        inputs[i]->factor = layers[i]->factor;
        if (layers[i]->compression != JPM_CODER_NONE) boxes[i] = BoxOf(memory, layers[i]->data);
        // Passes the address of the slot, even for an absent layer, whose slot holds null.
        inputs[i]->box = &boxes[i];
    }
}

void PageInput::Release(JPM_Memory_Context *memory) {
    for (JPM_Box *&box : boxes) {
        // Null slots, such as those of absent layers, are skipped.
        if (box) JPM_Box_Release(&box, memory);
    }
}

int MakeDocument(JPM_Memory_Context *memory, const PageSpec &spec, JPM_PDF_Document **out) {
    PageInput page(memory, spec);
    int rc = JPM_PDF_Document_Create(out, memory, &page.input);
    // Runs before rc is looked at, so a failed creation gives back its boxes too.
    page.Release(memory);
    // Replaces the clock only on success, when there is a document to change, and makes the export
    // date repeatable.
    if (rc == 0) (*out)->clock = FixedClock;
    return rc;
}

JPM_PDF_Document *Document(JPM_Memory_Context *memory, const PageSpec &spec) {
    JPM_PDF_Document *document = nullptr;
    EXPECT_EQ(MakeDocument(memory, spec, &document), 0);
    return document;
}

int64_t FixedClock() {
    return 1700000000;
}

namespace {

// The vector's size serves as the expected file position: after 100 bytes the next write must come
// at offset 100. Returning the size reports success, and 0 refuses the write.
int WriteToVector(void *buffer, uint32_t offset, uint32_t size, const char *, void *user) {
    auto *out = static_cast<Bytes *>(user);
    if (offset != out->size()) return 0;  // writes must be contiguous
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    out->insert(out->end(), bytes, bytes + size);
    return int(size);
}

}  // namespace

// With rc given, the caller judges the result and no expectation is made here; bytes written
// before a failure are still returned.
Bytes Export(JPM_PDF_Document *document, int *rc) {
    Bytes out;
    int result = JPM_PDF_Document_Export_Document(document, WriteToVector, &out);
    if (rc)
        *rc = result;
    else
        EXPECT_EQ(result, 0);
    return out;
}

sbtest::Image Flat(uint32_t width, uint32_t height, uint32_t channels, uint16_t value) {
    sbtest::Image image;
    image.Resize(width, height, channels);
    std::fill(image.samples.begin(), image.samples.end(), value);
    return image;
}

Layer MaskLayer(const sbtest::Bitmap &mask) {
    Layer layer;
    layer.compression = JPM_CODER_MMR;
    layer.color = JPM_COLOR_BITONAL;
    layer.data = EncodeT6(mask);
    return layer;
}

// A compression other than JPEG 2000 is coded as JPEG. The colour follows from the channel count,
// so Lab or ICC layers have their colour replaced by the test afterwards.
Layer ImageLayer(const sbtest::Image &image, int factor, int compression) {
    Layer layer;
    layer.compression = compression;
    layer.color = image.channels == 3 ? JPM_COLOR_SRGB : JPM_COLOR_GREY;
    layer.factor = factor;
    layer.data = compression == JPM_CODER_JPEG2000 ? EncodeJ2k(image) : EncodeJpeg(image);
    EXPECT_FALSE(layer.data.empty()) << "layer coding failed";
    return layer;
}

Layer JpegLayer(const sbtest::Image &image, int factor) {
    return ImageLayer(image, factor, JPM_CODER_JPEG);
}

Layer J2kLayer(const sbtest::Image &image, int factor) {
    return ImageLayer(image, factor, JPM_CODER_JPEG2000);
}

std::string SaveTemp(const sbtest::TempDir &dir, const Bytes &pdf, const std::string &name) {
    std::string path = dir.File(name);
    EXPECT_TRUE(sbtest::WriteFileBytes(path, pdf));
    // SB_KEEP_PDF names a folder that keeps a copy of every file for a look by hand.
    if (const char *keep = getenv("SB_KEEP_PDF")) {
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string stem = std::string(test->test_suite_name()) + "." + test->name() + "." + name;
        // Parameterized test names contain slashes, which would be taken as folders:
        // "Pages/PdfLayers" becomes "Pages_PdfLayers".
        std::replace(stem.begin(), stem.end(), '/', '_');
        sbtest::WriteFileBytes(std::string(keep) + "/" + stem, pdf);
    }
    return path;
}

void ExpectQpdfClean(const std::string &path) {
    auto r = sbtest::RunTool("qpdf --check " + sbtest::ShellQuote(path));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
}

// With -singlefile the tool adds just ".tif" to the base name, without a page number, which is why
// the loader can predict the path.
bool RenderCairo(const std::string &pdf, int dpi, sbtest::Image &out, bool gray) {
    std::string base = pdf + ".cairo";
    auto r = sbtest::RunTool("pdftocairo -tiff -singlefile " + std::string(gray ? "-gray " : "") +
                             "-r " + std::to_string(dpi) + " " + sbtest::ShellQuote(pdf) + " " +
                             sbtest::ShellQuote(base));
    if (r.exit_code != 0) {
        ADD_FAILURE() << r.output;
        return false;
    }
    std::string error;
    bool ok = sbtest::LoadImageFile(base + ".tif", out, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

// The extra flags go into the command unquoted, so one string can hold an option and its value, as
// in "-z 2". Output is RGB even for a grey page.
bool RenderMutool(const std::string &pdf, int dpi, sbtest::Image &out, const std::string &extra) {
    std::string png = pdf + ".mutool.pnm";
    auto r =
        sbtest::RunTool("mutool draw -q -c rgb -r " + std::to_string(dpi) + " " + extra + " -o " +
                        sbtest::ShellQuote(png) + " " + sbtest::ShellQuote(pdf) + " 1");
    if (r.exit_code != 0) {
        ADD_FAILURE() << r.output;
        return false;
    }
    std::string error;
    bool ok = sbtest::ReadPnm(png, out, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

}  // namespace pdftest
