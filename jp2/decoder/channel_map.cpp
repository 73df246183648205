// The output channel map: which codestream component is delivered as each output channel and
// what that channel means, from the colour space in force, the palette, the component mapping
// and the channel definitions. With a palette its columns are put into channel order.
#include "jp2/decoder/channel_map.h"

#include "jp2/decoder/decompressor.h"

namespace {

constexpr uint32_t kTypeColour = 0;
constexpr uint32_t kTypeOpacity = 1;
constexpr uint32_t kTypePremultiplied = 2;
constexpr uint32_t kTypeUnspecified = 0xFFFF;
constexpr uint32_t kMaxPaletteColumns = 255;
constexpr uint32_t kNoAssociation = 0xFFFF;  // a channel of no particular colour

// Number of colour channels of a colour code; 0 for a space the decoder does not know (none met,
// or one it cannot read).
uint32_t ColourChannels(const JP2_DecoderParams *p) {
    switch (p->color) {
        case JP2_COLOR_GREY:
            return 1;
        case JP2_COLOR_SRGB:
        case JP2_COLOR_SYCC:
        case JP2_COLOR_LAB:
            return 3;
        case JP2_COLOR_ICC:
            return p->icc_channels > 0 ? uint32_t(p->icc_channels) : 0;
        case JP2_COLOR_CMYK:
            return 4;
        default:
            return 0;
    }
}

struct Builder {
    JP2_Decompressor *d;
    uint32_t csiz;
    uint32_t map_capacity;
    uint32_t p = 0;  // next channel-map entry
    uint32_t t = 0;  // next output-channel table entry

    int32_t Map(uint32_t type, uint32_t association) {
        if (p >= map_capacity) return JP2_ERR_CHANNEL_MAP;
        d->channel_map[p++] = {type, association};
        return 0;
    }
    int32_t Table(uint32_t component) {
        if (t >= csiz) return JP2_ERR_CHANNEL_MAP;
        d->params->channel_table[t++] = component;
        return 0;
    }
    bool InTable(uint32_t component) const {
        for (uint32_t i = 0; i < t; ++i)
            if (d->params->channel_table[i] == component) return true;
        return false;
    }
    // The first 'cdef' entry for colour c, or null.
    const JP2_ChannelDefinition *Colour(uint32_t c) const {
        for (uint32_t i = 0; i < d->cdef_count; ++i)
            if (d->cdef[i].type == kTypeColour && d->cdef[i].association == c) return &d->cdef[i];
        return nullptr;
    }
    // The first 'cdef' entry for opacity j, or null.
    const JP2_ChannelDefinition *Opacity(uint32_t j) const {
        for (uint32_t i = 0; i < d->cdef_count; ++i) {
            const JP2_ChannelDefinition &e = d->cdef[i];
            if (e.association == j && (e.type == kTypeOpacity || e.type == kTypePremultiplied))
                return &e;
        }
        return nullptr;
    }
    // The first 'cdef' entry of the lowest association from `from` to `limit` among the colour
    // (or the opacity) channels, or null.
    const JP2_ChannelDefinition *Lowest(bool opacity, uint32_t from, uint32_t limit) const {
        const JP2_ChannelDefinition *best = nullptr;
        for (uint32_t i = 0; i < d->cdef_count; ++i) {
            const JP2_ChannelDefinition &e = d->cdef[i];
            const bool kind = opacity ? e.type == kTypeOpacity || e.type == kTypePremultiplied
                                      : e.type == kTypeColour;
            if (kind && e.association >= from && e.association <= limit &&
                (!best || e.association < best->association))
                best = &e;
        }
        return best;
    }
    bool ViaPalette(uint32_t channel) const {
        return d->cmap && d->cmap[channel].mapping_type == 1;
    }
    uint32_t Component(uint32_t channel) const {
        return d->cmap ? d->cmap[channel].component : channel;
    }
};

// Refuses mappings and definitions the decoder cannot follow, so that every later index is
// in range: a 'cmap' component or palette column out of range (JP2_ERR_CHANNEL_MAP), a 'cdef'
// channel that names nothing or is defined twice (JP2_ERR_CHANNEL_DEFS).
int32_t CheckTables(const JP2_Decompressor *d, uint32_t csiz) {
    const uint32_t npc = d->palette ? d->palette->columns : 0;
    for (uint32_t i = 0; i < d->cmap_count; ++i) {
        const JP2_ComponentMapping &m = d->cmap[i];
        if (m.component >= csiz || (m.mapping_type == 1 && m.column >= npc))
            return JP2_ERR_CHANNEL_MAP;
    }
    const uint32_t channels = d->cmap ? d->cmap_count : csiz;
    for (uint32_t i = 0; i < d->cdef_count; ++i) {
        if (d->cdef[i].channel >= channels) return JP2_ERR_CHANNEL_DEFS;
        for (uint32_t k = 0; k < i; ++k)
            if (d->cdef[k].channel == d->cdef[i].channel) return JP2_ERR_CHANNEL_DEFS;
    }
    return 0;
}

struct ColumnList {
    uint32_t order[kMaxPaletteColumns];
    uint8_t used[kMaxPaletteColumns];
    uint32_t count;
    uint32_t npc;

