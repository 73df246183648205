// jp2topnm run as a user runs it: its PGM and PPM files against opj_decompress's on the sample
// files (exact for the reversible filter, within 1 for the irreversible one), reduced as
// opj_decompress -r reduces, one plane alone, sub-sampled chroma planes as coded, images of
// hundreds of planes, its refusals with the decoder's code, its outputs, which appear whole
// or not at all, and its word on inputs cut short.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jp2_decompress.h"
#include "support/folder_listing.h"
#include "support/images.h"
#include "support/tools.h"
#include "tests/jp2/decoder/image_decoding.h"
#include "tests/jp2/decoder/started_decoder.h"

namespace {

using jp2test::StartedDecoder;

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The planes of a PNM file, or of its numbered per-plane files (`stem`_k`ext`).
std::vector<sbtest::Image> ReadPlanes(const std::string &stem, const std::string &ext) {
    std::vector<sbtest::Image> planes;
    auto split = [&](const sbtest::Image &img) {
        for (uint32_t c = 0; c < img.channels; ++c) {
            sbtest::Image p;
            p.Resize(img.width, img.height, 1, img.depth);
            for (uint32_t y = 0; y < img.height; ++y)
                for (uint32_t x = 0; x < img.width; ++x) p.at(x, y) = img.at(x, y, c);
            planes.push_back(p);
        }
    };
    sbtest::Image img;
    std::string error;
    if (Exists(stem + ext)) {
        EXPECT_TRUE(sbtest::ReadPnm(stem + ext, img, &error)) << error;
        split(img);
        return planes;
    }
    for (uint32_t k = 0; Exists(stem + "_" + std::to_string(k) + ".pgm") ||
                         Exists(stem + "_" + std::to_string(k) + ext);
         ++k) {
        const std::string a = stem + "_" + std::to_string(k) + ".pgm";
        EXPECT_TRUE(
            sbtest::ReadPnm(Exists(a) ? a : stem + "_" + std::to_string(k) + ext, img, &error))
            << error;
        split(img);
    }
    return planes;
}

// The largest difference between two planes; -1 when their sizes differ.
int PlaneDifference(const sbtest::Image &a, const sbtest::Image &b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int worst = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        worst = std::max(worst, std::abs(int(a.samples[i]) - int(b.samples[i])));
    return worst;
}

// The largest difference between our planes and OpenJPEG's, plane by plane in order; -1 when
// the counts or a plane's size differ.
int MaxDifference(const std::vector<sbtest::Image> &ours,
                  const std::vector<sbtest::Image> &theirs) {
    if (ours.size() != theirs.size() || ours.empty()) return -1;
    int worst = 0;
    for (size_t k = 0; k < ours.size(); ++k) {
        const int d = PlaneDifference(ours[k], theirs[k]);
        if (d < 0) return -1;
        worst = std::max(worst, d);
    }
    return worst;
}

std::string Tool() {
    return SB_JP2TOPNM;
}

struct Outputs {
    std::vector<sbtest::Image> ours, theirs;
    int tool_exit = 0, opj_exit = 0;
};

// Whether every component of the file takes the reversible filter (its decode is exact).
bool AllReversible(const std::string &path) {
    StartedDecoder s(sbtest::ReadFileBytes(path));
    EXPECT_EQ(s.rc(), 0) << path;
    return s.rc() == 0 && jp2test::AllReversible(s.d());
}

Outputs Decode(const sbtest::TempDir &dir, const std::string &path, const std::string &ours_options,
               const std::string &opj_options) {
    Outputs r;
    const std::string ours = dir.File("ours"), theirs = dir.File("opj");
    sbtest::RunTool("rm -f " + ours + "* " + theirs + "*");
    r.tool_exit = sbtest::RunTool(Tool() + " " + ours_options + " " + sbtest::ShellQuote(path) +
                                  " " + ours + ".pnm")
                      .exit_code;
    r.opj_exit = sbtest::RunTool("opj_decompress -threads 1 -split-pnm " + opj_options + " -i " +
                                 sbtest::ShellQuote(path) + " -o " + theirs + ".ppm")
                     .exit_code;
    r.ours = ReadPlanes(ours, ".pnm");
    r.theirs = ReadPlanes(theirs, ".ppm");
    if (r.theirs.empty()) r.theirs = ReadPlanes(theirs, ".pgm");
    return r;
}

// Sample files that show each way the tool writes: grey, colour and 16-bit files, tiles, an
// opacity channel, a palette, the 5/3 path exact and the 9/7 path within 1.
TEST(Jp2ToPnm, SampleFilesMatchOpjDecompress) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    sbtest::TempDir dir;
    const struct {
        const char *file;
        const char *shows;
    } cases[] = {
        {"cthead1.j2k", "one grey plane: a PGM"},
        {"pillow-9bit.j2k", "9 bits: 16-bit samples, maxval 511"},
        {"pillow-16bit.cropped.j2k", "16 bits"},
        {"pillow-test-card-lossless.jp2", "three planes: a PPM"},
        {"pillow-test-card-lossy-tiled.jp2", "rows of 20 tiles"},
        {"basn4a08.jp2", "grey and opacity: two PGMs"},
        {"basn6a08.jp2", "colour and opacity: four PGMs"},
        {"Marrin.jp2", "two planes on the 9/7 path"},
        {"issue254.jp2", "a palette expanded into its columns"},
        {"movie_00000.j2k", "a codestream with the component transform"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.shows);
        const std::string path = sbtest::TestDataPath(std::string("j2k/files/") + c.file);
        const bool exact = AllReversible(path);
        const Outputs r = Decode(dir, path, "", "");
        ASSERT_EQ(r.opj_exit, 0);
        ASSERT_EQ(r.tool_exit, 0);
        const int diff = MaxDifference(r.ours, r.theirs);
        EXPECT_GE(diff, 0) << "planes differ in number or size";
        EXPECT_LE(diff, exact ? 0 : 1);
    }
}

