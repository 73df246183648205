/*
 * Finds the tile-parts of a codestream by following the lengths in their SOT markers, then reads
 * them either in stream order in one pass or grouped by tile. The list notes where each tile-part
 * starts and where its packed packet headers begin, which lets the tile-wise pass read them out of
 * stream order. In that pass a tile's record is made, filled from its tile-parts, handed to the
 * visitor and freed before the next tile starts. An unreadable tile-part header does not end a
 * pass by itself; an allocation failure, a pass refusal or a non-zero visitor result does.
 */
#include "jp2/decoder/tile_passes.h"

#include "jp2/decoder/component_tree.h"
#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/marker_reader.h"
#include "jp2/decoder/packet_reader.h"
#include "jp2/decoder/quant_setup_decoder.h"
#include "jp2/decoder/reduce_setup.h"
#include "jp2/decoder/tile_records.h"

namespace {

constexpr uint32_t kFirstCapacity = 16;

uint64_t EntryBytes(uint32_t count) {
    return uint64_t(count) * sizeof(JP2_TilePartEntry);
}

// May move list->entries, so no pointer to an entry may be held across a call. On failure the
// entries already listed stay and the caller still has to free them.
int32_t Append(JP2_Decompressor *d, JP2_TilePartList *list, const JP2_TilePartEntry &entry) {
    const int32_t rc = JP2_Decompress_Grow(d, &list->entries, &list->capacity, list->count,
                                           kFirstCapacity, UINT32_MAX);
    if (rc != 0) return rc;
    list->entries[list->count++] = entry;
    return 0;
}

// Orders the list by tile, keeping stream order within a tile (a merge sort, bottom up).
int32_t SortByTile(JP2_Decompressor *d, JP2_TilePartList *list) {
    const uint32_t n = list->count;
    // A list already in tile order needs neither the scratch block nor a merge.
    bool sorted = true;
    for (uint32_t i = 1; i < n && sorted; ++i)
        sorted = list->entries[i - 1].tile <= list->entries[i].tile;
    if (sorted) return 0;
    int32_t rc = 0;
    auto *other =
        static_cast<JP2_TilePartEntry *>(JP2_Decompress_AllocBlock(d, EntryBytes(n), true, &rc));
    if (!other) return rc;
    JP2_TilePartEntry *from = list->entries, *to = other;
    // Runs of `width` entries are merged in pairs from one array into the other. Tiles 1, 0, 1, 0
    // become 0, 1, 0, 1 at width 1 and 0, 0, 1, 1 at width 2. The 64-bit width cannot wrap while
    // it doubles past n.
    for (uint64_t width = 1; width < n; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            // Both ends are clamped to n: with n = 5, width 2 and lo = 4, mid and hi are both 5
            // and the lone last entry is copied as it is.
            const uint64_t mid = lo + width < n ? lo + width : n;
            const uint64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            // The strict comparison takes the left entry on a tie, which is what keeps the
            // tile-parts of one tile in stream order.
            uint64_t a = lo, b = mid, k = lo;
            while (a < mid && b < hi) to[k++] = from[b].tile < from[a].tile ? from[b++] : from[a++];
            while (a < mid) to[k++] = from[a++];
            while (b < hi) to[k++] = from[b++];
        }
        JP2_TilePartEntry *swap = from;
        from = to;
        to = swap;
    }
    // After an odd number of merge rounds the result lies in the scratch block: n = 2 takes one
    // round and is copied back, n = 4 takes two and is already in place.
    if (from != list->entries)
        for (uint32_t i = 0; i < n; ++i) list->entries[i] = from[i];
    return JP2_Decompress_FreeBlock(d, other, EntryBytes(n), true);
}

}  // namespace

int32_t JP2_Decompress_ListTileParts(JP2_Decompressor *decoder, JP2_TilePartList *list) {
    JP2_Image *image = decoder->image;
    *list = JP2_TilePartList{};
    for (uint64_t p = decoder->input->first_sot;;) {
        uint32_t tile = 0, psot = 0;
        // An unreadable SOT ends the list without an error, so the tile-parts found before it are
        // still decoded.
        if (JP2_Marker_ReadSOT(decoder, p, &tile, &psot) != 0) return 0;
        JP2_TilePartEntry entry{p, 0, 0, tile};
        // Every tile-part has its Nppm in the packed headers, whether its header reads or not.
        if (image->ppm_count > 0) JP2_Marker_SkipPPM(decoder, &entry.ppm_slot, &entry.ppm_cursor);
        const int32_t rc = Append(decoder, list, entry);
        if (rc != 0) return rc;
        uint32_t m = 0;
        // Psot counts from the SOT marker itself: a tile-part at 1000 with Psot 500 puts the next
        // marker at 1500. A marker other than EOC is left for the next round to judge.
        if (psot == 0 || JP2_InputCache_ReadU16(decoder->input, &m, p + psot) != 0 ||
            m == kJP2_MarkerEOC)
            return 0;
        p += psot;
    }
}

