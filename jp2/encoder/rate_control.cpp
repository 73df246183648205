// Rate control: the convex hull of each code-block's rate-distortion curve, and the greedy
// slope-ordered fill of a tile's layers with estimated, then exact packet-header costs.
#include "jp2/encoder/rate_control.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "jp2/encoder/header_size_model.h"
#include "jp2/encoder/packet_header_encoder.h"
#include "jp2/encoder/tile_buffers.h"

static_assert(sizeof(void *) > 4 || sizeof(JP2_RateEntry) == 16, "rate entry layout");

namespace {

// Header bytes the layer estimate counts for a precinct at least.
constexpr int64_t kHeaderEstimateFloor = 16;

// ---------------------------------------------------------------------------------------------
// Convex hull

// More passes than the pass arrays of any code-block can hold (3 * 31 + 1 for Tier-1).
constexpr uint32_t kMaxHullPasses = 3 * 64;

// A finite stand-in for a distortion: overflowed sums become the largest finite values, and a
// NaN repeats the value before it (the pass is taken to change nothing).
double FiniteDistortion(float v, double previous) {
    if (std::isnan(v)) return previous;
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return v;
}

// A hull slope as stored: finite, and never 0, which marks the slots that are not hull points.
// A step that gains nothing is ranked just below every step that gains something.
float StoredSlope(double s) {
    if (s > 0) return s > FLT_MAX ? FLT_MAX : (s < FLT_MIN ? FLT_MIN : static_cast<float>(s));
    return s < -FLT_MAX ? -FLT_MAX : (s > -FLT_MIN ? -FLT_MIN : static_cast<float>(s));
}

struct HullPoint {
    uint32_t end;  // the last pass (coding order) of the step
    double rate;
    double distortion;
};

// The upper convex hull of (0, 0) and the passes' (rate, distortion) points, built as a stack of
// step ends in coding order.
struct Hull {
    HullPoint points[kMaxHullPasses];
    uint32_t size = 0;
    int64_t origin_end = -1;  // leading passes of rate 0, which cost nothing

    HullPoint Below(uint32_t k) const { return k == 0 ? HullPoint{0, 0, 0} : points[k - 1]; }

    // True when m lies on or below the line from b to t (b, m, t in rate order).
    static bool Dominated(const HullPoint &b, const HullPoint &m, const HullPoint &t) {
        return (t.distortion - b.distortion) * (m.rate - b.rate) >=
               (m.distortion - b.distortion) * (t.rate - b.rate);
    }

    // After the top point gained distortion at no cost, the points below it may no longer be
    // on the hull.
    void RepairBelowTop() {
        while (size >= 2 && Dominated(Below(size - 2), points[size - 2], points[size - 1])) {
            points[size - 2] = points[size - 1];
            --size;
        }
    }

    void Add(uint32_t i, double rate, double distortion) {
        const double top_rate = size ? points[size - 1].rate : 0.0;
        if (rate <= top_rate) {
            // No bytes over the step before: the pass joins that step at no cost.
            if (size == 0) {
                origin_end = i;
                return;
            }
            points[size - 1].end = i;
            if (distortion > points[size - 1].distortion) {
                points[size - 1].distortion = distortion;
                RepairBelowTop();
            }
            return;
        }
        const HullPoint p{i, rate, distortion};
        while (size >= 1 && Dominated(Below(size - 1), points[size - 1], p)) --size;
        points[size++] = p;
    }
};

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

SavedStep SaveStep(const JP2_CodeBlock *cblk, uint32_t layer, uint32_t header_length) {
    return {cblk->layer_passes[layer], cblk->layer_bytes[layer], cblk->rate_cursor,
            cblk->slope_cursor, header_length};
}

void RestoreStep(JP2_CodeBlock *cblk, uint32_t layer, const SavedStep &saved) {
    cblk->layer_passes[layer] = saved.passes;
    cblk->layer_bytes[layer] = saved.bytes;
    cblk->rate_cursor = saved.rate_cursor;
    cblk->slope_cursor = saved.slope_cursor;
}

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
    const SavedStep saved = SaveStep(cblk, layer, precinct->layer_header_lengths[layer]);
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
    RestoreStep(cblk, layer, saved);
    rc = RebuildEntryPrecinct(compressor, t, tile, e, layer, &header);
    precinct->layer_header_lengths[layer] = saved.header_length;
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Layer fills with bounded header sizes

// One layer's fill against its budget: the bytes used are known within the sum of the
// precincts' header length bounds, and exactly once every precinct is clean.
struct LayerFill {
    JP2_Compressor *compressor;
    uint32_t t;
    JP2_Tile *tile;
    uint32_t layer;
    uint64_t budget;
    uint64_t body;  // code-block bytes of the layer
    JP2_HeaderModel model;

