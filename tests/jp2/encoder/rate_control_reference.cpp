// The layer allocation as first built, kept for tests only: every tentative step rebuilds the
// headers of layers 0 .. l of its whole precinct, so its cost grows with the square of the
// code-blocks per precinct. Tests run it next to JP2_Rate_AllocateLayers on the same codings and
// compare every decision. The estimated fill and the exact layer size are the library's own.
#include "rate_control_reference.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "jp2/encoder/packet_header_encoder.h"
#include "jp2/encoder/tile_buffers.h"

namespace jp2test {
namespace {

// ---------------------------------------------------------------------------------------------
// Cursors and steps

// Passes not yet included; the cursor runs from slot n - 1 down past slot 0.
uint32_t Remaining(const JP2_CodeBlock *cblk) {
    return cblk->rate_cursor + 1;
}

uint32_t NextCost(const JP2_CodeBlock *cblk) {
    const uint32_t k = cblk->rate_cursor;
    const uint32_t here = cblk->cumulative_rates[k], before = cblk->cumulative_rates[k + 1];
    return here > before ? here - before : 0;
}

float FiniteSlope(float s) {
    if (std::isnan(s)) return -FLT_MAX;
    return s > FLT_MAX ? FLT_MAX : (s < -FLT_MAX ? -FLT_MAX : s);
}

float CurrentSlope(const JP2_RateEntry &e) {
    if (Remaining(e.cblk) == 0) return -FLT_MAX;
    return FiniteSlope(e.cblk->distortions[e.cblk->slope_cursor]);
}

void Advance(JP2_CodeBlock *cblk) {
    --cblk->rate_cursor;
    --cblk->slope_cursor;
}

// Includes the next step of a code-block in layer l, with the free slots that follow it.
uint32_t IncludeStep(JP2_CodeBlock *cblk, uint32_t layer) {
    const uint32_t cost = NextCost(cblk);
    cblk->layer_bytes[layer] += cost;
    cblk->layer_passes[layer] += 1;
    Advance(cblk);
    while (Remaining(cblk) > 0 && NextCost(cblk) == 0) {
        Advance(cblk);
        cblk->layer_passes[layer] += 1;
    }
    return cost;
}

// After a step of the entry at `position`: a finished entry leaves the active part; otherwise
// it moves among the later entries to just after the last one whose slope is at least its new
// slope. Returns the new position.
uint32_t Reposition(JP2_RateEntry *entries, uint32_t count, uint32_t position) {
    const JP2_RateEntry e = entries[position];
    if (Remaining(e.cblk) == 0) return position + 1;
    const float s = CurrentSlope(e);
    uint32_t lo = position + 1, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (CurrentSlope(entries[mid]) < s) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    const uint32_t place = lo - 1;
    if (place > position) {
        std::memmove(&entries[position], &entries[position + 1],
                     (place - position) * sizeof(JP2_RateEntry));
        entries[place] = e;
    }
    return position;
}

// What a tentative step may have to undo.
struct SavedStep {
    uint32_t passes, bytes, rate_cursor, slope_cursor, header_length;
};

// ---------------------------------------------------------------------------------------------
// Tree access

// Tile t when its tree is laid out and it has layers to allocate.
JP2_Tile *TileOf(JP2_Compressor *compressor, uint32_t t) {
    JP2_Tile *tile = compressor ? JP2_Image_Tile(compressor->image, t) : nullptr;
    return tile && tile->components && tile->layers > 0 ? tile : nullptr;
}

// Calls fn(c, r, p, cblk) for every code-block of the tile in component, resolution, precinct,
// band, code-block order.
template <typename Fn>
void ForEachCodeBlock(const JP2_Image *image, JP2_Tile *tile, Fn fn) {
    JP2_Tree_ForEachPrecinct(
        image, tile,
        [&](uint32_t c, uint32_t r, uint32_t p, const JP2_Resolution *res, JP2_Precinct *precinct) {
            for (uint32_t b = 0; b < res->band_count; ++b) {
                JP2_Band *band = &precinct->bands[b];
                const uint64_t n = JP2_Band_CodeBlockCount(band);
                for (uint64_t j = 0; j < n; ++j) fn(c, r, p, &band->cblks[j]);
            }
            return 0;
        });
}

JP2_Precinct *PrecinctOf(JP2_Tile *tile, const JP2_RateEntry &e) {
    return &tile->components[e.component].resolutions[e.resolution].precincts[e.precinct];
}

// Builds the headers of layers 0 .. layer of one precinct in order, each into its full buffer,
// and stores their lengths. *header and *body receive the last header's length and body length.
int32_t BuildPrecinct(JP2_Image *image, uint32_t t, uint32_t c, uint32_t r, uint32_t p,
                      JP2_Precinct *precinct, uint32_t layer, uint32_t *header, uint32_t *body) {
    *header = *body = 0;
    if (precinct->empty) return 0;
    for (uint32_t k = 0; k <= layer; ++k) {
        precinct->layer_header_lengths[k] = precinct->header_capacity;
        uint32_t h = 0;
        const int32_t rc = JP2_PacketHeader_Encode(image, t, c, r, p, k, &h);
        if (rc < 0) return rc;
        precinct->layer_header_lengths[k] = h;
        *header = h;
        *body = static_cast<uint32_t>(rc);
    }
    return 0;
}

int32_t RebuildEntryPrecinct(JP2_Compressor *compressor, uint32_t t, JP2_Tile *tile,
                             const JP2_RateEntry &e, uint32_t layer, uint32_t *header) {
    uint32_t body = 0;
    return BuildPrecinct(compressor->image, t, e.component, e.resolution, e.precinct,
                         PrecinctOf(tile, e), layer, header, &body);
}

// A tentative step of the entry at `position` against budget B with U bytes used: includes it,
// rebuilds its precinct's headers and keeps it when the exact total still fits (U is updated),
// else restores everything. *kept tells which.
int32_t TryStep(JP2_Compressor *compressor, uint32_t t, JP2_Tile *tile, const JP2_RateEntry &e,
                uint32_t layer, uint64_t budget, uint64_t *used, bool *kept) {
    JP2_CodeBlock *cblk = e.cblk;
    JP2_Precinct *precinct = PrecinctOf(tile, e);
    const SavedStep saved{cblk->layer_passes[layer], cblk->layer_bytes[layer], cblk->rate_cursor,
                          cblk->slope_cursor, precinct->layer_header_lengths[layer]};
    const uint32_t cost = IncludeStep(cblk, layer);
    uint32_t header = 0;
    int32_t rc = RebuildEntryPrecinct(compressor, t, tile, e, layer, &header);
    if (rc != 0) return rc;
    const int64_t total = int64_t(*used) + cost + (int64_t(header) - saved.header_length);
    *kept = total >= 0 && uint64_t(total) <= budget;
    if (*kept) {
        *used = uint64_t(total);
        return 0;
    }
    cblk->layer_passes[layer] = saved.passes;
    cblk->layer_bytes[layer] = saved.bytes;
    cblk->rate_cursor = saved.rate_cursor;
    cblk->slope_cursor = saved.slope_cursor;
    rc = RebuildEntryPrecinct(compressor, t, tile, e, layer, &header);
    precinct->layer_header_lengths[layer] = saved.header_length;
    return rc;
}

// Starts the allocation: cursors at the first pass, per-layer counts cleared, leading passes
// that cost nothing and improve nothing counted into layer 0. Returns the entry count.
uint32_t PrepareCodeBlocks(const JP2_Image *image, JP2_Tile *tile) {
    uint32_t count = 0;
    ForEachCodeBlock(image, tile, [&](uint32_t, uint32_t, uint32_t, JP2_CodeBlock *cblk) {
        for (uint32_t l = 0; l < tile->layers; ++l)
            cblk->layer_bytes[l] = cblk->layer_passes[l] = 0;
        const uint32_t n = cblk->pass_count;
        if (n == 0) return;
        cblk->rate_cursor = cblk->slope_cursor = n - 1;
        while (cblk->distortions[cblk->slope_cursor] == 0 && NextCost(cblk) == 0 &&
               cblk->layer_passes[0] + 1 < n) {
            Advance(cblk);
            cblk->layer_passes[0] += 1;
        }
        ++count;
    });
    return count;
}

void FillEntries(const JP2_Image *image, JP2_Tile *tile, JP2_RateEntry *entries) {
    uint32_t k = 0;
    ForEachCodeBlock(image, tile, [&](uint32_t c, uint32_t r, uint32_t p, JP2_CodeBlock *cblk) {
        if (cblk->pass_count == 0) return;
        entries[k++] = {cblk, static_cast<uint16_t>(c), static_cast<uint16_t>(r), p};
    });
}

int32_t FillLayer(JP2_Compressor *compressor, uint32_t t, JP2_RateEntry *entries, uint32_t count,
                  uint32_t *position, uint32_t layer) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || !position || layer + 1 >= tile->layers) return JP2_ERR_INTERNAL;
    const uint64_t budget = tile->layer_budgets[layer];
    uint64_t used = 0;
    int32_t rc = JP2_Rate_LayerBytes(compressor, t, layer, &used);
    if (rc != 0 || used > budget) return rc;
    uint32_t pos = *position;
    while (pos < count) {
        if (NextCost(entries[pos].cblk) > budget - used) break;
        bool kept = false;
        rc = TryStep(compressor, t, tile, entries[pos], layer, budget, &used, &kept);
        if (rc != 0) return rc;
        if (!kept) break;
        pos = Reposition(entries, count, pos);
    }
    *position = pos;
    const uint64_t grown = tile->layer_budgets[layer + 1] + (budget - used);
    tile->layer_budgets[layer + 1] = grown > UINT32_MAX ? UINT32_MAX : uint32_t(grown);
    return 0;
}

