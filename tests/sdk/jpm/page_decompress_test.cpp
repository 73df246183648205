// Page and thumbnail decompression and the layout-object calls through a fake render record:
// plans whose row kind and colour are set per LObjID paint solid rows, so that sizes, rotation,
// rectangles, base colours, output modes, the bitonal fast path and the render modes can be
// checked row by row. Also what the built-in record (no renderer) gives.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "page_fixture.h"
#include "sdk/core/pixel_convert.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/page_boxes.h"

namespace sbtest {
namespace {

constexpr uint16_t kOrientationUpright = 1, kOrientationQuarter = 2;
// With kColourFromBclr the page colour is taken from the page's bclr box. A page without that box
// stays white.
constexpr uint16_t kColourBlack = 2, kColourWhite = 7, kColourFromBclr = 255;
constexpr uint32_t kLayoutStatus = 110, kLayoutMode = 111;

// What the library holds as an opaque JPM_Render_Plan. It paints nothing by itself: it stores the
// arguments of the last set-up call, which the tests read back. `turns` stays -1 until a set-up
// call arrives.
struct FakePlan {
    uint16_t id = 1;
    int mode = JPM_RENDER_MODE_NORMAL;
    bool set_up = false;
    JPM_Page_Rectangle rect{};
    uint32_t page_w = 0, page_h = 0, num = 0, den = 0, thumb_w = 0, thumb_h = 0;
    int turns = -1, pixel_type = 0;
};

// What the plans of each LObjID do: their row kind and the colour they paint (none: nothing).
struct Fake {
    static inline std::map<uint16_t, int> kinds;
    static inline std::map<uint16_t, std::array<uint8_t, 3>> paints;
    // Install resets these counters. `created` and `freed` must match at the end of a test; the
    // other two show which way the rows were produced.
    static inline int created = 0, freed = 0, composites = 0, mask_copies = 0;
    // The plan made most recently. The navigator owns it, so it may be read only while that page's
    // plans are still held.
    static inline FakePlan *last = nullptr;
    static inline int fail_id = -1;  // a plan of this LObjID cannot be made