    uint64_t UsedLo() const { return model.header_lo + body; }
    uint64_t UsedHi() const { return model.header_hi + body; }
};

// Exact sizes of the layer: U = the layer's bytes, after which the model is opened on them.
int32_t OpenFill(JP2_Compressor *compressor, uint32_t t, JP2_Tile *tile, uint32_t layer,
                 LayerFill *fill, bool *over) {
    *fill = LayerFill{compressor, t, tile, layer, tile->layer_budgets[layer], 0, {}};
    uint64_t used = 0;
    int32_t rc = JP2_Rate_LayerBytes(compressor, t, layer, &used);
    *over = rc == 0 && used > fill->budget;
    if (rc != 0 || *over) return rc;
    rc = JP2_HeaderModel_Open(compressor, t, layer, &fill->model);
    fill->body = used - fill->model.header_lo;
    return rc;
}

// The exact header length of precinct i for the fill's layer on the present decisions. A
// modelled precinct above layer 0 builds that layer alone from the state the model gives the
// layers before it; any other rebuilds its headers from layer 0.
int32_t ExactHeader(LayerFill *fill, uint32_t i, uint32_t *header) {
    const JP2_ModelPrecinct &mp = fill->model.precincts[i];
    JP2_Image *image = fill->compressor->image;
    if (fill->layer == 0 || mp.exact_only) {
        uint32_t body = 0;
        return BuildPrecinct(image, fill->t, mp.c, mp.r, mp.p, mp.precinct, fill->layer, header,
                             &body);
    }
    JP2_HeaderModel_LoadState(&fill->model, i);
    mp.precinct->layer_header_lengths[fill->layer] = mp.precinct->header_capacity;
    const int32_t rc =
        JP2_PacketHeader_Encode(image, fill->t, mp.c, mp.r, mp.p, fill->layer, header);
    if (rc < 0) return rc;
    mp.precinct->layer_header_lengths[fill->layer] = *header;
    return 0;
}

// Sizes every precinct changed since its last exact size, once; the bytes used are exact
// afterwards.
int32_t MakeExact(LayerFill *fill) {
    JP2_HeaderModel &model = fill->model;
    for (uint32_t k = 0; k < model.dirty_count; ++k) {
        const uint32_t i = model.dirty_list[k];
        JP2_ModelPrecinct &mp = model.precincts[i];
        mp.listed = 0;
        if (!mp.dirty) continue;
        uint32_t header = 0;
        const int32_t rc = ExactHeader(fill, i, &header);
        if (rc != 0) return rc;
        JP2_HeaderModel_SetExact(&model, i, header);
    }
    model.dirty_count = 0;
    return 0;
}

void CloseFill(LayerFill *fill) {
    JP2_HeaderModel_Close(fill->compressor, &fill->model);
}

// Decides a step from the model's bounds when they settle it: *settled, with *kept.
void BoundedStep(LayerFill *fill, const JP2_RateEntry &e, const JP2_ModelSlot &slot, bool *settled,
                 bool *kept) {
    *settled = false;
    JP2_CodeBlock *cblk = e.cblk;
    const uint32_t layer = fill->layer;
    const SavedStep saved = SaveStep(cblk, layer, 0);
    const uint32_t cost = IncludeStep(cblk, layer);
    JP2_HeaderModel &model = fill->model;
    JP2_ModelPrecinct &mp = model.precincts[slot.precinct];
    JP2_ModelTrial trial{};
    uint64_t lo = 0, hi = 0;
    if (JP2_HeaderModel_Trial(&model, slot, &trial)) {
        JP2_HeaderModel_Bounds(mp, trial.bits, trial.ones, &lo, &hi);
        // A bound that reaches the buffer's end leaves open whether the header fits.
        if (hi < mp.precinct->header_capacity) {
            uint64_t now_lo = mp.exact, now_hi = mp.exact;
            if (mp.dirty) JP2_HeaderModel_Bounds(mp, mp.bits, mp.ones, &now_lo, &now_hi);
            const uint64_t rest = fill->body + cost;
            if (model.header_hi - now_hi + hi + rest <= fill->budget) {
                JP2_HeaderModel_Commit(&model, slot, trial);
                if (!mp.listed) {
                    mp.listed = 1;
                    model.dirty_list[model.dirty_count++] = slot.precinct;
                }
                fill->body = rest;
                *settled = *kept = true;
                return;
            }
            *settled = model.header_lo - now_lo + lo + rest > fill->budget;
            *kept = false;
        }
    }
    RestoreStep(cblk, layer, saved);
}

// A tentative step of a modelled precinct's entry, sized exactly with the bytes used exact: kept
// when the layer still fits, else taken back. *modelled is false when the model cannot size the
// step, which is then left to TryStep.
int32_t ExactModelStep(LayerFill *fill, const JP2_RateEntry &e, const JP2_ModelSlot &slot,
                       bool *modelled, bool *kept) {
    JP2_HeaderModel &model = fill->model;
    JP2_CodeBlock *cblk = e.cblk;
    const uint32_t layer = fill->layer;
    const SavedStep saved = SaveStep(cblk, layer, 0);
    const uint64_t used = fill->UsedLo();
    const uint32_t cost = IncludeStep(cblk, layer);
    JP2_ModelTrial trial{};
    *modelled = JP2_HeaderModel_Trial(&model, slot, &trial);
    if (*modelled) {
        JP2_ModelUndo undo{};
        JP2_HeaderModel_Commit(&model, slot, trial, &undo);
        uint32_t header = 0;
        const int32_t rc = ExactHeader(fill, slot.precinct, &header);
        if (rc != 0) return rc;
        *kept = used + cost + header - undo.exact <= fill->budget;
        if (*kept) {
            fill->body += cost;
            JP2_HeaderModel_SetExact(&model, slot.precinct, header);
            return 0;
        }
        JP2_HeaderModel_Revert(&model, slot, undo);
        PrecinctOf(fill->tile, e)->layer_header_lengths[layer] = undo.exact;
    }
    RestoreStep(cblk, layer, saved);
    return 0;
}

// A tentative step of entry e: settled by the model's bounds where they can, else sized exactly
// with the bytes used made exact first; a precinct the model cannot size goes through TryStep.
int32_t FillStep(LayerFill *fill, const JP2_RateEntry &e, bool *kept) {
    JP2_ModelSlot slot{};
    if (!JP2_HeaderModel_Locate(&fill->model, e.component, e.resolution, e.precinct, e.cblk, &slot))
        return JP2_ERR_INTERNAL;
    bool settled = false;
    BoundedStep(fill, e, slot, &settled, kept);
    if (settled) return 0;
    int32_t rc = MakeExact(fill);
    if (rc != 0) return rc;
    if (!fill->model.precincts[slot.precinct].exact_only) {
        bool modelled = false;
        rc = ExactModelStep(fill, e, slot, &modelled, kept);
        if (rc != 0 || modelled) return rc;
        fill->model.precincts[slot.precinct].exact_only = 1;
    }
    uint64_t used = fill->UsedLo();
    const uint32_t cost = NextCost(e.cblk);
    rc = TryStep(fill->compressor, fill->t, fill->tile, e, fill->layer, fill->budget, &used, kept);
    if (rc != 0) return rc;
    if (*kept) fill->body += cost;
    JP2_HeaderModel_SetExact(&fill->model, slot.precinct,
                             PrecinctOf(fill->tile, e)->layer_header_lengths[fill->layer]);
    return 0;
}

// Whether the next step of an entry costs more than the budget leaves: *beyond, decided on the
// bounds and, where they do not settle it, on exact sizes.
int32_t StepBeyondBudget(LayerFill *fill, const JP2_RateEntry &e, bool *beyond) {
    const uint64_t cost = NextCost(e.cblk);
    *beyond = cost + fill->UsedLo() > fill->budget;
    if (*beyond || cost + fill->UsedHi() <= fill->budget) return 0;
    const int32_t rc = MakeExact(fill);
    *beyond = cost + fill->UsedLo() > fill->budget;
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

}  // namespace

// ---------------------------------------------------------------------------------------------

int32_t JP2_Rate_ConvexHull(JP2_CodeBlock *cblk) {
    if (!cblk || !cblk->cumulative_rates || !cblk->distortions) return JP2_ERR_INTERNAL;
    const uint32_t n = cblk->pass_count;
    uint32_t *rates = cblk->cumulative_rates;
    float *distortions = cblk->distortions;
    if (n > kMaxHullPasses) return JP2_ERR_INTERNAL;
    Hull hull;
    double previous = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t slot = n - 1 - i;
        previous = FiniteDistortion(distortions[slot], previous);
        hull.Add(i, rates[slot], previous);
    }
    for (int64_t i = 0; i <= hull.origin_end; ++i) {
        rates[n - 1 - i] = 0;
        distortions[n - 1 - i] = 0;
    }
    uint32_t first = static_cast<uint32_t>(hull.origin_end + 1);
    HullPoint before{0, 0, 0};
    for (uint32_t k = 0; k < hull.size; ++k) {
        const HullPoint &point = hull.points[k];
        const uint32_t rate = static_cast<uint32_t>(point.rate);
        for (uint32_t i = first; i <= point.end; ++i) {
            rates[n - 1 - i] = rate;
            distortions[n - 1 - i] = 0;
        }
        distortions[n - 1 - first] =
            StoredSlope((point.distortion - before.distortion) / (point.rate - before.rate));
        before = point;
        first = point.end + 1;
    }
    rates[n] = 0;
    distortions[n] = 0;
    return 0;
}

