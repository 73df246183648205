// The sample files through the exported calls against outside evidence: the properties that
// opj_dump reports for every file, packet ranges that tile each tile-part's body exactly as a
// walk of the codestream finds it, and every malformed sample with the code it must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "jp2_decompress.h"
#include "started_decoder.h"
#include "support/box_reader.h"
#include "support/tools.h"

namespace {

using jp2test::FilesUnder;
using jp2test::StartedDecoder;

// What opj_dump says of a file's main header.
struct DumpedHeader {
    // The image area (x0 to x1, y0 to y1), the tile origin and tile size on the reference grid,
    // then the tile counts across and down. A value that the dump lacks ends up as all ones rather
    // than 0, because Field returns that for a missing name.
    uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, tx0 = 0, ty0 = 0, tdx = 0, tdy = 0, tw = 0, th = 0;
    uint64_t layers = 0, progression = 0;
    // Per component: dx, dy, precision, signed; and of the default tile: levels, code-block
    // exponents, style, filter, guard bits.
    struct Component {
        // dx to sgnd come from the image section of the dump, and the defaulted members are filled
        // later from the codestream section. cblkw and cblkh hold sizes in samples once Field has
        // expanded the power, so "2^6" is stored as 64.
        uint64_t dx, dy, prec, sgnd, levels = 0, cblkw = 0, cblkh = 0, style = 0, filter = 0,
                                     guard = 0;
    };
    // In codestream component order, the order in which both sections of the dump are read.
    std::vector<Component> components;
};

// Finds the next "name=" at or after *at, leaves *at just past the equals sign and returns the
// number there. The match is on plain text, so "x0" would also hit "tx0="; callers must therefore
// ask for fields in the order they are printed. A missing name returns all ones and leaves *at
// where it was. Text after the equals sign that is not a number makes stoull throw.
uint64_t Field(const std::string &text, const std::string &name, size_t *at) {
    const size_t p = text.find(name + "=", *at);
    if (p == std::string::npos) return ~uint64_t(0);
    *at = p + name.size() + 1;
    // Code-block sizes are printed as powers: "2^6".
    if (text.compare(*at, 2, "2^") == 0) return uint64_t(1) << std::stoull(text.substr(*at + 2));
    // Base 0 lets the prefix choose the radix, so "0x1" reads as hexadecimal 1 and "12" as decimal
    // 12. Parsing stops at the first character that does not belong to the number, such as a comma
    // or line end.
    return std::stoull(text.substr(*at), nullptr, 0);
}

// Reads the dump in one forward pass with a single cursor, so the order of the Field calls has to
// follow the order of the printed text. Returns false when either section heading is missing, in
// which case h may already be partly filled. Components are appended, so h must arrive with an
// empty list.
bool ParseDump(const std::string &out, DumpedHeader *h) {
    // Starting at the heading skips whatever the tool logged before it, where a stray "x0=" could
    // otherwise match.
    size_t at = out.find("Image info {");
    if (at == std::string::npos) return false;
    h->x0 = Field(out, "x0", &at);
    h->y0 = Field(out, "y0", &at);
    h->x1 = Field(out, "x1", &at);
    h->y1 = Field(out, "y1", &at);
    const uint64_t n = Field(out, "numcomps", &at);
    for (uint64_t c = 0; c < n; ++c) {
        DumpedHeader::Component k{};
        k.dx = Field(out, "dx", &at);
        k.dy = Field(out, "dy", &at);
        k.prec = Field(out, "prec", &at);
        k.sgnd = Field(out, "sgnd", &at);
        h->components.push_back(k);
    }
    // Moves the cursor beyond the last component's fields before the tile values are read. The
    // search starts from the current position, so the heading must follow the image section.
    at = out.find("Codestream info from main header", at);
    if (at == std::string::npos) return false;
    h->tx0 = Field(out, "tx0", &at);
    h->ty0 = Field(out, "ty0", &at);
    h->tdx = Field(out, "tdx", &at);
    h->tdy = Field(out, "tdy", &at);
    h->tw = Field(out, "tw", &at);
    h->th = Field(out, "th", &at);
    h->progression = Field(out, "prg", &at);
    h->layers = Field(out, "numlayers", &at);
    // Each pass takes the next group of coding values, relying on the dump listing one group per
    // component in the same order as the image section.
    for (DumpedHeader::Component &k : h->components) {
        // The dump counts resolutions, which are one more than the decomposition levels: 6
        // resolutions mean 5 levels.
        k.levels = Field(out, "numresolutions", &at) - 1;
        k.cblkw = Field(out, "cblkw", &at);
        k.cblkh = Field(out, "cblkh", &at);
        k.style = Field(out, "cblksty", &at);
        // In OpenJPEG qmfbid is 1 for the reversible 5-3 filter and 0 for the irreversible 9-7
        // one, so it compares directly with the reversible property.
        k.filter = Field(out, "qmfbid", &at);
        k.guard = Field(out, "numgbits", &at);
    }
    return true;
}

// Per component of the information record and per output channel of the properties, as
// sortable tuples: the channel order is a permutation of the components, so the two sorted
// lists must agree.
using Traits =
    std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t>;

// Compares each file that the decoder opens with the dump of the same file: grid and tile geometry
// first, then coding traits per channel, then sampling and depth per component.
TEST(DecompressFiles, PropertiesAgreeWithOpjDump) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_dump");
    const std::string dir = sbtest::TestDataPath("j2k/files");
    for (const std::string &name : FilesUnder(dir)) {
        SCOPED_TRACE(name);
        const sbtest::ToolResult dump =
            sbtest::RunTool("opj_dump -i " + sbtest::ShellQuote(dir + "/" + name));
        // Declared inside the loop because ParseDump appends components; a header kept from the
        // previous file would add its components to this one's.
        DumpedHeader h;
        StartedDecoder s(sbtest::ReadFileBytes(dir + "/" + name));
        if (s.rc() != 0) continue;  // the refusals are checked elsewhere
        // What we open opj_dump describes too (empty when it cannot read the file).
        const bool parsed = ParseDump(dump.output, &h);
        // Unparsable output is accepted only when the tool itself reported failure. With exit code
        // 0 it counts as a test failure, so a change in the dump's format cannot silently skip
        // every file.
        EXPECT_TRUE(parsed || dump.exit_code != 0) << dump.output;
        if (!parsed) continue;
        // The grid width and height are the far edges of the image area, not its size. With x0 = 5
        // and x1 = 105 the expected width is 105, not 100.
        EXPECT_EQ(s.Get(JP2_PROP_GRID_WIDTH), h.x1);
        EXPECT_EQ(s.Get(JP2_PROP_GRID_HEIGHT), h.y1);
        EXPECT_EQ(s.Get(JP2_PROP_IMAGE_OFFSET_X), h.x0);
        EXPECT_EQ(s.Get(JP2_PROP_IMAGE_OFFSET_Y), h.y0);
        EXPECT_EQ(s.Get(JP2_PROP_TILE_OFFSET_X), h.tx0);
        EXPECT_EQ(s.Get(JP2_PROP_TILE_OFFSET_Y), h.ty0);
        EXPECT_EQ(s.Get(JP2_PROP_TILE_WIDTH), h.tdx);
        EXPECT_EQ(s.Get(JP2_PROP_TILE_HEIGHT), h.tdy);
        EXPECT_EQ(s.Get(JP2_PROP_TILES), h.tw * h.th);
        // Fatal, because the loops below index both sides by the same count. A mismatch ends the
        // whole test, including the files not yet visited.
        ASSERT_EQ(s.Get(JP2_PROP_COMPONENTS), h.components.size());
        EXPECT_EQ(s.Get(JP2_PROP_LAYERS), h.layers);
        EXPECT_EQ(s.Get(JP2_PROP_PROGRESSION), h.progression);
        std::vector<Traits> ours, theirs;
        for (uint32_t k = 0; k < h.components.size(); ++k) {
            const DumpedHeader::Component &c = h.components[k];
            theirs.emplace_back(c.prec, c.sgnd, c.levels, c.cblkw, c.cblkh, c.style, c.filter,
                                c.guard);
            const int32_t ch = int32_t(k);
            // The fields must be listed in the same order as in theirs. All tuple members share
            // one type, so swapping two of them would still compile and only show up as unequal
            // lists.
            ours.emplace_back(s.Get(JP2_PROP_BITDEPTH, 0, ch), s.Get(JP2_PROP_SIGNED, 0, ch),
                              s.Get(JP2_PROP_LEVELS, 0, ch), s.Get(JP2_PROP_CBLK_WIDTH, 0, ch),
                              s.Get(JP2_PROP_CBLK_HEIGHT, 0, ch), s.Get(JP2_PROP_CBLK_STYLE, 0, ch),
                              s.Get(JP2_PROP_REVERSIBLE, 0, ch), s.Get(JP2_PROP_GUARD_BITS, 0, ch));
        }
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs);
        JP2_Information *info = nullptr;
        ASSERT_EQ(JP2_Decompress_GetInformation(s.d(), &info), 0);
        // The information record keeps component order, so it is compared index by index with no
        // sorting.
        for (uint32_t c = 0; c < info->components; ++c) {
            EXPECT_EQ(info->x_sampling[c], h.components[c].dx) << c;
            EXPECT_EQ(info->y_sampling[c], h.components[c].dy) << c;
            EXPECT_EQ(info->depth[c], h.components[c].prec) << c;
            EXPECT_EQ(info->is_signed[c], h.components[c].sgnd) << c;
        }
    }
}

