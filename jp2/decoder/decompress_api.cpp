// The exported decoder calls: start and end, properties, and the getters of the palette, the
// channel map, the resolution boxes and the colour specifications.
#include <cmath>
#include <cstring>

#include "jp2/common/coding_params.h"
#include "jp2/common/int_math.h"
#include "jp2/decoder/box_reader.h"
#include "jp2/decoder/channel_map.h"
#include "jp2/decoder/decompressor.h"
#include "jp2/decoder/handle_lifecycle.h"
#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/packet_reader.h"
#include "jp2/decoder/tile_passes.h"
#include "jp2/decoder/tile_records.h"
#include "jp2_decompress.h"

namespace {

constexpr int32_t kByteOrderLittle = 0;
constexpr int32_t kByteOrderBig = 1;
constexpr uint32_t kMaxExpand = 32;
// A property id only the compressor knows.
constexpr int32_t kCompressorOnlyProperty = 64;
// Colour codes run 10, 20, ... 60; a palette image reports each one plus this.
constexpr int32_t kPaletteColourBias = 1;

bool IsColourCode(JP2_Value v) {
    return v == JP2_COLOR_GREY || v == JP2_COLOR_SRGB || v == JP2_COLOR_SYCC ||
           v == JP2_COLOR_ICC || v == JP2_COLOR_CMYK || v == JP2_COLOR_LAB;
}

int32_t ReportedColour(const JP2_Decompressor *d, int32_t color) {
    return d->palette && color >= JP2_COLOR_GREY && color <= JP2_COLOR_LAB &&
                   color % JP2_COLOR_GREY == 0
               ? color + kPaletteColourBias
               : color;
}

bool IsPowerOfTwo(JP2_Value v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Geometry the whole decode relies on, and the bytes of the work rows: one row of the widest
// real tile (valid files declare tiles far wider than the image), four with the component
// transform.
int32_t PrepareRows(JP2_Decompressor *d, uint64_t *bytes) {
    const JP2_Image *im = d->image;
    JP2_DecoderParams *p = d->params;
    p->host_byte_order = JP2_Codec_HostByteOrder();
    p->output_byte_order = p->host_byte_order;
    if (p->component_transform) {
        if (im->Csiz < 3) return JP2_ERR_COMPONENT_COUNT;
        if (im->depth[0] != im->depth[1] || im->depth[0] != im->depth[2]) return JP2_ERR_DEPTH;
        if (im->XRsiz[0] != im->XRsiz[1] || im->XRsiz[0] != im->XRsiz[2] ||
            im->YRsiz[0] != im->YRsiz[1] || im->YRsiz[0] != im->YRsiz[2])
            return JP2_ERR_MCT_COMPONENTS;
    }
    if (im->XOsiz < im->XTOsiz || im->YOsiz < im->YTOsiz ||
        uint64_t(im->XOsiz) >= uint64_t(im->XTOsiz) + im->XTsiz ||
        uint64_t(im->YOsiz) >= uint64_t(im->YTOsiz) + im->YTsiz)
        return JP2_ERR_ORIGIN;
    uint64_t row = 4 * JP2_Decompress_WidestTile(im);
    JP2_Memory_RoundUp16(&row);
    *bytes = p->component_transform ? 4 * row : row;
    return 0;
}

// The output sizes of the tile records at the current scale.
void ScaleRecords(JP2_Decompressor *d) {
    JP2_Image *im = d->image;
    for (uint32_t i = 0; i < im->tile_records; ++i)
        for (uint32_t c = 0; c < im->Csiz; ++c)
            JP2_Decompress_ScaleTileComponent(d, &im->tiles[i].components[c]);
}

// Output size of every component at reduce factor t (the tiles of a row share their edges, so
// their reduced widths add up to the component's); JP2_ERR_SCALE when a component would vanish.
int32_t ApplyReduce(JP2_Decompressor *d, uint64_t t) {
    JP2_Image *im = d->image;
    JP2_DecoderParams *p = d->params;
    for (uint32_t c = 0; c < im->Csiz; ++c) {
        const uint64_t x0 = p->component_x0[c], y0 = p->component_y0[c];
        if (JP2_CeilDiv(x0 + p->component_width[c], t) == JP2_CeilDiv(x0, t) ||
            JP2_CeilDiv(y0 + p->component_height[c], t) == JP2_CeilDiv(y0, t))
            return JP2_ERR_SCALE;
    }
    for (uint32_t c = 0; c < im->Csiz; ++c) {
        const uint64_t x0 = p->component_x0[c], y0 = p->component_y0[c];
        p->output_width[c] =
            uint32_t(JP2_CeilDiv(x0 + p->component_width[c], t) - JP2_CeilDiv(x0, t));
        p->output_height[c] =
            uint32_t(JP2_CeilDiv(y0 + p->component_height[c], t) - JP2_CeilDiv(y0, t));
    }
    return 0;
}

// Output sizes at expand factor f; JP2_ERR_SCALE (nothing changed) when an extent or a
// position would pass 32 bits.
int32_t ApplyExpand(JP2_Decompressor *d, uint64_t f) {
    JP2_Image *im = d->image;
    JP2_DecoderParams *p = d->params;
    constexpr uint64_t kMax = 0xFFFFFFFFu;
    for (uint32_t c = 0; c < im->Csiz; ++c) {
        if ((uint64_t(p->component_x0[c]) + p->component_width[c]) * f > kMax ||
            (uint64_t(p->component_y0[c]) + p->component_height[c]) * f > kMax)
            return JP2_ERR_SCALE;
    }
    for (uint32_t c = 0; c < im->Csiz; ++c) {
        p->output_width[c] = uint32_t(p->component_width[c] * f);
        p->output_height[c] = uint32_t(p->component_height[c] * f);
    }
    return 0;
}

void SetScale(JP2_ScaleSettings *s, JP2_Value reduce, JP2_Value expand) {
    s->reduce = int32_t(reduce);
    s->expand = int32_t(expand);
    s->one_to_one = reduce == 1 && expand == 1;
}

// One direction of a resolution: value / denominator x 10^exponent, rounded, in double; 0 for
// a zero denominator or a result that does not fit 32 bits.
uint32_t ScaledResolution(double value, double denominator, int32_t exponent) {
    if (denominator == 0) return 0;
    for (; exponent < 0; ++exponent) denominator *= 10;
    for (; exponent > 0; --exponent) value *= 10;
    // Half the denominator, truncated, kept in double: a denominator raised by a negative
    // exponent can pass every integer type.
    const double r = (value + std::floor(denominator / 2)) / denominator;
    if (!(r < 4294967296.0)) return 0;
    return uint32_t(r);
}

// The information entry of one tile after its pass (a tile without tile-parts is described by
// its geometry alone).
int32_t DescribeTile(JP2_Decompressor *d, uint32_t index, const uint32_t *record, void *) {
    const int32_t rc = record ? JP2_Decompress_ReadyTile(d, *record) : 0;
    return rc != 0 ? rc : JP2_Decompress_FillTileInformation(d, index, record);
}

// The magic of a handle whose End met a failing release callback: everything but the handle
// block is released, and only a further End accepts it.
constexpr uint32_t kEndingMagic = JP2_DECOMPRESSOR_MAGIC ^ 0xFFFFFFFFu;

// The caller's release callback with the first failure it returned.
struct ReleaseRecorder {
    JP2_FreeCallback release;
    JP2_Value user;
    int32_t first_failure;
};

int32_t RecordRelease(void *block, JP2_Value user) {
    ReleaseRecorder *r = reinterpret_cast<ReleaseRecorder *>(user);
    const int32_t rc = r->release(block, r->user);
    if (rc != 0 && r->first_failure == 0) r->first_failure = rc;
    return rc;
}

}  // namespace

extern "C" {

JPM_EXPORT int32_t JP2_Decompress_Start(JP2_Decompressor **handle_out, JP2_AllocCallback alloc_func,
                                        JP2_Value alloc_user, JP2_FreeCallback free_func,
                                        JP2_Value free_user, JP2_ReadCallback read_func,
                                        JP2_Value read_user) {
    int32_t rc = JP2_Decompress_Open(handle_out, alloc_func, alloc_user, free_func, free_user,
                                     read_func, read_user);
    if (rc != 0) return rc;
    JP2_Decompressor *d = *handle_out;
    if (d->image->file_format == JP2_FORMAT_CODESTREAM)
        d->params->color = d->params->component_transform ? JP2_COLOR_SRGB : JP2_COLOR_GREY;
    if ((rc = JP2_Box_MapChannels(d)) != 0) return rc;
    uint64_t bytes = 0;
    if ((rc = PrepareRows(d, &bytes)) != 0) return rc;
    d->row_block = JP2_Decompress_AllocBlock(d, bytes, true, &rc);
    if (!d->row_block) return rc;
    d->row_bytes = bytes;
    d->params->work_row = static_cast<int32_t *>(d->row_block);
    return 0;
}

JPM_EXPORT int32_t JP2_Decompress_End(JP2_Decompressor *handle) {
    if (!handle || (handle->magic != JP2_DECOMPRESSOR_MAGIC && handle->magic != kEndingMagic))
        return JP2_ERR_BAD_HANDLE;
    // Every release goes through the recorder, which keeps the callback's first failure.
    ReleaseRecorder recorder{handle->release, handle->release_user, 0};
    handle->release = RecordRelease;
    handle->release_user = reinterpret_cast<JP2_Value>(&recorder);
    handle->magic = JP2_DECOMPRESSOR_MAGIC;
    JP2_Decompress_ReleaseContents(handle);
    handle->release = recorder.release;
    handle->release_user = recorder.user;
    if (recorder.first_failure != 0) {
        // The handle block stays, refused by every call but End, which finishes the job.
        handle->magic = kEndingMagic;
        return recorder.first_failure;
    }
    return JP2_Decompress_Release(handle);
}

JPM_EXPORT int32_t JP2_Decompress_SetProp(JP2_Decompressor *handle, int32_t id, JP2_Value value) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    JP2_Decompressor *d = handle;
    switch (id) {
        case JP2_PROP_WIDTH:
        case JP2_PROP_HEIGHT:
        case JP2_PROP_COMPONENTS:
        case JP2_PROP_BITDEPTH:
        case JP2_PROP_SIGNED:
        case JP2_PROP_TILE_WIDTH:
        case JP2_PROP_TILE_HEIGHT:
        case JP2_PROP_FILE_FORMAT:
        case JP2_PROP_GRID_WIDTH:
        case JP2_PROP_GRID_HEIGHT:
        case JP2_PROP_IMAGE_OFFSET_X:
        case JP2_PROP_IMAGE_OFFSET_Y:
        case JP2_PROP_TILE_OFFSET_X:
        case JP2_PROP_TILE_OFFSET_Y:
        case JP2_PROP_SOP_EPH:
        case JP2_PROP_PROGRESSION:
        case JP2_PROP_LAYERS:
        case JP2_PROP_GUARD_BITS:
        case JP2_PROP_REVERSIBLE:
        case JP2_PROP_LEVELS:
        case JP2_PROP_CBLK_WIDTH:
        case JP2_PROP_CBLK_HEIGHT:
        case JP2_PROP_CBLK_STYLE:
        case JP2_PROP_QUANT_STYLE:
            return JP2_ERR_READ_ONLY;
        case JP2_PROP_COLOR_SPACE:
            if (!IsColourCode(value)) return JP2_ERR_VALUE;
            return value == JP2_Value(d->params->color) ? 0 : JP2_ERR_COLOR_SPACE;
        case JP2_PROP_BYTE_ORDER:
            if (value != kByteOrderLittle && value != kByteOrderBig) return JP2_ERR_VALUE;
            d->params->output_byte_order = int32_t(value);
            return 0;
        case JP2_PROP_REDUCE: {
            if (!IsPowerOfTwo(value) || value > 0xFFFFFFFFu) return JP2_ERR_VALUE;
            const int32_t rc = ApplyReduce(d, value);
            if (rc != 0) return rc;
            SetScale(d->scaling, value, 1);
            ScaleRecords(d);
            return 0;
        }
        case JP2_PROP_EXPAND: {
            if (value > kMaxExpand) return JP2_ERR_SCALE;
            if (!IsPowerOfTwo(value)) return JP2_ERR_VALUE;
            const int32_t rc = ApplyExpand(d, value);
            if (rc != 0) return rc;
            SetScale(d->scaling, 1, value);
            ScaleRecords(d);
            return 0;
        }
        case JP2_PROP_CACHE_INPUT:
            d->input->enabled = value != 0;
            return 0;
        case JP2_PROP_OUTPUT_BUFFER_SIZE:
        case JP2_PROP_INPUT_CALLBACK:
        case JP2_PROP_INPUT_USER:
        case JP2_PROP_WRITE_CALLBACK:
        case JP2_PROP_WRITE_USER:
        case JP2_PROP_VISUAL_WEIGHTING:
            return JP2_ERR_ENCODER_ONLY;
        case JP2_PROP_OUTPUT_CALLBACK:
            d->output->callback = reinterpret_cast<JP2_RowCallback>(value);
            return 0;
        case JP2_PROP_OUTPUT_USER:
            d->output->user = value;
            return 0;
        case JP2_PROP_ABORT_CALLBACK:
            d->abort = reinterpret_cast<JP2_AbortCallback>(value);
            return 0;
        case JP2_PROP_ABORT_USER:
            d->abort_user = value;
            return 0;
        default:
            return JP2_ERR_PROPERTY;
    }
}

JPM_EXPORT int32_t JP2_Decompress_GetProp(JP2_Decompressor *handle, int32_t id, JP2_Value *value,
                                          int32_t tile, int32_t channel) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!value) return JP2_ERR_NULL_POINTER;
    *value = 0;
    const JP2_Decompressor *d = handle;
    const JP2_Image *im = d->image;
    const JP2_DecoderParams *p = d->params;
    switch (id) {
        case JP2_PROP_COMPONENTS:
            *value = im->Csiz;
            return 0;
        case JP2_PROP_TILE_WIDTH:
            *value = im->XTsiz;
            return 0;
        case JP2_PROP_TILE_HEIGHT:
            *value = im->YTsiz;
            return 0;
        case JP2_PROP_TILES:
            *value = im->tile_count;
            return 0;
        case JP2_PROP_FILE_FORMAT:
            *value = im->file_format != JP2_FORMAT_CODESTREAM;
            return 0;
        case JP2_PROP_GRID_WIDTH:
            *value = im->Xsiz;
            return 0;
        case JP2_PROP_GRID_HEIGHT:
            *value = im->Ysiz;
            return 0;
        case JP2_PROP_IMAGE_OFFSET_X:
            *value = im->XOsiz;
            return 0;
        case JP2_PROP_IMAGE_OFFSET_Y:
            *value = im->YOsiz;
            return 0;
        case JP2_PROP_TILE_OFFSET_X:
            *value = im->XTOsiz;
            return 0;
        case JP2_PROP_TILE_OFFSET_Y:
            *value = im->YTOsiz;
            return 0;
        case JP2_PROP_COLOR_SPACE:
            *value = JP2_Value(ReportedColour(d, p->color));
            return 0;
        case JP2_PROP_BYTE_ORDER:
            *value = JP2_Value(p->output_byte_order);
            return 0;
        case JP2_PROP_OUTPUT_BUFFER_SIZE:
        case JP2_PROP_TARGET_SIZE:
            return JP2_ERR_ENCODER_ONLY;
        case JP2_PROP_OUTPUT_CALLBACK:
            *value = reinterpret_cast<JP2_Value>(d->output->callback);
            return 0;
        case JP2_PROP_OUTPUT_USER:
            *value = d->output->user;
            return 0;
        default:
            break;
    }
    if (channel < 0 || uint32_t(channel) >= im->Csiz) return JP2_ERR_COMPONENT_INDEX;
    const uint32_t c = p->channel_table[channel];
    switch (id) {
        case JP2_PROP_WIDTH:
            *value = p->output_width[c];
            return 0;
        case JP2_PROP_HEIGHT:
            *value = p->output_height[c];
            return 0;
        case JP2_PROP_BITDEPTH:
            *value = JP2_Value(im->depth[c] < 0 ? -im->depth[c] : im->depth[c]);
            return 0;
        case JP2_PROP_SIGNED:
            *value = im->depth[c] < 0;
            return 0;
        default:
            break;
    }
    if (tile < 0 || uint32_t(tile) >= im->tile_count) return JP2_ERR_TILE_INDEX;
    const JP2_Tile &t = *JP2_Decompress_TileCoding(d, uint32_t(tile));
    const JP2_TileComponent &tc = t.components[c];
    switch (id) {
        case JP2_PROP_ABORT_CALLBACK:
            *value = reinterpret_cast<JP2_Value>(d->abort);
            return 0;
        case JP2_PROP_ABORT_USER:
            *value = d->abort_user;
            return 0;
        case JP2_PROP_SOP_EPH:
            *value = JP2_Value(t.use_sop) | JP2_Value(t.use_eph) << 1;
            return 0;
        case JP2_PROP_PROGRESSION:
            *value = t.progression;
            return 0;
        case JP2_PROP_LAYERS:
            *value = t.layers;
            return 0;
        case JP2_PROP_GUARD_BITS:
            *value = tc.guard_bits;
            return 0;
        case JP2_PROP_REVERSIBLE:
            *value = tc.reversible;
            return 0;
        case JP2_PROP_LEVELS:
            *value = tc.levels;
            return 0;
        case JP2_PROP_CBLK_WIDTH:
            *value = JP2_Value(1) << tc.xcb;
            return 0;
        case JP2_PROP_CBLK_HEIGHT:
            *value = JP2_Value(1) << tc.ycb;
            return 0;
        case JP2_PROP_CBLK_STYLE:
            *value = JP2_Value(tc.style_bypass) | JP2_Value(tc.style_reset) << 1 |
                     JP2_Value(tc.style_terminate_all) << 2 |
                     JP2_Value(tc.style_vertical_causal) << 3 |
                     JP2_Value(tc.style_predictable) << 4 |
                     JP2_Value(tc.style_segmentation_symbols) << 5;
            return 0;
        case JP2_PROP_VISUAL_WEIGHTING:
        case kCompressorOnlyProperty:
        case JP2_PROP_INPUT_CALLBACK:
        case JP2_PROP_INPUT_USER:
        case JP2_PROP_WRITE_CALLBACK:
        case JP2_PROP_WRITE_USER:
            return JP2_ERR_ENCODER_ONLY;
        default:
            return JP2_ERR_PROPERTY;
    }
}

