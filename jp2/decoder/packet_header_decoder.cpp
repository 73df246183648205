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

// Layer 0: both tag trees, Lblock, the pass counter and the segment lengths start afresh.
int32_t StartPrecinct(const JP2_PrecinctRef &ref, JP2_BitIO *io) {
    for (uint32_t b = 0; b < ref.res->band_count; ++b) {
        JP2_Band *band = &ref.precinct->bands[b];
        const uint64_t n = JP2_Band_CodeBlockCount(band);
        if (n == 0) continue;
        if (!band->cblks || !band->first_layers || !band->msb_planes ||
            !band->inclusion_tree.nodes || !band->inclusion_tree.level_table ||
            !band->zero_plane_tree.nodes || !band->zero_plane_tree.level_table)
            return JP2_ERR_INTERNAL;
        const uint64_t slots = JP2_CodeBlock_BandSegmentSlots(ref.tc, band);
        for (uint64_t j = 0; j < n; ++j) {
            JP2_CodeBlock *cblk = &band->cblks[j];
            if (!cblk->layer_passes || !cblk->layer_bytes || !cblk->segment_lengths ||
                !cblk->decoding)
                return JP2_ERR_INTERNAL;
            cblk->lblock = 3;
            cblk->decoding->passes_decoded = cblk->decoding->passes_signalled = 0;
            for (uint64_t s = 0; s < slots; ++s) cblk->segment_lengths[s] = 0;
        }
        const int32_t across = static_cast<int32_t>(band->cblks_across);
        const int32_t down = static_cast<int32_t>(band->cblks_down);
        JP2_TagTree_Init(&band->inclusion_tree, band->first_layers, across, down, io,
                         kJP2_TagTreeInclusionDecoder);
        JP2_TagTree_Init(&band->zero_plane_tree, band->msb_planes, across, down, io,
                         kJP2_TagTreeZeroPlaneDecoder);
    }
    return 0;
}

void ClearLayer(const JP2_PrecinctRef &ref, uint32_t layer) {
    for (uint32_t b = 0; b < ref.res->band_count; ++b) {
        JP2_Band *band = &ref.precinct->bands[b];
        const uint64_t n = JP2_Band_CodeBlockCount(band);
        for (uint64_t j = 0; j < n && band->cblks; ++j) {
            JP2_CodeBlock *cblk = &band->cblks[j];
            if (!cblk->layer_passes || !cblk->layer_bytes) continue;
            cblk->layer_passes[layer] = 0;
            cblk->layer_bytes[layer] = 0;
        }
    }
}

// Inclusion of code-block j in this layer: the tag tree for a block not yet included, one bit
// for the others. At first inclusion the zero bit-planes follow.
int32_t ReadInclusion(JP2_BitIO *io, const JP2_PrecinctRef &ref, JP2_Band *band, uint32_t j,
                      uint32_t layer, bool *included) {
    const int32_t x = static_cast<int32_t>(j % band->cblks_across);
    const int32_t y = static_cast<int32_t>(j / band->cblks_across);
    // The level-0 node, not the leaf array: the leaf of an included block holds its layer.
    const bool before = band->inclusion_tree.nodes[j] == -1;
    if (before) {
        uint32_t bit = 0;
        if (ReadBit(io, &bit) != 0) return JP2_ERR_TRUNCATED;
        *included = bit == 1;
        return 0;
    }
    const int32_t threshold = static_cast<int32_t>(layer);
    if (JP2_TagTree_DecodeThreshold(&band->inclusion_tree, 0, x, y, 0, threshold) != 0)
        return JP2_ERR_TRUNCATED;
    *included = band->inclusion_tree.nodes[j] == -1;
    if (!*included) return 0;
    band->first_layers[j] = threshold;
    // No coded planes until a valid value is known: a block whose first inclusion failed can
    // take no passes in a later layer.
    band->msb_planes[j] = 0;
    const int32_t rc = JP2_TagTree_DecodeValue(&band->zero_plane_tree, 0, x, y, 0);
    const int64_t planes = int64_t(band->Mb) + ref.tc->roi_shift;
    const int64_t missing = band->zero_plane_tree.nodes[j];
    if (rc != 0 || missing < 0 || missing > planes) {
        band->msb_planes[j] = 0;
        return JP2_ERR_TRUNCATED;
    }
    band->msb_planes[j] = static_cast<int32_t>(planes - missing);
    return 0;
}

