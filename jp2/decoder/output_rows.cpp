/*
 * Takes decoded rows of a tile-component from the row producers to the caller's output callback.
 * JP2_Decode_Row has a row made, then sends it alone through the level shift, or holds it back
 * until component 2 is called and undoes the component transform on three rows at once. Both ways
 * end in Scale, which passes the row on, expands or reduces it, and advances row_counter. The
 * buffers in between form one block shared by the image's tiles, so JP2_Output_AllocRows must run
 * first, and components 0 to 2 must be called in order for each row of a transformed tile.
 */
#include "jp2/decoder/output_rows.h"

#include <cstring>

#include "jp2/decoder/block_buffers.h"
#include "jp2/decoder/line_states.h"
#include "jp2/decoder/output_samples.h"
#include "jp2/decoder/tile_records.h"
#include "sdk/core/int_math.h"

namespace {

constexpr uint32_t kTransformed = 3;  // components 0 to 2 go through the transform
constexpr uint32_t kUnclampedDepth = 32;
constexpr uint32_t kByteDepth = 8, kShortDepth = 16;
// Inverse ICT coefficients (ISO/IEC 15444-1 G.3).
constexpr double kCrToR = 1.402, kCbToG = 0.34413, kCrToG = 0.71414, kCbToB = 1.772;

uint32_t Magnitude(int8_t depth) {
    return depth < 0 ? uint32_t(-int32_t(depth)) : uint32_t(depth);
}

JP2_OutputRows *Rows(JP2_Decompressor *d) {
    return static_cast<JP2_OutputRows *>(d->output_block);
}

JP2_TileComponent *TC(JP2_Decompressor *d, uint32_t t, uint32_t c) {
    return &d->image->tiles[t].components[c];
}

// Level shift and clamp of one integer sample (64 bits: D may be 32).
struct Shift {
    // With D = 8 the offset is 128 and high is 255, so -128 becomes 0 and 200 is held at 255; a
    // signed component then has unsign, 128, taken off again and ends within -128 to 127.
    int64_t offset, unsign, high;
    bool clamp;
    int32_t Apply(int64_t v) const {
        v += offset;
        if (clamp) v = v < 0 ? 0 : v > high ? high : v;
        // At depth 32 the clamp is off and an unsigned sample travels as its bit pattern: 2^32 - 1
        // leaves here as -1.
        return static_cast<int32_t>(v - unsign);
    }
};

Shift ShiftOf(int8_t depth) {
    const uint32_t D = Magnitude(depth);
    const int64_t o = D == 0 ? 0 : int64_t(1) << (D - 1);
    const int64_t high = D < 63 ? (int64_t(1) << D) - 1 : INT64_MAX;
    return {o, depth < 0 ? o : 0, high, D < kUnclampedDepth};
}

// The output channel that names component c (c itself when none does).
uint32_t ChannelOf(const JP2_Decompressor *d, uint32_t c) {
    for (uint32_t k = 0; k < d->image->Csiz; ++k)
        if (d->params->channel_table[k] == c) return k;
    return c;
}

int32_t PackAndDeliver(JP2_Decompressor *d, uint32_t c, const int32_t *row, uint32_t width,
                       uint64_t y, uint64_t x) {
    // One packed row serves all components, so its samples last only until the next row is packed.
    JP2_Output_PackRow(d, row, width, c);
    return JP2_Callback_DeliverRow(d, d->params->packed_row, width, uint32_t(y), uint32_t(x));
}

// Interpolation needs the following row, so output lags by one source row: with f = 2 and height
// 3, row 0 is only stored, row 1 gives output rows 0 and 1, and row 2 gives 2 and 3, then 4 and 5.
int32_t Expand(JP2_Decompressor *d, uint32_t t, uint32_t c, const int32_t *row) {
    JP2_OutputRows *o = Rows(d);
    JP2_TileComponent *tc = TC(d, t, c);
    const uint64_t f = uint64_t(d->scaling->expand), n = tc->row_counter, W = tc->width;
    const uint64_t x = f * tc->tcx0 - o->origin_x[c];
    auto emit = [&](const int32_t *previous, const int32_t *current, uint64_t first) -> int32_t {
        JP2_Resample_Expand(previous, current, o->resampled, uint32_t(W), uint32_t(f));
        for (uint64_t j = 0; j < f; ++j) {
            const int32_t rc = PackAndDeliver(d, c, o->resampled + j * W * f, uint32_t(W * f),
                                              f * first + j - o->origin_y[c], x);
            if (rc != 0) return rc;
            ++tc->rows_delivered;
        }
        return 0;
    };
    if (n > 0) {
        const int32_t rc = emit(o->stores[c], row, uint64_t(tc->tcy0) + n - 1);
        if (rc != 0) return rc;
    }
    // The last row has no successor, so it is paired with itself, which gives f equal rows.
    if (n + 1 >= tc->height) return emit(row, row, uint64_t(tc->tcy0) + n);
    // Saved only after emit has read the older row. The store belongs to the component, not to the
    // tile, so rows of two tiles must not be interleaved within one component.
    std::memcpy(o->stores[c], row, W * sizeof(int32_t));
    return 0;
}

int32_t Reduce(JP2_Decompressor *d, uint32_t t, uint32_t c, const int32_t *row) {
    JP2_OutputRows *o = Rows(d);
    JP2_TileComponent *tc = TC(d, t, c);
    if (tc->rows_delivered >= tc->output_height) return 0;
    const uint64_t r = uint64_t(d->scaling->reduce), n = tc->row_counter, W = tc->width;
    // Bands count from the tile's first row: with r = 4 and height 6, one closes at n = 3 with
    // four rows and the next at n = 5 with two.
    const uint64_t band_row = n % r;
    if (band_row < o->store_rows)
        std::memcpy(o->stores[c] + band_row * W, row, W * sizeof(int32_t));
    if (band_row + 1 != r && n + 1 < tc->height) return 0;
    const uint32_t used = uint32_t(band_row < o->store_rows ? band_row + 1 : o->store_rows);
    // With a palette the reduction picks single samples instead of averaging, since the mean of
    // two palette indices would name an unrelated colour.
    JP2_Resample_Reduce(o->stores[c], o->resampled, uint32_t(W), used, tc->output_width,
                        uint32_t(r), tc->sample_step, tc->x_offset, tc->y_offset,
                        d->palette != nullptr);
    const uint64_t y = JPM_Ceil_Div(tc->tcy0, r) + tc->rows_delivered - o->origin_y[c];
    const uint64_t x = JPM_Ceil_Div(tc->tcx0, r) - o->origin_x[c];
    ++tc->rows_delivered;
    return PackAndDeliver(d, c, o->resampled, tc->output_width, y, x);
}

// The scaling step of one level-shifted row of component c; counts the row.
int32_t Scale(JP2_Decompressor *d, uint32_t t, uint32_t c, const int32_t *row) {
    JP2_TileComponent *tc = TC(d, t, c);
    int32_t rc = 0;
    if (d->scaling->one_to_one) {
        const JP2_OutputRows *o = Rows(d);
        rc = PackAndDeliver(d, c, row, tc->width,
                            uint64_t(tc->tcy0) + tc->row_counter - o->origin_y[c],
                            uint64_t(tc->tcx0) - o->origin_x[c]);
    } else if (d->scaling->expand > 1) {
        rc = Expand(d, t, c, row);
    } else {
        rc = Reduce(d, t, c, row);
    }
    // Counted last because Expand and Reduce read row_counter as the index of the current row; a
    // row whose delivery failed is counted too.
    ++tc->row_counter;
    return rc;
}

// The source rows of a tile-component: the strip-buffer row, or the ring row, to deliver.
int32_t *IntSource(JP2_Decompressor *d, uint32_t t, uint32_t c) {
    const JP2_TileComponent *tc = TC(d, t, c);
    const JP2_DecodeLines53 *ls = tc->decode_lines53;
    // Without levels, strips holds just the row that Produce writes at its start.
    return ls->strips + (tc->levels ? uint64_t(ls->deliver) * tc->width : 0);
}

float *FloatSource(JP2_Decompressor *d, uint32_t t, uint32_t c) {
    const JP2_TileComponent *tc = TC(d, t, c);
    const JP2_DecodeLines97 *ls = tc->decode_lines97;
    // The remainder turns the running count into a slot: with 4 ring rows, a count of 9 means slot
    // 1.
    return ls->ring + uint64_t(ls->ring_deliver % ls->ring_rows) * tc->width;
}

// Takes the ring row to deliver and converts it into the work row.
int32_t *TakeFloatRow(JP2_Decompressor *d, uint32_t t, uint32_t c, const float *source,
                      int8_t depth) {
    // Callers fetch their ring pointers before this call, since ring_deliver moves on here. The
    // work row is shared, so a converted row must be scaled before the next one is taken.
    JP2_TileComponent *tc = TC(d, t, c);
    ++tc->decode_lines97->ring_deliver;
    int32_t *work = d->params->work_row;
    JP2_Output_RoundFloat(source, work, tc->width, depth, tc->guard_bits);
    return work;
}

int32_t Produce(JP2_Decompressor *d, uint32_t t, uint32_t c) {
    const JP2_TileComponent *tc = TC(d, t, c);
    if (tc->levels > 0)
        return tc->reversible ? JP2_Decode_PullLine53(d, t, c) : JP2_Decode_PullLine97(d, t, c);
    if (tc->reversible) return JP2_Decode_RowFromBlocksInt(d, tc->decode_lines53->strips, t, c);
    // Written to the slot ring_deliver names; the count moves on only in TakeFloatRow, so
    // FloatSource finds this same row afterwards.
    return JP2_Decode_RowFromBlocksFloat(d, FloatSource(d, t, c), t, c);
}

// Components 0 to 2 one by one, each under its own output channel (mixed filters).
int32_t SeparateRows(JP2_Decompressor *d, uint32_t t) {
    for (uint32_t i = 0; i < kTransformed; ++i) {
        d->current_channel = ChannelOf(d, i);
        const int32_t rc =
            TC(d, t, i)->reversible ? JP2_Output_IntRow(d, t, i) : JP2_Output_FloatRow(d, t, i);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

// With a null cursor nothing is written and the takes serve only to add up sizes, so a measuring
// run and a real one must make the same takes in the same order.
int32_t JP2_Output_LayoutRows(JP2_Decompressor *decoder, JP2_Carver *carver) {
    const JP2_Image *im = decoder->image;
    const JP2_ScaleSettings *s = decoder->scaling;
    const uint64_t XT = JP2_Decompress_WidestTile(im), n = im->Csiz;
    uint32_t dmax = 0;
    for (uint32_t c = 0; c < n; ++c)
        if (Magnitude(im->depth[c]) > dmax) dmax = Magnitude(im->depth[c]);
    // The deepest component sets the cell size, as the packed row is shared: depths 8 and 12 give
    // 2 bytes, so f = 2 and a widest tile of 1000 need 4000 bytes.
    const uint64_t cell = dmax <= kByteDepth ? 1 : dmax <= kShortDepth ? 2 : 4;
    const uint64_t f = s->expand > 1 ? uint64_t(s->expand) : 1;
    const uint64_t r = s->reduce > 1 ? uint64_t(s->reduce) : 1;
    const uint64_t tallest = JP2_Decompress_TallestTileComponent(im);
    // A band never holds more rows than the tallest tile-component has: r = 8 with 5 rows needs a
    // store of 5. Expansion keeps one previous row.
    const uint64_t store_rows = r > 1 ? (r < tallest ? r : tallest) : 1;
    // Taken first, because Rows reads the start of the block as this record.
    JP2_OutputRows *o = carver->Take<JP2_OutputRows>(1);
    uint8_t *packed = carver->Take<uint8_t>(cell * f * XT);
    uint32_t *ox = carver->Take<uint32_t>(n);
    uint32_t *oy = carver->Take<uint32_t>(n);
    int32_t **stores = carver->Take<int32_t *>(n);
    const bool keep = !s->one_to_one;
    for (uint32_t c = 0; c < n && keep; ++c) {
        int32_t *store = carver->Take<int32_t>(store_rows * XT);
        if (carver->cursor) stores[c] = store;
    }
    // Expansion fills f rows of f times the width in one go, hence f * f; a reduced row is no
    // wider than its source.
    int32_t *resampled = carver->Take<int32_t>(keep ? (r > 1 ? XT : f * f * XT) : 1);
    int32_t *int_rows[kTransformed] = {};
    float *float_rows[kTransformed] = {};
    // Both kinds are taken because each tile chooses its own transform. With fewer than three
    // components the pointers stay null, and JP2_Output_TileTransform then keeps the transforms
    // from running.
    for (uint32_t i = 0; i < kTransformed && n >= kTransformed; ++i) {
        int_rows[i] = carver->Take<int32_t>(XT);
        float_rows[i] = carver->Take<float>(XT);
    }
    if (carver->overflow) return JP2_ERR_LIMIT;
    if (!carver->cursor) return 0;
    *o = {ox, oy, stores, uint32_t(store_rows), resampled, {}, {}};
    for (uint32_t i = 0; i < kTransformed; ++i) {
        o->int_rows[i] = int_rows[i];
        o->float_rows[i] = float_rows[i];
    }
    for (uint32_t c = 0; c < n; ++c) {
        const uint64_t x0 = decoder->params->component_x0[c], y0 = decoder->params->component_y0[c];
        // Scaled as Expand and Reduce scale tile positions, so that the differences start at 0: an
        // origin of 5 becomes 2 with r = 4 and 10 with f = 2.
        ox[c] = uint32_t(r > 1 ? JPM_Ceil_Div(x0, r) : f * x0);
        oy[c] = uint32_t(r > 1 ? JPM_Ceil_Div(y0, r) : f * y0);
    }
    decoder->params->packed_row = packed;
    decoder->scaling->first = stores;
    decoder->scaling->second = resampled;
    return 0;
}

int32_t JP2_Output_AllocRows(JP2_Decompressor *decoder) {
    return JP2_Decompress_CarveBlock(
        decoder, [&](JP2_Carver *carver) { return JP2_Output_LayoutRows(decoder, carver); },
        &decoder->output_block, &decoder->output_bytes);
}

int32_t JP2_Output_FreeRows(JP2_Decompressor *decoder) {
    const int32_t rc =
        JP2_Decompress_FreeBlock(decoder, decoder->output_block, decoder->output_bytes, true);
    // The pointers below lead into the released block, so they are cleared with it, whatever the
    // release returned.
    decoder->output_block = nullptr;
    decoder->output_bytes = 0;
    decoder->params->packed_row = nullptr;
    decoder->scaling->first = decoder->scaling->second = nullptr;
    return rc;
}

bool JP2_Output_TileTransform(const JP2_Decompressor *decoder, uint32_t t) {
    const JP2_Image *im = decoder->image;
    const JP2_Tile &tile = im->tiles[t];
    if (!tile.use_mct || im->Csiz < kTransformed) return false;
    // The inverse transforms use the width and depth of component 0 for all three rows, so a
    // mismatch here would make them run past a shorter row or clamp to the wrong range.
    for (uint32_t i = 1; i < kTransformed; ++i) {
        const JP2_TileComponent &a = tile.components[0], &b = tile.components[i];
        if (im->depth[i] != im->depth[0] || im->XRsiz[i] != im->XRsiz[0] ||
            im->YRsiz[i] != im->YRsiz[0] || a.width != b.width || a.height != b.height)
            return false;
    }
    return true;
}

int32_t JP2_Output_IntRow(JP2_Decompressor *decoder, uint32_t t, uint32_t c) {
    JP2_TileComponent *tc = TC(decoder, t, c);
    int32_t *row = IntSource(decoder, t, c);
    const Shift shift = ShiftOf(decoder->image->depth[c]);
    // Shifts the strip row in place, so a row may pass here only once; a second pass would add the
    // offset again.
    for (uint32_t i = 0; i < tc->width; ++i) row[i] = shift.Apply(row[i]);
    return Scale(decoder, t, c, row);
}

int32_t JP2_Output_FloatRow(JP2_Decompressor *decoder, uint32_t t, uint32_t c) {
    const int32_t *row =
        TakeFloatRow(decoder, t, c, FloatSource(decoder, t, c), decoder->image->depth[c]);
    return Scale(decoder, t, c, row);
}

int32_t JP2_Output_InverseRCT(JP2_Decompressor *decoder, uint32_t t, uint32_t) {
    JP2_OutputRows *o = Rows(decoder);
    const uint32_t W = TC(decoder, t, 0)->width;
    for (uint32_t i = 0; i < kTransformed; ++i)
        std::memcpy(o->int_rows[i], IntSource(decoder, t, i), uint64_t(W) * sizeof(int32_t));
    const Shift shift = ShiftOf(decoder->image->depth[0]);
    int32_t *y = o->int_rows[0], *cb = o->int_rows[1], *cr = o->int_rows[2];
    // Y = 100, Cb = 20 and Cr = -10 give G = 98, R = 88 and B = 118. The shift right rounds down
    // for negative sums too, as the floor requires, and all three results are formed before the
    // inputs are overwritten.
    for (uint32_t i = 0; i < W; ++i) {
        // G = Y - floor((Cb + Cr) / 4); R = Cr + G; B = Cb + G, level-shifted and clamped.
        const int64_t g = int64_t(y[i]) - ((int64_t(cb[i]) + cr[i]) >> 2);
        const int64_t r = int64_t(cr[i]) + g, b = int64_t(cb[i]) + g;
        y[i] = shift.Apply(r);
        cb[i] = shift.Apply(g);
        cr[i] = shift.Apply(b);
    }
    for (uint32_t i = 0; i < kTransformed; ++i) {
        // Set before Scale, because JP2_Callback_DeliverRow passes the current channel to the
        // callback.
        decoder->current_channel = ChannelOf(decoder, i);
        const int32_t rc = Scale(decoder, t, i, o->int_rows[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

int32_t JP2_Output_InverseICT(JP2_Decompressor *decoder, uint32_t t, uint32_t) {
    JP2_OutputRows *o = Rows(decoder);
    const uint32_t W = TC(decoder, t, 0)->width;
    // All three ring rows are located before the loop below advances any ring_deliver, and the
    // results go to separate rows, leaving the ring unchanged.
    const float *y = FloatSource(decoder, t, 0), *cb = FloatSource(decoder, t, 1),
                *cr = FloatSource(decoder, t, 2);
    float *r = o->float_rows[0], *g = o->float_rows[1], *b = o->float_rows[2];
    for (uint32_t i = 0; i < W; ++i) {
        const double Y = y[i], Cb = cb[i], Cr = cr[i];
        r[i] = static_cast<float>(Y + kCrToR * Cr);
        g[i] = static_cast<float>((Y - kCbToG * Cb) - kCrToG * Cr);
        b[i] = static_cast<float>(Y + kCbToB * Cb);
    }
    for (uint32_t i = 0; i < kTransformed; ++i) {
        decoder->current_channel = ChannelOf(decoder, i);
        // The rounding also level-shifts and clamps, so no Shift is applied to float rows.
        const int32_t *row =
            TakeFloatRow(decoder, t, i, o->float_rows[i], decoder->image->depth[0]);
        const int32_t rc = Scale(decoder, t, i, row);
        if (rc != 0) return rc;
    }
    return 0;
}

int32_t JP2_Decode_Row(JP2_Decompressor *decoder, uint32_t t, uint32_t c) {
    if (decoder->abort && decoder->abort(decoder->abort_user) != 0) return JP2_ERR_ABORTED;
    const JP2_TileComponent *tc = TC(decoder, t, c);
    // Calls past the last row succeed without producing or delivering anything.
    if (tc->row_counter >= tc->height) return 0;
    int32_t rc = Produce(decoder, t, c);
    if (rc != 0) return rc;
    if (c >= kTransformed || !JP2_Output_TileTransform(decoder, t))
        return tc->reversible ? JP2_Output_IntRow(decoder, t, c)
                              : JP2_Output_FloatRow(decoder, t, c);
    // Components 0 and 1 stop here with their row waiting in their own buffers and not yet
    // counted; the call for component 2 delivers and counts all three.
    if (c != kTransformed - 1) return 0;
    const JP2_TileComponent *all = decoder->image->tiles[t].components;
    // The sum counts the reversible components, which relies on flags of 0 or 1. With 1 or 2 of
    // them neither transform fits, and the rows go out untransformed.
    const uint32_t reversible = all[0].reversible + all[1].reversible + all[2].reversible;
    if (reversible == kTransformed) return JP2_Output_InverseRCT(decoder, t, c);
    if (reversible == 0) return JP2_Output_InverseICT(decoder, t, c);
    return SeparateRows(decoder, t);
}

int32_t JP2_Callback_DeliverRow(JP2_Decompressor *decoder, void *row, uint32_t width, uint32_t y,
                                uint32_t x) {
    if (width == 0) return 0;
    const JP2_RowCallbackRecord *out = decoder->output;
    // A nonzero result travels back up through Scale and ends the current call, so remaining rows
    // or components of that call are not delivered.
    return out->callback(row, decoder->current_channel, y, x, width, out->user);
}
