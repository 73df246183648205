// Page and thumbnail decompression: the current page's render plans composite their layout
// objects onto a base row of the page's base colour, one output row at a time, into one buffer
// of two rows (output and base) that the call owns.
#include <cstring>

#include "sdk/core/pixel_convert.h"
#include "sdk/jpm/image_header_boxes.h"
#include "sdk/jpm/page_boxes.h"
#include "sdk/jpm/page_navigator.h"

namespace {

// Page header colour field values with a meaning of their own; any other is white.
constexpr uint16_t kPhdrColorBlack = 2;
constexpr uint16_t kPhdrColorFromBclr = 255;
// Stored orientations 2, 3 and 4 are one to three quarter turns.
constexpr uint16_t kFirstTurnedOrientation = 2;
constexpr uint16_t kLastOrientation = 4;
constexpr uint8_t kWhite = 255;
// Every colour buffer has this size, even for a grey page, because WhiteOf and BaseColor write
// three bytes whatever the pixel type is.
constexpr uint32_t kColorComponents = 3;
// Output sizes must fit the int32 coordinates of the scaler and the renderer.
constexpr uint64_t kMaxOutputSize = 0x7FFFFFFF;
constexpr uint32_t kBitsPerByte = 8;

// The size is kept as the header gives it, before any turn, so callers swap width and height
// themselves when Sideways says so.
struct Page_Geometry {
    uint32_t width, height;  // as stored
    int quarter_turns;
    uint16_t color;  // the phdr colour field
    int pixel_type;
};

// A page without a header box is an error here. On failure g may be only partly filled, so both
// callers return at once.
int ReadGeometry(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
                 Page_Geometry *g) {
    JPM_Box *phdr = nullptr;
    if (int rc = JPM_Page_Index_Get_Phdr(page, context, read, &phdr)) return rc;
    if (!phdr) return JPM_ERR_BAD_PAGE_HEADER;
    uint16_t orientation = 0;
    if (int rc = JPM_Phdr_Get_Width(phdr, context, read, &g->width)) return rc;
    if (int rc = JPM_Phdr_Get_Height(phdr, context, read, &g->height)) return rc;
    if (int rc = JPM_Phdr_Get_Orientation(phdr, context, read, &orientation)) return rc;
    if (int rc = JPM_Phdr_Get_Color(phdr, context, read, &g->color)) return rc;
    // Orientation 2 becomes one turn and 4 becomes three. Every other value, such as 0, 1 or 5,
    // counts as upright rather than as an error.
    g->quarter_turns = orientation >= kFirstTurnedOrientation && orientation <= kLastOrientation
                           ? orientation - 1
                           : 0;
    return JPM_Page_Get_Pixel_Type(page, context, read, &g->pixel_type);
}

bool Sideways(int quarter_turns) {
    return quarter_turns == 1 || quarter_turns == 3;
}

uint32_t Components(int pixel_type) {
    return pixel_type == JPM_COLOR_GREY ? 1 : kColorComponents;
}

// Writes all three bytes even for grey. Lab white is 255, 0, 0, so it must not be filled like RGB
// white.
void WhiteOf(int pixel_type, uint8_t *color) {
    color[0] = kWhite;
    color[1] = color[2] = pixel_type == JPM_COLOR_LAB ? 0 : kWhite;
}

// Expects the colour still in the page's pixel type. For grey only the first byte counts, since
// the other two are no part of a pixel.
bool IsWhite(int pixel_type, const uint8_t *color) {
    uint8_t white[kColorComponents];
    WhiteOf(pixel_type, white);
    if (pixel_type == JPM_COLOR_GREY) return color[0] == kWhite;
    return std::memcmp(color, white, kColorComponents) == 0;
}

// The page's base colour in its pixel type. White unless the header says black, or names its
// first 'bclr' and that box yields a colour (a page without one stays white).
int BaseColor(JPM_Box *page, JPM_Memory_Context *context, const JPM_IO_Object *read,
              const Page_Geometry &g, uint8_t *color) {
    // White goes in first because several of the successful returns below leave the colour as it
    // is.
    WhiteOf(g.pixel_type, color);
    if (g.color == kPhdrColorBlack) {
        std::memset(color, 0, kColorComponents);
        return 0;
    }
    if (g.color != kPhdrColorFromBclr) return 0;
    JPM_Box *bclr = nullptr;
    if (int rc = JPM_Page_Index_Get_Bclr(page, context, read, &bclr)) return rc;
    if (!bclr) return 0;
    return JPM_Bclr_Get_Base_Color(bclr, context, read, g.pixel_type, color);
}

// The two-row buffer: the output row, then the base row of n pixels of `bytes` bytes each.
struct Row_Buffer {
    // The only pointer to free: row and base point into the same allocation.
    uint8_t *block;
    uint8_t *row, *base;
    uint32_t row_bytes;
};

int MakeRows(JPM_Memory_Context *context, uint32_t n, uint32_t bytes, const uint8_t *pixel,
             Row_Buffer *b) {
    const uint64_t row_bytes = uint64_t(n) * bytes;
    b->block = static_cast<uint8_t *>(JPM_Memory_Alloc(context, int64_t(2 * row_bytes)));
    if (!b->block) return JPM_ERR_NO_MEMORY;
    b->row_bytes = uint32_t(row_bytes);
    b->row = b->block;
    b->base = b->block + row_bytes;
    // The base row is filled once, so that each output row can start from a plain copy of it.
    for (uint32_t x = 0; x < n; ++x) std::memcpy(b->base + uint64_t(x) * bytes, pixel, bytes);
    return 0;
}

// A page without layout objects passes even when no plans exist, because its rows are just the
// base colour. Otherwise every plan must exist before the callers use the plan array.
int NeedRenderer(const JPM_Page_Navigator *navigator) {
    if (navigator->layout_count == 0) return 0;
    return JPM_Page_Plans_Ready(navigator) ? 0 : JPM_ERR_INTERNAL;
}

// The one plan whose mask rows are the output bits, when no other plan shows anything; null
// when the rows must be composited.
int FastPathPlan(const JPM_Page_Navigator *navigator, JPM_Render_Plan **fast) {
    *fast = nullptr;
    JPM_Render_Plan *found = nullptr;
    for (uint32_t i = 0; i < navigator->layout_count; ++i) {
        int kind = JPM_ROW_KIND_NOTHING;
        if (int rc = JPM_Render_Get_Services()->get_row_kind(navigator->plans[i], &kind)) return rc;
        // Leaving with fast still null is no failure: it sends the caller to the compositing path.
        if (kind == JPM_ROW_KIND_COMPOSITE) return 0;
        if (kind != JPM_ROW_KIND_MASK_COPY) continue;
        // Two masks would have to be merged, and copying the second would overwrite the first, so
        // this case is composited as well.
        if (found) return 0;
        found = navigator->plans[i];
    }
    *fast = found;
    return 0;
}

// What ComposeRows needs for one run. It borrows the navigator and the rows; the caller frees the
// buffer afterwards.
struct Compose {
    JPM_Page_Navigator *navigator;
    const Row_Buffer *rows;
    JPM_Page_Rectangle rect;
    int pixel_type;
    int output_mode;
    // Tells whether the page's own base colour is white, decided before that colour is turned into
    // grey.
    bool white;
    JPM_Row_Callback callback;
    void *user;
};

// Hands the region to the callback row by row, from the top. A nonzero result from the renderer or
// the callback stops the run and is returned unchanged. The plans must already be set up for this
// region.
int ComposeRows(const Compose &c) {
    const JPM_Render_Services *s = JPM_Render_Get_Services();
    const uint32_t n = c.rect.x1 - c.rect.x0;
    JPM_Render_Plan *fast = nullptr;
    // Mask bits can stand for the output only over a white base, since the fast path never looks
    // at the base row.
    if (c.output_mode == JPM_OUTPUT_MODE_BITONAL && c.white && c.navigator->layout_count) {
        if (int rc = FastPathPlan(c.navigator, &fast)) return rc;
    }
    // Index of the last component in a row: 2 for a colour page written in colour, 0 for grey
    // pages and for grey or bitonal output.
    const uint32_t last = c.output_mode == JPM_OUTPUT_MODE_COLOR ? Components(c.pixel_type) - 1 : 0;
    uint8_t *row = c.rows->row;
    for (uint32_t y = c.rect.y0; y < c.rect.y1; ++y) {
        // The fast path writes packed bits, so the clearing rounds up to whole bytes: 10 pixels
        // take 2 bytes.
        if (fast) {
            // The mask row may leave the padding bits of its last byte as they were.
            std::memset(row, 0, (uint64_t(n) + kBitsPerByte - 1) / kBitsPerByte);
            if (int rc = s->copy_mask_row(fast, row, y)) return rc;
        } else {
            // The row still holds the previous line, already composited and perhaps packed into
            // bits, so it must be restored before the plans draw on it.
            std::memcpy(row, c.rows->base, c.rows->row_bytes);
            // A fresh copy for each row, because composite_row takes it by address and the plans
            // of one row share it.
            int white = c.white ? 1 : 0;
            // Plans run in layout order, each drawing onto what the earlier ones left in the row,
            // so the order affects the result.
            for (uint32_t i = 0; i < c.navigator->layout_count; ++i) {
                if (int rc = s->composite_row(c.navigator->plans[i], row, y, c.pixel_type,
                                              c.output_mode != JPM_OUTPUT_MODE_COLOR, &white))
                    return rc;
            }
            // Packs in place: the row has one grey byte per pixel here, which is more than the
            // bits need.
            if (c.output_mode == JPM_OUTPUT_MODE_BITONAL) JPM_Pixel_Grey_To_Bits(row, row, n);
        }
        // Rows are numbered from the top of the region: with y0 = 100 and y1 = 103 the callback
        // gets 0, 1 and 2. The length n counts pixels, not bytes.
        if (int rc = c.callback(row, 0, last, y - c.rect.y0, 0, n, c.user)) return rc;
    }
    return 0;
}

}  // namespace

