/*
 * Decodes a tile-component's rows one at a time from a sliding window of strips, each 2^L rows
 * high. A layout function runs twice per allocation, once to measure and once to carve a single
 * block that holds the state, its level descriptors, samples and synthesis memory. The state then
 * hangs on the tile-component until its Free call. Between the two, each Pull call advances the
 * shared row counters by one row, and gathers and synthesises another strip only at a strip
 * boundary. Allocation must come before the first Pull, which uses the state without a null check.
 */
#include "jp2/decoder/line_states.h"

#include <cstring>

#include "jp2/decoder/block_buffers.h"

namespace {

constexpr uint32_t kStrips53 = 2;
constexpr uint32_t kStrips97 = 4;

// The counters and sizes of a tile-component, checked: its rows from S must fit 32 bits (an
// odd y0 near 2^32 with 32 levels puts almost 2^32 lead-in rows before the first).
int32_t Geometry(const JP2_TileComponent *tc, JP2_DecodeRowCounters *rows, uint64_t *strip) {
    const uint32_t L = tc->levels;
    // The shift is done in 64 bits because L may be 32. With tcy0 = 13, height = 20 and L = 3, f
    // is 8, phase is 13 & 7 = 5 and e is 25, so S is 8 and five lead-in rows precede the first
    // real one.
    const uint64_t f = uint64_t(1) << L;
    const uint64_t phase = tc->tcy0 & (f - 1);
    const uint64_t e = phase + tc->height;
    if (e > UINT32_MAX) return JP2_ERR_LIMIT;
    *rows = {};
    rows->f = f;
    rows->phase = uint32_t(phase);
    rows->rows = uint32_t(e);
    *strip = uint64_t(tc->width) * f;
    return 0;
}

// The narrowing loses nothing as long as one operand fits 32 bits. Callers pass a row count
// bounded by e, even where f is 2^32.
uint32_t Min(uint64_t a, uint64_t b) {
    return uint32_t(a < b ? a : b);
}

JP2_TileComponent *TileComponent(JP2_Decompressor *d, uint32_t t, uint32_t c) {
    return &d->image->tiles[t].components[c];
}

// The level descriptors of a tile-component, completed for the synthesis.
void Describe(JP2_LevelDescriptor *levels, const JP2_TileComponent *tc) {
    JP2_DWT_LevelDescriptors(tc->width, tc->height, tc->tcx0, tc->tcy0, tc->levels, levels);
    JP2_DWT_CompleteDescriptors(levels, tc->levels, tc->tcx0);
}

void *Room(JP2_Decompressor *d, JP2_Carver *sizing) {
    // An exhausted budget becomes a limit of 1, not 0, because 0 is what the carving pass runs
    // with and so cannot mean that no room is left.
    const uint64_t room = d->live_bytes < d->ceiling ? d->ceiling - d->live_bytes : 1;
    sizing->limit = room;
    return nullptr;
}

template <typename Lines, typename Layout>
int32_t Allocate(JP2_Decompressor *d, uint32_t t, uint32_t c, Layout layout, Lines **slot) {
    JP2_Carver sizing{nullptr, 0, false, 0};
    Room(d, &sizing);
    // This pass has a null base and only adds up sizes. The second pass must make the same Take
    // calls in the same order, or the pieces would not fit the block. The state struct has to be
    // taken first, since the block's address becomes the state pointer.
    int32_t rc = layout(d, t, c, &sizing);
    if (rc != 0) return rc;
    if (sizing.overflow) return JP2_ERR_LIMIT;
    void *block = JP2_Decompress_AllocBlock(d, sizing.total, true, &rc);
    if (!block) return rc;
    JP2_Carver carving{static_cast<uint8_t *>(block), 0, false, 0};
    rc = layout(d, t, c, &carving);
    *slot = reinterpret_cast<Lines *>(block);
    (*slot)->bytes = sizing.total;
    return rc;
}

template <typename Lines>
int32_t Release(JP2_Decompressor *d, Lines **slot) {
    if (!*slot) return 0;
    // The size is read from inside the block, so it must be fetched before the block goes. The
    // slot is cleared whatever the result, which makes a second release do nothing.
    const int32_t rc = JP2_Decompress_FreeBlock(d, *slot, (*slot)->bytes, true);
    *slot = nullptr;
    return rc;
}

}  // namespace

