// The image on the JPEG 2000 reference grid (ISO/IEC 15444-1 Annex B) and its coding tree:
// tiles, tile-components, resolutions, precincts, subbands inside precincts and code-blocks.
// The records and their geometry are shared by the encoder and the decoder; each fills the
// tile and tile-component coding fields from its own source (properties or SIZ/COD/COC) and
// lets JP2_Tree_Walk size and lay out the rest.
#pragma once

#include <cstdint>

#include "jp2/common/codec_memory.h"
#include "jp2/common/tag_tree.h"

struct JP2_LineState53;        // line state of the forward 5/3 transform
struct JP2_LineState97;        // line state of the forward 9/7 transform
struct JP2_ProgressionChange;  // decoder: one POC entry
struct JP2_PositionEntry;      // a pair of a position-driven walk (position_walk.h)
struct JP2_PrecinctInfo;       // decoder: information entry of a precinct (jp2_decompress.h)
struct JP2_CodeBlockDecoding;  // decoder: its own state of a code-block (jp2/decoder)
struct JP2_DecodeLines53;      // decoder: line state of the inverse 5/3 transform
struct JP2_DecodeLines97;      // decoder: line state of the inverse 9/7 transform

constexpr int kJP2_MaxRegions = 16;
constexpr int kJP2_MaxLevels = 16;
constexpr int kJP2_MaxBands = 3 * kJP2_MaxLevels + 1;  // LL, then HL, LH, HH per level
constexpr int kJP2_QuantEntries = 97;                  // quantisation entries per tile-component
constexpr int kJP2_MaxLayers = 31;
// Decomposition levels a codestream may signal (COD, COC); the encoder keeps to kJP2_MaxLevels.
constexpr int kJP2_MaxCodestreamLevels = 32;

// Band orientations, the index of band_x0 .. band_y1 of a resolution.
constexpr int kJP2_BandLL = 0;
constexpr int kJP2_BandHL = 1;
constexpr int kJP2_BandLH = 2;
constexpr int kJP2_BandHH = 3;

// One code-block of a band inside a precinct.
struct JP2_CodeBlock {
    int32_t lblock;         // packet header length indicator Lblock; 3 when built
    uint32_t pass_count;    // coding passes
    uint32_t coded_length;  // bytes
    int32_t *int_samples;   // where the wavelet feeds put the block's coefficients
    int32_t *int_cursor;
    float *float_samples;
    float *float_cursor;
    uint32_t *cumulative_rates;  // one entry per pass slot
    float *distortions;          // one entry per pass slot
    uint32_t rate_cursor;        // next pass slot to include
    uint32_t slope_cursor;
    uint32_t cbx0, cby0, cbx1, cby1;  // cell on the band's code-block grid
    uint32_t x0, y0, x1, y1;          // the cell clipped to the band-in-precinct rectangle
    uint32_t width, height;           // x1 - x0, y1 - y0
    uint32_t *layer_passes;           // one entry per layer
    uint32_t *layer_bytes;            // one entry per layer
    uint8_t **coded_data;             // one entry per layer; [0] = the block's bytes in the pool
    uint32_t *segment_lengths;        // one entry per pass; terminate-every-pass only
    JP2_CodeBlockDecoding *decoding;  // decoder only
};

// One subband inside one precinct.
struct JP2_Band {
    uint32_t bx0, by0, bx1, by1;                  // the precinct cell mapped into the subband
    uint32_t x0, y0, x1, y1;                      // that cell clipped to the subband
    uint32_t grid_x0, grid_y0, grid_x1, grid_y1;  // x0, y0 down and x1, y1 up to the cblk grid
    uint32_t cblks_across, cblks_down;
    int32_t Mb;                     // magnitude bit-planes of the band
    uint32_t msb_planes_converted;  // 1 once msb_planes holds missing planes
    int32_t *first_layers;          // one per code-block: first inclusion layer
    int32_t *msb_planes;            // one per code-block: bit-planes, then missing planes
    JP2_CodeBlock *cblks;           // row-major
    JP2_TagTree inclusion_tree;
    JP2_TagTree zero_plane_tree;
    uint32_t cblk_row_counter;  // next code-block row to be filled by the feeds
    // Decoder: the band keeps no cblks; per code-block its record, null until a packet includes
    // it (the array comes with the tag trees, at the precinct's first non-empty packet). The
    // rows of the code-block row being read that were taken, and the sample buffers of the
    // precinct column the band part lies in: one per code-block column, each column_height rows
    // of its width, one after the other.
    JP2_CodeBlock **block_records;
    uint32_t cblk_rows_taken;
    int32_t *column_buffers;
    uint32_t column_height;
    float distortion_weight;
    float synthesis_gain;
    float weighted_gain;
    float reversible_gain;
    float step;  // quantiser step in the fixed-point domain of float samples
};

