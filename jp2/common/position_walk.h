// The position-driven progressions (RPCL, PCRL, CPRL; ISO/IEC 15444-1 B.12.1.3 to B.12.1.5),
// shared by the packet writer and the packet reader. The standard scans the tile's reference
// grid point by point and, at each point, every (component, resolution) pair whose next precinct
// starts there. This walk keeps each pair of a group in a heap keyed by the position of its next
// precinct start, so only precinct corners are visited and no point sweeps all pairs: a tile of
// P precincts over K pairs costs O(P log K), whatever the size of the grid or of the steps.
#pragma once

#include <cstdint>

#include "jp2/common/coding_tree.h"

// One (component, resolution) pair and the reference-grid position of its next precinct start.
struct JP2_PositionEntry {
    uint64_t y, x;
    uint32_t c, r;
};

// A group of pairs in walk order. The heap array belongs to the caller.
struct JP2_PositionWalk {
    JP2_PositionEntry *heap;
    uint64_t capacity;
    uint64_t count;
};

// Most pairs one group of tile `tile` can hold: Csiz x (largest level count + 1).
uint64_t JP2_PositionWalk_Capacity(const JP2_Image *image, const JP2_Tile *tile);

// Fills the walk with the pairs c in [c0, c1), r in [r0, r1) that component c has (r at most its
// levels) and that have a precinct left: each enters at the start of the precinct its
// resolution's next_precinct counter names. Pairs beyond the capacity are left out.
void JP2_PositionWalk_Start(JP2_PositionWalk *walk, const JP2_Image *image, const JP2_Tile *tile,
                            uint32_t c0, uint32_t c1, uint32_t r0, uint32_t r1);

// The pair whose precinct starts next (its precinct is the resolution's next_precinct); false
// when the group is done.
bool JP2_PositionWalk_Front(const JP2_PositionWalk *walk, uint32_t *c, uint32_t *r);

// After the front pair's precinct was visited: moves its counter on and schedules its next start,
// or drops the pair when it has no precinct or start left.
void JP2_PositionWalk_Advance(JP2_PositionWalk *walk, const JP2_Image *image, JP2_Tile *tile);
