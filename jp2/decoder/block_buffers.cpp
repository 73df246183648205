#include "jp2/decoder/block_buffers.h"

#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "jp2/common/dwt_levels.h"
#include "jp2/decoder/packet_header_decoder.h"
#include "jp2/decoder/reduce_setup.h"
#include "jp2/decoder/tier1_decoder.h"

namespace {

constexpr uint32_t kStripeRows = 4;
// Zero-coding tables by orientation: LL and LH share one, HL and HH have their own.
constexpr uint32_t kZeroCodingLLLH = 0, kZeroCodingHL = 1, kZeroCodingHH = 2;

uint32_t RoundUp4(uint32_t h) {
    return (h + kStripeRows - 1) / kStripeRows * kStripeRows;
}

bool Laid(const JP2_TileComponent *tc) {
    return tc->resolutions != nullptr;
}

// Where code-block column (or row) i of a band part lies, clipped to the part: its first sample
// and its size. The records exist only for included code-blocks, so the geometry is the band's.
struct Extent {
    uint64_t start, size;
};
Extent CellExtent(uint64_t grid, uint32_t exponent, uint64_t i, uint64_t lo, uint64_t hi) {
    const uint64_t a = grid + (i << exponent), b = a + (uint64_t(1) << exponent);
    const uint64_t start = a > lo ? a : lo, end = b < hi ? b : hi;
    return {start, end > start ? end - start : 0};
}
Extent ColumnExtent(const JP2_Resolution *res, const JP2_Band *band, uint64_t i) {
    return CellExtent(band->grid_x0, res->xcb_eff, i, band->x0, band->x1);
}
Extent RowExtent(const JP2_Resolution *res, const JP2_Band *band, uint64_t i) {
    return CellExtent(band->grid_y0, res->ycb_eff, i, band->y0, band->y1);
}

// The largest code-block of a band part across (or down): the first, second or last column,
// since those between are whole cells.
template <typename ExtentOf>
uint64_t Largest(const JP2_Resolution *res, const JP2_Band *band, uint64_t count, ExtentOf of) {
    uint64_t most = 0;
    for (const uint64_t i : {uint64_t(0), uint64_t(1), count - 1}) {
        if (i >= count) continue;
        const uint64_t size = of(res, band, i).size;
        if (size > most) most = size;
    }
    return most;
}

// The largest code-block height of a band part, rounded up to a whole stripe.
uint32_t PartHeight(const JP2_Resolution *res, const JP2_Band *band) {
    return RoundUp4(uint32_t(Largest(res, band, band->cblks_down, RowExtent)));
}

// Calls fn(res, b) for every band of every synthesised resolution of tile t that has precincts.
template <typename Fn>
void ForEachBand(JP2_Decompressor *d, uint32_t t, Fn fn) {
    JP2_Tile *tile = &d->image->tiles[t];
    for (uint32_t c = 0; c < d->image->Csiz; ++c) {
        JP2_TileComponent *tc = &tile->components[c];
        if (!Laid(tc)) continue;
        for (uint32_t r = 0; r <= tc->levels; ++r) {
            if (!JP2_Decode_LevelWanted(d, t, c, r)) break;
            JP2_Resolution *res = &tc->resolutions[r];
            if (JP2_Resolution_PrecinctCount(res) == 0 || !res->precincts) continue;
            for (uint32_t b = 0; b < res->band_count; ++b) fn(res, b);
        }
    }
}

// Band b of the precinct in row `row` and column `column` of a resolution; null when the
// precinct has no bands or the band no code-blocks.
JP2_Band *PartAt(JP2_Resolution *res, uint32_t row, uint32_t column, uint32_t b) {
    JP2_Precinct *pr = &res->precincts[uint64_t(row) * res->precincts_across + column];
    if (!pr->bands || JP2_Band_CodeBlockCount(&pr->bands[b]) == 0) return nullptr;
    return &pr->bands[b];
}

struct BandGeometry {
    uint64_t column;   // first absolute column
    uint64_t row;      // first absolute row at or after the target's first row
    uint64_t spacing;  // between the band's samples
    uint32_t zero_coding;
};

// Where band b of resolution r of a tile-component lies in the in-place layout.
BandGeometry GeometryOf(const JP2_TileComponent *tc, uint32_t r, uint32_t b, uint64_t y) {
    const uint32_t L = tc->levels;
    BandGeometry g{};
    uint64_t cx = 0, cy = 0;
    if (r == 0) {
        g.spacing = uint64_t(1) << L;
        g.zero_coding = kZeroCodingLLLH;
    } else {
        const uint64_t m = uint64_t(1) << (L - r);
        g.spacing = 2 * m;
        const uint32_t orientation = JP2_Tree_BandOrientation(r, b);
        cx = orientation == kJP2_BandHL || orientation == kJP2_BandHH ? m : 0;
        cy = orientation == kJP2_BandLH || orientation == kJP2_BandHH ? m : 0;
        g.zero_coding = orientation == kJP2_BandHL   ? kZeroCodingHL
                        : orientation == kJP2_BandHH ? kZeroCodingHH
                                                     : kZeroCodingLLLH;
    }
    g.column = JP2_DWT_FirstAligned(tc->tcx0, g.spacing, cx);
    g.row = JP2_DWT_FirstAligned(y, g.spacing, cy);
    return g;
}

// Decodes a code-block into its column's buffer the first time one of its rows is wanted,
// when it has passes.
int32_t EnsureDecoded(JP2_Decompressor *d, const JP2_TileComponent *tc, JP2_Band *band,
                      JP2_CodeBlock *cb, uint32_t zero_coding, int32_t *buffer) {
    if (cb->decoding->decoded || cb->pass_count == 0) return 0;
    cb->decoding->decoded = 1;
    cb->int_samples = cb->int_cursor = buffer;
    // Irreversible blocks take float values in the same memory.
    cb->float_samples = cb->float_cursor = reinterpret_cast<float *>(buffer);
    // The band's plane count includes the ROI shift; unsigned, N + s is the block's plane count
    // also for a background block that has fewer planes than the shift.
    const uint32_t N = uint32_t(cb->decoding->planes) - tc->roi_shift;
    ++d->tier1_calls;
    return JP2_Tier1_DecodeBlock(d->image, tc, band, cb, N,
                                 d->image->zero_coding_tables[zero_coding], tc->reversible == 0);
}

// The next row of a band part's current code-block row, written from `out` on at the spacing,
// `limit` samples at most from the part's first: each column's row from its decoded code-block,
// none (the zeros already there) where no packet included the block.
template <typename T>
int32_t TakePartRow(JP2_Decompressor *d, JP2_TileComponent *tc, JP2_Resolution *res, JP2_Band *band,
                    T *out, uint64_t limit, const BandGeometry &g, uint64_t *k) {
    const uint64_t row = band->cblk_row_counter, across = band->cblks_across;
    for (uint64_t i = 0; i < across; ++i) {
        const Extent column = ColumnExtent(res, band, i);
        int32_t *buffer = band->column_buffers + (column.start - band->x0) * band->column_height;
        const uint64_t j = row * across + i;
        JP2_CodeBlock *cb = band->block_records ? band->block_records[j] : nullptr;
        if (cb) {
            const int32_t rc = EnsureDecoded(d, tc, band, cb, g.zero_coding, buffer);
            if (rc != 0) return rc;
        }
        // The samples of the row that fall inside the tile-component (all of them, for the
        // geometry the tree is built from).
        const uint64_t n = *k < limit ? (limit - *k < column.size ? limit - *k : column.size) : 0;
        if (cb && cb->decoding->decoded) {
            const uint64_t from = uint64_t(band->cblk_rows_taken) * column.size;
            for (uint64_t x = 0; x < n; ++x) {
                if constexpr (std::is_same_v<T, float>) {
                    out[(*k + x) * g.spacing] = cb->float_samples[from + x];
                } else {
                    out[(*k + x) * g.spacing] = cb->int_samples[from + x];
                }
            }
        }
        *k += column.size;
    }
    return 0;
}

// One band row across the current precinct row: the next row of every part's current
// code-block row. *any is false when no precinct of the row has a part in this band.
template <typename T>
int32_t TakeBandRow(JP2_Decompressor *d, JP2_TileComponent *tc, JP2_Resolution *res, uint32_t b,
                    T *out, uint64_t limit, const BandGeometry &g, bool *any) {
    *any = false;
    const uint32_t prow = res->band_row_counters[b];
    bool part_done = false;
    uint64_t k = 0;  // samples written
    for (uint32_t column = 0; column < res->precincts_across; ++column) {
        JP2_Band *band = PartAt(res, prow, column, b);
        if (!band || band->cblk_row_counter >= band->cblks_down) continue;
        const uint64_t height = RowExtent(res, band, band->cblk_row_counter).size;
        if (height == 0 || ColumnExtent(res, band, 0).size == 0) {
            ++band->cblk_row_counter;
            part_done = band->cblk_row_counter >= band->cblks_down;
            continue;
        }
        *any = true;
        const int32_t rc = TakePartRow(d, tc, res, band, out, limit, g, &k);
        if (rc != 0) return rc;
        if (++band->cblk_rows_taken >= height) {
            band->cblk_rows_taken = 0;
            ++band->cblk_row_counter;
            part_done = band->cblk_row_counter >= band->cblks_down;
        }
    }
    // The precinct row moves on once its parts are used up, or when it has none; never past
    // the last precinct row.
    if ((part_done || !*any) && prow + 1 < res->precincts_down) ++res->band_row_counters[b];
    return 0;
}

template <typename T>
int32_t Gather(JP2_Decompressor *d, T *target, uint32_t t, uint32_t c, uint32_t end_row,
               uint32_t start_row, uint64_t y) {
    JP2_TileComponent *tc = &d->image->tiles[t].components[c];
    const uint64_t W = tc->width;
    if (end_row <= start_row) return 0;
    std::memset(target + uint64_t(start_row) * W, 0, (end_row - start_row) * W * sizeof(T));
    if (!Laid(tc)) return 0;
    const uint64_t y_end = y + (end_row - start_row);
    for (uint32_t i = 0; i <= tc->levels; ++i) {
        const uint32_t r = tc->levels - i;
        if (!JP2_Decode_LevelWanted(d, t, c, r)) continue;
        JP2_Resolution *res = &tc->resolutions[r];
        if (JP2_Resolution_PrecinctCount(res) == 0 || res->band_count == 0 || !res->precincts)
            continue;
        for (uint32_t b = 0; b < res->band_count; ++b) {
            const BandGeometry g = GeometryOf(tc, r, b, y);
            if (g.column >= tc->tcx1) continue;
            const uint64_t limit = (tc->tcx1 - g.column + g.spacing - 1) / g.spacing;
            for (uint64_t a = g.row; a < y_end;) {
                T *out = target + (start_row + (a - y)) * W + (g.column - tc->tcx0);
                const uint32_t before = res->band_row_counters[b];
                bool any = false;
                const int32_t rc = TakeBandRow(d, tc, res, b, out, limit, g, &any);
                if (rc != 0) return rc;
                if (any) {
                    a += g.spacing;
                } else if (res->band_row_counters[b] == before) {
                    break;  // the last precinct row holds nothing more of the band
                }
            }
        }
    }
    return 0;
}

}  // namespace

