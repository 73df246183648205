/*
 * Computes the geometry of a JPEG 2000 image and builds its tree of tiles, components,
 * resolutions, precincts, bands and code-blocks in caller-supplied memory. The image head is sized
 * and set up first; once the image and tile sizes are filled in, the tree is walked with a null
 * address for its size and again with a block to lay it out. Both walks run the same code through
 * one carver, so they agree only while the image and the source's answers stay the same. The
 * rectangle functions go from parent to child, each reading what the level above has stored. The
 * source supplies the coding choices, and its optional hooks carve extra pieces between the tree's
 * own.
 */
#include "jp2/common/coding_tree.h"

#include <algorithm>
#include <cassert>

#include "jp2/common/codec_memory.h"
#include "jp2/common/t1_tables.h"
#include "jp2_codec.h"
#include "sdk/core/int_math.h"

namespace {

// Synthesis norms for levels 0..16 in the order 5/3 LL, HL, LH, HH, 9/7 LL, HL, LH, HH.
constexpr int kGivenLevels = 17;
constexpr float kGivenGains[kGivenLevels][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1.5f, 1.038328f, 1.038328f, 0.71875f, 1.965907f, 2.022573f, 2.022573f, 2.080872f},
    {2.75f, 1.592217f, 1.592217f, 0.921875f, 4.12241f, 3.993625f, 3.993625f, 3.868863f},
    {5.375f, 2.91966f, 2.91966f, 1.585937f, 8.416744f, 8.366735f, 8.366735f, 8.317023f},
    {10.6875f, 5.702783f, 5.702782f, 3.042969f, 16.935574f, 17.068232f, 17.068232f, 17.20193f},
    {21.34375f, 11.336713f, 11.336713f, 6.021484f, 33.924923f, 34.33345f, 34.33345f, 34.7469f},
    {42.671875f, 22.638924f, 22.638926f, 12.010742f, 67.87716f, 68.77039f, 68.7704f, 69.67539f},
    {85.33594f, 45.260586f, 45.26059f, 24.005371f, 135.76802f, 137.5933f, 137.5933f, 139.44313f},
    {170.66797f, 90.51255f, 90.51255f, 48.002686f, 271.5429f, 275.21298f, 275.21298f, 278.93265f},
    {341.33398f, 181.02077f, 181.02077f, 96.001335f, 543.08923f, 550.43915f, 550.43915f, 557.8885f},
    {682.667f, 362.0394f, 362.0394f, 192.00067f, 1086.1802f, 1100.8849f, 1100.8849f, 1115.7887f},
    {1365.3335f, 724.0777f, 724.0777f, 384.00034f, 2172.3613f, 2201.773f, 2201.773f, 2231.583f},
    {2730.6667f, 1448.1549f, 1448.1549f, 768.0002f, 4344.7227f, 4403.5474f, 4403.548f, 4463.169f},
    {5461.3335f, 2896.3096f, 2896.3093f, 1536.0001f, 8689.445f, 8807.096f, 8807.096f, 8926.339f},
    {10922.667f, 5792.6187f, 5792.619f, 3072, 17378.889f, 17614.19f, 17614.19f, 17852.676f},
    {21845.332f, 11585.238f, 11585.237f, 6144, 34757.777f, 35228.38f, 35228.38f, 35705.355f},
    {43690.668f, 23170.475f, 23170.477f, 12288, 69515.555f, 70456.76f, 70456.76f, 71410.7f},
};

// Levels above 16 never occur in an encoded tree; their norms continue by the factor of 2 per
// level that the given values approach.
constexpr JP2_SynthesisGains MakeGains() {
    // Each extrapolated entry reads the one for level n - 1, so the levels must be filled in
    // ascending order. Level 17 of the 5/3 LL column, for example, becomes 43690.668 * 2 =
    // 87381.336. The index k splits into filter (k / 4) and band orientation (k % 4).
    JP2_SynthesisGains g{};
    for (int n = 0; n < kJP2_GainLevels; ++n) {
        for (int k = 0; k < 8; ++k) {
            float v = n < kGivenLevels ? kGivenGains[n][k] : g.table[k / 4][k % 4][n - 1] * 2.0f;
            g.table[k / 4][k % 4][n] = v;
        }
    }
    return g;
}

