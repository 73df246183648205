// Pages assembled box by box with the SDK from layers coded by outside tools (opj_compress for
// JPEG 2000, tiffcp for T.6), rendered through the document functions and compared with this
// test's own composition of the layers as opj_decompress and libtiff decode them: each raster
// scaled by the double-precision scaler model and blended the way the renderer blends.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "render/object_decode.h"
#include "render_harness.h"
#include "sdk/core/raster.h"
#include "sdk/core/render_services.h"
#include "sdk/jpm/object_boxes.h"
#include "sdk/jpm/ohdr_box.h"
#include "sdk/jpm/page_fixture.h"
#include "support/scaler_model.h"
#include "support/tools.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sbtest::AddWith;
using sbtest::Image;

constexpr uint8_t kOpaque = 0, kWhite = 255;
constexpr uint32_t kEnumBitonal = 0, kEnumGrey = 17, kEnumSrgb = 16;
constexpr uint8_t kCompressionMmr = 3, kCompressionJ2k = 7;
constexpr uint8_t kDepth1 = 0, kDepth8 = 7;  // ihdr BPC bytes
constexpr uint8_t kObjMask = 0, kObjImage = 1, kObjBoth = 2;
constexpr uint8_t kStyleTwoObjects = 0, kStyleOneObject = 1, kStyleImage = 2, kStyleMask = 3;
// Luminance weights of the renderer's grey rows, over 1024.
constexpr int kLumR = 306, kLumG = 601, kLumB = 117, kLumShift = 10;
// Bitonal rows mark grey values up to this as black.
constexpr int kDarkLimit = 150;
// Outside the lossless 1:1 path each scaled sample lies within 1 of the model, and a blend of
// two such samples within 2.
constexpr int kScaledTolerance = 2;

// One coded layer with the samples an outside decoder gives for it: interleaved 8-bit samples,
// or for a bitonal layer one byte per pixel, 1 = black.
struct Layer {
    uint32_t width = 0, height = 0, components = 1;
    bool bitonal = false, lossless = true;
    Bytes coded, samples;
    uint8_t at(uint32_t x, uint32_t y, uint32_t c) const {
        return samples[(size_t(y) * width + x) * components + c];
    }
};

// Channel index for images that carry no mask channel.
constexpr uint32_t kNoMaskChannel = UINT32_MAX;
// Columns by which a separate image layer falls short of its raster, so that its fill shows.
constexpr uint32_t kShortImage = 4;

// A smooth image with some texture, and on a channel that serves as mask, strokes of 0 on 255
// with soft edges.
Bytes Synthetic(uint32_t w, uint32_t h, uint32_t components, uint32_t mask_channel, int seed) {
    Bytes s(size_t(w) * h * components);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < components; ++c) {
                int v;
                if (c == mask_channel) {
                    const int d = int((x + 2 * y + uint32_t(seed)) % 11);
                    v = d < 3 ? 0 : d == 3 ? 96 : d == 4 ? 200 : 255;
                } else {
                    v = int(40 + (x * 150) / w + (y * 50) / h + 25 * c) +
                        int((x * 7 + y * 13 + c * 5 + uint32_t(seed)) % 17);
                }
                s[(size_t(y) * w + x) * components + c] = uint8_t(std::clamp(v, 0, 255));
            }
    return s;
}

std::string Run(const std::string &command) {
    const sbtest::ToolResult r = sbtest::RunTool(command);
    return r.exit_code == 0 ? "" : command + ": " + r.output;
}

// Codes the samples with opj_compress (5/3, or 9/7 when lossy) and decodes the codestream with
// opj_decompress; raw files are planar, one byte a sample.
bool J2kLayer(const sbtest::TempDir &dir, uint32_t w, uint32_t h, uint32_t components,
              const Bytes &samples, bool lossy, Layer &out, std::string *error) {
    Bytes planar(samples.size());
    const size_t n = size_t(w) * h;
    for (size_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < components; ++c) planar[c * n + i] = samples[i * components + c];
    const std::string raw = dir.File("in.raw"), j2k = dir.File("out.j2k"),
                      back = dir.File("back.raw");
    if (!sbtest::WriteFileBytes(raw, planar)) return *error = "cannot write " + raw, false;
    // Three resolution levels suit the small layers; 9/7 at a visible loss.
    *error = Run("opj_compress -n 3 -i " + sbtest::ShellQuote(raw) + " -F " + std::to_string(w) +
                 "," + std::to_string(h) + "," + std::to_string(components) + ",8,u" +
                 (lossy ? " -I -r 12" : "") + " -o " + sbtest::ShellQuote(j2k));
    if (error->empty())
        *error =
            Run("opj_decompress -i " + sbtest::ShellQuote(j2k) + " -o " + sbtest::ShellQuote(back));
    if (!error->empty()) return false;
    const Bytes decoded = sbtest::ReadFileBytes(back);
    if (decoded.size() != planar.size()) return *error = "opj_decompress size", false;
    out.width = w, out.height = h, out.components = components;
    out.bitonal = false, out.lossless = !lossy;
    out.coded = sbtest::ReadFileBytes(j2k);
    out.samples.resize(samples.size());
    for (size_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < components; ++c)
            out.samples[i * components + c] = decoded[c * n + i];
    return true;
}

