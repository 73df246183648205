// The Tier-1 entry points: stripe fill, bit-plane count, the bit-plane loop with its per-pass
// bookkeeping (lengths, distortions, terminations), storing the bytes in the coded-byte pool.
#include "jp2/encoder/tier1_coder.h"

#include <cmath>

#include "jp2/encoder/coded_byte_pool.h"
#include "jp2/encoder/rate_control.h"
#include "jp2/encoder/tier1_passes.h"
#include "jp2_codec.h"
#include "sdk/core/int_math.h"

namespace {

// The bit-plane loop's running state between passes.
struct PlaneLoop {
    const JP2_Tier1Job &job;
    JP2_Tier1Contexts contexts;
    JP2_MQEncoder coder;
    uint32_t passes;
    uint32_t done = 0;  // passes finished, in coding order
    float previous_distortion = 0.0f;

    explicit PlaneLoop(const JP2_Tier1Job &j) : job(j), passes(j.planes ? 3 * j.planes - 2 : 0) {
        JP2_Tier1_SpreadContexts(j.zero_coding, j.sign_table, &contexts);
        JP2_MQ_Init(&coder, j.output, j.output_capacity, j.predictable);
    }

    bool Left() const { return done < passes; }

    // The weight of plane p's distortion: (2^p)^2 times the band's weight, with the planes
    // below the ROI shift weighted q planes higher.
    float PlaneFactor(uint32_t p) const {
        const uint32_t s = job.roi_shift;
        const uint32_t e = job.roi_enhance > 10 ? 10 : job.roi_enhance;
        const uint32_t q = (10 - e) * s / 10;
        const float w = std::ldexp(1.0f, static_cast<int>(p < s ? p + q : p));
        return w * w * job.distortion_weight;
    }

    // Book-keeping after the pass of slot k with distortion sum sum.
    void AfterPass(uint32_t k, int32_t sum, float factor) {
        const bool first = done == 0;
        const uint32_t previous = first ? 0 : job.cumulative_rates[k + 1];
        if (job.terminate_all) {
            if (!JP2_MQ_IsInitial(&coder)) {
                JP2_MQ_Flush(&coder);
                JP2_MQ_Restart(&coder);
            }
            if (job.segment_lengths) job.segment_lengths[done] = coder.bytes_written - previous;
        }
        if (job.reset_contexts) JP2_MQ_ResetContexts(&coder);
        const float distortion = static_cast<float>(sum) * factor + previous_distortion;
        job.distortions[k] = distortion;
        previous_distortion = distortion;
        uint32_t length = coder.bytes_written;
        if (!job.terminate_all) {
            // Enough bytes for a decoder to reach the end of this pass: the pending byte and
            // the bits still held in the code register, with room for one stuffed byte.
            const int32_t extra = (27 - coder.CT) > 22 + (coder.B < 0xFE ? 1 : 0) ? 1 : 0;
            length += 4 + static_cast<uint32_t>(extra);
        }
        job.cumulative_rates[k] = (first || length > previous) ? length : previous;
        ++done;
    }

    void SignificanceAndRefinement(uint32_t p, uint32_t mask, float factor) {
        int32_t sum = JP2_Tier1_SignificancePass(job.samples, job.states, job.width, job.height,
                                                 contexts, &coder, p, mask, job.vertically_causal,
                                                 job.significance_table);
        AfterPass(3 * p + 2, sum, factor);
        if (!Left()) return;
        sum = JP2_Tier1_RefinementPass(job.samples, job.states, job.width, job.height, &coder, p,
                                       mask, job.refinement_table, job.roi_shift != 0);
        AfterPass(3 * p + 1, sum, factor);
    }

    void Cleanup(uint32_t p, uint32_t mask, float factor) {
        const int32_t sum =
            JP2_Tier1_CleanupPass(job.samples, job.states, job.width, job.height, contexts, &coder,
                                  p, mask, job.vertically_causal, job.significance_table);
        if (job.segmentation_symbols) {
            for (uint32_t d : {1u, 0u, 1u, 0u}) JP2_MQ_Encode(&coder, kJP2_ContextUniform, d);
        }
        AfterPass(3 * p, sum, factor);
    }

    // Terminates the last codeword and makes every truncation point usable: no length beyond
    // the bytes, none ending in 0xFF or 0xFF 0x7F (those bytes are implied by the decoder's
    // fill of 1 bits), and none shorter than the one of an earlier pass.
    void Finish() {
        uint32_t *rate = job.cumulative_rates;
        if (!job.terminate_all) {
            JP2_MQ_Flush(&coder);
            const uint32_t n = coder.bytes_written;
            for (uint32_t k = 0; k < passes && rate[k] > n; ++k) rate[k] = n;
            // Terminated codewords end where their termination put them: a predictable
            // termination may legitimately end in 0xFF 0x7F, so only truncation points of one
            // running codeword are shortened.
            for (uint32_t k = 1; k < passes; ++k) {
                uint32_t len = rate[k];
                while (len > 0 && job.output[len - 1] == 0xFF) --len;
                while (len >= 2 && job.output[len - 2] == 0xFF && job.output[len - 1] == 0x7F)
                    len -= 2;
                rate[k] = len;
            }
            for (uint32_t k = 1; k < passes; ++k)
                if (rate[k] > rate[k - 1]) rate[k] = rate[k - 1];
        }
        rate[passes] = 0;
        job.distortions[passes] = 0.0f;
    }
};

}  // namespace

