#include "engine/raster_file.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jerror.h>

#include "engine/file_paths.h"

// ---- set-once values ----

namespace {

int SetOnce(uint32_t *field, bool *set, uint32_t v) {
    if (*set && *field != v) return kSrcErrValueSet;
    *field = v;
    *set = true;
    return 0;
}

}  // namespace

int RasterSetWidth(RasterFile *r, uint32_t v) {
    return SetOnce(&r->width, &r->width_set, v);
}
int RasterSetHeight(RasterFile *r, uint32_t v) {
    return SetOnce(&r->height, &r->height_set, v);
}
int RasterSetRowBytes(RasterFile *r, uint32_t v) {
    return SetOnce(&r->row_bytes, &r->row_bytes_set, v);
}
int RasterSetPixelBytes(RasterFile *r, uint32_t v) {
    if (v != 1 && v != 2 && v != 3 && v != 6) return kSrcErrRefused;
    return SetOnce(&r->pixel_bytes, &r->pixel_bytes_set, v);
}
int RasterSetColorType(RasterFile *r, uint32_t v) {
    if (v != 1 && v != 3) return kSrcErrRefused;
    return SetOnce(&r->color_type, &r->color_type_set, v);
}
int RasterSetXResolution(RasterFile *r, uint32_t v) {
    return v == 0 ? 0 : SetOnce(&r->x_resolution, &r->x_resolution_set, v);
}
int RasterSetYResolution(RasterFile *r, uint32_t v) {
    return v == 0 ? 0 : SetOnce(&r->y_resolution, &r->y_resolution_set, v);
}
uint32_t RasterGetWidth(const RasterFile *r) {
    return r ? r->width : 0;
}
uint32_t RasterGetHeight(const RasterFile *r) {
    return r ? r->height : 0;
}
uint32_t RasterGetPixelBytes(const RasterFile *r) {
    return r ? r->pixel_bytes : 0;
}
uint32_t RasterGetRowBytes(const RasterFile *r) {
    return r ? r->row_bytes : 0;
}
uint32_t RasterGetSampleBytes(const RasterFile *r) {
    return r ? r->sample_bytes : 0;
}
uint32_t RasterGetColorType(const RasterFile *r) {
    return r ? r->color_type : 0;
}
uint32_t RasterGetXResolution(const RasterFile *r) {
    return r && r->x_resolution_set ? r->x_resolution : 0;
}
uint32_t RasterGetYResolution(const RasterFile *r) {
    return r && r->y_resolution_set ? r->y_resolution : 0;
}

const char *GetFileExtension(const char *name) {
    if (name == nullptr) return nullptr;
    const char *slash = LastPathSeparator(name);
    const char *dot = std::strrchr(slash ? slash : name, '.');
    return dot ? dot + 1 : nullptr;
}

namespace {

void SetError(RasterFile *r, const char *format, ...) __attribute__((format(printf, 2, 3)));

void SetError(RasterFile *r, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(r->error_text, sizeof(r->error_text), format, args);
    va_end(args);
}

// Width, height, colour type and the pixel and row sizes, all through the set-once accessors.
int SetGeometry(RasterFile *r, uint32_t width, uint32_t height, uint32_t color_type) {
    int rc = RasterSetWidth(r, width);
    if (rc == 0) rc = RasterSetHeight(r, height);
    if (rc == 0) rc = RasterSetColorType(r, color_type);
    if (rc == 0) rc = RasterSetPixelBytes(r, color_type);
    if (rc == 0) rc = RasterSetRowBytes(r, color_type * width);
    return rc;
}

// ---- JPEG ----

// Every 8 x 8 block of every component costs a Huffman-coded file at least one bit, since its DC
// difference is coded in some scan; a header that declares more blocks than the file has bits
// has no data behind most of its image.
constexpr uint64_t kJpegBlocksPerByte = 8;
// libjpeg's own memory for one file: tables and row buffers, and for files of several scans the
// whole image's coefficients (two bytes a sample), which the block bound keeps within about a
// kilobyte per byte of file; arithmetic-coded files, which the bound does not cover, stop here.
constexpr uint64_t kJpegMemoryBase = uint64_t{64} << 20;
constexpr uint64_t kJpegMemoryPerByte = 2048;
// A regular file is handed to libjpeg in blocks of this size.
constexpr size_t kJpegReadBlock = 64 * 1024;
// What libjpeg gets once the input has ended: an end-of-image marker.
constexpr JOCTET kFakeEndOfImage[2] = {0xFF, JPEG_EOI};

// Warnings that mean image data were lost: the data end early, or an entropy-coded segment
// cannot be decoded. libjpeg would fill the rest of the image with one colour and go on; such a
// file is refused instead. Extraneous bytes before a marker lose nothing (files exist in the
// wild with padding there) and stay warnings, as do notes on unknown JFIF or Adobe versions.
bool IsDamageWarning(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
            return true;
        default:
            return false;
    }
}

