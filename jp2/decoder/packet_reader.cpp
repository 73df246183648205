#include "jp2/decoder/packet_reader.h"

#include "jp2/common/position_walk.h"
#include "jp2/decoder/component_tree.h"
#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/marker_reader.h"
#include "jp2/decoder/packet_header_decoder.h"
#include "jp2/decoder/reduce_setup.h"
#include "jp2/decoder/tile_records.h"

namespace {

constexpr uint32_t kSopLength = 6;

JP2_Tile *TileAt(JP2_Decompressor *d, uint32_t t) {
    return &d->image->tiles[t];
}

// The most decomposition levels of a tile's components: the resolutions its walks run over
// (a component with fewer levels skips the resolutions it lacks).
uint32_t MaxLevels(const JP2_Image *image, const JP2_Tile *tile) {
    uint32_t most = 0;
    for (uint32_t c = 0; c < image->Csiz; ++c)
        if (tile->components[c].levels > most) most = tile->components[c].levels;
    return most;
}

// Progression change i of a tile: its own (of its tile-part headers) first, then the main
// header's, which the defaults hold once for every tile.
uint32_t ChangeCount(const JP2_Decompressor *d, const JP2_Tile *tile) {
    return tile->change_count + d->defaults->change_count;
}
const JP2_ProgressionChange &ChangeAt(const JP2_Decompressor *d, const JP2_Tile *tile, uint32_t i) {
    return i < tile->change_count ? tile->changes[i] : d->defaults->changes[i - tile->change_count];
}

void FreeHeap(JP2_Decompressor *d, JP2_Tile *tile) {
    JP2_Decompress_FreeBlock(d, tile->walk_heap,
                             tile->walk_heap_capacity * sizeof(JP2_PositionEntry), true);
    tile->walk_heap = nullptr;
    tile->walk_heap_capacity = tile->walk_heap_count = 0;
    tile->heap_live = 0;
}

// A block of information entries of one tile, chained to the decoder's others.
struct InformationBlock {
    void *next;
    uint64_t bytes;
};

// One precinct's entry with the byte range of each of its packets the pass found.
void CarvePrecinctInformation(JP2_Carver *carver, const JP2_PrecinctInfo &from, uint32_t layers,
                              JP2_PrecinctInfo *to) {
    uint32_t *offsets = carver->Take<uint32_t>(layers);
    uint32_t *lengths = carver->Take<uint32_t>(layers);
    if (!carver->cursor) return;
    *to = {from.x0, from.y0, from.width, from.height, offsets, lengths};
    for (uint32_t l = 0; l < layers; ++l) {
        offsets[l] = from.offsets[l];
        lengths[l] = from.lengths[l];
    }
}

// The entries describing tile record `tile`: its tile-components, their resolutions and their
// precincts. The layers reported are those the records hold.
int32_t CarveTileInformation(JP2_Carver *carver, uint32_t csiz, const JP2_Tile *tile,
                             JP2_TileInfo *ti) {
    const bool laying = carver->cursor != nullptr;
    carver->Take<InformationBlock>(1);
    JP2_TileComponentInfo *infos = carver->Take<JP2_TileComponentInfo>(csiz);
    uint32_t layers = tile->layers;
    for (uint32_t c = 0; c < csiz && !carver->overflow; ++c) {
        const JP2_TileComponent *tc = &tile->components[c];
        JP2_TileComponentInfo ci{tc->levels, tc->reversible, tc->tcx0, tc->tcy0,
                                 tc->width,  tc->height,     nullptr};
        if (tc->resolutions) {
            if (tc->tree_layers < layers) layers = tc->tree_layers;
            JP2_ResolutionInfo *ris = carver->Take<JP2_ResolutionInfo>(uint64_t(tc->levels) + 1);
            ci.resolutions = ris;
            for (uint32_t r = 0; r <= tc->levels && !carver->overflow; ++r) {
                const JP2_Resolution *res = &tc->resolutions[r];
                const uint64_t count = JP2_Resolution_PrecinctCount(res);
                JP2_PrecinctInfo *pis = carver->Take<JP2_PrecinctInfo>(count);
                for (uint64_t p = 0; p < count && !carver->overflow; ++p)
                    CarvePrecinctInformation(carver, res->info_precincts[p], tc->tree_layers,
                                             laying ? &pis[p] : nullptr);
                if (laying)
                    ris[r] = {res->precincts_across, res->precincts_down,   res->trx0, res->try0,
                              res->trx1 - res->trx0, res->try1 - res->try0, pis};
            }
        }
        if (laying) infos[c] = ci;
    }
    if (laying) {
        ti->components = infos;
        ti->layers = uint16_t(layers);
    }
    return 0;
}

// The stops checked before every packet: the header area is used up, or the tile-part runs to
// EOC and the data cursor is on it.
bool MustStop(JP2_Decompressor *d, const JP2_Tile *tile) {
    if (tile->header_budget == 0) return true;
    if (tile->header_end != 0) return tile->header_cursor >= tile->header_end;
    uint32_t m = 0;
    return JP2_InputCache_ReadU16(d->input, &m, tile->data_cursor) == 0 && m == kJP2_MarkerEOC;
}

// One packet at (l, c, r, p) of the walk: 1 when the walk must stop (rc holds the reason).
bool Visit(JP2_Decompressor *d, uint32_t t, uint32_t l, uint32_t c, uint32_t r, uint32_t p,
           int32_t *rc) {
    JP2_Tile *tile = TileAt(d, t);
    if (MustStop(d, tile)) {
        *rc = 0;
        return true;
    }
    tile->walk_layer = l;
    tile->walk_component = c;
    tile->walk_resolution = r;
    tile->walk_precinct = p;
    *rc = JP2_Packet_Read(d, &tile->body_total, t);
    return *rc != 0;
}

bool Skipped(const JP2_Tile *tile, uint32_t c, uint32_t r) {
    return r > tile->components[c].levels;
}

uint32_t PrecinctsOf(const JP2_Tile *tile, uint32_t c, uint32_t r) {
    const uint64_t n = JP2_Resolution_PrecinctCount(&tile->components[c].resolutions[r]);
    return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
}

// Layer-driven and resolution-driven index walks. The loops start at the saved position, and
// each inner loop starts afresh once its outer one moves on.
int32_t IndexWalk(JP2_Decompressor *d, int32_t *complete, uint32_t t, bool layer_outer) {
    JP2_Tile *tile = TileAt(d, t);
    *complete = 0;
    uint32_t &outer = layer_outer ? tile->walk_layer : tile->walk_resolution;
    uint32_t &inner = layer_outer ? tile->walk_resolution : tile->walk_layer;
    const uint32_t outer_end = layer_outer ? tile->walk_l1 : tile->walk_r1;
    const uint32_t inner_start = layer_outer ? tile->walk_r0 : 0;
    const uint32_t inner_end = layer_outer ? tile->walk_r1 : tile->walk_l1;
    int32_t rc = 0;
    uint32_t o = outer, i = inner, c = tile->walk_component, p = tile->walk_precinct;
    for (; o < outer_end; ++o, i = inner_start) {
        for (; i < inner_end; ++i, c = tile->walk_c0) {
            for (; c < tile->walk_c1; ++c, p = 0) {
                const uint32_t l = layer_outer ? o : i, r = layer_outer ? i : o;
                if (Skipped(tile, c, r)) continue;
                for (const uint32_t n = PrecinctsOf(tile, c, r); p < n; ++p) {
                    if (Visit(d, t, l, c, r, p, &rc)) return rc;
                }
            }
        }
    }
    (void)outer;
    (void)inner;
    *complete = 1;
    return 0;
}

// The heap of a position walk for the tile, allocated once per tile and pass.
int32_t EnsureHeap(JP2_Decompressor *d, JP2_Tile *tile) {
    if (tile->walk_heap) return 0;
    const uint64_t capacity = JP2_PositionWalk_Capacity(d->image, tile);
    int32_t rc = 0;
    void *heap = JP2_Decompress_AllocBlock(d, capacity * sizeof(JP2_PositionEntry), true, &rc);
    if (!heap) return rc;
    tile->walk_heap = static_cast<JP2_PositionEntry *>(heap);
    tile->walk_heap_capacity = capacity;
    tile->heap_live = 0;
    return 0;
}

// One group of a position walk: [c0, c1) x [r0, r1), resumed when the heap is live.
int32_t PositionGroup(JP2_Decompressor *d, uint32_t t, uint32_t c0, uint32_t c1, uint32_t r0,
                      uint32_t r1, bool *stopped) {
    JP2_Tile *tile = TileAt(d, t);
    JP2_PositionWalk walk{tile->walk_heap, tile->walk_heap_capacity, tile->walk_heap_count};
    if (!tile->heap_live) {
        JP2_PositionWalk_Start(&walk, d->image, tile, c0, c1, r0, r1);
        tile->heap_live = 1;
    }
    uint32_t c = 0, r = 0;
    int32_t rc = 0;
    *stopped = false;
    while (JP2_PositionWalk_Front(&walk, &c, &r)) {
        const uint32_t p = tile->components[c].resolutions[r].next_precinct;
        for (uint32_t l = 0; l < tile->walk_l1; ++l) {
            if (Visit(d, t, l, c, r, p, &rc)) {
                tile->walk_heap_count = walk.count;
                *stopped = true;
                return rc;
            }
        }
        JP2_PositionWalk_Advance(&walk, d->image, tile);
    }
    tile->walk_heap_count = 0;
    tile->heap_live = 0;
    return 0;
}

// RPCL groups by resolution, PCRL is one group, CPRL groups by component; the group index is
// kept in walk_resolution or walk_component.
int32_t PositionWalk(JP2_Decompressor *d, int32_t *complete, uint32_t t, uint8_t order) {
    JP2_Tile *tile = TileAt(d, t);
    *complete = 0;
    int32_t rc = EnsureHeap(d, tile);
    if (rc != 0) return rc;
    bool stopped = false;
    if (order == JP2_PROG_RPCL) {
        for (; tile->walk_resolution < tile->walk_r1; ++tile->walk_resolution) {
            const uint32_t r = tile->walk_resolution;
            rc = PositionGroup(d, t, tile->walk_c0, tile->walk_c1, r, r + 1, &stopped);
            if (stopped) return rc;
        }
    } else if (order == JP2_PROG_PCRL) {
        rc = PositionGroup(d, t, tile->walk_c0, tile->walk_c1, tile->walk_r0, tile->walk_r1,
                           &stopped);
        if (stopped) return rc;
    } else {
        for (; tile->walk_component < tile->walk_c1; ++tile->walk_component) {
            const uint32_t c = tile->walk_component;
            rc = PositionGroup(d, t, c, c + 1, tile->walk_r0, tile->walk_r1, &stopped);
            if (stopped) return rc;
        }
    }
    *complete = 1;
    return 0;
}

// Chooses the tile's next range: its current progression change, else its own order over the
// full ranges; starts the walk at the range's beginning.
void OpenRange(JP2_Decompressor *d, JP2_Tile *tile, uint32_t lmax, bool *entry) {
    const uint32_t csiz = d->image->Csiz;
    *entry = tile->change_index < ChangeCount(d, tile);
    if (*entry) {
        const JP2_ProgressionChange &e = ChangeAt(d, tile, tile->change_index);
        tile->walk_order = uint8_t(e.order);
        tile->walk_c0 = e.c0;
        tile->walk_c1 = e.c1 < csiz ? e.c1 : csiz;
        tile->walk_l1 = e.l1 < tile->layers ? e.l1 : tile->layers;
        tile->walk_r0 = e.r0;
        tile->walk_r1 = e.r1 < lmax + 1 ? e.r1 : lmax + 1;
    } else {
        tile->walk_order = tile->progression;
        tile->walk_c0 = 0;
        tile->walk_c1 = csiz;
        tile->walk_l1 = tile->layers;
        tile->walk_r0 = 0;
        tile->walk_r1 = lmax + 1;
    }
    // Layer counts above what the trees were laid out for cannot be walked.
    for (uint32_t c = 0; c < csiz; ++c)
        if (tile->components[c].tree_layers < tile->walk_l1)
            tile->walk_l1 = tile->components[c].tree_layers;
    tile->walk_layer = 0;
    tile->walk_resolution = tile->walk_r0;
    tile->walk_component = tile->walk_c0;
    tile->walk_precinct = 0;
    tile->heap_live = 0;
    for (uint32_t c = 0; c < csiz; ++c) {
        JP2_TileComponent *tc = &tile->components[c];
        for (uint32_t r = 0; r <= tc->levels; ++r) tc->resolutions[r].next_precinct = 0;
    }
    tile->walk_open = 1;
}

int32_t RunWalker(JP2_Decompressor *d, int32_t *complete, uint32_t t, uint8_t order) {
    switch (order) {
        case JP2_PROG_LRCP:
            return JP2_Packet_ReadLRCP(d, complete, t);
        case JP2_PROG_RLCP:
            return JP2_Packet_ReadRLCP(d, complete, t);
        case JP2_PROG_RPCL:
            return JP2_Packet_ReadRPCL(d, complete, t);
        case JP2_PROG_PCRL:
            return JP2_Packet_ReadPCRL(d, complete, t);
        case JP2_PROG_CPRL:
            return JP2_Packet_ReadCPRL(d, complete, t);
        default:
            *complete = 1;
            return 0;  // an order POC cannot name: nothing to walk
    }
}

// The packets of one tile-part: the open range, then the following ranges while each is
// walked to its end. A walk stopped by a damaged packet loses the rest of the tile-part; one
// stopped because its records could not be allocated ends the pass.
void WalkTilePart(JP2_Decompressor *d, uint32_t t) {
    JP2_Tile *tile = TileAt(d, t);
    const uint32_t lmax = MaxLevels(d->image, tile);
    for (;;) {
        if (!tile->walk_open && tile->walk_done) return;
        bool entry = tile->change_index < ChangeCount(d, tile);
        if (!tile->walk_open) OpenRange(d, tile, lmax, &entry);
        int32_t complete = 0;
        const int32_t rc = RunWalker(d, &complete, t, tile->walk_order);
        if (rc == JP2_ERR_NO_MEMORY || rc == JP2_ERR_LIMIT) d->pass_refusal = rc;
        if (!complete) return;
        tile->walk_open = 0;
        if (entry) {
            ++tile->change_index;
        } else {
            tile->walk_done = 1;
            return;
        }
    }
}

// The header bytes the packet at the cursor may use: the header buffer, the header area (for
// packed headers the slots, which the gathering follows), the tile-part's packed bytes; the
// input's end shows as a short read.
uint32_t HeaderBytes(const JP2_Tile *tile, uint32_t buffer, bool packed) {
    uint64_t n = buffer;
    if (tile->header_end != 0 && !packed)
        n = tile->header_cursor < tile->header_end ? (tile->header_end - tile->header_cursor < n
                                                          ? tile->header_end - tile->header_cursor
                                                          : n)
                                                   : 0;
    if (tile->header_budget < n) n = tile->header_budget;
    return uint32_t(n);
}

// The slots packed headers come from: the image's PPM slots or the tile's PPT slots.
struct Slots {
    uint32_t count;
    const uint64_t *offsets, *lengths;
    uint32_t *current;
    uint64_t End(uint32_t k) const { return offsets[k] + lengths[k]; }
};

Slots SlotsOf(JP2_Decompressor *d, JP2_Tile *tile) {
    JP2_Image *image = d->image;
    if (image->ppm_count > 0)
        return {image->ppm_count, image->ppm_offsets, image->ppm_lengths, &image->ppm_current};
    return {tile->ppt_count, tile->ppt_offsets, tile->ppt_lengths, &tile->ppt_current};
}

// Moves the header cursor over n packed bytes, into later slots where a header continues
// there; the header area follows the cursor into its slot.
void AdvancePacked(JP2_Tile *tile, const Slots &slots, uint64_t n) {
    uint32_t &k = *slots.current;
    for (;;) {
        const uint64_t left =
            slots.End(k) > tile->header_cursor ? slots.End(k) - tile->header_cursor : 0;
        if (n < left || k + 1 >= slots.count) break;
        n -= left;
        tile->header_cursor = slots.offsets[++k];
    }
    tile->header_cursor += n;
    tile->header_end = slots.End(k);
}

// Copies up to `want` packed header bytes from the cursor on, across slots, into the buffer;
// the number of bytes copied.
uint32_t GatherPacked(JP2_Decompressor *d, const JP2_Tile *tile, const Slots &slots,
                      uint8_t *buffer, uint32_t want) {
    uint32_t got = 0;
    uint64_t at = tile->header_cursor;
    for (uint32_t k = *slots.current; k < slots.count && got < want; ++k) {
        if (k != *slots.current) at = slots.offsets[k];
        const uint64_t left = slots.End(k) > at ? slots.End(k) - at : 0;
        const uint32_t n = uint32_t(left < want - got ? left : want - got);
        const int64_t missing = n ? JP2_InputCache_Read(d->input, buffer + got, at, n) : 0;
        if (missing < 0) return got;
        got += n - uint32_t(missing);
        if (missing > 0) break;
    }
    return got;
}

// Records the code-block contributions of a packet at the data cursor, clipped to the end of
// the tile-part: those of the code-blocks its header included, in the header's order.
void Contributions(JP2_Tile *tile, JP2_Precinct *precinct, uint32_t l, uint64_t *body_total) {
    for (JP2_CodeBlock *cb = precinct->packet_blocks; cb; cb = cb->decoding->next) {
        uint64_t bytes = cb->layer_bytes[l];
        const uint64_t room =
            tile->part_end > tile->data_cursor ? tile->part_end - tile->data_cursor : 0;
        if (bytes > room) bytes = room;
        cb->layer_bytes[l] = uint32_t(bytes);
        cb->decoding->layer_offsets[l] = uint32_t(tile->data_cursor);
        cb->coded_length += uint32_t(bytes);
        cb->pass_count += cb->layer_passes[l];
        *body_total += bytes;
        tile->data_cursor += bytes;
    }
}

}  // namespace

