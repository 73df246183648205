// Checks the test helpers themselves: a wrong helper would make every other test lie.
#include <gtest/gtest.h>

#include <cmath>

#include "support/counting_allocator.h"
#include "support/images.h"
#include "support/memory_files.h"
#include "support/tools.h"

namespace sbtest {
namespace {

TEST(CountingAllocator, CountsAndFailsTheNthAllocation) {
    CountingAllocator a;
    // Calls count from 1, and without the persistent flag only the second fails, so the third
    // succeeds.
    a.FailAt(2);
    void *p = CountingAllocator::JpmAlloc(10, &a);
    void *q = CountingAllocator::JpmAlloc(10, &a);
    void *r = CountingAllocator::JpmAlloc(7, &a);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(q, nullptr);
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(a.live_blocks(), 2u);
    // 10 + 7 bytes: the failed request adds to neither the blocks nor the bytes.
    EXPECT_EQ(a.live_bytes(), 17u);
    EXPECT_EQ(a.failures(), 1u);
    // The second free reports -9 but still takes its block off the count, so live_blocks() ends at
    // 0.
    a.FailFreeAt(2, -9);
    EXPECT_EQ(CountingAllocator::JpmFree(p, &a), 0);
    EXPECT_EQ(CountingAllocator::JpmFree(r, &a), -9);
    EXPECT_EQ(a.live_blocks(), 0u);
}

TEST(CountingAllocator, PersistentFailure) {
    CountingAllocator a;
    a.FailAt(1, true);
    EXPECT_EQ(a.Allocate(4), nullptr);
    EXPECT_EQ(a.Allocate(4), nullptr);
    EXPECT_EQ(a.failures(), 2u);
}

TEST(MemoryFiles, NamedFilesAndFaults) {
    MemoryFiles files;
    files.File() = {1, 2, 3, 4, 5};
    files.File("other") = {9, 9};
    uint8_t buf[8] = {};
    // Offset 3 of a 5-byte file leaves 2 bytes, so a request for 8 is cut to 2.
    EXPECT_EQ(MemoryFiles::JpmRead(buf, 3, 8, nullptr, &files), 2);
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(MemoryFiles::JpmRead(buf, 0, 2, "other", &files), 2);
    // An unknown name reads as an empty file, and the call still counts as the third read.
    EXPECT_EQ(MemoryFiles::JpmRead(buf, 0, 2, "missing", &files), 0);
    // Fault numbers count reads since the object was made, whatever the file: three went before,
    // so 4 hits the next one.
    files.FailRead(MemoryFiles::Fault::Negative, 4);
    EXPECT_EQ(MemoryFiles::JpmRead(buf, 0, 2, nullptr, &files), -1);
    files.FailRead(MemoryFiles::Fault::Short, 5);
    EXPECT_EQ(MemoryFiles::JpmRead(buf, 0, 4, nullptr, &files), 2);
    ASSERT_EQ(files.trace().size(), 5u);
    EXPECT_EQ(files.trace()[0].location, "<null>");
    EXPECT_EQ(files.trace()[1].location, "other");

    uint8_t data[3] = {7, 8, 9};
    // Writing past the end creates the file and extends it to 10 + 3 = 13 bytes.
    EXPECT_EQ(MemoryFiles::JpmWrite(data, 10, 3, "new", &files), 3);
    EXPECT_EQ(files.File("new").size(), 13u);
    // The limit holds even where the file is already longer: from offset 10 only 1 byte lies below
    // 11.
    files.SetDiskLimit(11);
    EXPECT_EQ(MemoryFiles::JpmWrite(data, 10, 3, "new", &files), 1);
    // Codec writes share the count with the two JpmWrite calls above, so this one is the third.
    files.FailWrite(MemoryFiles::Fault::Error, 3);
    EXPECT_EQ(MemoryFiles::Jp2Write(data, 0, 3, files.jp2_user()), files.error_code);
}

TEST(Images, PnmRoundTripAndPsnr) {
    TempDir dir;
    Image img;
    img.Resize(5, 3, 3, 12);
    // The 45 samples climb to 42 * 97 = 4074 before wrapping at 4096, well past 255, so the file
    // must keep two bytes per sample.
    for (size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = uint16_t(i * 97 % 4096);
    ASSERT_TRUE(WritePnm(dir.File("a.ppm"), img));
    Image back;
    std::string err;
    ASSERT_TRUE(ReadPnm(dir.File("a.ppm"), back, &err)) << err;
    EXPECT_EQ(CompareExact(img, back), "");
    EXPECT_TRUE(std::isinf(Psnr(img, back)));
    back.samples[4] ^= 1;
    EXPECT_NE(CompareExact(img, back), "");
    // One sample of 45 off by 1 is a mean square error of 1/45: about 88.8 dB against the 12-bit
    // peak 4095, but only about 64.7 dB if the peak were taken as 255.
    EXPECT_GT(Psnr(img, back), 80.0);
}

// Headers as netpbm allows them, comments in every place whitespace may stand; each file's
// first sample is 'S', so that the offset shows where the header ended.
TEST(Images, PnmHeadersWithComments) {
    const struct {
        const char *head;
        uint32_t channels, width, height;
    } good[] = {
        {"P5 3 2 255 ", 1, 3, 2},
        {"P5\n# made by a scanner\n3 2\n255\n", 1, 3, 2},
        {"P6# after the magic\n3# after the width\n2 #after the height\n255\n", 3, 3, 2},
        {"P5\n3\n2\n#\n#two comments\n255\t", 1, 3, 2},
        {"P5 3 2 255# right after maxval: the line end delimits\n", 1, 3, 2},
        {"P5 3 2 255#  ends in a carriage return\r", 1, 3, 2},
        {"P6\r\n640 480\r\n255\n", 3, 640, 480},
    };
    TempDir dir;
    for (const auto &c : good) {
        const std::string path = dir.File("h.pnm");
        const std::string text = std::string(c.head) + "S";
        ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end())));
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        PnmHeader h;
        // The checks before fclose are EXPECT, which go on after a failure; an ASSERT would return
        // and leave the file open.
        EXPECT_TRUE(ReadPnmHeader(f, &h)) << c.head;
        EXPECT_EQ(h.channels, c.channels) << c.head;
        EXPECT_EQ(h.width, c.width) << c.head;
        EXPECT_EQ(h.height, c.height) << c.head;
        EXPECT_EQ(h.maxval, 255u) << c.head;
        EXPECT_EQ(std::fgetc(f), 'S') << c.head;
        std::fclose(f);
    }
    // In turn: a magic that is not accepted, no maxval, a letter inside the numbers, a comment
    // with no line end, a comment that swallows all the numbers, and a maxval beyond 16 bits.
    const char *bad[] = {"P4 3 2 255 ",   "P5 3 2",         "P5 3x2 255 ", "P5 3 2 255#no line end",
                         "P5 # 3 2 255 ", "P5 3 2 9999999 "};
    for (const char *head : bad) {
        const std::string path = dir.File("bad.pnm");
        const std::string text = head;
        ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end())));
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        PnmHeader h;
        EXPECT_FALSE(ReadPnmHeader(f, &h)) << head;
        std::fclose(f);
    }
}

