// Tile coding buffers: one walk sizes them, the same walk over a zeroed block carves them, so the
// two can never disagree.
#include "jp2/encoder/tile_buffers.h"

#include <cstring>

#include "jp2/encoder/tier1_coder.h"
#include "jp2/encoder/tier1_passes.h"
#include "sdk/core/int_math.h"

namespace {

// One walk over a tile's bands in layout order; with a null carver cursor it only adds up.
struct BufferWalk {
    JP2_Image *image;
    JP2_Tile *tile;
    // The code here only ever raises carver.overflow, and each place that stores a carved pointer
    // tests it first, so once a walk has failed it stores no further pointers.
    JP2_Carver carver;
    // Largest code-block width and height and largest plane bound, each tracked on its own: blocks
    // of 64 x 16 and 16 x 64 give 64 x 64. Tier1Areas sizes the shared work areas from them, so it
    // must run after the last band.
    uint32_t wmax = 0, hmax = 0, pmax = 0;

    bool Laying() const { return carver.cursor != nullptr; }

    void Band(const JP2_TileComponent *tc, JP2_Band *band);
    void CodeBlock(JP2_CodeBlock *cblk, uint32_t slots);
    void Samples(JP2_Band *band);
    void Precinct(const JP2_TileComponent *tc, const JP2_Resolution *res, JP2_Precinct *precinct,
                  uint32_t depth);
    void Tier1Areas();
    int32_t Run();
};

void BufferWalk::CodeBlock(JP2_CodeBlock *cblk, uint32_t slots) {
    // All takes come before the Laying test, so the measuring walk counts the same pieces that the
    // laying walk carves. A take placed behind that test would be missing from the measured size.
    float *distortions = carver.Take<float>(slots);
    uint32_t *rates = carver.Take<uint32_t>(slots);
    uint32_t *segments = carver.Take<uint32_t>(slots);
    uint8_t **data = carver.Take<uint8_t *>(tile->layers);
    uint32_t *bytes = carver.Take<uint32_t>(tile->layers);
    uint32_t *passes = carver.Take<uint32_t>(tile->layers);
    if (!Laying() || carver.overflow) return;
    cblk->distortions = distortions;
    cblk->cumulative_rates = rates;
    cblk->segment_lengths = segments;
    cblk->coded_data = data;
    cblk->layer_bytes = bytes;
    cblk->layer_passes = passes;
    cblk->rate_cursor = 0;
    cblk->slope_cursor = 0;
}

// One buffer per code-block column, as tall as the band's tallest code-block: a row of
// code-blocks is coded before the next row fills.
void BufferWalk::Samples(JP2_Band *band) {
    uint32_t tallest = 0;
    const uint64_t n = JP2_Band_CodeBlockCount(band);
    // The blocks of a column share one buffer, so it needs the largest height: with heights 20, 64
    // and 10 and a width of 64 it holds 64 * 64 = 4096 samples.
    for (uint64_t k = 0; k < n; ++k)
        if (band->cblks[k].height > tallest) tallest = band->cblks[k].height;
    // The test of n keeps a band without code-blocks from reading cblks[x]. The width comes from
    // the top block alone, so the blocks below it must be no wider.
    for (uint32_t x = 0; x < band->cblks_across && n > 0; ++x) {
        const JP2_CodeBlock &top = band->cblks[x];
        int32_t *buffer = carver.Take<int32_t>(uint64_t(top.width) * tallest);
        if (!Laying() || carver.overflow) continue;
        for (uint32_t y = 0; y < band->cblks_down; ++y) {
            JP2_CodeBlock *cblk = &band->cblks[uint64_t(y) * band->cblks_across + x];
            cblk->int_samples = buffer;
            cblk->int_cursor = buffer;
            // The integer and float views are the same memory, so a block can hold only one kind
            // of sample at a time; this relies on both types taking four bytes.
            cblk->float_samples = reinterpret_cast<float *>(buffer);
            cblk->float_cursor = cblk->float_samples;
        }
    }
}

void BufferWalk::Band(const JP2_TileComponent *tc, JP2_Band *band) {
    const uint64_t n = JP2_Band_CodeBlockCount(band);
    const int32_t across = static_cast<int32_t>(band->cblks_across);
    const int32_t down = static_cast<int32_t>(band->cblks_down);
    const int32_t levels = JP2_TagTree_Levels(across, down);
    const int32_t nodes = JP2_TagTree_NodeCount(across, down, levels);
    // This must precede the takes: a negative node count cast to uint64_t would ask for an
    // enormous piece. Raising overflow makes Run report the failure.
    if (nodes < 0 || n > INT32_MAX) {
        carver.overflow = true;
        return;
    }
    auto *inclusion_levels = carver.Take<JP2_TagTreeLevel>(uint64_t(levels));
    auto *zero_levels = carver.Take<JP2_TagTreeLevel>(uint64_t(levels));
    int32_t *inclusion_nodes = carver.Take<int32_t>(uint64_t(nodes));
    int32_t *zero_nodes = carver.Take<int32_t>(uint64_t(nodes));
    int32_t *first_layers = carver.Take<int32_t>(n);
    int32_t *msb_planes = carver.Take<int32_t>(n);
    if (Laying() && !carver.overflow) {
        // Each tree gets the very array that the band also keeps, so the values written through
        // first_layers or msb_planes are the ones the tree refers to.
        band->inclusion_tree = JP2_TagTree{
            across, down, first_layers, levels, inclusion_nodes, inclusion_levels, nullptr};
        band->zero_plane_tree =
            JP2_TagTree{across, down, msb_planes, levels, zero_nodes, zero_levels, nullptr};
        band->first_layers = first_layers;
        band->msb_planes = msb_planes;
        band->msb_planes_converted = 0;
    }
    const uint32_t planes = JP2_Band_PlaneBound(tc, band);
    for (uint64_t k = 0; k < n; ++k) {
        JP2_CodeBlock *cblk = &band->cblks[k];
        // Three coding passes for each bit-plane and one entry more: a bound of 10 planes gives 31
        // entries in each of the three per-pass arrays.
        CodeBlock(cblk, 3 * planes + 1);
        if (cblk->width > wmax) wmax = cblk->width;
        if (cblk->height > hmax) hmax = cblk->height;
    }
    // A band without code-blocks has nothing to code, so its plane bound must not enlarge the
    // Tier-1 output area.
    if (n > 0 && planes > pmax) pmax = planes;
    Samples(band);
}

void BufferWalk::Precinct(const JP2_TileComponent *tc, const JP2_Resolution *res,
                          JP2_Precinct *precinct, uint32_t depth) {
    for (uint32_t b = 0; b < res->band_count; ++b) Band(tc, &precinct->bands[b]);
    const uint32_t capacity = JP2_Precinct_HeaderCapacity(tc, precinct, res->band_count, depth);
    // UINT32_MAX is the saturated result of JP2_Precinct_HeaderCapacity, not a usable size, so it
    // fails the walk.
    if (capacity == UINT32_MAX) carver.overflow = true;
    for (uint32_t l = 0; l < tile->layers; ++l) {
        uint8_t *buffer = carver.Take<uint8_t>(capacity);
        if (!Laying() || carver.overflow) continue;
        // The two per-layer arrays are not carved here and must exist before the laying walk; only
        // their entries are set. Each length starts out as the full capacity of its buffer.
        precinct->layer_header_buffers[l] = buffer;
        precinct->layer_header_lengths[l] = capacity;
    }
    if (Laying()) precinct->header_capacity = capacity;
}

void BufferWalk::Tier1Areas() {
    const uint64_t output = JP2_Tier1_OutputAreaSize(wmax, hmax, pmax);
    // For 64 x 64 there are 16 stripes, so (16 + 2) * (64 + 2) = 1188 state words and, at four
    // rows per column record, 4752 sample words.
    const uint64_t records = JP2_Tier1_ColumnRecords(wmax, hmax);
    // The size is stored in 32 bits below, so a larger area has to fail rather than be cut short.
    if (output > UINT32_MAX) carver.overflow = true;
    uint8_t *t1_output = carver.Take<uint8_t>(output);
    uint32_t *states = carver.Take<uint32_t>(records);
    uint32_t *samples = carver.Take<uint32_t>(records * 4);
    if (!Laying() || carver.overflow) return;
    // The image has one set of these references, so laying out another tile replaces them.
    image->t1_output = t1_output;
    image->t1_output_size = static_cast<uint32_t>(output);
    image->t1_state_words = states;
    image->t1_samples = samples;
}

int32_t BufferWalk::Run() {
    for (uint32_t c = 0; c < image->Csiz && !carver.overflow; ++c) {
        const JP2_TileComponent *tc = &tile->components[c];
        const int32_t d = image->depth ? image->depth[c] : 0;
        // The depth may be negative; only its absolute value counts towards the header size.
        const uint32_t depth = static_cast<uint32_t>(d < 0 ? -d : d);
        // The bound is inclusive because a component with 5 decomposition levels has 6
        // resolutions.
        for (uint32_t r = 0; r <= tc->levels && tc->resolutions; ++r) {
            const JP2_Resolution *res = &tc->resolutions[r];
            const uint64_t count = JP2_Resolution_PrecinctCount(res);
            for (uint64_t p = 0; p < count && res->precincts; ++p)
                Precinct(tc, res, &res->precincts[p], depth);
        }
    }
    Tier1Areas();
    return carver.overflow ? JP2_ERR_NO_MEMORY : 0;
}

JP2_Tile *TileOf(JP2_Compressor *compressor, uint32_t t) {
    return compressor ? JP2_Image_Tile(compressor->image, t) : nullptr;
}

}  // namespace

