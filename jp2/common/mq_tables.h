// Probability states of the MQ arithmetic coder (ISO/IEC 15444-1 Table C.2) and the initial
// context states of Tier-1 coding (Table D.7), shared by the MQ encoder and decoder.
#pragma once

#include <array>
#include <cstdint>

constexpr int kJP2_MQStateCount = 47;
// Tier-1 contexts: 0 run-length, 1..9 zero coding, 10..14 sign, 15..17 refinement, 18 uniform.
constexpr int kJP2_MQContextCount = 19;

constexpr int kJP2_ContextRunLength = 0;
constexpr int kJP2_ContextSignFirst = 10;
constexpr int kJP2_ContextRefineFirst = 15;  // first refinement, no significant neighbour
constexpr int kJP2_ContextRefineNeighbour = 16;
constexpr int kJP2_ContextRefineLater = 17;
constexpr int kJP2_ContextUniform = 18;

// A row of Table C.2 as printed: Qe, next index after an MPS, after an LPS, and whether an LPS
// exchanges the sense of MPS.
struct JP2_MQTableRow {
    uint16_t qe;
    uint8_t nmps;
    uint8_t nlps;
    uint8_t switch_flag;
};

inline constexpr JP2_MQTableRow kJP2_MQTableC2[kJP2_MQStateCount] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// One probability state: Qe in bits 0..14 and the MPS switch flag in bit 15, then the steps
// from this entry to its next-LPS and next-MPS entries, counted in entries.
struct JP2_MQState {
    uint16_t qe_switch;
    int8_t lps_step;
    int8_t mps_step;
};
static_assert(sizeof(JP2_MQState) == 4);

constexpr uint32_t kJP2_MQSwitchFlag = 0x8000;

inline uint32_t JP2_MQ_Qe(const JP2_MQState *s) {
    return s->qe_switch & 0x7FFFu;
}
inline bool JP2_MQ_Switches(const JP2_MQState *s) {
    return (s->qe_switch & kJP2_MQSwitchFlag) != 0;
}
inline const JP2_MQState *JP2_MQ_NextLps(const JP2_MQState *s) {
    return s + s->lps_step;
}
inline const JP2_MQState *JP2_MQ_NextMps(const JP2_MQState *s) {
    return s + s->mps_step;
}

extern const std::array<JP2_MQState, kJP2_MQStateCount> JP2_MQStates;
// Initial state index of each of the 19 Tier-1 contexts.
extern const std::array<uint32_t, kJP2_MQContextCount> JP2_MQInitialStates;
