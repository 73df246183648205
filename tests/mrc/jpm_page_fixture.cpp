/*
 * Takes a synthetic page through the JPM compressor into file bytes and back into pixels.
 * CompressToTree chains the first half: Start sets up a compressor, CompressJpm pulls the page
 * through Rows and exports the document, and ReadTree turns the bytes into a tree of boxes. Layers
 * then finds the coded layers in that tree, the Decode functions turn them into images through
 * temporary files, and Compose stacks them into one page. The layers are pointers into the tree,
 * so the tree must outlive them.
 */
#include "jpm_page_fixture.h"

#include <algorithm>
#include <map>

#include <tiffio.h>

#include "fax/fax_test_support.h"
#include "support/box_reader.h"
#include "support/memory_files.h"
#include "support/tools.h"

namespace jpmtest {

// n counts down only on boxes of the wanted type, because the type test comes first in the
// condition: among page, lobj, lobj, n = 1 gives the second lobj. The result points into kids, so
// it is lost when that vector changes.
const Node *Node::Child(const std::string &t, size_t n) const {
    for (const Node &k : kids)
        if (k.type == t && n-- == 0) return &k;
    return nullptr;
}

std::vector<std::string> Node::Types() const {
    std::vector<std::string> out;
    for (const Node &k : kids) out.push_back(k.type);
    return out;
}

size_t Node::Count(const std::string &t) const {
    return size_t(
        std::count_if(kids.begin(), kids.end(), [&](const Node &k) { return k.type == t; }));
}

// Big-endian: bytes 0x01 0x02 give 258. at() throws when the read passes the end, so a short box
// can't yield a stray value.
uint16_t U16(const Bytes &b, size_t at) {
    return uint16_t(b.at(at) << 8 | b.at(at + 1));
}

uint32_t U32(const Bytes &b, size_t at) {
    return uint32_t(U16(b, at)) << 16 | U16(b, at + 2);
}

namespace {

// Builds the children of parent from the depth-first list, starting at boxes[*i].
void Attach(const Bytes &file, const std::vector<sbtest::BoxInfo> &boxes, size_t *i, int depth,
            Node &parent) {
    // A box of smaller depth ends the loop and hands control back to the level it belongs to.
    // Depths 0, 1, 1, 0 give parent two children, the first with two of its own.
    while (*i < boxes.size() && boxes[*i].depth == depth) {
        const sbtest::BoxInfo &b = boxes[*i];
        Node n;
        n.type = b.type;
        n.offset = b.offset;
        n.length = b.length;
        n.header = b.header_size;
        ++*i;
        // A superbox is known only by the next box lying deeper; one without children is stored as
        // a leaf. *i has already moved on here, while b still refers to the box being built.
        if (*i < boxes.size() && boxes[*i].depth > depth) {
            Attach(file, boxes, i, depth + 1, n);
        } else {
            n.data.assign(file.begin() + long(b.offset + b.header_size),
                          file.begin() + long(b.offset + b.length));
        }
        parent.kids.push_back(std::move(n));
    }
}

// The map holds addresses of nodes inside the kids vectors, so it may be built only once the tree
// has its final shape.
void Index(Node &n, std::map<uint64_t, Node *> &by_offset) {
    by_offset[n.offset] = &n;
    for (Node &k : n.kids) Index(k, by_offset);
}

}  // namespace

bool ReadTree(const Bytes &file, Node &root, std::string *error) {
    bool complete = false;
    const std::vector<sbtest::BoxInfo> boxes = sbtest::WalkBoxes(file, &complete);
    if (!complete) {
        *error = "a box does not fit in the file";
        return false;
    }
    // Clears what an earlier read left in root. The codestream links set below point into root's
    // own nodes, so a copy of root would still refer to the nodes of the original.
    root = Node{};
    root.type = "root";
    size_t i = 0;
    Attach(file, boxes, &i, 0, root);
    std::map<uint64_t, Node *> by_offset;
    for (Node &k : root.kids) Index(k, by_offset);
    for (const sbtest::LocatorInfo &l : sbtest::FindLocators(file, boxes)) {
        // A locator must match a box in three ways: its start (header included), its type and its
        // length. An offset into the middle of a box finds no entry and fails the read.
        auto target = by_offset.find(l.target_offset);
        if (target == by_offset.end() || target->second->type != l.expected ||
            target->second->length != l.target_length) {
            *error =
                l.holder + " names no " + l.expected + " at " + std::to_string(l.target_offset);
            return false;
        }
        // Locators in other holders are checked above but leave no link. The lookup needs
        // holder_offset to be the start of a box in the map.
        if (l.holder == "ohdr") by_offset[l.holder_offset]->codestream = target->second;
    }
    return true;
}

sbtest::Image MakePage(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed) {
    sbtest::Image page;
    page.Resize(width, height, channels);
    // Both sizes have a lower bound so that small pages still get strokes: 300 x 220 gives line =
    // 12 and glyph = 6. Strokes then fill rows 3 to 7 of each 12, and a glyph repeats every 18
    // pixels, as x / 3 is what is taken modulo glyph.
    const uint32_t line = std::max(12u, height / 40), glyph = std::max(6u, width / 90);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Stays between 225 and 253, so paper is white at the threshold of 128 that Rows
            // applies.
            const uint32_t shade = 225 + (x * 20 / std::max(1u, width) + y * 10 / height);
            const bool picture = channels == 3 && y > height * 2 / 3 && x > width / 2;
            // Strokes: two thirds of each text line, broken into glyphs with gaps.
            const bool stroke = !picture && (y % line) < line * 2 / 3 && (y % line) > line / 6 &&
                                ((x / 3 + y / line * seed) % glyph) < glyph / 2 &&
                                ((x + y) % 5 != 0 || (x % glyph) < 2);
            for (uint32_t c = 0; c < channels; ++c) {
                uint32_t v = shade;
                if (picture) v = (x * (c + 1) * 7 + y * (3 - c) * 5) % 200 + 30;
                // Every fourth text line is red (190, 30, 30) on colour pages; other strokes are
                // 20, which counts as dark in Rows. Strokes exclude the picture block, so this
                // never overwrites it.
                if (stroke) v = channels == 3 && (y / line) % 4 == 3 ? (c == 0 ? 190 : 30) : 20;
                page.at(x, y, c) = uint16_t(std::min(v, 255u));
            }
        }
    return page;
}

