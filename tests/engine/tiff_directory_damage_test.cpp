// TIFF directories that a cut took values from: libtiff writes a page's directory and then its
// values that do not fit in an entry (colour map, ICC profile, resolution rationals), so a file
// cut inside them keeps every entry and the link, and libtiff reads on without the values. Such a
// page is damaged: without -skip the run fails before any page, with it the pages before are
// written and the loss is reported. So is a page whose directory has an entry that libtiff drops
// as ill-formed where the page is converted with it (a colour map listed before the bits per
// sample or of the wrong count). Directories with harmless oddities convert quietly.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/engine_options.h"
#include "engine/image_source.h"
#include "engine/jpm_pages.h"
#include "engine/korvane_child.h"
#include "engine/korvane_cli.h"
#include "support/tools.h"

namespace {

using sbtest::TempDir;

constexpr uint32_t kWidth = 16, kHeight = 8;
constexpr float kFaxDpi = 200;
constexpr uint32_t kProfileSize = 600;
constexpr int kPaletteEntries = 256;

// Writes `pages` pages with libtiff: a grey gradient first; the last page a palette page with
// an ICC profile at 200 dpi, all three stored after its directory, or a reduced copy of that.
void WritePages(const std::string &path, int pages, bool reduced_copy = false) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    std::vector<uint16_t> red(kPaletteEntries), green(kPaletteEntries), blue(kPaletteEntries);
    for (int i = 0; i < kPaletteEntries; ++i) {
        red[i] = static_cast<uint16_t>(i * 0x101);
        green[i] = static_cast<uint16_t>(0xFFFF - i * 0x101);
        blue[i] = 0x8000;
    }
    std::vector<uint8_t> profile(kProfileSize, 0x5A);
    std::vector<uint8_t> strip(kWidth * kHeight);
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<uint8_t>(i * 2);
    for (int page = 0; page < pages; ++page) {
        const bool palette = page + 1 == pages;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                     palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK);
        if (palette && reduced_copy) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        if (palette) {
            TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
            TIFFSetField(t, TIFFTAG_ICCPROFILE, kProfileSize, profile.data());
            TIFFSetField(t, TIFFTAG_XRESOLUTION, kFaxDpi);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, kFaxDpi);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        const auto size = static_cast<tmsize_t>(strip.size());
        ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, strip.data(), size), size);
        ASSERT_TRUE(TIFFWriteDirectory(t));
    }
    TIFFClose(t);
}

// Reads an unsigned integer of `bytes` bytes in the file's byte order.
uint32_t Field(const std::vector<uint8_t> &b, size_t at, int bytes) {
    const bool big = b[0] == 'M';
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const size_t k = at + static_cast<size_t>(big ? i : bytes - 1 - i);
        v = v << 8 | b.at(k);
    }
    return v;
}

struct Value {
    uint32_t offset, size;
};

// Where the last directory of a classic TIFF keeps the values that do not fit in its entries,
// by tag.
std::map<uint16_t, Value> LastDirectoryValues(const std::vector<uint8_t> &b) {
    constexpr uint32_t kEntrySize = 12, kInline = 4;
    const std::map<uint32_t, uint32_t> type_size = {{1, 1}, {2, 1}, {3, 2}, {4, 4}, {5, 8}, {7, 1}};
    uint32_t at = Field(b, 4, 4), last = at;
    for (; at != 0; at = Field(b, at + 2 + kEntrySize * Field(b, at, 2), 4)) last = at;
    std::map<uint16_t, Value> values;
    for (uint32_t e = 0, n = Field(b, last, 2); e < n; ++e) {
        const size_t entry = last + 2 + size_t{kEntrySize} * e;
        const uint32_t size = type_size.at(Field(b, entry + 2, 2)) * Field(b, entry + 4, 4);
        if (size > kInline)
            values[static_cast<uint16_t>(Field(b, entry, 2))] = {Field(b, entry + 8, 4), size};
    }
    return values;
}

std::vector<uint8_t> CutInside(const std::vector<uint8_t> &whole, const Value &v) {
    return {whole.begin(), whole.begin() + v.offset + v.size / 2};
}

