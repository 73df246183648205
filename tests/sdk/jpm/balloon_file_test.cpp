// The file layer over the one real JPM file: the tree agrees with an independent reader, a
// load and export give the file back byte for byte, edits move every locator with its box, and
// outside tools read what is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "jpm_fixture.h"
#include "page_fixture.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_layer.h"
#include "support/box_reader.h"
#include "support/tools.h"

namespace sbtest {
namespace {

const char kBalloon[] = "jpm/formatcorpus-balloon.jpm";
constexpr size_t kBalloonLocators = 5;  // 3 ohdr, the page entry and the ppcl

std::vector<uint8_t> Balloon() {
    return ReadFileBytes(TestDataPath(kBalloon));
}

// The library's tree as the reader reports it: type, header offset and box length, depth first.
void Flatten(JpmEnv &env, JPM_Box *box, int depth, std::vector<BoxInfo> &out) {
    for (uint32_t i = 0; i < box->child_count; ++i) {
        JPM_Box *child = box->children[i];
        JPM_Data_Stream *stream = nullptr;
        uint32_t offset = 0, length = 0;
        EXPECT_EQ(JPM_Box_Get_Header_Offset(child, env.context, env.read, &stream, &offset), 0);
        EXPECT_EQ(JPM_Box_Get_Data_Length(child, env.context, env.read, &length), 0);
        out.push_back({TypeName(child->type), offset, JPM_Box_Written_Length(child, length),
                       child->long_header ? 16u : 8u, depth});
        Flatten(env, child, depth + 1, out);
    }
}

bool SameBoxes(const std::vector<BoxInfo> &a, const std::vector<BoxInfo> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].type != b[i].type || a[i].offset != b[i].offset || a[i].length != b[i].length ||
            a[i].depth != b[i].depth)
            return false;
    }
    return true;
}

struct Loaded {
    JpmEnv env;
    JPM_File *file = nullptr;
    JPM_Box *root = nullptr;
    explicit Loaded(const std::vector<uint8_t> &bytes) {
        env.Source() = bytes;
        EXPECT_EQ(JPM_File_Create(&file, env.context), 0);
        EXPECT_EQ(JPM_File_Load(file, env.context, env.read, &root), 0);
    }
    ~Loaded() { EXPECT_EQ(JPM_File_Release(&file, env.context), 0); }
};

TEST(BalloonFile, TreeAgreesWithIndependentReaderAndExportsUnchanged) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> bytes = Balloon();
    ASSERT_EQ(bytes.size(), 888827u);
    bool complete = false;
    const std::vector<BoxInfo> expected = WalkBoxes(bytes, &complete);
    ASSERT_TRUE(complete);
    ASSERT_EQ(expected.size(), 37u);

    Loaded l(bytes);
    ASSERT_NE(l.root, nullptr);
    std::vector<BoxInfo> got;
    Flatten(l.env, l.root, 0, got);
    EXPECT_TRUE(SameBoxes(got, expected));
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
        EXPECT_EQ(
            got[i].type + "@" + std::to_string(got[i].offset) + "+" + std::to_string(got[i].length),
            expected[i].type + "@" + std::to_string(expected[i].offset) + "+" +
                std::to_string(expected[i].length));

    ASSERT_EQ(JPM_File_Export(l.file, l.env.context, l.env.read, l.env.write), 0);
    EXPECT_TRUE(l.env.Output() == bytes) << "export differs from the file it loaded";
    // A second export of the unchanged tree is the same again.
    l.env.Output().clear();
    ASSERT_EQ(JPM_File_Export(l.file, l.env.context, l.env.read, l.env.write), 0);
    EXPECT_TRUE(l.env.Output() == bytes);
}

TEST(BalloonFile, CodestreamsReadThroughTheTreeDecode) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_dump");
    Loaded l(Balloon());
    ASSERT_NE(l.root, nullptr);
    const char *sizes[] = {"680 x 926", "2717 x 3701", "512 x 512"};
    TempDir dir;
    int n = 0;
    for (uint32_t i = 0; i < l.root->child_count; ++i) {
        JPM_Box *box = l.root->children[i];
        if (box->type != JPM_Fourcc("jp2c")) continue;
        uint32_t length = 0;
        ASSERT_EQ(JPM_Box_Get_Data_Length(box, l.env.context, l.env.read, &length), 0);
        std::vector<uint8_t> data(length);
        uint32_t got = 0;
        ASSERT_EQ(JPM_Box_Read_Data(box, l.env.context, l.env.read, 0, length, &got, data.data()),
                  0);
        const std::string path = dir.File("cs" + std::to_string(n) + ".j2k");
        ASSERT_TRUE(WriteFileBytes(path, data));
        ToolResult r = RunTool("opj_dump -i " + ShellQuote(path));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::smatch m;
        std::regex size_re("x1=(\\d+), y1=(\\d+)");
        ASSERT_TRUE(std::regex_search(r.output, m, size_re)) << r.output;
        ASSERT_LT(n, 3);
        EXPECT_EQ(m[1].str() + " x " + m[2].str(), sizes[n]);
        ++n;
    }
    EXPECT_EQ(n, 3);
}

