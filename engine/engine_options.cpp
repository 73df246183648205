#include "engine/engine_options.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

void *EngineDefaultAlloc(int size, void *) {
    if (size <= 0) return nullptr;
    return std::malloc(static_cast<size_t>(size));
}

int EngineDefaultFree(void *block, void *) {
    std::free(block);
    return 0;
}

int InitOptions(EngineOptions *options) {
    std::memset(options, 0, sizeof(*options));
    options->resolution.VR_D = 1;
    options->resolution.HR_D = 1;
    options->default_dpi = 300;
    options->quality = 6;
    options->preview_coder = kCoderJpeg2000;
    options->thumbnail_coder = kCoderJpeg2000;
    options->mask_coder = kCoderT6;
    options->background_coder = kCoderJpeg2000;
    options->foreground_coder = kCoderJpeg2000;
    options->threshold = kThresholdAdaptive;
    options->segmentation_mode = kSegAuto;
    if (CreateImageSource(&options->image_source, EngineDefaultAlloc, EngineDefaultFree, 0) != 0)
        return kEngineErrOptions;
    return 0;
}

namespace {

// Reads a number the way atol does (blanks, sign, digits up to the first other character, none
// gives 0), saturating instead of overflowing.
int64_t ReadNumber(const char *text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value < (INT64_MAX - 9) / 10) value = value * 10 + (*text - '0');
    }
    return negative ? -value : value;
}

bool Is(const char *token, const char *name) {
    return strcasecmp(token, name) == 0;
}

int Fail(char *message, const char *text) {
    std::snprintf(message, kMessageSize, "%s", text);
    return kEngineErrOptions;
}

// Where a row's value goes: a number member or a setter that maps the value (number), or a text
// field of capacity bytes, terminator included (text).
struct Member {
    void (*number)(EngineOptions &, int64_t);
    char *(*text)(EngineOptions &);
    size_t capacity;
};

template <auto field>
constexpr Member Field() {
    using Type = std::remove_reference_t<decltype(std::declval<EngineOptions &>().*field)>;
    if constexpr (std::is_array_v<Type>) {
        return {nullptr, [](EngineOptions &o) -> char * { return o.*field; }, std::extent_v<Type>};
    } else {
        return {[](EngineOptions &o, int64_t v) { o.*field = static_cast<Type>(v); }, nullptr, 0};
    }
}

constexpr Member Setter(void (*set)(EngineOptions &, int64_t)) {
    return {set, nullptr, 0};
}

// How a row reads its value.
enum class Check : uint8_t {
    kSwitch,        // takes no value: the member takes low (which equals high)
    kClamp,         // a number, brought into low..high
    kRange,         // a number, refused outside low..high
    kWord,          // one of the row's words, anything else refused
    kOptionalWord,  // as kWord, but a missing value or one that begins with '-' is left unread
    kText,          // a text of at most high bytes
};

// A word value and the number its member takes.
struct Word {
    const char *word;
    int64_t code;
};

// One option. A word listed in words is taken before a number is read.
struct OptionRow {
    const char *name;
    Member member;
    Check check;
    int64_t low;
    int64_t high;
    const char *missing = nullptr;  // no value follows
    const char *refused = nullptr;  // a wrong word, a number out of range, a text too long
    std::span<const Word> words = {};
};

// Layers that "-c" switches off.
constexpr int64_t kDropMask = 1;
constexpr int64_t kDropForeground = 2;
constexpr int64_t kDropBackground = 4;

void DropLayers(EngineOptions &o, int64_t layers) {
    if (layers & kDropMask) o.mask_coder = kCoderOff;
    if (layers & kDropForeground) o.foreground_coder = kCoderOff;
    if (layers & kDropBackground) o.background_coder = kCoderOff;
}

// A reduction factor of 0 (where every value of 0 or less is brought) switches its layer off.
void SetBackground(EngineOptions &o, int64_t factor) {
    if (factor == 0)
        o.background_coder = kCoderOff;
    else
        o.background_factor = static_cast<int32_t>(factor);
}

void SetForeground(EngineOptions &o, int64_t factor) {
    if (factor == 0)
        o.foreground_coder = kCoderOff;
    else
        o.foreground_factor = static_cast<int32_t>(factor);
}

// Size steps in pixels, step 0 meaning none.
constexpr int64_t kLastSizeStep = 5;
constexpr uint32_t kThumbnailSizes[kLastSizeStep + 1] = {0, 20, 50, 100, 200, 500};
constexpr uint32_t kPreviewSizes[kLastSizeStep + 1] = {0, 100, 200, 500, 1000, 2000};