// libjpeg's messages go into the record's text; nothing is printed.
void JpegOutputMessage(j_common_ptr cinfo) {
    RasterFile *r = static_cast<RasterFile *>(cinfo->client_data);
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) {
        SetError(r, "decoding it needs more memory than a file of its size may take");
        return;
    }
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    SetError(r, "%s", text);
}

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(static_cast<RasterFile *>(cinfo->client_data)->jump, 1);
}

// Trace messages and harmless warnings are dropped; a warning of lost data ends decoding as an
// error does. The end of the file alone is no loss in a Huffman-coded file, as files in the wild
// lack their end-of-image marker: libjpeg reads a few bytes ahead of the bits it needs, so it
// runs into the end with every pixel decoded, and where bits were still wanted it reports a hit
// marker. Whether a later scan is missing is checked once every scan has been read. The
// arithmetic decoder reads zeros past a marker without a word, so there the end always counts.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    RasterFile *r = static_cast<RasterFile *>(cinfo->client_data);
    if (code == JWRN_JPEG_EOF && !r->jpeg.arith_code) {
        r->jpeg_hit_end = true;
        JpegOutputMessage(cinfo);
        return;
    }
    if (IsDamageWarning(code)) JpegErrorExit(cinfo);
}

// Called while libjpeg takes in the scans of a file of several scans: notes the components of
// the scan at hand.
void JpegNoteScan(j_common_ptr cinfo) {
    const j_decompress_ptr j = reinterpret_cast<j_decompress_ptr>(cinfo);
    RasterFile *r = static_cast<RasterFile *>(cinfo->client_data);
    for (int i = 0; i < j->comps_in_scan; ++i)
        r->jpeg_scanned_components |= 1u << j->cur_comp_info[i]->component_index;
}

