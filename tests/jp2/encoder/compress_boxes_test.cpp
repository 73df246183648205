// The JP2 and JPX box structure the compressor writes: a box walker checks the tree and the
// exact bytes of every box the writer knows, exiftool lists the boxes, and both decoders read
// the files. Covers colour (enumerated, restricted and unrestricted profiles with a fallback,
// CIE Lab, CMYK), palettes, channel definitions, bit depths, resolution and metadata before
// and after the image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jp2/encoder/box_writer.h"
#include "jp2/encoder/compressor.h"
#include "tests/jp2/encoder/coding_harness.h"
#include "tests/jp2/encoder/compress_session.h"
#include "tests/support/tools.h"

namespace {

using Bytes = std::vector<uint8_t>;
using jp2test::Session;

// Reads big-endian, as JP2 box fields are stored. The at() calls throw std::out_of_range on a
// truncated buffer, so a box that is too short fails the running test instead of reading past the
// end.
uint32_t U32(const Bytes &b, size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
           b.at(at + 3);
}
uint32_t U16(const Bytes &b, size_t at) {
    return uint32_t(b.at(at)) << 8 | b.at(at + 1);
}

// Offsets are absolute positions in the file, for nested boxes too, because the recursion in Walk
// keeps indexing the same buffer. A box with children still has their raw bytes in its body.
struct Box {
    std::string type;
    uint32_t offset = 0, length = 0;  // length 0: to the end of the file
    Bytes body;                       // the contents after the 8-byte header
    std::vector<Box> children;        // of jp2h, res and uinf
};

// Walks the boxes of b[begin, end); "" or what is wrong.
std::string Walk(const Bytes &b, size_t begin, size_t end, std::vector<Box> &out) {
    size_t at = begin;
    while (at < end) {
        // Fewer than eight bytes left cannot hold the length and type fields, so stray trailing
        // bytes are an error and are not skipped.
        if (at + 8 > end) return "box header past the end at " + std::to_string(at);
        Box box;
        box.offset = uint32_t(at);
        box.length = U32(b, at);
        box.type.assign(b.begin() + at + 4, b.begin() + at + 8);
        // A zero length means the box runs to the end of the enclosing range: the file at the top
        // level, the parent box when nested.
        const size_t box_end = box.length == 0 ? end : at + box.length;
        // Lengths 1 to 7 are refused since the length counts its own 8-byte header. That includes
        // 1, which the format uses to announce a 64-bit length, so this walker handles 32-bit
        // lengths alone. The check must come before the body is copied, or the copy could run past
        // the range.
        if (box.length != 0 && (box.length < 8 || box_end > end))
            return "bad length of " + box.type + " at " + std::to_string(at);
        box.body.assign(b.begin() + at + 8, b.begin() + box_end);
        if (box.type == "jp2h" || box.type == "res " || box.type == "uinf") {
            // The children must fill the parent's contents exactly, since box_end is the limit of
            // the nested walk. Their error text is passed up unchanged, and the parent is then not
            // added to the output.
            const std::string e = Walk(b, at + 8, box_end, box.children);
            if (!e.empty()) return e;
        }
        out.push_back(std::move(box));
        // The step is at least 8 bytes after the length check, or goes straight to the end for a
        // zero length, so the loop terminates.
        at = box_end;
    }
    return "";
}

// A malformed file is reported as a test failure, but the boxes read before the fault are still
// returned. Callers that index into the result therefore mostly assert the types or the count
// first.
std::vector<Box> Boxes(const Bytes &file) {
    std::vector<Box> boxes;
    EXPECT_EQ(Walk(file, 0, file.size(), boxes), "");
    return boxes;
}

// Lists one level in file order without descending, so a single comparison checks presence, order
// and the absence of extra boxes.
std::vector<std::string> Types(const std::vector<Box> &boxes) {
    std::vector<std::string> t;
    for (const Box &b : boxes) t.push_back(b.type);
    return t;
}

// The count is zero-based and goes down on a matching type alone, because && skips the decrement
// otherwise. The pointer refers into the given vector, which is why the tests keep the result of
// Boxes in a named variable while they use it.
const Box *Find(const std::vector<Box> &boxes, const std::string &type, size_t nth = 0) {
    for (const Box &b : boxes) {
        if (b.type == type && nth-- == 0) return &b;
    }
    return nullptr;
}

// A profile header and tag table; restricted for an input-class RGB profile with its six tags.
Bytes MakeProfile(const char *device_class, const char *color_space, bool matrix_tags) {
    // The red, green and blue matrix columns and tone curves, which a three-component matrix
    // profile needs. The callers ask for them just for the profile that is meant to pass as
    // restricted.
    const char *tags[] = {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
    const uint32_t count = matrix_tags ? 6 : 0;
    // The tag table starts after the 128-byte header and its 4-byte count, with 12 bytes per tag.
    // Six tags give 132 + 72 = 204 and a profile of 208 bytes; no tags give 132 and 136 bytes.
    const size_t table_end = 132 + 12 * count;
    Bytes b(table_end + 4, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    put(0, uint32_t(b.size()));
    // Four bytes are copied with no terminator, so both strings must have at least four
    // characters, padded as in "RGB ".
    std::memcpy(&b[12], device_class, 4);
    std::memcpy(&b[16], color_space, 4);
    std::memcpy(&b[20], "XYZ ", 4);
    std::memcpy(&b[36], "acsp", 4);
    put(128, count);
    // Each entry is a signature, an offset and a size. All six point at the same four zero bytes
    // behind the table, so the profile has a consistent structure but no usable tag data.
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(&b[132 + 12 * i], tags[i], 4);
        put(136 + 12 * i, uint32_t(table_end));
        put(140 + 12 * i, 4);
    }
    return b;
}

// Codes a small image through the public calls after `setup`; the file, or empty with the
// failure reported.
Bytes Code(uint32_t components, uint32_t format, const std::function<void(Session &)> &setup,
           int32_t want = 0, const std::function<void(Session &)> &after = nullptr) {
    // The component count doubles as the seed, so the picture is repeatable for a given count. The
    // fixed 24 by 16 size is what the ihdr bytes in the layout test are checked against.
    const sbtest::Image img = jp2harness::SyntheticImage(24, 16, components, 8, components);
    Session s(components);
    EXPECT_EQ(s.Describe(img, format), 0);
    // The setup runs after Describe, so it can override what Describe has set, such as the bit
    // depth or the file format, before the image is coded.
    if (setup) setup(s);
    EXPECT_EQ(JP2_Compress_Image(s.h), want);
    // This hook runs between the image and End, while the handle is still open; metadata that has
    // to follow the codestream is added here.
    if (after) after(s);
    EXPECT_EQ(s.End(), 0);
    // Checked for refused images as well as for coded ones, so each error case in this file is
    // also a leak test.
    EXPECT_EQ(s.alloc.live_blocks(), 0u);
    return want == 0 ? s.Output() : Bytes{};
}

// Both decoders read the file without complaint.
void ExpectDecodes(const Bytes &file, const char *name) {
    // Without the decoders the check passes silently on a developer's machine but fails under CI,
    // where a missing tool would otherwise hide lost coverage.
    if (!sbtest::HaveTool("opj_decompress") || !sbtest::HaveTool("grk_decompress")) {
        if (sbtest::UnderCi()) ADD_FAILURE() << "decoders missing under CI";
        return;
    }
    sbtest::TempDir dir;
    const std::string path = dir.File(std::string(name) + ".jp2");
    ASSERT_TRUE(sbtest::WriteFileBytes(path, file));
    // The decoders' complaints are all that is compared; the decoded samples are not looked at.
    // The file is named .jp2 even when its content is JPX.
    EXPECT_EQ(jp2harness::OpjDecode(path, dir.File("o.pgx")), "") << name;
    EXPECT_EQ(jp2harness::GrkDecode(path, dir.File("g.pgx")), "") << name;
}

TEST(CompressBoxes, GreyJp2Layout) {
    const Bytes file = Code(1, JP2_FORMAT_JP2, nullptr);
    const std::vector<Box> boxes = Boxes(file);
    ASSERT_EQ(Types(boxes), (std::vector<std::string>{"jP  ", "ftyp", "jp2h", "jp2c"}));
    const Bytes signature(file.begin(), file.begin() + 12);
    EXPECT_EQ(signature, (Bytes{0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}));
    // 8 header bytes, then brand, minor version and a single compatibility entry of 4 bytes each:
    // 8 + 12 = 20.
    EXPECT_EQ(boxes[1].length, 20u);
    EXPECT_EQ(boxes[1].body, (Bytes{'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}));
    // The header box holds ihdr and an enumerated colr: 8 + 22 + 15 = 45.
    EXPECT_EQ(boxes[2].length, 45u);
    ASSERT_EQ(Types(boxes[2].children), (std::vector<std::string>{"ihdr", "colr"}));
    const Box &ihdr = boxes[2].children[0];
    EXPECT_EQ(ihdr.length, 22u);
    // Height 16 comes before width 24, then one component, depth 7 for 8 unsigned bits (stored
    // minus one), compression type 7, and zero for both the unknown-colour and the IPR flag.
    EXPECT_EQ(ihdr.body, (Bytes{0, 0, 0, 16, 0, 0, 0, 24, 0, 1, 7, 7, 0, 0}));
    EXPECT_EQ(boxes[2].children[1].body, (Bytes{1, 0, 0, 0, 0, 0, 17}));
    // Signature 12, ftyp 20 and jp2h 45 put the codestream box at 77, so its contents start at 85,
    // where the SOC marker is read below.
    EXPECT_EQ(boxes[3].offset, 77u);
    // With nothing added after the image, the length stays 0, meaning to the end of the file. The
    // metadata test further down shows it being filled in.
    EXPECT_EQ(boxes[3].length, 0u);
    EXPECT_EQ(U16(file, 85), 0xFF4Fu);  // SOC
    ExpectDecodes(file, "grey");
}

TEST(CompressBoxes, UnrestrictedProfileWithFallbackInJpx) {
    const Bytes profile = MakeProfile("mntr", "RGB ", false);
    const Bytes file = Code(3, JP2_FORMAT_JPX, [&](Session &s) {
        EXPECT_EQ(JP2_Compress_SetICC(s.h, profile.data(), uint32_t(profile.size())), 0);
    });
    const std::vector<Box> boxes = Boxes(file);
    ASSERT_EQ(boxes.size(), 4u);
    // One more compatibility entry than in the JP2 case. The entry at body offset 12 is "jp2 ",
    // which the enumerated fallback colour makes possible: a reader that ignores the full profile
    // still finds sRGB.
    EXPECT_EQ(boxes[1].length, 24u);
    EXPECT_EQ(Bytes(boxes[1].body.begin() + 12, boxes[1].body.end()), (Bytes{'j', 'p', '2', ' '}));
    const std::vector<Box> &h = boxes[2].children;
    ASSERT_EQ(Types(h), (std::vector<std::string>{"ihdr", "colr", "colr"}));
    // Method 1 with enumerated colour space 16, sRGB. Its approximation value 3 ranks it below the
    // profile that follows, which carries 1.
    EXPECT_EQ(h[1].body, (Bytes{1, 0, 3, 0, 0, 0, 16}));
    EXPECT_EQ(h[2].length, 11 + profile.size());
    EXPECT_EQ(Bytes(h[2].body.begin(), h[2].body.begin() + 3), (Bytes{3, 1, 1}));
    EXPECT_EQ(Bytes(h[2].body.begin() + 3, h[2].body.end()), profile);
    // The profile without tags is 136 bytes, so its colr box takes 147 and the whole header box 8
    // + 22 + 15 + 147 = 192.
    EXPECT_EQ(boxes[2].length, 8 + 22 + 15 + 11 + profile.size());
}

TEST(CompressBoxes, RestrictedProfileInJp2) {
    const Bytes profile = MakeProfile("scnr", "RGB ", true);
    const Bytes file = Code(3, JP2_FORMAT_JP2, [&](Session &s) {
        EXPECT_EQ(JP2_Compress_SetICC(s.h, profile.data(), uint32_t(profile.size())), 0);
    });
    const std::vector<Box> boxes = Boxes(file);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[1].length, 20u);
    const std::vector<Box> &h = boxes[2].children;
    ASSERT_EQ(Types(h), (std::vector<std::string>{"ihdr", "colr"}));
    // Method 2 marks a restricted profile, which a JP2 file may carry by itself; no enumerated
    // fallback is written beside it.
    EXPECT_EQ(Bytes(h[1].body.begin(), h[1].body.begin() + 3), (Bytes{2, 0, 0}));
    ExpectDecodes(file, "restricted");
}

// Colour that a JP2 file cannot carry is refused at the image start even when the format was
// changed after the colour was set.
TEST(CompressBoxes, ColourAgainstTheFormat) {
    const Bytes any = MakeProfile("mntr", "RGB ", false);
    Session s(3);
    ASSERT_EQ(s.start_rc, 0);
    EXPECT_EQ(JP2_Compress_SetICC(s.h, any.data(), uint32_t(any.size())), JP2_ERR_NEEDS_JPX);
    const Bytes restricted = MakeProfile("scnr", "RGB ", true);
    ASSERT_EQ(s.Set(JP2_PROP_FILE_FORMAT, JP2_FORMAT_CODESTREAM), 0);
    EXPECT_EQ(JP2_Compress_SetICC(s.h, restricted.data(), uint32_t(restricted.size())),
              JP2_ERR_NEEDS_FILE_FORMAT);
    // The format is still the bare codestream here, yet the profile error is expected, so the
    // profile must be examined before the format is.
    const Bytes broken(100, 0);
    EXPECT_EQ(JP2_Compress_SetICC(s.h, broken.data(), 100), JP2_ERR_ICC_PROFILE);
    // Each setter is accepted while the format is JPX. The explicit std::function wrappers are
    // needed because the lambdas have different types and a braced list in a range-for must have
    // one.
    for (const auto &colour :
         {std::function<void(Session &)>([&](Session &t) {
              EXPECT_EQ(JP2_Compress_SetICC(t.h, any.data(), uint32_t(any.size())), 0);
          }),
          std::function<void(Session &)>(
              [](Session &t) { EXPECT_EQ(JP2_Compress_SetLAB(t.h, nullptr), 0); }),
          std::function<void(Session &)>(
              [](Session &t) { EXPECT_EQ(t.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_CMYK), 0); })}) {
        // Four components suit the CMYK case and leave one extra channel in the other two. The
        // switch to JP2 itself succeeds, so the conflict can surface only when the image starts.
        Code(
            4, JP2_FORMAT_JPX,
            [&](Session &t) {
                colour(t);
                ASSERT_EQ(t.Set(JP2_PROP_FILE_FORMAT, JP2_FORMAT_JP2), 0);
            },
            JP2_ERR_NEEDS_JPX);
    }
}

TEST(CompressBoxes, LabAndCmyk) {
    const Bytes lab_default = Code(
        3, JP2_FORMAT_JPX, [](Session &s) { EXPECT_EQ(JP2_Compress_SetLAB(s.h, nullptr), 0); });
    const std::vector<Box> lab_boxes = Boxes(lab_default);
    const Box *colr = Find(lab_boxes[2].children, "colr");
    ASSERT_NE(colr, nullptr);
    // 8 header bytes, 3 for method, precedence and approximation, and 4 for the colour space
    // number: 15. Without parameters nothing follows the number 14, CIELab.
    EXPECT_EQ(colr->length, 15u);
    EXPECT_EQ(U32(colr->body, 3), 14u);
    const JP2_LabParams lab{100, 0, 255, 128, 255, 96, 0x44353000};
    const Bytes with_params =
        Code(3, JP2_FORMAT_JPX, [&](Session &s) { EXPECT_EQ(JP2_Compress_SetLAB(s.h, &lab), 0); });
    const std::vector<Box> boxes = Boxes(with_params);
    colr = Find(boxes[2].children, "colr");
    ASSERT_NE(colr, nullptr);
    // The seven parameters add 28 bytes to the 15. The first is at body offset 7, after the 3
    // method bytes and the number, and the seventh at 7 + 6 * 4 = 31.
    EXPECT_EQ(colr->length, 43u);
    EXPECT_EQ(U32(colr->body, 7), 100u);
    EXPECT_EQ(U32(colr->body, 31), 0x44353000u);
    EXPECT_EQ(boxes[1].length, 20u);  // no JP2 reader can show Lab
    const Bytes cmyk = Code(4, JP2_FORMAT_JPX, [](Session &s) {
        EXPECT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_CMYK), 0);
    });
    const std::vector<Box> cmyk_boxes = Boxes(cmyk);
    colr = Find(cmyk_boxes[2].children, "colr");
    ASSERT_NE(colr, nullptr);
    EXPECT_EQ(U32(colr->body, 3), 12u);
    // Four CMYK components are all colours in their natural order, so no channel definitions are
    // written, unlike the four sRGB components in the channel definition test.
    EXPECT_EQ(Find(cmyk_boxes[2].children, "cdef"), nullptr);
}

TEST(CompressBoxes, MixedDepthsWriteBpcc) {
    const Bytes file =
        Code(2, JP2_FORMAT_JP2, [](Session &s) { EXPECT_EQ(s.Set(JP2_PROP_SIGNED, 1, -1, 1), 0); });
    const std::vector<Box> all = Boxes(file);
    const std::vector<Box> &h = all[2].children;
    ASSERT_EQ(Types(h), (std::vector<std::string>{"ihdr", "cdef", "bpcc", "colr"}));
    // After height, width and the component count, byte 10 is the common depth. The value 255 says
    // the components differ and sends the reader to bpcc.
    EXPECT_EQ(h[0].body[10], 255);
    // Both components have 8 bits, stored as 7; the top bit marks the second as signed, giving
    // 0x87. Signedness alone is thus enough to make the depths count as mixed.
    EXPECT_EQ(h[2].body, (Bytes{0x07, 0x87}));
}

// Four sRGB components without definitions get colour 1 to 3 and an unspecified fourth.
TEST(CompressBoxes, ChannelDefinitions) {
    const Bytes file = Code(4, JP2_FORMAT_JP2, [](Session &s) {
        EXPECT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
    });
    const std::vector<Box> boxes = Boxes(file);
    const Box *cdef = Find(boxes[2].children, "cdef");
    ASSERT_NE(cdef, nullptr);
    // 8 header bytes, a 2-byte count and four entries of three 2-byte fields: 8 + 2 + 24 = 34.
    EXPECT_EQ(cdef->length, 34u);
    // N, then Cn, Typ, Asoc per channel.
    const Bytes want = {0, 4,                                                             // N
                        0, 0, 0,    0,    0,    1,   0, 1, 0, 0, 0, 2, 0, 2, 0, 0, 0, 3,  // colours
                        0, 3, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(cdef->body, want);
    ExpectDecodes(file, "cdef");
    // Given definitions: an opacity for the whole image is accepted, two colour-1 entries not.
    const JP2_ChannelDef alpha[] = {{0, 1}, {0, 2}, {0, 3}, {1, 0}};
    const Bytes with_alpha = Code(4, JP2_FORMAT_JP2, [&](Session &s) {
        EXPECT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
        EXPECT_EQ(JP2_Compress_SetChannelDefs(s.h, alpha, 4), 0);
    });
    const std::vector<Box> alpha_boxes = Boxes(with_alpha);
    cdef = Find(alpha_boxes[2].children, "cdef");
    ASSERT_NE(cdef, nullptr);
    // The fourth entry starts at 2 + 3 * 6 = 20 with its channel number, so its type is at 22 and
    // its association at 24.
    EXPECT_EQ(U16(cdef->body, 22), 1u);  // opacity
    EXPECT_EQ(U16(cdef->body, 24), 0u);  // of the whole image
    // In order: colour 1 used twice, two definitions for three components, and red and green
    // exchanged.
    const struct {
        std::vector<JP2_ChannelDef> defs;
        int32_t rc;
    } bad[] = {
        {{{0, 1}, {0, 1}, {0, 3}}, JP2_ERR_CHANNEL_DEFS},
        {{{0, 1}, {0, 2}}, JP2_ERR_CHANNEL_DEFS},
        {{{0, 2}, {0, 1}, {0, 3}}, JP2_ERR_CHANNEL_DEFS},  // the transform needs R, G, B first
    };
    for (const auto &b : bad) {
        Code(
            3, JP2_FORMAT_JP2,
            [&](Session &s) {
                EXPECT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
                // The setter takes even a bad list, because the component count and colour space
                // it must agree with may still change. The error is expected from the image start.
                EXPECT_EQ(JP2_Compress_SetChannelDefs(s.h, b.defs.data(), uint32_t(b.defs.size())),
                          0);
            },
            b.rc);
    }
    // Grey needs one channel, CMYK four.
    Code(
        3, JP2_FORMAT_JPX,
        [](Session &s) { EXPECT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_CMYK), 0); },
        JP2_ERR_COMPONENT_COUNT);
}

