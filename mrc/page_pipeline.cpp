// The line pipeline: validation is done by the caller; this pulls the rows, feeds the segmenter
// and its layer coders, drains the segmenter's latency and completes the codestreams.
#include "mrc/page_pipeline.h"

#include <cmath>

#include "mrc/fax_layer_coder.h"
#include "mrc/jp2_layer_coder.h"
#include "mrc/jpeg_layer_coder.h"
#include "mrc/segmenter_driver.h"
#include "sdk/core/code_maps.h"
#include "sdk/core/int_math.h"

namespace {

// The order in which the coders are attached, and the segmenter factor of each layer.
struct AttachStep {
    JPM_Layer_Index layer;
    int32_t factor_param;
};
constexpr AttachStep kAttachOrder[] = {
    {JPM_LAYER_PREVIEW, JPM_SEG_PARAM_PREVIEW_FACTOR},
    {JPM_LAYER_THUMBNAIL, JPM_SEG_PARAM_THUMBNAIL_FACTOR},
    {JPM_LAYER_MASK, JPM_SEG_PARAM_MASK_FACTOR},
    {JPM_LAYER_BACKGROUND, JPM_SEG_PARAM_BACKGROUND_FACTOR},
    {JPM_LAYER_FOREGROUND, JPM_SEG_PARAM_FOREGROUND_FACTOR},
};

// The order in which the coders are finished and released.
constexpr JPM_Layer_Index kFreeOrder[] = {JPM_LAYER_THUMBNAIL, JPM_LAYER_PREVIEW, JPM_LAYER_MASK,
                                          JPM_LAYER_BACKGROUND, JPM_LAYER_FOREGROUND};

// Goes on after a failure so that one coder's error does not leave the later ones allocated; the
// first error is the one returned. Empty slots count as success, which makes a second call after a
// complete one harmless.
int FreeAllCoders(JPM_Coder **coders, JPM_Memory_Context *context, int finish) {
    int first = 0;
    for (JPM_Layer_Index index : kFreeOrder)
        first = JPM_First_Error(first, JPM_Coder_Free(&coders[index], context, finish));
    return first;
}

// The sizes of the row and exclusion buffers, refused in 64 bits before anything is allocated.
int BufferSizes(const JPM_Compress_Settings *settings, int64_t *row, int64_t *exclusion) {
    // Bits are rounded up to whole bytes per sample: 12 bits take 2 bytes, so 3 components at
    // width 1000 need a row of 6000 bytes.
    const uint64_t sample = (uint64_t(settings->bits) + 7) / 8;
    const uint64_t size = uint64_t(settings->components) * sample * settings->width;
    // A zero width, component count or bit depth ends here too, with the same code as a row that
    // is too large.
    if (size == 0 || size > uint64_t(INT32_MAX)) return JPM_ERR_NO_MEMORY;
    *row = int64_t(size);
    *exclusion = int64_t(settings->width);
    return 0;
}

// The segmentation mode the segmenter runs in. Without a mask layer nothing shows the text, so
// no pixel may be lifted out of the background: the page is segmented as a picture.
uint32_t SegmenterMode(const JPM_Compress_Settings *settings) {
    if (settings->layers[JPM_LAYER_MASK].compression == JPM_CODER_NONE) return JPM_SEG_MODE_IMAGE;
    return settings->seg_mode;
}

int ConfigureSegmenter(JPM_Compress_Settings *settings, JPM_Segmenter *seg) {
    const struct {
        int32_t id;
        int64_t value;
    } params[] = {
        {JPM_SEG_PARAM_BIG_ENDIAN, settings->big_endian},
        {JPM_SEG_PARAM_WIDTH, settings->width},
        {JPM_SEG_PARAM_HEIGHT, settings->height},
        {JPM_SEG_PARAM_BITS, settings->bits},
        {JPM_SEG_PARAM_SIGNED, settings->is_signed},
        {JPM_SEG_PARAM_THRESHOLD, settings->threshold},
        {JPM_SEG_PARAM_MODE, SegmenterMode(settings)},
        {JPM_SEG_PARAM_CONTRAST, settings->contrast},
    };
    // The parameters go in one at a time in table order, and the first one refused ends the setup.
    // Colour and resolution follow separately because they are derived from several settings.
    for (const auto &p : params) {
        int rc = JPM_Seg_Set_Param(seg, p.id, p.value);
        if (rc != 0) return rc;
    }
    int rc = JPM_Compress_Set_Seg_Color(settings, seg);
    if (rc == 0) rc = JPM_Compress_Set_Seg_Resolution(settings, seg);
    return rc;
}

}  // namespace

