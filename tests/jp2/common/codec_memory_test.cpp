// Rounding, alignment and carving rules shared by every size and layout pass of the codec.
#include "jp2/common/codec_memory.h"

#include <gtest/gtest.h>

#include "jp2/common/coding_params.h"

namespace {

TEST(CodecMemory, RoundUp16) {
    const uint64_t cases[][2] = {
        {0, 0}, {1, 16}, {16, 16}, {17, 32}, {0xFFFFFFFFull, 0x100000000ull}};
    // The last pair carries past 32 bits: 0xFFFFFFFF rounds up to 2^32, which a 32-bit result
    // would wrap to 0.
    for (const auto &c : cases) {
        uint64_t v = c[0];
        JP2_Memory_RoundUp16(&v);
        EXPECT_EQ(v, c[1]) << c[0];
    }
    JP2_Memory_RoundUp16(nullptr);
}

TEST(CodecMemory, Align16AndSlack) {
    // Offset 15 still aligns to block + 16, so every result stays inside the array.
    alignas(16) uint8_t block[64];
    for (int off = 0; off < 16; ++off) {
        uint8_t *p = JP2_Memory_Align16(block + off);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_LE(p - (block + off), 15);
    }
    // UINT32_MAX - 15 is 0xFFFFFFF0, the largest size that still fits 32 bits with 15 bytes of
    // alignment slack added; one byte more reaches 2^32.
    EXPECT_TRUE(JP2_Memory_Fits32(uint64_t(UINT32_MAX) - 15));
    EXPECT_FALSE(JP2_Memory_Fits32(uint64_t(UINT32_MAX) - 14));
}

TEST(CodecMemory, CarverSizesWhatItLaysOut) {
    // With a null base the carver only counts. With 8-byte pointers, 3 bytes take 16, five
    // pointers take 40 rounded to 48, and the zero count adds nothing: 64 in all, the same total
    // as the real layout below.
    JP2_Carver sizer{nullptr, 0, false};
    EXPECT_EQ(sizer.Take<uint8_t>(3), nullptr);
    sizer.Take<void *>(5);
    sizer.Take<uint32_t>(0);
    EXPECT_EQ(sizer.total, 16u + JP2_Round16(5 * sizeof(void *)));

    alignas(16) uint8_t area[256];
    JP2_Carver carver{area, 0, false};
    uint8_t *a = carver.Take<uint8_t>(3);
    void **b = carver.Take<void *>(5);
    EXPECT_EQ(a, area);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(b), area + 16);
    EXPECT_EQ(carver.total, 16u + JP2_Round16(5 * sizeof(void *)));
}

TEST(CodecMemory, CarverRefusesWhatOneAllocationCannotHold) {
    JP2_Carver c{nullptr, 0, false};
    c.Take<uint32_t>(uint64_t(1) << 62);  // the byte count itself would wrap
    EXPECT_TRUE(c.overflow);
    JP2_Carver d{nullptr, 0, false};
    // 0xFFFFFFF5 fits 32 bits by itself, but rounding it up to 16 gives 2^32.
    d.Take<uint8_t>(uint64_t(UINT32_MAX) - 10);
    EXPECT_TRUE(d.overflow);
    JP2_Carver e{nullptr, 0, false};
    // Each half rounds to 0x80000000, so only the running total reaches 2^32.
    e.Take<uint8_t>(uint64_t(UINT32_MAX) / 2);
    e.Take<uint8_t>(uint64_t(UINT32_MAX) / 2);
    EXPECT_TRUE(e.overflow);
}

TEST(CodecMemory, DefaultCallbacksAndRecordSize) {
    void *p = JP2_Memory_DefaultAlloc(100, 12345);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(JP2_Memory_DefaultFree(p, 12345), 0);
    uint64_t size = 0;
    EXPECT_EQ(JP2_Callback_SizeRecord(&size), 0);
    EXPECT_EQ(size, JP2_Round16(sizeof(JP2_RowCallbackRecord)));
    EXPECT_EQ(size % 16, 0u);
}

TEST(CodecMemory, HostByteOrderIsTheMachines) {
    // The byte at the lowest address is 0x01 only where the high byte is stored first.
    const uint16_t probe = 0x0102;
    const bool big = *reinterpret_cast<const uint8_t *>(&probe) == 0x01;
    EXPECT_EQ(JP2_Codec_HostByteOrder(), big ? kJP2_BigEndian : kJP2_LittleEndian);
}

}  // namespace
