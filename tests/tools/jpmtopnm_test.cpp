// jpmtopnm run as a user runs it, on pages made by korvane and the shared JPM file: a failed
// run leaves no output and an earlier output as it was; a page, thumbnail or preview whose
// objects were left out or cut short fails; a page held by reference is read from the file its
// location names beside the document, also for documents that name more files than may be
// open at once, and locations that lead elsewhere are refused with the location (quoted in part
// when it is long) and the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "jpm_document.h"
#include "support/box_reader.h"
#include "support/counting_allocator.h"
#include "support/folder_listing.h"
#include "support/images.h"
#include "support/memory_files.h"
#include "support/tools.h"
#include "tools/referencing_document.h"

namespace {

std::string Tool() {
    return SB_JPMTOPNM;
}

// A one-page JPM file made by korvane from a grey ramp of width x height, brighter by `shade`,
// with korvane's `options`.
std::string MakePage(const sbtest::TempDir &dir, const std::string &name, uint32_t width,
                     uint32_t height, uint16_t shade, const std::string &options = "") {
    sbtest::Image page;
    page.Resize(width, height, 1);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            page.at(x, y) = static_cast<uint16_t>(shade + (5 * x + 7 * y) % 64);
    const std::string pgm = dir.File(name + ".pgm"), jpm = dir.File(name + ".jpm");
    EXPECT_TRUE(sbtest::WritePnm(pgm, page));
    const sbtest::ToolResult r = sbtest::RunTool(std::string(SB_KORVANE) + " -quiet " + options +
                                                 " -i " + pgm + " -o " + jpm);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return jpm;
}

// Refusals before and after the rows start: the exit status is the library's code negated, the
// output that was there stays as it was, and no temporary is left beside it.
TEST(JpmToPnm, FailureLeavesNoOutput) {
    const sbtest::TempDir dir;
    const std::string page = MakePage(dir, "page", 40, 24, 100);
    const std::string not_jpm = dir.File("page.pgm");
    const struct {
        const char *name;
        std::string args;
        int exit_code;
        const char *says;
    } cases[] = {
        {"a page the file does not have", "-p 3 " + page, 5, "error -5"},
        {"a region outside the page", "-r 0,999,0,10 " + page, 19, "error -19"},
        {"an input that is no JPM file", not_jpm, 91, "error -91"},
    };
    constexpr char kEarlier[] = "the output of an earlier run\n";
    const std::string work = dir.File("work");
    std::filesystem::create_directory(work);
    const std::string out = work + "/out.pgm";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sbtest::WriteFileBytes(out, {kEarlier, kEarlier + sizeof kEarlier - 1}));
        const sbtest::ToolResult r = sbtest::RunTool(Tool() + " " + c.args + " " + out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(sbtest::Listing(work), std::vector<std::string>{"out.pgm"});
        const std::vector<uint8_t> kept = sbtest::ReadFileBytes(out);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), kEarlier);
    }
    // The same output written whole, with nothing beside it.
    const sbtest::ToolResult r = sbtest::RunTool(Tool() + " " + page + " " + out);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    sbtest::Image rendered;
    ASSERT_TRUE(sbtest::ReadPnm(out, rendered));
    EXPECT_EQ(rendered.width, 40u);
    EXPECT_EQ(rendered.height, 24u);
    EXPECT_EQ(sbtest::Listing(work), std::vector<std::string>{"out.pgm"});
}

// Offsets of the top-level codestream boxes of a JPM file, in file order.
std::vector<size_t> CodestreamBoxes(const std::vector<uint8_t> &file) {
    constexpr size_t kHeader = 8;
    std::vector<size_t> found;
    for (size_t at = 0; at + kHeader <= file.size();) {
        const uint64_t length = uint64_t(file[at]) << 24 | uint64_t(file[at + 1]) << 16 |
                                uint64_t(file[at + 2]) << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], "jp2c", 4) == 0) found.push_back(at);
        if (length < kHeader) break;  // no long or open-ended boxes in these files
        at += length;
    }
    return found;
}

