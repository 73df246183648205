/*
 * Takes one input row from the row buffer to the wavelet or code-block stage. Reversible rows are
 * unpacked into integer line buffers, while irreversible ones go straight into the current row of
 * the component's own line state. With the component transform on, components 0 and 1 are only
 * unpacked, and the call for component 2 transforms and hands on all three, so it must come last
 * for each row.
 */
#include "jp2/encoder/component_transform.h"

#include "jp2/encoder/codeblock_feed.h"
#include "jp2/encoder/dwt53_forward.h"
#include "jp2/encoder/dwt97_forward.h"
#include "jp2/encoder/input_unpack.h"

namespace {

// The row of an irreversible tile-component that the input stage writes into.
float *FloatRow(const JP2_TileComponent *tc) {
    return tc->lines97 ? JP2_DWT_CurrentRow97(tc->lines97) : nullptr;
}

// Hands one unpacked row to the line transform of its tile-component, or to its 0-level feed.
int32_t HandOn(JP2_Compressor *c, const int32_t *row, uint32_t tile, uint32_t component,
               uint32_t y) {
    const JP2_TileComponent *tc = &c->image->tiles[tile].components[component];
    if (tc->reversible) {
        if (tc->levels == 0) return JP2_Feed_RowToBlocksInt(c, row, tile, component, y);
        return JP2_DWT_PushLine53(c, row, tile, component);
    }
    // The integer row is not used on this path, since the samples already lie in the line state's
    // current row.
    if (tc->levels == 0) return JP2_Feed_RowToBlocksFloat(c, FloatRow(tc), tile, component, y);
    return JP2_DWT_PushLine97(c, tile, component);
}

bool HasLineState(const JP2_TileComponent *tc) {
    return tc->reversible ? tc->lines53 != nullptr : tc->lines97 != nullptr;
}

}  // namespace

void JP2_MCT_ForwardRCT(int32_t *r, int32_t *g, int32_t *b, uint32_t n) {
    for (uint32_t j = 0; j < n; ++j) {
        // All three inputs are read before any is overwritten, and 64 bits keep R + 2G + B from
        // overflowing. R = 100, G = 50, B = 20 gives 220 >> 2 = 55, then -30 and 50.
        const int64_t R = r[j], G = g[j], B = b[j];
        r[j] = int32_t((R + 2 * G + B) >> 2);
        g[j] = int32_t(B - G);
        b[j] = int32_t(R - G);
    }
}

void JP2_MCT_ForwardICT(float *r, float *g, float *b, uint32_t n) {
    for (uint32_t j = 0; j < n; ++j) {
        const double R = r[j], G = g[j], B = b[j];
        r[j] = float((0.587 * G + 0.299 * R) + 0.114 * B);
        g[j] = float(0.5 * B - (0.33126 * G + 0.16875 * R));
        b[j] = float((0.5 * R - 0.41869 * G) - 0.08131 * B);
    }
}

int32_t JP2_Compress_TakeLine(JP2_Compressor *compressor, uint32_t tile, uint32_t component,
                              uint32_t y) {
    JP2_Image *image = compressor->image;
    JP2_Params *p = compressor->params;
    JP2_TileComponent *tcs = image->tiles[tile].components;
    JP2_TileComponent *tc = &tcs[component];
    if (!HasLineState(tc)) return JP2_ERR_INTERNAL;
    if (!p->use_mct || component >= 3) {
        const int32_t rc =
            tc->reversible
                ? JP2_Input_UnpackInt(compressor, p->work_line, tile, component)
                : JP2_Input_UnpackFloat(compressor, p->work_line, FloatRow(tc), tile, component);
        return rc != 0 ? rc : HandOn(compressor, p->work_line, tile, component, y);
    }
    int32_t rc =
        tc->reversible
            ? JP2_Input_UnpackInt(compressor, p->mct_lines[component], tile, component)
            : JP2_Input_UnpackFloat(compressor, p->work_line, FloatRow(tc), tile, component);
    // Rows 0 and 1 stay in their buffers until component 2 arrives.
    if (rc != 0 || component < 2) return rc;
    for (uint32_t k = 0; k < 3; ++k)
        if (!HasLineState(&tcs[k])) return JP2_ERR_INTERNAL;
    // Component 2 decides the kind of transform and the width for all three, so the three
    // components must agree in both.
    if (tc->reversible)
        JP2_MCT_ForwardRCT(p->mct_lines[0], p->mct_lines[1], p->mct_lines[2], tc->width);
    else
        JP2_MCT_ForwardICT(FloatRow(&tcs[0]), FloatRow(&tcs[1]), FloatRow(&tcs[2]), tc->width);
    for (uint32_t k = 0; k < 3 && rc == 0; ++k)
        rc = HandOn(compressor, p->mct_lines[k], tile, k, y);
    return rc;
}
