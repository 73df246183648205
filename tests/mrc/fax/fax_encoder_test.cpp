// Fax encoder: run and mode codes bit for bit, the row and page forms of the three modes, the
// order of the checks, output pieces and failures, and libtiff decoding of what it writes for
// real bitonal pages and synthetic ones.
#include "mrc/fax/fax_encoder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/counting_allocator.h"
#include "support/images.h"
#include "support/tools.h"
#include "tests/mrc/fax/fax_test_support.h"

namespace {

using faxtest::BitString;
using faxtest::Bytes;
using faxtest::Encode;
using sbtest::Bitmap;

// Printed codes of T.4 Tables 1 to 3 used below.
const std::string kW0 = "00110101", kW63 = "00110100", kW64 = "11011";
const std::string kB0 = "0000110111", kB63 = "000001100111", kB64 = "0000001111";
const std::string k2560 = "000000011111";
const std::string kEol = "000000000001";
// Built from kEol, so it must stay below it: globals within one source file are initialised in the
// order of their definitions.
const std::string kEofb = kEol + kEol;

// The bits a writer produced for one run, with its 0 fill.
std::string RunBits(uint32_t run, bool black) {
    // Drives the bit writer alone, with no page coding. The 16-byte buffer holds the longest code
    // tested, two 2560 codes and a black zero at 12 + 12 + 10 = 34 bits, so the bytes reach the
    // sink in Finish.
    faxtest::EncodeRun sink;
    Bitmap dummy;
    sink.page = &dummy;
    sbtest::CountingAllocator alloc;
    JPM_Fax_Encoder p = faxtest::EncoderFor(sink, alloc, JPM_FAX_MODE_T6, 300, 16);
    uint8_t buffer[16];
    JPM_Fax_Bit_Writer w;
    JPM_Fax_Writer_Start(&w, &p, buffer, sizeof buffer);
    JPM_Fax_Put_Run(&w, run, black);
    EXPECT_EQ(JPM_Fax_Writer_Finish(&w), 0);
    return BitString(sink.bytes);
}

// Extends the bits with 0 to a whole byte, as the writer does when it finishes. The 10 bits of kB0
// become 16, the 8 bits of kW0 stay as they are, and an empty string stays empty.
std::string Padded(std::string bits) {
    while (bits.size() % 8) bits += '0';
    return bits;
}

TEST(FaxEncoderRuns, MakeUpAndTerminatingCodes) {
    // A run is coded as 2560 codes while they fit, then at most one smaller make-up code, then a
    // terminating code that is present even when nothing is left. 2623 is 2560 + 63, while 2624 is
    // 2560 + 64 + 0 and needs three codes.
    struct Case {
        uint32_t run;
        std::string white, black;
    } cases[] = {
        {0, kW0, kB0},
        {63, kW63, kB63},
        {64, kW64 + kW0, kB64 + kB0},
        {2560, k2560 + kW0, k2560 + kB0},
        {2623, k2560 + kW63, k2560 + kB63},
        {2624, k2560 + kW64 + kW0, k2560 + kB64 + kB0},
        {5120, k2560 + k2560 + kW0, k2560 + k2560 + kB0},
        // 1728 is the last make-up code of each colour, 1792 the first shared one.
        {1728 + 5,
         "010011011"
         "1100",
         "0000001100101"
         "0011"},
        {1792, "00000001000" + kW0, "00000001000" + kB0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RunBits(c.run, false), Padded(c.white)) << "white " << c.run;
        EXPECT_EQ(RunBits(c.run, true), Padded(c.black)) << "black " << c.run;
    }
}

// The tests take a fresh page as all white, that is, all bits 0.
Bitmap Page(uint32_t width, uint32_t height) {
    Bitmap bm;
    bm.Resize(width, height);
    return bm;
}

// Blackens the pixels from x0 up to but not including x1, the leftmost pixel being the top bit of
// its byte: x = 9 sets 0x40 in byte 1. Bits are only ever added, and nothing is clipped, so x1
// must not exceed the width.
void SetBlack(Bitmap &bm, uint32_t x0, uint32_t x1, uint32_t y) {
    for (uint32_t x = x0; x < x1; ++x) bm.row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

TEST(FaxEncoderRows, OneDimensionalRowStartingBlackBeginsWithWhiteZero) {
    // At width 12 the second byte holds four pixels and four spare bits. If the spare bits were
    // read as pixels, the last white run would be measured or followed wrongly. The expected row
    // is 12 + 8 + 6 + 4 = 30 bits, filled to 32.
    Bitmap bm = Page(12, 1);
    SetBlack(bm, 0, 8, 0);  // black 8 ("000101"), then white 4 ("1011")
    bm.row(0)[1] |= 0x0F;   // bits beyond the width are never looked at
    auto run = Encode(bm, JPM_FAX_MODE_T4_1D);
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(BitString(run.bytes), Padded(kEol + kW0 + "000101" + "1011"));
}

TEST(FaxEncoderPages, AllWhiteT6PageIsOneV0PerRowThenEofb) {
    // The row above the first one counts as white, so row 0 matches it and costs one bit like the
    // others. Five bits and the 24 of EOFB make 29, filled to 32.
    const Bitmap bm = Page(1000, 5);
    auto run = Encode(bm, JPM_FAX_MODE_T6);
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(BitString(run.bytes), Padded("11111" + kEofb));
}

TEST(FaxEncoderPages, OnePixelWidePage) {
    // With one pixel per row, a changing element that does not exist sits at position 1, the
    // width, so both the "none" positions and the real ones take part in the vertical codes.
    Bitmap bm = Page(1, 3);
    SetBlack(bm, 0, 1, 1);
    auto t6 = Encode(bm, JPM_FAX_MODE_T6);
    ASSERT_EQ(t6.rc, 0);
    // Row 0: V0. Row 1: a1 = 0, b1 = 1 (none): VL1, then a1 = b1 = 1: V0. Row 2: a1 = 1 (none),
    // b1 = 0: VR1.
    EXPECT_EQ(BitString(t6.bytes), Padded("1"
                                          "010"
                                          "1"
                                          "011" +
                                          kEofb));
    auto mh = Encode(bm, JPM_FAX_MODE_T4_1D);
    ASSERT_EQ(mh.rc, 0);
    // Rows are filled to a byte separately, not just the page as a whole: 12 + 6 = 18 bits for a
    // white row and 12 + 8 + 3 = 23 for the black one, 24 after filling in both cases.
    EXPECT_EQ(BitString(mh.bytes),
              Padded(kEol + "000111") + Padded(kEol + kW0 + "010") + Padded(kEol + "000111"));
}

// Positions of the 1 bits that end an EOL (eleven or more 0 bits before them).
std::vector<size_t> EolEnds(const std::string &bits) {
    std::vector<size_t> ends;
    size_t zeros = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '0') {
            ++zeros;
        } else {
            if (zeros >= 11) ends.push_back(i);
            zeros = 0;
        }
    }
    return ends;
}