// Whether the scans read hold the whole image, for a Huffman-coded file that ran into its end: a
// single scan is read in the rows, where a cut is a hit marker; a progressive file must have
// every coefficient of every component refined to its last bit, a sequential one every
// component coded. Scans cut short were already refused as hit markers.
bool EveryScanRead(RasterFile *r) {
    jpeg_decompress_struct &j = r->jpeg;
    if (!jpeg_has_multiple_scans(&j)) return true;
    if (j.progressive_mode) {
        for (int c = 0; c < j.num_components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (j.coef_bits[c][k] != 0) return false;
        return true;
    }
    const uint32_t all = (1u << j.num_components) - 1;
    return (r->jpeg_scanned_components & all) == all;
}

// ---- JPEG input: a regular file in blocks, or a stream held in memory ----

RasterFile *RasterOf(j_decompress_ptr cinfo) {
    return static_cast<RasterFile *>(cinfo->client_data);
}

// The stop, once seen set, stays set for the rest of the file's reading.
bool StopSet(RasterFile *r) {
    if (!r->stopped && r->stop != nullptr && r->stop() != 0) r->stopped = true;
    return r->stopped;
}

// The reason a reading that a stop ended gives.
constexpr char kStoppedReason[] = "the reading was interrupted";

// Ends decoding through the error path; the caller sees stopped and no damage.
[[noreturn]] void EndStopped(RasterFile *r) {
    SetError(r, "%s", kStoppedReason);
    std::longjmp(r->jump, 1);
}

// The input has ended: an empty input is an error, as libjpeg's own sources have it; else the
// warning of an early end (which the message handler weighs) and an end-of-image marker.
void HandOverEnd(j_decompress_ptr cinfo) {
    RasterFile *r = RasterOf(cinfo);
    if (r->jpeg_start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    r->jpeg_source.next_input_byte = kFakeEndOfImage;
    r->jpeg_source.bytes_in_buffer = sizeof(kFakeEndOfImage);
}

// The stop is asked before each read, and again when a signal cuts one short; the image source
// keeps a stop taken here, so that a poll that clears its flag once it reports it (the
// desktop's does) cannot lose it.
boolean FillFromFile(j_decompress_ptr cinfo) {
    RasterFile *r = RasterOf(cinfo);
    const int fd = fileno(r->stream);
    for (;;) {
        if (StopSet(r)) EndStopped(r);
        const auto got =
            read(fd, r->jpeg_block.data(), static_cast<unsigned>(r->jpeg_block.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            SetError(r, "the file cannot be read: %s", std::strerror(errno));
            std::longjmp(r->jump, 1);
        }
        if (got == 0) {
            HandOverEnd(cinfo);
        } else {
            r->jpeg_source.next_input_byte = r->jpeg_block.data();
            r->jpeg_source.bytes_in_buffer = static_cast<size_t>(got);
        }
        r->jpeg_start_of_file = false;
        return TRUE;
    }
}

// The stream's bytes are all in memory: nothing here waits.
boolean FillFromStream(j_decompress_ptr cinfo) {
    RasterFile *r = RasterOf(cinfo);
    const StreamBytes &s = r->jpeg_stream;
    const uint64_t start = uint64_t{r->jpeg_next_piece} * kStreamPieceBytes;
    if (start < s.size) {
        r->jpeg_source.next_input_byte = s.pieces[r->jpeg_next_piece].get();
        r->jpeg_source.bytes_in_buffer =
            static_cast<size_t>(std::min<uint64_t>(kStreamPieceBytes, s.size - start));
        ++r->jpeg_next_piece;
    } else {
        HandOverEnd(cinfo);
    }
    r->jpeg_start_of_file = false;
    return TRUE;
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

void SkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr *src = cinfo->src;
    size_t left = static_cast<size_t>(count);
    while (left > src->bytes_in_buffer) {
        left -= src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        (*src->fill_input_buffer)(cinfo);
    }
    src->next_input_byte += left;
    src->bytes_in_buffer -= left;
}

void UseSource(RasterFile *r, bool stream) {
    jpeg_source_mgr &src = r->jpeg_source;
    src.init_source = InitSource;
    src.fill_input_buffer = stream ? FillFromStream : FillFromFile;
    src.skip_input_data = SkipInput;
    src.resync_to_restart = jpeg_resync_to_restart;
    src.term_source = TermSource;
    src.next_input_byte = nullptr;
    src.bytes_in_buffer = 0;
    r->jpeg_start_of_file = true;
    r->jpeg.src = &src;
}

// Reads a stream whole; 0 with its size, or the open's failure with the reason set.
int ReadStream(RasterFile *r, uint64_t *bytes) {
    switch (ReadWholeStream(fileno(r->stream), kJpegStreamMaxBytes, r->stop, &r->jpeg_stream)) {
        case StreamRead::kWhole:
            *bytes = r->jpeg_stream.size;
            return 0;
        case StreamRead::kStopped:
            r->stopped = true;
            SetError(r, "%s", kStoppedReason);
            return kSrcErrHeader;
        case StreamRead::kTooLong:
            SetError(r,
                     "the stream holds more than %llu MiB, the most a JPEG read from a pipe, "
                     "FIFO or device may have",
                     static_cast<unsigned long long>(kJpegStreamMaxBytes >> 20));
            return kSrcErrHeader;
        case StreamRead::kFailed:
            break;
    }
    SetError(r, "the stream cannot be read: %s", std::strerror(r->jpeg_stream.error));
    return kSrcErrHeader;
}

// The size of a regular file; false for a pipe, a FIFO or a device, whose size is not known.
bool RegularFileBytes(FILE *f, uint64_t *bytes) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *bytes = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

// Whether the header declares more blocks than a Huffman-coded file of this size can code.
bool DeclaresMoreThanItsData(const jpeg_decompress_struct &j, uint64_t file_bytes) {
    if (j.arith_code) return false;
    uint64_t blocks = 0;
    for (int c = 0; c < j.num_components; ++c)
        blocks += uint64_t{j.comp_info[c].width_in_blocks} * j.comp_info[c].height_in_blocks;
    return blocks > kJpegBlocksPerByte * file_bytes;
}

// Holds no object with a destructor: libjpeg's errors jump back here.
int OpenJpeg(RasterFile *r) {
    r->jpeg.err = jpeg_std_error(&r->jpeg_error);
    r->jpeg_error.error_exit = JpegErrorExit;
    r->jpeg_error.output_message = JpegOutputMessage;
    r->jpeg_error.emit_message = JpegEmitMessage;
    r->jpeg_progress.progress_monitor = JpegNoteScan;
    r->jpeg.client_data = r;
    uint64_t file_bytes = 0;
    const bool stream = !RegularFileBytes(r->stream, &file_bytes);
    if (stream) {
        const int rc = ReadStream(r, &file_bytes);
        if (rc != 0) return rc;
    } else {
        r->jpeg_block.resize(kJpegReadBlock);
    }
    const uint64_t memory = kJpegMemoryBase + kJpegMemoryPerByte * file_bytes;
    if (setjmp(r->jump) != 0) return kSrcErrHeader;
    jpeg_create_decompress(&r->jpeg);
    r->jpeg_created = true;
    r->jpeg.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(memory, LONG_MAX));
    r->jpeg.progress = &r->jpeg_progress;
    UseSource(r, stream);
    jpeg_read_header(&r->jpeg, TRUE);
    const uint32_t width = r->jpeg.image_width, height = r->jpeg.image_height;
    if (uint64_t{width} * height > kRasterMaxPixels) {
        SetError(r, "the header declares %u x %u pixels, more than a page may have", width, height);
        return kSrcErrHeader;
    }
    if (DeclaresMoreThanItsData(r->jpeg, file_bytes)) {
        SetError(r, "the header declares %u x %u pixels, more than its %llu bytes can hold", width,
                 height, static_cast<unsigned long long>(file_bytes));
        return kSrcErrHeader;
    }
    // libjpeg reads every scan of a file of several here; a refusal keeps its note of the end.
    jpeg_start_decompress(&r->jpeg);
    if (r->jpeg_hit_end && !EveryScanRead(r)) return kSrcErrHeader;
    const int components = r->jpeg.output_components;
    if (components != 1 && components != 3) {
        SetError(r, "%d colour components, where 1 or 3 are read", components);
        return kSrcErrRefused;
    }
    const int rc = SetGeometry(r, r->jpeg.output_width, r->jpeg.output_height,
                               static_cast<uint32_t>(components));
    if (rc != 0) return rc;
    uint32_t x = r->jpeg.X_density, y = r->jpeg.Y_density;
    if (r->jpeg.density_unit == 2) {
        x = x * 254 / 100;
        y = y * 254 / 100;
    } else if (r->jpeg.density_unit != 1) {
        x = y = 0;
    }
    RasterSetXResolution(r, x);
    RasterSetYResolution(r, y);
    return 0;
}

// After a failure libjpeg's state is not to be used again: later requests fail alike.
int ReadJpegRows(RasterFile *r, uint8_t *destination, uint32_t count) {
    if (r->jpeg_failed) return kSrcErrJpegRows;
    if (setjmp(r->jump) != 0) {
        r->jpeg_failed = true;
        return kSrcErrJpegRows;
    }
    for (uint32_t i = 0; i < count; ++i) {
        JSAMPROW row = destination + uint64_t{i} * r->row_bytes;
        if (jpeg_read_scanlines(&r->jpeg, &row, 1) != 1) {
            r->jpeg_failed = true;
            SetError(r, "libjpeg delivered no row");
            return kSrcErrJpegRows;
        }
    }
    return 0;
}

void DestroyJpeg(RasterFile *r) {
    if (!r->jpeg_created) return;
    if (setjmp(r->jump) == 0) jpeg_destroy_decompress(&r->jpeg);
    r->jpeg_created = false;
}

// ---- BMP ----

constexpr const char *kBmpNotBmp = "Not a valid BMP File.";
constexpr const char *kBmpEof = "Unexpected EOF in BMP File.";
constexpr const char *kBmpIncorrect = "Incorrect BMP File!";
constexpr const char *kBmpNotSeekable =
    "a BMP file is read by seeking in it, which a pipe, FIFO or device does not allow";
constexpr const char *kRleCutShort = "the RLE data end before the image does";
constexpr uint32_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpCoreHeaderSize = 12;
constexpr uint32_t kBmpCompressionNone = 0;
constexpr uint32_t kBmpRle8 = 1;
constexpr uint32_t kBmpRle4 = 2;

// Little-endian fields read byte by byte; false at the end of the file.
bool ReadLe(FILE *f, int bytes, uint32_t *value) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int c = std::fgetc(f);
        if (c == EOF) return false;
        v |= static_cast<uint32_t>(c) << (8 * i);
    }
    *value = v;
    return true;
}