// The file cut to its first `size` bytes.
std::vector<uint8_t> Cut(std::vector<uint8_t> file, size_t size) {
    file.resize(size);
    return file;
}

// The file with the codestream of box `box` damaged: its size marker given a length no size
// marker can have, which every decoder refuses.
std::vector<uint8_t> DamagedSize(std::vector<uint8_t> file, size_t box) {
    constexpr size_t kSizMarker = 8 + 2;  // box header, then the start-of-codestream marker
    EXPECT_EQ(file[box + kSizMarker + 1], 0x51);
    file[box + kSizMarker + 2] = 0;
    file[box + kSizMarker + 3] = 1;
    return file;
}

// The file with its image header number n (from 0, in file order) naming compression c.
std::vector<uint8_t> ObjectCompression(std::vector<uint8_t> file, size_t n, uint8_t c) {
    constexpr size_t kCompressionAt = 4 + 11;  // after the type: height, width, count, depth
    const uint8_t ihdr[] = {'i', 'h', 'd', 'r'};
    auto at = file.begin();
    for (size_t i = 0; i <= n && at != file.end(); ++i)
        at = std::search(i ? at + 1 : at, file.end(), ihdr, ihdr + 4);
    EXPECT_NE(at, file.end());
    if (at != file.end()) file[size_t(at - file.begin()) + kCompressionAt] = c;
    return file;
}