// Plane k of a file as opj_decompress writes it when asked for that component alone. With all
// three components of a 4:2:0 image (sYCC in its colour box, or no colour box at all) it turns
// them into R, G and B, chroma repeated over 2 x 2 samples, before writing; one component alone
// it writes as decoded, which is what jp2topnm writes.
sbtest::Image OpjComponent(const sbtest::TempDir &dir, const std::string &path, uint32_t k) {
    const std::string out = dir.File("opj_component.pgm");
    sbtest::RunTool("rm -f " + out);
    const sbtest::ToolResult r =
        sbtest::RunTool("opj_decompress -threads 1 -c " + std::to_string(k) + " -i " +
                        sbtest::ShellQuote(path) + " -o " + out);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    sbtest::Image plane;
    std::string error;
    EXPECT_TRUE(sbtest::ReadPnm(out, plane, &error)) << error;
    return plane;
}

// Our planes of a file against OpenJPEG's, each component decoded alone.
void ExpectPlanesLikeOpjComponents(const sbtest::TempDir &dir, const std::string &path,
                                   int tolerance) {
    const std::string ours = dir.File("ours");
    sbtest::RunTool("rm -f " + ours + "*");
    ASSERT_EQ(
        sbtest::RunTool(Tool() + " " + sbtest::ShellQuote(path) + " " + ours + ".pnm").exit_code,
        0);
    const std::vector<sbtest::Image> planes = ReadPlanes(ours, ".pnm");
    ASSERT_FALSE(planes.empty());
    for (uint32_t k = 0; k < planes.size(); ++k) {
        SCOPED_TRACE("plane " + std::to_string(k));
        const int diff = PlaneDifference(planes[k], OpjComponent(dir, path, k));
        EXPECT_GE(diff, 0) << "plane sizes differ";
        EXPECT_LE(diff, tolerance);
    }
}

// Luma at full size and both chroma planes 2 x 2 sub-sampled, no component transform: the
// planes as coded, each beside OpenJPEG's decoding of that component alone.
TEST(Jp2ToPnm, SubsampledChromaPlanesMatchOpjComponents) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    sbtest::TempDir dir;
    const struct {
        const char *file;
        const char *shows;
    } cases[] = {
        {"db11217111510058.jp2", "two tiles of three tile-parts, PCRL, one guard bit, 9/7"},
        {"issue411-ycc420.jp2", "one tile of odd size, 9/7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.shows);
        const std::string path = sbtest::TestDataPath(std::string("j2k/files/") + c.file);
        const bool exact = AllReversible(path);
        ExpectPlanesLikeOpjComponents(dir, path, exact ? 0 : 1);
    }
}

