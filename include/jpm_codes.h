/* Result codes, colour types, compression types and callback shapes of the JPM SDK. */
#ifndef JPM_CODES_H
#define JPM_CODES_H

#include <stdint.h>

#include "jpm_export.h"

JPM_EXTERN_C_BEGIN

/* Result codes: 0 is success, every failure is negative and passed upward unchanged. */
#define JPM_OK 0
#define JPM_ERR_BAD_HANDLE (-1)
#define JPM_ERR_NULL_ARGUMENT (-2)
#define JPM_ERR_UNKNOWN_PROPERTY (-3)
#define JPM_ERR_BAD_VALUE (-4)
#define JPM_ERR_BAD_INDEX (-5)
#define JPM_ERR_BAD_META_KIND (-6)
#define JPM_ERR_BAD_META_LOCATION (-7)
#define JPM_ERR_NO_WIDTH (-8)
#define JPM_ERR_NO_HEIGHT (-9)
#define JPM_ERR_NO_COLOR (-13)
#define JPM_ERR_BAD_RESOLUTION_VALUE (-14)
#define JPM_ERR_BAD_RESOLUTION_SELECTOR (-15)
#define JPM_ERR_NO_CURRENT_PAGE (-17)
#define JPM_ERR_BAD_ICC_PROFILE (-18)
#define JPM_ERR_BAD_REGION (-19)
#define JPM_ERR_NO_OUTPUT_CONTEXT (-29)
#define JPM_ERR_NO_LAYER (-30)
#define JPM_ERR_UNSUPPORTED_CODER (-31)
#define JPM_ERR_USE_SET_ICC (-32)
#define JPM_ERR_CACHE_PRESENT (-33)
#define JPM_ERR_BAD_SOURCE_PAGE (-34)
#define JPM_ERR_ZERO_SIZE (-35)
#define JPM_ERR_COMPONENT_SIZE_MISMATCH (-37)
#define JPM_ERR_NOT_JPM (-38)
#define JPM_ERR_JPEG_LAB (-39)
#define JPM_ERR_BAD_SEGMENTER_PARAMETER (-50)
#define JPM_ERR_ENCODER_FAILED (-51)
#define JPM_ERR_DECODER_FAILED (-52)
#define JPM_ERR_NO_THUMBNAIL (-60)
#define JPM_ERR_NO_PREVIEW (-61)
#define JPM_ERR_NO_NEXT_PAGE (-62)
#define JPM_ERR_NO_PREVIOUS_PAGE (-63)
#define JPM_ERR_READ_FAILED (-70)
#define JPM_ERR_WRITE_FAILED (-71)
#define JPM_ERR_NO_MEMORY (-72)
#define JPM_ERR_FREE_FAILED (-73)
#define JPM_ERR_NO_ALLOC_CALLBACK (-80)
#define JPM_ERR_NO_FREE_CALLBACK (-81)
#define JPM_ERR_NO_READ_CALLBACK (-82)
#define JPM_ERR_NO_WRITE_CALLBACK (-83)
#define JPM_ERR_NO_ROW_SOURCE (-84)
#define JPM_ERR_NO_ROW_CALLBACK (-85)
#define JPM_ERR_BAD_BOX_LENGTH_FIELD (-90)
#define JPM_ERR_UNKNOWN_BOX (-91)
#define JPM_ERR_VALUE_TOO_LARGE (-92)
#define JPM_ERR_BOX_TOO_LARGE (-93)
#define JPM_ERR_BAD_BOX_LENGTH (-94)
#define JPM_ERR_BUFFER_TOO_SMALL (-95)
#define JPM_ERR_BOX_OVERRUN (-96)
#define JPM_ERR_UNRESOLVED_REFERENCE (-98)
#define JPM_ERR_BAD_SIGNATURE (-99)
#define JPM_ERR_SHORT_UUID (-101)
#define JPM_ERR_BAD_COLR (-102)
#define JPM_ERR_BAD_RESOLUTION_BOX (-103)
#define JPM_ERR_BAD_IHDR (-104)
#define JPM_ERR_BAD_PAGE_HEADER (-105)
#define JPM_ERR_PAGE_NOT_FOUND (-106)
#define JPM_ERR_BAD_SCALE (-107)
#define JPM_ERR_NO_LAYOUT_OBJECT (-108)
#define JPM_ERR_NO_PAGE_COLLECTION (-110)
#define JPM_ERR_EMPTY_FILE (-111)
#define JPM_ERR_DUPLICATE_SIGNATURE (-112)
#define JPM_ERR_NO_SIGNATURE (-113)
#define JPM_ERR_DUPLICATE_FTYP (-114)
#define JPM_ERR_NO_FTYP (-115)
#define JPM_ERR_DUPLICATE_MHDR (-116)
#define JPM_ERR_NO_MHDR (-117)
#define JPM_ERR_DUPLICATE_DTBL (-118)
#define JPM_ERR_NO_PAGE_TABLE (-119)
#define JPM_ERR_DUPLICATE_PAGE_TABLE (-120)
#define JPM_ERR_DUPLICATE_COLLECTION_LOCATOR (-122)
#define JPM_ERR_DUPLICATE_PAGE_LOCATOR (-124)
#define JPM_ERR_DUPLICATE_PAGE_HEADER (-128)
#define JPM_ERR_NO_OBJECT_HEADER (-129)
#define JPM_ERR_COLOR_MIX (-131)
#define JPM_ERR_NO_LAYOUT_HEADER (-132)
#define JPM_ERR_NO_BASE_COLOR_VALUE (-133)
#define JPM_ERR_NO_BASE_COLOR_SPACE (-134)
#define JPM_ERR_META_NOT_DELETABLE (-160)
#define JPM_ERR_LAST_PAGE (-161)
#define JPM_ERR_NO_PDF_OBJECTS (-301)
#define JPM_ERR_BAD_PDF_PAGE (-303)
#define JPM_ERR_BAD_PDF_POSITION (-304)
#define JPM_ERR_PDF_COLOR (-399)
#define JPM_ERR_INTERNAL (-500)
/* Internal misuse between SDK parts; a caller sees these only through such a misuse. */
#define JPM_ERR_NULL_OUTPUT (-1000)
#define JPM_ERR_SUPERBOX_DATA (-1005)
#define JPM_ERR_NO_CACHE (-1006)
#define JPM_ERR_HEADER_SPACE (-1008)
/* A data stream without a reference table (internal). */
#define JPM_ERR_NO_STREAM (-3000)

