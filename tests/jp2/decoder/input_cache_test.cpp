// The input cache over memory files: the edge cases of block boundaries, the cache switch, short
// and contract-breaking callbacks, and random reads checked against the bytes themselves.
#include "jp2/decoder/input_cache.h"

#include <gtest/gtest.h>

#include <random>

#include "decoder_fixture.h"

namespace {

using jp2test::Codestream;
using jp2test::OpenedDecoder;
using sbtest::MemoryFiles;

// A decodable codestream padded to `size` bytes with a byte pattern after EOC.
std::vector<uint8_t> Padded(size_t size) {
    std::vector<uint8_t> bytes = Codestream::Minimal().bytes;
    for (size_t i = bytes.size(); i < size; ++i) bytes.push_back(uint8_t(i * 7 + 3));
    bytes.resize(size);
    return bytes;
}

TEST(InputCache, ReadAcrossTheCachedEndTakesTheRestFromTheCallbackWhereTheBlocksEnd) {
    const std::vector<uint8_t> file = Padded(100000);
    OpenedDecoder dec(file);
    ASSERT_EQ(dec.rc(), 0);
    dec.files().ClearTrace();
    uint8_t out[20];
    EXPECT_EQ(JP2_InputCache_Read(dec.d()->input, out, 65530, 20), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 20),
              std::vector<uint8_t>(file.begin() + 65530, file.begin() + 65550));
    ASSERT_EQ(dec.files().trace().size(), 1u);
    EXPECT_EQ(dec.files().trace()[0].offset, 65536u);
    EXPECT_EQ(dec.files().trace()[0].size, 14u);
}

TEST(InputCache, InputOfExactlyOneBlockLeavesAnEmptySecondBlock) {
    const std::vector<uint8_t> file = Padded(65536);
    OpenedDecoder dec(file);
    ASSERT_EQ(dec.rc(), 0);
    dec.files().ClearTrace();
    ASSERT_EQ(JP2_InputCache_ReadAll(dec.d()), 0);
    ASSERT_EQ(dec.files().trace().size(), 1u);
    EXPECT_EQ(dec.files().trace()[0].offset, 65536u);
    EXPECT_EQ(dec.files().trace()[0].size, 65536u);
    EXPECT_EQ(dec.d()->input->block_count, 2u);
    EXPECT_EQ(dec.d()->input->cached, 65536u);
    uint8_t out[4];
    EXPECT_EQ(JP2_InputCache_Read(dec.d()->input, out, 65534, 4), 2);
    uint32_t v = 0;
    EXPECT_EQ(JP2_InputCache_ReadU32(dec.d()->input, &v, 65533), JP2_ERR_SHORT_STREAM);
    EXPECT_EQ(JP2_InputCache_ReadU16(dec.d()->input, &v, 65534), 0);
    EXPECT_EQ(v, (uint32_t(file[65534]) << 8) | file[65535]);
}

TEST(InputCache, SwitchedOffEveryReadGoesToTheCallback) {
    OpenedDecoder dec(Padded(1000));
    ASSERT_EQ(dec.rc(), 0);
    dec.files().ClearTrace();
    uint8_t out[2];
    dec.d()->input->enabled = 0;
    EXPECT_EQ(JP2_InputCache_Read(dec.d()->input, out, 0, 2), 0);
    EXPECT_EQ(dec.files().trace().size(), 1u);
    dec.d()->input->enabled = 1;
    EXPECT_EQ(JP2_InputCache_Read(dec.d()->input, out, 0, 2), 0);
    EXPECT_EQ(JP2_InputCache_Read(dec.d()->input, out, 10, 0), 0);
    EXPECT_EQ(dec.files().trace().size(), 1u) << "cached bytes and empty reads need no callback";
}

