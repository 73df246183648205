// Checks the settings of a page before it is compressed and derives what the later steps read:
// which layers are coded, their colour types and factors, the file-type flags, the layout-object
// count and the coder masks of the file header.
#pragma once

#include <cstdint>

#include "mrc/compress_settings.h"

// Largest layer factor a JPM page can carry: its scaling box holds 16 bits.
constexpr uint32_t JPM_MAX_JPM_LAYER_FACTOR = 65535;

// Works on the settings in place, for JPM_COMPRESS_MODE_JPM or _PDF; what it writes stays, also
// when it refuses the page. -8 no width, -9 no height, -13 no colour space, -500 another mode,
// -30 no mask, background or foreground left, -31 a coder the output cannot hold (JPEG in JPM,
// a JPEG 2000 mask in PDF), -39 a Lab JPEG layer in PDF, -399 a page colour PDF cannot carry
// (sYCC, Lab without a profile), -4 a layer factor above JPM_MAX_JPM_LAYER_FACTOR in JPM.
int JPM_Compress_Validate_Page(JPM_Compress_Settings *settings, uint32_t mode);