// Code-blocks are read in row order down a band, so one code-block row of each precinct column
// is in use at a time: the code-blocks of every part down a precinct column share the column's
// buffers, one per code-block column, of its width times the column's largest part height.
int32_t JP2_Decode_LayoutBlockBuffers(JP2_Decompressor *decoder, uint32_t t, JP2_Carver *carver) {
    uint64_t wmax = 0, hmax = 0;
    ForEachBand(decoder, t, [&](JP2_Resolution *res, uint32_t b) {
        for (uint32_t column = 0; column < res->precincts_across; ++column) {
            uint64_t width = 0, height = 0;
            for (uint32_t row = 0; row < res->precincts_down; ++row) {
                const JP2_Band *band = PartAt(res, row, column, b);
                if (!band) continue;
                if (band->x1 - band->x0 > width) width = band->x1 - band->x0;
                const uint64_t h = PartHeight(res, band);
                if (h > height) height = h;
                const uint64_t w = Largest(res, band, band->cblks_across, ColumnExtent);
                if (w > wmax) wmax = w;
            }
            if (height > hmax) hmax = height;
            int32_t *buffers = carver->Take<int32_t>(width * height);
            if (!carver->cursor) continue;
            for (uint32_t row = 0; row < res->precincts_down; ++row) {
                JP2_Band *band = PartAt(res, row, column, b);
                if (!band) continue;
                band->column_buffers = buffers;
                band->column_height = uint32_t(height);
            }
        }
    });
    uint32_t *work =
        carver->Take<uint32_t>(JP2_Tier1_DecodeWorkWords(uint32_t(wmax), uint32_t(hmax)));
    if (carver->overflow) return JP2_ERR_LIMIT;
    if (carver->cursor) decoder->image->t1_samples = work;
    return 0;
}