// ceil(a / 2^k) for a signed a > -2^k.
constexpr int64_t CeilShiftSigned(int64_t a, uint32_t k) {
    // Division truncates toward zero, which is already the ceiling for a negative a, so only the
    // other branch adds d - 1. With k = 2, a = 5 gives 8 / 4 = 2 and a = -3 gives 0.
    int64_t d = int64_t(1) << k;
    return a >= 0 ? (a + d - 1) / d : -((-a) / d);
}
// Geometry that runs past the last representable grid position is clipped by the rectangles it
// is compared with; keep it at the top of the 32-bit range instead of wrapping.
constexpr uint32_t Clamp32(uint64_t v) {
    return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}
constexpr uint32_t ClampTo(uint32_t v, uint32_t lo, uint32_t hi) {
    return std::min(std::max(v, lo), hi);
}

// One walk over the tree, sizing (null cursor) or laying out. Records of a sizing walk are
// built on the stack, so that both walks compute the same geometry.
struct Walk {
    JP2_Image *image;
    const JP2_TreeSource *source;
    JP2_Carver *carver;

    bool Laying() const { return carver->cursor != nullptr; }
    template <typename T>
    T *Take(uint64_t count, bool *ok) {
        // The flag is only ever cleared here, so several pieces can share one flag and be checked
        // once after the last of them.
        T *p = carver->Take<T>(count);
        if (carver->overflow) *ok = false;
        return p;
    }

    int32_t Tile(uint32_t t, JP2_Tile *tile);
    int32_t Component(uint32_t t, const JP2_Tile *tile, uint32_t c, JP2_TileComponent *tc);
    int32_t Level(uint32_t t, const JP2_Tile *tile, uint32_t c, JP2_TileComponent *tc, uint32_t r,
                  JP2_Resolution *res);
    int32_t Precinct(const JP2_Tile *tile, uint32_t c, const JP2_TileComponent *tc,
                     JP2_Resolution *res, uint32_t r, JP2_Precinct *precinct);
    // A hook's result, or JP2_ERR_NO_MEMORY when its pieces passed the carver's bound.
    int32_t Hooked(int32_t rc) const {
        if (rc != 0) return rc;
        return carver->overflow ? JP2_ERR_NO_MEMORY : 0;
    }
};

// Carves the layer budgets and the component array, then descends into each component. Since
// children are carved after their parent's array, sibling records lie side by side and can be
// indexed. A laid-out record gets only the fields assigned during the walk and otherwise keeps
// what the block held, while a sizing walk's local records start zeroed.
int32_t Walk::Tile(uint32_t t, JP2_Tile *tile) {
    // The source has to set the layer count here, because the next pieces are sized by it.
    source->tile(source->context, t, tile);
    JP2_Tree_TileRect(image, t, tile);
    bool ok = true;
    uint32_t *budgets = Take<uint32_t>(tile->layers, &ok);
    JP2_TileComponent *tcs = Take<JP2_TileComponent>(image->Csiz, &ok);
    if (!ok) return JP2_ERR_NO_MEMORY;
    if (Laying()) {
        tile->layer_budgets = budgets;
        tile->components = tcs;
    }
    for (uint32_t c = 0; c < image->Csiz; ++c) {
        JP2_TileComponent local{};
        int32_t rc = Component(t, tile, c, Laying() ? &tcs[c] : &local);
        if (rc != 0) return rc;
    }
    return 0;
}