int JP2_Rate_CompareSlopes(const void *a, const void *b) {
    const float sa = CurrentSlope(*static_cast<const JP2_RateEntry *>(a));
    const float sb = CurrentSlope(*static_cast<const JP2_RateEntry *>(b));
    return sa > sb ? -1 : (sa < sb ? 1 : 0);
}

int32_t JP2_Rate_FillEstimated(JP2_Compressor *compressor, uint32_t t, JP2_RateEntry *entries,
                               uint32_t count, uint32_t *position, uint32_t layer) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || !position || layer >= tile->layers) return JP2_ERR_INTERNAL;
    const uint64_t budget = tile->layer_budgets[layer];
    uint64_t used = 0;
    JP2_Tree_ForEachPrecinct(
        compressor->image, tile,
        [&](uint32_t, uint32_t, uint32_t, const JP2_Resolution *, JP2_Precinct *p) {
            // The per-code-block bounds of the header buffer, less most of its fixed slack:
            // what a header of the precinct may cost, but never less than the floor.
            const int64_t estimate = int64_t(p->header_capacity) -
                                     (int64_t(kJP2_PrecinctHeaderSlack) - kHeaderEstimateFloor);
            used += uint64_t(estimate > kHeaderEstimateFloor ? estimate : kHeaderEstimateFloor);
            return 0;
        });
    if (used > budget) return 0;
    uint32_t pos = *position;
    while (pos < count) {
        JP2_CodeBlock *cblk = entries[pos].cblk;
        if (NextCost(cblk) > budget - used) break;
        used += IncludeStep(cblk, layer);
        pos = Reposition(entries, count, pos);
    }
    *position = pos;
    return 0;
}

