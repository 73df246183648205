// The packet-header size model: per precinct, the data bits and 1 bits of one layer's header,
// counted as the header encoder writes them (ISO/IEC 15444-1 B.10): the non-empty bit; per
// code-block the inclusion bit or the inclusion tree's bits, the zero-bit-plane tree's bits, the
// pass-count codeword, the Lblock increments and the lengths.
//
// Tag-tree bits follow from the first inclusion layer m of every node (the least over the leaves
// below it). At layer l a node sends one inclusion bit when its parent's m is at most l (the root
// always) and its own m is at least l; the bit is 1 when m = l. A node whose m is l sends its
// zero-bit-plane value relative to its parent, in that many 0 bits and a 1.
#include "jp2/encoder/header_size_model.h"

#include <bit>

#include "jp2/common/marker_codes.h"
#include "jp2/common/tag_tree.h"
#include "jp2_codec.h"
#include "sdk/core/int_math.h"

namespace {

// More levels than a tag tree over 32-bit dimensions can have.
constexpr int32_t kMaxTreeLevels = 34;
// Lblock of a code-block before its first inclusion.
constexpr int32_t kInitialLblock = 3;
// Bits of data in a byte, and the bits of a stuffed byte after 0xFF that carry data.
constexpr int64_t kByteBits = 8;

// Bits and 1 bits of a header part.
struct BitCount {
    int64_t bits = 0, ones = 0;
};

int32_t Popcount(uint32_t v) {
    return std::popcount(v);
}

// The pass-count codeword of n new passes (Table B.4); false beyond its range.
bool PassCode(uint32_t n, BitCount *out) {
    if (n == 1)
        *out = {1, 0};
    else if (n == 2)
        *out = {2, 1};
    else if (n <= 5)
        *out = {4, 2 + Popcount(n - 3)};
    else if (n <= 36)
        *out = {9, 4 + Popcount(n - 6)};
    else if (n <= 164)
        *out = {16, 9 + Popcount(n - 37)};
    else
        return false;
    return true;
}

// The Lblock increments and lengths of n passes with `bytes` bytes, the first of them pass
// `before` of the block; *lblock is updated. False for records the encoder refuses.
bool LengthCode(const JP2_TileComponent *tc, const JP2_CodeBlock *cblk, uint32_t n, uint32_t bytes,
                uint32_t before, int32_t *lblock, BitCount *out) {
    uint32_t need = 0, extra = 0, value_ones = 0;
    if (tc->style_terminate_all) {
        if (!cblk->segment_lengths || uint64_t(before) + n > cblk->pass_count) return false;
        uint64_t sum = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t len = cblk->segment_lengths[before + i];
            sum += len;
            if (JPM_Bit_Length(len) > need) need = JPM_Bit_Length(len);
            value_ones += uint32_t(Popcount(len));
        }
        if (sum != bytes) return false;
    } else {
        need = JPM_Bit_Length(bytes);
        extra = JPM_Floor_Log2(n);
        value_ones = uint32_t(Popcount(bytes));
    }
    const uint32_t current = uint32_t(*lblock);
    const uint32_t increments = need > current + extra ? need - current - extra : 0;
    *lblock += int32_t(increments);
    const int64_t width = int64_t(*lblock) + extra;
    const int64_t values = tc->style_terminate_all ? int64_t(n) * width : width;
    *out = {int64_t(increments) + 1 + values, int64_t(increments) + value_ones};
    return true;
}

// A code-block's bits of layer `layer` outside the tag trees, with m its first inclusion layer
// and lblock the Lblock before the layer. False when the encoder would refuse the records.
bool OwnBits(const JP2_TileComponent *tc, const JP2_CodeBlock *cblk, uint32_t layer, int32_t lblock,
             int32_t m, BitCount *out) {
    *out = {};
    if (m > int32_t(layer)) return true;
    const uint32_t n = cblk->layer_passes[layer];
    const bool included_before = m < int32_t(layer);
    if (n == 0) {
        if (!included_before || cblk->layer_bytes[layer] != 0) return false;
        *out = {1, 0};
        return true;
    }
    BitCount code, lengths;
    uint32_t before = 0;
    for (uint32_t k = 0; k < layer; ++k) before += cblk->layer_passes[k];
    if (!PassCode(n, &code)) return false;
    if (!LengthCode(tc, cblk, n, cblk->layer_bytes[layer], before, &lblock, &lengths)) return false;
    const int64_t flag = included_before ? 1 : 0;
    *out = {flag + code.bits + lengths.bits, flag + code.ones + lengths.ones};
    return true;
}

