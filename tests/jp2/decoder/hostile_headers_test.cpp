// Headers that ask for enormous records, made by the test: each is refused or decoded with a peak
// through the caller's allocator under the bound for small inputs, in a few seconds, and what its
// pass records lies inside the input. Allocation failure at every point of open and pass:
// JP2_ERR_NO_MEMORY, nothing leaked.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>

#include "band_packets.h"
#include "decoder_fixture.h"
#include "image_decoding.h"
#include "jp2/decoder/component_tree.h"
#include "started_decoder.h"

namespace {

using jp2test::Codestream;
using jp2test::OpenedDecoder;

// Packet-header bits with the stuffing rule: after a byte 0xFF the next carries seven bits.
class Bits {
  public:
    void Put(uint32_t bit, uint32_t count = 1) {
        for (uint32_t i = 0; i < count; ++i) {
            if (fill_ == 0) {
                bytes_.push_back(0);
                fill_ = (bytes_.size() > 1 && bytes_[bytes_.size() - 2] == 0xFF) ? 7 : 8;
            }
            --fill_;
            if (bit) bytes_.back() |= uint8_t(1u << fill_);
        }
    }
    std::vector<uint8_t> bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    uint32_t fill_ = 0;
};

// One code-block that claims 2^32 - 1 bytes in the first layer.
std::vector<uint8_t> HugeContribution() {
    Bits b;
    b.Put(1);      // non-empty packet
    b.Put(1);      // included
    b.Put(1);      // no missing bit-planes
    b.Put(0);      // one pass
    b.Put(1, 29);  // Lblock 3 + 29 = 32
    b.Put(0);
    b.Put(1, 32);  // the length
    std::vector<uint8_t> data = b.bytes();
    data.insert(data.end(), 100, 0x55);
    Codestream cs;
    cs.Soc().Siz(16, 16).Cod().Qcd().Sot(0).Sod(data).Eoc();
    return cs.bytes;
}

// A stream of `tiles` tile-parts, one per tile, each holding `packet` as its packet data.
std::vector<uint8_t> TileParts(Codestream cs, uint32_t tiles, const std::vector<uint8_t> &packet) {
    for (uint32_t t = 0; t < tiles; ++t) cs.Sot(t).Sod(packet);
    cs.Eoc();
    return cs.bytes;
}

// Three 8-bit components of w x h in tiles of tw x th, five levels, and one tile-part of `data`
// zero bytes.
std::vector<uint8_t> ThreeComponents(uint32_t w, uint32_t h, uint32_t tw, uint32_t th,
                                     size_t data) {
    Codestream cs;
    cs.Soc().Siz(w, h, 3, 8, tw, th).Cod(0, 1, 5).Qcd(5);
    cs.Sot(0).Sod(std::vector<uint8_t>(data, 0)).Eoc();
    return cs.bytes;
}

// What one tile-part of a tall tile holds after SOD.
enum class Packets { kZeros, kRandom, kHeaders };

// Some 23 kB of packet data: zero bytes (empty packets), random bytes, or packet headers that
// look valid (non-empty packets including no code-block, and now and then one that includes
// the first code-block with a few bytes) with the bytes they claim.
std::vector<uint8_t> PacketData(Packets kind) {
    constexpr size_t kBytes = 23000;
    std::mt19937 rng(432);
    std::vector<uint8_t> data;
    while (data.size() < kBytes) {
        if (kind == Packets::kZeros) {
            data.push_back(0);
        } else if (kind == Packets::kRandom) {
            data.push_back(uint8_t(rng()));
        } else if (rng() % 8 != 0) {
            data.push_back(0x80);  // non-empty, the inclusion tree's root above layer 0
        } else {
            Bits b;
            b.Put(1);      // non-empty
            b.Put(1, 10);  // the first code-block included: every level of its inclusion tree
            b.Put(1, 10);  // no missing bit-planes
            b.Put(0);      // one pass
            b.Put(0);      // Lblock stays 3
            b.Put(1, 3);   // 7 bytes
            const std::vector<uint8_t> header = b.bytes();
            data.insert(data.end(), header.begin(), header.end());
            for (int i = 0; i < 7; ++i) data.push_back(uint8_t(rng()));
        }
    }
    data.resize(kBytes);
    return data;
}

// The shape of a 23 kB file that declares one tile of 1109 x 2,098,808: `csiz` 8-bit
// components, `levels` decomposition levels in 64 x 64 code-blocks, one tile-part of packets.
std::vector<uint8_t> TallTile(uint32_t csiz, uint32_t levels, Packets kind) {
    Codestream cs;
    cs.Soc().Siz(1109, 2098808, csiz, 8).Cod(0, 1, levels).Qcd(levels);
    cs.Sot(0).Sod(PacketData(kind)).Eoc();
    return cs.bytes;
}

// A non-empty packet that includes no code-block: the inclusion tree's root above the layer.
constexpr uint8_t kNothingIncluded = 0x80;

// 8192 x 8192 in 4 x 4 code-blocks without levels, 65535 layers, one tile-part of `data`.
std::vector<uint8_t> ManyBlocks(const std::vector<uint8_t> &data) {
    Codestream cs;
    cs.Soc().Siz(8192, 8192).Cod(0, 65535, 0, 0, 0).Qcd().Sot(0).Sod(data).Eoc();
    return cs.bytes;
}

// 16384 x 8192 in 4 x 4 code-blocks without levels, one layer: the packet's first byte, then
// 999 zero bytes.
std::vector<uint8_t> WideBand(uint8_t packet) {
    std::vector<uint8_t> data(1000, 0);
    data[0] = packet;
    Codestream cs;
    cs.Soc().Siz(16384, 8192).Cod(0, 1, 0, 0, 0).Qcd().Sot(0).Sod(data).Eoc();
    return cs.bytes;
}

// A band of 8192 x 64 code-blocks over 3000 layers: with `included`, the first code-block of
// every row is included in layer 0 and no other ever, which makes every later packet read a bit
// per row and pass over the 13 spans of never-included code-blocks of each row (some 36 steps
// per byte, 2.7M in all, where 75 kB allow 2.25M); without, every packet is empty.
std::vector<uint8_t> StepsPastTheInput(bool included) {
    constexpr uint32_t kAcross = 8192, kDown = 64, kLayers = 3000;
    if (!included)
        return jp2test::BandStream(kAcross, kDown, kLayers, std::vector<uint8_t>(kLayers, 0));
    // Layer 0 and layer 1, which stands for every layer after it.
    constexpr uint32_t kWritten = 2;
    std::vector<int32_t> first(size_t(kAcross) * kDown, int32_t(kWritten));
    for (uint32_t y = 0; y < kDown; ++y) first[size_t(y) * kAcross] = 0;
    const std::vector<std::vector<uint8_t>> packets =
        jp2test::BandPackets(kAcross, kDown, kWritten, first);
    std::vector<uint8_t> data = packets[0];
    for (uint32_t l = 1; l < kLayers; ++l)
        data.insert(data.end(), packets[1].begin(), packets[1].end());
    return jp2test::BandStream(kAcross, kDown, kLayers, data);
}

// Bounds of one row: the time every row of the table keeps to, also under the sanitizers, and
// the tighter one of refusals that come from the size the header declares.
constexpr double kSeconds = 5.0;
constexpr double kRefusalSeconds = 1.0;
// Blank images of 67M and 134M samples decoded (some 6 and 8 s under the sanitizers on a busy
// machine), and two passes of 2.25M header steps each refused.
constexpr double kBlankSeconds = 20.0;
constexpr double kStepsSeconds = 10.0;
// The most an input of under 1 MB may take at its peak, refused or decoded, and the most a
// refusal by the size the header declares may take.
constexpr uint64_t kSmallInputPeak = uint64_t(64) << 20;
constexpr uint64_t kRefusalPeak = uint64_t(4) << 20;

struct Hostile {
    const char *name;
    std::function<std::vector<uint8_t>()> make;
    int32_t start;  // of Start
    int32_t image;  // of Image and of GetInformation, once started
    double seconds = kSeconds;
    uint64_t peak = kSmallInputPeak;
};

// Each row names the shape of header it stands for. A stream cannot hold fewer than one byte
// per tile-component of its grid; one that declares more is refused before anything is laid
// out for its tiles.
const Hostile kHostile[] = {
    {"siz_of_52430_tiles_in_18_kb", [] { return ThreeComponents(33555072, 480, 640, 480, 17000); },
     JP2_ERR_LIMIT, 0},
    {"siz_of_a_million_square_in_62500_tiles",
     [] { return ThreeComponents(1000000, 1000000, 4000, 4000, 22000); }, JP2_ERR_LIMIT, 0},
    {"tiles_65535_components_16384",
     [] {
         Codestream cs;
         cs.Soc().Siz(65535, 1, 16384, 8, 1, 1).Cod().Qcd().Sot(0).Sod({0}).Eoc();
         return cs.bytes;
     },
     JP2_ERR_LIMIT, 0},
    // Shapes the stream does hold: each tile's records exist only while it is decoded.
    {"components_16384_one_tile",
     [] {
         Codestream cs;
         cs.Soc().Siz(4, 4, 16384).Cod().Qcd();
         return TileParts(cs, 1, std::vector<uint8_t>(16384, 0));
     },
     0, 0},
    {"tiles_4096_each_with_its_tile_part",
     [] {
         Codestream cs;
         cs.Soc().Siz(1024, 1024, 1, 8, 16, 16).Cod().Qcd();
         return TileParts(cs, 4096, {0});
     },
     0, 0},
    {"layers_65535_one_block",
     [] {
         Codestream cs;
         cs.Soc().Siz(16, 16).Cod(0, 65535).Qcd().Sot(0).Sod(std::vector<uint8_t>(70000, 0)).Eoc();
         return cs.bytes;
     },
     0, 0},
    {"layers_65535_in_a_short_stream",
     [] {
         Codestream cs;
         cs.Soc().Siz(1024, 1024).Cod(0, 65535).Qcd().Sot(0).Sod({0}).Eoc();
         return cs.bytes;
     },
     0, 0},
    // 4M code-blocks in 65535 layers: the code-blocks' records come as the packets need them,
    // so empty packets make a blank image, and packets that include nothing build the inclusion
    // trees alone (some 22 MB).
    {"layers_65535_many_blocks", [] { return ManyBlocks(std::vector<uint8_t>(70000, 0)); }, 0, 0,
     kBlankSeconds},
    {"layers_65535_many_blocks_in_packets_of_nothing",
     [] { return ManyBlocks(std::vector<uint8_t>(70000, kNothingIncluded)); }, 0, 0, kBlankSeconds},
    // What the packets build past what the input allows is refused as they ask for it: the
    // inclusion trees of 8.4M code-blocks (45 MB) for a non-empty packet, the header steps of a
    // column of code-blocks included in every row beside 8191 never included, over 3000 layers.
    // Beside each, the same grid with nothing in its packets decodes (a blank image of 134M
    // samples, the longest row under the sanitizers). The steps are refused in each of the two
    // passes.
    {"inclusion_trees_past_the_input", [] { return WideBand(kNothingIncluded); }, 0, JP2_ERR_LIMIT,
     kRefusalSeconds, kRefusalPeak},
    {"wide_band_of_empty_packets", [] { return WideBand(0); }, 0, 0, kBlankSeconds},
    {"header_steps_past_the_input", [] { return StepsPastTheInput(true); }, 0, JP2_ERR_LIMIT,
     kStepsSeconds},
    {"columns_of_empty_packets", [] { return StepsPastTheInput(false); }, 0, 0},
    // Trees too large for the ceiling: refused by their size before any is laid out.
    {"grid_of_one_sample_precincts",
     [] {
         Codestream cs;
         cs.Soc().Siz(16384, 16384).Cod(0, 1, 0, 4, 4, 0, 1, 1, {0x00}).Qcd();
         cs.Sot(0).Sod({0}).Eoc();
         return cs.bytes;
     },
     0, JP2_ERR_LIMIT},
    {"grid_wider_than_any_row_buffer",
     [] {
         Codestream cs;
         cs.Soc().Siz(0xFFFFFFFFu, 0xFFFFFFFFu).Cod().Qcd().Sot(0).Sod({0}).Eoc();
         return cs.bytes;
     },
     JP2_ERR_LIMIT, 0},
    {"psot_wraps",
     [] {
         Codestream cs;
         cs.Soc().Siz(16, 16).Cod().Qcd().Sot(0, 0xFFFFFFFFu).Sod({0x80, 0}, false).Eoc();
         return cs.bytes;
     },
     0, 0},
    {"contribution_of_4_gib", HugeContribution, 0, 0},
    // One tile far taller than the data could fill: refused by the samples it declares before
    // anything is laid out for it, in the time and memory of a small input.
    {"tall_tile_of_empty_packets", [] { return TallTile(1, 0, Packets::kZeros); }, 0, JP2_ERR_LIMIT,
     kRefusalSeconds, kRefusalPeak},
    {"tall_tile_of_random_bytes", [] { return TallTile(1, 5, Packets::kRandom); }, 0, JP2_ERR_LIMIT,
     kRefusalSeconds, kRefusalPeak},
    {"tall_tile_of_packet_headers", [] { return TallTile(1, 5, Packets::kHeaders); }, 0,
     JP2_ERR_LIMIT, kRefusalSeconds, kRefusalPeak},
    {"tall_tile_of_three_components", [] { return TallTile(3, 5, Packets::kHeaders); }, 0,
     JP2_ERR_LIMIT, kRefusalSeconds, kRefusalPeak},
};

int32_t NoRows(void *, uint32_t, uint32_t, uint32_t, uint32_t, JP2_Value) {
    return 0;
}

class HostileHeaders : public ::testing::TestWithParam<Hostile> {};

// Through the caller's allocator: Start, Image and GetInformation each give the row's code with
// a peak under the bound, within the row's time.
TEST_P(HostileHeaders, RefusedOrDecodedWithinTheBound) {
    const Hostile &h = GetParam();
    const std::vector<uint8_t> bytes = h.make();
    ASSERT_LT(bytes.size(), size_t(1) << 20);
    const auto start = std::chrono::steady_clock::now();
    {
        jp2test::StartedDecoder dec(bytes);
        ASSERT_EQ(dec.rc(), h.start);
        if (dec.rc() == 0) {
            ASSERT_EQ(JP2_Decompress_SetProp(dec.d(), JP2_PROP_OUTPUT_CALLBACK,
                                             reinterpret_cast<JP2_Value>(NoRows)),
                      0);
            EXPECT_EQ(JP2_Decompress_Image(dec.d()), h.image);
            JP2_Information *info = nullptr;
            EXPECT_EQ(JP2_Decompress_GetInformation(dec.d(), &info), h.image);
        }
        EXPECT_LE(dec.alloc().peak_bytes(), h.peak);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, h.seconds);
}

// What a whole pass records stays inside the input.
TEST_P(HostileHeaders, PassRecordsStayInsideTheInput) {
    const Hostile &h = GetParam();
    if (h.start != 0 || h.image != 0) return;
    const std::vector<uint8_t> bytes = h.make();
    OpenedDecoder dec(bytes);
    ASSERT_EQ(dec.rc(), 0);
    ASSERT_EQ(dec.Pass(), 0);
    JP2_Image *image = dec.image();
    for (uint32_t t = 0; t < image->tile_records; ++t)
        EXPECT_LE(image->tiles[t].body_total, bytes.size());
    jp2test::ForEachBlock(image, [&](const JP2_CodeBlock *cb, uint32_t layers) {
        for (uint32_t l = 0; l < layers && cb; ++l) EXPECT_LE(cb->layer_bytes[l], bytes.size());
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileHeaders, ::testing::ValuesIn(kHostile),
                         [](const auto &info) { return std::string(info.param.name); });

// Tiles 1 and 3 of four have no tile-part: the information record describes them by their
// geometry (no tile-component entries) and the others whole; the image delivers all four.
TEST(HostileHeaders, TilesWithoutTilePartsAreDescribedAndDecoded) {
    Codestream cs;
    cs.Soc().Siz(32, 16, 1, 8, 16, 8).Cod().Qcd();
    cs.Sot(0).Sod({0}).Sot(2).Sod({0}).Eoc();
    jp2test::ImageDecoder dec(cs.bytes);
    ASSERT_EQ(dec.start_rc(), 0);
    JP2_Information *info = nullptr;
    ASSERT_EQ(JP2_Decompress_GetInformation(dec.d(), &info), 0);
    ASSERT_EQ(info->tiles_across * info->tiles_down, 4u);
    for (uint32_t t = 0; t < 4; ++t) {
        const JP2_TileInfo &ti = info->tiles[t];
        EXPECT_EQ(ti.x0, 16 * (t % 2)) << t;
        EXPECT_EQ(ti.y0, 8 * (t / 2)) << t;
        EXPECT_EQ(ti.width, 16u) << t;
        EXPECT_EQ(ti.layers, 1u) << t;
        ASSERT_EQ(ti.components != nullptr, t % 2 == 0) << t;
        if (ti.components) EXPECT_NE(ti.components[0].resolutions, nullptr) << t;
    }
    ASSERT_EQ(dec.Decode(), 0);
    EXPECT_EQ(dec.Coverage(), "");
    for (int64_t v : dec.planes()[0].v) EXPECT_EQ(v, 128);
}

// Each bound refuses a stream that asks for more than its data can fill and takes the same header
// once the input holds the data: the samples a tile declares (a tile of 1109 x 2,098,808 is
// refused with the 23 kB of the tall rows, before any tree is sized, and laid out with 600 kB,
// while a blank A0 page at 600 dpi, 19866 x 28087, is laid out with the few hundred bytes it
// takes; 33 tiles of 8192 x 8192, one short of the same total, are refused with 1 kB and laid out
// with 20 kB, as tiles without tile-parts are written out too), and what the packets build (the
// inclusion trees of 16384 x 8192 in 4 x 4 blocks, 45 MB for a non-empty packet, refused with 1 kB
// and laid out with 16 kB, where empty packets build none).
TEST(HostileHeaders, BoundsFollowTheDataPresent) {
    const struct {
        uint32_t width, height, block;  // code-block exponent less 2
        uint8_t packet;                 // the first byte of the data, zeros after it
        size_t data;
        bool laid_out;
        bool trees;              // beyond the precincts and bands of the declared grid
        uint32_t tile_side = 0;  // square tiles of this side, the first with the data; 0 one tile
    } cases[] = {
        {1109, 2098808, 4, 0, 23000, false, false},
        {1109, 2098808, 4, 0, 600000, true, false},
        {19866, 28087, 4, 0, 500, true, false},
        {8192, 8192 * 33, 4, 0, 1000, false, false, 8192},
        {8192, 8192 * 33, 4, 0, 20000, true, false, 8192},
        {16384, 8192, 0, kNothingIncluded, 1000, false, false},
        {16384, 8192, 0, kNothingIncluded, 16000, true, true},
        {16384, 8192, 0, 0, 1000, true, false},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> data(c.data, 0);
        data[0] = c.packet;
        Codestream cs;
        cs.Soc().Siz(c.width, c.height, 1, 8, c.tile_side, c.tile_side);
        cs.Cod(0, 1, 0, c.block, c.block).Qcd();
        cs.Sot(0).Sod(data).Eoc();
        OpenedDecoder dec(cs.bytes);
        ASSERT_EQ(dec.rc(), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dec.Pass(), c.laid_out ? 0 : JP2_ERR_LIMIT) << c.height << " " << c.data;
        const JP2_Image *image = dec.image();
        const uint64_t skeleton =
            image->tile_records ? image->tiles[0].components[0].tree_bytes : 0;
        const uint64_t trees = dec.d()->tree_bytes;
        EXPECT_EQ(trees > skeleton, c.trees) << trees << " " << skeleton;
        EXPECT_LE(trees, JP2_Decompress_TreeAllowance(cs.bytes.size()));
        if (c.laid_out) continue;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, kRefusalSeconds);
        EXPECT_LE(dec.alloc().peak_bytes(), kRefusalPeak);
    }
}

TEST(HostileHeaders, ALoweredCeilingRefusesWhatItCannotHold) {
    std::vector<uint8_t> bytes = jp2test::Codestream::Minimal(512, 512).bytes;
    {
        OpenedDecoder dec(bytes, 1u << 20);
        ASSERT_EQ(dec.rc(), 0);
        EXPECT_EQ(dec.Pass(), 0);
    }
    OpenedDecoder dec(bytes, 2000);
    ASSERT_EQ(dec.rc(), 0);
    EXPECT_EQ(dec.Pass(), JP2_ERR_LIMIT);
}

// For N = 1, 2, ... the N-th allocation fails (once, and from then on): the open gives
// JP2_ERR_NO_MEMORY or succeeds; a pass after it gives 0 or JP2_ERR_NO_MEMORY (a record the
// pass cannot have refuses the image rather than losing packets); the release returns every
// block.
void ExpectCleanFailures(const std::vector<uint8_t> &bytes) {
    for (bool persistent : {false, true}) {
        for (uint64_t n = 1;; ++n) {
            sbtest::MemoryFiles files;
            files.File() = bytes;
            sbtest::CountingAllocator alloc;
            alloc.FailAt(n, persistent);
            JP2_Decompressor *d = nullptr;
            const int32_t rc =
                JP2_Decompress_Open(&d, sbtest::CountingAllocator::Jp2Alloc, alloc.jp2_user(),
                                    sbtest::CountingAllocator::Jp2Free, alloc.jp2_user(),
                                    sbtest::MemoryFiles::Jp2Read, files.jp2_user());
            ASSERT_TRUE(rc == 0 || rc == JP2_ERR_NO_MEMORY) << "N=" << n << " rc " << rc;
            if (d && rc == 0) {
                const int32_t all = JP2_InputCache_ReadAll(d);
                ASSERT_TRUE(all == 0 || all == JP2_ERR_NO_MEMORY) << n;
                const int32_t pass = JP2_Decompress_PacketPass(d);
                EXPECT_TRUE(pass == 0 || pass == JP2_ERR_NO_MEMORY) << n << " rc " << pass;
            }
            if (d) EXPECT_EQ(JP2_Decompress_Release(d), 0);
            EXPECT_EQ(alloc.live_blocks(), 0u) << "leak with allocation " << n << " failing";
            if (alloc.failures() == 0) break;
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(DecoderAllocation, EveryFailureOfOpenAndPassIsClean) {
    ExpectCleanFailures(HugeContribution());
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    const std::vector<uint8_t> stream =
        jp2test::OpjCompress(dir, jp2test::NoiseImage(90, 70, 3, 2),
                             "-p RPCL -t 48,48 -c [32,32] -b 8,8 -r 20,5 -SOP", "a");
    ASSERT_FALSE(stream.empty());
    ExpectCleanFailures(stream);
}

}  // namespace
