// Packet-header encoding after ISO/IEC 15444-1 B.10: the non-empty bit, then per code-block
// inclusion (tag tree or one bit), zero bit-planes (tag tree), the pass count (Table B.4), the
// Lblock increments and the codeword-segment lengths.
#include "jp2/encoder/packet_header_encoder.h"

#include "jp2/common/marker_codes.h"
#include "jp2_codec.h"
#include "sdk/core/big_endian.h"
#include "sdk/core/int_math.h"

namespace {

// Writes value in `bits` bits, most significant first; bits beyond 32 are leading zeros.
int32_t WriteValue(JP2_BitIO *io, uint32_t value, uint32_t bits) {
    int32_t result = 0;
    // More than 32 bits can occur: Lblock may have grown to 32 for an earlier length, and a later
    // layer with 164 passes adds 7, giving 39 bits, so 7 zeros go first.
    for (; bits > 32; --bits) {
        const int32_t rc = JP2_BitIO_WriteBit(io, 0);
        if (rc != 0) result = rc;
    }
    const int32_t rc = JP2_BitIO_WriteBits(io, value, bits);
    return result != 0 ? result : rc;
}

int32_t WriteOnes(JP2_BitIO *io, uint32_t count) {
    int32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t rc = JP2_BitIO_WriteBit(io, 1);
        if (rc != 0) result = rc;
    }
    return result;
}

// The codeword for the number of new coding passes (Table B.4).
int32_t WritePassCount(JP2_BitIO *io, uint32_t n) {
    // n must be at least 1: zero passes have no codeword, and the subtractions below would wrap.
    if (n == 1) return JP2_BitIO_WriteBit(io, 0);
    if (n == 2) return JP2_BitIO_WriteBits(io, 2, 2);
    // Two bits hold n - 3 as 0 to 2; the value 3 stays unused here because 1111 opens the next
    // longer form. For n = 4 the codeword is 1101.
    if (n <= 5) return JP2_BitIO_WriteBits(io, 0xC | (n - 3), 4);
    // Five bits hold 0 to 30, and 31 is kept as the prefix of the 16-bit form: n = 36 gives 1111
    // 11110, n = 37 gives nine ones and seven zeros.
    if (n <= 36) return JP2_BitIO_WriteBits(io, (0xFu << 5) | (n - 6), 9);
    if (n <= 164) return JP2_BitIO_WriteBits(io, (0x1FFu << 7) | (n - 37), 16);
    return JP2_ERR_INTERNAL;
}

bool Full(const JP2_BitIO *io) {
    return io->bytes_completed >= io->byte_limit;
}

// Layer 0 starts the precinct's header state: first inclusion layers, Lblock 3, zero bit-planes
// (once per tile) and both tag trees.
int32_t StartPrecinct(const JP2_PrecinctRef &ref, JP2_BitIO *io) {
    for (uint32_t b = 0; b < ref.res->band_count; ++b) {
        JP2_Band *band = &ref.precinct->bands[b];
        const uint64_t n = JP2_Band_CodeBlockCount(band);
        if (n == 0) continue;
        if (!band->first_layers || !band->msb_planes || !band->inclusion_tree.nodes)
            return JP2_ERR_INTERNAL;
        const int64_t planes = int64_t(band->Mb) + ref.tc->roi_shift;
        for (uint64_t j = 0; j < n; ++j) {
            JP2_CodeBlock *cblk = &band->cblks[j];
            // A block without passes in any layer keeps the value `layers`, one past the last
            // layer. With 3 layers, passes 0, 4, 2 give 1 and passes 0, 0, 0 give 3.
            uint32_t first = ref.tile->layers;
            for (uint32_t l = 0; l < ref.tile->layers; ++l) {
                if (cblk->layer_passes[l] != 0) {
                    first = l;
                    break;
                }
            }
            band->first_layers[j] = static_cast<int32_t>(first);
            cblk->lblock = 3;
            // msb_planes is overwritten in place, from the block's plane count to the number
            // missing below `planes`, so it may be converted only once although layer 0 can be
            // built repeatedly. With planes 10 and a count of 7 it becomes 3; a second conversion
            // would turn it back into 7.
            if (!band->msb_planes_converted) {
                const int64_t missing = planes - band->msb_planes[j];
                if (missing < 0 || band->msb_planes[j] < 0) return JP2_ERR_INTERNAL;
                band->msb_planes[j] = static_cast<int32_t>(missing);
            }
        }
        band->msb_planes_converted = 1;
        const int32_t across = static_cast<int32_t>(band->cblks_across);
        const int32_t down = static_cast<int32_t>(band->cblks_down);
        JP2_TagTree_Init(&band->inclusion_tree, band->first_layers, across, down, io,
                         kJP2_TagTreeInclusionEncoder);
        JP2_TagTree_Init(&band->zero_plane_tree, band->msb_planes, across, down, io,
                         kJP2_TagTreeZeroPlaneEncoder);
    }
    return 0;
}

