// The fax codec's memory callbacks over a memory context, reached through the codec's own
// callback types, and a whole encode and decode that take all their memory from a context.
#include <gtest/gtest.h>

#include "fax_test_support.h"
#include "mrc/fax/fax_memory.h"
#include "support/context_fixture.h"
#include "support/counting_allocator.h"

namespace {

using sbtest::CountingAllocator;

using FaxMemory = sbtest::ContextFixture;

// Points a fax encoder or decoder record's memory callbacks at the context.
template <typename FaxRecord>
void UseContext(FaxRecord &r, JPM_Memory_Context *context) {
    r.alloc = JPM_Memory_Alloc_Callback;
    r.alloc_user = context;
    r.free = JPM_Decode_Fax_Free;
    r.free_user = context;
}

TEST_F(FaxMemory, AdaptersHaveTheCodecShapes) {
    const JPM_Fax_Alloc_Callback fax_alloc = JPM_Memory_Alloc_Callback;
    const JPM_Fax_Free_Callback fax_free = JPM_Memory_Free_Callback;
    EXPECT_EQ(JPM_Decode_Fax_Free, fax_free) << "one adapter for the encoder and the decoder";

    void *a = fax_alloc(24, context);
    EXPECT_EQ(alloc.SizeOf(a), 24u);
    EXPECT_EQ(fax_alloc(0, context), nullptr);
    EXPECT_EQ(fax_alloc(24, nullptr), nullptr);
    fax_free(nullptr, context);
    // A failing free of the context cannot be reported through the codec's shape; the block
    // is still given back.
    alloc.FailFreeAt(alloc.frees() + 1, -9);
    fax_free(a, context);
    EXPECT_EQ(alloc.live_blocks(), 1u) << "only the context is left";
}

// Encodes a page and decodes it again with the context's adapters in both records; the n-th
// allocation of the context fails in turn, and each coder reports its own out-of-memory code.
TEST_F(FaxMemory, EncodeAndDecodeThroughAContext) {
    const sbtest::Bitmap page = [] {
        sbtest::Bitmap bm;
        bm.Resize(100, 20);
        for (uint32_t y = 0; y < bm.height; ++y) bm.row(y)[y % bm.stride()] = 0xF0;
        return bm;
    }();
    for (uint32_t mode : {JPM_FAX_MODE_T6, JPM_FAX_MODE_T4_2D, JPM_FAX_MODE_T4_1D}) {
        SCOPED_TRACE(mode);
        for (uint64_t fail = 1;; ++fail) {
            faxtest::EncodeRun run;
            run.page = &page;
            JPM_Fax_Encoder e = faxtest::EncoderFor(run, alloc, mode, 300, 64);
            UseContext(e, context);
            alloc.ResetCounters();
            alloc.FailAt(fail);
            const int rc = JPM_Fax_Encode_Page(&e);
            EXPECT_EQ(alloc.live_blocks(), 1u);
            if (alloc.failures() != 0) {
                EXPECT_EQ(rc, kJPM_FaxEncNoMemory);
                continue;
            }
            ASSERT_EQ(rc, 0);
            alloc.FailAt(0);

            const faxtest::Bytes coded = faxtest::Arrange(run.bytes);
            for (uint64_t dfail : {uint64_t(1), uint64_t(0)}) {
                faxtest::DecodeRun out;
                out.page.width = page.width;
                JPM_Fax_Decoder d =
                    faxtest::DecoderFor(coded, page.width, page.height, mode, out, alloc);
                UseContext(d, context);
                alloc.ResetCounters();
                alloc.FailAt(dfail);
                const int drc = JPM_Fax_Decode_Page(&d);
                EXPECT_EQ(alloc.live_blocks(), 1u);
                if (dfail != 0) {
                    EXPECT_EQ(drc, kJPM_FaxDecNoMemory);
                    EXPECT_EQ(d.rows_delivered, 0u);
                    continue;
                }
                EXPECT_EQ(drc, 0);
                EXPECT_EQ(d.rows_delivered, page.height);
                EXPECT_EQ(sbtest::CompareExact(out.page, page), "");
            }
            alloc.FailAt(0);
            break;
        }
    }
}

}  // namespace
