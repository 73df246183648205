#include "jp2/encoder/param_setup.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "jp2/common/icc_check.h"
#include "sdk/core/int_math.h"

namespace {

// The per-tile arrays of the parameter record. Each row of kTileArrays knows one field: how to
// carve it for a number of tiles (per-tile arrays one entry per tile; per-component arrays a
// pointer per tile, then n entries for each tile), how to copy a tile's entries and how to give
// a tile the field's defaults. Sizing, layout, defaults and re-tiling all walk this one table.
// A JP2_Params value serves as the holder of a set of tables while they are being built.
struct TileArray {
    void (*take_tables)(JP2_Carver *carver, JP2_Params *into, uint64_t tiles);
    void (*take_entries)(JP2_Carver *carver, JP2_Params *into, uint64_t tile, uint32_t n);
    void (*adopt)(JP2_Params *to, const JP2_Params &from);
    void (*copy)(const JP2_Params &to, uint64_t dt, const JP2_Params &from, uint64_t st,
                 uint32_t n);
    void (*set_default)(const JP2_Params &p, uint64_t tile, uint32_t n);
};

// The default of one entry: a byte value repeated over the entry (a set of precinct exponents
// or a byte), or the 32-bit value itself for 32-bit entries.
template <typename T>
void SetEntry(T *entry, uint32_t value) {
    if constexpr (sizeof(T) == sizeof(uint32_t)) {
        *entry = T(value);
    } else {
        std::memset(entry, int(value), sizeof(T));
    }
}

template <typename T, T *JP2_Params::*kField, uint32_t kDefault>
constexpr TileArray PerTile() {
    return {
        [](JP2_Carver *carver, JP2_Params *into, uint64_t tiles) {
            into->*kField = carver->Take<T>(tiles);
        },
        nullptr,
        [](JP2_Params *to, const JP2_Params &from) { to->*kField = from.*kField; },
        [](const JP2_Params &to, uint64_t dt, const JP2_Params &from, uint64_t st, uint32_t) {
            (to.*kField)[dt] = (from.*kField)[st];
        },
        [](const JP2_Params &p, uint64_t tile, uint32_t) {
            SetEntry(&(p.*kField)[tile], kDefault);
        },
    };
}

template <typename T, T **JP2_Params::*kField, uint32_t kDefault>
constexpr TileArray PerComponent() {
    return {
        [](JP2_Carver *carver, JP2_Params *into, uint64_t tiles) {
            into->*kField = carver->Take<T *>(tiles);
        },
        [](JP2_Carver *carver, JP2_Params *into, uint64_t tile, uint32_t n) {
            T *entries = carver->Take<T>(n);
            if (carver->cursor) (into->*kField)[tile] = entries;
        },
        [](JP2_Params *to, const JP2_Params &from) { to->*kField = from.*kField; },
        [](const JP2_Params &to, uint64_t dt, const JP2_Params &from, uint64_t st, uint32_t n) {
            std::memcpy((to.*kField)[dt], (from.*kField)[st], sizeof(T) * n);
        },
        [](const JP2_Params &p, uint64_t tile, uint32_t n) {
            for (uint32_t c = 0; c < n; ++c) SetEntry(&(p.*kField)[tile][c], kDefault);
        },
    };
}

constexpr TileArray kTileArrays[] = {
    PerTile<uint8_t, &JP2_Params::sop_eph, 0>(),
    PerTile<uint8_t, &JP2_Params::progression, JP2_PROG_LRCP>(),
    PerTile<uint32_t, &JP2_Params::layers, 1>(),
    PerComponent<JP2_PrecinctExponents, &JP2_Params::precinct_width_exp, kJP2_DefaultPrecinctExp>(),
    PerComponent<JP2_PrecinctExponents, &JP2_Params::precinct_height_exp,
                 kJP2_DefaultPrecinctExp>(),
    PerComponent<uint8_t, &JP2_Params::cblk_style, 0>(),
    PerComponent<uint8_t, &JP2_Params::cblk_width_exp, kJP2_DefaultCblkExp>(),
    PerComponent<uint8_t, &JP2_Params::cblk_height_exp, kJP2_DefaultCblkExp>(),
    PerComponent<uint8_t, &JP2_Params::levels, kJP2_DefaultLevels>(),
    PerComponent<uint32_t, &JP2_Params::reversible, 1>(),
    PerComponent<uint8_t, &JP2_Params::quant_style, 0>(),
    PerComponent<uint8_t, &JP2_Params::guard_bits, kJP2_GuardBitsUnset>(),
};

// Sizes (null cursor) or carves the tables of `tiles` tiles with n components each into the
// table fields of *into: every array's per-tile part first, then each tile's entries.
void CarveTileTables(JP2_Carver *carver, JP2_Params *into, uint64_t tiles, uint32_t n) {
    for (const TileArray &a : kTileArrays) a.take_tables(carver, into, tiles);
    for (uint64_t i = 0; i < tiles && !carver->overflow; ++i) {
        for (const TileArray &a : kTileArrays) {
            if (a.take_entries) a.take_entries(carver, into, i, n);
        }
    }
}

void AdoptTables(JP2_Params *to, const JP2_Params &from) {
    for (const TileArray &a : kTileArrays) a.adopt(to, from);
}

void CopyTile(const JP2_Params &to, uint64_t dt, const JP2_Params &from, uint64_t st, uint32_t n) {
    for (const TileArray &a : kTileArrays) a.copy(to, dt, from, st, n);
}

void SetTileDefaults(const JP2_Params &p, uint64_t tile, uint32_t n) {
    for (const TileArray &a : kTileArrays) a.set_default(p, tile, n);
}

// The single-tile tables inside the handle block, right after the record's head.
uint8_t *HandleTableArea(JP2_Params *p) {
    return reinterpret_cast<uint8_t *>(p) + JP2_Round16(sizeof(JP2_Params));
}

// Tiles along one direction of the grid: ceil((size - offset) / tile), at least 1.
uint64_t TilesAlong(uint32_t size, uint32_t offset, uint32_t tile) {
    if (tile == 0 || size <= offset) return 1;
    return JPM_Ceil_Div(uint64_t(size) - offset, tile);
}

}  // namespace

