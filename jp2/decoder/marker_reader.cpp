#include "jp2/decoder/marker_reader.h"

#include <algorithm>

#include "jp2/common/position_walk.h"
#include "jp2/common/t1_tables.h"
#include "jp2/decoder/box_reader.h"
#include "jp2/decoder/component_tree.h"
#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/quant_setup_decoder.h"
#include "jp2/decoder/tile_records.h"
#include "sdk/core/int_math.h"

namespace {

constexpr uint32_t kScopeMain = 0, kScopeTile = 1;
// Precedences of the segments that set coding style and quantisation.
constexpr int32_t kMainDefault = 1, kMainComponent = 2, kTileDefault = 3, kTileComponent = 4;
constexpr uint32_t kMaxDepth = 32;
constexpr uint32_t kMaxCodeBlockExponent = 10, kMaxCodeBlockArea = 12;
constexpr uint32_t kMaxRoiShift = 31;
constexpr uint32_t kDefaultPrecinct = 0xFF;  // PPx = PPy = 15
constexpr uint32_t kMaxQccLength = 199;
constexpr uint32_t kSotLength = 12;  // SOT marker segment
// Code-block style bits that Part 1 defines; the others (bit 6 selects the HT block coder of a
// later part) change how every code-block is coded, so a stream that sets one is refused.
constexpr uint32_t kPart1StyleBits = 0x3F;

// ---- Small readers ----------------------------------------------------------------------------

// Bytes of a marker segment body: a missing one is JP2_ERR_TRUNCATED.
int32_t Byte(JP2_Decompressor *d, uint64_t p, uint32_t *v) {
    return JP2_InputCache_ReadU8(d->input, v, p) == 0 ? 0 : JP2_ERR_TRUNCATED;
}
int32_t U16(JP2_Decompressor *d, uint64_t p, uint32_t *v) {
    return JP2_InputCache_ReadU16(d->input, v, p);
}
int32_t U32(JP2_Decompressor *d, uint64_t p, uint32_t *v) {
    return JP2_InputCache_ReadU32(d->input, v, p);
}

// A fault that ends the packet pass, not only its tile-part: kept for the pass and returned.
int32_t Refuse(JP2_Decompressor *d, int32_t code) {
    d->pass_refusal = code;
    return code;
}

// Whether a segment of tile t's tile-part header follows a tile-part of the tile that this pass
// has read already. COD, COC, QCD, QCC and RGN belong in the first tile-part (ISO/IEC 15444-1
// A.6); later ones are accepted only where they restate what the tile uses, since the packets
// read so far were parsed with it.
bool LaterPart(const JP2_Decompressor *d, uint32_t scope, uint32_t t) {
    return scope == kScopeTile && d->image->tiles[t].parts_read > 0;
}

// The record a segment of this scope sets: the defaults every tile starts from for the main
// header, tile record t for a tile-part header.
JP2_Tile *TargetOf(JP2_Decompressor *d, uint32_t scope, uint32_t t) {
    return scope == kScopeMain ? d->defaults : &d->image->tiles[t];
}

// ---- SIZ --------------------------------------------------------------------------------------

struct Siz {
    uint32_t rsiz, xsiz, ysiz, xosiz, yosiz, xtsiz, ytsiz, xtosiz, ytosiz, csiz;
};

int32_t ReadSizFields(JP2_Decompressor *d, uint64_t p, Siz *s) {
    uint32_t *fields[] = {&s->xsiz,  &s->ysiz,  &s->xosiz,  &s->yosiz,
                          &s->xtsiz, &s->ytsiz, &s->xtosiz, &s->ytosiz};
    int32_t rc = U16(d, p, &s->rsiz);
    for (uint32_t i = 0; i < 8 && rc == 0; ++i) rc = U32(d, p + 2 + 4 * i, fields[i]);
    if (rc == 0) rc = U16(d, p + 34, &s->csiz);
    return rc;
}

// The geometry rules every later division relies on.
int32_t CheckGeometry(const Siz &s) {
    if (s.xsiz <= s.xosiz || s.ysiz <= s.yosiz || s.xtsiz == 0 || s.ytsiz == 0)
        return JP2_ERR_SYNTAX;
    if (s.xtosiz > s.xosiz || s.ytosiz > s.yosiz ||
        uint64_t(s.xosiz) >= uint64_t(s.xtosiz) + s.xtsiz ||
        uint64_t(s.yosiz) >= uint64_t(s.ytosiz) + s.ytsiz)
        return JP2_ERR_ORIGIN;
    const uint64_t across = JPM_Ceil_Div(uint64_t(s.xsiz) - s.xtosiz, s.xtsiz);
    const uint64_t down = JPM_Ceil_Div(uint64_t(s.ysiz) - s.ytosiz, s.ytsiz);
    if (across * down > kJP2_MaxTiles) return JP2_ERR_SYNTAX;
    return 0;
}

// Tile columns (or rows) whose tile-components hold samples at sub-sampling factor `factor`,
// over tile edges e(0) < e(1) < ... < e(n) given by `edge`.
template <typename Edge>
uint64_t FilledSpans(uint32_t n, uint32_t factor, Edge edge) {
    uint64_t filled = 0;
    for (uint32_t i = 0; i < n; ++i)
        filled += JPM_Ceil_Div(edge(i + 1), factor) > JPM_Ceil_Div(edge(i), factor) ? 1 : 0;
    return filled;
}

// A complete codestream spends at least one byte on every tile-component that holds samples (a
// packet header of its finest resolution), so SIZ may not declare more of them than the
// codestream has bytes. Streams cut that short hold next to nothing of their image, and taking
// them would mean work and records for tiles on the word of SIZ alone.
int32_t CheckCapacity(JP2_Decompressor *d) {
    const JP2_Image *image = d->image;
    uint64_t length = 0;
    const int32_t rc = JP2_InputCache_Length(d->input, &length);
    if (rc != 0) return rc;
    const uint64_t bytes = length > d->codestream_start ? length - d->codestream_start : 0;
    if (uint64_t(image->tile_count) * image->Csiz <= bytes) return 0;
    const uint64_t w = image->XTsiz, h = image->YTsiz;
    auto column = [&](uint32_t p) {
        return p == 0 ? uint64_t(image->XOsiz)
                      : std::min<uint64_t>(image->XTOsiz + p * w, image->Xsiz);
    };
    auto row = [&](uint32_t q) {
        return q == 0 ? uint64_t(image->YOsiz)
                      : std::min<uint64_t>(image->YTOsiz + q * h, image->Ysiz);
    };
    // Counted once per sub-sampling factor (there are at most 255); entries hold count + 1.
    uint64_t columns[256] = {}, rows[256] = {};
    uint64_t filled = 0;
    for (uint32_t c = 0; c < image->Csiz && filled <= bytes; ++c) {
        const uint32_t dx = image->XRsiz[c], dy = image->YRsiz[c];
        if (!columns[dx]) columns[dx] = 1 + FilledSpans(image->tiles_across, dx, column);
        if (!rows[dy]) rows[dy] = 1 + FilledSpans(image->tiles_down, dy, row);
        filled += (columns[dx] - 1) * (rows[dy] - 1);
    }
    return filled <= bytes ? 0 : JP2_ERR_LIMIT;
}

// Size and origin of each component on its own grid. The tiles of a row share their edges, so
// their tile-component widths add up to ceil(Xsiz / XRsiz) - ceil(XOsiz / XRsiz), and likewise
// down a column.
void SetUpComponents(JP2_Decompressor *d) {
    const JP2_Image *image = d->image;
    JP2_DecoderParams *pr = d->params;
    for (uint32_t c = 0; c < image->Csiz; ++c) {
        const uint64_t dx = image->XRsiz[c], dy = image->YRsiz[c];
        pr->component_x0[c] = uint32_t(JPM_Ceil_Div(image->XOsiz, dx));
        pr->component_y0[c] = uint32_t(JPM_Ceil_Div(image->YOsiz, dy));
        pr->component_width[c] = uint32_t(JPM_Ceil_Div(image->Xsiz, dx)) - pr->component_x0[c];
        pr->component_height[c] = uint32_t(JPM_Ceil_Div(image->Ysiz, dy)) - pr->component_y0[c];
        pr->output_width[c] = pr->component_width[c];
        pr->output_height[c] = pr->component_height[c];
    }
}

// ---- COD / COC ----------------------------------------------------------------------------------

// The coding values of one tile-component as a COD or COC carries them.
struct ComponentStyle {
    uint32_t levels, xcb, ycb, style, transform;
    bool precincts;
    uint8_t exponents[kJP2_MaxCodestreamLevels + 1];
};

// SPcod/SPcoc at p; `length` left for them after the fields before. Checks the values the
// records cannot hold.
int32_t ReadComponentStyle(JP2_Decompressor *d, uint64_t p, uint32_t left, bool precincts,
                           ComponentStyle *s) {
    int32_t rc = Byte(d, p, &s->levels);
    if (rc == 0) rc = Byte(d, p + 1, &s->xcb);
    if (rc == 0) rc = Byte(d, p + 2, &s->ycb);
    if (rc == 0) rc = Byte(d, p + 3, &s->style);
    if (rc == 0) rc = Byte(d, p + 4, &s->transform);
    if (rc != 0) return rc;
    s->precincts = precincts;
    if (left != 5 + (precincts ? s->levels + 1 : 0)) return JP2_ERR_SYNTAX;
    if ((s->style & ~kPart1StyleBits) != 0) return Refuse(d, JP2_ERR_SYNTAX);
    if (s->levels > kJP2_MaxCodestreamLevels || s->transform > 1) return JP2_ERR_SYNTAX;
    s->xcb += 2;
    s->ycb += 2;
    if (s->xcb > kMaxCodeBlockExponent || s->ycb > kMaxCodeBlockExponent ||
        s->xcb + s->ycb > kMaxCodeBlockArea)
        return JP2_ERR_SYNTAX;
    for (uint32_t r = 0; r <= s->levels; ++r) {
        uint32_t e = kDefaultPrecinct;
        if (precincts && (rc = Byte(d, p + 5 + r, &e)) != 0) return rc;
        if (r > 0 && ((e & 0x0F) == 0 || (e >> 4) == 0)) return JP2_ERR_PRECINCT_SIZE;
        s->exponents[r] = uint8_t(e);
    }
    return 0;
}

void StoreComponentStyle(JP2_TileComponent *tc, const ComponentStyle &s, int32_t precedence) {
    tc->levels = uint8_t(s.levels);
    tc->xcb = uint8_t(s.xcb);
    tc->ycb = uint8_t(s.ycb);
    tc->reversible = uint8_t(s.transform);
    tc->style_bypass = s.style & 1;
    tc->style_reset = (s.style >> 1) & 1;
    tc->style_terminate_all = (s.style >> 2) & 1;
    tc->style_vertical_causal = (s.style >> 3) & 1;
    tc->style_predictable = (s.style >> 4) & 1;
    tc->style_segmentation_symbols = (s.style >> 5) & 1;
    for (uint32_t r = 0; r <= s.levels; ++r) tc->precinct_exponents[r] = s.exponents[r];
    tc->cod_precedence = precedence;
}

// Whether storing s in tc would change it.
bool StyleChanges(const JP2_TileComponent &tc, const ComponentStyle &s) {
    JP2_TileComponent stored = tc;
    StoreComponentStyle(&stored, s, tc.cod_precedence);
    bool same = stored.levels == tc.levels && stored.xcb == tc.xcb && stored.ycb == tc.ycb &&
                stored.reversible == tc.reversible && stored.style_bypass == tc.style_bypass &&
                stored.style_reset == tc.style_reset &&
                stored.style_terminate_all == tc.style_terminate_all &&
                stored.style_vertical_causal == tc.style_vertical_causal &&
                stored.style_predictable == tc.style_predictable &&
                stored.style_segmentation_symbols == tc.style_segmentation_symbols;
    for (uint32_t r = 0; r <= s.levels && same; ++r)
        same = stored.precinct_exponents[r] == tc.precinct_exponents[r];
    return !same;
}

// A later tile-part's COD or COC for the components [c0, c1) of tile t: 0 when it changes no
// component it reaches, else the pass is refused.
int32_t CheckStyleRestated(JP2_Decompressor *d, uint32_t t, uint32_t c0, uint32_t c1,
                           const ComponentStyle &s, int32_t precedence) {
    const JP2_Tile *tile = &d->image->tiles[t];
    for (uint32_t c = c0; c < c1; ++c) {
        const JP2_TileComponent &tc = tile->components[c];
        if (precedence >= tc.cod_precedence && StyleChanges(tc, s))
            return Refuse(d, JP2_ERR_SYNTAX);
    }
    return 0;
}

// Applies a component style to the components [c0, c1) of a record that the precedence
// reaches. Their trees, and any tree laid out for another layer count, are dropped: the SOD
// lays them out anew.
void ApplyComponentStyle(JP2_Decompressor *d, JP2_Tile *tile, uint32_t c0, uint32_t c1,
                         const ComponentStyle &s, int32_t precedence) {
    for (uint32_t c = 0; c < d->image->Csiz; ++c) {
        JP2_TileComponent *tc = &tile->components[c];
        const bool reached = c >= c0 && c < c1 && precedence >= tc->cod_precedence;
        if (reached) StoreComponentStyle(tc, s, precedence);
        if (reached || tc->tree_layers != tile->layers) JP2_Decompress_FreeComponentTree(d, tc);
    }
}

// ---- QCD / QCC ----------------------------------------------------------------------------------

struct Quant {
    uint32_t style, guard, entries;
    int32_t exponent[kJP2_QuantEntries], mantissa[kJP2_QuantEntries];
};

// Sqcx and the step entries in `left` bytes at p.
int32_t ReadQuant(JP2_Decompressor *d, uint64_t p, uint32_t left, Quant *q) {
    uint32_t sq = 0;
    int32_t rc = Byte(d, p, &sq);
    if (rc != 0) return rc;
    q->style = sq & 0x1F;
    q->guard = sq >> 5;
    const uint32_t body = left - 1;
    if (q->style == 0) {
        if (body == 0 || (body - 1) % 3 != 0) return JP2_ERR_SYNTAX;
        q->entries = body;
    } else if (q->style == 1) {
        if (body != 2) return JP2_ERR_SYNTAX;
        q->entries = 1;
    } else if (q->style == 2) {
        if (body < 2 || (body - 2) % 6 != 0) return JP2_ERR_SYNTAX;
        q->entries = body / 2;
    } else {
        return JP2_ERR_SYNTAX;
    }
    if (q->entries > kJP2_QuantEntries) return JP2_ERR_SYNTAX;
    for (uint32_t i = 0; i < q->entries; ++i) {
        uint32_t v = 0;
        if (q->style == 0) {
            if ((rc = Byte(d, p + 1 + i, &v)) != 0) return rc;
            q->exponent[i] = int32_t(v >> 3);
            q->mantissa[i] = 1;
        } else {
            if ((rc = U16(d, p + 1 + 2 * i, &v)) != 0) return rc;
            q->exponent[i] = int32_t(v >> 11);
            q->mantissa[i] = int32_t(v & 0x7FF);
        }
    }
    return 0;
}

// A later tile-part's QCD or QCC for the components [c0, c1) of tile t: 0 when every component
// it reaches holds these values already, else the pass is refused (the packets read so far were
// bounded by the stored magnitude bit-planes).
int32_t CheckQuantRestated(JP2_Decompressor *d, uint32_t t, uint32_t c0, uint32_t c1,
                           const Quant &q, int32_t precedence) {
    for (uint32_t c = c0; c < c1; ++c) {
        const JP2_TileComponent &tc = d->image->tiles[t].components[c];
        if (precedence < tc.quant_precedence) continue;
        bool same =
            tc.quant_style == q.style && tc.guard_bits == q.guard && tc.quant_entries == q.entries;
        for (uint32_t i = 0; i < q.entries && same; ++i)
            same = tc.quant_exponent[i] == q.exponent[i] && tc.quant_mantissa[i] == q.mantissa[i];
        if (!same) return Refuse(d, JP2_ERR_SYNTAX);
    }
    return 0;
}

void ApplyQuant(JP2_Tile *tile, uint32_t c0, uint32_t c1, const Quant &q, int32_t precedence) {
    for (uint32_t c = c0; c < c1; ++c) {
        JP2_TileComponent *tc = &tile->components[c];
        if (precedence < tc->quant_precedence) continue;
        tc->quant_precedence = precedence;
        tc->quant_style = uint8_t(q.style);
        tc->guard_bits = uint8_t(q.guard);
        tc->quant_entries = uint8_t(q.entries);
        for (uint32_t i = 0; i < q.entries; ++i) {
            tc->quant_exponent[i] = q.exponent[i];
            tc->quant_mantissa[i] = q.mantissa[i];
        }
    }
}

// Component index of COC, QCC or RGN: one byte, or two when `wide`.
int32_t ComponentIndex(JP2_Decompressor *d, uint64_t p, bool wide, uint32_t *c) {
    const int32_t rc = wide ? U16(d, p, c) : Byte(d, p, c);
    if (rc != 0) return rc;
    return *c < d->image->Csiz ? 0 : JP2_ERR_SYNTAX;
}

// ---- Slots ------------------------------------------------------------------------------------

// Slot z of a slot table (PPM or PPT) gets (offset, length); the table grows to z + 1 slots.
int32_t SetSlot(JP2_Decompressor *d, uint32_t *count, uint64_t **offsets, uint64_t **lengths,
                uint32_t z, uint64_t offset, uint64_t length) {
    if (z >= *count) {
        int32_t rc = 0;
        uint8_t *block = static_cast<uint8_t *>(
            JP2_Decompress_AllocBlock(d, JP2_Marker_SlotBytes(z + 1), true, &rc));
        if (!block) return rc;
        JP2_Carver carver{block, 0, false};
        uint64_t *new_lengths = carver.Take<uint64_t>(z + 1);
        uint64_t *new_offsets = carver.Take<uint64_t>(z + 1);
        for (uint32_t i = 0; i < *count; ++i) {
            new_lengths[i] = (*lengths)[i];
            new_offsets[i] = (*offsets)[i];
        }
        rc = JP2_Decompress_FreeBlock(d, *lengths, JP2_Marker_SlotBytes(*count), true);
        *lengths = new_lengths;
        *offsets = new_offsets;
        *count = z + 1;
        if (rc != 0) return rc;
    }
    (*offsets)[z] = offset;
    (*lengths)[z] = length;
    return 0;
}

// ---- Header loops -----------------------------------------------------------------------------

enum Action : uint8_t { kRefuse, kRead, kSkip, kEnd };

using Reader = int32_t (*)(JP2_Decompressor *, uint32_t, uint32_t, uint64_t, uint32_t);

struct MarkerRule {
    uint32_t code;
    Action main, tile;
    Reader reader;
};

constexpr MarkerRule kRules[] = {
    {kJP2_MarkerSOC, kRefuse, kRefuse, nullptr},
    {kJP2_MarkerSIZ, kRead, kRefuse, JP2_Marker_ReadSIZ},
    {kJP2_MarkerCOD, kRead, kRead, JP2_Marker_ReadCOD},
    {kJP2_MarkerCOC, kRead, kRead, JP2_Marker_ReadCOC},
    {kJP2_MarkerTLM, kSkip, kRefuse, nullptr},
    {kJP2_MarkerPLM, kSkip, kRefuse, nullptr},
    {kJP2_MarkerPLT, kRefuse, kSkip, nullptr},
    {kJP2_MarkerQCD, kRead, kRead, JP2_Marker_ReadQCD},
    {kJP2_MarkerQCC, kRead, kRead, JP2_Marker_ReadQCC},
    {kJP2_MarkerRGN, kRead, kRead, JP2_Marker_ReadRGN},
    {kJP2_MarkerPOC, kRead, kRead, JP2_Marker_ReadPOC},
    {kJP2_MarkerPPM, kRead, kRefuse, JP2_Marker_ReadPPM},
    {kJP2_MarkerPPT, kRefuse, kRead, JP2_Marker_ReadPPT},
    {kJP2_MarkerCRG, kSkip, kSkip, nullptr},
    {kJP2_MarkerCOM, kRead, kRead, JP2_Marker_ReadCOM},
    {kJP2_MarkerSOT, kEnd, kRefuse, nullptr},
    {kJP2_MarkerSOP, kRefuse, kRefuse, nullptr},
    {kJP2_MarkerSOD, kRefuse, kEnd, nullptr},
    {kJP2_MarkerEOC, kRefuse, kRefuse, nullptr},
};

const MarkerRule *RuleOf(uint32_t code) {
    for (const MarkerRule &rule : kRules)
        if (rule.code == code) return &rule;
    return nullptr;
}

bool NoLength(uint32_t code) {
    return code >= 0xFF30 && code <= 0xFF3F;
}

// Walks marker segments from p until the marker that ends this header; *end receives its
// position. `main` selects the column and the COM bookkeeping.
int32_t Loop(JP2_Decompressor *d, uint64_t p, bool main, uint32_t t, bool *met_cod, bool *met_qcd,
             uint64_t *end) {
    for (;;) {
        uint32_t m = 0, length = 0;
        int32_t rc = U16(d, p, &m);
        if (rc != 0) return rc;
        const MarkerRule *rule = RuleOf(m);
        const Action action = rule ? (main ? rule->main : rule->tile) : kSkip;
        if (action == kRefuse) return JP2_ERR_SYNTAX;
        if (action == kEnd) {
            *end = p;
            return 0;
        }
        if (m == kJP2_MarkerCOD) *met_cod = true;
        if (m == kJP2_MarkerQCD) *met_qcd = true;
        if (!NoLength(m)) {
            if ((rc = U16(d, p + 2, &length)) != 0) return rc;
            if (length < 2) return JP2_ERR_SYNTAX;
        }
        if (main) {
            d->com_position = p;
            d->com_length = length;
            if (m == kJP2_MarkerCOM && (rc = JP2_List_Append(d, &d->com, p, length, nullptr)) != 0)
                return rc;
        }
        if (action == kRead && rule->reader) {
            rc = rule->reader(d, length, main ? kScopeMain : kScopeTile, p + 4, t);
            if (rc != 0) return rc;
        }
        p += NoLength(m) ? 2 : 2 + uint64_t(length);
    }
}

// Before the steps are set: a step entry for every band of every tile-component.
int32_t CheckTileEntries(const JP2_Image *image, const JP2_Tile *tile) {
    for (uint32_t c = 0; c < image->Csiz; ++c) {
        const JP2_TileComponent *tc = &tile->components[c];
        const uint32_t needed = tc->quant_style == 1 ? 1 : 3 * uint32_t(tc->levels) + 1;
        if (tc->quant_entries < needed || !tc->resolutions) return JP2_ERR_SYNTAX;
    }
    return 0;
}

// After: Mb + ROI shift of every band within what the code-block records hold.
int32_t CheckTileBands(const JP2_Image *image, const JP2_Tile *tile) {
    for (uint32_t c = 0; c < image->Csiz; ++c) {
        const JP2_TileComponent *tc = &tile->components[c];
        for (uint32_t r = 0; r <= tc->levels; ++r) {
            const JP2_Resolution *res = &tc->resolutions[r];
            if (JP2_Resolution_PrecinctCount(res) == 0) continue;
            for (uint32_t b = 0; b < res->band_count; ++b) {
                const int64_t mb = res->precincts[0].bands[b].Mb;
                if (mb + tc->roi_shift > kMaxRoiShift) return JP2_ERR_ROI_SHIFT;
            }
        }
    }
    return 0;
}

// Moves (slot, cursor) over n bytes of the packed headers, continuing in later slots.
void AdvancePacked(const JP2_Image *image, uint32_t *slot, uint64_t *cursor, uint64_t n) {
    for (;;) {
        const uint64_t end = image->ppm_offsets[*slot] + image->ppm_lengths[*slot];
        if (*cursor + n < end || *slot + 1 >= image->ppm_count) break;
        n -= end > *cursor ? end - *cursor : 0;
        *cursor = image->ppm_offsets[++*slot];
    }
    *cursor += n;
}

// Reads the Nppm at the image's cursor (the first tile-part's when the pass has read none):
// (slot, cursor) end on the first byte of the tile-part's packed headers.
int32_t ReadNppm(JP2_Decompressor *d, uint32_t *slot, uint64_t *cursor, uint32_t *nppm) {
    JP2_Image *image = d->image;
    if (!image->ppm_started) {
        image->ppm_started = 1;
        image->ppm_cursor_slot = 0;
        image->ppm_cursor = image->ppm_offsets[0];
    }
    *slot = image->ppm_cursor_slot;
    *cursor = image->ppm_cursor;
    *nppm = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        AdvancePacked(image, slot, cursor, 0);
        uint32_t b = 0;
        const int32_t rc = JP2_InputCache_ReadU8(d->input, &b, *cursor);
        if (rc != 0) return rc;
        *nppm = (*nppm << 8) | b;
        AdvancePacked(image, slot, cursor, 1);
    }
    AdvancePacked(image, slot, cursor, 0);
    return 0;
}

