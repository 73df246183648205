// Raster scaler: the worked examples exactly, a double-precision model of the same phases over
// random sources, factors, rotations and rectangles, the refusals, and allocation failure at
// every point of the set-up.
#include "sdk/core/scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "jpm_codes.h"
#include "raster_fixture.h"
#include "sdk/core/raster.h"
#include "sdk/core/row_fetch.h"
#include "support/alloc_failure.h"
#include "support/counting_allocator.h"
#include "support/scaler_model.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sbtest::CountingAllocator;
using sbtest::Model;

using Env = sbtest::RasterEnv;

// A raster over given pixels (an exactly sized block) and a scaler.
struct Fixture {
    Env env;
    JPM_Raster *raster = nullptr;
    JPM_Scaler *scaler = nullptr;
    Fixture(int type, uint32_t w, uint32_t h, const Bytes &pixels) {
        const uint8_t fill[3] = {0, 0, 0};
        EXPECT_EQ(JPM_Raster_Create(&raster, env.context, w, h, type, fill, 1), 0);
        EXPECT_EQ(env.alloc.SizeOf(raster->pixels), pixels.size());
        std::memcpy(raster->pixels, pixels.data(), pixels.size());
        EXPECT_EQ(JPM_Scaler_Create(&scaler, env.context), 0);
    }
    ~Fixture() {
        EXPECT_EQ(JPM_Scaler_Destroy(&scaler, env.context), 0);
        EXPECT_EQ(JPM_Raster_Destroy(env.context, raster), 0);
    }
    int Setup(int rotation, uint32_t num, uint32_t den, JPM_Rect r) {
        return JPM_Scaler_Setup(scaler, env.context, raster, raster->width, raster->height,
                                rotation, raster->pixel_type, num, den, r);
    }
    // All rows of the rectangle, one after the other.
    std::vector<Bytes> Rows(const JPM_Rect &r) {
        const size_t bpp = raster->pixel_type == JPM_COLOR_SRGB ? 3 : 1;
        std::vector<Bytes> rows;
        for (int32_t i = 0; i < r.y1 - r.y0; ++i) {
            uint8_t *row = nullptr;
            EXPECT_EQ(JPM_Scaler_Get_Row(scaler, i, &row), 0);
            if (!row) break;
            rows.emplace_back(row, row + size_t(r.x1 - r.x0) * bpp);
        }
        return rows;
    }
};

using Rows = std::vector<Bytes>;