bool Skip(FILE *f, uint64_t count) {
    return count == 0 || fseeko(f, static_cast<off_t>(count), SEEK_CUR) == 0;
}

struct BmpHeader {
    uint32_t offset, header_size;
    int64_t width, height;
    uint32_t planes, bit_count, compression, x_ppm, y_ppm, colours;
};

int Fail(RasterFile *r, int code, const char *text) {
    SetError(r, "%s", text);
    return code;
}

int Refuse(RasterFile *r, const char *text) {
    return Fail(r, kSrcErrHeader, text);
}

// File header and info header (the 40/64-byte layout or the 12-byte core layout).
int ReadBmpHeader(RasterFile *r, BmpHeader *h) {
    FILE *f = r->stream;
    uint32_t magic = 0, ignored = 0;
    if (!ReadLe(f, 2, &magic)) return Refuse(r, kBmpEof);
    if (magic != ('B' | ('M' << 8))) return Refuse(r, kBmpNotBmp);
    if (!ReadLe(f, 4, &ignored) || !ReadLe(f, 4, &ignored) || !ReadLe(f, 4, &h->offset) ||
        !ReadLe(f, 4, &h->header_size))
        return Refuse(r, kBmpEof);
    uint32_t w = 0, ht = 0;
    bool ok = true;
    if (h->header_size == 40 || h->header_size == 64) {
        ok = ReadLe(f, 4, &w) && ReadLe(f, 4, &ht) && ReadLe(f, 2, &h->planes) &&
             ReadLe(f, 2, &h->bit_count) && ReadLe(f, 4, &h->compression) &&
             ReadLe(f, 4, &ignored) && ReadLe(f, 4, &h->x_ppm) && ReadLe(f, 4, &h->y_ppm) &&
             ReadLe(f, 4, &h->colours) && ReadLe(f, 4, &ignored);
        h->width = static_cast<int32_t>(w);
        h->height = static_cast<int32_t>(ht);
    } else {
        ok = ReadLe(f, 2, &w) && ReadLe(f, 2, &ht) && ReadLe(f, 2, &h->planes) &&
             ReadLe(f, 2, &h->bit_count);
        h->width = w;
        h->height = ht;
        h->compression = kBmpCompressionNone;
        h->x_ppm = h->y_ppm = h->colours = 0;
    }
    if (!ok) return Refuse(r, kBmpEof);
    return 0;
}

