// Pixel conversions: the golden values, in-place use, and the row conversion through fake ICC
// transforms installed in the render services.
#include "sdk/core/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "jpm_codes.h"
#include "sdk/core/render_services.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Convert(int (*fn)(const uint8_t *, uint8_t *, uint32_t), const Bytes &in) {
    Bytes out(in.size(), 0xEE);
    EXPECT_EQ(fn(in.data(), out.data(), uint32_t(in.size() / 3)), 0);
    Bytes same = in;  // in place must give the same
    EXPECT_EQ(fn(same.data(), same.data(), uint32_t(in.size() / 3)), 0);
    EXPECT_EQ(same, out);
    return out;
}

TEST(PixelConvert, RgbToYuvAndBack) {
    const struct {
        Bytes rgb, yuv;
    } rows[] = {
        {{255, 255, 255}, {255, 127, 127}},
        {{0, 0, 0}, {0, 127, 127}},
        // 898 x 179 / 1024 = 156.97 rounds toward zero; 156 + 127 is clamped to 255.
        {{255, 0, 0}, {76, 89, 255}},
        // V = 898 x (0 - 149) / 1024 + 127 = -3 is clamped to 0.
        {{0, 255, 0}, {149, 53, 0}},
        // V = -26042 / 1024 rounds toward zero to -25, not -26.
        {{0, 0, 255}, {29, 238, 102}},
    };
    for (const auto &r : rows) EXPECT_EQ(Convert(JPM_Pixel_RGB_To_YUV, r.rgb), r.yuv);
    EXPECT_EQ(Convert(JPM_Pixel_YUV_To_RGB, {255, 127, 127}), (Bytes{255, 255, 255}));
    EXPECT_EQ(Convert(JPM_Pixel_YUV_To_RGB, {0, 127, 127}), (Bytes{0, 0, 0}));

    // Greys survive the round trip exactly; colours come back close.
    for (int g = 0; g < 256; g += 5) {
        const Bytes grey = {uint8_t(g), uint8_t(g), uint8_t(g)};
        EXPECT_EQ(Convert(JPM_Pixel_YUV_To_RGB, Convert(JPM_Pixel_RGB_To_YUV, grey)), grey);
    }
    uint32_t seed = 1;
    for (int i = 0; i < 2000; ++i) {
        Bytes rgb(3);
        for (uint8_t &b : rgb) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        const Bytes yuv = Convert(JPM_Pixel_RGB_To_YUV, rgb);
        if (yuv[2] == 0 || yuv[2] == 255) continue;  // V was clamped: not invertible
        const Bytes back = Convert(JPM_Pixel_YUV_To_RGB, yuv);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], rgb[c], 4) << i << " " << c;
    }
}

TEST(PixelConvert, SyccToRgb) {
    EXPECT_EQ(Convert(JPM_Pixel_SYCC_To_RGB, {128, 128, 128}), (Bytes{128, 128, 128}));
    // R = 255 + 1.402 x 127 + 0.5 = 433.55, clamped; G and B from the same formulas.
    EXPECT_EQ(Convert(JPM_Pixel_SYCC_To_RGB, {255, 128, 255}), (Bytes{255, 164, 255}));
    EXPECT_EQ(Convert(JPM_Pixel_SYCC_To_RGB, {0, 0, 0}), (Bytes{0, 135, 0}));
}

