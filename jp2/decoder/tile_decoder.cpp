/*
 * Takes a tile whose packets have been read from coded bytes to finished rows. The bytes of its
 * code-blocks are first copied from the input into one buffer owned by the tile, and each
 * code-block is left pointing at its own stretch. Line states and block buffers come next, then a
 * loop over the grid rows asks for one component row at a time. The release has to come last,
 * since the code-blocks point into the buffer it frees. Results are int32_t codes with 0 for
 * success, and a failure skips the remaining steps except the release.
 */
#include "jp2/decoder/tile_decoder.h"

#include "jp2/decoder/block_buffers.h"
#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/line_states.h"
#include "jp2/decoder/output_rows.h"
#include "jp2/decoder/packet_header_decoder.h"
#include "jp2/decoder/reduce_setup.h"

namespace {

// Components may differ in their level counts, so the largest bounds the resolution loop of
// JP2_Decode_GatherBytes, which passes over the components that have fewer.
uint32_t MaxLevels(const JP2_Image *image, const JP2_Tile *tile) {
    uint32_t most = 0;
    for (uint32_t c = 0; c < image->Csiz; ++c)
        if (tile->components[c].levels > most) most = tile->components[c].levels;
    return most;
}

// The byte buffer of a tile being gathered.
struct ByteSink {
    uint8_t *buffer;
    uint64_t size;
    // Bytes used so far. It never exceeds size, so size - fill cannot wrap.
    uint64_t fill;
};

// Reads the contributions of one code-block, layer by layer, to the end of the first one that
// cannot be read whole; its coded length becomes the bytes read.
int32_t GatherBlock(JP2_Decompressor *d, JP2_CodeBlock *cb, uint32_t layers, ByteSink *sink) {
    JP2_CodeBlockDecoding *dec = cb->decoding;
    dec->bytes = sink->buffer + sink->fill;
    uint32_t read = 0;
    // The contributions land back to back in the sink, so a single start pointer describes the
    // data of all layers.
    cb->coded_data = &dec->bytes;
    for (uint32_t l = 0; l < layers && !dec->cut_short; ++l) {
        const uint32_t n = cb->layer_bytes[l];
        if (n == 0) continue;
        if (n > sink->size - sink->fill) {
            dec->cut_short = 1;  // more than the pass counted: never past the buffer
            break;
        }
        // A negative result is an error; otherwise it counts the bytes that did not arrive. With n
        // = 100 and 30 missing, 70 bytes are kept, fill and read advance by 70, and the later
        // layers are dropped because their data would follow a gap.
        const int64_t missing =
            JP2_InputCache_Read(d->input, sink->buffer + sink->fill, dec->layer_offsets[l], n);
        if (missing < 0) return int32_t(missing);
        const uint32_t got = n - uint32_t(missing);
        sink->fill += got;
        read += got;
        if (missing > 0) dec->cut_short = 1;
    }
    cb->coded_length = read;
    return 0;
}

// Every contribution of resolution r of tile-component c.
int32_t GatherResolution(JP2_Decompressor *d, JP2_Tile *tile, JP2_TileComponent *tc,
                         JP2_Resolution *res, ByteSink *sink) {
    const uint64_t count = JP2_Resolution_PrecinctCount(res);
    // A resolution without precincts, or a precinct without bands, contributes nothing and is no
    // error.
    for (uint64_t p = 0; p < count && res->precincts; ++p) {
        JP2_Precinct *pr = &res->precincts[p];
        if (!pr->bands) continue;
        for (uint32_t b = 0; b < res->band_count; ++b) {
            const JP2_Band *band = &pr->bands[b];
            const uint64_t n = band->block_records ? JP2_Band_CodeBlockCount(band) : 0;
            for (uint64_t j = 0; j < n; ++j) {
                if (!band->block_records[j]) continue;  // no packet included it
                // The smaller of the two layer counts keeps the layer index within both the tree
                // and the tile.
                const int32_t rc = GatherBlock(
                    d, band->block_records[j],
                    tc->tree_layers < tile->layers ? tc->tree_layers : tile->layers, sink);
                if (rc != 0) return rc;
            }
        }
    }
    return 0;
}

// A failure returns at once and leaves the line states of earlier components in place;
// JP2_Decode_Tile then frees them through JP2_Decode_ReleaseTile.
int32_t SetUpComponents(JP2_Decompressor *d, uint32_t t) {
    const JP2_Tile *tile = &d->image->tiles[t];
    for (uint32_t c = 0; c < d->image->Csiz; ++c) {
        const int32_t rc = tile->components[c].reversible ? JP2_Decode_AllocLines53(d, t, c)
                                                          : JP2_Decode_AllocLines97(d, t, c);
        if (rc != 0) return rc;
    }
    return JP2_Decode_AllocBlockBuffers(d, t);
}

// The rows of the tile in reference-grid order, every output channel in turn; with the
// component transform components 0 to 2 are produced together, in order, at the first output
// channel that names one of them.
int32_t RowLoop(JP2_Decompressor *d, uint32_t t) {
    const JP2_Image *im = d->image;
    const JP2_Tile *tile = &im->tiles[t];
    const bool transform = JP2_Output_TileTransform(d, t);
    constexpr uint32_t kTransformed = 3;
    for (uint64_t y = tile->ty0; y < tile->ty1; ++y) {
        bool transformed = false;
        for (uint32_t k = 0; k < im->Csiz; ++k) {
            const uint32_t c = d->params->channel_table[k];
            // A component has samples only on grid rows that are multiples of its YRsiz: with
            // YRsiz 2, rows 0, 2, 4 and so on. Table entries that name no component are passed
            // over.
            if (c >= im->Csiz || y % im->YRsiz[c] != 0) continue;
            d->current_channel = k;
            int32_t rc = 0;
            if (transform && c < kTransformed) {
                // With a channel table of 2, 1, 0 the first channel produces components 0, 1 and
                // 2, and the other two find the row already done.
                if (transformed) continue;
                transformed = true;
                for (uint32_t i = 0; i < kTransformed && rc == 0; ++i) rc = JP2_Decode_Row(d, t, i);
            } else {
                rc = JP2_Decode_Row(d, t, c);
            }
            if (rc != 0) return rc;
        }
    }
    return 0;
}

}  // namespace

