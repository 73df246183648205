// Packet-header decoding after ISO/IEC 15444-1 B.10. The bytes are untrusted: every count and
// length is checked against the code-block's records before it is stored, and the bit reader
// never passes the bytes available.
#include "jp2/decoder/packet_header_decoder.h"

#include "jp2/common/marker_codes.h"
#include "jp2_codec.h"
#include "sdk/core/int_math.h"

namespace {

constexpr uint32_t kMaxLengthBits = 32;

int32_t ReadBit(JP2_BitIO *io, uint32_t *bit) {
    *bit = JP2_BitIO_ReadBit(io);
    return *bit == kJP2_BitIOEnd ? JP2_ERR_TRUNCATED : 0;
}

int32_t ReadBits(JP2_BitIO *io, uint32_t count, uint32_t *value) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t bit = 0;
        if (ReadBit(io, &bit) != 0) return JP2_ERR_TRUNCATED;
        v = (v << 1) | bit;
    }
    *value = v;
    return 0;
}

// The number of new coding passes (Table B.4).
int32_t ReadPassCount(JP2_BitIO *io, uint32_t *passes) {
    uint32_t v = 0;
    if (ReadBits(io, 1, &v) != 0) return JP2_ERR_TRUNCATED;
    if (v == 0) return *passes = 1, 0;
    if (ReadBits(io, 1, &v) != 0) return JP2_ERR_TRUNCATED;
    if (v == 0) return *passes = 2, 0;
    if (ReadBits(io, 2, &v) != 0) return JP2_ERR_TRUNCATED;
    if (v != 3) return *passes = 3 + v, 0;
    if (ReadBits(io, 5, &v) != 0) return JP2_ERR_TRUNCATED;
    if (v != 31) return *passes = 6 + v, 0;
    if (ReadBits(io, 7, &v) != 0) return JP2_ERR_TRUNCATED;
    return *passes = 37 + v, 0;
}

// The codeword segment that pass P starts and how many of the n passes left it holds
// (ISO/IEC 15444-1 D.6, Table D.9).
void NextSegment(const JP2_TileComponent *tc, uint32_t first, uint32_t n, uint32_t *segment,
                 uint32_t *passes) {
    if (tc->style_terminate_all) {
        *segment = first;
        *passes = 1;
    } else if (tc->style_bypass && first >= 10) {
        const uint32_t q = (first - 10) / 3, m = (first - 10) % 3;
        *segment = 1 + 2 * q + (m == 2 ? 1 : 0);
        *passes = (m == 0 && n > 1) ? 2 : 1;
    } else if (tc->style_bypass) {
        *segment = 0;
        *passes = first + n <= 10 ? n : 10 - first;
    } else {
        *segment = 0;
        *passes = n;
    }
}

// The decoder also needs the precinct's bands laid out, unless it has no packets at all.
bool Locate(JP2_Image *image, uint32_t t, uint32_t c, uint32_t r, uint32_t p, uint32_t layer,
            JP2_PrecinctRef *ref) {
    if (!JP2_Tree_LocatePrecinct(image, t, c, r, p, layer, ref)) return false;
    return ref->precinct->empty || ref->precinct->bands;
}

// The records a header works on: the band's own (trees laid out with them) or those a maker
// made, which exist only for the code-blocks some packet included.
struct Records {
    const JP2_RecordMaker *maker;

    bool Made() const { return maker != nullptr; }
    JP2_CodeBlock *At(const JP2_Band *band, uint64_t j) const {
        if (band->cblks) return &band->cblks[j];
        return band->block_records ? band->block_records[j] : nullptr;
    }
    // One code-block visited: false past the maker's step limit.
    bool Step(uint64_t count = 1) const {
        if (!maker || !maker->steps) return true;
        *maker->steps += count;
        return *maker->steps <= maker->step_limit;
    }
};

bool Complete(const JP2_CodeBlock *cblk) {
    return cblk->layer_passes && cblk->layer_bytes && cblk->segment_lengths && cblk->decoding;
}

bool HasTree(const JP2_TagTree &tree) {
    return tree.nodes && tree.level_table;
}
// What a band's first inclusion needs: the zero-plane tree and the code-blocks' records.
bool HasBlocks(const JP2_Band *band) {
    return HasTree(band->zero_plane_tree) && (band->cblks || band->block_records);
}

