/*
 * Drives the encoding of one image into a codestream, bare or inside the file format.
 * JP2_Compress_RunImage sets up the workspace, writes the headers, then takes the tiles one by
 * one: open buffers, pull rows through the callback, split the byte budget over layers, choose
 * passes, write packets, close. RunBeginLines, RunPushLine and RunFinishLines, in that order, do
 * the same for a single-tile, single-layer codestream whose rows the caller pushes. Both paths
 * share one zeroed workspace block holding lines, tile tree and stream buffer, which stays
 * attached to the compressor until JP2_Compress_ReleaseWorkspace frees it.
 */
#include "jp2/encoder/image_pipeline.h"

#include <cstring>

#include "jp2/encoder/box_writer.h"
#include "jp2/encoder/coded_byte_pool.h"
#include "jp2/encoder/coding_tree_build.h"
#include "jp2/encoder/component_transform.h"
#include "jp2/encoder/dwt53_forward.h"
#include "jp2/encoder/dwt97_forward.h"
#include "jp2/encoder/markers.h"
#include "jp2/encoder/packet_writer.h"
#include "jp2/encoder/param_setup.h"
#include "jp2/encoder/quant_setup.h"
#include "jp2/encoder/rate_control.h"
#include "jp2/encoder/tile_buffers.h"
#include "sdk/core/int_math.h"