TEST(CompressBoxes, PaletteWritesPclrAndCmap) {
    std::vector<uint32_t> red = {0, 255, 10, 4095}, green = {0, 128, 20, 7}, blue = {0, 1, 30, 2};
    // Grok reads no signed palette column, so all are unsigned.
    uint8_t depths[3] = {12, 8, 8}, sign[3] = {0, 0, 0};
    // Pointers into the three vectors, which therefore stay alive and unresized until the session
    // has ended.
    uint32_t *cols[3] = {red.data(), green.data(), blue.data()};
    const JP2_Palette pal{4, 3, depths, sign, cols};
    const sbtest::Image img = [] {
        sbtest::Image i;
        i.Resize(20, 10, 1, 2);
        // The samples are palette indices; n % 4 keeps them within both the 2-bit depth and the
        // four palette entries.
        for (uint32_t n = 0; n < 200; ++n) i.samples[n] = uint16_t(n % 4);
        return i;
    }();
    Session s(1);
    ASSERT_EQ(s.Describe(img, JP2_FORMAT_JP2), 0);
    // One coded component is enough for sRGB here, since the palette expands it to three channels.
    ASSERT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
    ASSERT_EQ(s.Set(JP2_PROP_LAYERS, 3), 0);
    ASSERT_EQ(JP2_Compress_SetPalette(s.h, &pal), 0);
    ASSERT_EQ(JP2_Compress_Image(s.h), 0);
    ASSERT_EQ(s.End(), 0);
    const Bytes file = s.Output();
    const std::vector<Box> all = Boxes(file);
    const std::vector<Box> &h = all[2].children;
    ASSERT_EQ(Types(h), (std::vector<std::string>{"ihdr", "pclr", "cmap", "colr"}));
    // The 12-bit column takes 2 bytes per entry and the 8-bit ones 1 each. With 8 header bytes, a
    // 2-byte entry count, a column count and three depth bytes, that is 11 + 3 + 16 = 30.
    EXPECT_EQ(h[1].length, 11u + 3 + 4 * (2 + 1 + 1));
    EXPECT_EQ(Bytes(h[1].body.begin(), h[1].body.begin() + 6), (Bytes{0, 4, 3, 11, 7, 7}));
    // The last entry is 4095, 7, 2, written entry by entry across the columns, with the wide value
    // in big-endian order.
    EXPECT_EQ(Bytes(h[1].body.end() - 4, h[1].body.end()), (Bytes{0x0F, 0xFF, 7, 2}));
    // Four bytes per output channel: component 0, mapping type 1 for use through the palette, then
    // the column number.
    EXPECT_EQ(h[2].body, (Bytes{0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2}));
    ExpectDecodes(file, "palette");
}

