// Document functions and page records: result codes, page order across documents, ownership
// of the boxes, and clean failures at every allocation and free.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pdf/pdf_document.h"
#include "pdf_fixture.h"

namespace {

// Paints rows 0, 3, 6 and so on, so 20 rows give seven painted ones, the last being row 18. Each
// fill covers the whole stride and is not clipped to the width.
sbtest::Bitmap Stripes(uint32_t width, uint32_t height) {
    sbtest::Bitmap bm;
    bm.Resize(width, height);
    for (uint32_t y = 0; y < height; y += 3) std::fill(bm.row(y), bm.row(y) + bm.stride(), 0xF0);
    return bm;
}

using pdftest::Flat;

// A page whose width tells it apart from the others.
pdftest::PageSpec TaggedPage(uint32_t width) {
    // The mask is the only layer, and the height is 20 throughout, so tests recognise a page by
    // its width alone and read the order back with Widths. Tests that need more layers or another
    // size change the returned spec.
    pdftest::PageSpec spec;
    spec.width = width;
    spec.height = 20;
    spec.bits = 1;
    spec.color = JPM_COLOR_BITONAL;
    spec.mask = pdftest::MaskLayer(Stripes(width, 20));
    return spec;
}

std::vector<uint32_t> Widths(const JPM_PDF_Document *document) {
    std::vector<uint32_t> widths;
    // Walks the list forwards while checking it backwards: each page must point back to the one
    // just visited, and the first must point back to null. The checks do not stop the walk, so the
    // caller still gets the widths found.
    const JPM_PDF_Page *previous = nullptr;
    for (const JPM_PDF_Page *page = document->first_page; page; page = page->next) {
        EXPECT_EQ(page->previous, previous) << "back link of page " << widths.size();
        previous = page;
        widths.push_back(page->width);
    }
    EXPECT_EQ(int32_t(widths.size()), document->page_count);
    return widths;
}

TEST(PdfDocument, CreateTakesTheBoxesOfTheLayersThatAreOn) {
    pdftest::Memory memory;
    pdftest::PageSpec spec = TaggedPage(2550);
    spec.height = 3300;
    spec.horizontal_dpi = spec.vertical_dpi = 300;
    spec.color = JPM_COLOR_SRGB;
    spec.components = 3;
    // Layer sizes are the page size divided by the factor and rounded up: 2550 / 8 = 318.75 gives
    // 319, and 3300 / 8 = 412.5 gives 413. The background's factor 3 divides evenly into 850 by
    // 1100.
    spec.thumbnail = pdftest::JpegLayer(Flat(319, 413, 3, 50), 8);
    spec.background = pdftest::JpegLayer(Flat(850, 1100, 3, 50), 3);
    spec.background.color = JPM_COLOR_BITONAL;  // a one-bit layer
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    const JPM_PDF_Page *page = document->first_page;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width, 2550u);
    EXPECT_EQ(page->horizontal_dpi, 300.0f);
    ASSERT_NE(page->thumbnail, nullptr);
    EXPECT_EQ(page->thumbnail->width, 319u);
    EXPECT_EQ(page->thumbnail->height, 413u);
    EXPECT_EQ(page->thumbnail->bits, 8);
    EXPECT_EQ(page->thumbnail->coded_length, spec.thumbnail.data.size());
    ASSERT_NE(page->background, nullptr);
    EXPECT_EQ(page->background->width, 850u);
    // The depth follows the colour given for the layer, not its coded data or the page's colour:
    // the same kind of JPEG layer has 8 bits as the thumbnail and 1 bit here, where the colour was
    // set to bitonal.
    EXPECT_EQ(page->background->bits, 1);
    ASSERT_NE(page->mask, nullptr);
    EXPECT_EQ(page->mask->bits, 1);
    EXPECT_EQ(page->mask->width, 2550u);
    EXPECT_EQ(page->foreground, nullptr);
    EXPECT_EQ(page->icc, nullptr);
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(memory.alloc.live_blocks(), 1u) << "only the context is left";
}