    // The library passes the plan pointer through without looking inside, so the cast simply
    // undoes the one in Create.
    static FakePlan *P(JPM_Render_Plan *p) { return reinterpret_cast<FakePlan *>(p); }
    static const FakePlan *P(const JPM_Render_Plan *p) {
        return reinterpret_cast<const FakePlan *>(p);
    }
    // Takes the LObjID from the first two bytes of the lhdr box; the id then selects the plan's
    // entries in `kinds` and `paints`.
    static int Create(JPM_Render_Plan **out, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box *lobj) {
        JPM_Box *lhdr = nullptr;
        uint16_t id = 1;
        JPM_Lobj_Index_Get_Lhdr(lobj, context, read, &lhdr);
        JPM_Box_Read_UInt16_Checked(lhdr, context, read, &id);
        // Refused before anything is allocated or counted, so a failed plan does not upset the
        // balance of created and freed.
        if (id == fail_id) return JPM_ERR_BAD_IHDR;
        auto *plan = new FakePlan;
        plan->id = id;
        ++created;
        last = plan;
        *out = reinterpret_cast<JPM_Render_Plan *>(plan);
        return 0;
    }
    static int Free(JPM_Render_Plan **plan, JPM_Memory_Context *) {
        delete P(*plan);
        *plan = nullptr;
        ++freed;
        return 0;
    }
    static int SetMode(JPM_Render_Plan *plan, int mode) {
        // Modes outside 1 to 3 are turned down here, and the caller of the page function sees this
        // code for mode 4.
        if (mode < 1 || mode > 3) return JPM_ERR_BAD_VALUE;
        P(plan)->mode = mode;
        return 0;
    }
    // The comma expression stores the value and returns 0, the success code. The getters below
    // work the same way.
    static int Mode(const JPM_Render_Plan *plan, int *v) { return *v = P(plan)->mode, 0; }
    // Ten times the id, so that a layout property shows which plan answered: 20 means the object
    // with LObjID 2.
    static int Status(const JPM_Render_Plan *plan, int *v) { return *v = 10 * P(plan)->id, 0; }
    static int Flags(const JPM_Render_Plan *, uint32_t *v) { return *v = 0, 0; }
    static int One(const JPM_Render_Plan *, int *v) { return *v = 1, 0; }
    static int Id(const JPM_Render_Plan *plan, uint16_t *id) { return *id = P(plan)->id, 0; }
    // Only records what the page code worked out, so that size, scale, turns and rectangle can be
    // checked without any rendering.
    static int Region(JPM_Render_Plan *plan, JPM_Memory_Context *, const JPM_IO_Object *,
                      const JPM_Render_Limits *, uint32_t w, uint32_t h, int type, uint32_t num,
                      uint32_t den, int turns, JPM_Page_Rectangle rect) {
        FakePlan *p = P(plan);
        p->set_up = true;
        p->rect = rect;
        p->page_w = w;
        p->page_h = h;
        p->pixel_type = type;
        p->num = num;
        p->den = den;
        p->turns = turns;
        return 0;
    }
    static int Thumbnail(JPM_Render_Plan *plan, JPM_Memory_Context *, const JPM_IO_Object *,
                         const JPM_Render_Limits *, uint32_t w, uint32_t h, int type, int turns) {
        FakePlan *p = P(plan);
        p->set_up = true;
        // The rectangle runs x0, x1, y0, y1. A thumbnail covers its whole area, which lets
        // Composite treat both kinds of set-up alike.
        p->rect = {0, w, 0, h};
        p->thumb_w = w;
        p->thumb_h = h;
        p->pixel_type = type;
        p->turns = turns;
        return 0;
    }
    // A hidden plan contributes nothing, whatever else is set. Next comes a kind given by the
    // test, then composite if the plan has a colour, and otherwise nothing.
    static int Kind(const JPM_Render_Plan *plan, int *kind) {
        const FakePlan *p = P(plan);
        const auto k = kinds.find(p->id);
        *kind = p->mode == JPM_RENDER_MODE_HIDDEN ? JPM_ROW_KIND_NOTHING
                : k != kinds.end()                ? k->second
                : paints.count(p->id)             ? JPM_ROW_KIND_COMPOSITE
                                                  : JPM_ROW_KIND_NOTHING;
        return 0;
    }
    // Leaves the row and `white` untouched when the plan has nothing to paint, so the base colour
    // beneath shows through.
    static int Composite(JPM_Render_Plan *plan, uint8_t *row, uint32_t y, int type, int grey,
                         int *white) {
        ++composites;
        FakePlan *p = P(plan);
        const auto paint = paints.find(p->id);
        if (!p->set_up || p->mode == JPM_RENDER_MODE_HIDDEN || paint == paints.end()) return 0;
        if (y < p->rect.y0 || y >= p->rect.y1) return 0;
        std::array<uint8_t, 3> c = paint->second;
        // Mask-only painting is black whatever the colour of the object.
        if (p->mode == JPM_RENDER_MODE_MASK_ONLY) c = {0, 0, 0};
        // One byte per pixel for grey, when only the first component of the colour is used, and
        // three otherwise. The row begins at the rectangle's left edge: with x from 0 to 1000 in
        // grey, bytes 0 to 999 are filled.
        const uint32_t bytes = grey || type == JPM_COLOR_GREY ? 1 : 3;
        for (uint32_t x = 0; x < p->rect.x1 - p->rect.x0; ++x)
            std::copy_n(c.begin(), bytes, row + x * bytes);
        *white = 0;
        return 0;
    }
    // One black pixel per row, at column y: ORed in, so a row not cleared first shows more.
    static int MaskRow(JPM_Render_Plan *plan, uint8_t *row, uint32_t y) {
        ++mask_copies;
        const uint32_t x = y % (P(plan)->rect.x1 - P(plan)->rect.x0);
        row[x / 8] |= uint8_t(0x80 >> (x % 8));
        return 0;
    }

