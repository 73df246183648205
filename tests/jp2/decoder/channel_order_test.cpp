// The order of the output channels against OpenJPEG on every file of the shared data that
// carries channel definitions ('cdef'), plane by plane in order, and a file in a space the
// decoder does not know (e-sYCC), whose planes come out as the same codestream's do in a known
// space.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "image_decoding.h"
#include "started_decoder.h"
#include "support/box_reader.h"

namespace {

using jp2test::ImageDecoder;

constexpr int64_t kLossyTolerance = 1;  // 9/7 rounding: OpenJPEG's float path is its own
constexpr int32_t kUnknownColour = 0;
constexpr uint8_t kEnumeratedMethod = 1;
constexpr uint8_t kSrgbEnumerated = 16;
constexpr uint64_t kEnumeratedColrData = 7;  // method, precedence, approximation, EnumCS

bool HasBox(const std::vector<uint8_t> &file, const std::string &type) {
    for (const sbtest::BoxInfo &b : sbtest::WalkBoxes(file))
        if (b.type == type) return true;
    return false;
}

// The file with every enumerated colour specification made sRGB: the same codestream in a
// space both decoders know and neither converts.
std::vector<uint8_t> AsSrgb(std::vector<uint8_t> file) {
    for (const sbtest::BoxInfo &b : sbtest::WalkBoxes(file)) {
        const uint64_t at = b.offset + b.header_size;
        if (b.type != "colr" || b.length < b.header_size + kEnumeratedColrData ||
            file[at] != kEnumeratedMethod)
            continue;
        file[at + 3] = file[at + 4] = file[at + 5] = 0;
        file[at + 6] = kSrgbEnumerated;
    }
    return file;
}

// Every file with a 'cdef' that both decoders decode gives OpenJPEG's planes in OpenJPEG's
// order: the colours by association, then opacity. A space we do not know is compared through
// its sRGB copy, as OpenJPEG converts e-sYCC. The files refused at Start are checked with
// their codes by the shared-files tests.
TEST(ChannelOrder, CdefFilesInOpenJpegsPlaneOrder) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    std::set<std::string> compared;
    for (const char *dir : {"j2k/files", "j2k/malformed"}) {
        const std::string root = sbtest::TestDataPath(dir);
        for (const std::string &name : jp2test::FilesUnder(root)) {
            const std::vector<uint8_t> bytes = sbtest::ReadFileBytes(root + "/" + name);
            if (!HasBox(bytes, "cdef")) continue;
            SCOPED_TRACE(name);
            ImageDecoder dec(bytes);
            if (dec.start_rc() != 0) continue;
            const bool unknown = int32_t(dec.Prop(JP2_PROP_COLOR_SPACE)) == kUnknownColour;
            const int64_t tolerance = jp2test::AllReversible(dec.d()) ? 0 : kLossyTolerance;
            const int32_t rc = dec.Decode();
            const auto theirs = jp2test::OpenJpegPlanes(unknown ? AsSrgb(bytes) : bytes, true);
            if (theirs.empty()) continue;
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(jp2test::PlanesDiffer(dec.planes(), theirs, tolerance), "");
            compared.insert(name);
        }
    }
    // Grey with opacity whose grey channel is given the whole image, colour with opacity, and
    // colours defined in reverse in an unknown space.
    for (const char *name :
         {"basn4a08.jp2", "Marrin.jp2", "issue653-zero-unknownbox.jp2", "issue818.jp2",
          "pillow-00r1_graya_la.jp2", "basn6a08.jp2", "issue458.jp2", "issue236-ESYCC-CDEF.jp2"})
        EXPECT_EQ(compared.count(name), 1u) << name;
}

// e-sYCC is unknown to the decoder: it says so, and delivers the planes in the order the
// channel definitions give, as it does for the byte-identical codestream under sRGB.
TEST(ChannelOrder, UnknownSpaceDeliversAsAKnownOne) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> bytes =
        sbtest::ReadFileBytes(sbtest::TestDataPath("j2k/files/issue236-ESYCC-CDEF.jp2"));
    ASSERT_FALSE(bytes.empty());
    ImageDecoder esycc(bytes), srgb(AsSrgb(bytes));
    ASSERT_EQ(esycc.start_rc(), 0);
    ASSERT_EQ(srgb.start_rc(), 0);
    EXPECT_EQ(int32_t(esycc.Prop(JP2_PROP_COLOR_SPACE)), kUnknownColour);
    EXPECT_EQ(int32_t(srgb.Prop(JP2_PROP_COLOR_SPACE)), JP2_COLOR_SRGB);
    uint32_t count = 0;
    JP2_ColorSpecInfo *specs = nullptr;
    ASSERT_EQ(JP2_Decompress_GetColorSpec(esycc.d(), &count, &specs), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(specs[0].color, kUnknownColour);
    ASSERT_EQ(esycc.Decode(), 0);
    ASSERT_EQ(srgb.Decode(), 0);
    EXPECT_EQ(jp2test::PlanesDiffer(esycc.planes(), srgb.planes(), 0), "");
    JP2_ChannelDef *defs = nullptr;
    ASSERT_EQ(JP2_Decompress_GetChannelDefs(esycc.d(), &defs, &count), 0);
    ASSERT_EQ(count, 3u);
    for (uint32_t k = 0; k < count; ++k) {
        EXPECT_EQ(defs[k].type, 0u) << k;
        EXPECT_EQ(defs[k].association, k + 1) << k;
    }
}

}  // namespace
