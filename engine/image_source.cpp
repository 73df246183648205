#include "engine/image_source.h"

#include <strings.h>
#include <sys/types.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <iterator>

#include "engine/file_paths.h"
#include "sdk/core/int_math.h"

namespace {

constexpr const char *kCannotOpen = "The file cannot be opened: %s";
constexpr const char *kTooManyPixels = "The page has %u x %u pixels, more than a page may have";
// A row buffer never exceeds this: far above any page (40000 RGB pixels of 16 bits take 240000
// bytes), far below what the int-sized allocation callback could be asked for.
constexpr uint64_t kMaxRowLength = uint64_t{1} << 28;

// Records the failure's code and its account, and returns the code.
int Fail(ImageSource *s, int code, const char *format, ...) __attribute__((format(printf, 3, 4)));

int Fail(ImageSource *s, int code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s->cause, sizeof(s->cause), format, args);
    va_end(args);
    s->cause_code = code;
    return code;
}

void ClearCause(ImageSource *s) {
    s->cause_code = 0;
    s->cause[0] = '\0';
}

void ClearLostPages(ImageSource *s) {
    s->pages_lost_code = 0;
    s->pages_lost_cause[0] = '\0';
}

void *Allocate(ImageSource *s, uint64_t size) {
    if (size == 0 || size > kMaxRowLength) return nullptr;
    return s->alloc(static_cast<int>(size), nullptr);
}

int Release(ImageSource *s, void *block) {
    if (block == nullptr) return 0;
    return s->free(block, nullptr) != 0 ? kSrcErrFree : 0;
}

int AllocateRowBuffer(ImageSource *s) {
    const uint64_t length = uint64_t{(s->bits + 7) / 8} * s->samples * s->width;
    if (Release(s, s->row_buffer) != 0) return kSrcErrFree;
    s->row_buffer = static_cast<uint8_t *>(Allocate(s, length));
    if (s->row_buffer == nullptr)
        return Fail(s, kSrcErrNoMemory, "There is no memory for a row of %llu bytes",
                    static_cast<unsigned long long>(length));
    s->row_length = static_cast<uint32_t>(length);
    return 0;
}

// ---- PNM ----

bool IsPnmSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and comments, then reads a decimal number followed by one white space
// character. Numbers past 32 bits are refused.
int ReadPnmNumber(FILE *f, uint32_t *value) {
    int c = std::fgetc(f);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(f);
        } else if (IsPnmSpace(c)) {
            c = std::fgetc(f);
        } else {
            break;
        }
    }
    if (c < '0' || c > '9') return kSrcErrRead;
    uint64_t v = 0;
    for (; c >= '0' && c <= '9'; c = std::fgetc(f)) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return kSrcErrRead;
    }
    if (!IsPnmSpace(c)) return kSrcErrRead;
    *value = static_cast<uint32_t>(v);
    return 0;
}

// The page compressor takes a sample of b bits as a fraction of 2^b - 1, so a maximum value
// below that would make white paper grey: the samples of such a page are scaled to the full
// range of its bits, rounded to the nearest, through a table of every value up to the maximum.
int MakePnmScale(ImageSource *s) {
    const uint32_t max_value = s->pnm_max_value, full = (1u << s->bits) - 1;
    if (Release(s, s->pnm_scale) != 0) return kSrcErrFree;
    s->pnm_scale = nullptr;
    if (max_value == full) return 0;
    s->pnm_scale = static_cast<uint16_t *>(Allocate(s, (uint64_t{max_value} + 1) * 2));
    if (s->pnm_scale == nullptr)
        return Fail(s, kSrcErrNoMemory, "There is no memory for a table of %u samples",
                    max_value + 1);
    for (uint32_t v = 0; v <= max_value; ++v)
        s->pnm_scale[v] = static_cast<uint16_t>((uint64_t{v} * full + max_value / 2) / max_value);
    return 0;
}

// Scales a row through the table; a sample above the maximum value (which the format does not
// allow) is taken as the maximum. Samples above 8 bits are stored most significant byte first
// and stay so.
void ScalePnmRow(ImageSource *s) {
    const uint32_t max_value = s->pnm_max_value;
    const uint16_t *scale = s->pnm_scale;
    uint8_t *row = s->row_buffer;
    if (s->bits <= 8) {
        for (uint32_t i = 0; i < s->row_length; ++i)
            row[i] = static_cast<uint8_t>(scale[std::min<uint32_t>(row[i], max_value)]);
        return;
    }
    for (uint32_t i = 0; i + 1 < s->row_length; i += 2) {
        const uint32_t v = scale[std::min<uint32_t>(uint32_t{row[i]} << 8 | row[i + 1], max_value)];
        row[i] = static_cast<uint8_t>(v >> 8);
        row[i + 1] = static_cast<uint8_t>(v);
    }
}