void InitInclusionTree(JP2_Band *band, JP2_BitIO *io) {
    JP2_TagTree_Init(&band->inclusion_tree, band->first_layers, int32_t(band->cblks_across),
                     int32_t(band->cblks_down), io, kJP2_TagTreeInclusionDecoder);
}
void InitZeroPlaneTree(JP2_Band *band, JP2_BitIO *io) {
    JP2_TagTree_Init(&band->zero_plane_tree, band->msb_planes, int32_t(band->cblks_across),
                     int32_t(band->cblks_down), io, kJP2_TagTreeZeroPlaneDecoder);
}

// A code-block's counts as its precinct's first packet finds them.
void Restart(const JP2_TileComponent *tc, const JP2_Band *band, JP2_CodeBlock *cblk) {
    cblk->lblock = 3;
    JP2_CodeBlockDecoding *dec = cblk->decoding;
    dec->passes_decoded = dec->passes_signalled = dec->bytes_signalled = 0;
    dec->planes = 0;
    const uint64_t slots = JP2_CodeBlock_BandSegmentSlots(tc, band);
    for (uint64_t s = 0; s < slots; ++s) cblk->segment_lengths[s] = 0;
}

// Layer 0: both tag trees, Lblock, the pass counter and the segment lengths start afresh. Trees
// and records a maker makes start so when they are made, at a later packet.
int32_t StartPrecinct(const JP2_PrecinctRef &ref, JP2_BitIO *io, const Records &records) {
    for (uint32_t b = 0; b < ref.res->band_count; ++b) {
        JP2_Band *band = &ref.precinct->bands[b];
        const uint64_t n = JP2_Band_CodeBlockCount(band);
        if (n == 0) continue;
        if (!records.Made() && (!HasTree(band->inclusion_tree) || !HasBlocks(band)))
            return JP2_ERR_INTERNAL;
        if (HasTree(band->inclusion_tree)) InitInclusionTree(band, io);
        if (!HasBlocks(band)) continue;
        InitZeroPlaneTree(band, io);
        if (!records.Step(n)) return JP2_ERR_LIMIT;
        for (uint64_t j = 0; j < n; ++j) {
            JP2_CodeBlock *cblk = records.At(band, j);
            if (!cblk) continue;
            if (!Complete(cblk)) return JP2_ERR_INTERNAL;
            Restart(ref.tc, band, cblk);
        }
    }
    return 0;
}

// The first non-empty packet of a precinct whose trees are made: its bands' inclusion trees are
// made and started now, as the packets before it read no bit of them.
int32_t EnsureInclusionTrees(const JP2_PrecinctRef &ref, JP2_BitIO *io, const Records &records) {
    bool missing = false;
    for (uint32_t b = 0; b < ref.res->band_count; ++b) {
        const JP2_Band *band = &ref.precinct->bands[b];
        if (JP2_Band_CodeBlockCount(band) != 0 && !HasTree(band->inclusion_tree)) missing = true;
    }
    if (!missing) return 0;
    if (!records.Made()) return JP2_ERR_INTERNAL;
    const int32_t rc = records.maker->inclusion_trees(records.maker->context, ref);
    if (rc != 0) return rc;
    for (uint32_t b = 0; b < ref.res->band_count; ++b) {
        JP2_Band *band = &ref.precinct->bands[b];
        if (JP2_Band_CodeBlockCount(band) == 0) continue;
        if (!HasTree(band->inclusion_tree)) return JP2_ERR_INTERNAL;
        InitInclusionTree(band, io);
    }
    return 0;
}

// A band's first inclusion: its zero-plane tree and record slots, made and started.
int32_t EnsureBlocks(const JP2_PrecinctRef &ref, JP2_Band *band, JP2_BitIO *io,
                     const Records &records) {
    if (HasBlocks(band)) return 0;
    if (!records.Made()) return JP2_ERR_INTERNAL;
    const int32_t rc = records.maker->band_records(records.maker->context, ref, band);
    if (rc != 0) return rc;
    if (!HasBlocks(band)) return JP2_ERR_INTERNAL;
    InitZeroPlaneTree(band, io);
    return 0;
}

void ClearBlockLayer(JP2_CodeBlock *cblk, uint32_t layer) {
    cblk->layer_passes[layer] = 0;
    cblk->layer_bytes[layer] = 0;
}

