// Option parsing, its messages and the quality-driven layer settings.
#include "engine/engine_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parses the words after a program name; the result code and the message.
struct Parsed {
    // Zero when the command line was accepted; the refusal cases below expect kEngineErrOptions
    // for every bad one, so the message alone tells refusals apart.
    int rc = 0;
    std::string message;
    // Tests read the label and the paths from here after the words handed to Parse are destroyed,
    // so these members have to hold their own text rather than point into argv. The image source
    // is the exception: Parse has already closed it, and only the plain settings may be used.
    EngineOptions options{};
};

// Runs one command line through ParseOptions from freshly zeroed options, so no case inherits
// settings from the one before. Taking the words by value keeps the strings alive until the
// function returns, which the pointers in argv depend on.
Parsed Parse(std::vector<std::string> words) {
    Parsed p;
    std::vector<const char *> argv{"korvane"};
    // The loop variable must stay a reference: c_str() of a per-iteration copy would dangle as
    // soon as the iteration ends.
    for (const std::string &w : words) argv.push_back(w.c_str());
    // Zero-filled, so that an accepted command line, for which nothing need be written, reads back
    // as an empty string instead of stack contents.
    char message[kMessageSize] = {};
    p.rc = ParseOptions(&p.options, static_cast<int>(argv.size()), argv.data(), message);
    p.message = message;
    // Done for refused command lines as well as accepted ones, because the parser's options carry
    // a source either way. The call takes the pointer's address and clears it, so the returned
    // copy holds no stale pointer.
    CloseImageSource(&p.options.image_source);
    return p;
}

// The paths go in front of the words under test so that those words end the command line. A lone
// "-q" is then really missing its value; with the paths behind it, "-i" would be the word that
// follows.
std::vector<std::string> WithPaths(std::vector<std::string> words) {
    words.insert(words.begin(), {"-i", "in.tif", "-o", "out.pdf"});
    return words;
}

TEST(EngineOptions, DefaultsWithOnlyPaths) {
    const Parsed p = Parse(WithPaths({}));
    ASSERT_EQ(p.rc, 0) << p.message;
    const EngineOptions &o = p.options;
    EXPECT_EQ(o.quality, 6);
    EXPECT_EQ(o.mask_coder, kCoderT6);
    EXPECT_EQ(o.background_coder, kCoderJpeg2000);
    EXPECT_EQ(o.foreground_coder, kCoderJpeg2000);
    // The output name ends in .pdf, yet the format stays JPM: it is chosen by the -pdf options,
    // not by the file extension.
    EXPECT_EQ(o.pdf_version, kOutputJpm);
    EXPECT_EQ(o.default_dpi, 300u);
    EXPECT_EQ(o.threshold, kThresholdAdaptive);
    EXPECT_EQ(o.segmentation_mode, kSegAuto);
    EXPECT_EQ(o.preview_coder, kCoderJpeg2000);
    EXPECT_EQ(o.thumbnail_coder, kCoderJpeg2000);
    // Zero stands for "not given": DeriveLayerBudgets later replaces it with a value picked by the
    // quality, 50 at the default quality of 6.
    EXPECT_EQ(o.sensitivity, 0u);
    EXPECT_EQ(o.resolution.VR_N, 0);
    EXPECT_EQ(o.resolution.VR_D, 1);
    EXPECT_EQ(o.resolution.HR_D, 1);
    EXPECT_STREQ(o.input_path, "in.tif");
    EXPECT_STREQ(o.output_path, "out.pdf");
    EXPECT_EQ(o.pdf_page_count, 0u);
}