// The tile-part bodies of a codestream as a walk of its markers finds them: per tile the
// byte ranges [first byte after SOD, end of the tile-part). False when the stream keeps packet
// headers apart (PPM, PPT) or the walk cannot follow it.
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
// Steps over the main header to the first SOT, then from tile-part to tile-part by Psot, skipping
// each tile-part's header segments up to SOD. The ranges are offsets into b, not into the
// codestream, because start is included throughout. It expects an SOC at start and an empty map,
// since success is judged by the map having entries. After a false return the map may still hold
// the ranges found so far.
bool TilePartBodies(const std::vector<uint8_t> &b, uint64_t start,
                    std::map<uint32_t, Ranges> *out) {
    constexpr uint32_t kSot = 0xFF90, kSod = 0xFF93, kEoc = 0xFFD9, kPpm = 0xFF60, kPpt = 0xFF61;
    // Big-endian read without a bounds check of its own; the conditions around each use keep both
    // bytes inside the buffer, and a new use must do the same.
    auto u16 = [&](uint64_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; };
    uint64_t at = start + 2;  // after SOC
    while (at + 4 <= b.size() && u16(at) != kSot) {
        if (u16(at) == kPpm) return false;
        // A segment's length field counts itself but not the marker. A segment at 100 with length
        // 12 therefore puts the next marker at 100 + 2 + 12 = 114.
        at += 2 + u16(at + 2);
    }
    // An SOT segment takes 12 bytes: marker, length, tile index at +4, the four bytes of Psot at
    // +6, then two single-byte fields. The tile-part's other header segments start at +12.
    while (at + 12 <= b.size() && u16(at) == kSot) {
        const uint32_t tile = u16(at + 4);
        const uint64_t psot = uint64_t(u16(at + 6)) << 16 | u16(at + 8);
        // Psot 0: the tile-part runs to the EOC, which files may follow with padding.
        uint64_t end = b.size() - 2;
        while (!psot && end > at && u16(end) != kEoc) --end;
        // Psot counts from the first byte of the SOT marker, so an SOT at 200 with Psot 1000 ends
        // at 1200.
        if (psot) end = at + psot;
        uint64_t p = at + 12;
        while (p + 4 <= b.size() && u16(p) != kSod) {
            if (u16(p) == kPpt) return false;
            p += 2 + u16(p + 2);
        }
        // Gives up when SOD lies beyond the tile-part's end or Psot reaches past the end of the
        // file, as in a truncated one. It also catches Psot 0 with no EOC: the backward scan has
        // then brought end down to the SOT itself. An empty body, where p + 2 equals end, is
        // accepted.
        if (p + 2 > end || end > b.size()) return false;
        (*out)[tile].push_back({p + 2, end});
        // The check above guarantees that end lies beyond at, so every round moves forward and the
        // loop terminates.
        at = end;
        if (at + 2 <= b.size() && u16(at) == kEoc) break;
    }
    return !out->empty();
}