// A page of that shape made here and coded by opj_compress: ruled lines in the luma, one of
// them red (chroma far from neutral), two tiles of which the second is half as wide, one
// tile-part per component. Every plane must come back as the samples that were coded (within
// 1 on the 9/7 path at the encoder's finest steps) and at its own size: the red line stays
// dark in plane 0, whatever the chroma holds.
TEST(Jp2ToPnm, SubsampledChromaPlanesAsCoded) {
    SB_REQUIRE_TOOL("opj_compress");
    SB_REQUIRE_TOOL("opj_decompress");
    constexpr uint32_t kWidth = 96, kHeight = 64, kRuleSpacing = 8, kRuleRow = 5;
    constexpr uint32_t kRedRow = 10;  // chroma row: luma rows 20 and 21, a rule at 21
    constexpr uint16_t kRule = 150, kPaper = 200, kRedCr = 210;
    sbtest::TempDir dir;
    std::vector<sbtest::Image> coded(3);
    coded[0].Resize(kWidth, kHeight, 1);
    coded[1].Resize(kWidth / 2, kHeight / 2, 1);
    coded[2].Resize(kWidth / 2, kHeight / 2, 1);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            coded[0].at(x, y) = y % kRuleSpacing == kRuleRow
                                    ? kRule
                                    : static_cast<uint16_t>(kPaper + (x + 2 * y) % 48);
    for (uint32_t y = 0; y < kHeight / 2; ++y) {
        for (uint32_t x = 0; x < kWidth / 2; ++x) {
            coded[1].at(x, y) = static_cast<uint16_t>(110 + x % 24);
            coded[2].at(x, y) = y == kRedRow ? kRedCr : static_cast<uint16_t>(124 + y % 12);
        }
    }
    std::vector<uint8_t> raw;
    for (const sbtest::Image &plane : coded)
        for (uint16_t v : plane.samples) raw.push_back(static_cast<uint8_t>(v));
    const std::string in = dir.File("page.raw"), j2k = dir.File("page.j2k");
    ASSERT_TRUE(sbtest::WriteFileBytes(in, raw));
    const sbtest::ToolResult made = sbtest::RunTool(
        "opj_compress -i " + in + " -F " + std::to_string(kWidth) + "," + std::to_string(kHeight) +
        ",3,8,u@1x1:2x2:2x2 -I -mct 0 -n 6 -t 64,64 -p PCRL -TP C -o " + j2k);
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::string ours = dir.File("ours");
    ASSERT_EQ(sbtest::RunTool(Tool() + " " + j2k + " " + ours + ".pnm").exit_code, 0);
    const std::vector<sbtest::Image> planes = ReadPlanes(ours, ".pnm");
    ASSERT_EQ(planes.size(), coded.size());
    for (uint32_t k = 0; k < planes.size(); ++k) {
        SCOPED_TRACE("plane " + std::to_string(k));
        const int diff = PlaneDifference(planes[k], coded[k]);
        EXPECT_GE(diff, 0) << "plane sizes differ";
        EXPECT_LE(diff, 1);
    }
    ExpectPlanesLikeOpjComponents(dir, j2k, 1);
}

// Reduced output against opj_decompress -r s for reduce factor 2^s.
TEST(Jp2ToPnm, ReducedLikeOpjDecompress) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    sbtest::TempDir dir;
    const struct {
        const char *file;
        int levels;
        int tolerance;
    } cases[] = {
        {"pillow-test-card-lossless.jp2", 1, 0},
        {"pillow-test-card-lossless.jp2", 3, 0},
        {"pillow-test-card-lossy-tiled.jp2", 2, 1},
        {"cthead1.j2k", 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " -r " + std::to_string(c.levels));
        const std::string r = std::to_string(c.levels);
        const Outputs run = Decode(dir, sbtest::TestDataPath(std::string("j2k/files/") + c.file),
                                   "-r " + r, "-r " + r);
        ASSERT_EQ(run.opj_exit, 0);
        ASSERT_EQ(run.tool_exit, 0);
        const int diff = MaxDifference(run.ours, run.theirs);
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, c.tolerance);
    }
}