void JP2_Decompress_SaveMainHeaderState(JP2_Decompressor *decoder) {
    JP2_Image *image = decoder->image;
    image->saved_ppm_current = image->ppm_current;
    image->saved_ppm_cursor_slot = image->ppm_cursor_slot;
    image->saved_ppm_cursor = image->ppm_cursor;
}

int32_t JP2_Decompress_ResetPackets(JP2_Decompressor *decoder) {
    JP2_Image *image = decoder->image;
    image->ppm_current = image->saved_ppm_current;
    image->ppm_cursor_slot = image->saved_ppm_cursor_slot;
    image->ppm_cursor = image->saved_ppm_cursor;
    image->ppm_started = 0;
    decoder->pass_refusal = 0;
    decoder->header_steps = 0;
    JP2_Decompress_FreeTiles(decoder);
    return 0;
}

void JP2_Decompress_WalkTilePart(JP2_Decompressor *decoder, uint32_t t) {
    WalkTilePart(decoder, t);
    // A walk that ended between groups needs no pairs kept for the tile's next tile-part.
    JP2_Tile *tile = TileAt(decoder, t);
    if (!tile->heap_live) FreeHeap(decoder, tile);
}

int32_t JP2_Packet_ReadLRCP(JP2_Decompressor *decoder, int32_t *complete, uint32_t t) {
    return IndexWalk(decoder, complete, t, true);
}
int32_t JP2_Packet_ReadRLCP(JP2_Decompressor *decoder, int32_t *complete, uint32_t t) {
    return IndexWalk(decoder, complete, t, false);
}
int32_t JP2_Packet_ReadRPCL(JP2_Decompressor *decoder, int32_t *complete, uint32_t t) {
    return PositionWalk(decoder, complete, t, JP2_PROG_RPCL);
}
int32_t JP2_Packet_ReadPCRL(JP2_Decompressor *decoder, int32_t *complete, uint32_t t) {
    return PositionWalk(decoder, complete, t, JP2_PROG_PCRL);
}
int32_t JP2_Packet_ReadCPRL(JP2_Decompressor *decoder, int32_t *complete, uint32_t t) {
    return PositionWalk(decoder, complete, t, JP2_PROG_CPRL);
}