// The layer's counts of the precinct's code-blocks: made records hold counts only where the
// packet included them, the band's own are all cleared.
void ClearLayer(const JP2_PrecinctRef &ref, uint32_t layer) {
    for (JP2_CodeBlock *cblk = ref.precinct->packet_blocks; cblk; cblk = cblk->decoding->next)
        ClearBlockLayer(cblk, layer);
    for (uint32_t b = 0; b < ref.res->band_count; ++b) {
        JP2_Band *band = &ref.precinct->bands[b];
        const uint64_t n = JP2_Band_CodeBlockCount(band);
        for (uint64_t j = 0; j < n && band->cblks; ++j) {
            JP2_CodeBlock *cblk = &band->cblks[j];
            if (cblk->layer_passes && cblk->layer_bytes) ClearBlockLayer(cblk, layer);
        }
    }
}

// Inclusion of code-block j in this layer: the inclusion tree for a block not yet included, one
// bit for the others. *first is set for a first inclusion.
int32_t ReadInclusion(JP2_BitIO *io, JP2_Band *band, uint64_t j, uint32_t layer, bool *included,
                      bool *first) {
    // The level-0 node, not the leaf array: the leaf of an included block holds its layer.
    *first = false;
    if (band->inclusion_tree.nodes[j] == -1) {
        uint32_t bit = 0;
        if (ReadBit(io, &bit) != 0) return JP2_ERR_TRUNCATED;
        *included = bit == 1;
        return 0;
    }
    const int32_t x = static_cast<int32_t>(j % band->cblks_across);
    const int32_t y = static_cast<int32_t>(j / band->cblks_across);
    const int32_t threshold = static_cast<int32_t>(layer);
    if (JP2_TagTree_DecodeThreshold(&band->inclusion_tree, 0, x, y, 0, threshold) != 0)
        return JP2_ERR_TRUNCATED;
    *included = *first = band->inclusion_tree.nodes[j] == -1;
    if (*first && band->first_layers) band->first_layers[j] = threshold;
    return 0;
}

// The coded planes of a code-block at its first inclusion, from the zero-plane tree. None until
// a valid value is known: a block whose first inclusion failed takes no passes in a later layer.
int32_t ReadPlanes(const JP2_PrecinctRef &ref, JP2_Band *band, uint64_t j, JP2_CodeBlock *cblk) {
    const int32_t x = static_cast<int32_t>(j % band->cblks_across);
    const int32_t y = static_cast<int32_t>(j / band->cblks_across);
    cblk->decoding->planes = 0;
    if (band->msb_planes) band->msb_planes[j] = 0;
    const int32_t rc = JP2_TagTree_DecodeValue(&band->zero_plane_tree, 0, x, y, 0);
    const int64_t planes = int64_t(band->Mb) + ref.tc->roi_shift;
    const int64_t missing = band->zero_plane_tree.nodes[j];
    if (rc != 0 || missing < 0 || missing > planes || planes - missing > kJP2_MostRecordPlanes) {
        if (band->msb_planes) band->msb_planes[j] = 0;
        return JP2_ERR_TRUNCATED;
    }
    cblk->decoding->planes = static_cast<uint8_t>(planes - missing);
    if (band->msb_planes) band->msb_planes[j] = cblk->decoding->planes;
    return 0;
}

// Pass count, Lblock increments and codeword-segment lengths of an included code-block.
int32_t ReadContribution(JP2_BitIO *io, const JP2_PrecinctRef &ref, const JP2_Band *band,
                         JP2_CodeBlock *cblk, uint32_t layer) {
    JP2_CodeBlockDecoding *dec = cblk->decoding;
    uint32_t n = 0;
    if (ReadPassCount(io, &n) != 0) return JP2_ERR_TRUNCATED;
    // Passes beyond what the block's planes can hold are read so that the header stays in
    // step, but only those within the planes are kept for decoding.
    const int64_t planes = dec->planes;
    const int64_t most = planes > 0 ? 3 * planes - 2 : 0;
    const int64_t before = dec->passes_decoded;
    const int64_t kept = before >= most ? 0 : (before + n > most ? most - before : int64_t(n));
    for (uint32_t bit = 1;;) {
        if (ReadBit(io, &bit) != 0) return JP2_ERR_TRUNCATED;
        if (bit == 0) break;
        if (++cblk->lblock > int32_t(kMaxLengthBits)) return JP2_ERR_TRUNCATED;
    }
    const uint64_t slots = JP2_CodeBlock_BandSegmentSlots(ref.tc, band);
    uint64_t bytes = 0;
    for (uint32_t left = n; left > 0;) {
        uint32_t segment = 0, k = 0;
        NextSegment(ref.tc, dec->passes_signalled, left, &segment, &k);
        const uint32_t bits = static_cast<uint32_t>(cblk->lblock) + JPM_Floor_Log2(k);
        if (bits > kMaxLengthBits) return JP2_ERR_TRUNCATED;
        uint32_t length = 0;
        if (ReadBits(io, bits, &length) != 0) return JP2_ERR_TRUNCATED;
        bytes += length;
        if (uint64_t(dec->bytes_signalled) + bytes > UINT32_MAX) return JP2_ERR_TRUNCATED;
        // Segments past the block's slots hold passes beyond its planes: their bytes are
        // skipped with the packet body.
        if (segment < slots) {
            const uint64_t grown = uint64_t(cblk->segment_lengths[segment]) + length;
            if (grown > UINT32_MAX) return JP2_ERR_TRUNCATED;
            cblk->segment_lengths[segment] = static_cast<uint32_t>(grown);
        }
        left -= k;
        dec->passes_signalled += k;
    }
    dec->passes_decoded += static_cast<uint32_t>(kept);
    dec->bytes_signalled += static_cast<uint32_t>(bytes);
    cblk->layer_passes[layer] = static_cast<uint32_t>(kept);
    cblk->layer_bytes[layer] = static_cast<uint32_t>(bytes);
    return 0;
}

