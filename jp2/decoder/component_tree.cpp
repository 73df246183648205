#include "jp2/decoder/component_tree.h"

#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/packet_header_decoder.h"

namespace {

// Largest magnitude bit-planes plus ROI shift the decoder accepts in a band (checked at SOD).
constexpr int32_t kMaxCodedPlanes = 31;
constexpr uint64_t kBlockFields = 16;  // inclusion, zero planes, pass count and Lblock bits
constexpr uint64_t kSegmentField = 4;  // one codeword-segment length
constexpr uint64_t kBypassSegments = 55;
constexpr uint64_t kTerminateAllSegments = 91;
// Per code-block and layer: passes, bytes and stream offset.
constexpr uint64_t kLayerArrays = 3;

struct TreeContext {
    JP2_Decompressor *decoder;
    uint16_t layers;
};

void NoTile(const void *, uint32_t, JP2_Tile *) {}
void NoComponent(const void *, uint32_t, uint32_t, JP2_TileComponent *) {}

void Exponents(const void *context, uint32_t t, uint32_t c, uint32_t r, uint32_t *ppx,
               uint32_t *ppy) {
    const auto *ctx = static_cast<const TreeContext *>(context);
    const uint8_t e = ctx->decoder->image->tiles[t].components[c].precinct_exponents[r];
    *ppx = e & 0x0Fu;
    *ppy = e >> 4;
}

int32_t ResolutionPieces(const void *, JP2_Carver *carver, const JP2_Tile *, JP2_TileComponent *,
                         uint32_t, JP2_Resolution *res) {
    JP2_PrecinctInfo *precincts = carver->Take<JP2_PrecinctInfo>(JP2_Resolution_PrecinctCount(res));
    if (carver->cursor) res->info_precincts = precincts;
    res->header_buffer_size = 0;
    return 0;
}

int32_t BandPieces(const void *context, JP2_Carver *carver, const JP2_Tile *,
                   const JP2_TileComponent *tc, JP2_Band *band) {
    const auto *ctx = static_cast<const TreeContext *>(context);
    const uint64_t n = uint64_t(band->cblks_across) * band->cblks_down;
    if (n == 0) return 0;
    const int32_t w = int32_t(band->cblks_across), h = int32_t(band->cblks_down);
    const int32_t levels = JP2_TagTree_Levels(w, h);
    const int32_t nodes = JP2_TagTree_NodeCount(w, h, levels);
    if (levels <= 0 || nodes < 0) return JP2_ERR_LIMIT;
    JP2_TagTreeLevel *inclusion_levels = carver->Take<JP2_TagTreeLevel>(uint64_t(levels));
    JP2_TagTreeLevel *zero_levels = carver->Take<JP2_TagTreeLevel>(uint64_t(levels));
    int32_t *inclusion_nodes = carver->Take<int32_t>(uint64_t(nodes));
    int32_t *zero_nodes = carver->Take<int32_t>(uint64_t(nodes));
    int32_t *first = carver->Take<int32_t>(n);
    int32_t *msb = carver->Take<int32_t>(n);
    const bool laying = carver->cursor != nullptr;
    if (laying) {
        band->inclusion_tree.level_table = inclusion_levels;
        band->zero_plane_tree.level_table = zero_levels;
        band->inclusion_tree.nodes = inclusion_nodes;
        band->zero_plane_tree.nodes = zero_nodes;
        band->first_layers = first;
        band->msb_planes = msb;
    }
    JP2_CodeBlockDecoding *decoding = carver->Take<JP2_CodeBlockDecoding>(n);
    // Every code-block's per-layer passes, bytes and offsets and its segment lengths in one
    // array for the band: a piece per code-block would round each up to 16 bytes.
    const uint64_t slots = JP2_Decompress_SegmentSlots(tc);
    const uint64_t words = kLayerArrays * uint64_t(ctx->layers) + slots;
    if (n > UINT64_MAX / words) return JP2_ERR_LIMIT;
    uint32_t *records = carver->Take<uint32_t>(n * words);
    if (!laying || carver->overflow) return 0;
    for (uint64_t j = 0; j < n; ++j) {
        uint32_t *at = records + j * words;
        JP2_CodeBlock *cblk = &band->cblks[j];
        cblk->layer_passes = at;
        cblk->layer_bytes = at + ctx->layers;
        cblk->decoding = &decoding[j];
        cblk->decoding->layer_offsets = at + 2 * uint64_t(ctx->layers);
        cblk->segment_lengths = at + kLayerArrays * uint64_t(ctx->layers);
    }
    return 0;
}

int32_t PrecinctPieces(const void *context, JP2_Carver *carver, const JP2_Tile *,
                       const JP2_TileComponent *tc, JP2_Resolution *res, JP2_Precinct *precinct) {
    const auto *ctx = static_cast<const TreeContext *>(context);
    uint64_t *positions = carver->Take<uint64_t>(ctx->layers);
    uint8_t *read = carver->Take<uint8_t>(ctx->layers);
    uint32_t *offsets = carver->Take<uint32_t>(ctx->layers);
    uint32_t *lengths = carver->Take<uint32_t>(ctx->layers);
    // The code-blocks of the precinct's bands, recomputed so that the sizing walk, whose band
    // records are gone by now, counts the same.
    uint64_t blocks = 0;
    const uint32_t r = res->band_count == 1 ? 0 : 1;
    for (uint32_t b = 0; b < res->band_count; ++b) {
        JP2_Band local{};
        JP2_Tree_BandRect(res, r, precinct, JP2_Tree_BandOrientation(r, b), &local);
        blocks += uint64_t(local.cblks_across) * local.cblks_down;
    }
    const uint64_t size = kJP2_HeaderBufferBase + blocks * JP2_Decompress_HeaderBytesPerBlock(tc);
    if (size > UINT32_MAX) return JP2_ERR_LIMIT;
    if (size > res->header_buffer_size) res->header_buffer_size = uint32_t(size);
    if (!carver->cursor) return 0;
    const uint64_t index = uint64_t(precinct - res->precincts);
    JP2_PrecinctInfo *info = &res->info_precincts[index];
    info->x0 = precinct->px0;
    info->y0 = precinct->py0;
    info->width = precinct->px1 - precinct->px0;
    info->height = precinct->py1 - precinct->py0;
    info->offsets = offsets;
    info->lengths = lengths;
    precinct->info = info;
    precinct->layer_header_positions = positions;
    precinct->layer_read = read;
    precinct->header_capacity = uint32_t(size);
    for (uint32_t l = 0; l < ctx->layers; ++l) precinct->layer_header_lengths[l] = uint32_t(size);
    return 0;
}

JP2_TreeSource SourceOf(const TreeContext *ctx) {
    JP2_TreeSource s{ctx, NoTile, NoComponent, Exponents};
    s.resolution_pieces = ResolutionPieces;
    s.band_pieces = BandPieces;
    s.precinct_pieces = PrecinctPieces;
    return s;
}

// Packets are read one at a time, so every precinct of a tile reads its headers into one buffer,
// sized for the largest: it is laid out (again, when it must grow) once the trees are built,
// and every precinct pointed at it.
int32_t ShareHeaderBuffer(JP2_Decompressor *d, JP2_Tile *tile) {
    const JP2_Image *image = d->image;
    uint32_t largest = 0;
    for (uint32_t c = 0; c < image->Csiz; ++c) {
        const JP2_TileComponent *tc = &tile->components[c];
        for (uint32_t r = 0; r <= tc->levels && tc->resolutions; ++r)
            if (tc->resolutions[r].header_buffer_size > largest)
                largest = tc->resolutions[r].header_buffer_size;
    }
    if (largest > tile->header_buffer_bytes) {
        int32_t rc =
            JP2_Decompress_FreeBlock(d, tile->header_buffer, tile->header_buffer_bytes, true);
        tile->header_buffer = nullptr;
        tile->header_buffer_bytes = 0;
        if (rc != 0) return rc;
        tile->header_buffer =
            static_cast<uint8_t *>(JP2_Decompress_AllocBlock(d, largest, true, &rc));
        if (!tile->header_buffer) return rc;
        tile->header_buffer_bytes = largest;
    }
    return JP2_Tree_ForEachPrecinct(
        image, tile,
        [&](uint32_t c, uint32_t, uint32_t, JP2_Resolution *res, JP2_Precinct *precinct) {
            res->header_buffer = tile->header_buffer;
            for (uint32_t l = 0; l < tile->components[c].tree_layers; ++l)
                precinct->layer_header_buffers[l] = tile->header_buffer;
            return 0;
        });
}

// The bytes a tree may take when it replaces one of `replaced` bytes: what the input allows the
// trees less those that stay, within the ceiling (1 when nothing is left, so that a carver's
// limit stays set).
uint64_t TreeRoom(JP2_Decompressor *d, uint64_t replaced) {
    uint64_t length = 0;
    if (JP2_InputCache_Length(d->input, &length) != 0) length = 0;
    const uint64_t allowed = JP2_Decompress_TreeAllowance(length);
    const uint64_t staying = d->tree_bytes > replaced ? d->tree_bytes - replaced : 0;
    const uint64_t room = JP2_Decompress_Room(d) + replaced;
    const uint64_t left = allowed > staying ? allowed - staying : 1;
    return left < room ? left : room;
}

// Whether the samples the tile declares stay within what the input allows.
bool SamplesWithinInput(JP2_Decompressor *d, const JP2_Tile *tile) {
    uint64_t length = 0;
    if (JP2_InputCache_Length(d->input, &length) != 0) length = 0;
    uint64_t samples = 0;
    for (uint32_t c = 0; c < d->image->Csiz; ++c)
        samples += uint64_t(tile->components[c].width) * tile->components[c].height;
    return samples <= JP2_Decompress_SampleAllowance(length);
}

// The layers a tree keeps per precinct and code-block. A precinct's packets come one per layer,
// each of at least one byte of header, so an input cannot fill more layers than it has bytes.
uint16_t TreeLayers(JP2_Decompressor *d, const JP2_Tile *tile) {
    uint64_t length = 0;
    if (JP2_InputCache_Length(d->input, &length) != 0 || length >= tile->layers)
        return tile->layers;
    return uint16_t(length > 0 ? length : 1);
}

}  // namespace

