// Regions of interest by the maximum-shift method. Every band's mask holds the coefficients that
// the inverse transform reads for the region's samples, so that a region coded ahead of the rest
// is rebuilt from its own coefficients: checked against the synthesis lifting itself, on the
// shared colour page at three budgets against the same page coded without a region (decoded by
// OpenJPEG, with our decoder alongside), and losslessly on the 5/3 path with three decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "jp2/encoder/roi_mask.h"
#include "tests/jp2/decoder/image_decoding.h"
#include "tests/jp2/encoder/coding_harness.h"
#include "tests/jp2/encoder/compress_session.h"
#include "tests/support/images.h"
#include "tests/support/tools.h"

namespace {

using jp2test::Session;

// ---------------------------------------------------------------------------------------------
// The mask against the inverse transform

// One axis of an L-level tile-component on its sample grid: which coefficients (by grid
// position, the interleaved layout) each sample depends on, found by running the synthesis
// lifting of ISO/IEC 15444-1 F.3.8 on dependency sets instead of values: every lifting step
// updates the samples of one parity from their two neighbours (mirrored at the ends), even
// samples first; the 5/3 filter has two steps, the 9/7 four.
std::vector<std::vector<bool>> Dependencies(int64_t x0, int64_t x1, uint32_t L, bool reversible) {
    const size_t n = size_t(x1 - x0);
    using Deps = std::vector<std::vector<bool>>;
    auto first = [&](uint32_t level) { return (x0 + (int64_t(1) << level) - 1) >> level; };
    auto end = [&](uint32_t level) { return (x1 + (int64_t(1) << level) - 1) >> level; };
    auto own = [&](int64_t position) {
        std::vector<bool> d(n, false);
        d[size_t(position - x0)] = true;
        return d;
    };
    Deps signal;  // level `level`'s low-pass signal, indices first(level) ..
    for (int64_t k = first(L); k < end(L); ++k) signal.push_back(own(k << L));
    for (uint32_t level = L; level-- > 0;) {
        const int64_t i0 = first(level), i1 = end(level);
        Deps next;
        for (int64_t k = i0; k < i1; ++k)
            next.push_back(k % 2 == 0 ? signal[size_t(k / 2 - first(level + 1))] : own(k << level));
        // Periodic symmetric extension of i0 .. i1 - 1.
        auto mirror = [&](int64_t k) {
            const int64_t period = 2 * (i1 - i0 - 1);
            int64_t m = (k - i0) % period;
            if (m < 0) m += period;
            return i0 + (m < i1 - i0 ? m : period - m);
        };
        const int steps = reversible ? 2 : 4;
        for (int s = 0; s < steps && i1 - i0 > 1; ++s) {
            const Deps before = next;
            for (int64_t k = i0; k < i1; ++k) {
                if ((k % 2 == 0) != (s % 2 == 0)) continue;
                for (const int64_t nb : {mirror(k - 1), mirror(k + 1)})
                    for (size_t p = 0; p < n; ++p)
                        if (before[size_t(nb - i0)][p]) next[size_t(k - i0)][p] = true;
            }
        }
        signal = std::move(next);
    }
    return signal;
}

struct MaskCase {
    const char *what;
    bool reversible;
    uint32_t levels;
    int64_t x0, x1;           // the component's samples x0 .. x1 - 1
    uint32_t roi_x0, roi_x1;  // region on the reference grid, inclusive
    uint8_t sampling;         // XRsiz
    bool interior;            // the region's needs reach no end: the mask is exactly them
};

const MaskCase kMaskCases[] = {
    {"9/7, five levels, page-like", false, 5, 0, 577, 144, 432, 1, false},
    {"9/7, three levels, odd start", false, 3, 13, 420, 200, 233, 1, true},
    {"9/7, four levels, one sample", false, 4, 0, 700, 351, 351, 1, true},
    {"9/7, two levels, at the left end", false, 2, 0, 90, 0, 5, 1, false},
    {"9/7, three levels, at the right end", false, 3, 7, 101, 90, 100, 1, false},
    {"9/7, sub-sampled by 2", false, 3, 0, 300, 121, 240, 2, true},
    {"5/3, five levels", true, 5, 0, 577, 144, 432, 1, false},
    {"5/3, two levels, odd start", true, 2, 5, 140, 61, 66, 1, true},
    {"5/3, four levels, one sample", true, 4, 3, 300, 150, 150, 1, true},
    {"5/3, one level, at both ends", true, 1, 0, 12, 0, 11, 1, false},
    {"5/3, sub-sampled by 3", true, 2, 0, 200, 299, 400, 3, true},
    {"no levels", false, 0, 0, 50, 10, 20, 1, true},
};

// Every coefficient that some sample of the region depends on lies in its band's mask; away
// from the ends of the signal the mask holds nothing else. (The old fixed window of 2r grid
// columns missed most of them at the coarse levels, whose coefficients sit 2^d apart.)
TEST(RoiMask, HoldsEveryCoefficientTheInverseTransformReads) {
    for (const MaskCase &k : kMaskCases) {
        uint8_t sampling[1] = {k.sampling}, one[1] = {1};
        JP2_Image image{};
        image.XRsiz = sampling;
        image.YRsiz = one;
        image.roi_count = 1;
        image.roi_x0[0] = k.roi_x0;
        image.roi_x1[0] = k.roi_x1;
        image.roi_y1[0] = UINT32_MAX;
        JP2_TileComponent tc{};
        tc.levels = uint8_t(k.levels);
        tc.reversible = k.reversible ? 1 : 0;
        // The band of the coefficient at position p: the LL band at multiples of 2^L, else the
        // band of level 1 + (trailing zero bits of p), high-pass along this axis.
        auto in_mask = [&](int64_t p) {
            uint32_t r = 0, o = kJP2_BandLL;
            if (k.levels != 0 && p % (int64_t(1) << k.levels) != 0) {
                uint32_t d = 1;
                while (p % (int64_t(1) << d) == 0) ++d;
                r = k.levels - d + 1;
                o = kJP2_BandHL;
            }
            JP2_RoiBandMask mask{};
            JP2_ROI_BandMask(&image, 0, &tc, r, o, &mask);
            return mask.count == 1 && p >= mask.rects[0].x0 && p <= mask.rects[0].x1;
        };
        const std::vector<std::vector<bool>> deps =
            Dependencies(k.x0, k.x1, k.levels, k.reversible);
        const int64_t a = (k.roi_x0 + k.sampling - 1) / k.sampling, b = k.roi_x1 / k.sampling;
        std::vector<bool> needed(deps.size(), false);
        for (int64_t x = std::max(a, k.x0); x <= b && x < k.x1; ++x)
            for (size_t p = 0; p < needed.size(); ++p)
                if (deps[size_t(x - k.x0)][p]) needed[p] = true;
        for (size_t p = 0; p < needed.size(); ++p) {
            const int64_t position = k.x0 + int64_t(p);
            if (needed[p]) {
                EXPECT_TRUE(in_mask(position)) << k.what << ": needed at " << position;
            } else if (k.interior) {
                EXPECT_FALSE(in_mask(position)) << k.what << ": not needed at " << position;
            }
        }
        if (k.interior) {
            EXPECT_FALSE(needed.front() || needed.back()) << k.what << " reaches an end";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The shared colour page

constexpr const char *kPage = "pages/leptonica-colorpage.030.jpg";
// The region in thousandths of the image, as JP2_Compress_SetROI takes it: x, y, w, h.
constexpr uint32_t kRoi[4] = {250, 250, 500, 500};
constexpr int32_t kNoRegion = -1;
constexpr uint16_t kRgn = 0xFF5E, kQcd = 0xFF5C, kQcc = 0xFF5D;

struct Coding {
    bool reversible;
    uint32_t target;  // 0: none
    int32_t enhance;  // kNoRegion, else the region's enhancement
};

std::vector<uint8_t> CodePage(const sbtest::Image &img, const Coding &k) {
    Session s(img.channels);
    EXPECT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM), 0);
    EXPECT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
    EXPECT_EQ(s.Set(JP2_PROP_REVERSIBLE, k.reversible ? 1 : 0), 0);
    EXPECT_EQ(s.Set(JP2_PROP_PROGRESSION, JP2_PROG_RPCL), 0);
    EXPECT_EQ(s.Set(JP2_PROP_LAYERS, 3), 0);
    if (k.target != 0) EXPECT_EQ(s.Set(JP2_PROP_TARGET_SIZE, k.target), 0);
    if (k.enhance != kNoRegion) {
        EXPECT_EQ(JP2_Compress_SetROI(s.h, kRoi[0], kRoi[1], kRoi[2], kRoi[3]), 0);
        EXPECT_EQ(JP2_Compress_SetROI_Enhance(s.h, k.enhance), 0);
    }
    EXPECT_EQ(JP2_Compress_Image(s.h), 0);
    EXPECT_EQ(s.End(), 0);
    return s.Output();
}

// The region's pixels as the encoder bounds them: inclusive, in whole pixels.
sbtest::Image RegionOf(const sbtest::Image &img) {
    const uint32_t x0 = img.width * kRoi[0] / 1000, y0 = img.height * kRoi[1] / 1000;
    const uint32_t x1 = img.width * (kRoi[0] + kRoi[2]) / 1000;
    const uint32_t y1 = img.height * (kRoi[1] + kRoi[3]) / 1000;
    return sbtest::Crop(img, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// The largest Mb = guard bits + exponent - 1 of the bands a QCD or QCC body signals from byte
// `at` (its Sqcd or Sqcc) on.
uint32_t LargestMb(const jp2harness::Segment &q, size_t at) {
    const uint32_t style = q.U8(at), guard = style >> 5;
    const bool reversible = (style & 0x1F) == 0;
    uint32_t most = 0;
    for (size_t i = at + 1; i < q.body.size(); i += reversible ? 1 : 2)
        most = std::max(most, guard + (reversible ? q.U8(i) >> 3 : q.U16(i) >> 11) - 1);
    return most;
}

// The RGN segment of every component carries the maximum-shift method (Srgn 0) and the shift
// that was applied, the largest Mb of the component's bands (from its QCC, else the QCD).
void ExpectShiftSignalled(const std::vector<uint8_t> &cs, uint32_t components) {
    const jp2harness::ParsedCodestream p = jp2harness::ParseCodestream(cs);
    ASSERT_EQ(p.error, "");
    const jp2harness::Segment *qcd = p.Find(kQcd);
    ASSERT_NE(qcd, nullptr);
    std::vector<uint32_t> most(components, LargestMb(*qcd, 0));
    for (size_t k = 0; k < p.Count(kQcc); ++k) {
        const jp2harness::Segment *qcc = p.Find(kQcc, k);
        if (qcc->U8(0) < components) most[qcc->U8(0)] = LargestMb(*qcc, 1);
    }
    ASSERT_EQ(p.Count(kRgn), components);
    for (uint32_t c = 0; c < components; ++c) {
        const jp2harness::Segment *rgn = p.Find(kRgn, c);
        EXPECT_EQ(rgn->U8(0), c);
        EXPECT_EQ(rgn->U8(1), 0u);  // Srgn: implicit, the maximum-shift method
        EXPECT_EQ(rgn->U8(2), most[c]) << "component " << c;
    }
}

// 9/7, RPCL, three layers at 30,000, 60,000 and 120,000 bytes: with enhancement 8 or 10 the
// region, decoded by OpenJPEG, is at least as good as the same pixels coded without a region.
// Before the masks followed the transform, 8 and 10 held it at 26.6 dB at every budget (no
// region: 29.9, 35.3, 42.6 dB): its edges were rebuilt from background coefficients that those
// levels leave uncoded. Our decoder stays within one of OpenJPEG. Grok 10.0.5 is not asked: it
// refuses code-blocks of more than 24 coded planes, and the region's LL blocks have 27 (shift
// 15, the bands' largest Mb, plus 12 planes of magnitude).
TEST(CompressRoi, RegionKeepsAtLeastItsQualityWithoutARegion) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    sbtest::Image img;
    std::string error;
    ASSERT_TRUE(jp2harness::LoadPageCrop(kPage, 0, 0, 0, 0, img, &error)) << error;
    const sbtest::Image region = RegionOf(img);
    std::printf("region PSNR (dB) by budget: no region, enhancement 5, 8, 10\n");
    for (const uint32_t target : {30000u, 60000u, 120000u}) {
        double without = 0;
        std::printf("%7u", target);
        for (const int32_t enhance : {kNoRegion, 5, 8, 10}) {
            const std::vector<uint8_t> cs = CodePage(img, {false, target, enhance});
            EXPECT_LE(cs.size(), target);
            sbtest::TempDir dir;
            ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("r.j2k"), cs));
            ASSERT_EQ(jp2harness::OpjDecode(dir.File("r.j2k"), dir.File("r.ppm")), "");
            sbtest::Image got;
            ASSERT_TRUE(sbtest::ReadPnm(dir.File("r.ppm"), got, &error)) << error;
            const double psnr = sbtest::Psnr(region, RegionOf(got));
            std::printf("  %6.2f", psnr);
            EXPECT_LE(sbtest::MaxDifference(jp2test::DecodeLike(cs, img), got), 1)
                << target << " " << enhance;
            if (enhance == kNoRegion) {
                without = psnr;
                continue;
            }
            ExpectShiftSignalled(cs, img.channels);
            if (enhance >= 8) {
                EXPECT_GE(psnr, without) << target << " bytes, enhancement " << enhance;
            }
        }
        std::printf("\n");
    }
}

// 5/3 with the region and three layers, no target: OpenJPEG, Grok and our decoder give back
// every sample of the page.
TEST(CompressRoi, LosslessRegionDecodesExactly) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TOOL("grk_decompress");
    sbtest::Image img;
    std::string error;
    ASSERT_TRUE(jp2harness::LoadPageCrop(kPage, 0, 0, 0, 0, img, &error)) << error;
    const std::vector<uint8_t> cs = CodePage(img, {true, 0, 10});
    ExpectShiftSignalled(cs, img.channels);
    sbtest::TempDir dir;
    ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("r.j2k"), cs));
    ASSERT_EQ(jp2harness::OpjDecode(dir.File("r.j2k"), dir.File("o.ppm")), "");
    ASSERT_EQ(jp2harness::GrkDecode(dir.File("r.j2k"), dir.File("g.ppm")), "");
    for (const char *name : {"o.ppm", "g.ppm"}) {
        sbtest::Image got;
        ASSERT_TRUE(sbtest::ReadPnm(dir.File(name), got, &error)) << error;
        EXPECT_EQ(sbtest::CompareExact(img, got), "") << name;
    }
    EXPECT_EQ(sbtest::CompareExact(img, jp2test::DecodeLike(cs, img)), "");
}

}  // namespace
