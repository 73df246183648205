// The JPEG layer coder: grey and RGB layers decoded by libjpeg, the refusals, rows out of
// order, a stream left short, failing writes and allocation failures.
#include "mrc/jpeg_layer_coder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "layer_coder_fixture.h"

namespace {

// While ok is false the size and pixels may be partly filled, so tests check ok first.
struct Decoded {
    bool ok = false;
    uint32_t width = 0, height = 0, components = 0;
    std::vector<uint8_t> pixels;
};

// The manager has to stay the first member: libjpeg keeps a pointer to it, and DecodeExit casts
// that pointer back to the whole struct.
struct DecodeError {
    jpeg_error_mgr manager;
    std::jmp_buf exit_point;
};

// libjpeg requires that error_exit does not return, and its default ends the process. Jumping back
// into DecodeJpeg turns the error into a failed test.
void DecodeExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<DecodeError *>(cinfo->err)->exit_point, 1);
}

// Decodes with libjpeg into `out`; out.ok stays false on a library error.
void DecodeJpeg(const std::vector<uint8_t> &bytes, Decoded &out) {
    jpeg_decompress_struct cinfo;
    DecodeError error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = DecodeExit;
    // Returns 0 when armed and 1 after a jump from DecodeExit. It must precede the libjpeg calls
    // below, as each may raise an error.
    if (setjmp(error.exit_point)) {
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    jpeg_create_decompress(&cinfo);
    // The library reads straight from this memory without copying it, so `bytes` must outlive the
    // decoding.
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output dimensions are settled by jpeg_start_decompress, so they are read after it.
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.components = uint32_t(cinfo.output_components);
    out.pixels.resize(size_t(out.width) * out.height * out.components);
    // The library advances output_scanline itself, and the row pointer is worked out from it anew
    // for each line.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            out.pixels.data() + size_t(cinfo.output_scanline) * out.width * out.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // Set last, so that an error at any earlier point leaves it false.
    out.ok = true;
}

// Expects `b` to be at least as long as `a`. Equal inputs give 99, which avoids dividing by zero.
// If every sample were off by 8, the result would be 10 * log10(65025 / 64), about 30.1 dB, close
// to the limit used below.
double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// A gradient with bars and a fine texture, so that the stream fills several buffers.
std::vector<uint8_t> Layer(uint32_t width, uint32_t height, uint32_t components) {
    // With up to three components the sum peaks at 20 + 99 + 29 + 40 + 30 + 16 = 234, so no sample
    // wraps and adds an edge that would cost quality.
    std::vector<uint8_t> pixels(size_t(width) * height * components);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < components; ++c)
                pixels[(size_t(y) * width + x) * components + c] =
                    uint8_t(20 + x * 100 / width + y * 30 / height + c * 20 + ((x / 16) % 2) * 30 +
                            (x * 7 + y * 13) % 17);
    return pixels;
}

// Presets a JPEG background layer. The quality of 95 keeps the loss small enough for the PSNR
// check.
struct JpegCoderTest : coder_test::LayerCoderFixture {
    void SetUp() override {
        LayerCoderFixture::SetUp();
        layer.compression = JPM_CODER_JPEG;
        layer.channel = JPM_CHANNEL_BACKGROUND;
        layer.quality = 95;
    }
    void TearDown() override {
        // Tests free the coder themselves to check the result, so this call must also accept a
        // coder without state.
        EXPECT_EQ(JPM_JPEG_Coder_Free(&coder, context), JPM_OK);  // nothing is left by then
        LayerCoderFixture::TearDown();
    }
    // Binds the JPEG line callback to the base's row loop.
    int PushAll(const std::vector<uint8_t> &pixels, uint32_t width, uint32_t height,
                uint32_t components) {
        return LayerCoderFixture::PushAll(JPM_JPEG_Coder_Put_Line, pixels, width, height,
                                          components);
    }
};

TEST_F(JpegCoderTest, GreyAndRgbLayersDecodeThroughLibjpeg) {
    const struct {
        int32_t color;
        uint32_t components, factor;
    } cases[] = {{JPM_COLOR_GREY, 1, 1}, {JPM_COLOR_SRGB, 3, 1}, {JPM_COLOR_SRGB, 3, 3}};
    // Larger than one output buffer, so the buffer is emptied several times.
    const uint32_t page_width = 301, page_height = 203;
    Geometry(page_width, page_height);
    for (const auto &c : cases) {
        NewBox();
        layer.color = c.color;
        layer.factor = c.factor;
        ASSERT_EQ(JPM_JPEG_Coder_Create(&coder, seg, &layer, context), JPM_OK);
        // With factor 3 the layer is 303 / 3 = 101 wide and 205 / 3 = 68 high, both rounded up.
        const uint32_t width = (page_width + c.factor - 1) / c.factor;
        const uint32_t height = (page_height + c.factor - 1) / c.factor;
        auto pixels = Layer(width, height, c.components);
        ASSERT_EQ(PushAll(pixels, width, height, c.components), JPM_OK);
        ASSERT_EQ(JPM_JPEG_Coder_Free(&coder, context), JPM_OK);
        std::vector<uint8_t> bytes = Coded();
        // Only the full-size layers are required to exceed the buffer; the 101 by 68 one is not
        // held to that.
        if (c.factor == 1) {
            EXPECT_GT(bytes.size(), JPM_JPEG_CODER_BUFFER);
        }
        Decoded d;
        DecodeJpeg(bytes, d);
        ASSERT_TRUE(d.ok) << c.color;
        EXPECT_EQ(d.width, width);
        EXPECT_EQ(d.height, height);
        EXPECT_EQ(d.components, c.components);
        // JPEG does not return exact samples, so closeness is measured instead of equality.
        EXPECT_GT(Psnr(d.pixels, pixels), 30.0) << c.color;
    }
}

