// The segmenter driver: start-up at the first row, the stages each row runs through, and the
// release of the stages and the record.
#include "mrc/segmenter_driver.h"

#include <cstring>

#include "mrc/background.h"
#include "mrc/block_reducer.h"
#include "mrc/foreground.h"
#include "mrc/layer_blocks.h"
#include "mrc/text_detector.h"
#include "mrc/threshold.h"
#include "sdk/core/int_math.h"
#include "sdk/core/pixel_convert.h"

namespace {

// Turns pushed page rows into rows for the layer sinks. The first push checks and adjusts the
// settings, sizes the rings and creates the stages; each push then stores its row in the input
// ring and runs the pre-pass on it. The text detector works lp rows behind the push, and the layer
// stages and the mask sink another lt rows behind that. Once the page's rows are in, the caller
// keeps pushing to drain this latency. The line counter ties it together: it picks the ring slots
// and moves only when a push succeeds.
constexpr uint8_t kMaskText = 0;
constexpr uint8_t kMaskOther = 255;
constexpr uint32_t kRingMargin = 5;  // input ring rows beyond the latency
constexpr uint32_t kImageModeRows = 2;
constexpr uint32_t kTextModeLatency = 8;

// A channel needs both a sink and a non-zero factor; either one alone leaves it off.
bool Active(const JPM_Segmenter *seg, uint32_t slot) {
    return seg->channels[slot].callback && seg->channels[slot].factor;
}

// Also runs after a start-up that stopped halfway, when later stages do not exist yet. Each
// release is tried whatever the earlier ones returned. The ring pointers lie inside the work block
// and have no release of their own.
int FreeStages(JPM_Segmenter *seg, JPM_Memory_Context *memory) {
    int first = JPM_Memory_Free(memory, &seg->work);
    first = JPM_First_Error(first, JPM_Threshold_Free(&seg->prepass, memory));
    first = JPM_First_Error(first, JPM_Text_Free(&seg->text, memory));
    first = JPM_First_Error(first, JPM_Background_Free(&seg->background, memory));
    first = JPM_First_Error(first, JPM_Foreground_Free(&seg->foreground, memory));
    first = JPM_First_Error(first, JPM_Reducer_Free(&seg->thumbnail, memory));
    return JPM_First_Error(first, JPM_Reducer_Free(&seg->preview, memory));
}

// The work block of the front end: input ring, value ring, contrast ring, class line.
int AllocateRings(JPM_Segmenter *seg, JPM_Memory_Context *memory) {
    const uint64_t w = seg->width;
    // One byte per sample in the input ring and one per pixel in the others. For 1000 RGB pixels
    // in text mode at 100 dpi the rows are 20, 8 and 1, so the pieces are 60000, 8000, 1000 and
    // 1000 bytes.
    const uint64_t pieces[] = {JPM_Block_Mul(seg->input_rows, JPM_Block_Mul(w, seg->components)),
                               JPM_Block_Mul(seg->value_rows, w),
                               JPM_Block_Mul(seg->contrast_rows, w), w};
    const uint64_t size = JPM_Block_Sum_Pieces(pieces, 4);
    if (size >= JPM_BLOCK_SIZE_LIMIT) return JPM_ERR_NO_MEMORY;
    seg->work = static_cast<uint8_t *>(JPM_Memory_Alloc(memory, int64_t(size)));
    if (!seg->work) return JPM_ERR_NO_MEMORY;
    uint8_t *p = seg->work;
    uint8_t **targets[] = {&seg->input_ring, &seg->value_ring, &seg->contrast_ring,
                           &seg->class_line};
    for (uint32_t k = 0; k < 4; ++k) {
        *targets[k] = p;
        // Pieces start at rounded-up offsets, so the allocated size has to include the same
        // rounding.
        p += JPM_Memory_Round_Up(int64_t(pieces[k]));
    }
    return 0;
}

int CreateStages(JPM_Segmenter *seg, JPM_Memory_Context *memory) {
    // The rings come first because the text detector is given their addresses. A failure skips the
    // remaining stages and leaves those already made for the caller to free.
    int result = AllocateRings(seg, memory);
    if (!result)
        result = JPM_Text_Create(&seg->text, memory, seg, seg->value_ring, seg->value_rows,
                                 seg->contrast_ring, seg->contrast_rows);
    const JPM_Seg_Channel *ch = seg->channels;
    if (!result && Active(seg, JPM_SEG_SLOT_BACKGROUND))
        result = JPM_Background_Create(
            &seg->background, memory, seg, ch[JPM_SEG_SLOT_BACKGROUND].callback,
            ch[JPM_SEG_SLOT_BACKGROUND].user, ch[JPM_SEG_SLOT_BACKGROUND].factor);
    if (!result && Active(seg, JPM_SEG_SLOT_FOREGROUND)) {
        const JPM_Seg_Channel &fg = ch[JPM_SEG_SLOT_FOREGROUND];
        // At the background's factor both generators read the same blocks of the same rows.
        JPM_Background *bg = seg->background;
        if (bg && !bg->plain && bg->f == fg.factor)
            result =
                JPM_Foreground_Create_Twin(&seg->foreground, memory, seg, fg.callback, fg.user, bg);
        else
            result = JPM_Foreground_Create(&seg->foreground, memory, seg, fg.callback, fg.user,
                                           fg.factor);
    }
    const uint32_t reduced[2] = {JPM_SEG_SLOT_THUMBNAIL, JPM_SEG_SLOT_PREVIEW};
    JPM_Reducer **reducers[2] = {&seg->thumbnail, &seg->preview};
    for (uint32_t k = 0; k < 2 && !result; ++k)
        if (Active(seg, reduced[k]))
            result = JPM_Reducer_Create(reducers[k], memory, seg, ch[reduced[k]].callback,
                                        ch[reduced[k]].user, ch[reduced[k]].factor);
    return result;
}

// Normalises, converts and stores pushed row n in its input ring slot.
void StoreRow(JPM_Segmenter *seg, uint64_t n, const uint8_t *row) {
    const uint64_t bytes = uint64_t(seg->width) * seg->components;
    // With 20 ring rows, row 23 overwrites row 3; at a latency of 15 the row emitted in that push
    // is 8, which is still held.
    uint8_t *slot = seg->input_ring + (n % seg->input_rows) * bytes;
    const uint8_t *source = row;
    // Unsigned 8-bit samples need no scaling. Others are normalised into the slot, and the colour
    // conversion below then works in place on it.
    if (seg->bits != 8 || seg->is_signed) {
        JPM_Seg_Normalize_Line(seg, row, slot);
        source = slot;
    }
    if (seg->color == JPM_COLOR_SRGB)
        JPM_Pixel_RGB_To_YUV(source, slot, seg->width);
    else if (source != slot)
        std::memcpy(slot, source, bytes);
}

// The stages behind the text detector for emitted row e.
int EmitRow(JPM_Segmenter *seg, uint64_t e, const uint8_t *exclusion) {
    uint8_t *cls = seg->class_line;
    const uint64_t w = seg->width;
    // The exclusion line belongs to emitted row e, not to the row being pushed: at a latency of
    // 15, push 20 applies it to row 5. It must hold one byte per pixel.
    if (exclusion)
        for (uint64_t x = 0; x < w; ++x)
            if (exclusion[x]) cls[x] = JPM_CLASS_OTHER;
    const uint8_t *row = seg->input_ring + (e % seg->input_rows) * w * seg->components;
    int result = 0;
    if (seg->background) result = JPM_Background_Put_Line(seg->background, seg, e, row, cls);
    if (!result && seg->foreground) result = JPM_Foreground_Put_Line(seg->foreground, e, row, cls);
    if (!result && seg->thumbnail) result = JPM_Reducer_Put_Line(seg->thumbnail, e, row);
    if (!result && seg->preview) result = JPM_Reducer_Put_Line(seg->preview, e, row);
    if (result || !Active(seg, JPM_SEG_SLOT_MASK)) return result;
    // This overwrites the classes in place, so it must follow the stages that read them. An edge
    // bit without the text bit becomes 255.
    for (uint64_t x = 0; x < w; ++x) cls[x] = (cls[x] & JPM_CLASS_TEXT) ? kMaskText : kMaskOther;
    const JPM_Seg_Channel &mask = seg->channels[JPM_SEG_SLOT_MASK];
    return mask.callback(cls, 0, 0, uint32_t(e), 0, seg->width, mask.user);
}

// One push through the stages, after the row has been stored.
int RunStages(JPM_Segmenter *seg, uint64_t n, const uint8_t *exclusion) {
    const uint32_t lp = seg->prepass ? seg->prepass->latency : 0;
    if (seg->prepass) {
        int result = JPM_Threshold_Put_Line(seg->prepass, seg, n, seg->input_ring, seg->input_rows,
                                            seg->value_ring, seg->value_rows, seg->contrast_ring,
                                            seg->contrast_rows);
        if (result) return result;
    }
    // With lp 7, pushes 0 to 6 only feed the pre-pass, and push 7 classifies row 0.
    if (n < lp) return 0;
    const uint64_t t = n - lp;
    JPM_Text_Put_Line(seg->text, t, seg->input_ring, seg->input_rows, seg->class_line);
    // JPM_Seg_Start sizes the input ring from its own figure for this delay. The two must agree,
    // or a row could be overwritten before it is emitted.
    const uint32_t lt = JPM_Text_Get_Latency(seg->text);
    if (t < lt) return 0;
    return EmitRow(seg, t - lt, exclusion);
}

}  // namespace

