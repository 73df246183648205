#include "render/page_render.h"

#include <array>
#include <cstring>
#include <numeric>

#include "jpm_codes.h"
#include "render/object_decode.h"
#include "sdk/core/pixel_convert.h"
#include "sdk/core/raster.h"
#include "sdk/core/scaler.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/object_boxes.h"
#include "sdk/jpm/ohdr_box.h"
#include "sdk/jpm/page_boxes.h"

struct JPM_Render_Plan {
    JPM_Box *lobj;
    int mode;
    uint32_t flags;
    uint32_t object_count;
    JPM_Box *mask_object;
    JPM_Box *image_object;
    JPM_Raster *mask_raster;
    JPM_Raster *image_raster;
    JPM_Scaler *mask_scaler;
    JPM_Scaler *image_scaler;
    uint32_t clip_x0, clip_x1, clip_y0, clip_y1;
    uint32_t clipped_width;
    uint32_t x_offset;
    uint32_t lwidth, lheight, lhoff, lvoff;
    uint8_t style;
    uint16_t object_id;
    int ready;
    int status;
    uint8_t *bits;  // one row of mask bits for the bitonal fast path and bit compositing
    uint64_t bits_capacity;
    int mask_bits_direct;  // 1 when compositing reads the mask's packed bits
    // The mask's rows read in place when they hold the whole span (base null otherwise): rows
    // then cost neither a copy nor a look at the raster and scaler records.
    JPM_Straight_Rows mask_rows;
    // The cover the JPEG 2000 rasters were decoded for ({0, 0}: full size), and how each
    // raster relates to its object at full resolution.
    JPM_Decode_Cover cover;
    JPM_Decode_Reduction mask_reduction, image_reduction;
    JPM_Render_Limits limits;  // those of the latest set-up
};

