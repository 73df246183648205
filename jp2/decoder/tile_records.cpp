/*
 * Keeps the decoder's tile records and the index that finds them. Records sit in a growing array
 * in the order they are made, and a two-level map of pages turns a tile index into a position in
 * that array. A new record copies coding values from the defaults, which must be laid out first,
 * and then gets its own geometry and output sizes. Growing the array can move the records, so
 * callers should hold positions rather than pointers, and even positions end when the records are
 * freed. Bounds on tile sizes are computed from the declared grid alone.
 */
#include "jp2/decoder/tile_records.h"

#include <cstring>
#include <initializer_list>

#include "jp2/common/position_walk.h"
#include "jp2/decoder/component_tree.h"
#include "jp2/decoder/reduce_setup.h"
#include "sdk/core/int_math.h"

namespace {

constexpr uint32_t kFirstCapacity = 4;
// Two 4-bit exponents of 15 in one byte, giving precincts of 32768 by 32768.
constexpr uint32_t kDefaultPrecinct = 0xFF;  // PPx = PPy = 15

uint64_t RecordsBytes(uint32_t capacity) {
    return uint64_t(capacity) * sizeof(JP2_Tile);
}

uint64_t PageBytes() {
    return uint64_t(kJP2_TilePage) * sizeof(uint32_t);
}

uint64_t PageTableBytes(uint32_t pages) {
    return uint64_t(pages) * sizeof(uint32_t *);
}

// The Csiz tile-components of a record, in one block.
uint64_t ComponentBytes(uint32_t csiz) {
    // Used both to allocate the block and to fill component_bytes, so that the size passed on
    // release matches.
    return JP2_Round16(uint64_t(csiz) * sizeof(JP2_TileComponent));
}

// Leaves the record cleared but still in the array; the caller adjusts the count and the map. The
// gathered code-block bytes are not among the blocks freed here: JP2_Decode_ReleaseTile gives them
// back.
void FreeRecord(JP2_Decompressor *d, JP2_Tile *tile) {
    // The trees go first because they are reached through the components, which lie in
    // component_block.
    for (uint32_t c = 0; c < d->image->Csiz && tile->components; ++c)
        JP2_Decompress_FreeComponentTree(d, &tile->components[c]);
    JP2_Decompress_FreeBlock(d, tile->changes, JP2_Marker_ChangeBytes(tile->change_count), true);
    JP2_Decompress_FreeBlock(d, tile->ppt_lengths, JP2_Marker_SlotBytes(tile->ppt_count), true);
    JP2_Decompress_FreeBlock(d, tile->walk_heap,
                             tile->walk_heap_capacity * sizeof(JP2_PositionEntry), true);
    JP2_Decompress_FreeBlock(d, tile->header_buffer, tile->header_buffer_bytes, true);
    JP2_Decompress_FreeBlock(d, tile->component_block, tile->component_bytes, true);
    *tile = JP2_Tile{};
}

// The map entry of tile `index`, its page made when `make` is set; null when there is none.
uint32_t *MapEntry(JP2_Decompressor *d, uint32_t index, bool make, int32_t *rc) {
    *rc = 0;
    // With 256 indices to a page, tile 600 is entry 88 of page 2. The page number is not checked
    // here, so callers pass only an index below tile_count.
    const uint32_t page = index / kJP2_TilePage;
    if (!d->tile_pages) {
        if (!make) return nullptr;
        // Rounded up so that a partly used last page counts: 1000 tiles need 4 pages.
        const uint32_t pages = uint32_t(JPM_Ceil_Div(d->image->tile_count, kJP2_TilePage));
        d->tile_pages =
            static_cast<uint32_t **>(JP2_Decompress_AllocBlock(d, PageTableBytes(pages), true, rc));
        if (!d->tile_pages) return nullptr;
        d->tile_page_count = pages;
    }
    if (!d->tile_pages[page]) {
        if (!make) return nullptr;
        // Nothing here clears the new page, so the map counts on the block arriving zeroed: a 0
        // entry means no record. If this allocation fails, the page table stays and is used by the
        // next call.
        d->tile_pages[page] =
            static_cast<uint32_t *>(JP2_Decompress_AllocBlock(d, PageBytes(), true, rc));
        if (!d->tile_pages[page]) return nullptr;
    }
    return &d->tile_pages[page][index % kJP2_TilePage];
}

// A new record's tile and tile-components: the defaults' coding values on the tile's own grid.
void StartRecord(JP2_Decompressor *d, uint32_t index, JP2_Tile *tile, uint8_t *block) {
    const JP2_Image *image = d->image;
    // The changes of the defaults are not copied to the record. That block belongs to the
    // defaults, and FreeRecord would otherwise release it as the tile's own.
    const JP2_Tile &defaults = *d->defaults;
    auto *tcs = reinterpret_cast<JP2_TileComponent *>(block);
    *tile = JP2_Tile{};
    tile->index = index;
    tile->progression = defaults.progression;
    tile->layers = defaults.layers;
    tile->use_mct = defaults.use_mct;
    tile->use_sop = defaults.use_sop;
    tile->use_eph = defaults.use_eph;
    tile->cod_precedence = defaults.cod_precedence;
    tile->component_block = block;
    tile->component_bytes = ComponentBytes(image->Csiz);
    tile->components = tcs;
    // The tile's rectangle has to be set before those of its components, and each component's
    // rectangle before its output size, as each step works from the one before.
    JP2_Tree_TileRect(image, index, tile);
    for (uint32_t c = 0; c < image->Csiz; ++c) {
        JP2_TileComponent *tc = &tcs[c];
        *tc = defaults.components[c];
        JP2_Tree_TileComponentRect(image, tile, c, tc);
        JP2_Decompress_ScaleTileComponent(d, tc);
    }
}

// The widest (or tallest) tile of the grid: of a row (a column) all tiles but the first and the
// last have the tile size.
uint64_t LargestTile(const JP2_Image *image, bool across) {
    const uint32_t n = across ? image->tiles_across : image->tiles_down;
    // Going down the grid, one row is tiles_across indices: in a grid 4 across and 3 down, rows 0,
    // 1 and 2 start at tiles 0, 4 and 8.
    const uint32_t step = across ? 1 : image->tiles_across;
    uint64_t largest = 0;
    for (uint32_t i : {0u, 1u, n - 1}) {
        // Covers small grids: with n = 1 the candidate 1 is skipped, and with n = 0 all three are,
        // n - 1 wrapping to the largest value, so the result is 0.
        if (i >= n) continue;
        JP2_Tile tile{};
        JP2_Tree_TileRect(image, i * step, &tile);
        const uint64_t extent =
            across ? uint64_t(tile.tx1) - tile.tx0 : uint64_t(tile.ty1) - tile.ty0;
        if (extent > largest) largest = extent;
    }
    return largest;
}

}  // namespace