int32_t Walk::Component(uint32_t t, const JP2_Tile *tile, uint32_t c, JP2_TileComponent *tc) {
    source->tile_component(source->context, t, c, tc);
    // Bounding the levels before anything is carved keeps the later shifts and the gain lookup in
    // range.
    if (tc->levels > kJP2_GainLevels - 1) return JP2_ERR_LIMIT;
    JP2_Tree_TileComponentRect(image, tile, c, tc);
    bool ok = true;
    // There is one resolution more than there are decomposition levels: 5 levels give resolutions
    // 0 to 5.
    JP2_Resolution *levels = Take<JP2_Resolution>(uint64_t(tc->levels) + 1, &ok);
    if (!ok) return JP2_ERR_NO_MEMORY;
    if (Laying()) tc->resolutions = levels;
    for (uint32_t r = 0; r <= tc->levels; ++r) {
        JP2_Resolution local{};
        int32_t rc = Level(t, tile, c, tc, r, Laying() ? &levels[r] : &local);
        if (rc != 0) return rc;
    }
    return 0;
}

// Fills one resolution and carves, in this order, its band counters, its precinct array, the
// source's own pieces, the contents of each precinct and finally the source's closing pieces.
// Changing the order for one kind of walk only would break the match between size and layout.
int32_t Walk::Level(uint32_t t, const JP2_Tile *tile, uint32_t c, JP2_TileComponent *tc, uint32_t r,
                    JP2_Resolution *res) {
    uint32_t ppx = 0, ppy = 0;
    source->precinct_exponents(source->context, t, c, r, &ppx, &ppy);
    // Precinct exponents are 4-bit values in the codestream. Above resolution 0 a precinct is
    // halved in each band, so an exponent of 0 would leave less than one sample there.
    if (ppx > 15 || ppy > 15 || (r > 0 && (ppx == 0 || ppy == 0))) return JP2_ERR_PRECINCT_SIZE;
    JP2_Tree_ResolutionRect(tc, r, ppx, ppy, res);
    bool ok = true;
    uint32_t *counters = Take<uint32_t>(res->band_count, &ok);
    // The product is taken in 64 bits so that a huge grid reaches the carver's bound instead of
    // wrapping: 65536 by 65536 precincts would be 0 in 32 bits.
    uint64_t count = uint64_t(res->precincts_across) * res->precincts_down;
    JP2_Precinct *precincts = Take<JP2_Precinct>(count, &ok);
    if (!ok) return JP2_ERR_NO_MEMORY;
    if (Laying()) {
        res->band_row_counters = counters;
        res->precincts = precincts;
    }
    // In a sizing walk the hook receives a local resolution whose geometry is set but whose
    // precinct pointer is still null, so it must work out its sizes without following that
    // pointer.
    if (source->resolution_pieces) {
        int32_t rc = Hooked(source->resolution_pieces(source->context, carver, tile, tc, r, res));
        if (rc != 0) return rc;
    }
    for (uint64_t i = 0; i < count; ++i) {
        JP2_Precinct local{};
        JP2_Precinct *precinct = Laying() ? &precincts[i] : &local;
        JP2_Tree_PrecinctRect(res, uint32_t(i), precinct);
        int32_t rc = Precinct(tile, c, tc, res, r, precinct);
        if (rc != 0) return rc;
    }
    // This hook runs after the last precinct is done, so its pieces come behind everything carved
    // for this resolution.
    if (source->resolution_end)
        return Hooked(source->resolution_end(source->context, carver, tile, tc, r, res));
    return 0;
}