// The fixed seed gives the same page on each run with a given standard library. Pixels are drawn
// row by row, so changing the loop order or the size changes the picture. SetBlack takes a
// half-open range, so x to x + 1 is one pixel.
Bitmap NoisePage(uint32_t width, uint32_t height, uint32_t seed, double black = 0.3) {
    Bitmap bm = Page(width, height);
    std::mt19937 rng(seed);
    std::bernoulli_distribution d(black);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (d(rng)) SetBlack(bm, x, x + 1, y);
    return bm;
}

TEST(FaxEncoderPages, T4OneDimensionalHasOneByteAlignedEolPerRow) {
    const Bitmap bm = NoisePage(333, 17, 1);
    auto run = Encode(bm, JPM_FAX_MODE_T4_1D);
    ASSERT_EQ(run.rc, 0);
    const auto ends = EolEnds(BitString(run.bytes));
    // A count equal to the height also shows that no further EOLs follow the last row as an
    // end-of-page mark.
    ASSERT_EQ(ends.size(), bm.height);
    // An EOL that starts on a byte has its 1 bit at offset 11 from there. The subtraction cannot
    // wrap, since EolEnds reports positions with at least eleven bits before them.
    for (size_t e : ends) EXPECT_EQ((e - 11) % 8, 0u) << "EOL ending at bit " << e;
    EXPECT_EQ(ends[0], 11u);
}

