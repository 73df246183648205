// The services of the renderer that the SDK core uses without depending on it: a record of
// function pointers that the renderer installs at start-up. Until then (and after a reset) the
// built-in record is in force, whose ICC transforms cannot be created, so that colours pass
// unconverted, and which has no render plans and no preview decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jpm_compress.h"  // JPM_Row_Callback

struct JPM_Box;
struct JPM_IO_Object;
struct JPM_Memory_Context;
struct JPM_Raster;
struct JPM_Scaler;

// Working storage of one ICC transform, kept by the caller; its contents belong to the transform
// functions that fill it.
struct JPM_ICC_Transform {
    void *state;           // the transform's tables, null before creation
    uint32_t pixel_count;  // the row length the transform was created for
    // Where the tables come from: both null for the C heap (every caller of the library), or a
    // pair the caller set before creation (tests that fail the allocation).
    void *(*table_alloc)(size_t size);
    void (*table_free)(void *block);
};

// The limits a render works under. Each document holds one record, the defaults unless a test
// or a fuzzer lowers them for that document, and hands it to every decoding call below.
struct JPM_Render_Limits {
    // The most pixel bytes one decoded raster or work buffer may take; larger ones fail their
    // object with JPM_ERR_NO_MEMORY before anything is allocated.
    uint64_t byte_ceiling;
    // 1: reduced renders (scales below 1/2, thumbnails) decode JPEG 2000 objects with
    // resolution levels dropped; 0: every object is decoded at full resolution.
    int reduced_decoding;
};

constexpr uint64_t JPM_RENDER_DEFAULT_BYTE_CEILING = uint64_t(512) << 20;
constexpr JPM_Render_Limits JPM_RENDER_DEFAULT_LIMITS = {JPM_RENDER_DEFAULT_BYTE_CEILING, 1};

// What the transform functions return when a profile cannot be used or a transform fails.
constexpr int JPM_ICC_NO_TRANSFORM = -1;

// Create: reads the profile (profile_length bytes, which it may byte-swap in place: callers pass
// a private copy) and prepares rows of up to pixel_count pixels; 0 when ready,
// JPM_ICC_NO_TRANSFORM when the profile cannot be used, in which case nothing needs destroying.
typedef int (*JPM_ICC_Create_Fn)(JPM_ICC_Transform *transform, uint8_t *profile,
                                 uint32_t profile_length, uint32_t pixel_count);
// Grey: maps count 8-bit samples; input and output may be the same buffer. 0 or
// JPM_ICC_NO_TRANSFORM.
typedef int (*JPM_ICC_Apply_Gray_Fn)(JPM_ICC_Transform *transform, const uint8_t *input,
                                     uint8_t *output, uint32_t count);
// RGB: count pixels whose samples each advance 3 bytes per pixel; the six pointers are bytes 0,
// 1 and 2 of the first input and output pixel. 0, or JPM_ICC_NO_TRANSFORM (also above the
// creation's count).
typedef int (*JPM_ICC_Apply_RGB_Fn)(JPM_ICC_Transform *transform, const uint8_t *in_r,
                                    const uint8_t *in_g, const uint8_t *in_b, uint8_t *out_r,
                                    uint8_t *out_g, uint8_t *out_b, uint32_t count);
// Frees the tables of a created transform; 0.
typedef int (*JPM_ICC_Destroy_Fn)(JPM_ICC_Transform *transform);

// The render state of one layout object of the current page; its contents belong to the
// renderer, the page navigator only holds it and calls the functions below on it.
struct JPM_Render_Plan;

// Render modes of a plan: shown normally, its mask alone, or not at all.
constexpr int JPM_RENDER_MODE_NORMAL = 1;
constexpr int JPM_RENDER_MODE_MASK_ONLY = 2;
constexpr int JPM_RENDER_MODE_HIDDEN = 3;

// Missing and error bits of a plan: the low half for the mask object, the high half for the
// image object.
constexpr uint32_t JPM_RENDER_MASK_MISSING = 0x1;
constexpr uint32_t JPM_RENDER_MASK_SHORT_READ = 0x2;
constexpr uint32_t JPM_RENDER_MASK_UNSUPPORTED = 0x4;
constexpr uint32_t JPM_RENDER_MASK_DECODE_ERROR = 0x8;
constexpr uint32_t JPM_RENDER_IMAGE_MISSING = 0x10000;
constexpr uint32_t JPM_RENDER_IMAGE_SHORT_READ = 0x20000;
constexpr uint32_t JPM_RENDER_IMAGE_UNSUPPORTED = 0x40000;
constexpr uint32_t JPM_RENDER_IMAGE_DECODE_ERROR = 0x80000;

// How a plan contributes to bitonal output rows (JPM_Render_Get_Row_Kind_Fn).
constexpr int JPM_ROW_KIND_COMPOSITE = 0;  // it composites (an image, or a mask that is scaled)
constexpr int JPM_ROW_KIND_MASK_COPY = 1;  // its mask rows are the output bits
constexpr int JPM_ROW_KIND_NOTHING = 2;    // it draws nothing

// A rectangle of the scaled, rotated page: columns x0 .. x1 - 1, rows y0 .. y1 - 1.
struct JPM_Page_Rectangle {
    uint32_t x0, x1, y0, y1;
};

// Makes the plan of the layout object lobj (render mode normal); on failure *plan is null.
typedef int (*JPM_Render_Create_Plan_Fn)(JPM_Render_Plan **plan, JPM_Memory_Context *context,
                                         const JPM_IO_Object *read, JPM_Box *lobj);