// Carves the per-layer header tables and the bands of one precinct, then the code-blocks of each
// band. A precinct marked empty is not skipped; it gets its tables and band records like the
// others, which keeps indexing uniform.
int32_t Walk::Precinct(const JP2_Tile *tile, uint32_t c, const JP2_TileComponent *tc,
                       JP2_Resolution *res, uint32_t r, JP2_Precinct *precinct) {
    bool ok = true;
    uint8_t **buffers = Take<uint8_t *>(tile->layers, &ok);
    uint32_t *lengths = Take<uint32_t>(tile->layers, &ok);
    JP2_Band *bands = Take<JP2_Band>(res->band_count, &ok);
    if (!ok) return JP2_ERR_NO_MEMORY;
    if (Laying()) {
        precinct->layer_header_buffers = buffers;
        precinct->layer_header_lengths = lengths;
        precinct->bands = bands;
    }
    uint32_t nb = JP2_Tree_BandLevel(tc->levels, r);
    for (uint32_t b = 0; b < res->band_count; ++b) {
        JP2_Band local{};
        JP2_Band *band = Laying() ? &bands[b] : &local;
        uint32_t o = JP2_Tree_BandOrientation(r, b);
        JP2_Tree_BandRect(res, r, precinct, o, band);
        // Without block_records the band still has its code-block grid and counts, but no records
        // are carved and cblks is null.
        const uint64_t n = source->block_records ? JP2_Band_CodeBlockCount(band) : 0;
        // A request for zero records would return the current cursor in a laying walk, so it is
        // avoided to keep cblks null for a band without blocks.
        JP2_CodeBlock *cblks = n > 0 ? Take<JP2_CodeBlock>(n, &ok) : nullptr;
        if (!ok) return JP2_ERR_NO_MEMORY;
        // Gains and code-block rectangles do not influence any size, so the sizing walk leaves
        // them out.
        if (Laying()) {
            JP2_Tree_SetBandGains(band, o, nb, tc->reversible != 0, tile->use_mct != 0, c);
            band->cblks = cblks;
            for (uint64_t k = 0; k < n; ++k)
                JP2_Tree_CodeBlockRect(res, band, uint32_t(k), &cblks[k]);
        }
        // A sizing walk passes a band with geometry but without gains or code-blocks. What the
        // hook carves may therefore depend on the geometry but not on those, or the second walk
        // would need a different amount of memory.
        if (source->band_pieces) {
            int32_t rc = Hooked(source->band_pieces(source->context, carver, tile, tc, band));
            if (rc != 0) return rc;
        }
    }
    if (source->precinct_pieces)
        return Hooked(source->precinct_pieces(source->context, carver, tile, tc, res, precinct));
    return 0;
}

}  // namespace

const JP2_SynthesisGains kJP2_SynthesisGains = MakeGains();

// Counts the image head, the two coding tables and three arrays of n bytes, each rounded on its
// own: n = 3 adds 3 * 16 = 48 bytes. The sum must match the steps JP2_Image_Init takes through the
// block; the tile tree is not part of it.
int32_t JP2_Image_Size(uint64_t *size, uint32_t n) {
    assert(size);
    if (!size) return 0;
    *size = JP2_Round16(sizeof(JP2_Image)) + JP2_Round16(sizeof(JP2_ZeroCodingTables)) +
            JP2_Round16(sizeof(JP2_SignContextTable)) + 3 * JP2_Round16(n);
    return 0;
}

// Splits a block of at least JP2_Image_Size bytes into the head and its arrays and sets defaults.
// Each step is a multiple of 16, so the pieces are 16-aligned only if address is. The table
// pointers are set but the tables are not filled, and fields not assigned here keep what the block
// held.
int32_t JP2_Image_Init(uint8_t *address, uint64_t *used, uint32_t n, JP2_Image **image) {
    assert(address && image);
    // Clearing the outputs first means that a call that returns early leaves a null image and a
    // used size of 0.
    if (image) *image = nullptr;
    if (used) *used = 0;
    if (!address || !image) return 0;
    uint8_t *p = address;
    JP2_Image *img = reinterpret_cast<JP2_Image *>(p);
    p += JP2_Round16(sizeof(JP2_Image));
    auto *zc = reinterpret_cast<JP2_ZeroCodingTables *>(p);
    img->zero_coding_tables[0] = zc->ll_lh;
    img->zero_coding_tables[1] = zc->hl;
    img->zero_coding_tables[2] = zc->hh;
    p += JP2_Round16(sizeof(JP2_ZeroCodingTables));
    img->sign_context_table = reinterpret_cast<JP2_SignContextTable *>(p)->entry;
    p += JP2_Round16(sizeof(JP2_SignContextTable));
    img->depth = reinterpret_cast<int8_t *>(p);
    p += JP2_Round16(n);
    img->XRsiz = p;
    p += JP2_Round16(n);
    img->YRsiz = p;
    p += JP2_Round16(n);
    // A subsampling of 1 in both directions puts a component on the full reference grid until the
    // caller changes it.
    for (uint32_t c = 0; c < n; ++c) img->XRsiz[c] = img->YRsiz[c] = 1;
    // The component count is stored in 16 bits, so n has to fit that width.
    img->Csiz = uint16_t(n);
    img->tiles_across = img->tiles_down = img->tile_count = 1;
    img->roi_enhance = 10;
    img->file_format = JP2_FORMAT_JP2;
    if (used) *used = uint64_t(p - address);
    *image = img;
    return 0;
}