// Lblock after the layers before `layer`; false for records the encoder refuses.
bool LblockBefore(const JP2_TileComponent *tc, const JP2_CodeBlock *cblk, uint32_t layer,
                  int32_t *lblock) {
    *lblock = kInitialLblock;
    uint32_t before = 0;
    for (uint32_t k = 0; k < layer; ++k) {
        const uint32_t n = cblk->layer_passes[k];
        if (n == 0) continue;
        BitCount ignored;
        if (!LengthCode(tc, cblk, n, cblk->layer_bytes[k], before, lblock, &ignored)) return false;
        before += n;
    }
    return true;
}

int32_t FirstLayer(const JP2_CodeBlock *cblk, uint32_t layer) {
    for (uint32_t k = 0; k <= layer; ++k)
        if (cblk->layer_passes[k] != 0) return int32_t(k);
    return kJP2_ModelNever;
}

// Geometry of the levels of a band's trees.
struct TreeShape {
    int32_t levels = 0;
    JP2_TagTreeLevel table[kMaxTreeLevels]{};
    int32_t nodes = 0;
};

bool ShapeOf(const JP2_Band *band, TreeShape *shape) {
    const int32_t w = int32_t(band->cblks_across), h = int32_t(band->cblks_down);
    shape->levels = JP2_TagTree_Levels(w, h);
    shape->nodes = JP2_TagTree_NodeCount(w, h, shape->levels);
    if (shape->levels > kMaxTreeLevels || shape->nodes < 0) return false;
    int32_t lw = w, lh = h;
    for (int32_t l = 0; l < shape->levels; ++l) {
        shape->table[l] = {lw, lh, lw * lh};
        lw = (lw + 1) / 2;
        lh = (lh + 1) / 2;
    }
    return true;
}

uint64_t BandNodes(const JP2_Band *band) {
    if (JP2_Band_CodeBlockCount(band) == 0) return 0;
    TreeShape shape;
    return ShapeOf(band, &shape) ? uint64_t(shape.nodes) : 0;
}

// Calls fn(node, its first layer, its parent's first layer) for every node of a band's trees,
// the root's parent reading as layer 0.
template <typename Fn>
void ForEachNode(const TreeShape &shape, const int32_t *first, Fn fn) {
    int32_t offset = 0;
    for (int32_t l = 0; l < shape.levels; ++l) {
        const JP2_TagTreeLevel &lv = shape.table[l];
        const bool root = l + 1 == shape.levels;
        for (int32_t y = 0; y < lv.height; ++y)
            for (int32_t x = 0; x < lv.width; ++x) {
                const int32_t k = offset + x + y * lv.width;
                const int32_t up = offset + lv.count + x / 2 + (y / 2) * shape.table[l + 1].width;
                fn(k, first[k], root ? 0 : first[up]);
            }
        offset += lv.count;
    }
}

// Fills the first-inclusion minima above the leaves and counts both trees' bits of the layer.
BitCount TreeBits(const TreeShape &shape, int32_t *first, const int32_t *steps, int32_t layer) {
    int32_t *level = first;
    for (int32_t l = 0; l + 1 < shape.levels; ++l) {
        const JP2_TagTreeLevel &lv = shape.table[l];
        int32_t *parent = level + lv.count;
        for (int32_t i = 0; i < shape.table[l + 1].count; ++i) parent[i] = kJP2_ModelNever;
        for (int32_t y = 0; y < lv.height; ++y)
            for (int32_t x = 0; x < lv.width; ++x) {
                int32_t &p = parent[x / 2 + (y / 2) * shape.table[l + 1].width];
                const int32_t v = level[x + y * lv.width];
                if (v < p) p = v;
            }
        level = parent;
    }
    BitCount out;
    ForEachNode(shape, first, [&](int32_t i, int32_t m, int32_t pm) {
        if (pm <= layer && m >= layer) {
            out.bits += 1;
            out.ones += m == layer;
        }
        if (m == layer) {
            out.bits += int64_t(steps[i]) + 1;
            out.ones += 1;
        }
    });
    return out;
}

