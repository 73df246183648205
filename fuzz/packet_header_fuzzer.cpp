// Fuzzes the packet-header decoder: the first eight bytes choose a coding tree (size, code-block
// and precinct exponents, levels, layers, guard bits, Mb, styles and SOP/EPH, ROI shift); the
// rest is a sequence of packet headers, each preceded by its byte count, read layer by layer for
// every precinct of every resolution. Each header must decode with the code-blocks' records in
// their bounds, or be refused with JP2_ERR_TRUNCATED and its layer's counts cleared; nothing
// outside the records and the bytes may be touched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "jp2/common/codec_memory.h"
#include "jp2/common/coding_tree.h"
#include "jp2/decoder/packet_header_decoder.h"
#include "jp2_codec.h"
#include "tests/jp2/decoder/decoding_records.h"

namespace {

struct Settings {
    uint8_t levels, xcb, ycb, pp, layers, guard;
};

void TileSource(const void *ctx, uint32_t, JP2_Tile *tile) {
    tile->layers = static_cast<const Settings *>(ctx)->layers;
}
void ComponentSource(const void *ctx, uint32_t, uint32_t, JP2_TileComponent *tc) {
    const auto *s = static_cast<const Settings *>(ctx);
    tc->levels = s->levels;
    tc->xcb = s->xcb;
    tc->ycb = s->ycb;
    tc->reversible = 1;
    tc->guard_bits = s->guard;
}
void PrecinctSource(const void *ctx, uint32_t, uint32_t, uint32_t, uint32_t *ppx, uint32_t *ppy) {
    *ppx = *ppy = static_cast<const Settings *>(ctx)->pp;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

// Decoder-side arrays of every band and code-block, from vectors.
struct Arrays {
    std::vector<std::vector<JP2_TagTreeLevel>> levels;
    std::vector<std::vector<int32_t>> ints;
    std::vector<std::vector<uint32_t>> words;

    template <typename T>
    T *Add(std::vector<std::vector<T>> &store, size_t n) {
        store.emplace_back(n ? n : 1);
        return store.back().data();
    }

    void Band(JP2_Band *band, uint32_t roi, uint16_t layers) {
        const int32_t w = int32_t(band->cblks_across), h = int32_t(band->cblks_down);
        const int32_t lv = JP2_TagTree_Levels(w, h);
        const int32_t nodes = JP2_TagTree_NodeCount(w, h, lv);
        const size_t n = size_t(w) * size_t(h);
        band->inclusion_tree.level_table = Add(levels, size_t(lv));
        band->zero_plane_tree.level_table = Add(levels, size_t(lv));
        band->inclusion_tree.nodes = Add(ints, size_t(nodes));
        band->zero_plane_tree.nodes = Add(ints, size_t(nodes));
        band->first_layers = Add(ints, n);
        band->msb_planes = Add(ints, n);
        for (size_t j = 0; j < n; ++j) {
            JP2_CodeBlock *cb = &band->cblks[j];
            cb->layer_passes = Add(words, layers);
            cb->layer_bytes = Add(words, layers);
            cb->segment_lengths = Add(words, JP2_CodeBlock_PassSlots(band->Mb, roi));
        }
    }
};

// After a header of `layer` was read: refused ones leave the layer empty, accepted ones leave
// every record within the code-block's bounds.
void CheckPrecinct(const JP2_Precinct &precinct, uint32_t bands, uint32_t roi, uint32_t layer,
                   bool refused) {
    for (uint32_t b = 0; b < bands; ++b) {
        const JP2_Band &band = precinct.bands[b];
        const int64_t planes = int64_t(band.Mb) + roi;
        for (uint32_t j = 0; j < band.cblks_across * band.cblks_down; ++j) {
            const JP2_CodeBlock &cb = band.cblks[j];
            if (refused) Check(cb.layer_passes[layer] == 0 && cb.layer_bytes[layer] == 0);
            if (cb.layer_passes[layer] == 0) continue;
            Check(band.msb_planes[j] >= 0 && band.msb_planes[j] <= planes);
            Check(int64_t(cb.decoding->passes_decoded) <= 3 * int64_t(band.msb_planes[j]) - 2);
            Check(cb.lblock >= 3 && cb.lblock <= 32);
            uint64_t bytes = 0;
            for (uint32_t l = 0; l <= layer; ++l) bytes += cb.layer_bytes[l];
            Check(bytes <= UINT32_MAX);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8 || size > (1u << 16)) return 0;
    Settings s{};
    const uint32_t width = 1 + data[0] % 96, height = 1 + data[1] % 96;
    s.xcb = uint8_t(2 + data[2] % 5);
    s.ycb = uint8_t(2 + (data[2] >> 4) % 5);
    s.levels = uint8_t(data[3] % 3);
    s.pp = uint8_t(2 + (data[3] >> 2) % 5);  // precincts of 4 samples and more keep runs fast
    s.layers = uint8_t(1 + data[4] % 6);
    s.guard = uint8_t(data[4] >> 5);
    const int32_t mb = int32_t(data[5] % 24) - 2;
    const uint8_t styles = data[6];
    const uint32_t roi = data[7] % 17;
    data += 8;
    size -= 8;

    uint64_t record = 0;
    JP2_Image_Size(&record, 1);
    std::vector<uint8_t> image_block(record + 16, 0);
    JP2_Image *image = nullptr;
    if (JP2_Image_Init(JP2_Memory_Align16(image_block.data()), nullptr, 1, &image) != 0) return 0;
    image->Xsiz = image->XTsiz = width;
    image->Ysiz = image->YTsiz = height;
    JP2_TreeSource source{&s, TileSource, ComponentSource, PrecinctSource};
    uint64_t tree_size = 0, used = 0;
    if (JP2_Tree_Walk(image, &source, nullptr, &tree_size) != 0 || tree_size > (8u << 20)) return 0;
    std::vector<uint8_t> tree(tree_size + 16, 0);
    if (JP2_Tree_Walk(image, &source, JP2_Memory_Align16(tree.data()), &used) != 0) return 0;

    JP2_Tile *tile = &image->tiles[0];
    tile->use_sop = styles & 1;
    tile->use_eph = (styles >> 1) & 1;
    JP2_TileComponent *tc = &tile->components[0];
    tc->style_bypass = (styles >> 2) & 1;
    tc->style_terminate_all = (styles >> 3) & 1;
    tc->roi_shift = uint8_t(roi);
    Arrays arrays;
    jp2test::DecodingRecords records;
    records.Attach(image, 0, s.layers);
    for (uint32_t r = 0; r <= tc->levels; ++r) {
        JP2_Resolution *res = &tc->resolutions[r];
        for (uint32_t p = 0; p < res->precincts_across * res->precincts_down; ++p) {
            for (uint32_t b = 0; b < res->band_count; ++b) {
                JP2_Band *band = &res->precincts[p].bands[b];
                band->Mb = mb + int32_t(b);
                arrays.Band(band, roi, s.layers);
            }
        }
    }
    // Each header comes from an exact-size copy so that any read past it is caught.
    for (uint32_t l = 0; l < s.layers && size > 0; ++l) {
        for (uint32_t r = 0; r <= tc->levels && size > 0; ++r) {
            JP2_Resolution *res = &tc->resolutions[r];
            for (uint32_t p = 0; p < res->precincts_across * res->precincts_down && size > 0; ++p) {
                const size_t n = data[0] < size - 1 ? data[0] : size - 1;
                std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
                std::memcpy(bytes.get(), data + 1, n);
                data += 1 + n;
                size -= 1 + n;
                JP2_Precinct *precinct = &res->precincts[p];
                precinct->layer_header_buffers[l] = bytes.get();
                uint32_t length = uint32_t(n);
                const int32_t rc = JP2_PacketHeader_Decode(image, 0, 0, r, p, l, &length);
                precinct->layer_header_buffers[l] = nullptr;
                Check(rc == 0 || rc == JP2_ERR_TRUNCATED);
                Check(rc != 0 || length <= n);
                if (!precinct->empty) CheckPrecinct(*precinct, res->band_count, roi, l, rc != 0);
            }
        }
    }
    return 0;
}
