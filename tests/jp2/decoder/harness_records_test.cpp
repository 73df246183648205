// The packet pass against the encoder's own records: codestreams coded by the project's back end
// (through the coding harness) in every progression, with SOP/EPH, layers, tiles and code-block
// styles; per code-block and layer, the passes and bytes the pass finds are those the encoder
// decided.
#include <gtest/gtest.h>

#include "decoder_fixture.h"
#include "jp2/encoder/compressor.h"
#include "tests/jp2/encoder/coding_harness.h"

namespace {

using jp2test::BlockRecord;

struct Row {
    const char *name;
    uint8_t progression, sop_eph, style;
    uint32_t layers, tile;
    uint8_t precinct;
};

const Row kRows[] = {
    {"lrcp", JP2_PROG_LRCP, 0, 0, 1, 0, 15},
    {"rlcp_layers_sop_eph", JP2_PROG_RLCP, 3, 0, 3, 0, 15},
    {"rpcl_tiles_precincts", JP2_PROG_RPCL, 1, 0, 2, 64, 5},
    // Selective bypass is left out: the encoder writes one length for all passes a packet
    // carries, where the bypass segments need one each (opj_decompress refuses those streams
    // too).
    {"pcrl_eph", JP2_PROG_PCRL, 2, 0, 2, 0, 6},
    {"cprl_styles", JP2_PROG_CPRL, 0, 0x3A, 3, 48, 5},
};

class HarnessRecords : public ::testing::TestWithParam<Row> {};

TEST_P(HarnessRecords, PassFindsWhatTheEncoderDecided) {
    const Row &row = GetParam();
    const sbtest::Image img = jp2harness::SyntheticImage(150, 110, 3, 8, 21);
    jp2harness::CodingOptions o;
    o.progression = row.progression;
    o.sop_eph = row.sop_eph;
    o.cblk_style = row.style;
    o.layers = row.layers;
    o.xcb = o.ycb = 4;
    o.tile_width = o.tile_height = row.tile;
    o.precinct_exp = row.precinct;
    for (uint32_t l = 0; l < row.layers && row.layers > 1; ++l)
        o.layer_budgets.push_back(1500 * (l + 1));
    std::vector<BlockRecord> encoded;
    o.after_tile = [&](JP2_Compressor *h, uint32_t t) {
        JP2_Image *image = h->image;
        JP2_Tree_ForEachPrecinct(
            image, &image->tiles[t],
            [&](uint32_t, uint32_t, uint32_t, JP2_Resolution *res, JP2_Precinct *precinct) {
                for (uint32_t b = 0; b < res->band_count; ++b) {
                    const JP2_Band &band = precinct->bands[b];
                    for (uint32_t j = 0; j < band.cblks_across * band.cblks_down; ++j) {
                        BlockRecord rec;
                        for (uint32_t l = 0; l < row.layers; ++l) {
                            rec.passes.push_back(band.cblks[j].layer_passes[l]);
                            rec.bytes.push_back(band.cblks[j].layer_bytes[l]);
                        }
                        encoded.push_back(rec);
                    }
                }
                return 0;
            });
    };
    const jp2harness::CodingResult coded = jp2harness::Encode(img, o);
    ASSERT_EQ(coded.rc, 0) << coded.stage;
    jp2test::OpenedDecoder dec(coded.codestream);
    ASSERT_EQ(dec.rc(), 0);
    ASSERT_EQ(dec.Pass(), 0);
    const std::vector<BlockRecord> found = jp2test::Blocks(dec.image());
    ASSERT_EQ(found.size(), encoded.size());
    for (size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(found[k].passes, encoded[k].passes) << "code-block " << k;
        EXPECT_EQ(found[k].bytes, encoded[k].bytes) << "code-block " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, HarnessRecords, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
