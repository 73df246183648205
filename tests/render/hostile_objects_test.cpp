// Layout objects a hostile file may hold, made by patching fields of compressed pages: each
// renders with a code, or with 0 and its objects flagged, quickly and without touching memory
// it does not own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "mrc/jpm_page_fixture.h"
#include "render_harness.h"
#include "sdk/core/big_endian.h"
#include "sdk/core/render_services.h"

namespace {

using jpmtest::Bytes;
using jpmtest::Node;

// Data offsets of the fields the cases patch.
constexpr size_t kLhdrHeight = 2, kLhdrWidth = 6, kLhdrVoff = 10, kLhdrHoff = 14;
constexpr size_t kOhdrVoff = 2, kOhdrHoff = 6, kOhdrLocatorOffset = 14, kOhdrLocatorLength = 18;
constexpr size_t kIhdrHeight = 0, kIhdrWidth = 4, kIhdrCompression = 11;
constexpr size_t kColrEnumCS = 3;
constexpr uint32_t kEnumSRGB = 16;
constexpr double kSecondsPerPage = 1.0;
// A ceiling low enough that objects declaring huge rasters fail quickly.
constexpr uint64_t kHostileCeiling = uint64_t(64) << 20;
// The colour space field of an ICC profile held in a colr box (after METH, PREC and APPROX).
constexpr size_t kColrProfileSpace = 3 + 16;
constexpr uint32_t kSpaceCmyk = 0x434D594Bu;  // 'CMYK'
// Ssiz of the first component in a codestream (after SOC and the SIZ fields before it), and
// the bytes each component takes there; 16 codes a depth of 17 bits.
constexpr size_t kSizDepth = 42, kSizComponent = 3;
constexpr uint32_t kDepth17 = 16;
constexpr uint32_t kObjectType40 = 40;

// A profile the converter cannot use (no tags) but the parser takes: RGB samples, XYZ
// connection space.
Bytes PlainRgbProfile() {
    constexpr size_t kHeader = 128, kTagCount = 4;
    Bytes p(kHeader + kTagCount, 0);
    JPM_BE_Put32(p.data(), uint32_t(p.size()));
    std::memcpy(p.data() + 12, "scnr", 4);
    std::memcpy(p.data() + 16, "RGB ", 4);
    std::memcpy(p.data() + 20, "XYZ ", 4);
    std::memcpy(p.data() + 36, "acsp", 4);
    return p;
}

// The n-th box of the type in document order (depth first).
const Node *FindBox(const Node &n, const std::string &type, int &n_left) {
    for (const Node &k : n.kids) {
        if (k.type == type && n_left-- == 0) return &k;
        if (const Node *f = FindBox(k, type, n_left)) return f;
    }
    return nullptr;
}

struct Patch {
    std::string box;
    int nth;
    size_t at;  // data offset
    int width;  // 1, 2 or 4 bytes
    uint32_t value;
};

bool Apply(Bytes &file, const Node &root, const Patch &p) {
    int n = p.nth;
    const Node *box = FindBox(root, p.box, n);
    if (!box) return false;
    uint8_t *at = file.data() + box->offset + box->header + p.at;
    if (p.width == 1) *at = uint8_t(p.value);
    if (p.width == 2) JPM_BE_Put16(at, uint16_t(p.value));
    if (p.width == 4) JPM_BE_Put32(at, p.value);
    return true;
}

// The pages the cases patch: the compressor's colour, grey and bitonal pages, and a colour page
// whose objects carry an ICC profile.
enum PageKind { kColourPage, kGreyPage, kBitonalPage, kIccPage };

struct Hostile {
    const char *name;
    PageKind page;
    std::vector<Patch> patches;
};

// Object 0 of a colour page is the background image, 1 the mask, 2 the foreground image; a
// bitonal page has its mask alone.
const Hostile kCases[] = {
    {"LHoff near 2^32", kColourPage, {{"lhdr", 1, kLhdrHoff, 4, 0xFFFFFFF0u}}},
    {"LVoff past the page", kColourPage, {{"lhdr", 1, kLhdrVoff, 4, 0x7FFFFFFFu}}},
    {"LWidth and LHeight near 2^32",
     kColourPage,
     {{"lhdr", 1, kLhdrWidth, 4, 0xFFFFFFFFu}, {"lhdr", 1, kLhdrHeight, 4, 0xFFFFFFFFu}}},
    {"LWidth 0", kColourPage, {{"lhdr", 0, kLhdrWidth, 4, 0}}},
    {"scal 0", kColourPage, {{"scal", 0, 0, 4, 0}, {"scal", 0, 4, 4, 0}}},
    {"scal 65535/1", kColourPage, {{"scal", 0, 0, 2, 65535}, {"scal", 0, 4, 2, 65535}}},
    {"scal 1/65535",
     kColourPage,
     {{"scal", 1, 0, 2, 1},
      {"scal", 1, 2, 2, 65535},
      {"scal", 1, 4, 2, 1},
      {"scal", 1, 6, 2, 65535}}},
    {"OHoff past the coded size", kColourPage, {{"ohdr", 0, kOhdrHoff, 4, 0xFFFFFFFFu}}},
    {"OVoff past the coded size", kColourPage, {{"ohdr", 1, kOhdrVoff, 4, 100000}}},
    {"ihdr size disagreeing with the codestream",
     kColourPage,
     {{"ihdr", 0, kIhdrWidth, 4, 3}, {"ihdr", 0, kIhdrHeight, 4, 100000}}},
    {"baseline JPEG object", kColourPage, {{"ihdr", 2, kIhdrCompression, 1, 5}}},
    {"unknown compression", kColourPage, {{"ihdr", 0, kIhdrCompression, 1, 9}}},
    {"RGB colour on a one-component codestream",
     kColourPage,
     {{"colr", 1, kColrEnumCS, 4, kEnumSRGB}}},
    {"codestream length 0", kColourPage, {{"ohdr", 0, kOhdrLocatorLength, 4, 0}}},
    {"codestream offset near 2^32", kColourPage, {{"ohdr", 2, kOhdrLocatorOffset, 4, 0xFFFFFF00u}}},
    {"fax mask OHoff inside the page", kBitonalPage, {{"ohdr", 0, kOhdrHoff, 4, 13}}},
    {"fax mask ihdr taller than its stream", kBitonalPage, {{"ihdr", 0, kIhdrHeight, 4, 5000}}},
    {"fax mask ihdr width 0", kBitonalPage, {{"ihdr", 0, kIhdrWidth, 4, 0}}},
    {"fax mask of colour type", kBitonalPage, {{"colr", 0, kColrEnumCS, 4, kEnumSRGB}}},
    {"four-channel ICC colour space", kIccPage, {{"colr", 0, kColrProfileSpace, 4, kSpaceCmyk}}},
    {"17-bit samples",
     kColourPage,
     {{"jp2c", 0, kSizDepth, 1, kDepth17},
      {"jp2c", 0, kSizDepth + kSizComponent, 1, kDepth17},
      {"jp2c", 0, kSizDepth + 2 * kSizComponent, 1, kDepth17}}},
    {"RGB colour on a grey page", kGreyPage, {{"colr", 0, kColrEnumCS, 4, kEnumSRGB}}},
    {"object type 40", kColourPage, {{"ohdr", 1, 0, 1, kObjectType40}}},
};

Bytes MakeFile(PageKind kind, Node &root) {
    Bytes file;
    const uint32_t channels = kind == kBitonalPage ? 0 : kind == kGreyPage ? 1 : 3;
    jpmtest::Setup setup;
    if (kind == kIccPage) setup.icc = PlainRgbProfile();
    EXPECT_TRUE(rendertest::CompressPage(120, 90, channels, root, file, setup));
    return file;
}

// Renders every way the document functions offer; each must give 0 or a negative code.
void RenderAllWays(const Bytes &file, const char *name) {
    rendertest::Doc doc;
    const int opened = doc.Open(file);
    if (opened != 0) {
        EXPECT_LT(opened, 0) << name;
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int mode : {JPM_OUTPUT_COLOR, JPM_OUTPUT_BITONAL, JPM_OUTPUT_GREY}) {
        EXPECT_LE(rendertest::Page(doc.doc, 1, 1, 0, 0, 0, 0, mode).code, 0) << name;
        EXPECT_LE(rendertest::Page(doc.doc, 1, 3, 0, 0, 0, 0, mode).code, 0) << name;
    }
    EXPECT_LE(rendertest::Page(doc.doc, 2, 1, 3, 50, 7, 40).code, 0) << name;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 7 * kSecondsPerPage) << name;
}