TEST(PdfDocument, CreateRefusesEmptyGeometryAndKeepsTheBoxes) {
    struct Case {
        const char *what;
        uint32_t width, height;
        int factor;
    } cases[] = {{"width 0", 0, 20, 1}, {"height 0", 20, 0, 1}, {"factor 0", 20, 20, 0}};
    // Each case has exactly one bad value next to two good ones, so each of the three checks in
    // Create has to refuse by itself.
    for (const Case &c : cases) {
        pdftest::Memory memory;
        JPM_Box *box = nullptr;
        const uint8_t data[3] = {1, 2, 3};
        ASSERT_EQ(JPM_PDF_Box_From_Bytes(&box, memory.context, data, 3), 0);
        JPM_PDF_Page_Input input = {};
        input.width = c.width;
        input.height = c.height;
        input.color = JPM_COLOR_BITONAL;
        // The layer is given the address of the box variable, not the box, so the test can see
        // afterwards whether Create left the variable alone.
        input.mask = {JPM_CODER_MMR, JPM_COLOR_BITONAL, c.factor, &box};
        // A non-null start value that is never dereferenced. It makes the null check below
        // meaningful: Create itself has to clear the result when it refuses.
        JPM_PDF_Document *document = reinterpret_cast<JPM_PDF_Document *>(uintptr_t(8));
        EXPECT_EQ(JPM_PDF_Document_Create(&document, memory.context, &input), JPM_ERR_BAD_VALUE)
            << c.what;
        EXPECT_EQ(document, nullptr);
        EXPECT_NE(box, nullptr) << c.what << ": the box stays with the caller";
        EXPECT_EQ(JPM_Box_Release(&box, memory.context), 0);
        // With the caller's box released only the context remains, so the refused Create left no
        // partly built document behind.
        EXPECT_EQ(memory.alloc.live_blocks(), 1u) << c.what;
    }
}

TEST(PdfDocument, ForegroundWithoutMaskStaysOff) {
    pdftest::Memory memory;
    pdftest::PageSpec spec = TaggedPage(16);
    spec.foreground = pdftest::JpegLayer(Flat(16, 20, 1, 9), 1);
    // Clears the mask that TaggedPage put in, leaving a foreground with nothing to select its
    // pixels. Create still succeeds; it drops the layer instead of reporting an error.
    spec.mask = {};
    JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->first_page->foreground, nullptr);
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
    EXPECT_EQ(memory.alloc.live_blocks(), 1u);
}

