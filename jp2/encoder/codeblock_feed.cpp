// One walk serves the integer and the float coefficients: per band row, the band's current
// precinct row and each precinct band's current code-block row take the row; counters only
// move forward, and a row that no precinct row can take is an error instead of a loop.
#include "jp2/encoder/codeblock_feed.h"

#include <cmath>

#include "jp2/encoder/dwt53_forward.h"
#include "jp2/encoder/dwt97_forward.h"
#include "jp2/encoder/roi_mask.h"
#include "jp2/encoder/tier1_coder.h"
#include "jp2_codec.h"

namespace {

// Magnitudes of 32-bit coefficients have at most 32 bits.
constexpr int32_t kMaxMagnitudeBits = 32;

struct IntCoefficients {
    using T = int32_t;
    static T *&Cursor(JP2_CodeBlock *cblk) { return cblk->int_cursor; }
    static T *Samples(JP2_CodeBlock *cblk) { return cblk->int_samples; }
    // A coefficient's magnitude as it left the transform, before any region shift.
    static uint64_t Magnitude(T v) { return v < 0 ? uint64_t(-int64_t(v)) : uint64_t(v); }
    // Reversible coefficients are coded whole: every magnitude must fit the band's Mb planes.
    static bool Fits(uint64_t magnitudes, const JP2_Band *band) {
        if (band->Mb >= kMaxMagnitudeBits) return true;
        return band->Mb > 0 ? (magnitudes >> band->Mb) == 0 : magnitudes == 0;
    }
    // Inside a region the coefficient moves up by the region's shift.
    static T InRegion(T v, uint32_t shift, float) {
        return static_cast<T>(static_cast<uint32_t>(v) << shift);
    }
    static int32_t Code(JP2_Compressor *c, const JP2_Tile *tile, JP2_TileComponent *tc,
                        JP2_Band *band, uint32_t index, const uint8_t *zero_coding) {
        return JP2_Tier1_EncodeBlockInt(c, tile, tc, band, index, zero_coding);
    }
};

struct FloatCoefficients {
    using T = float;
    static T *&Cursor(JP2_CodeBlock *cblk) { return cblk->float_cursor; }
    static T *Samples(JP2_CodeBlock *cblk) { return cblk->float_samples; }
    // Quantised magnitudes beyond Mb are saturated by Tier-1, where the step is known.
    static uint64_t Magnitude(T) { return 0; }
    static bool Fits(uint64_t, const JP2_Band *) { return true; }
    // Inside a region the coefficient keeps its whole quantiser steps, moved up by the shift.
    static T InRegion(T v, uint32_t shift, float step) {
        const double steps = std::trunc(static_cast<double>(v) / static_cast<double>(step));
        return static_cast<float>(std::ldexp(steps * static_cast<double>(step), int(shift)));
    }
    static int32_t Code(JP2_Compressor *c, const JP2_Tile *tile, JP2_TileComponent *tc,
                        JP2_Band *band, uint32_t index, const uint8_t *zero_coding) {
        return JP2_Tier1_EncodeBlockFloat(c, tile, tc, band, index, zero_coding);
    }
};

// One band row on its way into the code-blocks: where its samples are and where they sit.
template <typename T>
struct BandRow {
    const T *src;                // sample of band column tbx0
    uint32_t step;               // integers between the row's samples
    uint64_t grid_x0;            // grid column of src[0]
    uint64_t grid_y;             // grid row, for the region test
    const JP2_RoiBandMask *roi;  // the band's region mask; null without regions
    uint32_t band_x0;            // tbx0 of the band in the resolution
    const JP2_Tile *tile;        // the tile being coded, for Tier-1
};

bool HasRows(const JP2_Band *band) {
    return uint64_t(band->cblks_across) * band->cblks_down != 0 && band->y1 > band->y0 &&
           band->x1 > band->x0;
}

// Samples already written into a code-block.
template <typename K>
uint64_t Filled(JP2_CodeBlock *cblk) {
    return uint64_t(K::Cursor(cblk) - K::Samples(cblk));
}

// Copies the code-block's part of the row; false when a coefficient needs more planes than the
// band has (nothing is coded then).
template <typename K>
bool CopyIntoBlock(JP2_TileComponent *tc, const JP2_Band *band, JP2_CodeBlock *cblk,
                   const BandRow<typename K::T> &row) {
    const uint32_t offset = cblk->x0 - row.band_x0;
    const typename K::T *in = row.src + uint64_t(offset) * row.step;
    typename K::T *out = K::Cursor(cblk);
    const bool roi = tc->roi_shift != 0 && row.roi && row.roi->count != 0;
    uint64_t magnitudes = 0;
    for (uint32_t k = 0; k < cblk->width; ++k, in += row.step) {
        typename K::T v = *in;
        magnitudes |= K::Magnitude(v);
        if (roi &&
            JP2_ROI_MaskContains(*row.roi, int64_t(row.grid_x0 + uint64_t(offset + k) * row.step),
                                 int64_t(row.grid_y)))
            v = K::InRegion(v, tc->roi_shift, band->step);
        out[k] = v;
    }
    K::Cursor(cblk) = out + cblk->width;
    return K::Fits(magnitudes, band);
}

// Copies the row into the current code-block row of one precinct band; codes the code-block row
// when it is full. *finished is set when the band's last code-block row was coded.
template <typename K>
int32_t FeedPrecinctBand(JP2_Compressor *compressor, JP2_TileComponent *tc, JP2_Band *band,
                         const BandRow<typename K::T> &row, const uint8_t *zero_coding,
                         bool *finished) {
    if (band->cblk_row_counter >= band->cblks_down) return JP2_ERR_INTERNAL;
    const uint64_t first = uint64_t(band->cblk_row_counter) * band->cblks_across;
    for (uint32_t k = 0; k < band->cblks_across; ++k) {
        JP2_CodeBlock *cblk = &band->cblks[first + k];
        if (!K::Samples(cblk) ||
            Filled<K>(cblk) + cblk->width > uint64_t(cblk->width) * cblk->height)
            return JP2_ERR_INTERNAL;
        if (!CopyIntoBlock<K>(tc, band, cblk, row)) return JP2_ERR_GUARD_BITS;
    }
    JP2_CodeBlock *last = &band->cblks[first + band->cblks_across - 1];
    if (Filled<K>(last) < uint64_t(last->width) * last->height) return 0;
    for (uint32_t k = 0; k < band->cblks_across; ++k) {
        const int32_t rc =
            K::Code(compressor, row.tile, tc, band, uint32_t(first + k), zero_coding);
        if (rc != 0) return rc;
    }
    if (++band->cblk_row_counter == band->cblks_down) *finished = true;
    return 0;
}

// One band row into band b of a resolution, through its current precinct row.
template <typename K>
int32_t FeedBandRow(JP2_Compressor *compressor, JP2_TileComponent *tc, JP2_Resolution *res,
                    uint32_t b, const BandRow<typename K::T> &row, const uint8_t *zero_coding) {
    uint32_t &v = res->band_row_counters[b];
    for (;;) {
        if (v >= res->precincts_down) return JP2_ERR_INTERNAL;
        bool any = false, finished = false;
        for (uint32_t k = 0; k < res->precincts_across; ++k) {
            JP2_Band *band = &res->precincts[uint64_t(v) * res->precincts_across + k].bands[b];
            if (!HasRows(band)) continue;
            any = true;
            const int32_t rc =
                FeedPrecinctBand<K>(compressor, tc, band, row, zero_coding, &finished);
            if (rc != 0) return rc;
        }
        if (finished && v + 1 < res->precincts_down) ++v;
        if (any) return 0;
        // No precinct of this row has samples of the band: the row belongs further down.
        if (v + 1 >= res->precincts_down) return JP2_ERR_INTERNAL;
        ++v;
    }
}

const uint8_t *ZeroCodingTable(const JP2_Image *image, uint32_t orientation) {
    if (orientation == kJP2_BandHL) return image->zero_coding_tables[1];
    if (orientation == kJP2_BandHH) return image->zero_coding_tables[2];
    return image->zero_coding_tables[0];
}

// The region mask of a band, in `storage`; null when the tile-component shifts nothing.
const JP2_RoiBandMask *BandMask(const JP2_Compressor *compressor, uint32_t component,
                                const JP2_TileComponent *tc, uint32_t r, uint32_t o,
                                JP2_RoiBandMask *storage) {
    if (tc->roi_shift == 0 || compressor->image->roi_count == 0) return nullptr;
    JP2_ROI_BandMask(compressor->image, component, tc, r, o, storage);
    return storage;
}

// Lines of interleaved coefficients (rows of the tile-component's width, the first at grid row
// ybase) into every band, the finest resolution first.
template <typename K>
int32_t ScatterLines(JP2_Compressor *compressor, const JP2_Tile *tile, uint32_t component,
                     const typename K::T *lines, uint32_t count, uint64_t ybase) {
    JP2_TileComponent *tc = &tile->components[component];
    const uint32_t L = tc->levels;
    const uint64_t y_end = ybase + count;
    JP2_RoiBandMask mask;
    for (uint32_t i = 0; i <= L; ++i) {
        const uint32_t r = L - i;
        JP2_Resolution *res = &tc->resolutions[r];
        if (JP2_Resolution_PrecinctCount(res) == 0 || !res->precincts) continue;
        const uint32_t d = i + 1;
        const uint64_t f = r == 0 ? uint64_t(1) << L : uint64_t(1) << d;
        const uint64_t half = r == 0 ? 0 : uint64_t(1) << (d - 1);
        for (uint32_t b = 0; b < res->band_count; ++b) {
            const uint32_t o = JP2_Tree_BandOrientation(r, b);
            const uint64_t cx = (o == kJP2_BandHL || o == kJP2_BandHH) ? half : 0;
            const uint64_t cy = (o == kJP2_BandLH || o == kJP2_BandHH) ? half : 0;
            const uint64_t x_first = JP2_DWT_FirstAligned(tc->tcx0, f, cx);
            if (x_first >= tc->tcx1) continue;
            BandRow<typename K::T> row{nullptr,
                                       uint32_t(f),
                                       x_first,
                                       0,
                                       BandMask(compressor, component, tc, r, o, &mask),
                                       res->band_x0[o],
                                       tile};
            const uint8_t *zc = ZeroCodingTable(compressor->image, o);
            for (uint64_t t = JP2_DWT_FirstAligned(ybase, f, cy); t < y_end; t += f) {
                row.src = lines + (t - ybase) * tc->width + (x_first - tc->tcx0);
                row.grid_y = t;
                const int32_t rc = FeedBandRow<K>(compressor, tc, res, b, row, zc);
                if (rc != 0) return rc;
            }
        }
    }
    return 0;
}

// y is the row on the reference grid; the region test takes the component's own row.
template <typename K>
int32_t FeedRow(JP2_Compressor *compressor, const typename K::T *src, uint32_t tile,
                uint32_t component, uint32_t y) {
    const JP2_Tile *t = &compressor->image->tiles[tile];
    JP2_TileComponent *tc = &t->components[component];
    JP2_Resolution *res = &tc->resolutions[0];
    if (JP2_Resolution_PrecinctCount(res) == 0 || !res->precincts) return 0;
    JP2_RoiBandMask mask;
    const uint32_t yr = compressor->image->YRsiz[component];
    const BandRow<typename K::T> row{src,
                                     1,
                                     tc->tcx0,
                                     y / yr,
                                     BandMask(compressor, component, tc, 0, kJP2_BandLL, &mask),
                                     res->band_x0[kJP2_BandLL],
                                     t};
    return FeedBandRow<K>(compressor, tc, res, 0, row, compressor->image->zero_coding_tables[0]);
}

}  // namespace

