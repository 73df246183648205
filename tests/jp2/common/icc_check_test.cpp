// ICC profile header check: crafted profiles for every header field and decision, and real
// profiles taken from JP2 colour boxes and a TIFF ICC tag in the shared test data.
#include "jp2/common/icc_check.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jp2_codec.h"
#include "jp2_icc.h"
#include "support/tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutU32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

void PutSig(Bytes &b, size_t at, const std::string &sig) {
    ASSERT_EQ(sig.size(), 4u);
    std::memcpy(&b[at], sig.data(), 4);
}

struct Spec {
    std::string device_class = "scnr";
    std::string color_space = "RGB ";
    std::string connection_space = "XYZ ";
    std::vector<std::string> tags;
};

// A header, a tag table and 4 bytes of tag data that every entry points at.
Bytes MakeProfile(const Spec &spec) {
    const size_t table_end = 132 + 12 * spec.tags.size();
    Bytes b(table_end + 4, 0);
    PutU32(b, 0, uint32_t(b.size()));
    PutSig(b, 12, spec.device_class);
    PutSig(b, 16, spec.color_space);
    PutSig(b, 20, spec.connection_space);
    PutSig(b, 36, "acsp");
    PutU32(b, 128, uint32_t(spec.tags.size()));
    for (size_t i = 0; i < spec.tags.size(); ++i) {
        PutSig(b, 132 + 12 * i, spec.tags[i]);
        PutU32(b, 136 + 12 * i, uint32_t(table_end));
        PutU32(b, 140 + 12 * i, 4);
    }
    return b;
}

const std::vector<std::string> kSixTags = {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};

struct Outcome {
    int32_t rc;
    int32_t usable;
    int32_t restricted;
    int32_t channels;
    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    return os << "{rc " << o.rc << ", usable " << o.usable << ", restricted " << o.restricted
              << ", channels " << o.channels << "}";
}

// Runs both entry points on an exactly sized heap copy, so that the sanitizer build catches a
// read past the end, with the outputs preset to values the check must overwrite.
Outcome Check(const uint8_t *data, size_t size, JP2_ICC_Header *header_out = nullptr) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (data && size) std::memcpy(copy.get(), data, size);
    const uint8_t *profile = data ? copy.get() : nullptr;

    Outcome o{77, 77, 77, 77};
    o.rc = JP2_General_CheckICC(profile, uint32_t(size), &o.usable, &o.restricted, &o.channels);

    JP2_ICC_Header header;
    int32_t restricted = 77, channels = 77;
    EXPECT_EQ(JP2_ICC_CheckHeader(&header, profile, size, &restricted, &channels), o.rc);
    EXPECT_EQ(restricted, o.restricted);
    EXPECT_EQ(channels, o.channels);
    EXPECT_EQ(0, std::memcmp(copy.get(), data ? data : copy.get(), size));
    if (header_out) *header_out = header;
    return o;
}

Outcome Check(const Bytes &b, JP2_ICC_Header *header = nullptr) {
    return Check(b.data(), b.size(), header);
}

constexpr Outcome kRefused{JP2_ERR_ICC_PROFILE, 0, 0, 0};

