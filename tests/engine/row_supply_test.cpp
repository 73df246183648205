// Rows from the image source as the page compressor asks for them.
#include "engine/row_supply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_options.h"
#include "engine/korvane_cli.h"

namespace {

int g_stop = 0;
int Stop() {
    return g_stop;
}

// The project's sample: page 0 is 850 x 1100 RGB, 8 bits. Rows are read forward only, as the
// page compressor asks for them; a row asked for again is the one held.
struct SampleSource {
    ImageSource *source = nullptr;
    SampleSource() {
        EXPECT_EQ(CreateImageSource(&source, EngineDefaultAlloc, EngineDefaultFree, 0), 0);
        const std::string path = std::string(SB_SOURCE_DIR) + "/samples/two-pages.tif";
        EXPECT_EQ(OpenImageSource(source, path.c_str()), 0);
    }
    ~SampleSource() { CloseImageSource(&source); }
};

TEST(SupplyRows, WholeRowsAndColumnSpans) {
    SampleSource s;
    ASSERT_EQ(s.source->samples, 3u);
    ASSERT_EQ(s.source->bits, 8u);
    const uint32_t w = s.source->width;
    // Spans asked for after a row's whole copy: the first columns, a middle run of a hundred
    // pixels (300 bytes from byte 300) and the last pixel.
    const struct { uint32_t first_column, width; } spans[] = {{0, 1}, {100, 100}, {w - 1, 1}};
    for (uint32_t y = 0; y < s.source->height; ++y) {
        std::vector<uint8_t> got(size_t{w} * 3 + 1, 0xAB);
        ASSERT_EQ(SupplyRows(got.data(), 0, 2, y, 0, w, s.source), 0) << y;
        const std::vector<uint8_t> full(s.source->row_buffer,
                                        s.source->row_buffer + s.source->row_length);
        ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.end() - 1), full) << y;
        ASSERT_EQ(got.back(), 0xAB) << "wrote past the row";
        if (y == 0 || y % 97 != 0) continue;
        for (const auto &c : spans) {
            std::vector<uint8_t> part(size_t{c.width} * 3 + 1, 0xAB);
            ASSERT_EQ(SupplyRows(part.data(), 0, 2, y, c.first_column, c.width, s.source), 0);
            const std::vector<uint8_t> want(full.begin() + c.first_column * 3,
                                            full.begin() + (c.first_column + c.width) * 3);
            EXPECT_EQ(std::vector<uint8_t>(part.begin(), part.end() - 1), want) << c.first_column;
            EXPECT_EQ(part.back(), 0xAB) << "wrote past the span";
        }
    }
}

TEST(SupplyRows, RefusedRequests) {
    SampleSource s;
    const uint32_t w = s.source->width;
    std::vector<uint8_t> buffer(size_t{w} * 3);
    const struct {
        uint32_t first_component, last_component, row, first_column, width;
    } cases[] = {
        {0, 0, 0, 0, w},                 // one component of an RGB page
        {0, 3, 0, 0, w},                 // four of three
        {2, 0, 0, 0, w},                 // a reversed range
        {0, 2, s.source->height, 0, w},  // below the page
        {0, 2, 0, 1, w},                 // one column past the right edge
        {0, 2, 0, 0xFFFFFFFFu, 2},       // a span whose end wraps in 32 bits
    };
    for (const auto &c : cases)
        EXPECT_EQ(SupplyRows(buffer.data(), c.first_component, c.last_component, c.row,
                             c.first_column, c.width, s.source),
                  kEngineErrInput)
            << c.first_component << ".." << c.last_component << " row " << c.row;
    EXPECT_EQ(SupplyRows(buffer.data(), 0, 2, 0, 0, w, nullptr), kEngineErrInput);
}

TEST(SupplyRows, TheAbortFlagStopsBeforeReading) {
    SampleSource s;
    std::vector<uint8_t> buffer(size_t{s.source->width} * 3);
    s.source->abort_callback = Stop;
    g_stop = 0;
    EXPECT_EQ(SupplyRows(buffer.data(), 0, 2, 0, 0, s.source->width, s.source), 0);
    g_stop = 1;
    EXPECT_EQ(SupplyRows(buffer.data(), 0, 2, 1, 0, s.source->width, s.source), kEngineErrAborted);
}

}  // namespace
