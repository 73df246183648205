#include "engine/engine_options.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

int32_t Saturate32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool Is(const char *token, const char *name) {
    return strcasecmp(token, name) == 0;
}

int Fail(char *message, const char *text) {
    std::snprintf(message, kMessageSize, "%s", text);
    return kEngineErrOptions;
}

// Copies a value into a fixed field; a value that does not fit is refused, never cut.
bool CopyField(char *field, size_t field_size, const char *value) {
    const size_t length = std::strlen(value);
    if (length >= field_size) return false;
    std::memcpy(field, value, length + 1);
    return true;
}

// Maps a size step 0..5 onto pixels.
uint32_t SizeStep(int64_t step, const uint32_t (&sizes)[6]) {
    if (step <= 0) return 0;
    return sizes[step >= 5 ? 5 : step];
}

constexpr uint32_t kThumbnailSizes[6] = {0, 20, 50, 100, 200, 500};
constexpr uint32_t kPreviewSizes[6] = {0, 100, 200, 500, 1000, 2000};

constexpr const char *kMsgQuality =
    "\tThe option -q must be followed by an integer\nbetween 1 and 10.\n";
constexpr const char *kMsgQuant =
    "\tThe option -quant must be followed by adapt\nor by an integer between 0 and 255 to use\na "
    "constant quantization threshold value.\n";
constexpr const char *kMsgSegMissing =
    "\tThe option -s must be followed by one of this:\n\t auto, inv, text or image\n";
constexpr const char *kMsgSegWrong =
    "The option -seg must be followed by one of: auto,\nauto_inverse, text or image\n";
constexpr const char *kMsgSensMissing =
    "\tThe option -k must be followed by an unsigned integer\n\tbetween 0 and 100.\n";
constexpr const char *kMsgSensRange =
    "\tThe option -sens must be followed by an integer\nbetween 0 and 100.\n";
constexpr const char *kMsgBackground =
    "\tThe option -b must be followed by an integer\ngreater than 0.\n";
constexpr const char *kMsgForeground =
    "\tThe option -f must be followed by an integer\ngreater than 1.\n";
constexpr const char *kMsgMask = "\tThe option -bi must be followed by  fax , or  jp2 .\n";
constexpr const char *kMsgThumbnail = "\tThe option -t must be followed by an integer (0 .. 5).\n";
constexpr const char *kMsgPreview = "\tThe option -p must be followed by an integer (0 .. 5).\n";
constexpr const char *kMsgLabel = "\tThe option -label must be followed by a string.\n";
constexpr const char *kMsgLabelLong = "\tThe label given with -label is longer than 255 bytes.\n";
constexpr const char *kMsgInput = "\tThe option -i must be followed by the input file name.\n";
constexpr const char *kMsgOutput = "\tThe option -o must be followed by the output file name.\n";
constexpr const char *kMsgPathLong = "\tThe file name given with %s is longer than 4095 bytes.\n";
constexpr const char *kMsgDpiMissing =
    "\tThe option -dpi must be followed by a resolution value.\n";
constexpr const char *kMsgDpiRange =
    "\tThe option -dpi must be followed by an integer between 75 and 1200.\n";
constexpr const char *kMsgCompressMode =
    "\tUnknonwn compression mode.\n\tUse: all, image, ctext or text.\n\n";
constexpr const char *kMsgNoInput = "\tPlease specify an input file using the -i option\n";
constexpr const char *kMsgNoOutput = "\tPlease specify an output file using the -o option\n";
constexpr const char *kMsgEmpty = "\tThis combination of parameters can not use (empty image).\n";
constexpr const char *kMsgNoText =
    "\tThis combination of parameters tries to compress\n\ttext color without text layer.\n";
constexpr const char *kMsgAppendPdf =
    "\tThe option -a adds pages to a JPM file and cannot be used with PDF output\n\t(-pdf, -pdf5 "
    "or -pdf6).\n";
constexpr const char *kMsgJp2MaskPdf =
    "\tThe option -bi jp2 cannot be used with PDF output (-pdf, -pdf5 or -pdf6):\n\ta PDF text "
    "mask is coded with fax.\n";

// The argument vector being read: next() hands out the value of the option at hand.
struct Tokens {
    int count;
    const char *const *argv;
    int at;
    const char *next() { return at + 1 < count ? argv[++at] : nullptr; }
};

int ParseCompressMode(EngineOptions *o, Tokens &t, char *message) {
    if (t.at + 1 >= t.count || t.argv[t.at + 1][0] == '-') return 0;  // ignored
    const char *word = t.next();
    if (Is(word, "image")) {
        o->mask_coder = kCoderOff;
        o->foreground_coder = kCoderOff;
    } else if (Is(word, "ctext")) {
        o->background_coder = kCoderOff;
    } else if (Is(word, "text")) {
        o->background_coder = kCoderOff;
        o->foreground_coder = kCoderOff;
    } else if (!Is(word, "all")) {
        return Fail(message, kMsgCompressMode);
    }
    return 0;
}

int ParseSegmentation(EngineOptions *o, const char *word, char *message) {
    if (word == nullptr) return Fail(message, kMsgSegMissing);
    if (Is(word, "auto"))
        o->segmentation_mode = kSegAuto;
    else if (Is(word, "inv"))
        o->segmentation_mode = kSegInverse;
    else if (Is(word, "text"))
        o->segmentation_mode = kSegText;
    else if (Is(word, "image"))
        o->segmentation_mode = kSegImage;
    else
        return Fail(message, kMsgSegWrong);
    return 0;
}