namespace {

constexpr uint8_t kStyleBoth = 0, kStyleShared = 1, kStyleImage = 2, kStyleMask = 3;
constexpr uint8_t kObjectMask = 0, kObjectImage = 1, kObjectBoth = 2;
constexpr int kStatusAllDecodable = 1, kStatusSomeUndecodable = 2, kStatusNoneDecodable = 3;
constexpr uint32_t kBitsPerByte = 8;
constexpr uint8_t kOpaque = 0, kTransparent = UINT8_MAX;
// Luminance weights out of 1024 for colour rows drawn as grey.
constexpr uint32_t kLumaR = 306, kLumaG = 601, kLumaB = 117, kLumaShift = 10;
// lhdr fields, big-endian at these data offsets.
constexpr uint32_t kLhdrId = 0, kLhdrHeight = 2, kLhdrWidth = 6, kLhdrVoff = 10, kLhdrHoff = 14,
                   kLhdrStyle = 18;

// T[a][d + 255] = d x (255 - a) / 255, truncated toward zero.
struct Blend_Table {
    int16_t t[256][511];
};

constexpr Blend_Table MakeBlendTable() {
    Blend_Table b = {};
    for (int a = 0; a < 256; ++a) {
        for (int d = -255; d <= 255; ++d) b.t[a][d + 255] = int16_t(d * (255 - a) / 255);
    }
    return b;
}

constexpr Blend_Table kBlend = MakeBlendTable();
static_assert(kBlend.t[128][100 + 255] == 49, "blend of 200 onto 100 under 128 is 149");
static_assert(kBlend.t[0][-7 + 255] == -7 && kBlend.t[255][200 + 255] == 0);

int FreeRaster(JPM_Memory_Context *context, JPM_Raster **raster) {
    return *raster ? JPM_Record_Free_With_Buffer(raster, context) : 0;
}

int ReadLhdr(JPM_Render_Plan *p, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    JPM_Box *lhdr = nullptr;
    if (int rc = JPM_Lobj_Index_Get_Lhdr(p->lobj, context, read, &lhdr)) return rc;
    if (!lhdr) return JPM_ERR_NO_LAYOUT_HEADER;
    if (int rc = JPM_Box_Read_UInt16(lhdr, context, read, kLhdrId, &p->object_id)) return rc;
    if (int rc = JPM_Box_Read_UInt32(lhdr, context, read, kLhdrHeight, &p->lheight)) return rc;
    if (int rc = JPM_Box_Read_UInt32(lhdr, context, read, kLhdrWidth, &p->lwidth)) return rc;
    if (int rc = JPM_Box_Read_UInt32(lhdr, context, read, kLhdrVoff, &p->lvoff)) return rc;
    if (int rc = JPM_Box_Read_UInt32(lhdr, context, read, kLhdrHoff, &p->lhoff)) return rc;
    return JPM_Box_Read_UInt8(lhdr, context, read, kLhdrStyle, &p->style);
}

// Chooses the mask and image objects by the Style and sets the status from how many objects
// the library can decode.
int ChooseObjects(JPM_Render_Plan *p, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (p->object_count == 0) {
        p->status = kStatusAllDecodable;
        return 0;
    }
    uint32_t undecodable = 0;
    for (uint32_t i = 0; i < p->object_count; ++i) {
        JPM_Box *objc = nullptr, *ohdr = nullptr;
        if (int rc = JPM_Lobj_Index_Get_Object(p->lobj, context, read, i, &objc)) return rc;
        if (int rc = JPM_Objc_Get_Ohdr(objc, context, read, &ohdr)) return rc;
        uint8_t type = 0, no_codestream = 1;
        if (int rc = JPM_Ohdr_Get_Type(ohdr, context, read, &type)) return rc;
        if (int rc = JPM_Ohdr_Get_Flag(ohdr, context, read, &no_codestream)) return rc;
        if (no_codestream == 0) {
            int decodable = 1;
            if (int rc = JPM_Objc_Is_Decodable(objc, context, read, &decodable)) return rc;
            if (!decodable) ++undecodable;
        }
        bool stop = false;
        switch (p->style) {
            case kStyleBoth:
                if (type == kObjectMask && !p->mask_object) p->mask_object = objc;
                if (type == kObjectImage && !p->image_object) p->image_object = objc;
                stop = p->mask_object && p->image_object;
                break;
            case kStyleShared:
                if (type == kObjectBoth) p->mask_object = p->image_object = objc;
                stop = p->mask_object != nullptr;
                break;
            case kStyleImage:
                if (type == kObjectImage) p->image_object = objc;
                stop = p->image_object != nullptr;
                break;
            case kStyleMask:
                if (type == kObjectMask) p->mask_object = objc;
                stop = p->mask_object != nullptr;
                break;
            default:
                break;
        }
        if (stop) return 0;
    }
    p->status = undecodable == 0                 ? kStatusAllDecodable
                : undecodable == p->object_count ? kStatusNoneDecodable
                                                 : kStatusSomeUndecodable;
    return 0;
}

uint32_t ExpectedFlags(uint8_t style) {
    switch (style) {
        case kStyleBoth:
        case kStyleShared:
            return JPM_RENDER_MASK_MISSING | JPM_RENDER_IMAGE_MISSING;
        case kStyleImage:
            return JPM_RENDER_IMAGE_MISSING;
        case kStyleMask:
            return JPM_RENDER_MASK_MISSING;
        default:
            return 0;
    }
}

uint32_t FailureFlag(int rc, bool image) {
    const uint32_t bit = rc == JPM_ERR_READ_FAILED         ? JPM_RENDER_MASK_SHORT_READ
                         : rc == JPM_ERR_UNSUPPORTED_CODER ? JPM_RENDER_MASK_UNSUPPORTED
                                                           : JPM_RENDER_MASK_DECODE_ERROR;
    return image ? bit << 16 : bit;
}

// Decodes one object; on failure its flag is set and what it made is dropped, on success the
// wanted raster is kept and a second one that came with it replaces the plan's.
int DecodeOne(JPM_Render_Plan *p, JPM_Memory_Context *context, const JPM_IO_Object *read,
              int output_type, bool image) {
    JPM_Raster *mask = nullptr, *picture = nullptr;
    JPM_Box *objc = image ? p->image_object : p->mask_object;
    const bool full = p->cover.width == 0 && p->cover.height == 0;
    JPM_Decode_Reduction reduction = {};
    const int rc = JPM_Decode_Layout_Object_Covering(
        objc, context, read, p->limits.byte_ceiling, p->lwidth, p->lheight, output_type,
        full ? nullptr : &p->cover, &mask, &picture, &reduction);
    if (rc) {
        p->flags |= FailureFlag(rc, image);
        const int a = FreeRaster(context, &mask);
        const int b = FreeRaster(context, &picture);
        return a ? a : b;
    }
    JPM_Raster *&wanted = image ? p->image_raster : p->mask_raster;
    JPM_Raster *&other = image ? p->mask_raster : p->image_raster;
    JPM_Raster *&got = image ? picture : mask;
    JPM_Raster *&extra = image ? mask : picture;
    wanted = got;
    got = nullptr;
    (image ? p->image_reduction : p->mask_reduction) = reduction;
    if (wanted) p->flags &= ~(image ? JPM_RENDER_IMAGE_MISSING : JPM_RENDER_MASK_MISSING);
    if (extra) {
        if (int f = FreeRaster(context, &other)) {
            FreeRaster(context, &extra);
            return f;
        }
        other = extra;
        extra = nullptr;
        (image ? p->mask_reduction : p->image_reduction) = reduction;
        p->flags &= ~(image ? JPM_RENDER_MASK_MISSING : JPM_RENDER_IMAGE_MISSING);
    }
    return 0;
}

// Rasters of JPEG 2000 objects decoded for another cover are dropped, so that this set-up
// decodes them again at the resolution it needs; other rasters are kept whatever the cover.
int UseCover(JPM_Render_Plan *p, JPM_Memory_Context *context, JPM_Decode_Cover cover) {
    if (p->cover.width == cover.width && p->cover.height == cover.height) return 0;
    p->cover = cover;
    if (p->image_reduction.reducible) {
        p->image_reduction = {};
        if (int rc = FreeRaster(context, &p->image_raster)) return rc;
    }
    if (p->mask_reduction.reducible) {
        p->mask_reduction = {};
        if (int rc = FreeRaster(context, &p->mask_raster)) return rc;
    }
    return 0;
}

// The raster size, along the raster's own axes, that still covers w x h output pixels under
// the rotation; full size when the plan's limits switch reduced decoding off.
JPM_Decode_Cover CoverOf(const JPM_Render_Plan *p, uint64_t w, uint64_t h, int rotation) {
    if (!p->limits.reduced_decoding) return {0, 0};
    return rotation % 2 ? JPM_Decode_Cover{uint32_t(h), uint32_t(w)}
                        : JPM_Decode_Cover{uint32_t(w), uint32_t(h)};
}

bool HasPixels(const JPM_Raster *r) {
    return r && r->pixels;
}

// The row kind's and compositing's view of which rasters draw.
bool DrawsImage(const JPM_Render_Plan *p) {
    return p->mode == JPM_RENDER_MODE_NORMAL && p->image_raster;
}

int64_t ScaleBound(int64_t v, uint32_t n, uint32_t d) {
    const __int128 product = __int128(v) * n;
    __int128 q = product / d;
    if (product % d != 0 && product < 0) --q;  // floor, so negative bounds stay ordered
    return int64_t(q);
}

struct Span {
    int64_t x0, x1, y0, y1;
};

// The layout object's whole rectangle in the rotated page, before scaling.
Span Rotated(const JPM_Render_Plan *p, int64_t wp, int64_t hp, int r) {
    const int64_t l = p->lhoff, v = p->lvoff;
    const int64_t le = l + p->lwidth, ve = v + p->lheight;
    switch (r) {
        case 1:
            return {hp - ve, hp - v, l, le};
        case 2:
            return {wp - le, wp - l, hp - ve, hp - v};
        case 3:
            return {v, ve, wp - le, wp - l};
        default:
            return {l, le, v, ve};
    }
}

// The raster's extents along the output's axes, S across and T down, at full resolution: a
// raster decoded with k levels dropped is scaled as its full-size self would be, with 2^k more
// output per sample, so that it lands exactly where the full raster would. (Its own
// ceil-divided size would stretch it by up to one sample across the object.)
struct Extents {
    uint64_t s, t;
    uint32_t levels;
};

Extents ExtentsOf(const JPM_Raster *r, const JPM_Decode_Reduction &k, int rotation) {
    const bool reduced = k.levels > 0;
    const uint64_t w = reduced ? k.full_width : r->width, h = reduced ? k.full_height : r->height;
    return rotation % 2 ? Extents{h, w, k.levels} : Extents{w, h, k.levels};
}

// n / d with the raster's dropped levels put back into n, in lowest terms.
void Restore(const Extents &e, uint64_t *n, uint64_t *d) {
    if (e.levels == 0) return;
    *n <<= e.levels;
    const uint64_t g = std::gcd(*n, *d);
    *n /= g;
    *d /= g;
}

// The scale that makes the raster cover the object's w x h in both directions.
void CoverScale(const Extents &e, uint64_t w, uint64_t h, uint64_t *n, uint64_t *d) {
    const uint64_t s = e.s, t = e.t;
    if (t * w > s * h) {
        *n = w;
        *d = s;
    } else {
        *n = h;
        *d = t;
    }
}

// A raster whose plan has no scaler for it yet (one that came with the other object) gets one.
int SetupScaler(JPM_Render_Plan *p, JPM_Memory_Context *context, JPM_Raster *r, JPM_Scaler **scaler,
                int rotation, uint64_t n, uint64_t d, JPM_Rect rect, bool image) {
    if (n == 0 || d == 0 || n > UINT32_MAX || d > UINT32_MAX) {
        // An object too large to scale is dropped like one that failed to decode.
        p->flags |= FailureFlag(JPM_ERR_DECODER_FAILED, image);
        return 0;
    }
    if (!*scaler) {
        if (int rc = JPM_Scaler_Create(scaler, context)) return rc;
    }
    return JPM_Scaler_Setup(*scaler, context, r, r->width, r->height, rotation, r->pixel_type,
                            uint32_t(n), uint32_t(d), rect);
}

// A row buffer for the mask bits of the fast path, as wide as the clipped width needs.
int ReserveBits(JPM_Render_Plan *p, JPM_Memory_Context *context) {
    const uint64_t need = uint64_t(p->clipped_width) / kBitsPerByte + 2;
    if (need <= p->bits_capacity) return 0;
    if (int rc = JPM_Memory_Free(context, &p->bits)) return rc;
    p->bits_capacity = 0;
    p->bits = static_cast<uint8_t *>(JPM_Memory_Alloc(context, int64_t(need)));
    if (!p->bits) return JPM_ERR_NO_MEMORY;
    p->bits_capacity = need;
    return 0;
}

// How a raster is brought to its output: covering the object's scaled rectangle in both
// directions (regions) or fitting the thumbnail's size.
struct Fit {
    uint64_t w, h;
    bool thumbnail;
};

void FitScale(const Extents &e, const Fit &f, uint64_t *n, uint64_t *d) {
    if (!f.thumbnail) {
        CoverScale(e, f.w, f.h, n, d);
    } else {
        const bool by_height = f.h * e.s >= f.w * e.t;
        *n = by_height ? f.h : f.w;
        *d = by_height ? e.t : e.s;
    }
    if (*d) Restore(e, n, d);
}

int SetupScalers(JPM_Render_Plan *p, JPM_Memory_Context *context, int rotation, const Fit &f,
                 JPM_Rect rect) {
    const bool image = f.thumbnail || p->mode == JPM_RENDER_MODE_NORMAL;
    uint64_t n = 0, d = 0;
    p->mask_bits_direct = 0;
    p->mask_rows = {};
    if (image && HasPixels(p->image_raster)) {
        FitScale(ExtentsOf(p->image_raster, p->image_reduction, rotation), f, &n, &d);
        if (int rc = SetupScaler(p, context, p->image_raster, &p->image_scaler, rotation, n, d,
                                 rect, true))
            return rc;
    }
    if (HasPixels(p->mask_raster)) {
        FitScale(ExtentsOf(p->mask_raster, p->mask_reduction, rotation), f, &n, &d);
        if (int rc = SetupScaler(p, context, p->mask_raster, &p->mask_scaler, rotation, n, d, rect,
                                 false))
            return rc;
        if (p->mask_raster->pixel_type != JPM_COLOR_BITONAL) return 0;
        // A bitonal mask shown 1:1 from a byte boundary composites from its packed bits.
        if (int rc = JPM_Scaler_Is_Straight_Copy(p->mask_scaler, &p->mask_bits_direct)) return rc;
        if (int rc = JPM_Scaler_Get_Straight_Rows(p->mask_scaler, &p->mask_rows)) return rc;
        return ReserveBits(p, context);
    }
    return 0;
}

}  // namespace

