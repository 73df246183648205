// The row callback through which the page compressor takes a page's rows from the image source.
#pragma once

#include <cstdint>

// Fills buffer with width pixels of row `row` from first_column on, all components of the page
// interleaved, (bits + 7) / 8 bytes per sample; user is the ImageSource. Polls the source's
// abort callback first (kEngineErrAborted). A missing source, a failed read, a component range
// other than the page's samples or columns past the page give kEngineErrInput.
int SupplyRows(uint8_t *buffer, uint32_t first_component, uint32_t last_component, uint32_t row,
               uint32_t first_column, uint32_t width, void *user);