int ParsePath(char *field, const char *option, const char *value, const char *missing,
              char *message) {
    if (value == nullptr) return Fail(message, missing);
    if (!CopyField(field, kPathSize, value)) {
        std::snprintf(message, kMessageSize, kMsgPathLong, option);
        return kEngineErrOptions;
    }
    return 0;
}

// Options that take a number; false when the token is none of them.
bool ParseNumberOption(EngineOptions *o, const char *name, Tokens &t, char *message, int *rc) {
    struct Entry {
        const char *name;
        const char *missing;
    };
    static constexpr Entry kEntries[] = {{"-q", kMsgQuality},     {"-k", kMsgSensMissing},
                                         {"-b", kMsgBackground},  {"-f", kMsgForeground},
                                         {"-t", kMsgThumbnail},   {"-p", kMsgPreview},
                                         {"-dpi", kMsgDpiMissing}};
    const Entry *entry = nullptr;
    for (const Entry &e : kEntries)
        if (Is(name, e.name)) entry = &e;
    if (entry == nullptr) return false;
    const char *text = t.next();
    if (text == nullptr) {
        *rc = Fail(message, entry->missing);
        return true;
    }
    const int64_t v = ReadNumber(text);
    *rc = 0;
    if (Is(name, "-q")) {
        o->quality = static_cast<int32_t>(v < 1 ? 1 : v > 10 ? 10 : v);
    } else if (Is(name, "-k")) {
        if (v < 0 || v > 100)
            *rc = Fail(message, kMsgSensRange);
        else
            o->sensitivity = static_cast<uint32_t>(v);
    } else if (Is(name, "-b")) {
        if (v <= 0)
            o->background_coder = kCoderOff;
        else
            o->background_factor = Saturate32(v);
    } else if (Is(name, "-f")) {
        if (v <= 0)
            o->foreground_coder = kCoderOff;
        else
            o->foreground_factor = Saturate32(v);
    } else if (Is(name, "-t")) {
        o->thumbnail_size = SizeStep(v, kThumbnailSizes);
    } else if (Is(name, "-p")) {
        o->preview_size = SizeStep(v, kPreviewSizes);
    } else if (v < 75 || v > 1200) {
        *rc = Fail(message, kMsgDpiRange);
    } else {
        o->default_dpi = static_cast<uint32_t>(v);
    }
    return true;
}

// Options without a value or with a word or text value; false when the token is none of them.
bool ParseOtherOption(EngineOptions *o, const char *name, Tokens &t, char *message, int *rc) {
    *rc = 0;
    if (Is(name, "-pdf6"))
        o->pdf_version = kOutputPdf15;
    else if (Is(name, "-pdf5") || Is(name, "-pdf"))
        o->pdf_version = kOutputPdf14;
    else if (Is(name, "-a"))
        o->append = 1;
    else if (Is(name, "-skip"))
        o->skip = 1;
    else if (Is(name, "-quiet"))
        o->quiet = 1;
    else if (Is(name, "-ocr"))
        o->ocr = 1;
    else if (Is(name, "-c"))
        *rc = ParseCompressMode(o, t, message);
    else if (Is(name, "-s"))
        *rc = ParseSegmentation(o, t.next(), message);
    else if (Is(name, "-i"))
        *rc = ParsePath(o->input_path, "-i", t.next(), kMsgInput, message);
    else if (Is(name, "-o"))
        *rc = ParsePath(o->output_path, "-o", t.next(), kMsgOutput, message);
    else if (Is(name, "-quant")) {
        const char *v = t.next();
        if (v == nullptr)
            *rc = Fail(message, kMsgQuant);
        else if (Is(v, "adapt"))
            o->threshold = kThresholdAdaptive;
        else {
            const int64_t n = ReadNumber(v);
            o->threshold = static_cast<uint32_t>(n < 0 ? 0 : n > 255 ? 255 : n);
        }
    } else if (Is(name, "-bi")) {
        const char *v = t.next();
        if (v != nullptr && Is(v, "jp2"))
            o->mask_coder = kCoderJpeg2000;
        else if (v != nullptr && Is(v, "fax"))
            o->mask_coder = kCoderT6;
        else
            *rc = Fail(message, kMsgMask);
    } else if (Is(name, "-label")) {
        const char *v = t.next();
        if (v == nullptr)
            *rc = Fail(message, kMsgLabel);
        else if (!CopyField(o->label, kLabelSize, v))
            *rc = Fail(message, kMsgLabelLong);
    } else {
        return false;
    }
    return true;
}

// The combination checks after the last token.
int CheckOptions(EngineOptions *o, char *message) {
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
        if (o->foreground_coder != kCoderOff) return Fail(message, kMsgNoText);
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
    for (; tokens.at < argc; ++tokens.at) {
        const char *name = argv[tokens.at];
        int result = 0;
        if (!ParseNumberOption(options, name, tokens, message, &result) &&
            !ParseOtherOption(options, name, tokens, message, &result)) {
            std::snprintf(message, kMessageSize, "\tUnrecognised option \"%s\".\n", name);
            return kEngineErrOptions;
        }
        if (result != 0) return result;
    }
    return CheckOptions(options, message);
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