TEST(FaxEncoderPages, T4TwoDimensionalTagBitsFollowTheResolution) {
    const Bitmap bm = NoisePage(200, 9, 2);
    // A tag of 1 marks a row coded in one dimension, 0 a row coded against the one above. Up to
    // 200 dpi every second row is one-dimensional, from 201 dpi every fourth. Nine rows show the
    // longer cycle twice and the start of a third.
    struct Case {
        uint32_t dpi;
        std::string tags;
    } cases[] = {{200, "101010101"}, {201, "100010001"}, {100, "101010101"}, {300, "100010001"}};
    for (const Case &c : cases) {
        auto run = Encode(bm, JPM_FAX_MODE_T4_2D, c.dpi);
        ASSERT_EQ(run.rc, 0);
        const std::string bits = BitString(run.bytes);
        std::string tags;
        for (size_t e : EolEnds(bits)) tags += bits[e + 1];
        EXPECT_EQ(tags, c.tags) << c.dpi << " dpi";
    }
}

TEST(FaxEncoderPages, T6EndsWithEofbOnAWholeByte) {
    const Bitmap bm = NoisePage(77, 23, 3);
    auto run = Encode(bm, JPM_FAX_MODE_T6);
    ASSERT_EQ(run.rc, 0);
    // EOFB ends in a 1 bit, so stripping trailing 0 bits removes the fill and nothing else. What
    // was stripped must then be less than a byte.
    std::string bits = BitString(run.bytes);
    while (!bits.empty() && bits.back() == '0') bits.pop_back();
    // Must stop the test here, because the subtraction below would wrap for a shorter string.
    ASSERT_GE(bits.size(), kEofb.size());
    EXPECT_EQ(bits.substr(bits.size() - kEofb.size()), kEofb);
    EXPECT_LT(BitString(run.bytes).size() - bits.size(), 8u);
}

// The checks, in their order: callbacks, buffer size, height, width, mode.
TEST(FaxEncoderChecks, OrderOfTheChecks) {
    const Bitmap bm = Page(16, 2);
    // Several cases break more than one setting, and the code returned tells which check comes
    // first: zero height, zero width and mode 9 together must report the height. The lambdas
    // capture nothing, so they convert to plain function pointers.
    struct Case {
        const char *what;
        void (*change)(JPM_Fax_Encoder &);
        int rc;
    } cases[] = {
        {"no free callback, no size",
         [](JPM_Fax_Encoder &p) { p.free = nullptr, p.width = p.height = 0; },
         kJPM_FaxEncNoCallback},
        {"no alloc callback", [](JPM_Fax_Encoder &p) { p.alloc = nullptr, p.mode = 9; },
         kJPM_FaxEncNoCallback},
        {"no row callback", [](JPM_Fax_Encoder &p) { p.row_callback = nullptr; },
         kJPM_FaxEncNoCallback},
        {"no write callback", [](JPM_Fax_Encoder &p) { p.write_callback = nullptr; },
         kJPM_FaxEncNoCallback},
        {"height and width 0", [](JPM_Fax_Encoder &p) { p.width = p.height = 0, p.mode = 9; },
         kJPM_FaxEncNoHeight},
        {"width 0", [](JPM_Fax_Encoder &p) { p.width = 0, p.mode = 9; }, kJPM_FaxEncNoWidth},
        {"mode 4", [](JPM_Fax_Encoder &p) { p.mode = 4; }, kJPM_FaxEncNoEolMode},
        {"mode 0", [](JPM_Fax_Encoder &p) { p.mode = 0; }, kJPM_FaxEncBadMode},
        {"mode 5", [](JPM_Fax_Encoder &p) { p.mode = 5; }, kJPM_FaxEncBadMode},
    };
    for (const Case &c : cases) {
        faxtest::EncodeRun run;
        run.page = &bm;
        sbtest::CountingAllocator alloc;
        // Starts from a valid encoder with buffer size 0, so the last expectation can tell whether
        // the size was replaced before the failing check returned.
        JPM_Fax_Encoder p = faxtest::EncoderFor(run, alloc, JPM_FAX_MODE_T6, 300, 0);
        c.change(p);
        EXPECT_EQ(JPM_Fax_Encode_Page(&p), c.rc) << c.what;
        EXPECT_EQ(alloc.allocations(), 0u) << c.what;
        EXPECT_TRUE(run.rows_requested.empty()) << c.what;
        // The buffer size is replaced as soon as the callbacks are known to be there.
        EXPECT_EQ(p.buffer_size, c.rc == kJPM_FaxEncNoCallback ? 0u : 1024u) << c.what;
    }
}

