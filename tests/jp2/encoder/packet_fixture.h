// A compressor whose coding tree, quantiser values and tile coding buffers are set up for packet
// and rate-control tests, with helpers to code every code-block through Tier-1 from a sample
// function and to capture the output stream in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "compressor_fixture.h"
#include "jp2/encoder/quant_setup.h"
#include "jp2/encoder/tier1_coder.h"
#include "jp2/encoder/tile_buffers.h"

namespace jp2test {

// One set of coding values that Build writes into every tile. Only sub_x, sub_y and
// component_levels vary by component, and a vector shorter than the component count leaves the
// rest on the default: component_levels {2} with levels 5 and three components gives 2, 5, 5.
struct TileSetup {
    uint32_t components = 1;
    uint32_t width = 64, height = 64;
    // tile_height is read only when tile_width is non-zero, so set both or neither.
    uint32_t tile_width = 0, tile_height = 0;  // 0: one tile
    std::vector<uint32_t> sub_x, sub_y;        // per component, default 1
    uint8_t levels = 0;
    std::vector<uint8_t> component_levels;  // per component, overrides levels
    uint8_t xcb = 4, ycb = 4;
    uint8_t ppx = 15, ppy = 15;  // every resolution
    uint8_t style = 0;
    uint32_t layers = 1;
    uint8_t progression = 0;
    uint8_t sop_eph = 0;
    int8_t depth = 8;
    uint8_t roi_shift = 0;
};

// Where a code-block lies in the tree.
struct BlockRef {
    // b counts within resolution r, so the orientation of a band needs both. j indexes
    // band->cblks, and the pointers refer into the image's tree without owning it.
    uint32_t t, c, r, p, b, j;
    JP2_TileComponent *tc;
    JP2_Band *band;
    JP2_CodeBlock *cblk;
};

class PacketTile : public Compressor {
  public:
    // The component count is fixed here by the base class; the other setup fields are first read
    // in Build and may still be changed before it.
    explicit PacketTile(const TileSetup &s) : Compressor(s.components), setup(s) {}
    // Runs before the base destructor, while h is still usable. It visits every tile, including
    // those Build never reached or left without buffers.
    ~PacketTile() {
        for (uint32_t t = 0; h && h->image && t < h->image->tile_count; ++t)
            JP2_Tile_FreeBuffers(h, t);
    }

    // Tree, quantiser and (unless alloc is false) the coding buffers of every tile.
    int32_t Build(bool alloc = true) {
        for (uint32_t c = 0; c < setup.components; ++c) {
            const uint32_t sx = c < setup.sub_x.size() ? setup.sub_x[c] : 1;
            const uint32_t sy = c < setup.sub_y.size() ? setup.sub_y[c] : 1;
            // Rounds up, so a partly covered last sample still counts: width 65 with sx 2 gives
            // (65 + 1) / 2 = 33.
            int32_t rc = SetSize(c, (setup.width + sx - 1) / sx, (setup.height + sy - 1) / sy);
            if (rc != 0) return rc;
        }
        if (setup.tile_width) {
            int32_t rc = SetTileSize(setup.tile_width, setup.tile_height);
            if (rc != 0) return rc;
        }
        SetDepths(setup.depth);
        SetCallbacks();
        JP2_Params *p = params();
        // The parameters are indexed by tile, so the image and tile sizes have to be set before
        // tile_count is read here.
        for (uint32_t t = 0; t < image()->tile_count; ++t) {
            p->layers[t] = setup.layers;
            p->progression[t] = setup.progression;
            p->sop_eph[t] = setup.sop_eph;
            for (uint32_t c = 0; c < setup.components; ++c) {
                p->levels[t][c] =
                    c < setup.component_levels.size() ? setup.component_levels[c] : setup.levels;
                p->cblk_width_exp[t][c] = setup.xcb;
                p->cblk_height_exp[t][c] = setup.ycb;
                p->cblk_style[t][c] = setup.style;
                // Fills every precinct entry, not just the levels + 1 that the component uses.
                for (uint32_t r = 0; r < kJP2_PrecinctResolutions; ++r) {
                    p->precinct_width_exp[t][c][r] = setup.ppx;
                    p->precinct_height_exp[t][c][r] = setup.ppy;
                }
            }
        }
        int32_t rc = StartImage();
        if (rc != 0) return rc;
        for (uint32_t t = 0; t < image()->tile_count; ++t) {
            // The ROI shift is stored after this call, so the quantiser setup cannot overwrite it.
            rc = JP2_Quant_SetupEncoderTile(h, 1.0, t);
            if (rc != 0) return rc;
            for (uint32_t c = 0; c < setup.components; ++c)
                image()->tiles[t].components[c].roi_shift = setup.roi_shift;
        }
        // An error part way leaves the earlier tiles' buffers in place for the destructor to free.
        for (uint32_t t = 0; alloc && t < image()->tile_count; ++t) {
            rc = JP2_Tile_AllocBuffers(h, t);
            if (rc != 0) return rc;
        }
        return 0;
    }

