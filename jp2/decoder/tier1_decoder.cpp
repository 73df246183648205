// Tier-1 code-block decoding: the bit-plane loop over the segments of one block, the three
// passes (each also as a raw pass of the bypass mode) and the dequantisation.
#include "jp2/decoder/tier1_decoder.h"

#include <cstddef>
#include <cstring>

#include "jp2/decoder/packet_header_decoder.h"

namespace {

constexpr uint64_t kNeighbourLanes = 0x00FF00FF00FF00FFull;  // neighbour bytes of four words
constexpr uint32_t kNeighbourPair = 0x00FF00FFu;             // the same for two words
constexpr uint16_t kNotCoded = kJP2_T1DecSignificant | kJP2_T1DecOutside;
constexpr uint16_t kCleanupSkip = kJP2_T1DecVisited | kJP2_T1DecSignificant | kJP2_T1DecOutside;
// Neighbour bits as seen from the neighbour: the significant one lies NW, N, NE, W, E, SW, S, SE.
constexpr uint16_t kNW = 0x01, kN = 0x02, kNE = 0x04, kW = 0x08, kE = 0x10, kSW = 0x20, kS = 0x40,
                   kSE = 0x80;
constexpr uint16_t kVerticalPositive = 0x0800, kHorizontalPositive = 0x2000;
constexpr uint32_t kSignContextMask = 0x7FFFFFFFu;
constexpr uint32_t kStripeRows = 4;
constexpr uint32_t kSegmentationSymbolBits = 4;
constexpr uint32_t kBypassStart = 10;

uint64_t FirstEntry(uint32_t width, uint32_t stripe) {
    return ((uint64_t(stripe) + 1) * (uint64_t(width) + 2) + 1) * kStripeRows;
}

// Whether the current segment ran dry beyond the block's bytes: the pass ends at the stripe.
bool RanDry(const JP2_MQDecoder &m, const JP2_SegmentCursor *cursor) {
    return cursor->remaining < 0 && m.segment_left < 0;
}

// Marks the coefficient at state word f (row `row` of its stripe) significant with the given
// sign in the state words of its eight neighbours; with the vertically causal switch a row-0
// coefficient leaves the stripe above alone.
inline void MarkNeighbours(uint16_t *f, uint32_t row, ptrdiff_t stride, uint32_t negative,
                           bool causal) {
    const uint16_t v = static_cast<uint16_t>(kVerticalPositive << negative);
    const uint16_t h = static_cast<uint16_t>(kHorizontalPositive << negative);
    f[-4] |= static_cast<uint16_t>(kE | h);
    f[4] |= static_cast<uint16_t>(kW | h);
    uint16_t *up = row == 0 ? f - stride + 3 : f - 1;
    if (row != 0 || !causal) {
        up[0] |= static_cast<uint16_t>(kS | v);
        up[-4] |= kSE;
        up[4] |= kSW;
    }
    uint16_t *down = row == kStripeRows - 1 ? f + stride - 3 : f + 1;
    down[0] |= static_cast<uint16_t>(kN | v);
    down[-4] |= kNE;
    down[4] |= kNW;
}

template <bool kRaw>
inline uint32_t DecodeBit(JP2_MQDecoder *m, JP2_MQContext *cx) {
    if constexpr (kRaw) {
        (void)cx;
        return JP2_MQ_RawBit(m);
    } else {
        return JP2_MQ_Decode(m, cx);
    }
}

// The sign of a new significant coefficient: a raw bit (1 negative), or a decision in the
// sign table's context, inverted by the entry's top bit.
template <bool kRaw>
inline uint32_t DecodeSign(JP2_MQDecoder *m, const uint32_t *sign_table, uint16_t state) {
    if constexpr (kRaw) {
        (void)sign_table;
        (void)state;
        return JP2_MQ_RawBit(m);
    } else {
        const uint32_t e = sign_table[state >> kJP2_T1DecSignShift];
        return JP2_MQ_Decode(m, &m->contexts[e & kSignContextMask]) ^ (e >> 31);
    }
}

// Makes row `row` of a column significant in plane `half2` (mask | mask >> 1).
template <bool kRaw>
inline void BecomeSignificant(JP2_MQDecoder *m, const uint32_t *sign_table, uint32_t *c,
                              uint16_t *f, uint32_t row, ptrdiff_t stride, uint32_t magnitude,
                              bool causal, uint16_t extra) {
    const uint32_t negative = DecodeSign<kRaw>(m, sign_table, f[row]);
    c[row] = magnitude | (negative << 31);
    f[row] |= static_cast<uint16_t>(kJP2_T1DecSignificant | extra);
    MarkNeighbours(f + row, row, stride, negative, causal);
}

inline bool ColumnQuiet(const uint16_t *f) {
    uint64_t words;
    std::memcpy(&words, f, sizeof words);
    return (words & kNeighbourLanes) == 0;
}

template <bool kRaw>
bool SignificancePass(uint32_t *coefficients, uint16_t *states, uint32_t width, uint32_t height,
                      const uint8_t *zero_coding, const uint32_t *sign_table, JP2_MQDecoder *mq,
                      uint32_t n, bool causal, const JP2_SegmentCursor *cursor) {
    JP2_MQDecoder m = *mq;
    const ptrdiff_t stride = ptrdiff_t(width + 2) * kStripeRows;
    const uint32_t magnitude = (1u << n) | ((1u << n) >> 1);
    const uint32_t stripes = (height + 3) / kStripeRows;
    bool whole = true;
    for (uint32_t i = 0; i < stripes && whole; ++i) {
        uint32_t *c = coefficients + FirstEntry(width, i);
        uint16_t *f = states + FirstEntry(width, i);
        for (uint32_t x = 0; x < width; ++x, c += kStripeRows, f += kStripeRows) {
            if (ColumnQuiet(f)) continue;
            for (uint32_t r = 0; r < kStripeRows; ++r) {
                const uint16_t s = f[r];
                if ((s & kJP2_T1DecNeighbours) == 0 || (s & kNotCoded) != 0) continue;
                if (DecodeBit<kRaw>(&m, &m.contexts[zero_coding[s & kJP2_T1DecNeighbours]])) {
                    BecomeSignificant<kRaw>(&m, sign_table, c, f, r, stride, magnitude, causal,
                                            kJP2_T1DecVisited);
                } else {
                    f[r] = static_cast<uint16_t>(s | kJP2_T1DecVisited);
                }
            }
        }
        whole = !RanDry(m, cursor);
    }
    *mq = m;
    return whole;
}

template <bool kRaw>
bool RefinementPass(uint32_t *coefficients, uint16_t *states, uint32_t width, uint32_t height,
                    JP2_MQDecoder *mq, uint32_t n, uint32_t above,
                    const JP2_SegmentCursor *cursor) {
    JP2_MQDecoder m = *mq;
    const uint32_t first = 2u << n;  // 2^(n+1): significant in the plane just above
    const uint32_t half = (1u << n) >> 1;
    const uint32_t stripes = (height + 3) / kStripeRows;
    JP2_MQContext *lone = &m.contexts[kJP2_ContextRefineFirst];
    JP2_MQContext *neighbour = &m.contexts[kJP2_ContextRefineNeighbour];
    JP2_MQContext *later = &m.contexts[kJP2_ContextRefineLater];
    bool whole = true;
    for (uint32_t i = 0; i < stripes && whole; ++i) {
        uint32_t *c = coefficients + FirstEntry(width, i);
        const uint16_t *f = states + FirstEntry(width, i);
        for (uint32_t x = 0; x < width; ++x, c += kStripeRows, f += kStripeRows) {
            uint32_t pair[2];
            std::memcpy(pair, f, sizeof pair);
            if (((pair[0] | pair[1]) & kNeighbourPair) == 0) continue;
            for (uint32_t r = 0; r < kStripeRows; ++r) {
                const uint32_t known = c[r] & above;
                if (known == 0) continue;
                JP2_MQContext *cx = known != first                       ? later
                                    : (f[r] & kJP2_T1DecNeighbours) != 0 ? neighbour
                                                                         : lone;
                const uint32_t b = DecodeBit<kRaw>(&m, cx);
                c[r] = (c[r] ^ ((1u - b) << n)) | half;
            }
        }
        whole = !RanDry(m, cursor);
    }
    *mq = m;
    return whole;
}

// Cleanup of one column of a stripe from row r0 on.
inline void CleanupRows(JP2_MQDecoder *m, const uint8_t *zero_coding, const uint32_t *sign_table,
                        uint32_t *c, uint16_t *f, uint32_t r0, ptrdiff_t stride, uint32_t magnitude,
                        bool causal) {
    for (uint32_t r = r0; r < kStripeRows; ++r) {
        const uint16_t s = f[r];
        if ((s & kCleanupSkip) != 0) continue;
        if (JP2_MQ_Decode(m, &m->contexts[zero_coding[s & kJP2_T1DecNeighbours]])) {
            BecomeSignificant<false>(m, sign_table, c, f, r, stride, magnitude, causal, 0);
        }
    }
}

}  // namespace

