// The exported compressor functions: handle life cycle, properties, descriptions, metadata
// and the entry points of the image pipeline.
#include <cstring>

#include "jp2/common/icc_check.h"
#include "jp2/common/int_math.h"
#include "jp2/encoder/box_writer.h"
#include "jp2/encoder/coded_byte_pool.h"
#include "jp2/encoder/compressor.h"
#include "jp2/encoder/handle_layout.h"
#include "jp2/encoder/image_pipeline.h"
#include "jp2/encoder/param_setup.h"
#include "jp2_compress.h"

namespace {

constexpr int32_t kMaxComponents = 16384;
constexpr int32_t kAll = -1;
constexpr uint32_t kMaxBitDepth = 28;
constexpr uint32_t kMaxGuardBits = 7;
constexpr uint32_t kMaxProgression = JP2_PROG_CPRL;
constexpr uint32_t kMaxSopEph = 3;
constexpr uint32_t kMaxLayerValue = 65535;
constexpr uint32_t kMinCblkExp = 2, kMaxCblkExp = 10, kMaxCblkExpSum = 12;
constexpr uint32_t kMaxCblkStyle = 63;
constexpr uint32_t kCblkStyleBit0 = 1;
constexpr int32_t kRateTarget = 2;

JP2_Compressor *Live(JP2_Compressor *h) {
    return JP2_Compress_IsHandle(h) ? h : nullptr;
}

// Calls fn(t) for one tile or every tile, fn(c) likewise for components.
template <typename Fn>
void ForEach(int32_t index, uint32_t count, Fn fn) {
    if (index != kAll) {
        fn(uint32_t(index));
        return;
    }
    for (uint32_t i = 0; i < count; ++i) fn(i);
}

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
int32_t SetComponentSize(JP2_Compressor *h, uint32_t *sizes, uint32_t value, int32_t component) {
    const uint32_t n = h->image->Csiz;
    const uint32_t first = component == kAll ? 0 : uint32_t(component);
    const uint32_t old = sizes[first];
    bool alike = true;
    for (uint32_t c = 0; c < n && component == kAll; ++c) alike = alike && sizes[c] == old;
    const Geometry geometry = Geometry::Of(h->image);
    ForEach(component, n, [&](uint32_t c) { sizes[c] = value; });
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

int32_t SetImageOffset(JP2_Compressor *h, bool x, uint32_t value) {
    JP2_Image *im = h->image;
    uint32_t &size = x ? im->Xsiz : im->Ysiz;
    uint32_t &offset = x ? im->XOsiz : im->YOsiz;
    if (size == 0) return JP2_ERR_IMAGE_SIZE;
    const uint64_t moved = uint64_t(size) - offset + value;
    if (moved > UINT32_MAX) return JP2_ERR_VALUE;
    const Geometry geometry = Geometry::Of(im);
    size = uint32_t(moved);
    offset = value;
    int32_t rc = JP2_Params_DeriveSampling(h);
    if (rc != 0) return rc;
    return Recut(h, geometry);
}

int32_t SetTileGeometry(JP2_Compressor *h, uint32_t *field, uint32_t grid, uint32_t value) {
    if (grid == 0) return JP2_ERR_IMAGE_SIZE;
    const Geometry geometry = Geometry::Of(h->image);
    *field = value;
    return Recut(h, geometry);
}

int32_t SetColorSpace(JP2_Params *p, uint32_t value) {
    switch (value) {
        case JP2_COLOR_GREY:
        case JP2_COLOR_SRGB:
        case JP2_COLOR_SYCC:
        case JP2_COLOR_CMYK:
            p->color_space = int32_t(value);
            // An enumerated fallback belongs to a profile.
            p->has_fallback = 0;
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

int32_t CblkExponent(uint32_t value, uint32_t *exponent) {
    if (value == 0 || (value & (value - 1)) != 0) return JP2_ERR_VALUE;
    const uint32_t e = JP2_FloorLog2(value);
    if (e < kMinCblkExp || e > kMaxCblkExp) return JP2_ERR_VALUE;
    *exponent = e;
    return 0;
}

// Code-block width (width true) or height of the addressed tile-components; the size test
// is made element by element, so the elements before a failing one keep the new exponent.
int32_t SetCblkSize(JP2_Compressor *h, bool width, uint32_t value, int32_t tile,
                    int32_t component) {
    uint32_t e = 0;
    int32_t rc = CblkExponent(value, &e);
    if (rc != 0) return rc;
    JP2_Params *p = h->params;
    ForEach(tile, h->image->tile_count, [&](uint32_t t) {
        ForEach(component, h->image->Csiz, [&](uint32_t c) {
            if (rc != 0) return;
            const uint32_t other = width ? p->cblk_height_exp[t][c] : p->cblk_width_exp[t][c];
            if (e + other > kMaxCblkExpSum) {
                rc = JP2_ERR_VALUE;
                return;
            }
            (width ? p->cblk_width_exp : p->cblk_height_exp)[t][c] = uint8_t(e);
        });
    });
    return rc;
}

int32_t SetQuantStyle(JP2_Compressor *h, uint32_t value, int32_t component) {
    if (value > 2) return JP2_ERR_VALUE;
    JP2_Params *p = h->params;
    int32_t rc = 0;
    ForEach(kAll, h->image->tile_count, [&](uint32_t t) {
        ForEach(component, h->image->Csiz, [&](uint32_t c) {
            const bool reversible = p->reversible[t][c] != 0;
            if (reversible != (value == 0)) rc = JP2_ERR_QUANT_STYLE;
        });
    });
    if (rc != 0) return rc;
    ForEach(kAll, h->image->tile_count, [&](uint32_t t) {
        ForEach(component, h->image->Csiz,
                [&](uint32_t c) { p->quant_style[t][c] = uint8_t(value); });
    });
    return 0;
}

// Per tile and component properties 70 to 74.
int32_t SetTileComponentProp(JP2_Compressor *h, int32_t id, uint32_t v, int32_t tile,
                             int32_t component) {
    JP2_Params *p = h->params;
    const uint32_t tiles = h->image->tile_count, n = h->image->Csiz;
    auto each = [&](auto fn) {
        ForEach(tile, tiles,
                [&](uint32_t t) { ForEach(component, n, [&](uint32_t c) { fn(t, c); }); });
    };
    switch (id) {
        case JP2_PROP_GUARD_BITS:
            if (v > kMaxGuardBits) return JP2_ERR_VALUE;
            each([&](uint32_t t, uint32_t c) { p->guard_bits[t][c] = uint8_t(v); });
            return 0;
        case JP2_PROP_REVERSIBLE:
            if (v > 1) return JP2_ERR_VALUE;
            each([&](uint32_t t, uint32_t c) {
                p->reversible[t][c] = v;
                if (v == 1) p->quant_style[t][c] = 0;
                if (v == 0 && p->quant_style[t][c] == 0) p->quant_style[t][c] = 2;
            });
            return 0;
        case JP2_PROP_LEVELS:
            if (v > kJP2_MaxLevels) return JP2_ERR_LIMIT;
            each([&](uint32_t t, uint32_t c) { p->levels[t][c] = uint8_t(v); });
            return 0;
        default:
            return SetCblkSize(h, id == JP2_PROP_CBLK_WIDTH, v, tile, component);
    }
}

// Per tile properties 60 to 62, which are also global (component -1 only).
int32_t SetTileProp(JP2_Compressor *h, int32_t id, uint32_t v, int32_t tile) {
    JP2_Params *p = h->params;
    const uint32_t tiles = h->image->tile_count;
    switch (id) {
        case JP2_PROP_SOP_EPH:
            if (v > kMaxSopEph) return JP2_ERR_VALUE;
            ForEach(tile, tiles, [&](uint32_t t) { p->sop_eph[t] = uint8_t(v); });
            return 0;
        case JP2_PROP_PROGRESSION:
            if (v > kMaxProgression) return JP2_ERR_VALUE;
            ForEach(tile, tiles, [&](uint32_t t) { p->progression[t] = uint8_t(v); });
            return 0;
        default:
            if (v == 0 || v > kMaxLayerValue) return JP2_ERR_VALUE;
            if (v > uint32_t(kJP2_MaxLayers)) return JP2_ERR_LIMIT;
            ForEach(tile, tiles, [&](uint32_t t) { p->layers[t] = v; });
            return 0;
    }
}

bool IsGlobal(int32_t id) {
    switch (id) {
        case JP2_PROP_TILE_WIDTH:
        case JP2_PROP_TILE_HEIGHT:
        case JP2_PROP_FILE_FORMAT:
        case JP2_PROP_IMAGE_OFFSET_X:
        case JP2_PROP_IMAGE_OFFSET_Y:
        case JP2_PROP_TILE_OFFSET_X:
        case JP2_PROP_TILE_OFFSET_Y:
        case JP2_PROP_COLOR_SPACE:
        case JP2_PROP_BYTE_ORDER:
        case JP2_PROP_OUTPUT_BUFFER_SIZE:
        case JP2_PROP_INPUT_CALLBACK:
        case JP2_PROP_INPUT_USER:
        case JP2_PROP_WRITE_CALLBACK:
        case JP2_PROP_WRITE_USER:
        case JP2_PROP_SOP_EPH:
        case JP2_PROP_PROGRESSION:
        case JP2_PROP_LAYERS:
        case JP2_PROP_TARGET_SIZE:
        case JP2_PROP_VISUAL_WEIGHTING:
        case JP2_PROP_STEP_MODE:
            return true;
        default:
            return false;
    }
}

// The value rule of a global property; component already checked.
int32_t SetGlobalProp(JP2_Compressor *h, int32_t id, JP2_Value value, int32_t tile) {
    JP2_Image *im = h->image;
    JP2_Params *p = h->params;
    const uint32_t v = uint32_t(value);
    switch (id) {
        case JP2_PROP_TILE_WIDTH:
            return SetTileGeometry(h, &im->XTsiz, im->Xsiz, v);
        case JP2_PROP_TILE_HEIGHT:
            return SetTileGeometry(h, &im->YTsiz, im->Ysiz, v);
        case JP2_PROP_TILE_OFFSET_X:
            return SetTileGeometry(h, &im->XTOsiz, im->Xsiz, v);
        case JP2_PROP_TILE_OFFSET_Y:
            return SetTileGeometry(h, &im->YTOsiz, im->Ysiz, v);
        case JP2_PROP_IMAGE_OFFSET_X:
            return SetImageOffset(h, true, v);
        case JP2_PROP_IMAGE_OFFSET_Y:
            return SetImageOffset(h, false, v);
        case JP2_PROP_FILE_FORMAT:
            im->file_format = v;
            return 0;
        case JP2_PROP_COLOR_SPACE:
            return SetColorSpace(p, v);
        case JP2_PROP_BYTE_ORDER:
            p->input_byte_order = int32_t(v);
            return 0;
        case JP2_PROP_OUTPUT_BUFFER_SIZE:
            h->stream->buffer_size = v;
            return 0;
        case JP2_PROP_INPUT_CALLBACK:
            h->row_callback_record->callback = reinterpret_cast<JP2_RowCallback>(value);
            return 0;
        case JP2_PROP_INPUT_USER:
            h->row_callback_record->user = value;
            return 0;
        case JP2_PROP_WRITE_CALLBACK:
            h->stream->write_callback = reinterpret_cast<JP2_WriteCallback>(value);
            return 0;
        case JP2_PROP_WRITE_USER:
            h->stream->write_user = value;
            return 0;
        case JP2_PROP_TARGET_SIZE:
            if (v != 0) p->target_size = v;
            p->rate_mode = v != 0 ? kRateTarget : 0;
            return 0;
        case JP2_PROP_VISUAL_WEIGHTING:
            im->visual_weighting = v;
            return 0;
        case JP2_PROP_STEP_MODE:
            im->step_mode = v;
            return 0;
        default:
            return SetTileProp(h, id, v, tile);
    }
}

// The value range of a global property, checked before the component; 0 when in range.
int32_t CheckGlobalValue(int32_t id, JP2_Value value) {
    const bool pointer = id >= JP2_PROP_INPUT_CALLBACK && id <= JP2_PROP_WRITE_USER;
    if (pointer) return 0;
    if (value > UINT32_MAX) return JP2_ERR_VALUE;
    const uint32_t v = uint32_t(value);
    switch (id) {
        case JP2_PROP_FILE_FORMAT:
            return v <= JP2_FORMAT_JPX ? 0 : JP2_ERR_VALUE;
        case JP2_PROP_BYTE_ORDER:
        case JP2_PROP_STEP_MODE:
            return v <= 1 ? 0 : JP2_ERR_VALUE;
        case JP2_PROP_OUTPUT_BUFFER_SIZE:
            return v != 0 ? 0 : JP2_ERR_VALUE;
        case JP2_PROP_VISUAL_WEIGHTING:
            return v <= 5 || v == 8 || v == 9 ? 0 : JP2_ERR_VALUE;
        case JP2_PROP_SOP_EPH:
            return v <= kMaxSopEph ? 0 : JP2_ERR_VALUE;
        case JP2_PROP_PROGRESSION:
            return v <= kMaxProgression ? 0 : JP2_ERR_VALUE;
        case JP2_PROP_LAYERS:
            if (v == 0 || v > kMaxLayerValue) return JP2_ERR_VALUE;
            return v > uint32_t(kJP2_MaxLayers) ? JP2_ERR_LIMIT : 0;
        case JP2_PROP_COLOR_SPACE: {
            JP2_Params probe{};
            return SetColorSpace(&probe, v);
        }
        default:
            return 0;
    }
}

int32_t SetComponentProp(JP2_Compressor *h, int32_t id, uint32_t v, int32_t component) {
    JP2_Params *p = h->params;
    JP2_Image *im = h->image;
    switch (id) {
        case JP2_PROP_WIDTH:
        case JP2_PROP_HEIGHT:
            if (v == 0) return JP2_ERR_VALUE;
            return SetComponentSize(
                h, id == JP2_PROP_WIDTH ? p->component_width : p->component_height, v, component);
        case JP2_PROP_BITDEPTH:
            if (v > kMaxBitDepth) return JP2_ERR_BIT_DEPTH;
            ForEach(component, im->Csiz, [&](uint32_t c) { im->depth[c] = int8_t(v); });
            return 0;
        case JP2_PROP_SIGNED:
            if (v > 1) return JP2_ERR_VALUE;
            ForEach(component, im->Csiz, [&](uint32_t c) { p->component_signed[c] = v; });
            return 0;
        case JP2_PROP_CBLK_STYLE:
            if (v > kMaxCblkStyle || (v & kCblkStyleBit0) != 0) return JP2_ERR_VALUE;
            ForEach(kAll, im->tile_count, [&](uint32_t t) {
                ForEach(component, im->Csiz, [&](uint32_t c) { p->cblk_style[t][c] = uint8_t(v); });
            });
            return 0;
        default:
            return SetQuantStyle(h, v, component);
    }
}

int32_t SetPropChecked(JP2_Compressor *h, int32_t id, JP2_Value value, int32_t tile,
                       int32_t component) {
    if (id >= JP2_PROP_GUARD_BITS && id <= JP2_PROP_CBLK_HEIGHT) {
        if (value > UINT32_MAX) return JP2_ERR_VALUE;
        return SetTileComponentProp(h, id, uint32_t(value), tile, component);
    }
    if (tile != kAll) return JP2_ERR_NOT_PER_TILE;
    switch (id) {
        case JP2_PROP_WIDTH:
        case JP2_PROP_HEIGHT:
        case JP2_PROP_BITDEPTH:
        case JP2_PROP_SIGNED:
        case JP2_PROP_CBLK_STYLE:
        case JP2_PROP_QUANT_STYLE:
            if (value > UINT32_MAX) return JP2_ERR_VALUE;
            return SetComponentProp(h, id, uint32_t(value), component);
        case JP2_PROP_COMPONENTS:
            return value == h->image->Csiz ? 0 : JP2_ERR_VALUE;
        case JP2_PROP_TILES:
        case JP2_PROP_GRID_WIDTH:
        case JP2_PROP_GRID_HEIGHT:
            return JP2_ERR_READ_ONLY;
        case JP2_PROP_REDUCE:
        case JP2_PROP_EXPAND:
        case JP2_PROP_CACHE_INPUT:
        case JP2_PROP_OUTPUT_CALLBACK:
        case JP2_PROP_OUTPUT_USER:
        case JP2_PROP_ABORT_CALLBACK:
        case JP2_PROP_ABORT_USER:
            return JP2_ERR_DECODER_ONLY;
        default:
            break;
    }
    if (!IsGlobal(id)) return JP2_ERR_PROPERTY;
    const int32_t rc = CheckGlobalValue(id, value);
    if (rc != 0) return rc;
    if (component != kAll) return JP2_ERR_NOT_PER_COMPONENT;
    return SetGlobalProp(h, id, value, tile);
}

}  // namespace

int32_t JP2_Compress_SetProp(JP2_Compressor *handle, int32_t id, JP2_Value value, int32_t tile,
                             int32_t component) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    // Once the image has started its records are fixed: the grid, the tree and the write buffer
    // in the workspace were built from them.
    if (h->image->image_written || h->workspace) return 0;
    if (component < kAll || (component != kAll && uint32_t(component) >= h->image->Csiz))
        return JP2_ERR_COMPONENT_INDEX;
    if (tile < kAll || (tile != kAll && uint32_t(tile) >= h->image->tile_count))
        return JP2_ERR_TILE_INDEX;
    return SetPropChecked(h, id, value, tile, component);
}

namespace {

bool IgnoresTileAndComponent(int32_t id) {
    return id == JP2_PROP_COMPONENTS ||
           (id >= JP2_PROP_TILE_WIDTH && id <= JP2_PROP_TILE_OFFSET_Y) ||
           (id >= JP2_PROP_COLOR_SPACE && id <= JP2_PROP_OUTPUT_BUFFER_SIZE) ||
           (id >= JP2_PROP_INPUT_CALLBACK && id <= JP2_PROP_WRITE_USER) ||
           id == JP2_PROP_TARGET_SIZE;
}

bool IsComponentOnly(int32_t id) {
    return id == JP2_PROP_WIDTH || id == JP2_PROP_HEIGHT || id == JP2_PROP_BITDEPTH ||
           id == JP2_PROP_SIGNED;
}

// The value of a property that needs no tile or component; false for other ids.
bool GlobalValue(const JP2_Compressor *h, int32_t id, JP2_Value *value) {
    const JP2_Image *im = h->image;
    const JP2_Params *p = h->params;
    switch (id) {
        case JP2_PROP_COMPONENTS:
            *value = im->Csiz;
            return true;
        case JP2_PROP_TILE_WIDTH:
            *value = im->XTsiz;
            return true;
        case JP2_PROP_TILE_HEIGHT:
            *value = im->YTsiz;
            return true;
        case JP2_PROP_TILES:
            *value = im->tile_count;
            return true;
        case JP2_PROP_FILE_FORMAT:
            *value = im->file_format;
            return true;
        case JP2_PROP_GRID_WIDTH:
            *value = im->Xsiz;
            return true;
        case JP2_PROP_GRID_HEIGHT:
            *value = im->Ysiz;
            return true;
        case JP2_PROP_IMAGE_OFFSET_X:
            *value = im->XOsiz;
            return true;
        case JP2_PROP_IMAGE_OFFSET_Y:
            *value = im->YOsiz;
            return true;
        case JP2_PROP_TILE_OFFSET_X:
            *value = im->XTOsiz;
            return true;
        case JP2_PROP_TILE_OFFSET_Y:
            *value = im->YTOsiz;
            return true;
        case JP2_PROP_COLOR_SPACE:
            *value = JP2_Value(p->color_space);
            return true;
        case JP2_PROP_BYTE_ORDER:
            *value = JP2_Value(p->input_byte_order);
            return true;
        case JP2_PROP_OUTPUT_BUFFER_SIZE:
            *value = h->stream->buffer_size;
            return true;
        case JP2_PROP_INPUT_CALLBACK:
            *value = reinterpret_cast<JP2_Value>(h->row_callback_record->callback);
            return true;
        case JP2_PROP_INPUT_USER:
            *value = h->row_callback_record->user;
            return true;
        case JP2_PROP_WRITE_CALLBACK:
            *value = reinterpret_cast<JP2_Value>(h->stream->write_callback);
            return true;
        case JP2_PROP_WRITE_USER:
            *value = h->stream->write_user;
            return true;
        case JP2_PROP_TARGET_SIZE:
            *value = p->rate_mode != 0 ? p->target_size : 0;
            return true;
        default:
            return false;
    }
}

int32_t TileValue(const JP2_Compressor *h, int32_t id, JP2_Value *value, uint32_t t, uint32_t c) {
    const JP2_Params *p = h->params;
    const JP2_Image *im = h->image;
    switch (id) {
        case JP2_PROP_WIDTH:
            *value = p->component_width[c];
            return 0;
        case JP2_PROP_HEIGHT:
            *value = p->component_height[c];
            return 0;
        case JP2_PROP_BITDEPTH:
            *value = JP2_Value(im->depth[c] < 0 ? -int32_t(im->depth[c]) : im->depth[c]);
            return 0;
        case JP2_PROP_SIGNED:
            *value = p->component_signed[c];
            return 0;
        case JP2_PROP_SOP_EPH:
            *value = p->sop_eph[t];
            return 0;
        case JP2_PROP_PROGRESSION:
            *value = p->progression[t];
            return 0;
        case JP2_PROP_LAYERS:
            *value = p->layers[t];
            return 0;
        case JP2_PROP_VISUAL_WEIGHTING:
            *value = im->visual_weighting;
            return 0;
        case JP2_PROP_GUARD_BITS:
            *value = p->guard_bits[t][c];
            return 0;
        case JP2_PROP_REVERSIBLE:
            *value = p->reversible[t][c];
            return 0;
        case JP2_PROP_LEVELS:
            *value = p->levels[t][c];
            return 0;
        case JP2_PROP_CBLK_WIDTH:
            *value = JP2_Value(1) << p->cblk_width_exp[t][c];
            return 0;
        case JP2_PROP_CBLK_HEIGHT:
            *value = JP2_Value(1) << p->cblk_height_exp[t][c];
            return 0;
        case JP2_PROP_CBLK_STYLE:
            *value = p->cblk_style[t][c];
            return 0;
        case JP2_PROP_QUANT_STYLE:
            *value = p->quant_style[t][c];
            return 0;
        default:
            return JP2_ERR_PROPERTY;
    }
}

}  // namespace

int32_t JP2_Compress_GetProp(JP2_Compressor *handle, int32_t id, JP2_Value *value, int32_t tile,
                             int32_t component) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    if (!value) return JP2_ERR_NULL_POINTER;
    *value = 0;
    if (id == JP2_PROP_REDUCE || id == JP2_PROP_EXPAND ||
        (id >= JP2_PROP_OUTPUT_CALLBACK && id <= JP2_PROP_ABORT_USER))
        return JP2_ERR_DECODER_ONLY;
    if (IgnoresTileAndComponent(id) || id == JP2_PROP_TILES || id == JP2_PROP_GRID_WIDTH ||
        id == JP2_PROP_GRID_HEIGHT) {
        return GlobalValue(h, id, value) ? 0 : JP2_ERR_PROPERTY;
    }
    if (component < 0 || uint32_t(component) >= h->image->Csiz) return JP2_ERR_COMPONENT_INDEX;
    if (!IsComponentOnly(id) && (tile < 0 || uint32_t(tile) >= h->image->tile_count))
        return JP2_ERR_TILE_INDEX;
    return TileValue(h, id, value, IsComponentOnly(id) ? 0 : uint32_t(tile), uint32_t(component));
}

int32_t JP2_Compress_Start(JP2_Compressor **handle, JP2_AllocCallback alloc, JP2_Value alloc_user,
                           JP2_FreeCallback free_fn, JP2_Value free_user, int32_t components) {
    if (!handle) return JP2_ERR_NULL_POINTER;
    *handle = nullptr;
    if (components <= 0 || components > kMaxComponents) return JP2_ERR_COMPONENT_COUNT;
    return JP2_Compress_CreateHandle(alloc, alloc_user, free_fn, free_user, uint32_t(components),
                                     handle);
}

int32_t JP2_Compress_End(JP2_Compressor *handle) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    const int32_t rc = h->stream->buffer ? JP2_Stream_Flush(h->stream) : 0;
    JP2_Compress_Free(h, h->icc_block);
    JP2_Compress_ReleaseWorkspace(h);
    JP2_Params_ReleaseTileTables(h);
    JP2_Box_ReleaseDeferred(h);
    JP2_Compress_Free(h, h->channel_defs_block);
    JP2_Compress_Free(h, h->palette_block);
    h->magic = 0;
    h->free_callback(h->block, h->free_user);
    return rc;
}

int32_t JP2_Compress_Image(JP2_Compressor *handle) {
    JP2_Compressor *h = Live(handle);
    return h ? JP2_Compress_RunImage(h) : JP2_ERR_BAD_HANDLE;
}

int32_t JP2_Compress_BeginLines(JP2_Compressor *handle) {
    JP2_Compressor *h = Live(handle);
    return h ? JP2_Compress_RunBeginLines(h) : JP2_ERR_BAD_HANDLE;
}

int32_t JP2_Compress_PushLine(JP2_Compressor *handle, const void *row, int32_t component,
                              uint32_t y) {
    JP2_Compressor *h = Live(handle);
    return h ? JP2_Compress_RunPushLine(h, row, component, y) : JP2_ERR_BAD_HANDLE;
}

int32_t JP2_Compress_FinishLines(JP2_Compressor *handle) {
    JP2_Compressor *h = Live(handle);
    return h ? JP2_Compress_RunFinishLines(h) : JP2_ERR_BAD_HANDLE;
}