int32_t JP2_Tier1_CodeJob(const JP2_Tier1Job &job) {
    JP2_Tier1_ClearStates(job.states, job.width, job.height);
    PlaneLoop loop(job);
    uint32_t mask = 0;
    for (uint32_t p = job.planes; p-- > 0 && loop.Left();) {
        const float factor = loop.PlaneFactor(p);
        if (p + 1 != job.planes) {
            loop.SignificanceAndRefinement(p, mask, factor);
            if (!loop.Left()) break;
        }
        loop.Cleanup(p, mask, factor);
        mask |= 1u << p;
    }
    loop.Finish();
    if (loop.coder.overflow) return JP2_ERR_INTERNAL;
    return static_cast<int32_t>(loop.coder.bytes_written);
}

namespace {

// The size of the coder output area as the tile-buffer layout recorded it. A layout that
// recorded none (0) laid out at least four bytes per sample of the tile's largest block plus 5,
// or JP2_Tier1_OutputAreaSize of it: the smaller of the two for this block is safe either way.
uint64_t OutputCapacity(const JP2_Image *image, const JP2_CodeBlock *cblk, uint32_t planes) {
    if (image->t1_output_size != 0) return image->t1_output_size;
    const uint64_t sized = JP2_Tier1_OutputAreaSize(cblk->width, cblk->height, planes);
    const uint64_t least = 4 * uint64_t(cblk->width) * ((uint64_t(cblk->height) + 3) / 4 * 4) + 5;
    return sized < least ? sized : least;
}

// Rate control needs hull slopes with a size target or more than one layer.
bool NeedsSlopes(const JP2_Compressor *compressor, const JP2_Tile *tile) {
    if (compressor->params && compressor->params->rate_mode != 0) return true;
    return tile->layers > 1;
}

// Bit-plane count of the filled stripe area. Quantised magnitudes that the pass arrays have no
// room for are saturated; reversible ones would lose exactness, so their block is refused.
int32_t PlaneCount(uint32_t all, JP2_Image *image, const JP2_CodeBlock *cblk, uint32_t capacity,
                   bool reversible, uint32_t *count) {
    uint32_t planes = JPM_Bit_Length(all & kJP2_T1MagnitudeMask);
    if (planes > capacity) {
        if (reversible) return JP2_ERR_GUARD_BITS;
        const uint32_t most = capacity == 0 ? 0 : (1u << capacity) - 1;
        all = JP2_Tier1_SaturateStripes(image->t1_samples, cblk->width, cblk->height, most);
        planes = JPM_Bit_Length(all & kJP2_T1MagnitudeMask);
    }
    *count = planes;
    return 0;
}

// What both entry points share once the stripe area is filled: the plane count, the bit-plane
// loop, storing the bytes in the pool and, where rate control needs them, the hull slopes.
int32_t CodeFilledBlock(JP2_Compressor *compressor, const JP2_Tile *tile, JP2_TileComponent *tc,
                        JP2_Band *band, uint32_t index, uint32_t all, const uint8_t *zero_coding,
                        bool reversible) {
    if (tc->style_bypass) return JP2_ERR_VALUE;  // refused before any record changes
    JP2_Image *image = compressor->image;
    JP2_CodeBlock *cblk = &band->cblks[index];
    uint32_t planes = 0;
    const int32_t rc =
        PlaneCount(all, image, cblk, JP2_Band_CodedPlaneLimit(tc, band), reversible, &planes);
    if (rc != 0) return rc;
    if (band->msb_planes) band->msb_planes[index] = static_cast<int32_t>(planes);
    cblk->pass_count = planes ? 3 * planes - 2 : 0;

    // Without rate control nothing reads the distortion estimates.
    const bool slopes = NeedsSlopes(compressor, tile);
    const auto &tables = compressor->distortion_tables.table;
    const int32_t *significance = slopes ? tables[reversible ? 2 : 0] : nullptr;
    const int32_t *refinement = slopes ? tables[reversible ? 3 : 1] : nullptr;
    const int32_t n = JP2_Tier1_CodeBitPlanes(compressor, tc, band, cblk, planes, zero_coding,
                                              significance, refinement);
    if (n < 0) return n;
    cblk->coded_length = static_cast<uint32_t>(n);
    if (cblk->layer_bytes) cblk->layer_bytes[0] = static_cast<uint32_t>(n);
    uint8_t *stored = nullptr;
    if (n > 0) {
        stored = JP2_Pool_Store(compressor, image->t1_output, static_cast<uint32_t>(n));
        if (!stored) return JP2_ERR_NO_MEMORY;
    }
    if (cblk->coded_data) cblk->coded_data[0] = stored;
    // Rate control turns the pass tables into hull slopes right after coding when it will
    // need them.
    if (slopes) JP2_Rate_ConvexHull(cblk);
    return 0;
}

JP2_CodeBlock *FindBlock(JP2_Compressor *compressor, const JP2_Tile *tile,
                         const JP2_TileComponent *tc, JP2_Band *band, uint32_t index) {
    if (!compressor || !compressor->image || !tile || !tc || !band || !band->cblks) return nullptr;
    if (index >= JP2_Band_CodeBlockCount(band)) return nullptr;
    return &band->cblks[index];
}

}  // namespace

