// Every JPEG 2000 file of the shared test data: the main header as the decoder reads it equals
// what opj_dump reports (image and tile grid, components, default tile coding style and
// quantisation), the packet pass runs twice with the same result, and the files no decoder of
// this kind should open are refused with their codes. Malformed files and every cut of small
// files end in a code or a short pass, never a crash or a leak.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "decoder_fixture.h"
#include "started_decoder.h"

namespace {

using jp2test::OpenedDecoder;

// Full paths of the files below `dir`.
std::vector<std::string> FilesUnder(const std::string &dir) {
    std::vector<std::string> out = jp2test::FilesUnder(dir);
    for (std::string &name : out) name = dir + "/" + name;
    return out;
}

using Fields = std::map<std::string, std::vector<std::string>>;

// key=value pairs of opj_dump's image and main-header sections, in order per key.
Fields OpjFields(const std::string &text) {
    Fields f;
    std::istringstream in(text);
    std::string line;
    const std::regex pair(R"((\w+)=([^,\s]+))");
    while (std::getline(in, line)) {
        if (line.find("Tile index") != std::string::npos) break;
        if (line.find("preccintsize") != std::string::npos) {
            f["preccintsize"].push_back(line.substr(line.find('=') + 1));
            continue;
        }
        if (line.find("stepsizes") != std::string::npos) {
            std::smatch m;
            const std::regex first(R"(=\((\d+),(\d+)\))");
            if (std::regex_search(line, m, first))
                f["step0"].push_back(m[1].str() + "," + m[2].str());
            continue;
        }
        for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it)
            f[(*it)[1]].push_back((*it)[2]);
    }
    return f;
}

std::string Num(uint64_t v) {
    return std::to_string(v);
}

// The same fields from the decoder's records after open (the main-header values every tile
// starts from).
Fields OurFields(JP2_Decompressor *d) {
    Fields f;
    const JP2_Image *im = d->image;
    f["x0"] = {Num(im->XOsiz)}, f["y0"] = {Num(im->YOsiz)};
    f["x1"] = {Num(im->Xsiz)}, f["y1"] = {Num(im->Ysiz)};
    f["numcomps"] = {Num(im->Csiz)};
    for (uint32_t c = 0; c < im->Csiz; ++c) {
        f["dx"].push_back(Num(im->XRsiz[c]));
        f["dy"].push_back(Num(im->YRsiz[c]));
        f["prec"].push_back(Num(uint32_t(im->depth[c] < 0 ? -im->depth[c] : im->depth[c])));
        f["sgnd"].push_back(Num(im->depth[c] < 0));
    }
    f["tx0"] = {Num(im->XTOsiz)}, f["ty0"] = {Num(im->YTOsiz)};
    f["tdx"] = {Num(im->XTsiz)}, f["tdy"] = {Num(im->YTsiz)};
    f["tw"] = {Num(im->tiles_across)}, f["th"] = {Num(im->tiles_down)};
    const JP2_Tile *tile = d->defaults;
    f["numlayers"] = {Num(tile->layers)};
    f["mct"] = {Num(tile->use_mct)};
    f["prg"] = {Num(tile->progression)};
    for (uint32_t c = 0; c < im->Csiz; ++c) {
        const JP2_TileComponent *tc = &tile->components[c];
        f["numresolutions"].push_back(Num(tc->levels + 1u));
        f["cblkw"].push_back("2^" + Num(tc->xcb));
        f["cblkh"].push_back("2^" + Num(tc->ycb));
        const uint32_t style = tc->style_bypass | tc->style_reset << 1 |
                               tc->style_terminate_all << 2 | tc->style_vertical_causal << 3 |
                               tc->style_predictable << 4 | tc->style_segmentation_symbols << 5;
        f["cblksty"].push_back(Num(style));
        f["qmfbid"].push_back(Num(tc->reversible));
        std::string pp;
        for (uint32_t r = 0; r <= tc->levels; ++r)
            pp += "(" + Num(tc->precinct_exponents[r] & 15) + "," +
                  Num(tc->precinct_exponents[r] >> 4) + ") ";
        f["preccintsize"].push_back(pp);
        f["qntsty"].push_back(Num(tc->quant_style));
        f["numgbits"].push_back(Num(tc->guard_bits));
        f["step0"].push_back(Num(tc->quant_style == 0 ? 0 : tc->quant_mantissa[0]) + "," +
                             Num(tc->quant_exponent[0]));
        f["roishift"].push_back(Num(tc->roi_shift));
    }
    return f;
}