// Pages, thumbnails and previews whose objects could not all be drawn: objects whose data lie
// past the end of a cut file, data cut short inside a codestream, a codestream the decoder
// refuses, a coder it does not have. Each run fails with the code of what was missing, names
// what it rendered, the object (where the library names it) and the reason, and leaves an
// earlier output as it was with nothing beside it; the parts that are whole still render.
TEST(JpmToPnm, LeftOutObjectsFail) {
    SB_REQUIRE_TESTDATA();
    const sbtest::TempDir dir;
    // korvane's page of text on a ramp, with a preview and a thumbnail: codestreams of the
    // preview, the thumbnail, then the page's objects.
    sbtest::Image text;
    text.Resize(240, 160, 1);
    for (uint32_t y = 0; y < text.height; ++y)
        for (uint32_t x = 0; x < text.width; ++x)
            text.at(x, y) = (y / 10) % 3 == 0 && (x / 6) % 2 == 0
                                ? 10
                                : static_cast<uint16_t>(100 + (5 * x + 7 * y) % 64);
    ASSERT_TRUE(sbtest::WritePnm(dir.File("text.pgm"), text));
    const sbtest::ToolResult made =
        sbtest::RunTool(std::string(SB_KORVANE) + " -quiet -p 2 -t 2 -i " + dir.File("text.pgm") +
                        " -o " + dir.File("text.jpm"));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::vector<uint8_t> ours = sbtest::ReadFileBytes(dir.File("text.jpm"));
    const std::vector<size_t> our_boxes = CodestreamBoxes(ours);
    ASSERT_GE(our_boxes.size(), 4u);
    const size_t thumbnail = our_boxes[1], background = our_boxes[2], last = our_boxes.back();
    // The shared file: the thumbnail's codestream, the image's, the mask's.
    const std::vector<uint8_t> balloon =
        sbtest::ReadFileBytes(sbtest::TestDataPath("jpm/formatcorpus-balloon.jpm"));
    const std::vector<size_t> balloon_boxes = CodestreamBoxes(balloon);
    ASSERT_EQ(balloon_boxes.size(), 3u);
    const size_t balloon_mask = balloon_boxes[2];
    const size_t five_percent = balloon.size() / 20, mid_image = balloon.size() / 2;

    constexpr const char *kCut = "the file is cut";
    constexpr uint8_t kJpegCompression = 5;
    constexpr const char *kUnread = "its data could not be read (error -70)";
    const struct {
        const char *name;
        std::vector<uint8_t> file;
        const char *options;
        int exit_code;
        std::vector<std::string> says;
    } cases[] = {
        {"shared file cut at 5 %: both objects' data are past the end",
         Cut(balloon, five_percent),
         "-s 1/8",
         70,
         {"page 0, layout object 0: the image object was left out: " + std::string(kUnread),
          "page 0, layout object 1: the mask object was left out: " + std::string(kUnread)}},
        {"shared file cut at 5 %: the thumbnail's codestream is cut short",
         Cut(balloon, five_percent),
         "-t",
         70,
         {"the thumbnail of page 0: its data run past the end of the file, which ends at byte " +
              std::to_string(five_percent),
          kCut}},
        {"shared file cut inside the image's codestream",
         Cut(balloon, mid_image),
         "-s 1/8",
         70,
         {"page 0: its data run past the end of the file", kCut,
          "layout object 1: the mask object was left out: " + std::string(kUnread)}},
        {"shared file cut inside the image's codestream: the thumbnail is whole",
         Cut(balloon, mid_image),
         "-t",
         0,
         {}},
        {"shared file, the mask's codestream damaged",
         DamagedSize(balloon, balloon_mask),
         "-s 1/8",
         52,
         {"page 0, layout object 1: the mask object was left out: the decoder refused its "
          "codestream (error -52)"}},
        {"thumbnail's codestream cut short", Cut(ours, thumbnail + 100), "-t", 70, {kCut}},
        {"the thumbnail's codestream damaged",
         DamagedSize(ours, thumbnail),
         "-t",
         52,
         {"the thumbnail of page 0: the image object was left out: the decoder refused its "
          "codestream (error -52)"}},
        {"thumbnail's codestream cut short: the page's objects are past the end",
         Cut(ours, thumbnail + 100),
         "",
         70,
         {"page 0, layout object 0: the image object was left out: " + std::string(kUnread)}},
        // Cut at its last bytes, so that the decoder takes what is there.
        {"the last object's codestream cut short",
         Cut(ours, ours.size() - 3),
         "",
         70,
         {"page 0: its data run past the end of the file", kCut}},
        {"the last object's codestream cut short: the thumbnail is whole",
         Cut(ours, last + (ours.size() - last) / 2),
         "-t",
         0,
         {}},
        {"the background's codestream damaged",
         DamagedSize(ours, background),
         "",
         52,
         {"page 0, layout object 0: the image object was left out: the decoder refused"}},
        // Image headers: the preview's, the thumbnail object's, the background object's.
        {"an object of a compression the library does not decode",
         ObjectCompression(ours, 2, kJpegCompression),
         "",
         31,
         {"page 0, layout object 0: the image object was left out: its coder is not supported "
          "(error -31)"}},
        {"the preview's codestream damaged",
         DamagedSize(ours, our_boxes[0]),
         "-v",
         52,
         {"error -52"}},
        {"whole: the page", ours, "", 0, {}},
        {"whole: the thumbnail", ours, "-t", 0, {}},
        {"whole: the preview", ours, "-v", 0, {}},
        {"whole shared file", balloon, "-s 1/8", 0, {}},
    };
    constexpr char kEarlier[] = "the output of an earlier run\n";
    const std::string work = dir.File("work"), input = dir.File("input.jpm");
    std::filesystem::create_directory(work);
    const std::string out = work + "/out.pnm";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sbtest::WriteFileBytes(input, c.file));
        ASSERT_TRUE(sbtest::WriteFileBytes(out, {kEarlier, kEarlier + sizeof kEarlier - 1}));
        const sbtest::ToolResult r =
            sbtest::RunTool(Tool() + " " + c.options + " " + input + " " + out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        for (const std::string &words : c.says)
            EXPECT_NE(r.output.find(words), std::string::npos) << words << "\n" << r.output;
        EXPECT_EQ(sbtest::Listing(work), std::vector<std::string>{"out.pnm"});
        const std::vector<uint8_t> kept = sbtest::ReadFileBytes(out);
        if (c.exit_code != 0) {
            EXPECT_EQ(std::string(kept.begin(), kept.end()), kEarlier);
            continue;
        }
        EXPECT_TRUE(r.output.empty()) << r.output;
        sbtest::Image rendered;
        EXPECT_TRUE(sbtest::ReadPnm(out, rendered));
    }
}

