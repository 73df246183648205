// Limits of the renderer; its result codes are in the public code list.
#pragma once

#include <cstdint>

#include "jpm_codes.h"

// The most pixel bytes one decoded raster or work buffer may take; larger ones fail their
// object with JPM_ERR_NO_MEMORY before anything is allocated.
constexpr uint64_t JPM_RENDER_DEFAULT_BYTE_CEILING = uint64_t(512) << 20;
uint64_t JPM_Render_Get_Byte_Ceiling();
// Tests and the fuzzer lower it; 0 restores the default.
void JPM_Render_Set_Byte_Ceiling(uint64_t bytes);

// Reduced renders (scales below 1/2, thumbnails) decode JPEG 2000 objects with resolution
// levels dropped; tests switch it off (0) to compare with full-resolution decoding. On (1) by
// default.
void JPM_Render_Set_Reduced_Decoding(int on);
int JPM_Render_Get_Reduced_Decoding();