uint32_t JP2_Precinct_HeaderCapacity(const JP2_TileComponent *tc, const JP2_Precinct *precinct,
                                     uint32_t band_count, uint32_t depth) {
    if (!precinct || precinct->empty || !precinct->bands) return 0;
    // The sum is kept in 64 bits so that it can be compared with UINT32_MAX before it is narrowed.
    uint64_t total = kJP2_PrecinctHeaderSlack;
    // With 2 guard bits, depth 8 and no ROI shift this is 19 / 8 + 5 = 7 bytes, so 16 code-blocks
    // add 112 bytes to the fixed slack.
    const uint64_t per_block = (uint64_t(tc->guard_bits) + depth + tc->roi_shift + 9) / 8 + 5;
    for (uint32_t b = 0; b < band_count; ++b) {
        const JP2_Band *band = &precinct->bands[b];
        const uint64_t n = JP2_Band_CodeBlockCount(band);
        total += n * per_block;
        if (!tc->style_terminate_all) continue;
        // One length per pass and the Lblock increments, each at most as long as the largest
        // codeword a code-block of this band can produce.
        const uint32_t planes = JP2_Band_PlaneBound(tc, band);
        for (uint64_t k = 0; k < n; ++k) {
            const JP2_CodeBlock &cblk = band->cblks[k];
            // Example: 10 planes and an output area whose size needs 13 bits give 32 * 13 = 416
            // bits, or 52 bytes, for this block.
            const uint64_t bits =
                JPM_Bit_Length64(JP2_Tier1_OutputAreaSize(cblk.width, cblk.height, planes));
            total += ((3 * uint64_t(planes) + 2) * bits + 7) / 8;
        }
        if (total >= UINT32_MAX) return UINT32_MAX;
    }
    return total >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

int32_t JP2_Tile_SizeBuffers(JP2_Compressor *compressor, uint32_t t, uint64_t *size) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || !size || !tile->components) return JP2_ERR_INTERNAL;
    // The null cursor makes this a measuring walk that leaves the coding tree unchanged. The total
    // is stored even when the walk fails, so callers must test the result before using the size.
    BufferWalk walk{compressor->image, tile, JP2_Carver{nullptr, 0, false}};
    const int32_t rc = walk.Run();
    *size = walk.carver.total;
    return rc;
}

