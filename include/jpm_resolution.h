/* The resolution record shared by the resolution boxes, the document functions and the page
 * compressor. */
#ifndef JPM_RESOLUTION_H
#define JPM_RESOLUTION_H

#include <stddef.h>
#include <stdint.h>

#include "jpm_export.h"

JPM_EXTERN_C_BEGIN

/* N / D x 10^E grid points per metre, vertically (VR_*) and horizontally (HR_*), as the 'resc'
 * and 'resd' boxes store them. The default record is {0, 1, 0, 0, 1, 0}. */
typedef struct JPM_Resolution {
    uint16_t VR_N;
    uint16_t VR_D;
    int8_t VR_E;
    uint16_t HR_N;
    uint16_t HR_D;
    int8_t HR_E;
} JPM_Resolution;

JPM_EXTERN_C_END

#if defined(__cplusplus) && __cplusplus >= 201103L
/* Callers exchange the record as 12 bytes: the natural layout with one pad byte after each
 * exponent. Checked where the compiler has static_assert (C++11 on); older C++ and C callers
 * share the same layout without the check. */
static_assert(sizeof(JPM_Resolution) == 12, "JPM_Resolution is a 12-byte record");
static_assert(offsetof(JPM_Resolution, VR_E) == 4 && offsetof(JPM_Resolution, HR_N) == 6 &&
                  offsetof(JPM_Resolution, HR_E) == 10,
              "JPM_Resolution field offsets");
#endif

#endif