struct JP2_Precinct {
    uint32_t px0, py0, px1, py1;     // the cell on the resolution grid, not clipped
    uint32_t empty;                  // 1 when the cell does not meet the resolution
    JP2_Band *bands;                 // band_count entries
    uint8_t **layer_header_buffers;  // one per layer
    uint32_t *layer_header_lengths;  // one per layer
    uint32_t header_capacity;        // bytes of each per-layer header buffer
    // Decoder: per layer, the stream position of the packet header and whether this pass has
    // read it; the precinct's information entry.
    uint64_t *layer_header_positions;
    uint8_t *layer_read;
    JP2_PrecinctInfo *info;
    // Decoder: the code-blocks the packet read last includes, in the order of its header,
    // chained through their decoding records.
    JP2_CodeBlock *packet_blocks;
};

struct JP2_Resolution {
    uint32_t PPx, PPy;  // precinct exponents
    uint32_t precincts_across, precincts_down;
    uint32_t xcb_eff, ycb_eff;  // code-block exponents inside this resolution's precincts
    uint32_t trx0, try0, trx1, try1;
    uint32_t band_x0[4], band_y0[4], band_x1[4], band_y1[4];  // by orientation LL, HL, LH, HH
    uint32_t band_count;          // 1 at resolution 0, else 3 (HL, LH, HH)
    uint32_t next_precinct;       // next precinct of a position-driven progression
    JP2_Precinct *precincts;      // row-major
    uint32_t *band_row_counters;  // one per band, used by the code-block feeds
    // Decoder: the header buffer the precincts read into (shared by the whole tile), the size
    // the resolution's precincts need of it, and the precincts' information entries.
    uint8_t *header_buffer;
    uint32_t header_buffer_size;
    JP2_PrecinctInfo *info_precincts;
};

// Decoder: the blocks the records made as packets need them come from (a precinct's tag trees
// at its first non-empty packet, a code-block's record at its first inclusion); each block
// begins with the link to the one made before it.
struct JP2_RecordPool {
    void *newest;
    uint8_t *cursor;  // the free bytes of the newest block
    uint64_t left;
    uint64_t block_bytes;  // size of the newest block
    uint64_t bytes;        // of all the blocks
};

struct JP2_TileComponent {
    uint8_t roi_shift;   // region-of-interest up-shift 0..16
    uint8_t xcb, ycb;    // code-block exponents
    uint8_t levels;      // decomposition levels L
    uint8_t reversible;  // 1 = 5/3, 0 = 9/7
    uint8_t style_bypass, style_reset, style_terminate_all, style_vertical_causal,
        style_predictable, style_segmentation_symbols;  // code-block style bits 0..5
    uint8_t quant_style;
    uint8_t guard_bits;
    int32_t quant_exponent[kJP2_QuantEntries];  // by band index: LL, then HL, LH, HH per level
    int32_t quant_mantissa[kJP2_QuantEntries];
    uint32_t tcx0, tcy0, tcx1, tcy1;
    uint32_t width, height;
    JP2_Resolution *resolutions;  // levels + 1, index 0 the lowest
    int32_t sample_scale;
    JP2_LineState97 *lines97;
    JP2_LineState53 *lines53;
    // Decoder: precedences of the segments that set the coding style and the quantisation,
    // the precinct exponents by resolution (PPx low nibble, PPy high nibble), the tree block
    // and the layer count it was laid out for, and the sample pipeline's counters.
    int32_t cod_precedence;
    int32_t quant_precedence;
    uint8_t quant_entries;  // step entries the QCD or QCC carried
    uint8_t precinct_exponents[kJP2_MaxCodestreamLevels + 1];
    void *tree_block;
    uint64_t tree_bytes;
    uint16_t tree_layers;
    JP2_RecordPool records;
    uint32_t row_counter;
    uint32_t output_width, output_height;
    uint32_t rows_delivered;
    uint32_t sample_step, x_offset, y_offset, levels_kept;
    JP2_DecodeLines53 *decode_lines53;  // the decoder's own line states, one at a time
    JP2_DecodeLines97 *decode_lines97;
};