bool JP2_Tier1_DecodeSignificancePass(uint32_t *coefficients, uint16_t *states, uint32_t width,
                                      uint32_t height, const uint8_t *zero_coding,
                                      const uint32_t *sign_table, JP2_MQDecoder *mq, uint32_t n,
                                      uint32_t above, bool vertically_causal,
                                      const JP2_SegmentCursor *cursor) {
    (void)above;
    return SignificancePass<false>(coefficients, states, width, height, zero_coding, sign_table, mq,
                                   n, vertically_causal, cursor);
}

bool JP2_Tier1_DecodeRefinementPass(uint32_t *coefficients, uint16_t *states, uint32_t width,
                                    uint32_t height, JP2_MQDecoder *mq, uint32_t n, uint32_t above,
                                    const JP2_SegmentCursor *cursor) {
    return RefinementPass<false>(coefficients, states, width, height, mq, n, above, cursor);
}

bool JP2_Tier1_DecodeCleanupPass(uint32_t *coefficients, uint16_t *states, uint32_t width,
                                 uint32_t height, const uint8_t *zero_coding,
                                 const uint32_t *sign_table, JP2_MQDecoder *mq, uint32_t n,
                                 uint32_t above, bool vertically_causal,
                                 const JP2_SegmentCursor *cursor) {
    (void)above;
    JP2_MQDecoder m = *mq;
    const ptrdiff_t stride = ptrdiff_t(width + 2) * kStripeRows;
    const uint32_t magnitude = (1u << n) | ((1u << n) >> 1);
    const uint32_t stripes = (height + 3) / kStripeRows;
    const uint32_t full = height / kStripeRows;
    JP2_MQContext *run = &m.contexts[kJP2_ContextRunLength];
    JP2_MQContext *uniform = &m.contexts[kJP2_ContextUniform];
    bool whole = true;
    for (uint32_t i = 0; i < stripes && whole; ++i) {
        uint32_t *c = coefficients + FirstEntry(width, i);
        uint16_t *f = states + FirstEntry(width, i);
        for (uint32_t x = 0; x < width; ++x, c += kStripeRows, f += kStripeRows) {
            uint32_t r0 = 0;
            if (i < full && ColumnQuiet(f)) {
                if (!JP2_MQ_Decode(&m, run)) continue;
                const uint32_t hi = JP2_MQ_Decode(&m, uniform);
                const uint32_t r = (hi << 1) | JP2_MQ_Decode(&m, uniform);
                BecomeSignificant<false>(&m, sign_table, c, f, r, stride, magnitude,
                                         vertically_causal, 0);
                r0 = r + 1;
            }
            CleanupRows(&m, zero_coding, sign_table, c, f, r0, stride, magnitude,
                        vertically_causal);
        }
        whole = !RanDry(m, cursor);
    }
    *mq = m;
    return whole;
}