int32_t JP2_Decode_LayoutLines53(JP2_Decompressor *decoder, uint32_t t, uint32_t c,
                                 JP2_Carver *carver) {
    const JP2_TileComponent *tc = TileComponent(decoder, t, c);
    JP2_DecodeRowCounters rows{};
    uint64_t strip = 0;
    const int32_t rc = Geometry(tc, &rows, &strip);
    if (rc != 0) return rc;
    const uint32_t buffer_rows = Min(uint64_t(kStrips53) * rows.f, rows.rows);
    JP2_DecodeLines53 *ls = carver->Take<JP2_DecodeLines53>(1);
    // The extra entry keeps the request above zero when there are no levels.
    JP2_LevelDescriptor *levels = carver->Take<JP2_LevelDescriptor>(uint64_t(tc->levels) + 1);
    // One row at least, so that a tile-component without rows still has a row to point at.
    int32_t *strips = carver->Take<int32_t>(uint64_t(tc->width) * (buffer_rows ? buffer_rows : 1));
    int32_t *carry = carver->Take<int32_t>(JP2_DWT_LevelBufferSize(tc->width, tc->levels) + 1);
    if (carver->overflow) return JP2_ERR_LIMIT;
    // The sizing pass stops here, as there is no memory to write to yet.
    if (!carver->cursor) return 0;
    ls->rows = rows;
    ls->strip_size = strip;
    ls->buffer_rows = buffer_rows;
    ls->strips = strips;
    if (tc->levels > 0) Describe(levels, tc);
    ls->synthesis = {levels, carry, tc->width, tc->levels, tc->levels_kept};
    return 0;
}

int32_t JP2_Decode_LayoutLines97(JP2_Decompressor *decoder, uint32_t t, uint32_t c,
                                 JP2_Carver *carver) {
    const JP2_TileComponent *tc = TileComponent(decoder, t, c);
    JP2_DecodeRowCounters rows{};
    uint64_t strip = 0;
    const int32_t rc = Geometry(tc, &rows, &strip);
    if (rc != 0) return rc;
    const uint32_t ring_rows = Min(uint64_t(kStrips97) * rows.f, rows.rows);
    JP2_DecodeLines97 *ls = carver->Take<JP2_DecodeLines97>(1);
    JP2_LevelDescriptor *levels = carver->Take<JP2_LevelDescriptor>(uint64_t(tc->levels) + 1);
    float *ring = carver->Take<float>(uint64_t(tc->width) * (ring_rows ? ring_rows : 1));
    float *states = carver->Take<float>(JP2_DWT_ColumnStateSize97(tc->width, tc->levels) + 1);
    if (carver->overflow) return JP2_ERR_LIMIT;
    if (!carver->cursor) return 0;
    ls->rows = rows;
    ls->strip_size = strip;
    ls->ring_rows = ring_rows ? ring_rows : 1;
    ls->ring = ring;
    // The first real row lies below the lead-in rows. PullLine97 does not move this position
    // itself.
    ls->ring_deliver = rows.phase;
    if (tc->levels > 0) Describe(levels, tc);
    ls->synthesis = {levels, states, ring, tc->width, tc->levels, tc->levels_kept};
    return 0;
}

int32_t JP2_Decode_AllocLines53(JP2_Decompressor *decoder, uint32_t t, uint32_t c) {
    return Allocate(decoder, t, c, JP2_Decode_LayoutLines53,
                    &TileComponent(decoder, t, c)->decode_lines53);
}

int32_t JP2_Decode_AllocLines97(JP2_Decompressor *decoder, uint32_t t, uint32_t c) {
    return Allocate(decoder, t, c, JP2_Decode_LayoutLines97,
                    &TileComponent(decoder, t, c)->decode_lines97);
}

int32_t JP2_Decode_FreeLines53(JP2_Decompressor *decoder, uint32_t t, uint32_t c) {
    return Release(decoder, &TileComponent(decoder, t, c)->decode_lines53);
}

int32_t JP2_Decode_FreeLines97(JP2_Decompressor *decoder, uint32_t t, uint32_t c) {
    return Release(decoder, &TileComponent(decoder, t, c)->decode_lines97);
}