TEST(EngineOptions, AcceptedValues) {
    // One command line and the single setting it is meant to show. The same words may appear in
    // several rows, each looking at another setting, as "-c text" does for the mask and the
    // background.
    struct Case {
        std::vector<std::string> words;
        const char *what;
        // A plain function pointer, which the capture-free lambdas below convert to, lets one
        // table read members of different types. The int64_t result holds both unsigned 32-bit
        // values and negative ones without changing them.
        int64_t (*get)(const EngineOptions &);
        int64_t expected;
    };
    auto quality = [](const EngineOptions &o) -> int64_t { return o.quality; };
    auto quant = [](const EngineOptions &o) -> int64_t { return o.threshold; };
    auto sens = [](const EngineOptions &o) -> int64_t { return o.sensitivity; };
    auto dpi = [](const EngineOptions &o) -> int64_t { return o.default_dpi; };
    auto thumb = [](const EngineOptions &o) -> int64_t { return o.thumbnail_size; };
    auto preview = [](const EngineOptions &o) -> int64_t { return o.preview_size; };
    auto seg = [](const EngineOptions &o) -> int64_t { return o.segmentation_mode; };
    auto mask = [](const EngineOptions &o) -> int64_t { return o.mask_coder; };
    auto bg = [](const EngineOptions &o) -> int64_t { return o.background_coder; };
    auto fg = [](const EngineOptions &o) -> int64_t { return o.foreground_coder; };
    auto bgf = [](const EngineOptions &o) -> int64_t { return o.background_factor; };
    auto pdf = [](const EngineOptions &o) -> int64_t { return o.pdf_version; };
    // Packs the four switches into one number, a bit each, so one row can check them together: all
    // set gives 1 + 2 + 4 + 8 = 15. A switch stored as anything but 0 or 1 would spill into its
    // neighbour's bit.
    auto flags = [](const EngineOptions &o) -> int64_t {
        return o.append | o.skip << 1 | o.quiet << 2 | o.ocr << 3;
    };
    // Clashes are judged on the settings left after the last word, so a later option can settle an
    // earlier one: "-bi jp2 -pdf6 -bi fax" ends with a fax mask and passes. Order matters for -c
    // too: in "-pdf5 -bi jp2 -c image" the mask is switched off last and nothing clashes, while
    // the refusals below include the reverse order, where -bi brings the mask back. Thumbnail and
    // preview steps use different scales: step 5 and above is 500 for one, step 5 is 2000 for the
    // other.
    const Case cases[] = {
        {{"-q", "0"}, "quality 0 becomes 1", quality, 1},
        {{"-q", "best"}, "a word reads as 0", quality, 1},
        {{"-q", "99"}, "above 10 becomes 10", quality, 10},
        {{"-Q", " +7x"}, "atol form, name in any case", quality, 7},
        {{"-quant", "-5"}, "below 0 becomes 0", quant, 0},
        {{"-quant", "300"}, "above 255 becomes 255", quant, 255},
        {{"-quant", "ADAPT"}, "adaptive in capitals", quant, kThresholdAdaptive},
        {{"-k", "100"}, "upper bound accepted", sens, 100},
        {{"-k", "0"}, "left to the quality", sens, 0},
        {{"-dpi", "75"}, "lower bound", dpi, 75},
        {{"-dpi", "1200"}, "upper bound", dpi, 1200},
        {{"-t", "-3"}, "no thumbnail", thumb, 0},
        {{"-t", "3"}, "thumbnail step 3", thumb, 100},
        {{"-t", "9"}, "thumbnail above 5", thumb, 500},
        {{"-p", "1"}, "preview step 1", preview, 100},
        {{"-p", "5"}, "preview step 5", preview, 2000},
        {{"-s", "INV"}, "inverse", seg, kSegInverse},
        {{"-s", "text"}, "text", seg, kSegText},
        {{"-s", "image"}, "image", seg, kSegImage},
        {{"-bi", "jp2"}, "JPEG 2000 mask", mask, kCoderJpeg2000},
        {{"-bi", "jp2", "-bi", "Fax"}, "last one wins", mask, kCoderT6},
        {{"-bi", "jp2", "-pdf6", "-bi", "fax"},
         "a later -bi fax settles the clash",
         mask,
         kCoderT6},
        {{"-pdf5", "-bi", "jp2", "-c", "image"}, "no mask, no clash", mask, kCoderOff},
        {{"-c", "-q", "5"}, "-c before an option is ignored", quality, 5},
        {{"-c", "text"}, "text keeps the mask", mask, kCoderT6},
        {{"-c", "text"}, "text drops the background", bg, kCoderOff},
        {{"-c", "ctext"}, "ctext keeps the foreground", fg, kCoderJpeg2000},
        {{"-c", "image"}, "image alone passes the checks", bg, kCoderJpeg2000},
        {{"-c", "all"}, "all changes nothing", fg, kCoderJpeg2000},
        {{"-b", "0", "-f", "0"}, "fax mask alone", mask, kCoderT6},
        {{"-b", "2"}, "background factor", bgf, 2},
        {{"-pdf6", "-pdf5"}, "last PDF option wins", pdf, kOutputPdf14},
        {{"-pdf6", "-pdf5", "-b", "2"}, "PDF 1.4 background is JPEG", bg, kCoderJpeg},
        {{"-PDF"}, "-pdf is PDF 1.4", pdf, kOutputPdf14},
        {{"-pdf6"}, "PDF 1.5 keeps JPEG 2000", fg, kCoderJpeg2000},
        {{"-pdf5"}, "PDF 1.4 foreground is JPEG", fg, kCoderJpeg},
        {{"-a", "-skip", "-quiet", "-ocr"}, "switches", flags, 15},
        // Numbers past 64 bits saturate; the layer options bring them to their bounds.
        {{"-b", "99999999999999999999"}, "a huge factor saturates", bgf, INT32_MAX},
        {{"-f", "-99999999999999999999"}, "a huge negative factor is off", fg, kCoderOff},
        {{"-t", "99999999999999999999"}, "a huge step is the largest", thumb, 500},
        {{"-quant", "adaptive"}, "a word other than adapt reads as 0", quant, 0},
        {{"-c"}, "-c as the last word is ignored", fg, kCoderJpeg2000},
        // Image segmentation with a background, or text segmentation without one.
        {{"-c", "image", "-s", "image"}, "the background alone", bg, kCoderJpeg2000},
        {{"-s", "image", "-f", "0"}, "no foreground", seg, kSegImage},
        {{"-s", "image", "-b", "2"}, "a reduced background", seg, kSegImage},
        {{"-c", "text", "-s", "text"}, "the mask alone", seg, kSegText},
        {{"-c", "ctext", "-s", "inv"}, "mask and foreground", seg, kSegInverse},
        {{"-s", "image", "-c", "text", "-s", "auto"},
         "a later -s settles the clash",
         seg,
         kSegAuto},
    };
    for (const Case &c : cases) {
        const Parsed p = Parse(WithPaths(c.words));
        // Stops the whole test, since the settings of a refused command line say nothing about the
        // value under test.
        ASSERT_EQ(p.rc, 0) << c.what << ": " << p.message;
        EXPECT_EQ(c.get(p.options), c.expected) << c.what;
        // Words that are ignored or clamped draw no warning: a trailing "-c" or "-q 99" must leave
        // the message empty.
        EXPECT_EQ(p.message, "") << c.what;
    }
}