TEST(PixelConvert, GreyExpansionsInPlace) {
    Bytes row = {10, 20, 30, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(JPM_Pixel_Grey_To_RGB(row.data(), row.data(), 3), 0);
    EXPECT_EQ(row, (Bytes{10, 10, 10, 20, 20, 20, 30, 30, 30}));
    row = {10, 20, 30, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(JPM_Pixel_Grey_To_L00(row.data(), row.data(), 3), 0);
    EXPECT_EQ(row, (Bytes{10, 0, 0, 20, 0, 0, 30, 0, 0}));
}

TEST(PixelConvert, GreyToBits) {
    const struct {
        Bytes grey, bits;
    } rows[] = {
        {{150, 151}, {0x80}},
        {Bytes(9, 0), {0xFF, 0x80}},
        {Bytes(8, 255), {0x00}},
        {{0, 255, 0, 255, 255, 0, 255, 0, 255, 255, 100}, {0xA5, 0x20}},
        {{}, {}},
    };
    for (const auto &r : rows) {
        Bytes out(r.bits.size() + 1, 0xEE);
        EXPECT_EQ(JPM_Pixel_Grey_To_Bits(r.grey.data(), out.data(), uint32_t(r.grey.size())), 0);
        EXPECT_EQ(Bytes(out.begin(), out.end() - 1), r.bits);
        EXPECT_EQ(out.back(), 0xEE);  // nothing past the last byte
    }
}

TEST(PixelConvert, ScaleTo8Bit) {
    struct Row {
        const char *name;
        int depth, is_signed;
        Bytes in, out;
    };
    const Row rows[] = {
        {"1-bit", 1, 0, {0, 1}, {0, 255}},
        {"4-bit", 4, 0, {15, 7, 0}, {255, 119, 0}},
        {"8-bit", 8, 0, {0, 77, 255}, {0, 77, 255}},
        {"12-bit keeps the top 8 bits", 12, 0, {0x0A, 0xBC, 0x0F, 0xFF}, {0xAB, 0xFF}},
        {"16-bit", 16, 0, {0x12, 0x34}, {0x12}},
        {"signed 8-bit", 8, 1, {0x80, 0x7F, 0x00}, {0, 255, 128}},
        {"signed 4-bit", 4, 1, {0xF8, 0x07}, {0, 255}},
        {"signed 16-bit", 16, 1, {0x80, 0x00, 0x7F, 0xFF}, {0, 255}},
        {"signed 12-bit", 12, 1, {0xF8, 0x00, 0x07, 0xFF}, {0, 255}},
        // Bits above the depth (malformed samples) still give a byte in range.
        {"4-bit sample with high bits", 4, 0, {0xFF}, {255}},
        {"signed 4-bit below its range", 4, 1, {0x80}, {0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const uint32_t count = uint32_t(r.out.size());
        Bytes out(r.out.size(), 0xEE);
        EXPECT_EQ(JPM_Pixel_Scale_To_8Bit(r.in.data(), out.data(), r.depth, r.is_signed, 1, count),
                  0);
        EXPECT_EQ(out, r.out);
        // A step of 3 places the samples into one channel of an interleaved row.
        Bytes wide(3 * count, 0xEE);
        EXPECT_EQ(JPM_Pixel_Scale_To_8Bit(r.in.data(), wide.data(), r.depth, r.is_signed, 3, count),
                  0);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(wide[3 * i], r.out[i]);
            EXPECT_EQ(wide[3 * i + 1], 0xEE);
        }
    }
    uint8_t in[2] = {1, 2}, out[2] = {9, 9};
    for (int depth : {0, 17, -1}) {
        EXPECT_EQ(JPM_Pixel_Scale_To_8Bit(in, out, depth, 0, 1, 2), JPM_ERR_BAD_VALUE) << depth;
        EXPECT_EQ(out[0], 9);
    }
}

// Fake ICC transforms: grey inverts, RGB rotates the channels; both record their calls and can
// be told to refuse creation or to fail at a given row.
struct FakeIcc {
    int creates = 0, applies = 0, destroys = 0;
    int fail_create = 0;
    int fail_apply_at = -1;  // the apply call (0-based) that fails
    uint32_t created_for = 0, profile_length = 0;
    uint8_t first_profile_byte = 0;
};
FakeIcc g_fake;

int FakeCreate(JPM_ICC_Transform *t, uint8_t *profile, uint32_t length, uint32_t pixels) {
    ++g_fake.creates;
    if (g_fake.fail_create) return JPM_ICC_NO_TRANSFORM;
    g_fake.created_for = pixels;
    g_fake.profile_length = length;
    g_fake.first_profile_byte = profile[0];
    profile[0] = uint8_t(~profile[0]);  // allowed to change its private copy
    t->state = &g_fake;
    t->pixel_count = pixels;
    return 0;
}

int FakeApplyGray(JPM_ICC_Transform *t, const uint8_t *in, uint8_t *out, uint32_t n) {
    if (t->state != &g_fake || n > t->pixel_count) return JPM_ICC_NO_TRANSFORM;
    if (g_fake.applies++ == g_fake.fail_apply_at) return JPM_ICC_NO_TRANSFORM;
    for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(255 - in[i]);
    return 0;
}

int FakeApplyRgb(JPM_ICC_Transform *t, const uint8_t *r, const uint8_t *g, const uint8_t *b,
                 uint8_t *R, uint8_t *G, uint8_t *B, uint32_t n) {
    if (t->state != &g_fake || n > t->pixel_count) return JPM_ICC_NO_TRANSFORM;
    if (g_fake.applies++ == g_fake.fail_apply_at) return JPM_ICC_NO_TRANSFORM;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t x = r[3 * i], y = g[3 * i], z = b[3 * i];
        R[3 * i] = y, G[3 * i] = z, B[3 * i] = x;
    }
    return 0;
}

int FakeDestroy(JPM_ICC_Transform *t) {
    ++g_fake.destroys;
    t->state = nullptr;
    return 0;
}

class PixelRows : public ::testing::Test {
  protected:
    void SetUp() override {
        g_fake = {};
        JPM_Render_Services fake = {};
        fake.icc_create_gray = FakeCreate;
        fake.icc_apply_gray = FakeApplyGray;
        fake.icc_destroy_gray = FakeDestroy;
        fake.icc_create_rgb = FakeCreate;
        fake.icc_apply_rgb = FakeApplyRgb;
        fake.icc_destroy_rgb = FakeDestroy;
        JPM_Render_Set_Services(&fake);
    }
    void TearDown() override { JPM_Render_Set_Services(nullptr); }
};

// A raster of rows, rows x raster_width pixels of bpp bytes, with a grey or colour pattern at
// the start of each row and 0xEE elsewhere.
Bytes Rows(uint32_t rows, uint32_t raster_width, uint32_t bpp, uint32_t width, uint32_t in_bpp) {
    Bytes b(size_t(rows) * raster_width * bpp, 0xEE);
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t i = 0; i < width * in_bpp; ++i) {
            b[y * raster_width * bpp + i] = uint8_t(10 * y + i);
        }
    }
    return b;
}

