// A compressor handle over the counting allocator, with helpers that set sizes the way the
// property setters do and build the image workspace's row buffers and coding tree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "jp2/encoder/coded_byte_pool.h"
#include "jp2/encoder/coding_tree_build.h"
#include "jp2/encoder/compressor.h"
#include "jp2/encoder/handle_layout.h"
#include "jp2/encoder/param_setup.h"
#include "support/counting_allocator.h"

namespace jp2test {

inline int32_t RowStub(void *, uint32_t, uint32_t, uint32_t, uint32_t, JP2_Value) {
    return 0;
}
inline int32_t WriteStub(const void *, uint32_t, uint32_t, JP2_Value) {
    return 0;
}

// Releases what a handle may own in these tests, then the handle block itself.
inline void ReleaseHandle(JP2_Compressor *h) {
    if (!h) return;
    JP2_Pool_Release(h);
    JP2_Params_ReleaseTileTables(h);
    if (h->workspace) JP2_Compress_Free(h, h->workspace);
    h->workspace = nullptr;
    h->magic = 0;
    h->free_callback(h->block, h->free_user);
}

class Compressor {
  public:
    explicit Compressor(uint32_t n) {
        EXPECT_EQ(
            JP2_Compress_CreateHandle(sbtest::CountingAllocator::Jp2Alloc, alloc.jp2_user(),
                                      sbtest::CountingAllocator::Jp2Free, alloc.jp2_user(), n, &h),
            0);
    }
    ~Compressor() { ReleaseHandle(h); }
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;

    JP2_Params *params() { return h->params; }
    JP2_Image *image() { return h->image; }

    // Component sizes as properties 1 and 2 set them: derive the grid, re-cut the tiles.
    int32_t SetSize(uint32_t c, uint32_t width, uint32_t height) {
        h->params->component_width[c] = width;
        h->params->component_height[c] = height;
        int32_t rc = JP2_Params_DeriveSampling(h);
        return rc != 0 ? rc : JP2_Params_Retile(h);
    }
    int32_t SetTileSize(uint32_t w, uint32_t hgt) {
        h->image->XTsiz = w;
        h->image->YTsiz = hgt;
        return JP2_Params_Retile(h);
    }
    void SetDepths(int8_t depth) {
        for (uint32_t c = 0; c < h->image->Csiz; ++c) h->image->depth[c] = depth;
    }
    void SetCallbacks() {
        h->row_callback_record->callback = RowStub;
        h->stream->write_callback = WriteStub;
    }

    // Validation, row buffers and coding tree in one workspace block, as the image start lays
    // them out. Returns the first error.
    int32_t StartImage() {
        uint64_t lines = 0, tree = 0;
        int32_t rc = JP2_Params_Validate(h, &lines);
        if (rc != 0) return rc;
        rc = JP2_Image_SizeTree(h, &tree);
        if (rc != 0) return rc;
        void *block = JP2_Compress_Alloc(h, lines + tree);
        if (!block) return JP2_ERR_NO_MEMORY;
        std::memset(block, 0, lines + tree + kJP2_AllocSlack);
        h->workspace = block;
        uint8_t *p = JP2_Memory_Align16(block);
        uint64_t used = 0;
        JP2_Params_LayoutLines(h, p, &used);
        EXPECT_EQ(used, lines);
        rc = JP2_Image_BuildTree(h, p + used, &used);
        EXPECT_EQ(used, tree);
        return rc;
    }

    sbtest::CountingAllocator alloc;
    JP2_Compressor *h = nullptr;
};

}  // namespace jp2test
