// The signature, image header, colour specification, base colour and JP2 header boxes: their
// checks, the colr record and its write-back, depths, pixel types and base colours (ICC ones
// through fake transforms of the render services).
#include <gtest/gtest.h>

#include "jpm_fixture.h"
#include "sdk/core/render_services.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/image_header_boxes.h"
#include "sdk/jpm/object_boxes.h"

namespace sbtest {
namespace {

// The smallest ICC profile the parser takes: a header of the colour space and no tags.
std::vector<uint8_t> Profile(const char (&space)[5]) {
    // An ICC header takes 128 bytes and the tag count 4 more, so 132 zeroed bytes already say "no
    // tags". The big-endian size field in bytes 0 to 3 has to give the vector's length; 132 fits
    // in its last byte, so p[3] alone is set. Change both numbers together.
    std::vector<uint8_t> p(132, 0);
    p[3] = 132;
    // Each copy takes 4 characters and so leaves out the literal's terminating zero. The device
    // class goes to offset 12, the colour space to 16, the connection space to 20 and the file
    // signature to 36.
    std::copy_n("scnr", 4, p.begin() + 12);
    std::copy_n(space, 4, p.begin() + 16);
    std::copy_n("XYZ ", 4, p.begin() + 20);
    std::copy_n("acsp", 4, p.begin() + 36);
    return p;
}

// colr data with METH 2 and zero PREC and APPROX bytes. The profile starts at offset 3, so the
// whole comes to 135 bytes.
std::vector<uint8_t> IccColr(const char (&space)[5]) {
    std::vector<uint8_t> d = {2, 0, 0};
    Append(d, Profile(space));
    return d;
}

// Builds the 14 data bytes of an ihdr, height before width. In bpc the low seven bits hold the
// depth minus one and the top bit the sign: 7 is unsigned 8 bits, 0x87 signed 8 bits. The value
// 255 leaves the depths to the bpcc box.
std::vector<uint8_t> Ihdr(uint32_t h, uint32_t w, uint16_t nc, uint8_t bpc = 7) {
    std::vector<uint8_t> d;
    Put32(d, h);
    Put32(d, w);
    Put16(d, nc);
    d.insert(d.end(), {bpc, 7, 0, 0});
    return d;
}

TEST(Signature, CheckAndWrite) {
    struct Row {
        std::vector<uint8_t> data;
        int rc;
    };
    // The last row holds the right four bytes and one more, so the length has to match as well as
    // the contents.
    const Row rows[] = {
        {{0x0D, 0x0A, 0x87, 0x0A}, 0},
        {{0x0D, 0x0A, 0x87, 0x0B}, JPM_ERR_BAD_SIGNATURE},
        {{0x0D, 0x0A, 0x87, 0x0A, 0}, JPM_ERR_BAD_SIGNATURE},
    };
    for (const Row &row : rows) {
        JpmEnv env;
        JPM_Box *box = NewWith(env, "jP  ", row.data);
        EXPECT_EQ(JPM_Signature_Check(box, env.context, nullptr), row.rc);
        // Starts at -1 so that a getter that stored nothing would match neither expected value.
        // The flag has to be 1 after a passed check and 0 after a refused one.
        int parsed = -1;
        JPM_Box_Get_Parsed(box, &parsed);
        EXPECT_EQ(parsed, row.rc == 0);
        JPM_Box_Release(&box, env.context);
    }
    JpmEnv env;
    // The box starts without data, so the write has to supply the four bytes itself.
    JPM_Box *box = NewWith(env, "jP  ", {});
    ASSERT_EQ(JPM_Signature_Write(box, env.context, nullptr), 0);
    EXPECT_EQ(DataOf(env, box), (std::vector<uint8_t>{0x0D, 0x0A, 0x87, 0x0A}));
    JPM_Box_Release(&box, env.context);
}

TEST(Ihdr, CheckBoundsInOrder) {
    struct Row {
        const char *name;
        std::vector<uint8_t> data;
        int rc;
    };
    // Dropping the IPR byte leaves 13 bytes whose values are all valid, so the expected error is
    // the failed read and not JPM_ERR_BAD_IHDR.
    std::vector<uint8_t> short_box = Ihdr(1, 1, 1);
    short_box.pop_back();
    // The refused 14-byte rows break a single value each, so their error can have no other cause.
    const Row rows[] = {
        {"NC 16384", Ihdr(1, 1, 16384), 0},
        {"NC 16385", Ihdr(1, 1, 16385), JPM_ERR_BAD_IHDR},
        {"NC 0", Ihdr(1, 1, 0), JPM_ERR_BAD_IHDR},
        {"height 0", Ihdr(0, 1, 1), JPM_ERR_BAD_IHDR},
        {"width 0", Ihdr(1, 0, 1), JPM_ERR_BAD_IHDR},
        {"13 bytes", short_box, JPM_ERR_READ_FAILED},
    };
    for (const Row &row : rows) {
        JpmEnv env;
        JPM_Box *box = NewWith(env, "ihdr", row.data);
        EXPECT_EQ(JPM_Ihdr_Check(box, env.context, nullptr), row.rc) << row.name;
        JPM_Box_Release(&box, env.context);
    }
}

TEST(Colr, CheckTable) {
    struct Row {
        const char *name;
        std::vector<uint8_t> data;
        int rc;
    };
    // Enumerated(cs) is 7 bytes. Lab may carry 28 more, 35 in all, but not 36, and sRGB may not
    // carry them. The ICC row passes with two bytes that are no profile, because the check does
    // not parse it. The METH 3 row is a full 7 bytes with EnumCS 16, so its error comes from the
    // method.
    const Row rows[] = {
        {"sRGB", Enumerated(16), 0},
        {"Lab with parameters", Enumerated(14, 28), 0},
        {"Lab with one byte too many", Enumerated(14, 29), JPM_ERR_BAD_COLR},
        {"sRGB with parameters", Enumerated(16, 28), JPM_ERR_BAD_COLR},
        {"unlisted EnumCS", Enumerated(12), JPM_ERR_BAD_COLR},
        {"ICC of any length", {2, 0, 0, 1, 2}, 0},
        {"METH 3", {3, 0, 0, 0, 0, 0, 16}, JPM_ERR_BAD_COLR},
        {"two bytes", {1, 0}, JPM_ERR_BAD_COLR},
        {"one byte", {1}, JPM_ERR_BAD_COLR},
    };
    for (const Row &row : rows) {
        JpmEnv env;
        JPM_Box *box = NewWith(env, "colr", row.data);
        EXPECT_EQ(JPM_Colr_Check(box, env.context, nullptr), row.rc) << row.name;
        JPM_Box_Release(&box, env.context);
    }
}

TEST(Colr, NewRecordAndChannelCounts) {
    struct Row {
        const char *name;
        std::vector<uint8_t> data;
        int channels, color;
        uint8_t method;
        uint32_t enumcs;
    };
    // The first row shows the record of a box without data: method 0 and EnumCS 255, which count
    // as one grey channel. For ICC boxes the channel count follows the profile's colour space,
    // CMYK giving 4, while EnumCS reads 0.
    const Row rows[] = {
        {"never written", {}, 1, JPM_COLOR_GREY, 0, 255},
        {"YCbCr(2)", Enumerated(3), 3, JPM_COLOR_SYCC, 1, 3},
        {"sYCC", Enumerated(18), 3, JPM_COLOR_SYCC, 1, 18},
        {"Lab", Enumerated(14, 28), 3, JPM_COLOR_LAB, 1, 14},
        {"greyscale", Enumerated(17), 1, JPM_COLOR_GREY, 1, 17},
        {"bi-level", Enumerated(0), 1, JPM_COLOR_BITONAL, 1, 0},
        {"ICC RGB", IccColr("RGB "), 3, JPM_COLOR_ICC, 2, 0},
        {"ICC grey", IccColr("GRAY"), 1, JPM_COLOR_ICC, 2, 0},
        {"ICC CMYK", IccColr("CMYK"), 4, JPM_COLOR_ICC, 2, 0},
    };
    for (const Row &row : rows) {
        JpmEnv env;
        JPM_Box *box = NewWith(env, "colr", row.data);
        // The starting values -1 and 99 occur in no row, so a getter that returns 0 without
        // storing a result fails the comparison.
        int channels = -1, color = -1;
        uint8_t method = 99;
        uint32_t enumcs = 99;
        // an ICC box built in memory: its profile length follows the data written into it
        ASSERT_EQ(JPM_Colr_Get_Channel_Count(box, env.context, nullptr, &channels), 0) << row.name;
        EXPECT_EQ(channels, row.channels) << row.name;
        ASSERT_EQ(JPM_Colr_Get_Color(box, env.context, nullptr, &color), 0);
        EXPECT_EQ(color, row.color) << row.name;
        ASSERT_EQ(JPM_Colr_Get_Method(box, env.context, nullptr, &method), 0);
        EXPECT_EQ(method, row.method) << row.name;
        ASSERT_EQ(JPM_Colr_Get_EnumCS(box, env.context, nullptr, &enumcs), 0);
        EXPECT_EQ(enumcs, row.enumcs) << row.name;
        JPM_Box_Release(&box, env.context);
    }
    // A profile that is not one is the parser's error.
    JpmEnv env;
    // JPM_Colr_Check accepts such a box, as the ICC row of CheckTable shows. The error appears
    // once the channel count needs the profile, and the output then keeps its -1.
    JPM_Box *box = NewWith(env, "colr", {2, 0, 0, 1, 2, 3});
    int channels = -1;
    EXPECT_EQ(JPM_Colr_Get_Channel_Count(box, env.context, nullptr, &channels),
              JPM_ERR_BAD_ICC_PROFILE);
    EXPECT_EQ(channels, -1);
    JPM_Box_Release(&box, env.context);
}

TEST(Colr, IccBoxBuiltInMemoryReportsItsProfile) {
    JpmEnv env;
    // as the page compressor builds it: the record set first, the profile written afterwards
    JPM_Box *box = NewWith(env, "colr", {});
    ASSERT_EQ(JPM_Colr_Set_Method(box, env.context, nullptr, JPM_COLR_ICC), 0);
    const std::vector<uint8_t> profile = Profile("RGB ");
    uint32_t n = 0, length = 0;
    // Offset 3 leaves room for the METH, PREC and APPROX bytes, which JPM_Colr_Write fills from
    // the record below.
    ASSERT_EQ(JPM_Box_Write_Data(box, env.context, nullptr, 3, uint32_t(profile.size()), &n,
                                 profile.data()),
              0);
    // The box now holds 3 + 132 = 135 bytes, and the length must be the 132 behind the first
    // three. A length fixed when the method was set, before there was data, would be wrong here.
    ASSERT_EQ(JPM_Colr_Get_Profile_Length(box, env.context, nullptr, &length), 0);
    EXPECT_EQ(length, profile.size());
    int channels = 0;
    ASSERT_EQ(JPM_Colr_Get_Channel_Count(box, env.context, nullptr, &channels), 0);
    EXPECT_EQ(channels, 3);
    ASSERT_EQ(JPM_Colr_Write(box, env.context, nullptr), 0);
    std::vector<uint8_t> want = {2, 0, 0};
    Append(want, profile);
    EXPECT_EQ(DataOf(env, box), want) << "the profile stays behind the three bytes";
    JPM_Box_Release(&box, env.context);
}

TEST(Colr, LabKeepsItsParametersUntilItsEnumCSChanges) {
    JpmEnv env;
    const std::vector<uint8_t> lab = Enumerated(14, 28);
    JPM_Box *box = NewWith(env, "colr", lab);
    JPM_Colr_Record *r = nullptr;
    // r is read again after the setter, so the test relies on the setter working on this same
    // record.
    ASSERT_EQ(JPM_Colr_Get_Contents(box, env.context, nullptr, &r), 0);
    ASSERT_EQ(JPM_Colr_Set_EnumCS(box, env.context, nullptr, 14), 0);
    EXPECT_EQ(r->changed, 0) << "an equal value changes nothing";
    // A changed precedence has to reach the box without losing the 28 parameter bytes: the result
    // stays 35 bytes long and differs from lab in byte 1 alone.
    ASSERT_EQ(JPM_Colr_Set_Precedence(box, env.context, nullptr, 2), 0);
    ASSERT_EQ(JPM_Colr_Write(box, env.context, nullptr), 0);
    std::vector<uint8_t> want = lab;
    want[1] = 2;
    EXPECT_EQ(DataOf(env, box), want);
    EXPECT_EQ(JPM_Colr_Check(box, env.context, nullptr), 0);
    // Going from 14 to 16 drops the parameters, and 35 bytes shrink to 7. Left in place they would
    // fail the check below, as the row "sRGB with parameters" shows. PREC keeps the 2 set before.
    ASSERT_EQ(JPM_Colr_Set_EnumCS(box, env.context, nullptr, 16), 0);
    ASSERT_EQ(JPM_Colr_Write(box, env.context, nullptr), 0);
    want = Enumerated(16);
    want[1] = 2;
    EXPECT_EQ(DataOf(env, box), want);
    EXPECT_EQ(JPM_Colr_Check(box, env.context, nullptr), 0);
    JPM_Box_Release(&box, env.context);
}

TEST(Jp2h, DepthsAndPixelTypes) {
    struct Row {
        const char *name;
        uint8_t bpc;
        std::vector<uint8_t> bpcc;  // empty: no bpcc box
        std::vector<uint8_t> colr;  // empty: no colr box
        std::vector<int> depths;    // of components 0 .. NC - 1 (NC 3)
        int depth_rc;               // for every component when not 0
        int pixel_type;
    };
    // A negative depth means signed samples: 0x87 gives -(7 + 1) = -8. With bpc 255 the bpcc bytes
    // decide, 0x0F giving 16. Greyscale becomes bitonal at depth 1 of either sign, also in the row
    // whose component 0 alone has 1 bit. Without bpcc the depths fail, yet the sRGB type is still
    // found. sYCC and ICC RGB count as sRGB, whereas ICC CMYK, an absent colr and METH 3 fall back
    // to grey.
    const Row rows[] = {
        {"signed 8 bits", 0x87, {}, Enumerated(16), {-8, -8, -8}, 0, JPM_COLOR_SRGB},
        {"per component",
         255,
         {0x00, 0x07, 0x0F},
         Enumerated(17),
         {1, 8, 16},
         0,
         JPM_COLOR_BITONAL},
        {"no bpcc", 255, {}, Enumerated(16), {}, JPM_ERR_READ_FAILED, JPM_COLOR_SRGB},
        {"greyscale of 8 bits", 7, {}, Enumerated(17), {8, 8, 8}, 0, JPM_COLOR_GREY},
        {"greyscale of signed 1 bit", 0x80, {}, Enumerated(17), {-1, -1, -1}, 0, JPM_COLOR_BITONAL},
        {"bi-level", 0, {}, Enumerated(0), {1, 1, 1}, 0, JPM_COLOR_BITONAL},
        {"Lab", 7, {}, Enumerated(14), {8, 8, 8}, 0, JPM_COLOR_LAB},
        {"sYCC", 7, {}, Enumerated(18), {8, 8, 8}, 0, JPM_COLOR_SRGB},
        {"ICC RGB", 7, {}, IccColr("RGB "), {8, 8, 8}, 0, JPM_COLOR_SRGB},
        {"ICC CMYK", 7, {}, IccColr("CMYK"), {8, 8, 8}, 0, JPM_COLOR_GREY},
        {"no colr", 7, {}, {}, {8, 8, 8}, 0, JPM_COLOR_GREY},
        {"METH 3", 7, {}, {3, 0, 0}, {8, 8, 8}, 0, JPM_COLOR_GREY},
    };
    for (const Row &row : rows) {
        JpmEnv env;
        JPM_Box *jp2h = NewWith(env, "jp2h", {});
        AddWith(env, jp2h, "ihdr", Ihdr(10, 20, 3, row.bpc));
        if (!row.bpcc.empty()) AddWith(env, jp2h, "bpcc", row.bpcc);
        if (!row.colr.empty()) AddWith(env, jp2h, "colr", row.colr);
        AddWith(env, jp2h, "ihdr", Ihdr(99, 99, 1));  // a second one is not indexed
        for (uint16_t c = 0; c < 3; ++c) {
            int depth = 0;
            EXPECT_EQ(JPM_Jp2h_Get_Bit_Depth(jp2h, env.context, nullptr, c, &depth), row.depth_rc)
                << row.name;
            // The row whose depth calls fail has an empty depths vector, so indexing it would read
            // out of bounds.
            if (row.depth_rc == 0) {
                EXPECT_EQ(depth, row.depths[c]) << row.name << " " << c;
            }
        }
        int depth = 0;
        // Index 3 is one past the last of three components. The "no bpcc" row expects this code
        // too, so the range test has to come before the lookup of bpcc.
        EXPECT_EQ(JPM_Jp2h_Get_Bit_Depth(jp2h, env.context, nullptr, 3, &depth), JPM_ERR_BAD_INDEX);
        int type = 0;
        ASSERT_EQ(JPM_Jp2h_Get_Pixel_Type(jp2h, env.context, nullptr, &type), 0) << row.name;
        EXPECT_EQ(type, row.pixel_type) << row.name;
        uint16_t nc = 0;
        ASSERT_EQ(JPM_Jp2h_Get_Component_Count(jp2h, env.context, nullptr, &nc), 0);
        EXPECT_EQ(nc, 3) << "the first ihdr counts";
        JPM_Box_Release(&jp2h, env.context);
    }
}

TEST(Jp2h, IndexFollowsInsertedChildren) {
    JpmEnv env;
    JPM_Box *jp2h = NewWith(env, "jp2h", {});
    // Starts as a non-null pointer, so the nullptr expected below must have been stored by the
    // getter. A missing colr is a success with a null result, not an error.
    JPM_Box *colr = jp2h;
    ASSERT_EQ(JPM_Jp2h_Get_Colr(jp2h, env.context, nullptr, &colr), 0);
    EXPECT_EQ(colr, nullptr);
    // The lookup above has already indexed the empty jp2h. Without a rebuild the next one would
    // still find nothing.
    JPM_Box *added = AddWith(env, jp2h, "colr", Enumerated(16));
    ASSERT_EQ(JPM_Jp2h_Get_Colr(jp2h, env.context, nullptr, &colr), 0);
    EXPECT_EQ(colr, added) << "the insertion marked the index for rebuilding";
    JPM_Box_Release(&jp2h, env.context);
}

// Without a 'res ' child every selector gives the defaults; with one, its records, and a selector
// other than capture or display is refused there.
TEST(Jp2h, ResolutionComesFromItsResBox) {
    JpmEnv env;
    JPM_Box *jp2h = NewWith(env, "jp2h", {});
    const JPM_Resolution defaults{0, 1, 0, 0, 1, 0};
    // Field by field: the record has padding bytes.
    auto is_default = [&](const JPM_Resolution &r) {
        return r.VR_N == defaults.VR_N && r.VR_D == defaults.VR_D && r.VR_E == defaults.VR_E &&
               r.HR_N == defaults.HR_N && r.HR_D == defaults.HR_D && r.HR_E == defaults.HR_E;
    };
    // The sevens differ from the defaults in every field, so is_default fails if the call leaves
    // one of them unwritten.
    JPM_Resolution got{7, 7, 7, 7, 7, 7};
    ASSERT_EQ(JPM_Jp2h_Get_Resolution(jp2h, env.context, nullptr, &got, 9), 0);
    EXPECT_TRUE(is_default(got));

    // 23622 / 2 equals 11811, so both directions describe the same resolution with different
    // fields, and mixing up the VR and HR values would still show.
    const JPM_Resolution capture{11811, 1, 0, 23622, 2, 0};
    ASSERT_EQ(JPM_Box_Add_Resolution(jp2h, env.context, nullptr, nullptr, 0, &capture, nullptr, 1),
              0);
    ASSERT_EQ(JPM_Jp2h_Get_Resolution(jp2h, env.context, nullptr, &got, JPM_RES_CAPTURE), 0);
    EXPECT_EQ(got.VR_N, 11811);
    EXPECT_EQ(got.HR_N, 23622);
    EXPECT_EQ(got.HR_D, 2);
    // got still holds the capture values here, so the defaults have to be written by this call.
    ASSERT_EQ(JPM_Jp2h_Get_Resolution(jp2h, env.context, nullptr, &got, JPM_RES_DISPLAY), 0);
    EXPECT_TRUE(is_default(got)) << "no display record stored";
    EXPECT_EQ(JPM_Jp2h_Get_Resolution(jp2h, env.context, nullptr, &got, 2),
              JPM_ERR_BAD_RESOLUTION_SELECTOR);
    JPM_Box_Release(&jp2h, env.context);
}

// Fake ICC transforms: grey inverts, RGB rotates the channels; "fail" makes applying fail.
struct FakeIcc {
    // The three statics are shared by all rows run in one process, so InOutputType sets them anew
    // before it uses the fakes.
    static inline bool fail = false;
    static inline int created = 0, destroyed = 0;
    // Serves both the grey and the RGB slot and leaves the profile unread. It succeeds even when
    // fail is set: the failure comes at the apply step, when there is already a transform to
    // destroy.
    static int Create(JPM_ICC_Transform *t, uint8_t *, uint32_t, uint32_t pixels) {
        t->pixel_count = pixels;
        ++created;
        return 0;
    }
    static int Grey(JPM_ICC_Transform *, const uint8_t *in, uint8_t *out, uint32_t count) {
        // Fills out before reporting the failure, so a caller that handed over its own output
        // buffer would show the damage: the failing row expects {1, 2, 3} unchanged. A value of 55
        // becomes 255 - 55 = 200.
        for (uint32_t i = 0; i < count; ++i) out[i] = uint8_t(255 - in[i]);
        return fail ? JPM_ICC_NO_TRANSFORM : 0;
    }
    static int Rgb(JPM_ICC_Transform *, const uint8_t *r, const uint8_t *g, const uint8_t *b,
                   uint8_t *out_r, uint8_t *out_g, uint8_t *out_b, uint32_t) {
        // Reads the inputs before writing, so the outputs may share their memory. One pixel is
        // converted whatever the count: (10, 20, 30) becomes (20, 30, 10).
        const uint8_t v[3] = {*r, *g, *b};
        *out_r = v[1];
        *out_g = v[2];
        *out_b = v[0];
        return fail ? JPM_ICC_NO_TRANSFORM : 0;
    }
    static int Destroy(JPM_ICC_Transform *) {
        ++destroyed;
        return 0;
    }
};

// rc and want are independent: several rows expect 0 together with an untouched colour, for
// conversions that leave the output alone without being errors.
struct BaseRow {
    const char *name;
    std::vector<uint8_t> colr;
    std::vector<uint8_t> bcvl;  // count, depth byte, values
    int output_type;
    int rc;
    std::vector<uint8_t> want;  // {1, 2, 3} marks an untouched output
};

class BaseColors : public ::testing::TestWithParam<BaseRow> {};

TEST_P(BaseColors, InOutputType) {
    const BaseRow &row = GetParam();
    JpmEnv env;
    JPM_Render_Services fake = {};
    fake.icc_create_gray = FakeIcc::Create;
    fake.icc_apply_gray = FakeIcc::Grey;
    fake.icc_destroy_gray = FakeIcc::Destroy;
    fake.icc_create_rgb = FakeIcc::Create;
    fake.icc_apply_rgb = FakeIcc::Rgb;
    fake.icc_destroy_rgb = FakeIcc::Destroy;
    JPM_Render_Set_Services(&fake);
    // The row's name switches the failure on. Renaming "ICC grey failing" without that word would
    // make its apply step succeed.
    FakeIcc::fail = std::string(row.name).find("failing") != std::string::npos;
    FakeIcc::created = FakeIcc::destroyed = 0;
    JPM_Box *bclr = NewWith(env, "bclr", {});
    AddWith(env, bclr, "colr", row.colr);
    AddWith(env, bclr, "bcvl", row.bcvl);
    uint8_t color[3] = {1, 2, 3};
    EXPECT_EQ(JPM_Bclr_Get_Base_Color(bclr, env.context, nullptr, row.output_type, color), row.rc);
    EXPECT_EQ(std::vector<uint8_t>(color, color + 3), row.want);
    // Must hold on the failing path too, where the transform has to be destroyed despite the
    // error. Rows that use no ICC transform compare 0 with 0.
    EXPECT_EQ(FakeIcc::created, FakeIcc::destroyed);
    // fake ends with this function, so the services must be reset before it returns. The checks
    // above are EXPECTs, which let a failed row run on to this line.
    JPM_Render_Set_Services(nullptr);
    JPM_Box_Release(&bclr, env.context);
}

// Has to equal the starting value of color in InOutputType.
const std::vector<uint8_t> kUntouched = {1, 2, 3};

// Bi-level 1 is black and 0 white. Enumerated grey asked for as grey or Lab sets byte 0 and zeroes
// the other two; as sRGB it repeats the value three times. Depths are brought to 8 bits: a 4-bit 0
// gives 15 and 15 gives 255, 0x1234 keeps its high byte 0x12, and a signed 0 moves to 128.
// Seventeen bits are refused. ICC RGB asked for as grey still returns its three converted
// channels.
INSTANTIATE_TEST_SUITE_P(
    Table, BaseColors,
    ::testing::Values(
        BaseRow{"sRGB", Enumerated(16), Bcvl(7, {255, 0, 0}), JPM_COLOR_SRGB, 0, {255, 0, 0}},
        BaseRow{"sRGB as grey", Enumerated(16), Bcvl(7, {255, 0, 0}), JPM_COLOR_GREY, 0,
                kUntouched},
        BaseRow{"sRGB as Lab", Enumerated(16), Bcvl(7, {255, 0, 0}), JPM_COLOR_LAB, 0, kUntouched},
        BaseRow{"bi-level 1", Enumerated(0), Bcvl(0, {1}), JPM_COLOR_SRGB, 0, {0, 0, 0}},
        BaseRow{"bi-level 1 as grey", Enumerated(0), Bcvl(0, {1}), JPM_COLOR_GREY, 0, {0, 0, 0}},
        BaseRow{"bi-level 0", Enumerated(0), Bcvl(0, {0}), JPM_COLOR_SRGB, 0, {255, 255, 255}},
        BaseRow{"bi-level 0 as grey", Enumerated(0), Bcvl(0, {0}), JPM_COLOR_GREY, 0, {255, 0, 0}},
        BaseRow{"grey of 4 bits", Enumerated(17), Bcvl(3, {0}), JPM_COLOR_GREY, 0, {15, 0, 0}},
        BaseRow{
            "grey of 4 bits as Lab", Enumerated(17), Bcvl(3, {15}), JPM_COLOR_LAB, 0, {255, 0, 0}},
        BaseRow{"grey of 16 bits",
                Enumerated(17),
                Bcvl(15, {0x1234}),
                JPM_COLOR_SRGB,
                0,
                {0x12, 0x12, 0x12}},
        BaseRow{"signed grey of 8 bits",
                Enumerated(17),
                Bcvl(0x87, {0}),
                JPM_COLOR_GREY,
                0,
                {128, 0, 0}},
        BaseRow{"grey of 17 bits", Enumerated(17), Bcvl(16, {0}), JPM_COLOR_GREY,
                JPM_ERR_BAD_PAGE_HEADER, kUntouched},
        BaseRow{
            "sYCC", Enumerated(18), Bcvl(7, {128, 128, 128}), JPM_COLOR_SRGB, 0, {128, 128, 128}},
        BaseRow{"four channels", IccColr("CMYK"), Bcvl(7, {1, 2, 3, 4}), JPM_COLOR_SRGB, 0,
                kUntouched},
        BaseRow{"ICC grey", IccColr("GRAY"), Bcvl(7, {55}), JPM_COLOR_SRGB, 0, {200, 200, 200}},
        BaseRow{"ICC RGB as grey",
                IccColr("RGB "),
                Bcvl(7, {10, 20, 30}),
                JPM_COLOR_GREY,
                0,
                {20, 30, 10}},
        BaseRow{"ICC grey failing", IccColr("GRAY"), Bcvl(7, {55}), JPM_COLOR_SRGB,
                JPM_ERR_INTERNAL, kUntouched}),
    [](const auto &p) {
        std::string s = p.param.name;
        // Test names may hold letters, digits and underscores, so "bi-level 1" becomes
        // "bi_level_1"; two row names must not become equal this way. The cast keeps a negative
        // char out of isalnum, where it would be undefined.
        for (char &ch : s)
            if (!isalnum(uint8_t(ch))) ch = '_';
        return s;
    });

TEST(Bclr, ChecksAndBuiltInTransformLeavesIccUnconverted) {
    struct Row {
        const char *name;
        bool colr, bcvl;
        std::vector<uint16_t> values;
        int rc;
    };
    // sRGB needs three values, so the last row's two are too few. For the row without bcvl the
    // values are not used.
    const Row rows[] = {
        {"complete", true, true, {1, 2, 3}, 0},
        {"no bcvl", true, false, {}, JPM_ERR_NO_BASE_COLOR_VALUE},
        {"no colr", false, true, {1}, JPM_ERR_NO_BASE_COLOR_SPACE},
        {"fewer values than channels", true, true, {1, 2}, JPM_ERR_BAD_PAGE_HEADER},
    };
    for (const Row &row : rows) {
        JpmEnv env;
        JPM_Box *bclr = NewWith(env, "bclr", {});
        // An empty bclr is accepted, although a box with one of its two children is refused below.
        EXPECT_EQ(JPM_Bclr_Index_Parse(bclr, env.context, nullptr), 0) << "under construction";
        // bcvl goes in before colr here and after it in InOutputType; both orders have to work.
        // The parse that follows must see these children even though the empty box was parsed
        // before.
        if (row.bcvl) AddWith(env, bclr, "bcvl", Bcvl(7, row.values));
        if (row.colr) AddWith(env, bclr, "colr", Enumerated(16));
        EXPECT_EQ(JPM_Bclr_Index_Parse(bclr, env.context, nullptr), row.rc) << row.name;
        JPM_Box_Release(&bclr, env.context);
    }
    // No fake services are set here, so the grey value 55 is repeated into three channels instead
    // of becoming 200.
    JpmEnv env;
    JPM_Box *bclr = NewWith(env, "bclr", {});
    AddWith(env, bclr, "colr", IccColr("GRAY"));
    AddWith(env, bclr, "bcvl", Bcvl(7, {55}));
    uint8_t color[3] = {0, 0, 0};
    ASSERT_EQ(JPM_Bclr_Get_Base_Color(bclr, env.context, nullptr, JPM_COLOR_SRGB, color), 0);
    EXPECT_EQ(std::vector<uint8_t>(color, color + 3), (std::vector<uint8_t>{55, 55, 55}));
    int type = 0;
    ASSERT_EQ(JPM_Bclr_Get_Pixel_Type(bclr, env.context, nullptr, &type), 0);
    EXPECT_EQ(type, JPM_COLOR_GREY);
    JPM_Box_Release(&bclr, env.context);
}

}  // namespace
}  // namespace sbtest