// The refusal comes from create, and freeing afterwards must still succeed for each colour.
TEST_F(JpegCoderTest, ColourClassesOtherThanGreyAndRgbAreRefused) {
    Geometry(16, 16);
    for (int32_t color : {JPM_COLOR_SYCC, JPM_COLOR_LAB}) {
        layer.color = color;
        EXPECT_EQ(JPM_JPEG_Coder_Create(&coder, seg, &layer, context), JPM_ERR_ENCODER_FAILED);
        EXPECT_EQ(JPM_JPEG_Coder_Free(&coder, context), JPM_OK);  // no library object made
    }
}

TEST_F(JpegCoderTest, RowsOutOfOrderAndAStreamLeftShort) {
    Geometry(20, 4);
    layer.color = JPM_COLOR_GREY;
    ASSERT_EQ(JPM_JPEG_Coder_Create(&coder, seg, &layer, context), JPM_OK);
    // Has 21 bytes so that the row claiming a width of 21 stays within the vector.
    std::vector<uint8_t> line(21, 128);
    // Ignored: another column range, another width, a row other than the next one.
    EXPECT_EQ(JPM_JPEG_Coder_Put_Line(line.data(), 0, 0, 0, 1, 20, coder.state), JPM_OK);
    EXPECT_EQ(JPM_JPEG_Coder_Put_Line(line.data(), 0, 0, 0, 0, 21, coder.state), JPM_OK);
    EXPECT_EQ(JPM_JPEG_Coder_Put_Line(line.data(), 0, 0, 2, 0, 20, coder.state), JPM_OK);
    EXPECT_EQ(JPM_JPEG_Coder_Put_Line(line.data(), 0, 0, 0, 0, 20, coder.state), JPM_OK);
    // Just one row reached the library, which shows that the three ignored calls passed nothing
    // on.
    EXPECT_EQ(static_cast<JPM_JPEG_Coder *>(coder.state)->cinfo.next_scanline, 1u);
    // The library was handed a row behind the coder's back: the next row is out of step.
    static_cast<JPM_JPEG_Coder *>(coder.state)->next_row = 3;
    // Row 3 matches the altered next_row and gets past the coder's own check, while the library
    // still stands at scanline 1. That mismatch must be reported, not ignored.
    EXPECT_EQ(JPM_JPEG_Coder_Put_Line(line.data(), 0, 0, 3, 0, 20, coder.state),
              JPM_ERR_ENCODER_FAILED);
    // Three rows never came: the library cannot end the stream.
    EXPECT_EQ(JPM_JPEG_Coder_Free(&coder, context), JPM_ERR_ENCODER_FAILED);
    // The state is released and cleared even though finishing failed.
    EXPECT_EQ(coder.state, nullptr);
}

TEST_F(JpegCoderTest, AShortWriteFailsTheLayer) {
    Geometry(64, 64);
    layer.color = JPM_COLOR_SRGB;
    layer.box = nullptr;  // a layer without a box takes no byte
    ASSERT_EQ(JPM_JPEG_Coder_Create(&coder, seg, &layer, context), JPM_OK);
    auto pixels = Layer(64, 64, 3);
    // Output is buffered, so the missing box may be noticed while rows are pushed or only at the
    // final flush. The check below therefore takes the error from either call.
    int rc = PushAll(pixels, 64, 64, 3);
    int end = JPM_JPEG_Coder_Free(&coder, context);
    EXPECT_EQ(rc == JPM_ERR_ENCODER_FAILED || end == JPM_ERR_ENCODER_FAILED, true);
    EXPECT_EQ(coder.state, nullptr);
}

// Moves the failing allocation one further on each pass, and ends with the first pass that never
// reaches it, which must succeed.
TEST_F(JpegCoderTest, AllocationFailureAtEveryPoint) {
    const uint32_t width = 40, height = 30;
    Geometry(width, height);
    layer.color = JPM_COLOR_GREY;
    auto pixels = Layer(width, height, 1);
    for (uint64_t n = 1;; ++n) {
        NewBox();
        alloc.ResetCounters();
        // The failing point is given relative to the current count, so n = 1 is the first
        // allocation made from here on.
        alloc.FailAt(alloc.allocations() + n);
        int rc = JPM_JPEG_Coder_Create(&coder, seg, &layer, context);
        if (rc == 0) rc = PushAll(pixels, width, height, 1);
        // Runs after a failed create or row as well, since the state must be released on every
        // path.
        int end = JPM_JPEG_Coder_Free(&coder, context);
        const bool failed = alloc.failures() != 0;
        // Disarmed before the next pass, whose new box must not meet the planned failure.
        alloc.FailAt(0);
        if (!failed) {
            EXPECT_EQ(rc, JPM_OK);
            EXPECT_EQ(end, JPM_OK);
            break;
        }
        // The state itself, or the box's store behind a write.
        EXPECT_TRUE(rc == JPM_ERR_NO_MEMORY || rc == JPM_ERR_ENCODER_FAILED ||
                    end == JPM_ERR_ENCODER_FAILED)
            << n;
        EXPECT_EQ(coder.state, nullptr);
    }
}

}  // namespace