TEST(Scaler, WorkedExamples) {
    struct Row {
        const char *name;
        uint32_t w, h;
        Bytes pixels;
        int rotation;
        uint32_t num, den;
        JPM_Rect rect;
        Rows expected;
    };
    const Bytes column = {0, 100};  // one column, lines 0 and 100
    const Bytes two_rows = {10, 20, 30, 40, 10, 20, 30, 40};
    const Bytes four_rows = {10, 10, 20, 20, 30, 30, 40, 40};
    const Row rows[] = {
        // h = -1: the first column repeats column 0; phases 1, 2, 1, 2; the last uses table P.
        {"enlarge a row by 2", 2, 1, {0, 100}, 0, 2, 1, {0, 4, 0, 1}, {{0, 0, 50, 100}}},
        {"enlarge a column by 2",
         1,
         2,
         column,
         0,
         2,
         1,
         {0, 2, 0, 4},
         {{0, 0}, {0, 0}, {50, 50}, {100, 100}}},
        // The backward walk starts at line 1 with line phase 0.
        {"enlarge a column by 2, turned twice",
         1,
         2,
         column,
         2,
         2,
         1,
         {0, 2, 0, 4},
         {{100, 100}, {50, 50}, {0, 0}, {0, 0}}},
        // The walk starts at the last line, so B is A.
        {"last row alone at 3", 1, 2, column, 0, 3, 1, {0, 3, 5, 6}, {{100, 100, 100}}},
        {"reduce two rows by 2", 4, 2, two_rows, 0, 1, 2, {0, 2, 0, 1}, {{15, 35}}},
        {"reduce four rows by 2", 2, 4, four_rows, 0, 1, 2, {0, 1, 0, 2}, {{15}, {35}}},
        {"reduce four rows by 2, turned twice",
         2,
         4,
         four_rows,
         2,
         1,
         2,
         {0, 1, 0, 2},
         {{35}, {15}}},
        // Copy path: factor 3/3; two columns before the first repeat column 0.
        {"copy 3/3 from x0 = -2", 3, 1, {7, 8, 9}, 0, 3, 3, {-2, 3, 0, 1}, {{7, 7, 7, 8, 9}}},
        // Width 2, height 3: turned once the first row is the first column read bottom-up.
        {"turn a 2 x 3 once",
         2,
         3,
         {1, 2, 3, 4, 5, 6},
         1,
         1,
         1,
         {0, 3, 0, 2},
         {{5, 3, 1}, {6, 4, 2}}},
        {"turn a 2 x 3 twice",
         2,
         3,
         {1, 2, 3, 4, 5, 6},
         2,
         1,
         1,
         {0, 2, 0, 3},
         {{6, 5}, {4, 3}, {2, 1}}},
        {"turn a 2 x 3 three times",
         2,
         3,
         {1, 2, 3, 4, 5, 6},
         3,
         1,
         1,
         {0, 3, 0, 2},
         {{2, 4, 6}, {1, 3, 5}}},
        // o = 3 is no power of two: box sums are divided by 3.
        {"reduce by 3",
         6,
         3,
         {3, 3, 3, 9, 9, 9, 3, 3, 3, 9, 9, 9, 3, 3, 3, 9, 9, 12},
         0,
         1,
         3,
         {0, 2, 0, 1},
         {{3, 9}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f(JPM_COLOR_GREY, r.w, r.h, r.pixels);
        ASSERT_EQ(f.Setup(r.rotation, r.num, r.den, r.rect), 0);
        EXPECT_EQ(f.Rows(r.rect), r.expected);
    }
}

// The paths, their box factors and table counts.
TEST(Scaler, PathsAndTables) {
    Fixture f(JPM_COLOR_GREY, 40, 40, Bytes(1600, 1));
    struct Row {
        uint32_t num, den;
        uint32_t m, l, o;
        int64_t period, tables;
        int box_shift, power_of_two;
    };
    const Row rows[] = {
        {3, 3, 1, 1, 1, 0, 0, 0, 0},  // copy path
        {2, 4, 1, 2, 2, 2, 3, 1, 1},  // reducing with shifts
        {1, 3, 1, 3, 3, 3, 4, 0, 0},  // reducing, o no power of two
        {2, 5, 2, 5, 2, 4, 5, 1, 1},  // o = 2, M = 4, step 5
        {3, 7, 3, 7, 2, 6, 7, 1, 1},
        {2, 1, 2, 1, 1, 2, 3, 0, 0},             // enlarging
        {1000, 3, 1000, 3, 1, 1000, 251, 0, 0},  // halved twice: the denominator reaches 0
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.num) + "/" + std::to_string(r.den));
        const JPM_Rect rect = {0, 1, 0, 1};
        ASSERT_EQ(f.Setup(0, r.num, r.den, rect), 0);
        EXPECT_EQ(f.scaler->m, r.m);
        EXPECT_EQ(f.scaler->l, r.l);
        EXPECT_EQ(f.scaler->box, r.o);
        EXPECT_EQ(f.scaler->period, r.period);
        if (r.period) {
            EXPECT_EQ(f.scaler->table_max + 1, r.tables);
        }
        EXPECT_EQ(f.scaler->box_shift, r.box_shift);
        EXPECT_EQ(f.scaler->box_power_of_two, r.power_of_two);
        uint8_t *row = nullptr;
        EXPECT_EQ(JPM_Scaler_Get_Row(f.scaler, 0, &row), 0);
    }
    // A period far above 256 with a small denominator is halved on its own: at most 257 tables.
    Fixture big(JPM_COLOR_GREY, 1, 1, {5});
    ASSERT_EQ(big.Setup(0, 100000, 1, {0, 3, 0, 3}), 0);
    EXPECT_LE(big.scaler->table_max + 1, 257);
    EXPECT_GT(big.scaler->table_max, 128);
}

