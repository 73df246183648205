#include "jp2/common/position_walk.h"

#include "sdk/core/int_math.h"

namespace {

// Precinct steps above 2^47 only divide 0 within a 32-bit grid; capping the shift keeps the
// product in 64 bits.
constexpr uint32_t kMaxStepShift = 47;

// The starts of one pair along one axis: the tile's first coordinate when the resolution's first
// coordinate is not a precinct multiple, and the multiples of the step inside the tile.
struct Axis {
    uint64_t origin;  // the tile's first coordinate
    uint64_t first;   // first multiple of the step at or after it
    uint64_t step;
    uint64_t extra;  // 1 when the origin is a start without being a multiple
    uint64_t count;  // starts along the axis

    uint64_t At(uint64_t i) const {
        if (extra != 0) return i == 0 ? origin : first + (i - 1) * step;
        return first + i * step;
    }
};

Axis MakeAxis(uint64_t t0, uint64_t t1, uint32_t sub, uint32_t exponent, uint32_t res0,
              uint32_t pp) {
    Axis a{};
    const uint32_t shift = exponent > kMaxStepShift ? kMaxStepShift : exponent;
    a.origin = t0;
    a.step = uint64_t(sub ? sub : 1) << shift;
    a.first = JPM_Ceil_Div(t0, a.step) * a.step;
    const uint64_t multiples = a.first < t1 ? (t1 - 1 - a.first) / a.step + 1 : 0;
    const bool special = (res0 & ((uint32_t(1) << pp) - 1)) != 0;
    a.extra = (special && a.first != t0 && t0 < t1) ? 1 : 0;
    a.count = multiples + a.extra;
    return a;
}

// Position of start k of pair (c, r); false when the pair has fewer starts.
bool StartOf(const JP2_Image *image, const JP2_Tile *tile, uint32_t c, uint32_t r, uint64_t k,
             JP2_PositionEntry *e) {
    const JP2_TileComponent *tc = &tile->components[c];
    const JP2_Resolution *res = &tc->resolutions[r];
    const uint32_t down = tc->levels - r;
    const Axis ay =
        MakeAxis(tile->ty0, tile->ty1, image->YRsiz[c], res->PPy + down, res->try0, res->PPy);
    const Axis ax =
        MakeAxis(tile->tx0, tile->tx1, image->XRsiz[c], res->PPx + down, res->trx0, res->PPx);
    if (ax.count == 0 || ay.count == 0 || k / ax.count >= ay.count) return false;
    *e = {ay.At(k / ax.count), ax.At(k % ax.count), c, r};
    return true;
}

bool Before(const JP2_PositionEntry &a, const JP2_PositionEntry &b) {
    if (a.y != b.y) return a.y < b.y;
    if (a.x != b.x) return a.x < b.x;
    if (a.c != b.c) return a.c < b.c;
    return a.r < b.r;
}

void SiftDown(JP2_PositionWalk *walk, uint64_t i) {
    JP2_PositionEntry *h = walk->heap;
    for (;;) {
        uint64_t best = i;
        const uint64_t left = 2 * i + 1, right = left + 1;
        if (left < walk->count && Before(h[left], h[best])) best = left;
        if (right < walk->count && Before(h[right], h[best])) best = right;
        if (best == i) return;
        const JP2_PositionEntry t = h[i];
        h[i] = h[best];
        h[best] = t;
        i = best;
    }
}

void SiftUp(JP2_PositionWalk *walk, uint64_t i) {
    JP2_PositionEntry *h = walk->heap;
    while (i > 0) {
        const uint64_t parent = (i - 1) / 2;
        if (!Before(h[i], h[parent])) return;
        const JP2_PositionEntry t = h[i];
        h[i] = h[parent];
        h[parent] = t;
        i = parent;
    }
}

// The pair's next start, when it still has a precinct to visit.
bool NextStart(const JP2_Image *image, const JP2_Tile *tile, uint32_t c, uint32_t r,
               JP2_PositionEntry *e) {
    const JP2_Resolution *res = &tile->components[c].resolutions[r];
    if (res->next_precinct >= JP2_Resolution_PrecinctCount(res)) return false;
    return StartOf(image, tile, c, r, res->next_precinct, e);
}

}  // namespace

uint64_t JP2_PositionWalk_Capacity(const JP2_Image *image, const JP2_Tile *tile) {
    uint32_t most = 0;
    for (uint32_t c = 0; c < image->Csiz && tile->components; ++c)
        if (tile->components[c].levels > most) most = tile->components[c].levels;
    return uint64_t(image->Csiz) * (most + 1);
}

void JP2_PositionWalk_Start(JP2_PositionWalk *walk, const JP2_Image *image, const JP2_Tile *tile,
                            uint32_t c0, uint32_t c1, uint32_t r0, uint32_t r1) {
    walk->count = 0;
    if (!tile->components || tile->tx0 >= tile->tx1 || tile->ty0 >= tile->ty1) return;
    for (uint32_t c = c0; c < c1 && c < image->Csiz; ++c) {
        const JP2_TileComponent *tc = &tile->components[c];
        if (!tc->resolutions) continue;
        for (uint32_t r = r0; r < r1 && r <= tc->levels; ++r) {
            JP2_PositionEntry e{};
            if (walk->count >= walk->capacity || !NextStart(image, tile, c, r, &e)) continue;
            walk->heap[walk->count++] = e;
            SiftUp(walk, walk->count - 1);
        }
    }
}

bool JP2_PositionWalk_Front(const JP2_PositionWalk *walk, uint32_t *c, uint32_t *r) {
    if (walk->count == 0) return false;
    *c = walk->heap[0].c;
    *r = walk->heap[0].r;
    return true;
}

void JP2_PositionWalk_Advance(JP2_PositionWalk *walk, const JP2_Image *image, JP2_Tile *tile) {
    if (walk->count == 0) return;
    const uint32_t c = walk->heap[0].c, r = walk->heap[0].r;
    ++tile->components[c].resolutions[r].next_precinct;
    if (!NextStart(image, tile, c, r, &walk->heap[0])) walk->heap[0] = walk->heap[--walk->count];
    SiftDown(walk, 0);
}