int32_t JP2_Params_Size(uint64_t *size, uint32_t n) {
    assert(size);
    if (!size) return 0;
    JP2_Carver carver{nullptr, JP2_Round16(sizeof(JP2_Params)), false};
    JP2_Params sizing{};
    CarveTileTables(&carver, &sizing, 1, n);
    carver.Take<uint32_t>(n);
    carver.Take<uint32_t>(n);
    carver.Take<uint32_t>(n);
    *size = carver.total;
    return 0;
}

int32_t JP2_Params_Init(JP2_Compressor *handle, uint8_t *address, uint64_t *used, uint32_t n) {
    assert(handle && address);
    if (used) *used = 0;
    if (!handle || !address) return 0;
    auto *p = reinterpret_cast<JP2_Params *>(address);
    JP2_Carver carver{HandleTableArea(p), JP2_Round16(sizeof(JP2_Params)), false};
    CarveTileTables(&carver, p, 1, n);
    p->component_width = carver.Take<uint32_t>(n);
    p->component_height = carver.Take<uint32_t>(n);
    p->component_signed = carver.Take<uint32_t>(n);
    SetTileDefaults(*p, 0, n);
    p->host_byte_order = JP2_Codec_HostByteOrder();
    p->input_byte_order = p->host_byte_order;
    p->color_space = JP2_COLOR_GREY;
    p->fallback_color = JP2_COLOR_GREY;
    p->lab_default = 1;
    handle->params = p;
    if (used) *used = carver.total;
    return 0;
}

int32_t JP2_Params_Retile(JP2_Compressor *handle) {
    if (!handle) return 0;
    JP2_Image *image = handle->image;
    JP2_Params *p = handle->params;
    uint64_t across =
        TilesAlong(image->Xsiz, image->XTOsiz, image->XTsiz ? image->XTsiz : image->Xsiz);
    uint64_t down =
        TilesAlong(image->Ysiz, image->YTOsiz, image->YTsiz ? image->YTsiz : image->Ysiz);
    if (across == image->tiles_across && down == image->tiles_down) return 0;
    uint64_t count = across * down;
    uint32_t n = image->Csiz;
    uint32_t old_count = image->tile_count;
    JP2_Params old{};
    AdoptTables(&old, *p);
    void *old_block = p->tile_tables_block;
    JP2_Params built{};
    if (count == 1) {
        JP2_Carver carver{HandleTableArea(p), 0, false};
        CarveTileTables(&carver, &built, 1, n);
        CopyTile(built, 0, old, 0, n);
        AdoptTables(p, built);
        p->tile_tables_block = nullptr;
    } else {
        JP2_Carver sizer{nullptr, 0, false};
        CarveTileTables(&sizer, &built, count, n);
        if (sizer.overflow) return JP2_ERR_NO_MEMORY;
        void *block = JP2_Compress_Alloc(handle, sizer.total);
        if (!block) return JP2_ERR_NO_MEMORY;
        std::memset(block, 0, sizer.total + kJP2_AllocSlack);
        JP2_Carver carver{JP2_Memory_Align16(block), 0, false};
        CarveTileTables(&carver, &built, count, n);
        // New tiles take the values of the old last tile.
        for (uint64_t i = 0; i < count; ++i) {
            CopyTile(built, i, old, std::min<uint64_t>(i, old_count - 1), n);
        }
        AdoptTables(p, built);
        p->tile_tables_block = block;
    }
    if (old_block) JP2_Compress_Free(handle, old_block);
    image->tiles_across = uint32_t(across);
    image->tiles_down = uint32_t(down);
    image->tile_count = uint32_t(count);
    return 0;
}

