// The coded-byte pool: stores are copies into large blocks, blocks grow to ten times a request
// that does not fit, addresses stay valid, and every block goes back at release.
#include "jp2/encoder/coded_byte_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compressor_fixture.h"

namespace {

class CodedBytePool : public ::testing::Test {
  protected:
    void SetUp() override {
        JP2_Pool_Reset(c_.image(), 100);
        c_.alloc.ResetCounters();
    }
    std::vector<uint8_t> Bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }
    jp2test::Compressor c_{1};
};

TEST_F(CodedBytePool, StoresGrowAndStayPut) {
    JP2_Image *im = c_.image();
    auto a = Bytes(40, 1), b = Bytes(50, 2), d = Bytes(20, 3), e = Bytes(30, 4);
    uint8_t *pa = JP2_Pool_Store(c_.h, a.data(), 40);
    ASSERT_NE(pa, nullptr);
    EXPECT_EQ(im->pool_block_size, 400u);  // 10 x 40 beats 100, already a multiple of 16
    uint8_t *pb = JP2_Pool_Store(c_.h, b.data(), 50);
    EXPECT_EQ(pb, pa + 40);
    EXPECT_EQ(c_.alloc.allocations(), 1u);
    EXPECT_EQ(c_.alloc.SizeOf(pa), 400u + 15 + sizeof(void *));
    // 90 + 311 > 400: a new block of 3110 rounded to 3120, with the list of both blocks.
    auto big = Bytes(311, 5);
    uint8_t *pc = JP2_Pool_Store(c_.h, big.data(), 311);
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(im->pool_block_size, 3120u);
    EXPECT_EQ(im->pool_block_count, 2u);
    EXPECT_EQ(im->pool_fill, 311u);
    EXPECT_EQ(c_.alloc.SizeOf(pc), 3120u + 15 + 2 * sizeof(void *));
    EXPECT_EQ(im->pool_blocks[0], pa);
    EXPECT_EQ(im->pool_blocks[1], pc);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(im->pool_blocks) % 16, 0u);
    EXPECT_GE(reinterpret_cast<uint8_t *>(im->pool_blocks), pc + 3120);
    // Later small stores fill the new block; old bytes never move.
    uint8_t *pd = JP2_Pool_Store(c_.h, d.data(), 20);
    EXPECT_EQ(pd, pc + 311);
    uint8_t *pe = JP2_Pool_Store(c_.h, e.data(), 0);
    EXPECT_EQ(pe, pc + 331);
    EXPECT_EQ(std::memcmp(pa, a.data(), 40), 0);
    EXPECT_EQ(std::memcmp(pb, b.data(), 50), 0);
    EXPECT_EQ(std::memcmp(pc, big.data(), 311), 0);
    EXPECT_EQ(std::memcmp(pd, d.data(), 20), 0);
    // A small store that does not fit opens a block of the current (larger) size.
    auto f = Bytes(3000, 6);
    uint8_t *pf = JP2_Pool_Store(c_.h, f.data(), 3000);
    ASSERT_NE(pf, nullptr);
    EXPECT_EQ(im->pool_block_size, 30000u);
    EXPECT_EQ(im->pool_block_count, 3u);
    JP2_Pool_Release(c_.h);
    EXPECT_EQ(c_.alloc.live_blocks(), 1u);  // only the handle
    EXPECT_EQ(im->pool_block_count, 0u);
    EXPECT_EQ(im->pool_blocks, nullptr);
}

TEST_F(CodedBytePool, FailedBlockLeavesThePoolUnchanged) {
    JP2_Image *im = c_.image();
    auto a = Bytes(60, 1);
    ASSERT_NE(JP2_Pool_Store(c_.h, a.data(), 60), nullptr);
    c_.alloc.FailAt(c_.alloc.allocations() + 1);
    auto big = Bytes(1000, 2);
    EXPECT_EQ(JP2_Pool_Store(c_.h, big.data(), 1000), nullptr);
    EXPECT_EQ(im->pool_block_count, 1u);
    EXPECT_EQ(im->pool_fill, 60u);
    EXPECT_EQ(im->pool_block_size, 608u);
    EXPECT_NE(JP2_Pool_Store(c_.h, big.data(), 1000), nullptr);
    EXPECT_EQ(im->pool_block_count, 2u);
}

TEST_F(CodedBytePool, RequestBeyondOneAllocation) {
    c_.alloc.ResetCounters();
    uint8_t byte = 0;
    EXPECT_EQ(JP2_Pool_Store(c_.h, &byte, 0x20000000u), nullptr);  // 10 x would pass 2^32
    EXPECT_EQ(c_.alloc.allocations(), 0u);
}

}  // namespace