uint8_t JPM_Render_Blend(uint8_t v, uint8_t s, uint8_t m) {
    return uint8_t(v + kBlend.t[m][int(s) - int(v) + 255]);
}

int JPM_Render_Create_Plan(JPM_Render_Plan **plan, JPM_Memory_Context *context,
                           const JPM_IO_Object *read, JPM_Box *lobj) {
    if (!plan) return 0;
    *plan = nullptr;
    if (!lobj) return JPM_ERR_NO_LAYOUT_OBJECT;
    auto *p = JPM_Memory_New<JPM_Render_Plan>(context);
    if (!p) return JPM_ERR_NO_MEMORY;
    p->lobj = lobj;
    p->mode = JPM_RENDER_MODE_NORMAL;
    p->limits = JPM_RENDER_DEFAULT_LIMITS;
    p->status = kStatusNoneDecodable;
    int rc = ReadLhdr(p, context, read);
    if (!rc) {
        p->flags = ExpectedFlags(p->style);
        rc = JPM_Lobj_Index_Get_Object_Count(lobj, context, read, &p->object_count);
    }
    if (!rc) rc = ChooseObjects(p, context, read);
    // Scalers for the chosen objects; a raster that comes without its object gets one when
    // it is first set up.
    if (!rc && p->image_object) rc = JPM_Scaler_Create(&p->image_scaler, context);
    if (!rc && p->mask_object) rc = JPM_Scaler_Create(&p->mask_scaler, context);
    if (rc) {
        JPM_Render_Free_Plan(&p, context);
        return rc;
    }
    *plan = p;
    return 0;
}