int JPM_Coder_Create(JPM_Coder **slot, JPM_Segmenter *seg, JPM_Layer_Descriptor *layer,
                     JPM_Memory_Context *context) {
    *slot = nullptr;
    // The type is checked before the record is allocated, so an unsupported one leaves the slot
    // null and nothing to release.
    const uint32_t type = layer->compression;
    const bool fax = type == JPM_CODER_MH || type == JPM_CODER_MR || type == JPM_CODER_MMR;
    if (!fax && type != JPM_CODER_JPEG && type != JPM_CODER_JPEG2000)
        return JPM_ERR_UNSUPPORTED_CODER;
    auto *coder = static_cast<JPM_Coder *>(JPM_Memory_Alloc(context, int64_t(sizeof(JPM_Coder))));
    if (!coder) return JPM_ERR_NO_MEMORY;
    coder->compression = type;
    // The record is already in its slot when the kind's create step runs, and a failure there
    // leaves it for JPM_Coder_Free. The state must therefore be null by then, not uninitialised
    // memory.
    coder->state = nullptr;
    *slot = coder;
    if (fax) return JPM_Fax_Coder_Create(coder, seg, layer, context);
    if (type == JPM_CODER_JPEG) return JPM_JPEG_Coder_Create(coder, seg, layer, context);
    return JPM_JP2_Coder_Create(coder, seg, layer, context);
}

int JPM_Coder_Free(JPM_Coder **slot, JPM_Memory_Context *context, int finish) {
    JPM_Coder *coder = *slot;
    if (!coder) return 0;
    int result = 0;
    // Only the JPEG 2000 coder is told whether to finish; the other kinds are released the same
    // way on a good and a failed page.
    if (coder->compression == JPM_CODER_JPEG2000)
        result = JPM_JP2_Coder_Free(coder, context, finish);
    else if (coder->compression == JPM_CODER_JPEG)
        result = JPM_JPEG_Coder_Free(coder, context);
    else
        result = JPM_Fax_Coder_Free(coder, context);
    // The record is freed even when the kind's own release failed, and the slot is cleared
    // whatever the outcome, so a later call cannot reach the record again.
    result = JPM_First_Error(result, JPM_Memory_Free(context, slot));
    *slot = nullptr;
    return result;
}

int JPM_Compress_Set_Seg_Color(const JPM_Compress_Settings *settings, JPM_Segmenter *seg) {
    int32_t color_class = 0;
    switch (settings->color) {
        case JPM_COLOR_BITONAL:
        case JPM_COLOR_GREY:
            color_class = JPM_COLOR_GREY;
            break;
        case JPM_COLOR_SRGB:
            color_class = JPM_COLOR_SRGB;
            break;
        case JPM_COLOR_SYCC:
        // Lab pages share the sYCC class: the segmenter gets one of three classes, grey, sRGB or
        // sYCC.
        case JPM_COLOR_LAB:
            color_class = JPM_COLOR_SYCC;
            break;
        case JPM_COLOR_ICC:
            // The profile itself is not consulted; one component means grey, any other count sRGB.
            color_class = settings->components == 1 ? JPM_COLOR_GREY : JPM_COLOR_SRGB;
            break;
        default:
            return JPM_ERR_NO_COLOR;
    }
    return JPM_Seg_Set_Param(seg, JPM_SEG_PARAM_COLOR, color_class);
}

