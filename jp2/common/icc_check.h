// The codec's ICC profile check: the SDK's profile reader (header, data colour space, restricted
// input profiles after ISO/IEC 15444-1 I.3.2) with its result mapped onto the codec's codes.
#pragma once

#include <cstdint>

#include "sdk/core/icc_profile.h"

using JP2_ICC_Header = JPM_ICC_Header;

constexpr uint32_t JP2_ICC_Signature(const char (&s)[5]) {
    return JPM_ICC_Signature(s);
}

// JPM_ICC_Parse_Profile on profile[0 .. length - 1], answering JP2_ERR_ICC_PROFILE for every
// refusal; the header record and both outputs are 0 first and stay 0 where the reader leaves
// them so. The record and output pointers must be valid.
int32_t JP2_ICC_CheckHeader(JP2_ICC_Header *header, const uint8_t *profile, uint64_t length,
                            int32_t *restricted, int32_t *channels);