int JPM_Render_Free_Plan(JPM_Render_Plan **plan, JPM_Memory_Context *context) {
    if (!plan || !*plan) return 0;
    JPM_Render_Plan *p = *plan;
    int results[6] = {
        p->image_scaler ? JPM_Scaler_Destroy(&p->image_scaler, context) : 0,
        p->mask_scaler ? JPM_Scaler_Destroy(&p->mask_scaler, context) : 0,
        FreeRaster(context, &p->image_raster),
        FreeRaster(context, &p->mask_raster),
        p->bits ? JPM_Memory_Free(context, &p->bits) : 0,
        JPM_Memory_Free(context, plan),
    };
    for (int r : results) {
        if (r) return r;
    }
    return 0;
}

int JPM_Render_Set_Mode(JPM_Render_Plan *plan, int mode) {
    if (!plan) return 0;
    if (mode < JPM_RENDER_MODE_NORMAL || mode > JPM_RENDER_MODE_HIDDEN) return JPM_ERR_BAD_VALUE;
    plan->mode = mode;
    return 0;
}

int JPM_Render_Get_Mode(const JPM_Render_Plan *plan, int *mode) {
    if (plan && mode) *mode = plan->mode;
    return 0;
}

int JPM_Render_Get_Flags(const JPM_Render_Plan *plan, uint32_t *flags) {
    if (plan && flags) *flags = plan->flags;
    return 0;
}