// The first top-level box of the type.
sbtest::BoxInfo TopLevelBox(const std::vector<uint8_t> &file, const std::string &type) {
    for (const sbtest::BoxInfo &b : sbtest::WalkBoxes(file))
        if (b.depth == 0 && b.type == type) return b;
    ADD_FAILURE() << "no top-level " << type;
    return {};
}

// jpmtopnm with options on file (written to dir as input.jpm) into dir/out.pnm: its exit code
// and the output, empty when it wrote none.
int Render(const sbtest::TempDir &dir, const std::vector<uint8_t> &file, const std::string &options,
           std::vector<uint8_t> *output) {
    const std::string input = dir.File("input.jpm"), out = dir.File("out.pnm");
    EXPECT_TRUE(sbtest::WriteFileBytes(input, file));
    std::filesystem::remove(out);
    const sbtest::ToolResult r = sbtest::RunTool(Tool() + " " + options + " " + input + " " + out);
    output->clear();
    if (std::filesystem::exists(out)) *output = sbtest::ReadFileBytes(out);
    return r.exit_code;
}

// A file that ends anywhere inside its page box, from inside the page header through the
// thumbnail's layout object and the page's own to the box's last byte: neither the page nor
// its thumbnail is drawn from what is left, the run fails and writes nothing.
TEST(JpmToPnm, PageCutInsideItsBoxFails) {
    const sbtest::TempDir dir;
    const std::vector<uint8_t> whole =
        sbtest::ReadFileBytes(MakePage(dir, "thumbnailed", 48, 32, 90, "-t 2"));
    const sbtest::BoxInfo page = TopLevelBox(whole, "page");
    std::vector<uint8_t> output;
    for (const char *options : {"", "-t"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(Render(dir, whole, options, &output), 0);
        EXPECT_FALSE(output.empty());
        for (uint64_t size = page.offset; size <= page.offset + page.length; ++size) {
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + int64_t(size));
            EXPECT_NE(Render(dir, cut, options, &output), 0) << "cut at " << size;
            EXPECT_TRUE(output.empty()) << "cut at " << size;
        }
    }
}

// The one page of `file` written as a file of its own through the public document calls.
std::vector<uint8_t> ExportedPage(const std::vector<uint8_t> &file, uint32_t n) {
    sbtest::CountingAllocator alloc;
    sbtest::MemoryFiles files, exported;
    files.File("") = file;
    JPM_Document *doc = nullptr;
    EXPECT_EQ(JPM_Document_Start(&doc, sbtest::CountingAllocator::JpmAlloc, &alloc,
                                 sbtest::CountingAllocator::JpmFree, &alloc,
                                 sbtest::MemoryFiles::JpmRead, &files),
              0);
    EXPECT_EQ(JPM_Document_Export_Page(doc, n, sbtest::MemoryFiles::JpmWrite, &exported), 0);
    EXPECT_EQ(JPM_Document_End(&doc), 0);
    return exported.File("");
}