// A bitonal page of strokes, written uncompressed through libtiff, coded by tiffcp -c g4 in one
// strip; the strip is the codestream, and libtiff's decoding of the G4 file the samples.
bool FaxLayer(const sbtest::TempDir &dir, uint32_t w, uint32_t h, int seed, Layer &out,
              std::string *error) {
    const std::string plain = dir.File("plain.tif"), g4 = dir.File("g4.tif");
    {
        TIFF *t = TIFFOpen(plain.c_str(), "w");
        if (!t) return *error = "cannot write " + plain, false;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        Bytes row((w + 7) / 8);
        for (uint32_t y = 0; y < h; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < w; ++x) {
                const bool black = (x / 3 + y / 4 + uint32_t(seed)) % 5 == 0 || (x + y) % 19 == 0;
                if (black) row[x / 8] = uint8_t(row[x / 8] | (0x80 >> (x % 8)));
            }
            TIFFWriteScanline(t, row.data(), y, 0);
        }
        TIFFClose(t);
    }
    *error = Run("tiffcp -c g4 -r " + std::to_string(h) + " " + sbtest::ShellQuote(plain) + " " +
                 sbtest::ShellQuote(g4));
    if (!error->empty()) return false;
    TIFF *t = TIFFOpen(g4.c_str(), "r");
    if (!t || TIFFNumberOfStrips(t) != 1) {
        if (t) TIFFClose(t);
        return *error = "tiffcp did not write one strip", false;
    }
    out.coded.resize(size_t(TIFFRawStripSize(t, 0)));
    const tmsize_t got = TIFFReadRawStrip(t, 0, out.coded.data(), tmsize_t(out.coded.size()));
    TIFFClose(t);
    if (got != tmsize_t(out.coded.size())) return *error = "short raw strip", false;
    sbtest::Bitmap bm;
    if (!sbtest::LoadBitonalTiff(g4, bm, error)) return false;
    out.width = w, out.height = h, out.components = 1;
    out.bitonal = true, out.lossless = true;
    out.samples.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) out.samples[size_t(y) * w + x] = bm.black(x, y) ? 1 : 0;
    return true;
}

// One object of a layout object: what its boxes say about a layer.
struct Object {
    uint8_t type = kObjImage;
    const Layer *layer = nullptr;  // none: the no-codestream flag
    uint32_t enumcs = kEnumSrgb;
    uint32_t ohoff = 0, ovoff = 0;
    uint16_t scal_num = 1, scal_den = 1;  // the raster is the layout size x den / num
    std::vector<uint16_t> base;           // 8-bit base colour (grey or sRGB) when not empty
};

struct Layout {
    uint16_t id;
    uint32_t x, y, w, h;
    uint8_t style;
    std::vector<Object> objects;
    int mode = JPM_RENDER_NORMAL;
};

struct PageDesign {
    uint32_t width, height;
    std::vector<Layout> layouts;
};

Bytes U32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

