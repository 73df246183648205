/*
 * Lays out the coding tree by running one shared walk twice, first with a null address to count
 * bytes and then with real memory. Three callbacks give the walk its tile, component and precinct
 * settings from the parameter tables. Both passes read the same tables, so the parameters must not
 * change between JP2_Image_SizeTree and JP2_Image_BuildTree, or the tree may no longer fit the
 * size reported.
 */
#include "jp2/encoder/coding_tree_build.h"

#include <algorithm>
#include <cassert>

#include "jp2/common/t1_tables.h"
#include "jp2/encoder/coded_byte_pool.h"
#include "jp2/encoder/param_setup.h"

namespace {

// The encoder's tree source: the per-tile tables of the coding parameters.
void TileFromParams(const void *context, uint32_t t, JP2_Tile *tile) {
    const auto *p = static_cast<const JP2_Params *>(context);
    tile->progression = p->progression[t];
    tile->layers = uint16_t(p->layers[t] & 0xFFFF);
    tile->use_mct = p->use_mct;
    // Bit 0 of sop_eph switches SOP and bit 1 EPH, so a value of 3 turns on both.
    tile->use_sop = p->sop_eph[t] & 1;
    tile->use_eph = (p->sop_eph[t] >> 1) & 1;
    tile->rate_mode = p->rate_mode;
    tile->sop_sequence = 0;
    tile->byte_budget = 0;
}

void ComponentFromParams(const void *context, uint32_t t, uint32_t c, JP2_TileComponent *tc) {
    const auto *p = static_cast<const JP2_Params *>(context);
    uint8_t style = p->cblk_style[t][c];
    tc->levels = p->levels[t][c];
    tc->guard_bits = JP2_Params_GuardBits(p, t, c);
    tc->reversible = p->reversible[t][c] ? 1 : 0;
    tc->xcb = p->cblk_width_exp[t][c];
    tc->ycb = p->cblk_height_exp[t][c];
    // The style byte is split bit by bit from the lowest: 5, binary 101, sets bypass and
    // terminate_all and leaves the other four clear.
    tc->style_bypass = style & 1;
    tc->style_reset = (style >> 1) & 1;
    tc->style_terminate_all = (style >> 2) & 1;
    tc->style_vertical_causal = (style >> 3) & 1;
    tc->style_predictable = (style >> 4) & 1;
    tc->style_segmentation_symbols = (style >> 5) & 1;
    tc->quant_style = p->quant_style[t][c];
    tc->roi_shift = 0;
}

void PrecinctsFromParams(const void *context, uint32_t t, uint32_t c, uint32_t r, uint32_t *ppx,
                         uint32_t *ppy) {
    const auto *p = static_cast<const JP2_Params *>(context);
    *ppx = p->precinct_width_exp[t][c][r];
    *ppy = p->precinct_height_exp[t][c][r];
}

JP2_TreeSource SourceOf(const JP2_Compressor *handle) {
    return {handle->params, TileFromParams, ComponentFromParams, PrecinctsFromParams};
}

// A region in thousandths of the image, placed on the reference grid.
void PlaceRegions(JP2_Image *im) {
    // The extents are 64 bits wide because they are multiplied by up to 1000 before the division.
    uint64_t w = im->Xsiz - im->XOsiz, h = im->Ysiz - im->YOsiz;
    for (uint32_t i = 0; i < im->roi_count && i < uint32_t(kJP2_MaxRegions); ++i) {
        im->roi_x0[i] = uint32_t(im->XOsiz + w * im->roi_x[i] / 1000);
        im->roi_y0[i] = uint32_t(im->YOsiz + h * im->roi_y[i] / 1000);
        // Start and width are added before the one division, so rounding down happens once. On an
        // image 100 wide, a region at 335 with width 335 ends at 67, where two separate divisions
        // would give 33 + 33 = 66.
        im->roi_x1[i] = uint32_t(im->XOsiz + (uint64_t(im->roi_x[i]) + im->roi_w[i]) * w / 1000);
        im->roi_y1[i] = uint32_t(im->YOsiz + (uint64_t(im->roi_y[i]) + im->roi_h[i]) * h / 1000);
    }
}

}  // namespace

int32_t JP2_Image_SizeTree(JP2_Compressor *handle, uint64_t *size) {
    assert(handle && size);
    if (size) *size = 0;
    if (!handle || !size) return 0;
    JP2_Image *im = handle->image;
    JP2_Tier1_BuildZeroCodingTables(im->zero_coding_tables[0], im->zero_coding_tables[1],
                                    im->zero_coding_tables[2]);
    JP2_Tier1_BuildSignTable(im->sign_context_table);
    JP2_TreeSource source = SourceOf(handle);
    return JP2_Tree_Walk(im, &source, nullptr, size);
}

int32_t JP2_Image_BuildTree(JP2_Compressor *handle, uint8_t *address, uint64_t *used) {
    assert(handle && address && used);
    if (used) *used = 0;
    if (!handle || !address || !used) return 0;
    JP2_Image *im = handle->image;
    // The first pool block gets one byte for every 32 samples of a tile's area, with the tile size
    // capped by the grid: 1024 x 1024 gives 32768 bytes.
    uint64_t area = uint64_t(std::min(im->XTsiz, im->Xsiz)) * std::min(im->YTsiz, im->Ysiz) / 32;
    JP2_Pool_Reset(im, uint32_t(std::min<uint64_t>(area, UINT32_MAX)));
    PlaceRegions(im);
    JP2_TreeSource source = SourceOf(handle);
    return JP2_Tree_Walk(im, &source, address, used);
}