// korvane's two pages with a preview, the first page's box stating a length past the end of
// the file, so that it holds its codestreams and the second page with its codestreams. Both
// pages render as the file they were made from does, and so does each page exported on its
// own. Cut at the boundaries of the boxes inside it (and a byte or a header past them), the
// first page renders right where every box it is drawn from is there, else the run fails.
TEST(JpmToPnm, PageBoxLongerThanTheFile) {
    const sbtest::TempDir dir;
    constexpr uint32_t kPastTheEnd = 100;
    const std::string two = MakePage(dir, "two", 40, 24, 40, "-p 2");
    sbtest::Image second;
    second.Resize(32, 20, 1);
    for (uint32_t y = 0; y < second.height; ++y)
        for (uint32_t x = 0; x < second.width; ++x) second.at(x, y) = uint16_t(150 + (x ^ y) % 64);
    ASSERT_TRUE(sbtest::WritePnm(dir.File("second.pgm"), second));
    const sbtest::ToolResult appended = sbtest::RunTool(std::string(SB_KORVANE) + " -quiet -a -i " +
                                                        dir.File("second.pgm") + " -o " + two);
    ASSERT_EQ(appended.exit_code, 0) << appended.output;
    const std::vector<uint8_t> whole = sbtest::ReadFileBytes(two);
    std::vector<uint8_t> expected[2], output;
    for (int n : {0, 1}) {
        ASSERT_EQ(Render(dir, whole, "-p " + std::to_string(n), &expected[n]), 0);
        ASSERT_FALSE(expected[n].empty());
    }
    ASSERT_NE(expected[0], expected[1]);

    const sbtest::BoxInfo page = TopLevelBox(whole, "page");
    // Where the boxes after the page's header start and end: its own, the boxes it runs over.
    std::vector<uint64_t> boundaries;
    for (const sbtest::BoxInfo &b : sbtest::WalkBoxes(whole)) {
        const bool inside =
            b.depth == 1 && b.offset > page.offset && b.offset < page.offset + page.length;
        if (inside || (b.depth == 0 && b.offset > page.offset)) boundaries.push_back(b.offset);
    }
    boundaries.push_back(whole.size());
    std::vector<uint8_t> longer = whole;
    const uint32_t length = uint32_t(whole.size() - page.offset + kPastTheEnd);
    for (int i = 0; i < 4; ++i) longer[page.offset + uint64_t(i)] = uint8_t(length >> (24 - 8 * i));
    for (int n : {0, 1}) {
        SCOPED_TRACE("page " + std::to_string(n));
        EXPECT_EQ(Render(dir, longer, "-p " + std::to_string(n), &output), 0);
        EXPECT_TRUE(output == expected[n]);
        EXPECT_EQ(Render(dir, ExportedPage(longer, uint32_t(n)), "", &output), 0);
        EXPECT_TRUE(output == expected[n]) << "exported on its own";
    }
    constexpr uint64_t kHeader = 8;
    size_t right = 0;
    for (uint64_t boundary : boundaries) {
        for (uint64_t size : {boundary, boundary + 1, boundary + kHeader - 1}) {
            if (size > longer.size()) continue;
            const std::vector<uint8_t> cut(longer.begin(), longer.begin() + int64_t(size));
            if (Render(dir, cut, "-p 0", &output) != 0) {
                EXPECT_TRUE(output.empty()) << "cut at " << size;
            } else {
                EXPECT_TRUE(output == expected[0]) << "cut at " << size;
                ++right;
            }
        }
    }
    EXPECT_GT(right, 0u) << "a cut after the first page's codestreams leaves it whole";
}

// Two pages of different content and, for each location under test, a document docs/main.jpm
// whose page 1 is held by reference. The tool runs from another folder, which holds a decoy
// of the referenced page's name, so a location read from the current folder shows.
class ReferencedPage : public testing::Test {
  protected:
    void SetUp() override {
        first_ = sbtest::ReadFileBytes(MakePage(dir_, "first", 40, 24, 40));
        second_ = sbtest::ReadFileBytes(MakePage(dir_, "second", 32, 20, 160));
        const std::vector<uint8_t> decoy = sbtest::ReadFileBytes(MakePage(dir_, "decoy", 8, 8, 0));
        for (const char *folder : {"docs", "docs/pages", "elsewhere"})
            std::filesystem::create_directory(dir_.File(folder));
        for (const char *copy : {"docs/second.jpm", "docs/pages/second.jpm", "outside.jpm"})
            ASSERT_TRUE(sbtest::WriteFileBytes(dir_.File(copy), second_));
        ASSERT_TRUE(sbtest::WriteFileBytes(dir_.File("elsewhere/second.jpm"), decoy));
        for (int page : {0, 1})
            expected_[page] = Render(dir_.File(page ? "second.jpm" : "first.jpm"), 0).bytes;
    }

