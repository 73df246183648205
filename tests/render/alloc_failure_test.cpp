// Allocation failure at every point of a page render: plans, set-ups, decoding, compositing.
// Each run ends in success or a negative code, and ending the document leaves nothing behind.
#include <gtest/gtest.h>

#include "mrc/jpm_page_fixture.h"
#include "render_harness.h"

namespace {

TEST(RenderAllocationFailure, EveryPointFailsCleanly) {
    rendertest::RendererInForce renderer;
    for (bool bitonal : {false, true}) {
        jpmtest::Node root;
        jpmtest::Bytes file;
        ASSERT_TRUE(rendertest::CompressPage(90, 70, bitonal ? 0 : 3, root, file));
        rendertest::Render clean;
        {
            rendertest::Doc doc;
            ASSERT_EQ(doc.Open(file), 0);
            clean = rendertest::Page(doc.doc, 1, 2, 0, 0, 0, 0, JPM_OUTPUT_COLOR);
            ASSERT_EQ(clean.code, 0);
        }
        for (uint64_t n = 1;; ++n) {
            rendertest::Doc doc;
            ASSERT_EQ(doc.Open(file), 0);
            doc.alloc.ResetCounters();
            doc.alloc.FailAt(n);
            const uint32_t w = clean.image.width, h = clean.image.height;
            const rendertest::Render r =
                rendertest::Page(doc.doc, 1, 2, 0, w, 0, h, JPM_OUTPUT_COLOR, clean.image.channels);
            const bool failed = doc.alloc.failures() != 0;
            doc.alloc.FailAt(0);
            if (!failed) {
                EXPECT_EQ(r.code, 0);
                EXPECT_EQ(sbtest::CompareExact(r.image, clean.image), "");
                break;
            }
            // Out of memory for the page, or for one object, which is then flagged and left out.
            if (r.code == 0) {
                uint64_t all = 0;
                for (uint32_t i = 0; i < 2; ++i) {
                    uint64_t flags = 0;
                    JPM_Document_Get_Layout_Property(doc.doc, i, JPM_PROP_LAYOUT_FLAGS, &flags);
                    all |= flags;
                }
                EXPECT_TRUE(all != 0 || sbtest::CompareExact(r.image, clean.image).empty())
                    << "allocation " << n;
            } else {
                EXPECT_EQ(r.code, JPM_ERR_NO_MEMORY) << "allocation " << n;
            }
            // Decoding again after the failure gives the clean page.
            const rendertest::Render again =
                rendertest::Page(doc.doc, 1, 2, 0, w, 0, h, JPM_OUTPUT_COLOR, clean.image.channels);
            EXPECT_EQ(again.code, 0) << "allocation " << n;
            EXPECT_EQ(sbtest::CompareExact(again.image, clean.image), "") << "allocation " << n;
            ASSERT_EQ(JPM_Document_End(&doc.doc), 0);
            EXPECT_EQ(doc.alloc.live_blocks(), 0u) << "allocation " << n;
        }
    }
}

}  // namespace
