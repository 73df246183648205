#include "jp2/encoder/markers.h"

#include "sdk/core/big_endian.h"

namespace {

constexpr uint32_t kNoPartition = 15;  // precinct exponent meaning "no precinct partition"
constexpr uint32_t kMaxLevels = 32;    // the quantisation tables hold 3 * 32 + 1 entries
constexpr uint8_t kComment[8] = {'Q', 'I', 'R', 'O', '_', '1', '1', '5'};

// One marker segment gathered in memory before it leaves in a single write. The largest
// segment built here (a QCC of style 2 with 32 levels and a two-byte index) takes 201 bytes.
struct SegmentBytes {
    uint8_t bytes[256];
    uint32_t count = 0;
    void U8(uint32_t v) { bytes[count++] = uint8_t(v); }
    void U16(uint32_t v) {
        JPM_BE_Put16(bytes + count, uint16_t(v));
        count += 2;
    }
    void U32(uint32_t v) {
        JPM_BE_Put32(bytes + count, v);
        count += 4;
    }
    int32_t Write(JP2_Stream *stream, uint32_t position) const {
        return JP2_Stream_Write(stream, bytes, position, count);
    }
    // Writes the segment and reports its length through *written (when given) on success.
    int32_t Write(JP2_Stream *stream, uint32_t position, uint32_t *written) const {
        const int32_t rc = Write(stream, position);
        if (rc == 0 && written) *written = count;
        return rc;
    }
};

uint32_t IndexBytes(uint32_t csiz) {
    return csiz > 256 ? 2 : 1;
}

// Lqcd of a tile-component: style 0 one byte per band, style 1 one 16-bit value, style 2 one
// 16-bit value per band.
uint32_t QuantLength(const JP2_TileComponent &tc) {
    switch (tc.quant_style) {
        case 0:
            return 3 * uint32_t(tc.levels) + 4;
        case 1:
            return 5;
        default:
            return 6 * uint32_t(tc.levels) + 5;
    }
}

// Lcod: 12, plus L + 1 precinct bytes with the precinct flag.
uint32_t CodLength(const JP2_TileComponent &tc) {
    return JP2_Marker_PrecinctFlag(&tc) ? 13 + uint32_t(tc.levels) : 12;
}

uint32_t CocLength(const JP2_TileComponent &tc, uint32_t csiz) {
    return 8 + IndexBytes(csiz) + (JP2_Marker_PrecinctFlag(&tc) ? uint32_t(tc.levels) + 1 : 0);
}

uint32_t RgnLength(uint32_t csiz) {
    return 4 + IndexBytes(csiz);
}

// Two tile-components are signalled by the same QCD or QCC when style, guard bits, levels and
// the values their style carries agree.
bool SameQuantisation(const JP2_TileComponent &a, const JP2_TileComponent &b) {
    if (a.quant_style != b.quant_style || a.guard_bits != b.guard_bits || a.levels != b.levels) {
        return false;
    }
    const uint32_t bands = 3 * uint32_t(a.levels) + 1;
    if (a.quant_style == 1) {
        return a.quant_exponent[0] == b.quant_exponent[0] &&
               a.quant_mantissa[0] == b.quant_mantissa[0];
    }
    for (uint32_t i = 0; i < bands && i < uint32_t(kJP2_QuantEntries); ++i) {
        if (a.quant_exponent[i] != b.quant_exponent[i]) return false;
        if (a.quant_style == 2 && a.quant_mantissa[i] != b.quant_mantissa[i]) return false;
    }
    return true;
}

// Two tile-components are signalled by the same COD or COC when code-block size, levels,
// filter, style and every precinct size agree.
bool SameCodingStyle(const JP2_TileComponent &a, const JP2_TileComponent &b) {
    if (a.xcb != b.xcb || a.ycb != b.ycb || a.levels != b.levels || a.reversible != b.reversible ||
        JP2_Marker_StyleByte(&a) != JP2_Marker_StyleByte(&b)) {
        return false;
    }
    for (uint32_t r = 0; r <= a.levels; ++r) {
        if (a.resolutions[r].PPx != b.resolutions[r].PPx ||
            a.resolutions[r].PPy != b.resolutions[r].PPy) {
            return false;
        }
    }
    return true;
}

// The tile-wise fields of COD.
bool SameTileStyle(const JP2_Tile &a, const JP2_Tile &b) {
    return a.progression == b.progression && a.use_mct == b.use_mct && a.use_sop == b.use_sop &&
           a.use_eph == b.use_eph;
}

JP2_CodingStyleValues CodValues(const JP2_Tile &tile, const JP2_TileComponent &tc) {
    JP2_CodingStyleValues v{};
    v.length = CodLength(tc);
    v.scod =
        uint8_t(JP2_Marker_PrecinctFlag(&tc) | (tile.use_sop ? 2 : 0) | (tile.use_eph ? 4 : 0));
    v.levels = tc.levels;
    v.progression = tile.progression;
    v.layers = tile.layers;
    v.xcb = tc.xcb;
    v.ycb = tc.ycb;
    v.style = JP2_Marker_StyleByte(&tc);
    v.transform = tc.reversible ? 1 : 0;
    v.mct = tile.use_mct ? 1 : 0;
    return v;
}

JP2_CodingStyleValues CocValues(const JP2_TileComponent &tc, uint32_t c, uint32_t csiz) {
    JP2_CodingStyleValues v{};
    v.length = CocLength(tc, csiz);
    v.component = c;
    v.scod = JP2_Marker_PrecinctFlag(&tc);
    v.levels = tc.levels;
    v.xcb = tc.xcb;
    v.ycb = tc.ycb;
    v.style = JP2_Marker_StyleByte(&tc);
    v.transform = tc.reversible ? 1 : 0;
    return v;
}

// Writes the segments a header walk asks for, one after the other from `position`.
struct SegmentWriter {
    JP2_Stream *stream;
    uint32_t csiz;
    uint32_t position;

