// The codestream's markers and marker segments (ISO/IEC 15444-1 Annex A) as the encoder writes
// them: the main header (SOC, SIZ, QCD, QCC, COD, COC, RGN, COM), one tile-part header per tile
// (SOT, QCD, QCC, COD, COC, RGN, SOD) and EOC. Every value comes from the image record and the
// coding tree; the writer only decides which segments describe the tree and how long they are.
// All writers take an explicit file position and return 0 or the output stream's error.
#pragma once

#include <cstdint>

#include "jp2/common/coding_tree.h"
#include "jp2/common/marker_codes.h"
#include "jp2/encoder/compressor.h"
#include "jp2/encoder/output_stream.h"

// SOT and SOD together: the tile-part header of a tile that needs no other segment.
constexpr uint32_t kJP2_MinTileHeaderLength = 14;

// The fields of one COD or COC segment. For COC, `component` is Ccoc and `scod` is Scoc (the
// precinct flag only); progression, layers and mct are COD-only.
struct JP2_CodingStyleValues {
    uint32_t length;  // Lcod or Lcoc
    uint32_t component;
    uint8_t scod;  // bit 0 precincts, bit 1 SOP, bit 2 EPH
    uint8_t levels;
    uint8_t progression;
    uint16_t layers;
    uint8_t xcb, ycb;   // code-block exponents (written minus 2)
    uint8_t style;      // code-block style byte
    uint8_t transform;  // 1 = 5/3, 0 = 9/7
    uint8_t mct;        // multiple component transform
};

// Code-block style byte of a tile-component: bypass 1, reset 2, terminate every pass 4,
// vertically causal 8, predictable termination 16, segmentation symbols 32.
uint8_t JP2_Marker_StyleByte(const JP2_TileComponent *tc);
// 1 when any resolution 0..L of the tile-component has a precinct exponent other than 15.
uint8_t JP2_Marker_PrecinctFlag(const JP2_TileComponent *tc);

// Writes the main header from *position after flushing the stream's buffer; *position then
// names the first byte after COM. Values come from tile 0, tile-component 0 the reference.
int32_t JP2_Marker_WriteMainHeader(JP2_Compressor *compressor, uint32_t *position);

// One QCD segment: Lqcd, Sqcd and the exponents and mantissas its style needs (the entry count
// follows from Lqcd and the style in Sqcd).
int32_t JP2_Marker_WriteQCD(JP2_Stream *stream, uint32_t lqcd, uint32_t sqcd, uint32_t *written,
                            const int32_t *exponents, const int32_t *mantissas, uint32_t position);
// One QCC segment; Csiz decides whether Cqcc takes one byte or two.
int32_t JP2_Marker_WriteQCC(JP2_Stream *stream, uint32_t lqcc, uint32_t cqcc, uint32_t sqcc,
                            uint32_t *written, const int32_t *exponents, const int32_t *mantissas,
                            uint32_t csiz, uint32_t position);
// One COD segment; the precinct sizes come from the tile-component's resolutions.
int32_t JP2_Marker_WriteCOD(const JP2_TileComponent *tc, JP2_Stream *stream,
                            const JP2_CodingStyleValues *values, uint32_t *written,
                            uint32_t position);
// One COC segment; Csiz decides whether Ccoc takes one byte or two.
int32_t JP2_Marker_WriteCOC(const JP2_TileComponent *tc, JP2_Stream *stream,
                            const JP2_CodingStyleValues *values, uint32_t csiz, uint32_t *written,
                            uint32_t position);

// The length of tile t's tile-part header from SOT to SOD inclusive, exactly as
// JP2_Marker_WriteTileHeader writes it; always 0.
int32_t JP2_Marker_TileHeaderLength(JP2_Compressor *compressor, uint32_t t, uint32_t *length);
// Writes tile t's tile-part header at the position with Psot = header length + the tile's
// packet bytes. JP2_ERR_LIMIT when Psot would not fit 32 bits.
int32_t JP2_Marker_WriteTileHeader(JP2_Compressor *compressor, uint32_t t, uint32_t packet_bytes,
                                   uint32_t position, uint32_t *written);
// Writes EOC at the stream's end; *written = 2.
int32_t JP2_Marker_WriteEOC(JP2_Compressor *compressor, uint32_t *written);
