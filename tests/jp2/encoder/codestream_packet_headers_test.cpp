// The packet-header decoder reads back every header the encoder wrote, over random images,
// code-block styles, precincts and layer budgets (terminate-every-pass included), and refuses
// cut or damaged headers with JP2_ERR_TRUNCATED without reading past the bytes it was given.
#include <gtest/gtest.h>

#include <random>

#include "jp2/common/packet_header_decoder.h"
#include "jp2/encoder/compressor.h"
#include "jp2_codec.h"
#include "tests/jp2/encoder/coding_harness.h"

namespace {

using jp2harness::CodingOptions;
using jp2harness::CodingResult;

// What the encoder decided for one code-block.
struct BlockRecord {
    std::vector<uint32_t> passes, bytes;  // by layer
    std::vector<uint32_t> segments;       // terminate-every-pass: by pass
    int32_t planes = 0;                   // K
    int32_t first_layer = 0;              // first layer with bytes, or the layer count
};

// One precinct's headers as written, and its code-blocks' records.
struct PrecinctRecord {
    uint32_t c = 0, p = 0;
    std::vector<std::vector<uint8_t>> headers;  // by layer
    std::vector<BlockRecord> blocks;
};

struct Expect {
    uint32_t layers = 0;
    bool terminate_all = false;
    std::vector<PrecinctRecord> precincts;
};

JP2_Band &BandOf(JP2_Compressor *h, uint32_t t, uint32_t c, uint32_t p) {
    return h->image->tiles[t].components[c].resolutions[0].precincts[p].bands[0];
}

Expect Record(JP2_Compressor *h, uint32_t t) {
    Expect e;
    const JP2_Tile &tile = h->image->tiles[t];
    e.layers = tile.layers;
    for (uint32_t c = 0; c < h->image->Csiz; ++c) {
        const JP2_TileComponent &tc = tile.components[c];
        e.terminate_all = tc.style_terminate_all;
        const JP2_Resolution &res = tc.resolutions[0];
        for (uint32_t p = 0; p < res.precincts_across * res.precincts_down; ++p) {
            const JP2_Precinct &pr = res.precincts[p];
            if (pr.empty) continue;
            PrecinctRecord rec;
            rec.c = c;
            rec.p = p;
            for (uint32_t l = 0; l < e.layers; ++l) {
                const uint8_t *b = pr.layer_header_buffers[l];
                rec.headers.emplace_back(b, b + pr.layer_header_lengths[l]);
            }
            const JP2_Band &band = pr.bands[0];
            for (uint32_t k = 0; k < band.cblks_across * band.cblks_down; ++k) {
                const JP2_CodeBlock &cb = band.cblks[k];
                BlockRecord b;
                b.passes.assign(cb.layer_passes, cb.layer_passes + e.layers);
                b.bytes.assign(cb.layer_bytes, cb.layer_bytes + e.layers);
                if (e.terminate_all) {
                    b.segments.assign(cb.segment_lengths, cb.segment_lengths + cb.pass_count);
                }
                // After the layer-0 header, msb_planes holds the missing planes Mb + s - K.
                b.planes = band.Mb + tc.roi_shift - band.msb_planes[k];
                b.first_layer = band.first_layers[k];
                rec.blocks.push_back(b);
            }
            e.precincts.push_back(rec);
        }
    }
    return e;
}

// Decodes layers 0 .. layers - 1 of a precinct from the given header copies (each exactly as
// long as its vector, so that any read past it shows under the sanitizers). Returns the first
// error, or 0; *lengths receives the header lengths read.
int32_t DecodePrecinct(JP2_Compressor *h, uint32_t t, const PrecinctRecord &rec,
                       std::vector<std::vector<uint8_t>> &copies, uint32_t layers,
                       std::vector<uint32_t> *lengths) {
    JP2_Precinct &pr = h->image->tiles[t].components[rec.c].resolutions[0].precincts[rec.p];
    int32_t rc = 0;
    for (uint32_t l = 0; l < layers && rc == 0; ++l) {
        uint8_t *own = pr.layer_header_buffers[l];
        pr.layer_header_buffers[l] = copies[l].empty() ? nullptr : copies[l].data();
        uint32_t length = uint32_t(copies[l].size());
        rc = JP2_PacketHeader_Decode(h->image, t, rec.c, 0, rec.p, l, &length);
        pr.layer_header_buffers[l] = own;
        if (rc == 0 && lengths) lengths->push_back(length);
        if (rc == 0) {
            EXPECT_LE(length, copies[l].size());
        }
    }
    return rc;
}

// Every header decodes to exactly what the encoder decided, with trailing bytes left alone.
void CheckReadBack(JP2_Compressor *h, uint32_t t, const Expect &e, std::mt19937 &rng) {
    for (const PrecinctRecord &rec : e.precincts) {
        std::vector<std::vector<uint8_t>> copies = rec.headers;
        for (auto &c : copies) {
            for (int i = 0; i < 5; ++i) c.push_back(uint8_t(rng()));
        }
        std::vector<uint32_t> lengths;
        ASSERT_EQ(DecodePrecinct(h, t, rec, copies, e.layers, &lengths), 0);
        const JP2_Band &band = BandOf(h, t, rec.c, rec.p);
        for (uint32_t l = 0; l < e.layers; ++l) {
            EXPECT_EQ(lengths[l], rec.headers[l].size()) << "layer " << l;
        }
        for (size_t k = 0; k < rec.blocks.size(); ++k) {
            SCOPED_TRACE(k);
            const BlockRecord &b = rec.blocks[k];
            const JP2_CodeBlock &cb = band.cblks[k];
            EXPECT_EQ(std::vector<uint32_t>(cb.layer_passes, cb.layer_passes + e.layers), b.passes);
            EXPECT_EQ(std::vector<uint32_t>(cb.layer_bytes, cb.layer_bytes + e.layers), b.bytes);
            if (b.first_layer >= int32_t(e.layers)) continue;  // never included
            EXPECT_EQ(band.first_layers[k], b.first_layer);
            EXPECT_EQ(band.msb_planes[k], b.planes);
            uint32_t all = 0;
            for (uint32_t n : b.passes) all += n;
            EXPECT_EQ(cb.passes_decoded, all);
            if (e.terminate_all) {
                // One length per pass, in coding order.
                for (uint32_t s = 0; s < all; ++s) EXPECT_EQ(cb.segment_lengths[s], b.segments[s]);
            }
        }
    }
}

// Cut and damaged copies of each layer's header (the layers before it intact) decode to 0 or
// JP2_ERR_TRUNCATED; after it the layer's counts of the precinct are cleared.
void CheckDamage(JP2_Compressor *h, uint32_t t, const Expect &e, std::mt19937 &rng) {
    for (const PrecinctRecord &rec : e.precincts) {
        for (uint32_t l = 0; l < e.layers; ++l) {
            for (int trial = 0; trial < 6; ++trial) {
                std::vector<std::vector<uint8_t>> copies = rec.headers;
                std::vector<uint8_t> &bad = copies[l];
                if (trial < 3 && !bad.empty()) {
                    bad.resize(rng() % bad.size());
                } else {
                    for (int flips = 1 + rng() % 4; flips > 0 && !bad.empty(); --flips) {
                        bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
                    }
                }
                const int32_t rc = DecodePrecinct(h, t, rec, copies, l + 1, nullptr);
                ASSERT_TRUE(rc == 0 || rc == JP2_ERR_TRUNCATED) << rc;
                if (rc != 0) {
                    const JP2_Band &band = BandOf(h, t, rec.c, rec.p);
                    for (size_t k = 0; k < rec.blocks.size(); ++k) {
                        EXPECT_EQ(band.cblks[k].layer_passes[l], 0u);
                        EXPECT_EQ(band.cblks[k].layer_bytes[l], 0u);
                    }
                }
            }
        }
    }
}

// Random images and codings; the headers are checked after the tile's packets are written.
class PacketHeaders : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PacketHeaders, DecoderReadsWhatTheEncoderWrote) {
    std::mt19937 rng(GetParam());
    auto pick = [&](uint32_t lo, uint32_t hi) { return lo + rng() % (hi - lo + 1); };
    const sbtest::Image img = jp2harness::SyntheticImage(pick(8, 160), pick(8, 120),
                                                         pick(0, 1) ? 3 : 1, pick(4, 12), rng());
    CodingOptions o;
    // Code-blocks of 8 x 8 and up: rate control rebuilds a precinct's headers for every step it
    // tries, which grows with the square of the code-blocks in a precinct.
    o.xcb = uint8_t(pick(3, 6));
    o.ycb = uint8_t(pick(3, 6));
    o.precinct_exp = uint8_t(pick(0, 1) ? 15 : pick(3, 7));
    o.cblk_style = uint8_t((pick(0, 1) ? 4 : 0) | (pick(0, 1) ? 2 : 0) | (pick(0, 1) ? 8 : 0) |
                           (pick(0, 1) ? 16 : 0) | (pick(0, 1) ? 32 : 0));
    o.sop_eph = uint8_t(pick(0, 3));
    o.progression = uint8_t(pick(0, 4));
    if (pick(0, 2) == 0) o.tile_width = o.tile_height = pick(16, 64);
    o.layers = pick(1, 6);
    const uint32_t raw = img.width * img.height * img.channels * img.depth / 8;
    uint32_t budget = 0;
    for (uint32_t l = 0; l < o.layers; ++l) {
        budget += pick(0, raw / o.layers / 2) + 1;
        o.layer_budgets.push_back(l + 1 == o.layers && pick(0, 1) ? 2 * raw : budget);
    }
    uint32_t tiles = 0;
    o.after_tile = [&](JP2_Compressor *h, uint32_t t) {
        const Expect e = Record(h, t);
        CheckReadBack(h, t, e, rng);
        CheckDamage(h, t, e, rng);
        ++tiles;
    };
    const CodingResult r = jp2harness::Encode(img, o);
    ASSERT_EQ(r.rc, 0) << r.stage;
    EXPECT_EQ(tiles, r.tile_packet_bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Seeds, PacketHeaders, ::testing::Range(1u, 41u));

}  // namespace