int Rows(uint8_t *buffer, uint32_t, uint32_t, uint32_t row, uint32_t, uint32_t width, void *user) {
    auto *s = static_cast<Source *>(user);
    ++s->rows_asked;
    // The call is counted before this test, so rows_asked includes the failing row.
    if (row == s->fail_row) return s->fail_code;
    // The row's place in the image is worked out from the width passed in, so that width has to be
    // the image's own.
    const uint32_t n = width * s->image->channels;
    const uint16_t *in = s->image->samples.data() + size_t(row) * n;
    for (uint32_t i = 0; i < n; ++i)
        buffer[i] = s->bitonal ? (in[i] < 128 ? 1 : 0) : uint8_t(in[i]);
    return 0;
}

int Start(sbtest::CountingAllocator &alloc, JPM_Compressor **handle, const sbtest::Image &page,
          bool bitonal, const Setup &setup) {
    int rc = JPM_Compress_Start(handle, sbtest::CountingAllocator::JpmAlloc, &alloc,
                                sbtest::CountingAllocator::JpmFree, &alloc, nullptr, nullptr);
    // After a later failure the handle stays with the caller, who still has to end it. The
    // compressor also keeps using alloc, which must therefore outlive it.
    if (rc != 0) return rc;
    const int32_t color = setup.color          ? setup.color
                          : bitonal            ? JPM_COLOR_BITONAL
                          : page.channels == 1 ? JPM_COLOR_GREY
                                               : JPM_COLOR_SRGB;
    std::vector<std::pair<int32_t, uint32_t>> props = {{JPM_COMPRESS_PROP_WIDTH, page.width},
                                                       {JPM_COMPRESS_PROP_HEIGHT, page.height},
                                                       {JPM_COMPRESS_PROP_BITS, bitonal ? 1u : 8u}};
    // A profile takes the place of the colour property and is set last, after the sizes and extra
    // properties.
    if (setup.icc.empty()) props.push_back({JPM_COMPRESS_PROP_COLOR, uint32_t(color)});
    props.insert(props.end(), setup.props.begin(), setup.props.end());
    for (const auto &p : props) {
        rc = JPM_Compress_Set_Property(*handle, p.first, p.second);
        if (rc != 0) return rc;
    }
    if (!setup.icc.empty())
        rc = JPM_Compress_Set_ICC(*handle, setup.icc.data(), uint32_t(setup.icc.size()));
    return rc;
}