int OpenPnm(ImageSource *s, const char *name) {
    s->pnm = OpenPath(name, "rb");
    if (s->pnm == nullptr) return Fail(s, kSrcErrPnmOpen, kCannotOpen, std::strerror(errno));
    const int p = std::fgetc(s->pnm), kind = std::fgetc(s->pnm);
    if (p == EOF || kind == EOF) return Fail(s, kSrcErrRead, "The file ends inside its signature");
    if ((p != 'P' && p != 'p') || (kind != '5' && kind != '6'))
        return Fail(s, kSrcErrPnmOpen, "The file is no binary PGM or PPM file (P5 or P6)");
    s->samples = kind == '5' ? 1 : 3;
    s->color_flags = kind == '5' ? kColorGrey : kColorRgb;
    uint32_t maxval = 0;
    int rc = ReadPnmNumber(s->pnm, &s->width);
    if (rc == 0) rc = ReadPnmNumber(s->pnm, &s->height);
    if (rc == 0) rc = ReadPnmNumber(s->pnm, &maxval);
    if (rc != 0) return Fail(s, rc, "The PNM header is cut short or holds no number");
    if (s->width == 0 || s->height == 0 || maxval == 0 || maxval > 65535)
        return Fail(s, kSrcErrRead, "The PNM header states %u x %u pixels of maximum value %u",
                    s->width, s->height, maxval);
    if (uint64_t{s->width} * s->height > kRasterMaxPixels)
        return Fail(s, kSrcErrRead, kTooManyPixels, s->width, s->height);
    s->bits = maxval <= 1 ? 1 : static_cast<uint32_t>(JPM_Bit_Length(maxval));
    s->pnm_max_value = maxval;
    const off_t at = ftello(s->pnm);
    if (at < 0) return Fail(s, kSrcErrRead, "The file's position cannot be told");
    s->pnm_data_offset = static_cast<uint64_t>(at);
    s->unit = kUnitNone;
    s->page_count = 1;
    return MakePnmScale(s);
}

int ReadPnmRow(ImageSource *s, uint32_t y) {
    const uint64_t at = s->pnm_data_offset + uint64_t{y} * s->row_length;
    if (at > static_cast<uint64_t>(INT64_MAX) ||
        fseeko(s->pnm, static_cast<off_t>(at), SEEK_SET) != 0 ||
        std::fread(s->row_buffer, 1, s->row_length, s->pnm) != s->row_length)
        return Fail(s, kSrcErrRead, "Row %u cannot be read: the file ends before it", y + 1);
    // Without a table the maximum value is the full range already: the samples go as stored.
    if (s->pnm_scale != nullptr) ScalePnmRow(s);
    return 0;
}

// ---- TIFF ----

bool AcceptedCompression(uint16_t c) {
    return (c >= COMPRESSION_NONE && c <= COMPRESSION_JPEG) || c == COMPRESSION_CCITTRLEW ||
           c == COMPRESSION_PACKBITS;
}

// What libtiff says about one handle, by gravity: nothing is printed, the first complaint of the
// gravest kind is kept as the account of a failure. While a page's rows are read every error and
// warning tells of lost data (libjpeg's premature end inside a JPEG strip), except the fax codecs'
// notes on lines of the wrong length: libtiff pads or cuts such a line to the page's width, as
// fax files in the wild need a few of them tolerated. Elsewhere, as while a directory is read, an
// error is the account of a read that fails, and a complaint that a value could not be read from
// the file is damage to the page even where libtiff reads on without the value (a colour map,
// profile or resolution that the end of the file cut off). So is one that libtiff dropped a tag
// the page is converted with (kTiffTagsRead) because its entry is ill-formed; what else libtiff
// says of a directory it reads, of other tags unknown, ill-formed or out of order, is quiet.
enum TiffComplaint : int32_t {
    kTiffQuiet = 0,
    kTiffBadFaxLine = 1,
    kTiffError = 2,
    kTiffTagDropped = 3,
    kTiffDamage = 4
};
// A run of this many rows of the wrong length is no noise on the line: the data are lost (a strip
// cut short or zeroed decodes so from there on).
constexpr uint32_t kMaxBadFaxRows = 8;
// How libtiff's every account of a directory value it could not read because a seek or read
// failed begins (the warning goes on "; tag ignored" where it reads on without the value).
constexpr char kTiffValueReadFailed[] = "IO error during reading of ";
// The tags a page is converted with, by libtiff's names: its samples and colours, its resolution,
// and what libtiff decodes its samples with. libtiff reads a directory on without an entry of
// the wrong count or type, or of a value out of range, and without a colour map listed before
// the bits per sample that size it; the page would then convert as another page does (a palette
// page as the grey image of its indices, a page at the default resolution, without its profile,
// with its bits in the wrong order).
constexpr const char *kTiffTagsRead[] = {
    "BitsPerSample", "SamplesPerPixel", "PhotometricInterpretation",
    "ColorMap",      "ExtraSamples",    "XResolution",
    "YResolution",   "ResolutionUnit",  "ICC Profile",
    "FillOrder",     "Predictor",       "Group3Options",
    "Group4Options"};
// How libtiff says it drops a tag: "Incorrect count for "ColorMap"; tag ignored" and the like,
// "<file>: Bad value 7 for "ResolutionUnit" tag", "Ignoring ColorMap since BitsPerSample tag not
// found".
constexpr const char *kTiffTagDropMarks[] = {"; tag ignored", "Bad value "};
constexpr char kTiffIgnoring[] = "Ignoring ";
// Room for a tag's name in double quotes.
constexpr size_t kQuotedTagSize = 64;

bool IsValueReadFailure(const char *format) {
    return format != nullptr &&
           std::strncmp(format, kTiffValueReadFailed, sizeof(kTiffValueReadFailed) - 1) == 0;
}