struct JP2_Tile {
    uint8_t progression;
    uint16_t layers;
    uint8_t use_mct;
    uint8_t use_sop, use_eph;
    uint32_t sop_sequence;  // Nsop of the next SOP marker
    uint32_t tx0, ty0, tx1, ty1;
    JP2_TileComponent *components;  // Csiz entries
    uint32_t byte_budget;           // 0 = no target
    int32_t rate_mode;
    uint32_t *layer_budgets;  // one per layer
    void *coding_buffers;     // block of the tile's coding buffers
    // Decoder: the tile's index on the grid, the block of its tile-components, precedence of
    // the COD that set the tile values, the progression changes, the range and position of the
    // packet walk, the stream cursors of the current tile-part, the PPT slots and the
    // code-block byte buffer.
    uint32_t index;
    void *component_block;
    uint64_t component_bytes;
    int32_t cod_precedence;
    uint64_t body_total;  // code-block bytes the pass found in the tile
    // The tile's own progression changes (of its tile-part headers, in the order met); the walk
    // takes them before those of the main header. change_index runs over both.
    JP2_ProgressionChange *changes;
    uint32_t change_index, change_count;
    uint32_t walk_c0, walk_c1, walk_r0, walk_r1, walk_l1;
    uint8_t walk_order;
    uint8_t walk_open;  // 1 while a range is part-way walked
    uint8_t walk_done;  // 1 when the tile's own full range has been walked
    uint32_t walk_layer, walk_component, walk_resolution, walk_precinct;
    JP2_PositionEntry *walk_heap;  // pairs of a position-driven walk in progress
    uint64_t walk_heap_capacity, walk_heap_count;
    uint64_t data_cursor, header_cursor, header_end;
    uint64_t part_end;       // where the current tile-part's bytes end (input end when unbounded)
    uint64_t header_budget;  // packed header bytes of the tile-part left (Nppm); else all
    uint8_t heap_live;       // 1 while walk_heap holds the pairs of a group in progress
    uint32_t parts_read;     // tile-part headers of the tile read whole in the current pass
    uint32_t ppt_count, ppt_current;
    uint64_t *ppt_offsets, *ppt_lengths;
    uint8_t *cblk_bytes;
    uint64_t cblk_bytes_size;
    uint8_t *header_buffer;  // decoder: the packet-header buffer all the tile's precincts share
    uint32_t header_buffer_bytes;
    void *block_area;  // decoder: the code-block value buffers and Tier-1 stores of the tile
    uint64_t block_area_bytes;
};