namespace {

constexpr uint32_t kEocLength = 2;
// The rate_mode under which target_size governs the budgets; in other modes a tile ends up with
// every coding pass.
constexpr int32_t kRateTarget = 2;
// Tier-1 codes 31 magnitude planes; Mb + shift must stay within them for 16-bit samples.
constexpr int32_t kMaxRoiShift = 15;
// The smallest layer budget and its growth per layer: room for a few passes of every layer.
constexpr uint64_t kMinLayerBudget = 100;
constexpr uint64_t kMinLayerBudgetStep = 30;
// Without a target, the last layer's budget is four times its share; the passes it still leaves
// out are added after the allocation (JP2_Rate_IncludeRest).
constexpr uint64_t kLastLayerFactor = 4;

// Budgets are summed in 64 bits but stored in 32, so an oversized one becomes the largest value
// instead of wrapping to a small one.
uint32_t Saturate32(uint64_t v) {
    return v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
}

// The sign of depth carries signedness, so a stored -12 reads as 12 bits. The value is widened
// before it is negated, which keeps -128 in range.
uint32_t DepthOf(const JP2_Image *im, uint32_t c) {
    return uint32_t(im->depth[c] < 0 ? -int32_t(im->depth[c]) : int32_t(im->depth[c]));
}

uint64_t TileArea(const JP2_Tile &tile) {
    return uint64_t(tile.tx1 - tile.tx0) * (tile.ty1 - tile.ty0);
}

// Overlap of two half-open rectangles.
uint64_t Overlap(uint32_t ax0, uint32_t ay0, uint32_t ax1, uint32_t ay1, uint32_t bx0, uint32_t by0,
                 uint32_t bx1, uint32_t by1) {
    const uint32_t x0 = ax0 > bx0 ? ax0 : bx0, x1 = ax1 < bx1 ? ax1 : bx1;
    const uint32_t y0 = ay0 > by0 ? ay0 : by0, y1 = ay1 < by1 ? ay1 : by1;
    if (x1 <= x0 || y1 <= y0) return 0;
    return uint64_t(x1 - x0) * (y1 - y0);
}

// Intersecting with the full 32-bit plane leaves a proper rectangle unchanged and turns an empty
// or inverted one into 0 instead of a wrapped product.
uint64_t RegionArea(const JP2_Image *im, uint32_t i) {
    return Overlap(im->roi_x0[i], im->roi_y0[i], im->roi_x1[i], im->roi_y1[i], 0, 0, UINT32_MAX,
                   UINT32_MAX);
}

// The region share of the budget: a tile gets o S / A_roi for its region area o and n R /
// A_rest for the rest n, products in 64 bits (o and S each fit 32 bits).
void RegionBudgets(JP2_Compressor *c, uint64_t rest) {
    JP2_Image *im = c->image;
    // The regions together get at most an eighth of the raw sample bytes, with depths rounded up
    // to whole bytes: one 8-bit component of 1024 by 1024 caps them at 131072 bytes. What the
    // target leaves beyond that goes to the area outside the regions.
    uint64_t cap = 0;
    for (uint32_t k = 0; k < im->Csiz; ++k) {
        cap += uint64_t((DepthOf(im, k) + 7) / 8) * c->params->component_width[k] *
               c->params->component_height[k] / 8;
    }
    const uint64_t share = rest < cap ? rest : cap;
    rest -= share;
    // Where regions overlap, the common area counts once per region, here as in each tile's o
    // below, so numerator and denominator stay on the same scale.
    uint64_t roi_area = 0;
    for (uint32_t i = 0; i < im->roi_count; ++i) roi_area += RegionArea(im, i);
    const uint64_t image_area = uint64_t(im->Xsiz - im->XOsiz) * (im->Ysiz - im->YOsiz);
    // Signed because overlapping or oversized regions can add up to more than the image; the test
    // for a positive value below then also prevents a division by zero.
    const int64_t rest_area = int64_t(image_area) - int64_t(roi_area);
    for (uint32_t t = 0; t < im->tile_count; ++t) {
        JP2_Tile &tile = im->tiles[t];
        uint64_t o = 0;
        for (uint32_t i = 0; i < im->roi_count; ++i) {
            o += Overlap(im->roi_x0[i], im->roi_y0[i], im->roi_x1[i], im->roi_y1[i], tile.tx0,
                         tile.ty0, tile.tx1, tile.ty1);
        }
        const uint64_t area = TileArea(tile);
        // Overlapping regions can push o past the tile's own area, in which case nothing counts as
        // lying outside them.
        const uint64_t n = o < area ? area - o : 0;
        uint64_t add = 0;
        if (o != 0 && roi_area > 0) add += o * share / roi_area;
        if (n != 0 && rest_area > 0) add += n * rest / uint64_t(rest_area);
        // Adds to the mandatory packet bytes that JP2_Compress_SizeBudgets has already stored
        // here, so this must run after them.
        tile.byte_budget = Saturate32(tile.byte_budget + add);
    }
}

// Splits rest by tile area: a 512 by 512 tile of a 1024 by 1024 image gets a quarter. Working in
// double avoids the 64-bit overflow that area times budget could reach, and the cast drops the
// fraction of a byte.
void AreaBudgets(JP2_Compressor *c, uint64_t rest) {
    JP2_Image *im = c->image;
    const double w = im->Xsiz > im->XOsiz ? double(im->Xsiz - im->XOsiz) : 1.0;
    const double h = im->Ysiz > im->YOsiz ? double(im->Ysiz - im->YOsiz) : 1.0;
    for (uint32_t t = 0; t < im->tile_count; ++t) {
        JP2_Tile &tile = im->tiles[t];
        if (TileArea(tile) == 0) continue;
        const double share =
            double(tile.tx1 - tile.tx0) / w * (double(tile.ty1 - tile.ty0) / h) * double(rest);
        tile.byte_budget = Saturate32(tile.byte_budget + uint64_t(share));
    }
}

// Sets the depth signs from the signed flags.
void SignDepths(JP2_Compressor *c) {
    JP2_Image *im = c->image;
    for (uint32_t k = 0; k < im->Csiz; ++k) {
        // Going through the magnitude makes a second run harmless: a signed depth of 12 becomes
        // -12 and stays -12.
        const int32_t m = int32_t(DepthOf(im, k));
        im->depth[k] = int8_t(c->params->component_signed[k] ? -m : m);
    }
}

// A palette codes its indices losslessly in one layer.
void ApplyPalette(JP2_Compressor *c) {
    // An index altered by even one would pick an unrelated colour, so each component gets the
    // reversible path with no wavelet levels, and the rate mode is reset so that no pass is
    // dropped to meet a target.
    if (!c->palette) return;
    JP2_Params *p = c->params;
    for (uint32_t t = 0; t < c->image->tile_count; ++t) {
        for (uint32_t k = 0; k < c->image->Csiz; ++k) {
            p->reversible[t][k] = 1;
            p->levels[t][k] = 0;
            p->quant_style[t][k] = 0;
        }
    }
    p->rate_mode = 0;
}

// The colour must be one the file format can carry.
int32_t CheckFormatColor(const JP2_Compressor *c) {
    const JP2_Params *p = c->params;
    // Only the JP2 format is restricted here; any other format passes whatever its colour space.
    if (c->image->file_format != JP2_FORMAT_JP2) return 0;
    if (p->color_space == JP2_COLOR_CMYK || p->color_space == JP2_COLOR_LAB)
        return JP2_ERR_NEEDS_JPX;
    if (p->color_space == JP2_COLOR_ICC && !p->icc_restricted) return JP2_ERR_NEEDS_JPX;
    return 0;
}

int32_t QuantiseAll(JP2_Compressor *c, uint32_t tiles) {
    for (uint32_t t = 0; t < tiles; ++t) {
        const int32_t rc = JP2_Quant_SetupEncoderTile(c, 1.0, t);
        if (rc != 0) return rc;
    }
    return 0;
}

uint32_t Ceil(uint32_t a, uint32_t b) {
    return uint32_t(JPM_Ceil_Div(uint64_t(a), uint64_t(b)));
}

// The first row after (y, k) that the pipeline takes for tile t: the next component whose
// vertical sub-sampling divides y, else the next y.
void NextRow(const JP2_Image *im, uint32_t *y, uint32_t *k) {
    // With vertical sub-sampling 1, 2, 2 the positions after (0, 0) run (0, 1), (0, 2), (1, 0),
    // (2, 0). This is the order in which JP2_Compress_PullRows visits rows, and the two must stay
    // in step. The result may lie at or below the tile's bottom edge, which callers test for.
    for (;;) {
        if (++*k >= im->Csiz) {
            *k = 0;
            ++*y;
        }
        if (*y % im->YRsiz[*k] == 0) return;
    }
}

}  // namespace