TEST(FaxEncoderOutput, PiecesAreWholeBuffersFromOffsetZero) {
    // 40 rows of V0 and EOFB: exactly 64 bits.
    const Bitmap blank = Page(50, 40);
    // A piece is recorded as its offset and its length. The 8 bytes fill the last buffer exactly,
    // and that must not lead to an extra piece of length 0.
    auto four = Encode(blank, JPM_FAX_MODE_T6, 300, 4);
    ASSERT_EQ(four.rc, 0);
    EXPECT_EQ(four.pieces, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 4}, {4, 4}}));
    auto eight = Encode(blank, JPM_FAX_MODE_T6, 300, 8);
    EXPECT_EQ(eight.pieces, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 8}}));

    // Buffer size 0 behaves as 1024.
    const Bitmap noise = NoisePage(500, 100, 4);
    auto zero = Encode(noise, JPM_FAX_MODE_T4_1D, 300, 0);
    auto kilo = Encode(noise, JPM_FAX_MODE_T4_1D, 300, 1024);
    ASSERT_EQ(zero.rc, 0);
    // More than two full buffers ensures that the loop below has at least two pieces to check. The
    // last piece is left out of it because it may be shorter.
    ASSERT_GT(zero.bytes.size(), 2048u);
    EXPECT_EQ(zero.bytes, kilo.bytes);
    EXPECT_EQ(zero.pieces, kilo.pieces);
    for (size_t i = 0; i + 1 < zero.pieces.size(); ++i) EXPECT_EQ(zero.pieces[i].second, 1024u);

    // Pieces of one byte give the same data.
    auto one = Encode(noise, JPM_FAX_MODE_T6, 300, 1);
    auto big = Encode(noise, JPM_FAX_MODE_T6, 300, 1 << 20);
    EXPECT_EQ(one.bytes, big.bytes);
    // With a one-byte buffer the number of pieces equals the number of bytes, while the large
    // buffer is written once, at the end.
    EXPECT_EQ(one.pieces.size(), big.bytes.size());
    EXPECT_EQ(big.pieces.size(), 1u);
}

TEST(FaxEncoderFailures, RowCallbackFailureStopsAtThatRow) {
    const Bitmap bm = NoisePage(64, 10, 5);
    for (uint32_t mode : {JPM_FAX_MODE_T6, JPM_FAX_MODE_T4_2D, JPM_FAX_MODE_T4_1D}) {
        faxtest::EncodeRun run;
        run.page = &bm;
        // Rows count from 0, so the failing row is the fifth one asked for and the last. The
        // 4096-byte buffer cannot fill from four rows of 64 pixels, so any piece seen here would
        // come from a flush after the failure.
        run.fail_row = 4;
        run.row_result = -1234;
        sbtest::CountingAllocator alloc;
        JPM_Fax_Encoder p = faxtest::EncoderFor(run, alloc, mode, 300, 4096);
        EXPECT_EQ(JPM_Fax_Encode_Page(&p), -1234) << mode;
        EXPECT_EQ(run.rows_requested, (std::vector<uint32_t>{0, 1, 2, 3, 4})) << mode;
        EXPECT_TRUE(run.pieces.empty()) << "bytes still buffered are dropped";
        EXPECT_EQ(alloc.live_blocks(), 0u);
    }
}

