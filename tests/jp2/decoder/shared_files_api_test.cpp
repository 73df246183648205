// Every JPEG 2000 file of the shared test data through the exported calls: Start opens it (or
// refuses it with its code), the grid properties agree with the information record, two
// information passes give the same record, every packet range lies inside the file, and End
// leaves no block behind.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "jp2_decompress.h"
#include "started_decoder.h"
#include "support/counting_allocator.h"
#include "support/memory_files.h"
#include "support/tools.h"

namespace {

using jp2test::FilesUnder;
using jp2test::StartedDecoder;

// Files the decoder refuses at start, and why.
const std::map<std::string, int32_t> kRefused = {
    {"htj2k/Bretagne1_ht.j2k", JP2_ERR_SYNTAX},       // code-block style bit 6 (HT, a later part)
    {"htj2k/byte.jph", JP2_ERR_SYNTAX},               // likewise
    {"issue414.jp2", JP2_ERR_CHANNEL_DEFS},           // 'cdef' defines channel 0 twice
    {"orb-blue10-lin-jp2.jp2", JP2_ERR_ICC_PROFILE},  // the profile in force is not one it knows
};

// The information record flattened, so that two passes can be compared.
std::vector<uint64_t> Flatten(const JP2_Information *info, uint64_t file_length, bool *inside) {
    std::vector<uint64_t> v = {info->components, info->width,    info->height,
                               info->x_offset,   info->y_offset, info->tiles_across,
                               info->tiles_down};
    *inside = true;
    for (uint32_t t = 0; t < info->tiles_across * info->tiles_down; ++t) {
        const JP2_TileInfo &ti = info->tiles[t];
        v.insert(v.end(), {ti.layers, ti.component_transform, ti.x0, ti.y0, ti.width, ti.height});
        // A tile whose component array is null adds just its own six numbers and is not followed
        // further.
        for (uint32_t c = 0; c < info->components && ti.components; ++c) {
            const JP2_TileComponentInfo &tc = ti.components[c];
            v.insert(v.end(), {tc.levels, tc.filter, tc.x0, tc.y0, tc.width, tc.height});
            // Inclusive, because resolution 0 is the lowest band left after all the levels: five
            // levels give six resolutions.
            for (uint32_t r = 0; r <= tc.levels; ++r) {
                const JP2_ResolutionInfo &ri = tc.resolutions[r];
                v.insert(v.end(), {ri.precincts_across, ri.precincts_down, ri.width, ri.height});
                // The count is multiplied in 64 bits, and a resolution without precincts in either
                // direction adds only its four dimensions.
                for (uint64_t p = 0; p < uint64_t(ri.precincts_across) * ri.precincts_down; ++p) {
                    const JP2_PrecinctInfo &pi = ri.precincts[p];
                    // Offsets and lengths are arrays with one entry per layer, so the tile's layer
                    // count bounds the index.
                    for (uint32_t l = 0; l < ti.layers; ++l) {
                        v.insert(v.end(), {pi.offsets[l], pi.lengths[l]});
                        // The offset is widened before the addition: 0xFFFFFFF0 + 0x20 gives
                        // 0x100000010, where a 32-bit sum would wrap to 0x10 and pass as inside. A
                        // range that ends exactly at the file length is accepted.
                        if (uint64_t(pi.offsets[l]) + pi.lengths[l] > file_length) *inside = false;
                    }
                }
            }
        }
    }
    return v;
}

// Files listed in kRefused must give their exact code, and the others must start with 0. A wrong
// start code is recorded and the loop goes on to the next file, while a failed ASSERT further in
// ends the whole test.
TEST(SharedFilesApi, StartPropertiesInformationEnd) {
    SB_REQUIRE_TESTDATA();
    const std::string dir = sbtest::TestDataPath("j2k/files");
    const std::vector<std::string> names = FilesUnder(dir);
    // Without this, an empty directory would pass with nothing checked.
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // Declared inside the loop, so each file's decoder is destroyed before the next one is
        // opened.
        StartedDecoder f(sbtest::ReadFileBytes(dir + "/" + name));
        JP2_Decompressor *d = f.d();
        const int32_t rc = f.rc();
        const std::vector<uint8_t> &bytes = f.bytes();
        // The key is the path below the directory, with its subfolder, as in "htj2k/byte.jph".
        const auto refused = kRefused.find(name);
        if (refused != kRefused.end()) {
            EXPECT_EQ(rc, refused->second);
        } else {
            EXPECT_EQ(rc, 0);
        }
        if (rc == 0) {
            JP2_Information *info = nullptr;
            ASSERT_EQ(JP2_Decompress_GetInformation(d, &info), 0);
            bool inside = false;
            // Flattened into a vector of its own before the second call overwrites the pointer, so
            // the comparison does not need the first record to stay valid.
            const std::vector<uint64_t> first = Flatten(info, bytes.size(), &inside);
            EXPECT_TRUE(inside);
            ASSERT_EQ(JP2_Decompress_GetInformation(d, &info), 0);
            // The bounds flag is written again here but needs no second check: equal vectors hold
            // the same ranges, already found to be inside.
            EXPECT_EQ(Flatten(info, bytes.size(), &inside), first);
            JP2_Value v = 0;
            ASSERT_EQ(JP2_Decompress_GetProp(d, JP2_PROP_COMPONENTS, &v, 0, 0), 0);
            EXPECT_EQ(v, info->components);
            ASSERT_EQ(JP2_Decompress_GetProp(d, JP2_PROP_GRID_WIDTH, &v, 0, 0), 0);
            EXPECT_EQ(v, info->width);
            ASSERT_EQ(JP2_Decompress_GetProp(d, JP2_PROP_TILES, &v, 0, 0), 0);
            EXPECT_EQ(v, uint64_t(info->tiles_across) * info->tiles_down);
            JP2_ChannelDef *defs = nullptr;
            uint32_t count = 0;
            JP2_Palette *pal = nullptr;
            ASSERT_EQ(JP2_Decompress_GetChannelDefs(d, &defs, &count), 0);
            ASSERT_EQ(JP2_Decompress_GetPalette(d, &pal), 0);
            // A palette turns one component into its columns, and the other components remain
            // channels of their own. Three columns over one component give 3 + 1 - 1 = 3
            // definitions; with a second component there are 4. A null palette leaves one
            // definition per component.
            EXPECT_EQ(count, pal ? pal->columns + info->components - 1u : info->components);
        }
    }
}

// No particular code is expected of these files, as the damage may or may not show at start. What
// is ruled out is a positive result from either call.
TEST(SharedFilesApi, MalformedInputsEndClean) {
    SB_REQUIRE_TESTDATA();
    for (const char *sub : {"j2k/malformed", "malformed-input"}) {
        const std::string dir = sbtest::TestDataPath(sub);
        for (const std::string &name : FilesUnder(dir)) {
            SCOPED_TRACE(name);
            StartedDecoder f(sbtest::ReadFileBytes(dir + "/" + name));
            const int32_t rc = f.rc();
            JP2_Decompressor *d = f.d();
            EXPECT_LE(rc, 0);
            // A file may open and still be broken further on, so the information pass is tried
            // only after a successful start. The record itself is not read, since that pass may
            // have ended in an error.
            if (rc == 0) {
                JP2_Information *info = nullptr;
                EXPECT_LE(JP2_Decompress_GetInformation(d, &info), 0);
            }
        }
    }
}

}  // namespace
