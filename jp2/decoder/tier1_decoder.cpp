// Tier-1 code-block decoding: the bit-plane loop over the segments of one block, the three
// passes (each also as a raw pass of the bypass mode) and the dequantisation.
//
// A pass walks a stripe with the word of the current column and of the next one in registers:
// the next column's word collects the east-neighbour updates of the current one and becomes
// the current word one step on, so each column costs one load and one store. The four rows of
// a column are unrolled, which makes every shift and mask of the flag word a constant.
#include "jp2/decoder/tier1_decoder.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "jp2/common/t1_tables.h"
#include "jp2/decoder/packet_header_decoder.h"
#include "jp2_codec.h"

namespace {

// The kinds of coding pass, in their order within a plane.
constexpr uint32_t kSignificancePass = 0;
constexpr uint32_t kRefinementPass = 1;
constexpr uint32_t kCleanupPass = 2;
constexpr uint32_t kPassKinds = 3;

// Flag word: significance of row j (-1 to 4) of column x + dx at bit 3 (j + 1) + dx + 1.
constexpr uint32_t kWindowRowBits = 3;
constexpr uint32_t kWindowMask = 0x1FF;         // the three rows around a sample
constexpr uint32_t kNeighbourMask = 0x1EF;      // the same without the sample's own bit
constexpr uint32_t kAllSignificance = 0x3FFFF;  // six rows of three columns
constexpr uint32_t kFirstSignBit = 18;          // the sign of row j of column x at bit 19 + j
// Rows 0 to 3: coded by a significance pass, significant or outside (the cleanup pass leaves
// them alone); significant or outside (the significance pass leaves them alone).
constexpr uint32_t kFirstCodedBit = 24;
constexpr uint32_t kFirstKnownBit = 28;
constexpr int kRowAbove = -1, kRowBelow = 4;  // the neighbouring stripes' rows in a word
constexpr int kWest = -1, kOwn = 0, kEast = 1;

constexpr uint32_t Sig(int row, int dx) {
    return 1u << (kWindowRowBits * uint32_t(row + 1) + uint32_t(dx + 1));
}
constexpr uint32_t SignShift(int row) {
    return kFirstSignBit + uint32_t(row + 1);
}
constexpr uint32_t Coded(int row) {
    return 1u << (kFirstCodedBit + uint32_t(row));
}
constexpr uint32_t Known(int row) {
    return 1u << (kFirstKnownBit + uint32_t(row));
}
constexpr uint32_t kOwnSignificance = Sig(0, kOwn) | Sig(1, kOwn) | Sig(2, kOwn) | Sig(3, kOwn);
static_assert(Known(3) == 0x80000000u && Sig(kRowBelow, kEast) == 0x20000u);
static_assert(SignShift(kRowBelow) < kFirstCodedBit);

static_assert(kJP2_T1DecSignTableSize == kJP2_SignTableSize);
constexpr uint32_t kSignContextMask = 0x7FFFFFFFu;
constexpr uint32_t kSegmentationSymbolBits = 4;
constexpr uint32_t kBypassStart = 10;

// The sign table's index from the significance (bit 0) and sign (bit 1) of the four neighbours
// N, S, W and E, two bits each from bit 0 on: a vertical or horizontal neighbour that is
// significant and positive, or negative.
constexpr uint32_t kVerticalPositive = 1, kVerticalNegative = 2, kHorizontalPositive = 4,
                   kHorizontalNegative = 8;
constexpr uint32_t kNeighbourPairs = 256;

constexpr uint32_t Contribution(uint32_t pair, uint32_t positive, uint32_t negative) {
    return (pair & 1) == 0 ? 0 : (pair & 2) ? negative : positive;
}

constexpr std::array<uint8_t, kNeighbourPairs> MakeSignIndex() {
    std::array<uint8_t, kNeighbourPairs> t{};
    for (uint32_t i = 0; i < kNeighbourPairs; ++i) {
        t[i] = static_cast<uint8_t>(
            Contribution(i & 3, kVerticalPositive, kVerticalNegative) |
            Contribution(i >> 2 & 3, kVerticalPositive, kVerticalNegative) |
            Contribution(i >> 4 & 3, kHorizontalPositive, kHorizontalNegative) |
            Contribution(i >> 6 & 3, kHorizontalPositive, kHorizontalNegative));
    }
    return t;
}

constexpr std::array<uint8_t, kNeighbourPairs> kSignIndex = MakeSignIndex();

uint64_t CoefficientOffset(uint32_t width, uint32_t stripe) {
    return uint64_t(stripe) * width * kJP2_T1DecStripeRows;
}
ptrdiff_t FlagStride(uint32_t width) {
    return ptrdiff_t(width) + 2;
}
// The word of column 0 of a stripe, past the border stripe row and the border column.
uint64_t FlagOffset(uint32_t width, uint32_t stripe) {
    return (uint64_t(stripe) + 1) * uint64_t(FlagStride(width)) + 1;
}

// Whether the current segment ran dry beyond the block's bytes: the pass ends at the stripe.
bool RanDry(const JP2_MQDecoder &mq, const JP2_SegmentCursor *cursor) {
    return cursor->remaining < 0 && mq.in.segment_left < 0;
}

// The magnitude of a sample that becomes significant in plane n: 2^n and the midpoint below.
uint32_t Midpoint(uint32_t n) {
    return (1u << n) | ((1u << n) >> 1);
}

// What a pass holds while it codes in one column of a stripe: the column's word and the next
// column's, which take the marks of new significant samples until they are stored back.
struct Column {
    uint32_t *word;  // the column's word in the flag store
    uint32_t *c;     // its four coefficients
    uint32_t f;      // the column's word
    uint32_t east;   // the next column's word
    void Store() const {
        word[0] = f;
        word[1] = east;
    }
};

constexpr uint32_t kAllRows = 0xF;  // rows 0 to 3 as four bits

// The state of one pass: the MQ registers in a local, the rest in the block.
struct Pass {
    JP2_MQDecodeRegisters r;
    JP2_Tier1Block *b;
    ptrdiff_t stride;
    uint32_t magnitude;

