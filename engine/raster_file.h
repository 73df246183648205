// JPEG (through libjpeg) and BMP (with RLE4 and RLE8) files read row by row.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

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
// against the file's where the file is a regular one; a pipe or FIFO is read as a stream.
int OpenRasterFile(const char *name, const char *type, RasterFile **out, char *reason = nullptr);
// Delivers rows first_row .. first_row + count - 1 (top first) into destination, row_bytes each.
// JPEG rows come strictly in order; the row index is not used. On failure error_text says why.
int ReadRasterRows(RasterFile *r, uint8_t *destination, uint32_t first_row, uint32_t count);
int CloseRasterFile(RasterFile *r);