    int32_t Add(uint32_t column) {
        if (column >= npc || used[column] || count >= npc) return JP2_ERR_CHANNEL_MAP;
        used[column] = 1;
        order[count++] = column;
        return 0;
    }
};

int32_t MapPalette(Builder &b, uint32_t n) {
    JP2_Decompressor *d = b.d;
    JP2_Palette *pal = d->palette;
    ColumnList list{};
    list.npc = pal->columns;
    int32_t rc = 0;
    if (d->cdef_count > 0) {
        for (uint32_t c = 1; c <= n; ++c) {
            const JP2_ChannelDefinition *e = b.Colour(c);
            if (!e) return JP2_ERR_CHANNEL_DEFS;
            if (!b.ViaPalette(e->channel)) return JP2_ERR_CHANNEL_MAP;
            if ((rc = list.Add(d->cmap[e->channel].column)) != 0) return rc;
            if ((rc = b.Map(kTypeColour, c)) != 0) return rc;
        }
        for (uint32_t j = 0; j <= n; ++j) {
            const JP2_ChannelDefinition *e = b.Opacity(j);
            if (!e || !b.ViaPalette(e->channel)) continue;
            if ((rc = list.Add(d->cmap[e->channel].column)) != 0) return rc;
            if ((rc = b.Map(e->type, j)) != 0) return rc;
        }
    } else {
        for (uint32_t c = 1; c <= n; ++c) {
            if (c - 1 >= d->cmap_count || !b.ViaPalette(c - 1)) return JP2_ERR_CHANNEL_MAP;
            if ((rc = list.Add(d->cmap[c - 1].column)) != 0) return rc;
            if ((rc = b.Map(kTypeColour, c)) != 0) return rc;
        }
    }
    for (uint32_t col = 0; list.count < list.npc && col < list.npc; ++col) {
        if (list.used[col]) continue;
        if ((rc = list.Add(col)) != 0) return rc;
        if ((rc = b.Map(kTypeUnspecified, 0)) != 0) return rc;
    }
    uint8_t depths[kMaxPaletteColumns], is_signed[kMaxPaletteColumns];
    uint32_t *values[kMaxPaletteColumns];
    for (uint32_t k = 0; k < list.npc; ++k) {
        depths[k] = pal->depths[list.order[k]];
        is_signed[k] = pal->is_signed[list.order[k]];
        values[k] = pal->values[list.order[k]];
    }
    for (uint32_t k = 0; k < list.npc; ++k) {
        pal->depths[k] = depths[k];
        pal->is_signed[k] = is_signed[k];
        pal->values[k] = values[k];
    }
    for (uint32_t i = 0; i < d->cmap_count; ++i)
        if (d->cmap[i].mapping_type == 1) return b.Table(d->cmap[i].component);
    return JP2_ERR_CHANNEL_MAP;
}

// One table and map entry for the defined channel e unless the palette delivers it.
int32_t Deliver(Builder &b, const JP2_ChannelDefinition &e, uint32_t type) {
    if (b.ViaPalette(e.channel)) return 0;
    const int32_t rc = b.Table(b.Component(e.channel));
    return rc != 0 ? rc : b.Map(type, e.association);
}

// The channels the definitions deliver directly: the colours in the order of their
// associations, then colour channels of no colour of the space, then opacity by association.
// A known space numbers its n colours; an unknown one takes every association as a colour.
// Files exist in the wild that give a grey channel the association of the whole image: it
// stays a colour channel, ahead of the opacity.
int32_t MapDirect(Builder &b, uint32_t n) {
    const JP2_Decompressor *d = b.d;
    const uint32_t limit = d->params->color == kJP2_UnknownColour ? kNoAssociation - 1 : n;
    int32_t rc = 0;
    for (const JP2_ChannelDefinition *e = b.Lowest(false, 1, limit); e;
         e = b.Lowest(false, e->association + 1, limit)) {
        if ((rc = Deliver(b, *e, kTypeColour)) != 0) return rc;
    }
    for (uint32_t i = 0; i < d->cdef_count; ++i) {
        const JP2_ChannelDefinition &e = d->cdef[i];
        if (e.type != kTypeColour || (e.association != 0 && e.association <= limit)) continue;
        if ((rc = Deliver(b, e, kTypeColour)) != 0) return rc;
    }
    for (const JP2_ChannelDefinition *e = b.Lowest(true, 0, limit); e;
         e = b.Lowest(true, e->association + 1, limit)) {
        if ((rc = Deliver(b, *e, e->type)) != 0) return rc;
    }
    return 0;
}

}  // namespace