int32_t JP2_Packet_Read(JP2_Decompressor *decoder, uint64_t *body_total, uint32_t t) {
    JP2_Tile *tile = TileAt(decoder, t);
    const uint32_t l = tile->walk_layer, c = tile->walk_component, r = tile->walk_resolution,
                   p = tile->walk_precinct;
    JP2_Resolution *res = &tile->components[c].resolutions[r];
    JP2_Precinct *precinct = &res->precincts[p];
    if (precinct->layer_read[l]) return 0;
    if (precinct->empty) {
        precinct->layer_read[l] = 1;
        return 0;
    }
    const bool packed = decoder->image->ppm_count > 0 || tile->ppt_count > 0;
    const Slots slots = SlotsOf(decoder, tile);
    const uint32_t buffer = precinct->header_capacity < tile->header_buffer_bytes
                                ? precinct->header_capacity
                                : tile->header_buffer_bytes;
    const uint32_t want = HeaderBytes(tile, buffer, packed);
    uint32_t got = 0;
    if (packed) {
        got = GatherPacked(decoder, tile, slots, res->header_buffer, want);
    } else if (want > 0) {
        const int64_t missing =
            JP2_InputCache_Read(decoder->input, res->header_buffer, tile->header_cursor, want);
        if (missing < 0) return int32_t(missing);
        got = want - uint32_t(missing);
    }
    if (got == 0) return int32_t(precinct->header_capacity);
    precinct->layer_header_positions[l] = tile->header_cursor;
    uint32_t length = got;
    const JP2_RecordMaker maker = JP2_Decompress_RecordMaker(decoder);
    const int32_t rc = JP2_PacketHeader_Decode(decoder->image, t, c, r, p, l, &length, &maker);
    if (rc != 0) return rc;
    precinct->layer_read[l] = 1;
    const uint64_t packet = tile->header_cursor;
    if (packed)
        AdvancePacked(tile, slots, length);
    else
        tile->header_cursor += length;
    if (tile->header_budget != UINT64_MAX) tile->header_budget -= length;
    if (!packed) tile->data_cursor = tile->header_cursor;
    const uint64_t body = tile->data_cursor;
    uint32_t m = 0;
    if (packed && tile->use_sop &&
        JP2_InputCache_ReadU16(decoder->input, &m, tile->data_cursor) == 0 && m == kJP2_MarkerSOP)
        tile->data_cursor += kSopLength;
    Contributions(tile, precinct, l, body_total);
    const uint64_t first = packed ? body : packet;
    precinct->info->offsets[l] = uint32_t(first);
    precinct->info->lengths[l] = uint32_t(tile->data_cursor - first);
    if (!packed) tile->header_cursor = tile->data_cursor;
    return 0;
}