// The longest label and input path that are accepted, 255 and 4095 bytes. One byte more of each is
// refused in the Messages test, so a changed limit has to be changed in both places.
TEST(EngineOptions, LabelAndPathsAtTheirLimits) {
    const std::string label(255, 'L');
    const Parsed ok = Parse(WithPaths({"-label", label}));
    ASSERT_EQ(ok.rc, 0) << ok.message;
    EXPECT_EQ(std::string(ok.options.label), label);
    const std::string path(4095, 'p');
    // Calls Parse directly, because WithPaths would put a second -i in front of the long one.
    // Comparing the whole string also catches a path that is accepted but cut short.
    const Parsed long_ok = Parse({"-i", path, "-o", "x.pdf"});
    ASSERT_EQ(long_ok.rc, 0) << long_ok.message;
    EXPECT_EQ(std::string(long_ok.options.input_path), path);
}

// Shared by two rows that give the options in opposite order, since the text must not depend on
// which came first.
constexpr const char *kAppendPdf =
    "\tThe option -a adds pages to a JPM file and cannot be used with PDF output\n\t(-pdf, -pdf5 "
    "or -pdf6).\n";
constexpr const char *kJp2MaskPdf =
    "\tThe option -bi jp2 cannot be used with PDF output (-pdf, -pdf5 or -pdf6):\n\ta PDF text "
    "mask is coded with fax.\n";