int JpmPageCount(const std::string &path) {
    jpmtest::Node root;
    std::string error;
    EXPECT_TRUE(jpmtest::ReadTree(sbtest::ReadFileBytes(path), root, &error)) << error;
    return static_cast<int>(enginetest::JpmPages(root).size());
}

// `file` in dir converts quietly into a JPM document of `pages` pages.
void ExpectConverts(const TempDir &dir, const std::string &file, int pages) {
    const enginetest::ProgramRun r =
        enginetest::Korvane(dir.path(), {"-quiet", "-i", file, "-o", "out.jpm"});
    EXPECT_EQ(r.status, kExitSuccess) << file << ": " << r.err;
    EXPECT_EQ(r.err, "") << file;
    EXPECT_EQ(JpmPageCount(dir.File("out.jpm")), pages) << file;
}

struct CutCase {
    const char *name;
    uint16_t tag;  // the value the cut goes through
    int pages;
    const char *loss;  // what libtiff says, as the loss lines quote it
};

void PrintTo(const CutCase &c, std::ostream *os) {
    *os << c.name;
}

// The last page of `file` (in dir, of `pages` pages) damaged as libtiff's account `loss` says:
// without -skip the run fails with the input code before any page and the old output stays, in
// JPM and PDF alike; with -skip the pages before it are written and the loss lines name it. A
// file of one page has nothing to write: it fails to open.
void ExpectLastPageLost(const TempDir &dir, const std::string &file, int pages,
                        const std::string &loss) {
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    const std::string code =
        " (code " + std::to_string(kSrcErrTiffOpen - kEngineSourceOffset) + ").\n";
    const std::string lost =
        pages == 1 ? "\tCan not open input file  " + file +
                         ".\n\tThe first TIFF directory cannot be read whole: " + loss + code
                   : "\tCan not read page 2 from input image.\n\tThe TIFF directory after page 1 "
                     "cannot be read whole, so page 2 and any after it are lost: " +
                         loss + code;
    for (const char *output : {"out.jpm", "out.pdf"}) {
        ASSERT_TRUE(sbtest::WriteFileBytes(dir.File(output), old));
        std::vector<std::string> args = {"-i", file, "-o", output};
        if (std::string(output) == "out.pdf") args.insert(args.begin(), "-pdf6");
        const enginetest::ProgramRun r = enginetest::Korvane(dir.path(), args);
        EXPECT_EQ(r.status, kExitInput) << output;
        EXPECT_EQ(r.err, lost) << output;
        EXPECT_EQ(r.out, "") << output;
        EXPECT_EQ(sbtest::ReadFileBytes(dir.File(output)), old) << output;
    }

    const enginetest::ProgramRun r =
        enginetest::Korvane(dir.path(), {"-skip", "-i", file, "-o", "out.jpm"});
    EXPECT_EQ(r.err, lost);
    if (pages == 1) {
        EXPECT_EQ(r.status, kExitInput);
        EXPECT_EQ(sbtest::ReadFileBytes(dir.File("out.jpm")), old);
        return;
    }
    EXPECT_EQ(r.status, kExitSuccess);
    EXPECT_EQ(r.out, "Processing page 1 - ready.\nCompression successful!\n\n");
    EXPECT_EQ(JpmPageCount(dir.File("out.jpm")), 1);
}

class TiffCutInValues : public testing::TestWithParam<CutCase> {};

// The file cut inside a value of its last page's directory.
TEST_P(TiffCutInValues, FailsOrKeepsThePagesBefore) {
    const CutCase &c = GetParam();
    TempDir dir;
    WritePages(dir.File("whole.tif"), c.pages);
    const std::vector<uint8_t> whole = sbtest::ReadFileBytes(dir.File("whole.tif"));
    const auto values = LastDirectoryValues(whole);
    ASSERT_EQ(values.count(c.tag), 1u);
    ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("cut.tif"), CutInside(whole, values.at(c.tag))));
    ExpectLastPageLost(dir, "cut.tif", c.pages, c.loss);
    if (c.pages == 1) return;

    // The whole file converts both pages.
    ExpectConverts(dir, "whole.tif", 2);
}

