// Layout, tile grid, reference grid and image-start validation of the coding parameters.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// Largest tile count: the codestream's tile index (Isot) is 16 bits.
constexpr uint64_t kJP2_MaxTiles = 65535;

// Guard bits: at most what the 3-bit field of QCD/QCC holds. A tile-component whose guard bits
// the caller has not set holds kJP2_GuardBitsUnset; the quantiser then chooses them, at least
// kJP2_DefaultGuardBits and, for the reversible filter, enough for every coefficient.
constexpr uint8_t kJP2_MaxGuardBits = 7;
constexpr uint8_t kJP2_GuardBitsUnset = 0xFF;
// The guard bits of a tile-component as set, kJP2_DefaultGuardBits where unset.
uint8_t JP2_Params_GuardBits(const JP2_Params *p, uint32_t t, uint32_t c);

// Size of the parameter record with the single-tile tables and per-component arrays.
int32_t JP2_Params_Size(uint64_t *size, uint32_t n);
// Lays the record out at a 16-aligned, zeroed address with every default; stores it in the
// handle.
int32_t JP2_Params_Init(JP2_Compressor *handle, uint8_t *address, uint64_t *used, uint32_t n);
// Re-cuts the tile grid after a geometry change and moves the per-tile tables as the tile count
// needs. Returns 0 or JP2_ERR_NO_MEMORY (the old grid and tables stay).
int32_t JP2_Params_Retile(JP2_Compressor *handle);
// The number of tiles the grid's current geometry cuts, in 64 bits (not limited).
uint64_t JP2_Params_TileCount(const JP2_Image *image);
// Derives Xsiz, Ysiz and every XRsiz, YRsiz from the component sizes. Returns 0 or
// JP2_ERR_IMAGE_SIZE (the grid size of the failing direction becomes 0).
int32_t JP2_Params_DeriveSampling(JP2_Compressor *handle);
// Image-start checks, the component-transform decision and the size of the row buffers.
int32_t JP2_Params_Validate(JP2_Compressor *handle, uint64_t *line_size);
// Lays the row buffers out at the 16-aligned start of the image workspace.
int32_t JP2_Params_LayoutLines(JP2_Compressor *handle, uint8_t *address, uint64_t *used);
// Releases the separate per-tile block, if any; the tables then point nowhere. For the end of
// the compressor.
int32_t JP2_Params_ReleaseTileTables(JP2_Compressor *handle);
