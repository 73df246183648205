// Failures at every point of a whole encode: each allocation in turn refused, once and from then
// on, and each call of the write callback in turn failing, over a two-tile, three-layer image
// with rate control, SOP and EPH. Every run must end with the exact code, name the stage that
// met it, and leave no block allocated.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "jp2_codec.h"
#include "tests/jp2/encoder/coding_harness.h"
#include "tests/support/images.h"

namespace {

using jp2harness::CodingOptions;
using jp2harness::CodingResult;

// Two tiles side by side, three components, three layers with budgets, so that the handle, the
// per-tile tables, the workspace, every tile's coding buffers, the coded-byte pool and the rate
// entries are all allocated, and a small write buffer, so that packets leave in many writes.
CodingOptions TwoTilesThreeLayers() {
    CodingOptions o;
    o.tile_width = 40;
    o.xcb = o.ycb = 4;
    o.layers = 3;
    o.layer_budgets = {300, 900, 4000};
    o.sop_eph = 3;
    o.output_buffer_size = 64;
    return o;
}

const sbtest::Image &TestImage() {
    static const sbtest::Image img = jp2harness::SyntheticImage(72, 40, 3, 8, 5);
    return img;
}

TEST(CodestreamFailures, CleanRunIsTheReference) {
    const CodingResult res = jp2harness::Encode(TestImage(), TwoTilesThreeLayers());
    ASSERT_EQ(res.rc, 0) << res.stage;
    EXPECT_EQ(res.leaked_blocks, 0);
    EXPECT_EQ(res.tile_header_lengths.size(), 2u);
    const jp2harness::ParsedCodestream cs = jp2harness::ParseCodestream(res.codestream);
    EXPECT_EQ(cs.error, "");
    EXPECT_EQ(cs.tiles.size(), 2u);
    EXPECT_GT(res.writes, 20u) << "the small buffer should send packets out in many writes";
}

// For N = 1, 2, ... the N-th allocation fails, once and then from N on, until a run reaches no
// refused allocation.
TEST(CodestreamFailures, AllocationFailureAtEveryPoint) {
    const CodingResult clean = jp2harness::Encode(TestImage(), TwoTilesThreeLayers());
    ASSERT_EQ(clean.rc, 0);
    std::set<std::string> stages;
    for (bool later : {false, true}) {
        uint64_t n = 1;
        for (;; ++n) {
            CodingOptions o = TwoTilesThreeLayers();
            o.fail_allocation = n;
            o.fail_later_allocations = later;
            const CodingResult res = jp2harness::Encode(TestImage(), o);
            ASSERT_EQ(res.leaked_blocks, 0) << "allocation " << n << " in " << res.stage;
            if (res.failed_allocations == 0) {
                EXPECT_EQ(res.rc, 0);
                EXPECT_EQ(res.codestream, clean.codestream);
                break;
            }
            ASSERT_EQ(res.rc, JP2_ERR_NO_MEMORY) << "allocation " << n << " in " << res.stage;
            EXPECT_TRUE(res.codestream.empty());
            stages.insert(res.stage);
        }
        EXPECT_EQ(n, clean.allocations + 1) << "every allocation point was reached";
    }
    for (const char *stage :
         {"handle", "properties", "image start", "tile buffers", "tier-1", "rate control"}) {
        EXPECT_EQ(stages.count(stage), 1u) << "no allocation failed in " << stage;
    }
}

// The n-th write fails for every write of the clean run: the callback's own code comes back
// unchanged from whichever writer met it.
TEST(CodestreamFailures, WriteFailureAtEveryWrite) {
    const CodingResult clean = jp2harness::Encode(TestImage(), TwoTilesThreeLayers());
    ASSERT_EQ(clean.rc, 0);
    std::set<std::string> stages;
    for (uint64_t n = 1; n <= clean.writes; ++n) {
        CodingOptions o = TwoTilesThreeLayers();
        o.fail_write = n;
        o.write_error = -4242;
        const CodingResult res = jp2harness::Encode(TestImage(), o);
        ASSERT_EQ(res.rc, -4242) << "write " << n << " in " << res.stage;
        EXPECT_EQ(res.writes, n) << "nothing is written after a failed write";
        EXPECT_EQ(res.leaked_blocks, 0) << "write " << n;
        stages.insert(res.stage);
    }
    for (const char *stage : {"tile header", "packets", "flush"}) {
        EXPECT_EQ(stages.count(stage), 1u) << "no write failed in " << stage;
    }
}

// The coder has no raw passes, so a tile-component with the bypass style is refused rather than
// coded into a stream whose decoder would read the lower planes' passes as raw bits (the
// samples came back wrong from opj_decompress). Alone and with other styles, on one tile of
// two, through the 0-level fill and the line pipeline (5/3 and 9/7), with one and with three
// layers: the exact code, the stage, no stream and nothing left allocated.
TEST(CodestreamFailures, BypassStyleIsRefused) {
    struct Row {
        const char *name;
        uint8_t style;
        std::vector<int> tile_styles;
        uint8_t levels;
        bool irreversible;
    };
    const Row rows[] = {
        {"bypass", 1, {}, 0, false},
        {"bypass_terminate_all", 1 | 4, {}, 0, false},
        {"bypass_reset_causal_symbols", 1 | 2 | 8 | 32, {}, 0, false},
        {"second_tile_only", 0, {0, 1}, 0, false},
        {"line_pipeline_53", 1, {}, 2, false},
        {"line_pipeline_97", 1 | 16, {}, 2, true},
    };
    for (const Row &row : rows) {
        for (uint32_t layers : {1u, 3u}) {
            CodingOptions o = TwoTilesThreeLayers();
            o.cblk_style = row.style;
            o.tile_cblk_style = row.tile_styles;
            o.levels = row.levels;
            o.irreversible = row.irreversible;
            o.layers = layers;
            if (layers == 1) o.layer_budgets.clear();
            const CodingResult res = jp2harness::Encode(TestImage(), o);
            SCOPED_TRACE(std::string(row.name) + " layers " + std::to_string(layers));
            EXPECT_EQ(res.rc, JP2_ERR_VALUE);
            // The line pipeline codes each block as its last row arrives.
            EXPECT_EQ(res.stage, jp2harness::UsesLinePipeline(o) ? "rows" : "tier-1");
            EXPECT_TRUE(res.codestream.empty());
            EXPECT_EQ(res.leaked_blocks, 0);
            // Without the bypass bit the same options code.
            o.cblk_style = uint8_t(row.style & ~1u);
            o.tile_cblk_style.clear();
            EXPECT_EQ(jp2harness::Encode(TestImage(), o).rc, 0);
        }
    }
}

}  // namespace