bool BmpAccepted(const BmpHeader &h) {
    if (h.planes != 1) return false;
    switch (h.bit_count) {
        case 1:
        case 24:
            return h.compression == kBmpCompressionNone;
        case 4:
            return h.compression == kBmpCompressionNone || h.compression == kBmpRle4;
        case 8:
            return h.compression == kBmpCompressionNone || h.compression == kBmpRle8;
        default:
            return false;
    }
}

// Palette entries; at most 2^bit count are kept, the rest of the table is part of the gap.
int ReadBmpPalette(RasterFile *r, const BmpHeader &h, uint64_t *gap) {
    const uint32_t capacity = 1u << h.bit_count;
    const uint32_t stated = h.colours == 0 ? capacity : h.colours;
    const uint32_t count = stated < capacity ? stated : capacity;
    const bool quad = h.header_size != kBmpCoreHeaderSize;
    bool grey = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t b = 0, g = 0, red = 0, pad = 0;
        if (!ReadLe(r->stream, 1, &b) || !ReadLe(r->stream, 1, &g) || !ReadLe(r->stream, 1, &red) ||
            (quad && !ReadLe(r->stream, 1, &pad)))
            return Fail(r, kSrcErrRead, "the palette is cut short");
        r->palette_red[i] = static_cast<uint16_t>(red);
        r->palette_green[i] = static_cast<uint16_t>(g);
        r->palette_blue[i] = static_cast<uint16_t>(b);
        grey = grey && red == g && g == b;
        if (quad) *gap = *gap >= 4 ? *gap - 4 : 0;
    }
    r->grey_palette = grey;
    // A two-entry grey palette is bitonal: its darker entry is black, the other white.
    if (grey && h.bit_count == 1 && r->palette_red[0] != r->palette_red[1]) {
        const bool first_dark = r->palette_red[0] < r->palette_red[1];
        r->palette_red[0] = first_dark ? 0 : 255;
        r->palette_red[1] = first_dark ? 255 : 0;
    }
    return 0;
}

