// korvane's JPM output: the file read back with the independent box reader, its layers decoded
// by opj_decompress and libtiff and composed against the input, labels, and "-a" appending to
// an existing file without ever overwriting it in place, and always after its last page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/compress_main.h"
#include "engine/jpm_pages.h"
#include "engine/korvane_cli.h"
#include "jpm_codes.h"
#include "mrc/jpm_page_fixture.h"
#include "sdk/jpm/linked_files.h"
#include "support/box_reader.h"
#include "support/folder_listing.h"
#include "support/images.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using jpmtest::Bytes;
using jpmtest::Node;
using sbtest::TempDir;

// The default layer reduction of quality 6.
constexpr uint32_t kDefaultFactor = 3;
// Composed colour page against its input at the default quality.
constexpr double kColourFloor = 20.0;

int Engine(std::vector<std::string> args, std::string *message = nullptr,
           int (*abort_callback)(void) = nullptr) {
    args.insert(args.begin(), {"korvane", "-quiet"});
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    char text[kMessageSize];
    uint32_t pages = 0;
    const int rc = CompressMainWithMessage(static_cast<int>(argv.size()), argv.data(),
                                           abort_callback, &pages, text);
    if (message != nullptr) *message = text;
    return rc;
}

std::string Sample() {
    return std::string(SB_SOURCE_DIR) + "/samples/two-pages.tif";
}

Node ReadJpm(const std::string &path) {
    Node root;
    std::string error;
    EXPECT_TRUE(jpmtest::ReadTree(sbtest::ReadFileBytes(path), root, &error)) << error;
    return root;
}

// Every 'lbl ' text anywhere in the tree.
void Labels(const Node &node, std::vector<std::string> *out) {
    if (node.type == "lbl ") out->emplace_back(node.data.begin(), node.data.end());
    for (const Node &k : node.kids) Labels(k, out);
}

// The data of every top-level codestream box, in file order.
std::vector<Bytes> Codestreams(const Bytes &file) {
    std::vector<Bytes> streams;
    for (const sbtest::BoxInfo &b : sbtest::WalkBoxes(file))
        if (b.depth == 0 && b.type == "jp2c")
            streams.emplace_back(file.begin() + static_cast<long>(b.offset + b.header_size),
                                 file.begin() + static_cast<long>(b.offset + b.length));
    return streams;
}

// Pages as the top-level page boxes count them.
size_t PageCount(const Bytes &file) {
    size_t pages = 0;
    for (const sbtest::BoxInfo &b : sbtest::WalkBoxes(file))
        if (b.depth == 0 && b.type == "page") ++pages;
    return pages;
}

TEST(KorvaneJpm, LayersDecodeOutsideAndComposeToTheInput) {
    SB_REQUIRE_TOOL("opj_decompress");
    TempDir dir;
    const std::string out = dir.File("two.jpm");
    std::string message;
    ASSERT_EQ(Engine({"-label", "scan 7", "-i", Sample(), "-o", out}, &message), 0) << message;
    const Node root = ReadJpm(out);
    const std::vector<Node> pages = enginetest::JpmPages(root);
    ASSERT_EQ(pages.size(), 2u);
    std::vector<std::string> labels;
    Labels(root, &labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"scan 7", "scan 7"}));

    // Page 1, colour: mask, background and foreground through opj_decompress (or libtiff for a
    // fax mask), composed as a reader shows them.
    sbtest::Image colour, mask, background, foreground;
    ASSERT_TRUE(sbtest::LoadImageFile(Sample(), colour, &message, 0)) << message;
    const jpmtest::PageLayers first = jpmtest::Layers(pages[0], false);
    std::string dump;
    ASSERT_TRUE(jpmtest::DecodeMask(dir, first.mask, colour.width, colour.height, mask, &dump));
    ASSERT_NE(first.background.codestream, nullptr);
    ASSERT_TRUE(jpmtest::DecodeJ2k(dir, *first.background.codestream, background, &dump));
    const bool has_fg = first.foreground.codestream != nullptr;
    if (has_fg)
        ASSERT_TRUE(jpmtest::DecodeJ2k(dir, *first.foreground.codestream, foreground, &dump));
    const sbtest::Image shown = jpmtest::Compose(mask, &background, kDefaultFactor,
                                                 has_fg ? &foreground : nullptr, kDefaultFactor, 3);
    EXPECT_GE(sbtest::Psnr(shown, colour), kColourFloor);

    // Page 2, bitonal: the mask alone, exactly the input.
    sbtest::Image fax, fax_mask;
    ASSERT_TRUE(sbtest::LoadImageFile(Sample(), fax, &message, 1)) << message;
    const jpmtest::PageLayers second = jpmtest::Layers(pages[1], false);
    EXPECT_EQ(second.background.codestream, nullptr);
    EXPECT_EQ(second.foreground.codestream, nullptr);
    ASSERT_TRUE(jpmtest::DecodeMask(dir, second.mask, fax.width, fax.height, fax_mask, &dump));
    EXPECT_EQ(sbtest::CompareExact(fax_mask, fax), "");
}

int g_polls = 0;
int StopAfterSomeRows() {
    return ++g_polls > 40 ? 1 : 0;
}

