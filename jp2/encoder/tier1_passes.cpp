// Significance propagation, magnitude refinement and cleanup passes (ISO/IEC 15444-1 D.3) over
// the stripe layout, and the fills of the stripe area.
//
// The passes are the encoder's innermost loops: contexts come from the 256- and 16-entry
// tables, neighbour updates land in the zero borders without bounds tests, pairs of rows are
// skipped on one test of two state words, and the MQ registers live in a local copy for the
// whole pass.
#include "jp2/encoder/tier1_passes.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint16_t kNeighbourMask = 0xFF;
constexpr uint64_t kColumnNeighbours = 0x00FF00FF00FF00FFull;
constexpr uint64_t kColumnSignificant = 0x0200020002000200ull;

inline uint32_t ToSignMagnitude(int32_t v) {
    if (v >= 0) return static_cast<uint32_t>(v);
    const uint32_t m = 0u - static_cast<uint32_t>(v);
    return kJP2_T1SignBit | (m > kJP2_T1MagnitudeMask ? kJP2_T1MagnitudeMask : m);
}

// Visits every sample position of the stripe layout row by row, calling f(word index, x, y).
template <typename F>
void ForEachSample(uint32_t width, uint32_t height, F f) {
    for (uint32_t y = 0; y < height; ++y) {
        const uint64_t base = JP2_Tier1_RecordWord(width, y / 4, 0) + (y & 3);
        for (uint32_t x = 0; x < width; ++x) f(base + uint64_t(x) * 4, x, y);
    }
}

// Zeroes the border stripes, the border columns and the rows of the last stripe below the
// block, the words that no sample fill writes.
void ClearStripeBorders(uint32_t *stripes, uint32_t width, uint32_t height) {
    const uint64_t row_words = (uint64_t(width) + 2) * 4;
    const uint32_t stripe_count = JP2_Tier1_StripeCount(height);
    std::memset(stripes, 0, row_words * sizeof(uint32_t));
    std::memset(stripes + (uint64_t(stripe_count) + 1) * row_words, 0,
                row_words * sizeof(uint32_t));
    for (uint32_t s = 0; s < stripe_count; ++s) {
        uint32_t *row = stripes + (uint64_t(s) + 1) * row_words;
        std::memset(row, 0, 4 * sizeof(uint32_t));
        std::memset(row + row_words - 4, 0, 4 * sizeof(uint32_t));
    }
    const uint32_t rows_in_last = height - (stripe_count - 1) * 4;
    if (height == 0 || rows_in_last == 4) return;
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t *record = stripes + JP2_Tier1_RecordWord(width, stripe_count - 1, x);
        for (uint32_t r = rows_in_last; r < 4; ++r) record[r] = 0;
    }
}

}  // namespace

uint32_t JP2_Tier1_FillStripes(const int32_t *samples, uint32_t *stripes, uint32_t width,
                               uint32_t height) {
    ClearStripeBorders(stripes, width, height);
    uint32_t all = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const int32_t *row = samples + uint64_t(y) * width;
        uint32_t *out = stripes + JP2_Tier1_RecordWord(width, y / 4, 0) + (y & 3);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t w = ToSignMagnitude(row[x]);
            out[uint64_t(x) * 4] = w;
            all |= w;
        }
    }
    return all;
}

namespace {

// Nearest integer, ties to even, of a float of magnitude below 2^31, without a call into the
// C library: below 2^23 adding 2^23 leaves a float whose spacing is 1, so the addition rounds in
// the default rounding mode (the compiler may not fold it away under IEEE semantics); at 2^23
// and above every float is an integer already.
inline int32_t RoundToInt(float t) {
    constexpr float kTwo23 = 8388608.0f;
    float a = t < 0.0f ? -t : t;
    if (a < kTwo23) a = (a + kTwo23) - kTwo23;
    const auto m = static_cast<int32_t>(a);
    return t < 0.0f ? -m : m;
}

}  // namespace