// Sets up one precinct's blocks and trees for `layer`; false when it cannot be modelled.
bool BuildPrecinct(JP2_HeaderModel *model, const JP2_Resolution *res, const JP2_TileComponent *tc,
                   JP2_ModelPrecinct *mp, uint32_t layer) {
    JP2_Precinct *precinct = mp->precinct;
    BitCount total{1, 1};  // the non-empty bit
    uint32_t block = mp->first_block, node = mp->first_node;
    for (uint32_t b = 0; b < res->band_count; ++b) {
        JP2_Band *band = &precinct->bands[b];
        const uint32_t n = uint32_t(JP2_Band_CodeBlockCount(band));
        if (n == 0) continue;
        TreeShape shape;
        if (!ShapeOf(band, &shape) || !band->msb_planes || !band->msb_planes_converted)
            return false;
        int32_t *first = &model->first_layers[node];
        int32_t *steps = &model->plane_steps[node];
        for (uint32_t j = 0; j < n; ++j) {
            const JP2_CodeBlock *cblk = &band->cblks[j];
            JP2_ModelBlock &mb = model->blocks[block + j];
            first[j] = FirstLayer(cblk, layer);
            BitCount own;
            if (!LblockBefore(tc, cblk, layer, &mb.lblock) ||
                !OwnBits(tc, cblk, layer, mb.lblock, first[j], &own))
                return false;
            mb.own_bits = int32_t(own.bits);
            mb.own_ones = int32_t(own.ones);
            total.bits += own.bits;
            total.ones += own.ones;
        }
        // The zero-bit-plane tree's node values, built as the encoder builds them.
        JP2_TagTree tree{};
        tree.level_table = shape.table;
        tree.nodes = steps;
        JP2_TagTree_Init(&tree, band->msb_planes, int32_t(band->cblks_across),
                         int32_t(band->cblks_down), nullptr, kJP2_TagTreeZeroPlaneEncoder);
        const BitCount trees = TreeBits(shape, first, steps, int32_t(layer));
        total.bits += trees.bits;
        total.ones += trees.ones;
        block += n;
        node += uint32_t(shape.nodes);
    }
    mp->bits = total.bits;
    mp->ones = total.ones;
    return true;
}

void Contribution(const JP2_ModelPrecinct &mp, uint64_t *lo, uint64_t *hi) {
    if (!mp.dirty) {
        *lo = *hi = mp.exact;
        return;
    }
    JP2_HeaderModel_Bounds(mp, mp.bits, mp.ones, lo, hi);
}

void Remove(JP2_HeaderModel *model, const JP2_ModelPrecinct &mp) {
    uint64_t lo = 0, hi = 0;
    Contribution(mp, &lo, &hi);
    model->header_lo -= lo;
    model->header_hi -= hi;
}

void Add(JP2_HeaderModel *model, const JP2_ModelPrecinct &mp) {
    uint64_t lo = 0, hi = 0;
    Contribution(mp, &lo, &hi);
    model->header_lo += lo;
    model->header_hi += hi;
}

// Counts of the tile's tree, and the block layout carved from them.
struct ModelSizes {
    uint64_t precincts = 0, resolutions = 0, blocks = 0, nodes = 0;
};

ModelSizes CountTile(const JP2_Image *image, JP2_Tile *tile) {
    ModelSizes s;
    for (uint32_t c = 0; c < image->Csiz; ++c) s.resolutions += tile->components[c].levels + 1u;
    JP2_Tree_ForEachPrecinct(
        image, tile,
        [&](uint32_t, uint32_t, uint32_t, const JP2_Resolution *res, JP2_Precinct *precinct) {
            ++s.precincts;
            for (uint32_t b = 0; b < res->band_count && precinct->bands; ++b) {
                s.blocks += JP2_Band_CodeBlockCount(&precinct->bands[b]);
                s.nodes += BandNodes(&precinct->bands[b]);
            }
            return 0;
        });
    return s;
}

