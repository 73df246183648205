// The output channel map of an opened decoder.
#pragma once

#include <cstdint>

struct JP2_Decompressor;

// Fills the output-channel table and the channel map and puts the palette's columns into
// channel order. 0, JP2_ERR_NO_MEMORY, JP2_ERR_LIMIT, JP2_ERR_CMAP_WITHOUT_PCLR,
// JP2_ERR_PCLR_WITHOUT_CMAP, JP2_ERR_CHANNEL_MAP or JP2_ERR_CHANNEL_DEFS.
int32_t JP2_Box_MapChannels(JP2_Decompressor *decoder);
// Releases the channel map (none is ignored).
void JP2_Decompress_FreeChannelMap(JP2_Decompressor *decoder);