void JP2_Tier1_DequantInt(int32_t *output, const uint32_t *coefficients, uint32_t width,
                          uint32_t height) {
    JP2_Tier1_DequantIntROI(output, coefficients, width, height, 0);
}

void JP2_Tier1_DequantIntROI(int32_t *output, const uint32_t *coefficients, uint32_t width,
                             uint32_t height, uint32_t s) {
    const uint32_t stripes = (height + 3) / kStripeRows;
    const uint64_t low = uint64_t(1) << s;
    for (uint32_t i = 0; i < stripes; ++i) {
        const uint32_t *c = coefficients + FirstEntry(width, i);
        int32_t *row = output + uint64_t(i) * kStripeRows * width;
        for (uint32_t x = 0; x < width; ++x, c += kStripeRows) {
            for (uint32_t r = 0; r < kStripeRows; ++r) {
                uint32_t m = c[r] & kJP2_T1DecMagnitude;
                if (s != 0 && m >= low) m >>= s;
                const int32_t v = static_cast<int32_t>(m);
                row[uint64_t(r) * width + x] = (c[r] & kJP2_T1DecSignBit) ? -v : v;
            }
        }
    }
}

void JP2_Tier1_DequantFloat(float *output, float step, const uint32_t *coefficients, uint32_t width,
                            uint32_t height, uint32_t r, uint32_t s) {
    const uint32_t stripes = (height + 3) / kStripeRows;
    const double half_step = double(step) * 0.5;
    const uint64_t low = uint64_t(2) << s;  // v at or above 2^(s+1): inside the region
    for (uint32_t i = 0; i < stripes; ++i) {
        const uint32_t *c = coefficients + FirstEntry(width, i);
        float *row = output + uint64_t(i) * kStripeRows * width;
        for (uint32_t x = 0; x < width; ++x, c += kStripeRows) {
            for (uint32_t k = 0; k < kStripeRows; ++k) {
                const uint32_t m = c[k] & kJP2_T1DecMagnitude;
                float value = 0.0f;
                if (m != 0) {
                    const bool half = r == kJP2_T1HalfAll || (r == kJP2_T1HalfNewOnly && m == 1);
                    uint64_t v = 2 * uint64_t(m) + (half ? 1 : 0);
                    if (s != 0 && v >= low) v >>= s;
                    const double d = double(v) * half_step;
                    value = static_cast<float>((c[k] & kJP2_T1DecSignBit) ? -d : d);
                }
                row[uint64_t(k) * width + x] = value;
            }
        }
    }
}

