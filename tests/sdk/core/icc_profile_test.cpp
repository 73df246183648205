// ICC profile parser of the SDK: one table of crafted profiles run through it and through the
// codec's own check, which must make the same decisions, and the real profiles of the shared
// test data.
#include "sdk/core/icc_profile.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "jp2/common/icc_check.h"
#include "jp2_codec.h"
#include "jpm_codes.h"
#include "support/tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores v big-endian, the byte order of ICC fields: 600 becomes 00 00 02 58. Nothing checks the
// bounds, so at + 4 must not pass the end of b.
void Put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Copies exactly four characters and no terminator, so shorter signatures are padded with spaces,
// as in "RGB ".
void PutTag(Bytes &b, size_t at, const char *sig) {
    std::memcpy(&b[at], sig, 4);
}

// A profile of `length` bytes (the size field says so) with class, colour space, connection
// space and tag signatures; tag entries point at the last 4 bytes.
Bytes Profile(const char *device_class, const char *space, const char *pcs,
              const std::vector<const char *> &tags, size_t length = 0) {
    // A 128-byte header, a 4-byte tag count, 12 bytes per tag entry and 4 bytes of shared tag
    // data: one tag makes 148 bytes.
    const size_t natural = 132 + 12 * tags.size() + 4;
    Bytes b(length ? length : natural, 0);
    Put32(b, 0, uint32_t(b.size()));
    PutTag(b, 12, device_class);
    PutTag(b, 16, space);
    PutTag(b, 20, pcs);
    PutTag(b, 36, "acsp");
    // A profile of 128 bytes ends with its header and has no room for a count.
    if (b.size() >= 132) Put32(b, 128, uint32_t(tags.size()));
    // An entry is written only if it fits whole. With one tag in 140 bytes the count says 1, but
    // the entry would end at 144, so the profile declares a tag it does not hold.
    for (size_t i = 0; i < tags.size() && 132 + 12 * i + 12 <= b.size(); ++i) {
        PutTag(b, 132 + 12 * i, tags[i]);
        // An entry is signature, offset and size. In a 148-byte profile each one points at offset
        // 144 with size 4.
        Put32(b, 136 + 12 * i, uint32_t(b.size() - 4));
        Put32(b, 140 + 12 * i, 4);
    }
    return b;
}

// Takes the profile by value, so a row can be derived from another profile without changing it.
Bytes With32(Bytes b, size_t at, uint32_t v) {
    Put32(b, at, v);
    return b;
}

const std::vector<const char *> kSix = {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
const std::vector<const char *> kFiveNoBlueCurve = {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC"};

// Aggregate order is return code, restricted flag, channel count; the table rows below rely on it.
struct Verdict {
    int rc, restricted, channels;
    bool operator==(const Verdict &) const = default;
};

// Lets a failed EXPECT_EQ print the three numbers instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Verdict &v) {
    return os << "{" << v.rc << ", " << v.restricted << ", " << v.channels << "}";
}

// A refusal sets both outputs to 0, so they must not keep the 77 they are preset to.
constexpr Verdict kBad = {JPM_ERR_BAD_ICC_PROFILE, 0, 0};

// Both parsers over an exactly sized copy, outputs preset to values they must overwrite; the
// header records must agree field by field, and the bytes must not change.
Verdict ParseBoth(const Bytes &profile, JPM_ICC_Header *out_header = nullptr) {
    // A heap block of exactly the profile's size lets a memory checker catch a read past the end,
    // which spare capacity in a vector could hide.
    auto *copy = new uint8_t[profile.size()];
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!profile.empty()) std::memcpy(copy, profile.data(), profile.size());
    Verdict v = {77, 77, 77};
    JPM_ICC_Header h;
    // The fill keeps a header field that the parser fails to set from passing as a plausible zero.
    std::memset(&h, 0x5A, sizeof h);
    v.rc = JPM_ICC_Parse_Profile(&h, copy, profile.size(), &v.restricted, &v.channels);

    JP2_ICC_Header codec;
    int32_t restricted = 77, channels = 77;
    const int32_t codec_rc =
        JP2_ICC_CheckHeader(&codec, copy, profile.size(), &restricted, &channels);
    // The two libraries have their own error codes, so only acceptance is compared here and each
    // code is checked by itself below.
    EXPECT_EQ(codec_rc == 0, v.rc == 0) << "the two checks disagree on acceptance";
    if (v.rc != 0) {
        EXPECT_EQ(v.rc, JPM_ERR_BAD_ICC_PROFILE);
        EXPECT_EQ(codec_rc, JP2_ERR_ICC_PROFILE);
    }
    EXPECT_EQ(restricted, v.restricted);
    EXPECT_EQ(channels, v.channels);
    // Header contents are compared only for an accepted profile; after a refusal nothing is
    // expected of them.
    if (v.rc == 0) {
        static_assert(sizeof(JPM_ICC_Header) == sizeof(JP2_ICC_Header));
        EXPECT_EQ(h.profile_size, codec.profile_size);
        EXPECT_EQ(h.device_class, codec.device_class);
        EXPECT_EQ(h.color_space, codec.color_space);
        EXPECT_EQ(h.connection_space, codec.connection_space);
        EXPECT_EQ(h.device_attributes, codec.device_attributes);
        EXPECT_EQ(0, std::memcmp(h.profile_id, codec.profile_id, 16));
    }
    EXPECT_TRUE(profile.empty() || std::memcmp(copy, profile.data(), profile.size()) == 0)
        << "profile was written";
    delete[] copy;
    // Handed out whatever the verdict, so a caller should look at the fields only after an rc of
    // 0.
    if (out_header) *out_header = h;
    return v;
}