int JPM_Compress_Set_Seg_Resolution(const JPM_Compress_Settings *settings, JPM_Segmenter *seg) {
    double vertical = 0.0, horizontal = 0.0;
    JPM_Map_Resolution_To_Dpi(&settings->capture, &vertical, &horizontal);
    double dpi = vertical > horizontal ? vertical : horizontal;
    // Both values are tested because comparisons with NaN are false: a NaN vertical beside a
    // horizontal of 200 would pass as 200, and a NaN horizontal would slip through both clamps
    // into the integer conversion.
    if (std::isnan(vertical) || std::isnan(horizontal)) dpi = JPM_PIPELINE_FALLBACK_DPI;
    if (dpi < JPM_PIPELINE_MIN_DPI) dpi = JPM_PIPELINE_MIN_DPI;
    if (dpi > JPM_PIPELINE_MAX_DPI) dpi = JPM_PIPELINE_MAX_DPI;
    // The fraction is dropped: 299.72 dpi is set as 299.
    return JPM_Seg_Set_Param(seg, JPM_SEG_PARAM_RESOLUTION, int64_t(dpi));
}

int JPM_Compress_Attach_Coders(JPM_Compress_Settings *settings, JPM_Segmenter *seg,
                               JPM_Coder **coders, JPM_Memory_Context *context) {
    for (const AttachStep &step : kAttachOrder) {
        JPM_Layer_Descriptor *layer = &settings->layers[step.layer];
        // A layer without a box keeps its null slot, which the release loop skips.
        if (!layer->box) continue;
        int rc = JPM_Seg_Set_Param(seg, step.factor_param, layer->factor);
        if (rc == 0) rc = JPM_Coder_Create(&coders[step.layer], seg, layer, context);
        // Coders made so far stay in the array, including a record whose create step failed; the
        // caller has to release them.
        if (rc != 0) return rc;
    }
    return 0;
}

int JPM_Compress_Free_Coders(JPM_Coder **coders, JPM_Memory_Context *context) {
    return FreeAllCoders(coders, context, 0);
}

