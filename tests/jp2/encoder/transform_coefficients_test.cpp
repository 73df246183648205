// The line-based 5/3 and 9/7 transforms with their code-block feeds against a full-frame Annex F
// transform: every code-block's buffer is made its own before the rows arrive, so that after the
// tile it still holds exactly the coefficients that Tier-1 was given. 5/3 must match exactly,
// 9/7 within 1e-5 of the tile-component's largest magnitude; every code-block must be filled
// exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <sstream>
#include <string>

#include "jp2/encoder/compressor.h"
#include "jp2/encoder/dwt53_forward.h"
#include "jp2/encoder/dwt97_forward.h"
#include "jp2/encoder/roi_mask.h"
#include "tests/jp2/encoder/coding_harness.h"
#include "tests/jp2/encoder/transform_reference.h"

namespace {

using jp2harness::CodingOptions;

struct Geometry {
    uint32_t width, height, x0, y0, levels;
    uint8_t xcb, ycb;
    std::vector<uint8_t> precincts;  // by resolution; empty: maximal
    uint32_t chroma_factor = 0;      // 0: one component; else three, 1 and 2 sub-sampled so
    bool roi = false;                // a region of interest over part of the image (5/3 only)
    std::string Describe() const {
        std::ostringstream s;
        s << width << "x" << height << " at (" << x0 << "," << y0 << ") L=" << levels
          << (roi ? " roi" : "") << " cblk 2^" << int(xcb) << "x2^" << int(ycb) << " precincts";
        for (uint8_t p : precincts) s << " " << int(p);
        return s.str();
    }
};

// Private sample buffers for every code-block of a tile, and exactly sized heap buffers for the
// strips, rings and level buffers of its line states, so that under the sanitizers any access
// outside them fails the test (inside the line state's one block it would go unnoticed).
struct BlockCapture {
    std::deque<std::vector<uint32_t>> buffers;

    uint32_t *Own(uint64_t words) {
        buffers.emplace_back(size_t(words > 0 ? words : 1), 0u);
        return buffers.back().data();
    }

    void IsolateLineStates(JP2_Compressor *h, JP2_Tile &tile) {
        for (uint32_t c = 0; c < h->image->Csiz; ++c) {
            JP2_TileComponent &tc = tile.components[c];
            if (JP2_LineState53 *ls = tc.lines53) {
                ls->strip = reinterpret_cast<int32_t *>(Own(uint64_t(ls->buffer_lines) * tc.width));
                ls->work = reinterpret_cast<int32_t *>(Own(ls->work_size));
            }
            if (JP2_LineState97 *ls = tc.lines97) {
                ls->ring = reinterpret_cast<float *>(Own(uint64_t(ls->ring_rows) * ls->row_stride));
                float *old = ls->level_buffers;
                ls->level_buffers = reinterpret_cast<float *>(Own(ls->level_buffer_words));
                for (uint32_t n = 0; n < ls->levels; ++n) {
                    JP2_LevelDescriptor &d = ls->descriptors[n];
                    d.line_buffer = ls->level_buffers + (d.line_buffer - old);
                }
            }
        }
    }

    void Attach(JP2_Compressor *h, uint32_t t) {
        JP2_Tile &tile = h->image->tiles[t];
        IsolateLineStates(h, tile);
        ForEachBlock(h, tile, [&](uint32_t, uint32_t, uint32_t, JP2_CodeBlock &cblk) {
            buffers.emplace_back(size_t(cblk.width) * cblk.height + 1, 0xDEADBEEFu);
            cblk.int_samples = cblk.int_cursor = reinterpret_cast<int32_t *>(buffers.back().data());
            cblk.float_samples = cblk.float_cursor =
                reinterpret_cast<float *>(buffers.back().data());
        });
    }

