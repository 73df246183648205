// ICC input profiles to sRGB: LittleCMS as the oracle for grey and RGB profiles it writes, and
// crafted profiles for each refusal.
#include "render/icc_transform.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "jpm_codes.h"
#include "render/renderer_services.h"
#include "sdk/core/big_endian.h"
#include "sdk/core/pixel_convert.h"
#include "support/tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The caller keeps ownership of the profile and closes it afterwards. Marking it as an input
// profile matters because a display-class one makes the converter print a note to stdout.
Bytes SaveProfile(cmsHPROFILE profile) {
    cmsSetDeviceClass(profile, cmsSigInputClass);
    cmsSetProfileVersion(profile, 2.1);  // v2 keeps simple gammas as 'curv'
    cmsUInt32Number size = 0;
    // With a null buffer LittleCMS only reports the size needed; the second call fills a buffer of
    // exactly that size.
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    Bytes bytes(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
    return bytes;
}

// Tone curves the oracle profiles use: a gamma (one 'curv' entry) and a sampled table.
cmsToneCurve *MakeCurve(int which) {
    if (which == 0) return cmsBuildGamma(nullptr, 1.8);
    std::vector<cmsUInt16Number> table(1024);
    for (size_t i = 0; i < table.size(); ++i) {
        const double x = double(i) / double(table.size() - 1);
        // The curve rises strictly from 0 to full scale. The last entry has x = 1, giving 65535.5,
        // which the cast truncates to 65535, so adding 0.5 for rounding cannot overflow.
        table[i] = cmsUInt16Number(65535.0 * (0.1 * x + 0.9 * x * x * x) + 0.5);
    }
    // LittleCMS copies the entries, so the local table may go out of scope on return.
    return cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
}

// D50 is the white of the profile connection space, so the tone curve is all that shapes the
// result. Save before closing: the bytes are read out of the open profile.
Bytes MakeGreyProfile(int curve_kind) {
    cmsToneCurve *curve = MakeCurve(curve_kind);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    Bytes bytes = SaveProfile(profile);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

// These are the sRGB primaries with a white near D65, so the profile differs from sRGB mainly in
// its tone curve. LittleCMS adapts the colorants to D50 when it builds the profile.
Bytes MakeRgbProfile(int curve_kind) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve *curve = MakeCurve(curve_kind);
    // One curve serves all three channels, which is why it is freed once below.
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    Bytes bytes = SaveProfile(profile);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

// The oracle's sRGB pixels of the given input pixels (channels 1 or 3).
Bytes OracleToSrgb(const Bytes &profile_bytes, const Bytes &input, int channels) {
    cmsHPROFILE in =
        cmsOpenProfileFromMem(profile_bytes.data(), cmsUInt32Number(profile_bytes.size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    // Output is RGB even for grey input, so the result for grey pixel i starts at byte 3 * i.
    // Turning optimisation off keeps LittleCMS from replacing the pipeline with precomputed
    // approximations, which would blur the reference.
    cmsHTRANSFORM t =
        cmsCreateTransform(in, channels == 1 ? TYPE_GRAY_8 : TYPE_RGB_8, out, TYPE_RGB_8,
                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    // ASSERT macros need a function returning void, so the helpers that return bytes use EXPECT.
    EXPECT_NE(t, nullptr);
    const size_t pixels = input.size() / size_t(channels);
    Bytes result(pixels * 3);
    cmsDoTransform(t, input.data(), result.data(), cmsUInt32Number(pixels));
    cmsDeleteTransform(t);
    cmsCloseProfile(out);
    cmsCloseProfile(in);
    return result;
}

TEST(IccTransform, GreyEqualsLittleCms) {
    for (int curve_kind : {0, 1}) {
        Bytes profile = MakeGreyProfile(curve_kind);
        Bytes input(256);
        for (int i = 0; i < 256; ++i) input[size_t(i)] = uint8_t(i);
        const Bytes expected = OracleToSrgb(profile, input, 1);
        JPM_ICC_Transform t = {};
        // The last argument is the number of pixels a later apply call may convert; here one row
        // holds every grey level once.
        ASSERT_EQ(JPM_ICC_Create_Gray_Transform(&t, profile.data(), uint32_t(profile.size()), 256),
                  0);
        Bytes output(256);
        ASSERT_EQ(JPM_ICC_Apply_Gray_Transform(&t, input.data(), output.data(), 256), 0);
        for (int i = 0; i < 256; ++i) {
            // The oracle evaluates sampled curves in 16-bit fixed point, which moves a value
            // lying on a rounding boundary by one; gammas match exactly.
            const int tolerance = curve_kind == 0 ? 0 : 1;
            // The oracle's three channels are compared through red alone, at 3 * i, while the
            // converter writes one byte per pixel.
            EXPECT_LE(std::abs(int(output[size_t(i)]) - int(expected[size_t(3 * i)])), tolerance)
                << "curve " << curve_kind << " at " << i;
        }
        JPM_ICC_Destroy_Gray_Transform(&t);
        // A grey profile has no colorants: the RGB kind refuses it.
        EXPECT_EQ(JPM_ICC_Create_RGB_Transform(&t, profile.data(), uint32_t(profile.size()), 1),
                  JPM_ICC_NO_TRANSFORM);
    }
}

TEST(IccTransform, RgbWithinTwoOfLittleCms) {
    constexpr int kStep = 3;  // every third level of each channel: 86^3 colours
    for (int curve_kind : {0, 1}) {
        Bytes profile = MakeRgbProfile(curve_kind);
        Bytes input;
        // 255 is 85 * 3, so the lattice includes both ends of each channel.
        for (int r = 0; r < 256; r += kStep)
            for (int g = 0; g < 256; g += kStep)
                for (int b = 0; b < 256; b += kStep) {
                    input.insert(input.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
                }
        // The expected values come from the untouched input, because the conversion below
        // overwrites its own buffer.
        const Bytes expected = OracleToSrgb(profile, input, 3);
        const auto pixels = uint32_t(input.size() / 3);
        JPM_ICC_Transform t = {};
        ASSERT_EQ(
            JPM_ICC_Create_RGB_Transform(&t, profile.data(), uint32_t(profile.size()), pixels), 0);
        Bytes output = input;  // in place, as the pixel functions call it
        // The three channels are passed as separate pointers into one interleaved buffer, each one
        // byte after the last, with the same pointers for source and destination.
        ASSERT_EQ(JPM_ICC_Apply_RGB_Transform(&t, output.data(), output.data() + 1,
                                              output.data() + 2, output.data(), output.data() + 1,
                                              output.data() + 2, pixels),
                  0);
        // Tracking the largest difference gives one failure message per curve instead of up to 1.9
        // million.
        int worst = 0;
        for (size_t i = 0; i < output.size(); ++i) {
            worst = std::max(worst, std::abs(int(output[i]) - int(expected[i])));
        }
        EXPECT_LE(worst, 2) << "curve " << curve_kind;
        // One pixel more than the transform was created for must be refused. The buffer holds no
        // such pixel, so the refusal has to come before any conversion.
        EXPECT_EQ(JPM_ICC_Apply_RGB_Transform(&t, output.data(), output.data() + 1,
                                              output.data() + 2, output.data(), output.data() + 1,
                                              output.data() + 2, pixels + 1),
                  JPM_ICC_NO_TRANSFORM);
        JPM_ICC_Destroy_RGB_Transform(&t);
    }
}

// A hand-made profile: header fields, then tags laid out one after another.
struct Tag {
    // Craft copies exactly four bytes of this, so it must be at least four characters long.
    std::string signature;
    // The tag's whole body, starting with its own type signature and four reserved zero bytes.
    Bytes data;
};

// Copies four characters without a terminator; shorter names need their padding space, as in "XYZ
// ".
Bytes Sig(const char *s) {
    return Bytes(s, s + 4);
}

// Builds a curve tag: type at 0, zeros at 4, entry count at 8, then big-endian 16-bit entries from
// 12. One entry makes 14 bytes. Passing another type changes only the signature, not this layout.
Bytes Curve(std::vector<uint16_t> entries, const char *type = "curv") {
    Bytes b = Sig(type);
    b.resize(12);
    JPM_BE_Put32(b.data() + 8, uint32_t(entries.size()));
    for (uint16_t e : entries) {
        b.push_back(uint8_t(e >> 8));
        b.push_back(uint8_t(e));
    }
    return b;
}

Bytes Xyz(double x, double y, double z) {
    Bytes b = Sig("XYZ ");
    b.resize(20);
    const double v[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) JPM_BE_Put32(b.data() + 8 + 4 * i, uint32_t(int32_t(v[i] * 65536)));
    return b;
}

// Lays out a 128-byte header, the tag count, 12 bytes per table entry, then the tag bodies without
// padding. With a single 14-byte curve the table ends at 144 and the profile at 158. Header fields
// not set here stay zero.
Bytes Craft(const std::vector<Tag> &tags, const char *device_class = "scnr",
            const char *connection = "XYZ ") {
    Bytes p(132 + 12 * tags.size());
    std::memcpy(p.data() + 12, device_class, 4);
    // The number of tags picks the colour space: exactly one makes a grey profile, and any other
    // number an RGB one, even when a required tag is left out.
    std::memcpy(p.data() + 16, tags.size() == 1 ? "GRAY" : "RGB ", 4);
    std::memcpy(p.data() + 20, connection, 4);
    std::memcpy(p.data() + 36, "acsp", 4);
    JPM_BE_Put32(p.data() + 128, uint32_t(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
        // Taken afresh for each tag, since the insert below may move the buffer.
        uint8_t *entry = p.data() + 132 + 12 * i;
        std::memcpy(entry, tags[i].signature.data(), 4);
        // The body is appended at the current end, so the size before the insert is its offset.
        JPM_BE_Put32(entry + 4, uint32_t(p.size()));
        JPM_BE_Put32(entry + 8, uint32_t(tags[i].data.size()));
        p.insert(p.end(), tags[i].data.begin(), tags[i].data.end());
    }
    // The total size is known only after the last body has been added.
    JPM_BE_Put32(p.data(), uint32_t(p.size()));
    return p;
}

// The colorants add up to about (0.964, 1.0, 0.825), the D50 white, so full RGB input maps to
// white. Tests change tags by position: 0 is rXYZ, 1 is gXYZ and 5 is bTRC.
std::vector<Tag> RgbTags(Bytes curve) {
    return {{"rXYZ", Xyz(0.4361, 0.2225, 0.0139)},
            {"gXYZ", Xyz(0.3851, 0.7169, 0.0971)},
            {"bXYZ", Xyz(0.1431, 0.0606, 0.7141)},
            {"rTRC", curve},
            {"gTRC", curve},
            {"bTRC", curve}};
}

constexpr uint16_t kGammaOne = 256;  // 1.0 as an unsigned 8.8 number

// Returns the converter's output for all 256 grey levels, or an empty vector if the profile is
// refused. The profile is taken by value, so create works on a private copy.
Bytes GreyMap(Bytes profile) {
    JPM_ICC_Transform t = {};
    Bytes out(256);
    if (JPM_ICC_Create_Gray_Transform(&t, profile.data(), uint32_t(profile.size()), 256) != 0) {
        return {};
    }
    Bytes in(256);
    for (int i = 0; i < 256; ++i) in[size_t(i)] = uint8_t(i);
    EXPECT_EQ(JPM_ICC_Apply_Gray_Transform(&t, in.data(), out.data(), 256), 0);
    JPM_ICC_Destroy_Gray_Transform(&t);
    return out;
}

TEST(IccTransform, GreyCurveForms) {
    const Bytes gamma = GreyMap(Craft({{"kTRC", Curve({kGammaOne})}}));
    // A refused profile gives an empty vector, which must not be indexed below.
    ASSERT_EQ(gamma.size(), 256u);
    EXPECT_EQ(gamma[0], 0);
    // Gamma 1.0 leaves only the sRGB encoding: 1/255 = 0.0039 becomes 1.055 * 0.0039^(1/2.4) -
    // 0.055 = 0.0498, and times 255 that is 12.7, rounded to 13.
    EXPECT_EQ(gamma[1], 13);
    EXPECT_EQ(gamma[255], 255);
    // No entries is the identity curve, the same as gamma 1.0.
    EXPECT_EQ(GreyMap(Craft({{"kTRC", Curve({})}})), gamma);
    // Parsing leaves the bytes as they are: the same profile gives the same table twice.
    Bytes twice = Craft({{"kTRC", Curve({0, 30000, 65535})}});
    EXPECT_EQ(GreyMap(twice), GreyMap(twice));
}

TEST(IccTransform, DisplayProfileWritesNoteAndConverts) {
    // Capture has to start before GreyMap, because the note is written during the conversion.
    testing::internal::CaptureStdout();
    const Bytes map = GreyMap(Craft({{"kTRC", Curve({kGammaOne})}}, "mntr"));
    const std::string note = testing::internal::GetCapturedStdout();
    EXPECT_EQ(map.size(), 256u);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(note.rfind("NOTE!! Technically, this profile is a Display profile, not an\n", 0), 0u);
    // 30 is the length of the expected ending with its two newlines; the two must change together.
    EXPECT_EQ(note.substr(note.size() - 30), "and proceed with processing.\n\n");
}

TEST(IccTransform, MatrixResultsClampToTheOutputRange) {
    // Colorants far outside the gamut push red above the top and green below the bottom.
    std::vector<Tag> tags = RgbTags(Curve({kGammaOne}));
    // Full red now means XYZ (2, 0, 0), which is roughly 6.3 red, -2.0 green and 0.14 blue in
    // linear sRGB. Blue stays inside the range, so only red and green are checked.
    tags[0].data = Xyz(2.0, 0.0, 0.0);
    Bytes p = Craft(tags);
    JPM_ICC_Transform t = {};
    ASSERT_EQ(JPM_ICC_Create_RGB_Transform(&t, p.data(), uint32_t(p.size()), 1), 0);
    uint8_t px[3] = {255, 0, 0};
    ASSERT_EQ(JPM_ICC_Apply_RGB_Transform(&t, px, px + 1, px + 2, px, px + 1, px + 2, 1), 0);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    JPM_ICC_Destroy_RGB_Transform(&t);
}

// Keeps the first n bytes; the size field in the header still states the full length.
Bytes Truncated(Bytes p, size_t n) {
    p.resize(n);
    return p;
}

TEST(IccTransform, RefusedProfiles) {
    const Bytes good_curve = Curve({kGammaOne});
    Bytes bad_signature = Craft({{"kTRC", good_curve}});
    // Byte 36 is the first letter of the 'acsp' file signature.
    bad_signature[36] = 'x';
    std::vector<Tag> no_blue = RgbTags(good_curve);
    // RgbTags puts bTRC last, so this removes exactly that tag.
    no_blue.pop_back();
    std::vector<Tag> para_blue = RgbTags(good_curve);
    para_blue[5].data = Curve({kGammaOne, 0}, "para");
    std::vector<Tag> short_xyz = RgbTags(good_curve);
    // 16 bytes hold the type, the reserved bytes, X and Y, but not Z.
    short_xyz[1].data.resize(16);
    Bytes count_past_tag = Curve({kGammaOne});
    // Three entries would need 12 + 6 = 18 bytes, but the tag has 14.
    JPM_BE_Put32(count_past_tag.data() + 8, 3);
    Bytes offset_past_end = Craft({{"kTRC", good_curve}});
    // Byte 136 is the offset field of the first table entry: the table starts at 132 and the
    // signature takes four bytes.
    JPM_BE_Put32(offset_past_end.data() + 136, 0xFFFFFFF0u);
    Bytes huge_tag_count = Craft({{"kTRC", good_curve}});
    // The table size must not be worked out in 32 bits: 0x7FFFFFFF * 12 + 132 would wrap to 120
    // and seem to fit in this 158-byte profile.
    JPM_BE_Put32(huge_tag_count.data() + 128, 0x7FFFFFFFu);
    struct Case {
        const char *name;
        Bytes profile;
        // Selects the create function, so each case goes to the one that matches its colour space.
        bool rgb;
    } cases[] = {
        {"file signature", bad_signature, false},
        {"printer class", Craft({{"kTRC", good_curve}}, "prtr"), false},
        {"Lab connection space", Craft({{"kTRC", good_curve}}, "scnr", "Lab "), false},
        {"grey without kTRC", Craft({{"rTRC", good_curve}}), false},
        {"RGB without bTRC", Craft(no_blue), true},
        {"parametric curve", Craft(para_blue), true},
        {"XYZ tag of 16 bytes", Craft(short_xyz), true},
        {"curve count past its tag", Craft({{"kTRC", count_past_tag}}), false},
        {"tag offset past the end", offset_past_end, false},
        {"tag table past the end", huge_tag_count, false},
        {"header only", Truncated(Craft({{"kTRC", good_curve}}), 130), false},
    };
    for (Case &c : cases) {
        JPM_ICC_Transform t = {};
        const auto n = uint32_t(c.profile.size());
        const int result = c.rgb ? JPM_ICC_Create_RGB_Transform(&t, c.profile.data(), n, 4)
                                 : JPM_ICC_Create_Gray_Transform(&t, c.profile.data(), n, 4);
        EXPECT_EQ(result, JPM_ICC_NO_TRANSFORM) << c.name;
        // A refused create leaves no state behind, so the loop has nothing to destroy.
        EXPECT_EQ(t.state, nullptr) << c.name;
    }
}

// The number of allocations that still succeed before one fails.
int g_fail_next = 0;
void *FailingAlloc(size_t size) {
    // The counter drops on each call: starting at 0, the first call returns null and later ones
    // succeed, since the counter has gone negative.
    return g_fail_next-- == 0 ? nullptr : std::malloc(size);
}

TEST(IccTransform, AllocationFailureLeavesNothing) {
    Bytes grey = Craft({{"kTRC", Curve({kGammaOne})}});
    Bytes rgb = Craft(RgbTags(Curve({kGammaOne})));
    JPM_ICC_Transform t = {};
    t.table_alloc = FailingAlloc;
    t.table_free = std::free;
    g_fail_next = 0;
    EXPECT_EQ(JPM_ICC_Create_Gray_Transform(&t, grey.data(), uint32_t(grey.size()), 1),
              JPM_ICC_NO_TRANSFORM);
    EXPECT_EQ(t.state, nullptr);
    // The previous call has moved the counter below zero, so it must be set again for another
    // failure.
    g_fail_next = 0;
    EXPECT_EQ(JPM_ICC_Create_RGB_Transform(&t, rgb.data(), uint32_t(rgb.size()), 1),
              JPM_ICC_NO_TRANSFORM);
    EXPECT_EQ(t.state, nullptr);
    // Null hooks are what the other tests use, so the same struct goes back to the default
    // allocation and must still work after two failures.
    t.table_alloc = nullptr;
    t.table_free = nullptr;
    ASSERT_EQ(JPM_ICC_Create_RGB_Transform(&t, rgb.data(), uint32_t(rgb.size()), 1), 0);
    JPM_ICC_Destroy_RGB_Transform(&t);
    EXPECT_EQ(t.state, nullptr);
}

// Through the renderer's services the pixel functions convert ICC rows in place: RGB rows as
// the transform does, grey rows through the grey transform and then expanded for RGB output.
TEST(IccTransform, PixelFunctionsUseTheInstalledTransforms) {
    // The services are shared by the whole process; a copy is kept so that the end of the test can
    // put them back.
    const JPM_Render_Services saved = *JPM_Render_Get_Services();
    JPM_Render_Set_Services(JPM_Render_Renderer_Services());
    Bytes rgb_profile = MakeRgbProfile(0);
    Bytes row = {10, 200, 30, 255, 255, 255, 0, 0, 0, 128, 64, 32};
    Bytes expected = OracleToSrgb(rgb_profile, row, 3);
    Bytes copy = rgb_profile;
    ASSERT_EQ(JPM_Pixel_Convert_Rows(JPM_COLOR_ICC, 3, JPM_COLOR_SRGB, 3, row.data(), 4, 1, 4,
                                     copy.data(), uint32_t(copy.size())),
              0);
    for (size_t i = 0; i < row.size(); ++i) EXPECT_LE(std::abs(int(row[i]) - int(expected[i])), 2);
    Bytes grey_profile = MakeGreyProfile(0);
    // Four grey samples at the front of a 12-byte buffer, which leaves room for them to grow in
    // place to four RGB pixels.
    Bytes grey = {0, 40, 128, 255, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes grey_in(grey.begin(), grey.begin() + 4);
    expected = OracleToSrgb(grey_profile, grey_in, 1);
    ASSERT_EQ(JPM_Pixel_Convert_Rows(JPM_COLOR_ICC, 1, JPM_COLOR_SRGB, 3, grey.data(), 4, 1, 4,
                                     grey_profile.data(), uint32_t(grey_profile.size())),
              0);
    // Exact equality holds because this profile uses the plain gamma, for which the grey
    // conversion has no tolerance.
    EXPECT_EQ(grey, expected);
    JPM_Render_Set_Services(&saved);
}

}  // namespace

namespace {

// Where Debian's icc-profiles-free puts its profiles.
constexpr char kFreeProfiles[] = "/usr/share/color/icc";
constexpr size_t kClassAt = 12, kSpaceAt = 16, kConnectionAt = 20;
constexpr size_t kTagCountAt = 128, kTagTableAt = 132, kTagEntry = 12;
constexpr int kRgbTolerance = 2;

// Reads a four-character signature, or gives "" when it would run past the end, so a bad offset
// looks the same as a missing tag.
std::string Four(const Bytes &b, size_t at) {
    return at + 4 <= b.size() ? std::string(b.begin() + long(at), b.begin() + long(at) + 4) : "";
}

// Why the restricted-profile rules refuse a profile, read independently of the converter: its
// colour space, connection space, and the tags (and their types) the kind needs. "" when the
// rules accept it.
std::string Refusal(const Bytes &p) {
    const std::string space = Four(p, kSpaceAt);
    if (space != "GRAY" && space != "RGB ") return "colour space '" + space + "'";
    if (Four(p, kConnectionAt) != "XYZ ")
        return "connection space '" + Four(p, kConnectionAt) + "'";
    // Read without a length check: the caller must pass more than 132 bytes.
    const uint32_t count = JPM_BE_Get32(p.data() + kTagCountAt);
    auto type_of = [&](const char *sig) -> std::string {
        // Bounded by both the stated count and the bytes present, so an oversized count ends at
        // the end of the data. The first entry with a matching signature wins.
        for (uint32_t i = 0; i < count && kTagTableAt + kTagEntry * (i + 1) <= p.size(); ++i) {
            const size_t entry = kTagTableAt + kTagEntry * i;
            // The entry's second field is the offset of the tag body, whose first four bytes name
            // its type.
            if (Four(p, entry) == sig) return Four(p, JPM_BE_Get32(p.data() + entry + 4));
        }
        return "";
    };
    const std::vector<std::pair<const char *, const char *>> needs =
        space == "GRAY" ? std::vector<std::pair<const char *, const char *>>{{"kTRC", "curv"}}
                        : std::vector<std::pair<const char *, const char *>>{
                              {"rXYZ", "XYZ "}, {"gXYZ", "XYZ "}, {"bXYZ", "XYZ "},
                              {"rTRC", "curv"}, {"gTRC", "curv"}, {"bTRC", "curv"}};
    for (const auto &[sig, type] : needs) {
        const std::string found = type_of(sig);
        if (found.empty()) return std::string("no '") + sig + "' tag";
        if (found != type) return std::string("'") + sig + "' of type '" + found + "'";
    }
    return "";
}

// RGB inputs for the oracle: a lattice of every third level of each channel (the full cube takes
// the oracle half a minute a profile), and every level of the grey axis and of each primary,
// where dark values meet the tone curves' steepest parts.
Bytes RgbInputs() {
    constexpr int kStep = 3;
    Bytes in;
    for (int r = 0; r < 256; r += kStep)
        for (int g = 0; g < 256; g += kStep)
            for (int b = 0; b < 256; b += kStep)
                in.insert(in.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    for (int v = 0; v < 256; ++v) {
        const auto u = uint8_t(v);
        // Four pixels for each level: grey, pure red, pure green and pure blue.
        in.insert(in.end(), {u, u, u, u, 0, 0, 0, u, 0, 0, 0, u});
    }
    return in;
}

// Every profile of the package, its class turned into 'scnr' in a copy: grey profiles equal the
// oracle over all 256 inputs, RGB ones lie within two of it; what the rules refuse is refused by
// the converter too and logged.
TEST(IccTransform, FreeProfilesAgainstLittleCms) {
    namespace fs = std::filesystem;
    if (!fs::is_directory(kFreeProfiles)) {
        if (sbtest::UnderCi()) FAIL() << "icc-profiles-free missing under CI";
        GTEST_SKIP() << "icc-profiles-free not installed";
    }
    std::vector<fs::path> paths;
    for (const auto &e : fs::directory_iterator(kFreeProfiles)) {
        std::string ext = e.path().extension().string();
        // tolower is undefined for negative values, which a plain char can hold, hence the cast.
        for (char &ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (ext == ".icc" || ext == ".icm") paths.push_back(e.path());
    }
    // Directory order is unspecified; sorting keeps the log the same from run to run.
    std::sort(paths.begin(), paths.end());
    int converted = 0;
    for (const fs::path &path : paths) {
        SCOPED_TRACE(path.filename().string());
        Bytes profile = sbtest::ReadFileBytes(path.string());
        // Makes the class overwrite and the count read in Refusal stay within the buffer.
        ASSERT_GT(profile.size(), kTagTableAt);
        // With the class set to input, a refusal has to come from the colour space, connection
        // space or tags, which are what Refusal examines.
        std::memcpy(profile.data() + kClassAt, "scnr", 4);
        const std::string why = Refusal(profile);
        const bool grey = Four(profile, kSpaceAt) == "GRAY";
        Bytes ours = profile;  // the converter swaps the bytes it reads in place
        JPM_ICC_Transform t = {};
        const uint32_t pixels = grey ? 256 : uint32_t(RgbInputs().size() / 3);
        const auto n = uint32_t(ours.size());
        const int created = grey ? JPM_ICC_Create_Gray_Transform(&t, ours.data(), n, pixels)
                                 : JPM_ICC_Create_RGB_Transform(&t, ours.data(), n, pixels);
        if (!why.empty()) {
            EXPECT_EQ(created, JPM_ICC_NO_TRANSFORM);
            std::printf("%s: skipped, %s\n", path.filename().c_str(), why.c_str());
            // Nothing to destroy here, as the refused create left no state.
            continue;
        }
        ASSERT_EQ(created, 0);
        ++converted;
        int worst = 0;
        if (grey) {
            Bytes in(256), out(256);
            for (int i = 0; i < 256; ++i) in[size_t(i)] = uint8_t(i);
            ASSERT_EQ(JPM_ICC_Apply_Gray_Transform(&t, in.data(), out.data(), 256), 0);
            const Bytes expected = OracleToSrgb(profile, in, 1);
            for (size_t i = 0; i < 256; ++i)
                worst = std::max(worst, std::abs(int(out[i]) - int(expected[3 * i])));
            EXPECT_EQ(worst, 0);
            JPM_ICC_Destroy_Gray_Transform(&t);
        } else {
            const Bytes in = RgbInputs();
            const Bytes expected = OracleToSrgb(profile, in, 3);
            Bytes out = in;
            uint8_t *px = out.data();
            ASSERT_EQ(JPM_ICC_Apply_RGB_Transform(&t, px, px + 1, px + 2, px, px + 1, px + 2,
                                                  uint32_t(out.size() / 3)),
                      0);
            for (size_t i = 0; i < out.size(); ++i)
                worst = std::max(worst, std::abs(int(out[i]) - int(expected[i])));
            EXPECT_LE(worst, kRgbTolerance);
            JPM_ICC_Destroy_RGB_Transform(&t);
        }
        std::printf("%s: largest difference from LittleCMS %d\n", path.filename().c_str(), worst);
    }
    // Without this the test would pass even if every profile had been skipped.
    EXPECT_GT(converted, 0);
}

}  // namespace