template <typename T>
T *Carve(uint8_t **cursor, uint64_t count) {
    T *p = reinterpret_cast<T *>(*cursor);
    *cursor += JP2_Round16(count * sizeof(T));
    return p;
}

// Carves the arrays from one allocation; false when it fails.
bool AllocateArrays(JP2_Compressor *compressor, const ModelSizes &s, uint32_t components,
                    JP2_HeaderModel *model) {
    const uint64_t bytes = JP2_Round16(s.precincts * sizeof(JP2_ModelPrecinct)) +
                           JP2_Round16(uint64_t(components) * sizeof(uint32_t)) +
                           JP2_Round16(s.resolutions * sizeof(uint32_t)) +
                           JP2_Round16(s.blocks * sizeof(JP2_ModelBlock)) +
                           2 * JP2_Round16(s.nodes * sizeof(int32_t)) +
                           JP2_Round16(s.precincts * sizeof(uint32_t));
    model->block = JP2_Compress_Alloc(compressor, bytes);
    if (!model->block) return false;
    uint8_t *cursor = JP2_Memory_Align16(model->block);
    model->precincts = Carve<JP2_ModelPrecinct>(&cursor, s.precincts);
    model->component_first = Carve<uint32_t>(&cursor, components);
    model->resolution_first = Carve<uint32_t>(&cursor, s.resolutions);
    model->blocks = Carve<JP2_ModelBlock>(&cursor, s.blocks);
    model->first_layers = Carve<int32_t>(&cursor, s.nodes);
    model->plane_steps = Carve<int32_t>(&cursor, s.nodes);
    model->dirty_list = Carve<uint32_t>(&cursor, s.precincts);
    return true;
}

uint32_t Framing(const JP2_Tile *tile, const JP2_Precinct *precinct) {
    uint32_t bytes = 0;
    if (tile->use_sop && precinct->header_capacity >= kJP2_SopSegmentBytes)
        bytes += kJP2_SopSegmentBytes;
    if (tile->use_eph) bytes += kJP2_EphBytes;
    return bytes;
}

}  // namespace

void JP2_HeaderModel_Bounds(const JP2_ModelPrecinct &mp, int64_t bits, int64_t ones, uint64_t *lo,
                            uint64_t *hi) {
    // Every 0xFF byte holds eight 1 bits of data and takes one stuffed bit after it.
    const int64_t most_stuffed = (ones < bits ? ones : bits) / kByteBits;
    *lo = mp.framing + JPM_Ceil_Div(uint64_t(bits), kByteBits);
    *hi = mp.framing + JPM_Ceil_Div(uint64_t(bits + most_stuffed), kByteBits);
}

int32_t JP2_HeaderModel_Open(JP2_Compressor *compressor, uint32_t t, uint32_t layer,
                             JP2_HeaderModel *model) {
    *model = {};
    JP2_Image *image = compressor->image;
    JP2_Tile *tile = JP2_Image_Tile(image, t);
    if (!tile || !tile->components) return JP2_ERR_INTERNAL;
    const ModelSizes sizes = CountTile(image, tile);
    if (sizes.precincts > UINT32_MAX || sizes.blocks > UINT32_MAX || sizes.nodes > UINT32_MAX)
        return JP2_ERR_NO_MEMORY;
    if (!AllocateArrays(compressor, sizes, image->Csiz, model)) return JP2_ERR_NO_MEMORY;
    model->tile = tile;
    model->layer = layer;
    uint32_t resolutions = 0;
    for (uint32_t c = 0; c < image->Csiz; ++c) {
        model->component_first[c] = resolutions;
        resolutions += tile->components[c].levels + 1u;
    }
    uint32_t index = 0, block = 0, node = 0;
    JP2_Tree_ForEachPrecinct(
        image, tile,
        [&](uint32_t c, uint32_t r, uint32_t p, const JP2_Resolution *res, JP2_Precinct *precinct) {
            if (p == 0) model->resolution_first[model->component_first[c] + r] = index;
            JP2_ModelPrecinct &mp = model->precincts[index++];
            mp = {};
            mp.precinct = precinct;
            mp.c = c;
            mp.r = r;
            mp.p = p;
            mp.first_block = block;
            mp.first_node = node;
            for (uint32_t b = 0; b < res->band_count && precinct->bands; ++b) {
                block += uint32_t(JP2_Band_CodeBlockCount(&precinct->bands[b]));
                node += uint32_t(BandNodes(&precinct->bands[b]));
            }
            if (precinct->empty || !precinct->bands) {
                mp.exact_only = 1;
                return 0;
            }
            mp.framing = Framing(tile, precinct);
            if (!BuildPrecinct(model, res, &tile->components[c], &mp, layer)) mp.exact_only = 1;
            JP2_HeaderModel_SetExact(model, index - 1, precinct->layer_header_lengths[layer]);
            return 0;
        });
    model->precinct_count = index;
    return 0;
}

