/* The page compressor: a handle that holds the page settings and the caller's callbacks, through
 * which scanned pages become mixed raster content pages. */
#ifndef JPM_COMPRESS_H
#define JPM_COMPRESS_H

#include <stdint.h>

#include "jpm_codes.h"
#include "jpm_document.h"
#include "jpm_export.h"
#include "jpm_pdf.h"
#include "jpm_resolution.h"

JPM_EXTERN_C_BEGIN

typedef struct JPM_Compressor JPM_Compressor;

/* Property ids of JPM_Compress_Set_Property and JPM_Compress_Get_Property. */
#define JPM_COMPRESS_PROP_WIDTH 10                  /* pixels, non-zero */
#define JPM_COMPRESS_PROP_HEIGHT 11                 /* pixels, non-zero */
#define JPM_COMPRESS_PROP_COLOR 12                  /* JPM_COLOR_*: 20, 30, 40, 50, 70 */
#define JPM_COMPRESS_PROP_BITS 13                   /* bits per sample, 1..16 */
#define JPM_COMPRESS_PROP_SIGNED 14                 /* signed samples when non-zero */
#define JPM_COMPRESS_PROP_BIG_ENDIAN 30             /* 16-bit samples are big-endian */
#define JPM_COMPRESS_PROP_PREVIEW_FACTOR 31         /* 0: no preview */
#define JPM_COMPRESS_PROP_PREVIEW_COMPRESSION 32    /* 0, 6, 9 */
#define JPM_COMPRESS_PROP_PREVIEW_TARGET 33         /* JPEG 2000 bytes, 0: lossless */
#define JPM_COMPRESS_PROP_THUMBNAIL_FACTOR 40       /* 0: no thumbnail */
#define JPM_COMPRESS_PROP_THUMBNAIL_COMPRESSION 41  /* 0, 6, 9 */
#define JPM_COMPRESS_PROP_THUMBNAIL_TARGET 42       /* JPEG 2000 bytes, 0: lossless */
#define JPM_COMPRESS_PROP_MASK_COMPRESSION 50       /* 0, 1, 2, 3, 9 */
#define JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION 51 /* 0, 6, 9 */
#define JPM_COMPRESS_PROP_BACKGROUND_FACTOR 52      /* non-zero */
#define JPM_COMPRESS_PROP_BACKGROUND_TARGET 53      /* JPEG 2000 bytes, 0: lossless */
#define JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION 55 /* 0, 6, 9 */
#define JPM_COMPRESS_PROP_FOREGROUND_FACTOR 56      /* non-zero */
#define JPM_COMPRESS_PROP_FOREGROUND_TARGET 57      /* JPEG 2000 bytes, 0: lossless */
#define JPM_COMPRESS_PROP_THRESHOLD 59              /* 0..255 fixed, JPM_THRESHOLD_ADAPTIVE */
#define JPM_COMPRESS_PROP_SEG_MODE 60               /* JPM_SEG_MODE_* */
#define JPM_COMPRESS_PROP_SENSITIVITY 61            /* 0..100 */
#define JPM_COMPRESS_PROP_PREVIEW_QUALITY 2033      /* JPEG quality 0..100 */
#define JPM_COMPRESS_PROP_THUMBNAIL_QUALITY 2042
#define JPM_COMPRESS_PROP_BACKGROUND_QUALITY 2053
#define JPM_COMPRESS_PROP_FOREGROUND_QUALITY 2057

/* Selectors of JPM_Compress_Set_Resolution. */
#define JPM_COMPRESS_RESOLUTION_CAPTURE 0
#define JPM_COMPRESS_RESOLUTION_DISPLAY 1

/* Makes a compressor with the default settings in *handle (cleared on failure). The read
 * callback is optional and is handed on to every JPM document the handle makes.
 * JPM_ERR_BAD_HANDLE for a null handle address, JPM_ERR_NO_ALLOC_CALLBACK,
 * JPM_ERR_NO_FREE_CALLBACK, JPM_ERR_NO_MEMORY. */
JPM_EXPORT int32_t JPM_Compress_Start(JPM_Compressor **handle, JPM_Alloc_Callback alloc,
                                      void *alloc_user, JPM_Free_Callback free_callback,
                                      void *free_user, JPM_IO_Callback read, void *read_user);
/* Keeps coded data in an external cache over the two callbacks, in place of any cache set
 * before. JPM_ERR_NO_WRITE_CALLBACK, JPM_ERR_NO_READ_CALLBACK, JPM_ERR_NO_MEMORY. */