namespace {

void ClearStores(const JP2_Tier1DecodeJob &job) {
    const uint64_t entries = JP2_Tier1_DecodeStoreEntries(job.width, job.height);
    std::memset(job.coefficients, 0, entries * sizeof(uint32_t));
    std::memset(job.states, 0, entries * sizeof(uint16_t));
    const uint32_t rows = job.height % kStripeRows;
    if (rows == 0) return;
    uint16_t *f = job.states + FirstEntry(job.width, job.height / kStripeRows);
    for (uint32_t x = 0; x < job.width; ++x, f += kStripeRows) {
        for (uint32_t r = rows; r < kStripeRows; ++r) f[r] = kJP2_T1DecOutside;
    }
}

void WriteZeros(const JP2_Tier1DecodeJob &job) {
    const uint64_t values = uint64_t(job.width) * ((uint64_t(job.height) + 3) / 4 * 4);
    if (job.float_output) {
        for (uint64_t i = 0; i < values; ++i) job.float_output[i] = 0.0f;
    } else {
        std::memset(job.int_output, 0, values * sizeof(int32_t));
    }
}

// Opens what pass k starts under the style switches; whether the pass reads raw bits.
bool OpenForPass(const JP2_Tier1DecodeJob &job, JP2_MQDecoder *mq, JP2_SegmentCursor *cursor,
                 uint32_t k) {
    if (job.bypass && !job.terminate_all) return JP2_MQ_NextRawSegment(mq, cursor, k) != 0;
    if (!job.terminate_all) return false;
    if (job.bypass && k >= kBypassStart && k % 3 != 0) {
        JP2_MQ_OpenRawSegment(mq, cursor);
        return true;
    }
    JP2_MQ_NextSegment(mq, cursor);
    return false;
}

// One pass of kind 0 (significance), 1 (refinement) or 2 (cleanup); false when it ran dry.
bool RunPass(const JP2_Tier1DecodeJob &job, JP2_MQDecoder *mq, const JP2_SegmentCursor *cursor,
             int kind, bool raw, uint32_t n, uint32_t above) {
    uint32_t *c = job.coefficients;
    uint16_t *f = job.states;
    const uint32_t w = job.width, h = job.height;
    if (kind == 0) {
        return raw ? SignificancePass<true>(c, f, w, h, job.zero_coding, job.sign_table, mq, n,
                                            job.vertically_causal, cursor)
                   : SignificancePass<false>(c, f, w, h, job.zero_coding, job.sign_table, mq, n,
                                             job.vertically_causal, cursor);
    }
    if (kind == 1) {
        return raw ? RefinementPass<true>(c, f, w, h, mq, n, above, cursor)
                   : RefinementPass<false>(c, f, w, h, mq, n, above, cursor);
    }
    const bool whole = JP2_Tier1_DecodeCleanupPass(c, f, w, h, job.zero_coding, job.sign_table, mq,
                                                   n, above, job.vertically_causal, cursor);
    if (job.segmentation_symbols) {
        // The symbol is decoded to keep the decoder in step; a wrong one is not reported.
        for (uint32_t i = 0; i < kSegmentationSymbolBits; ++i) {
            JP2_MQ_Decode(mq, &mq->contexts[kJP2_ContextUniform]);
        }
    }
    return whole;
}

}  // namespace