struct JP2_Image {
    uint16_t Rsiz;
    uint32_t Xsiz, Ysiz;
    uint32_t XOsiz, YOsiz;
    uint32_t XTsiz, YTsiz;  // 0 = the whole grid until the image starts
    uint32_t XTOsiz, YTOsiz;
    uint16_t Csiz;
    int8_t *depth;   // per component; from image start, -d for d bits of signed samples
    uint8_t *XRsiz;  // per component, 1..255
    uint8_t *YRsiz;
    uint32_t tiles_across, tiles_down, tile_count;
    uint32_t roi_count;
    uint8_t roi_enhance;                                      // 0..10
    uint32_t roi_x[kJP2_MaxRegions], roi_y[kJP2_MaxRegions];  // thousandths of the image
    uint32_t roi_w[kJP2_MaxRegions], roi_h[kJP2_MaxRegions];
    uint32_t roi_x0[kJP2_MaxRegions], roi_y0[kJP2_MaxRegions];  // on the reference grid
    uint32_t roi_x1[kJP2_MaxRegions], roi_y1[kJP2_MaxRegions];
    JP2_Tile *tiles;                 // row-major, tile_count entries
    uint8_t *zero_coding_tables[3];  // LL-and-LH, HL, HH; 256 contexts each
    uint32_t *sign_context_table;    // 16 entries
    uint32_t *t1_state_words;        // Tier-1 work areas of the current tile
    uint32_t *t1_samples;
    uint32_t file_format;  // JP2_FORMAT_*
    // The coded-byte pool: blocks of coded code-block bytes; the list of block addresses lives
    // in the newest block, after its data area.
    uint32_t pool_block_count;
    uint8_t **pool_blocks;
    uint32_t pool_fill;  // bytes used in the newest block
    uint32_t pool_block_size;
    uint8_t *t1_output;       // Tier-1 coder output area
    uint32_t t1_output_size;  // bytes in t1_output; the MQ byte-out stops at its end
    uint32_t step_mode;
    uint32_t visual_weighting;
    uint32_t image_written;
    uint32_t codestream_box_length;
    uint32_t codestream_box_position;
    uint32_t codestream_length_pending;
    uint32_t ipr_flag;
    uint32_t ipr_patched;
    uint32_t ipr_position;
    // Decoder: slots of the packed packet headers of PPM segments (stream position and length),
    // the cursor through them and the copy of both taken after the main header.
    uint32_t ppm_count;
    uint64_t *ppm_offsets, *ppm_lengths;
    uint32_t ppm_current, ppm_cursor_slot;
    uint64_t ppm_cursor;
    uint32_t saved_ppm_current, saved_ppm_cursor_slot;
    uint64_t saved_ppm_cursor;
    uint8_t ppm_started;  // 1 once the pass has read the first tile-part's Nppm
    // Decoder: tiles holds records only for the tiles the current pass has met, in the order
    // met (their grid index is JP2_Tile::index); tile_count stays the count SIZ declares.
    uint32_t tile_records;
};

// Norms of the two-dimensional synthesis basis functions of a band at decomposition level n,
// by filter (0 = 5/3, 1 = 9/7) and orientation (LL, HL, LH, HH). Entries n = 0 of HL, LH and HH
// are never used.
constexpr int kJP2_GainLevels = 33;
struct JP2_SynthesisGains {
    float table[2][4][kJP2_GainLevels];
};
extern const JP2_SynthesisGains kJP2_SynthesisGains;

// Weights of components 0, 1 and 2 under the reversible and the irreversible colour transform.
constexpr float kJP2_RctWeights[3] = {1.7321f, 0.8292f, 0.8292f};
constexpr float kJP2_IctWeights[3] = {1.7321f, 1.8051f, 1.5734f};

// Where a tree walk takes the coding choices that the geometry depends on: the encoder reads
// them from its parameter tables, the decoder from the codestream's COD and COC segments.
struct JP2_TreeSource {
    const void *context;
    // Fills progression, layers, use_mct, use_sop, use_eph and rate_mode of tile t.
    void (*tile)(const void *context, uint32_t t, JP2_Tile *tile);
    // Fills xcb, ycb, levels, reversible, the style flags, quant_style and guard_bits of (t, c).
    void (*tile_component)(const void *context, uint32_t t, uint32_t c, JP2_TileComponent *tc);
    // The precinct exponents of resolution r of (t, c).
    void (*precinct_exponents)(const void *context, uint32_t t, uint32_t c, uint32_t r,
                               uint32_t *ppx, uint32_t *ppy);
    // Optional (null for none): pieces of the caller's own that live with the tree, taken from
    // the walk's carver right after the records named (with a null cursor they only add up
    // their sizes, on the walk's records of the sizing pass). A non-zero result ends the walk.
    int32_t (*resolution_pieces)(const void *context, JP2_Carver *carver, const JP2_Tile *tile,
                                 JP2_TileComponent *tc, uint32_t r, JP2_Resolution *res) = nullptr;
    int32_t (*band_pieces)(const void *context, JP2_Carver *carver, const JP2_Tile *tile,
                           const JP2_TileComponent *tc, JP2_Band *band) = nullptr;
    int32_t (*precinct_pieces)(const void *context, JP2_Carver *carver, const JP2_Tile *tile,
                               const JP2_TileComponent *tc, JP2_Resolution *res,
                               JP2_Precinct *precinct) = nullptr;
    // After the last precinct of a resolution.
    int32_t (*resolution_end)(const void *context, JP2_Carver *carver, const JP2_Tile *tile,
                              JP2_TileComponent *tc, uint32_t r, JP2_Resolution *res) = nullptr;
    // false: the walk lays out no code-block records (cblks stays null), for a caller that makes
    // them itself as it needs them.
    bool block_records = true;
};