int32_t JP2_Decompress_InitDefaults(JP2_Decompressor *decoder) {
    const uint32_t csiz = decoder->image->Csiz;
    // The tile and its components share one block with the tile at its start, so FreeDefaults
    // releases both through the tile pointer and defaults_bytes.
    const uint64_t bytes =
        JP2_Round16(sizeof(JP2_Tile)) + JP2_Round16(uint64_t(csiz) * sizeof(JP2_TileComponent));
    int32_t rc = 0;
    uint8_t *block = static_cast<uint8_t *>(JP2_Decompress_AllocBlock(decoder, bytes, true, &rc));
    if (!block) return rc;
    JP2_Carver carver{block, 0, false};
    JP2_Tile *tile = carver.Take<JP2_Tile>(1);
    tile->components = carver.Take<JP2_TileComponent>(csiz);
    // Only values that differ from zero are set here; the remaining fields rely on the block being
    // zeroed.
    tile->layers = 1;
    for (uint32_t c = 0; c < csiz; ++c) {
        JP2_TileComponent *tc = &tile->components[c];
        std::memset(tc->precinct_exponents, kDefaultPrecinct, sizeof(tc->precinct_exponents));
        tc->sample_step = 1;
    }
    decoder->defaults = tile;
    decoder->defaults_bytes = bytes;
    return 0;
}

// Accepts any index, even one beyond the grid, because the page is checked against the page count.
// On false, *record is left untouched.
bool JP2_Decompress_FindTile(const JP2_Decompressor *decoder, uint32_t index, uint32_t *record) {
    const uint32_t page = index / kJP2_TilePage;
    if (!decoder->tile_pages || page >= decoder->tile_page_count || !decoder->tile_pages[page])
        return false;
    const uint32_t entry = decoder->tile_pages[page][index % kJP2_TilePage];
    if (entry == 0) return false;
    *record = entry - 1;
    return true;
}

int32_t JP2_Decompress_TileRecord(JP2_Decompressor *decoder, uint32_t index, uint32_t *record) {
    if (JP2_Decompress_FindTile(decoder, index, record)) return 0;
    JP2_Image *image = decoder->image;
    if (index >= image->tile_count || !decoder->defaults) return JP2_ERR_INTERNAL;
    int32_t rc = 0;
    // This pointer leads into a map page, not into image->tiles, so it stays good when the array
    // grows below.
    uint32_t *entry = MapEntry(decoder, index, true, &rc);
    if (!entry) return rc;
    rc = JP2_Decompress_Grow(decoder, &image->tiles, &decoder->tile_capacity, image->tile_records,
                             kFirstCapacity, image->tile_count);
    if (rc != 0) return rc;
    uint8_t *block = static_cast<uint8_t *>(
        JP2_Decompress_AllocBlock(decoder, ComponentBytes(image->Csiz), true, &rc));
    if (!block) return rc;
    // The count and the map entry change only after every allocation has succeeded, so a failure
    // leaves no half-made record to be found. The map holds the position plus one: the third
    // record gets slot 2 and entry 3.
    const uint32_t slot = image->tile_records++;
    StartRecord(decoder, index, &image->tiles[slot], block);
    JP2_Decode_SetupReduce(decoder, slot);
    *entry = slot + 1;
    *record = slot;
    return 0;
}

