// The compressor handle: one block laid out from the caller's callbacks, its defaults, the
// handle tag, and clean failure at every allocation of the memory part of starting.
#include "jp2/encoder/compressor.h"
#include "jp2/encoder/handle_layout.h"
#include "jp2/encoder/param_setup.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "compressor_fixture.h"
#include "support/alloc_failure.h"

namespace {

using jp2test::Compressor;

bool Aligned(const void *p) {
    return reinterpret_cast<uintptr_t>(p) % 16 == 0;
}

TEST(CompressorHandle, LayoutInOneBlock) {
    Compressor c(3);
    JP2_Compressor *h = c.h;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->magic, JP2_COMPRESSOR_MAGIC);
    EXPECT_EQ(c.alloc.live_blocks(), 1u);
    uint64_t total = 0;
    JP2_Compress_SizeHandle(&total, 3);
    EXPECT_EQ(c.alloc.SizeOf(h->block), total);
    // The pieces follow one another inside the block, each on a 16-byte boundary.
    auto *begin = static_cast<uint8_t *>(h->block);
    const void *pieces[] = {h, h->row_callback_record, h->params, h->image, h->stream};
    const uint8_t *last = nullptr;
    for (const void *piece : pieces) {
        auto *p = static_cast<const uint8_t *>(piece);
        EXPECT_TRUE(Aligned(p));
        EXPECT_GE(p, begin);
        EXPECT_LT(p, begin + total);
        EXPECT_GT(p, last);
        last = p;
    }
    EXPECT_LE(reinterpret_cast<uint8_t *>(h->stream) + sizeof(JP2_Stream), begin + total);
    EXPECT_EQ(h->alloc_callback, sbtest::CountingAllocator::Jp2Alloc);
    EXPECT_EQ(h->free_user, c.alloc.jp2_user());
}

TEST(CompressorHandle, Defaults) {
    Compressor c(2);
    const JP2_Params *p = c.params();
    const JP2_Image *im = c.image();
    EXPECT_EQ(c.h->stream->buffer_size, 2048u);
    EXPECT_EQ(c.h->stream->buffer, nullptr);
    EXPECT_EQ(p->layers[0], 1u);
    EXPECT_EQ(p->progression[0], JP2_PROG_LRCP);
    for (uint32_t comp = 0; comp < 2; ++comp) {
        EXPECT_EQ(p->levels[0][comp], 5);
        EXPECT_EQ(p->cblk_width_exp[0][comp], 6);
        EXPECT_EQ(p->cblk_height_exp[0][comp], 6);
        EXPECT_EQ(p->reversible[0][comp], 1u);
        // Left to the quantiser, read back as the default.
        EXPECT_EQ(p->guard_bits[0][comp], kJP2_GuardBitsUnset);
        EXPECT_EQ(JP2_Params_GuardBits(p, 0, comp), kJP2_DefaultGuardBits);
        EXPECT_EQ(p->quant_style[0][comp], 0);
        for (int r = 0; r < 33; ++r) {
            EXPECT_EQ(p->precinct_width_exp[0][comp][r], 15);
            EXPECT_EQ(p->precinct_height_exp[0][comp][r], 15);
        }
    }
    EXPECT_EQ(p->color_space, JP2_COLOR_GREY);
    EXPECT_EQ(p->input_byte_order, JP2_Codec_HostByteOrder());
    EXPECT_EQ(p->host_byte_order, JP2_Codec_HostByteOrder());
    EXPECT_EQ(p->lab_default, 1);
    EXPECT_EQ(im->Csiz, 2);
    EXPECT_EQ(im->tile_count, 1u);
    EXPECT_EQ(im->roi_enhance, 10);
    EXPECT_EQ(im->file_format, uint32_t(JP2_FORMAT_JP2));
    // The distortion tables are built with the handle (entry 64 is a = 1).
    const JP2_DistortionTables &d = c.h->distortion_tables;
    EXPECT_EQ(d.table[0][64], 6144);
    EXPECT_EQ(d.table[1][64], -2048);
    EXPECT_EQ(d.table[2][64], 8192);
    EXPECT_EQ(d.table[3][64], 0);
}

// The handle tag: a zeroed or tampered first word is no handle.
TEST(CompressorHandle, MagicCheck) {
    Compressor c(1);
    EXPECT_TRUE(JP2_Compress_IsHandle(c.h));
    EXPECT_FALSE(JP2_Compress_IsHandle(nullptr));
    c.h->magic = 0;
    EXPECT_FALSE(JP2_Compress_IsHandle(c.h));
    c.h->magic = JP2_DECOMPRESSOR_MAGIC;
    EXPECT_FALSE(JP2_Compress_IsHandle(c.h));
    c.h->magic = JP2_COMPRESSOR_MAGIC;
    std::vector<uint8_t> zeroed(sizeof(JP2_Compressor), 0);
    EXPECT_FALSE(JP2_Compress_IsHandle(reinterpret_cast<JP2_Compressor *>(zeroed.data())));
}

