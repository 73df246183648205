#include "engine/compress_main.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "engine/document_files.h"
#include "engine/file_paths.h"
#include "engine/korvane_cli.h"
#include "engine/output_file.h"
#include "engine/page_info.h"
#include "engine/row_supply.h"
#include "jp2_icc.h"
#include "jpm_compress.h"

namespace {

constexpr int kQualitySteps = 10;
// JPEG qualities by quality step: the PDF 1.4 background, the preview and the thumbnail.
constexpr uint32_t kBackgroundJpegQuality[kQualitySteps] = {14, 17, 20, 25, 35, 48, 66, 85, 90, 93};
// JPEG qualities of the PDF 1.4 foreground.
constexpr uint32_t kForegroundJpegQuality[kQualitySteps] = {6, 7, 9, 12, 15, 20, 29, 40, 50, 53};
// Target sizes in bytes per pixel of the preview's and the thumbnail's size.
constexpr uint32_t kPreviewBytesPerPixel = 50;
constexpr uint32_t kThumbnailBytesPerPixel = 20;

constexpr const char *kMsgInternal = "\tInternal JPM compression error: %d.\n";
constexpr const char *kMsgFatal = "Fatal error during compression (%d).\n";
constexpr const char *kMsgOpenOutput = "\tFailure opening output file %s\n";
constexpr const char *kMsgWriteOutput = "\tCan not write output file %s.\n";
constexpr const char *kMsgSameFile = "\tThe output file %s is the input file.\n";
constexpr const char *kMsgNotJpm = "\tThe output file %s cannot be read as a JPM file (%d).\n";
constexpr const char *kMsgInterrupted = "\tThe run was interrupted.\n";
constexpr const char *kMsgNoPageRead = "No page of the input could be read.";
constexpr const char *kMsgJpmNamedPdf =
    "\tThe output file %s is written as JPM, not PDF; -pdf5 or -pdf6 make PDF.\n";
constexpr const char *kMsgLab = "\tInput image contains unsupported Lab colorspace.\n";
constexpr const char *kMsgUnknownColour = "\tInput image contains unknown colorspace.\n";

// Formats the run's message; a message naming a very long path is cut at the buffer's end.
void Format(char *message, const char *format, ...) __attribute__((format(printf, 2, 3)));

void Format(char *message, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, kMessageSize, format, args);
    va_end(args);
}

int QualityIndex(const EngineOptions *o) {
    const int q = o->quality - 1;
    return q < 0 ? 0 : q >= kQualitySteps ? kQualitySteps - 1 : q;
}

// The layer settings of one page: the option record stays as parsed, so a bitonal page does not
// change how the next page of the file is compressed.
struct PageLayers {
    uint32_t mask_coder;
    uint32_t background_coder;
    uint32_t foreground_coder;
    int32_t segmentation_mode;
};

// Sets one property; a refusal formats the internal-error message.
int SetProperty(JPM_Compressor *c, int32_t id, uint32_t value, char *message) {
    const int rc = JPM_Compress_Set_Property(c, id, value);
    if (rc != 0) Format(message, kMsgInternal, rc);
    return rc;
}

// The profile is taken only when its channel count matches the page's samples; a profile the
// compressor refuses (or one that does not match) is dropped and the page keeps the colour its
// samples state, since a broken tag should not cost the page.
int SetProfile(JPM_Compressor *c, const ImageSource *src, char *message) {
    int32_t usable = 0, restricted = 0, channels = 0;
    if (src->icc_profile == nullptr || src->icc_length == 0) return 0;
    if (JP2_General_CheckICC(src->icc_profile, src->icc_length, &usable, &restricted, &channels) !=
            0 ||
        static_cast<uint32_t>(channels) != src->samples)
        return 0;
    const int rc = JPM_Compress_Set_ICC(c, src->icc_profile, src->icc_length);
    if (rc == JPM_ERR_BAD_ICC_PROFILE) return 0;
    if (rc != 0) Format(message, kMsgInternal, rc);
    return rc;
}