TEST(Tools, RunToolCollectsOutputAndExitCode) {
    ToolResult r = RunTool("echo hello; exit 3");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output, "hello\n");
    EXPECT_TRUE(HaveTool("sh"));
    EXPECT_FALSE(HaveTool("no-such-tool-here"));
    EXPECT_EQ(ShellQuote("a'b"), "'a'\\''b'");
}

TEST(Tools, LoadsSharedTestPages) {
    SB_REQUIRE_TESTDATA();
    Image grey, colour;
    std::string err;
    ASSERT_TRUE(LoadImageFile(TestDataPath("pages/leptonica-contrast-orig-60.jpg"), grey, &err))
        << err;
    EXPECT_EQ(grey.channels, 1u);
    EXPECT_EQ(grey.width, 506u);
    ASSERT_TRUE(LoadImageFile(TestDataPath("pages/leptonica-colorpage.030.jpg"), colour, &err))
        << err;
    EXPECT_EQ(colour.channels, 3u);
    Bitmap bm;
    ASSERT_TRUE(LoadBitonalTiff(TestDataPath("pages/leptonica-feyn.tif"), bm, &err)) << err;
    EXPECT_EQ(bm.width, 2528u);
    EXPECT_EQ(bm.height, 3300u);
    size_t black = 0;
    for (uint8_t b : bm.bits) black += __builtin_popcount(b);
    // A text page: mostly white.
    EXPECT_GT(black, 0u);
    // A quarter of 2528 x 3300 is 2085600 pixels; a bitmap loaded with black and white swapped
    // would count the paper and exceed it.
    EXPECT_LT(black, size_t(bm.width) * bm.height / 4);
}

}  // namespace
}  // namespace sbtest