int JPM_Seg_Free(JPM_Segmenter **seg, JPM_Memory_Context *memory) {
    if (!seg || !*seg) return 0;
    const int first = FreeStages(*seg, memory);
    return JPM_First_Error(first, JPM_Memory_Free(memory, seg));
}

int JPM_Seg_Start(JPM_Segmenter *seg, JPM_Memory_Context *memory) {
    if (!seg->width || !seg->height || !seg->bits || seg->color == JPM_COLOR_UNSET)
        return JPM_ERR_BAD_SEGMENTER_PARAMETER;
    seg->components = seg->color == JPM_COLOR_GREY ? 1 : 3;
    const uint32_t m = seg->width < seg->height ? seg->width : seg->height;
    bool any = false;
    for (auto &ch : seg->channels) {
        if (ch.factor > m) ch.factor = m;
        // Clearing the sink lets the test below look at callbacks alone. It stays cleared if the
        // start fails, so raising the factor afterwards also needs the sink set again.
        if (!ch.factor) ch.callback = nullptr;
        any = any || ch.callback;
    }
    if (!any) return JPM_ERR_BAD_SEGMENTER_PARAMETER;
    // Without text there is no foreground; its coder would wait for rows that never come.
    if (seg->mode == JPM_SEG_MODE_IMAGE && Active(seg, JPM_SEG_SLOT_FOREGROUND))
        return JPM_ERR_BAD_SEGMENTER_PARAMETER;
    if (seg->resolution < JPM_SEG_MIN_DPI) seg->resolution = JPM_SEG_MIN_DPI;
    if (seg->resolution > JPM_SEG_MAX_DPI) seg->resolution = JPM_SEG_MAX_DPI;
    const uint32_t d = seg->resolution, g = JPM_Seg_Block_Factor(d);
    uint32_t lp = 0, lt = 0;
    if (seg->mode != JPM_SEG_MODE_IMAGE) {
        // At 300 dpi g is 337 / 75 = 4 and lp is 31. Text mode then has a latency of 39 and 44
        // input rows; the automatic mode on a page 3300 rows high has lt 308, latency 339 and 344
        // input rows.
        lp = 8 * g - 1;
        lt = seg->mode == JPM_SEG_MODE_TEXT ? kTextModeLatency
                                            : (d < seg->height ? d : seg->height) + 8;
    }
    seg->latency = lp + lt;
    seg->input_rows = seg->mode == JPM_SEG_MODE_IMAGE ? kImageModeRows : seg->latency + kRingMargin;
    if (seg->mode == JPM_SEG_MODE_TEXT) {
        // Text mode gets by with shorter rings, 32 value rows and 4 contrast rows at 300 dpi; the
        // other text-finding modes keep as many as the input ring.
        seg->value_rows = lp + 1;
        seg->contrast_rows = g;
    } else if (seg->mode != JPM_SEG_MODE_IMAGE) {
        seg->value_rows = seg->contrast_rows = seg->input_rows;
    }
    // Image mode leaves the pre-pass null, which RunStages takes as no delay.
    if (seg->mode == JPM_SEG_MODE_IMAGE) return 0;
    return JPM_Threshold_Create(&seg->prepass, memory, seg);
}