void SetThumbnail(EngineOptions &o, int64_t step) {
    o.thumbnail_size = kThumbnailSizes[step];
}

void SetPreview(EngineOptions &o, int64_t step) {
    o.preview_size = kPreviewSizes[step];
}

constexpr Word kLayerWords[] = {{"all", 0},
                                {"image", kDropMask | kDropForeground},
                                {"ctext", kDropBackground},
                                {"text", kDropBackground | kDropForeground}};
constexpr Word kSegmentationWords[] = {
    {"auto", kSegAuto}, {"inv", kSegInverse}, {"text", kSegText}, {"image", kSegImage}};
constexpr Word kMaskWords[] = {{"jp2", kCoderJpeg2000}, {"fax", kCoderT6}};
constexpr Word kThresholdWords[] = {{"adapt", kThresholdAdaptive}};

constexpr int64_t kLongestLabel = kLabelSize - 1;
constexpr int64_t kLongestPath = kPathSize - 1;
// "-bi" says the same whether its value is missing or wrong.
constexpr const char *kMsgMask = "\tThe option -bi must be followed by  fax , or  jp2 .\n";

// Every option: {name, member, check, low, high, message when the value is missing, message when
// it is refused, words}.
constexpr OptionRow kOptions[] = {
    {"-i", Field<&EngineOptions::input_path>(), Check::kText, 0, kLongestPath,
     "\tThe option -i must be followed by the input file name.\n",
     "\tThe file name given with -i is longer than 4095 bytes.\n"},
    {"-o", Field<&EngineOptions::output_path>(), Check::kText, 0, kLongestPath,
     "\tThe option -o must be followed by the output file name.\n",
     "\tThe file name given with -o is longer than 4095 bytes.\n"},
    {"-label", Field<&EngineOptions::label>(), Check::kText, 0, kLongestLabel,
     "\tThe option -label must be followed by a string.\n",
     "\tThe label given with -label is longer than 255 bytes.\n"},
    {"-pdf6", Field<&EngineOptions::pdf_version>(), Check::kSwitch, kOutputPdf15, kOutputPdf15},
    {"-pdf5", Field<&EngineOptions::pdf_version>(), Check::kSwitch, kOutputPdf14, kOutputPdf14},
    {"-pdf", Field<&EngineOptions::pdf_version>(), Check::kSwitch, kOutputPdf14, kOutputPdf14},
    {"-a", Field<&EngineOptions::append>(), Check::kSwitch, 1, 1},
    {"-skip", Field<&EngineOptions::skip>(), Check::kSwitch, 1, 1},
    {"-quiet", Field<&EngineOptions::quiet>(), Check::kSwitch, 1, 1},
    {"-ocr", Field<&EngineOptions::ocr>(), Check::kSwitch, 1, 1},
    {"-q", Field<&EngineOptions::quality>(), Check::kClamp, 1, 10,
     "\tThe option -q must be followed by an integer\nbetween 1 and 10.\n"},
    {"-c", Setter(DropLayers), Check::kOptionalWord, 0, 0, nullptr,
     "\tUnknonwn compression mode.\n\tUse: all, image, ctext or text.\n\n", kLayerWords},
    {"-s", Field<&EngineOptions::segmentation_mode>(), Check::kWord, 0, 0,
     "\tThe option -s must be followed by one of this:\n\t auto, inv, text or image\n",
     "The option -seg must be followed by one of: auto,\nauto_inverse, text or image\n",
     kSegmentationWords},
    {"-k", Field<&EngineOptions::sensitivity>(), Check::kRange, 0, 100,
     "\tThe option -k must be followed by an unsigned integer\n\tbetween 0 and 100.\n",
     "\tThe option -sens must be followed by an integer\nbetween 0 and 100.\n"},
    {"-quant", Field<&EngineOptions::threshold>(), Check::kClamp, 0, 255,
     "\tThe option -quant must be followed by adapt\nor by an integer between 0 and 255 to use\na "
     "constant quantization threshold value.\n",
     nullptr, kThresholdWords},
    {"-b", Setter(SetBackground), Check::kClamp, 0, INT32_MAX,
     "\tThe option -b must be followed by an integer\ngreater than 0.\n"},
    {"-f", Setter(SetForeground), Check::kClamp, 0, INT32_MAX,
     "\tThe option -f must be followed by an integer\ngreater than 1.\n"},
    {"-bi", Field<&EngineOptions::mask_coder>(), Check::kWord, 0, 0, kMsgMask, kMsgMask,
     kMaskWords},
    {"-t", Setter(SetThumbnail), Check::kClamp, 0, kLastSizeStep,
     "\tThe option -t must be followed by an integer (0 .. 5).\n"},
    {"-p", Setter(SetPreview), Check::kClamp, 0, kLastSizeStep,
     "\tThe option -p must be followed by an integer (0 .. 5).\n"},
    {"-dpi", Field<&EngineOptions::default_dpi>(), Check::kRange, 75, 1200,
     "\tThe option -dpi must be followed by a resolution value.\n",
     "\tThe option -dpi must be followed by an integer between 75 and 1200.\n"},
};