// The balloon file with a 'free' box of 5 bytes inserted after the ftyp, exported.
std::vector<uint8_t> WithFreeBox(Loaded &l) {
    JPM_Box *free_box = nullptr;
    EXPECT_EQ(JPM_Box_Add_Child(l.root, l.env.context, l.env.read, nullptr, 2, JPM_Fourcc("free"),
                                &free_box),
              0);
    uint32_t n = 0;
    EXPECT_EQ(JPM_Box_Write_Data(free_box, l.env.context, l.env.read, 0, 5, &n, "spare"), 0);
    EXPECT_EQ(JPM_File_Export(l.file, l.env.context, l.env.read, l.env.write), 0);
    return l.env.Output();
}

TEST(BalloonFile, InsertedBoxMovesEveryLocatorWithItsBox) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> bytes = Balloon();
    Loaded l(bytes);
    const std::vector<uint8_t> out = WithFreeBox(l);
    ASSERT_EQ(out.size(), bytes.size() + 13);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 32, out.begin() + 45),
              Box("free", {'s', 'p', 'a', 'r', 'e'}));
    ExpectLocatorsHold(out, kBalloonLocators);
    // The mhdr names the moved page collection.
    const std::vector<BoxInfo> walked = WalkBoxes(out);
    uint64_t pcol_at = 0;
    uint32_t pcol_length = 0;
    ASSERT_TRUE(FindMhdrLocator(out, walked, &pcol_at, &pcol_length));
    EXPECT_EQ(pcol_at, 74u);
    bool named = false;
    for (const BoxInfo &b : walked)
        named |= b.depth == 0 && b.type == "pcol" && b.offset == pcol_at && b.length == pcol_length;
    EXPECT_TRUE(named);
    // The check can fail: the original locators no longer fit the moved boxes.
    std::vector<uint8_t> stale = out;
    std::copy(bytes.begin() + 61, bytes.begin() + 96, stale.begin() + 74);  // old pcol
    const std::vector<LocatorInfo> locs = FindLocators(stale, WalkBoxes(stale));
    bool mismatch = false;
    for (const LocatorInfo &loc : locs)
        if (loc.holder == "pagt" && loc.target_offset == 96) mismatch = true;
    EXPECT_TRUE(mismatch);

    // Loading the output again gives the same tree the reader sees.
    Loaded again(out);
    std::vector<BoxInfo> got;
    Flatten(again.env, again.root, 0, got);
    EXPECT_TRUE(SameBoxes(got, WalkBoxes(out)));
}

TEST(BalloonFile, OutsideToolsReadTheEditedFile) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("file");
    SB_REQUIRE_TOOL("exiftool");
    Loaded l(Balloon());
    const std::vector<uint8_t> out = WithFreeBox(l);
    TempDir dir;
    const std::string path = dir.File("edited.jpm");
    ASSERT_TRUE(WriteFileBytes(path, out));
    ToolResult kind = RunTool("file -b " + ShellQuote(path));
    EXPECT_NE(kind.output.find("JPEG 2000 Part 6"), std::string::npos) << kind.output;

    ToolResult v = RunTool("exiftool -v3 " + ShellQuote(path));
    ASSERT_EQ(v.exit_code, 0) << v.output;
    // exiftool lists each top-level box after the signature as "Tag 'type' (N bytes):" with
    // a dump whose first line starts at the data offset, in hex.
    std::vector<std::string> listed;
    std::regex tag_re("- Tag '(.{4})' \\((\\d+) bytes\\):\\n[ |]*([0-9a-f]+):");
    for (std::sregex_iterator it(v.output.begin(), v.output.end(), tag_re), end; it != end; ++it)
        listed.push_back((*it)[1].str() + "@" +
                         std::to_string(std::stoul((*it)[3].str(), nullptr, 16)) + "+" +
                         (*it)[2].str());
    std::vector<std::string> walked;
    for (const BoxInfo &b : WalkBoxes(out)) {
        if (b.depth != 0 || b.type == "jP  ") continue;
        walked.push_back(b.type + "@" + std::to_string(b.offset + b.header_size) + "+" +
                         std::to_string(b.length - b.header_size));
    }
    EXPECT_EQ(listed, walked) << v.output.substr(0, 3000);
}

}  // namespace
}  // namespace sbtest