// Draws a region of the current page, scaled by numerator / denominator. The region is in scaled
// and turned coordinates, with x1 and y1 exclusive. Every plan is set up for the region before the
// first row is composed.
int JPM_Page_Decompress(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                        const JPM_IO_Object *read, uint32_t numerator, uint32_t denominator,
                        JPM_Page_Rectangle rect, JPM_Row_Callback callback, void *user,
                        int output_mode) {
    if (!navigator) return JPM_ERR_NULL_ARGUMENT;
    if (!callback) return JPM_ERR_NO_ROW_CALLBACK;
    if (!navigator->current_page) return JPM_ERR_NO_CURRENT_PAGE;
    if (numerator == 0 || denominator == 0) return JPM_ERR_ZERO_SIZE;
    if (output_mode < JPM_OUTPUT_MODE_COLOR || output_mode > JPM_OUTPUT_MODE_GREY)
        return JPM_ERR_BAD_VALUE;
    JPM_Box *page = navigator->current_page;
    Page_Geometry g = {};
    if (int rc = ReadGeometry(page, context, read, &g)) return rc;
    // Size as seen after turning: a page stored as 1000 by 2000 with one quarter turn is 2000
    // across and 1000 down.
    const uint32_t across = Sideways(g.quarter_turns) ? g.height : g.width;
    const uint32_t down = Sideways(g.quarter_turns) ? g.width : g.height;
    // Multiplying in 64 bits before dividing avoids overflow, and the result rounds down: a third
    // of 1000 gives 333, while 1/2000 of it gives 0 and is refused below.
    const uint64_t width = uint64_t(numerator) * across / denominator;
    const uint64_t height = uint64_t(numerator) * down / denominator;
    if (width == 0 || height == 0 || width > kMaxOutputSize || height > kMaxOutputSize)
        return JPM_ERR_ZERO_SIZE;
    // An all-zero rectangle asks for the whole page. Its members are in the order x0, x1, y0, y1,
    // and the casts fit because of the size check above.
    if (rect.x0 == 0 && rect.x1 == 0 && rect.y0 == 0 && rect.y1 == 0)
        rect = {0, uint32_t(width), 0, uint32_t(height)};
    if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0 || rect.x1 > width || rect.y1 > height)
        return JPM_ERR_BAD_REGION;
    if (int rc = NeedRenderer(navigator)) return rc;
    const JPM_Render_Services *s = JPM_Render_Get_Services();
    for (uint32_t i = 0; i < navigator->layout_count; ++i) {
        // The renderer gets the stored width and height with the turns beside them, not the
        // swapped across and down.
        if (int rc = s->setup_region(navigator->plans[i], context, read, &navigator->render_limits,
                                     g.width, g.height, g.pixel_type, numerator, denominator,
                                     g.quarter_turns, rect))
            return rc;
    }
    uint8_t color[kColorComponents];
    if (int rc = BaseColor(page, context, read, g, color)) return rc;
    // Must come before the conversion below, which overwrites the colour with its grey form, while
    // IsWhite compares in the page's pixel type.
    const bool white = IsWhite(g.pixel_type, color);
    uint32_t bytes = Components(g.pixel_type);
    if (output_mode != JPM_OUTPUT_MODE_COLOR) {
        // Grey rows: the base colour's luma for an RGB page, its first byte otherwise.
        if (g.pixel_type == JPM_COLOR_SRGB) JPM_Pixel_RGB_To_YUV(color, color, 1);
        bytes = 1;
    }
    Row_Buffer rows = {};
    if (int rc = MakeRows(context, rect.x1 - rect.x0, bytes, color, &rows)) return rc;
    const int rc =
        ComposeRows({navigator, &rows, rect, g.pixel_type, output_mode, white, callback, user});
    // The buffer is freed whether or not composing succeeded, and an error from composing takes
    // precedence over one from freeing.
    const int freed = JPM_Memory_Free(context, &rows.block);
    return rc ? rc : freed;
}

