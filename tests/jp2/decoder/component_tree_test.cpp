// The decoder's per tile-component coding tree on crafted streams: the geometry examples
// of resolutions, precincts, bands and code-blocks, the header-buffer sizes of each code-block
// style, the size walk agreeing with the build walk over many geometries, and the records below
// the bands made as the packets need them, on streams of OpenJPEG decoded as it decodes them.
#include "jp2/decoder/component_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "band_packets.h"
#include "decoder_fixture.h"
#include "image_decoding.h"

namespace {

using jp2test::Codestream;
using jp2test::OpenedDecoder;

// A one-component image of w x h at origin (x0, y0) with the given COD values.
std::vector<uint8_t> Image(uint32_t w, uint32_t h, uint32_t x0, uint32_t levels, uint32_t xcb,
                           uint32_t ycb, uint32_t style, std::vector<uint8_t> precincts = {}) {
    Codestream cs;
    cs.Soc().Siz(w, h, 1, 8, 0, 0, x0, 0);
    cs.Cod(0, 2, levels, xcb - 2, ycb - 2, style, 1, precincts.empty() ? 0 : 1, precincts);
    cs.Qcd(levels).Sot(0).Sod({0}).Eoc();
    return cs.bytes;
}

// The tree is laid out when a pass meets the tile's first tile-part.
JP2_TileComponent &Tc(OpenedDecoder &dec) {
    if (dec.image()->tile_records == 0) EXPECT_EQ(dec.Pass(), 0);
    return dec.image()->tiles[0].components[0];
}

// Code-block `index` of the first band of precinct 0 of resolution r, as its record would hold
// it (the tree keeps the band's grid; a record is made only when a packet includes the block).
JP2_CodeBlock FirstBandBlock(OpenedDecoder &dec, uint32_t r, uint32_t index) {
    const JP2_Resolution &res = Tc(dec).resolutions[r];
    JP2_CodeBlock cb{};
    JP2_Tree_CodeBlockRect(&res, &res.precincts[0].bands[0], index, &cb);
    return cb;
}

TEST(ComponentTree, NoLevelsIsOneResolutionOfTheTileComponent) {
    OpenedDecoder dec(Image(100, 50, 0, 0, 6, 6, 0));
    ASSERT_EQ(dec.rc(), 0);
    const JP2_Resolution &res = Tc(dec).resolutions[0];
    EXPECT_EQ(res.band_count, 1u);
    EXPECT_EQ(res.precincts_across * res.precincts_down, 1u);
    const JP2_Band &band = res.precincts[0].bands[0];
    EXPECT_EQ(band.x1 - band.x0, 100u);
    EXPECT_EQ(band.y1 - band.y0, 50u);
    EXPECT_EQ(band.cblks_across, 2u);
    EXPECT_EQ(band.cblks_down, 1u);
}

TEST(ComponentTree, PrecinctExponentsBoundTheCodeBlocks) {
    // xcb 6 with PPx 5 above resolution 0: code-blocks 16 wide.
    OpenedDecoder dec(Image(128, 128, 0, 1, 6, 6, 0, {0x55, 0x55}));
    ASSERT_EQ(dec.rc(), 0);
    const JP2_Resolution &res = Tc(dec).resolutions[1];
    EXPECT_EQ(res.xcb_eff, 4u);
    EXPECT_EQ(res.precincts_across, 4u);  // 128 samples in cells of 32
    EXPECT_EQ(FirstBandBlock(dec, 1, 0).width, 16u);
}

TEST(ComponentTree, OddOriginClampsTheFirstPrecinctAndShiftsTheHighBand) {
    // tcx0 = 1 with one level: HL x0 = ceil((1 - 1) / 2) = 0; LL x0 = ceil(1 / 2) = 1.
    OpenedDecoder dec(Image(65, 64, 1, 1, 4, 4, 0, {0x44, 0x44}));
    ASSERT_EQ(dec.rc(), 0);
    const JP2_Resolution &r1 = Tc(dec).resolutions[1];
    EXPECT_EQ(r1.band_x0[kJP2_BandHL], 0u);
    EXPECT_EQ(Tc(dec).resolutions[0].trx0, 1u);
    // Resolution 0 starts at 1, not a multiple of 16: its first code-block is 15 wide.
    EXPECT_EQ(FirstBandBlock(dec, 0, 0).width, 15u);
}

// 512 bytes plus, per code-block, 16 and 4 for each segment one packet of its style can carry.
TEST(ComponentTree, HeaderBufferSizeFollowsTheCodeBlockStyle) {
    struct Row {
        uint32_t style, per_block;
    } rows[] = {{0, 20}, {1, 16 + 4 * 55}, {4, 16 + 4 * 91}, {5, 16 + 4 * 91}};
    for (const Row &row : rows) {
        // 80 x 64 in 16 x 16 blocks: 20 code-blocks in the one precinct.
        OpenedDecoder dec(Image(80, 64, 0, 0, 4, 4, row.style));
        ASSERT_EQ(dec.rc(), 0);
        const JP2_Resolution &res = Tc(dec).resolutions[0];
        EXPECT_EQ(res.precincts[0].header_capacity, 512u + 20 * row.per_block) << row.style;
        EXPECT_EQ(res.header_buffer_size, res.precincts[0].header_capacity);
    }
}

TEST(ComponentTree, EmptyResolutionHasEmptyPrecinctsAndNoCodeBlocks) {
    // A 1-sample-wide tile-component with 3 levels: the highest resolutions' HL bands are empty.
    OpenedDecoder dec(Image(1, 8, 0, 3, 4, 4, 0));
    ASSERT_EQ(dec.rc(), 0);
    const JP2_Resolution &r3 = Tc(dec).resolutions[3];
    EXPECT_EQ(r3.precincts[0].bands[0].cblks_across * r3.precincts[0].bands[0].cblks_down, 0u);
    EXPECT_EQ(dec.Pass(), 0);
}

// The size walk gives exactly what the build walk lays out (the build checks it and refuses
// with JP2_ERR_INTERNAL otherwise), over random geometries, styles and precincts.
TEST(ComponentTree, SizeWalkEqualsBuildWalk) {
    std::mt19937 rng(17);
    for (int i = 0; i < 300; ++i) {
        const uint32_t levels = rng() % 6;
        std::vector<uint8_t> pp;
        // Every draw in a statement of its own, so the geometry is the same whatever order a
        // compiler evaluates arguments in.
        for (uint32_t r = 0; r <= levels; ++r) {
            const uint32_t ppx = r == 0 ? rng() % 16 : 1 + rng() % 15;
            const uint32_t ppy = 1 + rng() % 15;
            pp.push_back(uint8_t(ppx | ppy << 4));
        }
        const uint32_t xcb = 2 + rng() % 5;
        const uint32_t ycb = 2 + rng() % 5;
        // The grid's right edge lies past its origin, as SIZ requires.
        const uint32_t x0 = rng() % 7;
        const uint32_t w = x0 + 1 + rng() % 300;
        const uint32_t h = 1 + rng() % 300;
        const uint32_t style = rng() % 64;
        OpenedDecoder dec(Image(w, h, x0, levels, xcb, ycb, style, pp));
        ASSERT_EQ(dec.rc(), 0) << i << ": " << w << " x " << h << " at " << x0 << ", " << levels
                               << " levels, blocks 2^" << xcb << " x 2^" << ycb << ", style "
                               << style;
        const uint64_t built = Tc(dec).tree_bytes;
        uint64_t size = 0;
        ASSERT_EQ(JP2_Decompress_SizeComponentTree(dec.d(), &size, 0, 0), 0);
        EXPECT_EQ(size, built);
    }
}

// What the packets built below the band of a one-band image: inclusion trees, record slots and
// zero-plane trees, and code-block records.
struct Built {
    bool inclusion_tree = false, band_records = false;
    uint64_t records = 0;
    uint32_t first_layer = 0;  // the first layer in which a record has bytes
};

Built BuiltBelow(JP2_Image *image) {
    Built built;
    const JP2_Band &band = image->tiles[0].components[0].resolutions[0].precincts[0].bands[0];
    built.inclusion_tree = band.inclusion_tree.nodes != nullptr;
    built.band_records = band.block_records != nullptr && band.zero_plane_tree.nodes != nullptr;
    built.first_layer = image->tiles[0].layers;
    jp2test::ForEachBlock(image, [&](const JP2_CodeBlock *cb, uint32_t layers) {
        built.records += cb != nullptr;
        for (uint32_t l = 0; cb && l < layers && l < built.first_layer; ++l)
            if (cb->layer_bytes[l] > 0) built.first_layer = l;
    });
    return built;
}

// Streams of a 64 x 64 grey page without decomposition levels in 4 x 4 code-blocks (256 of
// them): by opj_compress of mid-grey everywhere (each code-block all zero), with one sample apart,
// and of noise; and written with the first code-block included in the second of two layers
// after an empty first packet. A packet makes inclusion trees when it is not empty, the band's
// record slots at its first inclusion, and a record for each code-block it includes; the image
// is OpenJPEG's.
TEST(ComponentTree, RecordsFollowThePackets) {
    SB_REQUIRE_TOOL("opj_compress");
    SB_REQUIRE_TOOL("opj_decompress");
    constexpr uint32_t kSide = 64, kBlocks = 16, kMidGrey = 128, kApart = 200;
    sbtest::TempDir dir;
    const auto opj = [&](uint32_t apart, bool noise) {
        sbtest::Image img = jp2test::NoiseImage(kSide, kSide, 1, 7);
        if (!noise) std::fill(img.samples.begin(), img.samples.end(), kMidGrey);
        if (apart) img.at(37, 21) = uint16_t(apart);
        return jp2test::OpjCompress(dir, img, "-n 1 -b 4,4", "page");
    };
    const auto later = []() -> std::vector<uint8_t> {
        std::vector<int32_t> first(kBlocks * kBlocks, 2);
        first[0] = 1;
        const auto packets = jp2test::BandPackets(kBlocks, kBlocks, 2, first);
        std::vector<uint8_t> data = packets[0];
        data.insert(data.end(), packets[1].begin(), packets[1].end());
        return jp2test::BandStream(kBlocks, kBlocks, 2, data);
    };
    const struct {
        const char *name;
        std::function<std::vector<uint8_t>()> make;
        uint64_t records;
        uint32_t first_layer;  // 1 where none has bytes
    } cases[] = {
        {"flat", [&] { return opj(0, false); }, 0, 1},
        {"one_sample", [&] { return opj(kApart, false); }, 1, 0},
        {"noise", [&] { return opj(0, true); }, kBlocks * kBlocks, 0},
        {"first_included_in_layer_1", later, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> stream = c.make();
        ASSERT_FALSE(stream.empty());
        OpenedDecoder dec(stream);
        ASSERT_EQ(dec.rc(), 0);
        ASSERT_EQ(dec.Pass(), 0);
        const Built built = BuiltBelow(dec.image());
        EXPECT_EQ(built.records, c.records);
        EXPECT_EQ(std::min(built.first_layer, 1u), c.first_layer);
        EXPECT_EQ(built.band_records, c.records > 0);
        if (c.records > 0) EXPECT_TRUE(built.inclusion_tree);
        if (!built.inclusion_tree) EXPECT_EQ(Tc(dec).records.bytes, 0u);
        jp2test::ImageDecoder image(stream);
        ASSERT_EQ(image.start_rc(), 0);
        ASSERT_EQ(image.Decode(), 0);
        EXPECT_EQ(jp2test::PlanesDiffer(image.planes(), jp2test::OpenJpegPlanes(stream, false), 0),
                  "");
    }
}

}  // namespace