TEST_F(PixelRows, ActionsByColourAndOutputType) {
    const uint32_t rows = 2, raster_width = 4, width = 3;
    Bytes profile = {1, 2, 3, 4};
    struct Row {
        const char *name;
        int color, channels, output;
        uint32_t in_bpp;
        bool with_profile;
        // the expected pixel of row y, pixel i, from the input bytes
        std::function<Bytes(const uint8_t *in)> expected;
    };
    auto grey_rgb = [](const uint8_t *p) { return Bytes{p[0], p[0], p[0]}; };
    auto grey_lab = [](const uint8_t *p) { return Bytes{p[0], 0, 0}; };
    auto same3 = [](const uint8_t *p) { return Bytes{p[0], p[1], p[2]}; };
    auto same1 = [](const uint8_t *p) { return Bytes{p[0]}; };
    auto inv_rgb = [](const uint8_t *p) {
        const uint8_t g = uint8_t(255 - p[0]);
        return Bytes{g, g, g};
    };
    auto rotated = [](const uint8_t *p) { return Bytes{p[1], p[2], p[0]}; };
    auto sycc = [](const uint8_t *p) {
        Bytes out(3);
        JPM_Pixel_SYCC_To_RGB(p, out.data(), 1);
        return out;
    };
    const Row table[] = {
        {"grey to grey", JPM_COLOR_GREY, 0, JPM_COLOR_GREY, 1, false, same1},
        {"grey to RGB", JPM_COLOR_GREY, 0, JPM_COLOR_SRGB, 1, false, grey_rgb},
        {"bitonal to Lab", JPM_COLOR_BITONAL, 0, JPM_COLOR_LAB, 1, false, grey_lab},
        {"sYCC to RGB", JPM_COLOR_SYCC, 0, JPM_COLOR_SRGB, 3, false, sycc},
        {"sYCC to Lab: none", JPM_COLOR_SYCC, 0, JPM_COLOR_LAB, 3, false, same3},
        {"RGB to RGB: none", JPM_COLOR_SRGB, 0, JPM_COLOR_SRGB, 3, false, same3},
        {"ICC grey to RGB", JPM_COLOR_ICC, 1, JPM_COLOR_SRGB, 1, true, inv_rgb},
        {"ICC grey without profile", JPM_COLOR_ICC, 1, JPM_COLOR_SRGB, 1, false, grey_rgb},
        {"ICC RGB to RGB", JPM_COLOR_ICC, 3, JPM_COLOR_SRGB, 3, true, rotated},
        {"ICC RGB to Lab", JPM_COLOR_ICC, 3, JPM_COLOR_LAB, 3, true, rotated},
        {"ICC RGB without profile", JPM_COLOR_ICC, 3, JPM_COLOR_SRGB, 3, false, same3},
        {"ICC four channels: none", JPM_COLOR_ICC, 4, JPM_COLOR_SRGB, 3, true, same3},
    };
    for (const Row &r : table) {
        SCOPED_TRACE(r.name);
        g_fake = {};
        const uint32_t bpp = r.output == JPM_COLOR_GREY ? 1 : 3;
        const Bytes in = Rows(rows, raster_width, bpp, width, r.in_bpp);
        Bytes px = in;
        Bytes copy = profile;
        EXPECT_EQ(JPM_Pixel_Convert_Rows(r.color, r.channels, r.output, bpp, px.data(), width, rows,
                                         raster_width, r.with_profile ? copy.data() : nullptr,
                                         uint32_t(copy.size())),
                  0);
        const uint32_t out_bpp = uint32_t(r.expected(in.data()).size());
        for (uint32_t y = 0; y < rows; ++y) {
            const uint8_t *in_row = in.data() + y * raster_width * bpp;
            const uint8_t *out_row = px.data() + y * raster_width * bpp;
            for (uint32_t i = 0; i < width; ++i) {
                const Bytes want = r.expected(in_row + i * r.in_bpp);
                EXPECT_EQ(Bytes(out_row + i * out_bpp, out_row + (i + 1) * out_bpp), want)
                    << "row " << y << " pixel " << i;
            }
            // The bytes past what the conversion writes are untouched.
            for (uint32_t k = width * out_bpp; k < raster_width * bpp; ++k) {
                EXPECT_EQ(out_row[k], in_row[k]) << "row " << y << " byte " << k;
            }
        }
        const bool used = r.with_profile && (r.channels == 1 || r.channels == 3);
        EXPECT_EQ(g_fake.creates, used ? 1 : 0);
        EXPECT_EQ(g_fake.destroys, g_fake.creates);
        if (used) {
            EXPECT_EQ(g_fake.created_for, width);
            EXPECT_EQ(g_fake.profile_length, profile.size());
            EXPECT_EQ(g_fake.first_profile_byte, profile[0]);
        }
    }
}