INSTANTIATE_TEST_SUITE_P(
    LastPage, TiffCutInValues,
    testing::Values(
        CutCase{"ColourMap", TIFFTAG_COLORMAP, 2,
                "TIFFReadDirectory: IO error during reading of \"ColorMap\"; tag ignored"},
        CutCase{"IccProfile", TIFFTAG_ICCPROFILE, 2,
                "TIFFFetchNormalTag: IO error during reading of \"ICC Profile\"; tag ignored"},
        CutCase{"Resolution", TIFFTAG_XRESOLUTION, 2,
                "TIFFFetchNormalTag: IO error during reading of \"XResolution\"; tag ignored"},
        CutCase{"OnePageColourMap", TIFFTAG_COLORMAP, 1,
                "TIFFReadDirectory: IO error during reading of \"ColorMap\"; tag ignored"}),
    [](const testing::TestParamInfo<CutCase> &info) { return std::string(info.param.name); });

// The file read through the page listing whole, then cut inside page 2's colour map before
// page 2 is selected: the selection reads the directory again and meets the damage there.
TEST(TiffCutInValues, SelectionReadsTheDirectoryAgain) {
    TempDir dir;
    const std::string path = dir.File("two.tif");
    WritePages(path, 2);
    const std::vector<uint8_t> whole = sbtest::ReadFileBytes(path);
    const Value map = LastDirectoryValues(whole).at(TIFFTAG_COLORMAP);
    ImageSource *source = nullptr;
    ASSERT_EQ(CreateImageSource(&source, EngineDefaultAlloc, EngineDefaultFree, 0), 0);
    ASSERT_EQ(OpenImageSource(source, path.c_str()), 0);
    EXPECT_EQ(source->page_count, 2u);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(map.offset + map.size / 2)), 0);
    // Stepping on from page 1, then (the handle's directory unknown after the failure) through
    // TIFFSetDirectory from the first directory.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(SelectTiffPage(source, 1), kSrcErrTiffOpen) << attempt;
        EXPECT_NE(std::string(source->cause).find("IO error during reading of \"ColorMap\""),
                  std::string::npos)
            << source->cause;
    }
    // Page 1 stays readable.
    EXPECT_EQ(SelectTiffPage(source, 0), 0);
    EXPECT_EQ(ReadImageRow(source, 0), 0);
    EXPECT_EQ(source->color_flags, kColorGrey);
    CloseImageSource(&source);
}

// A reduced copy (a thumbnail) is no page: cut in its values as the last directory, it costs none.
TEST(TiffCutInValues, ReducedCopyLastCostsNoPage) {
    TempDir dir;
    WritePages(dir.File("whole.tif"), 2, true);
    const std::vector<uint8_t> whole = sbtest::ReadFileBytes(dir.File("whole.tif"));
    const Value map = LastDirectoryValues(whole).at(TIFFTAG_COLORMAP);
    ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("cut.tif"), CutInside(whole, map)));
    ExpectConverts(dir, "cut.tif", 1);
}

// ---- Harmless oddities ----

constexpr uint16_t kShort = 3, kLong = 4, kAscii = 2, kRational = 5;

struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;  // little-endian; the strip's offset is filled in
};