// With a null address this only reports the bytes needed in used; with a block of that size it
// builds the tree and reports the same number. The block should start on a 16-byte boundary, since
// the carver advances in multiples of 16 from there. On an error used stays 0.
int32_t JP2_Tree_Walk(JP2_Image *image, const JP2_TreeSource *source, uint8_t *address,
                      uint64_t *used) {
    assert(image && source && used);
    if (used) *used = 0;
    if (!image || !source || !used) return 0;
    JP2_Carver carver{address, 0, false, 0};
    Walk walk{image, source, &carver};
    bool ok = true;
    JP2_Tile *tiles = walk.Take<JP2_Tile>(image->tile_count, &ok);
    if (!ok) return JP2_ERR_NO_MEMORY;
    // The pointer is stored before the tiles are filled, so after a failed laying walk it refers
    // to a partly built tree.
    if (address) image->tiles = tiles;
    for (uint32_t t = 0; t < image->tile_count; ++t) {
        JP2_Tile local{};
        int32_t rc = walk.Tile(t, address ? &tiles[t] : &local);
        if (rc != 0) return rc;
    }
    *used = carver.total;
    return 0;
}

// Runs the walk for a single component with the caller's carver, whose cursor decides between
// sizing and laying out and whose total goes on growing. The tile must already have its rectangle
// and layer count, and c must be a component of the image. Unlike JP2_Tree_Walk, null arguments
// are reported as an error.
int32_t JP2_Tree_WalkComponent(JP2_Image *image, const JP2_TreeSource *source, uint32_t t,
                               const JP2_Tile *tile, uint32_t c, JP2_TileComponent *tc,
                               JP2_Carver *carver) {
    if (!image || !source || !tile || !tc || !carver) return JP2_ERR_INTERNAL;
    Walk walk{image, source, carver};
    return walk.Component(t, tile, c, tc);
}

// Tiles are numbered row by row, and each grid cell is cut to the image area. With no offsets,
// Xsiz = 1000 and XTsiz = 512, tile 1 covers 512 to 1000 rather than 1024. The sums are 64-bit, so
// the end of the last cell cannot wrap before it is cut.
void JP2_Tree_TileRect(const JP2_Image *image, uint32_t t, JP2_Tile *tile) {
    uint32_t across = std::max<uint32_t>(image->tiles_across, 1);
    uint64_t p = t % across, q = t / across;
    // A tile size of 0 makes the cell as large as the image extent, which amounts to a single
    // tile.
    uint64_t w = image->XTsiz ? image->XTsiz : image->Xsiz;
    uint64_t h = image->YTsiz ? image->YTsiz : image->Ysiz;
    tile->tx0 = Clamp32(std::max<uint64_t>(image->XTOsiz + p * w, image->XOsiz));
    tile->ty0 = Clamp32(std::max<uint64_t>(image->YTOsiz + q * h, image->YOsiz));
    tile->tx1 = Clamp32(std::min<uint64_t>(image->XTOsiz + (p + 1) * w, image->Xsiz));
    tile->ty1 = Clamp32(std::min<uint64_t>(image->YTOsiz + (q + 1) * h, image->Ysiz));
}