    Pass(JP2_Tier1Block *block, uint32_t midpoint)
        : r(block->mq.reg), b(block), stride(FlagStride(block->width)), magnitude(midpoint) {}
    void End() const { b->mq.reg = r; }
    uint32_t *Context(uint32_t i) const { return &b->mq.contexts[i]; }
};

// Rows 0 to 3 of a word as four bits from bit 0, for per-row bits four apart from `first`.
constexpr uint32_t RowBits(uint32_t f, uint32_t first) {
    return (f >> first) & kAllRows;
}

// The rows 0 to 3 whose nine-bit window holds a significant sample, as four bits.
inline uint32_t RowsWithSignificance(uint32_t f) {
    constexpr uint32_t kRowLeads = 0x9249;  // the first bit of each of the six rows
    const uint32_t t = f & kAllSignificance;
    const uint32_t rows = (t | t >> 1 | t >> 2) & kRowLeads;
    const uint32_t windows = rows | rows >> kWindowRowBits | rows >> (2 * kWindowRowBits);
    return (windows & 1) | (windows >> 2 & 2) | (windows >> 4 & 4) | (windows >> 6 & 8);
}

template <bool kRaw>
[[gnu::always_inline]] inline uint32_t Decide(Pass *p, uint32_t *cx) {
    if constexpr (kRaw) {
        (void)cx;
        return JP2_MQ_RawBit(&p->r, &p->b->mq.in);
    } else {
        return JP2_MQ_DecodeWith(&p->r, &p->b->mq.in, cx);
    }
}

// The sign of a new significant coefficient in row kRow: a raw bit (1 negative), or a decision
// in the sign table's context, inverted by the entry's top bit.
template <bool kRaw, int kRow>
[[gnu::always_inline]] inline uint32_t DecodeSign(Pass *p, const Column &col) {
    if constexpr (kRaw) {
        (void)col;
        return JP2_MQ_RawBit(&p->r, &p->b->mq.in);
    } else {
        const uint32_t window = col.f >> (kWindowRowBits * kRow);
        const uint32_t vertical = ((window >> 1) & 1) | ((window >> 5) & 4);
        const uint32_t vertical_signs = (col.f >> SignShift(kRow - 1)) & 5;
        const uint32_t horizontal = (window >> 3) & 5;
        const uint32_t horizontal_signs =
            ((col.word[-1] >> SignShift(kRow)) & 1) | (((col.east >> SignShift(kRow)) & 1) << 2);
        const uint32_t pairs =
            vertical | vertical_signs << 1 | (horizontal | horizontal_signs << 1) << 4;
        const uint32_t e = p->b->sign_table[kSignIndex[pairs]];
        return Decide<false>(p, p->Context(e & kSignContextMask)) ^ (e >> 31);
    }
}

// Marks the sample of row kRow significant with the given sign in the words of its column and
// of the columns beside it, and in the stripe above (row 0, unless vertically causal) or below
// (row 3).
template <int kRow>
[[gnu::always_inline]] inline void Mark(const Pass &p, Column *col, uint32_t negative) {
    col->word[-1] |= Sig(kRow, kEast);
    col->f |= Sig(kRow, kOwn) | Known(kRow) | Coded(kRow) | negative << SignShift(kRow);
    col->east |= Sig(kRow, kWest);
    if constexpr (kRow == 0) {
        if (!p.b->vertically_causal) {
            uint32_t *up = col->word - p.stride;
            up[-1] |= Sig(kRowBelow, kEast);
            up[0] |= Sig(kRowBelow, kOwn) | negative << SignShift(kRowBelow);
            up[1] |= Sig(kRowBelow, kWest);
        }
    }
    if constexpr (kRow == int(kJP2_T1DecStripeRows) - 1) {
        uint32_t *down = col->word + p.stride;
        down[-1] |= Sig(kRowAbove, kEast);
        down[0] |= Sig(kRowAbove, kOwn) | negative << SignShift(kRowAbove);
        down[1] |= Sig(kRowAbove, kWest);
    }
}

template <bool kRaw, int kRow>
[[gnu::always_inline]] inline void BecomeSignificant(Pass *p, Column *col) {
    const uint32_t negative = DecodeSign<kRaw, kRow>(p, *col);
    col->c[kRow] = p->magnitude | negative << 31;
    Mark<kRow>(*p, col, negative);
}

// A sample with a significant neighbour that is not significant itself is coded (`rows` has
// its bit); once significant, it gives the row below a significant neighbour.
template <bool kRaw, int kRow>
[[gnu::always_inline]] inline void SignificanceRow(Pass *p, Column *col, uint32_t *rows) {
    if ((*rows & (1u << kRow)) == 0) return;
    const uint32_t window = (col->f >> (kWindowRowBits * kRow)) & kWindowMask;
    col->f |= Coded(kRow);
    if (Decide<kRaw>(p, p->Context(p->b->window_contexts[window]))) {
        BecomeSignificant<kRaw, kRow>(p, col);
        *rows |= (2u << kRow) & ~RowBits(col->f, kFirstKnownBit);
    }
}

template <bool kRaw>
bool SignificancePass(JP2_Tier1Block *block, uint32_t n, const JP2_SegmentCursor *cursor) {
    const JP2_Tier1Block &s = *block;
    Pass p(block, Midpoint(n));
    const uint32_t stripes = JP2_Tier1_DecodeStripes(s.height);
    bool whole = true;
    for (uint32_t i = 0; i < stripes && whole; ++i) {
        uint32_t *words = s.flags + FlagOffset(s.width, i);
        uint32_t *c = s.coefficients + CoefficientOffset(s.width, i);
        for (uint32_t x = 0; x < s.width; ++x) {
            const uint32_t f = words[x];
            if ((f & kAllSignificance) == 0) continue;
            uint32_t rows = RowsWithSignificance(f) & ~RowBits(f, kFirstKnownBit);
            if (rows == 0) continue;
            Column col{words + x, c + x * kJP2_T1DecStripeRows, f, words[x + 1]};
            SignificanceRow<kRaw, 0>(&p, &col, &rows);
            SignificanceRow<kRaw, 1>(&p, &col, &rows);
            SignificanceRow<kRaw, 2>(&p, &col, &rows);
            SignificanceRow<kRaw, 3>(&p, &col, &rows);
            col.Store();
        }
        whole = !RanDry(block->mq, cursor);
    }
    p.End();
    return whole;
}

// The refinement pass's decoder: the raw bit reader, or the MQ registers with the three
// refinement contexts in locals.
template <bool kRaw>
struct Refiner {
    JP2_MQDecodeRegisters r;
    JP2_MQDecoder *mq;
    uint32_t first, neighbour, later;  // contexts 15, 16, 17

