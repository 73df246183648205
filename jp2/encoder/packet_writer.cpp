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

namespace {

// Emits every layer of the front pair's precinct for each precinct start of the group, in walk
// order.
int32_t EmitGroup(JP2_Compressor *compressor, JP2_Tile *tile, uint32_t t, JP2_PositionWalk *walk,
                  uint32_t c0, uint32_t c1, uint32_t r0, uint32_t r1) {
    JP2_PositionWalk_Start(walk, compressor->image, tile, c0, c1, r0, r1);
    uint32_t c = 0, r = 0;
    while (JP2_PositionWalk_Front(walk, &c, &r)) {
        JP2_Resolution *res = &tile->components[c].resolutions[r];
        for (uint32_t l = 0; l < tile->layers; ++l) {
            const int32_t rc = JP2_Packet_Emit(compressor, &res->precincts[res->next_precinct],
                                               res->band_count, l, t);
            if (rc != 0) return rc;
        }
        JP2_PositionWalk_Advance(walk, compressor->image, tile);
    }
    return 0;
}

// Runs a position-driven order: RPCL groups by resolution, PCRL is one group, CPRL groups by
// component. The walk's heap is one block for the tile.
int32_t WritePositional(JP2_Compressor *compressor, uint32_t t, uint8_t order) {
    JP2_Tile *tile = TileOf(compressor, t);
    if (!tile || compressor->image->Csiz == 0) return JP2_ERR_INTERNAL;
    ResetPrecinctCounters(compressor->image, tile);
    JP2_PositionWalk walk{nullptr, JP2_PositionWalk_Capacity(compressor->image, tile), 0};
    void *block = JP2_Compress_Alloc(compressor, walk.capacity * sizeof(JP2_PositionEntry));
    if (!block) return JP2_ERR_NO_MEMORY;
    walk.heap = reinterpret_cast<JP2_PositionEntry *>(JP2_Memory_Align16(block));
    const uint32_t csiz = compressor->image->Csiz, lmax = MaxLevels(compressor->image, tile);
    int32_t rc = 0;
    if (order == JP2_PROG_RPCL) {
        for (uint32_t r = 0; r <= lmax && rc == 0; ++r)
            rc = EmitGroup(compressor, tile, t, &walk, 0, csiz, r, r + 1);
    } else if (order == JP2_PROG_PCRL) {
        rc = EmitGroup(compressor, tile, t, &walk, 0, csiz, 0, lmax + 1);
    } else {
        for (uint32_t c = 0; c < csiz && rc == 0; ++c)
            rc = EmitGroup(compressor, tile, t, &walk, c, c + 1, 0, lmax + 1);
    }
    const int32_t freed = JP2_Compress_Free(compressor, block);
    return rc != 0 ? rc : freed;
}

}  // namespace

int32_t JP2_Packet_WriteRPCL(JP2_Compressor *compressor, uint32_t t) {
    return WritePositional(compressor, t, JP2_PROG_RPCL);
}

int32_t JP2_Packet_WritePCRL(JP2_Compressor *compressor, uint32_t t) {
    return WritePositional(compressor, t, JP2_PROG_PCRL);
}

int32_t JP2_Packet_WriteCPRL(JP2_Compressor *compressor, uint32_t t) {
    return WritePositional(compressor, t, JP2_PROG_CPRL);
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