int32_t JP2_Decompress_BeginInformation(JP2_Decompressor *decoder) {
    const JP2_Image *image = decoder->image;
    JP2_Information *info = &decoder->info;
    JP2_Decompress_FreeInformation(decoder, false);
    if (!info->tiles) {
        const uint64_t bytes = uint64_t(image->tile_count) * sizeof(JP2_TileInfo);
        int32_t rc = 0;
        info->tiles =
            static_cast<JP2_TileInfo *>(JP2_Decompress_AllocBlock(decoder, bytes, true, &rc));
        if (!info->tiles) return rc;
        decoder->info_tiles_bytes = bytes;
    }
    info->components = image->Csiz;
    info->width = image->Xsiz, info->height = image->Ysiz;
    info->x_offset = image->XOsiz, info->y_offset = image->YOsiz;
    info->tiles_across = image->tiles_across, info->tiles_down = image->tiles_down;
    for (uint32_t c = 0; c < image->Csiz; ++c) {
        const int32_t depth = image->depth[c];
        info->is_signed[c] = uint8_t(depth < 0 ? 1 : 0);
        info->depth[c] = uint8_t(depth < 0 ? -depth : depth);
        info->x_sampling[c] = image->XRsiz[c];
        info->y_sampling[c] = image->YRsiz[c];
    }
    return 0;
}

