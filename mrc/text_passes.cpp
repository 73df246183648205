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

// Plane membership of a class byte, as function objects so that the passes inline them.
struct TextBit {
    uint8_t operator()(uint8_t c) const { return (c & JPM_CLASS_TEXT) ? 1 : 0; }
};
struct TextPlane {
    uint8_t operator()(uint8_t c) const {
        return (c & (JPM_CLASS_TEXT | JPM_CLASS_EDGE)) == JPM_CLASS_TEXT;
    }
};
struct OtherPlane {
    uint8_t operator()(uint8_t c) const {
        return (c & (JPM_CLASS_OTHER | JPM_CLASS_EDGE)) == JPM_CLASS_OTHER;
    }
};
struct OtherBit {
    uint8_t operator()(uint8_t c) const { return (c & JPM_CLASS_OTHER) ? 1 : 0; }
};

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

inline bool Marks(uint32_t index, uint32_t direction) {
    return !(index & direction) && kTable.entry[index];
}

// The codes of one plane while a pass walks along its row: column 0 stays unset, the codes of
// columns x - 1, x and x + 1 are kept in registers and each is stored back once.
template <typename Plane, typename Prime, bool kFirst>
struct PlaneWalk {
    uint8_t *code;
    uint8_t left = 0, centre = 0;
    void Start(const uint8_t *row0, const uint8_t *below) {
        code[0] = 0;
        centre = code[1] = Rolled<Plane, Prime, kFirst>(code[1], row0[1], below[1]);
    }
    // Rolls column x + 1 and returns the index of column x.
    uint32_t Step(const uint8_t *row0, const uint8_t *below, uint32_t x) {
        const uint8_t right = Rolled<Plane, Prime, kFirst>(code[x + 1], row0[x + 1], below[x + 1]);
        code[x + 1] = right;
        const uint32_t index = Index(left, centre, right);
        left = centre;
        centre = right;
        return index;
    }
};

// One pass over class row r with one plane (the first pass, on the complement of its index) or
// two: marks the pixels that one plane makes a simple point open in the pass direction.
template <typename A, typename B, bool kPair, bool kComplement>
void Walk(JPM_Text_Detector *t, A a, B b, int64_t r, uint32_t direction) {
    const uint8_t *below = ClassRow(t, uint64_t(r + 1)), *row0 = ClassRow(t, 0);
    uint8_t *row = ClassRow(t, uint64_t(r));
    const uint32_t w = t->w;
    if (w < 2) return;
    a.Start(row0, below);
    if (kPair) b.Start(row0, below);
    for (uint32_t x = 1; x + 1 < w; ++x) {
        const uint32_t ia = a.Step(row0, below, x);
        const uint32_t ib = kPair ? b.Step(row0, below, x) : 0;
        const bool mark = Marks(kComplement ? ~ia & kIndexBits : ia, direction) ||
                          (kPair && Marks(ib, direction));
        if (mark) row[x] |= JPM_CLASS_EDGE;
    }
}

template <bool kFirst>
void FirstPass(JPM_Text_Detector *t, int64_t r) {
    using P = PlaneWalk<TextBit, TextBit, kFirst>;
    Walk<P, P, false, true>(t, P{t->pass_state[0]}, P{nullptr}, r, kDirection[0]);
}

template <bool kFirst>
void PairPass(JPM_Text_Detector *t, uint32_t pass, int64_t r) {
    using T = PlaneWalk<TextPlane, TextBit, kFirst>;
    using O = PlaneWalk<OtherPlane, OtherBit, kFirst>;
    Walk<T, O, true, false>(t, T{t->pass_state[2 * pass - 1]}, O{t->pass_state[2 * pass]}, r,
                            kDirection[pass]);
}

}  // namespace

const JPM_Simple_Point_Table JPM_SIMPLE_POINTS = kTable;

void JPM_Text_Mark_Pattern(JPM_Text_Detector *t, int64_t r) {
    if (r < 0 || r + 1 >= int64_t(t->h)) return;
    if (r == 0)
        FirstPass<true>(t, r);
    else
        FirstPass<false>(t, r);
}

void JPM_Text_Mark_Pattern_Pair(JPM_Text_Detector *t, uint32_t pass, int64_t r) {
    if (r < 0 || r + 1 >= int64_t(t->h)) return;
    if (r == 0)
        PairPass<true>(t, pass, r);
    else
        PairPass<false>(t, pass, r);
}