std::vector<uint8_t> Le(uint32_t v, int bytes) {
    std::vector<uint8_t> b;
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

// The entries of a grey page of one strip, in ascending order.
std::vector<Entry> GreyPage() {
    return {{256, kShort, 1, Le(kWidth, 2)},
            {257, kShort, 1, Le(kHeight, 2)},
            {258, kShort, 1, Le(8, 2)},
            {259, kShort, 1, Le(COMPRESSION_NONE, 2)},
            {262, kShort, 1, Le(1, 2)},
            {TIFFTAG_STRIPOFFSETS, kLong, 1, Le(0, 4)},
            {277, kShort, 1, Le(1, 2)},
            {278, kShort, 1, Le(kHeight, 2)},
            {279, kLong, 1, Le(kWidth * kHeight, 4)}};
}

// Writes a little-endian classic TIFF byte by byte, each page its strip, its directory with the
// entries in the order given, then the values that do not fit in an entry.
std::vector<uint8_t> HandMadeTiff(const std::vector<std::vector<Entry>> &pages) {
    constexpr uint32_t kEntrySize = 12, kInline = 4;
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&b](const std::vector<uint8_t> &v, size_t at) {
        std::copy(v.begin(), v.end(), b.begin() + static_cast<ptrdiff_t>(at));
    };
    size_t link = 4;
    for (const std::vector<Entry> &entries : pages) {
        const uint32_t strip = static_cast<uint32_t>(b.size());
        for (uint32_t i = 0; i < kWidth * kHeight; ++i) b.push_back(static_cast<uint8_t>(i * 2));
        if (b.size() % 2) b.push_back(0);
        put(Le(static_cast<uint32_t>(b.size()), 4), link);
        const size_t directory = b.size();
        const std::vector<uint8_t> count = Le(static_cast<uint32_t>(entries.size()), 2);
        b.insert(b.end(), count.begin(), count.end());
        b.resize(b.size() + kEntrySize * entries.size() + 4, 0);
        link = b.size() - 4;
        for (size_t e = 0; e < entries.size(); ++e) {
            const Entry &entry = entries[e];
            const size_t at = directory + 2 + kEntrySize * e;
            put(Le(entry.tag, 2), at);
            put(Le(entry.type, 2), at + 2);
            put(Le(entry.count, 4), at + 4);
            std::vector<uint8_t> value =
                entry.tag == TIFFTAG_STRIPOFFSETS ? Le(strip, 4) : entry.value;
            if (value.size() <= kInline) {
                put(value, at + 8);
                continue;
            }
            put(Le(static_cast<uint32_t>(b.size()), 4), at + 8);
            b.insert(b.end(), value.begin(), value.end());
            if (b.size() % 2) b.push_back(0);
        }
    }
    return b;
}

// libtiff's warnings on every directory of the file, as format texts.
std::vector<std::string> DirectoryWarnings(const std::string &path) {
    std::vector<std::string> said;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    const auto keep = [](TIFF *, void *user, const char *, const char *format, va_list) {
        static_cast<std::vector<std::string> *>(user)->push_back(format);
        return 1;
    };
    TIFFOpenOptionsSetWarningHandlerExtR(options, keep, &said);
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep, &said);
    TIFF *t = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (t == nullptr) return {"not opened"};
    while (TIFFReadDirectory(t)) {
    }
    TIFFClose(t);
    return said;
}

struct OddCase {
    const char *name;
    std::vector<Entry> page;  // the second page
    const char *warning;      // the start of what libtiff says of it
};

void PrintTo(const OddCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<Entry> With(std::vector<Entry> entries, const Entry &extra) {
    entries.push_back(extra);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    return entries;
}

// The entries with `extra` placed just before the entry of tag `next`, out of ascending order.
std::vector<Entry> Before(std::vector<Entry> entries, const Entry &extra, uint16_t next) {
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [next](const Entry &e) { return e.tag == next; });
    entries.insert(at, extra);
    return entries;
}

// A value of `count` shorts, the ramp 0, 0x101, 0x202, ... of each of its runs of 256.
std::vector<uint8_t> Ramp(uint32_t count) {
    std::vector<uint8_t> b;
    for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> v = Le((i % 256) * 0x101, 2);
        b.insert(b.end(), v.begin(), v.end());
    }
    return b;
}

const Entry kTransferFunction = {TIFFTAG_TRANSFERFUNCTION, kShort, 256, Ramp(256)};