JPM_EXPORT int32_t JP2_Decompress_GetPrecinct(JP2_Decompressor *handle, uint32_t *ppx,
                                              uint32_t *ppy, int32_t tile, int32_t component,
                                              int32_t resolution) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!ppx || !ppy) return JP2_ERR_NULL_POINTER;
    *ppx = *ppy = 0;
    const JP2_Image *im = handle->image;
    if (component < 0 || uint32_t(component) >= im->Csiz) return JP2_ERR_COMPONENT_INDEX;
    if (tile < 0 || uint32_t(tile) >= im->tile_count) return JP2_ERR_TILE_INDEX;
    const JP2_TileComponent &tc =
        JP2_Decompress_TileCoding(handle, uint32_t(tile))->components[component];
    if (resolution < 0 || resolution > tc.levels) return JP2_ERR_RESOLUTION_INDEX;
    const uint8_t e = tc.precinct_exponents[resolution];
    *ppx = e & 0x0Fu;
    *ppy = uint32_t(e >> 4);
    return 0;
}

JPM_EXPORT int32_t JP2_Decompress_GetPalette(JP2_Decompressor *handle, JP2_Palette **palette) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!palette) return JP2_ERR_NULL_POINTER;
    *palette = handle->palette;
    return 0;
}

JPM_EXPORT int32_t JP2_Decompress_GetChannelDefs(JP2_Decompressor *handle, JP2_ChannelDef **defs,
                                                 uint32_t *count) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!defs || !count) return JP2_ERR_NULL_POINTER;
    *defs = handle->channel_map;
    *count = handle->channel_map_count;
    return 0;
}