// The tile-part's packed headers in PPM: reads Nppm at the image's cursor and moves the cursor
// to the next tile-part's.
int32_t StartPpm(JP2_Decompressor *d, JP2_Tile *tile) {
    JP2_Image *image = d->image;
    uint32_t slot = 0, nppm = 0;
    uint64_t cursor = 0;
    const int32_t rc = ReadNppm(d, &slot, &cursor, &nppm);
    if (rc != 0) return rc;
    tile->header_cursor = cursor;
    tile->header_end = image->ppm_offsets[slot] + image->ppm_lengths[slot];
    tile->header_budget = nppm;
    image->ppm_current = slot;
    AdvancePacked(image, &slot, &cursor, nppm);
    image->ppm_cursor_slot = slot;
    image->ppm_cursor = cursor;
    return 0;
}

void StartPpt(JP2_Tile *tile) {
    if (tile->header_cursor == 0) {
        tile->ppt_current = 0;
        tile->header_cursor = tile->ppt_offsets[0];
    }
    while (tile->header_cursor >=
               tile->ppt_offsets[tile->ppt_current] + tile->ppt_lengths[tile->ppt_current] &&
           tile->ppt_current + 1 < tile->ppt_count)
        tile->header_cursor = tile->ppt_offsets[++tile->ppt_current];
    tile->header_end = tile->ppt_offsets[tile->ppt_current] + tile->ppt_lengths[tile->ppt_current];
    tile->header_budget = UINT64_MAX;
}

