// Rate control: post-compression rate-distortion optimisation over the convex hull of every
// code-block's (rate, distortion) curve, filling the tile's quality layers in order of
// decreasing slope within each layer's byte budget, with exact packet-header sizes.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// One code-block that takes part in the allocation, with where its precinct lies.
struct JP2_RateEntry {
    JP2_CodeBlock *cblk;
    uint16_t component;
    uint16_t resolution;
    uint32_t precinct;
};

// Replaces the code-block's per-slot distortions by hull slopes and its cumulative rates so
// that each hull step carries the bytes up to its end: the first slot of a step holds the
// step's end rate and its slope (finite, never 0), the step's other slots the same rate and
// slope 0 (they cost nothing after it). Passes whose rate does not grow join the step before
// them at no cost; leading passes of rate 0 cost nothing and have slope 0. Slot pass_count gets
// rate 0 and slope 0. 0, or JP2_ERR_INTERNAL for more passes than a code-block can have.
int32_t JP2_Rate_ConvexHull(JP2_CodeBlock *cblk);

// Slope-ordered allocation of every layer of tile t (the tile's layer_budgets, one per layer).
// Steps are sized with bounds on the packet-header lengths (header_size_model.h) and rebuilt
// exactly only where the bounds leave the outcome open, with the decisions of a rebuild for every
// step. 0, JP2_ERR_NO_MEMORY when the entry array or a layer's header model cannot be allocated,
// or the header encoder's error.
int32_t JP2_Rate_AllocateLayers(JP2_Compressor *compressor, uint32_t t);

// qsort order of two JP2_RateEntry, steepest current slope first (negative when the first
// entry's slope is the steeper, positive when the second's, 0 for a tie). Non-finite values are
// compared as the nearest finite ones.
int JP2_Rate_CompareSlopes(const void *a, const void *b);

// Greedy fill of `layer` from *position on, with an estimated header cost; 0.
int32_t JP2_Rate_FillEstimated(JP2_Compressor *compressor, uint32_t t, JP2_RateEntry *entries,
                               uint32_t count, uint32_t *position, uint32_t layer);

// Greedy fill of `layer` (not the last) with exact header sizes, rolling back the step that no
// longer fits; what the layer leaves of its budget goes to the next layer. 0, JP2_ERR_NO_MEMORY
// for the header model, or the header encoder's error.
int32_t JP2_Rate_FillLayer(JP2_Compressor *compressor, uint32_t t, JP2_RateEntry *entries,
                           uint32_t count, uint32_t *position, uint32_t layer);

// The exact byte count of the packets of `layer` of tile t (headers and bodies); rebuilds the
// headers of layers 0 .. layer of every precinct. 0 or the header encoder's error.
int32_t JP2_Rate_LayerBytes(JP2_Compressor *compressor, uint32_t t, uint32_t layer,
                            uint64_t *bytes);

// Fills the last layer with every further step that still fits, skipping for good the entries
// whose step does not. 0, JP2_ERR_NO_MEMORY for the header model, or the header encoder's
// error.
int32_t JP2_Rate_FillLeftovers(JP2_Compressor *compressor, uint32_t t, JP2_RateEntry *entries,
                               uint32_t count, uint32_t position, uint32_t layer);

// No rate control: every pass of every code-block of tile t in layer 0; 0.
int32_t JP2_Rate_IncludeAll(JP2_Image *image, uint32_t t);

// Completes an allocation: every pass of every code-block of tile t that no layer has taken
// goes into the last layer with the rest of the code-block's bytes, so that all layers together
// carry each code-block whole. Blocks already complete are left as they are. 0, or
// JP2_ERR_INTERNAL for a tile without layers.
int32_t JP2_Rate_IncludeRest(JP2_Image *image, uint32_t t);
