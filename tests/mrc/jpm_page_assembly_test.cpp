// The boxes of JPM pages, read back with the independent box reader: a table of pages, each
// checked against the tree and the values a one-page file must carry for its settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "jpm_page_fixture.h"
#include "support/tools.h"

namespace {

using jpmtest::Bytes;
using jpmtest::Node;
using jpmtest::U16;
using jpmtest::U32;
using sbtest::CountingAllocator;

// Stands in for background and foreground factors that a case leaves unset.
constexpr uint32_t kDefaultFactor = 3;

// The fields up to `setup` describe the input; those after it are what ExpectPage looks for. The
// expectations are written by hand and not derived from the settings, so a new case has to keep
// both in step.
struct PageCase {
    const char *name;
    uint32_t width, height, channels;
    bool bitonal;
    jpmtest::Setup setup;
    // What the page must hold.
    int32_t layer_color;  // colour type of the thumbnail, preview, background and foreground
    // The coder's own number; CompressionByte and MaskBit turn it into the values stored in the
    // boxes.
    uint32_t mask_coder;  // 0: no mask
    bool background, foreground;
    uint32_t thumbnail_factor, preview_factor;  // 0: none
    // Compared entry by entry, so the order counts as well as the content.
    std::vector<std::string> compatible;        // ftyp list
};

// GoogleTest finds this overload by its name and argument type, and prints the case name instead
// of a dump of the struct's bytes.
void PrintTo(const PageCase &pc, std::ostream *os) {
    *os << pc.name;
}

// Takes the first entry with this id, or the fallback when the case does not set the property.
uint32_t Prop(const jpmtest::Setup &s, int32_t id, uint32_t fallback) {
    for (const auto &p : s.props)
        if (p.first == id) return p.second;
    return fallback;
}

// The factor must not be 0. For a factor of 3, 2550 gives 2552 / 3 = 850 and 2551 gives 2553 / 3 =
// 851.
uint32_t Ceil(uint32_t size, uint32_t factor) {
    return (size + factor - 1) / factor;
}

// The mhdr coder bits of a mask and of an image coder.
uint32_t MaskBit(uint32_t coder) {
    // A page without a mask passes 0 and lands in the default, so no bit is expected for it.
    switch (coder) {
        case JPM_CODER_MH:
            return 1;
        case JPM_CODER_MR:
            return 2;
        case JPM_CODER_MMR:
            return 4;
        case JPM_CODER_JPEG2000:
            return 16;
        default:
            return 0;
    }
}
uint32_t ImageBit(uint32_t coder) {
    // Only JPEG 2000 has a bit here; an absent layer comes in as 0 and adds nothing.
    return coder == JPM_CODER_JPEG2000 ? 16 : 0;
}
// The ihdr compression byte of a coder.
uint8_t CompressionByte(uint32_t coder) {
    // JPEG 2000 is stored as 7, while the other coders keep their own number.
    return coder == JPM_CODER_JPEG2000 ? 7 : uint8_t(coder);
}

// Does not check the range: the caller must already know that four bytes follow `at`.
std::string Fourcc(const Bytes &b, size_t at) {
    return std::string(b.begin() + long(at), b.begin() + long(at + 4));
}

// One layer as the page must describe it.
struct Layer {
    int32_t color;
    uint32_t coder, factor, components;
};

// A failed ASSERT leaves only this function, so the caller goes on to its next check; `what` tells
// the reader which layer the message is about.
void ExpectImageHeader(const Node *jp2h, const PageCase &pc, const Layer &l,
                       const std::string &what) {
    ASSERT_NE(jp2h, nullptr) << what;
    // Compares the whole list, so an extra box or another order fails too.
    ASSERT_EQ(jp2h->Types(), (std::vector<std::string>{"ihdr", "colr"})) << what;
    const Bytes &ihdr = jp2h->Child("ihdr")->data;
    ASSERT_EQ(ihdr.size(), 14u) << what;
    // The height comes before the width, and both are the reduced size of the layer, not that of
    // the page.
    EXPECT_EQ(U32(ihdr, 0), Ceil(pc.height, l.factor)) << what;
    EXPECT_EQ(U32(ihdr, 4), Ceil(pc.width, l.factor)) << what;
    EXPECT_EQ(U16(ihdr, 8), l.components) << what;
    // The field holds the bit depth minus one: 7 for 8-bit samples, 0 for bitonal ones.
    EXPECT_EQ(ihdr[10], l.color == JPM_COLOR_BITONAL ? 0 : 7) << what;
    EXPECT_EQ(ihdr[11], CompressionByte(l.coder)) << what;
    EXPECT_EQ(ihdr[12], 0) << what;
    EXPECT_EQ(ihdr[13], 0) << what;
    const Bytes &colr = jp2h->Child("colr")->data;
    // Three bytes precede the colour data; they must be there before they are indexed.
    ASSERT_GE(colr.size(), 3u) << what;
    EXPECT_EQ(colr[1], 0) << what;
    EXPECT_EQ(colr[2], 0) << what;
    // Method 2 carries a profile: everything after the three leading bytes must be the one passed
    // in. There is no enumerated value, hence the early return.
    if (l.color == JPM_COLOR_ICC) {
        EXPECT_EQ(colr[0], 2) << what;
        EXPECT_EQ(Bytes(colr.begin() + 3, colr.end()), pc.setup.icc) << what;
        return;
    }
    // Method 1 names the colour space by number.
    EXPECT_EQ(colr[0], 1) << what;
    // A bitonal JPEG 2000 layer is described as grey.
    const int32_t described =
        l.color == JPM_COLOR_BITONAL && l.coder == JPM_CODER_JPEG2000 ? JPM_COLOR_GREY : l.color;
    // The enumerated values: 0 bitonal, 17 grey, 16 sRGB, and 14 for Lab, which takes whatever is
    // left.
    const uint32_t enumcs = described == JPM_COLOR_BITONAL ? 0
                            : described == JPM_COLOR_GREY  ? 17
                            : described == JPM_COLOR_SRGB  ? 16
                                                           : 14;
    // Lab adds seven 32-bit parameters after the number: 3 + 4 + 28 = 35 bytes.
    if (described == JPM_COLOR_LAB) {
        ASSERT_EQ(colr.size(), 35u) << what;
        const uint32_t params[] = {100, 0, 255, 127, 255, 127, 0x00443530};
        // The parameters start at byte 7, right behind the enumerated value, so the last one
        // begins at 7 + 24 = 31.
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(U32(colr, 7 + 4 * i), params[i]) << what;
    } else {
        // Three leading bytes and a 32-bit number, nothing more.
        ASSERT_EQ(colr.size(), 7u) << what;
    }
    EXPECT_EQ(U32(colr, 3), enumcs) << what;
}

// An object: its header naming the expected codestream, its scaling and its image header.
void ExpectObject(const Node *objc, const PageCase &pc, const Layer &l, uint8_t type,
                  const Node *codestream, const std::string &what) {
    ASSERT_NE(objc, nullptr) << what;
    ASSERT_EQ(objc->Types(), (std::vector<std::string>{"ohdr", "scal", "jp2h"})) << what;
    const Node *ohdr = objc->Child("ohdr");
    ASSERT_EQ(ohdr->data.size(), 24u) << what;
    EXPECT_EQ(ohdr->data[0], type) << what;
    EXPECT_EQ(ohdr->data[1], 0) << what;
    EXPECT_EQ(U32(ohdr->data, 2), 0u) << what;
    EXPECT_EQ(U32(ohdr->data, 6), 0u) << what;
    // Compares node addresses, not contents, so the expected node must belong to the same tree; a
    // copy with equal bytes would fail.
    EXPECT_EQ(ohdr->codestream, codestream) << what << ": ohdr names another codestream";
    const Bytes &scal = objc->Child("scal")->data;
    ASSERT_EQ(scal.size(), 8u) << what;
    // Each direction is a fraction, factor over 1, which brings the reduced layer back to page
    // scale.
    EXPECT_EQ(U16(scal, 0), l.factor) << what;
    EXPECT_EQ(U16(scal, 2), 1) << what;
    EXPECT_EQ(U16(scal, 4), l.factor) << what;
    EXPECT_EQ(U16(scal, 6), 1) << what;
    ExpectImageHeader(objc->Child("jp2h"), pc, l, what);
}

void ExpectLayoutHeader(const Node *lobj, const PageCase &pc, uint16_t id, uint8_t style,
                        size_t objects, const std::string &what) {
    ASSERT_NE(lobj, nullptr) << what;
    // One header plus its objects; the size check also guards the access to the first child below.
    ASSERT_EQ(lobj->kids.size(), 1 + objects) << what;
    const Bytes &lhdr = lobj->kids[0].data;
    ASSERT_EQ(lobj->kids[0].type, "lhdr") << what;
    ASSERT_EQ(lhdr.size(), 19u) << what;
    EXPECT_EQ(U16(lhdr, 0), id) << what;
    // The layout is stated in page pixels at offset 0, 0, whatever the factor of the objects in
    // it.
    EXPECT_EQ(U32(lhdr, 2), pc.height) << what;
    EXPECT_EQ(U32(lhdr, 6), pc.width) << what;
    EXPECT_EQ(U32(lhdr, 10), 0u) << what;
    EXPECT_EQ(U32(lhdr, 14), 0u) << what;
    EXPECT_EQ(lhdr[18], style) << what;
}

// A resolution record of 300 dpi over a factor: N = 300 / f, D = 254, E = 4 both ways.
void ExpectResc(const Node *res, uint32_t factor, const std::string &what) {
    // 300 / 254 * 10^4 is about 11811 dots per metre, that is 300 dpi. Factor 4 gives 75 and
    // factor 2 gives 150.
    ASSERT_NE(res, nullptr) << what;
    ASSERT_EQ(res->Types(), std::vector<std::string>{"resc"}) << what;
    const Bytes &r = res->Child("resc")->data;
    ASSERT_EQ(r.size(), 10u) << what;
    EXPECT_EQ(U16(r, 0), 300 / factor) << what;
    EXPECT_EQ(U16(r, 2), 254) << what;
    EXPECT_EQ(U16(r, 4), 300 / factor) << what;
    EXPECT_EQ(U16(r, 6), 254) << what;
    EXPECT_EQ(r[8], 4) << what;
    EXPECT_EQ(r[9], 4) << what;
}

// Works down the tree: first the list of top-level boxes, then the file headers, the preview, the
// page box and finally each layout object together with its codestream. The indexing in the later
// steps relies on the lists checked before.
void ExpectPage(const Node &root, const PageCase &pc) {
    const bool thumb = pc.thumbnail_factor != 0, preview = pc.preview_factor != 0;
    const bool mask = pc.mask_coder != 0;
    const uint32_t bg_factor = Prop(pc.setup, JPM_COMPRESS_PROP_BACKGROUND_FACTOR, kDefaultFactor);
    const uint32_t fg_factor = Prop(pc.setup, JPM_COMPRESS_PROP_FOREGROUND_FACTOR, kDefaultFactor);
    // An absent layer gets coder 0, so that it sets no bit in the mhdr check, whatever the
    // settings say.
    const uint32_t bg_coder =
        pc.background ? Prop(pc.setup, JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, 9) : 0;
    const uint32_t fg_coder =
        pc.foreground ? Prop(pc.setup, JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION, 9) : 0;
    // An ICC layer does not reveal its component count by colour type, so the page's channel count
    // decides between 1 and 3.
    const uint32_t colour_components =
        pc.layer_color == JPM_COLOR_GREY || (pc.layer_color == JPM_COLOR_ICC && pc.channels == 1)
            ? 1
            : 3;

    // A preview adds two boxes in different places: its header before pcol and its codestream
    // before the page.
    std::vector<std::string> top = {"jP  ", "ftyp", "mhdr"};
    if (preview) top.push_back("jp2h");
    top.push_back("pcol");
    if (preview) top.push_back("jp2c");
    top.push_back("page");
    // Index of the first layer codestream: 5 without a preview, 7 with one, which keeps the
    // preview's own stream out of the count.
    const size_t first_codestream = top.size();
    // A foreground counts only beside a mask. A page with background, mask and foreground has
    // three streams.
    const size_t codestreams = size_t(thumb) + pc.background + mask + (mask && pc.foreground);
    top.insert(top.end(), codestreams, "jp2c");
    ASSERT_EQ(root.Types(), top);

    const Bytes &ftyp = root.Child("ftyp")->data;
    // A brand and a version of four bytes each, then four bytes per compatible entry.
    ASSERT_EQ(ftyp.size(), 8 + 4 * pc.compatible.size());
    EXPECT_EQ(Fourcc(ftyp, 0), "jpm ");
    EXPECT_EQ(U32(ftyp, 4), 0u);
    for (size_t i = 0; i < pc.compatible.size(); ++i)
        EXPECT_EQ(Fourcc(ftyp, 8 + 4 * i), pc.compatible[i]);

    const Bytes &mhdr = root.Child("mhdr")->data;
    ASSERT_EQ(mhdr.size(), 21u);
    EXPECT_EQ(U32(mhdr, 0), 1u);
    EXPECT_EQ(mhdr[4], 1);
    EXPECT_EQ(mhdr[5], 1);
    EXPECT_EQ(mhdr[18], MaskBit(pc.mask_coder));
    // The background's and foreground's bits are merged, so one JPEG 2000 layer is enough to set
    // the value.
    EXPECT_EQ(mhdr[19], ImageBit(bg_coder) | ImageBit(fg_coder));
    EXPECT_EQ(mhdr[20], 0);

    const Node *pcol = root.Child("pcol");
    ASSERT_EQ(pcol->Types(), std::vector<std::string>{"pagt"});
    const Bytes &pagt = pcol->Child("pagt")->data;
    // A 32-bit count followed by a single entry of 15 bytes.
    ASSERT_EQ(pagt.size(), 4u + 15u);
    EXPECT_EQ(U32(pagt, 0), 1u);
    // The last byte of the entry tells a page with a thumbnail, 3, from one without, 1.
    EXPECT_EQ(pagt[4 + 14], thumb ? 3 : 1);

    if (preview) {
        const Layer l{pc.layer_color, JPM_CODER_JPEG2000, pc.preview_factor, colour_components};
        const Node *jp2h = root.Child("jp2h");
        ASSERT_EQ(jp2h->Types(), (std::vector<std::string>{"ihdr", "colr", "res "}));
        // ExpectImageHeader wants exactly ihdr and colr, so the trailing resolution box is dropped
        // from a copy and the tree itself stays whole.
        Node headers = *jp2h;
        headers.kids.pop_back();
        ExpectImageHeader(&headers, pc, l, "preview");
        ExpectResc(jp2h->Child("res "), pc.preview_factor, "preview resolution");
    }

    const Node *page = root.Child("page");
    std::vector<std::string> page_kids = {"phdr", "ppcl", "res "};
    // A foreground shares the mask's layout object, so there may be fewer layouts than
    // codestreams: background, mask and foreground make two layouts and three streams.
    const size_t layouts = size_t(thumb) + pc.background + mask;
    page_kids.insert(page_kids.end(), layouts, "lobj");
    ASSERT_EQ(page->Types(), page_kids);
    const Bytes &phdr = page->Child("phdr")->data;
    ASSERT_EQ(phdr.size(), 14u);
    EXPECT_EQ(U16(phdr, 0), layouts);
    EXPECT_EQ(U32(phdr, 2), pc.height);
    EXPECT_EQ(U32(phdr, 6), pc.width);
    EXPECT_EQ(U16(phdr, 10), 1);
    EXPECT_EQ(U16(phdr, 12), 1);
    const Bytes &ppcl = page->Child("ppcl")->data;
    ASSERT_EQ(ppcl.size(), 18u);
    EXPECT_EQ(U32(ppcl, 14), 0u);
    // Factor 1: the page itself keeps the full 300 dpi.
    ExpectResc(page->Child("res "), 1, "page resolution");

    // Two cursors run side by side through the layout objects and the codestreams, both in the
    // order thumbnail, background, mask, foreground. A layer that is absent moves neither.
    size_t lobj = 0, codestream = first_codestream;
    if (thumb) {
        const Layer l{pc.layer_color, Prop(pc.setup, JPM_COMPRESS_PROP_THUMBNAIL_COMPRESSION, 9),
                      pc.thumbnail_factor, colour_components};
        const Node *o = page->Child("lobj", lobj++);
        // The thumbnail takes id 0, which leaves the ids of the other layouts unchanged.
        ExpectLayoutHeader(o, pc, 0, 2, 1, "thumbnail");
        ExpectObject(o->Child("objc"), pc, l, 1, &root.kids[codestream++], "thumbnail");
    }
    if (pc.background) {
        const Layer l{pc.layer_color, bg_coder, bg_factor, colour_components};
        const Node *o = page->Child("lobj", lobj++);
        ExpectLayoutHeader(o, pc, 1, 2, 1, "background");
        ExpectObject(o->Child("objc"), pc, l, 1, &root.kids[codestream++], "background");
    }
    if (mask) {
        // The mask is one bitonal component at full page size, hence factor 1.
        const Layer m{JPM_COLOR_BITONAL, pc.mask_coder, 1, 1};
        const Node *o = page->Child("lobj", lobj);
        // Ids follow the background, not the position: behind a thumbnail alone the mask is still
        // 1.
        const uint16_t id = pc.background ? 2 : 1;
        // With a foreground the layout holds two objects under style 0; a mask on its own has
        // style 3 and one object.
        ExpectLayoutHeader(o, pc, id, pc.foreground ? 0 : 3, pc.foreground ? 2 : 1, "mask");
        // Moving past the mask's stream leaves the cursor on the foreground's, which comes right
        // after it.
        const Node *mask_stream = &root.kids[codestream++];
        ExpectObject(o->Child("objc"), pc, m, 0, mask_stream, "mask");
        if (pc.foreground) {
            const Layer f{pc.layer_color, fg_coder, fg_factor, colour_components};
            // The foreground is the second objc of the same layout object, with its own factor and
            // coder.
            ExpectObject(o->Child("objc", 1), pc, f, 1, &root.kids[codestream], "foreground");
        }
    }
}

// A minimal profile the ICC reader takes: header with its size, class, colour space, "acsp".
Bytes Profile(const char *space) {
    // 128 bytes of header and a tag count of zero. The size is a big-endian 32-bit number, so 132
    // fits in its last byte alone.
    Bytes p(132, 0);
    p[3] = 132;
    std::memcpy(&p[12], "mntr", 4);
    // Copies exactly four characters, so a shorter name is padded with a blank, as in "RGB ".
    std::memcpy(&p[16], space, 4);
    std::memcpy(&p[20], "XYZ ", 4);
    std::memcpy(&p[36], "acsp", 4);
    return p;
}

const std::vector<std::string> kJpmOnly = {"jpm "};

// Most cases change one setting from the defaults, so a failure points to that setting. The values
// follow the field order of PageCase.
std::vector<PageCase> Cases() {
    using S = jpmtest::Setup;
    const uint32_t J2K = JPM_CODER_JPEG2000;
    return {
        // Bitonal defaults: the mask alone, T.6, one layout object.
        {"BitonalDefaults", 400, 300, 1, true, S{}, JPM_COLOR_GREY, 3, false, false, 0, 0,
         kJpmOnly},
        // Colour at letter size, 300 dpi: background, mask and foreground.
        {"Colour2550x3300", 2550, 3300, 3, false, S{}, JPM_COLOR_SRGB, 3, true, true, 0, 0,
         kJpmOnly},
        // A width that the factor does not divide.
        {"Width2551", 2551, 90, 3, false, S{}, JPM_COLOR_SRGB, 3, true, true, 0, 0, kJpmOnly},
        {"Lab", 300, 200, 3, false, S{JPM_COLOR_LAB}, JPM_COLOR_LAB, 3, true, true, 0, 0, kJpmOnly},
        // A JPEG 2000 preview makes the file JP2-compatible.
        {"RgbPreview",
         320,
         240,
         3,
         false,
         S{0,
           {{JPM_COMPRESS_PROP_PREVIEW_FACTOR, 4}, {JPM_COMPRESS_PROP_PREVIEW_COMPRESSION, J2K}}},
         JPM_COLOR_SRGB,
         3,
         true,
         true,
         0,
         4,
         {"jpm ", "jp2 "}},
        // A Lab preview is only JPX-compatible.
        {"LabPreview",
         160,
         120,
         3,
         false,
         S{JPM_COLOR_LAB, {{JPM_COMPRESS_PROP_PREVIEW_FACTOR, 2}}},
         JPM_COLOR_LAB,
         3,
         true,
         true,
         0,
         2,
         {"jpm ", "jpx "}},
        {"Thumbnail", 333, 250, 3, false, S{0, {{JPM_COMPRESS_PROP_THUMBNAIL_FACTOR, 8}}},
         JPM_COLOR_SRGB, 3, true, true, 8, 0, kJpmOnly},
        {"BitonalThumbnail", 200, 120, 1, true, S{0, {{JPM_COMPRESS_PROP_THUMBNAIL_FACTOR, 5}}},
         JPM_COLOR_GREY, 3, false, false, 5, 0, kJpmOnly},
        {"MaskMH", 240, 160, 1, false, S{0, {{JPM_COMPRESS_PROP_MASK_COMPRESSION, 1}}},
         JPM_COLOR_GREY, 1, true, true, 0, 0, kJpmOnly},
        {"MaskMR", 240, 160, 1, false, S{0, {{JPM_COMPRESS_PROP_MASK_COMPRESSION, 2}}},
         JPM_COLOR_GREY, 2, true, true, 0, 0, kJpmOnly},
        {"MaskJ2K", 240, 160, 3, false, S{0, {{JPM_COMPRESS_PROP_MASK_COMPRESSION, J2K}}},
         JPM_COLOR_SRGB, 9, true, true, 0, 0, kJpmOnly},
        // Without a foreground the mask's object stands alone.
        {"NoForeground", 240, 160, 3, false,
         S{0,
           {{JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION, 0},
            {JPM_COMPRESS_PROP_BACKGROUND_FACTOR, 2}}},
         JPM_COLOR_SRGB, 3, true, false, 0, 0, kJpmOnly},
        // Image mode: the background alone.
        {"Mode4", 240, 160, 3, false, S{0, {{JPM_COMPRESS_PROP_SEG_MODE, JPM_SEG_MODE_IMAGE}}},
         JPM_COLOR_SRGB, 0, true, false, 0, 0, kJpmOnly},
        {"IccGrey", 200, 150, 1, false, S{0, {}, Profile("GRAY")}, JPM_COLOR_ICC, 3, true, true, 0,
         0, kJpmOnly},
        {"IccRgb", 200, 150, 3, false, S{0, {}, Profile("RGB ")}, JPM_COLOR_ICC, 3, true, true, 0,
         0, kJpmOnly},
    };
}

// Carries the table's cases only; the plain TESTs below share its name but take no parameter.
class JpmPageTree : public ::testing::TestWithParam<PageCase> {};

TEST_P(JpmPageTree, BoxesAndValuesMatchTheSettings) {
    const PageCase &pc = GetParam();
    const sbtest::Image page = jpmtest::MakePage(pc.width, pc.height, pc.channels);
    Node root;
    // Stops here if compressing or reading fails, so ExpectPage gets a tree that was read in full.
    ASSERT_TRUE(jpmtest::CompressToTree(page, pc.bitonal, pc.setup, root));
    ExpectPage(root, pc);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Pages, JpmPageTree, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The figures of a letter-size colour page, and of a width that factor 3 does not divide, as
// plain numbers.
TEST(JpmPageTree, ReducedLayersHaveTheCeilingOfThePageOverTheFactor) {
    // Worked out by hand instead of through Ceil, so an error in that helper cannot hide here:
    // 2551 / 3 rounds up to 851, while 9 / 3 is exactly 3.
    for (auto [width, height, bg_width, bg_height] :
         {std::tuple{2550u, 3300u, 850u, 1100u}, {2551u, 9u, 851u, 3u}}) {
        const sbtest::Image page = jpmtest::MakePage(width, height, 3);
        Node root;
        ASSERT_TRUE(jpmtest::CompressToTree(page, false, {}, root));
        // With default settings there is no thumbnail, so the first layout object is the
        // background.
        const Node *objc = root.Child("page")->Child("lobj")->Child("objc");
        const Bytes &ihdr = objc->Child("jp2h")->Child("ihdr")->data;
        EXPECT_EQ(U32(ihdr, 0), bg_height);
        EXPECT_EQ(U32(ihdr, 4), bg_width);
        // Four 16-bit values, 3 / 1 in each direction.
        EXPECT_EQ(objc->Child("scal")->data, (Bytes{0, 3, 0, 1, 0, 3, 0, 1}));
    }
}

// A display resolution goes into the page's 'res ' beside the capture one, never into the
// preview's; a capture resolution of 400 dpi over preview factor 3 keeps its quotient 133.
TEST(JpmPageTree, DisplayResolutionStandsOnThePageOnly) {
    const sbtest::Image page = jpmtest::MakePage(150, 90, 3);
    CountingAllocator alloc;
    JPM_Compressor *handle = nullptr;
    // Drives the compressor by hand because the two resolutions have to be set between start and
    // compression.
    ASSERT_EQ(jpmtest::Start(alloc, &handle, page, false,
                             jpmtest::Setup(0, {{JPM_COMPRESS_PROP_PREVIEW_FACTOR, 3}})),
              0);
    // The display values differ per axis, 72 and 96, so a swap of the two would show in the bytes
    // below.
    const JPM_Resolution capture{400, 254, 4, 400, 254, 4};
    const JPM_Resolution display{72, 1, 0, 96, 1, 0};
    ASSERT_EQ(JPM_Compress_Set_Resolution(handle, &capture, JPM_COMPRESS_RESOLUTION_CAPTURE), 0);
    ASSERT_EQ(JPM_Compress_Set_Resolution(handle, &display, JPM_COMPRESS_RESOLUTION_DISPLAY), 0);
    jpmtest::Source source{&page, false};
    Bytes file;
    ASSERT_EQ(jpmtest::CompressJpm(handle, source, &file), 0);
    EXPECT_EQ(JPM_Compress_End(&handle), 0);
    Node root;
    std::string error;
    ASSERT_TRUE(jpmtest::ReadTree(file, root, &error)) << error;
    const Node *res = root.Child("page")->Child("res ");
    ASSERT_EQ(res->Types(), (std::vector<std::string>{"resc", "resd"}));
    // 400 is stored as 1 * 256 + 144, big-endian.
    EXPECT_EQ(res->Child("resc")->data, (Bytes{1, 144, 0, 254, 1, 144, 0, 254, 4, 4}));
    EXPECT_EQ(res->Child("resd")->data, (Bytes{0, 72, 0, 1, 0, 96, 0, 1, 0, 0}));
    const Node *preview = root.Child("jp2h")->Child("res ");
    // No resd here, although a display resolution was set on the same handle.
    ASSERT_EQ(preview->Types(), std::vector<std::string>{"resc"});
    // 400 / 3 is cut down to 133; the denominator 254 and the exponent 4 stay as they were.
    EXPECT_EQ(preview->Child("resc")->data, (Bytes{0, 133, 0, 254, 0, 133, 0, 254, 4, 4}));
}

}  // namespace