// At SOD: quantiser steps, then where the packet data and headers of the tile-part lie.
int32_t AtSod(JP2_Decompressor *d, uint32_t t, uint64_t sod, uint64_t sot, uint32_t psot) {
    JP2_Image *image = d->image;
    JP2_Tile *tile = &image->tiles[t];
    int32_t rc = JP2_Decompress_BuildTileTrees(d, t);
    if (rc == 0) rc = CheckTileEntries(image, tile);
    if (rc == 0) rc = JP2_Quant_SetupDecoderTile(image, t);
    if (rc == 0) rc = CheckTileBands(image, tile);
    if (rc != 0) return rc;
    // Contributions end with the tile-part, and with the input when that ends first.
    uint64_t length = 0;
    if ((rc = JP2_InputCache_Length(d->input, &length)) != 0) return rc;
    tile->part_end = psot != 0 && sot + psot < length ? sot + psot : length;
    tile->data_cursor = sod + 2;
    if (image->ppm_count > 0) return StartPpm(d, tile);
    if (tile->ppt_count > 0) {
        StartPpt(tile);
        return 0;
    }
    tile->header_cursor = sod + 2;
    tile->header_end = psot == 0 ? 0 : sot + psot;
    tile->header_budget = UINT64_MAX;
    return 0;
}

}  // namespace

