// The streaming segmenter: a page pushed one row at a time leaves as a text mask, a foreground
// and a background layer and two reduced copies (thumbnail, preview), each through its sink a
// fixed number of rows (the latency) after the input row that completes it. Every stage keeps
// rings of the rows it still needs, sized once at the first push; memory grows with the width
// and the resolution, never with the height. This driver runs the stages over the record of
// mrc/segmenter.h.
#pragma once

#include <cstdint>

#include "mrc/segmenter.h"
#include "sdk/core/memory_context.h"

// Frees the work block, the stages and the record and clears the variable. Every piece is
// freed even when one free fails; the first failure is returned.
int JPM_Seg_Free(JPM_Segmenter **seg, JPM_Memory_Context *memory);

// Pushes one row (width pixels of interleaved samples, one byte each for 1..8 bits, two for
// 9..16) with its exclusion row (width bytes, non-zero keeps a pixel out of the text) or null.
// A null row before height rows is ignored; after height rows every push drains one row, and
// pushes beyond height + latency do nothing. A failing push leaves the counter unchanged.
int JPM_Seg_Push_Line(JPM_Segmenter *seg, JPM_Memory_Context *memory, const uint8_t *row,
                      const uint8_t *exclusion);

// Start-up of the first push: checks, clamps the factors and the resolution, computes the
// latency and the ring sizes and creates the pre-pass.
int JPM_Seg_Start(JPM_Segmenter *seg, JPM_Memory_Context *memory);
// Brings width x components samples to 8 bits into dst.
void JPM_Seg_Normalize_Line(const JPM_Segmenter *seg, const uint8_t *src, uint8_t *dst);