    int32_t Advance(int32_t rc, uint32_t written) {
        if (rc == 0) position += written;
        return rc;
    }
    int32_t Qcd(const JP2_TileComponent &tc) {
        uint32_t written = 0;
        int32_t rc =
            JP2_Marker_WriteQCD(stream, QuantLength(tc), tc.guard_bits * 32u + tc.quant_style,
                                &written, tc.quant_exponent, tc.quant_mantissa, position);
        return Advance(rc, written);
    }
    int32_t Qcc(uint32_t c, const JP2_TileComponent &tc) {
        uint32_t written = 0;
        int32_t rc = JP2_Marker_WriteQCC(stream, QuantLength(tc) + IndexBytes(csiz), c,
                                         tc.guard_bits * 32u + tc.quant_style, &written,
                                         tc.quant_exponent, tc.quant_mantissa, csiz, position);
        return Advance(rc, written);
    }
    int32_t Cod(const JP2_Tile &tile, const JP2_TileComponent &tc) {
        const JP2_CodingStyleValues v = CodValues(tile, tc);
        uint32_t written = 0;
        const int32_t rc = JP2_Marker_WriteCOD(&tc, stream, &v, &written, position);
        return Advance(rc, written);
    }
    int32_t Coc(uint32_t c, const JP2_TileComponent &tc) {
        const JP2_CodingStyleValues v = CocValues(tc, c, csiz);
        uint32_t written = 0;
        const int32_t rc = JP2_Marker_WriteCOC(&tc, stream, &v, csiz, &written, position);
        return Advance(rc, written);
    }
    // Implicit ROI (Srgn 0, the maximum-shift method) with the tile-component's shift.
    int32_t Rgn(uint32_t c, const JP2_TileComponent &tc) {
        SegmentBytes s;
        s.U16(kJP2_MarkerRGN);
        s.U16(RgnLength(csiz));
        if (IndexBytes(csiz) == 2) {
            s.U16(c);
        } else {
            s.U8(c);
        }
        s.U8(0);
        s.U8(tc.roi_shift);
        const int32_t rc = s.Write(stream, position);
        return Advance(rc, s.count);
    }
};

// Adds up the bytes of the segments a header walk asks for, exactly as SegmentWriter writes them.
struct SegmentCounter {
    uint32_t csiz;
    uint32_t total;