// Whether libtiff's account says it dropped one of kTiffTagsRead.
bool DropsTagRead(const char *text) {
    const bool marked =
        std::any_of(std::begin(kTiffTagDropMarks), std::end(kTiffTagDropMarks),
                    [text](const char *mark) { return std::strstr(text, mark) != nullptr; });
    const char *ignored = std::strncmp(text, kTiffIgnoring, sizeof(kTiffIgnoring) - 1) == 0
                              ? text + sizeof(kTiffIgnoring) - 1
                              : nullptr;
    for (const char *tag : kTiffTagsRead) {
        const size_t length = std::strlen(tag);
        if (ignored != nullptr && std::strncmp(ignored, tag, length) == 0 && ignored[length] == ' ')
            return true;
        char quoted[kQuotedTagSize];
        std::snprintf(quoted, sizeof(quoted), "\"%s\"", tag);
        if (marked && std::strstr(text, quoted) != nullptr) return true;
    }
    return false;
}

void KeepTiffMessage(ImageSource *s, int32_t gravity, const char *module, const char *text) {
    if (gravity <= s->tiff_complaint) return;
    s->tiff_complaint = gravity;
    const int at = std::snprintf(s->tiff_message, sizeof(s->tiff_message),
                                 "%s: ", module != nullptr ? module : "libtiff");
    if (at < 0 || static_cast<size_t>(at) >= sizeof(s->tiff_message)) return;
    const size_t room = sizeof(s->tiff_message) - 1 - static_cast<size_t>(at);
    const size_t length = std::min(std::strlen(text), room);
    std::memcpy(s->tiff_message + at, text, length);
    s->tiff_message[static_cast<size_t>(at) + length] = '\0';
}

// How grave a complaint outside the rows is that is not an error of its own.
int32_t DirectoryComplaint(const char *format, const char *text) {
    if (IsValueReadFailure(format)) return kTiffDamage;
    return DropsTagRead(text) ? kTiffTagDropped : kTiffQuiet;
}

int TiffError(TIFF *, void *user, const char *module, const char *format, va_list args)
    __attribute__((format(printf, 4, 0)));

int TiffError(TIFF *, void *user, const char *module, const char *format, va_list args) {
    ImageSource *s = static_cast<ImageSource *>(user);
    char text[kSourceCauseSize];
    std::vsnprintf(text, sizeof(text), format, args);
    const int32_t gravity = s->tiff_reading_rows ? kTiffDamage : DirectoryComplaint(format, text);
    KeepTiffMessage(s, std::max<int32_t>(gravity, kTiffError), module, text);
    return 1;
}

int TiffWarning(TIFF *, void *user, const char *module, const char *format, va_list args)
    __attribute__((format(printf, 4, 0)));

int TiffWarning(TIFF *, void *user, const char *module, const char *format, va_list args) {
    ImageSource *s = static_cast<ImageSource *>(user);
    char text[kSourceCauseSize];
    std::vsnprintf(text, sizeof(text), format, args);
    const bool fax_line = module != nullptr && std::strncmp(module, "Fax", 3) == 0;
    if (s->tiff_reading_rows)
        KeepTiffMessage(s, fax_line ? kTiffBadFaxLine : kTiffDamage, module, text);
    else
        KeepTiffMessage(s, DirectoryComplaint(format, text), module, text);
    return 1;
}

void ClearTiffComplaint(ImageSource *s) {
    s->tiff_complaint = kTiffQuiet;
    s->tiff_message[0] = '\0';
}

// libtiff's message, or a stand-in where it said nothing.
const char *TiffMessage(const ImageSource *s) {
    return s->tiff_complaint != kTiffQuiet ? s->tiff_message : "libtiff gives no reason";
}

// Colour flags and invert flag by photometric interpretation; the samples as stated in the file.
// Some writers store colour-map entries as 8-bit values in the 16-bit fields; a map whose
// entries all lie below 256 is read that way (as libtiff's own tools and other readers do),
// since taking its high bytes would turn every page black.
bool IsEightBitMap(const uint16_t *const *map, uint32_t bits) {
    const uint64_t entries = uint64_t{1} << bits;
    for (int c = 0; c < 3; ++c)
        for (uint64_t i = 0; i < entries; ++i)
            if (map[c][i] > 0xFF) return false;
    return true;
}