void JP2_HeaderModel_Close(JP2_Compressor *compressor, JP2_HeaderModel *model) {
    if (model->block) JP2_Compress_Free(compressor, model->block);
    *model = {};
}

bool JP2_HeaderModel_Locate(const JP2_HeaderModel *model, uint32_t c, uint32_t r, uint32_t p,
                            const JP2_CodeBlock *cblk, JP2_ModelSlot *slot) {
    const JP2_TileComponent *tc = &model->tile->components[c];
    const JP2_Resolution *res = &tc->resolutions[r];
    const uint32_t index = model->resolution_first[model->component_first[c] + r] + p;
    const JP2_ModelPrecinct &mp = model->precincts[index];
    uint32_t block = mp.first_block, node = mp.first_node;
    for (uint32_t b = 0; b < res->band_count; ++b) {
        JP2_Band *band = &mp.precinct->bands[b];
        const uint64_t n = JP2_Band_CodeBlockCount(band);
        if (cblk >= band->cblks && cblk < band->cblks + n) {
            const uint32_t j = uint32_t(cblk - band->cblks);
            *slot = {index, block + j, node, j, band, tc};
            return true;
        }
        block += uint32_t(n);
        node += uint32_t(BandNodes(band));
    }
    return false;
}

bool JP2_HeaderModel_Trial(const JP2_HeaderModel *model, const JP2_ModelSlot &slot,
                           JP2_ModelTrial *trial) {
    const JP2_ModelPrecinct &mp = model->precincts[slot.precinct];
    const JP2_ModelBlock &mb = model->blocks[slot.block];
    const int32_t layer = int32_t(model->layer);
    const int32_t *first = &model->first_layers[slot.nodes];
    const int32_t *steps = &model->plane_steps[slot.nodes];
    const JP2_CodeBlock *cblk = &slot.band->cblks[slot.j];
    trial->first_inclusion = first[slot.j] > layer;
    trial->changed_levels = 0;
    BitCount own;
    const int32_t m = trial->first_inclusion ? layer : first[slot.j];
    if (mp.exact_only || !OwnBits(slot.tc, cblk, model->layer, mb.lblock, m, &own)) return false;
    BitCount tree;
    if (trial->first_inclusion) {
        // Every node on the leaf's path whose m drops to the layer now sends a 1 and its
        // zero-bit-plane value; the children of such nodes above the leaves start sending.
        TreeShape shape;
        if (!ShapeOf(slot.band, &shape)) return false;
        int32_t x = int32_t(slot.j % slot.band->cblks_across);
        int32_t y = int32_t(slot.j / slot.band->cblks_across);
        int32_t offset = 0;
        for (int32_t l = 0; l < shape.levels; ++l) {
            const JP2_TagTreeLevel &lv = shape.table[l];
            const int32_t i = offset + x + y * lv.width;
            if (first[i] <= layer) break;
            trial->changed_levels = l + 1;
            tree.bits += int64_t(steps[i]) + 1;
            tree.ones += 2;
            if (l > 0) {
                const JP2_TagTreeLevel &below = shape.table[l - 1];
                const int32_t across = below.width - 2 * x < 2 ? 1 : 2;
                const int32_t down = below.height - 2 * y < 2 ? 1 : 2;
                tree.bits += across * down;
            }
            offset += lv.count;
            x /= 2;
            y /= 2;
        }
    }
    trial->own_bits = int32_t(own.bits);
    trial->own_ones = int32_t(own.ones);
    trial->bits = mp.bits + own.bits - mb.own_bits + tree.bits;
    trial->ones = mp.ones + own.ones - mb.own_ones + tree.ones;
    return true;
}

