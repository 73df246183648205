// Marker codes of the JPEG 2000 codestream (ISO/IEC 15444-1 Table A.2) and the fixed sizes of the
// in-packet SOP and EPH markers, shared by the encoder's writers and the decoder's readers.
#pragma once

#include <cstdint>

constexpr uint16_t kJP2_MarkerSOC = 0xFF4F;
constexpr uint16_t kJP2_MarkerSIZ = 0xFF51;
constexpr uint16_t kJP2_MarkerCOD = 0xFF52;
constexpr uint16_t kJP2_MarkerCOC = 0xFF53;
constexpr uint16_t kJP2_MarkerQCD = 0xFF5C;
constexpr uint16_t kJP2_MarkerQCC = 0xFF5D;
constexpr uint16_t kJP2_MarkerRGN = 0xFF5E;
constexpr uint16_t kJP2_MarkerCOM = 0xFF64;
constexpr uint16_t kJP2_MarkerSOT = 0xFF90;
constexpr uint16_t kJP2_MarkerSOP = 0xFF91;
constexpr uint16_t kJP2_MarkerEPH = 0xFF92;
constexpr uint16_t kJP2_MarkerSOD = 0xFF93;
constexpr uint16_t kJP2_MarkerEOC = 0xFFD9;

// SOP: the marker, Lsop (always 4) and the 16-bit packet sequence number Nsop.
constexpr uint16_t kJP2_SopLength = 4;
constexpr uint32_t kJP2_SopSegmentBytes = 6;
// EPH: the marker alone.
constexpr uint32_t kJP2_EphBytes = 2;

// True when bytes[0 .. available - 1] hold a whole SOP segment's room and begin with its marker.
constexpr bool JP2_StartsWithSop(const uint8_t *bytes, uint32_t available) {
    return available >= kJP2_SopSegmentBytes && bytes[0] == (kJP2_MarkerSOP >> 8) &&
           bytes[1] == (kJP2_MarkerSOP & 0xFF);
}
// True when bytes[0 .. available - 1] begin with EPH.
constexpr bool JP2_StartsWithEph(const uint8_t *bytes, uint32_t available) {
    return available >= kJP2_EphBytes && bytes[0] == (kJP2_MarkerEPH >> 8) &&
           bytes[1] == (kJP2_MarkerEPH & 0xFF);
}