int JPM_Render_Get_Status(const JPM_Render_Plan *plan, int *status) {
    if (plan && status) *status = plan->status;
    return 0;
}

int JPM_Render_Has_Mask(const JPM_Render_Plan *plan, int *has) {
    if (plan && has) *has = plan->mask_object ? 1 : 0;
    return 0;
}

int JPM_Render_Has_Image(const JPM_Render_Plan *plan, int *has) {
    if (plan && has) *has = plan->image_object ? 1 : 0;
    return 0;
}

int JPM_Render_Get_Object_Id(const JPM_Render_Plan *plan, uint16_t *id) {
    if (plan && id) *id = plan->object_id;
    return 0;
}

int JPM_Render_Decode_Objects(JPM_Render_Plan *plan, JPM_Memory_Context *context,
                              const JPM_IO_Object *read, int output_type) {
    if (!plan) return 0;
    JPM_Render_Plan *p = plan;
    p->flags = 0;
    if (p->mask_object && !p->mask_raster) p->flags |= JPM_RENDER_MASK_MISSING;
    if (p->image_object && !p->image_raster) p->flags |= JPM_RENDER_IMAGE_MISSING;
    if (p->mode == JPM_RENDER_MODE_HIDDEN) return 0;
    if (p->mode != JPM_RENDER_MODE_MASK_ONLY && p->image_object && !p->image_raster) {
        if (int rc = DecodeOne(p, context, read, output_type, true)) return rc;
    }
    if (p->mask_object && !p->mask_raster) {
        if (int rc = DecodeOne(p, context, read, output_type, false)) return rc;
    }
    return 0;
}

int JPM_Render_Setup_Region(JPM_Render_Plan *plan, JPM_Memory_Context *context,
                            const JPM_IO_Object *read, const JPM_Render_Limits *limits,
                            uint32_t page_width, uint32_t page_height, int output_type,
                            uint32_t numerator, uint32_t denominator, int rotation,
                            JPM_Page_Rectangle region) {
    if (!plan) return 0;
    JPM_Render_Plan *p = plan;
    p->ready = 0;
    p->limits = limits ? *limits : JPM_RENDER_DEFAULT_LIMITS;
    if (numerator == 0 || denominator == 0 || rotation < 0 || rotation > 3) {
        return JPM_ERR_BAD_VALUE;
    }
    if (p->mode == JPM_RENDER_MODE_HIDDEN || p->object_id == 0) return 0;
    if (p->lhoff >= page_width || p->lvoff >= page_height) return 0;
    // Scale and origin come from the whole object; the region then cuts it.
    const Span o = Rotated(p, page_width, page_height, rotation);
    const Span s = {
        ScaleBound(o.x0, numerator, denominator), ScaleBound(o.x1, numerator, denominator),
        ScaleBound(o.y0, numerator, denominator), ScaleBound(o.y1, numerator, denominator)};
    const int64_t cx0 = s.x0 > region.x0 ? s.x0 : region.x0;
    const int64_t cx1 = s.x1 < region.x1 ? s.x1 : region.x1;
    const int64_t cy0 = s.y0 > region.y0 ? s.y0 : region.y0;
    const int64_t cy1 = s.y1 < region.y1 ? s.y1 : region.y1;
    if (cx0 >= cx1 || cy0 >= cy1) return 0;
    const uint64_t w = uint64_t(s.x1 - s.x0), h = uint64_t(s.y1 - s.y0);
    if (w > INT32_MAX || h > INT32_MAX) return 0;  // beyond what a scaler can address
    p->clip_x0 = uint32_t(cx0);
    p->clip_x1 = uint32_t(cx1);
    p->clip_y0 = uint32_t(cy0);
    p->clip_y1 = uint32_t(cy1);
    p->clipped_width = p->clip_x1 - p->clip_x0;
    p->x_offset = p->clip_x0 - region.x0;
    // Below half size a JPEG 2000 object needs no more resolution than its scaled rectangle;
    // at half size and above it is decoded whole, as at 1:1.
    const bool reduced = uint64_t(numerator) * 2 < denominator;
    if (int rc =
            UseCover(p, context, reduced ? CoverOf(p, w, h, rotation) : JPM_Decode_Cover{0, 0}))
        return rc;
    if (int rc = JPM_Render_Decode_Objects(p, context, read, output_type)) return rc;
    if (!p->mask_raster && !p->image_raster) return 0;
    const JPM_Rect rect = {int32_t(cx0 - s.x0), int32_t(cx1 - s.x0), int32_t(cy0 - s.y0),
                           int32_t(cy1 - s.y0)};
    if (int rc = SetupScalers(p, context, rotation, {w, h, false}, rect)) return rc;
    p->ready = 1;
    return 0;
}