// Lblock increments and lengths: one length for all passes, or with terminate-every-pass one
// per pass (each pass its own codeword segment, B.10.7.2), in Lblock bits each.
int32_t WriteLengths(JP2_BitIO *io, const JP2_TileComponent *tc, JP2_CodeBlock *cblk,
                     uint32_t layer, uint32_t passes_before) {
    const uint32_t n = cblk->layer_passes[layer];
    const uint32_t bytes = cblk->layer_bytes[layer];
    uint32_t need = 0, extra_bits = 0;
    if (tc->style_terminate_all) {
        // This layer's lengths start at passes_before, so the range must end within the block's
        // pass count before anything is read.
        if (!cblk->segment_lengths || uint64_t(passes_before) + n > cblk->pass_count)
            return JP2_ERR_INTERNAL;
        uint64_t sum = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t len = cblk->segment_lengths[passes_before + i];
            sum += len;
            if (JPM_Bit_Length(len) > need) need = JPM_Bit_Length(len);
        }
        if (sum != bytes) return JP2_ERR_INTERNAL;
    } else {
        // One length covers all n passes and gets floor(log2 n) bits on top of Lblock; in the
        // terminated case each length covers one pass, so the extra stays 0.
        need = JPM_Bit_Length(bytes);
        extra_bits = JPM_Floor_Log2(n);
    }
    const uint32_t lblock = static_cast<uint32_t>(cblk->lblock);
    // For 200 bytes (8 bits) in 5 passes with Lblock 3, extra_bits is 2 and 3 increments are
    // needed: 1110 is written, Lblock becomes 6 and the length takes 6 + 2 = 8 bits.
    const uint32_t increments = need > lblock + extra_bits ? need - lblock - extra_bits : 0;
    int32_t rc = WriteOnes(io, increments);
    if (rc == 0) rc = JP2_BitIO_WriteBit(io, 0);
    if (rc != 0) return rc;
    cblk->lblock += static_cast<int32_t>(increments);
    const uint32_t bits = static_cast<uint32_t>(cblk->lblock) + extra_bits;
    if (!tc->style_terminate_all) return WriteValue(io, bytes, bits);
    for (uint32_t i = 0; i < n && rc == 0; ++i)
        rc = WriteValue(io, cblk->segment_lengths[passes_before + i], bits);
    return rc;
}

int32_t WriteCodeBlock(JP2_BitIO *io, const JP2_TileComponent *tc, JP2_Band *band, uint32_t j,
                       uint32_t layer) {
    JP2_CodeBlock *cblk = &band->cblks[j];
    const uint32_t n = cblk->layer_passes[layer];
    // A block without passes is not included in the packet, so the header could not announce these
    // bytes.
    if (n == 0 && cblk->layer_bytes[layer] != 0) return JP2_ERR_INTERNAL;
    const int32_t x = static_cast<int32_t>(j % band->cblks_across);
    const int32_t y = static_cast<int32_t>(j / band->cblks_across);
    // The level-0 node, not the leaf array, tells whether the block was included before.
    int32_t &node = band->inclusion_tree.nodes[j];
    // node is a reference into the tree, so the test after the threshold step sees what that step
    // changed; -1 marks a block already included.
    if (node == -1) {
        const int32_t rc = JP2_BitIO_WriteBit(io, n != 0);
        if (rc != 0 || n == 0) return rc;
    } else {
        // The threshold step reports no overflow of its own: a writer that is full before or
        // after it may have dropped a bit.
        if (Full(io)) return JP2_ERR_HEADER_OVERFLOW;
        JP2_TagTree_EncodeThreshold(&band->inclusion_tree, 0, x, y, 0);
        if (Full(io)) return JP2_ERR_HEADER_OVERFLOW;
        // Still not included after this layer's threshold: that agrees with the records only if
        // the block has no passes here.
        if (node != -1) return n == 0 ? 0 : JP2_ERR_INTERNAL;
        const int32_t rc = JP2_TagTree_EncodeValue(&band->zero_plane_tree, 0, x, y, 0);
        if (rc != 0) return rc;
    }
    int32_t rc = WritePassCount(io, n);
    if (rc != 0) return rc;
    // Passes of earlier layers give this layer's first index into segment_lengths: with 3, 2 and 4
    // passes, layer 2 starts at 5.
    uint32_t before = 0;
    for (uint32_t l = 0; l < layer; ++l) before += cblk->layer_passes[l];
    return WriteLengths(io, tc, cblk, layer, before);
}

}  // namespace