// Draws only the first layout object, at its native size and in the page's own pixel type, with no
// scaling or region. It returns JPM_ERR_NO_THUMBNAIL unless that object has id 0.
int JPM_Page_Decompress_Thumbnail(JPM_Page_Navigator *navigator, JPM_Memory_Context *context,
                                  const JPM_IO_Object *read, JPM_Row_Callback callback,
                                  void *user) {
    if (!navigator) return JPM_ERR_NULL_ARGUMENT;
    if (!callback) return JPM_ERR_NO_ROW_CALLBACK;
    if (!navigator->current_page) return JPM_ERR_NO_CURRENT_PAGE;
    if (navigator->layout_count == 0) return JPM_ERR_NO_THUMBNAIL;
    if (int rc = NeedRenderer(navigator)) return rc;
    const JPM_Render_Services *s = JPM_Render_Get_Services();
    JPM_Render_Plan *plan = navigator->plans[0];
    uint16_t id = 1;
    if (int rc = s->get_object_id(plan, &id)) return rc;
    if (id != 0) return JPM_ERR_NO_THUMBNAIL;
    JPM_Box *page = navigator->current_page, *lobj = nullptr;
    Page_Geometry g = {};
    if (int rc = ReadGeometry(page, context, read, &g)) return rc;
    uint32_t w = 0, h = 0;
    // Object 0 is the box that plans[0] was created from, so this size belongs to the plan drawn
    // below.
    if (int rc = JPM_Page_Index_Get_Lobj(page, context, read, 0, &lobj)) return rc;
    if (int rc = JPM_Lobj_Get_Native_Size(lobj, context, read, &w, &h)) return rc;
    // Unlike setup_region, setup_thumbnail gets the size already turned, so the swap must come
    // before it. The row buffer and the loop use the turned size too.
    if (Sideways(g.quarter_turns)) {
        const uint32_t t = w;
        w = h;
        h = t;
    }
    if (w == 0 || h == 0) return JPM_ERR_ZERO_SIZE;
    if (int rc = s->setup_thumbnail(plan, context, read, &navigator->render_limits, w, h,
                                    g.pixel_type, g.quarter_turns))
        return rc;
    uint8_t color[kColorComponents];
    if (int rc = BaseColor(page, context, read, g, color)) return rc;
    const uint32_t c = Components(g.pixel_type);
    Row_Buffer rows = {};
    if (int rc = MakeRows(context, w, c, color, &rows)) return rc;
    int rc = 0;
    // An error ends the loop instead of returning, so that the buffer is still freed below.
    for (uint32_t y = 0; !rc && y < h; ++y) {
        std::memcpy(rows.row, rows.base, rows.row_bytes);
        // Passed as 0 for each row, even when the base colour is white.
        int white = 0;
        rc = s->composite_row(plan, rows.row, y, g.pixel_type, 0, &white);
        if (!rc) rc = callback(rows.row, 0, c - 1, y, 0, w, user);
    }
    const int freed = JPM_Memory_Free(context, &rows.block);
    return rc ? rc : freed;
}
