// Page validation: refusals in their order, the layer rules, and what stays in the settings.
#include "mrc/page_validation.h"

#include <gtest/gtest.h>

#include "support/context_fixture.h"

namespace {

// Runs JPM_Compress_Validate_Page on settings filled through the setter, then checks both the code
// it returns and what it writes back into the same settings: coders, factors and colours of the
// layers, the layout-object count and the coder masks. The fixture's settings are created from the
// context that ContextFixture sets up, so they live strictly inside it. Validation works in place
// and its changes last. The table tests over layers and outputs therefore create fresh settings
// for each run, while other tests reuse one object, to check what persists or because they set
// again what matters.
struct ValidationTest : sbtest::ContextFixture {
    JPM_Compress_Settings *settings = nullptr;
    void SetUp() override {
        ContextFixture::SetUp();
        ASSERT_EQ(JPM_Compress_Settings_Create(&settings, context), JPM_OK);
    }
    void TearDown() override {
        // Freed before the base TearDown, since the settings were created from the context that
        // the base class manages.
        EXPECT_EQ(JPM_Compress_Settings_Free(&settings), JPM_OK);
        ContextFixture::TearDown();
    }
    void Set(int32_t id, uint32_t value) {
        // A failed ASSERT here returns from this helper only; the calling test is marked as failed
        // but carries on.
        ASSERT_EQ(JPM_Compress_Settings_Set(settings, id, value), JPM_OK) << id;
    }
    void Page(uint32_t width, uint32_t height, uint32_t color) {
        Set(JPM_COMPRESS_PROP_WIDTH, width);
        Set(JPM_COMPRESS_PROP_HEIGHT, height);
        Set(JPM_COMPRESS_PROP_COLOR, color);
    }
    uint32_t Coder(JPM_Layer_Index i) const { return settings->layers[i].compression; }
};

TEST_F(ValidationTest, MissingGeometryColourAndModeInThatOrder) {
    // Mode 7 is itself refused further down, so getting the width, height and colour codes first
    // shows that the mode is checked after all three.
    EXPECT_EQ(JPM_Compress_Validate_Page(settings, 7), JPM_ERR_NO_WIDTH);
    Set(JPM_COMPRESS_PROP_WIDTH, 10);
    EXPECT_EQ(JPM_Compress_Validate_Page(settings, 7), JPM_ERR_NO_HEIGHT);
    Set(JPM_COMPRESS_PROP_HEIGHT, 10);
    EXPECT_EQ(JPM_Compress_Validate_Page(settings, 7), JPM_ERR_NO_COLOR);
    Set(JPM_COMPRESS_PROP_COLOR, JPM_COLOR_SRGB);
    for (uint32_t mode : {0u, 3u, 7u})
        EXPECT_EQ(JPM_Compress_Validate_Page(settings, mode), JPM_ERR_INTERNAL);
    EXPECT_EQ(settings->mode, 0u);  // nothing derived before these checks pass
    // The background colour is one of the values validation derives, so finding it still unset
    // shows that the refused calls stopped before deriving anything.
    EXPECT_EQ(settings->layers[JPM_LAYER_BACKGROUND].color, JPM_COLOR_UNSET);
    EXPECT_EQ(JPM_Compress_Validate_Page(settings, JPM_COMPRESS_MODE_PDF), JPM_OK);
    EXPECT_EQ(settings->mode, JPM_COMPRESS_MODE_PDF);
}

TEST_F(ValidationTest, BitonalPageWithDefaults) {
    Page(2550, 3300, JPM_COLOR_BITONAL);
    ASSERT_EQ(JPM_Compress_Validate_Page(settings, JPM_COMPRESS_MODE_JPM), JPM_OK);
    EXPECT_EQ(Coder(JPM_LAYER_MASK), uint32_t(JPM_CODER_MMR));
    EXPECT_EQ(Coder(JPM_LAYER_BACKGROUND), uint32_t(JPM_CODER_NONE));
    EXPECT_EQ(Coder(JPM_LAYER_FOREGROUND), uint32_t(JPM_CODER_NONE));
    EXPECT_EQ(Coder(JPM_LAYER_THUMBNAIL), uint32_t(JPM_CODER_NONE));  // factor 0
    EXPECT_EQ(Coder(JPM_LAYER_PREVIEW), uint32_t(JPM_CODER_NONE));
    // With the image layers off and a thumbnail factor of 0, the mask is the one object left.
    EXPECT_EQ(settings->layout_objects, 1);
    // Layer colours are derived even for layers whose coder is NONE: on a bitonal page the four
    // image layers get grey, and only the mask stays bitonal.
    for (JPM_Layer_Index i :
         {JPM_LAYER_THUMBNAIL, JPM_LAYER_PREVIEW, JPM_LAYER_BACKGROUND, JPM_LAYER_FOREGROUND})
        EXPECT_EQ(settings->layers[i].color, JPM_COLOR_GREY) << i;
    EXPECT_EQ(settings->layers[JPM_LAYER_MASK].color, JPM_COLOR_BITONAL);
    EXPECT_EQ(settings->mask_coder_mask, 4u);
    EXPECT_EQ(settings->image_coder_mask, 0u);
    EXPECT_EQ(settings->jpx_compatible | settings->jp2_compatible, 0);
}

// One row per page set-up: the layers left on, the layout-object count and the coder masks.
struct LayerCase {
    const char *name;
    uint32_t color, seg_mode, mask, background, foreground, thumbnail_factor;
    int32_t code;
    bool mask_on, background_on, foreground_on, thumbnail_on;
    uint16_t objects;
    uint32_t mask_bits, image_bits;
};

// The mask and its foreground count as one object, the background and the thumbnail as one each:
// "colour defaults" gives 2, and the last row, with a thumbnail too, gives 3. A coder mask has one
// bit per coder: mask coders 1, 2, 3 and 9 give 1, 2, 4 and 16. In the last row background 9 and
// foreground 6 give 16 + 1 = 17. A thumbnail adds no image bit, as the first row shows with 0.
const LayerCase kLayerCases[] = {
    {"bitonal with thumbnail", JPM_COLOR_BITONAL, 2, 3, 9, 9, 8, JPM_OK, true, false, false, true,
     2, 4, 0},
    {"bitonal image mode", JPM_COLOR_BITONAL, 4, 3, 9, 9, 0, JPM_ERR_NO_LAYER, false, false, false,
     false, 0, 0, 0},
    {"colour image mode", JPM_COLOR_SRGB, 4, 3, 9, 9, 0, JPM_OK, false, true, false, false, 1, 0,
     16},
    {"colour defaults", JPM_COLOR_SRGB, 2, 3, 9, 9, 0, JPM_OK, true, true, true, false, 2, 4, 16},
    {"mask off drops the foreground", JPM_COLOR_GREY, 2, 0, 9, 9, 0, JPM_OK, false, true, false,
     false, 1, 0, 16},
    {"nothing on", JPM_COLOR_GREY, 2, 0, 0, 9, 0, JPM_ERR_NO_LAYER, false, false, false, false, 0,
     0, 0},
    {"mask only", JPM_COLOR_GREY, 2, 1, 0, 0, 0, JPM_OK, true, false, false, false, 1, 1, 0},
    {"T.4 2D mask, JPEG layers", JPM_COLOR_SRGB, 2, 2, 6, 6, 0, JPM_OK, true, true, true, false, 2,
     2, 1},
    {"JPEG 2000 mask, JPEG foreground", JPM_COLOR_GREY, 3, 9, 9, 6, 4, JPM_OK, true, true, true,
     true, 3, 16, 17},
};

TEST_F(ValidationTest, LayerRules) {
    for (const LayerCase &c : kLayerCases) {
        // Fresh for each row, because a layer that validation switches off stays off and would
        // leak into the next row.
        JPM_Compress_Settings *s = nullptr;
        ASSERT_EQ(JPM_Compress_Settings_Create(&s, context), JPM_OK);
        auto set = [&](int32_t id, uint32_t v) {
            ASSERT_EQ(JPM_Compress_Settings_Set(s, id, v), JPM_OK) << c.name << " id " << id;
        };
        set(JPM_COMPRESS_PROP_WIDTH, 400);
        set(JPM_COMPRESS_PROP_HEIGHT, 500);
        set(JPM_COMPRESS_PROP_COLOR, c.color);
        set(JPM_COMPRESS_PROP_SEG_MODE, c.seg_mode);
        set(JPM_COMPRESS_PROP_MASK_COMPRESSION, c.mask);
        set(JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, c.background);
        set(JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION, c.foreground);
        set(JPM_COMPRESS_PROP_THUMBNAIL_FACTOR, c.thumbnail_factor);
        // PDF mode holds every coder of these rows except a JPEG 2000 mask, JPM mode no JPEG.
        uint32_t mode =
            c.mask == JPM_CODER_JPEG2000 ? JPM_COMPRESS_MODE_JPM : JPM_COMPRESS_MODE_PDF;
        // A JPEG layer decides the mode even when the mask is JPEG 2000. The last row has both, so
        // it runs in PDF mode, which refuses its mask.
        if (c.background == JPM_CODER_JPEG || c.foreground == JPM_CODER_JPEG)
            mode = JPM_COMPRESS_MODE_PDF;
        int rc = JPM_Compress_Validate_Page(s, mode);
        if (c.mask == JPM_CODER_JPEG2000 && c.foreground == JPM_CODER_JPEG) {
            EXPECT_EQ(rc, JPM_ERR_UNSUPPORTED_CODER) << c.name;  // a JPEG 2000 mask in PDF
        } else {
            EXPECT_EQ(rc, c.code) << c.name;
        }
        EXPECT_EQ(s->layers[JPM_LAYER_MASK].compression != 0, c.mask_on) << c.name;
        EXPECT_EQ(s->layers[JPM_LAYER_BACKGROUND].compression != 0, c.background_on) << c.name;
        EXPECT_EQ(s->layers[JPM_LAYER_FOREGROUND].compression != 0, c.foreground_on) << c.name;
        // The last row gets here too although its call was refused, since its code is JPM_OK: the
        // layers, count and masks are derived before the coder is refused.
        if (c.code == JPM_OK) {
            EXPECT_EQ(s->layers[JPM_LAYER_THUMBNAIL].compression != 0, c.thumbnail_on) << c.name;
            EXPECT_EQ(s->layout_objects, c.objects) << c.name;
            EXPECT_EQ(s->mask_coder_mask, c.mask_bits) << c.name;
            EXPECT_EQ(s->image_coder_mask, c.image_bits) << c.name;
        }
        EXPECT_EQ(JPM_Compress_Settings_Free(&s), JPM_OK);
    }
}

// The smaller side is 100, so 300 and 101 come down to 100, while 100 and 99 stay as set.
TEST_F(ValidationTest, FactorsAreClampedToTheSmallerSide) {
    Page(100, 4000, JPM_COLOR_SRGB);
    Set(JPM_COMPRESS_PROP_BACKGROUND_FACTOR, 300);
    Set(JPM_COMPRESS_PROP_FOREGROUND_FACTOR, 100);
    Set(JPM_COMPRESS_PROP_THUMBNAIL_FACTOR, 101);
    Set(JPM_COMPRESS_PROP_PREVIEW_FACTOR, 99);
    ASSERT_EQ(JPM_Compress_Validate_Page(settings, JPM_COMPRESS_MODE_JPM), JPM_OK);
    EXPECT_EQ(settings->layers[JPM_LAYER_BACKGROUND].factor, 100u);
    EXPECT_EQ(settings->layers[JPM_LAYER_FOREGROUND].factor, 100u);
    EXPECT_EQ(settings->layers[JPM_LAYER_THUMBNAIL].factor, 100u);
    EXPECT_EQ(settings->layers[JPM_LAYER_PREVIEW].factor, 99u);
    EXPECT_EQ(settings->layers[JPM_LAYER_MASK].factor, 1u);
    // Background, mask with foreground, and thumbnail make 3; the preview is on as well but is not
    // counted.
    EXPECT_EQ(settings->layout_objects, 3);
}

// Refusals of one output that the other takes; each row states both results.
struct OutputCase {
    const char *name;
    uint32_t color;
    int32_t id;
    uint32_t value;
    uint32_t thumbnail_factor;
    bool with_profile;
    int32_t jpm_code, pdf_code;
};

// The JPEG row of a Lab page carries a profile because without one PDF refuses the page colour,
// and JPM_ERR_JPEG_LAB would not be what is tested. The rows that set the sensitivity to 50 differ
// only in colour and profile, which decide their results.
const OutputCase kOutputCases[] = {
    {"JPEG thumbnail", JPM_COLOR_SRGB, JPM_COMPRESS_PROP_THUMBNAIL_COMPRESSION, JPM_CODER_JPEG, 8,
     false, JPM_ERR_UNSUPPORTED_CODER, JPM_OK},
    {"JPEG thumbnail switched off first", JPM_COLOR_SRGB, JPM_COMPRESS_PROP_THUMBNAIL_COMPRESSION,
     JPM_CODER_JPEG, 0, false, JPM_OK, JPM_OK},
    {"JPEG background of a Lab page", JPM_COLOR_LAB, JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION,
     JPM_CODER_JPEG, 0, true, JPM_ERR_UNSUPPORTED_CODER, JPM_ERR_JPEG_LAB},
    {"JPEG background of an sRGB page", JPM_COLOR_SRGB, JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION,
     JPM_CODER_JPEG, 0, false, JPM_ERR_UNSUPPORTED_CODER, JPM_OK},
    {"JPEG 2000 mask", JPM_COLOR_GREY, JPM_COMPRESS_PROP_MASK_COMPRESSION, JPM_CODER_JPEG2000, 0,
     false, JPM_OK, JPM_ERR_UNSUPPORTED_CODER},
    {"sYCC page", JPM_COLOR_SYCC, JPM_COMPRESS_PROP_SENSITIVITY, 50, 0, false, JPM_OK,
     JPM_ERR_PDF_COLOR},
    {"Lab page without a profile", JPM_COLOR_LAB, JPM_COMPRESS_PROP_SENSITIVITY, 50, 0, false,
     JPM_OK, JPM_ERR_PDF_COLOR},
    {"Lab page with a profile", JPM_COLOR_LAB, JPM_COMPRESS_PROP_SENSITIVITY, 50, 0, true, JPM_OK,
     JPM_OK},
    // A scaling box holds 16 bits: a factor past them cannot be written to JPM.
    {"background factor 70000", JPM_COLOR_SRGB, JPM_COMPRESS_PROP_BACKGROUND_FACTOR, 70000, 0,
     false, JPM_ERR_BAD_VALUE, JPM_OK},
    {"background factor 65535", JPM_COLOR_SRGB, JPM_COMPRESS_PROP_BACKGROUND_FACTOR, 65535, 0,
     false, JPM_OK, JPM_OK},
    {"switched-off layer's factor", JPM_COLOR_SRGB, JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION,
     JPM_CODER_NONE, 70000, false, JPM_ERR_BAD_VALUE, JPM_OK},
};

TEST_F(ValidationTest, WhatEachOutputRefuses) {
    static const uint8_t kProfileStandIn[4] = {1, 2, 3, 4};
    for (const OutputCase &c : kOutputCases) {
        for (uint32_t mode : {JPM_COMPRESS_MODE_JPM, JPM_COMPRESS_MODE_PDF}) {
            JPM_Compress_Settings *s = nullptr;
            ASSERT_EQ(JPM_Compress_Settings_Create(&s, context), JPM_OK);
            // Both sides must exceed 70000. With a smaller side of 60000, say, the factor would be
            // clamped to 60000, fit in 16 bits and no longer be refused for JPM.
            ASSERT_EQ(JPM_Compress_Settings_Set(s, JPM_COMPRESS_PROP_WIDTH, 80000), JPM_OK);
            ASSERT_EQ(JPM_Compress_Settings_Set(s, JPM_COMPRESS_PROP_HEIGHT, 90000), JPM_OK);
            ASSERT_EQ(JPM_Compress_Settings_Set(s, JPM_COMPRESS_PROP_COLOR, c.color), JPM_OK);
            ASSERT_EQ(JPM_Compress_Settings_Set(s, c.id, c.value), JPM_OK) << c.name;
            ASSERT_EQ(JPM_Compress_Settings_Set(s, JPM_COMPRESS_PROP_THUMBNAIL_FACTOR,
                                                c.thumbnail_factor),
                      JPM_OK);
            // The rule reads only whether a profile is held; a stand-in pointer is enough.
            if (c.with_profile) s->icc = const_cast<uint8_t *>(kProfileStandIn);
            int rc = JPM_Compress_Validate_Page(s, mode);
            EXPECT_EQ(rc, mode == JPM_COMPRESS_MODE_JPM ? c.jpm_code : c.pdf_code)
                << c.name << " mode " << mode;
            // The pointer refers to a static array the settings do not own, so it is taken back
            // before they are freed.
            s->icc = nullptr;
            EXPECT_EQ(JPM_Compress_Settings_Free(&s), JPM_OK);
        }
    }
}

TEST_F(ValidationTest, FileTypeFlagsFollowThePreview) {
    const struct {
        uint32_t color, factor, compression;
        uint8_t jpx, jp2;
    } cases[] = {
        {JPM_COLOR_SRGB, 4, JPM_CODER_JPEG2000, 1, 1},
        {JPM_COLOR_LAB, 4, JPM_CODER_JPEG2000, 1, 0},
        {JPM_COLOR_SRGB, 0, JPM_CODER_JPEG2000, 0, 0},  // no preview
        {JPM_COLOR_SRGB, 4, JPM_CODER_JPEG, 0, 0},
    };
    // The cases share one settings object, so each must set colour, factor and coder anew: the
    // case with factor 0 switches the preview off, and the next one has to name its coder again.
    for (const auto &c : cases) {
        Page(1000, 1000, c.color);
        Set(JPM_COMPRESS_PROP_PREVIEW_FACTOR, c.factor);
        Set(JPM_COMPRESS_PROP_PREVIEW_COMPRESSION, c.compression);
        // The result is ignored on purpose: a Lab page without a profile is refused in PDF mode,
        // yet its flags must already be set to 1 and 0.
        JPM_Compress_Validate_Page(settings, JPM_COMPRESS_MODE_PDF);
        EXPECT_EQ(settings->jpx_compatible, c.jpx) << c.color << " " << c.factor;
        EXPECT_EQ(settings->jp2_compatible, c.jp2) << c.color << " " << c.factor;
    }
}

TEST_F(ValidationTest, WrittenValuesPersistAfterARefusal) {
    Page(50, 60, JPM_COLOR_SRGB);
    Set(JPM_COMPRESS_PROP_BACKGROUND_FACTOR, 200);
    Set(JPM_COMPRESS_PROP_SEG_MODE, JPM_SEG_MODE_IMAGE);
    Set(JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, JPM_CODER_JPEG);
    // JPM refuses the JPEG background only after the derived values are written: the mode is
    // stored, the factor 200 is clamped to 50, image mode switches the mask off, and the
    // background alone makes one object.
    ASSERT_EQ(JPM_Compress_Validate_Page(settings, JPM_COMPRESS_MODE_JPM),
              JPM_ERR_UNSUPPORTED_CODER);
    EXPECT_EQ(settings->mode, JPM_COMPRESS_MODE_JPM);
    EXPECT_EQ(settings->layers[JPM_LAYER_BACKGROUND].factor, 50u);
    EXPECT_EQ(Coder(JPM_LAYER_MASK), uint32_t(JPM_CODER_NONE));
    EXPECT_EQ(settings->layers[JPM_LAYER_BACKGROUND].color, JPM_COLOR_SRGB);
    EXPECT_EQ(settings->layout_objects, 1);
    // The next page on the same settings still has the mask off until it is set again.
    Set(JPM_COMPRESS_PROP_SEG_MODE, JPM_SEG_MODE_AUTO);
    // The JPEG coder is also still in the settings and would have the next JPM page refused again.
    Set(JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, JPM_CODER_JPEG2000);
    ASSERT_EQ(JPM_Compress_Validate_Page(settings, JPM_COMPRESS_MODE_JPM), JPM_OK);
    EXPECT_EQ(Coder(JPM_LAYER_MASK), uint32_t(JPM_CODER_NONE));
    // Both coders are set again because a page without a mask loses its foreground too. Together
    // they form the second object beside the background.
    Set(JPM_COMPRESS_PROP_MASK_COMPRESSION, JPM_CODER_MMR);
    Set(JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION, JPM_CODER_JPEG2000);
    ASSERT_EQ(JPM_Compress_Validate_Page(settings, JPM_COMPRESS_MODE_JPM), JPM_OK);
    EXPECT_EQ(settings->layout_objects, 2);
}

}  // namespace