std::vector<OddCase> OddCases() {
    const std::vector<uint8_t> three_longs = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    std::vector<Entry> unsorted = GreyPage();
    std::swap(unsorted[0], unsorted[1]);
    constexpr uint32_t kPastAnySize = 0x40000000;  // values, more than any value may hold
    return {
        {"UnknownTag", With(GreyPage(), {65000, kLong, 3, three_longs}), "Unknown field"},
        {"PrivateTagOfTheWrongType",
         With(GreyPage(), {TIFFTAG_PHOTOSHOP, kRational, 1, {1, 0, 0, 0, 1, 0, 0, 0}}),
         "Incompatible type"},
        {"TransferFunctionBeforeBitsPerSample", Before(GreyPage(), kTransferFunction, 258),
         "Ignoring %s since BitsPerSample"},
        {"PrivateTagOfAnImpossibleCount", With(GreyPage(), {65001, kLong, kPastAnySize, Le(8, 4)}),
         "Sanity check"},
        {"UnsortedTags", unsorted, "Invalid TIFF directory; tags are not sorted"},
        {"AsciiWithoutNul",
         With(GreyPage(), {TIFFTAG_SOFTWARE, kAscii, 8, {'s', 'c', 'a', 'n', 'n', 'e', 'r', '!'}}),
         "ASCII value"},
    };
}

class TiffHarmlessWarnings : public testing::TestWithParam<OddCase> {};

// A second page whose directory makes libtiff warn of nothing lost converts as the same page
// without the oddity does, both pages, with no message.
TEST_P(TiffHarmlessWarnings, ConvertQuietly) {
    const OddCase &c = GetParam();
    TempDir dir;
    ASSERT_TRUE(
        sbtest::WriteFileBytes(dir.File("plain.tif"), HandMadeTiff({GreyPage(), GreyPage()})));
    ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("odd.tif"), HandMadeTiff({GreyPage(), c.page})));
    EXPECT_EQ(DirectoryWarnings(dir.File("plain.tif")), std::vector<std::string>{});
    const std::vector<std::string> warnings = DirectoryWarnings(dir.File("odd.tif"));
    const auto starts = [&warnings](const char *text) {
        return std::any_of(warnings.begin(), warnings.end(),
                           [text](const std::string &w) { return w.rfind(text, 0) == 0; });
    };
    EXPECT_TRUE(starts(c.warning)) << testing::PrintToString(warnings);
    EXPECT_FALSE(starts("IO error")) << testing::PrintToString(warnings);
    for (const char *name : {"plain", "odd"}) {
        const enginetest::ProgramRun r = enginetest::Korvane(
            dir.path(), {"-i", std::string(name) + ".tif", "-o", std::string(name) + ".jpm"});
        EXPECT_EQ(r.status, kExitSuccess) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.out,
                  "Processing page 1 - ready.\nProcessing page 2 - ready.\nCompression "
                  "successful!\n\n")
            << name;
    }
    EXPECT_EQ(JpmPageCount(dir.File("odd.jpm")), 2);
    EXPECT_EQ(sbtest::ReadFileBytes(dir.File("odd.jpm")),
              sbtest::ReadFileBytes(dir.File("plain.jpm")));
}

