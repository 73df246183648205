// Tier-1 coding of one code-block (ISO/IEC 15444-1 Annex D): its coefficients in, its coded
// bytes, pass count, per-pass cumulative lengths, distortion estimates and segment lengths out.
#pragma once

#include <cstdint>

#include "jp2/common/coding_tree.h"
#include "jp2/encoder/compressor.h"
#include "jp2/encoder/mq_encoder.h"

// Bytes a coder output area needs for code-blocks of at most width x height samples and at most
// `planes` magnitude bit-planes (Mb + ROI shift), counted over whole stripes: at least four bytes
// per sample, or 9/8 bit per sample and plane plus two bits per sample (random magnitudes cost
// about 1.05 bits per sample and plane, and a sign), plus the termination of every pass with the
// terminate-every-pass style. Data that would need more fail with JP2_ERR_INTERNAL at the
// byte-out check.
constexpr uint64_t JP2_Tier1_OutputAreaSize(uint32_t width, uint32_t height, uint32_t planes) {
    const uint64_t samples = uint64_t(width) * ((uint64_t(height) + 3) / 4 * 4);
    const uint64_t coded = (samples * (9 * uint64_t(planes) + 16) + 63) / 64;
    return (coded > 4 * samples ? coded : 4 * samples) + 5 + 4 * (3 * uint64_t(planes) + 1);
}

// Everything the bit-plane loop reads and writes, as plain arrays: the entry points below fill
// it from the coding tree, and tests can drive the loop without one.
struct JP2_Tier1Job {
    uint32_t *samples;  // stripe area, filled
    uint32_t *states;   // state area, JP2_Tier1_ColumnRecords words
    uint32_t width, height;
    uint32_t planes;             // P, the bit length of the largest magnitude
    const uint8_t *zero_coding;  // the band orientation's table
    const uint32_t *sign_table;
    // Distortion tables of the significance and cleanup passes and of the refinement pass;
    // both null when nothing needs the distortion estimates (they are then all 0).
    const int32_t *significance_table;
    const int32_t *refinement_table;
    uint8_t *output;
    uint64_t output_capacity;
    bool reset_contexts, terminate_all, vertically_causal, predictable, segmentation_symbols;
    uint32_t roi_shift;    // s
    uint32_t roi_enhance;  // e, 0..10
    float distortion_weight;
    // Per pass slot (3P - 2 of them, plus slot 3P - 2 set to 0): cumulative lengths and
    // distortions; segment lengths in coding order (terminate-every-pass only, may be null).
    uint32_t *cumulative_rates;
    float *distortions;
    uint32_t *segment_lengths;
};

// Runs the bit-plane loop of a job; the bytes written, or JP2_ERR_INTERNAL when the output area
// would overflow.
int32_t JP2_Tier1_CodeJob(const JP2_Tier1Job &job);

// The bit-plane loop over the filled stripe area of the handle's image for code-block cblk with
// P planes; the bytes written to the coder output area, JP2_ERR_INTERNAL on overflow, or
// JP2_ERR_VALUE for a tile-component with the bypass style, which this coder does not code.
// Null distortion tables leave the estimates out (all 0).
int32_t JP2_Tier1_CodeBitPlanes(JP2_Compressor *compressor, const JP2_TileComponent *tc,
                                JP2_Band *band, JP2_CodeBlock *cblk, uint32_t planes,
                                const uint8_t *zero_coding, const int32_t *significance_table,
                                const int32_t *refinement_table);

// Codes integer code-block `index` of the band from its int_samples (width x height, row-major,
// already up-shifted for a region of interest). `tile` is the tile that tc belongs to (its layer
// count decides whether hull slopes are needed). 0; JP2_ERR_NO_MEMORY when the pool cannot
// store the bytes; JP2_ERR_INTERNAL when the coder output area is too small or an argument is
// missing; JP2_ERR_VALUE with the bypass style; JP2_ERR_GUARD_BITS when a magnitude needs more
// planes than Mb plus the region shift (coded, it would come back changed). A block of zero
// width or height is left alone.
int32_t JP2_Tier1_EncodeBlockInt(JP2_Compressor *compressor, const JP2_Tile *tile,
                                 JP2_TileComponent *tc, JP2_Band *band, uint32_t index,
                                 const uint8_t *zero_coding);
// The same for a float code-block (float_samples), quantised with the band's step first;
// quantised magnitudes beyond the planes are held at the largest the planes take.
int32_t JP2_Tier1_EncodeBlockFloat(JP2_Compressor *compressor, const JP2_Tile *tile,
                                   JP2_TileComponent *tc, JP2_Band *band, uint32_t index,
                                   const uint8_t *zero_coding);
