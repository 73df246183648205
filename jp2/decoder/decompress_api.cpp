// The exported decoder calls: start and end, properties through one table of ids, and the getters
// of the palette, the channel map, the resolution boxes and the colour specifications.
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "jp2/common/coding_params.h"
#include "jp2/decoder/box_reader.h"
#include "jp2/decoder/channel_map.h"
#include "jp2/decoder/decompressor.h"
#include "jp2/decoder/handle_lifecycle.h"
#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/packet_reader.h"
#include "jp2/decoder/tile_passes.h"
#include "jp2/decoder/tile_records.h"
#include "jp2_decompress.h"
#include "sdk/core/int_math.h"

namespace {

constexpr int32_t kByteOrderLittle = 0;
constexpr int32_t kByteOrderBig = 1;
constexpr uint32_t kMaxExpand = 32;
// A property id only the compressor knows.
constexpr int32_t kCompressorOnlyProperty = 64;
// Colour codes run 10, 20, ... 60; a palette image reports each one plus this.
constexpr int32_t kPaletteColourBias = 1;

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
        if (JPM_Ceil_Div(x0 + p->component_width[c], t) == JPM_Ceil_Div(x0, t) ||
            JPM_Ceil_Div(y0 + p->component_height[c], t) == JPM_Ceil_Div(y0, t))
            return JP2_ERR_SCALE;
    }
    for (uint32_t c = 0; c < im->Csiz; ++c) {
        const uint64_t x0 = p->component_x0[c], y0 = p->component_y0[c];
        p->output_width[c] =
            uint32_t(JPM_Ceil_Div(x0 + p->component_width[c], t) - JPM_Ceil_Div(x0, t));
        p->output_height[c] =
            uint32_t(JPM_Ceil_Div(y0 + p->component_height[c], t) - JPM_Ceil_Div(y0, t));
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

// ---------------------------------------------------------------------------------------------
// The property table: for each id, which indexes GetProp checks before the property, where its
// value lives and which values SetProp accepts.

// The indexes GetProp checks, in this order, before it reads: none, the output channel, or the
// channel and then the tile.
enum class PropScope : uint8_t { kHandle, kChannel, kTile };

struct PropRow;
// Reads the value at tile t for component c (0 where the scope ignores them): 0, or the code
// that refuses the id (the value then stays 0).
using PropRead = int32_t (*)(const JP2_Decompressor *d, uint32_t t, uint32_t c, JP2_Value *value);
// Stores a value that passed the row's check: 0, or the code that refuses the id or the value.
using PropWrite = int32_t (*)(JP2_Decompressor *d, JP2_Value value);
// The value test of a row: 0, or the code that refuses the value.
using PropCheck = int32_t (*)(const PropRow &row, JP2_Value value);

struct PropMember {
    PropRead read;
    PropWrite write;
};

struct PropRow {
    int32_t id;  // JP2_PROP_*
    PropScope scope;
    PropMember member;
    PropCheck check = nullptr;    // null where SetProp tests no value
    JP2_Value low = 0, high = 0;  // the values check accepts, before any rule of its own
    int32_t code = 0;             // the result for a value outside low..high
};

// Members: a pointer to a member of a record the handle reaches

template <typename R, typename T>
R RecordType(T R::*);

// The handle itself, its parameter, image and output-callback records, and the coding values of
// tile t and of its component c.
template <typename R>
const R &RecordOf(const JP2_Decompressor *d, uint32_t t, uint32_t c) {
    if constexpr (std::is_same_v<R, JP2_Decompressor>) return *d;
    if constexpr (std::is_same_v<R, JP2_DecoderParams>) return *d->params;
    if constexpr (std::is_same_v<R, JP2_Image>) return *d->image;
    if constexpr (std::is_same_v<R, JP2_RowCallbackRecord>) return *d->output;
    if constexpr (std::is_same_v<R, JP2_Tile>) return *JP2_Decompress_TileCoding(d, t);
    if constexpr (std::is_same_v<R, JP2_TileComponent>)
        return JP2_Decompress_TileCoding(d, t)->components[c];
}

// The records SetProp stores into.
template <typename R>
R &StoreOf(JP2_Decompressor *d) {
    if constexpr (std::is_same_v<R, JP2_Decompressor>) return *d;
    if constexpr (std::is_same_v<R, JP2_DecoderParams>) return *d->params;
    if constexpr (std::is_same_v<R, JP2_RowCallbackRecord>) return *d->output;
}

// Callbacks pass as pointer-sized values, numbers as they are.
template <auto M>
int32_t Read(const JP2_Decompressor *d, uint32_t t, uint32_t c, JP2_Value *value) {
    const auto &m = RecordOf<decltype(RecordType(M))>(d, t, c).*M;
    if constexpr (std::is_pointer_v<std::remove_reference_t<decltype(m)>>)
        *value = reinterpret_cast<JP2_Value>(m);
    else
        *value = m;
    return 0;
}

template <auto M>
int32_t Write(JP2_Decompressor *d, JP2_Value value) {
    auto &m = StoreOf<decltype(RecordType(M))>(d).*M;
    using T = std::remove_reference_t<decltype(m)>;
    if constexpr (std::is_pointer_v<T>)
        m = reinterpret_cast<T>(value);
    else
        m = T(value);
    return 0;
}

// A per-component array of the parameter record, at the channel's component.
template <auto M>
int32_t ReadComponent(const JP2_Decompressor *d, uint32_t, uint32_t c, JP2_Value *value) {
    *value = (d->params->*M)[c];
    return 0;
}

template <int32_t Code>
int32_t RefuseRead(const JP2_Decompressor *, uint32_t, uint32_t, JP2_Value *) {
    return Code;
}

template <int32_t Code>
int32_t RefuseWrite(JP2_Decompressor *, JP2_Value) {
    return Code;
}

template <auto M>
constexpr PropMember kStored = {Read<M>, Write<M>};
template <auto M>
constexpr PropMember kReadOnly = {Read<M>, RefuseWrite<JP2_ERR_READ_ONLY>};
// A read-only value computed from members.
template <PropRead R>
constexpr PropMember kDerived = {R, RefuseWrite<JP2_ERR_READ_ONLY>};
template <int32_t GetCode, int32_t SetCode>
constexpr PropMember kRefused = {RefuseRead<GetCode>, RefuseWrite<SetCode>};
// A value GetProp does not know.
template <PropWrite W>
constexpr PropMember kSetOnly = {RefuseRead<JP2_ERR_PROPERTY>, W};

// Readers and setters of computed values

int32_t ReadBitDepth(const JP2_Decompressor *d, uint32_t, uint32_t c, JP2_Value *value) {
    const int8_t depth = d->image->depth[c];
    *value = JP2_Value(depth < 0 ? -depth : depth);
    return 0;
}

int32_t ReadSigned(const JP2_Decompressor *d, uint32_t, uint32_t c, JP2_Value *value) {
    *value = d->image->depth[c] < 0;
    return 0;
}

int32_t ReadFileFormat(const JP2_Decompressor *d, uint32_t, uint32_t, JP2_Value *value) {
    *value = d->image->file_format != JP2_FORMAT_CODESTREAM;
    return 0;
}

int32_t ReadColour(const JP2_Decompressor *d, uint32_t, uint32_t, JP2_Value *value) {
    *value = JP2_Value(ReportedColour(d, d->params->color));
    return 0;
}

// Only the colour space in force is accepted: JP2_Decompress_SetColorSpec chooses another.
int32_t ConfirmColour(JP2_Decompressor *d, JP2_Value value) {
    return value == JP2_Value(d->params->color) ? 0 : JP2_ERR_COLOR_SPACE;
}

// A reduce or an expand factor; setting one sets the other back to 1.
template <bool kReduce>
int32_t SetScaleFactor(JP2_Decompressor *d, JP2_Value value) {
    const int32_t rc = kReduce ? ApplyReduce(d, value) : ApplyExpand(d, value);
    if (rc != 0) return rc;
    SetScale(d->scaling, kReduce ? value : 1, kReduce ? 1 : value);
    ScaleRecords(d);
    return 0;
}

int32_t SetCacheInput(JP2_Decompressor *d, JP2_Value value) {
    d->input->enabled = value != 0;
    return 0;
}

int32_t ReadSopEph(const JP2_Decompressor *d, uint32_t t, uint32_t c, JP2_Value *value) {
    const JP2_Tile &tile = RecordOf<JP2_Tile>(d, t, c);
    *value = JP2_Value(tile.use_sop) | JP2_Value(tile.use_eph) << 1;
    return 0;
}

// The code-block side is kept as its exponent.
template <auto Exponent>
int32_t ReadBlockSide(const JP2_Decompressor *d, uint32_t t, uint32_t c, JP2_Value *value) {
    *value = JP2_Value(1) << RecordOf<JP2_TileComponent>(d, t, c).*Exponent;
    return 0;
}

// The style byte: bit 0 bypass, 1 reset, 2 terminate each pass, 3 vertically causal, 4
// predictable termination, 5 segmentation symbols.
int32_t ReadBlockStyle(const JP2_Decompressor *d, uint32_t t, uint32_t c, JP2_Value *value) {
    const JP2_TileComponent &tc = RecordOf<JP2_TileComponent>(d, t, c);
    *value = JP2_Value(tc.style_bypass) | JP2_Value(tc.style_reset) << 1 |
             JP2_Value(tc.style_terminate_all) << 2 | JP2_Value(tc.style_vertical_causal) << 3 |
             JP2_Value(tc.style_predictable) << 4 | JP2_Value(tc.style_segmentation_symbols) << 5;
    return 0;
}

// Checks

int32_t InRange(const PropRow &row, JP2_Value v) {
    return v < row.low || v > row.high ? row.code : 0;
}

// Scale factors: the row's range, then powers of two only.
int32_t PowerOfTwo(const PropRow &row, JP2_Value v) {
    const int32_t rc = InRange(row, v);
    if (rc != 0) return rc;
    return IsPowerOfTwo(v) ? 0 : JP2_ERR_VALUE;
}

// The enumerated colour codes are the multiples of the first up to the last.
static_assert(JP2_COLOR_SRGB == 2 * JP2_COLOR_GREY && JP2_COLOR_SYCC == 3 * JP2_COLOR_GREY &&
                  JP2_COLOR_ICC == 4 * JP2_COLOR_GREY && JP2_COLOR_CMYK == 5 * JP2_COLOR_GREY &&
                  JP2_COLOR_LAB == 6 * JP2_COLOR_GREY,
              "colour codes in steps of the grey code");
int32_t ColourCode(const PropRow &row, JP2_Value v) {
    const int32_t rc = InRange(row, v);
    if (rc != 0) return rc;
    return v % JP2_COLOR_GREY == 0 ? 0 : row.code;
}

// The table

using S = PropScope;
using Image = JP2_Image;
using Params = JP2_DecoderParams;
using Output = JP2_RowCallbackRecord;
using Tile = JP2_Tile;
using TileComponent = JP2_TileComponent;

constexpr PropMember kColourSpace = {ReadColour, ConfirmColour};
constexpr PropMember kEncoderOnly = kRefused<JP2_ERR_ENCODER_ONLY, JP2_ERR_ENCODER_ONLY>;
constexpr PropMember kNone = kRefused<JP2_ERR_PROPERTY, JP2_ERR_PROPERTY>;
constexpr PropRow kUnknown = {0, S::kTile, kNone};

constexpr PropRow kRows[] = {
    // The output channel's component, at the current scale
    {JP2_PROP_WIDTH, S::kChannel, kDerived<ReadComponent<&Params::output_width>>},
    {JP2_PROP_HEIGHT, S::kChannel, kDerived<ReadComponent<&Params::output_height>>},
    {JP2_PROP_BITDEPTH, S::kChannel, kDerived<ReadBitDepth>},
    {JP2_PROP_SIGNED, S::kChannel, kDerived<ReadSigned>},

    // The grid and the file; SetProp knows no tile count
    {JP2_PROP_COMPONENTS, S::kHandle, kReadOnly<&Image::Csiz>},
    {JP2_PROP_TILE_WIDTH, S::kHandle, kReadOnly<&Image::XTsiz>},
    {JP2_PROP_TILE_HEIGHT, S::kHandle, kReadOnly<&Image::YTsiz>},
    {JP2_PROP_TILES, S::kHandle, {Read<&Image::tile_count>, RefuseWrite<JP2_ERR_PROPERTY>}},
    {JP2_PROP_FILE_FORMAT, S::kHandle, kDerived<ReadFileFormat>},
    {JP2_PROP_GRID_WIDTH, S::kHandle, kReadOnly<&Image::Xsiz>},
    {JP2_PROP_GRID_HEIGHT, S::kHandle, kReadOnly<&Image::Ysiz>},
    {JP2_PROP_IMAGE_OFFSET_X, S::kHandle, kReadOnly<&Image::XOsiz>},
    {JP2_PROP_IMAGE_OFFSET_Y, S::kHandle, kReadOnly<&Image::YOsiz>},
    {JP2_PROP_TILE_OFFSET_X, S::kHandle, kReadOnly<&Image::XTOsiz>},
    {JP2_PROP_TILE_OFFSET_Y, S::kHandle, kReadOnly<&Image::YTOsiz>},

    // How the image is delivered. GetProp knows no scale factors nor cache switch, and reads the
    // abort callback and its user value only with a valid channel and tile.
    {JP2_PROP_COLOR_SPACE, S::kHandle, kColourSpace, ColourCode, JP2_COLOR_GREY, JP2_COLOR_LAB,
     JP2_ERR_VALUE},
    {JP2_PROP_BYTE_ORDER, S::kHandle, kStored<&Params::output_byte_order>, InRange,
     kByteOrderLittle, kByteOrderBig, JP2_ERR_VALUE},
    {JP2_PROP_REDUCE, S::kTile, kSetOnly<SetScaleFactor<true>>, PowerOfTwo, 1, UINT32_MAX,
     JP2_ERR_VALUE},
    // Past the largest expand factor the range's code wins over the power-of-two rule.
    {JP2_PROP_EXPAND, S::kTile, kSetOnly<SetScaleFactor<false>>, PowerOfTwo, 0, kMaxExpand,
     JP2_ERR_SCALE},
    {JP2_PROP_CACHE_INPUT, S::kTile, kSetOnly<SetCacheInput>},
    {JP2_PROP_OUTPUT_CALLBACK, S::kHandle, kStored<&Output::callback>},
    {JP2_PROP_OUTPUT_USER, S::kHandle, kStored<&Output::user>},
    {JP2_PROP_ABORT_CALLBACK, S::kTile, kStored<&JP2_Decompressor::abort>},
    {JP2_PROP_ABORT_USER, S::kTile, kStored<&JP2_Decompressor::abort_user>},

    // Properties of the compressor; SetProp knows no rate target
    {JP2_PROP_OUTPUT_BUFFER_SIZE, S::kHandle, kEncoderOnly},
    {JP2_PROP_INPUT_CALLBACK, S::kTile, kEncoderOnly},
    {JP2_PROP_INPUT_USER, S::kTile, kEncoderOnly},
    {JP2_PROP_WRITE_CALLBACK, S::kTile, kEncoderOnly},
    {JP2_PROP_WRITE_USER, S::kTile, kEncoderOnly},
    {JP2_PROP_TARGET_SIZE, S::kHandle, kRefused<JP2_ERR_ENCODER_ONLY, JP2_ERR_PROPERTY>},
    {kCompressorOnlyProperty, S::kTile, kRefused<JP2_ERR_ENCODER_ONLY, JP2_ERR_PROPERTY>},
    {JP2_PROP_VISUAL_WEIGHTING, S::kTile, kEncoderOnly},
    {JP2_PROP_STEP_MODE, S::kTile, kNone},

    // Of the tile
    {JP2_PROP_SOP_EPH, S::kTile, kDerived<ReadSopEph>},
    {JP2_PROP_PROGRESSION, S::kTile, kReadOnly<&Tile::progression>},
    {JP2_PROP_LAYERS, S::kTile, kReadOnly<&Tile::layers>},

    // Of the tile-component; GetProp knows no quantisation style
    {JP2_PROP_GUARD_BITS, S::kTile, kReadOnly<&TileComponent::guard_bits>},
    {JP2_PROP_REVERSIBLE, S::kTile, kReadOnly<&TileComponent::reversible>},
    {JP2_PROP_LEVELS, S::kTile, kReadOnly<&TileComponent::levels>},
    {JP2_PROP_CBLK_WIDTH, S::kTile, kDerived<ReadBlockSide<&TileComponent::xcb>>},
    {JP2_PROP_CBLK_HEIGHT, S::kTile, kDerived<ReadBlockSide<&TileComponent::ycb>>},
    {JP2_PROP_CBLK_STYLE, S::kTile, kDerived<ReadBlockStyle>},
    {JP2_PROP_QUANT_STYLE, S::kTile, kRefused<JP2_ERR_PROPERTY, JP2_ERR_READ_ONLY>},
};

constexpr bool EveryIdOnce() {
    for (size_t i = 0; i < std::size(kRows); ++i)
        for (size_t j = 0; j < i; ++j)
            if (kRows[i].id == kRows[j].id || kRows[i].id == kUnknown.id) return false;
    return true;
}
static_assert(EveryIdOnce(), "one row per property id");

// The row of a property id; for an id the decoder does not know, a row that both calls refuse
// once GetProp's indexes are valid.
const PropRow &FindProp(int32_t id) {
    for (const PropRow &row : kRows)
        if (row.id == id) return row;
    return kUnknown;
}

bool IsIndex(int32_t index, uint32_t count) {
    return index >= 0 && uint32_t(index) < count;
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
    const PropRow &row = FindProp(id);
    const int32_t rc = row.check ? row.check(row, value) : 0;
    return rc != 0 ? rc : row.member.write(handle, value);
}

JPM_EXPORT int32_t JP2_Decompress_GetProp(JP2_Decompressor *handle, int32_t id, JP2_Value *value,
                                          int32_t tile, int32_t channel) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!value) return JP2_ERR_NULL_POINTER;
    *value = 0;
    const PropRow &row = FindProp(id);
    if (row.scope == PropScope::kHandle) return row.member.read(handle, 0, 0, value);
    const JP2_Image *im = handle->image;
    if (!IsIndex(channel, im->Csiz)) return JP2_ERR_COMPONENT_INDEX;
    const uint32_t c = handle->params->channel_table[channel];
    if (row.scope == PropScope::kChannel) return row.member.read(handle, 0, c, value);
    if (!IsIndex(tile, im->tile_count)) return JP2_ERR_TILE_INDEX;
    return row.member.read(handle, uint32_t(tile), c, value);
}

JPM_EXPORT int32_t JP2_Decompress_GetPrecinct(JP2_Decompressor *handle, uint32_t *ppx,
                                              uint32_t *ppy, int32_t tile, int32_t component,
                                              int32_t resolution) {
    if (!JP2_Decompress_IsHandle(handle)) return JP2_ERR_BAD_HANDLE;
    if (!ppx || !ppy) return JP2_ERR_NULL_POINTER;
    *ppx = *ppy = 0;
    const JP2_Image *im = handle->image;
    if (!IsIndex(component, im->Csiz)) return JP2_ERR_COMPONENT_INDEX;
    if (!IsIndex(tile, im->tile_count)) return JP2_ERR_TILE_INDEX;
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