TEST(InputCache, ThirtyTwoBitReadOnTheLastThreeBytesIsShort) {
    OpenedDecoder dec(Padded(1000));
    ASSERT_EQ(dec.rc(), 0);
    uint32_t v = 0;
    EXPECT_EQ(JP2_InputCache_ReadU32(dec.d()->input, &v, 997), JP2_ERR_SHORT_STREAM);
    EXPECT_EQ(JP2_InputCache_ReadU32(dec.d()->input, &v, 996), 0);
    uint8_t b[8];
    EXPECT_EQ(JP2_InputCache_Read(dec.d()->input, b, uint64_t(1) << 33, 8), 8)
        << "offsets beyond the 32-bit interface deliver nothing";
}

// Callbacks that break their contract (negative or oversized counts) or deliver less than asked
// are clamped to [0, asked]: the cache holds what was delivered, and a callback that claims
// more than it moved can only make the cache hold more than the input, never overrun it.
TEST(InputCache, FaultyCallbacksAreClamped) {
    const std::vector<uint8_t> file = Padded(200000);
    for (MemoryFiles::Fault fault : {MemoryFiles::Fault::Short, MemoryFiles::Fault::Zero,
                                     MemoryFiles::Fault::Negative, MemoryFiles::Fault::Oversize}) {
        OpenedDecoder dec(file);
        ASSERT_EQ(dec.rc(), 0);
        dec.files().FailRead(fault, dec.files().reads() + 1, true);
        ASSERT_EQ(JP2_InputCache_ReadAll(dec.d()), 0);
        JP2_InputCache *in = dec.d()->input;
        const bool claims_more = fault == MemoryFiles::Fault::Oversize;
        EXPECT_LE(in->cached, file.size() + (claims_more ? 1000 : 0));
        const size_t real = std::min<size_t>(in->cached, file.size());
        std::vector<uint8_t> out(real);
        ASSERT_EQ(JP2_InputCache_Read(in, out.data(), 0, uint32_t(real)), 0);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), file.begin()));
        if (claims_more) EXPECT_EQ(in->cached, file.size() + 1000);
    }
}

TEST(InputCache, LengthIsFoundByProbesOrFromTheCachedBytes) {
    for (size_t size : {size_t(70000), size_t(65536), size_t(131073), size_t(300)}) {
        OpenedDecoder dec(Padded(size));
        ASSERT_EQ(dec.rc(), 0);
        uint64_t length = 0;
        ASSERT_EQ(JP2_InputCache_Length(dec.d()->input, &length), 0);
        EXPECT_EQ(length, size);
        ASSERT_EQ(JP2_InputCache_ReadAll(dec.d()), 0);
        ASSERT_EQ(JP2_InputCache_Length(dec.d()->input, &length), 0);
        EXPECT_EQ(length, size);
    }
}

// Random reads with the cache on (before and after reading everything) and off agree with the
// bytes of the file, also across block boundaries and past the end.
TEST(InputCache, RandomReadsAgreeWithTheFile) {
    const std::vector<uint8_t> file = Padded(3 * 65536 + 123);
    OpenedDecoder dec(file);
    ASSERT_EQ(dec.rc(), 0);
    JP2_InputCache *in = dec.d()->input;
    std::mt19937 rng(5);
    for (int phase = 0; phase < 3; ++phase) {
        if (phase == 1) ASSERT_EQ(JP2_InputCache_ReadAll(dec.d()), 0);
        in->enabled = phase == 2 ? 0 : 1;
        for (int i = 0; i < 2000; ++i) {
            const uint64_t offset = rng() % (file.size() + 100);
            const uint32_t count = rng() % 70000;
            std::vector<uint8_t> out(count);
            const int64_t missing = JP2_InputCache_Read(in, out.data(), offset, count);
            const uint64_t have =
                offset < file.size() ? std::min<uint64_t>(count, file.size() - offset) : 0;
            ASSERT_EQ(missing, int64_t(count - have)) << offset << " " << count;
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + have, file.begin() + offset));
        }
    }
}

}  // namespace