// Counts the precincts that are not empty. Budgeting reserves one byte for each of them in every
// layer.
uint64_t JP2_Compress_CountPrecincts(const JP2_Image *image, uint32_t t) {
    uint64_t count = 0;
    JP2_Tree_ForEachPrecinct(image, &image->tiles[t],
                             [&](uint32_t, uint32_t, uint32_t, JP2_Resolution *, JP2_Precinct *p) {
                                 count += p->empty ? 0 : 1;
                                 return 0;
                             });
    return count;
}

// Adds up the three parts that JP2_Compress_InitWorkspace places one after another; a part added
// to one must be added to the other.
int32_t JP2_Compress_SizeWorkspace(JP2_Compressor *c, uint64_t *size) {
    *size = 0;
    uint64_t lines = 0, tree = 0, buffer = 0;
    int32_t rc = JP2_Params_Validate(c, &lines);
    if (rc != 0) return rc;
    rc = JP2_Image_SizeTree(c, &tree);
    if (rc != 0) return rc;
    JP2_Stream_BufferSize(c, &buffer);
    *size = lines + tree + buffer;
    return JP2_Memory_Fits32(*size) ? 0 : JP2_ERR_NO_MEMORY;
}

int32_t JP2_Compress_InitWorkspace(JP2_Compressor *c, void *block) {
    // The aligned start can lie some bytes into the block, so the last part may end beyond the
    // computed size; the allocation slack covers that shift.
    uint8_t *p = JP2_Memory_Align16(block);
    uint64_t used = 0;
    JP2_Params_LayoutLines(c, p, &used);
    p += used;
    int32_t rc = JP2_Image_BuildTree(c, p, &used);
    if (rc != 0) return rc;
    p += used;
    return JP2_Stream_AttachBuffer(c, p, &used);
}

int32_t JP2_Compress_StartWorkspace(JP2_Compressor *c) {
    uint64_t size = 0;
    int32_t rc = JP2_Compress_SizeWorkspace(c, &size);
    if (rc != 0) return rc;
    void *block = JP2_Compress_Alloc(c, size);
    if (!block) return JP2_ERR_NO_MEMORY;
    std::memset(block, 0, size + kJP2_AllocSlack);
    // Attached before the layout runs, so that JP2_Compress_ReleaseWorkspace can still free the
    // block when the layout fails.
    c->workspace = block;
    return JP2_Compress_InitWorkspace(c, block);
}