TEST(Scaler, StraightCopy) {
    Fixture f(JPM_COLOR_BITONAL, 40, 2, Bytes(10, 0x0F));
    const struct {
        int rotation;
        uint32_t num, den;
        int32_t x0;
        int flag;
    } rows[] = {{0, 1, 1, 16, 1}, {0, 5, 5, 0, 1},  {0, 1, 1, 4, 0},
                {2, 1, 1, 16, 0}, {0, 2, 1, 16, 0}, {0, 1, 1, -8, 0}};
    for (const auto &r : rows) {
        ASSERT_EQ(f.Setup(r.rotation, r.num, r.den, {r.x0, 24, 0, 1}), 0);
        int flag = -1;
        EXPECT_EQ(JPM_Scaler_Is_Straight_Copy(f.scaler, &flag), 0);
        EXPECT_EQ(flag, r.flag) << r.rotation << " " << r.num << " " << r.x0;
    }
    // The inverted bytes of row y0 + i within the column window.
    ASSERT_EQ(f.Setup(0, 1, 1, {8, 40, 1, 2}), 0);
    uint8_t out[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(JPM_Raster_Fetch_Inverted_Bits(f.scaler, 0, out), 4);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{0xF0, 0xF0, 0xF0, 0xF0, 0xEE}));
}

TEST(Scaler, Refusals) {
    Fixture f(JPM_COLOR_GREY, 10, 8, Bytes(80, 3));
    struct Row {
        const char *name;
        uint32_t w, h;
        int rotation, type;
        uint32_t num, den;
        JPM_Rect rect;
    };
    const Row rows[] = {
        {"numerator 0", 10, 8, 0, JPM_COLOR_GREY, 0, 1, {0, 1, 0, 1}},
        {"denominator 0", 10, 8, 0, JPM_COLOR_GREY, 1, 0, {0, 1, 0, 1}},
        {"rotation 4", 10, 8, 4, JPM_COLOR_GREY, 1, 1, {0, 1, 0, 1}},
        {"rotation -1", 10, 8, -1, JPM_COLOR_GREY, 1, 1, {0, 1, 0, 1}},
        {"pixel type sYCC", 10, 8, 0, JPM_COLOR_SYCC, 1, 1, {0, 1, 0, 1}},
        {"x1 = SW + 1", 10, 8, 0, JPM_COLOR_GREY, 1, 1, {0, 11, 0, 1}},
        {"y1 = SH + 1 turned", 10, 8, 1, JPM_COLOR_GREY, 1, 1, {0, 1, 0, 11}},
        {"x1 <= x0", 10, 8, 0, JPM_COLOR_GREY, 1, 1, {3, 3, 0, 1}},
        {"y1 <= y0", 10, 8, 0, JPM_COLOR_GREY, 1, 1, {0, 1, 2, 1}},
        {"empty source", 0, 8, 0, JPM_COLOR_GREY, 1, 1, {0, 1, 0, 1}},
        {"scaled width above 2^31", 10, 8, 0, JPM_COLOR_GREY, 0xFFFFFFFFu, 1, {0, 1, 0, 1}},
        {"width above 2^31", 10, 8, 0, JPM_COLOR_GREY, 1, 1, {INT32_MIN, 1, 0, 1}},
        // l x X0 + h is far below -2^31.
        {"far positions", 10, 8, 0, JPM_COLOR_GREY, 0x7FFFFFFF, 0x7FFFFFFE, {-2000000000, 1, 0, 1}},
        // A copy of 2^30 grey pixels a row needs a work buffer of more than 2^31 bytes.
        {"work buffer", 1u << 30, 8, 0, JPM_COLOR_GREY, 1, 1, {0, 1 << 30, 0, 1}},
    };
    // A working set-up first: a refused one must not leave its rows readable.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(f.Setup(0, 1, 1, {0, 2, 0, 2}), 0);
        const int64_t allocations = int64_t(f.env.alloc.allocations());
        EXPECT_EQ(JPM_Scaler_Setup(f.scaler, f.env.context, f.raster, r.w, r.h, r.rotation, r.type,
                                   r.num, r.den, r.rect),
                  JPM_ERR_BAD_REGION);
        EXPECT_EQ(int64_t(f.env.alloc.allocations()), allocations) << "allocated before refusing";
    }
    // Rows past the rectangle's last, and from a scaler that is not set up.
    ASSERT_EQ(f.Setup(0, 2, 1, {0, 4, 0, 2}), 0);
    uint8_t *row = reinterpret_cast<uint8_t *>(1);
    EXPECT_EQ(JPM_Scaler_Get_Row(f.scaler, 0, &row), 0);
    EXPECT_EQ(JPM_Scaler_Get_Row(f.scaler, 1, &row), 0);
    EXPECT_EQ(JPM_Scaler_Get_Row(f.scaler, 2, &row), JPM_ERR_BAD_REGION);
    EXPECT_EQ(row, nullptr);
    EXPECT_EQ(JPM_Scaler_Get_Row(f.scaler, 1, &row), JPM_ERR_BAD_REGION);  // a third row
    EXPECT_EQ(JPM_Scaler_Get_Row(f.scaler, -1, &row), JPM_ERR_BAD_REGION);
    EXPECT_EQ(JPM_Scaler_Get_Row(f.scaler, 0, &row), 0);  // row 0 starts over
    JPM_Scaler *fresh = nullptr;
    ASSERT_EQ(JPM_Scaler_Create(&fresh, f.env.context), 0);
    EXPECT_EQ(JPM_Scaler_Get_Row(fresh, 0, &row), JPM_ERR_BAD_REGION);
    EXPECT_EQ(JPM_Scaler_Get_Row(nullptr, 0, &row), JPM_ERR_BAD_REGION);
    EXPECT_EQ(JPM_Scaler_Destroy(&fresh, f.env.context), 0);
    EXPECT_EQ(JPM_Scaler_Setup(nullptr, f.env.context, f.raster, 10, 8, 0, JPM_COLOR_GREY, 1, 1,
                               {0, 1, 0, 1}),
              0);
}