// Sets the page colour from the source's colour flags; the palette and ICC bits are masked
// off before the kind is read.
int SetColour(JPM_Compressor *c, const ImageSource *src, PageLayers *layers, char *message) {
    const uint32_t kind = src->color_flags & kColorKindMask;
    uint32_t colour = 0;
    if (kind == kColorBitonal) {
        colour = JPM_COLOR_BITONAL;
        if (layers->mask_coder == kCoderOff) layers->mask_coder = kCoderT6;
        layers->segmentation_mode = kSegText;
        layers->background_coder = kCoderOff;
        layers->foreground_coder = kCoderOff;
    } else if (kind == kColorGrey) {
        colour = JPM_COLOR_GREY;
    } else if (kind == kColorRgb) {
        colour = JPM_COLOR_SRGB;
    } else {
        Format(message, "%s", kind == kColorLab ? kMsgLab : kMsgUnknownColour);
        return kEngineErrColour;
    }
    int rc = SetProperty(c, JPM_COMPRESS_PROP_COLOR, colour, message);
    if (rc == 0 && kind != kColorBitonal && (src->color_flags & kColorIccBit) != 0)
        rc = SetProfile(c, src, message);
    return rc;
}

// Size, sample layout and byte order of the page's samples. PNM files store samples above 8
// bits most significant byte first; libtiff hands them out in the host's order.
int SetPageLayout(JPM_Compressor *c, const ImageSource *src, char *message) {
    const bool pnm = src->type == kImagePgm || src->type == kImagePpm;
    const uint32_t big_endian = pnm || std::endian::native == std::endian::big ? 1 : 0;
    int rc = SetProperty(c, JPM_COMPRESS_PROP_WIDTH, src->width, message);
    if (rc == 0) rc = SetProperty(c, JPM_COMPRESS_PROP_HEIGHT, src->height, message);
    if (rc == 0) rc = SetProperty(c, JPM_COMPRESS_PROP_BITS, src->bits, message);
    if (rc == 0) rc = SetProperty(c, JPM_COMPRESS_PROP_SIGNED, 0, message);
    if (rc == 0) rc = SetProperty(c, JPM_COMPRESS_PROP_BIG_ENDIAN, big_endian, message);
    return rc;
}

int SetLayers(JPM_Compressor *c, const EngineOptions *o, const PageLayers &l, char *message) {
    const struct {
        int32_t id;
        uint32_t value;
    } properties[] = {
        {JPM_COMPRESS_PROP_MASK_COMPRESSION, l.mask_coder},
        {JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, l.background_coder},
        {JPM_COMPRESS_PROP_BACKGROUND_FACTOR, static_cast<uint32_t>(o->background_factor)},
        {JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION, l.foreground_coder},
        {JPM_COMPRESS_PROP_FOREGROUND_FACTOR, static_cast<uint32_t>(o->foreground_factor)},
        {JPM_COMPRESS_PROP_THRESHOLD, o->threshold},
        {JPM_COMPRESS_PROP_SEG_MODE, static_cast<uint32_t>(l.segmentation_mode)},
        {JPM_COMPRESS_PROP_SENSITIVITY, o->sensitivity},
    };
    for (const auto &p : properties) {
        const int rc = SetProperty(c, p.id, p.value, message);
        if (rc != 0) return rc;
    }
    return 0;
}

// Layer qualities (PDF 1.4) or JPEG 2000 budgets (PDF 1.5 and JPM).
int SetLayerTargets(JPM_Compressor *c, EngineOptions *o, char *message) {
    const int q = QualityIndex(o);
    if (o->pdf_version == kOutputPdf14) {
        int rc = SetProperty(c, JPM_COMPRESS_PROP_FOREGROUND_QUALITY, kForegroundJpegQuality[q],
                             message);
        if (rc == 0)
            rc = SetProperty(c, JPM_COMPRESS_PROP_BACKGROUND_QUALITY, kBackgroundJpegQuality[q],
                             message);
        o->preview_coder = kCoderJpeg;
        o->thumbnail_coder = kCoderJpeg;
        return rc;
    }
    int rc = SetProperty(c, JPM_COMPRESS_PROP_FOREGROUND_TARGET, o->foreground_budget, message);
    if (rc == 0)
        rc = SetProperty(c, JPM_COMPRESS_PROP_BACKGROUND_TARGET, o->background_budget, message);
    return rc;
}

