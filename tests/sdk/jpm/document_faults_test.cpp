// The document functions when memory runs out, reads come back short or writes are cut: every
// point fails cleanly, the document stays usable and End leaves nothing allocated.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "document_fixture.h"

namespace sbtest {
namespace {

// A call on a document; a second document over the same file stands by as a page source.
using Step = std::function<int(DocEnv &, JPM_Document *, JPM_Document *)>;

// For N = 1, 2, ... opens the file twice, runs prepare (when given) without failures, fails the
// N-th allocation of step (once, then from N on) and checks the code and the state left, then
// that the document still exports and both end with nothing left; stops at the first N that
// step does not reach.
void FailEveryAllocationOf(const std::vector<uint8_t> &bytes, const Step &step,
                           const std::function<void(JPM_Document *)> &unchanged = nullptr,
                           const Step &prepare = nullptr) {
    for (bool persistent : {false, true}) {
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + (persistent ? " onwards" : ""));
            DocEnv env;
            JPM_Document *doc = env.Open(bytes);
            JPM_Document *source = env.Open(bytes);
            ASSERT_NE(doc, nullptr);
            ASSERT_NE(source, nullptr);
            if (prepare) ASSERT_EQ(prepare(env, doc, source), 0);
            env.alloc.FailAt(env.alloc.allocations() + n, persistent);
            const int rc = step(env, doc, source);
            const bool failed = env.alloc.failures() != 0;
            env.alloc.FailAt(0);
            if (!failed) EXPECT_EQ(rc, 0);
            if (failed) EXPECT_EQ(rc, JPM_ERR_NO_MEMORY);
            if (failed && unchanged) unchanged(doc);
            EXPECT_EQ(env.Export(doc), 0);
            EXPECT_EQ(JPM_Document_End(&source), 0);
            EXPECT_EQ(JPM_Document_End(&doc), 0);
            if (!failed) break;
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(DocumentFaults, StartOverTheBalloonFileAtEveryAllocation) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> balloon = BalloonBytes();
    for (bool persistent : {false, true}) {
        for (uint64_t n = 1;; ++n) {
            DocEnv env;
            env.files.File("") = balloon;
            env.alloc.FailAt(n, persistent);
            JPM_Document *doc = nullptr;
            const int rc = env.Start(&doc);
            if (env.alloc.failures() == 0) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(JPM_Document_End(&doc), 0);
                break;
            }
            EXPECT_EQ(rc, JPM_ERR_NO_MEMORY) << "allocation " << n;
            EXPECT_EQ(doc, nullptr);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A read that fails at any point either leaves the handle null with nothing allocated, or is
// one the file does not need whole (a header scan that asks for more than it uses).
TEST(DocumentFaults, StartAtEveryFailingRead) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> balloon = BalloonBytes();
    for (MemoryFiles::Fault fault : {MemoryFiles::Fault::Short, MemoryFiles::Fault::Negative}) {
        uint64_t refused = 0;
        for (uint64_t n = 1;; ++n) {
            DocEnv env;
            env.files.File("") = balloon;
            env.files.FailRead(fault, n);
            JPM_Document *doc = nullptr;
            const int rc = env.Start(&doc);
            const bool reached = env.files.reads() >= n;
            if (rc == 0) {
                EXPECT_NE(doc, nullptr);
                EXPECT_EQ(DocProperty(doc, JPM_PROP_PAGE_COUNT), 1u);
                EXPECT_EQ(JPM_Document_End(&doc), 0);
            } else {
                ++refused;
                EXPECT_LT(rc, 0) << "read " << n;
                EXPECT_EQ(doc, nullptr) << "read " << n;
            }
            if (!reached || ::testing::Test::HasFailure()) break;
        }
        EXPECT_GT(refused, 0u);
    }
}

TEST(DocumentFaults, MetadataAddsAtEveryAllocation) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> balloon = BalloonBytes();
    const uint8_t data[] = {'<', 'a', '/', '>'};
    const uint8_t id[JPM_UUID_SIZE] = {9};
    const struct {
        const char *name;
        Step step;
        int32_t count_id;
    } rows[] = {
        {"xml",
         [&](DocEnv &, JPM_Document *d, JPM_Document *) {
             return JPM_Document_Meta_Data_Add_XML(d, JPM_META_DOCUMENT, data, sizeof data);
         },
         JPM_PROP_XML_COUNT},
        {"label",
         [&](DocEnv &, JPM_Document *d, JPM_Document *) {
             return JPM_Document_Meta_Data_Add_Label(d, JPM_META_PAGE, "lbl", 3);
         },
         JPM_PROP_LABEL_COUNT},
        {"uuid",
         [&](DocEnv &, JPM_Document *d, JPM_Document *) {
             return JPM_Document_Meta_Data_Add_UUID(d, JPM_META_DOCUMENT, id, data, sizeof data);
         },
         JPM_PROP_UUID_COUNT},
        {"IPTC",
         [&](DocEnv &, JPM_Document *d, JPM_Document *) {
             return JPM_Document_Meta_Data_Add_IPTC(d, JPM_META_DOCUMENT, data, sizeof data);
         },
         JPM_PROP_IPTC_COUNT},
        {"IPR",
         [&](DocEnv &, JPM_Document *d, JPM_Document *) {
             return JPM_Document_Meta_Data_Add_IPR(d, JPM_META_DOCUMENT, data, sizeof data);
         },
         JPM_PROP_IPR_COUNT},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const int32_t count_id = row.count_id;
        const bool page_level = count_id == JPM_PROP_LABEL_COUNT;
        FailEveryAllocationOf(balloon, row.step, [&](JPM_Document *d) {
            // A failed add leaves no box behind (the IPR flag may fail after its box went in).
            if (count_id == JPM_PROP_IPR_COUNT) return;
            EXPECT_EQ(page_level ? PageProperty(d, count_id) : DocProperty(d, count_id), 0u);
        });
    }
}

const auto kOnePage = [](JPM_Document *d) { EXPECT_EQ(DocProperty(d, JPM_PROP_PAGE_COUNT), 1u); };

// Copies go through a small page with a layout object: the balloon page's codestreams would
// only add allocation points of the same kind, one per block of data.
TEST(DocumentFaults, PageCopyAndPageExportAtEveryAllocation) {
    const std::vector<uint8_t> file = OnePageJpm(OnePage{
        .page_boxes = Box("lbl ", {'p'}), .preview = true, .object_on_preview_codestream = true});
    {
        SCOPED_TRACE("page copy");
        FailEveryAllocationOf(
            file,
            [](DocEnv &, JPM_Document *d, JPM_Document *s) {
                return JPM_Document_Add_External_Page_As_Copy(d, s, 0, 1);
            },
            kOnePage);
    }
    SCOPED_TRACE("page export");
    FailEveryAllocationOf(
        file,
        [](DocEnv &env, JPM_Document *d, JPM_Document *) {
            return JPM_Document_Export_Page(d, 0, MemoryFiles::JpmWrite, &env.out);
        },
        kOnePage);
}

// Deleting a page added by reference lets go of the locator to its own file's collection, and
// deleting the current page selects another one; a failure at any point leaves the pages and a
// current page as they were, and a document that still exports.
TEST(DocumentFaults, DeletionNextToAReferencedPageAtEveryAllocation) {
    constexpr char kLocation[] = "referenced.jpm";
    const std::vector<uint8_t> file = OnePageJpm(OnePage{.page_boxes = Box("lbl ", {'p'}),
                                                         .preview = true,
                                                         .object_on_preview_codestream = true,
                                                         .collection_locator = true});
    // The source's page added by reference as page 1, and its locators bound by a load.
    const Step reference = [&](DocEnv &env, JPM_Document *d, JPM_Document *s) {
        env.files.File(kLocation) = file;
        uint64_t pages = 0;
        int rc = JPM_Document_Add_External_Page_As_Reference(d, s, kLocation, 0, 1);
        if (!rc) rc = JPM_Document_Get_Property(d, JPM_PROP_PAGE_COUNT, &pages);
        return rc;
    };
    // A failed deletion leaves both pages, and a current page.
    const auto kTwoPages = [](JPM_Document *d) {
        EXPECT_EQ(DocProperty(d, JPM_PROP_PAGE_COUNT), 2u);
        EXPECT_EQ(PageProperty(d, JPM_PROP_PAGE_WIDTH), OnePage{}.width);
    };
    const auto delete_page = [](uint32_t n) {
        return [n](DocEnv &, JPM_Document *d, JPM_Document *) {
            return JPM_Document_Delete_Page(d, n);
        };
    };
    {
        SCOPED_TRACE("delete the referenced page");
        FailEveryAllocationOf(file, delete_page(1), kTwoPages, reference);
    }
    {
        SCOPED_TRACE("delete the referenced page while it is current");
        FailEveryAllocationOf(file, delete_page(1), kTwoPages,
                              [&](DocEnv &env, JPM_Document *d, JPM_Document *s) {
                                  const int rc = reference(env, d, s);
                                  return rc ? rc : JPM_Document_Set_Page(d, 1);
                              });
    }
    {
        SCOPED_TRACE("delete the own page, which is current");
        FailEveryAllocationOf(file, delete_page(0), kTwoPages, reference);
    }
    SCOPED_TRACE("export after deleting the referenced page");
    FailEveryAllocationOf(
        file, [](DocEnv &env, JPM_Document *d, JPM_Document *) { return env.Export(d); }, kOnePage,
        [&](DocEnv &env, JPM_Document *d, JPM_Document *s) {
            const int rc = reference(env, d, s);
            return rc ? rc : JPM_Document_Delete_Page(d, 1);
        });
}

TEST(DocumentFaults, ExportAndCacheOfTheBalloonFileAtEveryAllocation) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> balloon = BalloonBytes();
    {
        SCOPED_TRACE("document export");
        FailEveryAllocationOf(
            balloon, [](DocEnv &env, JPM_Document *d, JPM_Document *) { return env.Export(d); },
            kOnePage);
    }
    SCOPED_TRACE("external cache");
    FailEveryAllocationOf(balloon, [](DocEnv &env, JPM_Document *d, JPM_Document *) {
        return JPM_Document_Use_External_Cache(d, MemoryFiles::JpmWrite, &env.store,
                                               MemoryFiles::JpmRead, &env.store);
    });
}

// Every write of an export cut short, or refused, gives the write failure.
TEST(DocumentFaults, ExportsAtEveryFailingWrite) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> balloon = BalloonBytes();
    for (bool single_page : {false, true}) {
        for (MemoryFiles::Fault fault : {MemoryFiles::Fault::Short, MemoryFiles::Fault::Zero}) {
            for (uint64_t n = 1;; ++n) {
                DocEnv env;
                JPM_Document *doc = env.Open(balloon);
                ASSERT_NE(doc, nullptr);
                env.out.FailWrite(fault, n);
                const int rc =
                    single_page
                        ? JPM_Document_Export_Page(doc, 0, MemoryFiles::JpmWrite, &env.out)
                        : JPM_Document_Export_Document(doc, MemoryFiles::JpmWrite, &env.out);
                EXPECT_EQ(JPM_Document_End(&doc), 0);
                if (env.out.writes() < n) {
                    EXPECT_EQ(rc, 0);
                    break;
                }
                EXPECT_EQ(rc, JPM_ERR_WRITE_FAILED) << "write " << n;
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace sbtest