TEST(PdfDocument, ResultCodes) {
    pdftest::Memory memory;
    JPM_PDF_Document *document = pdftest::Document(memory.context, TaggedPage(10));
    JPM_PDF_Document *source = pdftest::Document(memory.context, TaggedPage(20));
    ASSERT_TRUE(document && source);
    // A shallow copy that differs only in its tag and shares the page list with document. Every
    // function has to reject it by the tag before touching a page, otherwise it would change or
    // free the pages of the real document.
    JPM_PDF_Document foreign = *document;
    foreign.tag = 0x64656365;
    // Some rows break two rules at once and so fix the order of the checks. Rotating page 1 by 4
    // has a bad page and a bad angle and must report the page; exporting the foreign document
    // without a callback must report the handle. A bad target position and a bad source page have
    // different codes.
    struct Case {
        const char *what;
        // The lambdas capture the documents by reference and run only in the loop below, so
        // building the table calls nothing.
        std::function<int32_t()> call;
        int32_t code;
    } cases[] = {
        {"add to null", [&] { return JPM_PDF_Document_Add_Page(nullptr, source, 0, 0); },
         JPM_ERR_BAD_HANDLE},
        {"add from null", [&] { return JPM_PDF_Document_Add_Page(document, nullptr, 0, 0); },
         JPM_ERR_BAD_HANDLE},
        {"add to foreign", [&] { return JPM_PDF_Document_Add_Page(&foreign, source, 0, 0); },
         JPM_ERR_BAD_HANDLE},
        {"add at count + 1", [&] { return JPM_PDF_Document_Add_Page(document, source, 0, 2); },
         JPM_ERR_BAD_PDF_POSITION},
        {"add at -1", [&] { return JPM_PDF_Document_Add_Page(document, source, 0, -1); },
         JPM_ERR_BAD_PDF_POSITION},
        {"add source page = count",
         [&] { return JPM_PDF_Document_Add_Page(document, source, 1, 0); }, JPM_ERR_INTERNAL},
        {"add source page -1", [&] { return JPM_PDF_Document_Add_Page(document, source, -1, 0); },
         JPM_ERR_INTERNAL},
        {"delete in null", [&] { return JPM_PDF_Document_Delete_Page(nullptr, 0); },
         JPM_ERR_BAD_HANDLE},
        {"delete page = count", [&] { return JPM_PDF_Document_Delete_Page(document, 1); },
         JPM_ERR_BAD_PDF_PAGE},
        {"delete page -1", [&] { return JPM_PDF_Document_Delete_Page(document, -1); },
         JPM_ERR_BAD_PDF_PAGE},
        {"rotate in foreign", [&] { return JPM_PDF_Document_Rotate_Page(&foreign, 0, 1); },
         JPM_ERR_BAD_HANDLE},
        {"rotate page = count", [&] { return JPM_PDF_Document_Rotate_Page(document, 1, 4); },
         JPM_ERR_BAD_PDF_PAGE},
        {"rotate by 4", [&] { return JPM_PDF_Document_Rotate_Page(document, 0, 4); },
         JPM_ERR_BAD_VALUE},
        {"rotate by -1", [&] { return JPM_PDF_Document_Rotate_Page(document, 0, -1); },
         JPM_ERR_BAD_VALUE},
        {"export foreign",
         [&] { return JPM_PDF_Document_Export_Document(&foreign, nullptr, nullptr); },
         JPM_ERR_BAD_HANDLE},
        {"export without callback",
         [&] { return JPM_PDF_Document_Export_Document(document, nullptr, nullptr); },
         JPM_ERR_NO_WRITE_CALLBACK},
        {"end null address", [&] { return JPM_PDF_Document_End(nullptr); }, JPM_ERR_BAD_HANDLE},
        {"end foreign",
         [&] {
             // End wants the address of a variable, so the lambda makes one that points at the
             // copy on the stack.
             JPM_PDF_Document *p = &foreign;
             return JPM_PDF_Document_End(&p);
         },
         JPM_ERR_BAD_HANDLE},
    };
    const size_t live = memory.alloc.live_blocks();
    // All rows use the same two documents, so a refused call must change nothing or the later rows
    // lose their meaning. With one page in document, position 1 would be a valid append, position
    // 2 is the first bad one, and page 1 is the first bad page.
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_EQ(Widths(document), std::vector<uint32_t>{10}) << c.what << ": unchanged";
        EXPECT_EQ(document->first_page->rotation, 0) << c.what;
        EXPECT_EQ(memory.alloc.live_blocks(), live) << c.what;
    }
    // A variable that is already null is an error too, just like a null address, so ending a
    // document twice is reported and not ignored.
    JPM_PDF_Document *none = nullptr;
    EXPECT_EQ(JPM_PDF_Document_End(&none), JPM_ERR_BAD_HANDLE);
    EXPECT_EQ(JPM_PDF_Document_End(&source), 0);
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
}