// A reduced layer (preview or thumbnail) of about size pixels on the page's longer side; size 0
// switches it off.
struct ReducedLayer {
    uint32_t size;
    uint32_t coder;
    uint32_t bytes_per_pixel;
    int32_t factor_id, coder_id, target_id, quality_id;
};

int SetReducedLayer(JPM_Compressor *c, const ReducedLayer &r, const ImageSource *src, int q,
                    char *message) {
    if (r.size == 0) return SetProperty(c, r.coder_id, kCoderOff, message);
    const uint32_t longer = src->width > src->height ? src->width : src->height;
    const uint32_t factor = longer / r.size < 1 ? 1 : longer / r.size;
    const uint64_t target = uint64_t{r.size} * r.bytes_per_pixel;
    int rc = SetProperty(c, r.factor_id, factor, message);
    if (rc == 0) rc = SetProperty(c, r.coder_id, r.coder, message);
    if (rc == 0) rc = SetProperty(c, r.target_id, static_cast<uint32_t>(target), message);
    if (rc == 0) rc = SetProperty(c, r.quality_id, kBackgroundJpegQuality[q], message);
    return rc;
}

int SetReducedLayers(JPM_Compressor *c, const EngineOptions *o, char *message) {
    const int q = QualityIndex(o);
    const ReducedLayer preview = {o->preview_size,
                                  o->preview_coder,
                                  kPreviewBytesPerPixel,
                                  JPM_COMPRESS_PROP_PREVIEW_FACTOR,
                                  JPM_COMPRESS_PROP_PREVIEW_COMPRESSION,
                                  JPM_COMPRESS_PROP_PREVIEW_TARGET,
                                  JPM_COMPRESS_PROP_PREVIEW_QUALITY};
    const ReducedLayer thumbnail = {o->thumbnail_size,
                                    o->thumbnail_coder,
                                    kThumbnailBytesPerPixel,
                                    JPM_COMPRESS_PROP_THUMBNAIL_FACTOR,
                                    JPM_COMPRESS_PROP_THUMBNAIL_COMPRESSION,
                                    JPM_COMPRESS_PROP_THUMBNAIL_TARGET,
                                    JPM_COMPRESS_PROP_THUMBNAIL_QUALITY};
    const int rc = SetReducedLayer(c, preview, o->image_source, q, message);
    return rc != 0 ? rc : SetReducedLayer(c, thumbnail, o->image_source, q, message);
}

int SetResolution(JPM_Compressor *c, const JPM_Resolution &r, char *message) {
    if (r.VR_N == 0 || r.VR_D == 0 || r.HR_N == 0 || r.HR_D == 0) return 0;
    const int rc = JPM_Compress_Set_Resolution(c, &r, JPM_COMPRESS_RESOLUTION_CAPTURE);
    if (rc != 0) Format(message, kMsgInternal, rc);
    return rc;
}

// Every setting of one page on a fresh compressor.
int ConfigurePage(JPM_Compressor *c, EngineOptions *o, char *message) {
    const ImageSource *src = o->image_source;
    PageLayers layers = {o->mask_coder, o->background_coder, o->foreground_coder,
                         o->segmentation_mode};
    int rc = SetPageLayout(c, src, message);
    if (rc == 0) rc = SetColour(c, src, &layers, message);
    if (rc != 0) return rc;
    DeriveLayerBudgets(o);
    rc = SetLayers(c, o, layers, message);
    if (rc == 0) rc = SetLayerTargets(c, o, message);
    if (rc == 0) rc = SetReducedLayers(c, o, message);
    if (rc == 0) rc = SetResolution(c, o->resolution, message);
    return rc;
}