// Both edges are rounded up, so neighbouring tiles meet without gap or overlap. Tile columns 512
// to 1000 with a subsampling of 3 become 171 to 334, a width of 163.
void JP2_Tree_TileComponentRect(const JP2_Image *image, const JP2_Tile *tile, uint32_t c,
                                JP2_TileComponent *tc) {
    uint32_t dx = std::max<uint32_t>(image->XRsiz[c], 1);
    uint32_t dy = std::max<uint32_t>(image->YRsiz[c], 1);
    tc->tcx0 = uint32_t(JPM_Ceil_Div(tile->tx0, dx));
    tc->tcy0 = uint32_t(JPM_Ceil_Div(tile->ty0, dy));
    tc->tcx1 = uint32_t(JPM_Ceil_Div(tile->tx1, dx));
    tc->tcy1 = uint32_t(JPM_Ceil_Div(tile->ty1, dy));
    // Subsampling can leave a narrow tile without samples: columns 1 to 2 at a step of 2 give 1 to
    // 1, hence width 0.
    tc->width = tc->tcx1 > tc->tcx0 ? tc->tcx1 - tc->tcx0 : 0;
    tc->height = tc->tcy1 > tc->tcy0 ? tc->tcy1 - tc->tcy0 : 0;
}

// ISO/IEC 15444-1 B.5 (resolution), B.6 (precinct counts) and B.15 (band rectangles).
void JP2_Tree_ResolutionRect(const JP2_TileComponent *tc, uint32_t r, uint32_t ppx, uint32_t ppy,
                             JP2_Resolution *res) {
    // Needs r <= levels, since the subtraction is unsigned. With 5 levels, resolution 3 is reduced
    // by 2^2, so an edge at 1000 moves to 250.
    uint32_t shift = tc->levels - r;
    res->trx0 = uint32_t(JPM_Ceil_Div_Pow2(tc->tcx0, shift));
    res->try0 = uint32_t(JPM_Ceil_Div_Pow2(tc->tcy0, shift));
    res->trx1 = uint32_t(JPM_Ceil_Div_Pow2(tc->tcx1, shift));
    res->try1 = uint32_t(JPM_Ceil_Div_Pow2(tc->tcy1, shift));
    res->PPx = ppx;
    res->PPy = ppy;
    // Precincts lie on a grid anchored at 0, not at the resolution's own corner. For trx0 = 200,
    // trx1 = 300 and ppx = 7 the count is 3 - 1 = 2.
    res->precincts_across = uint32_t(JPM_Ceil_Div_Pow2(res->trx1, ppx) - (res->trx0 >> ppx));
    res->precincts_down = uint32_t(JPM_Ceil_Div_Pow2(res->try1, ppy) - (res->try0 >> ppy));
    // Above resolution 0 a precinct cell maps to half its size in each band.
    uint32_t cell_x = r == 0 ? ppx : (ppx > 0 ? ppx - 1 : 0);
    uint32_t cell_y = r == 0 ? ppy : (ppy > 0 ? ppy - 1 : 0);
    // A code-block may not be larger than the precinct's share of a band. With xcb = 6 and PPx = 6
    // above resolution 0, the cell exponent is 5 and blocks are 32 wide.
    res->xcb_eff = std::min<uint32_t>(tc->xcb, cell_x);
    res->ycb_eff = std::min<uint32_t>(tc->ycb, cell_y);
    res->band_count = r == 0 ? 1 : 3;
    uint32_t nb = JP2_Tree_BandLevel(tc->levels, r);
    int64_t half = nb > 0 ? int64_t(1) << (nb - 1) : 0;
    for (uint32_t b = 0; b < res->band_count; ++b) {
        uint32_t o = JP2_Tree_BandOrientation(r, b);
        // Bit 0 of the orientation marks the horizontally high-pass bands and bit 1 the vertically
        // high-pass ones; these start half a step later. For columns 0 to 5 and nb = 1, the low
        // band gets 3 columns and the high band ceil((5 - 1) / 2) = 2. At column 0 the difference
        // is negative, hence the signed arithmetic.
        int64_t xo = (o & 1) ? half : 0;
        int64_t yo = (o & 2) ? half : 0;
        res->band_x0[o] = uint32_t(CeilShiftSigned(int64_t(tc->tcx0) - xo, nb));
        res->band_y0[o] = uint32_t(CeilShiftSigned(int64_t(tc->tcy0) - yo, nb));
        res->band_x1[o] = uint32_t(CeilShiftSigned(int64_t(tc->tcx1) - xo, nb));
        res->band_y1[o] = uint32_t(CeilShiftSigned(int64_t(tc->tcy1) - yo, nb));
    }
}