int32_t JP2_Tile_AllocBuffers(JP2_Compressor *compressor, uint32_t t) {
    uint64_t size = 0;
    int32_t rc = JP2_Tile_SizeBuffers(compressor, t, &size);
    if (rc != 0) return rc;
    void *block = JP2_Compress_Alloc(compressor, size);
    if (!block) return JP2_ERR_NO_MEMORY;
    // The clearing reaches past size, so the allocation must include kJP2_AllocSlack bytes. That
    // slack also leaves room for the alignment step in JP2_Tile_LayoutBuffers.
    std::memset(block, 0, size + kJP2_AllocSlack);
    // The address is kept as allocated, not aligned, because JP2_Tile_FreeBuffers hands it back to
    // JP2_Compress_Free. Storing it before the layout lets that function release the block even if
    // the layout fails.
    compressor->image->tiles[t].coding_buffers = block;
    return JP2_Tile_LayoutBuffers(compressor, t, block);
}

int32_t JP2_Tile_LayoutBuffers(JP2_Compressor *compressor, uint32_t t, void *block) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || !block || !tile->components) return JP2_ERR_INTERNAL;
    // The coding tree must not change between sizing and this walk, since the pieces are carved
    // from whatever dimensions it holds now.
    BufferWalk walk{compressor->image, tile, JP2_Carver{JP2_Memory_Align16(block), 0, false}};
    return walk.Run();
}