namespace {

// State of one run. The settings and context are borrowed; the segmenter, coders and buffers
// belong to the run. They start out null so that JPM_Compress_Run_Lines can clean up from whatever
// point Run stopped at.
struct Pipeline {
    JPM_Compress_Settings *settings;
    JPM_Memory_Context *context;
    JPM_Segmenter *seg = nullptr;
    JPM_Coder *coders[JPM_LAYER_COUNT] = {};
    uint8_t *row = nullptr;
    uint8_t *exclusion = nullptr;
};

// Asks for exclusion row r, when it is a row of the page, into the exclusion buffer.
int ExclusionRow(const Pipeline &p, JPM_Row_Callback exclusion, void *user, int64_t r) {
    // For a row above the page the callback is not asked, and the buffer keeps what it held.
    if (!exclusion || r < 0) return 0;
    return exclusion(p.exclusion, 0, 0, uint32_t(r), 0, p.settings->width, user);
}

int RunRows(Pipeline &p, JPM_Row_Callback rows, void *row_user, JPM_Row_Callback exclusion,
            void *exclusion_user) {
    JPM_Compress_Settings *s = p.settings;
    const uint32_t last_component = s->components > 0 ? uint32_t(s->components - 1) : 0;
    for (uint32_t i = 0; i < s->height; ++i) {
        int rc = rows(p.row, 0, last_component, i, 0, s->width, row_user);
        if (rc != 0) return rc;
        // Bitonal rows are inverted in place, one byte per pixel: 0 becomes 1 and any other value
        // 0.
        if (s->color == JPM_COLOR_BITONAL)
            for (uint32_t x = 0; x < s->width; ++x) p.row[x] = p.row[x] == 0 ? 1 : 0;
        const uint32_t latency = JPM_Seg_Get_Latency(p.seg);
        // Exclusion rows trail the page rows by the latency. With a latency of 4 and a height of
        // 10, page rows 4 to 9 go in with exclusion rows 0 to 5, and the drain below supplies 6 to
        // 9.
        if (i != 0 && i >= latency) {
            rc = ExclusionRow(p, exclusion, exclusion_user, int64_t(i) - latency);
            if (rc != 0) return rc;
        }
        rc = JPM_Seg_Push_Line(p.seg, p.context, p.row, p.exclusion);
        if (rc != 0) return rc;
    }
    const uint32_t latency = JPM_Seg_Get_Latency(p.seg);
    for (uint32_t j = 0; j < latency; ++j) {
        // On a page shorter than the latency this starts negative: height 2 and latency 4 give -2,
        // -1, 0, 1, of which the first two are skipped.
        int rc = ExclusionRow(p, exclusion, exclusion_user, int64_t(s->height) - latency + j);
        if (rc == 0) rc = JPM_Seg_Push_Line(p.seg, p.context, nullptr, p.exclusion);
        if (rc != 0) return rc;
    }
    return 0;
}

// Returns at the first failure without releasing anything; what was made so far stays in p for the
// caller.
int Run(Pipeline &p, JPM_Row_Callback rows, void *row_user, JPM_Row_Callback exclusion,
        void *exclusion_user) {
    int64_t row_size = 0, exclusion_size = 0;
    int rc = BufferSizes(p.settings, &row_size, &exclusion_size);
    if (rc != 0) return rc;
    p.row = static_cast<uint8_t *>(JPM_Memory_Alloc(p.context, row_size));
    if (!p.row) return JPM_ERR_NO_MEMORY;
    if (exclusion) {
        p.exclusion = static_cast<uint8_t *>(JPM_Memory_Alloc(p.context, exclusion_size));
        if (!p.exclusion) return JPM_ERR_NO_MEMORY;
        // The first pushes happen before any exclusion row has been fetched and hand over this
        // buffer as it is, so it has to start at zero.
        for (int64_t x = 0; x < exclusion_size; ++x) p.exclusion[x] = 0;
    }
    rc = JPM_Seg_Create(&p.seg, p.context);
    if (rc == 0) rc = ConfigureSegmenter(p.settings, p.seg);
    if (rc == 0) rc = JPM_Compress_Attach_Coders(p.settings, p.seg, p.coders, p.context);
    if (rc == 0) rc = RunRows(p, rows, row_user, exclusion, exclusion_user);
    // A failed page leaves before the finishing call below, so its coders are later released
    // unfinished.
    if (rc != 0) return rc;
    rc = JPM_Seg_Free(&p.seg, p.context);
    // The coders are finished even if freeing the segmenter failed; that earlier error still takes
    // precedence in the result.
    rc = JPM_First_Error(rc, FreeAllCoders(p.coders, p.context, 1));
    return rc;
}

}  // namespace

int JPM_Compress_Run_Lines(JPM_Compress_Settings *settings, JPM_Memory_Context *context,
                           JPM_Row_Callback rows, void *row_user, JPM_Row_Callback exclusion,
                           void *exclusion_user) {
    Pipeline p{settings, context};
    int rc = Run(p, rows, row_user, exclusion, exclusion_user);
    // Still set when Run stopped early. From here on each cleanup step runs regardless of the
    // previous ones, and the error that ended the run is not replaced by a later one.
    if (p.seg) rc = JPM_First_Error(rc, JPM_Seg_Free(&p.seg, context));
    // After a complete run the slots are already null and this does nothing; after a failed one it
    // releases the coders without finishing them.
    rc = JPM_First_Error(rc, JPM_Compress_Free_Coders(p.coders, context));
    rc = JPM_First_Error(rc, JPM_Memory_Free(context, &p.row));
    rc = JPM_First_Error(rc, JPM_Memory_Free(context, &p.exclusion));
    return rc;
}
