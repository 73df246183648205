// Levels kept under reduction.
#include "jp2/decoder/reduce_setup.h"

#include "jp2/decoder/decompressor.h"
#include "sdk/core/int_math.h"

namespace {

// The distance from v up to the next multiple of c (a power of two), 0 when v is one.
uint32_t Phase(uint32_t v, uint32_t c) {
    return (c - (v & (c - 1))) & (c - 1);
}

}  // namespace

int32_t JP2_Decode_SetupReduce(JP2_Decompressor *decoder, uint32_t t) {
    const JP2_ScaleSettings *s = decoder->scaling;
    // The factor is a power of two of at most 2^30, so L - K stays below 32.
    const uint32_t shift = s->reduce > 1 ? JPM_Floor_Log2(uint32_t(s->reduce)) : 0;
    const bool keep_all = s->one_to_one != 0 || shift == 0 || decoder->palette != nullptr;
    JP2_Tile *tile = &decoder->image->tiles[t];
    for (uint32_t c = 0; c < decoder->image->Csiz; ++c) {
        JP2_TileComponent *tc = &tile->components[c];
        const uint32_t L = tc->levels;
        const uint32_t K = keep_all || L == 0 ? L : (L > shift ? L - shift : 0);
        tc->levels_kept = K;
        tc->sample_step = 1u << (L - K);
        tc->x_offset = Phase(tc->tcx0, tc->sample_step);
        tc->y_offset = Phase(tc->tcy0, tc->sample_step);
    }
    return 0;
}

int32_t JP2_Decode_LevelWanted(const JP2_Decompressor *decoder, uint32_t t, uint32_t c,
                               uint32_t r) {
    return r <= decoder->image->tiles[t].components[c].levels_kept ? 1 : 0;
}