int32_t JP2_Tier1_CodeBitPlanes(JP2_Compressor *compressor, const JP2_TileComponent *tc,
                                JP2_Band *band, JP2_CodeBlock *cblk, uint32_t planes,
                                const uint8_t *zero_coding, const int32_t *significance_table,
                                const int32_t *refinement_table) {
    // The passes are all arithmetic-coded: a codestream that signalled the bypass style would
    // have its decoder read the lower planes' significance and refinement passes as raw bits.
    if (tc->style_bypass) return JP2_ERR_VALUE;
    JP2_Image *image = compressor->image;
    if (!image->t1_output || !image->t1_samples || !image->t1_state_words) return JP2_ERR_INTERNAL;
    if (!cblk->cumulative_rates || !cblk->distortions) return JP2_ERR_INTERNAL;
    if (tc->style_terminate_all && !cblk->segment_lengths) return JP2_ERR_INTERNAL;
    JP2_Tier1Job job{};
    job.samples = image->t1_samples;
    job.states = image->t1_state_words;
    job.width = cblk->width;
    job.height = cblk->height;
    job.planes = planes;
    job.zero_coding = zero_coding;
    job.sign_table = image->sign_context_table;
    job.significance_table = significance_table;
    job.refinement_table = refinement_table;
    job.output = image->t1_output;
    job.output_capacity = OutputCapacity(image, cblk, JP2_Band_CodedPlaneLimit(tc, band));
    job.reset_contexts = tc->style_reset != 0;
    job.terminate_all = tc->style_terminate_all != 0;
    job.vertically_causal = tc->style_vertical_causal != 0;
    job.predictable = tc->style_predictable != 0;
    job.segmentation_symbols = tc->style_segmentation_symbols != 0;
    job.roi_shift = tc->roi_shift;
    job.roi_enhance = image->roi_enhance;
    job.distortion_weight = band->distortion_weight;
    job.cumulative_rates = cblk->cumulative_rates;
    job.distortions = cblk->distortions;
    job.segment_lengths = job.terminate_all ? cblk->segment_lengths : nullptr;
    return JP2_Tier1_CodeJob(job);
}

int32_t JP2_Tier1_EncodeBlockInt(JP2_Compressor *compressor, const JP2_Tile *tile,
                                 JP2_TileComponent *tc, JP2_Band *band, uint32_t index,
                                 const uint8_t *zero_coding) {
    JP2_CodeBlock *cblk = FindBlock(compressor, tile, tc, band, index);
    if (!cblk) return JP2_ERR_INTERNAL;
    if (cblk->width == 0 || cblk->height == 0) return 0;
    if (!cblk->int_samples || !compressor->image->t1_samples) return JP2_ERR_INTERNAL;
    const uint32_t all = JP2_Tier1_FillStripes(cblk->int_samples, compressor->image->t1_samples,
                                               cblk->width, cblk->height);
    return CodeFilledBlock(compressor, tile, tc, band, index, all, zero_coding, true);
}

int32_t JP2_Tier1_EncodeBlockFloat(JP2_Compressor *compressor, const JP2_Tile *tile,
                                   JP2_TileComponent *tc, JP2_Band *band, uint32_t index,
                                   const uint8_t *zero_coding) {
    JP2_CodeBlock *cblk = FindBlock(compressor, tile, tc, band, index);
    if (!cblk) return JP2_ERR_INTERNAL;
    if (cblk->width == 0 || cblk->height == 0) return 0;
    if (!cblk->float_samples || !compressor->image->t1_samples) return JP2_ERR_INTERNAL;
    const uint32_t all = JP2_Tier1_QuantizeBlock(cblk->float_samples, compressor->image->t1_samples,
                                                 cblk->width, cblk->height, band->step);
    return CodeFilledBlock(compressor, tile, tc, band, index, all, zero_coding, false);
}