TEST(IccProfile, CraftedProfilesAgreeWithTheCodecCheck) {
    const Bytes grey = Profile("scnr", "GRAY", "XYZ ", {"kTRC"});
    struct Row {
        const char *name;
        Bytes profile;
        Verdict expected;
    };
    // The restricted flag is 1 only in rows with class "scnr", connection space "XYZ " and either
    // grey with kTRC or three channels with all six matrix and curve tags, in whatever order. Such
    // candidates need a readable tag table: the 128-byte one is refused for lacking a count, while
    // a display profile of the same length passes. The size field may be smaller than the buffer
    // but not larger. An unrestricted profile is still accepted, with rc 0 and its channel count.
    const Row rows[] = {
        {"127 bytes", Bytes(grey.begin(), grey.begin() + 127), kBad},
        {"size field 600 in 500 bytes",
         With32(Profile("scnr", "GRAY", "XYZ ", {"kTRC"}, 500), 0, 600), kBad},
        {"size field 400 in 500 bytes",
         With32(Profile("scnr", "GRAY", "XYZ ", {"kTRC"}, 500), 0, 400),
         {0, 1, 1}},
        {"grey input with kTRC", grey, {0, 1, 1}},
        {"grey with Lab connection", Profile("scnr", "GRAY", "Lab ", {"kTRC"}), {0, 0, 1}},
        {"grey display profile", Profile("mntr", "GRAY", "XYZ ", {"kTRC"}), {0, 0, 1}},
        {"RGB input with six tags", Profile("scnr", "RGB ", "XYZ ", kSix), {0, 1, 3}},
        {"RGB without bTRC", Profile("scnr", "RGB ", "XYZ ", kFiveNoBlueCurve), {0, 0, 3}},
        {"RGB six tags among others",
         Profile("scnr", "RGB ", "XYZ ",
                 {"desc", "bTRC", "gXYZ", "wtpt", "rTRC", "bXYZ", "gTRC", "rXYZ"}),
         {0, 1, 3}},
        {"RGB display with six tags", Profile("mntr", "RGB ", "XYZ ", kSix), {0, 0, 3}},
        {"3CLR input with six tags", Profile("scnr", "3CLR", "XYZ ", kSix), {0, 1, 3}},
        {"CMYK", Profile("scnr", "CMYK", "XYZ ", kSix), {0, 0, 4}},
        {"2CLR", Profile("scnr", "2CLR", "XYZ ", {}), {0, 0, 2}},
        {"6CLR", Profile("prtr", "6CLR", "Lab ", {}), {0, 0, 6}},
        {"FCLR", Profile("prtr", "FCLR", "XYZ ", {}), {0, 0, 15}},
        {"unknown colour space", Profile("scnr", "RGBA", "XYZ ", kSix), kBad},
        {"connection space RGB", Profile("scnr", "GRAY", "RGB ", {"kTRC"}), kBad},
        {"file signature not acsp", With32(grey, 36, 0x61637370u + 1), kBad},
        {"140-byte candidate declaring one tag", Profile("scnr", "GRAY", "XYZ ", {"kTRC"}, 140),
         kBad},
        {"140-byte candidate declaring no tag",
         Profile("scnr", "GRAY", "XYZ ", {}, 140),
         {0, 0, 1}},
        {"candidate of 128 bytes", Profile("scnr", "GRAY", "XYZ ", {}, 128), kBad},
        {"display profile of 128 bytes", Profile("mntr", "GRAY", "XYZ ", {}, 128), {0, 0, 1}},
        // (length - 132) / 12 bounds the count: 12 x N would wrap to 8 in 32 bits.
        {"tag count whose table size wraps",
         With32(Profile("scnr", "GRAY", "XYZ ", {}, 144), 128, 0x15555556u), kBad},
        {"tag count 0xFFFFFFFF", With32(grey, 128, 0xFFFFFFFFu), kBad},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ParseBoth(r.profile), r.expected);
    }
}

