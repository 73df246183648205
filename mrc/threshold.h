// The adaptive threshold pre-pass: decides for every pixel whether it is dark (a text
// candidate, 0) or light (252) against a threshold surface that follows the page's local
// brightness, and measures the local contrast. The costly work runs on a grid of g x g blocks
// (about 75 dpi): block means, their 3 x 3 darkest and lightest, levels where the contrast is
// enough, hole filling, and the two surfaces scaled back up to the page by the raster scaler.
#pragma once

#include <cstdint>

#include "mrc/segmenter.h"

struct JPM_Scaler;

constexpr uint8_t JPM_VALUE_DARK = 0;
constexpr uint8_t JPM_VALUE_LIGHT = 252;
constexpr uint8_t JPM_VALUE_FILLER = 128;  // the row after each group: matches neither class

struct JPM_Threshold {
    uint32_t latency;  // 8g - 1
    uint32_t g;
    uint32_t radius;          // of the min/max window, 1
    uint32_t contrast_limit;  // Lc = s x 40 / 50 + 10
    uint32_t w, h, components;
    uint64_t row_bytes;       // w x components
    uint32_t lw, lh;          // grid ceil(w / g) x ceil(h / g)
    uint64_t grid_row_bytes;  // lw x components
    uint32_t fixed;           // 0..255 fixed threshold, JPM_THRESHOLD_ADAPTIVE
    uint8_t inverse;          // the mode that finds light text too
    uint8_t *work;
    const uint8_t **rows;                   // max(3, g) row pointers
    uint8_t *means;                         // 3 grid rows of lw x components, lag 1
    uint8_t *levels;                        // 9 rows of lw, lag 1
    uint8_t *averaged;                      // 3 rows, lag 1
    uint8_t *filled;                        // 8 rows, lag 3
    uint32_t *column_counts, *column_sums;  // lw each
    uint8_t *final_levels;                  // 2 rows, lag 1
    uint8_t *min_row, *max_row;             // lw x components each
    uint8_t *contrast;                      // 8 grid rows of lw
    JPM_Scaler *level_scaler, *contrast_scaler;
};

// Reads the page and the parameters through the segmenter's getters; JPM_ERR_NO_MEMORY (or a
// scaler's code) with nothing left allocated.
int JPM_Threshold_Create(JPM_Threshold **out, JPM_Memory_Context *memory, const JPM_Segmenter *seg);
int JPM_Threshold_Init_Scalers(JPM_Threshold *t, JPM_Memory_Context *memory);
// Push n: when row n completes a block row, runs the grid stages and classifies the next group
// of g page rows into the value and contrast rings. 0 or a scaler's code.
int JPM_Threshold_Put_Line(JPM_Threshold *t, const JPM_Segmenter *seg, uint64_t n,
                           const uint8_t *input_ring, uint32_t input_rows, uint8_t *value_ring,
                           uint32_t value_rows, uint8_t *contrast_ring, uint32_t contrast_rows);
int JPM_Threshold_Free(JPM_Threshold **t, JPM_Memory_Context *memory);

// Row sources of the two scalers: grid row max(r, 0) of its ring, columns x0..x1 - 1, columns
// before 0 repeating the first.
int JPM_Threshold_Fetch_Level_Row(uint8_t *dst, int32_t r, int32_t x0, int32_t x1, void *t,
                                  uint32_t stride);
int JPM_Threshold_Fetch_Contrast_Row(uint8_t *dst, int32_t r, int32_t x0, int32_t x1, void *t,
                                     uint32_t stride);

// Grid stages, each on one grid row.
void JPM_Threshold_Average_Grey(JPM_Threshold *t, uint32_t f0, const uint8_t *input_ring,
                                uint32_t input_rows);
void JPM_Threshold_Average_Color(JPM_Threshold *t, uint32_t f0, const uint8_t *input_ring,
                                 uint32_t input_rows);
void JPM_Threshold_Spread_Min_Max(JPM_Threshold *t, uint32_t a1);
void JPM_Threshold_Compute_Levels(JPM_Threshold *t, uint32_t a1);
void JPM_Threshold_Average_Levels(JPM_Threshold *t, uint32_t a2);
void JPM_Threshold_Fill_Small_Holes(JPM_Threshold *t, uint32_t a3);
void JPM_Threshold_Fill_Holes(JPM_Threshold *t, uint32_t a4);
int JPM_Threshold_Classify_Row(JPM_Threshold *t, uint32_t a5, const uint8_t *input_ring,
                               uint32_t input_rows, uint8_t *value_ring, uint32_t value_rows,
                               uint8_t *contrast_ring, uint32_t contrast_rows);
