// Tier-1 context look-up tables (ISO/IEC 15444-1 Tables D.1 and D.3) and the distortion tables
// that estimate each coded bit's distortion reduction. The builders fill caller memory and
// never fail.
#pragma once

#include <cstdint>

constexpr int kJP2_ZeroCodingTableSize = 256;  // indexed by a state word's neighbour byte
constexpr int kJP2_SignTableSize = 16;         // vertical code + 4 * horizontal code
constexpr int kJP2_DistortionTableSize = 128;
constexpr uint32_t kJP2_SignXorBit = 0x80000000u;

// The three zero-coding tables, in the order LL-and-LH, HL, HH; entries are contexts 1..9.
struct JP2_ZeroCodingTables {
    uint8_t ll_lh[kJP2_ZeroCodingTableSize];
    uint8_t hl[kJP2_ZeroCodingTableSize];
    uint8_t hh[kJP2_ZeroCodingTableSize];
};

// Sign contexts 10..14 in the low bits, the XOR bit in bit 31.
struct JP2_SignContextTable {
    uint32_t entry[kJP2_SignTableSize];
};

// Four tables of distortion reductions in units of 1/8192 of the plane's squared step, in the
// order 1 (float significance/cleanup), 2 (float refinement), 3 (integer significance/cleanup),
// 4 (integer refinement).
struct JP2_DistortionTables {
    int32_t table[4][kJP2_DistortionTableSize];
};

void JP2_Tier1_BuildZeroCodingTables(uint8_t *ll_lh, uint8_t *hl, uint8_t *hh);
void JP2_Tier1_BuildSignTable(uint32_t *table);
// Fills the four distortion tables; JP2_Rate_BuildDistortionTables(compressor) calls it on the
// tables held in the compressor handle.
void JP2_Tier1_FillDistortionTables(JP2_DistortionTables *tables);