int CompressJpm(JPM_Compressor *handle, Source &source, Bytes *file, JPM_Row_Callback exclusion,
                void *exclusion_user) {
    // Emptied first, so a failed page call can't leave the bytes of an earlier file.
    file->clear();
    JPM_Document *document = nullptr;
    int rc = JPM_Compress_Page(handle, Rows, &source, exclusion, exclusion_user, &document);
    if (rc != 0) return rc;
    sbtest::MemoryFiles files;
    rc = JPM_Document_Export_Document(document, sbtest::MemoryFiles::JpmWrite, &files);
    // The document is ended even when the export failed. The export's code is the one returned
    // then, and the code of the end counts only after a good export.
    const int end = JPM_Document_End(&document);
    *file = files.File();
    return rc != 0 ? rc : end;
}

namespace {

// The codestream and compression byte of the object that holds it (ohdr, then jp2h/ihdr).

Coded FromObject(const Node *objc) {
    Coded c;
    // An absent object gives an empty Coded, which is how callers see that a layer is missing. An
    // object that is present must have its ohdr and jp2h/ihdr.
    if (!objc) return c;
    c.codestream = objc->Child("ohdr")->codestream;
    // The compression byte follows height (4 bytes), width (4), component count (2) and bit depth
    // (1), hence index 11.
    c.coder = objc->Child("jp2h")->Child("ihdr")->data[11];
    return c;
}

}  // namespace

PageLayers Layers(const Node &root, bool thumbnail) {
    PageLayers p;
    const Node *page = root.Child("page");
    size_t lobj = 0;
    // Nothing in the loop below tells a thumbnail apart, so the caller's flag must be right: a
    // thumbnail left in would be taken for a page layer.
    if (thumbnail) p.thumbnail = FromObject(page->Child("lobj", lobj++)->Child("objc"));
    for (; lobj < page->Count("lobj"); ++lobj) {
        const Node *o = page->Child("lobj", lobj);
        // Type 1 in the first object marks a background. Otherwise the first object is the mask
        // and the second, if there is one, its foreground.
        const uint8_t first_type = o->Child("objc")->Child("ohdr")->data[0];
        if (first_type == 1) {
            p.background = FromObject(o->Child("objc"));
        } else {
            p.mask = FromObject(o->Child("objc"));
            p.foreground = FromObject(o->Child("objc", 1));
        }
    }
    // The preview has no layout object: its header and codestream are found directly at the file
    // level, without a locator.
    if (const Node *jp2h = root.Child("jp2h")) {
        p.preview.codestream = root.Child("jp2c");
        p.preview.coder = jp2h->Child("ihdr")->data[11];
    }
    return p;
}

// Decodes a JPEG 2000 codestream with opj_decompress; its opj_dump lines in *dump.
bool DecodeJ2k(const sbtest::TempDir &dir, const Node &jp2c, sbtest::Image &out,
               std::string *dump) {
    // The file names are fixed, so each call overwrites the files of the one before. The pixels
    // are read into out before returning, which makes reuse of dir harmless.
    const std::string j2k = dir.File("layer.j2k"), pnm = dir.File("layer.pnm");
    if (!jpmtest::SaveCodestream(jp2c, j2k)) return false;
    *dump = sbtest::RunTool("opj_dump -i " + sbtest::ShellQuote(j2k)).output;
    // The dump was taken before this, so it can be printed even when decoding fails.
    const sbtest::ToolResult r = sbtest::RunTool("opj_decompress -i " + sbtest::ShellQuote(j2k) +
                                                 " -o " + sbtest::ShellQuote(pnm));
    std::string error;
    return r.exit_code == 0 && sbtest::ReadPnm(pnm, out, &error);
}

