// What the layer coder tests share: a segmenter that gives the page size, a 'jp2c' box that
// receives the coded bytes, a layer descriptor over both, and row pushing through a sink.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mrc/compress_settings.h"
#include "mrc/layer_coder.h"
#include "mrc/segmenter_driver.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/box_tree.h"
#include "support/context_fixture.h"

namespace coder_test {

constexpr uint32_t kJp2c = 0x6A703263u;  // 'jp2c'

struct LayerCoderFixture : sbtest::ContextFixture {
    JPM_Segmenter *seg = nullptr;
    JPM_Box *box = nullptr;
    JPM_Layer_Descriptor layer{};
    JPM_Coder coder{};
    void SetUp() override {
        ContextFixture::SetUp();
        ASSERT_EQ(JPM_Seg_Create(&seg, context), JPM_OK);
        ASSERT_EQ(JPM_Box_Create(&box, context, kJp2c), JPM_OK);
        layer.factor = 1;
        layer.box = box;
        layer.context = context;
    }
    void TearDown() override {
        EXPECT_EQ(JPM_Box_Release(&box, context), JPM_OK);
        EXPECT_EQ(JPM_Seg_Free(&seg, context), JPM_OK);
        ContextFixture::TearDown();
    }
    void Geometry(uint32_t width, uint32_t height) {
        ASSERT_EQ(JPM_Seg_Set_Param(seg, JPM_SEG_PARAM_WIDTH, width), JPM_OK);
        ASSERT_EQ(JPM_Seg_Set_Param(seg, JPM_SEG_PARAM_HEIGHT, height), JPM_OK);
    }
    // A fresh, empty box for the next layer.
    void NewBox() {
        JPM_Box_Release(&box, context);
        ASSERT_EQ(JPM_Box_Create(&box, context, kJp2c), JPM_OK);
        layer.box = box;
    }
    // The bytes the coder wrote into the box.
    std::vector<uint8_t> Coded() {
        uint32_t length = 0;
        EXPECT_EQ(JPM_Box_Get_Data_Length(box, context, nullptr, &length), JPM_OK);
        std::vector<uint8_t> bytes(length);
        uint32_t got = 0;
        if (length) {
            EXPECT_EQ(JPM_Box_Read_Data(box, context, nullptr, 0, length, &got, bytes.data()),
                      JPM_OK);
        }
        EXPECT_EQ(got, length);
        return bytes;
    }
    // Pushes every row of interleaved pixels through the sink; the first non-zero result.
    int PushAll(JPM_Seg_Sink sink, const std::vector<uint8_t> &pixels, uint32_t width,
                uint32_t height, uint32_t components) {
        std::vector<uint8_t> line(size_t(width) * components);
        for (uint32_t y = 0; y < height; ++y) {
            std::copy_n(pixels.begin() + std::ptrdiff_t(size_t(y) * line.size()), line.size(),
                        line.begin());
            int rc = sink(line.data(), 0, components - 1, y, 0, width, coder.state);
            if (rc != 0) return rc;
        }
        return 0;
    }
};

}  // namespace coder_test