TEST(KorvaneJpm, AppendAddsPagesAndNeverOverwritesInPlace) {
    TempDir dir;
    const std::string out = dir.File("book.jpm");
    // "-a" onto a missing file makes it.
    ASSERT_EQ(Engine({"-a", "-i", Sample(), "-o", out}), 0);
    ASSERT_EQ(PageCount(sbtest::ReadFileBytes(out)), 2u);
    const Bytes two_pages = sbtest::ReadFileBytes(out);

    // A stopped append leaves the file byte for byte.
    g_polls = 0;
    EXPECT_EQ(Engine({"-a", "-i", Sample(), "-o", out}, nullptr, StopAfterSomeRows),
              kEngineErrAborted);
    EXPECT_EQ(sbtest::ReadFileBytes(out), two_pages);

    // Appended pages follow the old ones, whose coded layers are carried over unchanged; the new
    // pages' layers repeat them byte for byte, since they come from the same input.
    ASSERT_EQ(Engine({"-a", "-i", Sample(), "-o", out}), 0);
    const Bytes four_pages = sbtest::ReadFileBytes(out);
    const std::vector<Bytes> old_streams = Codestreams(two_pages);
    const std::vector<Bytes> streams = Codestreams(four_pages);
    ASSERT_EQ(streams.size(), 2 * old_streams.size());
    for (size_t i = 0; i < old_streams.size(); ++i) {
        EXPECT_EQ(streams[i], old_streams[i]) << i;
        EXPECT_EQ(streams[old_streams.size() + i], old_streams[i]) << i;
    }
    EXPECT_EQ(PageCount(four_pages), 4u);
    // Every locator of the grown file, the page collection's among them, names its box.
    EXPECT_EQ(enginetest::JpmPages(ReadJpm(out)).size(), 4u);

    // A file that is no JPM file is refused as an output and kept.
    const std::string other = dir.File("notes.jpm");
    sbtest::WriteFileBytes(other, {'n', 'o', 't', 'e', 's'});
    std::string message;
    const int rc = Engine({"-a", "-i", Sample(), "-o", other}, &message);
    EXPECT_EQ(rc, kEngineErrWrite);
    EXPECT_EQ(message, "\tThe output file " + other + " cannot be read as a JPM file (" +
                           std::to_string(JPM_ERR_NO_SIGNATURE) + ").\n");
    EXPECT_EQ(sbtest::ReadFileBytes(other), (Bytes{'n', 'o', 't', 'e', 's'}));
    EXPECT_EQ(sbtest::Listing(dir.path()), (std::vector<std::string>{"book.jpm", "notes.jpm"}));
}

#ifdef SB_JPMTOPNM
// The page jpmtopnm renders, or its exit code when it renders none.
struct Rendered {
    int exit_code;
    Bytes pnm;
    uint32_t width;
};

Rendered Render(const TempDir &dir, const std::string &jpm, uint32_t page) {
    const std::string out = dir.File("page.pnm");
    fs::remove(out);
    const sbtest::ToolResult r = sbtest::RunTool(std::string(SB_JPMTOPNM) + " -p " +
                                                 std::to_string(page) + " " + jpm + " " + out);
    sbtest::Image image;
    if (r.exit_code != 0 || !sbtest::ReadPnm(out, image)) return {r.exit_code, Bytes(), 0};
    return {r.exit_code, sbtest::ReadFileBytes(out), image.width};
}

// "-a" onto a document whose table ends with the collection of another file: korvane reads the
// document without that file's pages, and the new pages go after the collection all the same,
// so that they are the last pages whether a reader finds b.jpm's pages or not. They render as
// the same input's pages do in a file of their own.
TEST(KorvaneJpm, AppendedPagesComeLastAfterAnotherFilesCollection) {
    using sbtest::LinkedEntry;
    TempDir dir;
    const Bytes b = sbtest::BuildLinkedFile(
        {{20, 21}, {}, {{LinkedEntry::kOwnPage, 0, 0}, {LinkedEntry::kOwnPage, 1, 0}}}, {});
    const std::string book = dir.File("book.jpm"), b_path = dir.File("b.jpm");
    ASSERT_TRUE(sbtest::WriteFileBytes(b_path, b));
    ASSERT_TRUE(sbtest::WriteFileBytes(
        book,
        sbtest::BuildLinkedFile(
            {{10}, {"b.jpm"}, {{LinkedEntry::kOwnPage, 0, 0}, {LinkedEntry::kCollectionOf, 0, 1}}},
            {{"b.jpm", b}})));
    std::string message;
    ASSERT_EQ(Engine({"-a", "-i", Sample(), "-o", book}, &message), 0) << message;
    EXPECT_EQ(PageCount(sbtest::ReadFileBytes(book)), 3u) << "its own page and the two new ones";
    const std::string alone = dir.File("alone.jpm");
    ASSERT_EQ(Engine({"-i", Sample(), "-o", alone}, &message), 0) << message;
    const Rendered first = Render(dir, alone, 0), second = Render(dir, alone, 1);
    ASSERT_EQ(first.exit_code, 0);
    ASSERT_EQ(second.exit_code, 0);

    // b.jpm read: its pages 1 and 2, then the new ones; b.jpm gone: the new ones follow page 0.
    for (bool with_b : {true, false}) {
        SCOPED_TRACE(with_b ? "b.jpm read" : "b.jpm missing");
        if (!with_b) fs::remove(b_path);
        const uint32_t new_first = with_b ? 3 : 1;
        EXPECT_EQ(Render(dir, book, 0).width, 10u);
        if (with_b) {
            EXPECT_EQ(Render(dir, book, 1).width, 20u);
            EXPECT_EQ(Render(dir, book, 2).width, 21u);
        }
        const Rendered third = Render(dir, book, new_first),
                       fourth = Render(dir, book, new_first + 1);
        EXPECT_EQ(third.exit_code, 0);
        EXPECT_EQ(fourth.exit_code, 0);
        EXPECT_TRUE(third.pnm == first.pnm) << "page " << new_first;
        EXPECT_TRUE(fourth.pnm == second.pnm) << "page " << new_first + 1;
        EXPECT_EQ(Render(dir, book, new_first + 2).exit_code, -JPM_ERR_BAD_INDEX)
            << "the new pages are the last";
    }
}

#endif  // SB_JPMTOPNM

}  // namespace