int32_t JP2_Compress_ReleaseWorkspace(JP2_Compressor *c) {
    int32_t first = 0;
    JP2_Image *im = c->image;
    // The tile tree lives inside the workspace, so the tiles' own buffers must go before the block
    // does. Tiles may be null here when setup stopped before the tree was built. Later steps run
    // even after a failure, and the first error is the one returned.
    if (c->workspace && im->tiles) {
        for (uint32_t t = 0; t < im->tile_count; ++t) {
            const int32_t rc = JP2_Compress_CloseTile(c, t);
            if (first == 0) first = rc;
        }
    }
    JP2_Pool_Release(c);
    if (c->workspace) {
        const int32_t rc = JP2_Compress_Free(c, c->workspace);
        if (first == 0) first = rc;
    }
    // These pointers led into the freed block. Clearing them, and the line state with them, lets a
    // new run start on the same compressor.
    c->workspace = nullptr;
    im->tiles = nullptr;
    c->stream->buffer = nullptr;
    c->stream->buffered = 0;
    c->lines_active = 0;
    return first;
}

int32_t JP2_Compress_SetRoiShifts(JP2_Compressor *c) {
    JP2_Image *im = c->image;
    if (im->roi_count == 0) return 0;
    for (uint32_t t = 0; t < im->tile_count; ++t) {
        for (uint32_t k = 0; k < im->Csiz; ++k) {
            JP2_TileComponent &tc = im->tiles[t].components[k];
            // The shift is the largest Mb over every band of the tile-component, so shifted region
            // coefficients clear all the background planes. As no Mb exceeds the shift, the limit
            // of 15 keeps Mb + shift at 30 or less.
            int32_t shift = 0;
            for (uint32_t r = 0; r <= tc.levels; ++r) {
                const JP2_Resolution &res = tc.resolutions[r];
                const uint64_t count = JP2_Resolution_PrecinctCount(&res);
                for (uint64_t p = 0; p < count; ++p) {
                    for (uint32_t b = 0; b < res.band_count; ++b) {
                        const int32_t mb = res.precincts[p].bands[b].Mb;
                        shift = mb > shift ? mb : shift;
                    }
                }
            }
            if (shift > kMaxRoiShift) return JP2_ERR_ROI_SHIFT;
            tc.roi_shift = uint8_t(shift);
        }
    }
    return 0;
}

int32_t JP2_Compress_SizeBudgets(JP2_Compressor *c, uint32_t main_length, uint32_t *last_header) {
    JP2_Image *im = c->image;
    *last_header = main_length;
    uint64_t fixed = uint64_t(main_length) + kEocLength, mandatory = 0;
    for (uint32_t t = 0; t < im->tile_count; ++t) {
        uint32_t length = 0;
        JP2_Marker_TileHeaderLength(c, t, &length);
        fixed += length;
        *last_header = length;
        JP2_Tile &tile = im->tiles[t];
        // One byte per non-empty precinct and layer is set aside as the least its packet headers
        // need, before any coded data is paid for.
        const uint64_t bytes = JP2_Compress_CountPrecincts(im, t) * tile.layers;
        tile.byte_budget = Saturate32(bytes);
        mandatory += bytes;
    }
    const uint64_t target = c->params->target_size;
    // Also keeps the subtraction below from wrapping. With a main header of 100, one tile header
    // of 14 and 50 precincts in 2 layers, fixed is 116 and mandatory 100, so a target of 1216
    // leaves 1000 to share out.
    if (target < mandatory + fixed) return JP2_ERR_TARGET_TOO_SMALL;
    const uint64_t rest = target - mandatory - fixed;
    // With a single tile, regions cannot move bytes between tiles, so the plain area split serves.
    if (im->tile_count > 1 && im->roi_count > 0) {
        RegionBudgets(c, rest);
    } else {
        AreaBudgets(c, rest);
    }
    return 0;
}

