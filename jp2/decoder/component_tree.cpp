#include "jp2/decoder/component_tree.h"

#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/packet_header_decoder.h"

namespace {

uint64_t InputLength(JP2_Decompressor *d) {
    uint64_t length = 0;
    return JP2_InputCache_Length(d->input, &length) == 0 ? length : 0;
}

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

// The tree holds the precincts and their bands, sized by the declared grid; the code-blocks'
// records come as the packets need them (JP2_Decompress_RecordMaker).
JP2_TreeSource SourceOf(const TreeContext *ctx) {
    JP2_TreeSource s{ctx, NoTile, NoComponent, Exponents};
    s.resolution_pieces = ResolutionPieces;
    s.precinct_pieces = PrecinctPieces;
    s.block_records = false;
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
    // No header runs past the input's end.
    const uint64_t length = InputLength(d);
    if (length > 0 && length < largest) largest = uint32_t(length);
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
    const uint64_t allowed = JP2_Decompress_TreeAllowance(InputLength(d));
    const uint64_t staying = d->tree_bytes > replaced ? d->tree_bytes - replaced : 0;
    const uint64_t room = JP2_Decompress_Room(d) + replaced;
    const uint64_t left = allowed > staying ? allowed - staying : 1;
    return left < room ? left : room;
}

// Whether the samples the tile declares, and those of the whole image, stay within what the
// input allows. The image counts too: tiles need no tile-part of their own to be written out, so
// a short stream of many tiles would otherwise write the allowance out once per tile.
bool SamplesWithinInput(JP2_Decompressor *d, const JP2_Tile *tile) {
    const uint64_t allowed = JP2_Decompress_SampleAllowance(InputLength(d));
    uint64_t samples = 0, image = 0;
    for (uint32_t c = 0; c < d->image->Csiz; ++c) {
        samples += uint64_t(tile->components[c].width) * tile->components[c].height;
        // Each product is below 2^64; the sum stops just past the allowance.
        const uint64_t plane =
            uint64_t(d->params->component_width[c]) * d->params->component_height[c];
        image = image <= allowed && plane <= allowed - image ? image + plane : allowed + 1;
    }
    return samples <= allowed && image <= allowed;
}

// The layers a tree keeps per precinct and code-block. A precinct's packets come one per layer,
// each of at least one byte of header, so an input cannot fill more layers than it has bytes.
uint16_t TreeLayers(JP2_Decompressor *d, const JP2_Tile *tile) {
    const uint64_t length = InputLength(d);
    if (length == 0 || length >= tile->layers) return tile->layers;
    return uint16_t(length);
}

// A block of a record pool begins with the link to the block made before it and its size.
struct PoolBlock {
    void *older;
    uint64_t bytes;
};
// The first block of a tile-component's pool; each later one is twice the one before, up to the
// largest (or as large as one piece needs).
constexpr uint64_t kFirstPoolBlock = 4096;
constexpr uint64_t kLargestPoolBlock = uint64_t(1) << 20;

// `bytes` (a multiple of 16) of the pool, zeroed: from its newest block, or from a new one, which
// counts with the trees against what the input allows them (JP2_ERR_LIMIT past it).
uint8_t *PoolTake(JP2_Decompressor *d, JP2_RecordPool *pool, uint64_t bytes, int32_t *rc) {
    *rc = 0;
    if (bytes <= pool->left) {
        uint8_t *piece = pool->cursor;
        pool->cursor += bytes;
        pool->left -= bytes;
        return piece;
    }
    const uint64_t front = JP2_Round16(sizeof(PoolBlock));
    uint64_t size = pool->block_bytes ? 2 * pool->block_bytes : kFirstPoolBlock;
    if (size > kLargestPoolBlock) size = kLargestPoolBlock;
    // A piece is a carver's total, below 2^32, so the sum cannot wrap; past the ceiling the
    // block is refused.
    if (size < front + bytes) size = front + bytes;
    if (d->tree_bytes + size > JP2_Decompress_TreeAllowance(InputLength(d))) {
        *rc = JP2_ERR_LIMIT;
        return nullptr;
    }
    uint8_t *block = static_cast<uint8_t *>(JP2_Decompress_AllocBlock(d, size, true, rc));
    if (!block) return nullptr;
    *reinterpret_cast<PoolBlock *>(block) = PoolBlock{pool->newest, size};
    pool->newest = block;
    pool->block_bytes = size;
    pool->bytes += size;
    d->tree_bytes += size;
    pool->cursor = block + front + bytes;
    pool->left = size - front - bytes;
    return block + front;
}

void FreePool(JP2_Decompressor *d, JP2_RecordPool *pool) {
    for (void *block = pool->newest; block;) {
        const PoolBlock link = *static_cast<PoolBlock *>(block);
        JP2_Decompress_FreeBlock(d, block, link.bytes, true);
        block = link.older;
    }
    d->tree_bytes -= pool->bytes <= d->tree_bytes ? pool->bytes : d->tree_bytes;
    *pool = JP2_RecordPool{};
}

// The size of a band's tag trees: their levels and nodes; JP2_ERR_LIMIT past what they address.
int32_t TreeSize(const JP2_Band *band, int32_t *levels, int32_t *nodes) {
    const int32_t w = int32_t(band->cblks_across), h = int32_t(band->cblks_down);
    *levels = JP2_TagTree_Levels(w, h);
    *nodes = JP2_TagTree_NodeCount(w, h, *levels);
    return *levels <= 0 || *nodes < 0 ? JP2_ERR_LIMIT : 0;
}

// A tag tree's level table and nodes. Sizes (null cursor) or carves.
void CarveTree(JP2_Carver *carver, JP2_TagTree *tree, int32_t levels, int32_t nodes) {
    JP2_TagTreeLevel *table = carver->Take<JP2_TagTreeLevel>(uint64_t(levels));
    int32_t *values = carver->Take<int32_t>(uint64_t(nodes));
    if (!carver->cursor || carver->overflow) return;
    tree->level_table = table;
    tree->nodes = values;
}

// A piece of the pool laid out by `carve` on a carver: sized first, then carved in the piece.
template <typename Carve>
int32_t PoolCarve(JP2_Decompressor *d, JP2_RecordPool *pool, Carve carve) {
    JP2_Carver sizing{nullptr, 0, false};
    int32_t rc = carve(&sizing);
    if (rc == 0 && sizing.overflow) rc = JP2_ERR_LIMIT;
    if (rc != 0) return rc;
    uint8_t *piece = PoolTake(d, pool, sizing.total, &rc);
    if (!piece) return rc;
    JP2_Carver carving{piece, 0, false};
    return carve(&carving);
}

// The inclusion trees of a precinct's bands, at its first non-empty packet.
int32_t MakeInclusionTrees(void *context, const JP2_PrecinctRef &ref) {
    return PoolCarve(static_cast<JP2_Decompressor *>(context), &ref.tc->records,
                     [&](JP2_Carver *carver) {
                         for (uint32_t b = 0; b < ref.res->band_count; ++b) {
                             JP2_Band *band = &ref.precinct->bands[b];
                             if (JP2_Band_CodeBlockCount(band) == 0) continue;
                             int32_t levels = 0, nodes = 0;
                             const int32_t rc = TreeSize(band, &levels, &nodes);
                             if (rc != 0) return rc;
                             CarveTree(carver, &band->inclusion_tree, levels, nodes);
                         }
                         return 0;
                     });
}

// A band's zero-plane tree and record slots, when a packet first includes one of its blocks.
int32_t MakeBandRecords(void *context, const JP2_PrecinctRef &ref, JP2_Band *band) {
    return PoolCarve(
        static_cast<JP2_Decompressor *>(context), &ref.tc->records, [&](JP2_Carver *carver) {
            int32_t levels = 0, nodes = 0;
            const int32_t rc = TreeSize(band, &levels, &nodes);
            if (rc != 0) return rc;
            CarveTree(carver, &band->zero_plane_tree, levels, nodes);
            JP2_CodeBlock **records = carver->Take<JP2_CodeBlock *>(JP2_Band_CodeBlockCount(band));
            if (carver->cursor && !carver->overflow) band->block_records = records;
            return 0;
        });
}

// The shared record of a code-block and the decoder's own, in one piece.
struct BlockRecord {
    JP2_CodeBlock shared;
    JP2_CodeBlockDecoding decoding;
};

// A code-block's record at its first inclusion: the shared record with its geometry, the
// decoder's own, and its per-layer passes, bytes and offsets and its segment lengths.
int32_t MakeBlockRecord(void *context, const JP2_PrecinctRef &ref, JP2_Band *band, uint64_t j,
                        JP2_CodeBlock **record) {
    const uint64_t layers = ref.tc->tree_layers;
    const uint64_t words = kLayerArrays * layers + JP2_Decompress_SegmentSlots(ref.tc);
    return PoolCarve(static_cast<JP2_Decompressor *>(context), &ref.tc->records,
                     [&](JP2_Carver *carver) {
                         BlockRecord *both = carver->Take<BlockRecord>(1);
                         uint32_t *at = carver->Take<uint32_t>(words);
                         if (!carver->cursor || carver->overflow) return 0;
                         JP2_CodeBlock *cblk = &both->shared;
                         JP2_CodeBlockDecoding *decoding = &both->decoding;
                         JP2_Tree_CodeBlockRect(ref.res, band, uint32_t(j), cblk);
                         cblk->layer_passes = at;
                         cblk->layer_bytes = at + layers;
                         cblk->decoding = decoding;
                         decoding->layer_offsets = at + 2 * layers;
                         cblk->segment_lengths = at + kLayerArrays * layers;
                         band->block_records[j] = cblk;
                         *record = cblk;
                         return 0;
                     });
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

uint64_t JP2_Decompress_StepAllowance(uint64_t length) {
    const uint64_t counted = length < kJP2_DecoderCeiling ? length : kJP2_DecoderCeiling;
    return kJP2_StepAllowance + kJP2_StepsPerInputByte * counted;
}

JP2_RecordMaker JP2_Decompress_RecordMaker(JP2_Decompressor *decoder) {
    return {decoder,
            MakeInclusionTrees,
            MakeBandRecords,
            MakeBlockRecord,
            &decoder->header_steps,
            JP2_Decompress_StepAllowance(InputLength(decoder))};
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
    FreePool(decoder, &tc->records);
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
