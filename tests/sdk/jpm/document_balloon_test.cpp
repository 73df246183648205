// The document functions over the one real JPM file: its properties, its page copied into a
// second document with metadata added, and outside tools reading the export.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "document_fixture.h"
#include "page_fixture.h"
#include "support/box_reader.h"

namespace sbtest {
namespace {

#define SB_REQUIRE_BALLOON()                             \
    SB_REQUIRE_TESTDATA();                               \
    const std::vector<uint8_t> balloon = BalloonBytes(); \
    ASSERT_FALSE(balloon.empty())

TEST(DocumentBalloon, Properties) {
    SB_REQUIRE_BALLOON();
    DocEnv env;
    JPM_Document *doc = env.Open(balloon);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(DocProperty(doc, JPM_PROP_PAGE_COUNT), 1u);
    EXPECT_EQ(DocProperty(doc, JPM_PROP_HAS_PREVIEW), 0u);
    const struct {
        int32_t id;
        uint64_t value;
    } rows[] = {
        {JPM_PROP_PAGE_WIDTH, 2717},    {JPM_PROP_PAGE_HEIGHT, 3701},
        {JPM_PROP_LAYOUT_COUNT, 2},     {JPM_PROP_HAS_THUMBNAIL, 1},
        {JPM_PROP_STORED_SIZE, 888707}, {JPM_PROP_PAGE_PIXEL_TYPE, JPM_COLOR_SRGB},
        {JPM_PROP_ORIENTATION, 0},
    };
    for (const auto &row : rows) EXPECT_EQ(PageProperty(doc, row.id), row.value) << row.id;
    // The thumbnail object is stored at a quarter of the page (its scal says 1 / 4).
    EXPECT_EQ(PageProperty(doc, JPM_PROP_FIRST_OBJECT_WIDTH), 2717u / 4);
    EXPECT_EQ(PageProperty(doc, JPM_PROP_FIRST_OBJECT_HEIGHT), 3701u / 4);
    EXPECT_EQ(JPM_Document_End(&doc), 0);
}

// IPTC IIM record 2, dataset 5 (object name).
std::vector<uint8_t> IptcObjectName(const std::string &name) {
    std::vector<uint8_t> b = {0x1C, 0x02, 0x05, 0, uint8_t(name.size())};
    b.insert(b.end(), name.begin(), name.end());
    return b;
}

const char kXmp[] =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
    "<dc:creator><rdf:Seq><rdf:li>Sparrow Tester</rdf:li></rdf:Seq></dc:creator>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

TEST(DocumentBalloon, PageCopiedWithMetadataReadsInOutsideTools) {
    SB_REQUIRE_BALLOON();
    DocEnv env;
    JPM_Document *source = env.Open(balloon);
    JPM_Document *target = env.Open(balloon);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(JPM_Document_Add_External_Page_As_Copy(target, source, 0, 1), 0);
    EXPECT_EQ(DocProperty(target, JPM_PROP_PAGE_COUNT), 2u);
    const std::string label = "balloon label";
    ASSERT_EQ(JPM_Document_Meta_Data_Add_Label(target, JPM_META_DOCUMENT, label.data(),
                                               uint32_t(label.size())),
              0);
    ASSERT_EQ(JPM_Document_Meta_Data_Add_XML(target, JPM_META_DOCUMENT, kXmp,
                                             uint32_t(std::strlen(kXmp))),
              0);
    const std::vector<uint8_t> iptc = IptcObjectName("Balloon Title");
    ASSERT_EQ(JPM_Document_Meta_Data_Add_IPTC(target, JPM_META_DOCUMENT, iptc.data(),
                                              uint32_t(iptc.size())),
              0);
    ASSERT_EQ(env.Export(target), 0);
    const std::vector<uint8_t> exported = env.Output();
    EXPECT_EQ(JPM_Document_End(&target), 0);
    EXPECT_EQ(JPM_Document_End(&source), 0);

    bool complete = false;
    const std::vector<BoxInfo> boxes = WalkBoxes(exported, &complete);
    EXPECT_TRUE(complete);
    size_t codestreams = 0;
    for (const BoxInfo &b : boxes) codestreams += b.depth == 0 && b.type == "jp2c";
    EXPECT_EQ(codestreams, 6u) << "three codestreams of its own for the copied page";
    // Each page brings three object headers, its page table entry and its collection locator.
    ExpectLocatorsHold(exported, 10);

    TempDir dir;
    const std::string path = dir.File("copied.jpm");
    ASSERT_TRUE(WriteFileBytes(path, exported));
    SB_REQUIRE_TOOL("file");
    EXPECT_NE(RunTool("file -b " + ShellQuote(path)).output.find("JPEG 2000 Part 6"),
              std::string::npos);
    SB_REQUIRE_TOOL("exiftool");
    const ToolResult exif = RunTool("exiftool " + ShellQuote(path));
    EXPECT_EQ(exif.exit_code, 0);
    EXPECT_NE(exif.output.find(label), std::string::npos) << exif.output;
    EXPECT_NE(exif.output.find("Sparrow Tester"), std::string::npos) << exif.output;
    EXPECT_NE(exif.output.find("Balloon Title"), std::string::npos) << exif.output;
}

TEST(DocumentBalloon, ExportReopensNavigatesAndExportsOnePage) {
    SB_REQUIRE_BALLOON();
    DocEnv env;
    JPM_Document *source = env.Open(balloon);
    JPM_Document *target = env.Open(balloon);
    // The copy goes in before the current page, which stays current as page 1.
    ASSERT_EQ(JPM_Document_Add_External_Page_As_Copy(target, source, 0, 0), 0);
    ASSERT_EQ(JPM_Document_Meta_Data_Add_Label(target, JPM_META_PAGE, "second", 6), 0);
    ASSERT_EQ(JPM_Document_Rotate_Page(target, 1), 0);
    ASSERT_EQ(JPM_Document_Set_Page_To_Previous(target), 0);
    EXPECT_EQ(JPM_Document_Set_Page_To_Previous(target), JPM_ERR_NO_PREVIOUS_PAGE);
    EXPECT_EQ(PageProperty(target, JPM_PROP_LABEL_COUNT), 0u);
    ASSERT_EQ(env.Export(target), 0);
    EXPECT_EQ(JPM_Document_End(&target), 0);
    EXPECT_EQ(JPM_Document_End(&source), 0);

    JPM_Document *doc = env.Open(env.Output());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(DocProperty(doc, JPM_PROP_PAGE_COUNT), 2u);
    EXPECT_EQ(PageProperty(doc, JPM_PROP_LABEL_COUNT), 0u);
    EXPECT_EQ(PageProperty(doc, JPM_PROP_ORIENTATION), 0u);
    ASSERT_EQ(JPM_Document_Set_Page_To_Next(doc), 0);
    EXPECT_EQ(JPM_Document_Set_Page_To_Next(doc), JPM_ERR_NO_NEXT_PAGE);
    EXPECT_EQ(PageProperty(doc, JPM_PROP_ORIENTATION), 1u);
    EXPECT_EQ(PageProperty(doc, JPM_PROP_PAGE_WIDTH), 3701u);
    char text[8] = {};
    uint32_t n = 0;
    ASSERT_EQ(JPM_Document_Meta_Data_Get(doc, JPM_META_PAGE, JPM_META_LABEL, 0, 0, 8, text, &n), 0);
    EXPECT_EQ(std::string(text, n), "second");

    // Page 1 alone: a file of one page, the document still on page 1.
    env.out.File("").clear();
    ASSERT_EQ(JPM_Document_Export_Page(doc, 1, MemoryFiles::JpmWrite, &env.out), 0);
    EXPECT_EQ(PageProperty(doc, JPM_PROP_ORIENTATION), 1u);
    JPM_Document *single = env.Open(env.Output());
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(DocProperty(single, JPM_PROP_PAGE_COUNT), 1u);
    EXPECT_EQ(PageProperty(single, JPM_PROP_STORED_SIZE), 888707u + 8 + 6) << "with its label";
    EXPECT_EQ(JPM_Document_End(&single), 0);
    EXPECT_EQ(JPM_Document_End(&doc), 0);
}

// The first top-level box of the type.
BoxInfo TopLevelBox(const std::vector<uint8_t> &bytes, const std::string &type) {
    for (const BoxInfo &b : WalkBoxes(bytes))
        if (b.depth == 0 && b.type == type) return b;
    ADD_FAILURE() << "no top-level " << type;
    return {};
}

// A document over bytes served by files, expected to open.
JPM_Document *OpenOver(DocEnv &env, MemoryFiles &files, const std::vector<uint8_t> &bytes) {
    files.File("") = bytes;
    JPM_Document *doc = nullptr;
    EXPECT_EQ(env.Start(&doc, &files), 0);
    return doc;
}

// A file that ends anywhere inside its page box does not open: its one page would be drawn
// without what was cut away, from whatever is left of its layout objects. Cut where the box
// ends, it opens (and its objects, whose codestreams are cut away, say so).
TEST(DocumentBalloon, FileEndingInsideThePageBoxDoesNotOpen) {
    SB_REQUIRE_BALLOON();
    const BoxInfo page = TopLevelBox(balloon, "page");
    for (uint64_t size = page.offset; size <= page.offset + page.length; ++size) {
        DocEnv env;
        env.files.File("") = {balloon.begin(), balloon.begin() + int64_t(size)};
        JPM_Document *doc = nullptr;
        const int rc = env.Start(&doc);
        if (size == page.offset + page.length) {
            EXPECT_EQ(rc, 0);
        } else {
            EXPECT_LT(rc, 0) << "cut at " << size;
        }
        if (doc) EXPECT_EQ(JPM_Document_End(&doc), 0);
    }
}

// The types of the boxes directly inside the box at offset, in order.
std::vector<std::string> ChildTypes(const std::vector<uint8_t> &bytes, uint64_t offset) {
    const std::vector<BoxInfo> boxes = WalkBoxes(bytes);
    std::vector<std::string> types;
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i].offset != offset) continue;
        for (size_t k = i + 1; k < boxes.size() && boxes[k].depth > boxes[i].depth; ++k)
            if (boxes[k].depth == boxes[i].depth + 1) types.push_back(boxes[k].type);
    }
    return types;
}