TEST(PdfDocument, PagesFromSeveralDocuments) {
    pdftest::Memory memory;
    JPM_PDF_Document *target = pdftest::Document(memory.context, TaggedPage(100));
    std::vector<JPM_PDF_Document *> sources;
    for (uint32_t width : {200u, 300u, 400u})
        sources.push_back(pdftest::Document(memory.context, TaggedPage(width)));
    ASSERT_NE(target, nullptr);
    // The position is the index the new page will have, and the count itself means append. From
    // {100} the calls give {100, 200}, then {300, 100, 200}, then {300, 400, 100, 200}. The last
    // one copies page 3 of the target to its own end, which doubles the 200.
    EXPECT_EQ(JPM_PDF_Document_Add_Page(target, sources[0], 0, 1), 0) << "append";
    EXPECT_EQ(JPM_PDF_Document_Add_Page(target, sources[1], 0, 0), 0) << "first";
    EXPECT_EQ(JPM_PDF_Document_Add_Page(target, sources[2], 0, 1), 0) << "middle";
    EXPECT_EQ(JPM_PDF_Document_Add_Page(target, target, 3, 4), 0) << "a page of itself, last";
    EXPECT_EQ(Widths(target), (std::vector<uint32_t>{300, 400, 100, 200, 200}));
    // Taken by reference to the pointer because End clears the variable it is given.
    for (JPM_PDF_Document *&source : sources) {
        EXPECT_EQ(source->page_count, 1) << "sources are not changed";
        EXPECT_EQ(JPM_PDF_Document_End(&source), 0);
    }
    // Copies own their data: the sources are gone and every page still exports.
    EXPECT_EQ(JPM_PDF_Document_Rotate_Page(target, 1, 3), 0);
    // Page 1 is the one of width 400 at this point. The rotation belongs to the page record and
    // must move with it when page 0 is deleted.
    EXPECT_EQ(target->first_page->next->rotation, 3);
    EXPECT_EQ(JPM_PDF_Document_Delete_Page(target, 0), 0);
    EXPECT_EQ(Widths(target), (std::vector<uint32_t>{400, 100, 200, 200}));
    EXPECT_EQ(target->first_page->rotation, 3) << "the former page 1 is now first";
    // Index 3 removes the last page, leaving {400, 100, 200}; index 1 then removes one from the
    // middle, so both relinking at the tail and between neighbours are covered.
    EXPECT_EQ(JPM_PDF_Document_Delete_Page(target, 3), 0);
    EXPECT_EQ(JPM_PDF_Document_Delete_Page(target, 1), 0);
    EXPECT_EQ(Widths(target), (std::vector<uint32_t>{400, 200}));
    // The list's end follows the deletions: appends land after the page that is now last.
    EXPECT_EQ(JPM_PDF_Document_Add_Page(target, target, 0, 2), 0);
    EXPECT_EQ(JPM_PDF_Document_Add_Page(target, target, 1, 3), 0);
    EXPECT_EQ(Widths(target), (std::vector<uint32_t>{400, 200, 400, 200}));
    // Deletes from the back so that the smaller index still names the intended page. This restores
    // {400, 200} for the export.
    EXPECT_EQ(JPM_PDF_Document_Delete_Page(target, 3), 0);
    EXPECT_EQ(JPM_PDF_Document_Delete_Page(target, 2), 0);
    const std::string pdf = [&] {
        pdftest::Bytes bytes = pdftest::Export(target);
        return std::string(bytes.begin(), bytes.end());
    }();
    // Three quarter turns are written as 270 degrees, while the page box keeps its unrotated 400
    // by 20.
    EXPECT_NE(pdf.find("/MediaBox [0.00 0.00 400.00 20.00]\n/Rotate 270\n"), std::string::npos);
    EXPECT_NE(pdf.find("/Count 2\n"), std::string::npos);
    // Index 0 both times, because the second page moves up once the first is gone.
    EXPECT_EQ(JPM_PDF_Document_Delete_Page(target, 0), 0);
    EXPECT_EQ(JPM_PDF_Document_Delete_Page(target, 0), 0);
    EXPECT_EQ(target->first_page, nullptr);
    EXPECT_EQ(target->page_count, 0);
    int rc = 0;
    EXPECT_TRUE(pdftest::Export(target, &rc).empty()) << "nothing is written";
    EXPECT_EQ(rc, JPM_ERR_NO_PDF_OBJECTS);
    // Position 0 is valid in an empty document, but there is no source page 0 to copy, so the
    // source error is the one reported.
    EXPECT_EQ(JPM_PDF_Document_Add_Page(target, target, 0, 0), JPM_ERR_INTERNAL);
    EXPECT_EQ(JPM_PDF_Document_End(&target), 0);
    EXPECT_EQ(memory.alloc.live_blocks(), 1u);
}

