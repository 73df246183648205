// The thinning passes that lay the edge band between text and other, and the table of simple
// points they look up.
#include <cstring>

#include "mrc/text_detector.h"

namespace {

// Bit of each neighbour in a 3 x 3 index.
enum : uint32_t {
    kSE = 1u << 0,
    kS = 1u << 1,
    kSW = 1u << 2,
    kE = 1u << 3,
    kCentre = 1u << 4,
    kW = 1u << 5,
    kNE = 1u << 6,
    kN = 1u << 7,
    kNW = 1u << 8,
};

// Yokoi's 8-connectivity number of the centre: neighbours x1..x8 counter-clockwise from E.
constexpr int ConnectivityNumber(uint32_t index) {
    const uint32_t order[8] = {kE, kNE, kN, kNW, kW, kSW, kS, kSE};
    int y[9] = {};
    for (int k = 0; k < 8; ++k) y[k] = (index & order[k]) ? 0 : 1;
    y[8] = y[0];
    int sum = 0;
    for (int k = 0; k < 8; k += 2) sum += y[k] - y[k] * y[k + 1] * y[(k + 2) % 8];
    return sum;
}

constexpr JPM_Simple_Point_Table BuildTable() {
    JPM_Simple_Point_Table t{};
    for (uint32_t index = 0; index < 512; ++index) {
        if (!(index & kCentre)) continue;
        int set = 0;
        for (uint32_t bit = 0; bit < 9; ++bit)
            if (bit != 4 && (index >> bit) & 1) ++set;
        const bool simple = ConnectivityNumber(index) == 1 && set >= 2;
        const bool interior = (index & (kN | kS | kW | kE)) == (kN | kS | kW | kE);
        t.entry[index] = simple || interior ? 1 : 0;
    }
    return t;
}

constexpr int CountEntries(const JPM_Simple_Point_Table &t) {
    int n = 0;
    for (uint8_t e : t.entry) n += e;
    return n;
}

constexpr JPM_Simple_Point_Table kTable = BuildTable();
static_assert(CountEntries(kTable) == 124, "108 simple points with two neighbours, 16 interior");

// Direction bits of the four passes: N, S, W, E.
constexpr uint32_t kDirection[JPM_TEXT_PASSES] = {kN, kS, kW, kE};
// Column codes hold rows r - 1, r, r + 1 in bits 6, 3 and 0; moving down a row keeps these two.
constexpr uint8_t kRollMask = 0x48;
constexpr uint32_t kIndexBits = 0x1FF;

inline uint8_t *ClassRow(const JPM_Text_Detector *t, uint64_t y) {
    return t->classes + (y % t->class_rows) * t->w;
}

constexpr uint64_t kLowBits = 0x0101010101010101ull;
constexpr uint64_t kRollBits = 0x4848484848484848ull;  // kRollMask in every byte

// Plane membership of a class byte, as function objects so that the passes inline them; the
// eight-byte forms give the same for every byte of a word, in bit 0 of each byte.
struct TextBit {
    uint8_t operator()(uint8_t c) const { return (c & JPM_CLASS_TEXT) ? 1 : 0; }
    static uint64_t Eight(uint64_t c) { return (c >> 7) & kLowBits; }
};
struct TextPlane {
    uint8_t operator()(uint8_t c) const {
        return (c & (JPM_CLASS_TEXT | JPM_CLASS_EDGE)) == JPM_CLASS_TEXT;
    }
    static uint64_t Eight(uint64_t c) { return (c >> 7) & ~(c >> 6) & kLowBits; }
};
struct OtherPlane {
    uint8_t operator()(uint8_t c) const {
        return (c & (JPM_CLASS_OTHER | JPM_CLASS_EDGE)) == JPM_CLASS_OTHER;
    }
    static uint64_t Eight(uint64_t c) { return (c >> 5) & ~(c >> 6) & kLowBits; }
};
struct OtherBit {
    uint8_t operator()(uint8_t c) const { return (c & JPM_CLASS_OTHER) ? 1 : 0; }
    static uint64_t Eight(uint64_t c) { return (c >> 5) & kLowBits; }
};

inline uint64_t Load8(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Rolls a column code down to row r: row r + 1 comes in through `Plane`; at r = 0 (kFirst) the
// middle row is primed from row 0 through `Prime`.
template <typename Plane, typename Prime, bool kFirst>
inline uint8_t Rolled(uint8_t code, uint8_t c0, uint8_t below) {
    if (kFirst) return uint8_t((Prime()(c0) << 3) | Plane()(below));
    return uint8_t(((code << 3) & kRollMask) | Plane()(below));
}

inline uint32_t Index(uint8_t left, uint8_t centre, uint8_t right) {
    return (uint32_t(left) << 2) | (uint32_t(centre) << 1) | right;
}

inline uint32_t Marks(uint32_t index, uint32_t direction) {
    return uint32_t((index & direction) == 0) & kTable.entry[index];
}

// Rolls every column code of a plane down to row r; column 0 stays unset.
template <typename Plane, typename Prime, bool kFirst>
void RollRow(uint8_t *code, const uint8_t *row0, const uint8_t *below, uint32_t w) {
    code[0] = 0;
    uint32_t x = 1;
    for (; x + 8 <= w; x += 8) {  // eight codes at a time: the shift stays within each byte
        const uint64_t in = Plane::Eight(Load8(below + x));
        const uint64_t rolled = kFirst ? Prime::Eight(Load8(row0 + x)) << 3 | in
                                       : ((Load8(code + x) << 3) & kRollBits) | in;
        std::memcpy(code + x, &rolled, sizeof rolled);
    }
    for (; x < w; ++x) code[x] = Rolled<Plane, Prime, kFirst>(code[x], row0[x], below[x]);
}

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;  // byte order of Load8
constexpr uint64_t kCodeBits = 0x4949494949494949ull;  // the three rows' bits of every code

// For eight columns from x on: bit 0 of each byte is set where the plane's centre is set and its
// neighbour in direction D (N, S, W, E) is not, the only pixels that a pass may mark. Codes of
// the first pass's plane are complemented first (column 0 and row -1 then count as set).
template <uint32_t D, bool kComplement>
inline uint64_t Candidates(const uint8_t *code, uint32_t x) {
    const uint64_t flip = kComplement ? kCodeBits : 0;
    const uint64_t c = Load8(code + x) ^ flip;
    const uint64_t centre = (c >> 3) & kLowBits;
    uint64_t open;
    if (D == 0)
        open = ~(c >> 6);
    else if (D == 1)
        open = ~c;
    else if (D == 2)
        open = ~((Load8(code + x - 1) ^ flip) >> 3);
    else
        open = ~((Load8(code + x + 1) ^ flip) >> 3);
    return centre & open & kLowBits;
}

inline uint32_t IndexAt(const uint8_t *code, uint32_t x) {
    return Index(code[x - 1], code[x], code[x + 1]);
}

// Marks class row r where the simple-point table allows it, looking up only the candidates; the
// scalar tail covers the columns for which eight bytes cannot be read.
template <uint32_t D, bool kPair, bool kComplement>
void MarkRow(const JPM_Text_Detector *t, const uint8_t *a, const uint8_t *b, uint8_t *row) {
    const uint32_t w = t->w, direction = kDirection[D];
    // Without branches: which candidates are marked follows no pattern along the strokes.
    auto judge = [&](uint32_t x) {
        const uint32_t ia = IndexAt(a, x);
        const uint32_t mark = Marks(kComplement ? ~ia & kIndexBits : ia, direction) |
                              (kPair ? Marks(IndexAt(b, x), direction) : 0u);
        row[x] = uint8_t(row[x] | (JPM_CLASS_EDGE & (0u - mark)));
    };
    uint32_t x = 1;
    for (; x + 9 < w; x += 8) {
        uint64_t cand = Candidates<D, kComplement>(a, x);
        if (kPair) cand |= Candidates<D, false>(b, x);
        for (; cand; cand &= cand - 1) {
            const uint32_t byte = uint32_t(__builtin_ctzll(cand)) / 8;
            judge(x + (kBigEndian ? 7 - byte : byte));
        }
    }
    for (; x + 1 < w; ++x) judge(x);
}

template <uint32_t D, bool kFirst>
void FirstPass(JPM_Text_Detector *t, int64_t r) {
    const uint8_t *below = ClassRow(t, uint64_t(r + 1)), *row0 = ClassRow(t, 0);
    uint8_t *code = t->pass_state[0];
    RollRow<TextBit, TextBit, kFirst>(code, row0, below, t->w);
    MarkRow<D, false, true>(t, code, nullptr, ClassRow(t, uint64_t(r)));
}

template <uint32_t D, bool kFirst>
void PairPass(JPM_Text_Detector *t, int64_t r) {
    const uint8_t *below = ClassRow(t, uint64_t(r + 1)), *row0 = ClassRow(t, 0);
    uint8_t *text = t->pass_state[2 * D - 1], *other = t->pass_state[2 * D];
    RollRow<TextPlane, TextBit, kFirst>(text, row0, below, t->w);
    RollRow<OtherPlane, OtherBit, kFirst>(other, row0, below, t->w);
    MarkRow<D, true, false>(t, text, other, ClassRow(t, uint64_t(r)));
}

template <uint32_t D>
void PairPassAt(JPM_Text_Detector *t, int64_t r) {
    if (r == 0)
        PairPass<D, true>(t, r);
    else
        PairPass<D, false>(t, r);
}

}  // namespace

const JPM_Simple_Point_Table JPM_SIMPLE_POINTS = kTable;

void JPM_Text_Mark_Pattern(JPM_Text_Detector *t, int64_t r) {
    if (r < 0 || r + 1 >= int64_t(t->h)) return;
    if (r == 0)
        FirstPass<0, true>(t, r);
    else
        FirstPass<0, false>(t, r);
}

void JPM_Text_Mark_Pattern_Pair(JPM_Text_Detector *t, uint32_t pass, int64_t r) {
    if (r < 0 || r + 1 >= int64_t(t->h)) return;
    if (pass == 1) PairPassAt<1>(t, r);
    if (pass == 2) PairPassAt<2>(t, r);
    if (pass == 3) PairPassAt<3>(t, r);
}