// Past the ceiling neither allowance matters, so the products cannot wrap.
uint64_t JP2_Decompress_TreeAllowance(uint64_t length) {
    const uint64_t counted = length < kJP2_DecoderCeiling ? length : kJP2_DecoderCeiling;
    return kJP2_TreeAllowance + kJP2_TreeBytesPerInputByte * counted;
}

uint64_t JP2_Decompress_SampleAllowance(uint64_t length) {
    const uint64_t counted = length < kJP2_DecoderCeiling ? length : kJP2_DecoderCeiling;
    return kJP2_SampleAllowance + kJP2_SamplesPerInputByte * counted;
}

uint64_t JP2_Decompress_SegmentSlots(const JP2_TileComponent *tc) {
    return JP2_CodeBlock_SegmentSlots(tc, JP2_CodeBlock_PassSlots(kMaxCodedPlanes, 0));
}

uint64_t JP2_Decompress_HeaderBytesPerBlock(const JP2_TileComponent *tc) {
    const uint64_t segments = tc->style_terminate_all ? kTerminateAllSegments
                              : tc->style_bypass      ? kBypassSegments
                                                      : 1;
    return kBlockFields + kSegmentField * segments;
}

int32_t JP2_Decompress_SizeComponentTree(JP2_Decompressor *decoder, uint64_t *size, uint32_t t,
                                         uint32_t c) {
    JP2_Tile *tile = &decoder->image->tiles[t];
    JP2_TileComponent local = tile->components[c];
    const TreeContext ctx{decoder, TreeLayers(decoder, tile)};
    const JP2_TreeSource source = SourceOf(&ctx);
    JP2_Carver carver{nullptr, 0, false, TreeRoom(decoder, tile->components[c].tree_bytes)};
    const int32_t rc = JP2_Tree_WalkComponent(decoder->image, &source, t, tile, c, &local, &carver);
    if (rc == JP2_ERR_NO_MEMORY || carver.overflow) return JP2_ERR_LIMIT;
    if (rc != 0) return rc;
    *size = carver.total;
    return 0;
}