int32_t JP2_DWT_ScatterInt(JP2_Compressor *compressor, const int32_t *strip, uint32_t tile,
                           uint32_t component, uint32_t end, uint32_t first) {
    JP2_TileComponent *tc = &compressor->image->tiles[tile].components[component];
    const JP2_LineState53 *ls = tc->lines53;
    if (!ls || end <= first) return 0;
    const uint64_t ybase = ls->strips_done == 0 ? uint64_t(tc->tcy0)
                                                : uint64_t(tc->tcy0) - ls->phase +
                                                      uint64_t(ls->strips_done) * ls->strip_lines;
    return ScatterLines<IntCoefficients>(compressor, &compressor->image->tiles[tile], component,
                                         strip + uint64_t(first) * tc->width, end - first, ybase);
}

int32_t JP2_DWT_ScatterFloat(JP2_Compressor *compressor, const float *first_row, uint32_t tile,
                             uint32_t component, uint32_t strip_index, uint32_t rows,
                             uint32_t skip) {
    JP2_TileComponent *tc = &compressor->image->tiles[tile].components[component];
    const JP2_LineState97 *ls = tc->lines97;
    if (!ls || rows <= skip) return 0;
    const uint64_t ybase =
        uint64_t(tc->tcy0) - ls->phase + uint64_t(strip_index) * ls->strip_rows + skip;
    return ScatterLines<FloatCoefficients>(compressor, &compressor->image->tiles[tile], component,
                                           first_row, rows - skip, ybase);
}

int32_t JP2_Feed_RowToBlocksInt(JP2_Compressor *compressor, const int32_t *row, uint32_t tile,
                                uint32_t component, uint32_t y) {
    return FeedRow<IntCoefficients>(compressor, row, tile, component, y);
}

int32_t JP2_Feed_RowToBlocksFloat(JP2_Compressor *compressor, const float *row, uint32_t tile,
                                  uint32_t component, uint32_t y) {
    return FeedRow<FloatCoefficients>(compressor, row, tile, component, y);
}