int32_t JP2_Rate_LayerBytes(JP2_Compressor *compressor, uint32_t t, uint32_t layer,
                            uint64_t *bytes) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || !bytes || layer >= tile->layers) return JP2_ERR_INTERNAL;
    uint64_t total = 0;
    const int32_t rc = JP2_Tree_ForEachPrecinct(
        compressor->image, tile,
        [&](uint32_t c, uint32_t r, uint32_t p, const JP2_Resolution *, JP2_Precinct *precinct) {
            uint32_t header = 0, body = 0;
            const int32_t e =
                BuildPrecinct(compressor->image, t, c, r, p, precinct, layer, &header, &body);
            total += uint64_t(header) + body;
            return e;
        });
    *bytes = total;
    return rc;
}

int32_t JP2_Rate_FillLayer(JP2_Compressor *compressor, uint32_t t, JP2_RateEntry *entries,
                           uint32_t count, uint32_t *position, uint32_t layer) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || !position || layer + 1 >= tile->layers) return JP2_ERR_INTERNAL;
    LayerFill fill;
    bool over = false;
    int32_t rc = OpenFill(compressor, t, tile, layer, &fill, &over);
    if (rc != 0 || over) return rc;
    uint32_t pos = *position;
    while (pos < count) {
        bool beyond = false, kept = false;
        rc = StepBeyondBudget(&fill, entries[pos], &beyond);
        if (rc != 0 || beyond) break;
        rc = FillStep(&fill, entries[pos], &kept);
        if (rc != 0 || !kept) break;
        pos = Reposition(entries, count, pos);
    }
    if (rc == 0) rc = MakeExact(&fill);
    const uint64_t used = fill.UsedLo();
    CloseFill(&fill);
    if (rc != 0) return rc;
    *position = pos;
    const uint64_t grown = tile->layer_budgets[layer + 1] + (fill.budget - used);
    tile->layer_budgets[layer + 1] = grown > UINT32_MAX ? UINT32_MAX : uint32_t(grown);
    return 0;
}