JPM_EXPORT int32_t JP2_Decompress_GetResolution(JP2_Decompressor *handle, uint32_t *vertical,
                                                uint32_t *horizontal, JP2_ResolutionSpec *spec,
                                                int32_t unit, int32_t kind) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!vertical || !horizontal) return JP2_ERR_NULL_POINTER;
    *vertical = *horizontal = 0;
    if (kind != 0 && kind != 1) return JP2_ERR_RESOLUTION_KIND;
    const JP2_ResolutionSpec &r = kind == 0 ? handle->params->capture : handle->params->display;
    if (spec) *spec = r;
    if (unit < 0 || unit > 2) return JP2_ERR_RESOLUTION_UNIT;
    if (r.vertical_denominator == 0 || r.horizontal_denominator == 0) return 0;
    // Per inch: 254 / 10^4 of a metre; per centimetre: 10^-2.
    const double factor = unit == 0 ? 254.0 : 1.0;
    const int32_t shift = unit == 0 ? -4 : unit == 1 ? -2 : 0;
    *vertical = ScaledResolution(r.vertical_numerator * factor, r.vertical_denominator,
                                 r.vertical_exponent + shift);
    *horizontal = ScaledResolution(r.horizontal_numerator * factor, r.horizontal_denominator,
                                   r.horizontal_exponent + shift);
    return 0;
}