int JPM_Render_Setup_Thumbnail(JPM_Render_Plan *plan, JPM_Memory_Context *context,
                               const JPM_IO_Object *read, const JPM_Render_Limits *limits,
                               uint32_t width, uint32_t height, int output_type, int rotation) {
    if (!plan) return 0;
    JPM_Render_Plan *p = plan;
    p->ready = 0;
    p->limits = limits ? *limits : JPM_RENDER_DEFAULT_LIMITS;
    if (width == 0 || height == 0 || rotation < 0 || rotation > 3) return JPM_ERR_BAD_VALUE;
    if (int rc = UseCover(p, context, CoverOf(p, width, height, rotation))) return rc;
    if (int rc = JPM_Render_Decode_Objects(p, context, read, output_type)) return rc;
    if (!p->mask_raster && !p->image_raster) return 0;
    const JPM_Rect rect = {0, int32_t(width), 0, int32_t(height)};
    p->clipped_width = width;
    if (int rc = SetupScalers(p, context, rotation, {width, height, true}, rect)) return rc;
    p->mode = JPM_RENDER_MODE_NORMAL;
    p->clip_x0 = 0;
    p->clip_x1 = width;
    p->clip_y0 = 0;
    p->clip_y1 = height;
    p->clipped_width = width;
    p->x_offset = 0;
    p->ready = 1;
    return 0;
}

int JPM_Render_Get_Row_Kind(const JPM_Render_Plan *plan, int *kind) {
    if (!plan || !kind) return 0;
    const JPM_Render_Plan *p = plan;
    *kind = JPM_ROW_KIND_NOTHING;
    if (!p->ready || p->mode == JPM_RENDER_MODE_HIDDEN) return 0;
    if (DrawsImage(p)) {
        *kind = JPM_ROW_KIND_COMPOSITE;
        return 0;
    }
    if (!p->mask_raster) return 0;
    *kind = JPM_ROW_KIND_COMPOSITE;
    if (!p->mask_raster->pixels || p->mask_raster->pixel_type != JPM_COLOR_BITONAL) return 0;
    int straight = 0;
    if (int rc = JPM_Scaler_Is_Straight_Copy(p->mask_scaler, &straight)) return rc;
    if (straight) *kind = JPM_ROW_KIND_MASK_COPY;
    return 0;
}

