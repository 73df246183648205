// The order of the output channels against OpenJPEG on every file of the shared data that
// carries channel definitions ('cdef'), plane by plane in order.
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

bool HasBox(const std::vector<uint8_t> &file, const std::string &type) {
    for (const sbtest::BoxInfo &b : sbtest::WalkBoxes(file))
        if (b.type == type) return true;
    return false;
}

// Every file with a 'cdef' that both decoders decode gives OpenJPEG's planes in OpenJPEG's
// order: the colours by association, then opacity. The files refused at Start are checked with
// their codes by the shared-files tests.
TEST(ChannelOrder, CdefFilesInOpenJpegsPlaneOrder) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    std::set<std::string> compared;
    for (const char *dir : {"j2k/files", "j2k/malformed"}) {
        const std::string root = sbtest::TestDataPath(dir);
        for (const std::string &name : jp2test::FilesUnder(root)) {
            const std::vector<uint8_t> bytes = sbtest::ReadFileBytes(root + "/" + name);
            // OpenJPEG converts e-sYCC to RGB.
            if (!HasBox(bytes, "cdef") || name == "issue236-ESYCC-CDEF.jp2") continue;
            SCOPED_TRACE(name);
            ImageDecoder dec(bytes);
            if (dec.start_rc() != 0) continue;
            const int64_t tolerance = jp2test::AllReversible(dec.d()) ? 0 : kLossyTolerance;
            const int32_t rc = dec.Decode();
            const auto theirs = jp2test::OpenJpegPlanes(bytes, true);
            if (theirs.empty()) continue;
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(jp2test::PlanesDiffer(dec.planes(), theirs, tolerance), "");
            compared.insert(name);
        }
    }
    // Grey with opacity whose grey channel is given the whole image, and colour with opacity.
    for (const char *name :
         {"basn4a08.jp2", "Marrin.jp2", "issue653-zero-unknownbox.jp2", "issue818.jp2",
          "pillow-00r1_graya_la.jp2", "basn6a08.jp2", "issue458.jp2"})
        EXPECT_EQ(compared.count(name), 1u) << name;
}

}  // namespace