int32_t JP2_Box_MapChannels(JP2_Decompressor *decoder) {
    JP2_Decompressor *d = decoder;
    if (d->palette && !d->cmap) return JP2_ERR_PCLR_WITHOUT_CMAP;
    if (d->cmap && !d->palette) return JP2_ERR_CMAP_WITHOUT_PCLR;
    const uint32_t csiz = d->image->Csiz;
    int32_t rc = CheckTables(d, csiz);
    if (rc != 0) return rc;
    JP2_Decompress_FreeChannelMap(d);
    const uint32_t count = d->palette ? d->palette->columns + csiz - 1 : csiz;
    d->channel_map = static_cast<JP2_ChannelDef *>(
        JP2_Decompress_AllocBlock(d, uint64_t(count) * sizeof(JP2_ChannelDef), true, &rc));
    if (!d->channel_map) return rc;
    d->channel_map_count = count;
    const uint32_t n = ColourChannels(d->params);
    Builder b{d, csiz, count};
    if (d->palette && (rc = MapPalette(b, n)) != 0) return rc;
    if ((rc = MapDirect(b, n)) != 0) return rc;
    for (uint32_t c = 0; c < csiz; ++c) {
        if (b.InTable(c)) continue;
        if ((rc = b.Table(c)) != 0) return rc;
        const bool colour = d->cdef_count == 0 && b.p < n;
        if ((rc = colour ? b.Map(kTypeColour, b.p + 1) : b.Map(kTypeUnspecified, 0)) != 0)
            return rc;
    }
    return 0;
}

void JP2_Decompress_FreeChannelMap(JP2_Decompressor *decoder) {
    JP2_Decompress_FreeBlock(decoder, decoder->channel_map,
                             uint64_t(decoder->channel_map_count) * sizeof(JP2_ChannelDef), true);
    decoder->channel_map = nullptr;
    decoder->channel_map_count = 0;
}