TEST(IccProfile, NullArguments) {
    const Bytes grey = Profile("scnr", "GRAY", "XYZ ", {"kTRC"});
    int restricted = 5, channels = 5;
    // A null profile is refused even with a plausible length, and the outputs are cleared all the
    // same.
    EXPECT_EQ(JPM_ICC_Parse_Profile(nullptr, nullptr, 200, &restricted, &channels),
              JPM_ERR_BAD_ICC_PROFILE);
    EXPECT_EQ(restricted, 0);
    EXPECT_EQ(channels, 0);
    // Any output may be left out; the verdict stays the same.
    EXPECT_EQ(JPM_ICC_Parse_Profile(nullptr, grey.data(), grey.size(), nullptr, &channels), 0);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(JPM_ICC_Parse_Profile(nullptr, grey.data(), grey.size(), &restricted, nullptr), 0);
    EXPECT_EQ(restricted, 1);
}

// The profile of the first colr box of method 2 or 3 found by its type bytes in a JP2 file.
Bytes ColrProfile(const Bytes &file) {
    // Starts at 4 because the box length sits in the four bytes before the type. The bound covers
    // the type and the three bytes after it, of which the first is the method.
    for (size_t at = 4; at + 7 <= file.size(); ++at) {
        if (std::memcmp(&file[at], "colr", 4) != 0) continue;
        const uint32_t length = (uint32_t(file[at - 4]) << 24) | (uint32_t(file[at - 3]) << 16) |
                                (uint32_t(file[at - 2]) << 8) | file[at - 1];
        // 11 is the length field, the type and those three bytes. A smaller length would put the
        // end before the profile's start; this also passes over the special box lengths 0 and 1.
        if ((file[at + 4] != 2 && file[at + 4] != 3) || length < 11) continue;
        const size_t end = at - 4 + length;
        if (end > file.size()) break;
        // The length counts from the length field: with the type at 100 and a length of 511 the
        // box ends at 607, and the profile is the 500 bytes from 107.
        return Bytes(file.begin() + long(at) + 7, file.begin() + long(end));
    }
    return {};
}

TEST(IccProfile, RealProfiles) {
    SB_REQUIRE_TESTDATA();
    const struct {
        const char *file;
        Verdict expected;
    } rows[] = {
        {"j2k/files/relax.jp2", {0, 1, 3}},
        {"j2k/files/text_GBR.jp2", {0, 0, 3}},
        {"j2k/files/issue208.jp2", {0, 0, 4}},
        {"j2k/files/orb-blue10-lin-jp2.jp2", kBad},
        {"j2k/malformed/jpylyzer-bitwiser-icc-corrupted-tagcount-1911.jp2", {0, 0, 3}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.file);
        const Bytes profile = ColrProfile(sbtest::ReadFileBytes(sbtest::TestDataPath(r.file)));
        // Without this check a box that was not found would give an empty profile, and the row
        // that expects a refusal would pass for the wrong reason.
        ASSERT_FALSE(profile.empty());
        EXPECT_EQ(ParseBoth(profile), r.expected);
    }

    // The grey display profile of a TIFF's ICC tag; as an input profile it is restricted.
    const std::string path = sbtest::TestDataPath("pages/twelvemonkeys-scan-mono-iccgray.tif");
    // Turns off libtiff's warnings for the whole process, not just for this file.
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t count = 0;
    void *data = nullptr;
    Bytes profile;
    // The data belongs to the TIFF handle, so it is copied before TIFFClose.
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) == 1) {
        profile.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + count);
    }
    TIFFClose(tif);
    ASSERT_FALSE(profile.empty());
    JPM_ICC_Header h;
    EXPECT_EQ(ParseBoth(profile, &h), (Verdict{0, 0, 1}));
    EXPECT_EQ(h.device_class, JPM_ICC_Signature("mntr"));
    EXPECT_EQ(h.profile_size, profile.size());
    // Only the class at offset 12 changes, from "mntr" to "scnr", and that alone turns the
    // restricted flag from 0 to 1.
    PutTag(profile, 12, "scnr");
    EXPECT_EQ(ParseBoth(profile), (Verdict{0, 1, 1}));

    // The restricted profile cut short anywhere is refused by both.
    const Bytes relax =
        ColrProfile(sbtest::ReadFileBytes(sbtest::TestDataPath("j2k/files/relax.jp2")));
    // Starts with the empty profile and stays below the full length, so each piece is a true
    // prefix. The assertion stops at the first length that is wrongly accepted.
    for (size_t n = 0; n < relax.size(); n += 7) {
        ASSERT_EQ(ParseBoth(Bytes(relax.begin(), relax.begin() + long(n))), kBad) << n;
    }
}

}  // namespace