int32_t JP2_Marker_ReadSIZ(JP2_Decompressor *d, uint32_t length, uint32_t, uint64_t p, uint32_t) {
    if (d->siz_read) return JP2_ERR_SYNTAX;
    d->siz_read = 1;
    Siz s{};
    int32_t rc = ReadSizFields(d, p, &s);
    if (rc != 0) return rc;
    if (length < 41 || length != 38 + 3 * uint64_t(s.csiz)) return JP2_ERR_SYNTAX;
    if (s.csiz > kJP2_MaxComponents || s.csiz > d->component_count) return JP2_ERR_COMPONENT_COUNT;
    JP2_Image *image = d->image;
    for (uint32_t c = 0; c < s.csiz; ++c) {
        uint32_t ssiz = 0, dx = 0, dy = 0;
        if ((rc = Byte(d, p + 36 + 3 * c, &ssiz)) != 0 ||
            (rc = Byte(d, p + 37 + 3 * c, &dx)) != 0 || (rc = Byte(d, p + 38 + 3 * c, &dy)) != 0)
            return rc;
        const uint32_t bits = (ssiz & 0x7F) + 1;
        if (dx == 0 || dy == 0) return JP2_ERR_SYNTAX;
        if (bits > kMaxDepth) return JP2_ERR_BIT_DEPTH;
        image->depth[c] = int8_t((ssiz & 0x80) ? -int32_t(bits) : int32_t(bits));
        image->XRsiz[c] = uint8_t(dx);
        image->YRsiz[c] = uint8_t(dy);
    }
    if ((rc = CheckGeometry(s)) != 0) return rc;
    image->Rsiz = uint16_t(s.rsiz);
    image->Xsiz = s.xsiz, image->Ysiz = s.ysiz, image->XOsiz = s.xosiz, image->YOsiz = s.yosiz;
    image->XTsiz = s.xtsiz, image->YTsiz = s.ytsiz;
    image->XTOsiz = s.xtosiz, image->YTOsiz = s.ytosiz;
    image->Csiz = uint16_t(s.csiz);
    image->tiles_across = uint32_t(JPM_Ceil_Div(uint64_t(s.xsiz) - s.xtosiz, s.xtsiz));
    image->tiles_down = uint32_t(JPM_Ceil_Div(uint64_t(s.ysiz) - s.ytosiz, s.ytsiz));
    image->tile_count = image->tiles_across * image->tiles_down;
    if ((rc = CheckCapacity(d)) != 0) return rc;
    // No tile is laid out here: records come as the packet passes meet tile-parts.
    if ((rc = JP2_Decompress_InitDefaults(d)) != 0) return rc;
    JP2_Tier1_BuildZeroCodingTables(image->zero_coding_tables[0], image->zero_coding_tables[1],
                                    image->zero_coding_tables[2]);
    JP2_Tier1_BuildSignTable(image->sign_context_table);
    SetUpComponents(d);
    return 0;
}