// The end of the chain of code-blocks the packet includes.
struct Chain {
    JP2_CodeBlock **tail;
    void Append(JP2_CodeBlock *cblk) {
        cblk->decoding->next = nullptr;
        *tail = cblk;
        tail = &cblk->decoding->next;
    }
};

// Code-block j of the band in this layer: inclusion, and for an included one its record (made
// now if it has none), its planes at first inclusion, and its contribution.
int32_t VisitBlock(JP2_BitIO *io, const JP2_PrecinctRef &ref, JP2_Band *band, uint64_t j,
                   uint32_t layer, const Records &records, Chain *chain, bool *included) {
    JP2_CodeBlock *cblk = records.At(band, j);
    // The band's own records were checked and cleared with the band (ReadCodeBlocks); a made
    // one is cleared at its visit, as only included code-blocks have one.
    if (cblk && !band->cblks) {
        if (!Complete(cblk)) return JP2_ERR_INTERNAL;
        ClearBlockLayer(cblk, layer);
    }
    bool first = false;
    int32_t rc = ReadInclusion(io, band, j, layer, included, &first);
    if (rc != 0 || !*included) return rc;
    if (!cblk) {
        rc = EnsureBlocks(ref, band, io, records);
        if (rc == 0) rc = records.maker->block_record(records.maker->context, ref, band, j, &cblk);
        if (rc != 0) return rc;
        if (!cblk || !Complete(cblk)) return JP2_ERR_INTERNAL;
    }
    if (first) rc = ReadPlanes(ref, band, j, cblk);
    if (rc == 0) rc = ReadContribution(io, ref, band, cblk, layer);
    if (rc == 0) chain->Append(cblk);
    return rc;
}

// The code-blocks of one band in raster order. A code-block whose inclusion-tree path holds a
// node not yet known reads no bits, nor does any other under that node: the rest of the node's
// span in the row is passed over, and a row made only of such spans stands for the rows below it
// up to the first span's end. Below the node's first row the node was read at this layer
// already, so its span is passed over without a visit.
int32_t ReadBand(JP2_BitIO *io, const JP2_PrecinctRef &ref, JP2_Band *band, uint32_t layer,
                 const Records &records, Chain *chain) {
    const uint64_t across = band->cblks_across, down = band->cblks_down;
    const JP2_TagTree *tree = &band->inclusion_tree;
    for (uint64_t y = 0; y < down;) {
        uint64_t spans_end = down;  // where the first span of a row of spans ends
        bool spans_only = true;
        for (uint64_t x = 0; x < across;) {
            if (!records.Step()) return JP2_ERR_LIMIT;
            int32_t level = JP2_TagTree_HighestUnknownLevel(tree, int32_t(x), int32_t(y));
            if (level <= 0 || (y >> level) << level == y) {
                bool included = false;
                const int32_t rc =
                    VisitBlock(io, ref, band, y * across + x, layer, records, chain, &included);
                if (rc != 0) return rc;
                level =
                    included ? -1 : JP2_TagTree_HighestUnknownLevel(tree, int32_t(x), int32_t(y));
            }
            if (level <= 0) {
                spans_only = false;
                ++x;
                continue;
            }
            x = ((x >> level) + 1) << level;
            const uint64_t end = ((y >> level) + 1) << level;
            if (end < spans_end) spans_end = end;
        }
        y = spans_only ? spans_end : y + 1;
    }
    return 0;
}

