// Codestream marker segments (ISO/IEC 15444-1 Annex A) as the decoder reads them: the main
// header once at start, each tile-part header in every packet pass. Every value is checked, in a
// fixed order, before it sizes or indexes anything.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"

constexpr uint32_t kJP2_MarkerSOC = 0xFF4F, kJP2_MarkerSIZ = 0xFF51, kJP2_MarkerCOD = 0xFF52;
constexpr uint32_t kJP2_MarkerCOC = 0xFF53, kJP2_MarkerTLM = 0xFF55, kJP2_MarkerPLM = 0xFF57;
constexpr uint32_t kJP2_MarkerPLT = 0xFF58, kJP2_MarkerQCD = 0xFF5C, kJP2_MarkerQCC = 0xFF5D;
constexpr uint32_t kJP2_MarkerRGN = 0xFF5E, kJP2_MarkerPOC = 0xFF5F, kJP2_MarkerPPM = 0xFF60;
constexpr uint32_t kJP2_MarkerPPT = 0xFF61, kJP2_MarkerCRG = 0xFF63, kJP2_MarkerCOM = 0xFF64;
constexpr uint32_t kJP2_MarkerSOT = 0xFF90, kJP2_MarkerSOP = 0xFF91, kJP2_MarkerEPH = 0xFF92;
constexpr uint32_t kJP2_MarkerSOD = 0xFF93, kJP2_MarkerEOC = 0xFFD9;

// Most tiles a SIZ may declare.
constexpr uint64_t kJP2_MaxTiles = 65535;

// Reads the main header from the SOC at `soc`; *first_sot receives the position of the first
// SOT marker. 0 or a negative code (JP2_ERR_SYNTAX, JP2_ERR_SHORT_STREAM, JP2_ERR_TRUNCATED,
// JP2_ERR_COMPONENT_COUNT, JP2_ERR_ORIGIN, JP2_ERR_BIT_DEPTH, JP2_ERR_LIMIT,
// JP2_ERR_PRECINCT_SIZE, JP2_ERR_ROI_SHIFT, JP2_ERR_NO_MEMORY).
int32_t JP2_Marker_ReadMainHeader(JP2_Decompressor *decoder, uint64_t soc, uint64_t *first_sot);
// Reads the tile-part header at the SOT at `sot` up to its SOD and sets the tile's quantiser
// steps and packet cursors. *part_end receives sot + Psot, or 0 when Psot is 0 (also when the
// header fails after Psot was read); *tile the position of the tile's record in image->tiles,
// made here when the pass has none (JP2_ERR_LIMIT or JP2_ERR_NO_MEMORY when it cannot be, which
// also refuses the pass). The header is checked whole before anything of it is stored. Faults
// that refuse the image rather than the tile-part (see JP2_Decompress_PacketPass) are also left
// in the decoder's pass_refusal.
int32_t JP2_Marker_ReadTilePartHeader(JP2_Decompressor *decoder, uint64_t sot, uint64_t *part_end,
                                      uint32_t *tile);

// The SOT segment at `sot`: *tile its Isot (below the tile count), *psot its Psot (0, or at least
// the 14 bytes of SOT and SOD). 0, JP2_ERR_SHORT_STREAM or JP2_ERR_SYNTAX.
int32_t JP2_Marker_ReadSOT(JP2_Decompressor *decoder, uint64_t sot, uint32_t *tile, uint32_t *psot);
// Moves the image's cursor through the packed headers of PPM over one tile-part's Nppm and
// headers (from the first tile-part's on the first call of a pass); (*at_slot, *at_cursor)
// receive where that Nppm lies. 0, JP2_ERR_SHORT_STREAM.
int32_t JP2_Marker_SkipPPM(JP2_Decompressor *decoder, uint32_t *at_slot, uint64_t *at_cursor);

// The marker-segment readers: (decoder, Lxxx, scope 0 main header / 1 tile-part header,
// position after Lxxx, tile index of a tile-part header).
int32_t JP2_Marker_ReadSIZ(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t);
int32_t JP2_Marker_ReadCOD(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t);
int32_t JP2_Marker_ReadCOC(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t);
int32_t JP2_Marker_ReadQCD(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t);
int32_t JP2_Marker_ReadQCC(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t);
int32_t JP2_Marker_ReadRGN(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t);
int32_t JP2_Marker_ReadPOC(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t);
int32_t JP2_Marker_ReadPPM(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t);
int32_t JP2_Marker_ReadPPT(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t);
int32_t JP2_Marker_ReadCOM(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t);

// Releases what the markers allocated: the defaults, tile records, progression lists, slots.
void JP2_Marker_FreeAll(JP2_Decompressor *decoder);