// Where the codestream starts: after the 'jp2c' header of a JP2 file, else at 0.
uint64_t CodestreamStart(const std::vector<uint8_t> &file) {
    // Only a top-level box counts, and the first one wins. The box's own header size is used
    // because a box with an extended length has 16 header bytes instead of 8.
    for (const sbtest::BoxInfo &box : sbtest::WalkBoxes(file))
        if (box.depth == 0 && box.type == "jp2c") return box.offset + box.header_size;
    return 0;
}

// Every packet range the information record gives, per tile; empty ones left out.
std::map<uint32_t, Ranges> PacketRanges(const JP2_Information *info) {
    // The ranges come out by component, resolution, precinct and layer, which need not be their
    // order in the file, so the caller has to sort them. A tile without any non-empty packet gets
    // no entry.
    std::map<uint32_t, Ranges> out;
    for (uint32_t t = 0; t < info->tiles_across * info->tiles_down; ++t) {
        const JP2_TileInfo &ti = info->tiles[t];
        // A tile with a null component array contributes nothing.
        for (uint32_t c = 0; c < info->components && ti.components; ++c) {
            // The bound is inclusive because there is one more resolution than levels: 5 levels
            // give r from 0 to 5.
            for (uint32_t r = 0; r <= ti.components[c].levels; ++r) {
                const JP2_ResolutionInfo &ri = ti.components[c].resolutions[r];
                // The cast makes the product 64 bits wide; 65536 by 65536 precincts would wrap to
                // 0 in 32 bits. If either count is 0, the resolution adds no ranges.
                for (uint64_t p = 0; p < uint64_t(ri.precincts_across) * ri.precincts_down; ++p)
                    for (uint32_t l = 0; l < ti.layers; ++l)
                        if (ri.precincts[p].lengths[l])
                            out[t].push_back(
                                {ri.precincts[p].offsets[l], uint64_t(ri.precincts[p].offsets[l]) +
                                                                 ri.precincts[p].lengths[l]});
            }
        }
    }
    return out;
}

