/* ICC profile check of the JPEG 2000 codec: can a profile go into a JP2/JPX colour box? */
#ifndef JP2_ICC_H
#define JP2_ICC_H

#include <stdint.h>

#include "jp2_codec.h"
#include "jpm_export.h"

JPM_EXTERN_C_BEGIN

/* Reads the header and tag table of the ICC profile in profile[0 .. length - 1] (ICC.1).
 * restricted: 1 for a restricted profile (an input-class monochrome or three-component
 * matrix-based profile, ISO/IEC 15444-1 I.3.2), which any JP2 file may carry; else 0.
 * usable: 1 when the profile is restricted or its data colour space is grey, RGB or YCbCr;
 * else 0. channels: the channel count of the data colour space.
 * Returns 0, JP2_ERR_ICC_PROFILE for a profile that cannot be used (all outputs then 0), or
 * JP2_ERR_NULL_POINTER for a null output reference. The profile bytes are only read. */
JPM_EXPORT int32_t JP2_General_CheckICC(const uint8_t *profile, uint32_t length, int32_t *usable,
                                        int32_t *restricted, int32_t *channels);

JPM_EXTERN_C_END

#endif
