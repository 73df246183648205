// What the rendering tests share: a document opened over file bytes with the renderer in
// force, and page, thumbnail and preview renders collected into images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jpm_document.h"
#include "mrc/jpm_page_fixture.h"
#include "support/counting_allocator.h"
#include "support/images.h"
#include "support/memory_files.h"

namespace rendertest {

using Bytes = std::vector<uint8_t>;

// Puts the renderer's services in force for the lifetime of the object, then restores the
// record that was there.
struct RendererInForce {
    RendererInForce();
    ~RendererInForce();
};

// Puts full-resolution decoding in force for the documents opened during its lifetime: their
// renders below half size then decode every object whole, as references composed from whole
// layers expect.
struct FullResolution {
    FullResolution();
    ~FullResolution();
    FullResolution(const FullResolution &) = delete;
    FullResolution &operator=(const FullResolution &) = delete;

  private:
    int saved_;
};

// Lowers the byte ceiling of the documents opened during its lifetime.
struct ByteCeiling {
    explicit ByteCeiling(uint64_t bytes);
    ~ByteCeiling();
    ByteCeiling(const ByteCeiling &) = delete;
    ByteCeiling &operator=(const ByteCeiling &) = delete;

  private:
    uint64_t saved_;
};

struct Doc {
    sbtest::CountingAllocator alloc;
    sbtest::MemoryFiles files;
    JPM_Document *doc = nullptr;
    // The start call's code; the document renders under the limits the guards above put in
    // force.
    int Open(const Bytes &file);
    ~Doc();
};

// Output mode 0 gives the page's channels (or the channels given, which spares reading them), mode
// 1 grey 0/255 unpacked from the bits, mode 2 grey.
struct Render {
    int code = 0;
    sbtest::Image image;
};
Render Page(JPM_Document *doc, uint32_t n, uint32_t d, uint32_t x0 = 0, uint32_t x1 = 0,
            uint32_t y0 = 0, uint32_t y1 = 0, int mode = JPM_OUTPUT_COLOR, uint32_t channels = 0);
Render Thumbnail(JPM_Document *doc);
Render Preview(JPM_Document *doc, uint32_t n, uint32_t d);

// A synthetic page of width x height compressed to JPM: channels 0 makes a bitonal page of
// text alone (one mask object), 1 grey and 3 colour layered pages. False when it fails.
bool CompressPage(uint32_t width, uint32_t height, uint32_t channels, jpmtest::Node &root,
                  Bytes &file, jpmtest::Setup setup = {});

sbtest::Image Crop(const sbtest::Image &img, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1);
// The image turned by quarter turns clockwise.
sbtest::Image Rotate(const sbtest::Image &img, int quarter_turns);
Bytes ReadFile(const std::string &path);
using sbtest::MaxDifference;

}  // namespace rendertest
