// The decoder's per-code-block records for trees laid out elsewhere (the encoder's tile
// buffers, test trees), so that the packet-header decoder can run on them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jp2/common/coding_tree.h"
#include "jp2/decoder/packet_header_decoder.h"

namespace jp2test {

class DecodingRecords {
  public:
    // Gives every code-block of tile t a record with `layers` offsets; records of earlier calls
    // stay valid.
    void Attach(JP2_Image *image, uint32_t t, uint32_t layers) {
        JP2_Tree_ForEachPrecinct(
            image, &image->tiles[t],
            [&](uint32_t, uint32_t, uint32_t, JP2_Resolution *res, JP2_Precinct *precinct) {
                if (!precinct->bands) return 0;
                for (uint32_t b = 0; b < res->band_count; ++b)
                    AttachBand(&precinct->bands[b], layers);
                return 0;
            });
    }
    void AttachBand(JP2_Band *band, uint32_t layers) {
        const uint64_t n = uint64_t(band->cblks_across) * band->cblks_down;
        for (uint64_t j = 0; j < n && band->cblks; ++j) {
            records_.push_back(std::make_unique<JP2_CodeBlockDecoding>());
            offsets_.emplace_back(layers ? layers : 1, 0);
            records_.back()->layer_offsets = offsets_.back().data();
            band->cblks[j].decoding = records_.back().get();
        }
    }

  private:
    std::vector<std::unique_ptr<JP2_CodeBlockDecoding>> records_;
    std::vector<std::vector<uint32_t>> offsets_;
};

}  // namespace jp2test