int OpenBmp(RasterFile *r) {
    BmpHeader h{};
    int rc = ReadBmpHeader(r, &h);
    if (rc != 0) return rc;
    const int64_t height = h.height < 0 ? -h.height : h.height;
    const uint64_t pixels =
        static_cast<uint64_t>(h.width > 0 ? h.width : 0) * static_cast<uint64_t>(height);
    const bool rle = h.compression != kBmpCompressionNone;
    if (!BmpAccepted(h) || h.width <= 0 || height == 0 || pixels > kRasterMaxPixels ||
        (rle && (pixels > kRleMaxPixels || h.height < 0)) || h.width > UINT32_MAX / 3)
        return Refuse(r, kBmpIncorrect);
    const bool core = h.header_size == kBmpCoreHeaderSize;
    uint64_t gap = 0;
    if (!core) {
        // The pixel data must lie past both headers, and no skip may run backwards.
        if (h.header_size < 40 || uint64_t{h.offset} < uint64_t{h.header_size} + kBmpFileHeaderSize)
            return Refuse(r, kBmpIncorrect);
        gap = uint64_t{h.offset} - h.header_size - kBmpFileHeaderSize;
        if (!Skip(r->stream, h.header_size - 40)) return Refuse(r, kBmpEof);
    }
    if (h.bit_count < 24 && (rc = ReadBmpPalette(r, h, &gap)) != 0) return rc;
    if (!core && !Skip(r->stream, gap)) return Refuse(r, kBmpEof);
    r->data_offset = static_cast<uint64_t>(ftello(r->stream));
    r->bit_count = h.bit_count;
    r->compression = h.compression;
    r->top_down = h.height < 0;
    const uint32_t width = static_cast<uint32_t>(h.width);
    const uint32_t color_type = h.bit_count < 24 && r->grey_palette ? 1 : 3;
    if ((rc = SetGeometry(r, width, static_cast<uint32_t>(height), color_type)) != 0) return rc;
    RasterSetXResolution(r, h.x_ppm);
    RasterSetYResolution(r, h.y_ppm);
    // The pixel data are read by seeking to them, rows and RLE data alike.
    uint64_t file_bytes = 0;
    if (!RegularFileBytes(r->stream, &file_bytes)) return Refuse(r, kBmpNotSeekable);
    if (rle) {
        r->index_image = static_cast<uint8_t *>(std::calloc(pixels, 1));
        if (r->index_image == nullptr) return kSrcErrMode;
    } else {
        r->packed_bytes = static_cast<uint32_t>((uint64_t{width} * h.bit_count + 7) / 8);
        // Each row takes its packed bytes in the file: a file that cannot hold one row past the
        // data offset has no row to give, and is refused before a row buffer of the size its
        // header declares is made (a billion pixels, say).
        if (r->data_offset > file_bytes || r->packed_bytes > file_bytes - r->data_offset)
            return Refuse(r, kBmpEof);
        r->packed_row = static_cast<uint8_t *>(std::malloc(r->packed_bytes));
        if (r->packed_row == nullptr) return kSrcErrMode;
    }
    return 0;
}

// Bytes between the starts of two stored rows: each row is padded to a multiple of 4 bytes.
uint64_t BmpStride(const RasterFile *r) {
    return (uint64_t{r->width} * r->bit_count + 31) / 32 * 4;
}