// "-s image" refused beside the option, as given, that switched the background off.
std::string ImageWithoutBackground(const std::string &option) {
    // The option appears with its value as typed but its name in lower case: "-C ctext" is
    // reported as "-c ctext". When several options drop the background, the first is named: "-b -3
    // -c text" blames "-b -3". A later "-c all" does not bring the background back, so "-c text"
    // is still blamed there.
    return "\tThe option -s image cannot be used with " + option +
           ":\n\timage segmentation keeps only the background, which " + option +
           " switches off.\n";
}

// Every refusal: its words and its exact message.
TEST(EngineOptions, Messages) {
    struct Case {
        std::vector<std::string> words;
        // False where the row supplies its own paths or leaves them out on purpose, as the
        // missing-file and overlong-name rows do.
        bool with_paths;
        std::string message;
    };
    // The first two rows also fix the order of the path checks: with neither path given, the input
    // file is the one asked for. Rows holding a lone option test the missing value, and those rely
    // on WithPaths keeping that option last.
    const Case cases[] = {
        {{}, false, "\tPlease specify an input file using the -i option\n"},
        {{"-i", "a.tif"}, false, "\tPlease specify an output file using the -o option\n"},
        {{"-c", "pictures"},
         true,
         "\tUnknonwn compression mode.\n\tUse: all, image, ctext or text.\n\n"},
        {{"-q"}, true, "\tThe option -q must be followed by an integer\nbetween 1 and 10.\n"},
        {{"-quant"},
         true,
         "\tThe option -quant must be followed by adapt\nor by an integer between 0 and 255 to "
         "use\na constant quantization threshold value.\n"},
        {{"-s"},
         true,
         "\tThe option -s must be followed by one of this:\n\t auto, inv, text or image\n"},
        {{"-s", "photo"},
         true,
         "The option -seg must be followed by one of: auto,\nauto_inverse, text or image\n"},
        {{"-k"},
         true,
         "\tThe option -k must be followed by an unsigned integer\n\tbetween 0 and 100.\n"},
        {{"-k", "-1"},
         true,
         "\tThe option -sens must be followed by an integer\nbetween 0 and 100.\n"},
        {{"-k", "101"},
         true,
         "\tThe option -sens must be followed by an integer\nbetween 0 and 100.\n"},
        {{"-b"}, true, "\tThe option -b must be followed by an integer\ngreater than 0.\n"},
        {{"-f"}, true, "\tThe option -f must be followed by an integer\ngreater than 1.\n"},
        {{"-bi"}, true, "\tThe option -bi must be followed by  fax , or  jp2 .\n"},
        {{"-bi", "g4"}, true, "\tThe option -bi must be followed by  fax , or  jp2 .\n"},
        {{"-t"}, true, "\tThe option -t must be followed by an integer (0 .. 5).\n"},
        {{"-p"}, true, "\tThe option -p must be followed by an integer (0 .. 5).\n"},
        {{"-label"}, true, "\tThe option -label must be followed by a string.\n"},
        {{"-label", std::string(256, 'L')},
         true,
         "\tThe label given with -label is longer than 255 bytes.\n"},
        {{"-o", "x.pdf", "-i"},
         false,
         "\tThe option -i must be followed by the input file name.\n"},
        {{"-i", "a.tif", "-o"},
         false,
         "\tThe option -o must be followed by the output file name.\n"},
        {{"-i", std::string(4096, 'p'), "-o", "x.pdf"},
         false,
         "\tThe file name given with -i is longer than 4095 bytes.\n"},
        {{"-i", "a.tif", "-o", std::string(4096, 'p')},
         false,
         "\tThe file name given with -o is longer than 4095 bytes.\n"},
        {{"-dpi"}, true, "\tThe option -dpi must be followed by a resolution value.\n"},
        {{"-dpi", "74"},
         true,
         "\tThe option -dpi must be followed by an integer between 75 and 1200.\n"},
        {{"-dpi", "1201"},
         true,
         "\tThe option -dpi must be followed by an integer between 75 and 1200.\n"},
        // Saturated, not wrapped: 2^64 + 100 and 2^32 + 75 would read as accepted values.
        {{"-k", "18446744073709551716"},
         true,
         "\tThe option -sens must be followed by an integer\nbetween 0 and 100.\n"},
        {{"-dpi", "4294967371"},
         true,
         "\tThe option -dpi must be followed by an integer between 75 and 1200.\n"},
        {{"-c", ""}, true, "\tUnknonwn compression mode.\n\tUse: all, image, ctext or text.\n\n"},
        {{"-x"}, true, "\tUnrecognised option \"-x\".\n"},
        {{"stray"}, true, "\tUnrecognised option \"stray\".\n"},
        {{"-b", "0", "-f", "0", "-c", "image"},
         true,
         "\tThis combination of parameters can not use (empty image).\n"},
        {{"-c", "text", "-c", "image"},
         true,
         "\tThis combination of parameters can not use (empty image).\n"},
        {{"-b", "0", "-c", "image", "-f", "3"},
         true,
         "\tThis combination of parameters can not use (empty image).\n"},
        // Clashes with PDF output, whichever option comes last.
        {{"-a", "-pdf5"}, true, kAppendPdf},
        {{"-pdf6", "-a"}, true, kAppendPdf},
        {{"-bi", "jp2", "-pdf"}, true, kJp2MaskPdf},
        {{"-pdf6", "-c", "image", "-bi", "jp2"}, true, kJp2MaskPdf},
        // Image segmentation keeps the background alone: without it a page has no layer.
        {{"-c", "text", "-s", "image"}, true, ImageWithoutBackground("-c text")},
        {{"-s", "IMAGE", "-C", "ctext", "-pdf6"}, true, ImageWithoutBackground("-c ctext")},
        {{"-b", "0", "-s", "image"}, true, ImageWithoutBackground("-b 0")},
        {{"-s", "image", "-b", "-3", "-c", "text"}, true, ImageWithoutBackground("-b -3")},
        {{"-c", "text", "-s", "image", "-c", "all"}, true, ImageWithoutBackground("-c text")},
    };
    for (const Case &c : cases) {
        const Parsed p = Parse(c.with_paths ? WithPaths(c.words) : c.words);
        // Both checks let the loop run on, so one changed message does not hide the others. The
        // expected text doubles as the row's label.
        EXPECT_EQ(p.rc, kEngineErrOptions) << c.message;
        EXPECT_EQ(p.message, c.message);
    }
}

