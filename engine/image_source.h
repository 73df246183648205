// One reader over PGM/PPM, TIFF (libtiff), JPEG and BMP files: page count, page properties and
// the page's rows as the page compressor takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/raster_file.h"
#include "jpm_codes.h"

typedef struct tiff TIFF;

// Input types by name.
inline constexpr int32_t kImageUnknown = 0;
inline constexpr int32_t kImagePgm = 2;
inline constexpr int32_t kImagePpm = 3;
inline constexpr int32_t kImageTiff = 5;
inline constexpr int32_t kImageRaster = 10;  // JPEG or BMP

// Colour flags.
inline constexpr uint32_t kColorBitonal = 1;
inline constexpr uint32_t kColorGrey = 2;
inline constexpr uint32_t kColorRgb = 16;
inline constexpr uint32_t kColorCmyk = 18;
inline constexpr uint32_t kColorLab = 19;
inline constexpr uint32_t kColorPaletteBit = 1u << 30;
inline constexpr uint32_t kColorIccBit = 1u << 31;
inline constexpr uint32_t kColorKindMask = ~(kColorPaletteBit | kColorIccBit);

// Resolution units.
inline constexpr int32_t kUnitNone = 0;
inline constexpr int32_t kUnitMetre = 1;
inline constexpr int32_t kUnitInch = 2;
inline constexpr int32_t kUnitCentimetre = 3;

// Room for the account of a failure, in words.
inline constexpr size_t kSourceCauseSize = 384;
// The most pages a source lists; a TIFF with more is refused (or opens with these, see
// keep_pages_read).
inline constexpr uint32_t kMaxSourcePages = 65536;
// The TIFF handle's directory is not known (a directory could not be read).
inline constexpr uint32_t kNoDirectory = UINT32_MAX;

struct ImageSource {
    int32_t mode;  // 0: reading
    uint32_t width, height;
    uint32_t samples;  // as delivered: 1, 3 (palettes deliver 3) or 4 (CMYK)
    uint32_t bits;     // 1, 8 or 16 (PNM: the bit length of its maximum value, 1 to 16)
    uint32_t is_signed;
    uint32_t page_count;
    uint32_t x_resolution, y_resolution;  // truncated, 0 none
    float x_resolution_read, y_resolution_read;
    int32_t unit;
    uint32_t color_flags;
    const uint8_t *icc_profile;  // owned by libtiff
    uint32_t icc_length;
    int32_t invert;
    const uint16_t *color_map[3];  // owned by libtiff
    int32_t palette_8bit;          // the map's entries are 8-bit values (all below 256)
    uint8_t *row_buffer;
    uint32_t row_length;
    uint32_t last_row;
    uint32_t current_page;
    TIFF *tiff;
    uint32_t *tiff_directories;  // page n is directory tiff_directories[n]
    uint32_t tiff_directory;     // the directory the handle is on, or kNoDirectory
    int32_t tiff_reading_rows;   // libtiff's warnings now are about the page's data
    int32_t tiff_complaint;      // the gravest of libtiff's complaints since it was cleared
    char tiff_message[kSourceCauseSize];  // the first complaint of that gravity
    uint32_t tiff_bad_fax_rows;  // rows in a row, up to the last one read, of the wrong length
    FILE *pnm;
    uint64_t pnm_data_offset;
    uint32_t pnm_max_value;  // as stated; rows are delivered scaled to 2^bits - 1
    uint16_t *pnm_scale;     // each sample value up to the maximum, scaled; null: rows as stored
    RasterFile *raster;
    int32_t type;
    JPM_Alloc_Callback alloc;
    JPM_Free_Callback free;
    AbortCallback abort_callback;
    // Set when an open or a row ended because abort_callback asked for a stop. A caller whose
    // poll clears its flag once it is reported sees the stop here rather than in its next poll.
    int32_t stopped;
    // Set before opening: a TIFF whose list of pages breaks off (a directory that cannot be read,
    // or only without a value that the file cannot give or a tag that libtiff dropped as
    // ill-formed and a page is converted with, or pages past kMaxSourcePages) opens with
    // the pages before the break, page_count of them, the loss recorded below. Otherwise such a
    // file does not open: it fails with that code. A first directory so damaged never opens.
    int32_t keep_pages_read;
    // 0, or why pages from index page_count on are not listed (kSrcErrTiffOpen: a directory that
    // cannot be read whole; kSrcErrRefused: more pages than kMaxSourcePages), with the account in
    // words.
    int32_t pages_lost_code;
    char pages_lost_cause[kSourceCauseSize];
    // The last failure of an open, a page selection or a row: the reader's own code (which may
    // be finer than the code returned, as for a JPEG or BMP file that does not open) and what
    // happened, in words; code 0 when the last call succeeded or its code says it all.
    int32_t cause_code;
    char cause[kSourceCauseSize];
};

int CreateImageSource(ImageSource **out, JPM_Alloc_Callback alloc, JPM_Free_Callback free,
                      int32_t mode);
int OpenImageSource(ImageSource *source, const char *name);
// Moving on to the next page reads on from the current directory, so a run through every page
// of a long TIFF takes time in proportion to its pages.
int SelectTiffPage(ImageSource *source, uint32_t page);
int ReadImageRow(ImageSource *source, uint32_t y);
int CloseImageSource(ImageSource **source);

// Type by the name's last three characters: "tif", "pgm", "ppm", "jpg", "bmp" in any case.
int32_t GetImageType(const char *name);
// Unpacks a row of width bits (most significant first) in place into one byte per pixel: 0xFF
// for a set bit, 0x00 for a clear one, the other way round with invert.
void ExpandBitRow(uint8_t *buffer, uint32_t width, int invert);
