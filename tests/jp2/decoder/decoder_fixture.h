// A decoder opened on bytes in memory with a counting allocator, the packet pass over it, and
// codestreams made by opj_compress for the packet tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "block_walk.h"
#include "jp2/decoder/decompressor.h"
#include "jp2/decoder/handle_lifecycle.h"
#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/packet_reader.h"
#include "support/counting_allocator.h"
#include "support/images.h"
#include "support/memory_files.h"
#include "support/tools.h"

namespace jp2test {

class OpenedDecoder {
  public:
    explicit OpenedDecoder(const std::vector<uint8_t> &bytes, uint64_t ceiling = 0) {
        files_.File() = bytes;
        Open(ceiling);
    }
    OpenedDecoder(const OpenedDecoder &) = delete;
    OpenedDecoder &operator=(const OpenedDecoder &) = delete;
    ~OpenedDecoder() {
        if (d_) EXPECT_EQ(JP2_Decompress_Release(d_), 0);
        EXPECT_EQ(alloc_.live_blocks(), 0u) << "decoder leaked";
    }

    int32_t rc() const { return rc_; }
    JP2_Decompressor *d() { return d_; }
    JP2_Image *image() { return d_->image; }
    sbtest::MemoryFiles &files() { return files_; }
    sbtest::CountingAllocator &alloc() { return alloc_; }

    // A whole pass with the input read in first.
    int32_t Pass() {
        const int32_t rc = JP2_InputCache_ReadAll(d_);
        if (rc != 0) return rc;
        const int32_t pass = JP2_Decompress_PacketPass(d_);
        if (pass == 0) JP2_Decompress_FillInformation(d_);
        return pass;
    }

  private:
    void Open(uint64_t ceiling) {
        rc_ = JP2_Decompress_OpenLimited(
            &d_, sbtest::CountingAllocator::Jp2Alloc, alloc_.jp2_user(),
            sbtest::CountingAllocator::Jp2Free, alloc_.jp2_user(), sbtest::MemoryFiles::Jp2Read,
            files_.jp2_user(), ceiling ? ceiling : kJP2_DecoderCeiling);
    }

    sbtest::MemoryFiles files_;
    sbtest::CountingAllocator alloc_;
    JP2_Decompressor *d_ = nullptr;
    int32_t rc_ = 0;
};

// What a pass found for one code-block: per layer passes and bytes (none for one no packet
// included).
struct BlockRecord {
    std::vector<uint32_t> passes, bytes;
    bool operator==(const BlockRecord &o) const { return passes == o.passes && bytes == o.bytes; }
};

// Every code-block of the image in tree order (tile, component, resolution, precinct, band,
// block).
inline std::vector<BlockRecord> Blocks(JP2_Image *image) {
    std::vector<BlockRecord> out;
    ForEachBlock(image, [&](const JP2_CodeBlock *cb, uint32_t layers) {
        BlockRecord rec;
        for (uint32_t l = 0; l < layers; ++l) {
            rec.passes.push_back(cb ? cb->layer_passes[l] : 0);
            rec.bytes.push_back(cb ? cb->layer_bytes[l] : 0);
        }
        out.push_back(rec);
    });
    return out;
}

// A grey or colour image of noise and gradients, so that every code-block codes several passes.
inline sbtest::Image NoiseImage(uint32_t w, uint32_t h, uint32_t channels, uint32_t seed) {
    sbtest::Image img;
    img.Resize(w, h, channels);
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < channels; ++c)
                img.at(x, y, c) = uint16_t(((x * 3 + y * 5 + c * 40) & 0xFF) ^ (rng() & 0x3F));
    return img;
}

// A compressor program (opj_compress, grk_compress) on an image with the given options; empty on
// failure.
inline std::vector<uint8_t> ToolCompress(const std::string &tool, const sbtest::TempDir &dir,
                                         const sbtest::Image &img, const std::string &options,
                                         const std::string &name) {
    const std::string in = dir.File(name + (img.channels == 1 ? ".pgm" : ".ppm"));
    const std::string out = dir.File(name + ".j2k");
    if (!sbtest::WritePnm(in, img)) return {};
    const sbtest::ToolResult r = sbtest::RunTool(tool + " -i " + sbtest::ShellQuote(in) + " -o " +
                                                 sbtest::ShellQuote(out) + " " + options);
    if (r.exit_code != 0) return {};
    return sbtest::ReadFileBytes(out);
}

// opj_compress on an image with the given options; empty on failure.
inline std::vector<uint8_t> OpjCompress(const sbtest::TempDir &dir, const sbtest::Image &img,
                                        const std::string &options, const std::string &name) {
    return ToolCompress("opj_compress", dir, img, options, name);
}

// Hand-made codestreams: marker segments appended one by one, big-endian.
class Codestream {
  public:
    std::vector<uint8_t> bytes;