    // The state is static and outlives a test, so it is cleared before the services are put in
    // place.
    static void Install() {
        kinds.clear();
        paints.clear();
        created = freed = composites = mask_copies = 0;
        fail_id = -1;
        // Starts from the built-in record, so entries that are not replaced below keep a usable
        // value.
        JPM_Render_Services s = *JPM_Render_Builtin_Services();
        s.create_plan = Create;
        s.free_plan = Free;
        s.set_mode = SetMode;
        s.get_mode = Mode;
        s.get_flags = Flags;
        s.get_status = Status;
        s.has_mask = One;
        s.has_image = One;
        s.get_object_id = Id;
        s.setup_region = Region;
        s.setup_thumbnail = Thumbnail;
        s.get_row_kind = Kind;
        s.composite_row = Composite;
        s.copy_mask_row = MaskRow;
        JPM_Render_Set_Services(&s);
    }
};

// Every row a decompression delivers.
struct Rows {
    struct Row {
        uint32_t first, last, index, column, width;
        std::vector<uint8_t> bytes;
    };
    std::vector<Row> rows;
    // The callback is given no byte length, so the test sets this to match the width and output
    // mode, and it must not exceed the row delivered. At 0, rows are counted but no bytes are
    // kept.
    size_t row_bytes = 0;  // bytes kept of each row
    int stop_at = -1, stop_code = 0;
    // The buffer is copied because it belongs to the decompression and may be reused for the next
    // row.
    static int Take(uint8_t *buffer, uint32_t first, uint32_t last, uint32_t index, uint32_t column,
                    uint32_t width, void *user) {
        auto *self = static_cast<Rows *>(user);
        self->rows.push_back(
            {first, last, index, column, width, {buffer, buffer + self->row_bytes}});
        // The row is recorded before the stop is decided, so stopping at index 2 leaves three
        // rows. The default of -1 matches no row of these pages.
        return int(index) == self->stop_at ? self->stop_code : 0;
    }
};

class Decompress : public ::testing::Test {
  protected:
    void SetUp() override { Fake::Install(); }
    // The documents are locals of the test body and already gone here, so their plans must have
    // been freed. Passing null puts the built-in services back for tests that do not use this
    // fixture.
    void TearDown() override {
        JPM_Render_Set_Services(nullptr);
        EXPECT_EQ(Fake::created, Fake::freed) << "every plan is freed";
    }
    JpmEnv env;