// An allocator that hands out blocks at odd addresses: the head moves to the next 16-byte
// boundary and the raw block is what goes back to the free callback.
struct OddAllocator {
    sbtest::CountingAllocator inner;
    static void *Alloc(uint32_t size, JP2_Value user) {
        auto *self = reinterpret_cast<OddAllocator *>(user);
        auto *p = static_cast<uint8_t *>(self->inner.Allocate(size + 1));
        return p ? p + 1 : nullptr;
    }
    static int32_t Free(void *block, JP2_Value user) {
        auto *self = reinterpret_cast<OddAllocator *>(user);
        return self->inner.Free(static_cast<uint8_t *>(block) - 1);
    }
};

TEST(CompressorHandle, UnalignedAllocator) {
    OddAllocator odd;
    JP2_Compressor *h = nullptr;
    JP2_Value user = reinterpret_cast<JP2_Value>(&odd);
    ASSERT_EQ(JP2_Compress_CreateHandle(OddAllocator::Alloc, user, OddAllocator::Free, user, 4, &h),
              0);
    EXPECT_TRUE(Aligned(h));
    EXPECT_NE(static_cast<void *>(h), h->block);
    EXPECT_TRUE(Aligned(h->stream));
    void *extra = JP2_Compress_Alloc(h, 100);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(odd.inner.SizeOf(static_cast<uint8_t *>(extra) - 1), 100u + 15u + 1u);
    EXPECT_EQ(JP2_Compress_Free(h, extra), 0);
    jp2test::ReleaseHandle(h);
    EXPECT_EQ(odd.inner.live_blocks(), 0u);
    EXPECT_EQ(odd.inner.bad_frees(), 0u);
}

TEST(CompressorHandle, DefaultCallbacks) {
    JP2_Compressor *h = nullptr;
    ASSERT_EQ(JP2_Compress_CreateHandle(nullptr, 7, nullptr, 9, 1, &h), 0);
    EXPECT_EQ(h->alloc_callback, JP2_Memory_DefaultAlloc);
    EXPECT_EQ(h->alloc_user, 0u);
    EXPECT_EQ(h->free_callback, JP2_Memory_DefaultFree);
    EXPECT_EQ(h->free_user, 0u);
    jp2test::ReleaseHandle(h);
}

TEST(CompressorHandle, AllocRefusesSizesBeyond32Bits) {
    Compressor c(1);
    c.alloc.ResetCounters();
    EXPECT_EQ(JP2_Compress_Alloc(c.h, uint64_t(UINT32_MAX) - 14), nullptr);
    EXPECT_EQ(JP2_Compress_Alloc(c.h, uint64_t(1) << 40), nullptr);
    EXPECT_EQ(c.alloc.allocations(), 0u);
    uint64_t total = 0;
    JP2_Compress_SizeHandle(&total, 16384);
    EXPECT_LT(total, uint64_t(UINT32_MAX));
}

// The memory part of starting a compressor (JP2_Compress_CreateHandle, which
// JP2_Compress_Start calls), followed by the per-tile table block of a re-cut grid: every
// allocation failure gives JP2_ERR_NO_MEMORY and leaves nothing behind.
TEST(CompressorHandle, CleanAllocationFailures) {
    std::function<int(sbtest::CountingAllocator &, JP2_Compressor **)> create =
        [](sbtest::CountingAllocator &a, JP2_Compressor **out) {
            int rc =
                JP2_Compress_CreateHandle(sbtest::CountingAllocator::Jp2Alloc, a.jp2_user(),
                                          sbtest::CountingAllocator::Jp2Free, a.jp2_user(), 3, out);
            if (rc != 0) return rc;
            JP2_Compressor *h = *out;
            for (uint32_t c = 0; c < 3; ++c) h->params->component_width[c] = 300;
            for (uint32_t c = 0; c < 3; ++c) h->params->component_height[c] = 200;
            JP2_Params_DeriveSampling(h);
            h->image->XTsiz = 64;
            rc = JP2_Params_Retile(h);
            if (rc == 0) {
                h->image->YTsiz = 64;
                rc = JP2_Params_Retile(h);
            }
            if (rc != 0) {
                jp2test::ReleaseHandle(h);
                *out = nullptr;
            }
            return rc;
        };
    std::function<int(sbtest::CountingAllocator &, JP2_Compressor **)> destroy =
        [](sbtest::CountingAllocator &, JP2_Compressor **out) {
            EXPECT_EQ((*out)->image->tile_count, 20u);
            jp2test::ReleaseHandle(*out);
            return 0;
        };
    int points =
        sbtest::ExpectCleanAllocFailures<JP2_Compressor>(create, destroy, JP2_ERR_NO_MEMORY);
    EXPECT_EQ(points, 3 + 3);  // handle, 5-tile tables, 20-tile tables; once and persistent
}

}  // namespace