// Frees the plan and everything it holds and clears *plan.
typedef int (*JPM_Render_Free_Plan_Fn)(JPM_Render_Plan **plan, JPM_Memory_Context *context);
// Stores a render mode 1 to 3; another value gives JPM_ERR_BAD_VALUE.
typedef int (*JPM_Render_Set_Mode_Fn)(JPM_Render_Plan *plan, int mode);
// Plain members: render mode, missing and error bits, status, whether the plan has a mask and
// an image object (0 or 1), the LObjID of its layout object (0 for the page thumbnail).
typedef int (*JPM_Render_Get_Int_Fn)(const JPM_Render_Plan *plan, int *value);
typedef int (*JPM_Render_Get_Flags_Fn)(const JPM_Render_Plan *plan, uint32_t *bits);
typedef int (*JPM_Render_Get_Object_Id_Fn)(const JPM_Render_Plan *plan, uint16_t *id);
// Maps rect of the page (width x height, pixel type, scaled by numerator / denominator and
// turned by quarter_turns) into the plan's layout object and decodes what it needs.
typedef int (*JPM_Render_Setup_Region_Fn)(JPM_Render_Plan *plan, JPM_Memory_Context *context,
                                          const JPM_IO_Object *read,
                                          const JPM_Render_Limits *limits, uint32_t page_width,
                                          uint32_t page_height, int pixel_type, uint32_t numerator,
                                          uint32_t denominator, int quarter_turns,
                                          JPM_Page_Rectangle rect);
// Decodes the whole layout object scaled to width x height, turned by quarter_turns.
typedef int (*JPM_Render_Setup_Thumbnail_Fn)(JPM_Render_Plan *plan, JPM_Memory_Context *context,
                                             const JPM_IO_Object *read,
                                             const JPM_Render_Limits *limits, uint32_t width,
                                             uint32_t height, int pixel_type, int quarter_turns);
// One of the JPM_ROW_KIND_* values.
typedef int (*JPM_Render_Get_Row_Kind_Fn)(const JPM_Render_Plan *plan, int *kind);
// Composites the plan's part of output row y onto row (pixels of pixel_type, or one grey byte
// per pixel when grey_output is 1); clears *white_base when it draws.
typedef int (*JPM_Render_Composite_Row_Fn)(JPM_Render_Plan *plan, uint8_t *row, uint32_t y,
                                           int pixel_type, int grey_output, int *white_base);
// Writes the plan's mask row y as packed output bits (1 = black), most significant bit first.
typedef int (*JPM_Render_Copy_Mask_Row_Fn)(JPM_Render_Plan *plan, uint8_t *row, uint32_t y);
// Decodes the preview codestream under its jp2h into a new raster; on failure *raster is null.
typedef int (*JPM_Decode_Preview_Fn)(JPM_Raster **raster, JPM_Memory_Context *context,
                                     const JPM_IO_Object *read, const JPM_Render_Limits *limits,
                                     JPM_Box *jp2h, JPM_Box *codestream);
// Delivers the raster scaled by numerator / denominator as rows through callback.
typedef int (*JPM_Decode_Preview_Rows_Fn)(JPM_Raster *raster, JPM_Scaler *scaler,
                                          uint32_t numerator, uint32_t denominator,
                                          JPM_Memory_Context *context, JPM_Row_Callback callback,
                                          void *user);

struct JPM_Render_Services {
    JPM_ICC_Create_Fn icc_create_gray;
    JPM_ICC_Apply_Gray_Fn icc_apply_gray;
    JPM_ICC_Destroy_Fn icc_destroy_gray;
    JPM_ICC_Create_Fn icc_create_rgb;
    JPM_ICC_Apply_RGB_Fn icc_apply_rgb;
    JPM_ICC_Destroy_Fn icc_destroy_rgb;
    // Render plans and previews: null until a renderer installs them. Without create_plan a
    // page selection makes no plans; without the others the calls that need them give
    // JPM_ERR_INTERNAL.
    JPM_Render_Create_Plan_Fn create_plan;
    JPM_Render_Free_Plan_Fn free_plan;
    JPM_Render_Set_Mode_Fn set_mode;
    JPM_Render_Get_Int_Fn get_mode;
    JPM_Render_Get_Flags_Fn get_flags;
    JPM_Render_Get_Int_Fn get_status;
    JPM_Render_Get_Int_Fn has_mask;
    JPM_Render_Get_Int_Fn has_image;
    JPM_Render_Get_Object_Id_Fn get_object_id;
    JPM_Render_Setup_Region_Fn setup_region;
    JPM_Render_Setup_Thumbnail_Fn setup_thumbnail;
    JPM_Render_Get_Row_Kind_Fn get_row_kind;
    JPM_Render_Composite_Row_Fn composite_row;
    JPM_Render_Copy_Mask_Row_Fn copy_mask_row;
    JPM_Decode_Preview_Fn decode_preview;
    JPM_Decode_Preview_Rows_Fn decode_preview_rows;
};

// The record in force; never null. None of its ICC functions is null; its plan and preview
// functions are those installed, null when none were.
const JPM_Render_Services *JPM_Render_Get_Services();
// Puts the functions of a record in force (they are copied); a null ICC function stands for
// the built-in one, a null plan or preview function for none, and a null record restores the
// built-in record.
void JPM_Render_Set_Services(const JPM_Render_Services *services);
// The built-in record: the installed renderer's, else one whose creation and application return
// JPM_ICC_NO_TRANSFORM, destruction 0, with no plan or preview function.
const JPM_Render_Services *JPM_Render_Builtin_Services();

// Makes the record (null functions filled as by JPM_Render_Set_Services) the built-in one:
// it is put in force, and a later reset restores it. A null record brings back the record
// without a renderer. Called once at start-up by the layer that joins SDK and renderer.
void JPM_Render_Install_Builtin(const JPM_Render_Services *services);

// 1 when every plan function of the record in force is installed, else 0.
int JPM_Render_Has_Plans();