// Gives the whole grid cell, numbered row by row and not cut to the resolution; JP2_Tree_BandRect
// does the cutting. With trx0 = 200 and PPx = 7, index 0 covers 128 to 256.
void JP2_Tree_PrecinctRect(const JP2_Resolution *res, uint32_t index, JP2_Precinct *precinct) {
    uint32_t across = std::max<uint32_t>(res->precincts_across, 1);
    uint64_t i = index % across, j = index / across;
    uint64_t px0 = ((uint64_t(res->trx0) >> res->PPx) + i) << res->PPx;
    uint64_t py0 = ((uint64_t(res->try0) >> res->PPy) + j) << res->PPy;
    uint64_t px1 = px0 + (uint64_t(1) << res->PPx);
    uint64_t py1 = py0 + (uint64_t(1) << res->PPy);
    precinct->px0 = Clamp32(px0);
    precinct->py0 = Clamp32(py0);
    precinct->px1 = Clamp32(px1);
    precinct->py1 = Clamp32(py1);
    // The comparison uses the 64-bit edges, and the cell must overlap the resolution in both
    // directions to count as non-empty.
    bool meets = std::max<uint64_t>(px0, res->trx0) < std::min<uint64_t>(px1, res->trx1) &&
                 std::max<uint64_t>(py0, res->try0) < std::min<uint64_t>(py1, res->try1);
    precinct->empty = meets ? 0 : 1;
}

void JP2_Tree_BandRect(const JP2_Resolution *res, uint32_t r, const JP2_Precinct *precinct,
                       uint32_t o, JP2_Band *band) {
    uint32_t s = r == 0 ? 0 : 1;
    // Above resolution 0 the cell end is a multiple of 2, so UINT32_MAX only stands for a
    // clamped 2^32, whose half is 2^31.
    band->bx0 = precinct->px0 >> s;
    band->by0 = precinct->py0 >> s;
    band->bx1 = uint32_t((uint64_t(precinct->px1) + (precinct->px1 == UINT32_MAX)) >> s);
    band->by1 = uint32_t((uint64_t(precinct->py1) + (precinct->py1 == UINT32_MAX)) >> s);
    // Clamping both ends makes a cell that misses the band collapse: 0 to 64 against a band of 100
    // to 200 gives 100 to 100.
    band->x0 = ClampTo(band->bx0, res->band_x0[o], res->band_x1[o]);
    band->x1 = ClampTo(band->bx1, res->band_x0[o], res->band_x1[o]);
    band->y0 = ClampTo(band->by0, res->band_y0[o], res->band_y1[o]);
    band->y1 = ClampTo(band->by1, res->band_y0[o], res->band_y1[o]);
    // Zeroed before the early return, so that an empty band has a defined grid with no code-blocks
    // even in memory that was not cleared.
    band->grid_x0 = band->grid_y0 = band->grid_x1 = band->grid_y1 = 0;
    band->cblks_across = band->cblks_down = 0;
    if (band->x0 >= band->x1 || band->y0 >= band->y1) return;
    uint32_t kx = res->xcb_eff, ky = res->ycb_eff;
    // The code-block grid is also anchored at 0, so the band is widened outward to whole blocks. A
    // band from 100 to 200 with kx = 6 gets a grid from 64 to 256, which is 3 blocks across.
    uint64_t gx1 = JPM_Ceil_Div_Pow2(band->x1, kx) << kx;
    uint64_t gy1 = JPM_Ceil_Div_Pow2(band->y1, ky) << ky;
    band->grid_x0 = (band->x0 >> kx) << kx;
    band->grid_y0 = (band->y0 >> ky) << ky;
    // Counted from the 64-bit end before it is clamped; a grid ending at 2^32 would otherwise lose
    // its last block.
    band->cblks_across = uint32_t((gx1 - band->grid_x0) >> kx);
    band->cblks_down = uint32_t((gy1 - band->grid_y0) >> ky);
    band->grid_x1 = Clamp32(gx1);
    band->grid_y1 = Clamp32(gy1);
}

