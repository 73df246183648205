// Failures injected into whole encodes: the n-th allocation fails (once, and from then on) over
// a JP2 encode with metadata, two tiles, three layers and both filters, and over the line
// drivers; the write callback fails at its n-th call; the row callback stops the image. Every
// run ends with the allocation or callback result and a balanced allocator after End.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/jp2/encoder/coding_harness.h"
#include "tests/jp2/encoder/compress_session.h"

namespace {

using jp2test::Session;

const sbtest::Image &TestImage() {
    static const sbtest::Image img = jp2harness::SyntheticImage(96, 40, 3, 8, 11);
    return img;
}

// The whole JP2 encode with every kind of allocation: metadata (deferred), a profile copy,
// channel definitions, two tiles of tables, three layers, the filter of the case. The first
// error of any call.
int32_t FullEncode(Session &s, bool reversible) {
    const sbtest::Image &img = TestImage();
    const uint8_t data[5] = {'<', 'x', '/', '>', 0};
    const JP2_ChannelDef defs[] = {{0, 1}, {0, 2}, {0, 3}};
    int32_t rc = s.start_rc;
    if (rc == 0) rc = s.Describe(img, JP2_FORMAT_JPX);
    if (rc == 0) rc = s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB);
    if (rc == 0) rc = s.Set(JP2_PROP_TILE_WIDTH, 48);
    if (rc == 0) rc = s.Set(JP2_PROP_LAYERS, 3);
    if (rc == 0) rc = s.Set(JP2_PROP_REVERSIBLE, reversible ? 1 : 0);
    if (rc == 0) rc = s.Set(JP2_PROP_TARGET_SIZE, reversible ? 0 : 3000);
    if (rc == 0) rc = JP2_Compress_SetChannelDefs(s.h, defs, 3);
    if (rc == 0) rc = JP2_Compress_SetXML_Data(s.h, data, 4);
    if (rc == 0) rc = JP2_Compress_SetUUID_Info(s.h, data, 0, data, 5);
    if (rc == 0) rc = JP2_Compress_SetIPTC_Data(s.h, data, 3);
    if (rc == 0) rc = JP2_Compress_Image(s.h);
    if (rc == 0) rc = JP2_Compress_SetXML_Data(s.h, data, 2);
    const int32_t end = s.End();
    return rc != 0 ? rc : end;
}

int32_t LineEncode(Session &s, bool reversible) {
    const sbtest::Image &img = TestImage();
    int32_t rc = s.start_rc;
    if (rc == 0) rc = s.Describe(img, JP2_FORMAT_CODESTREAM);
    if (rc == 0) rc = s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB);
    if (rc == 0) rc = s.Set(JP2_PROP_REVERSIBLE, reversible ? 1 : 0);
    if (rc == 0) rc = s.Set(JP2_PROP_TARGET_SIZE, 4000);
    if (rc == 0) rc = JP2_Compress_BeginLines(s.h);
    std::vector<uint8_t> row(img.width);
    for (uint32_t y = 0; y < img.height && rc == 0; ++y) {
        for (uint32_t c = 0; c < 3 && rc == 0; ++c) {
            s.FillRow(row.data(), c, y, 0, img.width);
            rc = JP2_Compress_PushLine(s.h, row.data(), int32_t(c), y);
        }
    }
    if (rc == 0) rc = JP2_Compress_FinishLines(s.h);
    const int32_t end = s.End();
    return rc != 0 ? rc : end;
}

struct Encoder {
    const char *name;
    std::function<int32_t(Session &, bool)> run;
};

const Encoder kEncoders[] = {{"image", FullEncode}, {"lines", LineEncode}};

// Fails the n-th allocation for n = 1, 2, ... until a run sees no failure: every failing run
// returns JP2_ERR_NO_MEMORY, the clean run succeeds, and the allocator balances each time.
TEST(CompressFailures, EveryAllocationOnceAndPersistently) {
    for (const Encoder &e : kEncoders) {
        for (const bool reversible : {true, false}) {
            for (const bool persistent : {false, true}) {
                bool clean = false;
                uint64_t n = 1;
                for (; n < 10000 && !clean; ++n) {
                    Session s(3, n, persistent);
                    const int32_t rc = e.run(s, reversible);
                    clean = s.alloc.failures() == 0;
                    if (clean) {
                        EXPECT_EQ(rc, 0) << e.name;
                    } else {
                        EXPECT_EQ(rc, JP2_ERR_NO_MEMORY)
                            << e.name << " allocation " << n << " reversible " << reversible;
                    }
                    EXPECT_EQ(s.alloc.live_blocks(), 0u) << e.name << " allocation " << n;
                    EXPECT_EQ(s.alloc.bad_frees(), 0u) << e.name << " allocation " << n;
                }
                EXPECT_TRUE(clean) << e.name;
                // The handle, the workspace, line states, tile buffers, pool blocks at least.
                EXPECT_GT(n, 6u) << e.name;
                std::printf("%s reversible %d: %llu allocation points\n", e.name, reversible,
                            static_cast<unsigned long long>(n - 2));
            }
        }
    }
}

// The write callback fails at its n-th call: the error comes back from that call or from End,
// never success; nothing leaks.
TEST(CompressFailures, WriteCallbackFailures) {
    for (const Encoder &e : kEncoders) {
        uint64_t writes = 0;
        {
            Session s(3);
            ASSERT_EQ(s.Set(JP2_PROP_OUTPUT_BUFFER_SIZE, 64), 0);
            ASSERT_EQ(e.run(s, true), 0);
            writes = s.files.writes();
        }
        ASSERT_GT(writes, 3u) << e.name;
        for (uint64_t n = 1; n <= writes; ++n) {
            Session s(3);
            ASSERT_EQ(s.Set(JP2_PROP_OUTPUT_BUFFER_SIZE, 64), 0);
            s.files.error_code = -777;
            s.files.FailWrite(sbtest::MemoryFiles::Fault::Error, n);
            EXPECT_EQ(e.run(s, true), -777) << e.name << " write " << n;
            EXPECT_EQ(s.alloc.live_blocks(), 0u) << e.name << " write " << n;
        }
    }
}

// A row callback result stops the image and is returned as it is.
TEST(CompressFailures, RowCallbackResult) {
    for (const uint64_t at : {1u, 50u, 200u}) {
        Session s(3);
        s.row_result = 7;
        s.row_fail_at = at;
        EXPECT_EQ(FullEncode(s, false), 7) << at;
        EXPECT_EQ(s.alloc.live_blocks(), 0u);
    }
}

}  // namespace
