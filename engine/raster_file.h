// JPEG (through libjpeg) and BMP (with RLE4 and RLE8) files read row by row.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

// Result codes of the image readers (the engine subtracts 10000 from them).
inline constexpr int kSrcErrRasterKind = -2;    // raster file of another kind
inline constexpr int kSrcErrNoSource = -3;      // no source or name, file cannot be opened
inline constexpr int kSrcErrMode = -4;          // not reading; no raster record or destination
inline constexpr int kSrcErrRead = -5;          // magic, header number or row cannot be read
inline constexpr int kSrcErrNoMemory = -7;      // row buffer or source record
inline constexpr int kSrcErrFree = -8;          // the free callback failed
inline constexpr int kSrcErrValueSet = -9;      // a raster value set again with another value
inline constexpr int kSrcErrRefused = -11;      // colour type, pixel size or page index
inline constexpr int kSrcErrJpegRows = -13;     // libjpeg failed while reading rows
inline constexpr int kSrcErrUndecodable = -14;  // BMP rows; TIFF palette without colour map
inline constexpr int kSrcErrHeader = -15;       // JPEG or BMP header refused
inline constexpr int kSrcErrStopped = -16;      // reading ended because a stop was asked
inline constexpr int kSrcErrUnknownType = -20;  // unknown type; raster open failure
inline constexpr int kSrcErrTiffOpen = -50;     // TIFF open or directory selection
inline constexpr int kSrcErrTiffCompression = -52;
inline constexpr int kSrcErrTiffPlanar = -53;
inline constexpr int kSrcErrTiffTiled = -54;
inline constexpr int kSrcErrTiffPhotometric = -55;
inline constexpr int kSrcErrTiffSamples = -56;
inline constexpr int kSrcErrTiffBits = -57;
inline constexpr int kSrcErrPnmOpen = -9999;  // PNM cannot be opened or has no P5/P6 magic

inline constexpr int32_t kRasterJpeg = 6;
inline constexpr int32_t kRasterBmp = 7;

// Largest image a raster file opens: bounds every allocation a header can ask for.
inline constexpr uint64_t kRasterMaxPixels = uint64_t{1} << 31;
// RLE images are decoded whole into an index image of one byte per pixel.
inline constexpr uint64_t kRleMaxPixels = uint64_t{1} << 28;
// Room for the reason of the last failure, in words.
inline constexpr size_t kRasterTextSize = 256;
// A JPEG read from a pipe, FIFO or device is held in memory whole before it is decoded, so that
// its header is checked against its size as a file's is; a longer stream is refused.
inline constexpr uint64_t kJpegStreamMaxBytes = uint64_t{1} << 30;
// A stream is kept in pieces of this size, so that growing it never copies what was read.
inline constexpr size_t kStreamPieceBytes = size_t{1} << 20;

// Polled while input is read and rows are delivered; non-zero stops the conversion (and the
// reading of JPEG input at its next read).
typedef int (*AbortCallback)(void);

// The bytes of a stream read to its end: piece i holds bytes from i x kStreamPieceBytes on.
struct StreamBytes {
    std::vector<std::unique_ptr<uint8_t[]>> pieces;
    uint64_t size = 0;
    int error = 0;  // the system's error of a read that failed
};

enum class StreamRead { kWhole, kStopped, kTooLong, kFailed };

// Reads descriptor fd to its end. The stop is asked before each read, so that a read a signal
// cuts short (EINTR) ends the reading once the stop is set and is made again otherwise. More
// than cap bytes: kTooLong, with no more read than cap + 1 bytes.
StreamRead ReadWholeStream(int fd, uint64_t cap, AbortCallback stop, StreamBytes *bytes);