// An image of more planes than the tool writes files at once: 257 components of one sample
// each (plane k holds k modulo 256), every plane a file of its own, and the last alone with -c.
TEST(Jp2ToPnm, ManyPlanes) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    constexpr size_t kPlanes = 257;
    sbtest::TempDir dir;
    const std::string path = sbtest::TestDataPath("j2k/files/jpylyzer-oj-rgn-main-header-1.jp2");
    const Outputs all = Decode(dir, path, "", "");
    ASSERT_EQ(all.opj_exit, 0);
    ASSERT_EQ(all.tool_exit, 0);
    ASSERT_EQ(all.theirs.size(), kPlanes);
    EXPECT_EQ(MaxDifference(all.ours, all.theirs), 0);
    const Outputs last = Decode(dir, path, "-c " + std::to_string(kPlanes - 1), "");
    ASSERT_EQ(last.tool_exit, 0);
    ASSERT_EQ(last.ours.size(), 1u);
    ASSERT_EQ(last.theirs.size(), kPlanes);
    EXPECT_EQ(PlaneDifference(last.ours[0], last.theirs[kPlanes - 1]), 0);
}

// One plane alone, expansion, and the refusals: a bad option, a missing file, a malformed file
// (the decoder's code printed, a non-zero exit).
TEST(Jp2ToPnm, OptionsAndRefusals) {
    SB_REQUIRE_TESTDATA();
    sbtest::TempDir dir;
    const std::string card = sbtest::TestDataPath("j2k/files/pillow-test-card-lossless.jp2");
    const std::string out = dir.File("one.pgm");
    ASSERT_EQ(sbtest::RunTool(Tool() + " -c 1 " + card + " " + out).exit_code, 0);
    sbtest::Image plane, all;
    ASSERT_TRUE(sbtest::ReadPnm(out, plane));
    ASSERT_EQ(sbtest::RunTool(Tool() + " " + card + " " + dir.File("all.ppm")).exit_code, 0);
    ASSERT_TRUE(sbtest::ReadPnm(dir.File("all.ppm"), all));
    ASSERT_EQ(plane.channels, 1u);
    ASSERT_EQ(all.channels, 3u);
    ASSERT_EQ(plane.width, all.width);
    bool same = true;
    for (uint32_t y = 0; y < all.height; ++y)
        for (uint32_t x = 0; x < all.width; ++x) same &= plane.at(x, y) == all.at(x, y, 1);
    EXPECT_TRUE(same);
    // Expanded by 2: twice the size, the samples at even positions those of the full size (the
    // decoder fills the others between them).
    ASSERT_EQ(sbtest::RunTool(Tool() + " -e 1 " + card + " " + dir.File("big.ppm")).exit_code, 0);
    sbtest::Image big;
    ASSERT_TRUE(sbtest::ReadPnm(dir.File("big.ppm"), big));
    ASSERT_EQ(big.width, 2 * all.width);
    ASSERT_EQ(big.height, 2 * all.height);
    same = true;
    for (uint32_t y = 0; y < big.height; y += 2)
        for (uint32_t x = 0; x < big.width; x += 2)
            for (uint32_t c = 0; c < 3; ++c) same &= big.at(x, y, c) == all.at(x / 2, y / 2, c);
    EXPECT_TRUE(same);

    const struct {
        std::string args;
        int exit_code;
        const char *says;
    } refusals[] = {
        {"", 2, "usage"},
        {"-r x " + card + " " + out, 2, "bad option"},
        {"-r 1 -e 1 " + card + " " + out, 2, "usage"},
        {"-c 7 " + card + " " + out, 1, "planes"},
        {dir.File("missing.jp2") + " " + out, 1, "cannot open"},
        {sbtest::TestDataPath("j2k/malformed/broken2.jp2") + " " + out, 1, "failed with code -19"},
        {"-e 6 " + card + " " + out, 2, "bad option"},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.args);
        const sbtest::ToolResult r = sbtest::RunTool(Tool() + " " + c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    const sbtest::ToolResult help = sbtest::RunTool(Tool() + " -h");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("usage: jp2topnm"), std::string::npos);
}