namespace {

// One output pixel's worth of a source: the image row's pixel or the uniform colour, reduced
// to one byte for grey rows.
struct Source {
    const uint8_t *row;  // null for a uniform colour
    uint8_t uniform[3];
    uint32_t step;  // bytes per source pixel
    int reduce;     // 0 none, 1 luminance, 2 first byte
};

constexpr int kReduceNone = 0, kReduceLuma = 1, kReduceFirst = 2;

uint8_t Luma(const uint8_t *px) {
    return uint8_t((kLumaR * px[0] + kLumaG * px[1] + kLumaB * px[2]) >> kLumaShift);
}

// The source pixel i as the output takes it: one byte for grey rows (as is, its luminance or
// its first byte), three otherwise. Specialised per kind so that the pixel loop holds no tests.
enum class Pick { kGrey, kLuma, kFirst, kColour };

template <Pick K>
constexpr uint32_t kOutBytes = K == Pick::kColour ? 3 : 1;

template <Pick K>
inline void Put(uint8_t *out, const uint8_t *px, uint8_t m) {
    if constexpr (K == Pick::kColour) {
        for (uint32_t c = 0; c < 3; ++c) out[c] = JPM_Render_Blend(out[c], px[c], m);
    } else {
        *out = JPM_Render_Blend(*out, K == Pick::kLuma ? Luma(px) : px[0], m);
    }
}

template <Pick K>
inline void Copy(uint8_t *out, const uint8_t *px) {
    if constexpr (K == Pick::kColour) {
        out[0] = px[0], out[1] = px[1], out[2] = px[2];
    } else {
        *out = K == Pick::kLuma ? Luma(px) : px[0];
    }
}

// Bytes of a mask row that are all transparent, tested a word at a time: text masks are mostly
// clear, and their rows are skipped at that pace.
constexpr uint32_t kWordBytes = sizeof(uint64_t);

inline bool ClearWord(const uint8_t *mask) {
    uint64_t w = 0;
    std::memcpy(&w, mask, kWordBytes);
    return w == UINT64_MAX;
}

// Blends n pixels of a source row (step bytes a pixel) through a mask row.
template <Pick K>
void BlendMasked(uint8_t *out, const uint8_t *src, uint32_t step, const uint8_t *mask, uint32_t n) {
    constexpr uint32_t ob = kOutBytes<K>;
    uint32_t x = 0;
    while (x < n) {
        if (x + kWordBytes <= n && ClearWord(mask + x)) {
            x += kWordBytes;
            continue;
        }
        const uint8_t m = mask[x];
        if (m == kOpaque) {
            Copy<K>(out + uint64_t(x) * ob, src + uint64_t(x) * step);
        } else if (m != kTransparent) {
            Put<K>(out + uint64_t(x) * ob, src + uint64_t(x) * step, m);
        }
        ++x;
    }
}

// The same with one mask value for the whole span (already known not to be transparent).
template <Pick K>
void BlendUniformMask(uint8_t *out, const uint8_t *src, uint32_t step, uint8_t m, uint32_t n) {
    constexpr uint32_t ob = kOutBytes<K>;
    if (m == kOpaque && (K == Pick::kGrey || K == Pick::kColour) && step == ob) {
        std::memcpy(out, src, uint64_t(n) * ob);
        return;
    }
    for (uint32_t x = 0; x < n; ++x) {
        if (m == kOpaque) {
            Copy<K>(out + uint64_t(x) * ob, src + uint64_t(x) * step);
        } else {
            Put<K>(out + uint64_t(x) * ob, src + uint64_t(x) * step, m);
        }
    }
}

// The same through packed mask bits, 1 = opaque once xored with flip, for a bitonal mask shown
// 1:1: eight clear pixels cost one test and eight opaque ones are copied without looking at each
// bit.
template <Pick K>
void BlendBits(uint8_t *out, const uint8_t *src, uint32_t step, const uint8_t *bits, uint8_t flip,
               uint32_t n) {
    constexpr uint32_t ob = kOutBytes<K>;
    constexpr uint8_t kAllOpaque = UINT8_MAX;
    for (uint32_t x0 = 0; x0 < n; x0 += kBitsPerByte) {
        const auto v = uint8_t(bits[x0 / kBitsPerByte] ^ flip);
        if (v == 0) continue;
        const uint32_t end = n - x0 < kBitsPerByte ? n : x0 + kBitsPerByte;
        for (uint32_t x = x0; x < end; ++x) {
            if (v == kAllOpaque || (v & (0x80u >> (x - x0))))
                Copy<K>(out + uint64_t(x) * ob, src + uint64_t(x) * step);
        }
    }
}

// Where a row's mask values come from: a row of bytes, packed bits, or one value for all.
struct Mask_Source {
    const uint8_t *row;
    const uint8_t *bits;
    uint8_t flip;  // xored into each byte of bits: all ones for a raster's own rows
    uint8_t uniform;
};

// A bitonal mask raster's bytes are the inverse of the opaque bits compositing takes.
constexpr uint8_t kFlipRasterBits = UINT8_MAX;

template <Pick K>
void BlendSpan(uint8_t *out, const uint8_t *src, uint32_t step, const Mask_Source &m, uint32_t n) {
    if (m.bits) {
        BlendBits<K>(out, src, step, m.bits, m.flip, n);
    } else if (m.row) {
        BlendMasked<K>(out, src, step, m.row, n);
    } else {
        BlendUniformMask<K>(out, src, step, m.uniform, n);
    }
}

int ImageSource(JPM_Render_Plan *p, uint32_t i, int page_type, bool grey, Source *s) {
    s->row = nullptr;
    s->uniform[0] = s->uniform[1] = s->uniform[2] = 0;  // black without an image
    s->step = 1;
    s->reduce = kReduceNone;
    const bool colour_page = page_type == JPM_COLOR_SRGB || page_type == JPM_COLOR_LAB;
    if (grey && colour_page) s->reduce = page_type == JPM_COLOR_SRGB ? kReduceLuma : kReduceFirst;
    if (!DrawsImage(p)) return 0;
    JPM_Raster *r = p->image_raster;
    s->step = r->pixel_type == JPM_COLOR_GREY ? 1 : 3;
    if (!r->pixels) {
        std::memcpy(s->uniform, r->fill, sizeof s->uniform);
        if (s->reduce == kReduceLuma && r->pixel_type == JPM_COLOR_SRGB) {
            JPM_Pixel_RGB_To_YUV(r->fill, s->uniform, 1);
        }
        return 0;
    }
    uint8_t *row = nullptr;
    if (int rc = JPM_Scaler_Get_Row(p->image_scaler, int32_t(i), &row)) return rc;
    s->row = row;
    if (r->pixel_type == JPM_COLOR_GREY) s->reduce = kReduceNone;
    return 0;
}

}  // namespace