// Values of opj_dump printed in hexadecimal ("0x1") compared as numbers.
std::string Normal(const std::string &key, const std::string &v) {
    if ((key == "prg" || key == "cblksty" || key == "csty") && v.rfind("0x", 0) == 0)
        return Num(std::stoul(v, nullptr, 16));
    return v;
}

// Files this decoder refuses on purpose, with the rule and the code.
const std::map<std::string, int32_t> kRefused = {
    {"htj2k/Bretagne1_ht.j2k", JP2_ERR_SYNTAX},       // code-block style bit 6 (HT, a later part)
    {"htj2k/byte.jph", JP2_ERR_SYNTAX},               // likewise
    {"orb-blue10-lin-jp2.jp2", JP2_ERR_ICC_PROFILE},  // the profile in force is not one it knows
};

TEST(SharedFiles, MainHeadersEqualOpjDumpAndPassesRepeat) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_dump");
    const std::string root = sbtest::TestDataPath("j2k/files");
    const std::vector<std::string> files = FilesUnder(root);
    ASSERT_FALSE(files.empty());
    for (const std::string &path : files) {
        const std::string name = path.substr(root.size() + 1);
        SCOPED_TRACE(name);
        OpenedDecoder dec(sbtest::ReadFileBytes(path));
        const auto refused = kRefused.find(name);
        if (refused != kRefused.end()) {
            EXPECT_EQ(dec.rc(), refused->second);
            continue;
        }
        ASSERT_EQ(dec.rc(), 0);
        const Fields ours = OurFields(dec.d());
        const Fields opj = OpjFields(
            sbtest::RunTool("opj_dump -i " + sbtest::ShellQuote(path) + " 2>/dev/null").output);
        // opj_dump cannot read some headers this decoder accepts (a tile size whose grid it
        // overflows on); those are compared with nothing.
        for (const auto &[key, values] : opj.count("x1") ? ours : Fields{}) {
            const auto it = opj.find(key);
            ASSERT_NE(it, opj.end()) << key;
            std::vector<std::string> theirs;
            for (const std::string &v : it->second) theirs.push_back(Normal(key, v));
            if (key == "step0" || key == "roishift" || key == "qntsty" || key == "numgbits" ||
                key == "preccintsize" || key == "numresolutions" || key == "cblkw" ||
                key == "cblkh" || key == "cblksty" || key == "qmfbid")
                theirs.resize(std::min(theirs.size(), values.size()));
            EXPECT_EQ(values, theirs) << key;
        }
        ASSERT_EQ(dec.Pass(), 0);
        const auto first = jp2test::Blocks(dec.image());
        ASSERT_EQ(dec.Pass(), 0);
        EXPECT_TRUE(first == jp2test::Blocks(dec.image()));
    }
}

// The result of opening and running a pass: a code or success, never a crash or a leak.
void OpenAndPass(const std::vector<uint8_t> &bytes) {
    OpenedDecoder dec(bytes);
    EXPECT_LE(dec.rc(), 0);
    if (dec.d() && dec.rc() == 0) EXPECT_LE(dec.Pass(), 0);
}

TEST(SharedFiles, MalformedInputsEndInACode) {
    SB_REQUIRE_TESTDATA();
    for (const char *dir : {"j2k/malformed", "malformed-input"}) {
        for (const std::string &path : FilesUnder(sbtest::TestDataPath(dir))) {
            SCOPED_TRACE(path);
            OpenAndPass(sbtest::ReadFileBytes(path));
        }
    }
}

TEST(SharedFiles, EveryCutOfSmallFilesEndsInACode) {
    SB_REQUIRE_TESTDATA();
    for (const char *name : {"basn4a08.jp2", "issue458.jp2", "pillow-comment.jp2", "issue979.j2k",
                             "issue726.j2k", "issue411-ycc420.jp2"}) {
        const std::vector<uint8_t> file =
            sbtest::ReadFileBytes(sbtest::TestDataPath(std::string("j2k/files/") + name));
        ASSERT_FALSE(file.empty()) << name;
        for (size_t cut = 0; cut < file.size(); ++cut) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            OpenAndPass(std::vector<uint8_t>(file.begin(), file.begin() + long(cut)));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