TEST(HostileObjects, EachRendersWithACodeOrFlags) {
    rendertest::RendererInForce renderer;
    rendertest::ByteCeiling ceiling(kHostileCeiling);
    for (const Hostile &h : kCases) {
        Node root;
        Bytes file = MakeFile(h.page, root);
        for (const Patch &p : h.patches) ASSERT_TRUE(Apply(file, root, p)) << h.name;
        RenderAllWays(file, h.name);
    }
}

// Failures are flagged per object, and the flags say why.
TEST(HostileObjects, FlagsNameTheFailure) {
    rendertest::RendererInForce renderer;
    rendertest::ByteCeiling ceiling(kHostileCeiling);
    struct Expect {
        const char *name;
        Patch patch;
        uint32_t layout;  // index among the drawn layout objects
        uint64_t flags;
        PageKind page = kColourPage;
    } cases[] = {
        {"baseline JPEG foreground",
         {"ihdr", 2, kIhdrCompression, 1, 5},
         1,
         JPM_RENDER_IMAGE_MISSING | JPM_RENDER_IMAGE_UNSUPPORTED},
        {"mask of colour type",
         {"colr", 1, kColrEnumCS, 4, kEnumSRGB},
         1,
         JPM_RENDER_MASK_MISSING | JPM_RENDER_MASK_DECODE_ERROR},
        {"background past the byte ceiling",
         {"scal", 0, 2, 2, 20000},
         0,
         JPM_RENDER_IMAGE_MISSING | JPM_RENDER_IMAGE_DECODE_ERROR},
        {"scal numerator 0",
         {"scal", 0, 4, 2, 0},
         0,
         JPM_RENDER_IMAGE_MISSING | JPM_RENDER_IMAGE_DECODE_ERROR},
        {"four colour channels",
         {"colr", 0, kColrProfileSpace, 4, kSpaceCmyk},
         0,
         JPM_RENDER_IMAGE_MISSING | JPM_RENDER_IMAGE_UNSUPPORTED,
         kIccPage},
        // Three colour channels asked of a one-component codestream.
        {"RGB colour on a grey page",
         {"colr", 0, kColrEnumCS, 4, kEnumSRGB},
         0,
         JPM_RENDER_IMAGE_MISSING | JPM_RENDER_IMAGE_DECODE_ERROR,
         kGreyPage},
        // No object of mask type: the layout object draws its image unmasked.
        {"mask object of type 40", {"ohdr", 1, 0, 1, kObjectType40}, 1, 0},
    };
    for (const Expect &e : cases) {
        Node root;
        Bytes file = MakeFile(e.page, root);
        ASSERT_TRUE(Apply(file, root, e.patch)) << e.name;
        rendertest::Doc doc;
        ASSERT_EQ(doc.Open(file), 0) << e.name;
        ASSERT_EQ(rendertest::Page(doc.doc, 1, 1).code, 0) << e.name;
        uint64_t flags = 0;
        ASSERT_EQ(
            JPM_Document_Get_Layout_Property(doc.doc, e.layout, JPM_PROP_LAYOUT_FLAGS, &flags), 0);
        EXPECT_EQ(flags, e.flags) << e.name;
    }
}

}  // namespace

