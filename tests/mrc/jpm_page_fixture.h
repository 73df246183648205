// What the JPM page tests share: synthetic pages and a row source over them, a compressor set up
// for a page, the JPM page call into file bytes, and a tree of the file's boxes read back with the
// independent box reader, each ohdr resolved to the codestream its locator names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "jpm_compress.h"
#include "support/counting_allocator.h"
#include "support/images.h"
#include "support/tools.h"

namespace jpmtest {

using Bytes = std::vector<uint8_t>;

// One box of a file read back: its type, place, data (leaves) and children (superboxes).
struct Node {
    std::string type;
    uint64_t offset = 0, length = 0;
    uint32_t header = 0;
    Bytes data;
    std::vector<Node> kids;
    const Node *codestream = nullptr;  // for an ohdr: the box its locator names

    // The n-th child of the type, null when there is none.
    const Node *Child(const std::string &t, size_t n = 0) const;
    std::vector<std::string> Types() const;
    size_t Count(const std::string &t) const;
};

// The whole file as a tree under a root node; false (with a message) when a box does not fit or
// an ohdr names no codestream.
bool ReadTree(const Bytes &file, Node &root, std::string *error);

uint16_t U16(const Bytes &b, size_t at);
uint32_t U32(const Bytes &b, size_t at);

// A page of light paper with a soft gradient, rows of dark glyph-like strokes and, on colour
// pages, a coloured picture block and red strokes. Grey pages have one channel.
sbtest::Image MakePage(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed = 1);

// Feeds a page's rows; a bitonal page gets 1 for a dark pixel, as bitonal callers deliver it.
struct Source {
    const sbtest::Image *image = nullptr;
    bool bitonal = false;
    uint32_t fail_row = UINT32_MAX;  // this row's call returns fail_code
    int fail_code = 0;
    uint32_t rows_asked = 0;
};
int Rows(uint8_t *buffer, uint32_t first, uint32_t last, uint32_t row, uint32_t column,
         uint32_t width, void *user);

// A compressor over the counting allocator with the page's width, height, colour and bits, then
// the extra properties in order. The colour defaults from the page: bitonal, grey or sRGB.
struct Setup {
    Setup(int32_t c = 0, std::vector<std::pair<int32_t, uint32_t>> p = {}, Bytes profile = {})
        : color(c), props(std::move(p)), icc(std::move(profile)) {}
    int32_t color;  // 0: from the page
    std::vector<std::pair<int32_t, uint32_t>> props;
    Bytes icc;  // given through JPM_Compress_Set_ICC when not empty
};
int Start(sbtest::CountingAllocator &alloc, JPM_Compressor **handle, const sbtest::Image &page,
          bool bitonal, const Setup &setup = {});

// The JPM page call and the export of its document into bytes; the call's or the export's code.
int CompressJpm(JPM_Compressor *handle, Source &source, Bytes *file,
                JPM_Row_Callback exclusion = nullptr, void *exclusion_user = nullptr);

// Compresses the page to JPM on a compressor of its own, ends it, checks that nothing is left
// and reads the file back into root; false (with the failure recorded) when a step fails.
bool CompressToTree(const sbtest::Image &page, bool bitonal, const Setup &setup, Node &root,
                    Bytes *file = nullptr);

// The data of a node's codestream, written to a file for outside decoders.
bool SaveCodestream(const Node &jp2c, const std::string &path);

// A layer's codestream as the page's tree names it, and the ihdr compression byte of its object.
struct Coded {
    const Node *codestream = nullptr;
    uint32_t coder = 0;
};
constexpr uint8_t kJ2kByte = 7;  // ihdr compression byte of JPEG 2000

// The layers of a page, found through its layout objects and the file-level preview.
struct PageLayers {
    Coded thumbnail, background, mask, foreground, preview;
};
PageLayers Layers(const Node &root, bool thumbnail);

// Decodes a JPEG 2000 codestream with opj_decompress in dir; its opj_dump lines in *dump.
bool DecodeJ2k(const sbtest::TempDir &dir, const Node &jp2c, sbtest::Image &out, std::string *dump);
// Decodes a fax codestream of the given ihdr compression byte, wrapped as TIFF, through
// libtiff: 1 = black.
bool DecodeFax(const sbtest::TempDir &dir, const Node &jp2c, uint8_t coder, uint32_t width,
               uint32_t height, sbtest::Bitmap &out);
// The mask as 0 (text) and 255, from whichever codestream carries it.
bool DecodeMask(const sbtest::TempDir &dir, const Coded &mask, uint32_t width, uint32_t height,
                sbtest::Image &out, std::string *dump);
// The page as a reader shows it: the foreground where the mask has text, else the background,
// each layer sample covering its f x f block; without a layer, text is black and the rest white.
sbtest::Image Compose(const sbtest::Image &mask, const sbtest::Image *background, uint32_t fb,
                      const sbtest::Image *foreground, uint32_t ff, uint32_t channels);

}  // namespace jpmtest