TEST(CompressBoxes, ResolutionBoxes) {
    const JP2_ResolutionSpec horizontal_only{0, 1, 0, 300, 254, 4};
    const Bytes one = Code(1, JP2_FORMAT_JP2, [&](Session &s) {
        EXPECT_EQ(JP2_Compress_SetResolution(s.h, 0, 0, &horizontal_only, 0, JP2_RES_CAPTURE), 0);
    });
    const std::vector<Box> boxes = Boxes(one);
    const Box *res = Find(boxes[2].children, "res ");
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->length, 26u);
    EXPECT_EQ(boxes[2].length, 45u + 26);
    ASSERT_EQ(Types(res->children), (std::vector<std::string>{"resc"}));
    // The specification lists numerator, denominator and exponent per direction, but the box puts
    // both fractions first and both exponents last. So 300 (1 * 256 + 44) over 254 follows the
    // vertical 0 over 1, and the exponents 0 and 4 end the body.
    EXPECT_EQ(res->children[0].body, (Bytes{0, 0, 0, 1, 1, 44, 0, 254, 0, 4}));
    const Bytes both = Code(1, JP2_FORMAT_JP2, [](Session &s) {
        EXPECT_EQ(JP2_Compress_SetResolution(s.h, 300, 300, nullptr, JP2_RES_PER_INCH, 0), 0);
        EXPECT_EQ(JP2_Compress_SetResolution(s.h, 72, 72, nullptr, JP2_RES_PER_INCH, 1), 0);
    });
    const std::vector<Box> both_boxes = Boxes(both);
    res = Find(both_boxes[2].children, "res ");
    ASSERT_NE(res, nullptr);
    // 8 header bytes and two inner boxes of 18 each, capture before display.
    EXPECT_EQ(res->length, 44u);
    EXPECT_EQ(Types(res->children), (std::vector<std::string>{"resc", "resd"}));
}

