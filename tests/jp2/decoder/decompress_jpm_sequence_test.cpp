// The decoder driven the way the JPM page renderer drives it, on the codestreams of a real JPM
// file found by a box walk: big-endian samples, sizes, depths and signedness of every channel
// read, then the image decoded with the input cache off; the rows equal those of a decode with
// the cache on, and both those of opj_decompress. Allocation failure at every point of the image
// call leaves the decoder usable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "jp2_decompress.h"
#include "started_decoder.h"
#include "support/box_reader.h"
#include "support/images.h"
#include "support/tools.h"

namespace {

using jp2test::StartedDecoder;

// The contents of every codestream box of the file.
std::vector<std::vector<uint8_t>> Codestreams(const std::vector<uint8_t> &file) {
    std::vector<std::vector<uint8_t>> out;
    bool complete = false;
    for (const sbtest::BoxInfo &b : sbtest::WalkBoxes(file, &complete))
        if (b.type == "jp2c")
            out.emplace_back(file.begin() + int64_t(b.offset + b.header_size),
                             file.begin() + int64_t(b.offset + b.length));
    EXPECT_TRUE(complete);
    return out;
}

// Every delivered row by (channel, y, x): its bytes.
using Rows = std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::vector<uint8_t>>;

struct Collector {
    Rows rows;
    std::vector<uint32_t> cell;  // bytes per sample of each channel
    uint64_t calls = 0;
    static int32_t Take(void *row, uint32_t channel, uint32_t y, uint32_t x, uint32_t width,
                        JP2_Value user) {
        auto *c = reinterpret_cast<Collector *>(user);
        ++c->calls;
        if (channel >= c->cell.size()) return -1;
        const uint8_t *p = static_cast<const uint8_t *>(row);
        c->rows[{channel, y, x}].assign(p, p + size_t(width) * c->cell[channel]);
        return 0;
    }
};

// The renderer's sequence on a started decoder: byte order, sizes and depths of every channel
// (all channels of one size), callbacks, cache switch; the channel count.
uint32_t Prepare(JP2_Decompressor *d, Collector *rows, JP2_Value cache) {
    EXPECT_EQ(JP2_Decompress_SetProp(d, JP2_PROP_BYTE_ORDER, 1), 0);
    JP2_Value height = 0, width = 0, components = 0;
    EXPECT_EQ(JP2_Decompress_GetProp(d, JP2_PROP_HEIGHT, &height, 0, 0), 0);
    EXPECT_EQ(JP2_Decompress_GetProp(d, JP2_PROP_WIDTH, &width, 0, 0), 0);
    EXPECT_EQ(JP2_Decompress_GetProp(d, JP2_PROP_COMPONENTS, &components, 0, 0), 0);
    rows->cell.clear();
    for (int32_t c = 0; c < int32_t(components); ++c) {
        JP2_Value h = 0, w = 0, depth = 0, is_signed = 9;
        EXPECT_EQ(JP2_Decompress_GetProp(d, JP2_PROP_HEIGHT, &h, 0, c), 0);
        EXPECT_EQ(JP2_Decompress_GetProp(d, JP2_PROP_WIDTH, &w, 0, c), 0);
        EXPECT_EQ(JP2_Decompress_GetProp(d, JP2_PROP_BITDEPTH, &depth, 0, c), 0);
        EXPECT_EQ(JP2_Decompress_GetProp(d, JP2_PROP_SIGNED, &is_signed, 0, c), 0);
        EXPECT_EQ(h, height);
        EXPECT_EQ(w, width);
        EXPECT_LE(is_signed, 1u);
        rows->cell.push_back(depth <= 8 ? 1 : depth <= 16 ? 2 : 4);
    }
    EXPECT_EQ(JP2_Decompress_SetProp(d, JP2_PROP_OUTPUT_USER, reinterpret_cast<JP2_Value>(rows)),
              0);
    EXPECT_EQ(JP2_Decompress_SetProp(d, JP2_PROP_OUTPUT_CALLBACK,
                                     reinterpret_cast<JP2_Value>(&Collector::Take)),
              0);
    EXPECT_EQ(JP2_Decompress_SetProp(d, JP2_PROP_CACHE_INPUT, cache), 0);
    return uint32_t(components);
}

// Samples delivered per channel, summed over the rows.
std::vector<uint64_t> Samples(const Collector &c) {
    std::vector<uint64_t> n(c.cell.size(), 0);
    for (const auto &[key, bytes] : c.rows)
        n[std::get<0>(key)] += bytes.size() / c.cell[std::get<0>(key)];
    return n;
}

// OpenJPEG's planes of a codestream, 8-bit samples; empty when it cannot decode it.
std::vector<sbtest::Image> OpenJpegPlanes(const sbtest::TempDir &dir,
                                          const std::vector<uint8_t> &codestream) {
    const std::string in = dir.File("input.j2k"), out = dir.File("decoded");
    std::vector<sbtest::Image> planes;
    if (!sbtest::WriteFileBytes(in, codestream)) return planes;
    sbtest::RunTool("rm -f " + out + "*");
    if (sbtest::RunTool("opj_decompress -split-pnm -i " + in + " -o " + out + ".ppm").exit_code !=
        0)
        return planes;
    sbtest::Image img;
    for (uint32_t k = 0; sbtest::ReadPnm(out + "_" + std::to_string(k) + ".pgm", img); ++k)
        planes.push_back(img);
    if (planes.empty() && sbtest::ReadPnm(out + ".ppm", img)) planes.push_back(img);
    return planes;
}

// Whether the delivered 8-bit rows of every channel lie within `tolerance` of OpenJPEG's plane
// of that channel.
bool NearOpenJpeg(const Collector &c, const std::vector<sbtest::Image> &planes, int tolerance) {
    if (planes.size() != c.cell.size()) return false;
    for (const auto &[key, bytes] : c.rows) {
        const auto [channel, y, x] = key;
        const sbtest::Image &p = planes[channel];
        if (c.cell[channel] != 1 || y >= p.height || x + bytes.size() > p.width) return false;
        for (size_t i = 0; i < bytes.size(); ++i)
            if (std::abs(int(p.at(uint32_t(x + i), y)) - int(bytes[i])) > tolerance) return false;
    }
    return true;
}

std::vector<std::vector<uint8_t>> BalloonCodestreams() {
    return Codestreams(sbtest::ReadFileBytes(sbtest::TestDataPath("jpm/formatcorpus-balloon.jpm")));
}

TEST(DecompressJpmSequence, CacheOffEqualsCacheOn) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    sbtest::TempDir dir;
    const std::vector<std::vector<uint8_t>> streams = BalloonCodestreams();
    ASSERT_EQ(streams.size(), 3u);
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        Collector off, on;
        StartedDecoder a(streams[i]);
        ASSERT_EQ(a.rc(), 0);
        const uint32_t channels = Prepare(a.d(), &off, 0);
        const uint64_t reads_before = a.files().reads();
        ASSERT_EQ(JP2_Decompress_Image(a.d()), 0);
        // With the cache off the decoder reads as it goes, not the whole input at once.
        EXPECT_GT(a.files().reads(), reads_before + 1);
        StartedDecoder b(streams[i]);
        ASSERT_EQ(b.rc(), 0);
        Prepare(b.d(), &on, 1);
        ASSERT_EQ(JP2_Decompress_Image(b.d()), 0);
        EXPECT_TRUE(off.rows == on.rows);
        JP2_Value width = 0, height = 0;
        ASSERT_EQ(JP2_Decompress_GetProp(a.d(), JP2_PROP_WIDTH, &width, 0, 0), 0);
        ASSERT_EQ(JP2_Decompress_GetProp(a.d(), JP2_PROP_HEIGHT, &height, 0, 0), 0);
        EXPECT_EQ(Samples(off), std::vector<uint64_t>(channels, uint64_t(width) * height));
        // And an outside decoder's samples: equal on the 5/3 path, within 1 on the 9/7 one.
        JP2_Value reversible = 0;
        ASSERT_EQ(JP2_Decompress_GetProp(a.d(), JP2_PROP_REVERSIBLE, &reversible, 0, 0), 0);
        EXPECT_TRUE(NearOpenJpeg(off, OpenJpegPlanes(dir, streams[i]), reversible ? 0 : 1));
    }
}