    JP2_Tile &Tile(uint32_t t = 0) { return image()->tiles[t]; }

    // Every code-block of tile t in component, resolution, precinct, band, block order.
    void ForEachBlock(uint32_t t, const std::function<void(const BlockRef &)> &fn) {
        JP2_Tile &tile = Tile(t);
        for (uint32_t c = 0; c < image()->Csiz; ++c) {
            JP2_TileComponent *tc = &tile.components[c];
            // Inclusive bound: 2 levels give resolutions 0, 1 and 2.
            for (uint32_t r = 0; r <= tc->levels; ++r) {
                JP2_Resolution &res = tc->resolutions[r];
                for (uint32_t p = 0; p < res.precincts_across * res.precincts_down; ++p) {
                    JP2_Precinct &pr = res.precincts[p];
                    for (uint32_t b = 0; b < res.band_count; ++b) {
                        JP2_Band *band = &pr.bands[b];
                        // Blocks of zero width or height are passed on too; the callback has to
                        // deal with them.
                        for (uint32_t j = 0; j < band->cblks_across * band->cblks_down; ++j)
                            fn({t, c, r, p, b, j, tc, band, &band->cblks[j]});
                    }
                }
            }
        }
    }

    // Codes every code-block of tile t through Tier-1 with sample(block, x, y) at the block's
    // band coordinates. Returns the first error.
    int32_t CodeTile(uint32_t t,
                     const std::function<int32_t(const BlockRef &, uint32_t, uint32_t)> &sample) {
        // ForEachBlock cannot be stopped early, so after an error the remaining blocks are still
        // visited but return at once, which keeps the first error.
        int32_t result = 0;
        ForEachBlock(t, [&](const BlockRef &ref) {
            JP2_CodeBlock *cblk = ref.cblk;
            if (result != 0 || cblk->width == 0 || cblk->height == 0) return;
            // Samples are stored row by row with the block's own width as stride: in a block 16
            // wide, x 3 and y 2 land at index 35.
            for (uint32_t y = 0; y < cblk->height; ++y)
                for (uint32_t x = 0; x < cblk->width; ++x)
                    cblk->int_samples[y * cblk->width + x] =
                        sample(ref, cblk->x0 + x, cblk->y0 + y);
            const uint32_t orientation = JP2_Tree_BandOrientation(ref.r, ref.b);
            // HL and HH have tables of their own, while LL and LH share table 0.
            const uint8_t *zc = image()->zero_coding_tables[orientation == kJP2_BandHL   ? 1
                                                            : orientation == kJP2_BandHH ? 2
                                                                                         : 0];
            result = JP2_Tier1_EncodeBlockInt(h, &Tile(t), ref.tc, ref.band, ref.j, zc);
            // Clears the contributions to layers 1 and up, leaving layer 0 as it stands. With 3
            // layers, entries 1 and 2 become zero.
            for (uint32_t l = 1; l < Tile(t).layers; ++l)
                cblk->layer_bytes[l] = cblk->layer_passes[l] = 0;
        });
        return result;
    }

    // Output into `output` through a stream buffer of the default size.
    void CaptureOutput() {
        // Aligning to 16 skips at most 15 bytes, so the extra 16 still leave buffer_size usable
        // ones. The vector must not be resized while the stream is attached to it.
        stream_buffer.assign(h->stream->buffer_size + 16, 0);
        uint64_t used = 0;
        JP2_Stream_AttachBuffer(h, JP2_Memory_Align16(stream_buffer.data()), &used);
        h->stream->write_callback = Capture;
        // The stream keeps this address, so the object must stay where it is while writes can
        // still happen.
        h->stream->write_user = reinterpret_cast<JP2_Value>(this);
    }
    // Call before reading output, as small writes wait in the stream buffer until then.
    int32_t Flush() { return JP2_Stream_Flush(h->stream); }

    // Writes land at their own offset: 4 bytes at offset 20 of a 100-byte output replace bytes 20
    // to 23 and keep the size, while a write beyond the end fills the gap with zeros.
    static int32_t Capture(const void *bytes, uint32_t offset, uint32_t count, JP2_Value user) {
        auto *self = reinterpret_cast<PacketTile *>(user);
        if (self->fail_writes) return self->fail_writes;
        if (self->output.size() < uint64_t(offset) + count) self->output.resize(offset + count);
        std::memcpy(self->output.data() + offset, bytes, count);
        return 0;
    }

    TileSetup setup;
    std::vector<uint8_t> stream_buffer;
    std::vector<uint8_t> output;
    // While non-zero, every write returns this value and stores nothing.
    int32_t fail_writes = 0;
};

}  // namespace jp2test