uint32_t JP2_Tier1_QuantizeBlock(const float *samples, uint32_t *stripes, uint32_t width,
                                 uint32_t height, float step) {
    ClearStripeBorders(stripes, width, height);
    constexpr double kNudge = 1.1920928955078125e-7;  // 2^-23
    constexpr float kLargest = 2147483520.0f;         // largest float below 2^31
    const double r = 1.0 / static_cast<double>(step);
    uint32_t all = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const float *row = samples + uint64_t(y) * width;
        uint32_t *out = stripes + JP2_Tier1_RecordWord(width, y / 4, 0) + (y & 3);
        for (uint32_t x = 0; x < width; ++x) {
            const double d = static_cast<double>(row[x]) * r;
            float t = static_cast<float>(d >= 0.0 ? d - 0.5 + kNudge : d + 0.5 - kNudge);
            if (!(t == t)) t = 0.0f;  // NaN
            if (t > kLargest) t = kLargest;
            if (t < -kLargest) t = -kLargest;
            const uint32_t w = ToSignMagnitude(RoundToInt(t));
            out[uint64_t(x) * 4] = w;
            all |= w;
        }
    }
    return all;
}

uint32_t JP2_Tier1_SaturateStripes(uint32_t *stripes, uint32_t width, uint32_t height,
                                   uint32_t max_magnitude) {
    uint32_t all = 0;
    ForEachSample(width, height, [&](uint64_t i, uint32_t, uint32_t) {
        uint32_t w = stripes[i];
        if ((w & kJP2_T1MagnitudeMask) > max_magnitude)
            w = max_magnitude == 0 ? 0 : ((w & kJP2_T1SignBit) | max_magnitude);
        stripes[i] = w;
        all |= w;
    });
    return all;
}

void JP2_Tier1_ClearStates(uint16_t *states, uint32_t width, uint32_t height) {
    std::memset(states, 0, JP2_Tier1_ColumnRecords(width, height) * 4 * sizeof(uint16_t));
    const uint32_t stripe_count = JP2_Tier1_StripeCount(height);
    const uint32_t rows_in_last = height - (stripe_count - 1) * 4;
    if (height == 0 || rows_in_last == 4) return;
    for (uint32_t x = 0; x < width; ++x) {
        uint16_t *record = states + JP2_Tier1_RecordWord(width, stripe_count - 1, x);
        for (uint32_t r = rows_in_last; r < 4; ++r) record[r] = kJP2_T1Outside;
    }
}

namespace {

// What one pass needs besides the coder: the block, the tables and the plane.
struct PassScan {
    const uint32_t *samples;
    uint16_t *states;
    uint32_t width;
    uint32_t stripe_count;
    bool last_stripe_full;
    std::ptrdiff_t stripe_words;  // words between vertically adjacent column records
    const uint8_t *zero_coding;
    const uint32_t *sign_table;
    const int32_t *distortion;
    JP2_MQContexts *contexts;  // the coder's working copy, apart from its registers
    JP2_MQSink *sink;
    uint32_t p;
    uint32_t mask;
    uint32_t index_shift;  // 31 - p: magnitude bit p to bit 31
    bool causal;

    PassScan(const uint32_t *smp, uint16_t *st, uint32_t w, uint32_t h, const uint8_t *zc,
             const uint32_t *sg, const int32_t *dist, JP2_MQContexts *x, JP2_MQSink *out,
             uint32_t plane, uint32_t m, bool vc)
        : samples(smp),
          states(st),
          width(w),
          stripe_count(JP2_Tier1_StripeCount(h)),
          last_stripe_full((h & 3) == 0),
          stripe_words((std::ptrdiff_t(w) + 2) * 4),
          zero_coding(zc),
          sign_table(sg),
          distortion(dist),
          contexts(x),
          sink(out),
          p(plane),
          mask(m),
          index_shift(31 - plane),
          causal(vc) {}

    [[gnu::always_inline]] void Encode(JP2_MQRegisters &r, int cx, uint32_t d) const {
        JP2_MQLocal_Encode(r, *contexts, *sink, cx, d);
    }