int32_t JP2_Decode_GatherBytes(JP2_Decompressor *decoder, uint32_t t) {
    JP2_Image *im = decoder->image;
    JP2_Tile *tile = &im->tiles[t];
    // With body_total 0 the buffer stays null and the size 0, so GatherBlock stops at any
    // non-empty contribution before it reads.
    ByteSink sink{nullptr, tile->body_total, 0};
    if (tile->body_total != 0) {
        int32_t rc = 0;
        sink.buffer =
            static_cast<uint8_t *>(JP2_Decompress_AllocBlock(decoder, tile->body_total, true, &rc));
        if (!sink.buffer) return rc;
        // Stored in the tile before any read, so that JP2_Decode_ReleaseTile finds the buffer even
        // when gathering fails half way.
        tile->cblk_bytes = sink.buffer;
        tile->cblk_bytes_size = tile->body_total;
    }
    const uint32_t lmax = MaxLevels(im, tile);
    for (uint32_t r = 0; r <= lmax; ++r) {
        for (uint32_t c = 0; c < im->Csiz; ++c) {
            JP2_TileComponent *tc = &tile->components[c];
            if (r > tc->levels || !tc->resolutions || !JP2_Decode_LevelWanted(decoder, t, c, r))
                continue;
            const int32_t rc = GatherResolution(decoder, tile, tc, &tc->resolutions[r], &sink);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

int32_t JP2_Decode_ReleaseTile(JP2_Decompressor *decoder, uint32_t t) {
    JP2_Tile *tile = &decoder->image->tiles[t];
    int32_t first =
        JP2_Decompress_FreeBlock(decoder, tile->cblk_bytes, tile->cblk_bytes_size, true);
    tile->cblk_bytes = nullptr;
    tile->cblk_bytes_size = 0;
    for (uint32_t c = 0; c < decoder->image->Csiz; ++c) {
        // Both kinds of line state are released for each component, whichever one SetUpComponents
        // chose.
        const int32_t a = JP2_Decode_FreeLines53(decoder, t, c);
        const int32_t b = JP2_Decode_FreeLines97(decoder, t, c);
        // Keeps the earliest failure while the remaining releases still run.
        if (first == 0) first = a != 0 ? a : b;
    }
    const int32_t rc = JP2_Decode_FreeBlockBuffers(decoder, t);
    return first != 0 ? first : rc;
}

int32_t JP2_Decode_Tile(JP2_Decompressor *decoder, uint32_t t) {
    int32_t rc = JP2_Decode_GatherBytes(decoder, t);
    if (rc == 0) rc = SetUpComponents(decoder, t);
    if (rc == 0) rc = RowLoop(decoder, t);
    // Runs whatever rc holds, so a partly set up tile is released too. A release failure is
    // reported only when decoding itself succeeded.
    const int32_t released = JP2_Decode_ReleaseTile(decoder, t);
    return rc != 0 ? rc : released;
}