int32_t JP2_Decode_AllocBlockBuffers(JP2_Decompressor *decoder, uint32_t t) {
    JP2_Tile *tile = &decoder->image->tiles[t];
    return JP2_Decompress_CarveBlock(
        decoder,
        [&](JP2_Carver *carver) { return JP2_Decode_LayoutBlockBuffers(decoder, t, carver); },
        &tile->block_area, &tile->block_area_bytes);
}

int32_t JP2_Decode_FreeBlockBuffers(JP2_Decompressor *decoder, uint32_t t) {
    JP2_Tile *tile = &decoder->image->tiles[t];
    const int32_t rc =
        JP2_Decompress_FreeBlock(decoder, tile->block_area, tile->block_area_bytes, true);
    tile->block_area = nullptr;
    tile->block_area_bytes = 0;
    decoder->image->t1_samples = nullptr;
    return rc;
}

int32_t JP2_Decode_GatherInt(JP2_Decompressor *decoder, int32_t *target, uint32_t t, uint32_t c,
                             uint32_t end_row, uint32_t start_row, uint64_t y) {
    return Gather(decoder, target, t, c, end_row, start_row, y);
}

int32_t JP2_Decode_GatherFloat(JP2_Decompressor *decoder, float *target, uint32_t t, uint32_t c,
                               uint32_t end_row, uint32_t start_row, uint64_t y) {
    return Gather(decoder, target, t, c, end_row, start_row, y);
}

int32_t JP2_Decode_RowFromBlocksInt(JP2_Decompressor *decoder, int32_t *target, uint32_t t,
                                    uint32_t c) {
    const JP2_TileComponent *tc = &decoder->image->tiles[t].components[c];
    return Gather(decoder, target, t, c, 1, 0, uint64_t(tc->tcy0) + tc->row_counter);
}

int32_t JP2_Decode_RowFromBlocksFloat(JP2_Decompressor *decoder, float *target, uint32_t t,
                                      uint32_t c) {
    const JP2_TileComponent *tc = &decoder->image->tiles[t].components[c];
    return Gather(decoder, target, t, c, 1, 0, uint64_t(tc->tcy0) + tc->row_counter);
}