TEST(FaxEncoderFailures, WriteCallbackFailureEndsTheEncoding) {
    const Bitmap bm = NoisePage(300, 60, 6);
    for (int fail_at : {0, 3}) {
        faxtest::EncodeRun run;
        run.page = &bm;
        run.fail_write = fail_at;
        // A positive result, where the row test uses a negative one: any nonzero value from a
        // callback ends the encoding and is returned unchanged.
        run.write_result = 17;
        sbtest::CountingAllocator alloc;
        JPM_Fax_Encoder p = faxtest::EncoderFor(run, alloc, JPM_FAX_MODE_T4_2D, 300, 64);
        EXPECT_EQ(JPM_Fax_Encode_Page(&p), 17);
        // The sink also records the piece it refuses, hence fail_at + 1.
        EXPECT_EQ(run.pieces.size(), size_t(fail_at) + 1) << "nothing is written after it";
        EXPECT_EQ(alloc.live_blocks(), 0u);
    }
}

TEST(FaxEncoderFailures, AllocationFailures) {
    const Bitmap bm = NoisePage(40, 4, 7);
    for (uint32_t mode : {JPM_FAX_MODE_T6, JPM_FAX_MODE_T4_2D, JPM_FAX_MODE_T4_1D}) {
        // Fails the first allocation, then the second, and so on until a run gets through without
        // a failure, so each allocation is covered without its count being fixed in the loop. With
        // n = 2 the first block already exists and must be freed again.
        for (uint64_t n = 1;; ++n) {
            faxtest::EncodeRun run;
            run.page = &bm;
            sbtest::CountingAllocator alloc;
            alloc.FailAt(n);
            JPM_Fax_Encoder p = faxtest::EncoderFor(run, alloc, mode, 300, 0);
            const int rc = JPM_Fax_Encode_Page(&p);
            EXPECT_EQ(alloc.live_blocks(), 0u);
            if (alloc.failures() == 0) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(n, 3u) << "two blocks: the rows and the output buffer";
                break;
            }
            EXPECT_EQ(rc, kJPM_FaxEncNoMemory);
            // Both blocks are obtained before the first row is requested.
            EXPECT_TRUE(run.rows_requested.empty());
        }
    }
}

// The finders take a start and an end bit and return a length, not a position: ones from 44 to 239
// give 240 - 44 = 196, and an end at 100 cuts the run from 45 to 55. A start on a bit of the other
// colour gives 0.
TEST(FaxEncoderFinders, RunsAreBoundedByTheEnd) {
    Bytes row(40, 0);
    row[5] = 0x0F;                                       // ones at bits 44..47
    std::fill(row.begin() + 6, row.begin() + 30, 0xFF);  // ones up to bit 239
    EXPECT_EQ(JPM_Fax_Find_Zero_Run(row.data(), 0, 320), 44u);
    EXPECT_EQ(JPM_Fax_Find_Zero_Run(row.data(), 3, 20), 17u);
    EXPECT_EQ(JPM_Fax_Find_Zero_Run(row.data(), 44, 320), 0u);
    EXPECT_EQ(JPM_Fax_Find_One_Run(row.data(), 44, 320), 196u);
    EXPECT_EQ(JPM_Fax_Find_One_Run(row.data(), 45, 100), 55u);
    EXPECT_EQ(JPM_Fax_Find_Zero_Run(row.data(), 240, 320), 80u);
    EXPECT_EQ(JPM_Fax_Find_Zero_Run(row.data(), 300, 300), 0u);
    EXPECT_EQ(JPM_Fax_Find_One_Run(row.data(), 301, 300), 0u);
    // The end bound holds whatever the bits beyond it are.
    EXPECT_EQ(JPM_Fax_Find_One_Run(row.data(), 50, 61), 11u);
}

// ---------------------------------------------------------------------------------------------
// libtiff decodes what the encoder writes.

std::vector<std::string> *g_tiff_warnings = nullptr;

