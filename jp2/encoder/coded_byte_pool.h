// The store of coded code-block bytes: large blocks from the caller's allocator, filled one
// after the other, so that storing a code-block is a copy and stored bytes never move. The
// pool's state lives in JP2_Image (pool_block_count, pool_blocks, pool_fill, pool_block_size);
// the list of block addresses is kept in the newest block, after its data area.
#pragma once

#include <cstdint>

#include "jp2/encoder/compressor.h"

// Empties the pool's record (no blocks, fill 0) with the given first block size; frees nothing.
void JP2_Pool_Reset(JP2_Image *image, uint32_t block_size);
// Copies count bytes into the pool; the address where they now lie, or null when a new block
// cannot be allocated (the pool is then unchanged).
uint8_t *JP2_Pool_Store(JP2_Compressor *handle, const uint8_t *bytes, uint32_t count);
// Frees every pool block, the newest (holding the list) last.
void JP2_Pool_Release(JP2_Compressor *handle);