int JPM_Seg_Push_Line(JPM_Segmenter *seg, JPM_Memory_Context *memory, const uint8_t *row,
                      const uint8_t *exclusion) {
    if (!seg) return JPM_ERR_BAD_SEGMENTER_PARAMETER;
    const uint64_t n = seg->line_counter;
    if (n == 0) {
        if (!row) return 0;
        int result = JPM_Seg_Start(seg, memory);
        if (!result) result = CreateStages(seg, memory);
        if (result) {
            // Undoing the partial start lets a later push try again, and the latency reads 0 as
            // before the first push.
            FreeStages(seg, memory);
            seg->latency = 0;
            return result;
        }
    }
    // Page rows need data: a null row does nothing and is not counted. Past the height the row
    // argument is ignored. With height 1000 and latency 39, push 1038 emits row 999 and further
    // pushes do nothing.
    if (n < seg->height) {
        if (!row) return 0;
        StoreRow(seg, n, row);
    } else if (n >= uint64_t(seg->height) + seg->latency) {
        return 0;  // the page is complete
    }
    int result = RunStages(seg, n, exclusion);
    if (result) return result;
    // Reached only on success; from here on the sinks and parameters are locked.
    seg->line_counter = n + 1;
    return 0;
}

void JPM_Seg_Normalize_Line(const JPM_Segmenter *seg, const uint8_t *src, uint8_t *dst) {
    const uint64_t count = uint64_t(seg->width) * seg->components;
    const uint32_t bits = seg->bits;
    const uint32_t mask = (1u << bits) - 1;
    // Adding half the range moves signed samples to unsigned order: for 4 bits, -8 is stored as
    // 0xF8, and 248 + 8 masked with 15 gives 0, while 7 gives 15 and so 255.
    const uint32_t offset = seg->is_signed ? 1u << (bits - 1) : 0;
    if (bits <= 8) {
        for (uint64_t i = 0; i < count; ++i)
            dst[i] = uint8_t((((src[i] + offset) & mask) * 255) / mask);
        return;
    }
    // Wider samples take two bytes each and keep their top eight bits: the 12-bit value 0xABC
    // becomes 0xAB.
    const uint32_t shift = bits - 8;
    const uint32_t hi = seg->big_endian ? 0 : 1;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t v = uint32_t(src[2 * i + hi]) << 8 | src[2 * i + 1 - hi];
        dst[i] = uint8_t(((v + offset) & mask) >> shift);
    }
}