    int32_t Qcd(const JP2_TileComponent &tc) {
        total += 2 + QuantLength(tc);
        return 0;
    }
    int32_t Qcc(uint32_t, const JP2_TileComponent &tc) {
        total += 2 + QuantLength(tc) + IndexBytes(csiz);
        return 0;
    }
    int32_t Cod(const JP2_Tile &, const JP2_TileComponent &tc) {
        total += 2 + CodLength(tc);
        return 0;
    }
    int32_t Coc(uint32_t, const JP2_TileComponent &tc) {
        total += 2 + CocLength(tc, csiz);
        return 0;
    }
    int32_t Rgn(uint32_t, const JP2_TileComponent &) {
        total += 2 + RgnLength(csiz);
        return 0;
    }
};

// The main header's segments after SIZ: QCD and COD from tile 0's component 0, QCC and COC for
// every component that differs from it, RGN for every component with an ROI shift.
template <typename Sink>
int32_t VisitMainSegments(const JP2_Image &image, Sink &sink) {
    const JP2_Tile &tile = image.tiles[0];
    const JP2_TileComponent *tc = tile.components;
    int32_t rc = sink.Qcd(tc[0]);
    for (uint32_t c = 1; rc == 0 && c < image.Csiz; ++c) {
        if (!SameQuantisation(tc[c], tc[0])) rc = sink.Qcc(c, tc[c]);
    }
    if (rc == 0) rc = sink.Cod(tile, tc[0]);
    for (uint32_t c = 1; rc == 0 && c < image.Csiz; ++c) {
        if (!SameCodingStyle(tc[c], tc[0])) rc = sink.Coc(c, tc[c]);
    }
    for (uint32_t c = 0; rc == 0 && c < image.Csiz; ++c) {
        if (tc[c].roi_shift != 0) rc = sink.Rgn(c, tc[c]);
    }
    return rc;
}

// The segments of tile t's tile-part header between SOT and SOD. What the main header set for
// component c is tile 0's component c; a tile-part QCD or COD replaces it for every component
// (ISO/IEC 15444-1 A.6: tile-part COD overrides main COC), and a QCC or COC follows for each
// component that still differs. A component whose ROI shift differs from tile 0's gets its own
// RGN, so that every tile decodes with its own shift.
template <typename Sink>
int32_t VisitTileSegments(const JP2_Image &image, uint32_t t, Sink &sink) {
    const JP2_Tile &tile0 = image.tiles[0];
    const JP2_Tile &tile = image.tiles[t];
    const JP2_TileComponent *tc0 = tile0.components;
    const JP2_TileComponent *tc = tile.components;
    int32_t rc = 0;
    const bool qcd = !SameQuantisation(tc[0], tc0[0]);
    if (qcd) rc = sink.Qcd(tc[0]);
    for (uint32_t c = 1; rc == 0 && c < image.Csiz; ++c) {
        if (!SameQuantisation(tc[c], qcd ? tc[0] : tc0[c])) rc = sink.Qcc(c, tc[c]);
    }
    const bool cod = !SameTileStyle(tile, tile0) || !SameCodingStyle(tc[0], tc0[0]);
    if (rc == 0 && cod) rc = sink.Cod(tile, tc[0]);
    for (uint32_t c = 1; rc == 0 && c < image.Csiz; ++c) {
        if (!SameCodingStyle(tc[c], cod ? tc[0] : tc0[c])) rc = sink.Coc(c, tc[c]);
    }
    for (uint32_t c = 0; rc == 0 && c < image.Csiz; ++c) {
        if (tc[c].roi_shift != tc0[c].roi_shift) rc = sink.Rgn(c, tc[c]);
    }
    return rc;
}

// SPqcd or SPqcc: `count` values of the style in sqcd.
void AppendQuantValues(SegmentBytes &s, uint32_t sqcd, uint32_t count, const int32_t *exponents,
                       const int32_t *mantissas) {
    const uint32_t style = sqcd & 0x1F;
    for (uint32_t i = 0; i < count; ++i) {
        if (style == 0) {
            s.U8(uint32_t(exponents[i]) << 3);
        } else {
            s.U16(uint32_t(exponents[i]) * 2048 + uint32_t(mantissas[i]));
        }
    }
}

// Quantisation values carried by a QCD or QCC whose body after Sqcd has `body` bytes; 0 when
// the body does not match the style or exceeds the tables.
uint32_t QuantValueCount(uint32_t sqcd, uint32_t body) {
    const uint32_t style = sqcd & 0x1F;
    const uint32_t count = style == 0 ? body : (style == 1 ? 1 : body / 2);
    if (count == 0 || count > uint32_t(kJP2_QuantEntries)) return 0;
    if (style != 0 && (style == 1 ? body != 2 : body % 2 != 0)) return 0;
    return count;
}

// PPy * 16 + PPx of resolutions 0 (the LL resolution) to L.
void AppendPrecincts(SegmentBytes &s, const JP2_TileComponent &tc, uint32_t levels) {
    for (uint32_t r = 0; r <= levels; ++r) {
        s.U8(tc.resolutions[r].PPy * 16 + tc.resolutions[r].PPx);
    }
}

int32_t WriteSiz(const JP2_Image &image, JP2_Stream *stream, uint32_t *position) {
    SegmentBytes s;
    s.U16(kJP2_MarkerSOC);
    s.U16(kJP2_MarkerSIZ);
    s.U16(38 + 3 * uint32_t(image.Csiz));
    s.U16(image.Rsiz);
    s.U32(image.Xsiz);
    s.U32(image.Ysiz);
    s.U32(image.XOsiz);
    s.U32(image.YOsiz);
    s.U32(image.XTsiz);
    s.U32(image.YTsiz);
    s.U32(image.XTOsiz);
    s.U32(image.YTOsiz);
    s.U16(image.Csiz);
    // The components follow in runs that fit the segment buffer.
    for (uint32_t c = 0; c < image.Csiz; ++c) {
        if (s.count + 3 > sizeof(s.bytes)) {
            int32_t rc = s.Write(stream, *position);
            if (rc != 0) return rc;
            *position += s.count;
            s.count = 0;
        }
        const int32_t depth = image.depth[c];
        s.U8(depth < 0 ? uint32_t(-depth - 1) | 0x80 : uint32_t(depth - 1));
        s.U8(image.XRsiz[c]);
        s.U8(image.YRsiz[c]);
    }
    int32_t rc = s.Write(stream, *position);
    if (rc == 0) *position += s.count;
    return rc;
}

int32_t WriteCom(JP2_Stream *stream, uint32_t *position) {
    SegmentBytes s;
    s.U16(kJP2_MarkerCOM);
    s.U16(12);
    s.U16(1);  // Latin text
    for (uint8_t b : kComment) s.U8(b);
    int32_t rc = s.Write(stream, *position);
    if (rc == 0) *position += s.count;
    return rc;
}

bool HasTree(const JP2_Compressor *compressor) {
    return compressor && compressor->image && compressor->stream && compressor->image->tiles;
}

}  // namespace

