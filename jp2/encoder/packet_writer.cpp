// Packet emission and the five progression orders of ISO/IEC 15444-1 B.12.
#include "jp2/encoder/packet_writer.h"

#include "jp2/common/marker_codes.h"
#include "jp2/encoder/packet_header_encoder.h"
#include "sdk/core/big_endian.h"

namespace {

// Appends count bytes at the end of the output.
int32_t Append(JP2_Stream *stream, const uint8_t *bytes, uint32_t count) {
    if (count == 0) return 0;
    return JP2_Stream_Write(stream, bytes, stream->end_position, count);
}

// Walks bands and code-blocks in the same order as JP2_PacketHeader_Encode, because a reader
// matches the bytes to the lengths in the header by that order.
int32_t EmitBodies(JP2_Stream *stream, const JP2_Precinct *precinct, uint32_t band_count,
                   uint32_t layer) {
    for (uint32_t b = 0; b < band_count; ++b) {
        const JP2_Band *band = &precinct->bands[b];
        const uint64_t n = JP2_Band_CodeBlockCount(band);
        for (uint64_t j = 0; j < n; ++j) {
            const JP2_CodeBlock *cblk = &band->cblks[j];
            const uint32_t bytes = cblk->layer_bytes[layer];
            if (bytes == 0) continue;
            // A block's coded bytes hold its layers back to back. With 100, 40 and 60 bytes in
            // layers 0 to 2, layer 2 covers offsets 140 to 199. The sum is 64-bit so that it does
            // not wrap before the bound check.
            uint64_t offset = 0;
            for (uint32_t l = 0; l < layer; ++l) offset += cblk->layer_bytes[l];
            if (!cblk->coded_data || !cblk->coded_data[0] || offset + bytes > cblk->coded_length)
                return JP2_ERR_INTERNAL;
            const int32_t rc = Append(stream, cblk->coded_data[0] + offset, bytes);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

// Tile t when its tree is laid out and there is a stream to write its packets to.
JP2_Tile *TileOf(JP2_Compressor *compressor, uint32_t t) {
    if (!compressor || !compressor->stream) return nullptr;
    JP2_Tile *tile = JP2_Image_Tile(compressor->image, t);
    return tile && tile->components ? tile : nullptr;
}

// Components may have different level counts; callers loop to the largest, and components that
// lack a resolution drop out there.
uint32_t MaxLevels(const JP2_Image *image, const JP2_Tile *tile) {
    uint32_t most = 0;
    for (uint32_t c = 0; c < image->Csiz; ++c)
        if (tile->components[c].levels > most) most = tile->components[c].levels;
    return most;
}

// Every precinct of resolution r of every component that has it, for one layer.
int32_t EmitResolutionLayer(JP2_Compressor *compressor, JP2_Tile *tile, uint32_t t, uint32_t r,
                            uint32_t layer) {
    for (uint32_t c = 0; c < compressor->image->Csiz; ++c) {
        const JP2_TileComponent *tc = &tile->components[c];
        if (r > tc->levels) continue;
        JP2_Resolution *res = &tc->resolutions[r];
        const uint64_t count = JP2_Resolution_PrecinctCount(res);
        for (uint64_t p = 0; p < count; ++p) {
            const int32_t rc =
                JP2_Packet_Emit(compressor, &res->precincts[p], res->band_count, layer, t);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

// The counters live in the coding tree and survive a walk, so a position-driven order that did not
// clear them would continue after the last precinct already emitted.
void ResetPrecinctCounters(const JP2_Image *image, JP2_Tile *tile) {
    for (uint32_t c = 0; c < image->Csiz; ++c) {
        const JP2_TileComponent *tc = &tile->components[c];
        for (uint32_t r = 0; r <= tc->levels; ++r) tc->resolutions[r].next_precinct = 0;
    }
}

// The position-driven orders (RPCL, PCRL, CPRL) walk the tile on the reference grid and emit
// the next precinct of (c, r) with all its layers wherever one of its precincts starts. Only
// positions where some (c, r) of the walk can start are visited: ty0 (tx0) and the multiples of
// the precinct steps, which gives the same order as a walk over every position.
struct PositionWalk {
    JP2_Compressor *compressor;
    JP2_Tile *tile;
    uint32_t t;
    uint32_t c0, c1, r0, r1;  // inclusive ranges; r is clipped to each component's levels

    // Distance on the reference grid between precinct starts: 2^PP samples at resolution r, each
    // covering 2^(levels - r) component samples, each of those covering the sub-sampling factor.
    // With PPx 7, 5 levels, r 3 and factor 2 that is 2 << 9 = 1024.
    uint64_t Step(uint32_t c, uint32_t r, bool vertical) const {
        const JP2_TileComponent *tc = &tile->components[c];
        const JP2_Resolution *res = &tc->resolutions[r];
        const uint32_t sub = vertical ? compressor->image->YRsiz[c] : compressor->image->XRsiz[c];
        const uint32_t exponent = (vertical ? res->PPy : res->PPx) + tc->levels - r;
        // The cap keeps the shift defined and the product within 64 bits; 2^47 already lies past
        // every 32-bit grid coordinate. A zero factor counts as 1 so that no caller divides by
        // zero.
        return uint64_t(sub ? sub : 1) << (exponent > 47 ? 47 : exponent);
    }

    // A precinct starts at a multiple of its step, or at the tile edge when the edge cuts it,
    // which shows as a trx0 or try0 off the precinct grid. With PPy 7, one level below full size,
    // factor 1 and ty0 = 255, the step is 256 and try0 is 128: aligned, so the start is at 256 and
    // not at 255.
    bool IsStart(uint32_t c, uint32_t r, uint64_t x, uint64_t y) const {
        const JP2_Resolution *res = &tile->components[c].resolutions[r];
        const bool ystart =
            y % Step(c, r, true) == 0 || (y == tile->ty0 && (res->try0 & ((1u << res->PPy) - 1)));
        const bool xstart =
            x % Step(c, r, false) == 0 || (x == tile->tx0 && (res->trx0 & ((1u << res->PPx) - 1)));
        return ystart && xstart;
    }

    uint32_t LastResolution(uint32_t c) const {
        const uint32_t levels = tile->components[c].levels;
        return r1 < levels ? r1 : levels;
    }

    // The smallest multiple above v of any step of the walk.
    uint64_t Next(uint64_t v, bool vertical) const {
        uint64_t next = UINT64_MAX;
        for (uint32_t c = c0; c <= c1; ++c) {
            for (uint32_t r = r0; r <= LastResolution(c); ++r) {
                const uint64_t step = Step(c, r, vertical);
                // Rounds down and adds one step, so the result is above v even when v is itself a
                // multiple: with steps 64 and 256, 100 gives 128 and 128 gives 192.
                const uint64_t m = (v / step + 1) * step;
                if (m < next) next = m;
            }
        }
        return next;
    }

    // Start positions come in raster order, so a running counter gives the precinct's index
    // without deriving it from x and y.
    int32_t EmitNext(uint32_t c, uint32_t r) const {
        JP2_Resolution *res = &tile->components[c].resolutions[r];
        const uint32_t k = res->next_precinct++;
        // A resolution without precincts can still have start positions, so running out is not an
        // error.
        if (k >= JP2_Resolution_PrecinctCount(res)) return 0;
        for (uint32_t l = 0; l < tile->layers; ++l) {
            const int32_t rc =
                JP2_Packet_Emit(compressor, &res->precincts[k], res->band_count, l, t);
            if (rc != 0) return rc;
        }
        return 0;
    }

    // Component outside, resolution inside is the order PCRL needs; RPCL fixes r and CPRL fixes c,
    // so the same loops serve all three.
    int32_t At(uint64_t x, uint64_t y) const {
        for (uint32_t c = c0; c <= c1; ++c) {
            for (uint32_t r = r0; r <= LastResolution(c); ++r) {
                if (!IsStart(c, r, x, y)) continue;
                const int32_t rc = EmitNext(c, r);
                if (rc != 0) return rc;
            }
        }
        return 0;
    }

    // Coordinates are 64-bit so that Next can pass the tile's end without wrapping, which ends
    // each loop.
    int32_t Run() const {
        for (uint64_t y = tile->ty0; y < tile->ty1; y = Next(y, true)) {
            for (uint64_t x = tile->tx0; x < tile->tx1; x = Next(x, false)) {
                const int32_t rc = At(x, y);
                if (rc != 0) return rc;
            }
        }
        return 0;
    }
};

}  // namespace

int32_t JP2_Packet_Emit(JP2_Compressor *compressor, JP2_Precinct *precinct, uint32_t band_count,
                        uint32_t layer, uint32_t t) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || !precinct || layer >= tile->layers) return JP2_ERR_INTERNAL;
    // Returns before the SOP counter moves: an empty precinct makes no packet and uses up no
    // number.
    if (precinct->empty) return 0;
    if (!precinct->bands || !precinct->layer_header_lengths) return JP2_ERR_INTERNAL;
    const uint32_t h = precinct->layer_header_lengths[layer];
    uint8_t *header = precinct->layer_header_buffers[layer];
    if (h != 0) {
        if (!header || h > precinct->header_capacity) return JP2_ERR_INTERNAL;
        // The number sits after the 2-byte marker and the 2-byte length. The bytes are tested as
        // well as the flag because the encoder leaves SOP out when the capacity is below the
        // segment's size.
        if (tile->use_sop && JP2_StartsWithSop(header, h))
            JPM_BE_Put16(header + 4, static_cast<uint16_t>(tile->sop_sequence));
        // The counter advances even without SOP segments; the field has 16 bits, so 65535 is
        // followed by 0.
        tile->sop_sequence = tile->sop_sequence >= 65535 ? 0 : tile->sop_sequence + 1;
    }
    const int32_t rc = Append(compressor->stream, header, h);
    if (rc != 0) return rc;
    return EmitBodies(compressor->stream, precinct, band_count, layer);
}

int32_t JP2_Packet_WriteLRCP(JP2_Compressor *compressor, uint32_t t) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile) return JP2_ERR_INTERNAL;
    const uint32_t lmax = MaxLevels(compressor->image, tile);
    for (uint32_t l = 0; l < tile->layers; ++l) {
        for (uint32_t r = 0; r <= lmax; ++r) {
            const int32_t rc = EmitResolutionLayer(compressor, tile, t, r, l);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

int32_t JP2_Packet_WriteRLCP(JP2_Compressor *compressor, uint32_t t) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile) return JP2_ERR_INTERNAL;
    const uint32_t lmax = MaxLevels(compressor->image, tile);
    for (uint32_t r = 0; r <= lmax; ++r) {
        for (uint32_t l = 0; l < tile->layers; ++l) {
            const int32_t rc = EmitResolutionLayer(compressor, tile, t, r, l);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

int32_t JP2_Packet_WriteRPCL(JP2_Compressor *compressor, uint32_t t) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || compressor->image->Csiz == 0) return JP2_ERR_INTERNAL;
    // One reset serves the whole loop, since each walk uses only the counters of its own
    // resolution.
    ResetPrecinctCounters(compressor->image, tile);
    const uint32_t lmax = MaxLevels(compressor->image, tile);
    for (uint32_t r = 0; r <= lmax; ++r) {
        // A walk limited to one resolution also takes its steps from that resolution alone, so it
        // skips positions that only others need.
        const PositionWalk walk{compressor, tile, t, 0, compressor->image->Csiz - 1u, r, r};
        const int32_t rc = walk.Run();
        if (rc != 0) return rc;
    }
    return 0;
}

int32_t JP2_Packet_WritePCRL(JP2_Compressor *compressor, uint32_t t) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || compressor->image->Csiz == 0) return JP2_ERR_INTERNAL;
    ResetPrecinctCounters(compressor->image, tile);
    const uint32_t lmax = MaxLevels(compressor->image, tile);
    const PositionWalk walk{compressor, tile, t, 0, compressor->image->Csiz - 1u, 0, lmax};
    return walk.Run();
}

int32_t JP2_Packet_WriteCPRL(JP2_Compressor *compressor, uint32_t t) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile) return JP2_ERR_INTERNAL;
    ResetPrecinctCounters(compressor->image, tile);
    for (uint32_t c = 0; c < compressor->image->Csiz; ++c) {
        // Each component is walked up to its own level count, so no common maximum is needed.
        const PositionWalk walk{compressor, tile, t, c, c, 0, tile->components[c].levels};
        const int32_t rc = walk.Run();
        if (rc != 0) return rc;
    }
    return 0;
}