int32_t JP2_Marker_ReadCOD(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t) {
    if (length < 12) return JP2_ERR_SYNTAX;
    uint32_t scod = 0, order = 0, layers = 0, mct = 0;
    int32_t rc = Byte(d, p, &scod);
    if (rc == 0) rc = Byte(d, p + 1, &order);
    if (rc == 0) rc = U16(d, p + 2, &layers);
    if (rc == 0) rc = Byte(d, p + 4, &mct);
    if (rc != 0) return rc;
    if (order > JP2_PROG_CPRL || layers == 0 || mct > 1) return JP2_ERR_SYNTAX;
    ComponentStyle s{};
    if ((rc = ReadComponentStyle(d, p + 5, length - 7, (scod & 1) != 0, &s)) != 0) return rc;
    const int32_t precedence = scope == kScopeMain ? kMainDefault : kTileDefault;
    if (LaterPart(d, scope, t)) {
        const JP2_Tile &tile = d->image->tiles[t];
        const bool tile_changes =
            precedence >= tile.cod_precedence &&
            (tile.progression != order || tile.layers != layers || tile.use_mct != mct ||
             tile.use_sop != ((scod >> 1) & 1) || tile.use_eph != ((scod >> 2) & 1));
        if (tile_changes) return Refuse(d, JP2_ERR_SYNTAX);
        return CheckStyleRestated(d, t, 0, d->image->Csiz, s, precedence);
    }
    if (d->header_check_only) return 0;
    JP2_Tile *tile = TargetOf(d, scope, t);
    if (precedence >= tile->cod_precedence) {
        tile->progression = uint8_t(order);
        tile->layers = uint16_t(layers);
        tile->use_mct = uint8_t(mct);
        tile->use_sop = (scod >> 1) & 1;
        tile->use_eph = (scod >> 2) & 1;
        tile->cod_precedence = kTileDefault;
    }
    d->params->component_transform |= int32_t(mct);
    ApplyComponentStyle(d, tile, 0, d->image->Csiz, s, precedence);
    return 0;
}