void JP2_Decompress_FreeComponentTree(JP2_Decompressor *decoder, JP2_TileComponent *tc) {
    JP2_Decompress_FreeBlock(decoder, tc->tree_block, tc->tree_bytes, true);
    decoder->tree_bytes -=
        tc->tree_bytes <= decoder->tree_bytes ? tc->tree_bytes : decoder->tree_bytes;
    tc->tree_block = nullptr;
    tc->tree_bytes = 0;
    tc->resolutions = nullptr;
    tc->tree_layers = 0;
}

int32_t JP2_Decompress_BuildComponentTree(JP2_Decompressor *decoder, uint32_t t, uint32_t c) {
    JP2_Tile *tile = &decoder->image->tiles[t];
    JP2_TileComponent *tc = &tile->components[c];
    JP2_Decompress_FreeComponentTree(decoder, tc);
    uint64_t size = 0;
    int32_t rc = JP2_Decompress_SizeComponentTree(decoder, &size, t, c);
    if (rc != 0) return rc;
    uint8_t *block = static_cast<uint8_t *>(JP2_Decompress_AllocBlock(decoder, size, true, &rc));
    if (!block) return rc;
    const TreeContext ctx{decoder, TreeLayers(decoder, tile)};
    const JP2_TreeSource source = SourceOf(&ctx);
    JP2_Carver carver{block, 0, false, 0};
    rc = JP2_Tree_WalkComponent(decoder->image, &source, t, tile, c, tc, &carver);
    tc->tree_block = block;
    tc->tree_bytes = size;
    tc->tree_layers = ctx.layers;
    decoder->tree_bytes += size;
    if (rc == 0 && carver.total != size) rc = JP2_ERR_INTERNAL;
    if (rc != 0) JP2_Decompress_FreeComponentTree(decoder, tc);
    return rc;
}

int32_t JP2_Decompress_BuildTileTrees(JP2_Decompressor *decoder, uint32_t t) {
    JP2_Tile *tile = &decoder->image->tiles[t];
    const uint32_t csiz = decoder->image->Csiz;
    if (!SamplesWithinInput(decoder, tile)) return JP2_ERR_LIMIT;
    // All the missing trees are sized first, so that a tile too large for the room its input
    // allows is refused before any of it is laid out.
    uint64_t total = 0;
    for (uint32_t c = 0; c < csiz; ++c) {
        if (tile->components[c].tree_block) continue;
        uint64_t size = 0;
        const int32_t rc = JP2_Decompress_SizeComponentTree(decoder, &size, t, c);
        if (rc != 0) return rc;
        total += size;
        if (total > TreeRoom(decoder, 0)) return JP2_ERR_LIMIT;
    }
    for (uint32_t c = 0; c < csiz; ++c) {
        if (tile->components[c].tree_block) continue;
        const int32_t rc = JP2_Decompress_BuildComponentTree(decoder, t, c);
        if (rc != 0) return rc;
    }
    return ShareHeaderBuffer(decoder, tile);
}