uint64_t JP2_Params_TileCount(const JP2_Image *image) {
    return TilesAlong(image->Xsiz, image->XTOsiz, image->XTsiz ? image->XTsiz : image->Xsiz) *
           TilesAlong(image->Ysiz, image->YTOsiz, image->YTsiz ? image->YTsiz : image->Ysiz);
}

int32_t JP2_Params_ReleaseTileTables(JP2_Compressor *handle) {
    if (!handle || !handle->params->tile_tables_block) return 0;
    int32_t rc = JP2_Compress_Free(handle, handle->params->tile_tables_block);
    handle->params->tile_tables_block = nullptr;
    return rc;
}

namespace {

constexpr uint32_t kMaxFactor = 255;

// One direction of the reference grid: finds the smallest factor i of the largest component
// for which every component has a factor k <= 255 such that one grid size X gives each
// component its size, ceil(X / k) - ceil(O / k) = w, narrowing the range of such X component
// by component. All arithmetic is 64-bit, so no product wraps; a grid size beyond 32 bits is
// refused. Returns the smallest suitable grid size, 0 without any component size, or -1.
int64_t DeriveDirection(const uint32_t *sizes, uint8_t *factors, uint32_t n, uint32_t offset) {
    uint32_t c = 0;
    for (uint32_t j = 0; j < n; ++j) c = std::max(c, sizes[j]);
    if (c == 0) return 0;
    const uint64_t o = offset;
    for (uint64_t i = 1; i <= kMaxFactor; ++i) {
        uint64_t hi = i * (c + JPM_Ceil_Div(o, i));
        uint64_t lo = hi - i + 1;
        bool fits = true;
        for (uint32_t j = 0; j < n && fits; ++j) {
            uint64_t w = sizes[j];
            if (w == 0) continue;
            // lo >= o + i * c - i + 1 > o, so the start is at least 1.
            uint64_t k = (w + lo + 1 - o) / (w + 2);
            uint64_t a = 0, b = 0;
            for (; k <= kMaxFactor; ++k) {
                b = k * (w + JPM_Ceil_Div(o, k));
                a = b - k + 1;
                if (b >= lo) break;
            }
            if (k > kMaxFactor) {
                fits = false;
                break;
            }
            hi = std::min(hi, b);
            lo = std::max(lo, a);
            fits = lo <= hi;
            factors[j] = uint8_t(k);
        }
        if (!fits) continue;
        return lo > UINT32_MAX ? -1 : int64_t(lo);
    }
    return -1;
}

// ceil(value * grid / old), kept within 32 bits.
uint32_t Rescale(uint32_t value, uint64_t grid, uint64_t old) {
    uint64_t v = (uint64_t(value) * grid + old - 1) / old;
    return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

// Derives one direction and stores it; the offsets and tile size follow a changed grid size.
int32_t DeriveAxis(const uint32_t *sizes, uint8_t *factors, uint32_t n, uint32_t *grid,
                   uint32_t *image_offset, uint32_t *tile_offset, uint32_t *tile_size) {
    int64_t derived = DeriveDirection(sizes, factors, n, *image_offset);
    if (derived < 0) {
        *grid = 0;
        return JP2_ERR_IMAGE_SIZE;
    }
    uint32_t old = *grid;
    uint32_t now = uint32_t(derived);
    if (old != 0 && now != 0 && old != now) {
        *image_offset = Rescale(*image_offset, now, old);
        *tile_offset = Rescale(*tile_offset, now, old);
        *tile_size = Rescale(*tile_size, now, old);
    }
    *grid = now;
    return 0;
}

}  // namespace

int32_t JP2_Params_DeriveSampling(JP2_Compressor *handle) {
    if (!handle) return 0;
    JP2_Image *im = handle->image;
    JP2_Params *p = handle->params;
    int32_t rx = DeriveAxis(p->component_width, im->XRsiz, im->Csiz, &im->Xsiz, &im->XOsiz,
                            &im->XTOsiz, &im->XTsiz);
    int32_t ry = DeriveAxis(p->component_height, im->YRsiz, im->Csiz, &im->Ysiz, &im->YOsiz,
                            &im->YTOsiz, &im->YTsiz);
    return rx != 0 ? rx : ry;
}

namespace {

constexpr int32_t kFirstColorCode = 2;

bool IsPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Position-driven progressions need sub-sampling factors that are powers of two.
int32_t CheckSamplingProgression(const JP2_Image *im, const JP2_Params *p) {
    bool positional = false;
    for (uint32_t t = 0; t < im->tile_count; ++t)
        positional |= p->progression[t] == JP2_PROG_RPCL || p->progression[t] == JP2_PROG_PCRL;
    if (!positional) return 0;
    for (uint32_t c = 0; c < im->Csiz; ++c) {
        if ((im->XRsiz[c] > 1 && !IsPowerOfTwo(im->XRsiz[c])) ||
            (im->YRsiz[c] > 1 && !IsPowerOfTwo(im->YRsiz[c])))
            return JP2_ERR_SAMPLING_PROGRESSION;
    }
    return 0;
}

// The component transform needs components 0 to 2 alike in sub-sampling, depth and
// signedness, and in every tile alike in the filter.
int32_t CheckTransformComponents(const JP2_Image *im, const JP2_Params *p) {
    for (uint32_t c = 1; c < 3; ++c) {
        if (im->XRsiz[c] != im->XRsiz[0] || im->YRsiz[c] != im->YRsiz[0] ||
            im->depth[c] != im->depth[0] || p->component_signed[c] != p->component_signed[0])
            return JP2_ERR_MCT_COMPONENTS;
    }
    for (uint32_t t = 0; t < im->tile_count; ++t) {
        const uint32_t *rev = p->reversible[t];
        if ((rev[1] != 0) != (rev[0] != 0) || (rev[2] != 0) != (rev[0] != 0))
            return JP2_ERR_MCT_FILTER;
        // The transform mixes samples that the float path scales by 2^(32 - g - d).
        const uint8_t guard = JP2_Params_GuardBits(p, t, 0);
        if (JP2_Params_GuardBits(p, t, 1) != guard || JP2_Params_GuardBits(p, t, 2) != guard)
            return JP2_ERR_MCT_FILTER;
    }
    return 0;
}

// Decides use_mct from the colour space (ISO/IEC 15444-1 Annex G needs three like
// components); a palette codes the indices of one component and never uses the transform.
int32_t DecideTransform(JP2_Compressor *handle, uint8_t *use_mct) {
    const JP2_Image *im = handle->image;
    const JP2_Params *p = handle->params;
    const bool palette = handle->palette != nullptr;
    const uint32_t n = im->Csiz;
    *use_mct = 0;
    // Codes 0 and 1 lie below every colour-space code: beyond what the codec takes, which is
    // another refusal than an unknown code.
    if (p->color_space >= 0 && p->color_space < kFirstColorCode) return JP2_ERR_LIMIT;
    switch (p->color_space) {
        case JP2_COLOR_GREY:
            return 0;
        case JP2_COLOR_SRGB: {
            if (palette) return 0;
            if (n < 3) return JP2_ERR_COMPONENT_COUNT;
            int32_t rc = CheckTransformComponents(im, p);
            *use_mct = rc == 0;
            return rc;
        }
        case JP2_COLOR_SYCC:
        case JP2_COLOR_LAB:
            return !palette && n < 3 ? JP2_ERR_COMPONENT_COUNT : 0;
        case JP2_COLOR_CMYK:
            return !palette && n < 4 ? JP2_ERR_COMPONENT_COUNT : 0;
        case JP2_COLOR_ICC: {
            if (palette) return 0;
            JP2_ICC_Header header{};
            int32_t restricted = 0, channels = 0;
            int32_t rc =
                JP2_ICC_CheckHeader(&header, p->icc_profile, p->icc_length, &restricted, &channels);
            if (rc != 0) return rc;
            if (n < uint32_t(channels)) return JP2_ERR_COMPONENT_COUNT;
            if (header.color_space != JP2_ICC_Signature("RGB ")) return 0;
            rc = CheckTransformComponents(im, p);
            *use_mct = rc == 0;
            return rc;
        }
        default:
            return JP2_ERR_COLOR_SPACE;
    }
}

// Irreversible samples are scaled by 2^(32 - g - d); a negative exponent gives steps that no
// decoder reproduces.
int32_t CheckFloatRange(const JP2_Image *im, const JP2_Params *p) {
    for (uint32_t t = 0; t < im->tile_count; ++t) {
        for (uint32_t c = 0; c < im->Csiz; ++c) {
            const int32_t depth = im->depth[c] < 0 ? -im->depth[c] : im->depth[c];
            if (p->reversible[t][c] == 0 && JP2_Params_GuardBits(p, t, c) + depth > 32)
                return JP2_ERR_BIT_DEPTH;
        }
    }
    return 0;
}

// Bytes of one input sample for the largest bit depth of the image.
uint32_t SampleBytes(const JP2_Image *im) {
    uint32_t d = 0;
    for (uint32_t c = 0; c < im->Csiz; ++c) {
        int32_t v = im->depth[c];
        d = std::max<uint32_t>(d, uint32_t(v < 0 ? -v : v));
    }
    return d <= 8 ? 1 : (d <= 16 ? 2 : 4);
}

// Sizes (null cursor) or carves the row buffers.
void CarveLines(JP2_Carver *carver, const JP2_Image *im, JP2_Params *p) {
    uint8_t *row = carver->Take<uint8_t>(uint64_t(im->XTsiz) * SampleBytes(im));
    int32_t *work = carver->Take<int32_t>(im->XTsiz);
    int32_t *mct[3] = {nullptr, nullptr, nullptr};
    if (p->use_mct)
        for (auto &line : mct) line = carver->Take<int32_t>(im->XTsiz);
    if (!carver->cursor) return;
    p->row_buffer = row;
    p->work_line = work;
    for (int i = 0; i < 3; ++i) p->mct_lines[i] = mct[i];
}

}  // namespace

uint8_t JP2_Params_GuardBits(const JP2_Params *p, uint32_t t, uint32_t c) {
    const uint8_t g = p->guard_bits[t][c];
    return g == kJP2_GuardBitsUnset ? kJP2_DefaultGuardBits : g;
}

int32_t JP2_Params_Validate(JP2_Compressor *handle, uint64_t *line_size) {
    assert(handle && line_size);
    if (line_size) *line_size = 0;
    if (!handle || !line_size) return 0;
    JP2_Image *im = handle->image;
    JP2_Params *p = handle->params;
    if (!handle->row_callback_record->callback) return JP2_ERR_NO_INPUT_CALLBACK;
    if (!handle->stream->write_callback) return JP2_ERR_NO_WRITE_CALLBACK;
    if (im->Xsiz == 0 || im->Ysiz == 0) return JP2_ERR_IMAGE_SIZE;
    if (im->XTsiz == 0) im->XTsiz = im->Xsiz;
    if (im->YTsiz == 0) im->YTsiz = im->Ysiz;
    for (uint32_t c = 0; c < im->Csiz; ++c) {
        if (p->component_width[c] == 0) return JP2_ERR_NO_WIDTH;
        if (p->component_height[c] == 0) return JP2_ERR_NO_HEIGHT;
        if (im->depth[c] == 0) return JP2_ERR_DEPTH;
    }
    if (im->XOsiz < im->XTOsiz || im->YOsiz < im->YTOsiz ||
        im->XOsiz >= uint64_t(im->XTOsiz) + im->XTsiz ||
        im->YOsiz >= uint64_t(im->YTOsiz) + im->YTsiz)
        return JP2_ERR_ORIGIN;
    // The tile index of SOT (Isot) is 16 bits.
    if (im->tile_count > kJP2_MaxTiles) return JP2_ERR_LIMIT;
    int32_t rc = CheckSamplingProgression(im, p);
    if (rc != 0) return rc;
    rc = DecideTransform(handle, &p->use_mct);
    if (rc != 0) return rc;
    rc = CheckFloatRange(im, p);
    if (rc != 0) return rc;
    JP2_Carver carver{nullptr, 0, false};
    CarveLines(&carver, im, p);
    if (carver.overflow) return JP2_ERR_NO_MEMORY;
    *line_size = carver.total;
    return 0;
}

int32_t JP2_Params_LayoutLines(JP2_Compressor *handle, uint8_t *address, uint64_t *used) {
    assert(handle && address);
    if (used) *used = 0;
    if (!handle || !address) return 0;
    JP2_Carver carver{address, 0, false};
    CarveLines(&carver, handle->image, handle->params);
    if (used) *used = carver.total;
    return 0;
}