int32_t JP2_Marker_ReadCOC(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t) {
    const bool wide = d->image->Csiz > 256;
    const uint32_t index_bytes = wide ? 2 : 1;
    if (length < 8 + index_bytes) return JP2_ERR_SYNTAX;
    uint32_t c = 0, scoc = 0;
    int32_t rc = ComponentIndex(d, p, wide, &c);
    if (rc == 0) rc = Byte(d, p + index_bytes, &scoc);
    if (rc != 0) return rc;
    ComponentStyle s{};
    rc = ReadComponentStyle(d, p + index_bytes + 1, length - 3 - index_bytes, (scoc & 1) != 0, &s);
    if (rc != 0) return rc;
    const int32_t precedence = scope == kScopeMain ? kMainComponent : kTileComponent;
    if (LaterPart(d, scope, t)) return CheckStyleRestated(d, t, c, c + 1, s, precedence);
    if (d->header_check_only) return 0;
    ApplyComponentStyle(d, TargetOf(d, scope, t), c, c + 1, s, precedence);
    return 0;
}

int32_t JP2_Marker_ReadQCD(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t) {
    if (length < 4) return JP2_ERR_SYNTAX;
    Quant q{};
    const int32_t rc = ReadQuant(d, p, length - 2, &q);
    if (rc != 0) return rc;
    const int32_t precedence = scope == kScopeMain ? kMainDefault : kTileDefault;
    if (LaterPart(d, scope, t)) return CheckQuantRestated(d, t, 0, d->image->Csiz, q, precedence);
    if (d->header_check_only) return 0;
    ApplyQuant(TargetOf(d, scope, t), 0, d->image->Csiz, q, precedence);
    return 0;
}