// Splits a tile's budget so that each layer gets about twice the one before. For a budget of 7130,
// a header of 100, 10 precincts and 3 layers, a is 7000 and the shares are 7000/7 = 1000, 6000/3 =
// 2000 and 4000/1 = 4000. Adding 10 to each and the header to the first gives 1110, 2010 and 4010,
// again 7130.
void JP2_Compress_LayerBudgets(JP2_Compressor *c, uint32_t t, uint32_t header_length) {
    const JP2_Image *im = c->image;
    JP2_Tile &tile = im->tiles[t];
    const uint32_t n = tile.layers;
    const uint64_t b = tile.byte_budget;
    if (n == 1) {
        tile.layer_budgets[0] = tile.byte_budget;
        return;
    }
    uint64_t a = 0;
    if (b != 0) {
        a = b > header_length ? b - header_length : 0;
    } else {
        // With no budget, half the raw sample size stands in for one: an 8-bit component of 512 by
        // 512 has 262144 raw bytes and yields 131072.
        double raw = 0;
        for (uint32_t k = 0; k < im->Csiz; ++k) {
            const JP2_TileComponent &tc = tile.components[k];
            raw += double(DepthOf(im, k)) * double(tc.width) * double(tc.height) * 0.125;
        }
        a = uint64_t(0.5 * raw);
    }
    const uint64_t precincts = JP2_Compress_CountPrecincts(im, t);
    const uint64_t q = precincts * n;
    // Takes out the per-precinct bytes that each layer gets back below. A budget too small for
    // them is left whole, since the subtraction would wrap.
    if (a >= q) a -= q;
    uint64_t budgets[kJP2_MaxLayers] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t open = n - i;
        uint64_t share = a / ((uint64_t(1) << open) - 1);
        const uint64_t floor = kMinLayerBudget + kMinLayerBudgetStep * i;
        // The floor may use up a small budget early, and the cap at what is left keeps a from
        // wrapping. With a = 200 and 3 layers the shares are 100, 100 and 0.
        if (share < floor) share = floor;
        if (share > a) share = a;
        a -= share;
        budgets[i] = share + precincts;
    }
    if (b != 0) {
        budgets[0] += header_length;
    } else {
        budgets[n - 1] *= kLastLayerFactor;
    }
    for (uint32_t i = 0; i < n; ++i) tile.layer_budgets[i] = Saturate32(budgets[i]);
}

int32_t JP2_Compress_CloseTile(JP2_Compressor *c, uint32_t t) {
    JP2_Tile *tile = JP2_Image_Tile(c->image, t);
    // JP2_Compress_ReleaseWorkspace also comes here for tiles that were closed before or never
    // opened, so closing must stay harmless when repeated.
    if (!tile || !tile->components) return 0;
    int32_t first = 0;
    for (uint32_t k = 0; k < c->image->Csiz; ++k) {
        // Both transforms' lines are released whichever one the component used, because the tile
        // may have failed part-way through opening.
        int32_t rc = JP2_DWT_FreeLines53(c, t, k);
        if (first == 0) first = rc;
        rc = JP2_DWT_FreeLines97(c, t, k);
        if (first == 0) first = rc;
    }
    const int32_t rc = JP2_Tile_FreeBuffers(c, t);
    return first != 0 ? first : rc;
}

int32_t JP2_Compress_OpenTile(JP2_Compressor *c, uint32_t t) {
    const JP2_Tile &tile = c->image->tiles[t];
    int32_t rc = 0;
    for (uint32_t k = 0; k < c->image->Csiz && rc == 0; ++k) {
        rc = tile.components[k].reversible ? JP2_DWT_AllocLines53(c, t, k)
                                           : JP2_DWT_AllocLines97(c, t, k);
    }
    if (rc == 0) rc = JP2_Tile_AllocBuffers(c, t);
    // Undoes a partial opening, so a caller that gets an error has nothing to close; the opening
    // error is kept over any closing error.
    if (rc != 0) JP2_Compress_CloseTile(c, t);
    return rc;
}