namespace {

// Sets the first layer of the lowest `levels` nodes on a leaf's path.
void SetPath(JP2_HeaderModel *model, const JP2_ModelSlot &slot, int32_t levels, int32_t value) {
    int32_t *first = &model->first_layers[slot.nodes];
    int32_t w = int32_t(slot.band->cblks_across), h = int32_t(slot.band->cblks_down);
    int32_t x = int32_t(slot.j % slot.band->cblks_across);
    int32_t y = int32_t(slot.j / slot.band->cblks_across);
    int32_t offset = 0;
    for (int32_t l = 0; l < levels; ++l) {
        first[offset + x + y * w] = value;
        offset += w * h;
        x /= 2;
        y /= 2;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
}

}  // namespace

void JP2_HeaderModel_Commit(JP2_HeaderModel *model, const JP2_ModelSlot &slot,
                            const JP2_ModelTrial &trial, JP2_ModelUndo *undo) {
    JP2_ModelPrecinct &mp = model->precincts[slot.precinct];
    JP2_ModelBlock &mb = model->blocks[slot.block];
    if (undo) *undo = {mb, mp.bits, mp.ones, mp.exact, mp.dirty, trial.changed_levels};
    Remove(model, mp);
    SetPath(model, slot, trial.changed_levels, int32_t(model->layer));
    mb.own_bits = trial.own_bits;
    mb.own_ones = trial.own_ones;
    mp.bits = trial.bits;
    mp.ones = trial.ones;
    mp.dirty = 1;
    Add(model, mp);
}

void JP2_HeaderModel_Revert(JP2_HeaderModel *model, const JP2_ModelSlot &slot,
                            const JP2_ModelUndo &undo) {
    JP2_ModelPrecinct &mp = model->precincts[slot.precinct];
    Remove(model, mp);
    SetPath(model, slot, undo.changed_levels, kJP2_ModelNever);
    model->blocks[slot.block] = undo.block;
    mp.bits = undo.bits;
    mp.ones = undo.ones;
    mp.exact = undo.exact;
    mp.dirty = undo.dirty;
    Add(model, mp);
}

void JP2_HeaderModel_LoadState(const JP2_HeaderModel *model, uint32_t i) {
    const JP2_ModelPrecinct &mp = model->precincts[i];
    const JP2_Resolution *res = &model->tile->components[mp.c].resolutions[mp.r];
    const int32_t layer = int32_t(model->layer);
    uint32_t block = mp.first_block, node = mp.first_node;
    for (uint32_t b = 0; b < res->band_count; ++b) {
        JP2_Band *band = &mp.precinct->bands[b];
        const uint32_t n = uint32_t(JP2_Band_CodeBlockCount(band));
        if (n == 0) continue;
        TreeShape shape;
        ShapeOf(band, &shape);
        const int32_t *first = &model->first_layers[node];
        const int32_t *steps = &model->plane_steps[node];
        int32_t *inclusion = band->inclusion_tree.nodes;
        int32_t *planes = band->zero_plane_tree.nodes;
        // A node still open after layer - 1 has been lowered once for every layer since its
        // parent was complete; a node whose first layer came before is complete in both trees.
        ForEachNode(shape, first, [&](int32_t k, int32_t m, int32_t pm) {
            if (m > layer) m = layer + 1;
            if (pm > layer) pm = layer + 1;
            inclusion[k] = m < layer ? -1 : m - (pm > layer ? pm : layer);
            planes[k] = m < layer ? -1 : steps[k];
        });
        for (uint32_t j = 0; j < n; ++j) band->cblks[j].lblock = model->blocks[block + j].lblock;
        block += n;
        node += uint32_t(shape.nodes);
    }
}

void JP2_HeaderModel_SetExact(JP2_HeaderModel *model, uint32_t i, uint32_t length) {
    JP2_ModelPrecinct &mp = model->precincts[i];
    Remove(model, mp);
    if (!mp.exact_only) {
        uint64_t lo = 0, hi = 0;
        JP2_HeaderModel_Bounds(mp, mp.bits, mp.ones, &lo, &hi);
        if (length < lo || length > hi) mp.exact_only = 1;
    }
    mp.exact = length;
    mp.dirty = 0;
    Add(model, mp);
}