INSTANTIATE_TEST_SUITE_P(SecondPage, TiffHarmlessWarnings, testing::ValuesIn(OddCases()),
                         [](const testing::TestParamInfo<OddCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- Entries that libtiff drops ----

// A palette page of one strip: its colour map the three ramps, a grey page in colour.
constexpr uint32_t kMapCount = 3 * kPaletteEntries;  // shorts in a whole 8-bit colour map

std::vector<Entry> PalettePage(uint32_t map_count = kMapCount) {
    std::vector<Entry> entries = GreyPage();
    for (Entry &e : entries)
        if (e.tag == TIFFTAG_PHOTOMETRIC) e.value = Le(PHOTOMETRIC_PALETTE, 2);
    return With(entries, {TIFFTAG_COLORMAP, kShort, map_count, Ramp(map_count)});
}

std::vector<Entry> WithResolution(uint16_t unit) {
    const std::vector<uint8_t> dpi = {200, 0, 0, 0, 1, 0, 0, 0};
    return With(With(With(GreyPage(), {TIFFTAG_XRESOLUTION, kRational, 1, dpi}),
                     {TIFFTAG_YRESOLUTION, kRational, 1, dpi}),
                {TIFFTAG_RESOLUTIONUNIT, kShort, 1, Le(unit, 2)});
}

struct DroppedCase {
    const char *name;
    std::vector<Entry> whole, ill_formed;  // the page, and it with one entry ill-formed
    const char *loss;                      // what libtiff says of that one
};

void PrintTo(const DroppedCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<DroppedCase> DroppedCases() {
    constexpr uint32_t kUndefined = 7;
    const std::vector<uint8_t> profile(16, 0x5A);
    std::vector<Entry> map_first = PalettePage();
    const Entry map = map_first.back();
    map_first.pop_back();
    return {
        {"ColourMapBeforeBitsPerSample", PalettePage(), Before(map_first, map, 258),
         "TIFFReadDirectory: Ignoring ColorMap since BitsPerSample tag not found"},
        {"ColourMapOfTheWrongCount", PalettePage(), PalettePage(kMapCount - 3),
         "TIFFReadDirectory: Incorrect count for \"ColorMap\"; tag ignored"},
        {"ProfileOfTheWrongType", With(GreyPage(), {TIFFTAG_ICCPROFILE, kUndefined, 16, profile}),
         With(GreyPage(), {TIFFTAG_ICCPROFILE, kRational, 1, {1, 0, 0, 0, 1, 0, 0, 0}}),
         "TIFFFetchNormalTag: Incompatible type for \"ICC Profile\"; tag ignored"},
        {"ResolutionUnitOutOfRange", WithResolution(RESUNIT_INCH), WithResolution(7),
         "_TIFFVSetField: odd.tif: Bad value 7 for \"ResolutionUnit\" tag"},
        {"FillOrderOutOfRange", With(GreyPage(), {TIFFTAG_FILLORDER, kShort, 1, Le(1, 2)}),
         With(GreyPage(), {TIFFTAG_FILLORDER, kShort, 1, Le(3, 2)}),
         "_TIFFVSetField: odd.tif: Bad value 3 for \"FillOrder\" tag"},
    };
}

class TiffTagsDropped : public testing::TestWithParam<DroppedCase> {};

// A page whose entry libtiff drops, though the page is converted with it, is damaged as one cut
// in its values, as the last of two pages and as the only one. With the entry whole the file
// converts both pages quietly.
TEST_P(TiffTagsDropped, FailOrKeepThePagesBefore) {
    const DroppedCase &c = GetParam();
    TempDir whole;
    ASSERT_TRUE(
        sbtest::WriteFileBytes(whole.File("whole.tif"), HandMadeTiff({GreyPage(), c.whole})));
    ExpectConverts(whole, "whole.tif", 2);

    for (const int pages : {2, 1}) {
        TempDir dir;
        const std::vector<std::vector<Entry>> file =
            pages == 2 ? std::vector<std::vector<Entry>>{GreyPage(), c.ill_formed}
                       : std::vector<std::vector<Entry>>{c.ill_formed};
        ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("odd.tif"), HandMadeTiff(file)));
        ExpectLastPageLost(dir, "odd.tif", pages, c.loss);
    }
}

// No page is read from a reduced copy: one whose colour map libtiff drops costs nothing, first
// in the file, between two pages or last.
TEST(TiffTagsDroppedInAReducedCopy, CostNothing) {
    std::vector<Entry> copy = With(PalettePage(kMapCount - 3),
                                   {TIFFTAG_SUBFILETYPE, kLong, 1, Le(FILETYPE_REDUCEDIMAGE, 4)});
    const std::vector<std::vector<Entry>> files[] = {{copy, GreyPage(), GreyPage()},
                                                     {GreyPage(), copy, GreyPage()},
                                                     {GreyPage(), GreyPage(), copy}};
    for (const std::vector<std::vector<Entry>> &file : files) {
        TempDir dir;
        ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("copy.tif"), HandMadeTiff(file)));
        ExpectConverts(dir, "copy.tif", 2);
    }
}

INSTANTIATE_TEST_SUITE_P(LastPage, TiffTagsDropped, testing::ValuesIn(DroppedCases()),
                         [](const testing::TestParamInfo<DroppedCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