void AddObject(sbtest::JpmEnv &env, sbtest::Doc &doc, JPM_Box *lobj, const Object &o) {
    JPM_Box *objc = AddWith(env, lobj, "objc", {});
    Bytes ohdr = {o.type, 1};
    for (uint32_t v : {o.ovoff, o.ohoff}) {
        const Bytes b = U32(v);
        ohdr.insert(ohdr.end(), b.begin(), b.end());
    }
    JPM_Box *ohdr_box = AddWith(env, objc, "ohdr", ohdr);
    if (o.layer) {
        JPM_Box *jp2c = nullptr;
        ASSERT_EQ(JPM_File_Create_Codestream(doc.Root(), env.context, nullptr, nullptr, &jp2c), 0);
        uint32_t n = 0;
        ASSERT_EQ(JPM_Box_Write_Data(jp2c, env.context, nullptr, 0, uint32_t(o.layer->coded.size()),
                                     &n, o.layer->coded.data()),
                  0);
        ASSERT_EQ(JPM_Ohdr_Set_Codestream(ohdr_box, env.context, nullptr, jp2c), 0);
    }
    if (o.scal_num != 1 || o.scal_den != 1) {
        const uint8_t hn = uint8_t(o.scal_num >> 8), ln = uint8_t(o.scal_num);
        const uint8_t hd = uint8_t(o.scal_den >> 8), ld = uint8_t(o.scal_den);
        AddWith(env, objc, "scal", {hn, ln, hd, ld, hn, ln, hd, ld});
    }
    if (o.layer) {
        JPM_Box *jp2h = AddWith(env, objc, "jp2h", {});
        Bytes ihdr = U32(o.layer->height);
        const Bytes w = U32(o.layer->width);
        ihdr.insert(ihdr.end(), w.begin(), w.end());
        ihdr.insert(ihdr.end(),
                    {0, uint8_t(o.layer->components), o.layer->bitonal ? kDepth1 : kDepth8,
                     o.layer->bitonal ? kCompressionMmr : kCompressionJ2k, 0, 0});
        AddWith(env, jp2h, "ihdr", ihdr);
        AddWith(env, jp2h, "colr", sbtest::Enumerated(o.enumcs));
    }
    if (!o.base.empty()) {
        JPM_Box *bclr = AddWith(env, objc, "bclr", {});
        AddWith(env, bclr, "bcvl", sbtest::Bcvl(kDepth8, o.base));
        AddWith(env, bclr, "colr", sbtest::Enumerated(o.base.size() == 1 ? kEnumGrey : kEnumSrgb));
    }
}

// The page as a one-page file, assembled with the SDK's box functions and exported.
Bytes BuildFile(const PageDesign &design) {
    sbtest::JpmEnv env;
    sbtest::Doc doc(env);
    JPM_Box *page = doc.ListPage(doc.TableOf(doc.Collection0()), 0, design.width, design.height);
    for (const Layout &l : design.layouts) {
        JPM_Box *lobj = AddWith(env, page, "lobj", {});
        JPM_Box *lhdr = AddWith(env, lobj, "lhdr", sbtest::LhdrData(l.id, l.h, l.w, l.style));
        EXPECT_EQ(JPM_Lhdr_Set_Offset1(lhdr, env.context, nullptr, l.y), 0);
        EXPECT_EQ(JPM_Lhdr_Set_Offset2(lhdr, env.context, nullptr, l.x), 0);
        for (const Object &o : l.objects) AddObject(env, doc, lobj, o);
    }
    return sbtest::Exported(doc);
}

// ---- The composition ----

// A decoded raster as the renderer holds it: pixel type, size, pixels (none: uniform fill).
struct Raster {
    int type = JPM_COLOR_GREY;
    uint32_t w = 0, h = 0;
    bool pixels = false;
    Bytes px;
    uint8_t fill[3] = {0, 0, 0};
    int channels() const { return type == JPM_COLOR_SRGB ? 3 : 1; }
};

int Luminance(int r, int g, int b) {
    return (kLumR * r + kLumG * g + kLumB * b) >> kLumShift;
}

// The image raster of an object in the page's pixel type: the layer seen from (OHoff, OVoff),
// grey expanded to RGB, RGB reduced to luminance, the base colour (or black) where the layer
// ends.
Raster ImageRaster(const Object &o, uint32_t w, uint32_t h, int page_type) {
    Raster r;
    r.type = page_type, r.w = w, r.h = h, r.pixels = o.layer != nullptr;
    for (size_t c = 0; c < 3 && !o.base.empty(); ++c)
        r.fill[c] = uint8_t(o.base[std::min(c, o.base.size() - 1)]);
    if (!r.pixels) return r;
    const int ch = r.channels();
    r.px.resize(size_t(w) * h * size_t(ch));
    const Layer &l = *o.layer;
    const uint32_t colour = o.enumcs == kEnumSrgb ? 3 : 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t lx = x + o.ohoff, ly = y + o.ovoff;
            const bool inside = lx < l.width && ly < l.height;
            int v[3];
            for (uint32_t c = 0; c < 3; ++c)
                v[c] = inside ? l.at(lx, ly, colour == 3 ? c : 0) : r.fill[ch == 3 ? c : 0];
            uint8_t *p = &r.px[(size_t(y) * w + x) * size_t(ch)];
            if (ch == 1)
                p[0] = uint8_t(inside && colour == 3 ? Luminance(v[0], v[1], v[2]) : v[0]);
            else
                p[0] = uint8_t(v[0]), p[1] = uint8_t(v[1]), p[2] = uint8_t(v[2]);
        }
    return r;
}