// The strip on top is finished and being delivered, while the one below waits for the rows after
// it. With f = 8, phase = 5 and e = 25, the first call gathers rows 0 to 15 and delivers row 5.
// The calls for rows 8 and 16 move the window and gather 8 rows, then 1. Nothing reports the end,
// so the caller must stop after the tile-component's height.
int32_t JP2_Decode_PullLine53(JP2_Decompressor *decoder, uint32_t t, uint32_t c) {
    const JP2_TileComponent *tc = TileComponent(decoder, t, c);
    JP2_DecodeLines53 *ls = tc->decode_lines53;
    JP2_DecodeRowCounters &k = ls->rows;
    const uint64_t W = tc->width, f = k.f, e = k.rows;
    int32_t *second = ls->strips + ls->strip_size;
    if (!k.started) {
        k.started = 1;
        ls->deliver = k.phase;
        k.counter = k.phase;
        const uint32_t end = Min(2 * f, e);
        const int32_t rc = JP2_Decode_GatherInt(decoder, ls->strips, t, c, end, k.phase, tc->tcy0);
        if (rc != 0) return rc;
        k.fetched = end;
        JP2_DWT_Inverse53(ls->strips, ls->synthesis, kJP2_Inverse53Start);
        JP2_DWT_Inverse53(second, ls->synthesis, kJP2_Inverse53Steady);
        k.finished = Min(e, f);
    } else if (k.counter % f != 0 || k.fetched == e) {
        // Once all rows are fetched the window stays put and delivery runs on into the second
        // strip: in the example, row 24 is buffer row 8.
        ++ls->deliver;
        ++k.counter;
        return 0;
    } else {
        ls->deliver = 0;
        // Reached only when the first call left rows unfetched, so e exceeds 2 f and both strips
        // exist in full.
        std::memmove(ls->strips, second, ls->strip_size * sizeof(int32_t));
        ++k.strip_count;
        const uint32_t m = Min(e - k.fetched, f);
        // Absolute row of the new strip: at the first move in the example, 13 - 5 + 2 * 8 = 24.
        const uint64_t y = uint64_t(tc->tcy0) - k.phase + (uint64_t(k.strip_count) + 1) * f;
        const int32_t rc = JP2_Decode_GatherInt(decoder, second, t, c, m, 0, y);
        if (rc != 0) return rc;
        k.fetched += m;
        JP2_DWT_Inverse53(second, ls->synthesis, kJP2_Inverse53Steady);
        k.finished += Min(e - k.finished, f);
    }
    ++k.counter;
    // No strip will follow to finish the last rows, so they are flushed now. This can happen in
    // the first call, when e is above f but not above 2 f.
    if (k.fetched == e && k.finished != e) {
        JP2_DWT_Inverse53(second + ls->strip_size, ls->synthesis, kJP2_Inverse53Flush);
        k.finished = uint32_t(e);
    }
    (void)W;
    return 0;
}

int32_t JP2_Decode_PullLine97(JP2_Decompressor *decoder, uint32_t t, uint32_t c) {
    const JP2_TileComponent *tc = TileComponent(decoder, t, c);
    JP2_DecodeLines97 *ls = tc->decode_lines97;
    JP2_DecodeRowCounters &k = ls->rows;
    const uint64_t W = tc->width, f = k.f, e = k.rows;
    if (!k.started) {
        k.started = 1;
        k.counter = k.phase;
        const uint32_t end = Min(kStrips97 * f, e);
        const int32_t rc = JP2_Decode_GatherFloat(decoder, ls->ring, t, c, end, k.phase, tc->tcy0);
        if (rc != 0) return rc;
        k.fetched = end;
        JP2_DWT_Inverse97(ls->synthesis, kJP2_Inverse97Start, 0);
        JP2_DWT_Inverse97(ls->synthesis, kJP2_Inverse97Steady, 3 * f);
        k.finished = Min(e, f);
    } else if (k.counter % f != 0 || k.fetched == e) {
        ++k.counter;
        return 0;
    } else {
        const uint64_t strip = k.strip_count++;
        const uint32_t m = Min(e - k.fetched, f);
        // Counter stands at (strip + 1) * f, so every row of this slot has been delivered and
        // strip + 4 can replace it without moving samples.
        float *slot = ls->ring + (strip % kStrips97) * f * W;
        const uint64_t y = uint64_t(tc->tcy0) - k.phase + (strip + kStrips97) * f;
        const int32_t rc = JP2_Decode_GatherFloat(decoder, slot, t, c, m, 0, y);
        if (rc != 0) return rc;
        k.fetched += m;
        JP2_DWT_Inverse97(ls->synthesis, kJP2_Inverse97Steady, (strip + kStrips97) * f);
        k.finished += Min(e - k.finished, f);
    }
    ++k.counter;
    if (k.fetched == e && k.finished != e) {
        // Finished rows trail the fetched ones by three strips, so three steps past the end drain
        // them. With f = 8 and e = 25 the first call fetches everything and these run at rows 32,
        // 40 and 48.
        for (uint64_t i = 0; i < 3; ++i)
            JP2_DWT_Inverse97(ls->synthesis, kJP2_Inverse97Steady,
                              (uint64_t(k.strip_count) + kStrips97 + i) * f);
        k.finished = uint32_t(e);
    }
    return 0;
}