    explicit Refiner(JP2_MQDecoder *decoder)
        : r(decoder->reg),
          mq(decoder),
          first(decoder->contexts[kJP2_ContextRefineFirst]),
          neighbour(decoder->contexts[kJP2_ContextRefineNeighbour]),
          later(decoder->contexts[kJP2_ContextRefineLater]) {}
    void End() const {
        mq->reg = r;
        mq->contexts[kJP2_ContextRefineFirst] = first;
        mq->contexts[kJP2_ContextRefineNeighbour] = neighbour;
        mq->contexts[kJP2_ContextRefineLater] = later;
    }
    // The decision in context 17 when `is_later`, else in 16 when `has_neighbours`, else in 15
    // (each flag 0 or 1). The context is chosen and put back by masks: a branch on the choice
    // would fail as often as one on the decision.
    [[gnu::always_inline]] uint32_t Decide(uint32_t is_later, uint32_t has_neighbours) {
        if constexpr (kRaw) {
            (void)is_later;
            (void)has_neighbours;
            return JP2_MQ_RawBit(&r, &mq->in);
        } else {
            const uint32_t take_later = 0u - is_later;
            const uint32_t take_neighbour = ~take_later & (0u - has_neighbours);
            const uint32_t take_first = ~(take_later | take_neighbour);
            uint32_t context =
                (later & take_later) | (neighbour & take_neighbour) | (first & take_first);
            const uint32_t d = JP2_MQ_DecodeWith(&r, &mq->in, &context);
            later = (context & take_later) | (later & ~take_later);
            neighbour = (context & take_neighbour) | (neighbour & ~take_neighbour);
            first = (context & take_first) | (first & ~take_first);
            return d;
        }
    }
};

// A sample significant before plane n gets its bit n: in context 17 after its first
// refinement, else in 16 with a significant neighbour and 15 without.
template <bool kRaw, int kRow>
[[gnu::always_inline]] inline void RefinementRow(Refiner<kRaw> *m, uint32_t f, uint32_t *c,
                                                 uint32_t n, uint32_t above) {
    const uint32_t v = c[kRow];
    const uint32_t known = v & above;
    if (known == 0) return;
    const uint32_t later = known != 2u << n ? 1u : 0u;
    const uint32_t neighbours = ((f >> (kWindowRowBits * kRow)) & kNeighbourMask) != 0 ? 1u : 0u;
    const uint32_t b = m->Decide(later, neighbours);
    c[kRow] = (v ^ ((1u - b) << n)) | ((1u << n) >> 1);
}

template <bool kRaw>
bool RefinementPass(JP2_Tier1Block *block, uint32_t n, uint32_t above,
                    const JP2_SegmentCursor *cursor) {
    const JP2_Tier1Block &s = *block;
    Refiner<kRaw> m(&block->mq);
    const uint32_t stripes = JP2_Tier1_DecodeStripes(s.height);
    bool whole = true;
    for (uint32_t i = 0; i < stripes && whole; ++i) {
        const uint32_t *word = s.flags + FlagOffset(s.width, i);
        uint32_t *c = s.coefficients + CoefficientOffset(s.width, i);
        for (uint32_t x = 0; x < s.width; ++x, c += kJP2_T1DecStripeRows) {
            const uint32_t f = word[x];
            if ((f & kOwnSignificance) == 0) continue;
            RefinementRow<kRaw, 0>(&m, f, c, n, above);
            RefinementRow<kRaw, 1>(&m, f, c, n, above);
            RefinementRow<kRaw, 2>(&m, f, c, n, above);
            RefinementRow<kRaw, 3>(&m, f, c, n, above);
        }
        whole = !RanDry(block->mq, cursor);
    }
    m.End();
    return whole;
}

// A sample not coded yet in this plane (`rows` has its bit) is coded in its zero-coding
// context.
template <int kRow>
[[gnu::always_inline]] inline void CleanupRow(Pass *p, Column *col, uint32_t rows) {
    if ((rows & (1u << kRow)) == 0) return;
    const uint32_t window = (col->f >> (kWindowRowBits * kRow)) & kWindowMask;
    if (JP2_MQ_DecodeLikely(&p->r, &p->b->mq.in, p->Context(p->b->window_contexts[window])))
        BecomeSignificant<false, kRow>(p, col);
}

template <int kFrom>
[[gnu::always_inline]] inline void CleanupRowsFrom(Pass *p, Column *col, uint32_t rows) {
    if constexpr (kFrom <= 0) CleanupRow<0>(p, col, rows);
    if constexpr (kFrom <= 1) CleanupRow<1>(p, col, rows);
    if constexpr (kFrom <= 2) CleanupRow<2>(p, col, rows);
    if constexpr (kFrom <= 3) CleanupRow<3>(p, col, rows);
}

// The rest of a run-length column whose decision was 1: the row of the first significant
// sample in two uniform decisions, then the rows below it.
inline void RunLengthHit(Pass *p, Column *col) {
    uint32_t *uniform = p->Context(kJP2_ContextUniform);
    const uint32_t high = Decide<false>(p, uniform);
    switch ((high << 1) | Decide<false>(p, uniform)) {
        case 0:
            BecomeSignificant<false, 0>(p, col);
            CleanupRowsFrom<1>(p, col, kAllRows);
            break;
        case 1:
            BecomeSignificant<false, 1>(p, col);
            CleanupRowsFrom<2>(p, col, kAllRows);
            break;
        case 2:
            BecomeSignificant<false, 2>(p, col);
            CleanupRowsFrom<3>(p, col, kAllRows);
            break;
        default:
            BecomeSignificant<false, 3>(p, col);
            break;
    }
}

// Whether a column of a full stripe is coded in run-length mode: nothing significant around.
inline bool Quiet(uint32_t f) {
    return (f & kAllSignificance) == 0;
}

bool CleanupPass(JP2_Tier1Block *block, uint32_t n, const JP2_SegmentCursor *cursor) {
    const JP2_Tier1Block &s = *block;
    Pass p(block, Midpoint(n));
    uint32_t *run = p.Context(kJP2_ContextRunLength);
    const uint32_t stripes = JP2_Tier1_DecodeStripes(s.height);
    const uint32_t full = s.height / kJP2_T1DecStripeRows;
    bool whole = true;
    for (uint32_t i = 0; i < stripes && whole; ++i) {
        uint32_t *words = s.flags + FlagOffset(s.width, i);
        uint32_t *c = s.coefficients + CoefficientOffset(s.width, i);
        const bool run_length = i < full;
        for (uint32_t x = 0; x < s.width; ++x) {
            const uint32_t f = words[x];
            uint32_t rows = ~RowBits(f, kFirstCodedBit) & kAllRows;
            if (run_length && Quiet(f)) {
                if (!JP2_MQ_DecodeLikely(&p.r, &block->mq.in, run)) continue;
                rows = 0;
            } else if (rows == 0) {
                continue;
            }
            Column col{words + x, c + x * kJP2_T1DecStripeRows, f, words[x + 1]};
            if (rows == 0) {
                RunLengthHit(&p, &col);
            } else {
                CleanupRowsFrom<0>(&p, &col, rows);
            }
            col.Store();
        }
        whole = !RanDry(block->mq, cursor);
    }
    p.End();
    return whole;
}

}  // namespace