// The libtiff handlers set below carry no user pointer, so the list is reached through a global.
// Warnings and errors share it, messages longer than the buffer are cut, and with no list set they
// are dropped.
void RecordTiffMessage(const char *module, const char *fmt, va_list ap) {
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    if (g_tiff_warnings)
        g_tiff_warnings->push_back(std::string(module ? module : "") + ": " + text);
}

// Pairs an encoder mode with the TIFF tags that make libtiff choose the matching decoder.
// GROUP3OPT_2DENCODING tells it to expect a tag bit after the EOL.
struct ModeCase {
    uint32_t mode;
    uint16_t compression;
    uint32_t t4options;
    const char *name;
};
const ModeCase kModes[] = {
    {JPM_FAX_MODE_T6, COMPRESSION_CCITTFAX4, 0, "T.6"},
    {JPM_FAX_MODE_T4_2D, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, "T.4 2-D"},
    {JPM_FAX_MODE_T4_1D, COMPRESSION_CCITTFAX3, 0, "T.4 1-D"},
};

// Codes the page in every mode, wraps it as a TIFF strip and has libtiff decode it: the pixels
// must come back unchanged and libtiff must have nothing to complain about.
void ExpectLibtiffDecodes(const Bitmap &bm, const std::string &what, uint32_t dpi = 300) {
    sbtest::TempDir dir;
    for (const ModeCase &m : kModes) {
        auto run = Encode(bm, m.mode, dpi);
        ASSERT_EQ(run.rc, 0) << what << " " << m.name;
        const std::string path = dir.File("coded.tif");
        ASSERT_TRUE(faxtest::WriteCodedTiff(path, bm.width, bm.height, m.compression, m.t4options,
                                            run.bytes));
        std::vector<std::string> warnings;
        g_tiff_warnings = &warnings;
        TIFFErrorHandler old_w = TIFFSetWarningHandler(RecordTiffMessage);
        TIFFErrorHandler old_e = TIFFSetErrorHandler(RecordTiffMessage);
        Bitmap back;
        std::string error;
        bool ok = false;
        {
            // The handle lives in its own block so that it is gone before the handlers are put
            // back and before the next mode writes the same path again.
            faxtest::TiffPtr t(TIFFOpen(path.c_str(), "r"));
            ok = t && faxtest::ReadTiffRows(t.get(), back, &error);
        }
        TIFFSetWarningHandler(old_w);
        TIFFSetErrorHandler(old_e);
        g_tiff_warnings = nullptr;
        // Comes after the handlers and the global are restored: a failed ASSERT returns at once
        // and would otherwise leave g_tiff_warnings pointing at a dead local. It leaves this
        // helper only, so the caller goes on to its next page.
        ASSERT_TRUE(ok) << what << " " << m.name << ": " << error;
        // The message is built only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(warnings.empty()) << what << " " << m.name << ": " << warnings.front();
        EXPECT_EQ(sbtest::CompareExact(bm, back), "") << what << " " << m.name;
    }
}

// Rows that hold every run length from 1 to 2700 in both colours, and rows of one colour.
Bitmap EveryRunPage() {
    const uint32_t width = 5300;
    std::vector<uint32_t> runs;
    // Each length is pushed twice and the colour flips after each entry, starting with white, so a
    // length appears first in white, then in black.
    for (uint32_t len = 1; len <= 2700; ++len) runs.push_back(len), runs.push_back(len);
    Bitmap bm = Page(width, 1);
    uint32_t x = 0, y = 0;
    bool black = false;
    for (uint32_t len : runs) {
        while (len > 0) {
            // A row is added only when another pixel has to be placed, so a run ending exactly at
            // the edge leaves no empty row behind. The runs total 2700 * 2701 = 7292700 pixels,
            // which fill 1375 rows and 5200 pixels of one more.
            if (x == width) {
                x = 0, ++y;
                bm.height = y + 1;
                // The stride depends on the width, which does not change, so growing the vector
                // keeps the earlier rows in place and adds a white one.
                bm.bits.resize(size_t(bm.stride()) * bm.height, 0);
            }
            // A run that meets the right edge is split and goes on in the same colour at the start
            // of the next row.
            const uint32_t n = std::min(len, width - x);
            if (black) SetBlack(bm, x, x + n, y);
            x += n, len -= n;
        }
        black = !black;
    }
    for (int i = 0; i < 2; ++i) {  // one white row, one black row: 2560 + 2560 + 180
        bm.height += 1;
        bm.bits.resize(size_t(bm.stride()) * bm.height, 0);
        if (i == 1) SetBlack(bm, 0, width, bm.height - 1);
    }
    return bm;
}

