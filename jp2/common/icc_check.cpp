/*
 * Runs the SDK's profile reader and decides whether the codec can use the profile's colours.
 * JP2_General_CheckICC tests its output pointers, leaves the parse to JP2_ICC_CheckHeader and
 * judges the colour space only after a successful result.
 */
#include "jp2/common/icc_check.h"

#include "jp2_codec.h"
#include "jp2_icc.h"

int32_t JP2_ICC_CheckHeader(JP2_ICC_Header *header, const uint8_t *profile, uint64_t length,
                            int32_t *restricted, int32_t *channels) {
    int is_restricted = 0, count = 0;
    const int rc = JPM_ICC_Parse_Profile(header, profile, length, &is_restricted, &count);
    *restricted = is_restricted;
    *channels = count;
    return rc == 0 ? 0 : JP2_ERR_ICC_PROFILE;
}

int32_t JP2_General_CheckICC(const uint8_t *profile, uint32_t length, int32_t *usable,
                             int32_t *restricted, int32_t *channels) {
    if (usable == nullptr || restricted == nullptr || channels == nullptr) {
        return JP2_ERR_NULL_POINTER;
    }
    *usable = 0;
    JP2_ICC_Header header;
    // Writes *restricted and *channels even when it fails, so only *usable is certain to be 0 on
    // that path.
    const int32_t result = JP2_ICC_CheckHeader(&header, profile, length, restricted, channels);
    if (result != 0) return result;
    const uint32_t space = header.color_space;
    *usable = *restricted != 0 || space == JP2_ICC_Signature("GRAY") ||
              space == JP2_ICC_Signature("RGB ") || space == JP2_ICC_Signature("YCbr");
    return 0;
}