uint8_t JP2_Marker_StyleByte(const JP2_TileComponent *tc) {
    return uint8_t((tc->style_bypass ? 1 : 0) | (tc->style_reset ? 2 : 0) |
                   (tc->style_terminate_all ? 4 : 0) | (tc->style_vertical_causal ? 8 : 0) |
                   (tc->style_predictable ? 16 : 0) | (tc->style_segmentation_symbols ? 32 : 0));
}

uint8_t JP2_Marker_PrecinctFlag(const JP2_TileComponent *tc) {
    for (uint32_t r = 0; r <= tc->levels; ++r) {
        if (tc->resolutions[r].PPx != kNoPartition || tc->resolutions[r].PPy != kNoPartition) {
            return 1;
        }
    }
    return 0;
}

int32_t JP2_Marker_WriteQCD(JP2_Stream *stream, uint32_t lqcd, uint32_t sqcd, uint32_t *written,
                            const int32_t *exponents, const int32_t *mantissas, uint32_t position) {
    const uint32_t count = lqcd >= 3 ? QuantValueCount(sqcd, lqcd - 3) : 0;
    if (count == 0) return JP2_ERR_INTERNAL;
    SegmentBytes s;
    s.U16(kJP2_MarkerQCD);
    s.U16(lqcd);
    s.U8(sqcd);
    AppendQuantValues(s, sqcd, count, exponents, mantissas);
    return s.Write(stream, position, written);
}

int32_t JP2_Marker_WriteQCC(JP2_Stream *stream, uint32_t lqcc, uint32_t cqcc, uint32_t sqcc,
                            uint32_t *written, const int32_t *exponents, const int32_t *mantissas,
                            uint32_t csiz, uint32_t position) {
    const uint32_t index = IndexBytes(csiz);
    const uint32_t count = lqcc >= 3 + index ? QuantValueCount(sqcc, lqcc - 3 - index) : 0;
    if (count == 0) return JP2_ERR_INTERNAL;
    SegmentBytes s;
    s.U16(kJP2_MarkerQCC);
    s.U16(lqcc);
    if (index == 2) {
        s.U16(cqcc);
    } else {
        s.U8(cqcc);
    }
    s.U8(sqcc);
    AppendQuantValues(s, sqcc, count, exponents, mantissas);
    return s.Write(stream, position, written);
}

// SPcod / SPcoc, the part COD and COC share (ISO/IEC 15444-1 A.6.1, A.6.2): levels,
// code-block size and style, transform, then the precinct sizes when Scod/Scoc asks for them.
static void AppendCodingStyleParameters(SegmentBytes &s, const JP2_TileComponent &tc,
                                        const JP2_CodingStyleValues &v) {
    s.U8(v.levels);
    s.U8(v.xcb - 2u);
    s.U8(v.ycb - 2u);
    s.U8(v.style);
    s.U8(v.transform);
    if (v.scod & 1) AppendPrecincts(s, tc, v.levels);
}