// Looks at all three layer coders after one parse, where the table of accepted values sees one
// setting per row. The count passed to ParseOptions must match the number of strings in argv,
// program name included.
TEST(EngineOptions, ImageModeLeavesTheBackgroundAlone) {
    EngineOptions o{};
    char message[kMessageSize] = {};
    const char *argv[] = {"korvane", "-i", "a.tif", "-o", "b.pdf", "-c", "image"};
    ASSERT_EQ(ParseOptions(&o, 7, argv, message), 0) << message;
    EXPECT_EQ(o.mask_coder, kCoderOff);
    EXPECT_EQ(o.foreground_coder, kCoderOff);
    EXPECT_EQ(o.background_coder, kCoderJpeg2000);
    CloseImageSource(&o.image_source);
}

// Budgets for a page of the given size, quality and factors.
EngineOptions Budgets(uint32_t width, uint32_t height, uint32_t samples, int32_t quality,
                      int32_t background_factor, int32_t foreground_factor) {
    EngineOptions o{};
    // Has to come first: it creates the image source written to below and sets the defaults that
    // the assignments then override. EXPECT is used because gtest's ASSERT macros return without a
    // value and do not compile in a function that returns one.
    EXPECT_EQ(InitOptions(&o), 0);
    o.quality = quality;
    o.background_factor = background_factor;
    o.foreground_factor = foreground_factor;
    // No file is opened; the page size is planted straight into the source, which is where
    // DeriveLayerBudgets takes it from.
    o.image_source->width = width;
    o.image_source->height = height;
    o.image_source->samples = samples;
    // Must run before the close, as it reads the page size through the source.
    DeriveLayerBudgets(&o);
    CloseImageSource(&o.image_source);
    return o;
}