    Codestream &U8(uint32_t v) {
        bytes.push_back(uint8_t(v));
        return *this;
    }
    Codestream &U16(uint32_t v) { return U8(v >> 8).U8(v); }
    Codestream &U32(uint32_t v) { return U16(v >> 16).U16(v); }
    Codestream &Marker(uint32_t code) { return U16(code); }
    // A segment with its length field computed from the body.
    Codestream &Segment(uint32_t code, const std::vector<uint8_t> &body) {
        Marker(code).U16(uint32_t(body.size()) + 2);
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    // SIZ of `csiz` components of `depth` bits over a w x h grid in tiles of tw x th.
    Codestream &Siz(uint32_t w, uint32_t h, uint32_t csiz = 1, uint32_t depth = 8, uint32_t tw = 0,
                    uint32_t th = 0, uint32_t x0 = 0, uint32_t y0 = 0, uint32_t tx0 = 0,
                    uint32_t ty0 = 0) {
        Marker(0xFF51).U16(38 + 3 * csiz).U16(0).U32(w).U32(h).U32(x0).U32(y0);
        U32(tw ? tw : w).U32(th ? th : h).U32(tx0).U32(ty0).U16(csiz);
        for (uint32_t c = 0; c < csiz; ++c) U8(depth - 1).U8(1).U8(1);
        return *this;
    }
    // COD: progression, layers, levels, code-block exponents (as coded, less 2), style, filter.
    Codestream &Cod(uint32_t order = 0, uint32_t layers = 1, uint32_t levels = 0, uint32_t xcb = 4,
                    uint32_t ycb = 4, uint32_t style = 0, uint32_t filter = 1, uint32_t scod = 0,
                    std::vector<uint8_t> precincts = {}) {
        std::vector<uint8_t> b = {uint8_t(scod),
                                  uint8_t(order),
                                  uint8_t(layers >> 8),
                                  uint8_t(layers),
                                  0,
                                  uint8_t(levels),
                                  uint8_t(xcb),
                                  uint8_t(ycb),
                                  uint8_t(style),
                                  uint8_t(filter)};
        b.insert(b.end(), precincts.begin(), precincts.end());
        return Segment(0xFF52, b);
    }
    // QCD without quantisation: guard bits and one exponent byte per band.
    Codestream &Qcd(uint32_t levels = 0, uint32_t guard = 2, uint32_t exponent = 9) {
        std::vector<uint8_t> b = {uint8_t(guard << 5)};
        for (uint32_t i = 0; i < 3 * levels + 1; ++i) b.push_back(uint8_t(exponent << 3));
        return Segment(0xFF5C, b);
    }
    Codestream &Soc() { return Marker(0xFF4F); }
    // SOT of tile t; Psot is patched by Sod's data when psot is left at 0 and patch is set.
    Codestream &Sot(uint32_t t, uint32_t psot = 0, uint32_t tp = 0, uint32_t tn = 1) {
        sot_ = bytes.size();
        return Marker(0xFF90).U16(10).U16(t).U32(psot).U8(tp).U8(tn);
    }
    // SOD then the packet bytes; Psot becomes the tile-part's length.
    Codestream &Sod(const std::vector<uint8_t> &data, bool patch = true) {
        Marker(0xFF93);
        bytes.insert(bytes.end(), data.begin(), data.end());
        if (patch) {
            const uint32_t psot = uint32_t(bytes.size() - sot_);
            for (int i = 0; i < 4; ++i) bytes[sot_ + 6 + i] = uint8_t(psot >> (24 - 8 * i));
        }
        return *this;
    }
    Codestream &Eoc() { return Marker(0xFFD9); }
    // A one-tile 8-bit grey image of w x h whose single packet is empty.
    static Codestream Minimal(uint32_t w = 16, uint32_t h = 16) {
        Codestream cs;
        cs.Soc().Siz(w, h).Cod().Qcd().Sot(0).Sod({0x00}).Eoc();
        return cs;
    }

  private:
    size_t sot_ = 0;
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(uint8_t(b));
    return out;
}

// A JP2 file: signature, 'ftyp' of brand 'jp2 ', a 'jp2h' with 'ihdr' (nc components) and the
// given extra children, extra top-level boxes, then 'jp2c' with the codestream.
struct Jp2 {
    std::vector<uint8_t> children, boxes;
    uint32_t nc = 1;
    uint32_t brand = 0x6A703220, compat = 0x6A703220;
    static void Box(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &body,
                    int64_t lbox = -1) {
        const uint32_t n = lbox >= 0 ? uint32_t(lbox) : uint32_t(body.size() + 8);
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (24 - 8 * i)));
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    std::vector<uint8_t> Make(const std::vector<uint8_t> &codestream) const {
        std::vector<uint8_t> f =
            Bytes({0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A});
        std::vector<uint8_t> ftyp;
        for (uint32_t v : {brand, 0u, compat})
            for (int i = 0; i < 4; ++i) ftyp.push_back(uint8_t(v >> (24 - 8 * i)));
        Box(f, "ftyp", ftyp);
        std::vector<uint8_t> h;
        Box(h, "ihdr", Bytes({0, 0, 0, 16, 0, 0, 0, 16, int(nc >> 8), int(nc & 0xFF), 7, 7, 0, 0}));
        h.insert(h.end(), children.begin(), children.end());
        Box(f, "jp2h", h);
        f.insert(f.end(), boxes.begin(), boxes.end());
        if (!codestream.empty()) Box(f, "jp2c", codestream);
        return f;
    }
};

}  // namespace jp2test