    // A page of w x h in a document of its own, with layout objects of the LObjIDs given
    // (colour of enumcs for all of them when given).
    JPM_Box *MakePage(Doc &doc, uint32_t w, uint32_t h, uint16_t o, uint16_t colour,
                      std::initializer_list<uint16_t> ids, int enumcs = -1) {
        JPM_Box *page = doc.ListPage(doc.TableOf(doc.Collection0()), 0, w, h, o, colour);
        for (uint16_t id : ids) doc.AddLayoutObject(page, id, w, h, enumcs);
        // Opening comes last, because the plans are made from the layout objects present when the
        // page becomes current.
        EXPECT_EQ(doc.Open(), 0);
        return page;
    }
    // The read object is null since these documents exist only in memory. A rectangle of four
    // zeros asks for the whole page.
    int Run(Doc &doc, Rows &rows, uint32_t num, uint32_t den, JPM_Page_Rectangle rect, int mode) {
        return JPM_Page_Decompress(doc.nav, doc.context, nullptr, num, den, rect, Rows::Take, &rows,
                                   mode);
    }
};

// The 1000 x 2000 page becomes 2000 x 1000 after the quarter turn and 1000 x 500 at half size,
// hence 500 rows of 1000 grey bytes.
TEST_F(Decompress, QuarterTurnAtHalfSizeAndTheRectangleChecks) {
    Doc doc(env);
    MakePage(doc, 1000, 2000, kOrientationQuarter, 0, {1});
    Fake::paints[1] = {100, 0, 0};
    Rows rows;
    rows.row_bytes = 1000;
    ASSERT_EQ(Run(doc, rows, 1, 2, {0, 0, 0, 0}, JPM_OUTPUT_MODE_COLOR), 0);
    ASSERT_EQ(rows.rows.size(), 500u);
    for (uint32_t y = 0; y < 500; ++y) {
        const Rows::Row &r = rows.rows[y];
        EXPECT_EQ(r.index, y);
        EXPECT_EQ(r.first, 0u);
        EXPECT_EQ(r.last, 0u) << "grey: one component";
        EXPECT_EQ(r.column, 0u);
        EXPECT_EQ(r.width, 1000u);
        EXPECT_EQ(r.bytes, std::vector<uint8_t>(1000, 100));
        // One bad row is enough; without the break a wrong colour would be reported 500 times.
        if (HasFailure()) break;
    }
    const FakePlan *plan = Fake::last;
    EXPECT_EQ(plan->turns, 1);
    // The plan is given the page size before turning and scaling, while its rectangle is in output
    // pixels.
    EXPECT_EQ(plan->page_w, 1000u);
    EXPECT_EQ(plan->page_h, 2000u);
    EXPECT_EQ(plan->rect.x1, 1000u);
    EXPECT_EQ(plan->rect.y1, 500u);
    EXPECT_EQ(plan->pixel_type, JPM_COLOR_GREY);

    // At half size the output is 1000 x 500, so 1001 and 501 lie one past the edge, and 5 to 5 is
    // empty. A scale of 1/0x7FFFFFFF leaves less than one pixel. Equal large numbers are a scale
    // of 1 and must pass, though their products with the page size exceed 32 bits.
    struct Bad {
        uint32_t num, den;
        JPM_Page_Rectangle rect;
        int rc;
    } bad[] = {
        {1, 2, {0, 1001, 0, 10}, JPM_ERR_BAD_REGION},
        {1, 2, {5, 5, 0, 10}, JPM_ERR_BAD_REGION},
        {1, 2, {0, 10, 0, 501}, JPM_ERR_BAD_REGION},
        {0x80000000u, 1, {0, 0, 0, 0}, JPM_ERR_ZERO_SIZE},  // 2^31 x 2000 needs 64 bits
        {1, 0x7FFFFFFF, {0, 0, 0, 0}, JPM_ERR_ZERO_SIZE},
        {0, 1, {0, 0, 0, 0}, JPM_ERR_ZERO_SIZE},
        {1, 1, {0, 0, 0, 0}, 0},
        {0xFFFFFFFFu, 0xFFFFFFFFu, {0, 1, 0, 1}, 0},
    };
    for (const Bad &b : bad) {
        Rows none;
        EXPECT_EQ(Run(doc, none, b.num, b.den, b.rect, JPM_OUTPUT_MODE_COLOR), b.rc)
            << b.num << "/" << b.den << " " << b.rect.x1;
    }
    // An output mode outside the known ones is refused even with a valid scale and rectangle.
    EXPECT_EQ(Run(doc, rows, 1, 2, {0, 0, 0, 0}, 3), JPM_ERR_BAD_VALUE);
}

TEST_F(Decompress, BaseColourOfEachHeaderColourAndOutputMode) {
    const std::vector<uint8_t> kBlack3 = {0, 0, 0}, kWhite3 = {255, 255, 255};
    uint8_t luma[3] = {200, 100, 50};
    // Converted in place with the library's own routine, so the expected grey value follows the
    // same rounding as the output.
    JPM_Pixel_RGB_To_YUV(luma, luma, 1);
    struct Row {
        const char *name;
        uint16_t colour;
        // It changes what white looks like: 255, 255, 255 under 16 but 255, 0, 0 under 14. The
        // last row keeps that white because a bclr colour in another space is not converted.
        int enumcs;  // page colour space through its layout object
        bool bclr;
        int mode;
        // For bitonal output this is one byte holding eight pixels, where a set bit is black: 0xFF
        // is a black start and 0 a white one.
        std::vector<uint8_t> first_pixel;  // of the first row
    } rows[] = {
        {"black", kColourBlack, 16, false, JPM_OUTPUT_MODE_COLOR, kBlack3},
        {"black bits", kColourBlack, 16, false, JPM_OUTPUT_MODE_BITONAL, {0xFF}},
        {"black grey", kColourBlack, 16, false, JPM_OUTPUT_MODE_GREY, {0}},
        {"white", kColourWhite, 16, false, JPM_OUTPUT_MODE_COLOR, kWhite3},
        {"white bits", kColourWhite, 16, false, JPM_OUTPUT_MODE_BITONAL, {0}},
        {"white grey", kColourWhite, 16, false, JPM_OUTPUT_MODE_GREY, {255}},
        {"no bclr stays white", kColourFromBclr, 16, false, JPM_OUTPUT_MODE_COLOR, kWhite3},
        {"bclr", kColourFromBclr, 16, true, JPM_OUTPUT_MODE_COLOR, {200, 100, 50}},
        {"bclr as luma", kColourFromBclr, 16, true, JPM_OUTPUT_MODE_GREY, {luma[0]}},
        {"Lab white", kColourWhite, 14, false, JPM_OUTPUT_MODE_COLOR, {255, 0, 0}},
        {"Lab, sRGB bclr unconverted",
         kColourFromBclr,
         14,
         true,
         JPM_OUTPUT_MODE_COLOR,
         {255, 0, 0}},
    };
    for (const Row &r : rows) {
        Doc doc(env);
        JPM_Box *page = doc.ListPage(doc.TableOf(doc.Collection0()), 0, 16, 4, 1, r.colour);
        // The object has no colour in `paints`, so its plan draws nothing. It is there to give the
        // page its colour space, and the rows show the bare base colour.
        doc.AddLayoutObject(page, 1, 16, 4, r.enumcs);
        if (r.bclr) {
            JPM_Box *bclr = AddWith(env, page, "bclr", {});
            AddWith(env, bclr, "colr", Enumerated(16));
            AddWith(env, bclr, "bcvl", Bcvl(7, {200, 100, 50}));
        }
        ASSERT_EQ(doc.Open(), 0) << r.name;
        Rows out;
        out.row_bytes = r.first_pixel.size();
        ASSERT_EQ(Run(doc, out, 1, 1, {0, 0, 0, 0}, r.mode), 0) << r.name;
        ASSERT_EQ(out.rows.size(), 4u);
        EXPECT_EQ(out.rows[0].bytes, r.first_pixel) << r.name;
        // The last component is number 2 for three-component colour and number 0 for grey and
        // bitonal rows.
        EXPECT_EQ(out.rows[3].last, r.mode == JPM_OUTPUT_MODE_COLOR ? 2u : 0u) << r.name;
    }
}

// The mask is copied straight into the output only when the output is bitonal, the base is white
// and exactly one plan offers a mask copy while the others give nothing. The other cases must go
// through compositing.
TEST_F(Decompress, BitonalFastPathTakesOneStraightMask) {
    struct Row {
        const char *name;
        std::vector<int> kinds;  // of LObjIDs 1, 2, ...
        uint16_t colour;
        int mode;
        bool fast;
    } rows[] = {
        {"one straight mask", {JPM_ROW_KIND_MASK_COPY}, 0, JPM_OUTPUT_MODE_BITONAL, true},
        {"and one of nothing",
         {JPM_ROW_KIND_MASK_COPY, JPM_ROW_KIND_NOTHING},
         0,
         JPM_OUTPUT_MODE_BITONAL,
         true},
        {"two straight masks",
         {JPM_ROW_KIND_MASK_COPY, JPM_ROW_KIND_MASK_COPY},
         0,
         JPM_OUTPUT_MODE_BITONAL,
         false},
        {"and an image",
         {JPM_ROW_KIND_MASK_COPY, JPM_ROW_KIND_COMPOSITE},
         0,
         JPM_OUTPUT_MODE_BITONAL,
         false},
        {"black base", {JPM_ROW_KIND_MASK_COPY}, kColourBlack, JPM_OUTPUT_MODE_BITONAL, false},
        {"grey output", {JPM_ROW_KIND_MASK_COPY}, 0, JPM_OUTPUT_MODE_GREY, false},
    };
    for (const Row &r : rows) {
        Fake::kinds.clear();
        // Reset for each case, because the checks below compare absolute counts.
        Fake::composites = Fake::mask_copies = 0;
        Doc doc(env);
        JPM_Box *page = doc.ListPage(doc.TableOf(doc.Collection0()), 0, 12, 6, 1, r.colour);
        for (size_t i = 0; i < r.kinds.size(); ++i) {
            doc.AddLayoutObject(page, uint16_t(i + 1), 12, 6);
            // Set before the document is opened, so the kinds are in place whenever the plans are
            // asked for them.
            Fake::kinds[uint16_t(i + 1)] = r.kinds[i];
        }
        ASSERT_EQ(doc.Open(), 0);
        Rows out;
        // Twelve pixels at one bit each take two bytes.
        out.row_bytes = 2;
        ASSERT_EQ(Run(doc, out, 1, 1, {0, 0, 0, 0}, r.mode), 0) << r.name;
        ASSERT_EQ(out.rows.size(), 6u);
        EXPECT_EQ(Fake::mask_copies, r.fast ? 6 : 0) << r.name;
        // Works in both directions: the fast path must not composite at all, and the other cases
        // must composite at least once.
        EXPECT_EQ(Fake::composites == 0, r.fast) << r.name;
        if (!r.fast) continue;
        for (uint32_t y = 0; y < 6; ++y) {
            // Exactly the plan's one bit: the row was cleared before the mask went in.
            const uint16_t bits = uint16_t(out.rows[y].bytes[0] << 8 | out.rows[y].bytes[1]);
            // The two bytes are joined with the first one high, so row 3 must read 0x1000, its
            // fourth pixel from the left.
            EXPECT_EQ(bits, uint16_t(0x8000 >> y)) << r.name << " row " << y;
            EXPECT_EQ(out.rows[y].width, 12u);
        }
    }
}

// A nonzero result from the row callback ends the decompression and is handed back unchanged, here
// 7.
TEST_F(Decompress, CallbackResultStopsAndAllocationFailureIsReported) {
    Doc doc(env);
    MakePage(doc, 8, 8, kOrientationUpright, 0, {1});
    Rows out;
    out.stop_at = 2;
    out.stop_code = 7;
    EXPECT_EQ(Run(doc, out, 1, 1, {0, 0, 0, 0}, JPM_OUTPUT_MODE_COLOR), 7);
    EXPECT_EQ(out.rows.size(), 3u);
    // The next allocation fails. No row may have been delivered by then, so the buffers must be
    // obtained before the first callback.
    env.alloc.FailAt(env.alloc.allocations() + 1);
    Rows none;
    EXPECT_EQ(Run(doc, none, 1, 1, {0, 0, 0, 0}, JPM_OUTPUT_MODE_COLOR), JPM_ERR_NO_MEMORY);
    env.alloc.FailAt(0);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(JPM_Page_Decompress(doc.nav, env.context, nullptr, 1, 1, {0, 0, 0, 0}, nullptr,
                                  nullptr, JPM_OUTPUT_MODE_COLOR),
              JPM_ERR_NO_ROW_CALLBACK);
}

TEST_F(Decompress, ThumbnailIsTheFirstObjectWhenItsIdIsZero) {
    {
        Doc doc(env);
        // Object 0 comes first and is taken as the thumbnail. The quarter turn makes its 40 x 30
        // into 40 rows of 30 pixels.
        MakePage(doc, 40, 30, kOrientationQuarter, 0, {0, 1});
        Fake::paints[0] = {9, 0, 0};
        Rows out;
        out.row_bytes = 30;
        ASSERT_EQ(JPM_Page_Decompress_Thumbnail(doc.nav, env.context, nullptr, Rows::Take, &out),
                  0);
        ASSERT_EQ(out.rows.size(), 40u) << "native 40 x 30, turned";
        EXPECT_EQ(out.rows[39].width, 30u);
        EXPECT_EQ(out.rows[39].index, 39u);
        EXPECT_EQ(out.rows[0].bytes, std::vector<uint8_t>(30, 9));
        ASSERT_NE(Fake::last, nullptr);
    }
    // An object with id 0 counts only in first place, so {3, 0} has no thumbnail, and neither does
    // a page without objects.
    struct Row {
        std::vector<uint16_t> ids;
        uint8_t style;
        int rc;
    } rows[] = {
        {{3, 0}, Doc::kStyleOneObject, JPM_ERR_NO_THUMBNAIL},
        {{}, Doc::kStyleOneObject, JPM_ERR_NO_THUMBNAIL},
        {{0}, 4, JPM_ERR_ZERO_SIZE},  // a style that shows no object has no size
    };
    for (const Row &r : rows) {
        Doc doc(env);
        JPM_Box *page = doc.ListPage(doc.TableOf(doc.Collection0()), 0, 40, 30);
        for (uint16_t id : r.ids) {
            // Assembled box by box, because these cases need to choose the style in the lhdr box.
            JPM_Box *lobj = AddWith(env, page, "lobj", {});
            AddWith(env, lobj, "lhdr", LhdrData(id, 30, 40, r.style));
            JPM_Box *objc = AddWith(env, lobj, "objc", {});
            AddWith(env, objc, "ohdr", {1, 1, 0, 0, 0, 0, 0, 0, 0, 0});
        }
        ASSERT_EQ(doc.Open(), 0);
        Rows out;
        EXPECT_EQ(JPM_Page_Decompress_Thumbnail(doc.nav, env.context, nullptr, Rows::Take, &out),
                  r.rc);
        EXPECT_TRUE(out.rows.empty());
    }
}

// With objects 0, 1 and 2 the layout indexes 0 and 1 mean LObjIDs 1 and 2, and index 2 is already
// out of range.
TEST_F(Decompress, LayoutPropertiesSkipTheThumbnailAndModesLastUntilSelection) {
    Doc doc(env);
    MakePage(doc, 8, 8, kOrientationUpright, 0, {0, 1, 2});
    uint32_t v = 0;
    ASSERT_EQ(JPM_Page_Get_Layout_Property(doc.nav, 0, kLayoutStatus, &v), 0);
    EXPECT_EQ(v, 10u) << "index 0 is the object after the thumbnail";
    ASSERT_EQ(JPM_Page_Get_Layout_Property(doc.nav, 1, kLayoutStatus, &v), 0);
    EXPECT_EQ(v, 20u);
    EXPECT_EQ(JPM_Page_Get_Layout_Property(doc.nav, 2, kLayoutStatus, &v), JPM_ERR_BAD_INDEX);
    EXPECT_EQ(JPM_Page_Get_Layout_Property(doc.nav, 0, 99, &v), JPM_ERR_UNKNOWN_PROPERTY);
    // An invalid mode and an invalid index give different errors: the first comes from the plan
    // itself, the second from the lookup.
    EXPECT_EQ(JPM_Page_Set_Layout_Render_Mode(doc.nav, 1, 4), JPM_ERR_BAD_VALUE);
    EXPECT_EQ(JPM_Page_Set_Layout_Render_Mode(doc.nav, 2, 1), JPM_ERR_BAD_INDEX);
    ASSERT_EQ(JPM_Page_Set_Layout_Render_Mode(doc.nav, 1, JPM_RENDER_MODE_HIDDEN), 0);
    ASSERT_EQ(JPM_Page_Get_Layout_Property(doc.nav, 1, kLayoutMode, &v), 0);
    EXPECT_EQ(v, uint32_t(JPM_RENDER_MODE_HIDDEN));
    // The same page is selected again, yet the hidden mode is lost, since new plans start in
    // normal mode.
    ASSERT_EQ(JPM_Page_Select(doc.nav, env.context, nullptr, doc.file, 0), 0);
    ASSERT_EQ(JPM_Page_Get_Layout_Property(doc.nav, 1, kLayoutMode, &v), 0);
    EXPECT_EQ(v, uint32_t(JPM_RENDER_MODE_NORMAL)) << "selecting rebuilds the plans";
}

// Copying page 1 makes it current in the source for a while, which discards the plans of page 0.
// Their modes must therefore be carried over to the plans made when page 0 returns.
TEST_F(Decompress, AddingAnotherPageKeepsTheSourceModes) {
    Doc source(env), target(env);
    JPM_Box *top = source.TableOf(source.Collection0());
    JPM_Box *first = source.ListPage(top, 0, 8, 8);
    source.AddLayoutObject(first, 1, 8, 8);
    source.AddLayoutObject(source.ListPage(top, 1, 9, 9), 1, 9, 9);
    target.ListPage(target.TableOf(target.Collection0()), 0, 4, 4);
    ASSERT_EQ(source.Open(), 0);
    ASSERT_EQ(target.Open(), 0);
    ASSERT_EQ(JPM_Page_Set_Layout_Render_Mode(source.nav, 0, JPM_RENDER_MODE_MASK_ONLY), 0);
    // The two pages have one layout object each, so switching there and back creates exactly two
    // plans. The target's own page has none and adds nothing to the count.
    const int before = Fake::created;
    ASSERT_EQ(
        JPM_Page_Add_External(source.nav, env.context, nullptr, source.file, nullptr, 1, nullptr,
                              target.nav, env.context, nullptr, target.file, nullptr, 1),
        0);
    EXPECT_EQ(Fake::created, before + 2) << "page 1 was made current and page 0 again";
    EXPECT_EQ(source.nav->current_page, first);
    uint32_t v = 0;
    ASSERT_EQ(JPM_Page_Get_Layout_Property(source.nav, 0, kLayoutMode, &v), 0);
    EXPECT_EQ(v, uint32_t(JPM_RENDER_MODE_MASK_ONLY));
    // The export of page 1 switches and restores the same way.
    JPM_File *single = nullptr;
    ASSERT_EQ(JPM_File_Create_Single_Page(source.file, env.context, &single), 0);
    EXPECT_EQ(JPM_Page_Export(source.nav, env.context, nullptr, source.file, nullptr, 1, single),
              0);
    // The source has pages 0 and 1, so 2 is refused. The mode is read again afterwards, so this
    // failed call must not disturb it either.
    EXPECT_EQ(JPM_Page_Export(source.nav, env.context, nullptr, source.file, nullptr, 2, single),
              JPM_ERR_BAD_INDEX);
    EXPECT_EQ(JPM_File_Release(&single, env.context), 0);
    ASSERT_EQ(JPM_Page_Get_Layout_Property(source.nav, 0, kLayoutMode, &v), 0);
    EXPECT_EQ(v, uint32_t(JPM_RENDER_MODE_MASK_ONLY));
}

TEST_F(Decompress, PlanThatCannotBeMadeFailsTheSelectionButNothingElse) {
    Doc doc(env);
    JPM_Box *top = doc.TableOf(doc.Collection0());
    doc.AddLayoutObject(doc.ListPage(top, 0, 8, 8), 1, 8, 8);
    JPM_Box *second = doc.ListPage(top, 1, 8, 8);
    doc.AddLayoutObject(second, 1, 8, 8);
    doc.AddLayoutObject(second, 2, 8, 8);
    ASSERT_EQ(doc.Open(), 0);
    // Set after opening, which made page 0 current with its single plan. Only the second object of
    // page 1 is affected.
    Fake::fail_id = 2;
    EXPECT_EQ(JPM_Page_Select(doc.nav, env.context, nullptr, doc.file, 1), JPM_ERR_BAD_IHDR);
    EXPECT_EQ(doc.nav->current_page, second) << "the page changed, one plan is missing";
    Rows out;
    // The page cannot be drawn with one of its plans missing. Asking for the first object's status
    // fails as well, although that object could have had a plan.
    EXPECT_EQ(Run(doc, out, 1, 1, {0, 0, 0, 0}, JPM_OUTPUT_MODE_COLOR), JPM_ERR_INTERNAL);
    uint32_t v = 0;
    EXPECT_EQ(JPM_Page_Get_Layout_Property(doc.nav, 0, kLayoutStatus, &v), JPM_ERR_INTERNAL);
    // With the cause gone, selecting the page again builds both plans, so the earlier failure
    // leaves nothing behind that needs repair.
    Fake::fail_id = -1;
    ASSERT_EQ(JPM_Page_Select(doc.nav, env.context, nullptr, doc.file, 1), 0);
    EXPECT_EQ(Run(doc, out, 1, 1, {0, 0, 0, 0}, JPM_OUTPUT_MODE_COLOR), 0);
}

// Not a fixture test, so no fake services are installed and the built-in record is in force.
// Opening still succeeds; the missing plans are reported by the calls that need them.
TEST(DecompressWithoutRenderer, PlansAreMissingAndTheirCallsSaySo) {
    JpmEnv env;
    Doc doc(env);
    JPM_Box *page = doc.ListPage(doc.TableOf(doc.Collection0()), 0, 8, 4, 1, kColourBlack);
    doc.AddLayoutObject(page, 0, 8, 4);
    ASSERT_EQ(doc.Open(), 0);
    EXPECT_EQ(doc.nav->plans, nullptr);
    Rows out;
    EXPECT_EQ(JPM_Page_Decompress(doc.nav, env.context, nullptr, 1, 1, {0, 0, 0, 0}, Rows::Take,
                                  &out, JPM_OUTPUT_MODE_COLOR),
              JPM_ERR_INTERNAL);
    EXPECT_EQ(JPM_Page_Decompress_Thumbnail(doc.nav, env.context, nullptr, Rows::Take, &out),
              JPM_ERR_INTERNAL);
    uint32_t v = 0;
    EXPECT_EQ(JPM_Page_Get_Layout_Property(doc.nav, 0, kLayoutStatus, &v), JPM_ERR_INTERNAL);
    EXPECT_EQ(JPM_Page_Set_Layout_Render_Mode(doc.nav, 0, 1), JPM_ERR_INTERNAL);
    EXPECT_TRUE(out.rows.empty());

    // A page without layout objects is its base colour alone, renderer or not.
    Doc plain(env);
    plain.ListPage(plain.TableOf(plain.Collection0()), 0, 8, 4, 1, kColourBlack);
    ASSERT_EQ(plain.Open(), 0);
    // Eight pixels fit in one byte, which must be 0xFF for the black base.
    out.row_bytes = 1;
    ASSERT_EQ(JPM_Page_Decompress(plain.nav, env.context, nullptr, 1, 1, {0, 0, 0, 0}, Rows::Take,
                                  &out, JPM_OUTPUT_MODE_BITONAL),
              0);
    ASSERT_EQ(out.rows.size(), 4u);
    EXPECT_EQ(out.rows[0].bytes, std::vector<uint8_t>{0xFF});
    // With no layout objects there is no plan to miss, so the answer is a bad index here and not
    // the internal error given above.
    EXPECT_EQ(JPM_Page_Get_Layout_Property(plain.nav, 0, kLayoutStatus, &v), JPM_ERR_BAD_INDEX);
    EXPECT_EQ(JPM_Page_Decompress_Thumbnail(plain.nav, env.context, nullptr, Rows::Take, &out),
              JPM_ERR_NO_THUMBNAIL);
}

}  // namespace
}  // namespace sbtest
