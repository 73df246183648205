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