int32_t JP2_Marker_WriteCOD(const JP2_TileComponent *tc, JP2_Stream *stream,
                            const JP2_CodingStyleValues *v, uint32_t *written, uint32_t position) {
    if (v->levels > kMaxLevels) return JP2_ERR_INTERNAL;
    SegmentBytes s;
    s.U16(kJP2_MarkerCOD);
    s.U16(v->length);
    s.U8(v->scod);
    s.U8(v->progression);
    s.U16(v->layers);
    s.U8(v->mct);
    AppendCodingStyleParameters(s, *tc, *v);
    return s.Write(stream, position, written);
}

int32_t JP2_Marker_WriteCOC(const JP2_TileComponent *tc, JP2_Stream *stream,
                            const JP2_CodingStyleValues *v, uint32_t csiz, uint32_t *written,
                            uint32_t position) {
    if (v->levels > kMaxLevels) return JP2_ERR_INTERNAL;
    SegmentBytes s;
    s.U16(kJP2_MarkerCOC);
    s.U16(v->length);
    if (IndexBytes(csiz) == 2) {
        s.U16(v->component);
    } else {
        s.U8(v->component);
    }
    s.U8(v->scod & 1);
    AppendCodingStyleParameters(s, *tc, *v);
    return s.Write(stream, position, written);
}

int32_t JP2_Marker_WriteMainHeader(JP2_Compressor *compressor, uint32_t *position) {
    if (!HasTree(compressor) || !position) return JP2_ERR_INTERNAL;
    JP2_Stream *stream = compressor->stream;
    const JP2_Image &image = *compressor->image;
    int32_t rc = JP2_Stream_Flush(stream);
    if (rc != 0) return rc;
    uint32_t at = *position;
    rc = WriteSiz(image, stream, &at);
    if (rc != 0) return rc;
    SegmentWriter writer{stream, image.Csiz, at};
    rc = VisitMainSegments(image, writer);
    if (rc != 0) return rc;
    at = writer.position;
    rc = WriteCom(stream, &at);
    if (rc == 0) *position = at;
    return rc;
}

int32_t JP2_Marker_TileHeaderLength(JP2_Compressor *compressor, uint32_t t, uint32_t *length) {
    if (!length) return 0;
    *length = kJP2_MinTileHeaderLength;
    if (!HasTree(compressor) || t >= compressor->image->tile_count) return 0;
    SegmentCounter counter{compressor->image->Csiz, kJP2_MinTileHeaderLength};
    VisitTileSegments(*compressor->image, t, counter);
    *length = counter.total;
    return 0;
}

int32_t JP2_Marker_WriteTileHeader(JP2_Compressor *compressor, uint32_t t, uint32_t packet_bytes,
                                   uint32_t position, uint32_t *written) {
    if (!HasTree(compressor) || t >= compressor->image->tile_count) return JP2_ERR_INTERNAL;
    uint32_t length = 0;
    JP2_Marker_TileHeaderLength(compressor, t, &length);
    const uint64_t psot = uint64_t(length) + packet_bytes;
    if (psot > UINT32_MAX) return JP2_ERR_LIMIT;
    JP2_Stream *stream = compressor->stream;
    SegmentBytes sot;
    sot.U16(kJP2_MarkerSOT);
    sot.U16(10);
    sot.U16(t);
    sot.U32(uint32_t(psot));
    sot.U8(0);  // TPsot: the only tile-part
    sot.U8(1);  // TNsot
    int32_t rc = sot.Write(stream, position);
    if (rc != 0) return rc;
    SegmentWriter writer{stream, compressor->image->Csiz, position + sot.count};
    rc = VisitTileSegments(*compressor->image, t, writer);
    if (rc != 0) return rc;
    rc = JP2_Stream_WriteU16(stream, kJP2_MarkerSOD, writer.position);
    if (rc == 0 && written) *written = writer.position + 2 - position;
    return rc;
}

int32_t JP2_Marker_WriteEOC(JP2_Compressor *compressor, uint32_t *written) {
    if (!compressor || !compressor->stream) return JP2_ERR_INTERNAL;
    int32_t rc =
        JP2_Stream_WriteU16(compressor->stream, kJP2_MarkerEOC, compressor->stream->end_position);
    if (rc == 0 && written) *written = 2;
    return rc;
}
