// Tier-1 decoding of code-blocks that OpenJPEG coded, for every one of the 64 code-block style
// combinations (bypass and predictable termination included, which the project's own encoder
// does not code): with no decomposition level and lossless coding, the decoded coefficients of
// the single band plus the level shift are the image's samples, so every block must come back
// exactly, from all its layers' bytes joined.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoder_fixture.h"
#include "jp2/common/t1_tables.h"
#include "jp2/decoder/packet_header_decoder.h"
#include "jp2/decoder/tier1_decoder.h"

namespace {

// Decodes every code-block of the one-tile, one-component, level-free image into a plane.
std::vector<int32_t> DecodeBlocks(JP2_Image *image, const std::vector<uint8_t> &file, uint32_t w,
                                  uint32_t h) {
    JP2_ZeroCodingTables zc{};
    uint32_t sign[kJP2_SignTableSize];
    JP2_Tier1_BuildZeroCodingTables(zc.ll_lh, zc.hl, zc.hh);
    JP2_Tier1_BuildSignTable(sign);
    std::vector<int32_t> plane(size_t(w) * h, 0x7FFF);
    JP2_Tile *tile = &image->tiles[0];
    JP2_TileComponent *tc = &tile->components[0];
    JP2_Tree_ForEachPrecinct(
        image, tile, [&](uint32_t, uint32_t, uint32_t, JP2_Resolution *res, JP2_Precinct *p) {
            JP2_Band *band = &p->bands[0];
            const uint64_t n = uint64_t(band->cblks_across) * band->cblks_down;
            for (uint64_t j = 0; j < n; ++j) {
                // A code-block no packet included has no record: its samples stay unset.
                if (!band->block_records || !band->block_records[j]) continue;
                JP2_CodeBlock &cb = *band->block_records[j];
                std::vector<uint8_t> bytes;
                uint32_t passes = 0;
                for (uint32_t l = 0; l < tc->tree_layers; ++l) {
                    const uint32_t at = cb.decoding->layer_offsets[l];
                    bytes.insert(bytes.end(), file.begin() + at,
                                 file.begin() + at + cb.layer_bytes[l]);
                    passes += cb.layer_passes[l];
                }
                std::vector<uint32_t> work(JP2_Tier1_DecodeWorkWords(cb.width, cb.height));
                std::vector<int32_t> out(JP2_Tier1_DecodeCoefficients(cb.width, cb.height));
                image->t1_samples = work.data();
                image->sign_context_table = sign;
                uint8_t *data[1] = {bytes.data()};
                cb.coded_data = data;
                cb.coded_length = uint32_t(bytes.size());
                cb.pass_count = passes;
                cb.int_samples = out.data();
                const uint32_t planes = uint32_t(cb.decoding->planes) - tc->roi_shift;
                EXPECT_EQ(JP2_Tier1_DecodeBlock(image, tc, band, &cb, planes, zc.ll_lh, false), 0);
                cb.coded_data = nullptr;
                cb.int_samples = nullptr;
                for (uint32_t y = 0; y < cb.height; ++y)
                    for (uint32_t x = 0; x < cb.width; ++x)
                        plane[size_t(cb.y0 + y) * w + cb.x0 + x] = out[size_t(y) * cb.width + x];
            }
            (void)res;
            return 0;
        });
    image->t1_samples = nullptr;
    image->sign_context_table = nullptr;
    return plane;
}

TEST(Tier1OpjBlocks, EveryStyleCombinationDecodesExactly) {
    SB_REQUIRE_TOOL("opj_compress");
    sbtest::TempDir dir;
    const uint32_t w = 45, h = 38;
    for (uint32_t style = 0; style < 64; ++style) {
        const sbtest::Image img = jp2test::NoiseImage(w, h, 1, style);
        // Two layers, so that a block's bytes come from two places in the stream.
        const std::vector<uint8_t> file =
            jp2test::OpjCompress(dir, img, "-n 1 -b 16,8 -r 4,1 -M " + std::to_string(style),
                                 "s" + std::to_string(style));
        ASSERT_FALSE(file.empty()) << "style " << style;
        jp2test::OpenedDecoder dec(file);
        ASSERT_EQ(dec.rc(), 0);
        ASSERT_EQ(dec.Pass(), 0);
        const std::vector<int32_t> plane = DecodeBlocks(dec.image(), file, w, h);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                ASSERT_EQ(plane[size_t(y) * w + x] + 128, int32_t(img.at(x, y, 0)))
                    << "style " << style << " at " << x << "," << y;
            }
        }
    }
}

}  // namespace