// Random sources from 1 x 1 to 40 x 40, every rotation, three pixel types and the factors 1/1,
// 2/1, 3/1, 1/2, 1/3, 2/5, 3/7 and 1000/3, rectangles with negative origins and touching the
// edges: every output sample within 1 of the model, and exact on the copy path.
TEST(Scaler, AgreesWithTheModel) {
    std::mt19937 rng(11);
    const uint32_t factors[][2] = {{1, 1}, {2, 1}, {3, 1}, {1, 2},
                                   {1, 3}, {2, 5}, {3, 7}, {1000, 3}};
    const int types[] = {JPM_COLOR_BITONAL, JPM_COLOR_GREY, JPM_COLOR_SRGB};
    int64_t checked = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const uint32_t w = 1 + uint32_t(rng() % 40), h = 1 + uint32_t(rng() % 40);
        for (int type : types) {
            Bytes px(JPM_Raster_Row_Bytes(type, w) * h);
            for (uint8_t &b : px) b = uint8_t(rng());
            Fixture f(type, w, h, px);
            for (const auto &fac : factors) {
                const bool huge = fac[0] == 1000;
                for (int rotation = 0; rotation < 4; ++rotation) {
                    const Model model(type, w, h, px, rotation, fac[0], fac[1]);
                    if (model.SW < 1 || model.SH < 1) continue;
                    const int32_t sw = int32_t(model.SW), sh = int32_t(model.SH);
                    std::vector<JPM_Rect> rects;
                    if (huge) {
                        // Output 333 times the source's size: corners and a window across a
                        // source pixel's edge, rather than the whole image.
                        rects = {{-3, 40, -2, 40},
                                 {sw - 40, sw, sh - 40, sh},
                                 {sw / 2 - 20, sw / 2 + 20, sh / 2 - 20, sh / 2 + 20}};
                    } else {
                        rects = {{0, sw, 0, sh}, {-3, sw, -2, sh}};
                        if (sw > 2 && sh > 2) {
                            rects.push_back({sw / 2, sw, sh / 3, sh});
                            rects.push_back({-1, sw / 2 + 1, -4, 1});
                        }
                    }
                    for (const JPM_Rect &r : rects) {
                        SCOPED_TRACE(::testing::Message()
                                     << "type " << type << " " << w << "x" << h << " factor "
                                     << fac[0] << "/" << fac[1] << " rotation " << rotation
                                     << " rect {" << r.x0 << ", " << r.x1 << ", " << r.y0 << ", "
                                     << r.y1 << "}");
                        ASSERT_EQ(f.Setup(rotation, fac[0], fac[1], r), 0);
                        const Rows rows = f.Rows(r);
                        ASSERT_EQ(rows.size(), size_t(r.y1 - r.y0));
                        const double tolerance = model.m == model.l ? 0.0 : 1.0;
                        const int channels = model.channels();
                        for (int32_t y = r.y0; y < r.y1; ++y) {
                            for (int32_t x = r.x0; x < r.x1; ++x) {
                                for (int c = 0; c < channels; ++c) {
                                    const double want = model.Value(x, y, c);
                                    const int got =
                                        rows[size_t(y - r.y0)][size_t((x - r.x0) * channels + c)];
                                    ++checked;
                                    ASSERT_LT(std::fabs(got - want), tolerance + 1e-9)
                                        << "at " << x << ", " << y << " channel " << c;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 100000);
}

// The vertical pass works a table entry, d x (P - k) / P rounded toward zero, out in floats so
// that it runs on vectors. That is exact for every period, phase and difference only while the
// build keeps IEEE division and truncation (no fast-math contraction or reciprocal): checked here
// under the same flags.
TEST(Scaler, FloatInterpolationMatchesTheIntegerTables) {
    constexpr int32_t kMaxPeriod = 256, kMaxDifference = 255;
    int64_t wrong = 0;
    for (int32_t period = 1; period <= kMaxPeriod; ++period) {
        const float p = float(period);
        for (int32_t k = 0; k <= period; ++k)
            for (int32_t d = -kMaxDifference; d <= kMaxDifference; ++d)
                wrong += int32_t(float(d * (period - k)) / p) != d * (period - k) / period;
    }
    EXPECT_EQ(wrong, 0);
}

// Four quarter turns at factor 1, each scaling the previous result, give the source back.
TEST(Scaler, FourQuarterTurnsGiveTheSourceBack) {
    std::mt19937 rng(3);
    for (int type : {JPM_COLOR_GREY, JPM_COLOR_SRGB}) {
        uint32_t w = 7, h = 5;
        const size_t bpp = type == JPM_COLOR_SRGB ? 3 : 1;
        Bytes px(w * h * bpp);
        for (uint8_t &b : px) b = uint8_t(rng());
        Bytes current = px;
        for (int turn = 0; turn < 4; ++turn) {
            Fixture f(type, w, h, current);
            const JPM_Rect r = {0, int32_t(h), 0, int32_t(w)};
            ASSERT_EQ(f.Setup(1, 1, 1, r), 0);
            Bytes next;
            for (const Bytes &row : f.Rows(r)) next.insert(next.end(), row.begin(), row.end());
            current = next;
            std::swap(w, h);
        }
        EXPECT_EQ(current, px);
    }
}

// Every allocation point of a first set-up, of a second one on the same scaler (whose table
// count changes), and of creation.
TEST(Scaler, AllocationFailures) {
    const Bytes px(30 * 20, 9);
    struct Step {
        int rotation;
        uint32_t num, den;
        JPM_Rect rect;
    };
    const Step steps[][2] = {
        {{0, 2, 1, {0, 60, 0, 40}}, {1, 1, 3, {0, 6, 0, 10}}},
        {{2, 2, 5, {0, 12, 0, 8}}, {3, 3, 1, {-2, 60, 0, 90}}},
        {{0, 1, 1, {0, 30, 0, 20}}, {0, 1000, 3, {0, 9, 0, 9}}},
    };
    for (const auto &pair : steps) {
        for (int repeat = 0; repeat < 2; ++repeat) {
            sbtest::ExpectCleanAllocFailures<JPM_Scaler>(
                [&](CountingAllocator &a, JPM_Scaler **out) {
                    JPM_Memory_Context ctx = sbtest::StackContext(a);
                    // A raster record over test memory: only the scaler's blocks are counted.
                    *out = nullptr;
                    JPM_Scaler *s = nullptr;
                    int rc = JPM_Scaler_Create(&s, &ctx);
                    if (rc != 0) return rc;
                    Bytes pixels = px;
                    JPM_Raster raster = {pixels.data(), 30, 20, JPM_COLOR_GREY, {0, 0, 0}};
                    for (int k = 0; k <= repeat && rc == 0; ++k) {
                        const Step &st = pair[k];
                        rc = JPM_Scaler_Setup(s, &ctx, &raster, 30, 20, st.rotation, JPM_COLOR_GREY,
                                              st.num, st.den, st.rect);
                        if (rc == 0) {
                            uint8_t *row = nullptr;
                            EXPECT_EQ(JPM_Scaler_Get_Row(s, 0, &row), 0);
                        }
                    }
                    if (rc != 0) {
                        uint8_t *row = reinterpret_cast<uint8_t *>(1);
                        EXPECT_EQ(JPM_Scaler_Get_Row(s, 0, &row), JPM_ERR_BAD_REGION);
                        EXPECT_EQ(JPM_Scaler_Destroy(&s, &ctx), 0);
                        return rc;
                    }
                    *out = s;
                    return 0;
                },
                [](CountingAllocator &a, JPM_Scaler **out) {
                    JPM_Memory_Context ctx = sbtest::StackContext(a);
                    return JPM_Scaler_Destroy(out, &ctx);
                },
                JPM_ERR_NO_MEMORY);
        }
    }
}

// Destroy hands every block to its free even when one fails, returns the first failure and
// clears the pointer.
TEST(Scaler, DestroyAfterAFailingFree) {
    Fixture f(JPM_COLOR_GREY, 10, 10, Bytes(100, 4));
    ASSERT_EQ(f.Setup(0, 3, 1, {0, 30, 0, 30}), 0);
    const size_t before = f.env.alloc.live_blocks();
    f.env.alloc.ResetCounters();
    f.env.alloc.FailFreeAt(2, -9);
    EXPECT_EQ(JPM_Scaler_Destroy(&f.scaler, f.env.context), -9);
    EXPECT_EQ(f.scaler, nullptr);
    EXPECT_EQ(f.env.alloc.live_blocks(), before - 5);
}

// The segmenter installs its own row source after the set-up and passes its own value: the
// pre-pass enlarging by g / 1 gets rows in increasing order from row -1, columns from -1, and
// never a row past the last one.
TEST(Scaler, CallersRowSource) {
    Fixture f(JPM_COLOR_GREY, 4, 4, Bytes(16, 0));
    struct Call {
        int32_t line, first, end;
    };
    static std::vector<Call> calls;
    calls.clear();
    const JPM_Scaler_Row_Source own = [](uint8_t *dst, int32_t line, int32_t first, int32_t end,
                                         void *user, uint32_t) {
        calls.push_back({line, first, end});
        for (int32_t x = first; x < end; ++x) {
            dst[x - first] = uint8_t(*static_cast<int *>(user) + 10 * line + x);
        }
        return end - first;
    };
    static int base = 40;
    for (uint32_t g : {2u, 3u}) {
        calls.clear();
        const JPM_Rect page = {0, int32_t(4 * g), 0, int32_t(4 * g)};
        ASSERT_EQ(
            JPM_Scaler_Setup(f.scaler, f.env.context, &base, 4, 4, 0, JPM_COLOR_GREY, g, 1, page),
            0);
        EXPECT_EQ(JPM_Scaler_Set_Row_Source(f.scaler, nullptr), 0);
        EXPECT_EQ(JPM_Scaler_Set_Row_Source(f.scaler, own), 0);
        const Rows rows = f.Rows(page);
        ASSERT_EQ(rows.size(), size_t(4 * g));
        ASSERT_EQ(calls.size(), 5u);  // each of the lines -1 .. 3 once
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].line, int32_t(i) - 1);
            EXPECT_EQ(calls[i].first, -1);
            EXPECT_LE(calls[i].end, 4);
        }
        // The last output row is the last source line, its last pixel the last column.
        EXPECT_EQ(rows.back().back(), 40 + 30 + 3);
    }
}

}  // namespace
