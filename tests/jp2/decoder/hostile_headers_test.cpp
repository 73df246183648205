// Headers that ask for enormous records: each is refused, or opened within the ceiling of live
// bytes, in well under a second, and its pass ends quickly with every recorded range inside the
// input. Allocation failure at every point of open and pass: JP2_ERR_NO_MEMORY, nothing leaked.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "decoder_fixture.h"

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

struct Hostile {
    const char *name;
    std::function<std::vector<uint8_t>()> make;
    int32_t open;
};

const Hostile kHostile[] = {
    {"tiles_65535_components_16384",
     [] {
         Codestream cs;
         cs.Soc().Siz(65535, 1, 16384, 8, 1, 1).Cod().Qcd().Sot(0).Sod({0}).Eoc();
         return cs.bytes;
     },
     JP2_ERR_LIMIT},
    {"grid_of_one_sample_precincts",
     [] {
         Codestream cs;
         cs.Soc().Siz(0xFFFFFFFFu, 0xFFFFFFFFu).Cod(0, 1, 0, 4, 4, 0, 1, 1, {0x00}).Qcd();
         cs.Sot(0).Sod({0}).Eoc();
         return cs.bytes;
     },
     JP2_ERR_LIMIT},
    {"layers_65535_one_block",
     [] {
         Codestream cs;
         cs.Soc().Siz(16, 16).Cod(0, 65535).Qcd().Sot(0).Sod(std::vector<uint8_t>(70000, 0)).Eoc();
         return cs.bytes;
     },
     0},
    {"layers_65535_many_blocks",
     [] {
         Codestream cs;
         cs.Soc().Siz(8192, 8192).Cod(0, 65535, 0, 0, 0).Qcd().Sot(0).Sod({0}).Eoc();
         return cs.bytes;
     },
     JP2_ERR_LIMIT},
    {"psot_wraps",
     [] {
         Codestream cs;
         cs.Soc().Siz(16, 16).Cod().Qcd().Sot(0, 0xFFFFFFFFu).Sod({0x80, 0}, false).Eoc();
         return cs.bytes;
     },
     0},
    {"contribution_of_4_gib", HugeContribution, 0},
};

class HostileHeaders : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileHeaders, RefusedOrOpenedWithinTheCeilingAtOnce) {
    const Hostile &h = GetParam();
    const std::vector<uint8_t> bytes = h.make();
    const auto start = std::chrono::steady_clock::now();
    OpenedDecoder dec(bytes);
    ASSERT_EQ(dec.rc(), h.open);
    EXPECT_LE(dec.alloc().peak_bytes(), kJP2_DecoderCeiling + (8u << 20));
    if (dec.rc() == 0) {
        ASSERT_EQ(dec.Pass(), 0);
        const JP2_Image *image = dec.image();
        for (uint32_t t = 0; t < image->tile_count; ++t)
            EXPECT_LE(image->tiles[t].body_total, bytes.size());
        for (const jp2test::BlockRecord &b : jp2test::Blocks(dec.image()))
            for (uint32_t n : b.bytes) EXPECT_LE(n, bytes.size());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileHeaders, ::testing::ValuesIn(kHostile),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HostileHeaders, ALoweredCeilingRefusesWhatItCannotHold) {
    std::vector<uint8_t> bytes = jp2test::Codestream::Minimal(512, 512).bytes;
    {
        OpenedDecoder dec(bytes, 1u << 20);
        EXPECT_EQ(dec.rc(), 0);
    }
    OpenedDecoder dec(bytes, 2000);
    EXPECT_EQ(dec.rc(), JP2_ERR_LIMIT);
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