void JP2_Tier1_WindowContexts(const uint8_t *zero_coding, uint8_t *window_contexts) {
    // Neighbour byte bits 0..3 are window bits 0..3, bits 4..7 window bits 5..8; bit 4 of the
    // window is the sample's own and gets the same context either way.
    constexpr uint32_t kLowNeighbours = 16, kOwnBit = 16;
    for (uint32_t high = 0; high < kJP2_ZeroCodingTableSize / kLowNeighbours; ++high) {
        uint8_t *to = window_contexts + (high << 5);
        std::memcpy(to, zero_coding + high * kLowNeighbours, kLowNeighbours);
        std::memcpy(to + kOwnBit, zero_coding + high * kLowNeighbours, kLowNeighbours);
    }
}

bool JP2_Tier1_DecodeSignificancePass(JP2_Tier1Block *block, uint32_t n,
                                      const JP2_SegmentCursor *cursor) {
    return SignificancePass<false>(block, n, cursor);
}

bool JP2_Tier1_DecodeRefinementPass(JP2_Tier1Block *block, uint32_t n, uint32_t above,
                                    const JP2_SegmentCursor *cursor) {
    return RefinementPass<false>(block, n, above, cursor);
}

bool JP2_Tier1_DecodeCleanupPass(JP2_Tier1Block *block, uint32_t n,
                                 const JP2_SegmentCursor *cursor) {
    return CleanupPass(block, n, cursor);
}

