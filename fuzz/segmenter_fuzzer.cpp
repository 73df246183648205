// Fuzz target for the segmenter, which reads untrusted page rows of any depth, sign and byte
// order with parameters taken from the file. The first 12 bytes choose the page (width, height,
// bits, signedness, byte order, colour class), the mode, resolution, threshold, contrast and
// the factors; the rest are the rows, repeated as needed, with exclusion bytes taken from them
// too. Every row of every channel must arrive once, in order, with its channel's width.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mrc/segmenter_driver.h"
#include "sdk/core/memory_context.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr uint32_t kMaxSide = 96;
constexpr size_t kHeader = 12;

void Check(bool ok) {
    if (!ok) std::abort();
}

void *Alloc(int size, void *) {
    return size > 0 ? std::malloc(size_t(size)) : nullptr;
}
int Free(void *block, void *) {
    std::free(block);
    return 0;
}

// What one channel has delivered so far. Sink fills in rows and width, and the target compares
// them with the size expected from factor.
struct Channel {
    uint32_t rows = 0, width = 0, factor = 1;
};

// The row number must equal the count of rows already received, so a skipped, repeated or swapped
// row aborts: after rows 0 and 1 only row 2 passes. The first row sets the width that later ones
// must match, and each must start at column 0.
int Sink(uint8_t *, uint32_t, uint32_t, uint32_t row, uint32_t first_column, uint32_t width,
         void *user) {
    Channel *ch = static_cast<Channel *>(user);
    Check(row == ch->rows && first_column == 0);
    Check(ch->rows == 0 || width == ch->width);
    ch->width = width;
    ++ch->rows;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // At least one byte must follow the header, because the row bytes are picked modulo the number
    // of bytes left.
    if (size < kHeader + 1 || size > kMaxInput) return 0;
    const uint32_t w = 1 + data[0] % kMaxSide, h = 1 + data[1] % kMaxSide;
    // The low four bits give a depth of 1 to 16; bits 4 and 5 of the same byte choose sign and
    // byte order below. For example, 0x37 means 8 bits, signed, big endian.
    const uint32_t bits = 1 + data[2] % 16;
    const int32_t colours[3] = {JPM_COLOR_GREY, JPM_COLOR_SRGB, JPM_COLOR_SYCC};
    const int32_t color = colours[data[3] % 3];
    const uint32_t mode = 1 + (data[3] >> 2) % 4;
    const uint32_t dpi = 50 + uint32_t(data[4]) * 5;
    // An odd data[5] selects the adaptive threshold; otherwise data[6] is a fixed one from 0 to
    // 255.
    const uint32_t threshold = data[5] & 1 ? JPM_THRESHOLD_ADAPTIVE : data[6];
    const uint32_t contrast = data[7] % 101;
    // This array, ids, channels and out share one index: 2 is the mask, whose factor is always 1,
    // and 4 is the foreground. A factor of 0 turns a channel off.
    const uint32_t factors[5] = {uint32_t(data[8] % 8), uint32_t(data[9] % 8), 1,
                                 uint32_t(data[10] % 12), uint32_t(data[11] % 12)};
    const int32_t ids[5] = {JPM_SEG_PARAM_PREVIEW_FACTOR, JPM_SEG_PARAM_THUMBNAIL_FACTOR,
                            JPM_SEG_PARAM_MASK_FACTOR, JPM_SEG_PARAM_BACKGROUND_FACTOR,
                            JPM_SEG_PARAM_FOREGROUND_FACTOR};
    const int32_t channels[5] = {JPM_CHANNEL_PREVIEW, JPM_CHANNEL_THUMBNAIL, JPM_CHANNEL_MASK,
                                 JPM_CHANNEL_BACKGROUND, JPM_CHANNEL_FOREGROUND};
    JPM_Memory_Context *memory = nullptr;
    Check(JPM_Memory_Create_Context(&memory, Alloc, nullptr, Free, nullptr) == 0);
    JPM_Segmenter *seg = nullptr;
    Check(JPM_Seg_Create(&seg, memory) == 0);
    const int64_t params[][2] = {{JPM_SEG_PARAM_WIDTH, w},
                                 {JPM_SEG_PARAM_HEIGHT, h},
                                 {JPM_SEG_PARAM_BITS, bits},
                                 {JPM_SEG_PARAM_COLOR, color},
                                 {JPM_SEG_PARAM_SIGNED, data[2] >> 4 & 1},
                                 {JPM_SEG_PARAM_BIG_ENDIAN, data[2] >> 5 & 1},
                                 {JPM_SEG_PARAM_MODE, mode},
                                 {JPM_SEG_PARAM_RESOLUTION, dpi},
                                 {JPM_SEG_PARAM_THRESHOLD, threshold},
                                 {JPM_SEG_PARAM_CONTRAST, contrast}};
    for (const auto &p : params) Check(JPM_Seg_Set_Param(seg, int32_t(p[0]), p[1]) == 0);
    Channel out[5];
    for (int k = 0; k < 5; ++k) {
        // In image mode the foreground is turned off whatever its factor. A channel that is off
        // gets no sink, so its row count stays 0.
        const bool on = factors[k] && !(mode == JPM_SEG_MODE_IMAGE && k == 4);
        Check(JPM_Seg_Set_Param(seg, ids[k], on ? factors[k] : 0) == 0);
        out[k].factor = factors[k];
        if (on) Check(JPM_Seg_Set_Sink(seg, channels[k], Sink, &out[k]) == 0);
    }
    const uint32_t comps = color == JPM_COLOR_GREY ? 1 : 3;
    // Samples deeper than 8 bits take two bytes: 10 columns of 3 components at 12 bits need 60
    // bytes.
    const size_t row_bytes = size_t(w) * comps * (bits > 8 ? 2 : 1);
    std::vector<uint8_t> row(row_bytes), exclusion(w);
    const uint8_t *rows = data + kHeader;
    const size_t available = size - kHeader;
    size_t at = 0;
    int rc = 0;
    // After the h page rows, null rows are pushed for as many calls as the latency, so that rows
    // the segmenter still holds back come out before the counts are checked.
    for (uint64_t n = 0; !rc && n < uint64_t(h) + JPM_Seg_Get_Latency(seg); ++n) {
        // The position runs on through rows and exclusion bytes and wraps at the end of the data.
        // With 5 bytes and a 4-byte row, the row takes bytes 0 to 3 and the exclusion starts at
        // byte 4, then 0.
        for (uint8_t &b : row) b = rows[at++ % available];
        // A column is marked 1 when the low three bits are zero, which holds for 32 of the 256
        // byte values: 0x08 gives 1, 0x09 gives 0.
        for (uint8_t &b : exclusion) b = (rows[at++ % available] & 7) == 0;
        rc = JPM_Seg_Push_Line(seg, memory, n < h ? row.data() : nullptr, exclusion.data());
    }
    Check(rc == 0);
    const uint32_t m = w < h ? w : h;
    for (int k = 0; k < 5; ++k) {
        // A channel without rows is passed over, except the mask, which must always have
        // delivered.
        if (!out[k].rows && !(k == 2)) continue;
        // A factor larger than the page's shorter side is expected to act as that side, and sizes
        // round up. For a 10 by 3 page and factor 7, f is 3, giving 1 row of width 4.
        const uint32_t f = k == 2 ? 1 : (out[k].factor > m ? m : out[k].factor);
        Check(out[k].rows == (h + f - 1) / f && out[k].width == (w + f - 1) / f);
    }
    Check(JPM_Seg_Free(&seg, memory) == 0);
    JPM_Memory_Release_Context(&memory);
    return 0;
}