// Decodes a fax codestream of the given coder through libtiff: 1 = black.
bool DecodeFax(const sbtest::TempDir &dir, const Node &jp2c, uint8_t coder, uint32_t width,
               uint32_t height, sbtest::Bitmap &out) {
    // Coder 3 is T.6 and 2 is two-dimensional T.4; other values are read as one-dimensional T.4.
    const uint16_t compression = coder == 3 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
    const uint32_t options = coder == 2 ? GROUP3OPT_2DENCODING : 0;
    const std::string path = dir.File("mask.tif");
    if (!faxtest::WriteCodedTiff(path, width, height, compression, options, jp2c.data))
        return false;
    faxtest::TiffPtr tiff(TIFFOpen(path.c_str(), "r"));
    std::string error;
    return tiff && faxtest::ReadTiffRows(tiff.get(), out, &error);
}

// The mask as 0 (text) and 255, from whichever codestream carries it.
bool DecodeMask(const sbtest::TempDir &dir, const Coded &mask, uint32_t width, uint32_t height,
                sbtest::Image &out, std::string *dump) {
    out.Resize(width, height, 1);
    // The two kinds of codestream have opposite polarity: a JPEG 2000 sample of 0 is text, while a
    // fax bit of 1 is black. Both end as 0 for text. Only this branch fills *dump.
    if (mask.coder == kJ2kByte) {
        sbtest::Image bits;
        if (!DecodeJ2k(dir, *mask.codestream, bits, dump)) return false;
        // The loop below indexes bits by the size of out, so the sizes must agree first.
        if (bits.width != width || bits.height != height) return false;
        for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = bits.samples[i] ? 255 : 0;
        return true;
    }
    sbtest::Bitmap bm;
    if (!DecodeFax(dir, *mask.codestream, uint8_t(mask.coder), width, height, bm)) return false;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) out.at(x, y) = bm.black(x, y) ? 0 : 255;
    return true;
}

// The page as a reader shows it: the foreground where the mask has text, else the background,
// each layer sample covering its f x f block; a page without background is white under no text.
sbtest::Image Compose(const sbtest::Image &mask, const sbtest::Image *background, uint32_t fb,
                      const sbtest::Image *foreground, uint32_t ff, uint32_t channels) {
    sbtest::Image out;
    out.Resize(mask.width, mask.height, channels);
    for (uint32_t y = 0; y < mask.height; ++y)
        for (uint32_t x = 0; x < mask.width; ++x)
            for (uint32_t c = 0; c < channels; ++c) {
                const bool text = mask.at(x, y) == 0;
                // Integer division below maps pixels to layer samples, so a layer needs its size
                // rounded up: at width 301 and factor 3, x = 300 reads sample 100, the 101st.
                uint16_t v = text ? 0 : 255;
                if (text && foreground) v = foreground->at(x / ff, y / ff, c);
                if (!text && background) v = background->at(x / fb, y / fb, c);
                out.at(x, y, c) = v;
            }
    return out;
}

bool CompressToTree(const sbtest::Image &page, bool bitonal, const Setup &setup, Node &root,
                    Bytes *file) {
    sbtest::CountingAllocator alloc;
    JPM_Compressor *handle = nullptr;
    Bytes bytes;
    int rc = Start(alloc, &handle, page, bitonal, setup);
    Source source{&page, bitonal};
    if (rc == 0) rc = CompressJpm(handle, source, &bytes);
    EXPECT_EQ(rc, 0) << "compressing the page";
    // Runs even when Start or the page call failed, and has to precede the count of live blocks,
    // which would otherwise include the compressor's own.
    EXPECT_EQ(JPM_Compress_End(&handle), 0);
    EXPECT_EQ(alloc.live_blocks(), 0u) << "left after the compressor ended";
    std::string error;
    const bool read = rc == 0 && ReadTree(bytes, root, &error);
    // A failed compression is already recorded above, so the tree is blamed only when there was a
    // file to read.
    EXPECT_TRUE(rc != 0 || read) << error;
    if (file) *file = std::move(bytes);
    return read;
}

// Writes the box content without its header, which is the bare codestream that decoders expect.
bool SaveCodestream(const Node &jp2c, const std::string &path) {
    return sbtest::WriteFileBytes(path, jp2c.data);
}

}  // namespace jpmtest