void JP2_Tier1_DequantInt(int32_t *output, const uint32_t *coefficients, uint32_t width,
                          uint32_t height) {
    JP2_Tier1_DequantIntROI(output, coefficients, width, height, 0);
}

void JP2_Tier1_DequantIntROI(int32_t *output, const uint32_t *coefficients, uint32_t width,
                             uint32_t height, uint32_t s) {
    const uint32_t stripes = JP2_Tier1_DecodeStripes(height);
    const uint64_t low = uint64_t(1) << s;
    for (uint32_t i = 0; i < stripes; ++i) {
        const uint32_t *c = coefficients + CoefficientOffset(width, i);
        int32_t *row = output + CoefficientOffset(width, i);
        for (uint32_t x = 0; x < width; ++x, c += kJP2_T1DecStripeRows) {
            for (uint32_t r = 0; r < kJP2_T1DecStripeRows; ++r) {
                uint32_t m = c[r] & kJP2_T1DecMagnitude;
                if (s != 0 && m >= low) m >>= s;
                const int32_t v = static_cast<int32_t>(m);
                row[uint64_t(r) * width + x] = (c[r] & kJP2_T1DecSignBit) ? -v : v;
            }
        }
    }
}

namespace {

// JP2_Tier1_DequantFloat without an up-shift, with no branch on the coefficient (half the
// coefficients of a lossy block are 0, at random), so that the four rows of a column run on
// vectors. The same double product as there: v = 2 m + half is below 2^32, taken to double
// exactly through its signed offset by 2^31; the sign is the float's sign bit, which the
// coefficient keeps in the same place (negating a float flips that bit).
void DequantFloatColumns(float *output, float step, const uint32_t *coefficients, uint32_t width,
                         uint32_t height, uint32_t r) {
    constexpr double kOffset = 2147483648.0;  // 2^31
    const uint32_t stripes = JP2_Tier1_DecodeStripes(height);
    const double half_step = double(step) * 0.5;
    const uint32_t all = r == kJP2_T1HalfAll ? 1u : 0u;
    const uint32_t new_only = r == kJP2_T1HalfNewOnly ? 1u : 0u;
    for (uint32_t i = 0; i < stripes; ++i) {
        const uint32_t *c = coefficients + CoefficientOffset(width, i);
        float *const rows[kJP2_T1DecStripeRows] = {
            output + CoefficientOffset(width, i), output + CoefficientOffset(width, i) + width,
            output + CoefficientOffset(width, i) + 2 * uint64_t(width),
            output + CoefficientOffset(width, i) + 3 * uint64_t(width)};
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t k = 0; k < kJP2_T1DecStripeRows; ++k) {
                const uint32_t v = c[uint64_t(x) * kJP2_T1DecStripeRows + k];
                const uint32_t m = v & kJP2_T1DecMagnitude;
                const uint32_t half = (m != 0 ? 1u : 0u) & (all | (new_only & (m == 1 ? 1u : 0u)));
                const uint32_t t = 2 * m + half;
                const double d = double(int32_t(t ^ kJP2_T1DecSignBit)) + kOffset;
                const float value = static_cast<float>(d * half_step);
                rows[k][x] =
                    std::bit_cast<float>(std::bit_cast<uint32_t>(value) ^ (v & kJP2_T1DecSignBit));
            }
        }
    }
}

}  // namespace