// Keeps both the full grid cell and the part inside the band. In a band from 100 to 200 on 64-wide
// blocks, the three blocks are 28, 64 and 8 samples wide.
void JP2_Tree_CodeBlockRect(const JP2_Resolution *res, const JP2_Band *band, uint32_t index,
                            JP2_CodeBlock *cblk) {
    uint32_t across = std::max<uint32_t>(band->cblks_across, 1);
    uint64_t n = index % across, m = index / across;
    uint64_t cbx0 = band->grid_x0 + (n << res->xcb_eff);
    uint64_t cby0 = band->grid_y0 + (m << res->ycb_eff);
    uint64_t cbx1 = cbx0 + (uint64_t(1) << res->xcb_eff);
    uint64_t cby1 = cby0 + (uint64_t(1) << res->ycb_eff);
    cblk->cbx0 = Clamp32(cbx0);
    cblk->cby0 = Clamp32(cby0);
    cblk->cbx1 = Clamp32(cbx1);
    cblk->cby1 = Clamp32(cby1);
    cblk->x0 = uint32_t(std::max<uint64_t>(cbx0, band->x0));
    cblk->y0 = uint32_t(std::max<uint64_t>(cby0, band->y0));
    cblk->x1 = uint32_t(std::min<uint64_t>(cbx1, band->x1));
    cblk->y1 = uint32_t(std::min<uint64_t>(cby1, band->y1));
    cblk->width = cblk->x1 > cblk->x0 ? cblk->x1 - cblk->x0 : 0;
    cblk->height = cblk->y1 > cblk->y0 ? cblk->y1 - cblk->y0 : 0;
    // JPEG 2000 starts each block's Lblock at 3, and packet headers raise it when a segment length
    // needs more bits.
    cblk->lblock = 3;
}

// The filter decides which fields are written. The 5/3 path folds the component weight into
// synthesis_gain and sets reversible_gain; the 9/7 path keeps synthesis_gain unweighted and puts
// the weighted value in weighted_gain. The field of the other path is left untouched, so readers
// must choose by filter.
void JP2_Tree_SetBandGains(JP2_Band *band, uint32_t o, uint32_t nb, bool reversible, bool use_mct,
                           uint32_t c) {
    nb = std::min<uint32_t>(nb, kJP2_GainLevels - 1);
    float norm = kJP2_SynthesisGains.table[reversible ? 0 : 1][o][nb];
    // The component transform mixes only the first three components, so later ones keep their
    // plain norm.
    bool weighted = use_mct && c < 3;
    if (reversible) {
        band->synthesis_gain = norm * (weighted ? kJP2_RctWeights[c] : 1.0f);
        // These are 2 to the power of the band's nominal gain: one doubling for each high-pass
        // direction.
        band->reversible_gain = o == kJP2_BandLL ? 1.0f : (o == kJP2_BandHH ? 4.0f : 2.0f);
    } else {
        band->synthesis_gain = norm;
        band->weighted_gain = norm * (weighted ? kJP2_IctWeights[c] : 1.0f);
    }
}

// Checks every index and pointer on the way down before using it and returns false, with ref
// untouched, at the first that does not fit. The layer is only checked against the tile's count
// and not stored in ref, which must not be null.
bool JP2_Tree_LocatePrecinct(JP2_Image *image, uint32_t t, uint32_t c, uint32_t r, uint32_t p,
                             uint32_t layer, JP2_PrecinctRef *ref) {
    JP2_Tile *tile = JP2_Image_Tile(image, t);
    if (!tile || c >= image->Csiz || !tile->components || layer >= tile->layers) return false;
    JP2_TileComponent *tc = &tile->components[c];
    if (!tc->resolutions || r > tc->levels) return false;
    JP2_Resolution *res = &tc->resolutions[r];
    if (!res->precincts || uint64_t(p) >= JP2_Resolution_PrecinctCount(res)) return false;
    *ref = {tile, tc, res, &res->precincts[p]};
    return true;
}