namespace {

// Copies of the mask-only page's layout object fill the page 10,000 times over; the locators
// behind them move with the codestream. Every copy decodes and draws, in bounded time.
TEST(HostileObjects, TenThousandLayoutObjects) {
    constexpr uint32_t kCopies = 10000;
    constexpr size_t kPagtEntryLength = 4 + 8;  // count, then the entry locator offset
    constexpr double kSeconds = 5;              // generous for sanitizer builds
    rendertest::RendererInForce renderer;
    Node root;
    Bytes file = MakeFile(kBitonalPage, root);
    const Node *page = root.Child("page");
    const Node *lobj = page->Child("lobj");
    ASSERT_NE(lobj, nullptr);
    const size_t lobj_end = lobj->offset + lobj->length;
    const Bytes one(file.begin() + long(lobj->offset), file.begin() + long(lobj_end));
    const auto delta = uint32_t(one.size() * kCopies);
    // The ohdr locator of every copy, and of the original, points past the inserted bytes.
    const Node *ohdr = lobj->Child("objc")->Child("ohdr");
    const size_t locator_in_lobj = ohdr->offset + ohdr->header + kOhdrLocatorOffset - lobj->offset;
    Bytes copy = one;
    JPM_BE_Put32(copy.data() + locator_in_lobj,
                 JPM_BE_Get32(copy.data() + locator_in_lobj) + delta);
    Bytes grown(file.begin(), file.begin() + long(lobj_end));
    JPM_BE_Put32(grown.data() + lobj->offset + locator_in_lobj,
                 JPM_BE_Get32(copy.data() + locator_in_lobj));
    for (uint32_t i = 0; i < kCopies; ++i) grown.insert(grown.end(), copy.begin(), copy.end());
    grown.insert(grown.end(), file.begin() + long(lobj_end), file.end());
    JPM_BE_Put32(grown.data() + page->offset, uint32_t(page->length) + delta);
    const Node *phdr = page->Child("phdr");  // its first field counts the layout objects
    JPM_BE_Put16(grown.data() + phdr->offset + phdr->header, uint16_t(kCopies + 1));
    const Node *pagt = root.Child("pcol")->Child("pagt");
    uint8_t *page_length = grown.data() + pagt->offset + pagt->header + kPagtEntryLength;
    JPM_BE_Put32(page_length, JPM_BE_Get32(page_length) + delta);

    rendertest::Doc doc;
    const auto opening = std::chrono::steady_clock::now();
    ASSERT_EQ(doc.Open(grown), 0);
    const double open_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
    const uint64_t open_allocations = doc.alloc.allocations();
    uint64_t count = 0;
    ASSERT_EQ(JPM_Document_Get_Page_Property(doc.doc, JPM_PROP_LAYOUT_COUNT, &count), 0);
    EXPECT_EQ(count, kCopies + 1);
    rendertest::Doc plain;
    ASSERT_EQ(plain.Open(file), 0);
    const auto start = std::chrono::steady_clock::now();
    const rendertest::Render r = rendertest::Page(doc.doc, 1, 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.code, 0);
    EXPECT_LT(seconds, kSeconds);
    std::printf(
        "%u layout objects opened in %.2f s (%llu allocations), rendered in %.2f s "
        "(%llu allocations)\n",
        kCopies + 1, open_seconds, static_cast<unsigned long long>(open_allocations), seconds,
        static_cast<unsigned long long>(doc.alloc.allocations() - open_allocations));
    // The same mask drawn again and again over itself is the page drawn once.
    EXPECT_EQ(sbtest::CompareExact(r.image, rendertest::Page(plain.doc, 1, 1).image), "");
}

// A background codestream made deeper: SIZ says so for every component and the quantisation
// exponents grow with it, so the codestream stays consistent. At 17 bits the object is refused
// as one whose samples the raster rows cannot hold and the page still renders; at 16 it decodes.
TEST(HostileObjects, SeventeenBitObjectIsUnsupported) {
    constexpr uint8_t kMarkerPrefix = 0xFF, kQcdMarker = 0x5C, kSotMarker = 0x90;
    constexpr uint8_t kNoQuantisation = 0, kStyleMask = 0x1F;
    constexpr size_t kFirstMarker = 2, kSizCsiz = kSizDepth - 2, kMarkerHead = 4;
    constexpr uint8_t kReversibleStep = 1 << 3;      // exponent above 3 guard-bit bits
    constexpr uint16_t kIrreversibleStep = 1 << 11;  // exponent in the top five bits
    constexpr uint8_t kDepth8 = 7;                   // Ssiz of the compressor's 8-bit layers
    const struct {
        uint32_t ssiz;
        uint64_t flags;
    } rows[] = {{kDepth17 - 1, 0},
                {kDepth17, JPM_RENDER_IMAGE_MISSING | JPM_RENDER_IMAGE_UNSUPPORTED}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.ssiz + 1);
        rendertest::RendererInForce renderer;
        Node root;
        Bytes file = MakeFile(kColourPage, root);
        int nth = 0;
        const Node *jp2c = FindBox(root, "jp2c", nth);
        ASSERT_NE(jp2c, nullptr);
        uint8_t *cs = file.data() + jp2c->offset + jp2c->header;
        const uint16_t components = JPM_BE_Get16(cs + kSizCsiz);
        for (uint16_t c = 0; c < components; ++c)
            cs[kSizDepth + kSizComponent * c] = uint8_t(row.ssiz);
        const uint32_t steps = row.ssiz - kDepth8;
        // Markers of the main header from SIZ on, up to the first tile part.
        size_t at = kFirstMarker;
        bool found = false;
        while (at + kMarkerHead <= jp2c->data.size() && cs[at] == kMarkerPrefix &&
               cs[at + 1] != kSotMarker) {
            const uint16_t length = JPM_BE_Get16(cs + at + 2);
            if (cs[at + 1] == kQcdMarker) {
                uint8_t *q = cs + at + kMarkerHead;
                const uint8_t style = q[0] & kStyleMask;
                for (size_t i = 1; i < size_t(length) - 2; i += style == kNoQuantisation ? 1 : 2) {
                    if (style == kNoQuantisation)
                        q[i] = uint8_t(q[i] + steps * kReversibleStep);
                    else
                        JPM_BE_Put16(q + i,
                                     uint16_t(JPM_BE_Get16(q + i) + steps * kIrreversibleStep));
                }
                found = true;
            }
            at += 2 + length;
        }
        ASSERT_TRUE(found);
        rendertest::Doc doc;
        ASSERT_EQ(doc.Open(file), 0);
        ASSERT_EQ(rendertest::Page(doc.doc, 1, 1).code, 0);
        uint64_t flags = 0;
        ASSERT_EQ(JPM_Document_Get_Layout_Property(doc.doc, 0, JPM_PROP_LAYOUT_FLAGS, &flags), 0);
        EXPECT_EQ(flags, row.flags);
    }
}

}  // namespace