// ---- the output file ----

#ifdef _WIN32
// The volume and file index of an existing file (Windows' stat leaves the inode 0).
bool FileIdentity(const char *path, BY_HANDLE_FILE_INFORMATION *info) {
    const std::wstring wide = WidePath(path);
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = wide.empty() ? CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                               : CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(file, info) != FALSE;
    CloseHandle(file);
    return ok;
}

bool SameFile(const char *a, const char *b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return FileIdentity(a, &x) && FileIdentity(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}
#else
bool SameFile(const char *a, const char *b) {
    struct stat x {
    }, y{};
    return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}
#endif

// The message for a failure that left the buffer empty; %s is the input path. The class's text
// comes first, as scripts read it; where it does not name the cause (a page too large is no
// colour space, a missing JPEG no file type), the image source's account follows on a line of
// its own.
void FormatFallbackMessage(int code, const char *input, const ImageSource *source, char *message) {
    const int unsupported_colour[] = {kSrcErrTiffPhotometric - kEngineSourceOffset,
                                      kSrcErrTiffSamples - kEngineSourceOffset,
                                      kSrcErrTiffBits - kEngineSourceOffset};
    bool said = false;
    if (std::find(std::begin(unsupported_colour), std::end(unsupported_colour), code) !=
        std::end(unsupported_colour)) {
        Format(message, "\tFile %s contains unsupported colorspace.\n", input);
        said = code == kSrcErrTiffPhotometric - kEngineSourceOffset;
    } else if (code == kSrcErrTiffCompression - kEngineSourceOffset) {
        Format(message, "\tFile %s contains unsupported compression type.\n", input);
        said = true;
    } else if (code == kSrcErrUnknownType - kEngineSourceOffset) {
        Format(message,
               "\t\"%s\" is an unsupported filetype.\n\tOnly .tif, .bmp, .jpg, .ppm, .pgm "
               "files are supported.\n",
               input);
    } else {
        Format(message, "\tCan not open input file  %s.\n", input);
    }
    const bool from_source = code <= kEngineSourceHighest && code >= kEngineSourceLowest;
    if (from_source && !said) AppendSourceCause(source, message);
}

// Puts a reason on a tab-led line of its own after the message.
void AppendLine(char *message, const char *reason) {
    const size_t used = std::strlen(message);
    if (used < kMessageSize) std::snprintf(message + used, kMessageSize - used, "\t%s\n", reason);
}

// The reason for an output failure: the output's own words where it has them, else the system's.
void AppendReason(char *message, const OutputFile *out) {
    if (out->error != 0)
        AppendLine(message, out->reason != nullptr ? out->reason : std::strerror(out->error));
}

// With "-a", the existing output becomes the output document, read through a stream that
// stays open until the new file has replaced it. A file that does not exist yet is made.
int OpenAppendTarget(EngineOptions *o, const OutputFile *out, char *message) {
    if (!out->existed) {
        o->append = 0;
        return 0;
    }
    o->output_file = OpenPath(o->output_path, "rb");
    if (o->output_file == nullptr) {
        const int error = errno;
        Format(message, kMsgOpenOutput, o->output_path);
        AppendLine(message, std::strerror(error));
        return kEngineErrWrite;
    }
    const int rc = JPM_Document_Start(&o->jpm_document, EngineDefaultAlloc, nullptr,
                                      EngineDefaultFree, nullptr, FileReadCallback, o->output_file);
    if (rc == 0) return 0;
    Format(message, kMsgNotJpm, o->output_path, rc);
    return kEngineErrWrite;
}

// The output is checked and its temporary made before the input is opened, so that a run that
// cannot write fails at once; with "-a" the existing file is opened as a JPM document then too.
// An output that is the input itself is refused: the replacement would destroy it.
int PrepareOutput(EngineOptions *o, OutputFile *out, int (*abort_callback)(void), char *message) {
    if (SameFile(o->input_path, o->output_path)) {
        Format(message, kMsgSameFile, o->output_path);
        return kEngineErrWrite;
    }
    if (OpenOutputFile(out, o->output_path, o->append ? kOutputAppend : 0, abort_callback) != 0) {
        Format(message, kMsgOpenOutput, o->output_path);
        AppendReason(message, out);
        return kEngineErrWrite;
    }
    return o->append ? OpenAppendTarget(o, out, message) : 0;
}

bool EndsInPdf(const char *path) {
    constexpr size_t kExtension = 4;
    const size_t length = std::strlen(path);
    return length >= kExtension && strcasecmp(path + length - kExtension, ".pdf") == 0;
}

// Closes the existing output an appended document read from.
void CloseAppendSource(EngineOptions *o) {
    if (o->output_file != nullptr) {
        std::fclose(o->output_file);
        o->output_file = nullptr;
    }
}

// Releases what a run still holds after a failure.
void ReleaseRun(EngineOptions *o) {
    CloseImageSource(&o->image_source);
    if (o->jpm_document != nullptr) JPM_Document_End(&o->jpm_document);
    if (o->pdf_document != nullptr) JPM_PDF_Document_End(&o->pdf_document);
    CloseAppendSource(o);
}

bool StopAsked(int (*abort_callback)(void)) {
    return abort_callback != nullptr && abort_callback() != 0;
}

// A stop asked now, or one the input's reader already took (and a clearing poll forgot).
bool StopMet(const EngineOptions *o, int (*abort_callback)(void)) {
    return (o->image_source != nullptr && o->image_source->stopped != 0) ||
           StopAsked(abort_callback);
}

// Ends a progress line left open by a page that failed, so that the failure message on stderr
// starts a line of its own on a terminal.
void EndProgressLine(const EngineOptions *o) {
    if (o->quiet) return;
    std::printf("\n");
    std::fflush(stdout);
}

// Reads and compresses one page. A failure met once a stop was asked for (a read that the
// signal cut short among them) is the interruption.
int ConvertPage(EngineOptions *o, uint32_t page, int (*abort_callback)(void), bool *unreadable,
                char *message) {
    int rc = ReadPageInfo(o, page, message);
    *unreadable = rc != 0;
    if (rc == 0) {
        rc = CompressPage(o, message);
        // A row the input could not deliver: the source's account follows the compressor's
        // message, and the page counts as one that cannot be read.
        *unreadable = rc == kEngineErrInput && o->image_source->cause_code != 0;
        if (*unreadable) AppendSourceCause(o->image_source, message);
    }
    if (rc != 0 && rc != kEngineErrAborted && StopMet(o, abort_callback)) rc = kEngineErrAborted;
    return rc;
}

// Opens the input and compresses its pages; 0 or the first failure's code.
int RunPages(EngineOptions *o, int (*abort_callback)(void), EnginePageCounts *pages,
             char *message) {
    o->image_source->abort_callback = abort_callback;
    // A stop asked for before the input opens ends the run before a FIFO open can wait.
    if (StopAsked(abort_callback)) return kEngineErrAborted;
    // A TIFF whose list of pages breaks off fails before any page is read, unless "-skip" is
    // given: then the pages before the break are written and the loss is reported after them.
    o->image_source->keep_pages_read = 1;
    int rc = OpenImageSource(o->image_source, o->input_path);
    if (rc != 0) return rc - kEngineSourceOffset;
    if (!o->skip && (rc = FormatLostPages(o->image_source, message)) != 0) return rc;
    // Every check has passed: the run goes on.
    if (o->pdf_version == kOutputJpm && EndsInPdf(o->output_path)) {
        std::fprintf(stderr, kMsgJpmNamedPdf, o->output_path);
        std::fflush(stderr);
    }
    const uint32_t count = o->image_source->page_count;
    for (uint32_t page = 0; page < count; ++page) {
        if (!o->quiet) {
            std::printf("Processing page %u", page + 1);
            std::fflush(stdout);
        }
        bool unreadable = false;
        rc = ConvertPage(o, page, abort_callback, &unreadable, message);
        if (rc != 0 && rc != kEngineErrAborted && unreadable && o->skip) {
            if (!o->quiet) std::printf(" - %s\n", message);
            message[0] = '\0';
            ++pages->skipped;
            continue;
        }
        if (rc != 0) {
            EndProgressLine(o);
            return rc;
        }
        ++pages->compressed;
        if (!o->quiet) {
            std::printf(" - ready.\n");
            std::fflush(stdout);
        }
    }
    char lost[kMessageSize];
    if (FormatLostPages(o->image_source, lost) != 0) {
        pages->list_broken = true;
        std::fputs(lost, stderr);
        std::fflush(stderr);
    }
    return 0;
}

int AddPdfPage(EngineOptions *o, JPM_PDF_Document *page, char *message) {
    if (o->pdf_document == nullptr) {
        o->pdf_document = page;
        o->pdf_page_count = 1;
        return 0;
    }
    int rc = JPM_PDF_Document_Add_Page(o->pdf_document, page, 0,
                                       static_cast<int32_t>(o->pdf_page_count));
    const int end = JPM_PDF_Document_End(&page);
    if (rc == 0) rc = end;
    if (rc != 0) {
        Format(message, kMsgInternal, rc);
        return rc;
    }
    ++o->pdf_page_count;
    return 0;
}

// Adds a one-page JPM document, with the run's label, to the output document; the page
// document is taken over.
int AddJpmPage(EngineOptions *o, JPM_Document *page, char *message) {
    int rc = 0;
    if (o->label[0] != '\0')
        rc = JPM_Document_Meta_Data_Add_Label(page, JPM_META_PAGE, o->label,
                                              static_cast<uint32_t>(std::strlen(o->label)));
    if (rc == 0 && o->jpm_document == nullptr) {
        o->jpm_document = page;
        return 0;
    }
    uint64_t count = 0;
    if (rc == 0) rc = JPM_Document_Get_Property(o->jpm_document, JPM_PROP_PAGE_COUNT, &count);
    if (rc == 0)
        rc = JPM_Document_Add_External_Page_As_Copy(o->jpm_document, page, 0,
                                                    static_cast<uint32_t>(count));
    const int end = JPM_Document_End(&page);
    if (rc == 0) rc = end;
    if (rc != 0 && message[0] == '\0') Format(message, kMsgInternal, rc);
    return rc;
}

}  // namespace

