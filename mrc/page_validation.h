// Checks the settings of a page before it is compressed and derives what the later steps read:
// which layers are coded, their colour types and factors, the file-type flags, the layout-object
// count and the coder masks of the file header.
#pragma once

#include <cstdint>

#include "mrc/compress_settings.h"

// Largest layer factor a JPM page can carry: its scaling box holds 16 bits.
constexpr uint32_t JPM_MAX_JPM_LAYER_FACTOR = 65535;

// Works on the settings in place, for JPM_COMPRESS_MODE_JPM or _PDF; what it writes stays, also
// when it refuses the page. In this order: JPM_ERR_NO_WIDTH, JPM_ERR_NO_HEIGHT,
// JPM_ERR_NO_COLOR, JPM_ERR_INTERNAL for another mode, JPM_ERR_NO_LAYER when no mask,
// background or foreground is left; then JPM_ERR_UNSUPPORTED_CODER for a coder the output
// cannot hold (JPEG in JPM, a JPEG 2000 mask in PDF), JPM_ERR_BAD_VALUE for a JPM layer factor
// above JPM_MAX_JPM_LAYER_FACTOR, JPM_ERR_JPEG_LAB for a Lab JPEG layer in PDF and
// JPM_ERR_PDF_COLOR for a page colour PDF cannot carry (sYCC, Lab without a profile).
int JPM_Compress_Validate_Page(JPM_Compress_Settings *settings, uint32_t mode);