int32_t ReadCodeBlocks(JP2_BitIO *io, const JP2_PrecinctRef &ref, uint32_t layer,
                       const Records &records) {
    Chain chain{&ref.precinct->packet_blocks};
    for (uint32_t b = 0; b < ref.res->band_count; ++b) {
        JP2_Band *band = &ref.precinct->bands[b];
        const uint64_t n = JP2_Band_CodeBlockCount(band);
        if (n == 0) continue;
        if (!HasTree(band->inclusion_tree) || (!records.Made() && !HasBlocks(band)))
            return JP2_ERR_INTERNAL;
        band->inclusion_tree.bit_io = io;
        band->zero_plane_tree.bit_io = io;
        // The band's own code-blocks are all cleared, also those the walk passes over.
        for (uint64_t j = 0; j < n && band->cblks; ++j) {
            if (!Complete(&band->cblks[j])) return JP2_ERR_INTERNAL;
            ClearBlockLayer(&band->cblks[j], layer);
        }
        const int32_t rc = ReadBand(io, ref, band, layer, records, &chain);
        if (rc != 0) return rc;
    }
    return 0;
}

int32_t ReadHeader(const JP2_PrecinctRef &ref, uint32_t layer, uint32_t *length,
                   const Records &records) {
    const uint32_t available = *length;
    const uint8_t *bytes = ref.precinct->layer_header_buffers[layer];
    if (!bytes && available > 0) return JP2_ERR_INTERNAL;
    uint32_t sop = 0;
    if (ref.tile->use_sop && JP2_StartsWithSop(bytes, available)) sop = kJP2_SopSegmentBytes;
    JP2_BitIO io;
    JP2_BitIO_Init(&io, const_cast<uint8_t *>(bytes) + sop, available - sop, kJP2_BitIOReader);
    if (layer == 0) {
        const int32_t rc = StartPrecinct(ref, &io, records);
        if (rc != 0) return rc;
    }
    uint32_t present = 0;
    if (ReadBit(&io, &present) != 0) return JP2_ERR_TRUNCATED;
    if (present == 0) {
        ClearLayer(ref, layer);
    } else {
        int32_t rc = EnsureInclusionTrees(ref, &io, records);
        if (rc == 0) rc = ReadCodeBlocks(&io, ref, layer, records);
        if (rc != 0) return rc;
    }
    if (JP2_BitIO_Align(&io) != 0) return JP2_ERR_TRUNCATED;
    uint32_t used = sop + io.bytes_completed;
    if (ref.tile->use_eph && JP2_StartsWithEph(bytes + used, available - used))
        used += kJP2_EphBytes;
    *length = used;
    return 0;
}

}  // namespace

uint64_t JP2_CodeBlock_SegmentSlots(const JP2_TileComponent *tc, uint64_t pass_slots) {
    if (pass_slots == 0) return 0;
    // A pass never opens a segment before that of an earlier pass, so the last pass opens or
    // continues the highest.
    const uint64_t last = pass_slots - 1;
    if (last > UINT32_MAX) return pass_slots;
    uint32_t segment = 0, passes = 0;
    NextSegment(tc, uint32_t(last), 1, &segment, &passes);
    return uint64_t(segment) + 1;
}

uint64_t JP2_CodeBlock_BandSegmentSlots(const JP2_TileComponent *tc, const JP2_Band *band) {
    return JP2_CodeBlock_SegmentSlots(tc, JP2_CodeBlock_PassSlots(band->Mb, tc->roi_shift));
}

int32_t JP2_PacketHeader_Decode(JP2_Image *image, uint32_t t, uint32_t c, uint32_t r, uint32_t p,
                                uint32_t layer, uint32_t *length, const JP2_RecordMaker *maker) {
    JP2_PrecinctRef ref{};
    if (!length || !Locate(image, t, c, r, p, layer, &ref)) return JP2_ERR_INTERNAL;
    ref.precinct->packet_blocks = nullptr;
    if (ref.precinct->empty) {
        *length = 0;
        return 0;
    }
    if (!ref.precinct->layer_header_buffers) return JP2_ERR_INTERNAL;
    const int32_t rc = ReadHeader(ref, layer, length, Records{maker});
    if (rc == JP2_ERR_TRUNCATED) ClearLayer(ref, layer);
    return rc;
}