// For N = 1, 2, ... the N-th allocation of the image call fails (once, and from then on): the
// call gives JP2_ERR_NO_MEMORY, a second call without the failure delivers every row as a
// decoder that never failed, and End releases everything.
TEST(DecompressJpmSequence, AllocationFailureAtEveryPointOfTheImage) {
    SB_REQUIRE_TESTDATA();
    const std::vector<std::vector<uint8_t>> streams = BalloonCodestreams();
    ASSERT_EQ(streams.size(), 3u);
    const std::vector<uint8_t> &small = streams[2];
    Collector want;
    {
        StartedDecoder s(small);
        ASSERT_EQ(s.rc(), 0);
        Prepare(s.d(), &want, 0);
        ASSERT_EQ(JP2_Decompress_Image(s.d()), 0);
    }
    for (bool persistent : {false, true}) {
        for (uint64_t n = 1;; ++n) {
            StartedDecoder s(small);
            ASSERT_EQ(s.rc(), 0);
            Collector got;
            Prepare(s.d(), &got, 0);
            s.alloc().FailAt(s.alloc().allocations() + n, persistent);
            const int32_t rc = JP2_Decompress_Image(s.d());
            const bool failed = s.alloc().failures() != 0;
            s.alloc().FailAt(0);
            if (!failed) {
                EXPECT_EQ(rc, 0);
                EXPECT_TRUE(got.rows == want.rows);
                break;
            }
            EXPECT_EQ(rc, JP2_ERR_NO_MEMORY) << n;
            got.rows.clear();
            EXPECT_EQ(JP2_Decompress_Image(s.d()), 0) << n;
            EXPECT_TRUE(got.rows == want.rows) << n;
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