int32_t JP2_PacketHeader_Encode(JP2_Image *image, uint32_t t, uint32_t c, uint32_t r, uint32_t p,
                                uint32_t layer, uint32_t *header_length) {
    JP2_PrecinctRef ref{};
    if (!header_length || !JP2_Tree_LocatePrecinct(image, t, c, r, p, layer, &ref))
        return JP2_ERR_INTERNAL;
    *header_length = 0;
    JP2_Precinct *precinct = ref.precinct;
    if (precinct->empty) return 0;
    uint8_t *buffer = precinct->layer_header_buffers[layer];
    // On entry this slot holds the buffer's capacity, not a length. The result is not stored back
    // here, so a caller that stores it has to set the capacity again before the next build.
    uint32_t capacity = precinct->layer_header_lengths[layer];
    if (!buffer || !precinct->bands) return JP2_ERR_INTERNAL;

    uint32_t sop = 0;
    if (ref.tile->use_sop && capacity >= kJP2_SopSegmentBytes) {
        const uint32_t nsop = ref.tile->sop_sequence;
        JPM_BE_Put16(buffer, kJP2_MarkerSOP);
        JPM_BE_Put16(buffer + 2, kJP2_SopLength);
        // JP2_Packet_Emit writes the final number over these two bytes, since packets can be
        // emitted in another order than their headers are built.
        JPM_BE_Put16(buffer + 4, uint16_t(nsop));
        sop = kJP2_SopSegmentBytes;
    }
    JP2_BitIO io;
    JP2_BitIO_Init(&io, buffer + sop, capacity - sop, kJP2_BitIOWriter);
    if (layer == 0) {
        const int32_t rc = StartPrecinct(ref, &io);
        if (rc != 0) return rc;
    }
    uint64_t body = 0;
    // The non-empty bit is 1 even when no code-block has passes in this layer.
    int32_t rc = JP2_BitIO_WriteBit(&io, 1);
    for (uint32_t b = 0; b < ref.res->band_count && rc == 0; ++b) {
        JP2_Band *band = &precinct->bands[b];
        const uint64_t n = JP2_Band_CodeBlockCount(band);
        // The trees outlive this call but io does not, so each layer must point them at its own
        // writer before encoding.
        band->inclusion_tree.bit_io = &io;
        band->zero_plane_tree.bit_io = &io;
        for (uint64_t j = 0; j < n && rc == 0; ++j) {
            rc = WriteCodeBlock(&io, ref.tc, band, static_cast<uint32_t>(j), layer);
            body += band->cblks[j].layer_bytes[layer];
        }
    }
    if (rc == 0 && JP2_BitIO_Align(&io) != 0) rc = JP2_ERR_HEADER_OVERFLOW;
    if (rc != 0) return rc;
    uint32_t length = sop + io.bytes_completed;
    if (ref.tile->use_eph) {
        if (capacity - length < kJP2_EphBytes) return JP2_ERR_HEADER_OVERFLOW;
        JPM_BE_Put16(buffer + length, kJP2_MarkerEPH);
        length += kJP2_EphBytes;
    }
    // The body length shares the return value with negative error codes, so the 64-bit sum is
    // checked before it is narrowed.
    if (body > INT32_MAX) return JP2_ERR_INTERNAL;
    *header_length = length;
    return static_cast<int32_t>(body);
}
