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

// Plane membership of a class byte.
inline uint8_t TextBit(uint8_t c) {
    return (c & JPM_CLASS_TEXT) ? 1 : 0;
}
inline uint8_t TextPlane(uint8_t c) {
    return (c & (JPM_CLASS_TEXT | JPM_CLASS_EDGE)) == JPM_CLASS_TEXT;
}
inline uint8_t OtherPlane(uint8_t c) {
    return (c & (JPM_CLASS_OTHER | JPM_CLASS_EDGE)) == JPM_CLASS_OTHER;
}
inline uint8_t OtherBit(uint8_t c) {
    return (c & JPM_CLASS_OTHER) ? 1 : 0;
}

// Rolls the per-column codes down to row r: row r + 1 is
// read with `plane`; at r = 0 the middle row is primed from row 0 with `prime`. Column 0 stays
// unset.
template <typename Plane, typename Prime>
void Roll(const JPM_Text_Detector *t, uint8_t *code, int64_t r, Plane plane, Prime prime) {
    const uint8_t *below = ClassRow(t, uint64_t(r + 1));
    const uint32_t w = t->w;
    if (r == 0) {
        const uint8_t *row0 = ClassRow(t, 0);
        for (uint32_t x = 1; x < w; ++x) code[x] = uint8_t((prime(row0[x]) << 3) | plane(below[x]));
    } else {
        for (uint32_t x = 1; x < w; ++x)
            code[x] = uint8_t(((code[x] << 3) & kRollMask) | plane(below[x]));
    }
    code[0] = 0;
}

inline uint32_t Index(const uint8_t *code, uint32_t x) {
    return (uint32_t(code[x - 1]) << 2) | (uint32_t(code[x]) << 1) | code[x + 1];
}

inline bool Marks(uint32_t index, uint32_t direction) {
    return !(index & direction) && kTable.entry[index];
}

}  // namespace

const JPM_Simple_Point_Table JPM_SIMPLE_POINTS = kTable;

void JPM_Text_Mark_Pattern(JPM_Text_Detector *t, int64_t r) {
    if (r < 0 || r + 1 >= int64_t(t->h)) return;
    uint8_t *code = t->pass_state[0];
    Roll(t, code, r, TextBit, TextBit);
    uint8_t *row = ClassRow(t, uint64_t(r));
    for (uint32_t x = 1; x + 1 < t->w; ++x)
        if (Marks(~Index(code, x) & kIndexBits, kDirection[0])) row[x] |= JPM_CLASS_EDGE;
}

void JPM_Text_Mark_Pattern_Pair(JPM_Text_Detector *t, uint32_t pass, int64_t r) {
    if (r < 0 || r + 1 >= int64_t(t->h)) return;
    uint8_t *text = t->pass_state[2 * pass - 1], *other = t->pass_state[2 * pass];
    Roll(t, text, r, TextPlane, TextBit);
    Roll(t, other, r, OtherPlane, OtherBit);
    uint8_t *row = ClassRow(t, uint64_t(r));
    const uint32_t direction = kDirection[pass];
    for (uint32_t x = 1; x + 1 < t->w; ++x)
        if (Marks(Index(text, x), direction) || Marks(Index(other, x), direction))
            row[x] |= JPM_CLASS_EDGE;
}
