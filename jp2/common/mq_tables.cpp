// The MQ coder's probability estimation table, packed at compile time from the rows of
// ISO/IEC 15444-1 Table C.2.
#include "jp2/common/mq_tables.h"

#include <array>

namespace {

constexpr std::array<JP2_MQState, kJP2_MQStateCount> Pack() {
    std::array<JP2_MQState, kJP2_MQStateCount> t{};
    for (int i = 0; i < kJP2_MQStateCount; ++i) {
        const JP2_MQTableRow &r = kJP2_MQTableC2[i];
        JP2_MQState &state = t[std::size_t(i)];
        state.qe_switch = static_cast<uint16_t>(r.qe | (r.switch_flag ? kJP2_MQSwitchFlag : 0));
        state.lps_step = static_cast<int8_t>(r.nlps - i);
        state.mps_step = static_cast<int8_t>(r.nmps - i);
    }
    return t;
}

}  // namespace

constexpr std::array<JP2_MQState, kJP2_MQStateCount> JP2_MQStates = Pack();

// Table D.7: run-length context 3, zero-coding context with no significant neighbour 4, uniform
// context 46, every other context 0.
constexpr std::array<uint32_t, kJP2_MQContextCount> JP2_MQInitialStates = {
    3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 46};
