// Result codes and limits of the renderer that the public code list does not carry.
#pragma once

#include <cstdint>

constexpr int JPM_ERR_COMPONENT_SIZE_MISMATCH = -37;  // a channel's size differs from the first
constexpr int JPM_ERR_DECODER_FAILED = -52;           // the fax or JPEG 2000 decoder failed
constexpr int JPM_ERR_NO_LAYOUT_OBJECT = -108;        // a plan without a layout object box

// The most pixel bytes one decoded raster or work buffer may take; larger ones fail their
// object with JPM_ERR_NO_MEMORY before anything is allocated.
constexpr uint64_t JPM_RENDER_DEFAULT_BYTE_CEILING = uint64_t(512) << 20;
uint64_t JPM_Render_Get_Byte_Ceiling();
// Tests and the fuzzer lower it; 0 restores the default.
void JPM_Render_Set_Byte_Ceiling(uint64_t bytes);