void JP2_Decompress_FreeTileParts(JP2_Decompressor *decoder, JP2_TilePartList *list) {
    // The size comes from capacity, not count, because the block was grown to capacity: with 5
    // entries in room for 16, the size of 16 is passed.
    JP2_Decompress_FreeBlock(decoder, list->entries, EntryBytes(list->capacity), true);
    *list = JP2_TilePartList{};
}

int32_t JP2_Decompress_ReadTilePart(JP2_Decompressor *decoder, const JP2_TilePartEntry &entry) {
    JP2_Image *image = decoder->image;
    if (image->ppm_count > 0) {
        // Moves the shared packed-header cursor to this tile-part's own place, wherever the
        // previous tile-part left it.
        image->ppm_started = 1;
        image->ppm_cursor_slot = entry.ppm_slot;
        image->ppm_cursor = entry.ppm_cursor;
    }
    uint64_t end = 0;
    uint32_t t = 0;
    if (JP2_Marker_ReadTilePartHeader(decoder, entry.sot, &end, &t) == 0) {
        // The tile's coding style is known now: fix the levels it synthesises.
        JP2_Decode_SetupReduce(decoder, t);
        JP2_Decompress_WalkTilePart(decoder, t);
    }
    // A header that fails to read leaves its tile-part out, and the pass goes on unless a refusal
    // has been recorded.
    return decoder->pass_refusal;
}

int32_t JP2_Decompress_PacketPass(JP2_Decompressor *decoder) {
    JP2_Decompress_ResetPackets(decoder);
    JP2_TilePartList list{};
    int32_t rc = JP2_Decompress_ListTileParts(decoder, &list);
    for (uint32_t i = 0; i < list.count && rc == 0; ++i)
        rc = JP2_Decompress_ReadTilePart(decoder, list.entries[i]);
    // Reached on failure as well, since a listing that stopped early may already hold entries.
    JP2_Decompress_FreeTileParts(decoder, &list);
    return rc;
}

int32_t JP2_Decompress_TilePasses(JP2_Decompressor *decoder, bool every_tile, JP2_TileVisit visit,
                                  void *context) {
    JP2_Decompress_ResetPackets(decoder);
    JP2_TilePartList list{};
    int32_t rc = JP2_Decompress_ListTileParts(decoder, &list);
    if (rc == 0) rc = SortByTile(decoder, &list);
    uint32_t i = 0;
    for (uint32_t t = 0; t < decoder->image->tile_count && rc == 0; ++t) {
        // The sorted list lets one cursor serve all tiles: for entries of tiles 0, 0, 2, tile 0
        // takes the first two, tile 1 finds i equal to end, and tile 2 takes the third.
        uint32_t end = i;
        while (end < list.count && list.entries[end].tile == t) ++end;
        if (end > i || every_tile) {
            uint32_t record = 0;
            rc = JP2_Decompress_TileRecord(decoder, t, &record);
            for (uint32_t k = i; k < end && rc == 0; ++k)
                rc = JP2_Decompress_ReadTilePart(decoder, list.entries[k]);
            if (rc == 0) rc = visit(decoder, t, &record, context);
        } else {
            rc = visit(decoder, t, nullptr, context);
        }
        // Frees the record after a failure too. The visitor must not keep the record position or
        // pointers into the tile beyond its call.
        JP2_Decompress_FreeTiles(decoder);
        i = end;
    }
    JP2_Decompress_FreeTileParts(decoder, &list);
    return rc;
}

// Has to be called while the record exists, so within the visit when used with
// JP2_Decompress_TilePasses. Only a failure to build the trees is reported.
int32_t JP2_Decompress_ReadyTile(JP2_Decompressor *decoder, uint32_t record) {
    const int32_t rc = JP2_Decompress_BuildTileTrees(decoder, record);
    if (rc != 0) return rc;
    // A tile whose steps cannot be set had no tile-part header read whole, so none of its
    // packets was read: its samples stay 0 whatever the steps.
    JP2_Quant_SetupDecoderTile(decoder->image, record);
    return 0;
}