int32_t JP2_Marker_ReadQCC(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t) {
    const bool wide = d->image->Csiz > 256;
    const uint32_t index_bytes = wide ? 2 : 1;
    if (length < 4 + index_bytes || length > kMaxQccLength) return JP2_ERR_SYNTAX;
    uint32_t c = 0;
    int32_t rc = ComponentIndex(d, p, wide, &c);
    if (rc != 0) return rc;
    Quant q{};
    if ((rc = ReadQuant(d, p + index_bytes, length - 2 - index_bytes, &q)) != 0) return rc;
    const int32_t precedence = scope == kScopeMain ? kMainComponent : kTileComponent;
    if (LaterPart(d, scope, t)) return CheckQuantRestated(d, t, c, c + 1, q, precedence);
    if (d->header_check_only) return 0;
    ApplyQuant(TargetOf(d, scope, t), c, c + 1, q, precedence);
    return 0;
}

int32_t JP2_Marker_ReadRGN(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t) {
    if (length != 5 && length != 6) return JP2_ERR_SYNTAX;
    const bool wide = length == 6;
    uint32_t c = 0, srgn = 0, shift = 0;
    int32_t rc = ComponentIndex(d, p, wide, &c);
    if (rc == 0) rc = Byte(d, p + (wide ? 2 : 1), &srgn);
    if (rc == 0) rc = Byte(d, p + (wide ? 3 : 2), &shift);
    if (rc != 0) return rc;
    if (srgn != 0) return JP2_ERR_LIMIT;
    if (shift > kMaxRoiShift) return JP2_ERR_ROI_SHIFT;
    if (LaterPart(d, scope, t))
        return d->image->tiles[t].components[c].roi_shift == shift ? 0 : Refuse(d, JP2_ERR_SYNTAX);
    if (d->header_check_only) return 0;
    TargetOf(d, scope, t)->components[c].roi_shift = uint8_t(shift);
    return 0;
}

namespace {

// Appends n entries to a record's list of progression changes.
int32_t AppendChanges(JP2_Decompressor *d, JP2_Tile *tile, const JP2_ProgressionChange *entries,
                      uint32_t n) {
    const uint32_t count = tile->change_count + n;
    int32_t rc = 0;
    auto *grown = static_cast<JP2_ProgressionChange *>(
        JP2_Decompress_AllocBlock(d, JP2_Marker_ChangeBytes(count), true, &rc));
    if (!grown) return rc;
    for (uint32_t i = 0; i < tile->change_count; ++i) grown[i] = tile->changes[i];
    for (uint32_t i = 0; i < n; ++i) grown[tile->change_count + i] = entries[i];
    rc = JP2_Decompress_FreeBlock(d, tile->changes, JP2_Marker_ChangeBytes(tile->change_count),
                                  true);
    tile->changes = grown;
    tile->change_count = count;
    return rc;
}

}  // namespace

int32_t JP2_Marker_ReadPOC(JP2_Decompressor *d, uint32_t length, uint32_t scope, uint64_t p,
                           uint32_t t) {
    if (length < 2) return JP2_ERR_SYNTAX;
    const bool wide = d->image->Csiz > 256;
    const uint32_t size = wide ? 9 : 7;
    const uint32_t n = (length - 2) / size;
    if (n == 0) return 0;
    int32_t rc = 0;
    auto *entries = static_cast<JP2_ProgressionChange *>(
        JP2_Decompress_AllocBlock(d, JP2_Marker_ChangeBytes(n), true, &rc));
    if (!entries) return rc;
    for (uint32_t i = 0; i < n && rc == 0; ++i) {
        const uint64_t q = p + uint64_t(i) * size;
        JP2_ProgressionChange &e = entries[i];
        const uint32_t cw = wide ? 2 : 1;
        rc = Byte(d, q, &e.r0);
        if (rc == 0) rc = wide ? U16(d, q + 1, &e.c0) : Byte(d, q + 1, &e.c0);
        if (rc == 0) rc = U16(d, q + 1 + cw, &e.l1);
        if (rc == 0) rc = Byte(d, q + 3 + cw, &e.r1);
        if (rc == 0) rc = wide ? U16(d, q + 4 + cw, &e.c1) : Byte(d, q + 4 + cw, &e.c1);
        if (rc == 0) rc = Byte(d, q + 4 + 2 * cw, &e.order);
    }
    // The main header's entries are kept once, in the defaults; a tile's own go to its record,
    // and the walk takes them first.
    JP2_Tile *tile = TargetOf(d, scope, t);
    if (rc == 0 && !d->header_check_only) rc = AppendChanges(d, tile, entries, n);
    if (rc == 0 && !d->header_check_only && scope == kScopeTile) {
        tile->walk_open = 0;  // the next range is chosen again, among the new entries
        tile->walk_done = 0;
        tile->heap_live = 0;
    }
    const int32_t freed = JP2_Decompress_FreeBlock(d, entries, JP2_Marker_ChangeBytes(n), true);
    return rc != 0 ? rc : freed;
}

int32_t JP2_Marker_ReadPPM(JP2_Decompressor *d, uint32_t length, uint32_t, uint64_t p, uint32_t) {
    if (length < 7) return JP2_ERR_SYNTAX;
    uint32_t z = 0;
    const int32_t rc = Byte(d, p, &z);
    if (rc != 0) return rc;
    JP2_Image *image = d->image;
    return SetSlot(d, &image->ppm_count, &image->ppm_offsets, &image->ppm_lengths, z, p + 1,
                   length - 3);
}