int CompressPage(EngineOptions *o, char *message) {
    JPM_Compressor *compressor = nullptr;
    int rc = JPM_Compress_Start(&compressor, EngineDefaultAlloc, nullptr, EngineDefaultFree,
                                nullptr, FileReadCallback, nullptr);
    if (rc != 0) {
        Format(message, kMsgInternal, rc);
        return rc;
    }
    rc = ConfigurePage(compressor, o, message);
    if (rc == 0 && o->pdf_version == kOutputJpm) {
        JPM_Document *page = nullptr;
        rc = JPM_Compress_Page(compressor, SupplyRows, o->image_source, nullptr, nullptr, &page);
        if (rc != 0) Format(message, kMsgFatal, rc);
        if (rc == 0) rc = AddPageToDocument(o, page, nullptr, message);
    } else if (rc == 0) {
        JPM_PDF_Document *page = nullptr;
        rc =
            JPM_PDF_Compress_Page(compressor, SupplyRows, o->image_source, nullptr, nullptr, &page);
        if (rc != 0) Format(message, kMsgFatal, rc);
        if (rc == 0) rc = AddPageToDocument(o, nullptr, page, message);
    }
    const int end = JPM_Compress_End(&compressor);
    if (rc == 0 && end != 0) {
        Format(message, kMsgInternal, end);
        rc = end;
    }
    return rc;
}