int JPM_Render_Composite_Row(JPM_Render_Plan *plan, uint8_t *row, uint32_t y, int page_type,
                             int grey, int *white_base) {
    if (!plan || !row) return 0;
    JPM_Render_Plan *p = plan;
    if (!p->ready || y < p->clip_y0 || y >= p->clip_y1 || p->mode == JPM_RENDER_MODE_HIDDEN)
        return 0;
    if (p->mode == JPM_RENDER_MODE_MASK_ONLY && !p->mask_raster) return 0;
    if (!p->mask_raster && !p->image_raster) return 0;
    const uint32_t i = y - p->clip_y0;
    const bool grey_row = page_type == JPM_COLOR_GREY || grey;
    const uint32_t out_bytes = grey_row ? 1 : 3;
    Source s;
    if (int rc = ImageSource(p, i, page_type, grey_row, &s)) return rc;
    Mask_Source mask = {nullptr, nullptr, 0, kOpaque};
    if (p->mask_rows.base) {
        mask.bits = JPM_Straight_Row(p->mask_rows, int32_t(i));
        mask.flip = kFlipRasterBits;
    } else if (HasPixels(p->mask_raster) && p->mask_bits_direct) {
        JPM_Raster_Fetch_Inverted_Bits(p->mask_scaler, int32_t(i), p->bits);
        mask.bits = p->bits;
    } else if (HasPixels(p->mask_raster)) {
        uint8_t *m = nullptr;
        if (int rc = JPM_Scaler_Get_Row(p->mask_scaler, int32_t(i), &m)) return rc;
        mask.row = m;
    } else if (p->mask_raster) {
        mask.uniform = p->mask_raster->fill[0];
    }
    if (white_base) *white_base = 0;
    if (!mask.row && !mask.bits && mask.uniform == kTransparent) return 0;
    uint8_t *out = row + uint64_t(p->x_offset) * out_bytes;
    // A uniform colour is a source row whose pixels do not advance.
    const uint8_t *src = s.row ? s.row : s.uniform;
    const uint32_t step = s.row ? s.step : 0;
    const uint32_t n = p->clipped_width;
    if (out_bytes == 3) {
        BlendSpan<Pick::kColour>(out, src, step, mask, n);
    } else if (s.row && s.reduce == kReduceLuma) {
        BlendSpan<Pick::kLuma>(out, src, step, mask, n);
    } else if (step == 1 || step == 0) {
        BlendSpan<Pick::kGrey>(out, src, step, mask, n);
    } else {
        BlendSpan<Pick::kFirst>(out, src, step, mask, n);
    }
    return 0;
}

int JPM_Render_Copy_Mask_Row(JPM_Render_Plan *plan, uint8_t *row, uint32_t y) {
    if (!plan || !row) return 0;
    JPM_Render_Plan *p = plan;
    if (!p->ready || y < p->clip_y0 || y >= p->clip_y1 || !HasPixels(p->mask_raster) ||
        p->mask_raster->pixel_type != JPM_COLOR_BITONAL || !p->bits)
        return 0;
    JPM_Raster_Fetch_Inverted_Bits(p->mask_scaler, int32_t(y - p->clip_y0), p->bits);
    // The span lands at the plan's bit offset, whatever its alignment; bits outside it stay.
    // Each source byte splits over two output bytes; the second is touched only when bits of
    // the span fall in it.
    const uint32_t shift = p->x_offset % kBitsPerByte;
    uint8_t *out = row + p->x_offset / kBitsPerByte;
    const uint32_t bytes = (p->clipped_width + kBitsPerByte - 1) / kBitsPerByte;
    const uint32_t rest = p->clipped_width % kBitsPerByte;
    for (uint32_t b = 0; b < bytes; ++b) {
        uint32_t v = p->bits[b];
        if (b + 1 == bytes && rest) v &= 0xFFu << (kBitsPerByte - rest);
        out[b] = uint8_t(out[b] | (v >> shift));
        const auto spill = uint8_t(v << (kBitsPerByte - shift));
        if (shift && spill) out[b + 1] = uint8_t(out[b + 1] | spill);
    }
    return 0;
}