// Size of the image record with its table areas and per-component arrays for n components.
int32_t JP2_Image_Size(uint64_t *size, uint32_t n);
// Lays the image record out at a 16-aligned, zeroed address with its defaults (one tile,
// roi_enhance 10, file format JP2, sub-sampling 1) and reports the bytes used.
int32_t JP2_Image_Init(uint8_t *address, uint64_t *used, uint32_t n, JP2_Image **image);

// Walks the coding tree of the image. With a null address only the size is added up (every
// piece rounded to 16); otherwise the tree is laid out from the 16-aligned, zeroed address, with
// every geometry field set, image->tiles set, and *used the bytes taken. Both walks visit the
// same pieces in the same order. Returns 0, JP2_ERR_LIMIT for more than 32 levels,
// JP2_ERR_PRECINCT_SIZE for a precinct exponent above 15 or 0 above resolution 0, or
// JP2_ERR_NO_MEMORY as soon as the size passes what one allocation can hold.
int32_t JP2_Tree_Walk(JP2_Image *image, const JP2_TreeSource *source, uint8_t *address,
                      uint64_t *used);

// The part of the walk that covers one tile-component (its resolution array and everything
// below it), on the caller's carver: the decoder sizes and lays out each tile-component's tree
// in a block of its own. The tile's rectangle and layer count must be set.
int32_t JP2_Tree_WalkComponent(JP2_Image *image, const JP2_TreeSource *source, uint32_t t,
                               const JP2_Tile *tile, uint32_t c, JP2_TileComponent *tc,
                               JP2_Carver *carver);

// Geometry of single records (ISO/IEC 15444-1 B.3 to B.7), used by the walk.
// Tile t's rectangle.
void JP2_Tree_TileRect(const JP2_Image *image, uint32_t t, JP2_Tile *tile);
// Tile-component c's rectangle and size.
void JP2_Tree_TileComponentRect(const JP2_Image *image, const JP2_Tile *tile, uint32_t c,
                                JP2_TileComponent *tc);
// Resolution r of a tile-component: rectangle, precinct exponents and counts, effective
// code-block exponents, band count and the band rectangles of its level.
void JP2_Tree_ResolutionRect(const JP2_TileComponent *tc, uint32_t r, uint32_t ppx, uint32_t ppy,
                             JP2_Resolution *res);
// Precinct `index` (row-major) of a resolution: its cell and empty flag.
void JP2_Tree_PrecinctRect(const JP2_Resolution *res, uint32_t index, JP2_Precinct *precinct);
// The band of orientation o (kJP2_BandLL.. kJP2_BandHH) inside a precinct of resolution r:
// mapped and clipped cell, code-block grid and counts.
void JP2_Tree_BandRect(const JP2_Resolution *res, uint32_t r, const JP2_Precinct *precinct,
                       uint32_t orientation, JP2_Band *band);
// Code-block `index` (row-major) of a band.
void JP2_Tree_CodeBlockRect(const JP2_Resolution *res, const JP2_Band *band, uint32_t index,
                            JP2_CodeBlock *cblk);
// Synthesis, weighted and reversible gains of a band at level nb of component c.
void JP2_Tree_SetBandGains(JP2_Band *band, uint32_t orientation, uint32_t nb, bool reversible,
                           bool use_mct, uint32_t c);

