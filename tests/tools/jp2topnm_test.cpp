// jp2topnm run as a user runs it: its PGM and PPM files against opj_decompress's on the sample
// files (exact for the reversible filter, within 1 for the irreversible one), reduced as
// opj_decompress -r reduces, one plane alone, and its refusals with the decoder's code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "jp2_decompress.h"
#include "support/images.h"
#include "support/tools.h"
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

// The largest difference between two plane lists; -1 when their shapes differ.
int MaxDifference(const std::vector<sbtest::Image> &a, const std::vector<sbtest::Image> &b) {
    if (a.size() != b.size() || a.empty()) return -1;
    int worst = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].width != b[k].width || a[k].height != b[k].height) return -1;
        for (size_t i = 0; i < a[k].samples.size(); ++i)
            worst = std::max(worst, std::abs(int(a[k].samples[i]) - int(b[k].samples[i])));
    }
    return worst;
}

std::string Tool() {
    return SB_JP2TOPNM;
}

// Whether every tile-component of the file uses the reversible filter.
bool AllReversible(JP2_Decompressor *d) {
    JP2_Information *info = nullptr;
    if (JP2_Decompress_GetInformation(d, &info) != 0) return false;
    for (uint32_t t = 0; t < info->tiles_across * info->tiles_down; ++t)
        for (uint32_t c = 0; c < info->components; ++c)
            if (info->tiles[t].components[c].filter != 1) return false;
    return true;
}

// Files whose output differs from opj_decompress's for a reason of the reference decoder or
// the file, with that reason.
const std::map<std::string, std::string> kDiffers = {};

struct Run {
    std::vector<sbtest::Image> ours, theirs;
    int tool_exit = 0, opj_exit = 0;
};

Run Decode(const sbtest::TempDir &dir, const std::string &path, const std::string &ours_options,
           const std::string &opj_options) {
    Run r;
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

// Every sample file in grey or sRGB (palette ones included) that both decoders read.
TEST(Jp2ToPnm, SampleFilesMatchOpjDecompress) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_decompress");
    const std::string dir_path = sbtest::TestDataPath("j2k/files");
    sbtest::TempDir dir;
    int compared = 0;
    for (const std::string &name : jp2test::FilesUnder(dir_path)) {
        SCOPED_TRACE(name);
        const std::string path = dir_path + "/" + name;
        bool exact = false;
        {
            StartedDecoder s(sbtest::ReadFileBytes(path));
            if (s.rc() != 0) continue;
            const JP2_Value colour = s.Get(JP2_PROP_COLOR_SPACE);
            if (colour != JP2_COLOR_GREY && colour != JP2_COLOR_GREY + 1 &&
                colour != JP2_COLOR_SRGB && colour != JP2_COLOR_SRGB + 1)
                continue;  // opj_decompress converts other colour spaces
            exact = AllReversible(s.d());
        }
        const Run r = Decode(dir, path, "", "");
        if (r.opj_exit != 0) continue;
        EXPECT_EQ(r.tool_exit, 0);
        const int diff = MaxDifference(r.ours, r.theirs);
        if (kDiffers.count(name)) continue;
        EXPECT_GE(diff, 0) << "planes differ in number or size";
        EXPECT_LE(diff, exact ? 0 : 1);
        ++compared;
    }
    EXPECT_GT(compared, 0);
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
        const Run run = Decode(dir, sbtest::TestDataPath(std::string("j2k/files/") + c.file),
                               "-r " + r, "-r " + r);
        ASSERT_EQ(run.opj_exit, 0);
        ASSERT_EQ(run.tool_exit, 0);
        const int diff = MaxDifference(run.ours, run.theirs);
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, c.tolerance);
    }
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
    // Expanded by 2: every sample repeated over a 2 x 2 square.
    ASSERT_EQ(sbtest::RunTool(Tool() + " -e 1 " + card + " " + dir.File("big.ppm")).exit_code, 0);
    sbtest::Image big;
    ASSERT_TRUE(sbtest::ReadPnm(dir.File("big.ppm"), big));
    ASSERT_EQ(big.width, 2 * all.width);
    ASSERT_EQ(big.height, 2 * all.height);
    same = true;
    for (uint32_t y = 0; y < big.height; ++y)
        for (uint32_t x = 0; x < big.width; ++x) same &= big.at(x, y, 2) == all.at(x / 2, y / 2, 2);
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

}  // namespace