JPM_EXPORT int32_t JPM_Compress_Use_External_Cache(JPM_Compressor *handle, JPM_IO_Callback write,
                                                   void *write_user, JPM_IO_Callback read,
                                                   void *read_user);
/* Sets a JPM_COMPRESS_PROP_* value; a refused value leaves the setting unchanged.
 * JPM_ERR_UNKNOWN_PROPERTY for an unknown id, JPM_ERR_BAD_VALUE for a value out of range,
 * JPM_ERR_UNSUPPORTED_CODER for a compression type the layer cannot use, JPM_ERR_USE_SET_ICC
 * for JPM_COLOR_ICC (use JPM_Compress_Set_ICC). */
JPM_EXPORT int32_t JPM_Compress_Set_Property(JPM_Compressor *handle, int32_t id, uint32_t value);
/* Reads a property back as it is stored (page validation may have changed it).
 * JPM_ERR_NULL_ARGUMENT for a null value, JPM_ERR_UNKNOWN_PROPERTY for an unknown id. */
JPM_EXPORT int32_t JPM_Compress_Get_Property(const JPM_Compressor *handle, int32_t id,
                                             int32_t *value);
/* Copies the record into the capture (JPM_COMPRESS_RESOLUTION_CAPTURE) or display resolution.
 * JPM_ERR_NULL_ARGUMENT for a null record, JPM_ERR_BAD_RESOLUTION_SELECTOR,
 * JPM_ERR_BAD_RESOLUTION_VALUE for a zero numerator or denominator. */
JPM_EXPORT int32_t JPM_Compress_Set_Resolution(JPM_Compressor *handle,
                                               const JPM_Resolution *resolution, int32_t selector);
/* Keeps a copy of a one- or three-channel ICC profile and makes it the page colour space
 * (JPM_COLOR_ICC). JPM_ERR_NULL_ARGUMENT for a null profile, JPM_ERR_BAD_ICC_PROFILE for a
 * profile refused or of another channel count, JPM_ERR_NO_MEMORY (the profile held before is
 * then kept). */
JPM_EXPORT int32_t JPM_Compress_Set_ICC(JPM_Compressor *handle, const uint8_t *profile,
                                        uint32_t length);
/* The page's rows come through a JPM_Row_Callback (jpm_codes.h): width pixels from first_column
 * on, the components first_component..last_component interleaved, each sample (bits + 7) / 8
 * bytes. A non-zero result stops the page and becomes its result. The exclusion rows of a page
 * have the same shape, one byte per pixel, where a non-zero byte keeps the pixel out of the
 * text. */

/* Compresses one page, pulling its rows through the row callback (and, when given, its
 * exclusion rows), into a new one-page JPM document stored in *document, which the caller ends
 * with JPM_Document_End like any other. The coded data live in the compressor's external cache
 * when it has one. JPM_ERR_BAD_HANDLE for a bad handle or null document address,
 * JPM_ERR_NO_ROW_SOURCE without a row callback, the codes of page validation (JPM_ERR_BAD_VALUE
 * for a layer factor above 65535), JPM_ERR_NO_MEMORY (also for a row or a layer too large to
 * allocate), a callback's non-zero result, a layer coder's code, or a box or cache write
 * failure. On failure *document is cleared and nothing is kept. */
JPM_EXPORT int32_t JPM_Compress_Page(JPM_Compressor *handle, JPM_Row_Callback rows, void *row_user,
                                     JPM_Row_Callback exclusion, void *exclusion_user,
                                     JPM_Document **document);

/* Compresses one page, pulling its rows through the row callback (and, when given, its
 * exclusion rows), into a new one-page PDF document stored in *document. JPM_ERR_BAD_HANDLE for
 * a bad handle or null document address, JPM_ERR_NO_ROW_SOURCE without a row callback, the
 * codes of page validation, JPM_ERR_NO_MEMORY (also for a row too large to allocate), a
 * callback's non-zero result, or a layer coder's code. On failure *document is cleared and
 * nothing is kept. */
JPM_EXPORT int32_t JPM_PDF_Compress_Page(JPM_Compressor *handle, JPM_Row_Callback rows,
                                         void *row_user, JPM_Row_Callback exclusion,
                                         void *exclusion_user, JPM_PDF_Document **document);

/* Releases the handle and everything it holds and clears *handle; every release is tried and
 * the first failure is returned. JPM_ERR_BAD_HANDLE when null or not a compressor. */
JPM_EXPORT int32_t JPM_Compress_End(JPM_Compressor **handle);

JPM_EXTERN_C_END

#endif