TEST(PdfDocument, CopiesCarryEveryLayerAndTheProfile) {
    pdftest::Memory memory;
    pdftest::PageSpec spec = TaggedPage(3000);
    spec.color = JPM_COLOR_ICC;
    spec.icc.assign(2500, 0x5A);  // more than two copy pieces
    spec.foreground = pdftest::JpegLayer(Flat(1500, 10, 1, 30), 2);
    spec.foreground.color = JPM_COLOR_ICC;
    spec.background = pdftest::JpegLayer(Flat(750, 5, 1, 200), 4);
    spec.thumbnail = pdftest::JpegLayer(Flat(375, 3, 1, 200), 8);
    // The two resolutions differ so that a copy which swaps them or uses one for both is noticed.
    spec.horizontal_dpi = 150;
    spec.vertical_dpi = 75;
    JPM_PDF_Document *source = pdftest::Document(memory.context, spec);
    JPM_PDF_Document *target = pdftest::Document(memory.context, TaggedPage(10));
    ASSERT_TRUE(source && target);
    // Rotated before the copy is made, so the rotation has to be carried over from the source
    // page.
    JPM_PDF_Document_Rotate_Page(source, 0, 2);
    // Inserted at position 0, which makes the copy the target's first page and pushes the page of
    // width 10 behind it.
    ASSERT_EQ(JPM_PDF_Document_Add_Page(target, source, 0, 0), 0);
    const JPM_PDF_Page *from = source->first_page, *copy = target->first_page;
    EXPECT_EQ(copy->width, from->width);
    EXPECT_EQ(copy->height, from->height);
    EXPECT_EQ(copy->color, from->color);
    EXPECT_EQ(copy->rotation, 2);
    EXPECT_EQ(copy->horizontal_dpi, 150.0f);
    EXPECT_EQ(copy->vertical_dpi, 75.0f);
    // Both arrays list the layers in the same order, so the index in a failure message names the
    // layer: 0 mask, 1 foreground, 2 background, 3 thumbnail.
    const JPM_PDF_Layer_Image *a[] = {from->mask, from->foreground, from->background,
                                      from->thumbnail};
    const JPM_PDF_Layer_Image *b[] = {copy->mask, copy->foreground, copy->background,
                                      copy->thumbnail};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(a[i] && b[i]) << i;
        // Separate boxes are what allow either document to be ended first without taking data from
        // the other.
        EXPECT_NE(a[i]->box, b[i]->box) << "own box";
        EXPECT_EQ(b[i]->coded_length, a[i]->coded_length) << i;
        EXPECT_EQ(b[i]->width, a[i]->width) << i;
        EXPECT_EQ(b[i]->color, a[i]->color) << i;
        EXPECT_EQ(b[i]->factor, a[i]->factor) << i;
    }
    ASSERT_NE(copy->icc, nullptr);
    uint32_t length = 0;
    EXPECT_EQ(JPM_Box_Get_Data_Length(copy->icc, memory.context, nullptr, &length), 0);
    EXPECT_EQ(length, 2500u);
    // The source is ended before the export, so the bytes checked below can only come from the
    // copy's own boxes.
    EXPECT_EQ(JPM_PDF_Document_End(&source), 0);
    // The export of the copy carries the profile bytes and the foreground data unchanged.
    pdftest::Bytes bytes = pdftest::Export(target);
    const std::string pdf(bytes.begin(), bytes.end());
    // Matches the profile from its dictionary to endstream. The exact run of 2500 bytes between
    // the two markers fails if a copied piece is lost, repeated or cut short.
    EXPECT_NE(pdf.find("<</N 1\n/Alternate /DeviceGray\n/Length 2500\n>>\nstream\n" +
                       std::string(2500, 0x5A) + "\nendstream"),
              std::string::npos);
    const std::string jpeg(spec.foreground.data.begin(), spec.foreground.data.end());
    EXPECT_NE(pdf.find("stream\n" + jpeg + "\nendstream"), std::string::npos);
    EXPECT_EQ(JPM_PDF_Document_End(&target), 0);
}

