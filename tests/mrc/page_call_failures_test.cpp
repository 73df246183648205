// The failure paths of both page calls: bad arguments, a row source that stops, sizes no page can
// have, an allocation failing at every point, and the cache and export write callbacks failing
// at every call. Each failure gives its code, leaves no document and leaks nothing; a document
// whose export failed still exports.
#include <gtest/gtest.h>

#include <cstdio>

#include "jpm_page_fixture.h"
#include "mrc/compressor.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_fixture.h"
#include "support/memory_files.h"

namespace {

using jpmtest::Bytes;
using sbtest::CountingAllocator;
using sbtest::Image;
using sbtest::MemoryFiles;

// A small page with every layer on: thumbnail, JPEG 2000 preview, mask, background, foreground.
const jpmtest::Setup kAllLayers(0, {{JPM_COMPRESS_PROP_THUMBNAIL_FACTOR, 4},
                                    {JPM_COMPRESS_PROP_PREVIEW_FACTOR, 4},
                                    {JPM_COMPRESS_PROP_BACKGROUND_TARGET, 400}});

TEST(JpmPageCall, ArgumentsAndACallbackStopAreReturned) {
    const Image page = jpmtest::MakePage(120, 90, 3);
    CountingAllocator alloc;
    JPM_Compressor *handle = nullptr;
    ASSERT_EQ(jpmtest::Start(alloc, &handle, page, false), 0);
    jpmtest::Source source{&page, false, 10, 7};
    JPM_Document *document = reinterpret_cast<JPM_Document *>(uintptr_t(0x10));
    EXPECT_EQ(JPM_Compress_Page(nullptr, jpmtest::Rows, &source, nullptr, nullptr, &document),
              JPM_ERR_BAD_HANDLE);
    EXPECT_EQ(JPM_Compress_Page(handle, jpmtest::Rows, &source, nullptr, nullptr, nullptr),
              JPM_ERR_BAD_HANDLE);
    EXPECT_EQ(JPM_Compress_Page(handle, nullptr, &source, nullptr, nullptr, &document),
              JPM_ERR_NO_ROW_SOURCE);
    EXPECT_EQ(document, nullptr);
    const size_t before = alloc.live_blocks();
    EXPECT_EQ(JPM_Compress_Page(handle, jpmtest::Rows, &source, nullptr, nullptr, &document), 7);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(source.rows_asked, 11u);
    EXPECT_EQ(alloc.live_blocks(), before) << "a stopped page keeps nothing";
    // The handle compresses the page once the rows come, and the document has it.
    source.fail_row = UINT32_MAX;
    ASSERT_EQ(JPM_Compress_Page(handle, jpmtest::Rows, &source, nullptr, nullptr, &document), 0);
    uint64_t pages = 0;
    EXPECT_EQ(JPM_Document_Get_Property(document, JPM_PROP_PAGE_COUNT, &pages), 0);
    EXPECT_EQ(pages, 1u);
    EXPECT_EQ(JPM_Document_End(&document), 0);
    EXPECT_EQ(JPM_Compress_End(&handle), 0);
    EXPECT_EQ(alloc.live_blocks(), 0u);
}

// Sizes from a caller that no page can have; the row source is never asked for a row.
struct HostileCase {
    const char *name;
    uint32_t width, height, bits;
    int32_t color;
    std::vector<std::pair<int32_t, uint32_t>> props;
    int jpm_code, pdf_code;
};

const HostileCase kHostile[] = {
    // A row of 2^31 pixels of three 16-bit samples is past any allocation.
    {"2^31 x 16-bit RGB",
     1u << 31,
     1,
     16,
     JPM_COLOR_SRGB,
     {},
     JPM_ERR_NO_MEMORY,
     JPM_ERR_NO_MEMORY},
    // The fax coder holds the whole mask: 2^20 x 2^15 pixels are 4 GiB of bits.
    {"fax bitmap past INT_MAX",
     1u << 20,
     1u << 15,
     1,
     JPM_COLOR_BITONAL,
     {},
     JPM_ERR_NO_MEMORY,
     JPM_ERR_NO_MEMORY},
    // A JPM scaling box holds 16 bits; the page is refused before any box is made.
    {"factor 70000",
     70000,
     70000,
     8,
     JPM_COLOR_SRGB,
     {{JPM_COMPRESS_PROP_BACKGROUND_FACTOR, 70000}, {JPM_COMPRESS_PROP_FOREGROUND_FACTOR, 70000}},
     JPM_ERR_BAD_VALUE,
     -1},
};

int Unused(uint8_t *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void *user) {
    ++*static_cast<int *>(user);
    return -1000;
}

TEST(PageCalls, HostileSizesGiveTheirCodesBeforeAnyLargeAllocation) {
    constexpr size_t kSmall = 8u << 20;  // far below any page of these sizes
    for (const HostileCase &c : kHostile) {
        for (bool pdf : {false, true}) {
            if (pdf && c.pdf_code == -1) continue;  // PDF has no 16-bit limit on factors
            SCOPED_TRACE(std::string(c.name) + (pdf ? " (PDF)" : " (JPM)"));
            CountingAllocator alloc;
            JPM_Compressor *handle = nullptr;
            ASSERT_EQ(JPM_Compress_Start(&handle, CountingAllocator::JpmAlloc, &alloc,
                                         CountingAllocator::JpmFree, &alloc, nullptr, nullptr),
                      0);
            for (auto [id, value] : std::vector<std::pair<int32_t, uint32_t>>{
                     {JPM_COMPRESS_PROP_WIDTH, c.width},
                     {JPM_COMPRESS_PROP_HEIGHT, c.height},
                     {JPM_COMPRESS_PROP_BITS, c.bits},
                     {JPM_COMPRESS_PROP_COLOR, uint32_t(c.color)}})
                ASSERT_EQ(JPM_Compress_Set_Property(handle, id, value), 0);
            for (auto [id, value] : c.props)
                ASSERT_EQ(JPM_Compress_Set_Property(handle, id, value), 0);
            const uint64_t allocations = alloc.allocations();
            int asked = 0;
            int rc = 0;
            if (pdf) {
                JPM_PDF_Document *document = nullptr;
                rc = JPM_PDF_Compress_Page(handle, Unused, &asked, nullptr, nullptr, &document);
                EXPECT_EQ(document, nullptr);
            } else {
                JPM_Document *document = nullptr;
                rc = JPM_Compress_Page(handle, Unused, &asked, nullptr, nullptr, &document);
                EXPECT_EQ(document, nullptr);
            }
            EXPECT_EQ(rc, pdf ? c.pdf_code : c.jpm_code);
            EXPECT_EQ(asked, 0);
            EXPECT_LT(alloc.peak_bytes(), kSmall);
            if (c.jpm_code == JPM_ERR_BAD_VALUE) {
                EXPECT_EQ(alloc.allocations(), allocations);
            }
            EXPECT_EQ(JPM_Compress_End(&handle), 0);
            EXPECT_EQ(alloc.live_blocks(), 0u);
        }
    }
}

// A PDF page keeps a factor above 16 bits: the layer is clamped to the page and is one pixel.
TEST(PageCalls, APdfPageTakesALargeFactorAsThePageSize) {
    const Image page = jpmtest::MakePage(90, 60, 3);
    CountingAllocator alloc;
    JPM_Compressor *handle = nullptr;
    ASSERT_EQ(jpmtest::Start(alloc, &handle, page, false,
                             jpmtest::Setup(0, {{JPM_COMPRESS_PROP_BACKGROUND_FACTOR, 70000}})),
              0);
    jpmtest::Source source{&page, false};
    JPM_PDF_Document *document = nullptr;
    EXPECT_EQ(JPM_PDF_Compress_Page(handle, jpmtest::Rows, &source, nullptr, nullptr, &document),
              0);
    int32_t factor = 0;
    EXPECT_EQ(JPM_Compress_Get_Property(handle, JPM_COMPRESS_PROP_BACKGROUND_FACTOR, &factor), 0);
    EXPECT_EQ(factor, 60);
    EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
    EXPECT_EQ(JPM_Compress_End(&handle), 0);
    EXPECT_EQ(alloc.live_blocks(), 0u);
}

// A page call that ends the document it made; *made tells whether there was one.
using PageCall = int (*)(JPM_Compressor *, jpmtest::Source &, bool *made);

int CallJpm(JPM_Compressor *handle, jpmtest::Source &source, bool *made) {
    JPM_Document *document = nullptr;
    const int rc = JPM_Compress_Page(handle, jpmtest::Rows, &source, nullptr, nullptr, &document);
    *made = document != nullptr;
    if (document) EXPECT_EQ(JPM_Document_End(&document), 0);
    return rc;
}

int CallPdf(JPM_Compressor *handle, jpmtest::Source &source, bool *made) {
    JPM_PDF_Document *document = nullptr;
    const int rc =
        JPM_PDF_Compress_Page(handle, jpmtest::Rows, &source, nullptr, nullptr, &document);
    *made = document != nullptr;
    if (document) EXPECT_EQ(JPM_PDF_Document_End(&document), 0);
    return rc;
}

// Fails allocation n of a page call, for every n until a run meets no failure; each failed run
// gives a code and no document, leaks nothing and leaves no box in a descriptor.
TEST(PageCalls, EveryAllocationFailureIsClean) {
    const Image colour = jpmtest::MakePage(64, 48, 3), bitonal = jpmtest::MakePage(64, 48, 1);
    for (auto [call, name] : {std::pair{&CallJpm, "JPM"}, {&CallPdf, "PDF"}}) {
        for (bool is_bitonal : {true, false}) {
            const Image &page = is_bitonal ? bitonal : colour;
            uint64_t n = 1;
            for (;; ++n) {
                CountingAllocator alloc;
                JPM_Compressor *handle = nullptr;
                ASSERT_EQ(jpmtest::Start(alloc, &handle, page, is_bitonal, kAllLayers), 0);
                alloc.ResetCounters();
                alloc.FailAt(n);
                jpmtest::Source source{&page, is_bitonal};
                bool made = false;
                const int rc = call(handle, source, &made);
                const bool failed = alloc.failures() != 0;
                if (failed) {
                    // Inside the JPEG 2000 codec a failed allocation may surface as its
                    // encoder's failure.
                    EXPECT_TRUE(rc == JPM_ERR_NO_MEMORY || rc == JPM_ERR_ENCODER_FAILED)
                        << name << " allocation " << n << ": " << rc;
                    EXPECT_FALSE(made) << name << " allocation " << n;
                } else {
                    EXPECT_EQ(rc, 0) << name;
                }
                for (const JPM_Layer_Descriptor &layer : handle->settings->layers)
                    EXPECT_EQ(layer.box, nullptr) << name << " allocation " << n;
                EXPECT_EQ(JPM_Compress_End(&handle), 0);
                EXPECT_EQ(alloc.live_blocks(), 0u) << name << " leak after allocation " << n;
                EXPECT_EQ(alloc.bad_frees(), 0u);
                if (!failed || ::testing::Test::HasFailure()) break;
            }
            std::printf("%s, %s page: %llu allocation points\n", name,
                        is_bitonal ? "bitonal" : "colour", static_cast<unsigned long long>(n - 1));
            EXPECT_GT(n, 1u);
        }
    }
}

// With an external cache the coded data go through the caller's callbacks: the same file comes
// out, and a cache write failing at any call fails the page, or its export, cleanly; a document
// whose export failed exports once the cache works again.
TEST(JpmPageCall, CacheWritesFailingAtEveryCallAreClean) {
    const Image page = jpmtest::MakePage(96, 72, 3);
    Bytes reference;
    {
        CountingAllocator alloc;
        JPM_Compressor *handle = nullptr;
        ASSERT_EQ(jpmtest::Start(alloc, &handle, page, false, kAllLayers), 0);
        jpmtest::Source source{&page, false};
        ASSERT_EQ(jpmtest::CompressJpm(handle, source, &reference), 0);
        EXPECT_EQ(JPM_Compress_End(&handle), 0);
    }
    uint64_t n = 1;
    for (;; ++n) {
        CountingAllocator alloc;
        MemoryFiles cache;
        cache.FailWrite(MemoryFiles::Fault::Zero, n);
        JPM_Compressor *handle = nullptr;
        ASSERT_EQ(jpmtest::Start(alloc, &handle, page, false, kAllLayers), 0);
        ASSERT_EQ(JPM_Compress_Use_External_Cache(handle, MemoryFiles::JpmWrite, &cache,
                                                  MemoryFiles::JpmRead, &cache),
                  0);
        jpmtest::Source source{&page, false};
        JPM_Document *document = nullptr;
        const int rc =
            JPM_Compress_Page(handle, jpmtest::Rows, &source, nullptr, nullptr, &document);
        MemoryFiles out;
        const int exported =
            rc == 0 ? JPM_Document_Export_Document(document, MemoryFiles::JpmWrite, &out) : rc;
        // Export writes the boxes' records back through the cache too.
        const bool failed = cache.writes() >= n;
        if (!failed) {
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(exported, 0);
            EXPECT_EQ(out.File(), reference) << "the cache changes no byte of the file";
        } else if (rc != 0) {
            EXPECT_EQ(document, nullptr) << "cache write " << n;
        } else {
            EXPECT_NE(exported, 0) << "cache write " << n;
            cache.FailWrite(MemoryFiles::Fault::None, 0);
            MemoryFiles again;
            EXPECT_EQ(JPM_Document_Export_Document(document, MemoryFiles::JpmWrite, &again), 0);
            EXPECT_EQ(again.File(), reference) << "after a failed cache write " << n;
        }
        if (document) {
            EXPECT_EQ(JPM_Document_End(&document), 0);
        }
        EXPECT_EQ(JPM_Compress_End(&handle), 0);
        EXPECT_EQ(alloc.live_blocks(), 0u) << "leak after failing cache write " << n;
        if (!failed || ::testing::Test::HasFailure()) break;
    }
    std::printf("%llu cache write points\n", static_cast<unsigned long long>(n - 1));
    EXPECT_GT(n, 1u);
}

// An export write failing at call n gives an error; the same document then exports whole.
TEST(PageCalls, AnExportThatFailedLeavesADocumentThatStillExports) {
    const Image page = jpmtest::MakePage(96, 72, 3);
    CountingAllocator alloc;
    JPM_Compressor *handle = nullptr;
    ASSERT_EQ(jpmtest::Start(alloc, &handle, page, false, kAllLayers), 0);
    jpmtest::Source source{&page, false};
    JPM_Document *jpm = nullptr;
    ASSERT_EQ(JPM_Compress_Page(handle, jpmtest::Rows, &source, nullptr, nullptr, &jpm), 0);
    JPM_PDF_Document *pdf = nullptr;
    ASSERT_EQ(JPM_PDF_Compress_Page(handle, jpmtest::Rows, &source, nullptr, nullptr, &pdf), 0);
    // Exports compared byte for byte must not straddle a second of the system clock.
    pdf->clock = pdftest::FixedClock;
    auto export_jpm = [&](MemoryFiles &f) {
        return JPM_Document_Export_Document(jpm, MemoryFiles::JpmWrite, &f);
    };
    auto export_pdf = [&](MemoryFiles &f) {
        return JPM_PDF_Document_Export_Document(pdf, MemoryFiles::JpmWrite, &f);
    };
    for (bool is_pdf : {false, true}) {
        SCOPED_TRACE(is_pdf ? "PDF" : "JPM");
        auto run = [&](MemoryFiles &f) { return is_pdf ? export_pdf(f) : export_jpm(f); };
        MemoryFiles good;
        ASSERT_EQ(run(good), 0);
        const Bytes reference = good.File();
        ASSERT_FALSE(reference.empty());
        uint64_t n = 1;
        for (; n <= good.writes(); ++n) {
            for (auto fault : {MemoryFiles::Fault::Zero, MemoryFiles::Fault::Short}) {
                MemoryFiles failing;
                failing.FailWrite(fault, n);
                EXPECT_NE(run(failing), 0) << "write " << n;
                MemoryFiles again;
                ASSERT_EQ(run(again), 0) << "after a failure at write " << n;
                EXPECT_EQ(again.File(), reference) << "after a failure at write " << n;
            }
            if (::testing::Test::HasFailure()) break;
        }
        EXPECT_GT(n, 1u);
    }
    EXPECT_EQ(JPM_Document_End(&jpm), 0);
    EXPECT_EQ(JPM_PDF_Document_End(&pdf), 0);
    EXPECT_EQ(JPM_Compress_End(&handle), 0);
    EXPECT_EQ(alloc.live_blocks(), 0u);
}

}  // namespace