// Sorted ranges joined where one ends at the next one's start.
Ranges Joined(Ranges r) {
    // r is a copy, so the caller's list keeps its order. Sorting places each range after the one
    // it may continue.
    std::sort(r.begin(), r.end());
    Ranges out;
    for (const auto &x : r) {
        // Only an exact touch merges: {10,20}, {20,35}, {40,50} become {10,35}, {40,50}. Gaps and
        // overlaps stay visible as separate ranges, which makes a comparison with the tile-part
        // bodies fail.
        if (!out.empty() && out.back().second == x.first)
            out.back().second = x.second;
        else
            out.push_back(x);
    }
    return out;
}

// Files whose tile-part bodies hold more than their packets, and why.
const std::map<std::string, std::string> kBodiesLonger = {
    {"issue726.j2k", "filler bytes after the last packet of the tile"},
    {"pillow-00r1_graya_la.jp2", "bytes after the last packet of the tile"},
    {"issue399.j2k", "the pass finds one packet in tile 4, whose tile-part header has a COD"},
};

// The packets of every tile lie side by side without overlap inside its tile-part bodies, and
// fill them from the first byte after SOD to the end of the tile-part, on the files where
// packet headers stay in the bodies.
TEST(DecompressFiles, PacketRangesFillTheTilePartBodies) {
    SB_REQUIRE_TESTDATA();
    const std::string dir = sbtest::TestDataPath("j2k/files");
    for (const std::string &name : FilesUnder(dir)) {
        SCOPED_TRACE(name);
        StartedDecoder s(sbtest::ReadFileBytes(dir + "/" + name));
        if (s.rc() != 0) continue;
        // Fresh for each file, since TilePartBodies adds to the map and takes any entry as
        // success.
        std::map<uint32_t, Ranges> bodies;
        // The walk uses the bytes held by the decoder's wrapper, and its ranges count from the
        // start of the file, as the packet offsets in the information record must for the two to
        // agree.
        if (!TilePartBodies(s.bytes(), CodestreamStart(s.bytes()), &bodies)) continue;
        JP2_Information *info = nullptr;
        ASSERT_EQ(JP2_Decompress_GetInformation(s.d(), &info), 0);
        std::map<uint32_t, Ranges> packets = PacketRanges(info);
        for (auto &[tile, ranges] : packets) {
            std::sort(ranges.begin(), ranges.end());
            // After sorting, comparing neighbours is enough to find an overlap. A gap passes here
            // and is left to the equality check below.
            for (size_t i = 1; i < ranges.size(); ++i)
                EXPECT_LE(ranges[i - 1].second, ranges[i].first) << "tile " << tile;
            // Two tile-parts of one tile never merge, because at least an SOT segment and an SOD
            // marker separate their bodies. Each packet must therefore fit inside a single
            // tile-part. If the walk never met this tile, the lookup yields an empty list and
            // every packet fails the containment check.
            const Ranges tile_bodies = Joined(bodies[tile]);
            for (const auto &r : ranges)
                EXPECT_TRUE(std::any_of(
                    tile_bodies.begin(), tile_bodies.end(),
                    [&](const auto &b) { return b.first <= r.first && r.second <= b.second; }))
                    << "tile " << tile << " packet at " << r.first;
            // Packets 100 to 220 and 220 to 500 join to 100 to 500, which must equal the body
            // exactly. Files listed in kBodiesLonger skip this step but still have to pass the
            // overlap and containment checks.
            if (!kBodiesLonger.count(name))
                EXPECT_EQ(Joined(ranges), tile_bodies) << "tile " << tile;
        }
    }
}

