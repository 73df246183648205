/*
 * Appends coded bytes to the newest of a chain of large blocks and opens another block when the
 * space left is too small. JP2_Pool_Reset has to run before the first store, because it sets the
 * empty record and the size that JP2_Pool_Store works from. Each new block takes over the full
 * address list, which JP2_Pool_Release walks at the end.
 */
#include "jp2/encoder/coded_byte_pool.h"

#include <cstring>

void JP2_Pool_Reset(JP2_Image *image, uint32_t block_size) {
    image->pool_block_count = 0;
    image->pool_blocks = nullptr;
    image->pool_fill = 0;
    image->pool_block_size = block_size;
}

uint8_t *JP2_Pool_Store(JP2_Compressor *handle, const uint8_t *bytes, uint32_t count) {
    if (!handle) return nullptr;
    JP2_Image *image = handle->image;
    uint32_t blocks = image->pool_block_count;
    // The sum is formed in 64 bits so that it cannot wrap. What is left of a block that is too
    // full stays unused.
    if (blocks > 0 && uint64_t(image->pool_fill) + count <= image->pool_block_size) {
        uint8_t *at = image->pool_blocks[blocks - 1] + image->pool_fill;
        if (count > 0) std::memcpy(at, bytes, count);
        image->pool_fill += count;
        return at;
    }
    // A new block of at least ten times the request; the list of all block addresses moves
    // into it, behind the data area.
    uint64_t size = image->pool_block_size;
    // With a block size of 4096, a request of 1000 bytes opens a block of 10000, and later blocks
    // keep that larger size.
    if (size < 10 * uint64_t(count)) size = 10 * uint64_t(count);
    size = JP2_Round16(size);
    uint64_t total = size + kJP2_AllocSlack + sizeof(uint8_t *) * (uint64_t(blocks) + 1);
    if (total > UINT32_MAX) return nullptr;
    auto *block =
        static_cast<uint8_t *>(handle->alloc_callback(uint32_t(total), handle->alloc_user));
    if (!block) return nullptr;
    auto **list = reinterpret_cast<uint8_t **>(JP2_Memory_Align16(block + size));
    // The old list lies in the previous block, which is still allocated, so it can be read here.
    if (blocks > 0) std::memcpy(list, image->pool_blocks, sizeof(uint8_t *) * blocks);
    list[blocks] = block;
    if (count > 0) std::memcpy(block, bytes, count);
    image->pool_blocks = list;
    image->pool_block_count = blocks + 1;
    image->pool_fill = count;
    image->pool_block_size = uint32_t(size);
    return block;
}

void JP2_Pool_Release(JP2_Compressor *handle) {
    if (!handle) return;
    JP2_Image *image = handle->image;
    uint8_t **list = image->pool_blocks;
    uint32_t blocks = image->pool_block_count;
    // The newest block holds the list, so it goes last.
    for (uint32_t i = 0; i < blocks; ++i) handle->free_callback(list[i], handle->free_user);
    image->pool_block_count = 0;
    image->pool_blocks = nullptr;
    image->pool_fill = 0;
}
