// The region-of-interest mask of a band: which of its coefficients the maximum-shift method
// shifts up, namely every coefficient that the inverse wavelet transform reads to rebuild some
// sample of a region (ISO/IEC 15444-1 H.3), so that a region decoded from its own coefficients
// alone is exact.
#pragma once

#include <cstdint>

#include "jp2/common/coding_tree.h"

// One region's coefficients in a band, as an inclusive rectangle of positions on the
// tile-component's sample grid (the interleaved layout of the line transforms: a coefficient
// keeps the position of the sample it replaces). Empty when x0 > x1 or y0 > y1.
struct JP2_RoiRect {
    int64_t x0, y0, x1, y1;
};

struct JP2_RoiBandMask {
    uint32_t count;  // rectangles in use
    JP2_RoiRect rects[kJP2_MaxRegions];
};

// The mask of the band of orientation o at resolution r of component c's tile-component tc:
// the image's regions mapped onto the component's sample grid and carried down through the
// decomposition levels the band lies below, with the support of tc's filter.
void JP2_ROI_BandMask(const JP2_Image *image, uint32_t c, const JP2_TileComponent *tc, uint32_t r,
                      uint32_t o, JP2_RoiBandMask *mask);

// True when the coefficient at grid position (x, y) lies in one of the mask's rectangles.
inline bool JP2_ROI_MaskContains(const JP2_RoiBandMask &mask, int64_t x, int64_t y) {
    for (uint32_t n = 0; n < mask.count; ++n) {
        const JP2_RoiRect &q = mask.rects[n];
        if (x >= q.x0 && x <= q.x1 && y >= q.y0 && y <= q.y1) return true;
    }
    return false;
}