// The code Start gives each malformed sample (a file it opens must then also survive an
// information pass with 0). Non-JPEG 2000 files fall to the component count read from where a
// codestream's SIZ would be, or to the main-header syntax check.
const std::map<std::string, int32_t> kMalformed = {
    {"j2k/malformed/0290cb77c5df21828fa74cf2ab2c84d8.SIGFPE.d25.31.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/147af3f1083de4393666b7d99b01b58b_signal_sigsegv_130c531_6155_5136.jp2",
     JP2_ERR_PCLR_WITHOUT_CMAP},
    {"j2k/malformed/1851.pdf.SIGSEGV.ce9.948.jp2", JP2_ERR_COMPONENT_COUNT},
    {"j2k/malformed/2236.pdf.SIGSEGV.398.1376.jp2", 0},
    {"j2k/malformed/26ccf3651020967f7778238ef5af08af.SIGFPE.d25.527.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/2977.pdf.asan.67.2198.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/4149.pdf.SIGSEGV.cf7.3501.jp2", JP2_ERR_CHANNEL_DEFS},
    {"j2k/malformed/451.pdf.SIGSEGV.5b5.3723.jp2", JP2_ERR_CHANNEL_MAP},
    {"j2k/malformed/451.pdf.SIGSEGV.f4c.3723.jp2", JP2_ERR_CHANNEL_MAP},
    {"j2k/malformed/broken2.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/broken4.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/edf_c2_1000290.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/edf_c2_1000691.jp2", 0},
    {"j2k/malformed/edf_c2_1002767.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/edf_c2_101463.jp2", JP2_ERR_ORIGIN},
    {"j2k/malformed/edf_c2_1103421.jp2", 0},
    {"j2k/malformed/edf_c2_1377017.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/edf_c2_1674177.jp2", JP2_ERR_SHORT_STREAM},
    {"j2k/malformed/edf_c2_225881.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/gdal_fuzzer_check_comp_dx_dy.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/gdal_fuzzer_unchecked_numresolutions.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/issue1472-bigloop.j2k", JP2_ERR_LIMIT},
    {"j2k/malformed/issue362-2863.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/issue362-2894.jp2", JP2_ERR_COMPONENT_COUNT},
    {"j2k/malformed/issue363-4740.jp2", 0},
    {"j2k/malformed/issue364-38.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/issue390.jp2", 0},
    {"j2k/malformed/issue393.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/issue397.jp2", 0},
    {"j2k/malformed/issue408.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/issue418.jp2", JP2_ERR_BIT_DEPTH},
    {"j2k/malformed/issue427-illegal-tile-offset.jp2", JP2_ERR_ORIGIN},
    {"j2k/malformed/issue429.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/issue475.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/issue495.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/issue733.jp2", JP2_ERR_CHANNEL_DEFS},
    {"j2k/malformed/issue775-2.j2k", 0},
    {"j2k/malformed/issue820.jp2", JP2_ERR_SHORT_STREAM},
    {"j2k/malformed/issue826.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/jpylyzer-bitwiser-codestreamheader-corrupted-ysiz-11208.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/jpylyzer-bitwiser-icc-corrupted-tagcount-1911.jp2", 0},
    {"j2k/malformed/jpylyzer-data_missing_in_last_tilepart.jp2", 0},
    {"j2k/malformed/jpylyzer-height_image_header_damaged.jp2", 0},
    {"j2k/malformed/jpylyzer-is_jpeg.jp2", JP2_ERR_COMPONENT_COUNT},
    {"j2k/malformed/jpylyzer-signature_corrupted.jp2", JP2_ERR_COMPONENT_COUNT},
    {"j2k/malformed/jpylyzer-truncated_at_byte_5000.jp2", 0},
    {"j2k/malformed/mem-b2ace68c-1381.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/pillow-crash-4fb027452e6988530aa5dabee76eecacb3b79f8a.j2k", 0},
    {"j2k/malformed/pillow-crash-ccca68ff40171fdae983d924e127a721cab2bd50.j2k", 0},
    {"j2k/malformed/pillow-invalid_header_length.jp2", JP2_ERR_RES_BOX},
    {"j2k/malformed/pillow-not_enough_data.jp2", JP2_ERR_SYNTAX},
    {"j2k/malformed/tnsot_zero_missing_eoc.jp2", 0},
    {"malformed-input/bmp/bmpsuite-badbitcount.bmp", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/bmp/bmpsuite-baddens1.bmp", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/bmp/bmpsuite-badfilesize.bmp", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/bmp/bmpsuite-badpalettesize.bmp", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/bmp/bmpsuite-badrle.bmp", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/bmp/bmpsuite-pal8badindex.bmp", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/bmp/bmpsuite-rletopdown.bmp", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/bmp/openjpeg-issue982.bmp", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/bmp/pillow-l2rgb_read.bmp", JP2_ERR_SYNTAX},
    {"malformed-input/bmp/twelvemonkeys-corrupted-bmp.bmp", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/jpeg/libvips-jpegsave_buffer_fuzzer-5759265708441600", JP2_ERR_SYNTAX},
    {"malformed-input/jpeg/pillow-exif-dpi-zerodivision.jpg", JP2_ERR_SYNTAX},
    {"malformed-input/jpeg/pillow-invalid-exif.jpg", JP2_ERR_SYNTAX},
    {"malformed-input/jpeg/pillow-junk_jpeg_header.jpg", JP2_ERR_SYNTAX},
    {"malformed-input/jpeg/pillow-truncated_app14.jpg", JP2_ERR_SYNTAX},
    {"malformed-input/jpeg/twelvemonkeys-513f29d0-02a8-11e7-9756-6035edb96e79.jpg",
     JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/jpeg/twelvemonkeys-5145e95a-02a8-11e7-8372-4787a7307ab8.jpg",
     JP2_ERR_SHORT_STREAM},
    {"malformed-input/jpeg/twelvemonkeys-514c48ea-02a8-11e7-8789-bb75321f404f.jpg",
     JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/jpeg/twelvemonkeys-broken-adobe-marker-bad-length.jpg", JP2_ERR_SYNTAX},
    {"malformed-input/jpeg/twelvemonkeys-broken-invalid-adobe-ycc-gray.jpg", JP2_ERR_SYNTAX},
    {"malformed-input/jpeg/twelvemonkeys-broken-sos-before-sof.jpg", JP2_ERR_SYNTAX},
    {"malformed-input/jpeg/twelvemonkeys-eof-sos-segment-bug.jpg", JP2_ERR_SYNTAX},
    {"malformed-input/jpeg/twelvemonkeys-jfif-progressive-invalid-dht.jpg",
     JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/pnm/openjpeg-issue843.ppm", JP2_ERR_SHORT_STREAM},
    {"malformed-input/pnm/pillow-negative_size.ppm", JP2_ERR_SHORT_STREAM},
    {"malformed-input/tiff/golang-0x1.tiff", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/tiff/golang-invalid-palette-ref.tiff", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/tiff/libtiff-test_ifd_loop_subifd.tif", JP2_ERR_SYNTAX},
    {"malformed-input/tiff/libtiff-test_ifd_loop_to_self.tif", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/tiff/libvips-jpegsave_buffer_fuzzer-5658586599915520", JP2_ERR_SYNTAX},
    {"malformed-input/tiff/libvips-thumbnail_fuzzer-5676300823429120", JP2_ERR_SYNTAX},
    {"malformed-input/tiff/pillow-crash-0c7e0e8e11ce787078f00b5b0ca409a167f070e0.tif",
     JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/tiff/pillow-crash-0e16d3bfb83be87356d026d66919deaefca44dac.tif",
     JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/tiff/pillow-crash-1185209cf7655b5aed8ae5e77784dfdd18ab59e9.tif",
     JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/tiff/pillow-crash-338516dbd2f0e83caddb8ce256c22db3bd6dc40f.tif",
     JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/tiff/pillow-crash-63b1dffefc8c075ddc606c0a2f5fdc15ece78863.tif",
     JP2_ERR_SYNTAX},
    {"malformed-input/tiff/pillow-crash-86214e58da443d2b80820cff9677a38a33dcbbca.tif",
     JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/tiff/pillow-libtiff_segfault.tif", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/tiff/pillow-tiff_overflow_rows_per_strip.tif", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/tiff/pillow-tiff_wrong_bits_per_sample_2.tiff", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/tiff/twelvemonkeys-645.ccitt", JP2_ERR_COMPONENT_COUNT},
    {"malformed-input/tiff/twelvemonkeys-ccitt-too-many-changes.tif", JP2_ERR_SYNTAX},
    {"malformed-input/tiff/twelvemonkeys-incorrect-compression-rle-as-g3.tif",
     JP2_ERR_COMPONENT_COUNT},
};

// Each sample must return its listed code from starting the decoder. Those listed with 0 go on to
// the information pass and the comment and XML counts, which must cope with damage that starting
// did not reject.
TEST(DecompressFiles, MalformedSamplesGiveTheirCodesAndEndClean) {
    SB_REQUIRE_TESTDATA();
    for (const char *sub : {"j2k/malformed", "malformed-input"}) {
        for (const std::string &name : FilesUnder(sbtest::TestDataPath(sub))) {
            // Names from FilesUnder include their subfolders, so the key has the same form as in
            // kMalformed, for example "malformed-input/bmp/" followed by the file name.
            const std::string key = std::string(sub) + "/" + name;
            SCOPED_TRACE(key);
            const auto expected = kMalformed.find(key);
            // Fatal because the iterator is dereferenced below. A sample added to the folders
            // therefore needs an entry in kMalformed before this test can pass.
            ASSERT_NE(expected, kMalformed.end()) << "a sample without its expected code";
            StartedDecoder s(sbtest::ReadFileBytes(sbtest::TestDataPath(key)));
            EXPECT_EQ(s.rc(), expected->second);
            if (s.rc() != 0) continue;
            JP2_Information *info = nullptr;
            EXPECT_EQ(JP2_Decompress_GetInformation(s.d(), &info), 0);
            uint32_t n = 0;
            // Non-negative results are accepted, not just 0, and the count itself is not checked;
            // the calls only have to return without an error code.
            EXPECT_GE(JP2_Decompress_GetCOM_Num(s.d(), &n), 0);
            EXPECT_GE(JP2_Decompress_GetXML_Num(s.d(), &n), 0);
        }
    }
}

}  // namespace