// A codestream made by opj_compress: `components` planes of 64 x 128 ramp samples in two tiles
// of 64 x 64. With `refused_second_tile` its size marker is rewritten so that tile 0 keeps its
// 64 coded rows and tile 1, which has no data, gets 2^26 rows: more samples than the decoder
// lets a tile of so small an input declare, so the decode fails with JP2_ERR_LIMIT after tile
// 0's rows are out
// (a decoder that refused the shape up front would fail the same runs, with no row out).
std::string TwoTileCodestream(const sbtest::TempDir &dir, uint32_t components,
                              bool refused_second_tile) {
    constexpr uint32_t kWidth = 64, kHeight = 128, kTile = 64;
    constexpr uint32_t kGridTile = 1u << 31, kRefusedRows = 1u << 26;
    std::vector<uint8_t> raw;
    for (uint32_t c = 0; c < components; ++c)
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) raw.push_back(uint8_t(3 * x + 5 * y + 40 * c));
    const std::string stem = dir.File("tiles" + std::to_string(components));
    EXPECT_TRUE(sbtest::WriteFileBytes(stem + ".raw", raw));
    const sbtest::ToolResult made = sbtest::RunTool(
        "opj_compress -i " + stem + ".raw -F " + std::to_string(kWidth) + "," +
        std::to_string(kHeight) + "," + std::to_string(components) + ",8,u -t " +
        std::to_string(kTile) + "," + std::to_string(kTile) + " -o " + stem + ".j2k");
    EXPECT_EQ(made.exit_code, 0) << made.output;
    if (!refused_second_tile) return stem + ".j2k";
    std::vector<uint8_t> bytes = sbtest::ReadFileBytes(stem + ".j2k");
    // SIZ: marker, Lsiz, Rsiz, then Xsiz at 6, Ysiz at 10, XOsiz, YOsiz at 18, XTsiz, YTsiz at
    // 26, XTOsiz, YTOsiz at 34, all 32 bits.
    const std::vector<uint8_t> siz_marker = {0xFF, 0x51};
    const auto at = std::search(bytes.begin(), bytes.end(), siz_marker.begin(), siz_marker.end());
    EXPECT_NE(at, bytes.end());
    const size_t siz = size_t(at - bytes.begin());
    auto put = [&](size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[siz + offset + i] = uint8_t(v >> (24 - 8 * i));
    };
    put(10, kGridTile + kRefusedRows);
    put(18, kGridTile - kTile);
    put(26, kGridTile);
    put(34, 0);
    EXPECT_TRUE(sbtest::WriteFileBytes(stem + "_refused.j2k", bytes));
    return stem + "_refused.j2k";
}