int32_t JP2_Marker_ReadPPT(JP2_Decompressor *d, uint32_t length, uint32_t, uint64_t p, uint32_t t) {
    if (length < 4) return JP2_ERR_SYNTAX;
    uint32_t z = 0;
    const int32_t rc = Byte(d, p, &z);
    if (rc != 0 || d->header_check_only) return rc;
    JP2_Tile *tile = &d->image->tiles[t];
    return SetSlot(d, &tile->ppt_count, &tile->ppt_offsets, &tile->ppt_lengths, z, p + 1,
                   length - 3);
}

int32_t JP2_Marker_ReadCOM(JP2_Decompressor *d, uint32_t length, uint32_t, uint64_t p, uint32_t) {
    if (length < 4) return 0;  // no registration field: an empty comment
    // Any registration value is kept: a comment never decides whether the image decodes, and
    // files in the wild carry text where Rcom belongs.
    uint32_t rcom = 0;
    int32_t rc = U16(d, p, &rcom);
    if (rc != 0) return rc;
    uint32_t last = 0;
    if (length > 4 && (rc = Byte(d, p + length - 3, &last)) != 0) return rc;
    return 0;
}

int32_t JP2_Marker_ReadMainHeader(JP2_Decompressor *decoder, uint64_t soc, uint64_t *first_sot) {
    uint32_t m = 0;
    int32_t rc = U16(decoder, soc, &m);
    if (rc != 0) return rc;
    if (m != kJP2_MarkerSOC) return JP2_ERR_SYNTAX;
    if ((rc = U16(decoder, soc + 2, &m)) != 0) return rc;
    if (m != kJP2_MarkerSIZ) return JP2_ERR_SYNTAX;
    bool cod = false, qcd = false;
    if ((rc = Loop(decoder, soc + 2, true, 0, &cod, &qcd, first_sot)) != 0) return rc;
    return cod && qcd ? 0 : JP2_ERR_SYNTAX;
}

int32_t JP2_Marker_ReadSOT(JP2_Decompressor *decoder, uint64_t sot, uint32_t *tile,
                           uint32_t *psot) {
    uint32_t m = 0, lsot = 0, isot = 0, length = 0, tpsot = 0, tnsot = 0;
    int32_t rc = U16(decoder, sot, &m);
    if (rc == 0) rc = U16(decoder, sot + 2, &lsot);
    if (rc != 0) return rc;
    if (m != kJP2_MarkerSOT || lsot != 10) return JP2_ERR_SYNTAX;
    if (U16(decoder, sot + 4, &isot) != 0 || U32(decoder, sot + 6, &length) != 0 ||
        Byte(decoder, sot + 10, &tpsot) != 0 || Byte(decoder, sot + 11, &tnsot) != 0)
        return JP2_ERR_SYNTAX;
    // A tile-part shorter than SOT and SOD, or one that passes the 32-bit offsets, cannot be
    // followed to the next one.
    if ((length != 0 && length < kSotLength + 2) || sot + length > kJP2_InputLimit)
        return JP2_ERR_SYNTAX;
    if (isot >= decoder->image->tile_count) return JP2_ERR_SYNTAX;
    *tile = isot;
    *psot = length;
    return 0;
}

int32_t JP2_Marker_SkipPPM(JP2_Decompressor *decoder, uint32_t *at_slot, uint64_t *at_cursor) {
    JP2_Image *image = decoder->image;
    uint32_t slot = 0, nppm = 0;
    uint64_t cursor = 0;
    const int32_t rc = ReadNppm(decoder, &slot, &cursor, &nppm);
    *at_slot = image->ppm_cursor_slot;
    *at_cursor = image->ppm_cursor;
    if (rc != 0) return rc;
    AdvancePacked(image, &slot, &cursor, nppm);
    image->ppm_cursor_slot = slot;
    image->ppm_cursor = cursor;
    return 0;
}

int32_t JP2_Marker_ReadTilePartHeader(JP2_Decompressor *decoder, uint64_t sot, uint64_t *part_end,
                                      uint32_t *tile) {
    *part_end = 0;
    uint32_t isot = 0, psot = 0;
    int32_t rc = JP2_Marker_ReadSOT(decoder, sot, &isot, &psot);
    if (rc != 0) return rc;
    *part_end = psot == 0 ? 0 : sot + psot;
    // The tile has data: its record is made now, if this pass has none yet.
    uint32_t t = 0;
    if ((rc = JP2_Decompress_TileRecord(decoder, isot, &t)) != 0) return Refuse(decoder, rc);
    *tile = t;
    bool cod = false, qcd = false;
    uint64_t sod = 0;
    decoder->header_check_only = 1;
    rc = Loop(decoder, sot + kSotLength, false, t, &cod, &qcd, &sod);
    decoder->header_check_only = 0;
    if (rc != 0) return rc;
    if (psot != 0 && sod + 2 > sot + psot) return JP2_ERR_SYNTAX;
    rc = Loop(decoder, sot + kSotLength, false, t, &cod, &qcd, &sod);
    if (rc == 0) rc = AtSod(decoder, t, sod, sot, psot);
    // Records that cannot be had would leave the tile's packets unread: the image fails.
    if (rc == JP2_ERR_NO_MEMORY || rc == JP2_ERR_LIMIT) return Refuse(decoder, rc);
    if (rc != 0) return rc;
    ++decoder->image->tiles[t].parts_read;
    return 0;
}

void JP2_Marker_FreeAll(JP2_Decompressor *d) {
    JP2_Image *image = d->image;
    JP2_Decompress_FreeDefaults(d);
    JP2_Decompress_FreeBlock(d, image->ppm_lengths, JP2_Marker_SlotBytes(image->ppm_count), true);
    image->ppm_lengths = image->ppm_offsets = nullptr;
    image->ppm_count = 0;
}
