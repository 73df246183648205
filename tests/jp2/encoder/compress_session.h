// A compressor driven only through the public calls: a handle over the counting allocator,
// writing into memory, with a row callback that serves the rows of a test image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "jp2_compress.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/images.h"
#include "tests/support/memory_files.h"

namespace jp2test {

class Session {
  public:
    explicit Session(uint32_t components, uint64_t fail_allocation = 0, bool persistent = false) {
        if (fail_allocation != 0) alloc.FailAt(fail_allocation, persistent);
        start_rc = JP2_Compress_Start(&h, sbtest::CountingAllocator::Jp2Alloc, alloc.jp2_user(),
                                      sbtest::CountingAllocator::Jp2Free, alloc.jp2_user(),
                                      int32_t(components));
    }
    ~Session() { End(); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    int32_t Set(int32_t id, JP2_Value value, int32_t tile = -1, int32_t component = -1) {
        return JP2_Compress_SetProp(h, id, value, tile, component);
    }
    JP2_Value Get(int32_t id, int32_t tile = 0, int32_t component = 0) {
        JP2_Value v = 0;
        last_rc = JP2_Compress_GetProp(h, id, &v, tile, component);
        return v;
    }

    // Sizes and depth of every component from the image (components 1.. sub-sampled by
    // `factor`), the row callback on the image and the write callback into memory. The first
    // failing property's code.
    int32_t Describe(const sbtest::Image &image, uint32_t format, bool is_signed = false,
                     uint32_t factor = 1) {
        img = &image;
        signed_samples = is_signed;
        chroma_factor = factor;
        const uint32_t n = uint32_t(Get(JP2_PROP_COMPONENTS));
        for (uint32_t c = 0; c < n; ++c) {
            const uint32_t f = c == 0 ? 1 : factor;
            int32_t rc = Set(JP2_PROP_WIDTH, (image.width + f - 1) / f, -1, int32_t(c));
            if (rc == 0) rc = Set(JP2_PROP_HEIGHT, (image.height + f - 1) / f, -1, int32_t(c));
            if (rc != 0) return rc;
        }
        int32_t rc = Set(JP2_PROP_BITDEPTH, image.depth);
        if (rc == 0) rc = Set(JP2_PROP_SIGNED, is_signed ? 1 : 0);
        if (rc == 0) rc = Set(JP2_PROP_FILE_FORMAT, format);
        if (rc == 0) rc = Set(JP2_PROP_INPUT_CALLBACK, reinterpret_cast<JP2_Value>(&Rows));
        if (rc == 0) rc = Set(JP2_PROP_INPUT_USER, reinterpret_cast<JP2_Value>(this));
        if (rc == 0) rc = Set(JP2_PROP_WRITE_CALLBACK, reinterpret_cast<JP2_Value>(&Files));
        if (rc == 0) rc = Set(JP2_PROP_WRITE_USER, files.jp2_user());
        return rc;
    }

    // The samples of component c, row y, from column x: one byte up to 8 bits, else two in
    // host order.
    void FillRow(void *row, uint32_t c, uint32_t y, uint32_t x, uint32_t width) const {
        const uint32_t f = c == 0 ? 1 : chroma_factor;
        const uint32_t channel = img->channels == 1 ? 0 : c;
        for (uint32_t i = 0; i < width; ++i) {
            const uint16_t v = img->at((x + i) * f, y * f, channel);
            if (img->depth <= 8) {
                static_cast<uint8_t *>(row)[i] = uint8_t(v);
            } else {
                std::memcpy(static_cast<uint8_t *>(row) + 2 * i, &v, 2);
            }
        }
    }

    static int32_t Rows(void *row, uint32_t c, uint32_t y, uint32_t x, uint32_t width,
                        JP2_Value user) {
        auto *s = reinterpret_cast<Session *>(user);
        ++s->rows_served;
        if (s->row_result != 0 && s->rows_served >= s->row_fail_at) return s->row_result;
        s->FillRow(row, c, y, x, width);
        return 0;
    }
    static int32_t Files(const void *bytes, uint32_t offset, uint32_t count, JP2_Value user) {
        return sbtest::MemoryFiles::Jp2Write(bytes, offset, count, user);
    }

    // Ends the handle once; its result.
    int32_t End() {
        if (!h) return end_rc;
        end_rc = JP2_Compress_End(h);
        h = nullptr;
        return end_rc;
    }
    const std::vector<uint8_t> &Output() { return files.File(); }

    sbtest::CountingAllocator alloc;
    sbtest::MemoryFiles files;
    JP2_Compressor *h = nullptr;
    int32_t start_rc = 0, last_rc = 0, end_rc = 0;
    const sbtest::Image *img = nullptr;
    bool signed_samples = false;
    uint32_t chroma_factor = 1;
    uint64_t rows_served = 0;
    int32_t row_result = 0;  // returned from the row_fail_at-th row on
    uint64_t row_fail_at = 0;
};

}  // namespace jp2test
