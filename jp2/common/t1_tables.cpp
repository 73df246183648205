// Tier-1 context tables (ISO/IEC 15444-1 Tables D.1 and D.3) and the distortion tables, all
// computed at compile time from their definitions; the builders copy them into caller memory.
#include "jp2/common/t1_tables.h"

#include <array>
#include <cstring>

namespace {

// Neighbour byte bits of a Tier-1 state word.
constexpr unsigned kUpperLeft = 0x01, kUpper = 0x02, kUpperRight = 0x04, kLeft = 0x08;
constexpr unsigned kRight = 0x10, kLowerLeft = 0x20, kLower = 0x40, kLowerRight = 0x80;

constexpr int Bit(unsigned byte, unsigned mask) {
    return (byte & mask) ? 1 : 0;
}

// Table D.1 for the LL and LH bands, plus one. h and v are already exchanged for HL.
constexpr uint8_t LowPassContext(int h, int v, int d) {
    if (h == 2) return 9;
    if (h == 1) return v >= 1 ? 8 : (d >= 1 ? 7 : 6);
    if (v == 2) return 5;
    if (v == 1) return 4;
    return d >= 2 ? 3 : (d == 1 ? 2 : 1);
}

// Table D.1 for the HH band, plus one.
constexpr uint8_t DiagonalContext(int hv, int d) {
    if (d >= 3) return 9;
    if (d == 2) return hv >= 1 ? 8 : 7;
    if (d == 1) return hv >= 2 ? 6 : (hv == 1 ? 5 : 4);
    return hv >= 2 ? 3 : (hv == 1 ? 2 : 1);
}

enum class Orientation { kLowOrLH, kHL, kHH };

constexpr std::array<uint8_t, kJP2_ZeroCodingTableSize> MakeZeroCodingTable(Orientation o) {
    std::array<uint8_t, kJP2_ZeroCodingTableSize> t{};
    for (unsigned n = 0; n < kJP2_ZeroCodingTableSize; ++n) {
        const int h = Bit(n, kLeft) + Bit(n, kRight);
        const int v = Bit(n, kUpper) + Bit(n, kLower);
        const int d =
            Bit(n, kUpperLeft) + Bit(n, kUpperRight) + Bit(n, kLowerLeft) + Bit(n, kLowerRight);
        switch (o) {
            case Orientation::kLowOrLH:
                t[n] = LowPassContext(h, v, d);
                break;
            case Orientation::kHL:
                t[n] = LowPassContext(v, h, d);
                break;
            case Orientation::kHH:
                t[n] = DiagonalContext(h + v, d);
                break;
        }
    }
    return t;
}

// Code 1: only positive significant neighbours (+1); 2: only negative (-1); 0 and 3: none.
constexpr int Contribution(unsigned code) {
    return code == 1 ? 1 : (code == 2 ? -1 : 0);
}

// Table D.3: context label + 1 and the XOR bit from the horizontal and vertical contributions.
constexpr uint32_t SignEntry(int h, int v) {
    if (h < 0) return SignEntry(-h, -v) | kJP2_SignXorBit;
    if (h == 1) return static_cast<uint32_t>(13 + v);  // v = +1: 14, 0: 13, -1: 12
    if (v == 0) return 10;
    return v > 0 ? 11u : (11u | kJP2_SignXorBit);
}

constexpr std::array<uint32_t, kJP2_SignTableSize> MakeSignTable() {
    std::array<uint32_t, kJP2_SignTableSize> t{};
    for (unsigned i = 0; i < kJP2_SignTableSize; ++i)
        t[i] = SignEntry(Contribution((i >> 2) & 3), Contribution(i & 3));
    return t;
}

// floor(v + 0.5) without the C library, so that it runs at compile time.
constexpr int32_t RoundHalfUp(double v) {
    const double u = v + 0.5;
    const auto t = static_cast<int64_t>(u);  // truncates towards zero
    return static_cast<int32_t>(static_cast<double>(t) > u ? t - 1 : t);
}

constexpr JP2_DistortionTables MakeDistortionTables() {
    JP2_DistortionTables t{};
    for (int i = 0; i < kJP2_DistortionTableSize; ++i) {
        const double a = i / 64.0;
        const double r = a < 1.0 ? a - 0.5 : a - 1.5;
        t.table[0][i] = RoundHalfUp(8192.0 * (a * a - (a - 1.5) * (a - 1.5)));
        t.table[1][i] = RoundHalfUp(8192.0 * ((a - 1.0) * (a - 1.0) - r * r));
        t.table[2][i] = RoundHalfUp(8192.0 * a * a);
        t.table[3][i] = RoundHalfUp(8192.0 * (a - 1.0) * (a - 1.0));
    }
    return t;
}

constexpr auto kZeroCodingLowOrLH = MakeZeroCodingTable(Orientation::kLowOrLH);
constexpr auto kZeroCodingHL = MakeZeroCodingTable(Orientation::kHL);
constexpr auto kZeroCodingHH = MakeZeroCodingTable(Orientation::kHH);
constexpr auto kSignTable = MakeSignTable();
constexpr JP2_DistortionTables kDistortionTables = MakeDistortionTables();

static_assert(kZeroCodingLowOrLH[0] == 1 && kZeroCodingHL[0] == 1 && kZeroCodingHH[0] == 1);
static_assert(kSignTable[0] == 10 && kSignTable[10] == (14 | kJP2_SignXorBit));
static_assert(kDistortionTables.table[0][64] == 6144 && kDistortionTables.table[1][64] == -2048);
static_assert(kDistortionTables.table[2][64] == 8192 && kDistortionTables.table[3][64] == 0);

}  // namespace

void JP2_Tier1_BuildZeroCodingTables(uint8_t *ll_lh, uint8_t *hl, uint8_t *hh) {
    if (ll_lh) std::memcpy(ll_lh, kZeroCodingLowOrLH.data(), kZeroCodingLowOrLH.size());
    if (hl) std::memcpy(hl, kZeroCodingHL.data(), kZeroCodingHL.size());
    if (hh) std::memcpy(hh, kZeroCodingHH.data(), kZeroCodingHH.size());
}

void JP2_Tier1_BuildSignTable(uint32_t *table) {
    if (table) std::memcpy(table, kSignTable.data(), sizeof(kSignTable));
}

void JP2_Tier1_FillDistortionTables(JP2_DistortionTables *tables) {
    if (tables) *tables = kDistortionTables;
}
