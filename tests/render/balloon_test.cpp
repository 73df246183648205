// The format corpus's JPM file: its page against its own codestreams decoded by OpenJPEG, its
// thumbnail, its layout properties, and truncated copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "mrc/jpm_page_fixture.h"
#include "render_harness.h"
#include "support/tools.h"

namespace {

using jpmtest::Node;
using rendertest::Doc;
using sbtest::Image;

std::string BalloonPath() {
    return sbtest::TestDataPath("jpm/formatcorpus-balloon.jpm");
}

// The top-level codestreams in file order.
[[maybe_unused]] std::vector<const Node *> Codestreams(const Node &root) {
    std::vector<const Node *> out;
    for (const Node &n : root.kids)
        if (n.type == "jp2c") out.push_back(&n);
    return out;
}

constexpr uint32_t kMaskTop = 492;    // the mask's layout object starts at this page row
constexpr uint32_t kMaskSize = 2717;  // and covers this many rows and columns

// Lossy codestreams: this decoder and OpenJPEG round the irreversible transform apart by up to
// this much.
constexpr int kLossyTolerance = 2;

struct Balloon {
    jpmtest::Bytes file;
    Node root;
    Image thumbnail, image, mask;  // the three codestreams by OpenJPEG
};

bool LoadBalloon(Balloon &b) {
    b.file = rendertest::ReadFile(BalloonPath());
    std::string error;
    if (!jpmtest::ReadTree(b.file, b.root, &error)) return false;
    const auto streams = Codestreams(b.root);
    if (streams.size() != 3) return false;
    sbtest::TempDir dir;
    std::string dump;
    return jpmtest::DecodeJ2k(dir, *streams[0], b.thumbnail, &dump) &&
           jpmtest::DecodeJ2k(dir, *streams[1], b.image, &dump) &&
           jpmtest::DecodeJ2k(dir, *streams[2], b.mask, &dump);
}

TEST(Balloon, PageThumbnailAndProperties) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    rendertest::RendererInForce renderer;
    Balloon b;
    ASSERT_TRUE(LoadBalloon(b));
    Doc doc;
    ASSERT_EQ(doc.Open(b.file), 0);
    const rendertest::Render page = rendertest::Page(doc.doc, 1, 1);
    ASSERT_EQ(page.code, 0);
    ASSERT_EQ(page.image.width, b.image.width);
    ASSERT_EQ(page.image.height, b.image.height);
    // Above the mask the page is the image layer at scale 1, sample for sample.
    EXPECT_LE(rendertest::MaxDifference(rendertest::Crop(page.image, 0, kMaskSize, 0, kMaskTop),
                                        rendertest::Crop(b.image, 0, kMaskSize, 0, kMaskTop)),
              kLossyTolerance);
    // Below, black through the enlarged mask: compared with the mask enlarged by replication.
    Image composed = b.image;
    const uint32_t levels = (1u << b.mask.depth) - 1;
    for (uint32_t y = kMaskTop; y < kMaskTop + kMaskSize; ++y) {
        for (uint32_t x = 0; x < composed.width; ++x) {
            const uint32_t mx = x * b.mask.width / kMaskSize,
                           my = (y - kMaskTop) * b.mask.height / kMaskSize;
            const int m = int(b.mask.at(mx, my) * 255 / levels);
            for (uint32_t c = 0; c < 3; ++c) {
                const int v = composed.at(x, y, c);
                composed.at(x, y, c) = uint16_t(v - v * (255 - m) / 255);
            }
        }
    }
    size_t unwritten = 0;
    for (uint16_t v : page.image.samples) unwritten += v > 255;
    EXPECT_EQ(unwritten, 0u);
    const double db = sbtest::Psnr(page.image, composed);
    std::printf("balloon page against its composed layers: %.2f dB\n", db);
    EXPECT_GE(db, 41.9);  // 1 dB below the first run
    const rendertest::Render thumb = rendertest::Thumbnail(doc.doc);
    ASSERT_EQ(thumb.code, 0);
    // The thumbnail's layout size divided by its scal drops the codestream's last column and row.
    ASSERT_EQ(thumb.image.width, b.thumbnail.width - 1);
    ASSERT_EQ(thumb.image.height, b.thumbnail.height - 1);
    EXPECT_LE(
        rendertest::MaxDifference(thumb.image, rendertest::Crop(b.thumbnail, 0, thumb.image.width,
                                                                0, thumb.image.height)),
        kLossyTolerance);
    // Layout properties of the two drawn layout objects (the thumbnail is not counted).
    struct Expect {
        uint32_t index;
        uint64_t status, mode, flags, has_mask, has_image;
    } expected[] = {{0, 3, 1, 0, 0, 1}, {1, 3, 1, 0, 1, 0}};
    for (const Expect &e : expected) {
        uint64_t v[5] = {};
        const int32_t ids[5] = {JPM_PROP_LAYOUT_STATUS, JPM_PROP_RENDER_MODE, JPM_PROP_LAYOUT_FLAGS,
                                JPM_PROP_HAS_MASK, JPM_PROP_HAS_IMAGE};
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(JPM_Document_Get_Layout_Property(doc.doc, e.index, ids[i], &v[i]), 0);
        EXPECT_EQ(v[0], e.status) << e.index;
        EXPECT_EQ(v[1], e.mode) << e.index;
        EXPECT_EQ(v[2], e.flags) << e.index;
        EXPECT_EQ(v[3], e.has_mask) << e.index;
        EXPECT_EQ(v[4], e.has_image) << e.index;
    }
}

// Cut anywhere, the file opens with a code or renders with its lost objects flagged.
TEST(Balloon, TruncatedCopies) {
    SB_REQUIRE_TESTDATA();
    rendertest::RendererInForce renderer;
    const jpmtest::Bytes file = rendertest::ReadFile(BalloonPath());
    ASSERT_FALSE(file.empty());
    for (size_t cut : {size_t(100), size_t(586), size_t(600), size_t(50000), size_t(94864),
                       size_t(400000), size_t(883847), size_t(886000), file.size() - 1}) {
        Doc doc;
        const int opened = doc.Open(jpmtest::Bytes(file.begin(), file.begin() + long(cut)));
        if (opened != 0) {
            EXPECT_LT(opened, 0) << cut;
            continue;
        }
        const rendertest::Render page = rendertest::Page(doc.doc, 1, 8);
        if (page.code != 0) {
            EXPECT_LT(page.code, 0) << cut;
            continue;
        }
        uint64_t flags = 0, all = 0;
        for (uint32_t i = 0; i < 2; ++i) {
            ASSERT_EQ(JPM_Document_Get_Layout_Property(doc.doc, i, JPM_PROP_LAYOUT_FLAGS, &flags),
                      0);
            all |= flags;
        }
        EXPECT_NE(all, 0u) << "a copy cut at " << cut << " renders without a flag";
    }
}

}  // namespace