int TiffColour(ImageSource *s, uint16_t photometric, uint16_t compression) {
    const uint32_t n = s->samples, bits = s->bits;
    struct Kind {
        uint16_t photometric;
        uint32_t samples;
        uint32_t flags;
        bool bitonal_ok;
    };
    static constexpr Kind kKinds[] = {{PHOTOMETRIC_MINISWHITE, 1, kColorGrey, true},
                                      {PHOTOMETRIC_MINISBLACK, 1, kColorGrey, true},
                                      {PHOTOMETRIC_RGB, 3, kColorRgb, false},
                                      {PHOTOMETRIC_PALETTE, 1, kColorRgb | kColorPaletteBit, false},
                                      {PHOTOMETRIC_SEPARATED, 4, kColorCmyk, false},
                                      {PHOTOMETRIC_YCBCR, 3, kColorRgb, false},
                                      {PHOTOMETRIC_CIELAB, 3, kColorLab, false}};
    const Kind *kind = nullptr;
    for (const Kind &k : kKinds)
        if (k.photometric == photometric) kind = &k;
    if (kind == nullptr)
        return Fail(s, kSrcErrTiffPhotometric, "Photometric interpretation %u is not read",
                    photometric);
    if (n != kind->samples)
        return Fail(s, kSrcErrTiffSamples,
                    "%u samples per pixel, where photometric interpretation %u takes %u", n,
                    photometric, kind->samples);
    if (bits == 1 && !kind->bitonal_ok)
        return Fail(s, kSrcErrTiffBits, "Photometric interpretation %u is not read at 1 bit",
                    photometric);
    s->color_flags = bits == 1 ? kColorBitonal : kind->flags;
    if (photometric == PHOTOMETRIC_MINISWHITE) s->invert = bits != 1;
    if (photometric == PHOTOMETRIC_MINISBLACK) s->invert = bits == 1;
    if (photometric == PHOTOMETRIC_YCBCR) {
        if (compression != COMPRESSION_OJPEG && compression != COMPRESSION_JPEG)
            return Fail(s, kSrcErrTiffPhotometric,
                        "YCbCr pages are read only with JPEG compression, not %u", compression);
        TIFFSetField(s->tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(s->tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green ||
            !blue)
            return Fail(s, kSrcErrUndecodable, "The palette page has no colour map");
        s->color_map[0] = red;
        s->color_map[1] = green;
        s->color_map[2] = blue;
        s->palette_8bit = IsEightBitMap(s->color_map, s->bits);
        s->samples = 3;
    }
    return 0;
}

void TiffResolution(ImageSource *s) {
    uint16_t unit = RESUNIT_INCH;
    float x = 0, y = 0;
    TIFFGetFieldDefaulted(s->tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Only stated values count: libtiff has no default for either.
    if (TIFFGetField(s->tiff, TIFFTAG_XRESOLUTION, &x) != 1) x = 0;
    if (TIFFGetField(s->tiff, TIFFTAG_YRESOLUTION, &y) != 1) y = 0;
    s->x_resolution_read = x;
    s->y_resolution_read = y;
    const auto truncate = [](float v) -> uint32_t {
        return v >= 1.0f && v < 4294967040.0f ? static_cast<uint32_t>(v) : 0;
    };
    s->x_resolution = truncate(x);
    s->y_resolution = truncate(y);
    s->unit = unit == RESUNIT_CENTIMETER ? kUnitCentimetre : kUnitInch;
    if (s->x_resolution == 0 || s->y_resolution == 0 || unit == RESUNIT_NONE) s->unit = kUnitNone;
}

// Properties of the current directory; samples_checked refuses counts other than 1 and 3 first.
int TiffPageProperties(ImageSource *s, bool samples_checked) {
    uint16_t compression = 0, planar = 0, samples = 0, bits = 0, photometric = 0;
    uint32_t width = 0, height = 0;
    TIFFGetFieldDefaulted(s->tiff, TIFFTAG_COMPRESSION, &compression);
    if (!AcceptedCompression(compression))
        return Fail(s, kSrcErrTiffCompression, "TIFF compression %u is not read", compression);
    TIFFGetFieldDefaulted(s->tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (planar != PLANARCONFIG_CONTIG)
        return Fail(s, kSrcErrTiffPlanar, "Samples stored in separate planes are not read");
    if (TIFFIsTiled(s->tiff)) return Fail(s, kSrcErrTiffTiled, "Tiled TIFF pages are not read");
    TIFFGetFieldDefaulted(s->tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(s->tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetFieldDefaulted(s->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(s->tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    if (bits != 1 && bits != 8 && bits != 16)
        return Fail(s, kSrcErrTiffBits, "%u bits per sample, where 1, 8 or 16 are read", bits);
    if (samples_checked && samples != 1 && samples != 3)
        return Fail(s, kSrcErrTiffSamples, "%u samples per pixel, where 1 or 3 are read", samples);
    if (TIFFGetField(s->tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
        return Fail(s, kSrcErrTiffPhotometric, "The page states no photometric interpretation");
    if (width == 0 || height == 0)
        return Fail(s, kSrcErrTiffBits, "The page has no pixels (%u x %u)", width, height);
    if (uint64_t{width} * height > kRasterMaxPixels)
        return Fail(s, kSrcErrTiffBits, kTooManyPixels, width, height);
    s->width = width;
    s->height = height;
    s->samples = samples;
    s->bits = bits;
    int rc = TiffColour(s, photometric, compression);
    if (rc != 0) return rc;
    TiffResolution(s);
    uint32_t icc_length = 0;
    void *icc = nullptr;
    if (TIFFGetField(s->tiff, TIFFTAG_ICCPROFILE, &icc_length, &icc) == 1 && icc_length != 0 &&
        icc != nullptr) {
        s->icc_profile = static_cast<const uint8_t *>(icc);
        s->icc_length = icc_length;
        s->color_flags |= kColorIccBit;
    }
    // libtiff writes a whole scanline into the row buffer before it is expanded.
    const uint64_t stored = static_cast<uint64_t>(TIFFScanlineSize64(s->tiff));
    const uint64_t delivered = uint64_t{(s->bits + 7) / 8} * s->samples * s->width;
    if (stored == 0 || stored > delivered)
        return Fail(s, kSrcErrTiffBits, "A row holds %llu bytes where the page takes %llu",
                    static_cast<unsigned long long>(stored),
                    static_cast<unsigned long long>(delivered));
    return 0;
}

// A directory that holds a reduced copy of another (a thumbnail or preview) is not a page.
bool IsReducedCopy(TIFF *tiff) {
    uint32_t subfile = 0;
    return TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &subfile) == 1 &&
           (subfile & FILETYPE_REDUCEDIMAGE) != 0;
}

// Makes directory d current. Forward it reads on from the current directory, one directory a step;
// anywhere else TIFFSetDirectory walks the chain from the first directory. A directory read with
// a value lost to damage fails as one that cannot be read; so does directory d with a tag dropped
// where it is read as a page (as_page). A tag dropped costs nothing in a directory passed on the
// way, nor where d is read only to tell a page from a reduced copy.
bool MoveToDirectory(ImageSource *s, uint32_t d, bool as_page) {
    const int32_t target_limit = as_page ? kTiffTagDropped : kTiffDamage;
    if (s->tiff_directory != kNoDirectory && d > s->tiff_directory) {
        for (; s->tiff_directory < d; ++s->tiff_directory) {
            ClearTiffComplaint(s);
            const int32_t limit = s->tiff_directory + 1 == d ? target_limit : kTiffDamage;
            if (!TIFFReadDirectory(s->tiff) || s->tiff_complaint >= limit) {
                s->tiff_directory = kNoDirectory;
                return false;
            }
        }
        return true;
    }
    ClearTiffComplaint(s);
    const bool read = TIFFSetDirectory(s->tiff, d) && s->tiff_complaint < target_limit;
    s->tiff_directory = read ? d : kNoDirectory;
    return read;
}

int DirectoryFailure(ImageSource *s, uint32_t d) {
    return Fail(s, kSrcErrTiffOpen, "TIFF directory %u cannot be read: %s", d + 1, TiffMessage(s));
}

// Records why the pages from index page_count on are not listed; the pages before stay.
void LosePages(ImageSource *s, int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

void LosePages(ImageSource *s, int code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s->pages_lost_cause, sizeof(s->pages_lost_cause), format, args);
    va_end(args);
    s->pages_lost_code = code;
}

// Whether the current directory, with its link to the next one, lies wholly inside the file.
// libtiff reads a link that the end of the file cuts off as 0, the end of the chain, so a file
// cut just after a page's directory entries would seem to end there. Read through libtiff's own
// file procedures, which it seeks with before every read of its own.
bool DirectoryLinkInFile(TIFF *tiff) {
    const bool big = TIFFIsBigTIFF(tiff) != 0;
    const tmsize_t count_size = big ? 8 : 2;
    const uint64_t entry_size = big ? 20 : 12, link_size = big ? 8 : 4;
    const uint64_t at = TIFFCurrentDirOffset(tiff);
    const thandle_t file = TIFFClientdata(tiff);
    const uint64_t file_size = TIFFGetSizeProc(tiff)(file);
    uint8_t field[8];
    if (TIFFGetSeekProc(tiff)(file, at, SEEK_SET) != at ||
        TIFFGetReadProc(tiff)(file, field, count_size) != count_size)
        return false;
    uint64_t entries = 0;
    for (tmsize_t i = 0; i < count_size; ++i) {
        const tmsize_t k = TIFFIsBigEndian(tiff) ? i : count_size - 1 - i;
        entries = entries << 8 | field[k];
    }
    if (entries > file_size) return false;
    return at + static_cast<uint64_t>(count_size) + entries * entry_size + link_size <= file_size;
}

// Walks the directory chain from the first directory, counting directories and the pages among
// them. The chain ends at the directory libtiff calls the last, or where the next one loops back
// to one already read (libtiff warns and reads no further: no page is lost). A next directory
// that cannot be read, or read whole (a value lost, or a tag a page is converted with dropped as
// ill-formed), or a link cut off (a file cut short: libtiff writes each directory after its
// page's data), or a page past kMaxSourcePages, ends the walk early with the loss recorded.
void CountTiffPages(ImageSource *s, uint32_t *directories, uint32_t *pages) {
    *directories = *pages = 0;
    for (;;) {
        if (!IsReducedCopy(s->tiff)) {
            if (*pages == kMaxSourcePages) {
                LosePages(s, kSrcErrRefused,
                          "The file has more than %u pages, the most that are read: page %u and "
                          "any after it are not read",
                          kMaxSourcePages, kMaxSourcePages + 1);
                return;
            }
            ++*pages;
        }
        ++*directories;
        // A first directory that is a reduced copy counts as the page (see ListTiffPages).
        const uint32_t listed = std::max(*pages, 1u);
        if (TIFFLastDirectory(s->tiff)) {
            if (!DirectoryLinkInFile(s->tiff))
                LosePages(s, kSrcErrTiffOpen,
                          "The file ends inside a TIFF directory, before its link to the next: "
                          "any page after page %u is lost",
                          listed);
            return;
        }
        ClearTiffComplaint(s);
        if (TIFFReadDirectory(s->tiff)) {
            if (s->tiff_complaint < kTiffTagDropped) continue;
            // A value of this directory could not be read, as where a copy broke off in the
            // values libtiff writes after a page's directory, or libtiff dropped a tag a page is
            // converted with. No page is read from a reduced copy: a tag dropped there costs
            // nothing, and a reduced copy that ends the chain costs no page.
            if (IsReducedCopy(s->tiff)) {
                if (s->tiff_complaint == kTiffTagDropped) continue;
                if (TIFFLastDirectory(s->tiff)) return;
            }
            LosePages(s, kSrcErrTiffOpen,
                      "The TIFF directory after page %u cannot be read whole, so page %u and any "
                      "after it are lost: %s",
                      listed, listed + 1, TiffMessage(s));
            return;
        }
        if (s->tiff_complaint >= kTiffError)
            LosePages(s, kSrcErrTiffOpen,
                      "The TIFF directory after page %u cannot be read, so page %u and any after "
                      "it are lost: %s",
                      listed, listed + 1, TiffMessage(s));
        return;
    }
}

// Lists the directories that are pages; when every one is a reduced copy the first is the page.
// One walk counts the directories; where some are reduced copies, a second one lists the pages.
int ListTiffPages(ImageSource *s) {
    uint32_t pages = 0, directories = 0;
    CountTiffPages(s, &directories, &pages);
    s->tiff_directory = kNoDirectory;
    ClearTiffComplaint(s);
    const uint32_t slots = pages == 0 ? 1 : pages;
    s->tiff_directories = static_cast<uint32_t *>(Allocate(s, uint64_t{slots} * 4));
    if (s->tiff_directories == nullptr)
        return Fail(s, kSrcErrNoMemory, "There is no memory for a list of %u pages", slots);
    s->tiff_directories[0] = 0;
    uint32_t n = 0;
    if (pages == directories)
        for (; n < pages; ++n) s->tiff_directories[n] = n;
    for (uint32_t d = 0; d < directories && n < pages; ++d) {
        if (!MoveToDirectory(s, d, false)) return DirectoryFailure(s, d);
        if (!IsReducedCopy(s->tiff)) s->tiff_directories[n++] = d;
    }
    s->page_count = slots;
    return 0;
}

TIFF *OpenTiffHandle(ImageSource *s, const char *name) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffError, s);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, s);
#ifdef _WIN32
    const std::wstring wide = WidePath(name);
    TIFF *tiff =
        wide.empty() ? TIFFOpenExt(name, "rm", options) : TIFFOpenWExt(wide.c_str(), "rm", options);
#else
    TIFF *tiff = TIFFOpenExt(name, "rm", options);
#endif
    TIFFOpenOptionsFree(options);
    return tiff;
}

int OpenTiff(ImageSource *s, const char *name) {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    // libtiff's account of a file it cannot open names the file twice; this one is plain.
    FILE *probe = OpenPath(name, "rb");
    if (probe == nullptr) return Fail(s, kSrcErrTiffOpen, kCannotOpen, std::strerror(errno));
    std::fclose(probe);
    ClearTiffComplaint(s);
    s->tiff = OpenTiffHandle(s, name);
    if (s->tiff == nullptr)
        return Fail(s, kSrcErrTiffOpen, "The TIFF file cannot be read: %s", TiffMessage(s));
    // libtiff reads the first directory as it opens the file; one that is a reduced copy is
    // read as a page only where no other page follows (see ListTiffPages).
    if (s->tiff_complaint == kTiffDamage ||
        (s->tiff_complaint == kTiffTagDropped && !IsReducedCopy(s->tiff)))
        return Fail(s, kSrcErrTiffOpen, "The first TIFF directory cannot be read whole: %s",
                    TiffMessage(s));
    int rc = ListTiffPages(s);
    if (rc != 0) return rc;
    if (!MoveToDirectory(s, s->tiff_directories[0], true))
        return DirectoryFailure(s, s->tiff_directories[0]);
    s->current_page = 0;
    rc = TiffPageProperties(s, false);
    // A first page that is refused says more than the pages lost after it.
    if (rc == 0 && s->pages_lost_code != 0 && !s->keep_pages_read)
        rc = Fail(s, s->pages_lost_code, "%s", s->pages_lost_cause);
    return rc;
}

// Palette indices (8 or 16 bits) expanded in place from the last pixel backwards.
void ExpandPalette(ImageSource *s) {
    const uint16_t *const *map = s->color_map;
    constexpr uint32_t kByteToWord = 0x101;  // 0xFF becomes 0xFFFF
    if (s->bits == 16) {
        const uint32_t scale = s->palette_8bit ? kByteToWord : 1;
        uint16_t *row = reinterpret_cast<uint16_t *>(s->row_buffer);
        for (uint32_t x = s->width; x-- > 0;) {
            const uint16_t i = row[x];
            for (int c = 2; c >= 0; --c)
                row[3 * uint64_t{x} + static_cast<uint64_t>(c)] =
                    static_cast<uint16_t>(map[c][i] * scale);
        }
        return;
    }
    const int shift = s->palette_8bit ? 0 : 8;
    uint8_t *row = s->row_buffer;
    for (uint32_t x = s->width; x-- > 0;) {
        const uint8_t i = row[x];
        for (int c = 2; c >= 0; --c)
            row[3 * uint64_t{x} + static_cast<uint64_t>(c)] =
                static_cast<uint8_t>(map[c][i] >> shift);
    }
}

// A row that libtiff cannot read, or reads only with a complaint about its data, fails.
int ReadTiffRow(ImageSource *s, uint32_t y) {
    ClearTiffComplaint(s);
    s->tiff_reading_rows = 1;
    const int read = TIFFReadScanline(s->tiff, s->row_buffer, y, 0);
    s->tiff_reading_rows = 0;
    s->tiff_bad_fax_rows = s->tiff_complaint == kTiffBadFaxLine ? s->tiff_bad_fax_rows + 1 : 0;
    if (read == -1 || s->tiff_complaint == kTiffDamage)
        return Fail(s, kSrcErrRead, "Row %u of page %u cannot be read: %s", y + 1,
                    s->current_page + 1, TiffMessage(s));
    if (s->tiff_bad_fax_rows >= kMaxBadFaxRows)
        return Fail(s, kSrcErrRead, "Row %u of page %u ends %u rows of the wrong length: %s", y + 1,
                    s->current_page + 1, s->tiff_bad_fax_rows, TiffMessage(s));
    if ((s->color_flags & kColorKindMask) == kColorBitonal) {
        ExpandBitRow(s->row_buffer, s->width, s->invert);
    } else if (s->color_flags & kColorPaletteBit) {
        ExpandPalette(s);
    } else if (s->invert) {
        if (s->bits == 16) {
            uint16_t *row = reinterpret_cast<uint16_t *>(s->row_buffer);
            for (uint32_t i = 0; i < s->row_length / 2; ++i)
                row[i] = static_cast<uint16_t>(65535 - row[i]);
        } else {
            for (uint32_t i = 0; i < s->row_length; ++i)
                s->row_buffer[i] = static_cast<uint8_t>(255 - s->row_buffer[i]);
        }
    }
    return 0;
}

// ---- JPEG and BMP ----

// "JPEG" or "BMP", for the accounts of failures; the raster file takes its kind from the name.
const char *RasterKind(const char *name) {
    const char *ext = GetFileExtension(name);
    return ext != nullptr && strcasecmp(ext, "jpg") == 0 ? "JPEG" : "BMP";
}

// Every failure but memory gives kSrcErrUnknownType; the account keeps the raster file's own
// code and reason.
int OpenRaster(ImageSource *s, const char *name) {
    char reason[kRasterTextSize];
    const int rc = OpenRasterFile(name, "", &s->raster, reason, s->abort_callback);
    if (rc == kSrcErrMode) return Fail(s, kSrcErrNoMemory, "There is no memory for the file");
    if (rc == kSrcErrStopped) s->stopped = 1;
    if (rc != 0) {
        if (rc == kSrcErrNoSource)
            Fail(s, rc, kCannotOpen, reason);
        else
            Fail(s, rc, "The %s file is refused: %s", RasterKind(name), reason);
        return kSrcErrUnknownType;
    }
    RasterFile *r = s->raster;
    s->width = RasterGetWidth(r);
    s->height = RasterGetHeight(r);
    s->samples = RasterGetColorType(r);
    s->bits = RasterGetSampleBytes(r) * 8;
    const int32_t unit = r->kind == kRasterBmp ? kUnitMetre : kUnitInch;
    if (r->x_resolution_set) {
        s->x_resolution = RasterGetXResolution(r);
        s->unit = unit;
    }
    if (r->y_resolution_set) {
        s->y_resolution = RasterGetYResolution(r);
        s->unit = unit;
    }
    if (r->kind == kRasterBmp && r->bit_count == 1 && r->grey_palette) s->bits = 1;
    s->color_flags = s->bits == 1 ? kColorBitonal : s->samples == 1 ? kColorGrey : kColorRgb;
    s->page_count = 1;
    return 0;
}

int ReadRasterRow(ImageSource *s, uint32_t y) {
    const int rc = ReadRasterRows(s->raster, s->row_buffer, y, 1);
    if (rc != 0) {
        if (s->raster->stopped) s->stopped = 1;
        Fail(s, rc, "Row %u of the %s data cannot be read: %s", y + 1,
             s->raster->kind == kRasterJpeg ? "JPEG" : "BMP", s->raster->error_text);
        return kSrcErrRead;
    }
    if (s->color_flags == kColorBitonal) {
        for (uint32_t i = 0; i < s->row_length; ++i)
            s->row_buffer[i] = s->row_buffer[i] == 0 ? 0xFF : 0x00;
    }
    return 0;
}

// Closes whatever input is open; the record stays.
int CloseInputs(ImageSource *s) {
    if (s->raster != nullptr) CloseRasterFile(s->raster);
    s->raster = nullptr;
    if (s->tiff != nullptr) TIFFClose(s->tiff);
    s->tiff = nullptr;
    if (s->pnm != nullptr) std::fclose(s->pnm);
    s->pnm = nullptr;
    int rc = Release(s, s->row_buffer);
    s->row_buffer = nullptr;
    if (Release(s, s->pnm_scale) != 0) rc = kSrcErrFree;
    s->pnm_scale = nullptr;
    if (Release(s, s->tiff_directories) != 0) rc = kSrcErrFree;
    s->tiff_directories = nullptr;
    return rc;
}

void ResetPageFields(ImageSource *s) {
    s->width = s->height = s->samples = s->bits = 0;
    s->x_resolution = s->y_resolution = 0;
    s->x_resolution_read = s->y_resolution_read = 0;
    s->unit = kUnitNone;
    s->color_flags = 0;
    s->icc_profile = nullptr;
    s->icc_length = 0;
    s->invert = 0;
    s->color_map[0] = s->color_map[1] = s->color_map[2] = nullptr;
    s->palette_8bit = 0;
    s->tiff_bad_fax_rows = 0;
    s->pnm_max_value = 0;
}

}  // namespace

int32_t GetImageType(const char *name) {
    if (name == nullptr) return kImageUnknown;
    const size_t length = std::strlen(name);
    if (length <= 3) return kImageUnknown;
    const char *ext = name + length - 3;
    if (strcasecmp(ext, "tif") == 0) return kImageTiff;
    if (strcasecmp(ext, "pgm") == 0) return kImagePgm;
    if (strcasecmp(ext, "ppm") == 0) return kImagePpm;
    if (strcasecmp(ext, "jpg") == 0 || strcasecmp(ext, "bmp") == 0) return kImageRaster;
    return kImageUnknown;
}

void ExpandBitRow(uint8_t *buffer, uint32_t width, int invert) {
    const uint8_t set = invert ? 0x00 : 0xFF, clear = invert ? 0xFF : 0x00;
    for (uint32_t x = width; x-- > 0;) {
        const bool bit = (buffer[x >> 3] >> (7 - (x & 7))) & 1;
        buffer[x] = bit ? set : clear;
    }
}

int CreateImageSource(ImageSource **out, JPM_Alloc_Callback alloc, JPM_Free_Callback free,
                      int32_t mode) {
    *out = nullptr;
    if (alloc == nullptr || free == nullptr) return kSrcErrNoMemory;
    void *block = alloc(static_cast<int>(sizeof(ImageSource)), nullptr);
    if (block == nullptr) return kSrcErrNoMemory;
    ImageSource *s = static_cast<ImageSource *>(block);
    std::memset(s, 0, sizeof(*s));
    s->alloc = alloc;
    s->free = free;
    s->mode = mode;
    *out = s;
    return 0;
}

int OpenImageSource(ImageSource *s, const char *name) {
    if (s == nullptr) return kSrcErrNoSource;
    if (s->mode != 0) return kSrcErrMode;
    if (name == nullptr) return kSrcErrNoSource;
    ClearCause(s);
    ClearLostPages(s);
    s->stopped = 0;
    s->type = GetImageType(name);
    int rc = kSrcErrUnknownType;
    switch (s->type) {
        case kImagePgm:
        case kImagePpm:
            rc = OpenPnm(s, name);
            break;
        case kImageTiff:
            rc = OpenTiff(s, name);
            break;
        case kImageRaster:
            rc = OpenRaster(s, name);
            break;
        default:
            break;
    }
    if (rc == 0) rc = AllocateRowBuffer(s);
    s->last_row = 0;
    if (rc != 0) {
        CloseInputs(s);
        ResetPageFields(s);
        ClearLostPages(s);
        s->page_count = 0;
    }
    return rc;
}

int SelectTiffPage(ImageSource *s, uint32_t page) {
    if (s == nullptr) return kSrcErrNoSource;
    if (s->mode != 0) return kSrcErrMode;
    ClearCause(s);
    if (page == s->current_page && s->row_buffer != nullptr) return 0;
    if (page >= s->page_count || s->type != kImageTiff || page >= kMaxSourcePages)
        return Fail(s, kSrcErrRefused, "Page %u is not in the file, which has %u", page + 1,
                    s->page_count);
    if (s->tiff == nullptr) return kSrcErrNoSource;
    ClearTiffComplaint(s);
    if (!MoveToDirectory(s, s->tiff_directories[page], true))
        return DirectoryFailure(s, s->tiff_directories[page]);
    s->current_page = page;
    ResetPageFields(s);
    int rc = TiffPageProperties(s, true);
    if (rc == 0) rc = AllocateRowBuffer(s);
    s->last_row = 0;
    if (rc != 0) {
        // The page stays unusable: no row is read from it.
        Release(s, s->row_buffer);
        s->row_buffer = nullptr;
        s->row_length = 0;
    }
    return rc;
}

int ReadImageRow(ImageSource *s, uint32_t y) {
    if (s == nullptr) return kSrcErrNoSource;
    if (s->mode != 0) return kSrcErrMode;
    ClearCause(s);
    if (y != 0 && y == s->last_row) return 0;
    if (s->row_buffer == nullptr || y >= s->height)
        return Fail(s, kSrcErrRead, "Row %u is not on the page", y + 1);
    int rc = kSrcErrUnknownType;
    switch (s->type) {
        case kImagePgm:
        case kImagePpm:
            rc = ReadPnmRow(s, y);
            break;
        case kImageTiff:
            rc = ReadTiffRow(s, y);
            break;
        case kImageRaster:
            rc = ReadRasterRow(s, y);
            break;
        default:
            break;
    }
    if (rc == 0) s->last_row = y;
    return rc;
}

int CloseImageSource(ImageSource **source) {
    if (source == nullptr || *source == nullptr) return 0;
    ImageSource *s = *source;
    int rc = CloseInputs(s);
    if (s->free(s, nullptr) != 0) rc = kSrcErrFree;
    *source = nullptr;
    return rc;
}
