// The line pipeline of a page: rows from the caller through the segmenter into one layer coder
// per coded layer.
#pragma once

#include <cstdint>

#include "jpm_compress.h"
#include "mrc/compress_settings.h"
#include "mrc/layer_coder.h"
#include "mrc/segmenter.h"

// Bounds of the resolution handed to the segmenter, and what an unreadable one becomes.
constexpr double JPM_PIPELINE_MIN_DPI = 1.0;
constexpr double JPM_PIPELINE_MAX_DPI = 1200.0;
constexpr double JPM_PIPELINE_FALLBACK_DPI = 300.0;

// Makes the coder record in *slot and the type's coder on the layer's channel: fax for
// JPM_CODER_MH, _MR and _MMR, JPEG, JPEG 2000; JPM_ERR_UNSUPPORTED_CODER for any other type,
// JPM_ERR_NO_MEMORY (slot cleared), or the type's create code (the record stays in the slot).
int JPM_Coder_Create(JPM_Coder **slot, JPM_Segmenter *seg, JPM_Layer_Descriptor *layer,
                     JPM_Memory_Context *context);
// Finishes the coder when finish is non-zero (a failed page only releases it), frees its state
// and the record and clears the slot. A finishing failure comes before a free failure.
int JPM_Coder_Free(JPM_Coder **slot, JPM_Memory_Context *context, int finish);

// The segmenter's colour class for the page colour; JPM_ERR_NO_COLOR for one it cannot take.
int JPM_Compress_Set_Seg_Color(const JPM_Compress_Settings *settings, JPM_Segmenter *seg);
// The larger of the capture resolution's two dpi, clamped to the pipeline's bounds.
int JPM_Compress_Set_Seg_Resolution(const JPM_Compress_Settings *settings, JPM_Segmenter *seg);
// For each layer with a coded-data box (preview, thumbnail, mask, background, foreground): its
// factor on the segmenter and its coder in coders[layer].
int JPM_Compress_Attach_Coders(JPM_Compress_Settings *settings, JPM_Segmenter *seg,
                               JPM_Coder **coders, JPM_Memory_Context *context);
// Releases every coder without finishing it (a failed page); the first failure is returned.
int JPM_Compress_Free_Coders(JPM_Coder **coders, JPM_Memory_Context *context);

// Pulls rows 0..height - 1 through the row callback (and the exclusion callback, when given),
// runs them through the segmenter and completes every layer's codestream in its box. The row
// buffer's size is checked in 64 bits: JPM_ERR_NO_MEMORY before any allocation when it does not
// fit. A callback's non-zero result and the coders' codes are returned unchanged.
int JPM_Compress_Run_Lines(JPM_Compress_Settings *settings, JPM_Memory_Context *context,
                           JPM_Row_Callback rows, void *row_user, JPM_Row_Callback exclusion,
                           void *exclusion_user);