/* Colour types of pages, layers, rasters and layout objects; 20, 30, 40 and 70 are pixel types. */
#define JPM_COLOR_UNSET 10
#define JPM_COLOR_BITONAL 20
#define JPM_COLOR_GREY 30
#define JPM_COLOR_SRGB 40
#define JPM_COLOR_SYCC 50
#define JPM_COLOR_ICC 60
#define JPM_COLOR_LAB 70

/* Compression types of layers and layout objects; the page compressor takes 0 for "layer off". */
#define JPM_CODER_NONE 0
#define JPM_CODER_MH 1
#define JPM_CODER_MR 2
#define JPM_CODER_MMR 3
#define JPM_CODER_JPEG 6
#define JPM_CODER_JPEG2000 9

/* Memory: every block of the SDK comes from the allocation callback of the memory context that the
 * caller hands to a start function, and goes back through its free callback when the object that
 * holds it is released or ended; the end functions free the handle itself and clear the caller's
 * handle variable. Buffers the caller passes in stay the caller's and are never freed here.
 *
 * Threads: a memory context, the I/O objects and caches made with it and every document or
 * compressor built on it serve one thread at a time (their reference counts are plain
 * integers). Objects that share nothing may be used on separate threads at once. Callbacks are
 * called only from inside a call, on the caller's thread. */

/* Segmentation modes: light text as well as dark, automatic, every dark pixel text, no text. */
#define JPM_SEG_MODE_INVERSE 1
#define JPM_SEG_MODE_AUTO 2
#define JPM_SEG_MODE_TEXT 3
#define JPM_SEG_MODE_IMAGE 4
/* Segmenter threshold value that follows the page's local brightness (0..255 are fixed). */
#define JPM_THRESHOLD_ADAPTIVE 256

/* Returns a block of at least size bytes (size is always above 0), or null. */
typedef void *(*JPM_Alloc_Callback)(int size, void *user);
/* Releases a block; 0 for success, any other value is passed back to whoever asked for the free. */
typedef int (*JPM_Free_Callback)(void *block, void *user);
/* Positioned read or write of size bytes at an absolute offset of the file named by location
 * (null: the document's own file, or the cache store). Returns the bytes moved: fewer than size
 * means the data end there (read) or the medium is full (write), and a negative result counts as
 * no byte moved, so a failed transfer is seen as a short one. Where the SDK needs every byte it
 * reports JPM_ERR_READ_FAILED or JPM_ERR_WRITE_FAILED. The buffer is valid only during the call. */
typedef int (*JPM_IO_Callback)(void *buffer, uint32_t offset, uint32_t size, const char *location,
                               void *user);
/* One row handed over between the caller and the SDK, in either direction: the row's buffer,
 * the first and last component it holds, the row index, the first column and the width in
 * pixels. A non-zero result stops the operation and becomes its result. */
typedef int (*JPM_Row_Callback)(uint8_t *buffer, uint32_t first_component, uint32_t last_component,
                                uint32_t row, uint32_t first_column, uint32_t width, void *user);

JPM_EXTERN_C_END

#endif