// A decode that fails partway, or output that cannot be written whole, leaves no output and no
// temporary, and outputs that were there before stay as they were. Every run is held to a small
// file size limit, so that a tool that padded the undelivered rows (2 GB here) would be stopped
// at once instead of filling the disk.
TEST(Jp2ToPnm, FailureLeavesNoOutput) {
    SB_REQUIRE_TOOL("opj_compress");
    const sbtest::TempDir dir;
    const std::string refused1 = TwoTileCodestream(dir, 1, true);
    const std::string refused2 = TwoTileCodestream(dir, 2, true);
    const std::string whole = TwoTileCodestream(dir, 1, false);
    constexpr char kEarlier[] = "the output of an earlier run\n";
    const struct {
        const char *name;
        std::string input, options;
        const char *limit;                 // ulimit -f in the shell's blocks
        std::vector<std::string> earlier;  // outputs there before the run
        const char *says;
    } cases[] = {
        {"tile 1 refused, one PGM", refused1, "", "2048", {"out.pgm"}, "failed with code"},
        {"tile 1 refused, one plane alone", refused2, "-c 1", "2048", {}, "failed with code"},
        {"tile 1 refused, a PGM per plane: neither is named",
         refused2,
         "",
         "2048",
         {"out_0.pgm"},
         "failed with code"},
        // Past the limit writes fail (the signal ignored): the output is refused whole.
        {"a write fails partway", whole, "", "8", {"out.pgm"}, "writing"},
    };
    const std::string work = dir.File("work");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(work);
        std::filesystem::create_directory(work);
        for (const std::string &name : c.earlier)
            ASSERT_TRUE(sbtest::WriteFileBytes(work + "/" + name,
                                               {kEarlier, kEarlier + sizeof kEarlier - 1}));
        const std::vector<std::string> before = sbtest::Listing(work);
        const sbtest::ToolResult r =
            sbtest::RunTool("(trap '' XFSZ; ulimit -f " + std::string(c.limit) + "; " + Tool() +
                            " " + c.options + " " + c.input + " " + work + "/out.pgm)");
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(sbtest::Listing(work), before) << "an output or a temporary was left";
        for (const std::string &name : c.earlier) {
            const std::vector<uint8_t> kept = sbtest::ReadFileBytes(work + "/" + name);
            EXPECT_TRUE(std::string(kept.begin(), kept.end()) == kEarlier)
                << name << " was changed: " << kept.size() << " bytes";
        }
    }
}

// Mode of a file's permission bits.
unsigned Permissions(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
}

