// Levels kept under reduction: dropped as far as the levels allow, never for palette images or
// at 1:1, with the phases of the kept samples; and which resolutions are then synthesised.
#include <gtest/gtest.h>

#include <cstdint>

#include "jp2/decoder/decompressor.h"
#include "jp2/decoder/reduce_setup.h"

namespace {

// Each row builds a one-tile, one-component decoder by hand, runs the setup on tile 0 and checks
// what it wrote into the tile-component, then asks about each resolution in turn. The setup has to
// come first, because the expectations read the fields it fills in.
TEST(ReduceSetup, LevelsKeptStepAndPhase) {
    struct Case {
        const char *what;
        int32_t one_to_one, reduce;
        bool palette;
        uint8_t levels;
        uint32_t x0, y0;
        uint32_t kept, step, px, py;
    };
    // Each level dropped doubles the step, and the phase is the distance from the origin to the
    // next multiple of that step. Factor 4 on three levels drops two: step 4, and origin (5, 7)
    // reaches (8, 8) after 3 and 1. Factor 64 is held to the three levels present, so the step
    // stops at 8.
    const Case cases[] = {
        {"1:1", 1, 4, false, 3, 5, 7, 3, 1, 0, 0},
        {"factor 1", 0, 1, false, 3, 5, 7, 3, 1, 0, 0},
        {"factor 4, one level: one dropped", 0, 4, false, 1, 5, 8, 0, 2, 1, 0},
        {"factor 4, three levels", 0, 4, false, 3, 5, 7, 1, 4, 3, 1},
        {"factor beyond the levels", 0, 64, false, 3, 16, 9, 0, 8, 0, 7},
        {"no levels", 0, 8, false, 0, 3, 3, 0, 1, 0, 0},
        {"palette keeps every level", 0, 4, true, 3, 5, 7, 3, 1, 0, 0},
    };
    for (const Case &c : cases) {
        JP2_ScaleSettings scaling{c.one_to_one, c.reduce, 1, nullptr, nullptr};
        JP2_TileComponent tc{};
        tc.levels = c.levels;
        tc.tcx0 = c.x0;
        tc.tcy0 = c.y0;
        JP2_Tile tile{};
        tile.components = &tc;
        JP2_Image image{};
        image.Csiz = 1;
        image.tiles = &tile;
        JP2_Palette palette{};
        JP2_Decompressor decoder{};
        decoder.scaling = &scaling;
        decoder.image = &image;
        decoder.palette = c.palette ? &palette : nullptr;
        EXPECT_EQ(JP2_Decode_SetupReduce(&decoder, 0), 0);
        EXPECT_EQ(tc.levels_kept, c.kept) << c.what;
        EXPECT_EQ(tc.sample_step, c.step) << c.what;
        EXPECT_EQ(tc.x_offset, c.px) << c.what;
        EXPECT_EQ(tc.y_offset, c.py) << c.what;
        // A component with n levels has n + 1 resolutions, hence the inclusive bound. With one
        // level kept of three, resolutions 0 and 1 are wanted, 2 and 3 are not.
        for (uint32_t r = 0; r <= c.levels; ++r) {
            EXPECT_EQ(JP2_Decode_LevelWanted(&decoder, 0, 0, r), r <= c.kept ? 1 : 0) << c.what;
        }
    }
}

}  // namespace
