// Visits every code-block of every tile record the decoder holds, with the layer count of its
// tile-component: its record, or null where no packet included it (the decoder makes records only
// then); shared by the decoder's tests and fuzz targets.
#pragma once

#include <cstdint>

#include "jp2/common/coding_tree.h"

namespace jp2test {

template <typename Fn>
void ForEachBlock(JP2_Image *image, Fn fn) {
    for (uint32_t t = 0; t < image->tile_records; ++t) {
        JP2_Tile *tile = &image->tiles[t];
        JP2_Tree_ForEachPrecinct(
            image, tile,
            [&](uint32_t c, uint32_t, uint32_t, JP2_Resolution *res, JP2_Precinct *precinct) {
                const uint32_t layers = tile->components[c].tree_layers;
                for (uint32_t b = 0; b < res->band_count; ++b) {
                    const JP2_Band *band = &precinct->bands[b];
                    const uint64_t n = uint64_t(band->cblks_across) * band->cblks_down;
                    for (uint64_t j = 0; j < n; ++j)
                        fn(band->block_records ? band->block_records[j] : nullptr, layers);
                }
                return 0;
            });
    }
}

}  // namespace jp2test
