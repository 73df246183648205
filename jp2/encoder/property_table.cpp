// The property table of the compressor and the setters of the properties whose values are
// mapped or checked against other members.
#include "jp2/encoder/property_table.h"

#include <type_traits>

#include "jp2/encoder/param_setup.h"
#include "jp2/encoder/quant_setup.h"
#include "jp2_compress.h"
#include "sdk/core/int_math.h"

namespace {

constexpr int32_t kAll = -1;
constexpr uint32_t kNoLimit = UINT32_MAX;
constexpr uint32_t kMaxBitDepth = 28;
constexpr uint32_t kMaxSopEph = 3;          // bit 0 SOP, bit 1 EPH
constexpr uint32_t kMaxLayerValue = 65535;  // what the codestream's layer count can hold
constexpr uint32_t kMaxVisualMode = 9;
// Code-block sides are powers of two; a block holds at most 2^kMaxCblkExpSum samples.
constexpr uint32_t kMinCblkSide = 4, kMaxCblkSide = 1024, kMaxCblkExpSum = 12;
constexpr uint32_t kMaxCblkStyle = 63;
constexpr uint32_t kCblkStyleBypass = 1;  // selective arithmetic-coding bypass, not supported
constexpr uint8_t kQuantNone = 0, kQuantExpounded = 2;
constexpr uint32_t kMaxQuantStyle = kQuantExpounded;
constexpr int32_t kRateTarget = 2;

// Calls fn(i) for one index or, for -1, every index below count.
template <typename Fn>
void ForEach(int32_t index, uint32_t count, Fn fn) {
    if (index != kAll) {
        fn(uint32_t(index));
        return;
    }
    for (uint32_t i = 0; i < count; ++i) fn(i);
}

// Calls fn(t, c) for the addressed tiles and components.
template <typename Fn>
void ForEachTileComponent(const JP2_Compressor *h, int32_t tile, int32_t component, Fn fn) {
    ForEach(tile, h->image->tile_count,
            [&](uint32_t t) { ForEach(component, h->image->Csiz, [&](uint32_t c) { fn(t, c); }); });
}

// ---------------------------------------------------------------------------------------------
// Members: a pointer to a member of one of the handle's records, indexed as the property is

template <typename R>
R *RecordOf(const JP2_Compressor *h) {
    if constexpr (std::is_same_v<R, JP2_Image>) return h->image;
    if constexpr (std::is_same_v<R, JP2_Params>) return h->params;
    if constexpr (std::is_same_v<R, JP2_Stream>) return h->stream;
    if constexpr (std::is_same_v<R, JP2_RowCallbackRecord>) return h->row_callback_record;
}

template <typename M>
struct MemberOf;
template <typename R, typename T>
struct MemberOf<T R::*> {
    using Record = R;
};

// How a member holds its values.
enum class Index { kOne, kByComponent, kByTile, kByTileComponent };

constexpr bool ByTile(Index i) {
    return i == Index::kByTile || i == Index::kByTileComponent;
}
constexpr bool ByComponent(Index i) {
    return i == Index::kByComponent || i == Index::kByTileComponent;
}

template <auto M, Index I>
auto &Element(const JP2_Compressor *h, uint32_t t, uint32_t c) {
    auto &m = RecordOf<typename MemberOf<decltype(M)>::Record>(h)->*M;
    if constexpr (I == Index::kOne) return m;
    if constexpr (I == Index::kByComponent) return m[c];
    if constexpr (I == Index::kByTile) return m[t];
    if constexpr (I == Index::kByTileComponent) return m[t][c];
}

// Callbacks pass as pointer-sized values, numbers as the member's own type.
template <typename T>
JP2_Value ToValue(T x) {
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<JP2_Value>(x);
    if constexpr (!std::is_pointer_v<T>) return static_cast<JP2_Value>(x);
}
template <typename T>
T FromValue(JP2_Value v) {
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<T>(v);
    if constexpr (!std::is_pointer_v<T>) return static_cast<T>(v);
}

template <auto M, Index I>
JP2_Value Read(const JP2_Compressor *h, uint32_t t, uint32_t c) {
    return ToValue(Element<M, I>(h, t, c));
}

template <auto M, Index I>
int32_t Write(JP2_Compressor *h, JP2_Value v, int32_t tile, int32_t component) {
    const int32_t tiles = ByTile(I) ? tile : 0, components = ByComponent(I) ? component : 0;
    ForEachTileComponent(h, tiles, components, [&](uint32_t t, uint32_t c) {
        auto &e = Element<M, I>(h, t, c);
        e = FromValue<std::remove_reference_t<decltype(e)>>(v);
    });
    return 0;
}

template <auto M>
constexpr JP2_PropMember kOne = {Read<M, Index::kOne>, Write<M, Index::kOne>};
template <auto M>
constexpr JP2_PropMember kByComponent = {Read<M, Index::kByComponent>,
                                         Write<M, Index::kByComponent>};
template <auto M>
constexpr JP2_PropMember kByTile = {Read<M, Index::kByTile>, Write<M, Index::kByTile>};
template <auto M>
constexpr JP2_PropMember kByTileComponent = {Read<M, Index::kByTileComponent>,
                                             Write<M, Index::kByTileComponent>};
template <auto M>
constexpr JP2_PropMember kReadOnly = {Read<M, Index::kOne>, nullptr};

// ---------------------------------------------------------------------------------------------
// Checks

// Numbers take 32 bits at most; then the row's range.
int32_t InRange(const JP2_PropRow &row, JP2_Value v) {
    if (v > UINT32_MAX) return JP2_ERR_VALUE;
    return v < row.low || v > row.high ? row.code : 0;
}

// Layer counts the codestream can hold but the rate control cannot.
int32_t LayerCount(const JP2_PropRow &row, JP2_Value v) {
    const int32_t rc = InRange(row, v);
    if (rc != 0) return rc;
    return v > uint32_t(kJP2_MaxLayers) ? JP2_ERR_LIMIT : 0;
}

// 0 for no weighting, else a mode of the weight tables.
int32_t VisualMode(const JP2_PropRow &row, JP2_Value v) {
    const int32_t rc = InRange(row, v);
    if (rc != 0) return rc;
    return v != 0 && JP2_Quant_VisualModeIndex(uint32_t(v)) < 0 ? row.code : 0;
}

int32_t PowerOfTwo(const JP2_PropRow &row, JP2_Value v) {
    const int32_t rc = InRange(row, v);
    if (rc != 0) return rc;
    return (v & (v - 1)) != 0 ? row.code : 0;
}

int32_t WithoutBypass(const JP2_PropRow &row, JP2_Value v) {
    const int32_t rc = InRange(row, v);
    if (rc != 0) return rc;
    return (v & kCblkStyleBypass) != 0 ? row.code : 0;
}

// The enumerated colour spaces; ICC profiles, CIE Lab and palettes have setters of their own.
int32_t EnumeratedColor(const JP2_PropRow &row, JP2_Value v) {
    const int32_t rc = InRange(row, v);
    if (rc != 0) return rc;
    switch (v) {
        case JP2_COLOR_GREY:
        case JP2_COLOR_SRGB:
        case JP2_COLOR_SYCC:
        case JP2_COLOR_CMYK:
            return 0;
        case JP2_COLOR_ICC:
            return JP2_ERR_USE_SETICC;
        case JP2_COLOR_LAB:
            return JP2_ERR_USE_SETLAB;
        case JP2_COLOR_GREY + 1:
        case JP2_COLOR_SRGB + 1:
        case JP2_COLOR_SYCC + 1:
        case JP2_COLOR_ICC + 1:
        case JP2_COLOR_CMYK + 1:
        case JP2_COLOR_LAB + 1:
            return JP2_ERR_PALETTE_COLOR;
        default:
            return JP2_ERR_VALUE;
    }
}

// ---------------------------------------------------------------------------------------------
// Setters and readers of mapped values

// The grid values that a geometry property may change, to put back when it is refused.
struct Geometry {
    uint32_t Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz;
    static Geometry Of(const JP2_Image *im) {
        return {im->Xsiz,  im->Ysiz,  im->XOsiz,  im->YOsiz,
                im->XTsiz, im->YTsiz, im->XTOsiz, im->YTOsiz};
    }
    void Restore(JP2_Image *im) const {
        im->Xsiz = Xsiz;
        im->Ysiz = Ysiz;
        im->XOsiz = XOsiz;
        im->YOsiz = YOsiz;
        im->XTsiz = XTsiz;
        im->YTsiz = YTsiz;
        im->XTOsiz = XTOsiz;
        im->YTOsiz = YTOsiz;
    }
};

// Re-cuts the tiles after a geometry change; a grid of more tiles than a codestream can index
// is refused before its tables are allocated, and the old geometry comes back.
int32_t Recut(JP2_Compressor *h, const Geometry &old) {
    if (JP2_Params_TileCount(h->image) > kJP2_MaxTiles) {
        old.Restore(h->image);
        return JP2_ERR_LIMIT;
    }
    return JP2_Params_Retile(h);
}

// Component sizes: store, derive the grid, re-cut. When the new grid would cut too many tiles
// the old sizes and grid come back (for all components only when they were alike).
template <auto Sizes>
int32_t SetComponentSize(JP2_Compressor *h, JP2_Value v, int32_t, int32_t component) {
    uint32_t *sizes = h->params->*Sizes;
    const uint32_t n = h->image->Csiz;
    const uint32_t first = component == kAll ? 0 : uint32_t(component);
    const uint32_t old = sizes[first];
    bool alike = true;
    for (uint32_t c = 0; c < n && component == kAll; ++c) alike = alike && sizes[c] == old;
    const Geometry geometry = Geometry::Of(h->image);
    ForEach(component, n, [&](uint32_t c) { sizes[c] = uint32_t(v); });
    int32_t rc = JP2_Params_DeriveSampling(h);
    if (rc != 0) return rc;
    if (JP2_Params_TileCount(h->image) <= kJP2_MaxTiles) return JP2_Params_Retile(h);
    if (alike) {
        ForEach(component, n, [&](uint32_t c) { sizes[c] = old; });
        JP2_Params_DeriveSampling(h);
    }
    geometry.Restore(h->image);
    return JP2_ERR_LIMIT;
}
template <auto Sizes>
constexpr JP2_PropMember kComponentSize = {Read<Sizes, Index::kByComponent>,
                                           SetComponentSize<Sizes>};

// The image offset moves the grid's far edge with it, so the image keeps its size.
template <auto Size, auto Offset>
int32_t SetImageOffset(JP2_Compressor *h, JP2_Value v, int32_t, int32_t) {
    JP2_Image *im = h->image;
    uint32_t &size = im->*Size;
    uint32_t &offset = im->*Offset;
    if (size == 0) return JP2_ERR_IMAGE_SIZE;
    const uint64_t moved = uint64_t(size) - offset + v;
    if (moved > UINT32_MAX) return JP2_ERR_VALUE;
    const Geometry geometry = Geometry::Of(im);
    size = uint32_t(moved);
    offset = uint32_t(v);
    int32_t rc = JP2_Params_DeriveSampling(h);
    if (rc != 0) return rc;
    return Recut(h, geometry);
}
template <auto Size, auto Offset>
constexpr JP2_PropMember kImageOffset = {Read<Offset, Index::kOne>, SetImageOffset<Size, Offset>};

// Tile sizes and offsets need the grid size of their direction.
template <auto Field, auto Grid>
int32_t SetTileGeometry(JP2_Compressor *h, JP2_Value v, int32_t, int32_t) {
    JP2_Image *im = h->image;
    if (im->*Grid == 0) return JP2_ERR_IMAGE_SIZE;
    const Geometry geometry = Geometry::Of(im);
    im->*Field = uint32_t(v);
    return Recut(h, geometry);
}
template <auto Field, auto Grid>
constexpr JP2_PropMember kTileGeometry = {Read<Field, Index::kOne>, SetTileGeometry<Field, Grid>};

JP2_Value ReadBitDepth(const JP2_Compressor *h, uint32_t, uint32_t c) {
    const int8_t d = h->image->depth[c];
    return JP2_Value(d < 0 ? -int32_t(d) : d);
}
constexpr JP2_PropMember kBitDepth = {ReadBitDepth, Write<&JP2_Image::depth, Index::kByComponent>};

// Guard bits read as set, or as the default where the caller left them to the quantiser.
JP2_Value ReadGuardBits(const JP2_Compressor *h, uint32_t t, uint32_t c) {
    return JP2_Params_GuardBits(h->params, t, c);
}
constexpr JP2_PropMember kGuardBits = {ReadGuardBits,
                                       Write<&JP2_Params::guard_bits, Index::kByTileComponent>};

int32_t SetColorSpace(JP2_Compressor *h, JP2_Value v, int32_t, int32_t) {
    h->params->color_space = int32_t(v);
    // An enumerated fallback belongs to a profile.
    h->params->has_fallback = 0;
    return 0;
}
constexpr JP2_PropMember kColorSpace = {Read<&JP2_Params::color_space, Index::kOne>, SetColorSpace};

// Size 0 turns the size target off.
int32_t SetTargetSize(JP2_Compressor *h, JP2_Value v, int32_t, int32_t) {
    JP2_Params *p = h->params;
    if (v != 0) p->target_size = uint32_t(v);
    p->rate_mode = v != 0 ? kRateTarget : 0;
    return 0;
}

JP2_Value ReadTargetSize(const JP2_Compressor *h, uint32_t, uint32_t) {
    const JP2_Params *p = h->params;
    return p->rate_mode != 0 ? p->target_size : 0;
}
constexpr JP2_PropMember kTargetSize = {ReadTargetSize, SetTargetSize};

// GetProp cannot read the step mode.
constexpr JP2_PropMember kStepMode = {nullptr, Write<&JP2_Image::step_mode, Index::kOne>};

// The code-block side is kept as its exponent.
template <auto Side>
JP2_Value ReadBlockSide(const JP2_Compressor *h, uint32_t t, uint32_t c) {
    return JP2_Value(1) << (h->params->*Side)[t][c];
}

// The area test against the other side is made element by element, so the elements before a
// failing one keep the new exponent.
template <auto Side, auto Other>
int32_t SetBlockSide(JP2_Compressor *h, JP2_Value v, int32_t tile, int32_t component) {
    const uint32_t e = JPM_Floor_Log2(uint32_t(v));
    JP2_Params *p = h->params;
    int32_t rc = 0;
    ForEachTileComponent(h, tile, component, [&](uint32_t t, uint32_t c) {
        if (rc != 0) return;
        if (e + (p->*Other)[t][c] > kMaxCblkExpSum) {
            rc = JP2_ERR_VALUE;
            return;
        }
        (p->*Side)[t][c] = uint8_t(e);
    });
    return rc;
}
template <auto Side, auto Other>
constexpr JP2_PropMember kBlockSide = {ReadBlockSide<Side>, SetBlockSide<Side, Other>};

// The 5/3 filter codes without quantisation; the 9/7 filter needs a step size style.
int32_t SetReversible(JP2_Compressor *h, JP2_Value v, int32_t tile, int32_t component) {
    JP2_Params *p = h->params;
    ForEachTileComponent(h, tile, component, [&](uint32_t t, uint32_t c) {
        p->reversible[t][c] = uint32_t(v);
        if (v == 1) p->quant_style[t][c] = kQuantNone;
        if (v == 0 && p->quant_style[t][c] == kQuantNone) p->quant_style[t][c] = kQuantExpounded;
    });
    return 0;
}
constexpr JP2_PropMember kReversible = {Read<&JP2_Params::reversible, Index::kByTileComponent>,
                                        SetReversible};

// Style 0 (no quantisation) for the reversible filter only; nothing changes unless every
// addressed tile-component takes the style.
int32_t SetQuantStyle(JP2_Compressor *h, JP2_Value v, int32_t tile, int32_t component) {
    JP2_Params *p = h->params;
    int32_t rc = 0;
    ForEachTileComponent(h, tile, component, [&](uint32_t t, uint32_t c) {
        const bool reversible = p->reversible[t][c] != 0;
        if (reversible != (v == kQuantNone)) rc = JP2_ERR_QUANT_STYLE;
    });
    if (rc != 0) return rc;
    ForEachTileComponent(h, tile, component,
                         [&](uint32_t t, uint32_t c) { p->quant_style[t][c] = uint8_t(v); });
    return 0;
}
constexpr JP2_PropMember kQuantStyle = {Read<&JP2_Params::quant_style, Index::kByTileComponent>,
                                        SetQuantStyle};

// ---------------------------------------------------------------------------------------------
// The table

using S = JP2_SetScope;
using G = JP2_GetScope;
using Image = JP2_Image;
using Params = JP2_Params;

constexpr JP2_PropMember kNone = {nullptr, nullptr};
constexpr JP2_PropRow kUnknown = {0, S::kUnknown, G::kTileComponent, kNone};

constexpr JP2_PropRow kRows[] = {
    // Per component
    {JP2_PROP_WIDTH, S::kComponent, G::kComponent, kComponentSize<&Params::component_width>,
     InRange, 1, kNoLimit, JP2_ERR_VALUE},
    {JP2_PROP_HEIGHT, S::kComponent, G::kComponent, kComponentSize<&Params::component_height>,
     InRange, 1, kNoLimit, JP2_ERR_VALUE},
    {JP2_PROP_BITDEPTH, S::kComponent, G::kComponent, kBitDepth, InRange, 0, kMaxBitDepth,
     JP2_ERR_BIT_DEPTH},
    {JP2_PROP_SIGNED, S::kComponent, G::kComponent, kByComponent<&Params::component_signed>,
     InRange, 0, 1, JP2_ERR_VALUE},

    // The grid
    {JP2_PROP_COMPONENTS, S::kConfirm, G::kHandle, kReadOnly<&Image::Csiz>},
    {JP2_PROP_TILE_WIDTH, S::kHandle, G::kHandle, kTileGeometry<&Image::XTsiz, &Image::Xsiz>,
     InRange, 0, kNoLimit, JP2_ERR_VALUE},
    {JP2_PROP_TILE_HEIGHT, S::kHandle, G::kHandle, kTileGeometry<&Image::YTsiz, &Image::Ysiz>,
     InRange, 0, kNoLimit, JP2_ERR_VALUE},
    {JP2_PROP_TILES, S::kReadOnly, G::kHandle, kReadOnly<&Image::tile_count>},
    {JP2_PROP_GRID_WIDTH, S::kReadOnly, G::kHandle, kReadOnly<&Image::Xsiz>},
    {JP2_PROP_GRID_HEIGHT, S::kReadOnly, G::kHandle, kReadOnly<&Image::Ysiz>},
    {JP2_PROP_IMAGE_OFFSET_X, S::kHandle, G::kHandle, kImageOffset<&Image::Xsiz, &Image::XOsiz>,
     InRange, 0, kNoLimit, JP2_ERR_VALUE},
    {JP2_PROP_IMAGE_OFFSET_Y, S::kHandle, G::kHandle, kImageOffset<&Image::Ysiz, &Image::YOsiz>,
     InRange, 0, kNoLimit, JP2_ERR_VALUE},
    {JP2_PROP_TILE_OFFSET_X, S::kHandle, G::kHandle, kTileGeometry<&Image::XTOsiz, &Image::Xsiz>,
     InRange, 0, kNoLimit, JP2_ERR_VALUE},
    {JP2_PROP_TILE_OFFSET_Y, S::kHandle, G::kHandle, kTileGeometry<&Image::YTOsiz, &Image::Ysiz>,
     InRange, 0, kNoLimit, JP2_ERR_VALUE},

    // The file, the input and the output; callbacks and user values pass as they are
    {JP2_PROP_FILE_FORMAT, S::kHandle, G::kHandle, kOne<&Image::file_format>, InRange,
     JP2_FORMAT_CODESTREAM, JP2_FORMAT_JPX, JP2_ERR_VALUE},
    {JP2_PROP_COLOR_SPACE, S::kHandle, G::kHandle, kColorSpace, EnumeratedColor, 0, kNoLimit,
     JP2_ERR_VALUE},
    {JP2_PROP_BYTE_ORDER, S::kHandle, G::kHandle, kOne<&Params::input_byte_order>, InRange,
     kJP2_LittleEndian, kJP2_BigEndian, JP2_ERR_VALUE},
    {JP2_PROP_OUTPUT_BUFFER_SIZE, S::kHandle, G::kHandle, kOne<&JP2_Stream::buffer_size>, InRange,
     1, kNoLimit, JP2_ERR_VALUE},
    {JP2_PROP_INPUT_CALLBACK, S::kHandle, G::kHandle, kOne<&JP2_RowCallbackRecord::callback>},
    {JP2_PROP_INPUT_USER, S::kHandle, G::kHandle, kOne<&JP2_RowCallbackRecord::user>},
    {JP2_PROP_WRITE_CALLBACK, S::kHandle, G::kHandle, kOne<&JP2_Stream::write_callback>},
    {JP2_PROP_WRITE_USER, S::kHandle, G::kHandle, kOne<&JP2_Stream::write_user>},

    // Properties of the decompressor. GetProp knows no JP2_PROP_CACHE_INPUT: it refuses it as
    // an unknown id once the indexes are valid.
    {JP2_PROP_REDUCE, S::kDecoderOnly, G::kDecoderOnly, kNone},
    {JP2_PROP_EXPAND, S::kDecoderOnly, G::kDecoderOnly, kNone},
    {JP2_PROP_CACHE_INPUT, S::kDecoderOnly, G::kTileComponent, kNone},
    {JP2_PROP_OUTPUT_CALLBACK, S::kDecoderOnly, G::kDecoderOnly, kNone},
    {JP2_PROP_OUTPUT_USER, S::kDecoderOnly, G::kDecoderOnly, kNone},
    {JP2_PROP_ABORT_CALLBACK, S::kDecoderOnly, G::kDecoderOnly, kNone},
    {JP2_PROP_ABORT_USER, S::kDecoderOnly, G::kDecoderOnly, kNone},

    // Packets and rate: set for every tile, read per tile; GetProp addresses the visual
    // weighting by tile and component too.
    {JP2_PROP_SOP_EPH, S::kHandle, G::kTileComponent, kByTile<&Params::sop_eph>, InRange, 0,
     kMaxSopEph, JP2_ERR_VALUE},
    {JP2_PROP_PROGRESSION, S::kHandle, G::kTileComponent, kByTile<&Params::progression>, InRange,
     JP2_PROG_LRCP, JP2_PROG_CPRL, JP2_ERR_VALUE},
    {JP2_PROP_LAYERS, S::kHandle, G::kTileComponent, kByTile<&Params::layers>, LayerCount, 1,
     kMaxLayerValue, JP2_ERR_VALUE},
    {JP2_PROP_TARGET_SIZE, S::kHandle, G::kHandle, kTargetSize, InRange, 0, kNoLimit,
     JP2_ERR_VALUE},
    {JP2_PROP_VISUAL_WEIGHTING, S::kHandle, G::kTileComponent, kOne<&Image::visual_weighting>,
     VisualMode, 0, kMaxVisualMode, JP2_ERR_VALUE},
    {JP2_PROP_STEP_MODE, S::kHandle, G::kTileComponent, kStepMode, InRange, 0, 1, JP2_ERR_VALUE},

    // Per tile and component
    {JP2_PROP_GUARD_BITS, S::kTileComponent, G::kTileComponent, kGuardBits, InRange, 0,
     kJP2_MaxGuardBits, JP2_ERR_VALUE},
    {JP2_PROP_REVERSIBLE, S::kTileComponent, G::kTileComponent, kReversible, InRange, 0, 1,
     JP2_ERR_VALUE},
    {JP2_PROP_LEVELS, S::kTileComponent, G::kTileComponent, kByTileComponent<&Params::levels>,
     InRange, 0, kJP2_MaxLevels, JP2_ERR_LIMIT},
    {JP2_PROP_CBLK_WIDTH, S::kTileComponent, G::kTileComponent,
     kBlockSide<&Params::cblk_width_exp, &Params::cblk_height_exp>, PowerOfTwo, kMinCblkSide,
     kMaxCblkSide, JP2_ERR_VALUE},
    {JP2_PROP_CBLK_HEIGHT, S::kTileComponent, G::kTileComponent,
     kBlockSide<&Params::cblk_height_exp, &Params::cblk_width_exp>, PowerOfTwo, kMinCblkSide,
     kMaxCblkSide, JP2_ERR_VALUE},

    // Per component in every tile, read per tile and component
    {JP2_PROP_CBLK_STYLE, S::kComponent, G::kTileComponent, kByTileComponent<&Params::cblk_style>,
     WithoutBypass, 0, kMaxCblkStyle, JP2_ERR_VALUE},
    {JP2_PROP_QUANT_STYLE, S::kComponent, G::kTileComponent, kQuantStyle, InRange, 0,
     kMaxQuantStyle, JP2_ERR_VALUE},
};

constexpr bool IdsUnique() {
    for (const JP2_PropRow &a : kRows) {
        int32_t seen = 0;
        for (const JP2_PropRow &b : kRows) seen += a.id == b.id ? 1 : 0;
        if (seen != 1 || a.id == kUnknown.id) return false;
    }
    return true;
}
static_assert(IdsUnique(), "one row per property id");

}  // namespace

const JP2_PropRow &JP2_Prop_Find(int32_t id) {
    for (const JP2_PropRow &row : kRows)
        if (row.id == id) return row;
    return kUnknown;
}