struct RasterFile {
    FILE *stream;
    int32_t kind;  // kRasterJpeg or kRasterBmp
    uint32_t width, height;
    uint32_t color_type;  // 1 grey, 3 colour
    uint32_t pixel_bytes;
    uint32_t row_bytes;
    uint32_t x_resolution, y_resolution;  // JPEG dots per inch, BMP pixels per metre
    bool x_resolution_set, y_resolution_set;
    uint32_t sample_bytes;  // always 1
    uint32_t max_sample;    // always 255
    bool width_set, height_set, color_type_set, pixel_bytes_set, row_bytes_set;
    int16_t last_result;
    char error_text[kRasterTextSize];  // why the last call failed, for the user
    // JPEG
    jpeg_decompress_struct jpeg;
    jpeg_error_mgr jpeg_error;
    jmp_buf jump;
    bool jpeg_created;
    bool jpeg_failed;                  // libjpeg gave up: no further row is asked of it
    bool jpeg_hit_end;                 // libjpeg ran into the end of the file
    jpeg_progress_mgr jpeg_progress;   // notes the components of each scan as it is read
    uint32_t jpeg_scanned_components;  // bit c: component c has been in a scan
    jpeg_source_mgr jpeg_source;       // reads the file in blocks, or a stream held in memory
    AbortCallback stop;
    bool stopped;                     // the stop was set: reading ended there
    bool jpeg_start_of_file;          // no byte has been handed to libjpeg yet
    std::vector<uint8_t> jpeg_block;  // a regular file's block at hand
    StreamBytes jpeg_stream;          // a stream read whole
    size_t jpeg_next_piece;           // the piece of it libjpeg gets next
    // BMP
    bool grey_palette;
    uint16_t palette_red[256], palette_green[256], palette_blue[256];
    uint32_t bit_count;
    uint32_t compression;  // 0 none, 1 RLE8, 2 RLE4
    uint64_t data_offset;
    bool top_down;          // negative height in the header
    uint8_t *packed_row;    // one stored row of an uncompressed file
    uint32_t packed_bytes;  // its length without padding
    uint8_t *index_image;   // RLE files: width x height indices, in stored row order
    bool decoded;
};

int RasterSetWidth(RasterFile *r, uint32_t v);
int RasterSetHeight(RasterFile *r, uint32_t v);
int RasterSetPixelBytes(RasterFile *r, uint32_t v);
int RasterSetRowBytes(RasterFile *r, uint32_t v);
int RasterSetColorType(RasterFile *r, uint32_t v);
int RasterSetXResolution(RasterFile *r, uint32_t v);
int RasterSetYResolution(RasterFile *r, uint32_t v);
uint32_t RasterGetWidth(const RasterFile *r);
uint32_t RasterGetHeight(const RasterFile *r);
uint32_t RasterGetPixelBytes(const RasterFile *r);
uint32_t RasterGetRowBytes(const RasterFile *r);
uint32_t RasterGetSampleBytes(const RasterFile *r);
uint32_t RasterGetColorType(const RasterFile *r);
uint32_t RasterGetXResolution(const RasterFile *r);
uint32_t RasterGetYResolution(const RasterFile *r);

// The text after the last '.' of the name's last path element, or null.
const char *GetFileExtension(const char *name);

// Opens a JPEG or BMP file; type "JPG" or "BMP", or empty to go by the name's extension. On
// failure the reason, in words, goes into reason (kRasterTextSize bytes) when one is given.
// A JPEG whose data end early or are corrupt is refused, at open or at the row where libjpeg
// finds it, rather than delivered with the rest filled in; one whose every scan was read whole
// opens even where the file ends without its end-of-image marker. The header's size is checked
// against the file's; a pipe, FIFO or device is read whole first (at most kJpegStreamMaxBytes)
// and checked against the bytes it held. JPEG input asks stop, when one is given, before each
// read of a file or a stream, so that a stalled writer cannot keep the reading from a stop.
// Once it is set the open or row read at hand fails, with stopped set; an open fails with
// kSrcErrStopped.
int OpenRasterFile(const char *name, const char *type, RasterFile **out, char *reason = nullptr,
                   AbortCallback stop = nullptr);
// Delivers rows first_row .. first_row + count - 1 (top first) into destination, row_bytes each.
// JPEG rows come strictly in order; the row index is not used. On failure error_text says why.
int ReadRasterRows(RasterFile *r, uint8_t *destination, uint32_t first_row, uint32_t count);
int CloseRasterFile(RasterFile *r);