// Every row has the member its check writes and a range that is not empty; the longest text of a
// text row fits its field with the terminator.
constexpr bool RowsFitTheirMembers() {
    for (const OptionRow &row : kOptions) {
        if (row.check != Check::kText) {
            if (row.member.number == nullptr || row.low > row.high) return false;
        } else if (row.member.text == nullptr || row.high < 0 ||
                   static_cast<uint64_t>(row.high) >= row.member.capacity) {
            return false;
        }
    }
    return true;
}
static_assert(RowsFitTheirMembers());

// The argument vector being read: next() hands out the value of the option at hand.
struct Tokens {
    int count;
    const char *const *argv;
    int at;
    const char *next() { return at + 1 < count ? argv[++at] : nullptr; }
    bool next_is_value() const { return at + 1 < count && argv[at + 1][0] != '-'; }
};

const OptionRow *FindOption(const char *name) {
    for (const OptionRow &row : kOptions)
        if (Is(name, row.name)) return &row;
    return nullptr;
}

const Word *FindWord(std::span<const Word> words, const char *value) {
    for (const Word &w : words)
        if (Is(value, w.word)) return &w;
    return nullptr;
}

int StoreText(EngineOptions *o, const OptionRow &row, const char *value, char *message) {
    const size_t length = std::strlen(value);
    if (length > static_cast<uint64_t>(row.high)) return Fail(message, row.refused);
    std::memcpy(row.member.text(*o), value, length + 1);
    return 0;
}

// Reads the value of one option (consuming its token) and stores it. 0 or kEngineErrOptions.
int ApplyOption(EngineOptions *o, const OptionRow &row, Tokens &t, char *message) {
    if (row.check == Check::kSwitch) {
        row.member.number(*o, row.low);
        return 0;
    }
    if (row.check == Check::kOptionalWord && !t.next_is_value()) return 0;
    const char *value = t.next();
    if (value == nullptr) return Fail(message, row.missing);
    if (row.check == Check::kText) return StoreText(o, row, value, message);
    if (const Word *word = FindWord(row.words, value)) {
        row.member.number(*o, word->code);
        return 0;
    }
    if (row.check == Check::kWord || row.check == Check::kOptionalWord)
        return Fail(message, row.refused);
    const int64_t number = ReadNumber(value);
    if (row.check == Check::kRange && (number < row.low || number > row.high))
        return Fail(message, row.refused);
    row.member.number(*o, std::clamp(number, row.low, row.high));
    return 0;
}

constexpr const char *kMsgNoInput = "\tPlease specify an input file using the -i option\n";
constexpr const char *kMsgNoOutput = "\tPlease specify an output file using the -o option\n";
constexpr const char *kMsgEmpty = "\tThis combination of parameters can not use (empty image).\n";
constexpr const char *kMsgNoText =
    "\tThis combination of parameters tries to compress\n\ttext color without text layer.\n";
constexpr const char *kMsgAppendPdf =
    "\tThe option -a adds pages to a JPM file and cannot be used with PDF output\n\t(-pdf, -pdf5 "
    "or -pdf6).\n";
// "-s image" with an option that switched the background off, that option's name and value
// filling both pairs of %s.
constexpr const char *kMsgImageWithoutBackground =
    "\tThe option -s image cannot be used with %s %s:\n\timage segmentation keeps only the "
    "background, which %s %s switches off.\n";
constexpr const char *kMsgJp2MaskPdf =
    "\tThe option -bi jp2 cannot be used with PDF output (-pdf, -pdf5 or -pdf6):\n\ta PDF text "
    "mask is coded with fax.\n";

// The option token, and its value, that switched the background off; null while it is on. Only
// "-c" and "-b" switch it off, and nothing switches it on again.
struct BackgroundOff {
    const char *name = nullptr;
    const char *value = nullptr;
};

