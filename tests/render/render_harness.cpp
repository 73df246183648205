#include "render_harness.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "render/renderer_services.h"
#include "sdk/jpm/document_access.h"

namespace rendertest {

namespace {

// The limits the guards put in force for documents opened from now on.
JPM_Render_Limits g_limits = JPM_RENDER_DEFAULT_LIMITS;

JPM_Render_Services g_saved;

struct Collector {
    sbtest::Image *image;
    uint32_t channels;
    bool bits;
};

int Collect(uint8_t *row, uint32_t, uint32_t, uint32_t y, uint32_t x, uint32_t width, void *user) {
    auto *c = static_cast<Collector *>(user);
    sbtest::Image &img = *c->image;
    if (y >= img.height || x + width > img.width) return -9999;
    for (uint32_t i = 0; i < width; ++i) {
        for (uint32_t k = 0; k < c->channels; ++k) {
            uint16_t v = c->bits ? ((row[i / 8] >> (7 - i % 8)) & 1 ? 0 : 255)
                                 : row[size_t(i) * c->channels + k];
            img.at(x + i, y, k) = v;
        }
    }
    return 0;
}

uint32_t Channels(JPM_Document *doc, bool page) {
    uint64_t type = 0;
    if (page) {
        JPM_Document_Get_Page_Property(doc, JPM_PROP_PAGE_PIXEL_TYPE, &type);
    } else {
        JPM_Document_Get_Preview_Property(doc, JPM_PROP_PREVIEW_PIXEL_TYPE, &type);
    }
    return type == JPM_COLOR_SRGB || type == JPM_COLOR_LAB ? 3 : 1;
}

}  // namespace

RendererInForce::RendererInForce() {
    g_saved = *JPM_Render_Get_Services();
    JPM_Render_Set_Services(JPM_Render_Renderer_Services());
}

RendererInForce::~RendererInForce() {
    JPM_Render_Set_Services(&g_saved);
}

FullResolution::FullResolution() : saved_(g_limits.reduced_decoding) {
    g_limits.reduced_decoding = 0;
}

FullResolution::~FullResolution() {
    g_limits.reduced_decoding = saved_;
}

ByteCeiling::ByteCeiling(uint64_t bytes) : saved_(g_limits.byte_ceiling) {
    g_limits.byte_ceiling = bytes;
}

ByteCeiling::~ByteCeiling() {
    g_limits.byte_ceiling = saved_;
}

int Doc::Open(const Bytes &file) {
    files.File() = file;
    int rc = JPM_Document_Start(&doc, sbtest::CountingAllocator::JpmAlloc, &alloc,
                                sbtest::CountingAllocator::JpmFree, &alloc,
                                sbtest::MemoryFiles::JpmRead, &files);
    if (rc == 0) rc = JPM_Document_Set_Render_Limits(doc, g_limits);
    return rc;
}

Doc::~Doc() {
    if (doc) JPM_Document_End(&doc);
}

Render Page(JPM_Document *doc, uint32_t n, uint32_t d, uint32_t x0, uint32_t x1, uint32_t y0,
            uint32_t y1, int mode, uint32_t given_channels) {
    Render r;
    uint64_t w = 0, h = 0, turns = 0;
    JPM_Document_Get_Page_Property(doc, JPM_PROP_PAGE_WIDTH, &w);
    JPM_Document_Get_Page_Property(doc, JPM_PROP_PAGE_HEIGHT, &h);
    JPM_Document_Get_Page_Property(doc, JPM_PROP_ORIENTATION, &turns);
    (void)turns;
    const uint32_t channels = mode != JPM_OUTPUT_COLOR ? 1
                              : given_channels         ? given_channels
                                                       : Channels(doc, true);
    uint32_t width = uint32_t(w * n / d), height = uint32_t(h * n / d);
    if (x1) {
        width = x1 - x0;
        height = y1 - y0;
    }
    r.image.Resize(width, height, channels);
    // A pattern shows any pixel the renderer leaves unwritten.
    for (uint16_t &s : r.image.samples) s = 0x1234;
    if ((r.code = JPM_Document_Set_Property(doc, JPM_PROP_OUTPUT_MODE, uint64_t(mode)))) return r;
    Collector c = {&r.image, channels, mode == JPM_OUTPUT_BITONAL};
    r.code = JPM_Document_Decompress_Page(doc, n, d, x0, x1, y0, y1, Collect, &c);
    return r;
}

Render Thumbnail(JPM_Document *doc) {
    Render r;
    uint64_t w = 0, h = 0;
    JPM_Document_Get_Page_Property(doc, JPM_PROP_FIRST_OBJECT_WIDTH, &w);
    JPM_Document_Get_Page_Property(doc, JPM_PROP_FIRST_OBJECT_HEIGHT, &h);
    r.image.Resize(uint32_t(w), uint32_t(h), Channels(doc, true));
    for (uint16_t &s : r.image.samples) s = 0x1234;
    Collector c = {&r.image, r.image.channels, false};
    r.code = JPM_Document_Decompress_Page_Thumbnail(doc, Collect, &c);
    return r;
}

Render Preview(JPM_Document *doc, uint32_t n, uint32_t d) {
    Render r;
    uint64_t w = 0, h = 0;
    JPM_Document_Get_Preview_Property(doc, JPM_PROP_PREVIEW_WIDTH, &w);
    JPM_Document_Get_Preview_Property(doc, JPM_PROP_PREVIEW_HEIGHT, &h);
    r.image.Resize(uint32_t(w * n / d), uint32_t(h * n / d), Channels(doc, false));
    for (uint16_t &s : r.image.samples) s = 0x1234;
    Collector c = {&r.image, r.image.channels, false};
    r.code = JPM_Document_Decompress_Preview(doc, n, d, Collect, &c);
    return r;
}

bool CompressPage(uint32_t width, uint32_t height, uint32_t channels, jpmtest::Node &root,
                  Bytes &file, jpmtest::Setup setup) {
    const bool bitonal = channels == 0;
    const sbtest::Image page = jpmtest::MakePage(width, height, bitonal ? 1 : channels);
    if (bitonal) setup.props.push_back({JPM_COMPRESS_PROP_SEG_MODE, JPM_SEG_MODE_TEXT});
    return jpmtest::CompressToTree(page, bitonal, setup, root, &file);
}

sbtest::Image Crop(const sbtest::Image &img, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    sbtest::Image out;
    out.Resize(x1 - x0, y1 - y0, img.channels);
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            for (uint32_t c = 0; c < img.channels; ++c) out.at(x - x0, y - y0, c) = img.at(x, y, c);
    return out;
}

sbtest::Image Rotate(const sbtest::Image &img, int quarter_turns) {
    sbtest::Image out = img;
    for (int t = 0; t < quarter_turns; ++t) {
        sbtest::Image turned;
        turned.Resize(out.height, out.width, out.channels);
        for (uint32_t y = 0; y < out.height; ++y)
            for (uint32_t x = 0; x < out.width; ++x)
                for (uint32_t c = 0; c < out.channels; ++c)
                    turned.at(out.height - 1 - y, x, c) = out.at(x, y, c);
        out = turned;
    }
    return out;
}

Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace rendertest