int32_t JP2_Packet_WriteTile(JP2_Compressor *compressor, uint32_t t) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile) return JP2_ERR_INTERNAL;
    switch (tile->progression) {
        case JP2_PROG_LRCP:
            return JP2_Packet_WriteLRCP(compressor, t);
        case JP2_PROG_RLCP:
            return JP2_Packet_WriteRLCP(compressor, t);
        case JP2_PROG_RPCL:
            return JP2_Packet_WriteRPCL(compressor, t);
        case JP2_PROG_PCRL:
            return JP2_Packet_WritePCRL(compressor, t);
        case JP2_PROG_CPRL:
            return JP2_Packet_WriteCPRL(compressor, t);
        default:
            return JP2_ERR_INTERNAL;
    }
}

int32_t JP2_Packet_BuildHeaders(JP2_Image *image, uint32_t t, uint64_t *packet_bytes) {
    JP2_Tile *tile = JP2_Image_Tile(image, t);
    if (!tile || !tile->components || !packet_bytes) return JP2_ERR_INTERNAL;
    uint64_t total = 0;
    // Layers must ascend for each precinct: the tag trees and Lblock carry over from layer to
    // layer, and layer 0 resets them.
    for (uint32_t l = 0; l < tile->layers; ++l) {
        const int32_t rc = JP2_Tree_ForEachPrecinct(
            image, tile,
            [&](uint32_t c, uint32_t r, uint32_t p, JP2_Resolution *, JP2_Precinct *precinct) {
                if (precinct->empty) return 0;
                // The slot serves two purposes: capacity on the way in, length on the way out.
                // Setting it here makes the pass repeatable after an earlier one stored lengths.
                precinct->layer_header_lengths[l] = precinct->header_capacity;
                uint32_t h = 0;
                const int32_t body = JP2_PacketHeader_Encode(image, t, c, r, p, l, &h);
                // The sign is tested before body is widened to 64 bits, as an error code would
                // otherwise add a huge amount.
                if (body < 0) return body;
                precinct->layer_header_lengths[l] = h;
                total += h + uint64_t(body);
                return 0;
            });
        if (rc != 0) return rc;
    }
    *packet_bytes = total;
    return 0;
}