// Index of pixel x in a packed row, most significant bits first.
uint32_t PackedIndex(const RasterFile *r, const uint8_t *packed, uint32_t x) {
    switch (r->bit_count) {
        case 1:
            return (packed[x >> 3] >> (7 - (x & 7))) & 1u;
        case 4:
            return (packed[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
        default:
            return packed[x];
    }
}

void DeliverIndices(const RasterFile *r, const uint8_t *source, bool packed, uint8_t *out) {
    for (uint32_t x = 0; x < r->width; ++x) {
        const uint32_t i = packed ? PackedIndex(r, source, x) : source[x];
        if (r->color_type == 1) {
            *out++ = static_cast<uint8_t>(r->palette_red[i]);
        } else {
            *out++ = static_cast<uint8_t>(r->palette_red[i]);
            *out++ = static_cast<uint8_t>(r->palette_green[i]);
            *out++ = static_cast<uint8_t>(r->palette_blue[i]);
        }
    }
}

// The stored row that holds image row y (the file keeps the bottom row first unless top-down).
uint64_t StoredRow(const RasterFile *r, uint32_t y) {
    return r->top_down ? y : uint64_t{r->height} - 1 - y;
}

int ReadBmpRow(RasterFile *r, uint32_t y, uint8_t *out) {
    const uint64_t at = r->data_offset + StoredRow(r, y) * BmpStride(r);
    if (at > static_cast<uint64_t>(INT64_MAX) ||
        fseeko(r->stream, static_cast<off_t>(at), SEEK_SET) != 0 ||
        std::fread(r->packed_row, 1, r->packed_bytes, r->stream) != r->packed_bytes)
        return Fail(r, kSrcErrRead, "the file ends before the row");
    if (r->bit_count == 24) {
        for (uint32_t x = 0; x < r->width; ++x) {
            const uint8_t *p = r->packed_row + uint64_t{x} * 3;
            out[3 * uint64_t{x}] = p[2];
            out[3 * uint64_t{x} + 1] = p[1];
            out[3 * uint64_t{x} + 2] = p[0];
        }
    } else {
        DeliverIndices(r, r->packed_row, true, out);
    }
    return 0;
}

// RLE decoding state: the cursor stays inside the index image; pixels that fall outside the
// row or past the last row are dropped, as files exist whose runs overshoot the width.
struct RleCursor {
    RasterFile *r;
    uint32_t x;
    uint64_t row;  // stored row: 0 is the first in the file
    void Put(uint32_t value) {
        if (x < r->width && row < r->height)
            r->index_image[row * r->width + x] = static_cast<uint8_t>(value);
        if (x < UINT32_MAX) ++x;
    }
};

// Reads one byte; missing is the result when the file ends here.
bool NextByte(FILE *f, uint32_t *value) {
    const int c = std::fgetc(f);
    if (c == EOF) return false;
    *value = static_cast<uint32_t>(c);
    return true;
}

int RleAbsolute(RleCursor &c, uint32_t n, bool rle4) {
    const uint32_t bytes = rle4 ? (n + 1) / 2 : n;
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        if (!NextByte(c.r->stream, &value)) return Fail(c.r, kSrcErrUndecodable, kRleCutShort);
        if (!rle4) {
            c.Put(value);
        } else {
            c.Put(value >> 4);
            if (2 * i + 1 < n) c.Put(value & 0xF);
        }
    }
    if ((bytes & 1) && !NextByte(c.r->stream, &value))
        return Fail(c.r, kSrcErrUndecodable, kRleCutShort);
    return 0;
}

int DecodeRle(RasterFile *r) {
    const bool rle4 = r->compression == kBmpRle4;
    if (fseeko(r->stream, static_cast<off_t>(r->data_offset), SEEK_SET) != 0)
        return Fail(r, kSrcErrRead, kRleCutShort);
    RleCursor c{r, 0, 0};
    uint32_t count = 0, value = 0;
    while (c.row < r->height) {
        if (!NextByte(r->stream, &count) || !NextByte(r->stream, &value))
            return Fail(r, kSrcErrRead, kRleCutShort);
        if (count > 0) {
            for (uint32_t i = 0; i < count; ++i)
                c.Put(rle4 ? ((i & 1) ? value & 0xF : value >> 4) : value);
        } else if (value == 0) {
            c.x = 0;
            ++c.row;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            uint32_t dx = 0, dy = 0;
            if (!NextByte(r->stream, &dx) || !NextByte(r->stream, &dy))
                return Fail(r, kSrcErrUndecodable, kRleCutShort);
            c.x = c.x + dx > r->width ? r->width : c.x + dx;
            c.row += dy;
        } else {
            const int rc = RleAbsolute(c, value, rle4);
            if (rc != 0) return rc;
        }
    }
    r->decoded = true;
    return 0;
}

int ReadBmpRows(RasterFile *r, uint8_t *destination, uint32_t first_row, uint32_t count) {
    if (uint64_t{first_row} + count > r->height) return Fail(r, kSrcErrRead, "no such row");
    const bool rle = r->compression != kBmpCompressionNone;
    if (rle && !r->decoded) {
        const int rc = DecodeRle(r);
        if (rc != 0) return rc;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *out = destination + uint64_t{i} * r->row_bytes;
        const uint32_t y = first_row + i;
        if (rle) {
            DeliverIndices(r, r->index_image + StoredRow(r, y) * r->width, false, out);
        } else {
            const int rc = ReadBmpRow(r, y, out);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

}  // namespace

StreamRead ReadWholeStream(int fd, uint64_t cap, AbortCallback stop, StreamBytes *bytes) {
    bytes->pieces.clear();
    bytes->size = 0;
    bytes->error = 0;
    for (;;) {
        if (stop != nullptr && stop() != 0) return StreamRead::kStopped;
        if (bytes->size == uint64_t{bytes->pieces.size()} * kStreamPieceBytes) {
            bytes->pieces.emplace_back(new (std::nothrow) uint8_t[kStreamPieceBytes]);
            if (bytes->pieces.back() == nullptr) {
                bytes->pieces.pop_back();
                bytes->error = ENOMEM;
                return StreamRead::kFailed;
            }
        }
        const size_t at = static_cast<size_t>(bytes->size % kStreamPieceBytes);
        const size_t room = std::min<uint64_t>(kStreamPieceBytes - at, cap + 1 - bytes->size);
        const auto got = read(fd, bytes->pieces.back().get() + at, static_cast<unsigned>(room));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            bytes->error = errno;
            return StreamRead::kFailed;
        }
        if (got == 0) return StreamRead::kWhole;
        bytes->size += static_cast<uint64_t>(got);
        if (bytes->size > cap) return StreamRead::kTooLong;
    }
}

int OpenRasterFile(const char *name, const char *type, RasterFile **out, char *reason,
                   AbortCallback stop) {
    *out = nullptr;
    if (reason != nullptr) reason[0] = '\0';
    if (name == nullptr) return kSrcErrNoSource;
    const char *kind_text = type != nullptr && type[0] != '\0' ? type : GetFileExtension(name);
    int32_t kind = 0;
    if (kind_text != nullptr && strcasecmp(kind_text, "JPG") == 0) kind = kRasterJpeg;
    if (kind_text != nullptr && strcasecmp(kind_text, "BMP") == 0) kind = kRasterBmp;
    if (kind == 0) return kSrcErrRasterKind;
    // Value-initialised: every plain field starts at zero.
    RasterFile *r = new (std::nothrow) RasterFile();
    if (r == nullptr) return kSrcErrMode;
    r->kind = kind;
    r->stop = stop;
    r->sample_bytes = 1;
    r->max_sample = 255;
    r->stream = OpenPath(name, "rb");
    int rc = kSrcErrNoSource;
    if (r->stream != nullptr) {
        rc = kind == kRasterJpeg ? OpenJpeg(r) : OpenBmp(r);
    } else {
        SetError(r, "%s", std::strerror(errno));
    }
    // A stop is told apart from a refusal, since the record that says so goes with the failure.
    if (rc != 0 && r->stopped) rc = kSrcErrStopped;
    r->last_result = static_cast<int16_t>(rc);
    if (rc != 0) {
        if (reason != nullptr) std::memcpy(reason, r->error_text, kRasterTextSize);
        CloseRasterFile(r);
        return rc;
    }
    *out = r;
    return 0;
}

int ReadRasterRows(RasterFile *r, uint8_t *destination, uint32_t first_row, uint32_t count) {
    if (r == nullptr) return kSrcErrNoSource;
    if (destination == nullptr) return kSrcErrMode;
    if (r->kind == kRasterJpeg) return ReadJpegRows(r, destination, count);
    if (r->bit_count != 1 && r->bit_count != 4 && r->bit_count != 8 && r->bit_count != 24)
        return Fail(r, kSrcErrUndecodable, "its bit count is not read");
    return ReadBmpRows(r, destination, first_row, count);
}

int CloseRasterFile(RasterFile *r) {
    if (r == nullptr) return 0;
    DestroyJpeg(r);
    if (r->stream != nullptr) std::fclose(r->stream);
    std::free(r->packed_row);
    std::free(r->index_image);
    delete r;
    return 0;
}