TEST(FaxEncoderLibtiff, SyntheticPages) {
    ExpectLibtiffDecodes(EveryRunPage(), "every run length");
    ExpectLibtiffDecodes(NoisePage(1, 40, 8, 0.5), "width 1");
    // Widths on and beside byte and 64-bit boundaries, where the handling of the last partial unit
    // of a row differs. The width also serves as the seed.
    for (uint32_t w : {7u, 8u, 9u, 63u, 64u, 65u, 1000u})
        ExpectLibtiffDecodes(NoisePage(w, 30, w, 0.4), "noise width " + std::to_string(w));
    // At 200 dpi the T.4 2-D mode alternates its row types; the other pages here use the default
    // of 300. Few black pixels make long white runs.
    ExpectLibtiffDecodes(NoisePage(1728, 50, 9, 0.03), "sparse noise", 200);
    ExpectLibtiffDecodes(Page(2000, 3), "blank");
}

// Every bitonal page of the shared test data, all pages of each file.
std::vector<std::pair<std::string, int>> BitonalTestPages() {
    std::vector<std::pair<std::string, int>> pages;
    faxtest::QuietTiff quiet;
    for (const char *folder : {"pages", "fax"}) {
        std::vector<std::string> files;
        for (auto &e : std::filesystem::directory_iterator(sbtest::TestDataPath(folder)))
            files.push_back(e.path().string());
        // Directory order is unspecified; sorting keeps the order of pages and messages stable.
        std::sort(files.begin(), files.end());
        for (const std::string &f : files) {
            if (f.find(".tif") == std::string::npos && f.find(".TIF") == std::string::npos)
                continue;
            faxtest::TiffPtr t(TIFFOpen(f.c_str(), "r"));
            if (!t) continue;
            int page = 0;
            // TIFFOpen has already read the first directory, so the loop advances at its end. The
            // page number counts all directories, bitonal or not, because the loader is later
            // given it as an index into the file.
            do {
                uint16_t bps = 0;
                // The defaulted form yields 1 when the tag is absent, as TIFF defines, so such
                // pages count as bitonal.
                TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
                if (bps == 1) pages.emplace_back(f, page);
                ++page;
            } while (TIFFReadDirectory(t.get()));
        }
    }
    return pages;
}

TEST(FaxEncoderLibtiff, BitonalTestPages) {
    // Must come before the folders are listed, since directory_iterator throws when a folder does
    // not exist.
    SB_REQUIRE_TESTDATA();
    const auto pages = BitonalTestPages();
    EXPECT_GE(pages.size(), 30u);
    size_t coded = 0;
    for (const auto &[path, page] : pages) {
        const std::string name = std::filesystem::path(path).filename().string();
        Bitmap bm;
        std::string error;
        bool loaded;
        {
            // Silences libtiff for the loading alone; the block ends before ExpectLibtiffDecodes
            // installs handlers of its own.
            faxtest::QuietTiff quiet;
            loaded = sbtest::LoadBitonalTiff(path, bm, &error, page);
        }
        if (!loaded) {
            // Deliberately broken files (a T.4 file without the EOLs it declares) that libtiff
            // itself cannot read give no input page.
            std::printf("skipped %s page %d: libtiff cannot read it (%s)\n", name.c_str(), page,
                        error.c_str());
            continue;
        }
        ExpectLibtiffDecodes(bm, name + " page " + std::to_string(page));
        ++coded;
    }
    // Tolerates two skipped pages, so a loader that began to refuse more of them would fail the
    // test instead of quietly shrinking it.
    EXPECT_GE(coded, pages.size() - 2);
}

}  // namespace