// What a whole decode leaves: a new file with the umask's mode (not the temporary's owner-only
// one), an existing file replaced with its own mode kept, the file a symbolic link names
// replaced with the link kept, and a FIFO written in place, as it cannot be renamed onto.
TEST(Jp2ToPnm, OutputsReplacedWhole) {
    SB_REQUIRE_TOOL("opj_compress");
    const sbtest::TempDir dir;
    const std::string input = TwoTileCodestream(dir, 1, false);
    const std::string work = dir.File("work");
    std::filesystem::create_directory(work);
    const std::string reference = dir.File("reference.pgm");
    ASSERT_EQ(sbtest::RunTool(Tool() + " " + input + " " + reference).exit_code, 0);
    const std::vector<uint8_t> expected = sbtest::ReadFileBytes(reference);
    ASSERT_FALSE(expected.empty());
    auto run = [&](const std::string &prefix, const std::string &output,
                   const std::string &suffix = "") {
        const sbtest::ToolResult r =
            sbtest::RunTool("(" + prefix + Tool() + " " + input + " " + output + suffix + ")");
        EXPECT_EQ(r.exit_code, 0) << r.output;
    };

    const std::string fresh = work + "/new.pgm";
    run("umask 027; ", fresh);
    EXPECT_EQ(sbtest::ReadFileBytes(fresh), expected);
    EXPECT_EQ(Permissions(fresh), 0640u);

    const std::string existing = work + "/existing.pgm";
    ASSERT_TRUE(sbtest::WriteFileBytes(existing, {'o', 'l', 'd'}));
    ASSERT_EQ(chmod(existing.c_str(), 0604), 0);
    run("umask 077; ", existing);
    EXPECT_EQ(sbtest::ReadFileBytes(existing), expected);
    EXPECT_EQ(Permissions(existing), 0604u);

    const std::string link = work + "/link.pgm", named = work + "/named.pgm";
    ASSERT_TRUE(sbtest::WriteFileBytes(named, {'o', 'l', 'd'}));
    std::filesystem::create_symlink("named.pgm", link);
    run("", link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(sbtest::ReadFileBytes(named), expected);

    const std::string fifo = work + "/fifo", copy = dir.File("from_fifo.pgm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run("cat " + fifo + " > " + copy + " & ", fifo, "; status=$?; wait; exit $status");
    EXPECT_EQ(sbtest::ReadFileBytes(copy), expected);

    EXPECT_EQ(sbtest::Listing(work), (std::vector<std::string>{"existing.pgm", "fifo", "link.pgm",
                                                               "named.pgm", "new.pgm"}))
        << "a temporary was left";
}

// Files that end before the data their headers declare decode from what is there, exit 0, and
// say on stderr that they were cut and where; whole files, also those whose codestream box
// declares too much or whose stream has zero bytes after its end marker, say nothing of it.
TEST(Jp2ToPnm, CutInputsAreDecodedAndNamed) {
    SB_REQUIRE_TOOL("opj_compress");
    SB_REQUIRE_TESTDATA();
    const sbtest::TempDir dir;
    const std::vector<uint8_t> j2k = sbtest::ReadFileBytes(TwoTileCodestream(dir, 1, false));
    const std::string jp2_path = dir.File("tiles.jp2");
    ASSERT_EQ(sbtest::RunTool("opj_compress -i " + dir.File("tiles1.raw") + " -F 64,128,1,8,u -o " +
                              jp2_path)
                  .exit_code,
              0);
    const std::vector<uint8_t> jp2 = sbtest::ReadFileBytes(jp2_path);
    // The two tile-parts: where the second starts.
    const std::vector<uint8_t> sot = {0xFF, 0x90};
    const auto first = std::search(j2k.begin(), j2k.end(), sot.begin(), sot.end());
    const auto second = std::search(first + 1, j2k.end(), sot.begin(), sot.end());
    ASSERT_NE(second, j2k.end());
    const size_t tile1 = size_t(second - j2k.begin()), tile0 = size_t(first - j2k.begin());
    auto cut = [](const std::vector<uint8_t> &bytes, size_t size) {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(size));
    };
    // The stream with two markers that have no segment length before its first tile-part.
    const std::vector<uint8_t> kBareMarkers = {0xFF, 0x30, 0xFF, 0x3F};
    std::vector<uint8_t> bare = j2k;
    bare.insert(bare.begin() + long(tile0), kBareMarkers.begin(), kBareMarkers.end());
    const size_t bare_tile1 = tile1 + kBareMarkers.size();
    const std::string kCut = "was cut: ";
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        std::string says;  // after "was cut: "; empty for a whole file
    } cases[] = {
        {"inside tile 0's data", cut(j2k, tile0 + (tile1 - tile0) / 2),
         "tile-part 0 of tile 0 declares"},
        {"inside tile 1's header", cut(j2k, tile1 + 6), "a tile-part header at byte"},
        {"inside tile 1's data", cut(j2k, tile1 + (j2k.size() - tile1) / 2),
         "tile-part 0 of tile 1 declares"},
        {"right before the end marker", cut(j2k, j2k.size() - 2),
         "the codestream ends at byte " + std::to_string(j2k.size() - 2) +
             " without its end-of-codestream marker"},
        {"a JP2 file inside its codestream", cut(jp2, jp2.size() * 2 / 3), "box 'jp2c' at byte"},
        {"markers without a segment length, cut before the end marker", cut(bare, bare.size() - 2),
         "the codestream ends at byte " + std::to_string(bare.size() - 2) +
             " without its end-of-codestream marker"},
        {"markers without a segment length, cut inside tile 1's data",
         cut(bare, bare_tile1 + (bare.size() - bare_tile1) / 2), "tile-part 0 of tile 1 declares"},
        {"whole codestream", j2k, ""},
        {"whole codestream with markers without a segment length", bare, ""},
        {"whole JP2 file", jp2, ""},
        {"a codestream box longer than the file, its stream whole",
         sbtest::ReadFileBytes(sbtest::TestDataPath("j2k/files/db11217111510058.jp2")), ""},
        {"zero bytes after the end marker",
         sbtest::ReadFileBytes(sbtest::TestDataPath("j2k/files/file409752.jp2")), ""},
    };
    const std::string in = dir.File("in.j2k"), out = dir.File("out");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sbtest::WriteFileBytes(in, c.bytes));
        sbtest::RunTool("rm -f " + out + "*");
        const sbtest::ToolResult r = sbtest::RunTool(Tool() + " " + in + " " + out + ".pnm");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_FALSE(ReadPlanes(out, ".pnm").empty());
        if (c.says.empty()) {
            EXPECT_EQ(r.output.find(kCut), std::string::npos) << r.output;
            continue;
        }
        EXPECT_NE(r.output.find(kCut + c.says), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("decoding what there is"), std::string::npos) << r.output;
    }
}

}  // namespace