    template <typename Fn>
    static void ForEachBlock(JP2_Compressor *h, JP2_Tile &tile, Fn fn) {
        for (uint32_t c = 0; c < h->image->Csiz; ++c) {
            JP2_TileComponent &tc = tile.components[c];
            for (uint32_t r = 0; r <= tc.levels; ++r) {
                JP2_Resolution &res = tc.resolutions[r];
                for (uint64_t p = 0; p < JP2_Resolution_PrecinctCount(&res); ++p) {
                    for (uint32_t b = 0; b < res.band_count; ++b) {
                        JP2_Band &band = res.precincts[p].bands[b];
                        for (uint64_t k = 0; k < uint64_t(band.cblks_across) * band.cblks_down; ++k)
                            fn(c, r, JP2_Tree_BandOrientation(r, b), band.cblks[k]);
                    }
                }
            }
        }
    }
};

// Compares every code-block of component `component` with the reference; returns the first
// mismatch.
template <typename T>
std::string CompareBlocks(JP2_Compressor *h, JP2_Tile &tile, uint32_t component,
                          const jp2ref::Plane<T> &ref, double tolerance) {
    std::string error;
    const uint32_t L = tile.components[component].levels;
    const JP2_Image *im = h->image;
    const uint32_t shift = im->roi_count ? tile.components[component].roi_shift : 0;
    BlockCapture::ForEachBlock(h, tile, [&](uint32_t c, uint32_t r, uint32_t o, JP2_CodeBlock &cb) {
        if (c != component || !error.empty() || cb.width == 0 || cb.height == 0) return;
        const T *got = reinterpret_cast<const T *>(cb.int_samples);
        if (reinterpret_cast<const int32_t *>(got) + uint64_t(cb.width) * cb.height !=
                cb.int_cursor &&
            reinterpret_cast<const float *>(got) + uint64_t(cb.width) * cb.height !=
                cb.float_cursor) {
            error = "code-block at res " + std::to_string(r) + " not filled exactly";
            return;
        }
        uint64_t f, cx, cy;
        jp2ref::BandGrid(L, r, o, &f, &cx, &cy);
        JP2_RoiBandMask mask{};
        if (shift) JP2_ROI_BandMask(im, component, &tile.components[component], r, o, &mask);
        for (uint32_t v = 0; v < cb.height && error.empty(); ++v) {
            for (uint32_t u = 0; u < cb.width; ++u) {
                const uint64_t x = (uint64_t(cb.x0) + u) * f + cx,
                               y = (uint64_t(cb.y0) + v) * f + cy;
                double want = double(ref.at(x, y));
                const double have = double(got[v * cb.width + u]);
                // Inside the band's region mask the reversible coefficients move up by the shift.
                if (shift && JP2_ROI_MaskContains(mask, int64_t(x), int64_t(y)))
                    want *= double(uint64_t(1) << shift);
                if (std::fabs(want - have) > tolerance) {
                    std::ostringstream s;
                    s << "res " << r << " band " << o << " at grid (" << x << "," << y << "): got "
                      << have << ", want " << want;
                    error = s.str();
                    return;
                }
            }
        }
    });
    return error;
}

// Codes a random image with the geometry and checks the captured code-blocks of every component.
std::string RunCase(const Geometry &g, bool irreversible, uint32_t seed) {
    sbtest::Image img;
    const uint32_t depth = 8;
    img.Resize(g.width, g.height, g.chroma_factor ? 3 : 1, depth);
    std::mt19937 rng(seed);
    for (auto &s : img.samples) s = uint16_t(rng() & 255);
    CodingOptions o;
    o.image_offset_x = g.x0;
    o.image_offset_y = g.y0;
    o.chroma_factor = g.chroma_factor ? g.chroma_factor : 1;
    o.levels = uint8_t(g.levels);
    o.irreversible = irreversible;
    o.take_lines = true;
    o.xcb = g.xcb;
    o.ycb = g.ycb;
    o.precinct_exps = g.precincts;
    if (g.roi)
        o.roi = {g.x0 + g.width / 4, g.y0 + g.height / 3, g.x0 + g.width / 2 + 1,
                 g.y0 + g.height / 2 + 1};
    BlockCapture capture;
    std::string error;
    o.before_rows = [&](JP2_Compressor *h, uint32_t t) { capture.Attach(h, t); };
    o.after_tile = [&](JP2_Compressor *h, uint32_t t) {
        JP2_Tile &tile = h->image->tiles[t];
        for (uint32_t c = 0; c < img.channels && error.empty(); ++c) {
            const JP2_TileComponent &tc = tile.components[c];
            const sbtest::Image plane = jp2harness::ComponentPlane(img, c, o);
            if (irreversible) {
                jp2ref::Plane<float> p{tc.tcx0, tc.tcy0, tc.width, tc.height, {}};
                const float scale = std::ldexp(1.0f, 32 - int(tc.guard_bits) - int(depth));
                for (uint16_t s : plane.samples) p.v.push_back(float(int32_t(s) - 128) * scale);
                jp2ref::Forward2D(p, tc.levels, jp2ref::Sd97);
                float largest = 0;
                for (float v : p.v) largest = std::max(largest, std::fabs(v));
                error = CompareBlocks(h, tile, c, p, 1e-5 * largest);
            } else {
                jp2ref::Plane<int32_t> p{tc.tcx0, tc.tcy0, tc.width, tc.height, {}};
                for (uint16_t s : plane.samples) p.v.push_back(int32_t(s) - 128);
                jp2ref::Forward2D(p, tc.levels, jp2ref::Sd53);
                error = CompareBlocks(h, tile, c, p, 0.0);
            }
            if (!error.empty()) error = "component " + std::to_string(c) + ": " + error;
        }
    };
    const jp2harness::CodingResult res = jp2harness::Encode(img, o);
    if (res.rc != 0) return "coding failed at " + res.stage + ": " + std::to_string(res.rc);
    if (res.leaked_blocks != 0) return "leaked blocks";
    return error;
}

Geometry RandomGeometry(std::mt19937 &rng) {
    Geometry g;
    g.width = 1 + uint32_t(rng() % 300);
    g.height = 1 + uint32_t(rng() % 300);
    g.x0 = uint32_t(rng() % 1000);
    g.y0 = uint32_t(rng() % 1000);
    g.levels = uint32_t(rng() % 17);
    g.xcb = uint8_t(2 + rng() % 5);
    g.ycb = uint8_t(2 + rng() % 5);
    for (uint32_t r = 0; r <= g.levels; ++r)
        g.precincts.push_back(uint8_t((r == 0 ? 0 : 1) + rng() % 8));
    return g;
}

// Geometries at the edges: single rows, columns and samples at every parity, tiles shorter than
// a strip, exactly four 9/7 strips, transforms far longer than the tile.
std::vector<Geometry> EdgeGeometries() {
    std::vector<Geometry> list;
    for (uint32_t L : {1u, 2u, 3u, 5u, 16u}) {
        for (uint32_t px = 0; px < 2; ++px) {
            for (uint32_t py = 0; py < 2; ++py) {
                list.push_back({1, 1, 10 + px, 20 + py, L, 6, 6, {}});
                list.push_back({1, 37, 10 + px, 21 + py, L, 6, 6, {}});
                list.push_back({41, 1, 11 + px, 20 + py, L, 6, 6, {}});
                list.push_back({2, 3, 11 + px, 21 + py, L, 6, 6, {}});
            }
        }
    }
    for (uint32_t L : {1u, 2u, 3u, 4u}) {
        const uint32_t strip = 1u << L;
        for (uint32_t y0 : {0u, 1u, strip - 1, strip + 3}) {
            list.push_back({19, 4 * strip, 3, y0, L, 3, 3, {}});      // exactly four strips
            list.push_back({19, 4 * strip + 1, 3, y0, L, 3, 3, {}});  // one row into the fifth
            list.push_back({19, 2 * strip, 4, y0, L, 3, 3, {}});      // exactly two strips
            list.push_back({19, strip - 1, 4, y0, L, 3, 3, {}});      // shorter than one strip
            list.push_back({23, 11 * strip + 2, 5, y0, L, 3, 4, {}});
        }
    }
    list.push_back({2000, 3, 0, 65535, 16, 6, 6, {}});  // a 16-level transform of a 3-row tile
    list.push_back({151, 97, 3, 5, 3, 6, 6, {}, 2});    // sub-sampled components
    list.push_back({40, 31, 1, 2, 2, 3, 3, {}, 3});
    for (uint32_t L : {0u, 1u, 3u, 6u}) list.push_back({61, 47, 3, 1, L, 4, 3, {}, 0, true});
    return list;
}

TEST(TransformCoefficients, Reversible53MatchesTheFullFrameTransformExactly) {
    for (const Geometry &g : EdgeGeometries()) EXPECT_EQ(RunCase(g, false, 7), "") << g.Describe();
    std::mt19937 rng(53);
    for (int i = 0; i < 60; ++i) {
        Geometry g = RandomGeometry(rng);
        g.roi = i % 4 == 0;
        EXPECT_EQ(RunCase(g, false, uint32_t(i)), "") << g.Describe();
    }
}

TEST(TransformCoefficients, Irreversible97MatchesTheFullFrameTransform) {
    for (const Geometry &g : EdgeGeometries()) {
        if (!g.roi) {
            EXPECT_EQ(RunCase(g, true, 9), "") << g.Describe();
        }
    }
    std::mt19937 rng(97);
    for (int i = 0; i < 60; ++i) {
        const Geometry g = RandomGeometry(rng);
        EXPECT_EQ(RunCase(g, true, uint32_t(i)), "") << g.Describe();
    }
}

}  // namespace