    // The distortion-table entry of magnitude bits p down to p - 6 (bits below 0 read as 0).
    int32_t Distortion(uint32_t magnitude) const {
        return distortion[(magnitude << index_shift) >> 25];
    }

    // Runs f(state record, sample record, full stripe) over every column of every stripe.
    template <typename F>
    [[gnu::always_inline]] void Scan(F f) const {
        for (uint32_t s = 0; s < stripe_count; ++s) {
            const uint64_t first = JP2_Tier1_RecordWord(width, s, 0);
            uint16_t *c = states + first;
            const uint32_t *v = samples + first;
            const bool full = s + 1 < stripe_count || last_stripe_full;
            for (uint32_t x = 0; x < width; ++x, c += 4, v += 4) f(c, v, full);
        }
    }
};

// The sample in row R of column record c has become significant: tells its eight neighbours.
// In vertically causal mode row 0 leaves the stripe above alone.
template <int R>
[[gnu::always_inline]] inline void MarkSignificant(uint16_t *c, uint32_t word,
                                                   std::ptrdiff_t stripe_words, bool causal) {
    const bool negative = (word & kJP2_T1SignBit) != 0;
    const uint16_t vertical = negative ? kJP2_T1VerticalNegative : kJP2_T1VerticalPositive;
    const uint16_t horizontal = negative ? kJP2_T1HorizontalNegative : kJP2_T1HorizontalPositive;
    c[R - 4] |= static_cast<uint16_t>(0x10 | horizontal);
    c[R + 4] |= static_cast<uint16_t>(0x08 | horizontal);
    if constexpr (R > 0) {
        c[R - 1] |= static_cast<uint16_t>(0x40 | vertical);
        c[R - 5] |= 0x80;
        c[R + 3] |= 0x20;
    } else if (!causal) {
        uint16_t *up = c - stripe_words + 3;
        up[0] |= static_cast<uint16_t>(0x40 | vertical);
        up[-4] |= 0x80;
        up[4] |= 0x20;
    }
    if constexpr (R < 3) {
        c[R + 1] |= static_cast<uint16_t>(0x02 | vertical);
        c[R - 3] |= 0x04;
        c[R + 5] |= 0x01;
    } else {
        uint16_t *down = c + stripe_words;
        down[0] |= static_cast<uint16_t>(0x02 | vertical);
        down[-4] |= 0x04;
        down[4] |= 0x01;
    }
}

// Sign coding (D.3.2) of the sample in row R, then its significance.
template <int R>
[[gnu::always_inline]] inline void CodeSign(const PassScan &ps, JP2_MQRegisters &mq, uint16_t *c,
                                            uint32_t word, int32_t &sum) {
    const uint32_t entry = ps.sign_table[c[R] >> 11];
    ps.Encode(mq, static_cast<int>(entry & 0xFF), (word >> 31) ^ (entry >> 31));
    sum += ps.Distortion(word & kJP2_T1MagnitudeMask);
    c[R] |= kJP2_T1Significant;
    MarkSignificant<R>(c, word, ps.stripe_words, ps.causal);
}

template <int R>
[[gnu::always_inline]] inline void SignificanceStep(const PassScan &ps, JP2_MQRegisters &mq,
                                                    uint16_t *c, const uint32_t *v, int32_t &sum) {
    const uint16_t st = c[R];
    if ((st & (kJP2_T1Significant | kJP2_T1Outside)) || !(st & kNeighbourMask)) return;
    const uint32_t word = v[R];
    const uint32_t bit = (word >> ps.p) & 1;
    ps.Encode(mq, ps.zero_coding[st & kNeighbourMask], bit);
    c[R] |= kJP2_T1Visited;
    if (bit) CodeSign<R>(ps, mq, c, word, sum);
}

template <int R, bool kOnesOnly>
[[gnu::always_inline]] inline void RefinementStep(const PassScan &ps, JP2_MQRegisters &mq,
                                                  const uint16_t *c, const uint32_t *v,
                                                  int32_t &sum) {
    const uint32_t magnitude = v[R] & kJP2_T1MagnitudeMask;
    const uint32_t above = magnitude & ps.mask;
    if (!above) return;
    const uint32_t bit = (magnitude >> ps.p) & 1;
    int cx = kJP2_ContextRefineLater;
    if (above == (2u << ps.p))
        cx = (c[R] & kNeighbourMask) ? kJP2_ContextRefineNeighbour : kJP2_ContextRefineFirst;
    ps.Encode(mq, cx, bit);
    if (bit || !kOnesOnly) sum += ps.Distortion(magnitude);
}

template <int R>
[[gnu::always_inline]] inline void CleanupStep(const PassScan &ps, JP2_MQRegisters &mq, uint16_t *c,
                                               const uint32_t *v, int32_t &sum) {
    const uint16_t st = c[R];
    if (st & (kJP2_T1Visited | kJP2_T1Significant | kJP2_T1Outside)) return;
    const uint32_t word = v[R];
    const uint32_t bit = (word >> ps.p) & 1;
    ps.Encode(mq, ps.zero_coding[st & kNeighbourMask], bit);
    if (bit) CodeSign<R>(ps, mq, c, word, sum);
}

// Run-length coding (D.3.4) of a column whose four samples have no significant neighbour.
inline void CleanupRun(const PassScan &ps, JP2_MQRegisters &mq, uint16_t *c, const uint32_t *v,
                       int32_t &sum) {
    const uint32_t p = ps.p;
    int r = 0;
    while (r < 4 && !((v[r] >> p) & 1)) ++r;
    if (r == 4) {
        ps.Encode(mq, kJP2_ContextRunLength, 0);
        return;
    }
    ps.Encode(mq, kJP2_ContextRunLength, 1);
    ps.Encode(mq, kJP2_ContextUniform, static_cast<uint32_t>(r >> 1));
    ps.Encode(mq, kJP2_ContextUniform, static_cast<uint32_t>(r & 1));
    switch (r) {
        case 0:
            CodeSign<0>(ps, mq, c, v[0], sum);
            CleanupStep<1>(ps, mq, c, v, sum);
            CleanupStep<2>(ps, mq, c, v, sum);
            CleanupStep<3>(ps, mq, c, v, sum);
            break;
        case 1:
            CodeSign<1>(ps, mq, c, v[1], sum);
            CleanupStep<2>(ps, mq, c, v, sum);
            CleanupStep<3>(ps, mq, c, v, sum);
            break;
        case 2:
            CodeSign<2>(ps, mq, c, v[2], sum);
            CleanupStep<3>(ps, mq, c, v, sum);
            break;
        default:
            CodeSign<3>(ps, mq, c, v[3], sum);
            break;
    }
}

inline bool PairQuiet(const uint16_t *c, uint16_t bits) {
    return !((c[0] | c[1]) & bits);
}

// Runs one pass: loads the coder's working copy, gives every column to `column`, stores the
// copy back; returns the distortion sum.
template <typename Column>
[[gnu::always_inline]] inline int32_t RunPass(const uint32_t *samples, uint16_t *states,
                                              uint32_t width, uint32_t height,
                                              const uint8_t *zero_coding,
                                              const uint32_t *sign_table, JP2_MQEncoder *coder,
                                              uint32_t p, uint32_t mask, bool vertically_causal,
                                              const int32_t *distortion, Column column) {
    JP2_MQRegisters mq;
    JP2_MQContexts contexts;
    JP2_MQSink sink;
    JP2_MQLocal_Load(mq, contexts, sink, *coder);
    const PassScan ps(samples, states, width, height, zero_coding, sign_table, distortion,
                      &contexts, &sink, p, mask, vertically_causal);
    int32_t sum = 0;
    ps.Scan([&](uint16_t * c, const uint32_t *v, bool full)
                __attribute__((always_inline)) { column(ps, mq, c, v, full, sum); });
    JP2_MQLocal_Store(mq, contexts, sink, *coder);
    return sum;
}

// Whether all four samples of a column are significant already: nothing left for the
// significance and cleanup passes (the common case in the low planes of dense blocks).
inline bool ColumnDone(const uint16_t *c) {
    uint64_t column;
    std::memcpy(&column, c, sizeof(column));
    return (column & kColumnSignificant) == kColumnSignificant;
}

struct SignificanceColumn {
    [[gnu::always_inline]] void operator()(const PassScan &ps, JP2_MQRegisters &mq, uint16_t *c,
                                           const uint32_t *v, bool, int32_t &sum) const {
        if (ColumnDone(c)) return;
        if (!PairQuiet(c, kNeighbourMask)) {
            SignificanceStep<0>(ps, mq, c, v, sum);
            SignificanceStep<1>(ps, mq, c, v, sum);
        }
        if (!PairQuiet(c + 2, kNeighbourMask)) {
            SignificanceStep<2>(ps, mq, c, v, sum);
            SignificanceStep<3>(ps, mq, c, v, sum);
        }
    }
};

template <bool kOnesOnly>
struct RefinementColumn {
    [[gnu::always_inline]] void operator()(const PassScan &ps, JP2_MQRegisters &mq, uint16_t *c,
                                           const uint32_t *v, bool, int32_t &sum) const {
        if (!PairQuiet(c, kJP2_T1Significant)) {
            RefinementStep<0, kOnesOnly>(ps, mq, c, v, sum);
            RefinementStep<1, kOnesOnly>(ps, mq, c, v, sum);
        }
        if (!PairQuiet(c + 2, kJP2_T1Significant)) {
            RefinementStep<2, kOnesOnly>(ps, mq, c, v, sum);
            RefinementStep<3, kOnesOnly>(ps, mq, c, v, sum);
        }
    }
};

struct CleanupColumn {
    [[gnu::always_inline]] void operator()(const PassScan &ps, JP2_MQRegisters &mq, uint16_t *c,
                                           const uint32_t *v, bool full, int32_t &sum) const {
        uint64_t column;
        std::memcpy(&column, c, sizeof(column));
        if ((column & kColumnSignificant) == kColumnSignificant) return;
        if (full && !(column & kColumnNeighbours)) {
            CleanupRun(ps, mq, c, v, sum);
            return;
        }
        CleanupStep<0>(ps, mq, c, v, sum);
        CleanupStep<1>(ps, mq, c, v, sum);
        CleanupStep<2>(ps, mq, c, v, sum);
        CleanupStep<3>(ps, mq, c, v, sum);
    }
};

}  // namespace