TEST(EngineOptions, LayerBudgets) {
    struct Case {
        uint32_t w, h, samples;
        int32_t q, bf, ff;
        uint32_t background, foreground;
        const char *what;
    };
    // Computed in 64 bits because 40000 x 40000 x 3 is 4,800,000,000, above the 32-bit limit of
    // 4,294,967,295. Its half and its eighth, plus 200, fit 32 bits again, so the casts in the
    // table lose nothing.
    const uint64_t big = uint64_t{40000} * 40000 * 3;
    // A budget is the page's sample count divided by the layer's divisor, rounded down, plus 200.
    // For the first row that is 26,099,520 / 499 = 52,303, giving 52,503 for the background, and
    // 26,099,520 / 2000 = 13,049, giving 13,249 for the foreground. The 200 is all that remains
    // for an empty page or when the divisor exceeds the sample count.
    const Case cases[] = {
        // Divisors 225 x 222 / 100 = 499 and 225 x 889 / 100 = 2000.
        {2480, 3508, 3, 6, 3, 3, 2480u * 3508 * 3 / 499 + 200, 2480u * 3508 * 3 / 2000 + 200,
         "quality 6, factors 3"},
        // Factor 1 at quality 10: divisors 2 and 8.
        {1000, 1000, 1, 10, 1, 1, 500200, 125200, "quality 10, factor 1"},
        // 40000 x 40000 RGB holds more samples than 32 bits count.
        {40000, 40000, 3, 10, 1, 1, static_cast<uint32_t>(big / 2 + 200),
         static_cast<uint32_t>(big / 8 + 200), "beyond 2^32 samples"},
        // A factor far beyond 65535 is capped there instead of wrapping the divisor to zero.
        {40000, 40000, 3, 1, 2147483647, 65536, 200, 200, "huge factors"},
        {0, 0, 0, 6, 3, 3, 200, 200, "empty page"},
    };
    for (const Case &c : cases) {
        const EngineOptions o = Budgets(c.w, c.h, c.samples, c.q, c.bf, c.ff);
        EXPECT_EQ(o.background_budget, c.background) << c.what;
        EXPECT_EQ(o.foreground_budget, c.foreground) << c.what;
    }
    // Half the samples of a 65535 x 65535 RGB page do not fit 32 bits: the budget saturates.
    const EngineOptions sat = Budgets(65535, 65535, 3, 10, 1, 1);
    // 65535 x 65535 x 3 / 2 is about 6.4 billion, which would wrap to a much smaller but plausible
    // budget if it were merely cut to 32 bits.
    EXPECT_EQ(sat.background_budget, UINT32_MAX);
}

TEST(EngineOptions, QualityChoosesSensitivityAndFactors) {
    struct Case {
        int32_t q;
        uint32_t sensitivity;
        int32_t factor;
    };
    // Sensitivity climbs with quality until 6 and then stays at 50, while the factor falls from 5
    // to 1, staying at 3 from quality 3 to 8. The rows for 6, 8 and 9 pin the ends of those level
    // stretches.
    const Case cases[] = {{1, 5, 5},  {2, 10, 4}, {3, 20, 3}, {4, 30, 3}, {5, 40, 3},
                          {6, 50, 3}, {8, 50, 3}, {9, 50, 2}, {10, 50, 1}};
    for (const Case &c : cases) {
        // Factors of 0 count as not given, and the sensitivity is still 0 from InitOptions, so all
        // three are filled in from the quality.
        const EngineOptions o = Budgets(100, 100, 1, c.q, 0, 0);
        EXPECT_EQ(o.sensitivity, c.sensitivity) << "q " << c.q;
        EXPECT_EQ(o.background_factor, c.factor) << "q " << c.q;
        EXPECT_EQ(o.foreground_factor, c.factor) << "q " << c.q;
    }
    // Chosen values stay; given ones are kept.
    EngineOptions o{};
    ASSERT_EQ(InitOptions(&o), 0);
    // Only two of the three settings are given. The foreground factor is left out to show that
    // each is decided by itself: it still becomes 3, from the default quality of 6, next to a
    // background factor of 7.
    o.sensitivity = 77;
    o.background_factor = 7;
    DeriveLayerBudgets(&o);
    EXPECT_EQ(o.sensitivity, 77u);
    EXPECT_EQ(o.background_factor, 7);
    EXPECT_EQ(o.foreground_factor, 3);
    CloseImageSource(&o.image_source);
}

}  // namespace
