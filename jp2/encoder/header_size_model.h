// A model of the packet-header sizes of one layer of a tile, for rate control.
//
// Exact sizing rebuilds a precinct's headers from layer 0, which costs time in proportion to the
// precinct's code-blocks for every tentative step. The model keeps instead, for the layer being
// filled, the exact number of data bits (before bit stuffing) of every precinct's header, and
// updates it for one step in time proportional to the depth of the tag trees. Bit stuffing adds
// one bit after each 0xFF byte, and such a byte holds eight 1 bits of data, so the data bits and
// the count of 1 bits among them bound the header's byte length from both sides. Rate control
// decides the steps that these bounds settle without any rebuild.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// One precinct of the tile in the model.
struct JP2_ModelPrecinct {
    JP2_Precinct *precinct;
    uint32_t c, r, p;
    uint32_t first_block;  // its first code-block in the model's block array
    uint32_t first_node;   // its first tag-tree node in the model's node arrays
    int64_t bits;          // data bits of the current layer's header
    int64_t ones;          // the 1 bits among them
    uint32_t exact;        // the exact header length while not dirty
    uint32_t framing;      // SOP segment and EPH marker bytes
    uint8_t dirty;         // changed since its exact length was taken
    uint8_t listed;        // on the dirty list
    uint8_t exact_only;    // not modelled: every step of its code-blocks is sized exactly
};

// One code-block of the tile in the model.
struct JP2_ModelBlock {
    int32_t lblock;    // Lblock before the current layer
    int32_t own_bits;  // its bits of the current layer's header outside the tag trees
    int32_t own_ones;  // the 1 bits among them
};

struct JP2_HeaderModel {
    void *block;  // the allocation holding every array below
    JP2_Tile *tile;
    uint32_t layer;
    JP2_ModelPrecinct *precincts;  // component, resolution, precinct order
    uint32_t precinct_count;
    uint32_t *component_first;   // per component: its first entry of resolution_first
    uint32_t *resolution_first;  // per resolution of every component: its first precinct
    JP2_ModelBlock *blocks;      // precinct, band, code-block order
    // Per tag-tree node (bands in precinct order, levels leaves first, rows in order): the first
    // layer of any leaf below (kJP2_ModelNever when none so far), and the zero-bit-plane tree's
    // value relative to its parent.
    int32_t *first_layers;
    int32_t *plane_steps;
    uint32_t *dirty_list;  // precincts with dirty set, dirty_count of them
    uint32_t dirty_count;
    uint64_t header_lo, header_hi;  // sums of every precinct's length bounds
};

constexpr int32_t kJP2_ModelNever = INT32_MAX;

// Where a code-block lies in the model.
struct JP2_ModelSlot {
    uint32_t precinct;  // index into precincts
    uint32_t block;     // index into blocks
    uint32_t nodes;     // first node of its band's trees
    uint32_t j;         // index in its band
    JP2_Band *band;
    const JP2_TileComponent *tc;
};

// A trial's outcome: the precinct's data bits and 1 bits, and the block's own share of them.
struct JP2_ModelTrial {
    int64_t bits, ones;
    int32_t own_bits, own_ones;
    bool first_inclusion;    // the block enters the packet headers in this layer
    int32_t changed_levels;  // tree levels on its path whose first layer becomes this layer
};

// What a commit changed, so that a rejected step can be taken back.
struct JP2_ModelUndo {
    JP2_ModelBlock block;
    int64_t bits, ones;
    uint32_t exact;
    uint8_t dirty;
    int32_t changed_levels;
};

// Sets up the model of `layer` of tile t from the code-blocks' present decisions; the headers of
// every precinct must have been built for layers 0 .. layer just before (their lengths are taken
// as exact). 0, or JP2_ERR_NO_MEMORY; a model that failed to open holds no allocation.
int32_t JP2_HeaderModel_Open(JP2_Compressor *compressor, uint32_t t, uint32_t layer,
                             JP2_HeaderModel *model);
void JP2_HeaderModel_Close(JP2_Compressor *compressor, JP2_HeaderModel *model);

// Finds code-block cblk of precinct p of resolution r of component c; false when it is not
// there.
bool JP2_HeaderModel_Locate(const JP2_HeaderModel *model, uint32_t c, uint32_t r, uint32_t p,
                            const JP2_CodeBlock *cblk, JP2_ModelSlot *slot);

// The precinct's bits after the code-block's decisions for the model's layer changed (the block
// must not have been in the layer's headers before the change unless it is still); false when
// the model cannot size the new header.
bool JP2_HeaderModel_Trial(const JP2_HeaderModel *model, const JP2_ModelSlot &slot,
                           JP2_ModelTrial *trial);
// Takes a trial's outcome into the model; the precinct becomes dirty. With undo, records what
// JP2_HeaderModel_Revert needs to take it back.
void JP2_HeaderModel_Commit(JP2_HeaderModel *model, const JP2_ModelSlot &slot,
                            const JP2_ModelTrial &trial, JP2_ModelUndo *undo = nullptr);
void JP2_HeaderModel_Revert(JP2_HeaderModel *model, const JP2_ModelSlot &slot,
                            const JP2_ModelUndo &undo);

// Puts precinct i's header state (tag-tree nodes and Lblock of its code-blocks) where building
// layers 0 .. layer - 1 on the model's decisions leaves it, so that the header of the model's
// layer can be built on its own. Only for a modelled precinct and a layer above 0.
void JP2_HeaderModel_LoadState(const JP2_HeaderModel *model, uint32_t i);

// Lower and upper bound of a precinct's header length with the given data and 1 bits.
void JP2_HeaderModel_Bounds(const JP2_ModelPrecinct &mp, int64_t bits, int64_t ones, uint64_t *lo,
                            uint64_t *hi);
// Records the exact header length of precinct i (clean afterwards). A length outside the
// model's bounds marks the precinct exact-only.
void JP2_HeaderModel_SetExact(JP2_HeaderModel *model, uint32_t i, uint32_t length);