// A three-channel profile goes only into colour rasters; a grey output leaves the rows alone.
TEST_F(PixelRows, RgbTransformOnlyIntoColourRasters) {
    Bytes px = Rows(1, 2, 1, 2, 1), before = px;
    uint8_t profile[4] = {};
    EXPECT_EQ(
        JPM_Pixel_Convert_Rows(JPM_COLOR_ICC, 3, JPM_COLOR_GREY, 1, px.data(), 2, 1, 2, profile, 4),
        0);
    EXPECT_EQ(px, before);
    EXPECT_EQ(g_fake.creates, 0);
}

TEST_F(PixelRows, FailuresAndRefusals) {
    uint8_t profile[4] = {};
    // The second row's transform fails: the first stays converted, the transform is destroyed.
    g_fake.fail_apply_at = 1;
    Bytes px = Rows(3, 2, 3, 2, 3), in = px;
    EXPECT_EQ(
        JPM_Pixel_Convert_Rows(JPM_COLOR_ICC, 3, JPM_COLOR_SRGB, 3, px.data(), 2, 3, 2, profile, 4),
        JPM_ERR_INTERNAL);
    EXPECT_EQ(px[0], in[1]);
    EXPECT_EQ(Bytes(px.begin() + 6, px.end()), Bytes(in.begin() + 6, in.end()));
    EXPECT_EQ(g_fake.destroys, 1);

    // A transform that cannot be created is no error: grey still gets its expansion.
    g_fake = {};
    g_fake.fail_create = 1;
    px = Rows(1, 2, 3, 2, 1);
    EXPECT_EQ(
        JPM_Pixel_Convert_Rows(JPM_COLOR_ICC, 1, JPM_COLOR_SRGB, 3, px.data(), 2, 1, 2, profile, 4),
        0);
    EXPECT_EQ(Bytes(px.begin(), px.end()), (Bytes{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(g_fake.destroys, 0);

    // Width above the raster width, no pixels, or rows too narrow for three bytes a pixel.
    px = Rows(1, 4, 3, 4, 1);
    const Bytes untouched = px;
    EXPECT_EQ(JPM_Pixel_Convert_Rows(JPM_COLOR_GREY, 0, JPM_COLOR_SRGB, 3, px.data(), 5, 1, 4,
                                     nullptr, 0),
              JPM_ERR_BAD_VALUE);
    EXPECT_EQ(
        JPM_Pixel_Convert_Rows(JPM_COLOR_GREY, 0, JPM_COLOR_SRGB, 3, nullptr, 4, 1, 4, nullptr, 0),
        JPM_ERR_BAD_VALUE);
    EXPECT_EQ(JPM_Pixel_Convert_Rows(JPM_COLOR_GREY, 0, JPM_COLOR_SRGB, 1, px.data(), 4, 1, 4,
                                     nullptr, 0),
              JPM_ERR_BAD_VALUE);
    EXPECT_EQ(px, untouched);

    // The apply functions report a failing transform as an internal error.
    JPM_ICC_Transform none = {};
    uint8_t row[3] = {1, 2, 3};
    EXPECT_EQ(JPM_Pixel_Apply_ICC_Grey(row, row, &none, 3), JPM_ERR_INTERNAL);
    EXPECT_EQ(JPM_Pixel_Apply_ICC_RGB(row, row, &none, 1), JPM_ERR_INTERNAL);
}

// The built-in record cannot create transforms; a null function of an installed record falls
// back to the built-in one, and a null record restores it.
TEST(RenderServices, BuiltinAndInstalledRecords) {
    const JPM_Render_Services *builtin = JPM_Render_Get_Services();
    JPM_ICC_Transform t = {};
    uint8_t profile[200] = {};
    EXPECT_EQ(builtin->icc_create_gray(&t, profile, 200, 10), JPM_ICC_NO_TRANSFORM);
    EXPECT_EQ(builtin->icc_create_rgb(&t, profile, 200, 10), JPM_ICC_NO_TRANSFORM);
    EXPECT_EQ(builtin->icc_destroy_gray(&t), 0);

    JPM_Render_Services partial = {};
    partial.icc_create_gray = FakeCreate;
    JPM_Render_Set_Services(&partial);
    const JPM_Render_Services *now = JPM_Render_Get_Services();
    EXPECT_EQ(now->icc_create_gray, &FakeCreate);
    EXPECT_EQ(now->icc_create_rgb(&t, profile, 200, 10), JPM_ICC_NO_TRANSFORM);
    EXPECT_NE(now->icc_apply_rgb, nullptr);
    EXPECT_NE(now->icc_destroy_rgb, nullptr);

    JPM_Render_Set_Services(nullptr);
    EXPECT_EQ(JPM_Render_Get_Services()->icc_create_gray(&t, profile, 200, 10),
              JPM_ICC_NO_TRANSFORM);
    // Without installed transforms an ICC grey image only gets its grey expansion.
    uint8_t px[6] = {7, 8, 0, 0, 0, 0};
    EXPECT_EQ(
        JPM_Pixel_Convert_Rows(JPM_COLOR_ICC, 1, JPM_COLOR_SRGB, 3, px, 2, 1, 2, profile, 200), 0);
    EXPECT_EQ(Bytes(px, px + 6), (Bytes{7, 7, 7, 8, 8, 8}));
}

}  // namespace