int32_t JP2_Tier1_SignificancePass(const uint32_t *samples, uint16_t *states, uint32_t width,
                                   uint32_t height, const uint8_t *zero_coding,
                                   const uint32_t *sign_table, JP2_MQEncoder *coder, uint32_t p,
                                   uint32_t mask, bool vertically_causal,
                                   const int32_t *distortion) {
    return RunPass(samples, states, width, height, zero_coding, sign_table, coder, p, mask,
                   vertically_causal, distortion, SignificanceColumn{});
}

int32_t JP2_Tier1_RefinementPass(const uint32_t *samples, uint16_t *states, uint32_t width,
                                 uint32_t height, const uint8_t *zero_coding,
                                 const uint32_t *sign_table, JP2_MQEncoder *coder, uint32_t p,
                                 uint32_t mask, const int32_t *distortion, bool ones_only) {
    if (ones_only)
        return RunPass(samples, states, width, height, zero_coding, sign_table, coder, p, mask,
                       false, distortion, RefinementColumn<true>{});
    return RunPass(samples, states, width, height, zero_coding, sign_table, coder, p, mask, false,
                   distortion, RefinementColumn<false>{});
}

int32_t JP2_Tier1_CleanupPass(const uint32_t *samples, uint16_t *states, uint32_t width,
                              uint32_t height, const uint8_t *zero_coding,
                              const uint32_t *sign_table, JP2_MQEncoder *coder, uint32_t p,
                              uint32_t mask, bool vertically_causal, const int32_t *distortion) {
    return RunPass(samples, states, width, height, zero_coding, sign_table, coder, p, mask,
                   vertically_causal, distortion, CleanupColumn{});
}