// Pass count, Lblock increments and codeword-segment lengths of an included code-block.
int32_t ReadContribution(JP2_BitIO *io, const JP2_PrecinctRef &ref, JP2_Band *band, uint32_t j,
                         uint32_t layer) {
    JP2_CodeBlock *cblk = &band->cblks[j];
    uint32_t n = 0;
    if (ReadPassCount(io, &n) != 0) return JP2_ERR_TRUNCATED;
    // Passes beyond what the block's planes can hold are read so that the header stays in
    // step, but only those within the planes are kept for decoding.
    const int64_t planes = band->msb_planes[j];
    const int64_t most = planes > 0 ? 3 * planes - 2 : 0;
    const int64_t before = cblk->decoding->passes_decoded;
    const int64_t kept = before >= most ? 0 : (before + n > most ? most - before : int64_t(n));
    for (uint32_t bit = 1;;) {
        if (ReadBit(io, &bit) != 0) return JP2_ERR_TRUNCATED;
        if (bit == 0) break;
        if (++cblk->lblock > int32_t(kMaxLengthBits)) return JP2_ERR_TRUNCATED;
    }
    uint64_t earlier = 0;
    for (uint32_t l = 0; l < layer; ++l) earlier += cblk->layer_bytes[l];
    const uint64_t slots = JP2_CodeBlock_BandSegmentSlots(ref.tc, band);
    uint64_t bytes = 0;
    for (uint32_t left = n; left > 0;) {
        uint32_t segment = 0, k = 0;
        NextSegment(ref.tc, cblk->decoding->passes_signalled, left, &segment, &k);
        const uint32_t bits = static_cast<uint32_t>(cblk->lblock) + JPM_Floor_Log2(k);
        if (bits > kMaxLengthBits) return JP2_ERR_TRUNCATED;
        uint32_t length = 0;
        if (ReadBits(io, bits, &length) != 0) return JP2_ERR_TRUNCATED;
        bytes += length;
        if (earlier + bytes > UINT32_MAX) return JP2_ERR_TRUNCATED;
        // Segments past the block's slots hold passes beyond its planes: their bytes are
        // skipped with the packet body.
        if (segment < slots) {
            const uint64_t grown = uint64_t(cblk->segment_lengths[segment]) + length;
            if (grown > UINT32_MAX) return JP2_ERR_TRUNCATED;
            cblk->segment_lengths[segment] = static_cast<uint32_t>(grown);
        }
        left -= k;
        cblk->decoding->passes_signalled += k;
    }
    cblk->decoding->passes_decoded += static_cast<uint32_t>(kept);
    cblk->layer_passes[layer] = static_cast<uint32_t>(kept);
    cblk->layer_bytes[layer] = static_cast<uint32_t>(bytes);
    return 0;
}

int32_t ReadCodeBlocks(JP2_BitIO *io, const JP2_PrecinctRef &ref, uint32_t layer) {
    for (uint32_t b = 0; b < ref.res->band_count; ++b) {
        JP2_Band *band = &ref.precinct->bands[b];
        const uint64_t n = JP2_Band_CodeBlockCount(band);
        if (n == 0) continue;
        if (!band->cblks || !band->first_layers || !band->msb_planes ||
            !band->inclusion_tree.nodes || !band->zero_plane_tree.nodes)
            return JP2_ERR_INTERNAL;
        band->inclusion_tree.bit_io = io;
        band->zero_plane_tree.bit_io = io;
        for (uint64_t j = 0; j < n; ++j) {
            JP2_CodeBlock *cblk = &band->cblks[j];
            if (!cblk->layer_passes || !cblk->layer_bytes || !cblk->segment_lengths ||
                !cblk->decoding)
                return JP2_ERR_INTERNAL;
            cblk->layer_passes[layer] = 0;
            cblk->layer_bytes[layer] = 0;
            bool included = false;
            int32_t rc = ReadInclusion(io, ref, band, uint32_t(j), layer, &included);
            if (rc == 0 && included) rc = ReadContribution(io, ref, band, uint32_t(j), layer);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

int32_t ReadHeader(const JP2_PrecinctRef &ref, uint32_t layer, uint32_t *length) {
    const uint32_t available = *length;
    const uint8_t *bytes = ref.precinct->layer_header_buffers[layer];
    if (!bytes && available > 0) return JP2_ERR_INTERNAL;
    uint32_t sop = 0;
    if (ref.tile->use_sop && JP2_StartsWithSop(bytes, available)) sop = kJP2_SopSegmentBytes;
    JP2_BitIO io;
    JP2_BitIO_Init(&io, const_cast<uint8_t *>(bytes) + sop, available - sop, kJP2_BitIOReader);
    if (layer == 0) {
        const int32_t rc = StartPrecinct(ref, &io);
        if (rc != 0) return rc;
    }
    uint32_t present = 0;
    if (ReadBit(&io, &present) != 0) return JP2_ERR_TRUNCATED;
    if (present == 0) {
        ClearLayer(ref, layer);
    } else {
        const int32_t rc = ReadCodeBlocks(&io, ref, layer);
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
                                uint32_t layer, uint32_t *length) {
    JP2_PrecinctRef ref{};
    if (!length || !Locate(image, t, c, r, p, layer, &ref)) return JP2_ERR_INTERNAL;
    if (ref.precinct->empty) {
        *length = 0;
        return 0;
    }
    if (!ref.precinct->layer_header_buffers) return JP2_ERR_INTERNAL;
    const int32_t rc = ReadHeader(ref, layer, length);
    if (rc == JP2_ERR_TRUNCATED) ClearLayer(ref, layer);
    return rc;
}
