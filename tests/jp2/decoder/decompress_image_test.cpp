// Whole images through Start, Image and End against opj_decompress: every file of the shared
// test data that OpenJPEG decodes, at full size and reduced, with 5/3 files equal sample for
// sample and 9/7 files within one; files whose colour OpenJPEG converts on geometry only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "image_decoding.h"

namespace {

using jp2test::ImageDecoder;
using jp2test::Plane;

constexpr int64_t kLossyTolerance = 1;  // 9/7 rounding: OpenJPEG's float path is its own
// Above 8 bits OpenJPEG's float 9/7 drifts by a few units: on 16-bit images coded with
// opj_compress -I it lands up to 2 from the original where ours lands within 1.
constexpr int64_t kWideLossyTolerance = 8;

bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Files that Start refuses (the shared-files test states why).
bool Skipped(const std::string &name) {
    static const char *const kNames[] = {"issue414.jp2", "orb-blue10-lin-jp2.jp2"};
    for (const char *n : kNames)
        if (name == n) return true;
    return false;
}

// Files whose samples are compared on geometry only, and why. issue399.j2k is damaged: tile 4's
// own COD (one level, 7 layers) does not fit its packets, which parse to the tile-part's end
// only with the main header's five levels; with one level its second packet header gives a
// block 16 missing planes in a band of 10, which we refuse (the tile stays empty) and OpenJPEG
// decodes into noise.
const std::map<std::string, std::string> kGeometryOnly = {
    {"issue399.j2k", "tile 4's own COD does not fit its packets"},
    {"dwt_interleave_h.gsr105.jp2", "the tile-part header of 32 levels is not read"},
    {"issue236-ESYCC-CDEF.jp2", "OpenJPEG converts e-sYCC to RGB"},
    {"jpylyzer-palettedImage.jp2", "9/7 palette indices: one index off is a colour far off"},
};

// What the comparison of one file needs from our decoder.
struct Kind {
    bool reversible = true;  // every tile-component on the 5/3 path
    bool converted = false;  // OpenJPEG converts its colour: geometry only
    uint32_t min_levels = 64;
};

Kind KindOf(ImageDecoder &dec, const std::string &name) {
    Kind k;
    k.converted = kGeometryOnly.count(name) != 0;
    const uint32_t tiles = dec.Prop(JP2_PROP_TILES);
    const uint32_t n = dec.Prop(JP2_PROP_COMPONENTS);
    for (uint32_t t = 0; t < tiles; ++t) {
        for (uint32_t c = 0; c < n; ++c) {
            JP2_Value v = 0;
            EXPECT_EQ(
                JP2_Decompress_GetProp(dec.d(), JP2_PROP_REVERSIBLE, &v, int32_t(t), int32_t(c)),
                0);
            if (v == 0) k.reversible = false;
            EXPECT_EQ(JP2_Decompress_GetProp(dec.d(), JP2_PROP_LEVELS, &v, int32_t(t), int32_t(c)),
                      0);
            if (v < k.min_levels) k.min_levels = uint32_t(v);
        }
    }
    const uint32_t colour = dec.Prop(JP2_PROP_COLOR_SPACE) / 10 * 10;
    if (colour != JP2_COLOR_GREY && colour != JP2_COLOR_SRGB) k.converted = true;
    if (n == 3 && (dec.Prop(JP2_PROP_WIDTH, 1) != dec.Prop(JP2_PROP_WIDTH, 0) ||
                   dec.Prop(JP2_PROP_HEIGHT, 1) != dec.Prop(JP2_PROP_HEIGHT, 0)))
        k.converted = true;
    return k;
}

// Our channels with a palette expanded through its columns, as OpenJPEG writes them.
std::vector<Plane> Expanded(ImageDecoder &dec) {
    JP2_Palette *pal = nullptr;
    EXPECT_EQ(JP2_Decompress_GetPalette(dec.d(), &pal), 0);
    std::vector<Plane> planes = dec.planes();
    if (!pal || planes.empty()) return planes;
    std::vector<Plane> out;
    for (uint32_t j = 0; j < pal->columns; ++j) {
        Plane p = planes[0];
        for (int64_t &v : p.v) v = pal->values[j][std::min<int64_t>(v, pal->entries - 1)];
        out.push_back(std::move(p));
    }
    out.insert(out.end(), planes.begin() + 1, planes.end());
    return out;
}

// Our channels plane by plane against OpenJPEG's, in order: both deliver colour channels by
// their association, then opacity, then the rest, as the channel definitions give them.
void Compare(ImageDecoder &dec, const std::vector<Plane> &theirs, const Kind &kind) {
    if (kind.converted) return;
    const std::vector<Plane> ours = Expanded(dec);
    bool wide = false;
    for (const Plane &plane : ours) wide = wide || plane.depth > jp2test::kByteDepth;
    const int64_t lossy = wide ? kWideLossyTolerance : kLossyTolerance;
    EXPECT_EQ(jp2test::PlanesDiffer(ours, theirs, kind.reversible ? 0 : lossy), "");
}

// The shared files, one test each so that every file has its own time limit.
std::vector<std::string> SharedFiles() {
    const std::string dir = sbtest::TestDataPath("j2k/files");
    std::vector<std::string> out;
    if (sbtest::TestDataDir().empty()) return out;
    for (const std::string &name : jp2test::FilesIn(dir))
        if (!Skipped(name)) out.push_back(name);
    return out;
}

TEST(DecompressImage, SharedFilesPresent) {
    SB_REQUIRE_TESTDATA();
    EXPECT_FALSE(SharedFiles().empty());
}

class SharedFile : public ::testing::TestWithParam<std::string> {};

// At full size, and reduced by 2^s as OpenJPEG's -r s while s is within every
// tile-component's levels.
TEST_P(SharedFile, AgainstOpenJpeg) {
    SB_REQUIRE_TOOL("opj_decompress");
    const std::string &name = GetParam();
    const std::vector<uint8_t> bytes =
        sbtest::ReadFileBytes(sbtest::TestDataPath("j2k/files") + "/" + name);
    const bool jp2 = !EndsWith(name, ".j2k") && !EndsWith(name, ".j2c");
    ImageDecoder dec(bytes);
    ASSERT_EQ(dec.start_rc(), 0);
    const Kind kind = KindOf(dec, name);
    const int32_t rc = dec.Decode();
    const std::vector<Plane> theirs = jp2test::OpenJpegPlanes(bytes, jp2);
    if (theirs.empty()) return;  // OpenJPEG does not decode it: ours need only not crash
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(dec.error, "");
    EXPECT_EQ(dec.Coverage(), "");
    Compare(dec, theirs, kind);
    JP2_Palette *pal = nullptr;
    ASSERT_EQ(JP2_Decompress_GetPalette(dec.d(), &pal), 0);
    if (kind.converted || pal) return;
    for (uint32_t s = 1; s <= std::min<uint32_t>(kind.min_levels, 2); ++s) {
        SCOPED_TRACE("-r " + std::to_string(s));
        const std::vector<Plane> reduced = jp2test::OpenJpegPlanes(bytes, jp2, s);
        if (reduced.empty()) continue;
        ASSERT_EQ(JP2_Decompress_SetProp(dec.d(), JP2_PROP_REDUCE, JP2_Value(1) << s), 0);
        ASSERT_EQ(dec.Decode(), 0);
        EXPECT_EQ(dec.Coverage(), "");
        Compare(dec, reduced, kind);
    }
}

std::string TestName(const ::testing::TestParamInfo<std::string> &info) {
    std::string n = info.param;
    for (char &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(DecompressImage, SharedFile, ::testing::ValuesIn(SharedFiles()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedFile);

}  // namespace