JP2_Tier1DecodeResult JP2_Tier1_DecodeJob(const JP2_Tier1DecodeJob &job) {
    JP2_Tier1DecodeResult result{0, -1};
    const uint32_t planes = job.planes + job.roi_shift;
    if (job.passes <= 0 || planes == 0 || planes > kJP2_T1DecMaxPlanes) {
        WriteZeros(job);
        return result;
    }
    JP2_MQDecoder mq{};
    JP2_MQ_ResetContexts(&mq);
    JP2_SegmentCursor cursor{job.data, job.segment_lengths, job.segment_count, 0,
                             job.data ? job.available : 0};
    if (!job.bypass && !job.terminate_all) {
        JP2_MQ_NextSegment(&mq, &cursor);
        // INITDEC fetched twice; a count below -1 means the segment held nothing.
        if (cursor.remaining < 0 && mq.segment_left < -1) {
            WriteZeros(job);
            return result;
        }
    }
    ClearStores(job);
    int32_t left = job.passes;
    constexpr int kSignificancePass = 0;  // RunPass's first kind
    uint32_t above = 0, k = 0;
    int last_kind = kSignificancePass;
    bool stop = false;
    for (int32_t n = int32_t(planes) - 1; n >= 0 && !stop && left > 0; --n) {
        const uint32_t plane = uint32_t(n);
        for (int kind = n == int32_t(planes) - 1 ? 2 : 0; kind <= 2; ++kind) {
            const bool raw = OpenForPass(job, &mq, &cursor, k);
            const bool whole = RunPass(job, &mq, &cursor, kind, raw, plane, above);
            if (job.reset) JP2_MQ_ResetContexts(&mq);
            ++k;
            result.last_plane = n;
            last_kind = kind;
            --left;
            if (!whole || RanDry(mq, &cursor) || (kind != 2 && left <= 0)) {
                stop = true;
                break;
            }
        }
        above |= 1u << plane;
    }
    result.passes_decoded = k;
    const uint32_t r = result.last_plane != 0           ? kJP2_T1HalfNone
                       : last_kind == kSignificancePass ? kJP2_T1HalfNewOnly
                                                        : kJP2_T1HalfAll;
    if (job.float_output) {
        JP2_Tier1_DequantFloat(job.float_output, job.step, job.coefficients, job.width, job.height,
                               r, job.roi_shift);
    } else if (job.roi_shift == 0) {
        JP2_Tier1_DequantInt(job.int_output, job.coefficients, job.width, job.height);
    } else {
        JP2_Tier1_DequantIntROI(job.int_output, job.coefficients, job.width, job.height,
                                job.roi_shift);
    }
    return result;
}

int32_t JP2_Tier1_DecodeBlock(JP2_Image *image, const JP2_TileComponent *tc, const JP2_Band *band,
                              JP2_CodeBlock *cblk, uint32_t N, const uint8_t *zero_coding,
                              bool float_output) {
    constexpr uint32_t kMaxSigned = 0x7FFFFFFFu;
    JP2_Tier1DecodeJob job{};
    job.coefficients = image->t1_samples;
    job.states = image->t1_state_words;
    job.width = cblk->width;
    job.height = cblk->height;
    job.zero_coding = zero_coding;
    job.sign_table = image->sign_context_table;
    job.data = cblk->coded_data ? cblk->coded_data[0] : nullptr;
    job.available =
        static_cast<int32_t>(cblk->coded_length < kMaxSigned ? cblk->coded_length : kMaxSigned);
    job.passes =
        static_cast<int32_t>(cblk->pass_count < kMaxSigned ? cblk->pass_count : kMaxSigned);
    job.segment_lengths = cblk->segment_lengths;
    job.segment_count =
        cblk->segment_lengths
            ? static_cast<uint32_t>(JP2_CodeBlock_PassSlots(band->Mb, tc->roi_shift))
            : 0;
    job.planes = N;
    job.roi_shift = tc->roi_shift;
    job.bypass = tc->style_bypass != 0;
    job.reset = tc->style_reset != 0;
    job.terminate_all = tc->style_terminate_all != 0;
    job.vertically_causal = tc->style_vertical_causal != 0;
    job.segmentation_symbols = tc->style_segmentation_symbols != 0;
    job.int_output = cblk->int_samples;
    job.float_output = float_output ? cblk->float_samples : nullptr;
    job.step = band->step;
    if (job.width == 0 || job.height == 0) return 0;
    JP2_Tier1_DecodeJob(job);
    return 0;
}