void JP2_Decompress_DropLastTile(JP2_Decompressor *decoder) {
    JP2_Image *image = decoder->image;
    if (image->tile_records == 0) return;
    JP2_Tile *tile = &image->tiles[image->tile_records - 1];
    int32_t rc = 0;
    // The map entry is cleared first because FreeRecord wipes tile->index. Only the last position
    // goes, so the entries of all other records stay right.
    uint32_t *entry = MapEntry(decoder, tile->index, false, &rc);
    if (entry) *entry = 0;
    FreeRecord(decoder, tile);
    --image->tile_records;
}

void JP2_Decompress_FreeTiles(JP2_Decompressor *decoder) {
    JP2_Image *image = decoder->image;
    // Blocks owned by the records go before the array that leads to them, and the pages before
    // their table.
    for (uint32_t i = 0; i < image->tile_records; ++i) FreeRecord(decoder, &image->tiles[i]);
    JP2_Decompress_FreeBlock(decoder, image->tiles, RecordsBytes(decoder->tile_capacity), true);
    image->tiles = nullptr;
    image->tile_records = 0;
    // Cleared along with the pointer, so that the next record starts a new array instead of
    // writing into the freed one.
    decoder->tile_capacity = 0;
    for (uint32_t p = 0; p < decoder->tile_page_count; ++p)
        JP2_Decompress_FreeBlock(decoder, decoder->tile_pages[p], PageBytes(), true);
    JP2_Decompress_FreeBlock(decoder, decoder->tile_pages, PageTableBytes(decoder->tile_page_count),
                             true);
    decoder->tile_pages = nullptr;
    decoder->tile_page_count = 0;
}

void JP2_Decompress_FreeDefaults(JP2_Decompressor *decoder) {
    // Records are released even when there are no defaults to free.
    JP2_Decompress_FreeTiles(decoder);
    JP2_Tile *defaults = decoder->defaults;
    if (!defaults) return;
    JP2_Decompress_FreeBlock(decoder, defaults->changes,
                             JP2_Marker_ChangeBytes(defaults->change_count), true);
    JP2_Decompress_FreeBlock(decoder, defaults, decoder->defaults_bytes, true);
    decoder->defaults = nullptr;
    decoder->defaults_bytes = 0;
}

// The result may point into image->tiles, so it must not be kept across the making or freeing of a
// record.
const JP2_Tile *JP2_Decompress_TileCoding(const JP2_Decompressor *decoder, uint32_t index) {
    uint32_t record = 0;
    if (JP2_Decompress_FindTile(decoder, index, &record)) return &decoder->image->tiles[record];
    return decoder->defaults;
}

void JP2_Decompress_ScaleTileComponent(const JP2_Decompressor *decoder, JP2_TileComponent *tc) {
    const JP2_ScaleSettings *s = decoder->scaling;
    // Reduction takes precedence over expansion. Each edge is divided and rounded up on its own,
    // so neighbouring tiles meet without gap or overlap: from 5 to 14 at reduce 4 gives 4 - 2 = 2
    // columns, where rounding the width 9 up would give 3.
    if (s->reduce > 1) {
        const uint64_t r = uint64_t(s->reduce);
        tc->output_width = uint32_t(JPM_Ceil_Div(tc->tcx1, r) - JPM_Ceil_Div(tc->tcx0, r));
        tc->output_height = uint32_t(JPM_Ceil_Div(tc->tcy1, r) - JPM_Ceil_Div(tc->tcy0, r));
        return;
    }
    // An expand of 1 or less leaves the size as it is; width 9 at expand 2 becomes 18.
    const uint32_t f = s->expand > 1 ? uint32_t(s->expand) : 1;
    tc->output_width = tc->width * f;
    tc->output_height = tc->height * f;
}

uint64_t JP2_Decompress_WidestTile(const JP2_Image *image) {
    return LargestTile(image, true);
}

uint64_t JP2_Decompress_TallestTileComponent(const JP2_Image *image) {
    // A tile-component spans at most ceil(tile height / YRsiz) rows.
    uint32_t finest = 0xFF;
    // The smallest YRsiz gives the most rows, so it alone sets the bound: a tallest tile of 101
    // rows with YRsiz 2 and 4 gives 51. Zero values are skipped, which keeps the divisor at least
    // 1.
    for (uint32_t c = 0; c < image->Csiz; ++c)
        if (image->YRsiz[c] >= 1 && image->YRsiz[c] < finest) finest = image->YRsiz[c];
    return JPM_Ceil_Div(LargestTile(image, false), finest);
}
