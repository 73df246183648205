// Packet emission and the five progression orders of ISO/IEC 15444-1 B.12.
#include "jp2/encoder/packet_writer.h"

#include "jp2/common/position_walk.h"
#include "jp2/encoder/packet_header_encoder.h"

namespace {

// Appends count bytes at the end of the output.
int32_t Append(JP2_Stream *stream, const uint8_t *bytes, uint32_t count) {
    if (count == 0) return 0;
    if (uint64_t(stream->end_position) + count > UINT32_MAX) return JP2_ERR_INTERNAL;
    return JP2_Stream_Write(stream, bytes, stream->end_position, count);
}

int32_t EmitBodies(JP2_Stream *stream, const JP2_Precinct *precinct, uint32_t band_count,
                   uint32_t layer) {
    for (uint32_t b = 0; b < band_count; ++b) {
        const JP2_Band *band = &precinct->bands[b];
        const uint64_t n = uint64_t(band->cblks_across) * band->cblks_down;
        for (uint64_t j = 0; j < n; ++j) {
            const JP2_CodeBlock *cblk = &band->cblks[j];
            const uint32_t bytes = cblk->layer_bytes[layer];
            if (bytes == 0) continue;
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

JP2_Tile *TileOf(JP2_Compressor *compressor, uint32_t t) {
    if (!compressor || !compressor->image || !compressor->image->tiles) return nullptr;
    if (t >= compressor->image->tile_count || !compressor->stream) return nullptr;
    JP2_Tile *tile = &compressor->image->tiles[t];
    return tile->components ? tile : nullptr;
}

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

void ResetPrecinctCounters(const JP2_Image *image, JP2_Tile *tile) {
    for (uint32_t c = 0; c < image->Csiz; ++c) {
        const JP2_TileComponent *tc = &tile->components[c];
        for (uint32_t r = 0; r <= tc->levels; ++r) tc->resolutions[r].next_precinct = 0;
    }
}

}  // namespace

int32_t JP2_Packet_Emit(JP2_Compressor *compressor, JP2_Precinct *precinct, uint32_t band_count,
                        uint32_t layer, uint32_t t) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || !precinct || layer >= tile->layers) return JP2_ERR_INTERNAL;
    if (precinct->empty) return 0;
    if (!precinct->bands || !precinct->layer_header_lengths) return JP2_ERR_INTERNAL;
    const uint32_t h = precinct->layer_header_lengths[layer];
    uint8_t *header = precinct->layer_header_buffers[layer];
    if (h != 0) {
        if (!header || h > precinct->header_capacity) return JP2_ERR_INTERNAL;
        if (tile->use_sop && h > 5 && header[0] == 0xFF && header[1] == 0x91 && header[2] == 0 &&
            header[3] == 4) {
            header[4] = static_cast<uint8_t>(tile->sop_sequence >> 8);
            header[5] = static_cast<uint8_t>(tile->sop_sequence);
        }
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
    ResetPrecinctCounters(compressor->image, tile);
    const uint32_t lmax = MaxLevels(compressor->image, tile);
    for (uint32_t r = 0; r <= lmax; ++r) {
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
    if (!image || !image->tiles || t >= image->tile_count || !packet_bytes) return JP2_ERR_INTERNAL;
    JP2_Tile *tile = &image->tiles[t];
    if (!tile->components) return JP2_ERR_INTERNAL;
    uint64_t total = 0;
    for (uint32_t l = 0; l < tile->layers; ++l) {
        const int32_t rc = JP2_Tree_ForEachPrecinct(
            image, tile,
            [&](uint32_t c, uint32_t r, uint32_t p, JP2_Resolution *, JP2_Precinct *precinct) {
                if (precinct->empty) return 0;
                precinct->layer_header_lengths[l] = precinct->header_capacity;
                uint32_t h = 0;
                const int32_t body = JP2_PacketHeader_Encode(image, t, c, r, p, l, &h);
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