int32_t JP2_Rate_FillLeftovers(JP2_Compressor *compressor, uint32_t t, JP2_RateEntry *entries,
                               uint32_t count, uint32_t position, uint32_t layer) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || layer >= tile->layers) return JP2_ERR_INTERNAL;
    LayerFill fill;
    bool over = false;
    int32_t rc = OpenFill(compressor, t, tile, layer, &fill, &over);
    if (rc != 0 || over) return rc;
    uint32_t pos = position;
    while (pos < count && rc == 0) {
        bool beyond = false, kept = false;
        rc = StepBeyondBudget(&fill, entries[pos], &beyond);
        if (rc != 0) break;
        if (beyond) {
            ++pos;
            continue;
        }
        rc = FillStep(&fill, entries[pos], &kept);
        if (rc == 0) pos = kept ? Reposition(entries, count, pos) : pos + 1;
    }
    if (rc == 0) rc = MakeExact(&fill);
    CloseFill(&fill);
    return rc;
}

int32_t JP2_Rate_AllocateLayers(JP2_Compressor *compressor, uint32_t t) {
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
        if (rc == 0 && l < last)
            rc = JP2_Rate_FillLayer(compressor, t, entries, count, &position, l);
    }
    if (rc == 0 && position < count)
        rc = JP2_Rate_FillLeftovers(compressor, t, entries, count, position, last);
    if (block) JP2_Compress_Free(compressor, block);
    return rc;
}

int32_t JP2_Rate_IncludeAll(JP2_Image *image, uint32_t t) {
    JP2_Tile *tile = JP2_Image_Tile(image, t);
    if (!tile || !tile->components) return JP2_ERR_INTERNAL;
    ForEachCodeBlock(image, tile, [](uint32_t, uint32_t, uint32_t, JP2_CodeBlock *cblk) {
        const bool coded = cblk->coded_length != 0;
        cblk->layer_bytes[0] = coded ? cblk->coded_length : 0;
        cblk->layer_passes[0] = coded ? cblk->pass_count : 0;
    });
    return 0;
}

int32_t JP2_Rate_IncludeRest(JP2_Image *image, uint32_t t) {
    JP2_Tile *tile = JP2_Image_Tile(image, t);
    if (!tile || !tile->components || tile->layers == 0) return JP2_ERR_INTERNAL;
    const uint32_t last = tile->layers - 1u;
    ForEachCodeBlock(image, tile, [last](uint32_t, uint32_t, uint32_t, JP2_CodeBlock *cblk) {
        uint64_t passes = 0, bytes = 0;
        for (uint32_t l = 0; l <= last; ++l) {
            passes += cblk->layer_passes[l];
            bytes += cblk->layer_bytes[l];
        }
        if (passes >= cblk->pass_count) return;
        cblk->layer_passes[last] += cblk->pass_count - static_cast<uint32_t>(passes);
        if (cblk->coded_length > bytes)
            cblk->layer_bytes[last] += cblk->coded_length - static_cast<uint32_t>(bytes);
        // Finished, as a full allocation leaves a block.
        cblk->rate_cursor = cblk->slope_cursor = UINT32_MAX;
    });
    return 0;
}