// The combination checks after the last token.
int CheckOptions(EngineOptions *o, const BackgroundOff &background_off, char *message) {
    if (o->input_path[0] == '\0') return Fail(message, kMsgNoInput);
    if (o->output_path[0] == '\0') return Fail(message, kMsgNoOutput);
    if (o->pdf_version != kOutputJpm) {
        const uint32_t coder = o->pdf_version == kOutputPdf14 ? kCoderJpeg : kCoderJpeg2000;
        if (o->background_coder != kCoderOff) o->background_coder = coder;
        if (o->foreground_coder != kCoderOff) o->foreground_coder = coder;
    }
    if (o->mask_coder == kCoderOff) {
        if (o->background_coder == kCoderOff && o->foreground_coder == kCoderOff)
            return Fail(message, kMsgEmpty);
        // Never met as the options stand: the mask goes off only with "-c image", which switches
        // the foreground off with it, and nothing switches the foreground back on (a positive "-f"
        // sets only its factor). Kept so that a new option cannot code text colour without text.
        if (o->foreground_coder != kCoderOff) return Fail(message, kMsgNoText);
    }
    // Image segmentation switches the mask, and with it the foreground, off on every page that
    // is not bitonal: without its background such a page has no layer left, which the page
    // compressor would refuse only once the input was open and the page's rows were read.
    if (o->segmentation_mode == kSegImage && background_off.name != nullptr) {
        std::snprintf(message, kMessageSize, kMsgImageWithoutBackground, background_off.name,
                      background_off.value, background_off.name, background_off.value);
        return kEngineErrOptions;
    }
    // Clashes with PDF output, refused before any page is read: only JPM files are read back to
    // be appended to, and a PDF page carries no JPEG 2000 mask.
    if (o->pdf_version == kOutputJpm) return 0;
    if (o->append) return Fail(message, kMsgAppendPdf);
    if (o->mask_coder == kCoderJpeg2000) return Fail(message, kMsgJp2MaskPdf);
    return 0;
}

}  // namespace

int ParseOptions(EngineOptions *options, int argc, const char *const *argv, char *message) {
    const int rc = InitOptions(options);
    if (rc != 0) return rc;
    Tokens tokens{argc, argv, 1};
    BackgroundOff background_off;
    for (; tokens.at < argc; ++tokens.at) {
        const char *name = argv[tokens.at];
        const OptionRow *row = FindOption(name);
        if (row == nullptr) {
            std::snprintf(message, kMessageSize, "\tUnrecognised option \"%s\".\n", name);
            return kEngineErrOptions;
        }
        const bool background = options->background_coder != kCoderOff;
        const int result = ApplyOption(options, *row, tokens, message);
        if (result != 0) return result;
        // Every option that switches a layer off takes a value, the token just read.
        if (background && options->background_coder == kCoderOff)
            background_off = {row->name, argv[tokens.at]};
    }
    return CheckOptions(options, background_off, message);
}

namespace {

constexpr uint32_t kFactorCap = 65535;

// Budget of one layer: samples / ((11 - q)^2 x f^2 x scale / 100) + 200, in 64 bits and
// saturated, since large pages and factors overflow 32-bit arithmetic.
uint32_t LayerBudget(uint64_t samples, int32_t quality, int32_t factor, uint64_t scale) {
    const uint64_t q = static_cast<uint64_t>(11 - quality);
    uint64_t f = factor < 1 ? 1 : static_cast<uint64_t>(factor);
    if (f > kFactorCap) f = kFactorCap;
    uint64_t divisor = q * q * f * f * scale / 100;
    if (divisor == 0) divisor = 1;
    const uint64_t budget = samples / divisor + 200;
    return budget > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(budget);
}

int32_t FactorForQuality(int32_t q) {
    switch (q) {
        case 1:
            return 5;
        case 2:
            return 4;
        case 9:
            return 2;
        case 10:
            return 1;
        default:
            return 3;
    }
}

}  // namespace

void DeriveLayerBudgets(EngineOptions *options) {
    int32_t q = options->quality;
    if (q < 1) q = 1;
    if (q > 10) q = 10;
    if (options->sensitivity == 0) {
        static constexpr uint32_t kSensitivity[5] = {5, 10, 20, 30, 40};
        options->sensitivity = q <= 5 ? kSensitivity[q - 1] : 50;
    }
    if (options->background_factor == 0) options->background_factor = FactorForQuality(q);
    if (options->foreground_factor == 0) options->foreground_factor = FactorForQuality(q);
    const ImageSource *src = options->image_source;
    const uint64_t samples = src == nullptr ? 0 : uint64_t{src->width} * src->height * src->samples;
    options->background_budget = LayerBudget(samples, q, options->background_factor, 222);
    options->foreground_budget = LayerBudget(samples, q, options->foreground_factor, 889);
}