// The decomposition level of the bands of resolution r: L at r = 0, L - r + 1 above.
constexpr uint32_t JP2_Tree_BandLevel(uint32_t levels, uint32_t r) {
    return r == 0 ? levels : levels - r + 1;
}
// Orientation of band b (0-based) of resolution r.
constexpr uint32_t JP2_Tree_BandOrientation(uint32_t r, uint32_t b) {
    return r == 0 ? kJP2_BandLL : b + 1;
}
// Index of band b of resolution r in the quantisation tables: 0 for LL, then 3 per level.
constexpr uint32_t JP2_Tree_BandIndex(uint32_t r, uint32_t b) {
    return r == 0 ? 0 : 3 * (r - 1) + b + 1;
}

// Number of precincts of a resolution, in 64 bits (the grid comes from files on the decoder side).
inline uint64_t JP2_Resolution_PrecinctCount(const JP2_Resolution *res) {
    return uint64_t(res->precincts_across) * res->precincts_down;
}

// Number of code-blocks of a precinct band, in 64 bits.
inline uint64_t JP2_Band_CodeBlockCount(const JP2_Band *band) {
    return uint64_t(band->cblks_across) * band->cblks_down;
}

// Two plane counts of a band's code-blocks. The plane bound, Mb plus the region-of-interest
// shift, is what the per-block pass arrays and length fields are sized for. Tier-1 codes at most
// kJP2_MaxCodedPlanes of them, the magnitude bits of a sample word; larger magnitudes are
// saturated first.
constexpr uint32_t kJP2_MaxCodedPlanes = 31;
inline uint32_t JP2_Band_PlaneBound(const JP2_TileComponent *tc, const JP2_Band *band) {
    const int64_t planes = int64_t(band->Mb) + tc->roi_shift;
    return planes <= 0 ? 0 : static_cast<uint32_t>(planes);
}
inline uint32_t JP2_Band_CodedPlaneLimit(const JP2_TileComponent *tc, const JP2_Band *band) {
    const uint32_t bound = JP2_Band_PlaneBound(tc, band);
    return bound > kJP2_MaxCodedPlanes ? kJP2_MaxCodedPlanes : bound;
}

// Tile t of the image; null when the image has no tile table or t is past its tiles.
inline JP2_Tile *JP2_Image_Tile(const JP2_Image *image, uint32_t t) {
    if (!image || !image->tiles || t >= image->tile_count) return nullptr;
    return &image->tiles[t];
}

// Calls fn(c, r, p, res, precinct) for every precinct of a tile in component, resolution,
// precinct order, skipping parts of the tree that are not laid out; stops at the first
// non-zero result and returns it.
template <typename Fn>
int32_t JP2_Tree_ForEachPrecinct(const JP2_Image *image, JP2_Tile *tile, Fn fn) {
    for (uint32_t c = 0; c < image->Csiz && tile->components; ++c) {
        const JP2_TileComponent *tc = &tile->components[c];
        for (uint32_t r = 0; r <= tc->levels && tc->resolutions; ++r) {
            JP2_Resolution *res = &tc->resolutions[r];
            const uint64_t count = JP2_Resolution_PrecinctCount(res);
            for (uint64_t p = 0; p < count && res->precincts; ++p) {
                const int32_t rc = fn(c, r, static_cast<uint32_t>(p), res, &res->precincts[p]);
                if (rc != 0) return rc;
            }
        }
    }
    return 0;
}

// A precinct with the records above it.
struct JP2_PrecinctRef {
    JP2_Tile *tile;
    JP2_TileComponent *tc;
    JP2_Resolution *res;
    JP2_Precinct *precinct;
};

// Finds precinct p of resolution r of component c of tile t, checking every index (and the
// layer against the tile's layer count) against the tree; false when any is out of range.
bool JP2_Tree_LocatePrecinct(JP2_Image *image, uint32_t t, uint32_t c, uint32_t r, uint32_t p,
                             uint32_t layer, JP2_PrecinctRef *ref);