void JP2_Tier1_DequantFloat(float *output, float step, const uint32_t *coefficients, uint32_t width,
                            uint32_t height, uint32_t r, uint32_t s) {
    if (s == 0) {
        DequantFloatColumns(output, step, coefficients, width, height, r);
        return;
    }
    const uint32_t stripes = JP2_Tier1_DecodeStripes(height);
    const double half_step = double(step) * 0.5;
    const uint64_t low = uint64_t(2) << s;  // v at or above 2^(s+1): inside the region
    for (uint32_t i = 0; i < stripes; ++i) {
        const uint32_t *c = coefficients + CoefficientOffset(width, i);
        float *row = output + CoefficientOffset(width, i);
        for (uint32_t x = 0; x < width; ++x, c += kJP2_T1DecStripeRows) {
            for (uint32_t k = 0; k < kJP2_T1DecStripeRows; ++k) {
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

// Clears both stores and marks the rows of a partial last stripe outside.
void ClearStores(const JP2_Tier1Block &s) {
    std::memset(s.coefficients, 0,
                JP2_Tier1_DecodeCoefficients(s.width, s.height) * sizeof(uint32_t));
    std::memset(s.flags, 0, JP2_Tier1_DecodeFlagWords(s.width, s.height) * sizeof(uint32_t));
    const uint32_t rows = s.height % kJP2_T1DecStripeRows;
    if (rows == 0) return;
    uint32_t outside = 0;
    for (uint32_t r = rows; r < kJP2_T1DecStripeRows; ++r) outside |= Known(int(r)) | Coded(int(r));
    uint32_t *word = s.flags + FlagOffset(s.width, s.height / kJP2_T1DecStripeRows);
    for (uint32_t x = 0; x < s.width; ++x) word[x] = outside;
}

void WriteZeros(const JP2_Tier1DecodeJob &job) {
    const uint64_t values = JP2_Tier1_DecodeCoefficients(job.width, job.height);
    if (job.float_output) {
        for (uint64_t i = 0; i < values; ++i) job.float_output[i] = 0.0f;
    } else {
        std::memset(job.int_output, 0, values * sizeof(int32_t));
    }
}

// Opens what pass k, of the given kind, starts under the style switches; whether the pass reads
// raw bits.
bool OpenForPass(const JP2_Tier1DecodeJob &job, JP2_MQDecoder *mq, JP2_SegmentCursor *cursor,
                 uint32_t k, uint32_t kind) {
    if (job.bypass && !job.terminate_all) return JP2_MQ_NextRawSegment(mq, cursor, k) != 0;
    if (!job.terminate_all) return false;
    if (job.bypass && k >= kBypassStart && kind != kCleanupPass) {
        JP2_MQ_OpenRawSegment(mq, cursor);
        return true;
    }
    JP2_MQ_NextSegment(mq, cursor);
    return false;
}

// One pass of the given kind; false when it ran dry.
bool RunPass(const JP2_Tier1DecodeJob &job, JP2_Tier1Block *block, const JP2_SegmentCursor *cursor,
             uint32_t kind, bool raw, uint32_t n, uint32_t above) {
    if (kind == kSignificancePass) {
        return raw ? SignificancePass<true>(block, n, cursor)
                   : SignificancePass<false>(block, n, cursor);
    }
    if (kind == kRefinementPass) {
        return raw ? RefinementPass<true>(block, n, above, cursor)
                   : RefinementPass<false>(block, n, above, cursor);
    }
    const bool whole = CleanupPass(block, n, cursor);
    if (job.segmentation_symbols) {
        // The symbol is decoded to keep the decoder in step; a wrong one is not reported.
        JP2_MQDecoder *mq = &block->mq;
        for (uint32_t i = 0; i < kSegmentationSymbolBits; ++i) {
            JP2_MQ_Decode(mq, &mq->contexts[kJP2_ContextUniform]);
        }
    }
    return whole;
}

void Dequantise(const JP2_Tier1DecodeJob &job, const JP2_Tier1Block &stores,
                const JP2_Tier1DecodeResult &result, uint32_t last_kind) {
    const uint32_t r = result.last_plane != 0           ? kJP2_T1HalfNone
                       : last_kind == kSignificancePass ? kJP2_T1HalfNewOnly
                                                        : kJP2_T1HalfAll;
    if (job.float_output) {
        JP2_Tier1_DequantFloat(job.float_output, job.step, stores.coefficients, job.width,
                               job.height, r, job.roi_shift);
    } else if (job.roi_shift == 0) {
        JP2_Tier1_DequantInt(job.int_output, stores.coefficients, job.width, job.height);
    } else {
        JP2_Tier1_DequantIntROI(job.int_output, stores.coefficients, job.width, job.height,
                                job.roi_shift);
    }
}

}  // namespace

JP2_Tier1DecodeResult JP2_Tier1_DecodeJob(const JP2_Tier1DecodeJob &job) {
    JP2_Tier1DecodeResult result{0, 0, -1};
    const uint32_t planes = job.planes + job.roi_shift;
    if (job.passes <= 0 || planes == 0 || planes > kJP2_T1DecMaxPlanes) {
        WriteZeros(job);
        if (job.passes > 0 && planes > kJP2_T1DecMaxPlanes) result.status = JP2_ERR_LIMIT;
        return result;
    }
    // The block record is large (the window contexts); only what the passes read is set.
    JP2_Tier1Block block;
    JP2_MQDecoder &mq = block.mq;
    mq = JP2_MQDecoder{};
    JP2_MQ_ResetContexts(&mq);
    JP2_SegmentCursor cursor{job.data, job.segment_lengths, job.segment_count, 0,
                             job.data ? job.available : 0};
    if (!job.bypass && !job.terminate_all) {
        JP2_MQ_NextSegment(&mq, &cursor);
        // INITDEC fetched twice; a count below -1 means the segment held nothing.
        if (cursor.remaining < 0 && mq.in.segment_left < -1) {
            WriteZeros(job);
            return result;
        }
    }
    block.coefficients = job.work;
    block.flags = job.work + JP2_Tier1_DecodeCoefficients(job.width, job.height);
    block.width = job.width;
    block.height = job.height;
    block.vertically_causal = job.vertically_causal;
    std::memcpy(block.sign_table, job.sign_table, sizeof block.sign_table);
    JP2_Tier1_WindowContexts(job.zero_coding, block.window_contexts);
    ClearStores(block);
    int32_t left = job.passes;
    uint32_t above = 0, k = 0, last_kind = kSignificancePass;
    bool stop = false;
    for (int32_t n = int32_t(planes) - 1; n >= 0 && !stop && left > 0; --n) {
        const uint32_t plane = uint32_t(n);
        const uint32_t first = n == int32_t(planes) - 1 ? kCleanupPass : kSignificancePass;
        for (uint32_t kind = first; kind < kPassKinds; ++kind) {
            const bool raw = OpenForPass(job, &mq, &cursor, k, kind);
            const bool whole = RunPass(job, &block, &cursor, kind, raw, plane, above);
            if (job.reset) JP2_MQ_ResetContexts(&mq);
            ++k;
            result.last_plane = n;
            last_kind = kind;
            --left;
            if (!whole || RanDry(mq, &cursor) || (kind != kCleanupPass && left <= 0)) {
                stop = true;
                break;
            }
        }
        above |= 1u << plane;
    }
    result.passes_decoded = k;
    Dequantise(job, block, result, last_kind);
    return result;
}

int32_t JP2_Tier1_DecodeBlock(JP2_Image *image, const JP2_TileComponent *tc, const JP2_Band *band,
                              JP2_CodeBlock *cblk, uint32_t N, const uint8_t *zero_coding,
                              bool float_output) {
    constexpr uint32_t kMaxSigned = 0x7FFFFFFFu;
    JP2_Tier1DecodeJob job{};
    job.work = image->t1_samples;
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
        cblk->segment_lengths ? static_cast<uint32_t>(JP2_CodeBlock_BandSegmentSlots(tc, band)) : 0;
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
    return JP2_Tier1_DecodeJob(job).status;
}
