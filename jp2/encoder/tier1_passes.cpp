// Significance propagation, magnitude refinement and cleanup passes (ISO/IEC 15444-1 D.3) over
// the stripe layout, and the fills of the stripe area.
//
// The passes are the encoder's innermost loops. A column's state word is read once per pass:
// one test skips a column with nothing to code, one shift and mask give a sample's zero-coding
// context, and a new significant sample sets its bits in the words of its own and the two
// adjacent columns (and of the stripe above or below for rows 0 and 3), in the zero borders
// without bounds tests. The MQ registers live in a local copy for the whole pass. Decisions
// that a branch predictor misses often (significance next to significant samples, signs,
// refinement bits) take the coder's branch-free step, and the refinement pass collects its
// symbols before coding them, so that no branch depends on which rows refine.
#include "jp2/encoder/tier1_passes.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "jp2/common/t1_tables.h"

namespace {

// Without branches: signs are as good as random. The magnitude of -2^31 is held at 2^31 - 1.
inline uint32_t ToSignMagnitude(int32_t v) {
    const uint32_t negative = static_cast<uint32_t>(v) >> 31;
    uint32_t m = (static_cast<uint32_t>(v) ^ (0u - negative)) + negative;
    m -= m >> 31;
    return m | (negative << 31);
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

// Stores word(row, x) for every sample of a row-major block into the stripe layout, a column
// record of four rows at a time in full stripes; returns the OR of the words.
template <typename T, typename Word>
[[gnu::always_inline]] inline uint32_t FillColumns(const T *samples, uint32_t *stripes,
                                                   uint32_t width, uint32_t height, Word word) {
    ClearStripeBorders(stripes, width, height);
    uint32_t all = 0;
    const uint32_t stripe_count = JP2_Tier1_StripeCount(height);
    for (uint32_t s = 0; s < stripe_count; ++s) {
        const T *row = samples + uint64_t(s) * kJP2_T1StripeRows * width;
        uint32_t *out = stripes + JP2_Tier1_RecordWord(width, s, 0);
        const uint32_t rows = height - s * kJP2_T1StripeRows;
        if (rows >= uint32_t(kJP2_T1StripeRows)) {
            for (uint32_t x = 0; x < width; ++x, out += kJP2_T1StripeRows) {
                for (uint32_t r = 0; r < uint32_t(kJP2_T1StripeRows); ++r) {
                    const uint32_t w = word(row[uint64_t(r) * width + x]);
                    out[r] = w;
                    all |= w;
                }
            }
        } else {
            for (uint32_t x = 0; x < width; ++x, out += kJP2_T1StripeRows) {
                for (uint32_t r = 0; r < rows; ++r) {
                    const uint32_t w = word(row[uint64_t(r) * width + x]);
                    out[r] = w;
                    all |= w;
                }
            }
        }
    }
    return all;
}

// The sign-magnitude word of the nearest integer, ties to even, of a float of magnitude below
// 2^31, without a call into the C library and without branches (the signs of coefficients are
// as good as random): below 2^23 adding 2^23 leaves a float whose spacing is 1, so the addition
// rounds in the default rounding mode (the compiler may not fold it away under IEEE
// semantics); at 2^23 and above every float is an integer already. -0.5 < t < 0 gives 0.
inline uint32_t RoundToSignMagnitude(float t) {
    constexpr float kTwo23 = 8388608.0f;
    const float a = std::fabs(t);
    const float rounded = (a + kTwo23) - kTwo23;
    const auto m = static_cast<uint32_t>(a < kTwo23 ? rounded : a);
    const uint32_t negative = (t < 0.0f && m != 0) ? 1u : 0u;
    return m | (negative << 31);
}

}  // namespace

uint32_t JP2_Tier1_FillStripes(const int32_t *samples, uint32_t *stripes, uint32_t width,
                               uint32_t height) {
    return FillColumns(samples, stripes, width, height, ToSignMagnitude);
}

uint32_t JP2_Tier1_QuantizeBlock(const float *samples, uint32_t *stripes, uint32_t width,
                                 uint32_t height, float step) {
    constexpr double kNudge = 1.1920928955078125e-7;  // 2^-23
    constexpr float kLargest = 2147483520.0f;         // largest float below 2^31
    const double r = 1.0 / static_cast<double>(step);
    return FillColumns(samples, stripes, width, height, [r](float v) {
        // d - 0.5 + 2^-23 for d >= 0, else d + 0.5 - 2^-23, in that order of operations; the
        // sign is taken by copysign rather than a branch (-0 gives 0 either way).
        const double d = static_cast<double>(v) * r;
        float t = static_cast<float>((d - std::copysign(0.5, d)) + std::copysign(kNudge, d));
        t = t == t ? t : 0.0f;  // NaN
        t = t > kLargest ? kLargest : t;
        t = t < -kLargest ? -kLargest : t;
        return RoundToSignMagnitude(t);
    });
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

void JP2_Tier1_ClearStates(uint32_t *states, uint32_t width, uint32_t height) {
    std::memset(states, 0, JP2_Tier1_ColumnRecords(width, height) * sizeof(uint32_t));
    const uint32_t stripe_count = JP2_Tier1_StripeCount(height);
    const uint32_t rows_in_last = height - (stripe_count - 1) * 4;
    if (height == 0 || rows_in_last == 4) return;
    uint32_t outside = 0;
    for (int r = int(rows_in_last); r < kJP2_T1StripeRows; ++r) outside |= JP2_Tier1_Outside(r);
    uint32_t *row = states + JP2_Tier1_Record(width, stripe_count - 1, 0);
    for (uint32_t x = 0; x < width; ++x) row[x] = outside;
}

namespace {

// The neighbour byte of the 256-entry zero-coding table (upper-left, upper, upper-right, left,
// right, lower-left, lower, lower-right in bits 0..7) from the nine-bit window, whose middle
// bit is the sample itself.
constexpr uint32_t NeighbourByte(uint32_t window) {
    constexpr uint32_t kBelowMiddle = 0x0F, kAboveMiddle = 0x1E0;
    return (window & kBelowMiddle) | ((window & kAboveMiddle) >> 1);
}
constexpr uint32_t kMiddleBit = 0x10;

// The 16-entry sign-table index (vertical code + 4 x horizontal code; each code has bit 0 for a
// positive and bit 1 for a negative significant neighbour) of a sign-context index.
constexpr uint8_t SignTableIndex(uint32_t index) {
    const auto code = [index](int sig_bit, int sign_bit) {
        if (!((index >> sig_bit) & 1)) return 0u;
        return ((index >> sign_bit) & 1) ? 2u : 1u;
    };
    const uint32_t vertical = code(1, 0) | code(7, 2);
    const uint32_t horizontal = code(3, 4) | code(5, 6);
    return static_cast<uint8_t>(vertical + 4 * horizontal);
}

constexpr std::array<uint8_t, kJP2_T1SignContexts> MakeSignTableIndices() {
    std::array<uint8_t, kJP2_T1SignContexts> t{};
    for (uint32_t i = 0; i < uint32_t(kJP2_T1SignContexts); ++i) t[i] = SignTableIndex(i);
    return t;
}
constexpr std::array<uint8_t, kJP2_T1SignContexts> kSignTableIndex = MakeSignTableIndices();

static_assert(NeighbourByte(JP2_Tier1_SigBit(0, -1) | JP2_Tier1_SigBit(1, 1)) == 0x88);  // L, DR
static_assert(kSignTableIndex[0x02 | 0x80 | 0x04] == 1 + 2 + 0);  // upper +, lower -
static_assert(kSignTableIndex[0x08 | 0x10] == 4 * 2);             // left -

}  // namespace

// A window and the same window with the middle bit set share their neighbour byte: the table is
// the 256-entry one with every run of 16 entries written twice.
void JP2_Tier1_SpreadContexts(const uint8_t *zero_coding, const uint32_t *sign_table,
                              JP2_Tier1Contexts *contexts) {
    constexpr uint32_t kRun = kMiddleBit;
    for (uint32_t i = 0; i < uint32_t(kJP2_T1WindowContexts); i += 2 * kRun) {
        const uint8_t *from = zero_coding + NeighbourByte(i);
        std::memcpy(contexts->zero_coding + i, from, kRun);
        std::memcpy(contexts->zero_coding + i + kRun, from, kRun);
    }
    contexts->sign_table = sign_table;
}

namespace {

constexpr uint32_t kWindowMask = 0x1FF;
constexpr uint32_t kWindowNeighbours = 0x1EF;  // the nine-bit window without its middle
constexpr uint32_t kColumnSignificant = JP2_Tier1_SigBit(0, 0) | JP2_Tier1_SigBit(1, 0) |
                                        JP2_Tier1_SigBit(2, 0) | JP2_Tier1_SigBit(3, 0);
constexpr uint32_t kColumnOutside =
    JP2_Tier1_Outside(0) | JP2_Tier1_Outside(1) | JP2_Tier1_Outside(2) | JP2_Tier1_Outside(3);

// The nine bits around the sample in row R.
template <int R>
constexpr uint32_t Window(uint32_t word) {
    return (word >> (kJP2_T1WindowShift * R)) & kWindowMask;
}

// The coder as a pass holds it: the registers by value, so that they stay in machine registers,
// the contexts and the byte-out sink in the pass's own locals.
struct PassCoder {
    JP2_MQRegisters r;
    JP2_MQContexts &x;
    JP2_MQSink &sink;

    [[gnu::always_inline]] void Encode(int cx, uint32_t d) {
        JP2_MQLocal_Encode(r, x, sink, cx, d);
    }
    [[gnu::always_inline]] void EncodeEven(int cx, uint32_t d) {
        JP2_MQLocal_EncodeEven(r, x, sink, cx, d);
    }
};

// What stays fixed during a pass.
struct Plane {
    uint32_t bit;          // 2^p
    uint32_t above;        // the bits of the planes above p
    uint32_t index_shift;  // 31 - p: magnitude bit p to bit 31
    const uint8_t *zero_coding;
    const uint32_t *sign_table;
    const int32_t *distortion;
    std::ptrdiff_t stride;  // words between vertically adjacent state words
    bool causal;

    // The distortion-table entry of magnitude bits p down to p - 6 (bits below 0 read as 0).
    int32_t Distortion(uint32_t magnitude) const {
        return distortion[(magnitude << index_shift) >> 25];
    }
};

// The sample in row R of the column at w (with state f, held in a register) has become
// significant: sets its bit and sign in f and its bit in the words of the columns beside it and,
// for rows 0 and 3, in the three words of the stripe above or below. In vertically causal mode
// row 0 leaves the stripe above alone.
template <int R>
[[gnu::always_inline]] inline void MarkSignificant(const Plane &pl, uint32_t *w, uint32_t &f,
                                                   uint32_t negative) {
    f |= JP2_Tier1_SigBit(R, 0) | (negative << (kJP2_T1SignShift + R));
    w[-1] |= JP2_Tier1_SigBit(R, 1);
    w[1] |= JP2_Tier1_SigBit(R, -1);
    if constexpr (R == 0) {
        if (!pl.causal) {
            uint32_t *up = w - pl.stride;
            up[-1] |= JP2_Tier1_SigBit(4, 1);
            up[0] |= JP2_Tier1_SigBit(4, 0) | (negative << (kJP2_T1SignShift + 4));
            up[1] |= JP2_Tier1_SigBit(4, -1);
        }
    } else if constexpr (R == kJP2_T1StripeRows - 1) {
        uint32_t *down = w + pl.stride;
        down[-1] |= JP2_Tier1_SigBit(-1, 1);
        down[0] |= JP2_Tier1_SigBit(-1, 0) | (negative << (kJP2_T1SignShift - 1));
        down[1] |= JP2_Tier1_SigBit(-1, -1);
    }
}

// Sign coding (D.3.2) of the sample in row R, then its significance.
template <int R, bool kEstimate>
[[gnu::always_inline]] inline void CodeSign(PassCoder &mq, const Plane &pl, uint32_t *w,
                                            uint32_t &f, uint32_t sample, int32_t &sum) {
    const uint32_t entry = pl.sign_table[kSignTableIndex[JP2_Tier1_SignIndex<R>(f, w[-1], w[1])]];
    const uint32_t negative = sample >> 31;
    mq.EncodeEven(static_cast<int>(entry & ~kJP2_SignXorBit), negative ^ (entry >> 31));
    if constexpr (kEstimate) sum += pl.Distortion(sample & kJP2_T1MagnitudeMask);
    MarkSignificant<R>(pl, w, f, negative);
}

template <int R, bool kEstimate>
[[gnu::always_inline]] inline void SignificanceStep(PassCoder &mq, const Plane &pl, uint32_t *w,
                                                    uint32_t &f, const uint32_t *v, int32_t &sum) {
    if (f & (JP2_Tier1_SigBit(R, 0) | JP2_Tier1_Outside(R))) return;
    const uint32_t window = Window<R>(f);
    if (!window) return;
    const uint32_t sample = v[R];
    const uint32_t bit = (sample & pl.bit) ? 1 : 0;
    mq.EncodeEven(pl.zero_coding[window], bit);
    f |= JP2_Tier1_Visited(R);
    if (bit) CodeSign<R, kEstimate>(mq, pl, w, f, sample, sum);
}

template <int R, bool kEstimate>
[[gnu::always_inline]] inline void CleanupStep(PassCoder &mq, const Plane &pl, uint32_t *w,
                                               uint32_t &f, const uint32_t *v, int32_t &sum) {
    if (f & (JP2_Tier1_SigBit(R, 0) | JP2_Tier1_Visited(R) | JP2_Tier1_Outside(R))) return;
    const uint32_t sample = v[R];
    const uint32_t bit = (sample & pl.bit) ? 1 : 0;
    mq.Encode(pl.zero_coding[Window<R>(f)], bit);
    if (bit) CodeSign<R, kEstimate>(mq, pl, w, f, sample, sum);
}

// Run-length coding (D.3.4) of a column of a full stripe whose four samples have no significant
// neighbour.
template <bool kEstimate>
inline void CleanupRun(PassCoder &mq, const Plane &pl, uint32_t *w, uint32_t &f, const uint32_t *v,
                       int32_t &sum) {
    if (!((v[0] | v[1] | v[2] | v[3]) & pl.bit)) {
        mq.Encode(kJP2_ContextRunLength, 0);
        return;
    }
    int r = 0;
    while (!(v[r] & pl.bit)) ++r;
    mq.Encode(kJP2_ContextRunLength, 1);
    mq.Encode(kJP2_ContextUniform, static_cast<uint32_t>(r >> 1));
    mq.Encode(kJP2_ContextUniform, static_cast<uint32_t>(r & 1));
    switch (r) {
        case 0:
            CodeSign<0, kEstimate>(mq, pl, w, f, v[0], sum);
            CleanupStep<1, kEstimate>(mq, pl, w, f, v, sum);
            CleanupStep<2, kEstimate>(mq, pl, w, f, v, sum);
            CleanupStep<3, kEstimate>(mq, pl, w, f, v, sum);
            break;
        case 1:
            CodeSign<1, kEstimate>(mq, pl, w, f, v[1], sum);
            CleanupStep<2, kEstimate>(mq, pl, w, f, v, sum);
            CleanupStep<3, kEstimate>(mq, pl, w, f, v, sum);
            break;
        case 2:
            CodeSign<2, kEstimate>(mq, pl, w, f, v[2], sum);
            CleanupStep<3, kEstimate>(mq, pl, w, f, v, sum);
            break;
        default:
            CodeSign<3, kEstimate>(mq, pl, w, f, v[3], sum);
            break;
    }
}

template <bool kEstimate>
struct SignificanceColumn {
    [[gnu::always_inline]] static void Code(PassCoder &mq, const Plane &pl, uint32_t *w,
                                            const uint32_t *v, int32_t &sum) {
        uint32_t f = *w;
        if (!(f & kJP2_T1Neighbourhood)) return;
        SignificanceStep<0, kEstimate>(mq, pl, w, f, v, sum);
        SignificanceStep<1, kEstimate>(mq, pl, w, f, v, sum);
        SignificanceStep<2, kEstimate>(mq, pl, w, f, v, sum);
        SignificanceStep<3, kEstimate>(mq, pl, w, f, v, sum);
        *w = f;
    }
};

template <bool kEstimate>
struct CleanupColumn {
    [[gnu::always_inline]] static void Code(PassCoder &mq, const Plane &pl, uint32_t *w,
                                            const uint32_t *v, int32_t &sum) {
        uint32_t f = *w;
        if (!(f & (kJP2_T1Neighbourhood | kColumnOutside))) {
            CleanupRun<kEstimate>(mq, pl, w, f, v, sum);
        } else {
            CleanupStep<0, kEstimate>(mq, pl, w, f, v, sum);
            CleanupStep<1, kEstimate>(mq, pl, w, f, v, sum);
            CleanupStep<2, kEstimate>(mq, pl, w, f, v, sum);
            CleanupStep<3, kEstimate>(mq, pl, w, f, v, sum);
        }
        *w = f;
    }
};

// Runs one pass: loads the coder's working copy, gives every column of every stripe to
// Column::Code, stores the copy back; returns the distortion sum.
template <typename Column>
int32_t RunPass(const uint32_t *samples, uint32_t *states, uint32_t width, uint32_t height,
                const JP2_Tier1Contexts &tables, JP2_MQEncoder *coder, uint32_t p, uint32_t mask,
                bool vertically_causal, const int32_t *distortion) {
    JP2_MQContexts contexts;
    JP2_MQSink sink;
    PassCoder mq{{}, contexts, sink};
    JP2_MQLocal_Load(mq.r, contexts, sink, *coder);
    const Plane pl{1u << p,
                   mask,
                   31 - p,
                   tables.zero_coding,
                   tables.sign_table,
                   distortion,
                   std::ptrdiff_t(width) + 2,
                   vertically_causal};
    int32_t sum = 0;
    const uint32_t stripe_count = JP2_Tier1_StripeCount(height);
    for (uint32_t s = 0; s < stripe_count; ++s) {
        uint32_t *w = states + JP2_Tier1_Record(width, s, 0);
        const uint32_t *v = samples + JP2_Tier1_RecordWord(width, s, 0);
        for (uint32_t *end = w + width; w != end; ++w, v += kJP2_T1StripeRows)
            Column::Code(mq, pl, w, v, sum);
    }
    JP2_MQLocal_Store(mq.r, contexts, sink, *coder);
    return sum;
}

// Refinement symbols as a pass collects them before coding: the context in the low bits, the
// decision in the top bit.
constexpr uint32_t kSymbolContextMask = 0x1F;
constexpr uint32_t kSymbolDecisionShift = 7;
// Columns of a stripe collected at a time, so that the symbols fit a small local buffer.
constexpr uint32_t kChunkColumns = 256;

// The refinement pass in two steps per run of columns: the symbols are collected without a
// branch on which rows are significant (a slot is written for every row and kept for those that
// were significant before this plane), then coded in one loop without a branch on the
// decisions. Nothing the symbols depend on changes during the pass.
template <bool kEstimate, bool kOnesOnly>
int32_t RefinementPassCollected(const uint32_t *samples, const uint32_t *states, uint32_t width,
                                uint32_t height, JP2_MQEncoder *coder, const Plane &pl) {
    JP2_MQContexts contexts;
    JP2_MQSink sink;
    PassCoder mq{{}, contexts, sink};
    JP2_MQLocal_Load(mq.r, contexts, sink, *coder);
    uint8_t symbols[kChunkColumns * kJP2_T1StripeRows + 1];  // + 1: the slot after the last kept
    int32_t sum = 0;
    const uint32_t stripe_count = JP2_Tier1_StripeCount(height);
    for (uint32_t s = 0; s < stripe_count; ++s) {
        for (uint32_t x0 = 0; x0 < width; x0 += kChunkColumns) {
            const uint32_t x1 = width - x0 < kChunkColumns ? width : x0 + kChunkColumns;
            const uint32_t *w = states + JP2_Tier1_Record(width, s, x0);
            const uint32_t *v = samples + JP2_Tier1_RecordWord(width, s, x0);
            uint32_t n = 0;
            for (uint32_t x = x0; x < x1; ++x, ++w, v += kJP2_T1StripeRows) {
                const uint32_t f = *w;
                if (!(f & kColumnSignificant)) continue;
                for (uint32_t r = 0; r < uint32_t(kJP2_T1StripeRows); ++r) {
                    const uint32_t magnitude = v[r] & kJP2_T1MagnitudeMask;
                    const uint32_t above = magnitude & pl.above;
                    const uint32_t bit = (magnitude & pl.bit) ? 1 : 0;
                    // Context 17 after the first refinement, else 16 with a significant
                    // neighbour and 15 without.
                    const uint32_t first = above == 2 * pl.bit ? 1 : 0;
                    const uint32_t lonely =
                        ((f >> (kJP2_T1WindowShift * r)) & kWindowNeighbours) ? 0 : 1;
                    const uint32_t cx = uint32_t(kJP2_ContextRefineLater) - first * (1 + lonely);
                    symbols[n] = static_cast<uint8_t>(cx | (bit << kSymbolDecisionShift));
                    n += above ? 1 : 0;
                    if constexpr (kEstimate) {
                        const bool counts = above && (bit || !kOnesOnly);
                        sum += counts ? pl.Distortion(magnitude) : 0;
                    }
                }
            }
            for (uint32_t i = 0; i < n; ++i)
                mq.EncodeEven(static_cast<int>(symbols[i] & kSymbolContextMask),
                              uint32_t(symbols[i]) >> kSymbolDecisionShift);
        }
    }
    JP2_MQLocal_Store(mq.r, contexts, sink, *coder);
    return sum;
}

}  // namespace

int32_t JP2_Tier1_SignificancePass(const uint32_t *samples, uint32_t *states, uint32_t width,
                                   uint32_t height, const JP2_Tier1Contexts &contexts,
                                   JP2_MQEncoder *coder, uint32_t p, uint32_t mask,
                                   bool vertically_causal, const int32_t *distortion) {
    if (!distortion)
        return RunPass<SignificanceColumn<false>>(samples, states, width, height, contexts, coder,
                                                  p, mask, vertically_causal, distortion);
    return RunPass<SignificanceColumn<true>>(samples, states, width, height, contexts, coder, p,
                                             mask, vertically_causal, distortion);
}

int32_t JP2_Tier1_RefinementPass(const uint32_t *samples, uint32_t *states, uint32_t width,
                                 uint32_t height, JP2_MQEncoder *coder, uint32_t p, uint32_t mask,
                                 const int32_t *distortion, bool ones_only) {
    const Plane pl{1u << p, mask, 31 - p, nullptr, nullptr, distortion, 0, false};
    if (!distortion)
        return RefinementPassCollected<false, false>(samples, states, width, height, coder, pl);
    if (ones_only)
        return RefinementPassCollected<true, true>(samples, states, width, height, coder, pl);
    return RefinementPassCollected<true, false>(samples, states, width, height, coder, pl);
}

int32_t JP2_Tier1_CleanupPass(const uint32_t *samples, uint32_t *states, uint32_t width,
                              uint32_t height, const JP2_Tier1Contexts &contexts,
                              JP2_MQEncoder *coder, uint32_t p, uint32_t mask,
                              bool vertically_causal, const int32_t *distortion) {
    if (!distortion)
        return RunPass<CleanupColumn<false>>(samples, states, width, height, contexts, coder, p,
                                             mask, vertically_causal, distortion);
    return RunPass<CleanupColumn<true>>(samples, states, width, height, contexts, coder, p, mask,
                                        vertically_causal, distortion);
}
