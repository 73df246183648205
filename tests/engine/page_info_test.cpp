// Page selection and the capture resolution of each page.
#include "engine/page_info.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/korvane_cli.h"

namespace {

TEST(PageInfo, ResolutionForEveryUnit) {
    const struct {
        uint32_t stated;
        int32_t unit;
        uint32_t dpi;
        PageResolution expect;
    } cases[] = {
        // The default dpi in every unit: 300 dpi is 11811 per metre, 118 per centimetre.
        {0, kUnitMetre, 300, {11811, 1, 0}},
        {0, kUnitCentimetre, 300, {118, 1, 2}},
        {0, kUnitInch, 300, {300, 254, 4}},
        {0, kUnitNone, 300, {300, 254, 4}},
        // Without a unit a stated value means nothing: the default holds.
        {600, kUnitNone, 300, {300, 254, 4}},
        {2835, kUnitMetre, 300, {2835, 1, 0}},
        {118, kUnitCentimetre, 300, {118, 1, 2}},
        {1200, kUnitInch, 75, {1200, 254, 4}},
        // Numerators past 16 bits are divided by ten per step, the exponent raised to match.
        {65535, kUnitMetre, 300, {65535, 1, 0}},
        {65536, kUnitMetre, 300, {6553, 1, 1}},
        {7000000, kUnitMetre, 300, {7000, 1, 3}},
        {0xFFFFFFFFu, kUnitInch, 300, {42949, 254, 9}},
        // The largest default in per-metre terms still fits.
        {0, kUnitMetre, 1200, {47244, 1, 0}},
    };
    for (const auto &c : cases) {
        const PageResolution r = ResolutionFor(c.stated, c.unit, c.dpi);
        EXPECT_EQ(r.numerator, c.expect.numerator) << c.stated << " unit " << c.unit;
        EXPECT_EQ(r.denominator, c.expect.denominator) << c.stated << " unit " << c.unit;
        EXPECT_EQ(r.exponent, c.expect.exponent) << c.stated << " unit " << c.unit;
    }
}

struct OpenOptions {
    EngineOptions options;
    char message[kMessageSize] = "";
    explicit OpenOptions(const std::string &path) {
        EXPECT_EQ(InitOptions(&options), 0);
        EXPECT_EQ(OpenImageSource(options.image_source, path.c_str()), 0);
    }
    ~OpenOptions() { CloseImageSource(&options.image_source); }
};

// The project's sample: a 100 dpi colour page, then a 200 dpi bitonal one.
TEST(PageInfo, EachPageGetsItsOwnResolution) {
    OpenOptions o(std::string(SB_SOURCE_DIR) + "/samples/two-pages.tif");
    const struct {
        uint32_t page;
        uint16_t numerator;
    } pages[] = {{0, 100}, {1, 200}, {0, 100}};
    for (const auto &p : pages) {
        o.options.resolution = {1, 2, 3, 4, 5, 6};
        ASSERT_EQ(ReadPageInfo(&o.options, p.page, o.message), 0) << p.page;
        const JPM_Resolution &r = o.options.resolution;
        EXPECT_EQ(r.HR_N, p.numerator);
        EXPECT_EQ(r.VR_N, p.numerator);
        EXPECT_EQ(r.HR_D, 254);
        EXPECT_EQ(r.VR_D, 254);
        EXPECT_EQ(r.HR_E, 4);
        EXPECT_EQ(r.VR_E, 4);
    }
    EXPECT_STREQ(o.message, "");
}

TEST(PageInfo, APageThatCannotBeSelectedNamesItsNumber) {
    OpenOptions o(std::string(SB_SOURCE_DIR) + "/samples/two-pages.tif");
    o.options.resolution = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ReadPageInfo(&o.options, 2, o.message), kSrcErrRefused - kEngineSourceOffset);
    EXPECT_STREQ(o.message,
                 "\tCan not read page 3 from input image.\n"
                 "\tPage 3 is not in the file, which has 2 (code -10011).\n");
    // The record is left as it was: the page has no resolution.
    EXPECT_EQ(o.options.resolution.VR_N, 1);
}

}  // namespace