int32_t JP2_Decompress_FillTileInformation(JP2_Decompressor *decoder, uint32_t index,
                                           const uint32_t *record) {
    JP2_TileInfo *ti = &decoder->info.tiles[index];
    *ti = JP2_TileInfo{};
    const JP2_Tile *tile = record ? &decoder->image->tiles[*record] : nullptr;
    JP2_Tile geometry{};
    if (!tile) JP2_Tree_TileRect(decoder->image, index, &geometry);
    const JP2_Tile *coding = tile ? tile : decoder->defaults;
    const JP2_Tile *rect = tile ? tile : &geometry;
    ti->layers = coding->layers;
    ti->component_transform = coding->use_mct ? 1 : 0;
    ti->x0 = rect->tx0, ti->y0 = rect->ty0;
    ti->width = rect->tx1 - rect->tx0, ti->height = rect->ty1 - rect->ty0;
    if (!tile) return 0;
    // The records are released with the tile: what describes it is copied into a block of its
    // own, sized in one walk and carved in a second.
    void *block = nullptr;
    uint64_t bytes = 0;
    const int32_t rc = JP2_Decompress_CarveBlock(
        decoder,
        [&](JP2_Carver *carver) {
            return CarveTileInformation(carver, decoder->image->Csiz, tile, ti);
        },
        &block, &bytes);
    if (block) {
        auto *link = static_cast<InformationBlock *>(block);
        link->next = decoder->info_blocks;
        link->bytes = bytes;
        decoder->info_blocks = link;
    }
    return rc;
}

int32_t JP2_Decompress_FillInformation(JP2_Decompressor *decoder) {
    int32_t rc = JP2_Decompress_BeginInformation(decoder);
    for (uint32_t t = 0; t < decoder->image->tile_count && rc == 0; ++t) {
        uint32_t record = 0;
        const bool has = JP2_Decompress_FindTile(decoder, t, &record);
        rc = JP2_Decompress_FillTileInformation(decoder, t, has ? &record : nullptr);
    }
    return rc;
}

void JP2_Decompress_FreeInformation(JP2_Decompressor *decoder, bool tiles_too) {
    for (auto *b = static_cast<InformationBlock *>(decoder->info_blocks); b;) {
        auto *next = static_cast<InformationBlock *>(b->next);
        JP2_Decompress_FreeBlock(decoder, b, b->bytes, true);
        b = next;
    }
    decoder->info_blocks = nullptr;
    if (!tiles_too) return;
    JP2_Decompress_FreeBlock(decoder, decoder->info.tiles, decoder->info_tiles_bytes, true);
    decoder->info.tiles = nullptr;
    decoder->info_tiles_bytes = 0;
}