// Every header field lands in its record field, read big-endian from its ICC.1 offset.
TEST(IccCheck, HeaderRecordReadsEveryField) {
    Bytes b(132);
    for (size_t i = 0; i < 128; ++i) b[i] = uint8_t(i + 1);
    PutU32(b, 0, 132);
    PutSig(b, 12, "mntr");
    PutSig(b, 16, "GRAY");
    PutSig(b, 20, "Lab ");
    PutSig(b, 36, "acsp");

    JP2_ICC_Header h;
    EXPECT_EQ(Check(b, &h), (Outcome{0, 1, 0, 1}));
    EXPECT_EQ(h.profile_size, 132u);
    EXPECT_EQ(h.cmm_type, 0x05060708u);
    EXPECT_EQ(h.version, 0x090A0B0Cu);
    EXPECT_EQ(h.device_class, JP2_ICC_Signature("mntr"));
    EXPECT_EQ(h.color_space, JP2_ICC_Signature("GRAY"));
    EXPECT_EQ(h.connection_space, JP2_ICC_Signature("Lab "));
    const uint16_t date_time[6] = {0x191A, 0x1B1C, 0x1D1E, 0x1F20, 0x2122, 0x2324};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(h.date_time[i], date_time[i]) << i;
    EXPECT_EQ(h.file_signature, JP2_ICC_Signature("acsp"));
    EXPECT_EQ(h.primary_platform, 0x292A2B2Cu);
    EXPECT_EQ(h.flags, 0x2D2E2F30u);
    EXPECT_EQ(h.device_manufacturer, 0x31323334u);
    EXPECT_EQ(h.device_model, 0x35363738u);
    EXPECT_EQ(h.device_attributes, 0x393A3B3C3D3E3F40ull);
    EXPECT_EQ(h.rendering_intent, 0x41424344u);
    EXPECT_EQ(h.illuminant[0], 0x45464748u);
    EXPECT_EQ(h.illuminant[1], 0x494A4B4Cu);
    EXPECT_EQ(h.illuminant[2], 0x4D4E4F50u);
    EXPECT_EQ(h.creator, 0x51525354u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(h.profile_id[i], 0x55 + i) << i;
}

// Every data colour space of the table, as an input profile with the restricted tags and as a
// display profile: its channel count, whether it can be restricted, and whether it is usable.
TEST(IccCheck, ColorSpaceTable) {
    struct Row {
        const char *space;
        int32_t channels;
        bool may_be_restricted;
    };
    const Row rows[] = {
        {"GRAY", 1, true},   {"RGB ", 3, true},   {"CMY ", 3, true},   {"3CLR", 3, true},
        {"XYZ ", 3, true},   {"Lab ", 3, true},   {"Luv ", 3, true},   {"YCbr", 3, true},
        {"Yxy ", 3, true},   {"HSV ", 3, true},   {"HLS ", 3, true},   {"CMYK", 4, false},
        {"2CLR", 2, false},  {"4CLR", 4, false},  {"5CLR", 5, false},  {"6CLR", 6, false},
        {"7CLR", 7, false},  {"8CLR", 8, false},  {"9CLR", 9, false},  {"ACLR", 10, false},
        {"BCLR", 11, false}, {"CCLR", 12, false}, {"DCLR", 13, false}, {"ECLR", 14, false},
        {"FCLR", 15, false},
    };
    for (const Row &row : rows) {
        const std::string space = row.space;
        const bool enumerable = space == "GRAY" || space == "RGB " || space == "YCbr";
        std::vector<std::string> tags = kSixTags;
        tags.push_back("kTRC");
        for (const char *device_class : {"scnr", "mntr"}) {
            SCOPED_TRACE(space + " " + device_class);
            const bool restricted = row.may_be_restricted && std::string(device_class) == "scnr";
            const Outcome expected{0, restricted || enumerable, restricted, row.channels};
            EXPECT_EQ(Check(MakeProfile({device_class, space, "XYZ ", tags})), expected);
        }
    }
}

// Which input profiles are restricted, by device class, connection space and tag table.
TEST(IccCheck, RestrictedDecision) {
    struct Row {
        const char *name;
        Spec spec;
        Outcome expected;
    };
    auto without = [](const std::string &tag) {
        std::vector<std::string> t = kSixTags;
        t.erase(std::find(t.begin(), t.end(), tag));
        return t;
    };
    const Row rows[] = {
        {"grey input with kTRC", {"scnr", "GRAY", "XYZ ", {"desc", "kTRC"}}, {0, 1, 1, 1}},
        {"grey with Lab connection", {"scnr", "GRAY", "Lab ", {"kTRC"}}, {0, 1, 0, 1}},
        {"grey without kTRC", {"scnr", "GRAY", "XYZ ", {"desc", "wtpt"}}, {0, 1, 0, 1}},
        {"grey with matrix tags only", {"scnr", "GRAY", "XYZ ", kSixTags}, {0, 1, 0, 1}},
        {"grey with no tags", {"scnr", "GRAY", "XYZ ", {}}, {0, 1, 0, 1}},
        {"RGB input with six tags", {"scnr", "RGB ", "XYZ ", kSixTags}, {0, 1, 1, 3}},
        {"RGB six tags shuffled among others",
         {"scnr",
          "RGB ",
          "XYZ ",
          {"bTRC", "desc", "gXYZ", "wtpt", "rTRC", "bXYZ", "cprt", "gTRC", "rXYZ"}},
         {0, 1, 1, 3}},
        {"RGB without bTRC", {"scnr", "RGB ", "XYZ ", without("bTRC")}, {0, 1, 0, 3}},
        {"RGB without rXYZ", {"scnr", "RGB ", "XYZ ", without("rXYZ")}, {0, 1, 0, 3}},
        {"RGB with a repeated tag in place of gTRC",
         {"scnr", "RGB ", "XYZ ", {"rXYZ", "gXYZ", "bXYZ", "rTRC", "rTRC", "bTRC"}},
         {0, 1, 0, 3}},
        {"RGB with kTRC only", {"scnr", "RGB ", "XYZ ", {"kTRC"}}, {0, 1, 0, 3}},
        {"RGB with Lab connection", {"scnr", "RGB ", "Lab ", kSixTags}, {0, 1, 0, 3}},
        {"RGB display profile", {"mntr", "RGB ", "XYZ ", kSixTags}, {0, 1, 0, 3}},
        {"RGB output profile", {"prtr", "RGB ", "XYZ ", kSixTags}, {0, 1, 0, 3}},
        {"CMY input with six tags", {"scnr", "CMY ", "XYZ ", kSixTags}, {0, 1, 1, 3}},
        {"CMY input without gXYZ", {"scnr", "CMY ", "XYZ ", without("gXYZ")}, {0, 0, 0, 3}},
        {"CMYK input", {"scnr", "CMYK", "XYZ ", kSixTags}, {0, 0, 0, 4}},
        {"Lab display profile", {"mntr", "Lab ", "Lab ", {}}, {0, 0, 0, 3}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Check(MakeProfile(row.spec)), row.expected);
    }
}

// Copies of a profile with one field changed, or cut or padded to a length given in its size
// field (and then its tag count, when the length holds one).
Bytes WithU32(Bytes b, size_t at, uint32_t value) {
    PutU32(b, at, value);
    return b;
}

Bytes WithSig(Bytes b, size_t at, const std::string &sig) {
    PutSig(b, at, sig);
    return b;
}

Bytes WithLength(Bytes b, size_t length) {
    b.resize(length);
    PutU32(b, 0, uint32_t(length));
    return b;
}

Bytes WithTagCount(const Bytes &b, size_t length, uint32_t count) {
    Bytes r = WithLength(b, length);
    if (length >= 132) PutU32(r, 128, count);
    return r;
}

// Refused profiles: JP2_ERR_ICC_PROFILE with every output 0. Accepted ones at the edges of the same
// checks.
TEST(IccCheck, SizeSignatureAndTagTableLimits) {
    const Bytes grey = MakeProfile({"scnr", "GRAY", "XYZ ", {"kTRC"}});
    const Bytes display = WithSig(grey, 12, "mntr");
    struct Row {
        const char *name;
        Bytes bytes;
        Outcome expected;
    };
    const Row rows[] = {
        {"empty", {}, kRefused},
        {"127 bytes", Bytes(grey.begin(), grey.begin() + 127), kRefused},
        {"size field above the length", WithU32(WithLength(grey, 500), 0, 600), kRefused},
        {"size field below the length", WithU32(WithLength(grey, 500), 0, 400), {0, 1, 1, 1}},
        {"size field 0", WithU32(grey, 0, 0), {0, 1, 1, 1}},
        {"unknown colour space", WithSig(grey, 16, "RGBA"), kRefused},
        {"lower-case colour space", WithSig(grey, 16, "gray"), kRefused},
        {"colour space 0", WithU32(grey, 16, 0), kRefused},
        {"connection space RGB", WithSig(grey, 20, "RGB "), kRefused},
        {"connection space 0", WithU32(grey, 20, 0), kRefused},
        {"file signature ACSP", WithSig(grey, 36, "ACSP"), kRefused},
        {"file signature 0", WithU32(grey, 36, 0), kRefused},
        {"input profile without a tag count", WithLength(grey, 128), kRefused},
        {"input profile with 0 tags", WithTagCount(grey, 132, 0), {0, 1, 0, 1}},
        {"140 bytes declaring one tag", WithTagCount(grey, 140, 1), kRefused},
        {"143 bytes declaring one tag", WithTagCount(grey, 143, 1), kRefused},
        // The count that makes 12 x N wrap to 8 in 32 bits, as if the table fitted 140 bytes.
        {"tag count whose table size wraps", WithTagCount(grey, 144, 0x15555556u), kRefused},
        {"tag count 0xFFFFFFFF", WithTagCount(grey, 144, 0xFFFFFFFFu), kRefused},
        // A display profile's tag table is not read at all.
        {"display profile with a bad tag count", WithU32(display, 128, 0xFFFFFFFFu), {0, 1, 0, 1}},
        {"display profile of 128 bytes", WithLength(display, 128), {0, 1, 0, 1}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Check(row.bytes), row.expected);
    }
    EXPECT_EQ(Check(nullptr, 200), kRefused);
    EXPECT_EQ(Check(grey), (Outcome{0, 1, 1, 1}));
}

TEST(IccCheck, NullOutputReferences) {
    const Bytes b = MakeProfile({"scnr", "GRAY", "XYZ ", {"kTRC"}});
    int32_t x = 0;
    EXPECT_EQ(JP2_General_CheckICC(b.data(), uint32_t(b.size()), nullptr, &x, &x),
              JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_General_CheckICC(b.data(), uint32_t(b.size()), &x, nullptr, &x),
              JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_General_CheckICC(b.data(), uint32_t(b.size()), &x, &x, nullptr),
              JP2_ERR_NULL_POINTER);
}

uint32_t ReadU32(const Bytes &b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

// The profile of the first ICC colour box (method 2 or 3) of a JP2 file, found by walking the
// top-level boxes and the JP2 header box (ISO/IEC 15444-1 I.4, I.5.3.3); false when there is none.
bool FindIccProfile(const Bytes &file, size_t begin, size_t end, Bytes *profile) {
    size_t at = begin;
    while (end - at >= 8) {
        uint64_t length = ReadU32(file, at);
        const uint32_t type = ReadU32(file, at + 4);
        size_t header = 8;
        if (length == 1) {
            if (end - at < 16) return false;
            length = (uint64_t(ReadU32(file, at + 8)) << 32) | ReadU32(file, at + 12);
            header = 16;
        } else if (length == 0) {
            length = end - at;
        }
        if (length < header || length > end - at) return false;
        if (type == JP2_ICC_Signature("jp2h") &&
            FindIccProfile(file, at + header, at + length, profile)) {
            return true;
        }
        if (type == JP2_ICC_Signature("colr") && length >= header + 3) {
            const uint8_t method = file[at + header];
            if (method == 2 || method == 3) {
                profile->assign(file.begin() + at + header + 3, file.begin() + at + length);
                return true;
            }
        }
        at += length;
    }
    return false;
}

Bytes JP2Profile(const std::string &relative) {
    const Bytes file = sbtest::ReadFileBytes(sbtest::TestDataPath(relative));
    Bytes profile;
    EXPECT_FALSE(file.empty()) << relative;
    EXPECT_TRUE(FindIccProfile(file, 0, file.size(), &profile)) << relative;
    return profile;
}

// Profiles embedded in real JP2 files, among them a restricted RGB input profile, display
// profiles, a CMYK output profile, a one-byte "profile" and a bit flip in a tag count.
TEST(IccCheck, RealProfilesFromJp2Files) {
    SB_REQUIRE_TESTDATA();
    struct Row {
        const char *file;
        Outcome expected;
    };
    const Row rows[] = {
        {"j2k/files/relax.jp2", {0, 1, 1, 3}},
        {"j2k/files/text_GBR.jp2", {0, 1, 0, 3}},
        {"j2k/files/issue171.jp2", {0, 1, 0, 3}},
        {"j2k/files/jpylyzer-jpx_disguised_as_jp2.jp2", {0, 1, 0, 3}},
        {"j2k/files/issue208.jp2", {0, 0, 0, 4}},
        {"j2k/files/orb-blue10-lin-jp2.jp2", kRefused},
        // A display profile: its tag table, where the flipped bit sits, is not read.
        {"j2k/malformed/jpylyzer-bitwiser-icc-corrupted-tagcount-1911.jp2", {0, 1, 0, 3}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        const Bytes profile = JP2Profile(row.file);
        JP2_ICC_Header h;
        EXPECT_EQ(Check(profile, &h), row.expected);
        if (row.expected.rc == 0) {
            EXPECT_EQ(h.profile_size, profile.size());
        }
    }

    // Read as an input profile, the flipped tag count points far past the end.
    Bytes flipped = JP2Profile("j2k/malformed/jpylyzer-bitwiser-icc-corrupted-tagcount-1911.jp2");
    ASSERT_GE(flipped.size(), 132u);
    EXPECT_GT(ReadU32(flipped, 128), (flipped.size() - 132) / 12);
    PutSig(flipped, 12, "scnr");
    EXPECT_EQ(Check(flipped), kRefused);

    // The restricted profile as a display profile, and cut short anywhere before its end.
    Bytes relax = JP2Profile("j2k/files/relax.jp2");
    ASSERT_EQ(ReadU32(relax, 0), relax.size());
    for (size_t n = 0; n < relax.size(); ++n) {
        ASSERT_EQ(Check(relax.data(), n), kRefused) << n;
    }
    PutSig(relax, 12, "mntr");
    EXPECT_EQ(Check(relax), (Outcome{0, 1, 0, 3}));
}

// The grey display profile of a TIFF file's ICC tag, read through libtiff.
TEST(IccCheck, RealProfileFromTiffTag) {
    SB_REQUIRE_TESTDATA();
    const std::string path = sbtest::TestDataPath("pages/twelvemonkeys-scan-mono-iccgray.tif");
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr) << path;
    uint32_t count = 0;
    void *data = nullptr;
    const bool found = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) == 1;
    Bytes profile;
    if (found) profile.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + count);
    TIFFClose(tif);
    ASSERT_TRUE(found);

    JP2_ICC_Header h;
    EXPECT_EQ(Check(profile, &h), (Outcome{0, 1, 0, 1}));
    EXPECT_EQ(h.profile_size, profile.size());
    EXPECT_EQ(h.device_class, JP2_ICC_Signature("mntr"));
    EXPECT_EQ(h.file_signature, JP2_ICC_Signature("acsp"));

    // The same profile as an input profile is restricted through its "kTRC" tag.
    PutSig(profile, 12, "scnr");
    EXPECT_EQ(Check(profile), (Outcome{0, 1, 1, 1}));
}

}  // namespace
