// Level geometry of the line-based wavelet transforms, shared by the encoder's forward and the
// decoder's inverse transforms: per-level sizes, parities and row countdowns of a tile-component,
// the level descriptors of the 9/7 transforms and the 9/7 lifting constants (ISO/IEC 15444-1
// Annex F).
#pragma once

#include <bit>
#include <cstdint>

// The 9/7 lifting constants as float32: alpha, beta, gamma, delta, K, 1/K, then the magnitudes
// of beta and alpha. Built from their bit patterns so every build uses the same values.
constexpr float kJP2_Lifting97[8] = {
    std::bit_cast<float>(0xBFCB0673u), std::bit_cast<float>(0xBD5901AEu),
    std::bit_cast<float>(0x3F620676u), std::bit_cast<float>(0x3EE31355u),
    std::bit_cast<float>(0x3F9D7658u), std::bit_cast<float>(0x3F5019C3u),
    std::bit_cast<float>(0x3D5901AEu), std::bit_cast<float>(0x3FCB0673u)};
constexpr int kJP2_Lift97Gamma = 2;     // C
constexpr int kJP2_Lift97Delta = 3;     // D
constexpr int kJP2_Lift97K = 4;         // K
constexpr int kJP2_Lift97InvK = 5;      // 1/K, multiplied, never divided
constexpr int kJP2_Lift97BetaAbs = 6;   // B = |beta|
constexpr int kJP2_Lift97AlphaAbs = 7;  // A = |alpha|

// Parity bits of a level's input (JP2_DWT_LevelParity, JP2_LevelDescriptor::flags).
constexpr uint32_t kJP2_FirstColumnEven = 1;
constexpr uint32_t kJP2_LastColumnEven = 2;  // set when the exclusive right edge is odd
constexpr uint32_t kJP2_FirstRowEven = 4;
constexpr uint32_t kJP2_LastRowEven = 8;  // set when the exclusive bottom edge is odd

// One level of a line-based 9/7 transform: entry n describes the input of decomposition step
// n + 1 and carries that step's streaming state.
struct JP2_LevelDescriptor {
    float *line_buffer;      // the level's lifting state; its size is the transform's own
    uint32_t spacing;        // 2^n: columns and rows between the level's samples
    uint32_t column_offset;  // (-x0) mod 2^n: the column of the level's first sample
    uint32_t width;          // samples per row of the level
    uint32_t rows;           // rows of the level
    uint32_t pending;        // rows still to be output, counted from the first strip's boundary
    uint32_t flags;          // kJP2_FirstColumnEven .. kJP2_LastRowEven
    uint32_t columns;        // columns a line-based transform walks
    uint32_t first_column;   // first column it walks
};

// Fills the level tables of a tile-component of W x H samples at (x0, y0) with L levels; each
// table has L + 1 entries. widths and heights: the LL band of each level (entry 0 the
// tile-component); rows_left: rows from the strip grid origin (a multiple of 2^L) to the end of
// each level; parity[l] for l >= 1: the kJP2_* parity bits of the input of level l.
void JP2_DWT_LevelParity(uint32_t W, uint32_t H, uint32_t x0, uint32_t y0, uint32_t L,
                         uint32_t *widths, uint32_t *heights, uint32_t *rows_left,
                         uint32_t *parity);

// The smallest value at least a that is congruent to c modulo b (0 <= c < b).
constexpr uint64_t JP2_DWT_FirstAligned(uint64_t a, uint64_t b, uint64_t c) {
    return a / b * b + c + (c < a % b ? b : 0);
}

// Integers of the per-level work rows of a line-based transform of n samples: two rows per
// level, the widths halved rounding up from level to level (2n + 2 ceil(n/2) + ..., `levels`
// terms); 0 for no levels.
constexpr uint64_t JP2_DWT_LevelBufferSize(uint64_t n, uint32_t levels) {
    uint64_t total = 0;
    for (uint32_t l = 0; l < levels; ++l, n = (n + 1) / 2) total += 2 * n;
    return total;
}

// Fills width, rows, pending, columns and first_column of entries 0 to L and flags of entries 0
// to L - 1 for a tile-component of width x height samples at (x0, y0); 0.
int32_t JP2_DWT_LevelDescriptors(uint32_t width, uint32_t height, uint32_t x0, uint32_t y0,
                                 uint32_t L, JP2_LevelDescriptor *descriptors);