int32_t FillLeftovers(JP2_Compressor *compressor, uint32_t t, JP2_RateEntry *entries,
                      uint32_t count, uint32_t position, uint32_t layer) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || layer >= tile->layers) return JP2_ERR_INTERNAL;
    const uint64_t budget = tile->layer_budgets[layer];
    uint64_t used = 0;
    int32_t rc = JP2_Rate_LayerBytes(compressor, t, layer, &used);
    if (rc != 0 || used > budget) return rc;
    uint32_t pos = position;
    while (pos < count) {
        if (NextCost(entries[pos].cblk) > budget - used) {
            ++pos;
            continue;
        }
        bool kept = false;
        rc = TryStep(compressor, t, tile, entries[pos], layer, budget, &used, &kept);
        if (rc != 0) return rc;
        pos = kept ? Reposition(entries, count, pos) : pos + 1;
    }
    return 0;
}

}  // namespace

int32_t ReferenceAllocateLayers(JP2_Compressor *compressor, uint32_t t) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || !tile->layer_budgets) return JP2_ERR_INTERNAL;
    const uint32_t count = PrepareCodeBlocks(compressor->image, tile);
    void *block = nullptr;
    JP2_RateEntry *entries = nullptr;
    if (count > 0) {
        block = JP2_Compress_Alloc(compressor, uint64_t(count) * sizeof(JP2_RateEntry));
        if (!block) return JP2_ERR_NO_MEMORY;
        entries = reinterpret_cast<JP2_RateEntry *>(JP2_Memory_Align16(block));
        FillEntries(compressor->image, tile, entries);
        std::qsort(entries, count, sizeof(JP2_RateEntry), JP2_Rate_CompareSlopes);
    }
    uint32_t position = 0;
    int32_t rc = 0;
    const uint32_t last = tile->layers - 1u;
    for (uint32_t l = 0; l <= last && rc == 0; ++l) {
        rc = JP2_Rate_FillEstimated(compressor, t, entries, count, &position, l);
        if (rc == 0 && l < last) rc = FillLayer(compressor, t, entries, count, &position, l);
    }
    if (rc == 0 && position < count)
        rc = FillLeftovers(compressor, t, entries, count, position, last);
    if (block) JP2_Compress_Free(compressor, block);
    return rc;
}

}  // namespace jp2test