int AddPageToDocument(EngineOptions *o, JPM_Document *jpm_page, JPM_PDF_Document *pdf_page,
                      char *message) {
    return jpm_page != nullptr ? AddJpmPage(o, jpm_page, message)
                               : AddPdfPage(o, pdf_page, message);
}

int WriteOutputDocument(EngineOptions *o, OutputFile *out, int (*abort_callback)(void),
                        char *message) {
    CloseImageSource(&o->image_source);
    int rc = o->pdf_version == kOutputJpm
                 ? JPM_Document_Export_Document(o->jpm_document, OutputWriteCallback, out)
                 : JPM_PDF_Document_Export_Document(o->pdf_document, OutputWriteCallback, out);
    if (rc != 0 && out->error != 0) rc = kEngineErrWrite;
    // A stop during the export (a write the signal cut short among them) is an interruption.
    if (abort_callback != nullptr && abort_callback() != 0) rc = kEngineErrAborted;
    // The documents end and an appended file closes before the replace: Windows cannot replace
    // a file that is still open.
    int end = 0;
    if (rc == 0) {
        if (o->jpm_document != nullptr) end = JPM_Document_End(&o->jpm_document);
        if (o->pdf_document != nullptr) {
            const int pdf_end = JPM_PDF_Document_End(&o->pdf_document);
            if (end == 0) end = pdf_end;
        }
        CloseAppendSource(o);
    }
    if (rc == 0 && CommitOutputFile(out) != 0) rc = kEngineErrWrite;
    if (rc != 0) {
        DiscardOutputFile(out);
        if (rc != kEngineErrAborted) {
            Format(message, kMsgWriteOutput, o->output_path);
            AppendReason(message, out);
        }
        return rc;
    }
    return end;
}