TEST(PdfDocument, AllocationFailuresOfCreate) {
    // Built by a lambda called on the spot so that the spec can be const. It has a profile and all
    // four layers, which makes Create pass through the allocations for each of them.
    const pdftest::PageSpec spec = [] {
        pdftest::PageSpec s = TaggedPage(64);
        s.icc.assign(3000, 7);
        s.foreground = pdftest::JpegLayer(Flat(32, 10, 1, 30), 2);
        s.background = pdftest::JpegLayer(Flat(16, 5, 1, 200), 4);
        s.thumbnail = pdftest::JpegLayer(Flat(8, 3, 1, 200), 8);
        return s;
    }();
    for (bool persistent : {false, true}) {
        // The loop has no upper bound: it ends with the first run in which no allocation fails. If
        // Create made 9 allocations, runs 1 to 9 would each fail at a different one and run 10
        // would succeed.
        for (uint64_t n = 1;; ++n) {
            pdftest::Memory memory;
            pdftest::PageInput page(memory.context, spec);
            const size_t live = memory.alloc.live_blocks();
            // Reset after the input boxes are made, so that n counts only the allocations made
            // inside Create.
            memory.alloc.ResetCounters();
            memory.alloc.FailAt(n, persistent);
            JPM_PDF_Document *document = reinterpret_cast<JPM_PDF_Document *>(uintptr_t(8));
            int rc = JPM_PDF_Document_Create(&document, memory.context, &page.input);
            const bool failed = memory.alloc.failures() != 0;
            // Switches the failures off before the clean-up and the checks, which must run
            // undisturbed.
            memory.alloc.FailAt(0);
            if (!failed) {
                EXPECT_EQ(rc, 0);
                // Guards the test itself: if the failures never reached Create, the loop would end
                // at n = 1 having tested nothing.
                EXPECT_GT(n, 3u) << "document, page, images and profile box allocate";
                EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
                page.Release(memory.context);
                EXPECT_EQ(memory.alloc.live_blocks(), 1u);
                break;
            }
            EXPECT_EQ(rc, JPM_ERR_NO_MEMORY) << "allocation " << n;
            EXPECT_EQ(document, nullptr) << "allocation " << n;
            // The count was taken with the input boxes already alive, so equality means that
            // everything Create had built was given back and the boxes were not.
            EXPECT_EQ(memory.alloc.live_blocks(), live) << "allocation " << n;
            for (JPM_Box *box : page.boxes) EXPECT_NE(box, nullptr) << "box kept, " << n;
            page.Release(memory.context);
            EXPECT_EQ(memory.alloc.live_blocks(), 1u);
            // Stops at the first bad n; without this the unbounded loop could repeat the same
            // failure endlessly.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Runs `call` with the n-th allocation failing, for every n, on a fresh pair of documents;
// every failing run gives JPM_ERR_NO_MEMORY, changes nothing and leaks nothing.
void ExpectAllocFailuresLeaveDocument(
    const std::function<int32_t(JPM_PDF_Document *, JPM_PDF_Document *)> &call,
    bool compare_output) {
    for (uint64_t n = 1;; ++n) {
        pdftest::Memory memory;
        pdftest::PageSpec spec = TaggedPage(40);
        spec.background = pdftest::JpegLayer(Flat(20, 10, 1, 90), 2);
        spec.icc.assign(1500, 3);
        spec.color = JPM_COLOR_ICC;
        JPM_PDF_Document *document = pdftest::Document(memory.context, spec);
        JPM_PDF_Document *source = pdftest::Document(memory.context, spec);
        // ASSERT_TRUE leaves only this helper, not the calling test, and requires the helper to
        // return void.
        ASSERT_TRUE(document && source);
        // Exported before any failure is armed; the later comparison is byte for byte and so
        // relies on the export giving the same output for the same document.
        const pdftest::Bytes before = pdftest::Export(document);
        const size_t live = memory.alloc.live_blocks();
        memory.alloc.ResetCounters();
        memory.alloc.FailAt(n);
        int32_t rc = call(document, source);
        const bool failed = memory.alloc.failures() != 0;
        memory.alloc.FailAt(0);
        if (!failed) {
            EXPECT_EQ(rc, 0);
            EXPECT_GT(n, 1u);
            JPM_PDF_Document_End(&source);
            JPM_PDF_Document_End(&document);
            return;
        }
        EXPECT_EQ(rc, JPM_ERR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(memory.alloc.live_blocks(), live) << "allocation " << n;
        EXPECT_EQ(document->page_count, 1);
        if (compare_output) {
            EXPECT_EQ(pdftest::Export(document), before) << "allocation " << n;
        }
        JPM_PDF_Document_End(&source);
        JPM_PDF_Document_End(&document);
        EXPECT_EQ(memory.alloc.live_blocks(), 1u);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(PdfDocument, AllocationFailuresOfAddPage) {
    ExpectAllocFailuresLeaveDocument(
        [](JPM_PDF_Document *document, JPM_PDF_Document *source) {
            return JPM_PDF_Document_Add_Page(document, source, 0, 1);
        },
        true);
}

TEST(PdfDocument, AllocationFailuresOfExport) {
    ExpectAllocFailuresLeaveDocument(
        [](JPM_PDF_Document *document, JPM_PDF_Document *) {
            // The bytes of the failing run are dropped and only the code counts. The helper then
            // exports again, which shows that a failed export does not spoil the document for the
            // next one.
            pdftest::Bytes out;
            int rc = 0;
            out = pdftest::Export(document, &rc);
            return rc;
        },
        true);
}

// The blocks one mask box of TaggedPage holds.
size_t BlocksOfOneBox() {
    // Measured instead of written as a constant, so the limits below hold however many blocks a
    // box uses. The mask is the page's only layer, so the difference is exactly one box.
    pdftest::Memory memory;
    const size_t before = memory.alloc.live_blocks();
    pdftest::PageInput page(memory.context, TaggedPage(30));
    const size_t blocks = memory.alloc.live_blocks() - before;
    page.Release(memory.context);
    return blocks;
}

// A failed free is reported and the rest is still freed; only a box whose own release stops at
// its failing free may keep blocks behind.
TEST(PdfDocument, FailedFreesAreReportedAndTheRestIsFreed) {
    const size_t box_blocks = BlocksOfOneBox();
    for (uint64_t n = 1;; ++n) {
        pdftest::Memory memory;
        JPM_PDF_Document *document = pdftest::Document(memory.context, TaggedPage(30));
        ASSERT_NE(document, nullptr);
        // A second page with its own box, so that a failure while freeing one page shows whether
        // the other is still freed.
        ASSERT_EQ(JPM_PDF_Document_Add_Page(document, document, 0, 1), 0);
        memory.alloc.ResetCounters();
        // The n-th free reports -9, and the same value must come back from End unchanged.
        memory.alloc.FailFreeAt(n, -9);
        int32_t rc = JPM_PDF_Document_End(&document);
        EXPECT_EQ(document, nullptr) << "End always clears the variable";
        // Fewer than n frees means the failure was never reached: this is the clean run that ends
        // the loop.
        if (memory.alloc.frees() < n) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(memory.alloc.live_blocks(), 1u);
            break;
        }
        EXPECT_EQ(rc, -9) << "free " << n;
        // The test's own reference keeps the context.
        EXPECT_LE(memory.alloc.live_blocks(), 1u + box_blocks) << "free " << n;
    }
    for (uint64_t n = 1;; ++n) {
        pdftest::Memory memory;
        JPM_PDF_Document *document = pdftest::Document(memory.context, TaggedPage(30));
        ASSERT_NE(document, nullptr);
        ASSERT_EQ(JPM_PDF_Document_Add_Page(document, document, 0, 1), 0);
        const size_t live = memory.alloc.live_blocks();
        memory.alloc.ResetCounters();
        memory.alloc.FailFreeAt(n, -9);
        int32_t rc = JPM_PDF_Document_Delete_Page(document, 0);
        // Tells whether the deletion got as far as the failing free, which decides both the
        // expected code and whether another round is needed.
        const bool hit = memory.alloc.frees() >= n;
        EXPECT_EQ(rc, hit ? -9 : 0) << "free " << n;
        // The page leaves the list even when freeing it fails, so the document stays usable after
        // the error.
        EXPECT_EQ(document->page_count, 1) << "count and list stay equal";
        EXPECT_EQ(Widths(document).size(), 1u);
        memory.alloc.FailFreeAt(0, 0);
        // A clean deletion frees the box, the page record and the mask's image record, hence
        // box_blocks + 2. With 10 live blocks and 2 per box, 6 should remain; 8 would mean one
        // whole box was kept. The type is unsigned, so freeing too much wraps to a huge number and
        // fails the limit as well.
        const size_t kept = memory.alloc.live_blocks() - (live - box_blocks - 2);
        EXPECT_LE(kept, box_blocks) << "free " << n;
        EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
        if (!hit) break;
    }
}

}  // namespace