const uint8_t kId1[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(CompressBoxes, MetadataBeforeTheImageInOrder) {
    const uint8_t ids[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                             2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    const uint8_t abc[4] = {'a', 'b', 'c', 0};
    const std::string xml = "<x/>";
    const Bytes file = Code(1, JP2_FORMAT_JP2, [&](Session &s) {
        EXPECT_EQ(JP2_Compress_SetXML_Data(s.h, reinterpret_cast<const uint8_t *>(xml.data()),
                                           uint32_t(xml.size())),
                  0);
        EXPECT_EQ(JP2_Compress_SetUUID_Info(s.h, ids, 2, abc, 4), 0);
        EXPECT_EQ(JP2_Compress_SetUUID_Data(s.h, kId1, abc, 3), 0);
        EXPECT_EQ(JP2_Compress_SetIP_Data(s.h, abc, 2), 0);
    });
    const std::vector<Box> boxes = Boxes(file);
    // The metadata boxes stand between the header and the codestream in the order of the calls
    // above, not sorted by type.
    ASSERT_EQ(Types(boxes), (std::vector<std::string>{"jP  ", "ftyp", "jp2h", "xml ", "uinf",
                                                      "uuid", "jp2i", "jp2c"}));
    EXPECT_EQ(boxes[3].body, Bytes(xml.begin(), xml.end()));
    const Box &uinf = boxes[4];
    // The UUID list takes 8 + 2 + 2 * 16 = 42 bytes and the URL box 8 + 4 + 4 = 16, terminator
    // included. With the outer header that makes 66.
    EXPECT_EQ(uinf.length, 66u);
    ASSERT_EQ(Types(uinf.children), (std::vector<std::string>{"ulst", "url "}));
    EXPECT_EQ(uinf.children[0].length, 42u);
    EXPECT_EQ(uinf.children[1].length, 16u);
    EXPECT_EQ(uinf.children[1].body, (Bytes{0, 0, 0, 0, 'a', 'b', 'c', 0}));
    EXPECT_EQ(boxes[5].length, 24u + 3);
    EXPECT_EQ(Find(boxes[2].children, "ihdr")->body[13], 1);  // IPR
    ExpectDecodes(file, "metadata");
}

// After the image the codestream box gets its length once, then each box follows the file.
TEST(CompressBoxes, MetadataAfterTheImagePatchesOnce) {
    uint32_t position = 0, patches = 0;
    const uint8_t data[3] = {7, 8, 9};
    const Bytes file = Code(1, JP2_FORMAT_JP2, nullptr, 0, [&](Session &s) {
        position = s.h->image->codestream_box_position;
        // Clearing the trace drops the calls made while coding the image, so the count below
        // covers the metadata calls alone.
        s.files.ClearTrace();
        EXPECT_EQ(JP2_Compress_SetIPTC_Data(s.h, data, 3), 0);
        EXPECT_EQ(JP2_Compress_SetIP_Data(s.h, data, 1), 0);
        EXPECT_EQ(JP2_Compress_SetXML_Data(s.h, data, 2), 0);
        EXPECT_EQ(JP2_Compress_SetIP_Data(s.h, data, 1), 0);
        // The length field is the first thing in the codestream box, so a call at the box's own
        // position is the one that fills it in. Four boxes are added, yet one such call is
        // expected.
        for (const auto &call : s.files.trace()) patches += call.offset == position ? 1 : 0;
    });
    const std::vector<Box> boxes = Boxes(file);
    ASSERT_EQ(Types(boxes), (std::vector<std::string>{"jP  ", "ftyp", "jp2h", "jp2c", "uuid",
                                                      "jp2i", "xml ", "jp2i"}));
    EXPECT_NE(boxes[3].length, 0u);
    EXPECT_EQ(boxes[3].offset + boxes[3].length, boxes[4].offset);
    EXPECT_EQ(patches, 1u);
    EXPECT_EQ(Bytes(boxes[4].body.begin(), boxes[4].body.begin() + 16),
              Bytes(kJP2_IptcUuid, kJP2_IptcUuid + 16));
    // The header was already in the file when the rights data arrived, so its flag at byte 13 has
    // to be updated in place.
    EXPECT_EQ(Find(boxes[2].children, "ihdr")->body[13], 1);
    ExpectDecodes(file, "appended");
}

// exiftool's verbose listing of a file.
std::string Exiftool(const Bytes &file) {
    sbtest::TempDir dir;
    const std::string path = dir.File("file.jpx");
    EXPECT_TRUE(sbtest::WriteFileBytes(path, file));
    const sbtest::ToolResult r = sbtest::RunTool("exiftool -v3 " + sbtest::ShellQuote(path));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

// exiftool names every box the writer produces.
TEST(CompressBoxes, ExiftoolListsTheBoxes) {
    SB_REQUIRE_TOOL("exiftool");
    std::vector<uint32_t> v = {0, 255};
    uint8_t depth = 8, sign = 0;
    uint32_t *cols[3] = {v.data(), v.data(), v.data()};
    uint8_t depths[3] = {depth, depth, depth}, signs[3] = {sign, sign, sign};
    const JP2_Palette pal{2, 3, depths, signs, cols};
    const JP2_ChannelDef defs[] = {{0, 1}, {0, 2}, {0, 3}};
    const uint8_t abc[4] = {'a', 'b', 'c', 0};
    const std::string xml = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const Bytes profile = MakeProfile("mntr", "RGB ", false);
    const Bytes file = Code(1, JP2_FORMAT_JPX, [&](Session &s) {
        // Overrides the 8 bits given by Describe, so that the component's range of 0 and 1 matches
        // the two palette entries.
        EXPECT_EQ(s.Set(JP2_PROP_BITDEPTH, 1), 0);
        EXPECT_EQ(JP2_Compress_SetICC(s.h, profile.data(), uint32_t(profile.size())), 0);
        EXPECT_EQ(JP2_Compress_SetPalette(s.h, &pal), 0);
        // Three definitions for a one-component image: they describe the channels that the palette
        // produces, not the coded component.
        EXPECT_EQ(JP2_Compress_SetChannelDefs(s.h, defs, 3), 0);
        EXPECT_EQ(JP2_Compress_SetResolution(s.h, 300, 300, nullptr, JP2_RES_PER_INCH, 0), 0);
        EXPECT_EQ(JP2_Compress_SetXML_Data(s.h, reinterpret_cast<const uint8_t *>(xml.data()),
                                           uint32_t(xml.size())),
                  0);
        EXPECT_EQ(JP2_Compress_SetUUID_Data(s.h, kId1, abc, 3), 0);
        EXPECT_EQ(JP2_Compress_SetUUID_Info(s.h, kId1, 1, abc, 4), 0);
    });
    const std::string listing = Exiftool(file);
    for (const char *tag :
         {"Tag 'ihdr'", "Tag 'pclr'", "Tag 'cmap'", "Tag 'cdef'", "Tag 'colr'",
          "ColorSpecMethod = 1", "ColorSpecMethod = 3", "Tag 'resc'", "Tag 'xml '", "Tag 'uuid'",
          "Tag 'uinf'", "Tag 'ulst'", "URL = abc", "Tag 'jp2c'"}) {
        EXPECT_NE(listing.find(tag), std::string::npos) << tag << "\n" << listing;
    }
    // 300 per inch is 1.181102 x 10^4 per metre.
    EXPECT_NE(listing.find("CaptureXResolution = 1.181102"), std::string::npos);
    EXPECT_NE(listing.find("CaptureXResolutionUnit = 4"), std::string::npos);
    ExpectDecodes(file, "everything");
    // A single component cannot have mixed depths, so the bpcc box needs a second file.
    const Bytes mixed =
        Code(2, JP2_FORMAT_JP2, [](Session &s) { EXPECT_EQ(s.Set(JP2_PROP_SIGNED, 1, -1, 1), 0); });
    EXPECT_NE(Exiftool(mixed).find("Tag 'bpcc'"), std::string::npos);
}

// Each deferred entry is released once whether or not the image is written.
TEST(CompressBoxes, DeferredBoxesAreReleasedByTheEnd) {
    Session s(1);
    ASSERT_EQ(s.start_rc, 0);
    const uint8_t data[2] = {1, 2};
    // No image is coded in this test, so the queued entries are not written out and End has to
    // release all three.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(JP2_Compress_SetXML_Data(s.h, data, 2), 0);
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.alloc.live_blocks(), 0u);
    EXPECT_EQ(s.alloc.bad_frees(), 0u);
}

}  // namespace