// Two pages, the first one's box stating a length past the end of the file, so that it holds
// its codestreams, the second page and that page's codestreams as children. The document opens
// with both pages; it does not export (the box cannot be written as long as it says), but each
// page exports as a file of its own page's boxes, whose locators name them, and which opens.
// Deleting the first page would take the second with it, and is refused.
TEST(DocumentBalloon, PageBoxLongerThanTheFile) {
    SB_REQUIRE_BALLOON();
    constexpr uint32_t kPastTheEnd = 100;
    constexpr size_t kLocators = 5;  // three objects, the page entry and the ppcl
    const std::vector<std::string> kPageBoxes = {"phdr", "ppcl", "res ", "lobj", "lobj", "lobj"};
    DocEnv env;
    MemoryFiles source_files, target_files, files, reopened;
    JPM_Document *source = OpenOver(env, source_files, balloon);
    JPM_Document *target = OpenOver(env, target_files, balloon);
    ASSERT_EQ(JPM_Document_Add_External_Page_As_Copy(target, source, 0, 1), 0);
    ASSERT_EQ(env.Export(target), 0);
    std::vector<uint8_t> longer = env.Output();
    EXPECT_EQ(JPM_Document_End(&target), 0);
    EXPECT_EQ(JPM_Document_End(&source), 0);
    const BoxInfo page = TopLevelBox(longer, "page");
    const uint32_t length = uint32_t(longer.size() - page.offset + kPastTheEnd);
    for (int i = 0; i < 4; ++i) longer[page.offset + uint64_t(i)] = uint8_t(length >> (24 - 8 * i));

    JPM_Document *doc = OpenOver(env, files, longer);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(DocProperty(doc, JPM_PROP_PAGE_COUNT), 2u);
    EXPECT_EQ(env.Export(doc), JPM_ERR_READ_FAILED);
    for (uint32_t n : {0u, 1u}) {
        SCOPED_TRACE("page " + std::to_string(n));
        env.Output().clear();
        ASSERT_EQ(JPM_Document_Export_Page(doc, n, MemoryFiles::JpmWrite, &env.out), 0);
        const std::vector<uint8_t> single_page = env.Output();
        ExpectLocatorsHold(single_page, kLocators);
        EXPECT_EQ(ChildTypes(single_page, TopLevelBox(single_page, "page").offset), kPageBoxes);
        JPM_Document *single = OpenOver(env, reopened, single_page);
        ASSERT_NE(single, nullptr);
        EXPECT_EQ(DocProperty(single, JPM_PROP_PAGE_COUNT), 1u);
        EXPECT_EQ(PageProperty(single, JPM_PROP_STORED_SIZE), 888707u);
        EXPECT_EQ(JPM_Document_End(&single), 0);
    }
    EXPECT_EQ(JPM_Document_Delete_Page(doc, 0), JPM_ERR_BOX_OVERRUN);
    EXPECT_EQ(DocProperty(doc, JPM_PROP_PAGE_COUNT), 2u);
    env.Output().clear();
    EXPECT_EQ(JPM_Document_Export_Page(doc, 1, MemoryFiles::JpmWrite, &env.out), 0);
    EXPECT_EQ(JPM_Document_End(&doc), 0);
}

}  // namespace
}  // namespace sbtest