    struct Run {
        sbtest::ToolResult result;
        std::vector<uint8_t> bytes;  // the output; empty when there is none
    };
    // jpmtopnm on page `page` of input, run from the folder "elsewhere" after the shell's
    // `setup`.
    Run Render(const std::string &input, int page, const std::string &setup = "") {
        const std::string out = dir_.File("out.pnm");
        std::filesystem::remove(out);
        Run run;
        run.result = sbtest::RunTool("cd " + dir_.File("elsewhere") + " && " + setup + Tool() +
                                     " -p " + std::to_string(page) + " " + input + " " + out);
        if (std::filesystem::exists(out)) run.bytes = sbtest::ReadFileBytes(out);
        return run;
    }
    // docs/main.jpm naming its page 1 by location.
    std::string Document(const std::string &location) {
        const std::string main = dir_.File("docs/main.jpm");
        EXPECT_TRUE(sbtest::WriteFileBytes(
            main, toolstest::ReferencingDocument(first_, second_, {location})));
        return main;
    }

    sbtest::TempDir dir_;
    std::vector<uint8_t> first_, second_;
    std::vector<uint8_t> expected_[2];
};

// Names read beside the document: plain relative names, sub-folders, ".." that stays inside,
// file: URLs with relative paths, percent-encoded. Both pages render as their own files do.
TEST_F(ReferencedPage, RelativeLocationsAreReadBesideTheDocument) {
    ASSERT_FALSE(expected_[0].empty());
    ASSERT_FALSE(expected_[1].empty());
    ASSERT_NE(expected_[0], expected_[1]);
    for (const char *location : {"second.jpm", "./second.jpm", "pages/second.jpm",
                                 "pages//../second.jpm", "file:second.jpm", "FILE:pages/second.jpm",
                                 "file:pages/sec%6Fnd%2Ejpm", "file:second.jpm#page"}) {
        SCOPED_TRACE(location);
        const std::string main = Document(location);
        for (int page : {0, 1}) {
            const Run run = Render(main, page);
            EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
            EXPECT_TRUE(run.bytes == expected_[page]) << "page " << page;
        }
    }
}