namespace {

int RunConversion(int argc, const char *const *argv, int (*abort_callback)(void),
                  EnginePageCounts *pages, char *message) {
    message[0] = '\0';
    *pages = EnginePageCounts();
    // The record holds two path fields of kPathSize: too large for a worker thread's stack.
    auto owned = std::make_unique<EngineOptions>();
    EngineOptions *o = owned.get();
    OutputFile out;
    int rc = ParseOptions(o, argc, argv, message);
    const bool parsed = rc == 0;
    if (rc == 0) rc = PrepareOutput(o, &out, abort_callback, message);
    if (rc == 0) rc = RunPages(o, abort_callback, pages, message);
    // Every page skipped: the document would be empty (or, with "-a", the old one unchanged).
    if (rc == 0 && pages->compressed == 0) {
        Format(message, kMsgWriteOutput, o->output_path);
        AppendLine(message, kMsgNoPageRead);
        rc = kEngineErrInput;
    }
    if (rc == 0) rc = WriteOutputDocument(o, &out, abort_callback, message);
    // A failure met once a stop was asked for (a FIFO open, read or write that the signal cut
    // short) is the interruption.
    if (parsed && rc != 0 && rc != kEngineErrAborted && (out.stopped || StopMet(o, abort_callback)))
        rc = kEngineErrAborted;
    if (rc == 0) {
        if (!o->quiet) std::printf("Compression successful!\n\n");
    } else if (rc == kEngineErrAborted) {
        Format(message, "%s", kMsgInterrupted);
    } else if (message[0] == '\0') {
        FormatFallbackMessage(rc, o->input_path, o->image_source, message);
    }
    if (!o->quiet) std::fflush(stdout);
    ReleaseRun(o);
    DiscardOutputFile(&out);
    errno = rc == kEngineErrWrite ? out.error : 0;
    return rc;
}

}  // namespace

int CompressMainWithMessage(int argc, const char *const *argv, int (*abort_callback)(void),
                            uint32_t *pages, char *message) {
    EnginePageCounts counts;
    const int rc = RunConversion(argc, argv, abort_callback, &counts, message);
    *pages = counts.compressed;
    return rc;
}

int CompressMain(int argc, const char *const *argv, int (*abort_callback)(void), uint32_t *pages) {
    char message[kMessageSize];
    return CompressMainWithMessage(argc, argv, abort_callback, pages, message);
}

int CompressMainCounted(int argc, const char *const *argv, int (*abort_callback)(void),
                        EnginePageCounts *pages) {
    char message[kMessageSize];
    return RunConversion(argc, argv, abort_callback, pages, message);
}