namespace {

void ClearCodeBlock(JP2_CodeBlock *cblk) {
    cblk->int_samples = cblk->int_cursor = nullptr;
    cblk->float_samples = cblk->float_cursor = nullptr;
    cblk->cumulative_rates = nullptr;
    cblk->distortions = nullptr;
    cblk->segment_lengths = nullptr;
    cblk->layer_passes = cblk->layer_bytes = nullptr;
    cblk->coded_data = nullptr;
}

void ClearBand(JP2_Band *band) {
    const uint64_t n = JP2_Band_CodeBlockCount(band);
    for (uint64_t k = 0; k < n && band->cblks; ++k) ClearCodeBlock(&band->cblks[k]);
    band->first_layers = band->msb_planes = nullptr;
    // The trees hold pointers to nodes, levels and leaf values inside the block, so they are reset
    // as a whole.
    band->inclusion_tree = JP2_TagTree{};
    band->zero_plane_tree = JP2_TagTree{};
}

}  // namespace

int32_t JP2_Tile_FreeBuffers(JP2_Compressor *compressor, uint32_t t) {
    JP2_Tile *tile = TileOf(compressor, t);
    // A tile without a block counts as success, so a repeated call does nothing.
    if (!tile || !tile->coding_buffers) return 0;
    JP2_Tree_ForEachPrecinct(
        compressor->image, tile,
        [&](uint32_t, uint32_t, uint32_t, JP2_Resolution *res, JP2_Precinct *precinct) {
            for (uint32_t b = 0; b < res->band_count && precinct->bands; ++b)
                ClearBand(&precinct->bands[b]);
            for (uint32_t l = 0; l < tile->layers; ++l) {
                if (precinct->layer_header_buffers) precinct->layer_header_buffers[l] = nullptr;
                if (precinct->layer_header_lengths) precinct->layer_header_lengths[l] = 0;
            }
            return 0;
        });
    JP2_Image *image = compressor->image;
    // These areas lie in the tile's block although the image refers to them, so they are cleared
    // before it is released.
    image->t1_output = nullptr;
    image->t1_output_size = 0;
    image->t1_state_words = nullptr;
    image->t1_samples = nullptr;
    void *block = tile->coding_buffers;
    // Cleared before the release, so the tile no longer refers to the block even when the free
    // callback reports an error.
    tile->coding_buffers = nullptr;
    return JP2_Compress_Free(compressor, block);
}