// Locations that are not opened, each with a file there that it would otherwise read, and
// files that are missing or not regular: the run fails with the library's code, names the
// location and the reason, and leaves no output.
TEST_F(ReferencedPage, OtherLocationsAreRefusedWithTheirReason) {
    const std::string absolute = std::filesystem::absolute(dir_.File("docs/second.jpm")).string();
    ASSERT_EQ(mkfifo(dir_.File("docs/fifo").c_str(), 0600), 0);
    const struct {
        std::string location;
        std::string says;
    } cases[] = {
        {absolute, "an absolute location is not opened"},
        {"file://" + absolute, "an absolute location is not opened"},
        {"file://localhost" + absolute, "an absolute location is not opened"},
        {"file:" + absolute, "an absolute location is not opened"},
        {"file://elsewhere/second.jpm", "a location on another host is not opened"},
        {"http://localhost/second.jpm", "the URL scheme \"http\" is not opened"},
        {"../outside.jpm", "leads out of the document's folder"},
        {"pages/../../outside.jpm", "leads out of the document's folder"},
        {"file:..%2Foutside.jpm", "leads out of the document's folder"},
        {"file:second%2.jpm", "a malformed percent-encoding"},
        {"file:second.jpm%", "a malformed percent-encoding"},
        {"file:second%00.jpm", "an encoded zero byte"},
        {"missing.jpm", "(" + dir_.File("docs/missing.jpm") + "): No such file or directory"},
        // A plain name is a file name, not a URL: its percent signs stay as they are.
        {"sec%6Fnd.jpm", "(" + dir_.File("docs/sec%6Fnd.jpm") + "): No such file or directory"},
        {"pages/..", "the location names no file"},
        {"pages", "not a regular file"},
        {"fifo", "not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.location);
        const std::string main = Document(c.location);
        for (int page : {0, 1}) {
            const Run run = Render(main, page);
            EXPECT_EQ(run.result.exit_code, -JPM_ERR_READ_FAILED) << run.result.output;
            EXPECT_NE(run.result.output.find("location \"" + c.location + "\""), std::string::npos)
                << run.result.output;
            EXPECT_NE(run.result.output.find(c.says), std::string::npos) << run.result.output;
            EXPECT_TRUE(run.bytes.empty()) << "page " << page;
        }
    }
}

// A document whose pages lie in more files than the process may have open: every page after
// the first in a file of its own, read with the descriptor limit far below the file count.
// The first and the last page render as their own files do.
TEST_F(ReferencedPage, MoreFilesThanOpenDescriptors) {
    constexpr int kFiles = 300, kDescriptorLimit = 64;
    std::vector<std::string> locations;
    for (int i = 0; i < kFiles; ++i) locations.push_back("pages/p" + std::to_string(i) + ".jpm");
    for (const std::string &location : locations)
        ASSERT_TRUE(sbtest::WriteFileBytes(dir_.File("docs/" + location), second_));
    const std::string main = dir_.File("docs/main.jpm");
    ASSERT_TRUE(
        sbtest::WriteFileBytes(main, toolstest::ReferencingDocument(first_, second_, locations)));
    const std::string limit = "ulimit -n " + std::to_string(kDescriptorLimit) + " && ";
    for (int page : {0, 1, kFiles}) {
        SCOPED_TRACE("page " + std::to_string(page));
        const Run run = Render(main, page, limit);
        EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
        EXPECT_TRUE(run.bytes == expected_[page ? 1 : 0]);
    }
}

// Locations too long to quote whole, or with control characters, are quoted in part and
// escaped: a 1 MB location gives a message of a few hundred bytes.
TEST_F(ReferencedPage, RefusedLocationsAreQuotedBounded) {
    constexpr size_t kLongLocation = 1 << 20, kMessageBound = 700;
    const std::string long_location = std::string(kLongLocation - 4, 'n') + ".jpm";
    const struct {
        std::string location;
        std::vector<std::string> says;
        size_t bound;
    } cases[] = {
        {long_location, {"location \"" + std::string(200, 'n') + "...\" ("}, kMessageBound},
        // A 2-byte character that would end past the bound is left out whole.
        {std::string(199, 'u') + "\xC3\xA9" + std::string(kLongLocation, 'u'),
         {"location \"" + std::string(199, 'u') + "...\""},
         kMessageBound},
        {"\x1B[31mred\x07.jpm\xFF", {"location \"\\x1B[31mred\\x07.jpm\\xFF\""}, kMessageBound},
        {"caf\xC3\xA9.jpm", {"location \"caf\xC3\xA9.jpm\""}, kMessageBound},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.location.substr(0, 16));
        const Run run = Render(Document(c.location), 1);
        EXPECT_EQ(run.result.exit_code, -JPM_ERR_READ_FAILED) << run.result.output.substr(0, 500);
        EXPECT_LE(run.result.output.size(), c.bound) << run.result.output.substr(0, 500);
        for (const std::string &words : c.says)
            EXPECT_NE(run.result.output.find(words), std::string::npos) << run.result.output;
        EXPECT_EQ(run.result.output.find('\x1B'), std::string::npos);
        EXPECT_EQ(run.result.output.find('\x07'), std::string::npos);
    }
}

}  // namespace