JPM_EXPORT int32_t JP2_Decompress_GetColorSpec(JP2_Decompressor *handle, uint32_t *count,
                                               JP2_ColorSpecInfo **specs) {
    if (count) *count = 0;
    if (specs) *specs = nullptr;
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!count || !specs) return JP2_ERR_NULL_POINTER;
    JP2_ColorSpecList &l = handle->colors;
    for (uint32_t i = 0; i < l.count; ++i)
        l.exported[i] = {ReportedColour(handle, l.colors[i]), l.precedences[i],
                         l.approximations[i]};
    *count = l.count;
    *specs = l.count ? l.exported : nullptr;
    return 0;
}

JPM_EXPORT int32_t JP2_Decompress_SetColorSpec(JP2_Decompressor *handle, uint32_t index) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (index >= handle->colors.count) return JP2_ERR_COLOR_SPEC_INDEX;
    return JP2_Box_SelectColorSpec(handle, &handle->colors, index);
}

JPM_EXPORT int32_t JP2_Decompress_GetICC(JP2_Decompressor *handle, uint8_t **profile,
                                         uint32_t *length) {
    if (profile) *profile = nullptr;
    if (length) *length = 0;
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!profile || !length) return JP2_ERR_NULL_POINTER;
    const JP2_DecoderParams *p = handle->params;
    if (p->color != JP2_COLOR_ICC || !p->icc_profile) return JP2_ERR_COLOR_SPACE;
    // The profile's buffer is twice its length: the second half takes the caller's copy.
    uint8_t *copy = p->icc_profile + p->icc_length;
    std::memcpy(copy, p->icc_profile, p->icc_length);
    *profile = copy;
    *length = p->icc_length;
    return 0;
}

JPM_EXPORT int32_t JP2_Decompress_GetLAB(JP2_Decompressor *handle, JP2_LabParams *lab) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!lab) return JP2_ERR_NULL_POINTER;
    *lab = {};
    if (handle->params->color != JP2_COLOR_LAB) return JP2_ERR_COLOR_SPACE;
    *lab = handle->params->lab;
    return 0;
}

JPM_EXPORT int32_t JP2_Decompress_GetInformation(JP2_Decompressor *handle,
                                                 JP2_Information **information) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!information) return JP2_ERR_NULL_POINTER;
    *information = nullptr;
    if (!handle->input || !handle->image) return JP2_ERR_BAD_HANDLE;
    // The passes reset the packet state themselves; the whole input is read in whatever the
    // cache switch says, so that every packet's range can be found.
    int32_t rc = JP2_InputCache_ReadAll(handle);
    if (rc == 0) rc = JP2_Decompress_BeginInformation(handle);
    if (rc == 0) rc = JP2_Decompress_TilePasses(handle, false, DescribeTile, nullptr);
    if (rc != 0) return rc;
    *information = &handle->info;
    return 0;
}

}  // extern "C"