int32_t JP2_Compress_PullRows(JP2_Compressor *c, uint32_t t) {
    const JP2_Image *im = c->image;
    const JP2_Tile &tile = im->tiles[t];
    const JP2_RowCallbackRecord *record = c->row_callback_record;
    for (uint32_t y = tile.ty0; y < tile.ty1; ++y) {
        for (uint32_t k = 0; k < im->Csiz; ++k) {
            const uint32_t xr = im->XRsiz[k], yr = im->YRsiz[k];
            if (y % yr != 0) continue;
            // Rows and columns are counted from the component's own origin, not the reference
            // grid's. With XRsiz 2, XOsiz 1 and a tile from 513 to 1025, col is 257 - 1 = 256 and
            // width is 513 - 257 = 256.
            const uint32_t row = y / yr - Ceil(im->YOsiz, yr);
            const uint32_t col = Ceil(tile.tx0, xr) - Ceil(im->XOsiz, xr);
            const uint32_t width = Ceil(tile.tx1, xr) - Ceil(tile.tx0, xr);
            // All components share one row buffer, so each row must be taken in before the
            // callback is asked for the next.
            int32_t rc = record->callback(c->params->row_buffer, k, row, col, width, record->user);
            if (rc != 0) return rc;
            rc = JP2_Compress_TakeLine(c, t, k, y);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

int32_t JP2_Compress_AllocateTile(JP2_Compressor *c, uint32_t t) {
    JP2_Image *im = c->image;
    JP2_Tile *tile = &im->tiles[t];
    JP2_Tree_ForEachPrecinct(
        im, tile, [&](uint32_t, uint32_t, uint32_t, JP2_Resolution *res, JP2_Precinct *precinct) {
            for (uint32_t b = 0; b < res->band_count; ++b) {
                JP2_Band &band = precinct->bands[b];
                const uint64_t blocks = JP2_Band_CodeBlockCount(&band);
                for (uint64_t i = 0; i < blocks; ++i) {
                    JP2_CodeBlock &cb = band.cblks[i];
                    // Clears what the later layers would hold before passes are assigned; layer
                    // 0's entries are left as they are.
                    for (uint32_t l = 1; l < tile->layers; ++l) {
                        cb.layer_bytes[l] = 0;
                        cb.layer_passes[l] = 0;
                    }
                }
            }
            return 0;
        });
    // With one layer and no size to meet there is nothing to decide, so the allocation is skipped.
    if (tile->rate_mode != kRateTarget && tile->layers == 1) return JP2_Rate_IncludeAll(im, t);
    const int32_t rc = JP2_Rate_AllocateLayers(c, t);
    // The layer budgets of a tile without a target only shape the quality steps; its last layer
    // still carries every pass, whatever the budgets and header estimates left over.
    if (rc != 0 || tile->rate_mode == kRateTarget) return rc;
    return JP2_Rate_IncludeRest(im, t);
}

int32_t JP2_Compress_EmitTile(JP2_Compressor *c, uint32_t t, uint32_t *header) {
    uint64_t packet_bytes = 0;
    // The packet headers are built first because the tile header is written ahead of the packets
    // yet needs their total length, which must fit 32 bits.
    int32_t rc = JP2_Packet_BuildHeaders(c->image, t, &packet_bytes);
    if (rc != 0) return rc;
    if (packet_bytes > UINT32_MAX) return JP2_ERR_LIMIT;
    rc = JP2_Marker_WriteTileHeader(c, t, uint32_t(packet_bytes), c->stream->end_position, header);
    if (rc != 0) return rc;
    // SOP numbering starts again at 0 in every tile.
    c->image->tiles[t].sop_sequence = 0;
    return JP2_Packet_WriteTile(c, t);
}

// On entry *header_length is an estimate for the layer budgets, since this tile's header is not
// written yet; on success it holds the real length, which serves as the estimate for the next
// tile.
int32_t JP2_Compress_CodeTile(JP2_Compressor *c, uint32_t t, uint32_t *header_length) {
    int32_t rc = JP2_Compress_OpenTile(c, t);
    if (rc != 0) return rc;
    rc = JP2_Compress_PullRows(c, t);
    if (rc == 0) {
        JP2_Compress_LayerBudgets(c, t, *header_length);
        rc = JP2_Compress_AllocateTile(c, t);
    }
    if (rc == 0) rc = JP2_Compress_EmitTile(c, t, header_length);
    // Runs after a failure too, so the tile's buffers never outlive the call; a coding error takes
    // precedence over a closing one.
    const int32_t closed = JP2_Compress_CloseTile(c, t);
    return rc != 0 ? rc : closed;
}

namespace {

// Image start up to the main header: palette, depth signs, workspace, layer counts, channel
// definitions, file header, quantisation and regions. *position receives the main header's
// first byte.
int32_t StartImage(JP2_Compressor *c, uint32_t *position) {
    JP2_Image *im = c->image;
    ApplyPalette(c);
    SignDepths(c);
    int32_t rc = CheckFormatColor(c);
    if (rc != 0) return rc;
    rc = JP2_Compress_StartWorkspace(c);
    if (rc != 0) return rc;
    // A single 1-bit component forces the whole tile to one layer. This has to wait until the
    // tiles exist and must come before the budgets, which depend on the layer count.
    for (uint32_t t = 0; t < im->tile_count; ++t) {
        JP2_Tile &tile = im->tiles[t];
        for (uint32_t k = 0; k < im->Csiz && tile.layers > 1; ++k) {
            if (DepthOf(im, k) == 1) tile.layers = 1;
        }
    }
    rc = JP2_Box_CheckChannelDefs(c);
    if (rc != 0) return rc;
    *position = 0;
    if (im->file_format != JP2_FORMAT_CODESTREAM) {
        uint32_t written = 0;
        rc = JP2_Box_WriteFileHeader(c, &written, 0, 0);
        if (rc != 0) return rc;
        *position = written;
        // The codestream box's 8-byte header is the last thing written, so the box starts 8 bytes
        // back: 85 bytes written put it at 77. Its length is not known until the codestream ends
        // and is marked pending.
        im->codestream_box_position = written - 8;
        im->codestream_length_pending = 1;
    }
    rc = QuantiseAll(c, im->tile_count);
    return rc != 0 ? rc : JP2_Compress_SetRoiShifts(c);
}

}  // namespace

int32_t JP2_Compress_RunImage(JP2_Compressor *c) {
    // Pulling rows needs a real callback and a fresh compressor, so a session set up for pushed
    // rows is refused.
    if (c->workspace || c->row_callback_record->callback == JP2_PushedRowsMarker())
        return JP2_ERR_INTERNAL;
    JP2_Image *im = c->image;
    uint32_t start = 0;
    int32_t rc = StartImage(c, &start);
    if (rc != 0) return rc;
    uint32_t end = start;
    rc = JP2_Marker_WriteMainHeader(c, &end);
    if (rc != 0) return rc;
    // Only a starting value for the first tile; in target mode the last tile's computed header
    // length replaces it.
    uint32_t header = end - start;
    if (c->params->rate_mode == kRateTarget) {
        rc = JP2_Compress_SizeBudgets(c, end - start, &header);
        if (rc != 0) return rc;
    }
    for (uint32_t t = 0; t < im->tile_count; ++t) {
        rc = JP2_Compress_CodeTile(c, t, &header);
        if (rc != 0) return rc;
    }
    uint32_t eoc = 0;
    rc = JP2_Marker_WriteEOC(c, &eoc);
    if (rc != 0) return rc;
    // Measured from the box's start, so the length includes its 8-byte header: a box at 77 and an
    // end at 1085 give 1008.
    if (im->file_format != JP2_FORMAT_CODESTREAM)
        im->codestream_box_length = c->stream->end_position - im->codestream_box_position;
    im->image_written = 1;
    return 0;
}

int32_t JP2_Compress_RunBeginLines(JP2_Compressor *c) {
    JP2_Image *im = c->image;
    // Pushed rows arrive in one fixed order over the whole image, which suits one tile only.
    // Regions and file-format boxes are not handled on this path.
    if (c->workspace || im->image_written || im->tile_count != 1 || im->roi_count != 0 ||
        im->file_format != JP2_FORMAT_CODESTREAM)
        return JP2_ERR_INTERNAL;
    SignDepths(c);
    c->row_callback_record->callback = JP2_PushedRowsMarker();
    int32_t rc = JP2_Compress_StartWorkspace(c);
    // JP2_Compress_RunFinishLines fills in the budget of layer 0 alone, so more layers cannot be
    // accepted.
    if (rc == 0 && im->tiles[0].layers != 1) rc = JP2_ERR_INTERNAL;
    if (rc == 0) rc = QuantiseAll(c, 1);
    uint32_t end = 0;
    if (rc == 0) rc = JP2_Marker_WriteMainHeader(c, &end);
    if (rc == 0 && c->params->rate_mode == kRateTarget) {
        uint32_t header = 0;
        rc = JP2_Compress_SizeBudgets(c, end, &header);
    }
    if (rc == 0) rc = JP2_Compress_OpenTile(c, 0);
    if (rc != 0) {
        // A retry after a larger target starts from a clean handle.
        JP2_Compress_ReleaseWorkspace(c);
        c->stream->end_position = 0;
        return rc;
    }
    c->lines_active = 1;
    c->next_line_y = im->tiles[0].ty0;
    c->next_line_component = 0;
    // When component 0 has no row at the tile's top, the search steps back to the position just
    // before (ty0, 0) and lets NextRow find the first valid one. With ty0 = 1 and vertical
    // sub-sampling 2, 1 it goes from (0, 1) to (1, 1). A top of 0 is divisible by anything, so the
    // decrement cannot wrap.
    if (im->YRsiz[0] != 0 && c->next_line_y % im->YRsiz[0] != 0) {
        c->next_line_component = im->Csiz - 1;
        c->next_line_y -= 1;
        NextRow(im, &c->next_line_y, &c->next_line_component);
    }
    return 0;
}

int32_t JP2_Compress_RunPushLine(JP2_Compressor *c, const void *row, int32_t component,
                                 uint32_t y) {
    JP2_Image *im = c->image;
    if (!c->lines_active) return JP2_ERR_INTERNAL;
    if (component < 0 || uint32_t(component) >= im->Csiz) return JP2_ERR_COMPONENT_INDEX;
    if (!row) return JP2_ERR_NULL_POINTER;
    const uint32_t k = uint32_t(component);
    // Rows must come exactly in NextRow's order, with none skipped or repeated. After the last row
    // the expected y has reached ty1, so further rows are refused.
    if (y != c->next_line_y || k != c->next_line_component || y >= im->tiles[0].ty1)
        return JP2_ERR_INTERNAL;
    JP2_Params *p = c->params;
    // The intake reads from params->row_buffer, so the caller's row is put in its place for this
    // one call and the old pointer restored whether or not it succeeds.
    uint8_t *saved = p->row_buffer;
    // The caller's row is only read by the intake.
    p->row_buffer = const_cast<uint8_t *>(static_cast<const uint8_t *>(row));
    const int32_t rc = JP2_Compress_TakeLine(c, 0, k, y);
    p->row_buffer = saved;
    // The expected position moves on only when the row was taken in.
    if (rc == 0) NextRow(im, &c->next_line_y, &c->next_line_component);
    return rc;
}

int32_t JP2_Compress_RunFinishLines(JP2_Compressor *c) {
    JP2_Image *im = c->image;
    // The expected y reaches ty1 only once every component's last row has been accepted.
    if (!c->lines_active || c->next_line_y < im->tiles[0].ty1) return JP2_ERR_INTERNAL;
    JP2_Tile &tile = im->tiles[0];
    tile.layer_budgets[0] = tile.byte_budget;
    int32_t rc =
        tile.rate_mode == kRateTarget ? JP2_Rate_AllocateLayers(c, 0) : JP2_Rate_IncludeAll(im, 0);
    uint32_t header = 0;
    if (rc == 0) rc = JP2_Compress_EmitTile(c, 0, &header);
    if (rc != 0) return rc;
    // Cleared before the buffers are freed, so that no later push can reach them.
    c->lines_active = 0;
    rc = JP2_Compress_CloseTile(c, 0);
    if (rc != 0) return rc;
    uint32_t eoc = 0;
    rc = JP2_Marker_WriteEOC(c, &eoc);
    if (rc == 0) im->image_written = 1;
    return rc;
}