// The mask raster: bits (1 = transparent) from a T.6 layer, whose black runs are opaque when
// the colour specification is bitonal (else its white runs), or the last component of a
// JPEG 2000 layer as grey. The layers cover their rasters, so no fill shows.
Raster MaskRaster(const Object &o, uint32_t w, uint32_t h) {
    Raster r;
    r.w = w, r.h = h, r.pixels = o.layer != nullptr;
    const Layer &l = *o.layer;
    r.type = l.bitonal ? JPM_COLOR_BITONAL : JPM_COLOR_GREY;
    const uint32_t stride = (w + 7) / 8;
    r.px.assign(l.bitonal ? size_t(stride) * h : size_t(w) * h, 0);
    const bool polarity = o.enumcs == kEnumBitonal;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t lx = x + o.ohoff, ly = y + o.ovoff;
            EXPECT_TRUE(lx < l.width && ly < l.height) << "mask layers cover their rasters";
            if (!l.bitonal) {
                r.px[size_t(y) * w + x] = l.at(lx, ly, l.components - 1);
                continue;
            }
            const bool black = l.at(lx, ly, 0) == 1;
            if (black != polarity) r.px[size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    return r;
}

// A raster scaled onto its layout object's output rectangle as the renderer's scaler does it.
struct Scaled {
    const Raster *raster = nullptr;
    std::unique_ptr<sbtest::Model> model;
    int32_t sx0 = 0, sy0 = 0;
    bool exact = true;
    // Channel c at output (x, y); the fill for a raster without pixels.
    int At(int32_t x, int32_t y, int c) const {
        if (!raster->pixels) return raster->fill[c];
        return int(std::lround(model->Value(x - sx0, y - sy0, c)));
    }
};

void SetUpScaled(Scaled &s, const Raster &r, int rotation, int32_t sx0, int32_t sx1, int32_t sy0,
                 int32_t sy1) {
    s.raster = &r;
    s.sx0 = sx0, s.sy0 = sy0;
    if (!r.pixels) return;
    const uint64_t wp = uint64_t(sx1 - sx0), hp = uint64_t(sy1 - sy0);
    const bool sideways = rotation % 2 == 1;
    const uint64_t S = sideways ? r.h : r.w, T = sideways ? r.w : r.h;
    const uint32_t num = uint32_t(T * wp > S * hp ? wp : hp),
                   den = uint32_t(T * wp > S * hp ? S : T);
    s.model = std::make_unique<sbtest::Model>(r.type, r.w, r.h, r.px, rotation, num, den);
    s.exact = s.model->m == s.model->l;
}

int Blend(int v, int s, int m) {
    return v + (s - v) * (255 - m) / 255;  // truncated toward zero, as the blend table holds
}

struct Expected {
    Image image;  // grey for the grey and bitonal output modes
    bool exact = true;
};

// Composes the page as the render would show it at n/d, turned by rotation, in an output mode.
Expected Compose(const PageDesign &design, int page_type, uint32_t n, uint32_t d, int rotation,
                 int output) {
    const bool sideways = rotation % 2 == 1;
    const uint32_t pw = sideways ? design.height : design.width;
    const uint32_t ph = sideways ? design.width : design.height;
    const bool grey_rows = output != JPM_OUTPUT_COLOR || page_type == JPM_COLOR_GREY;
    const int out_ch = grey_rows ? 1 : 3;
    Expected e;
    e.image.Resize(uint32_t(uint64_t(pw) * n / d), uint32_t(uint64_t(ph) * n / d),
                   uint32_t(out_ch));
    for (uint16_t &s : e.image.samples) s = kWhite;
    for (const Layout &l : design.layouts) {
        if (l.mode == JPM_RENDER_HIDDEN) continue;
        const Object *mask = nullptr, *image = nullptr;
        for (const Object &o : l.objects) {
            if (l.style == kStyleOneObject && o.type == kObjBoth) mask = image = &o;
            if ((l.style == kStyleTwoObjects || l.style == kStyleMask) && o.type == kObjMask &&
                !mask)
                mask = &o;
            if ((l.style == kStyleTwoObjects || l.style == kStyleImage) && o.type == kObjImage &&
                !image)
                image = &o;
        }
        if (l.mode == JPM_RENDER_MASK_ONLY) image = nullptr;
        if (l.mode == JPM_RENDER_MASK_ONLY && !mask) continue;
        // The object's rectangle in the turned page, then scaled.
        const uint32_t W = design.width, H = design.height, xe = l.x + l.w, ye = l.y + l.h;
        const uint32_t rect[4][4] = {{l.x, xe, l.y, ye},
                                     {H - ye, H - l.y, l.x, xe},
                                     {W - xe, W - l.x, H - ye, H - l.y},
                                     {l.y, ye, W - xe, W - l.x}};
        const uint32_t *b = rect[rotation];
        const auto scale = [&](uint32_t v) { return int32_t(uint64_t(v) * n / d); };
        const int32_t sx0 = scale(b[0]), sx1 = scale(b[1]), sy0 = scale(b[2]), sy1 = scale(b[3]);
        Raster image_raster, mask_raster;
        Scaled si, sm;
        if (image) {
            const Object &o = *image;
            image_raster = ImageRaster(o, l.w * o.scal_den / o.scal_num,
                                       l.h * o.scal_den / o.scal_num, page_type);
            SetUpScaled(si, image_raster, rotation, sx0, sx1, sy0, sy1);
            e.exact = e.exact && si.exact && (!o.layer || o.layer->lossless);
        }
        if (mask) {
            const Object &o = *mask;
            mask_raster =
                MaskRaster(o, l.w * o.scal_den / o.scal_num, l.h * o.scal_den / o.scal_num);
            SetUpScaled(sm, mask_raster, rotation, sx0, sx1, sy0, sy1);
            e.exact = e.exact && sm.exact && o.layer->lossless;
        }
        for (int32_t y = std::max(sy0, 0); y < std::min<int32_t>(sy1, int32_t(e.image.height)); ++y)
            for (int32_t x = std::max(sx0, 0); x < std::min<int32_t>(sx1, int32_t(e.image.width));
                 ++x) {
                const int m = mask ? sm.At(x, y, 0) : kOpaque;
                int src[3] = {0, 0, 0};  // black through the mask without an image
                if (image)
                    for (int c = 0; c < image_raster.channels(); ++c) src[c] = si.At(x, y, c);
                if (image && image_raster.channels() == 3 && grey_rows)
                    src[0] = Luminance(src[0], src[1], src[2]);
                for (int c = 0; c < out_ch; ++c) {
                    uint16_t &v = e.image.at(uint32_t(x), uint32_t(y), uint32_t(c));
                    v = uint16_t(
                        Blend(v, image && image_raster.channels() == 1 ? src[0] : src[c], m));
                }
            }
    }
    return e;
}

// ---- The table ----

enum class Coder { k53, k97 };
enum class MaskKind { kFax, kJ2k };

struct Case {
    const char *name;
    bool colour;  // page of sRGB objects, else grey
    uint8_t style;
    Coder coder;
    uint32_t mask_enumcs;  // polarity: bitonal colour specification or grey
    uint32_t ohoff, ovoff;
    uint16_t scal_num, scal_den;
    bool base;  // the image object has no codestream, only a base colour
    int mode;
    int rotation;
    int output;
    uint32_t n, d;
};

constexpr uint32_t kPageW = 96, kPageH = 72;
constexpr uint32_t kObjX = 13, kObjY = 9, kObjW = 60, kObjH = 42;

const Case kCases[] = {
    // Style 0 at 1:1, lossless: every pixel exact.
    {"text over picture", true, kStyleTwoObjects, Coder::k53, kEnumBitonal, 0, 0, 1, 1, false,
     JPM_RENDER_NORMAL, 0, JPM_OUTPUT_COLOR, 1, 1},
    {"inverted polarity, offsets", true, kStyleTwoObjects, Coder::k53, kEnumGrey, 7, 5, 1, 1, false,
     JPM_RENDER_NORMAL, 0, JPM_OUTPUT_COLOR, 1, 1},
    {"grey page turned once", false, kStyleTwoObjects, Coder::k53, kEnumBitonal, 3, 2, 1, 1, false,
     JPM_RENDER_NORMAL, 1, JPM_OUTPUT_COLOR, 1, 1},
    {"turned twice, grey rows", true, kStyleTwoObjects, Coder::k53, kEnumBitonal, 0, 0, 1, 1, false,
     JPM_RENDER_NORMAL, 2, JPM_OUTPUT_GREY, 1, 1},
    {"turned three times, bitonal rows", true, kStyleTwoObjects, Coder::k53, kEnumBitonal, 0, 0, 1,
     1, false, JPM_RENDER_NORMAL, 3, JPM_OUTPUT_BITONAL, 1, 1},
    // Layers at a third of the layout size, enlarged by the scaler.
    {"layers at a third", true, kStyleTwoObjects, Coder::k53, kEnumBitonal, 0, 0, 3, 1, false,
     JPM_RENDER_NORMAL, 0, JPM_OUTPUT_COLOR, 1, 1},
    {"layers at a third, 9/7, turned", true, kStyleTwoObjects, Coder::k97, kEnumBitonal, 2, 1, 3, 1,
     false, JPM_RENDER_NORMAL, 1, JPM_OUTPUT_COLOR, 1, 1},
    {"layers at three times, half size", false, kStyleTwoObjects, Coder::k53, kEnumGrey, 0, 0, 1, 3,
     false, JPM_RENDER_NORMAL, 0, JPM_OUTPUT_COLOR, 1, 2},
    {"9/7 at 1:1", true, kStyleTwoObjects, Coder::k97, kEnumBitonal, 0, 0, 1, 1, false,
     JPM_RENDER_NORMAL, 0, JPM_OUTPUT_COLOR, 1, 1},
    // A uniform image: the base colour through the mask.
    {"base colour through the mask", true, kStyleTwoObjects, Coder::k53, kEnumBitonal, 0, 0, 1, 1,
     true, JPM_RENDER_NORMAL, 0, JPM_OUTPUT_COLOR, 1, 1},
    {"base colour on a grey page, doubled", false, kStyleTwoObjects, Coder::k53, kEnumBitonal, 0, 0,
     1, 1, true, JPM_RENDER_NORMAL, 2, JPM_OUTPUT_COLOR, 2, 1},
    // Render modes: black text through the mask, or nothing.
    {"mask only", true, kStyleTwoObjects, Coder::k53, kEnumBitonal, 0, 0, 1, 1, false,
     JPM_RENDER_MASK_ONLY, 0, JPM_OUTPUT_COLOR, 1, 1},
    {"mask only, grey rows, a third", true, kStyleTwoObjects, Coder::k53, kEnumGrey, 0, 0, 1, 1,
     false, JPM_RENDER_MASK_ONLY, 0, JPM_OUTPUT_GREY, 1, 3},
    {"hidden", true, kStyleTwoObjects, Coder::k53, kEnumBitonal, 0, 0, 1, 1, false,
     JPM_RENDER_HIDDEN, 0, JPM_OUTPUT_COLOR, 1, 1},
    // One JPEG 2000 object carrying image and grey mask.
    {"one object, mask as last component", true, kStyleOneObject, Coder::k53, kEnumBitonal, 4, 3, 1,
     1, false, JPM_RENDER_NORMAL, 0, JPM_OUTPUT_COLOR, 1, 1},
    {"one object on a grey page, 9/7, a third", false, kStyleOneObject, Coder::k97, kEnumBitonal, 0,
     0, 3, 1, false, JPM_RENDER_NORMAL, 3, JPM_OUTPUT_COLOR, 1, 1},
    {"one object, mask only", true, kStyleOneObject, Coder::k53, kEnumBitonal, 0, 0, 1, 1, false,
     JPM_RENDER_MASK_ONLY, 1, JPM_OUTPUT_GREY, 1, 1},
    // A single image or a single mask.
    {"image only, offsets, third", true, kStyleImage, Coder::k53, kEnumBitonal, 5, 6, 3, 1, false,
     JPM_RENDER_NORMAL, 2, JPM_OUTPUT_COLOR, 1, 1},
    {"image only, grey rows", true, kStyleImage, Coder::k97, kEnumBitonal, 0, 0, 1, 1, false,
     JPM_RENDER_NORMAL, 0, JPM_OUTPUT_GREY, 1, 1},
    {"mask only style", false, kStyleMask, Coder::k53, kEnumBitonal, 9, 0, 1, 1, false,
     JPM_RENDER_NORMAL, 1, JPM_OUTPUT_BITONAL, 1, 1},
    {"mask only style, inverted, a third", true, kStyleMask, Coder::k53, kEnumGrey, 0, 4, 3, 1,
     false, JPM_RENDER_NORMAL, 0, JPM_OUTPUT_COLOR, 1, 1},
};

class LayeredPage : public testing::TestWithParam<Case> {};

TEST_P(LayeredPage, MatchesTheComposedLayers) {
    SB_REQUIRE_TOOL("opj_compress");
    SB_REQUIRE_TOOL("opj_decompress");
    SB_REQUIRE_TOOL("tiffcp");
    const Case &k = GetParam();
    const uint32_t channels = k.colour ? 3 : 1;
    const bool lossy = k.coder == Coder::k97;
    sbtest::TempDir dir;
    std::string error;
    // The background covers the page at the object's scale; the second layout object's layers
    // are as large as its rasters plus the offsets, except a shorter image that shows its fill.
    const uint32_t bw = kPageW * k.scal_den / k.scal_num, bh = kPageH * k.scal_den / k.scal_num;
    const uint32_t ow = kObjW * k.scal_den / k.scal_num, oh = kObjH * k.scal_den / k.scal_num;
    Layer background, image, mask;
    ASSERT_TRUE(J2kLayer(dir, bw, bh, channels, Synthetic(bw, bh, channels, kNoMaskChannel, 1),
                         lossy, background, &error))
        << error;
    const bool both = k.style == kStyleOneObject;
    const uint32_t iw = ow + k.ohoff - (both ? 0 : kShortImage), ih = oh + k.ovoff;
    const uint32_t ich = both ? channels + 1 : channels;
    ASSERT_TRUE(J2kLayer(dir, iw, ih, ich,
                         Synthetic(iw, ih, ich, both ? channels : kNoMaskChannel, 2), lossy, image,
                         &error))
        << error;
    ASSERT_TRUE(FaxLayer(dir, ow + k.ohoff, oh + k.ovoff, 3, mask, &error)) << error;

    PageDesign design{kPageW, kPageH, {}};
    Object bg;
    bg.layer = &background;
    bg.enumcs = k.colour ? kEnumSrgb : kEnumGrey;
    bg.scal_num = k.scal_num, bg.scal_den = k.scal_den;
    design.layouts.push_back({1, 0, 0, kPageW, kPageH, kStyleImage, {bg}});
    Layout top{2, kObjX, kObjY, kObjW, kObjH, k.style, {}};
    top.mode = k.mode;
    Object fg = bg;
    fg.ohoff = k.ohoff, fg.ovoff = k.ovoff;
    fg.layer = &image;
    if (k.base) {
        fg.layer = nullptr;
        fg.base = k.colour ? std::vector<uint16_t>{200, 40, 90} : std::vector<uint16_t>{70};
    }
    Object m = fg;
    m.type = kObjMask, m.layer = &mask, m.enumcs = k.mask_enumcs, m.base.clear();
    if (both) {
        fg.type = kObjBoth;
        top.objects = {fg};
    } else {
        if (k.style != kStyleMask) top.objects.push_back(fg);
        if (k.style != kStyleImage) top.objects.push_back(m);
    }
    design.layouts.push_back(top);
    const Bytes file = BuildFile(design);
    ASSERT_FALSE(file.empty());

    rendertest::RendererInForce renderer;
    // The reference scales whole decoded layers; reduced renders have their own test.
    rendertest::FullResolution whole_layers;
    rendertest::Doc doc;
    ASSERT_EQ(doc.Open(file), 0);
    if (k.rotation) ASSERT_EQ(JPM_Document_Rotate_Page(doc.doc, uint32_t(k.rotation)), 0);
    ASSERT_EQ(JPM_Document_Set_Layout_Render_Mode(doc.doc, 1, k.mode), 0);
    const rendertest::Render r = rendertest::Page(doc.doc, k.n, k.d, 0, 0, 0, 0, k.output);
    ASSERT_EQ(r.code, 0);
    // Nothing failed; the objects a render mode leaves undecoded count as expected but missing.
    uint64_t flags = 1;
    ASSERT_EQ(JPM_Document_Get_Layout_Property(doc.doc, 0, JPM_PROP_LAYOUT_FLAGS, &flags), 0);
    EXPECT_EQ(flags, 0u);
    const bool has_image = k.style != kStyleMask, has_mask = k.style != kStyleImage;
    uint64_t missing = 0;
    if (k.mode == JPM_RENDER_HIDDEN && has_mask) missing |= JPM_RENDER_MASK_MISSING;
    if (k.mode != JPM_RENDER_NORMAL && has_image && !both) missing |= JPM_RENDER_IMAGE_MISSING;
    if (k.mode == JPM_RENDER_HIDDEN && both) missing |= JPM_RENDER_IMAGE_MISSING;
    ASSERT_EQ(JPM_Document_Get_Layout_Property(doc.doc, 1, JPM_PROP_LAYOUT_FLAGS, &flags), 0);
    EXPECT_EQ(flags, missing);
    const Expected e =
        Compose(design, k.colour ? JPM_COLOR_SRGB : JPM_COLOR_GREY, k.n, k.d, k.rotation, k.output);
    ASSERT_EQ(r.image.width, e.image.width);
    ASSERT_EQ(r.image.height, e.image.height);
    ASSERT_EQ(r.image.channels, e.image.channels);
    const int tolerance = e.exact ? 0 : kScaledTolerance;
    int worst = 0;
    size_t compared = 0;
    for (uint32_t y = 0; y < e.image.height; ++y)
        for (uint32_t x = 0; x < e.image.width; ++x)
            for (uint32_t c = 0; c < e.image.channels; ++c) {
                const int want = e.image.at(x, y, c), got = r.image.at(x, y, c);
                if (k.output == JPM_OUTPUT_BITONAL) {
                    // Grey values this near the limit may fall on either side of it.
                    if (std::abs(want - kDarkLimit) <= tolerance) continue;
                    const int bit = want <= kDarkLimit ? 0 : kWhite;
                    EXPECT_EQ(got, bit) << "at " << x << ", " << y;
                    ++compared;
                    if (got != bit) return;
                    continue;
                }
                worst = std::max(worst, std::abs(got - want));
                ++compared;
                if (std::abs(got - want) > tolerance) {
                    ADD_FAILURE() << "at " << x << ", " << y << " channel " << c << ": " << got
                                  << " against " << want << ", tolerance " << tolerance;
                    return;
                }
            }
    EXPECT_GT(compared, 0u);
    std::printf("%s: largest difference %d (tolerance %d)\n", k.name, worst, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, LayeredPage, testing::ValuesIn(kCases), [](const auto &info) {
    std::string s = info.param.name;
    for (char &c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
});

// A three-channel object decoded for a grey page stores each pixel's luminance; the same object
// for an sRGB page keeps OpenJPEG's samples.
TEST(LayeredObject, RgbObjectIntoAGreyRaster) {
    SB_REQUIRE_TOOL("opj_compress");
    SB_REQUIRE_TOOL("opj_decompress");
    constexpr uint32_t kW = 37, kH = 23;
    sbtest::TempDir dir;
    std::string error;
    Layer layer;
    ASSERT_TRUE(
        J2kLayer(dir, kW, kH, 3, Synthetic(kW, kH, 3, kNoMaskChannel, 4), false, layer, &error))
        << error;
    rendertest::RendererInForce renderer;
    for (int type : {JPM_COLOR_GREY, JPM_COLOR_SRGB}) {
        sbtest::JpmEnv env;
        sbtest::Doc doc(env);
        JPM_Box *lobj = sbtest::NewWith(env, "lobj", {});
        Object o;
        o.layer = &layer;
        AddObject(env, doc, lobj, o);
        JPM_Box *objc = nullptr;
        ASSERT_EQ(JPM_Box_Get_Child(lobj, env.context, nullptr, 0, &objc), 0);
        JPM_Raster *mask = nullptr, *image = nullptr;
        ASSERT_EQ(
            JPM_Decode_Layout_Object(objc, env.context, nullptr, JPM_RENDER_DEFAULT_BYTE_CEILING,
                                     kW, kH, type, &mask, &image),
            0);
        EXPECT_EQ(mask, nullptr);
        ASSERT_NE(image, nullptr);
        const Raster want = ImageRaster(o, kW, kH, type);
        EXPECT_EQ(Bytes(image->pixels, image->pixels + want.px.size()), want.px) << type;
        EXPECT_EQ(JPM_Raster_Destroy(env.context, image), 0);
        EXPECT_EQ(JPM_Box_Release(&lobj, env.context), 0);
    }
}

}  // namespace
