// Raster buffers and row fetchers: creation and its refusals, margin fills, and every fetcher at
// every rotation against a plain model of the rotated source, with lines and columns before the
// first and past the last (edge pixels repeat), over exactly sized buffers for the sanitizers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "jpm_codes.h"
#include "raster_fixture.h"
#include "sdk/core/raster.h"
#include "sdk/core/row_fetch.h"
#include "support/alloc_failure.h"
#include "support/counting_allocator.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sbtest::CountingAllocator;

using Env = sbtest::RasterEnv;

// The three values differ so that a swapped or dropped channel shows. Grey and bitonal rasters
// keep the first alone and read back as {200, 0, 0}.
const uint8_t kFill[3] = {200, 100, 50};

TEST(Raster, CreateAndAccessors) {
    Env env;
    struct Row {
        int type;
        uint32_t width, height;
        // Size expected of the pixel block. Rows are packed without padding, except that bitonal
        // rows round up to whole bytes: 10 pixels take 2 bytes, so 2 rows take 4, while 5 x 2 RGB
        // pixels take 5 x 2 x 3 = 30.
        uint64_t bytes;
        Bytes fill;
    };
    const Row rows[] = {
        {JPM_COLOR_BITONAL, 10, 2, 4, {200, 0, 0}},
        {JPM_COLOR_GREY, 4, 3, 12, {200, 0, 0}},
        {JPM_COLOR_SRGB, 5, 2, 30, {200, 100, 50}},
        {JPM_COLOR_LAB, 1, 1, 3, {200, 100, 50}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        JPM_Raster *raster = nullptr;
        // The last argument asks for a pixel block; with 0, as for the bare raster below, only the
        // record is made and its pixel pointer stays null.
        ASSERT_EQ(JPM_Raster_Create(&raster, env.context, r.width, r.height, r.type, kFill, 1), 0);
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(env.alloc.SizeOf(raster->pixels), r.bytes);
        EXPECT_EQ(JPM_Record_Get_First_Field(raster), raster->pixels);
        EXPECT_EQ(JPM_Record_Get_Second_Field(raster), r.width);
        EXPECT_EQ(JPM_Record_Get_Third_Field(raster), r.height);
        EXPECT_EQ(JPM_Raster_Get_Type(raster), r.type);
        uint8_t fill[3] = {9, 9, 9};
        EXPECT_EQ(JPM_Raster_Get_Fill_Color(raster, fill), 0);
        EXPECT_EQ(Bytes(fill, fill + 3), r.fill);
        // This call takes the address of the pointer and clears it after freeing pixels and
        // record. JPM_Raster_Destroy takes the pointer by value, so its caller is left holding a
        // stale one.
        EXPECT_EQ(JPM_Record_Free_With_Buffer(&raster, env.context), 0);
        EXPECT_EQ(raster, nullptr);
    }
    // Without pixels the raster stands for its fill colour.
    JPM_Raster *bare = nullptr;
    ASSERT_EQ(JPM_Raster_Create(&bare, env.context, 7, 7, JPM_COLOR_GREY, kFill, 0), 0);
    EXPECT_EQ(JPM_Record_Get_First_Field(bare), nullptr);
    // With no pixel block there is nothing to fill, and that counts as success.
    EXPECT_EQ(JPM_Raster_Fill_Outside(bare, 3, 3), 0);
    EXPECT_EQ(JPM_Raster_Destroy(env.context, bare), 0);

    // Null rasters read as grey with a black fill.
    uint8_t fill[3] = {9, 9, 9};
    EXPECT_EQ(JPM_Raster_Get_Type(nullptr), JPM_COLOR_GREY);
    EXPECT_EQ(JPM_Raster_Get_Fill_Color(nullptr, fill), 0);
    EXPECT_EQ(Bytes(fill, fill + 3), Bytes(3, 0));
    EXPECT_EQ(JPM_Record_Get_First_Field(static_cast<JPM_Raster *>(nullptr)), nullptr);
}

TEST(Raster, CreateRefusals) {
    Env env;
    // This address is only compared, never dereferenced. It tells an output that was left alone
    // from one that was set to null.
    auto *const sentinel = reinterpret_cast<JPM_Raster *>(uintptr_t(0x10));
    struct Row {
        const char *name;
        uint32_t width, height;
        int type;
        const uint8_t *fill;
        // Refusals come in two kinds. Bad arguments return 0 and leave the output pointer
        // untouched, so a return of 0 alone does not prove that a raster exists. Sizes that cannot
        // be allocated return JPM_ERR_NO_MEMORY and set the output to null.
        int rc;
        bool out_cleared;
    };
    const Row rows[] = {
        {"sYCC is no pixel type", 4, 4, JPM_COLOR_SYCC, kFill, 0, false},
        {"ICC is no pixel type", 4, 4, JPM_COLOR_ICC, kFill, 0, false},
        {"width 0", 0, 4, JPM_COLOR_GREY, kFill, 0, false},
        {"height 0", 4, 0, JPM_COLOR_GREY, kFill, 0, false},
        {"no fill colour", 4, 4, JPM_COLOR_GREY, nullptr, 0, false},
        // 3 x 2^32 - 3 bytes a row: no allocation can carry it; the product is never formed.
        {"RGB rows too large", 0xFFFFFFFFu, 0xFFFFFFFFu, JPM_COLOR_SRGB, kFill, JPM_ERR_NO_MEMORY,
         true},
        {"grey of 2^31 bytes", 65536, 32768, JPM_COLOR_GREY, kFill, JPM_ERR_NO_MEMORY, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        JPM_Raster *out = sentinel;
        EXPECT_EQ(JPM_Raster_Create(&out, env.context, r.width, r.height, r.type, r.fill, 1), r.rc);
        EXPECT_EQ(out, r.out_cleared ? nullptr : sentinel);
    }
    EXPECT_EQ(env.alloc.live_blocks(), 1u);  // the context alone
    EXPECT_EQ(JPM_Raster_Create(nullptr, env.context, 4, 4, JPM_COLOR_GREY, kFill, 1), 0);

    sbtest::ExpectCleanAllocFailures<JPM_Raster>(
        [](CountingAllocator &a, JPM_Raster **out) {
            // This context lives only for the call, and the release step below builds another over
            // the same allocator. A raster therefore must not depend on the context record that
            // created it.
            JPM_Memory_Context stack = sbtest::StackContext(a);
            return JPM_Raster_Create(out, &stack, 9, 9, JPM_COLOR_SRGB, kFill, 1);
        },
        [](CountingAllocator &a, JPM_Raster **out) {
            JPM_Memory_Context stack = sbtest::StackContext(a);
            return JPM_Record_Free_With_Buffer(out, &stack);
        },
        JPM_ERR_NO_MEMORY);
}

// Every free is made and the first failure returned.
TEST(Raster, DestroyFreesBothOnFailure) {
    Env env;
    JPM_Raster *raster = nullptr;
    ASSERT_EQ(JPM_Raster_Create(&raster, env.context, 4, 4, JPM_COLOR_GREY, kFill, 1), 0);
    // Counting restarts here so that the index given to FailFreeAt refers to the frees of the
    // destroy call and not to anything done during creation.
    env.alloc.ResetCounters();
    env.alloc.FailFreeAt(1, -7);
    // The -7 handed to the allocator must come back unchanged. The failing free still takes its
    // block off the live count, which is why one live block is expected afterwards.
    EXPECT_EQ(JPM_Record_Free_With_Buffer(&raster, env.context), -7);
    EXPECT_EQ(raster, nullptr);
    EXPECT_EQ(env.alloc.live_blocks(), 1u);  // the context alone
}

TEST(Raster, FillOutside) {
    Env env;
    struct Row {
        const char *name;
        int type;
        uint32_t width, height, decoded_width, decoded_height;
        uint8_t fill0;
        Bytes expected;  // from a raster whose bytes were all 1
    };
    // In the grey case the raster is 4 x 3 with 2 x 2 decoded: rows 0 and 1 keep their first two
    // bytes and get 200 in the other two, and row 2 is filled from its first column. In the last
    // case nothing is decoded, so both pixels take the fill colour.
    const Row rows[] = {
        {"bitonal is filled whole", JPM_COLOR_BITONAL, 10, 2, 9, 1, 0xFF, Bytes(4, 0xFF)},
        {"grey margins",
         JPM_COLOR_GREY,
         4,
         3,
         2,
         2,
         200,
         {1, 1, 200, 200, 1, 1, 200, 200, 200, 200, 200, 200}},
        {"grey rows only", JPM_COLOR_GREY, 2, 3, 2, 1, 200, {1, 1, 200, 200, 200, 200}},
        {"grey complete", JPM_COLOR_GREY, 2, 2, 2, 2, 200, Bytes(4, 1)},
        {"RGB margin",
         JPM_COLOR_SRGB,
         2,
         2,
         1,
         2,
         200,
         {1, 1, 1, 200, 100, 50, 1, 1, 1, 200, 100, 50}},
        {"RGB nothing decoded", JPM_COLOR_LAB, 1, 2, 0, 0, 200, {200, 100, 50, 200, 100, 50}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const uint8_t fill[3] = {r.fill0, 100, 50};
        JPM_Raster *raster = nullptr;
        ASSERT_EQ(JPM_Raster_Create(&raster, env.context, r.width, r.height, r.type, fill, 1), 0);
        const size_t bytes = env.alloc.SizeOf(raster->pixels);
        // The value 1 occurs in none of the fill colours, so a byte that still holds 1 was not
        // written.
        std::memset(raster->pixels, 1, bytes);
        EXPECT_EQ(JPM_Raster_Fill_Outside(raster, r.decoded_width, r.decoded_height), 0);
        EXPECT_EQ(Bytes(raster->pixels, raster->pixels + bytes), r.expected);
        // A decoded size larger than the raster is refused and changes nothing.
        EXPECT_EQ(JPM_Raster_Fill_Outside(raster, r.width + 1, 0), JPM_ERR_BAD_REGION);
        EXPECT_EQ(JPM_Raster_Fill_Outside(raster, 0, r.height + 1), JPM_ERR_BAD_REGION);
        EXPECT_EQ(Bytes(raster->pixels, raster->pixels + bytes), r.expected);
        EXPECT_EQ(JPM_Raster_Destroy(env.context, raster), 0);
    }
}

// A raster with its pixels in an exactly sized block of the counting allocator.
struct Source {
    Env env;
    JPM_Raster *raster = nullptr;
    Source(int type, uint32_t w, uint32_t h, const Bytes &pixels) {
        EXPECT_EQ(JPM_Raster_Create(&raster, env.context, w, h, type, kFill, 1), 0);
        // The caller must pass exactly the packed size for this type, width and height, because
        // the copy below takes its length from the vector and not from the raster.
        EXPECT_EQ(env.alloc.SizeOf(raster->pixels), pixels.size());
        std::memcpy(raster->pixels, pixels.data(), pixels.size());
    }
    // The raster goes back in the destructor body, before the env member is destroyed; env then
    // releases the context and expects no live blocks.
    ~Source() { JPM_Raster_Destroy(env.context, raster); }
};

// Runs one fetcher over the half-open range from first to end and returns just the pixels written.
// The buffer has one guard byte more than the range needs: the range -2 to 8 at one byte a pixel
// gets 11 bytes, of which 10 are returned. An empty range leaves the guard alone.
Bytes Fetch(JPM_Scaler_Row_Source fn, const JPM_Raster *r, int32_t line, int32_t first, int32_t end,
            size_t bpp) {
    Bytes out(size_t(end > first ? end - first : 0) * bpp + 1, 0xEE);
    fn(out.data(), line, first, end, const_cast<JPM_Raster *>(r), 0);
    EXPECT_EQ(out.back(), 0xEE) << "written past the row";
    out.pop_back();
    return out;
}

TEST(RowFetch, WorkedExamples) {
    Source bits(JPM_COLOR_BITONAL, 8, 1, {0xA5});
    // 0xA5 is 1010 0101 in binary. The top bit is the leftmost pixel, and a set bit reads as 255.
    const Bytes a5 = {255, 0, 255, 0, 0, 255, 0, 255};
    EXPECT_EQ(Fetch(JPM_Row_Fetch_Bitonal_Rot0, bits.raster, 0, 0, 8, 1), a5);
    Bytes repeated = {255, 255};
    repeated.insert(repeated.end(), a5.begin(), a5.end());
    EXPECT_EQ(Fetch(JPM_Row_Fetch_Bitonal_Rot0, bits.raster, 0, -2, 8, 1), repeated);

    Source grey_row(JPM_COLOR_GREY, 4, 1, {1, 2, 3, 4});
    // The range counts source columns, and the turn only reverses the order within it: columns 1
    // to 3 come out as 3, 2, 1. Mirroring the range as well would give 3, 2, 1 as values instead
    // of 4, 3, 2.
    EXPECT_EQ(Fetch(JPM_Row_Fetch_Grey_Rot2, grey_row.raster, 0, 1, 4, 1), (Bytes{4, 3, 2}));

    Source column(JPM_COLOR_GREY, 1, 3, {10, 20, 30});
    // Rotation 1 reads a source column from the bottom up, rotation 3 from the top down.
    EXPECT_EQ(Fetch(JPM_Row_Fetch_Grey_Rot1, column.raster, 0, 0, 3, 1), (Bytes{30, 20, 10}));
    EXPECT_EQ(Fetch(JPM_Row_Fetch_Grey_Rot3, column.raster, 0, 0, 3, 1), (Bytes{10, 20, 30}));

    Source inv(JPM_COLOR_BITONAL, 24, 1, {0x0F, 0xF0, 0xAA});
    Bytes out(3, 0xEE);
    // Pixels 8 to 19 start at byte 1 and touch 2 bytes. Whole bytes are copied, so 0xAA becomes
    // 0x55 although only its upper four pixels are in the range, and the third output byte stays
    // as it was.
    EXPECT_EQ(JPM_Row_Copy_Inverted_Bits(out.data(), 0, 8, 20, inv.raster, 3), 2);
    EXPECT_EQ(out, (Bytes{0x0F, 0x55, 0xEE}));
    // Rows before the first read row 0; bytes past the row's end come out as 0.
    EXPECT_EQ(JPM_Row_Copy_Inverted_Bits(out.data(), -4, 16, 40, inv.raster, 3), 3);
    // The two zeros are written as they are. They are not inverted source zeros, which would be
    // 0xFF.
    EXPECT_EQ(out, (Bytes{0x55, 0x00, 0x00}));
}

// The pixel at (x, y) of the source, both clamped: the model every fetcher must agree with.
Bytes ModelPixel(int type, const Bytes &px, int64_t w, int64_t h, int64_t x, int64_t y) {
    x = x < 0 ? 0 : (x >= w ? w - 1 : x);
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    if (type == JPM_COLOR_BITONAL) {
        // Bitonal rows start on a byte boundary, so a width of 13 gives a stride of 2. Pixel 10 is
        // then in byte 1 of its row, at shift 7 - 2 = 5.
        const int64_t stride = (w + 7) / 8;
        return {uint8_t(((px[size_t(y * stride + x / 8)] >> (7 - x % 8)) & 1) ? 255 : 0)};
    }
    if (type == JPM_COLOR_GREY) return {px[size_t(y * w + x)]};
    const size_t at = size_t(3 * (y * w + x));
    return {px[at], px[at + 1], px[at + 2]};
}

TEST(RowFetch, EveryFetcherAgainstTheModel) {
    // A fixed seed gives the same pixels on each run, so a reported mismatch can be repeated.
    std::mt19937 rng(7);
    for (int type : {JPM_COLOR_BITONAL, JPM_COLOR_GREY, JPM_COLOR_SRGB, JPM_COLOR_LAB}) {
        // For bitonal rows these widths cover part of a byte, exactly one byte, a partly used
        // second byte, and a third byte holding a single pixel.
        for (uint32_t w : {1u, 3u, 8u, 13u, 17u}) {
            for (uint32_t h : {1u, 2u, 9u}) {
                const size_t bpp = type == JPM_COLOR_SRGB || type == JPM_COLOR_LAB ? 3 : 1;
                Bytes px(JPM_Raster_Row_Bytes(type, w) * h);
                for (uint8_t &b : px) b = uint8_t(rng());
                // Some whole 0xFF bytes for the bitonal fetchers' skip.
                if (type == JPM_COLOR_BITONAL) px[0] = 0xFF;
                Source s(type, w, h, px);
                for (int rotation = 0; rotation < 4; ++rotation) {
                    const JPM_Scaler_Row_Source fn = JPM_Row_Fetcher(type, rotation);
                    ASSERT_NE(fn, nullptr);
                    const bool along_row = rotation == 0 || rotation == 2;
                    const bool reversed = rotation == 1 || rotation == 2;
                    // At rotations 1 and 3 an output line is a source column, so there are w lines
                    // of h pixels each.
                    const int64_t lines = along_row ? h : w, across = along_row ? w : h;
                    for (int64_t line = -2; line < lines + 2; ++line) {
                        for (int64_t first : {int64_t(-5), int64_t(-1), int64_t(0), int64_t(2)}) {
                            for (int64_t end : {first + 1, across, across + 3}) {
                                // On a narrow source the chosen end can lie at or before the
                                // start, for example first 2 with a length of 1.
                                if (end <= first) continue;
                                Bytes want;
                                for (int64_t k = 0; k < end - first; ++k) {
                                    // The position runs down from end - 1 on reversed rotations,
                                    // and clamping happens afterwards in the model. A reversed
                                    // range that passes the far edge therefore begins with the
                                    // repeated last pixel.
                                    const int64_t t = reversed ? end - 1 - k : first + k;
                                    // The line number is y when walking along a row and x when
                                    // walking along a column, hence the swapped arguments.
                                    const Bytes p = along_row ? ModelPixel(type, px, w, h, t, line)
                                                              : ModelPixel(type, px, w, h, line, t);
                                    want.insert(want.end(), p.begin(), p.end());
                                }
                                ASSERT_EQ(Fetch(fn, s.raster, int32_t(line), int32_t(first),
                                                int32_t(end), bpp),
                                          want)
                                    << "type " << type << " " << w << "x" << h << " rotation "
                                    << rotation << " line " << line << " [" << first << ", " << end
                                    << ")";
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(RowFetch, SourcesWithoutPixelsOrOfAnotherKind) {
    Env env;
    JPM_Raster *bare = nullptr;
    ASSERT_EQ(JPM_Raster_Create(&bare, env.context, 4, 4, JPM_COLOR_SRGB, kFill, 0), 0);
    // With no pixels to read, both positions come out as the fill colour, including column
    // position -1.
    EXPECT_EQ(Fetch(JPM_Row_Fetch_RGB_Rot1, bare, 2, -1, 1, 3),
              (Bytes{200, 100, 50, 200, 100, 50}));
    // A grey fetcher never reads an RGB raster as grey, and a null source reads as zeros.
    EXPECT_EQ(Fetch(JPM_Row_Fetch_Grey_Rot0, bare, 0, 0, 3, 1), Bytes(3, 0));
    EXPECT_EQ(Fetch(JPM_Row_Fetch_Bitonal_Rot2, nullptr, 0, 0, 3, 1), Bytes(3, 0));
    // An empty range must write nothing at all; the guard byte in Fetch checks this.
    EXPECT_EQ(Fetch(JPM_Row_Fetch_Grey_Rot0, bare, 0, 5, 5, 1), Bytes());
    EXPECT_EQ(JPM_Raster_Destroy(env.context, bare), 0);
    // A type or rotation that has no fetcher gives null, so the result needs checking before it is
    // called.
    EXPECT_EQ(JPM_Row_Fetcher(JPM_COLOR_SYCC, 0), nullptr);
    EXPECT_EQ(JPM_Row_Fetcher(JPM_COLOR_GREY, 4), nullptr);
}

}  // namespace
