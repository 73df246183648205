// Fuzzes both ICC profile checks, the codec's and the SDK's, on arbitrary bytes: each must refuse
// or accept without reading outside the profile, and they must reach the same verdict.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jp2/common/icc_check.h"
#include "jp2_codec.h"
#include "jp2_icc.h"
#include "jpm_codes.h"
#include "sdk/core/icc_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    // An exact-size copy lets the sanitizer see any read past the profile.
    std::vector<uint8_t> profile(data, data + size);
    int32_t usable = 0, restricted = 0, channels = 0;
    const int32_t codec = JP2_General_CheckICC(profile.data(), static_cast<uint32_t>(size), &usable,
                                               &restricted, &channels);

    JPM_ICC_Header header;
    int sdk_restricted = 0, sdk_channels = 0;
    const int sdk =
        JPM_ICC_Parse_Profile(&header, profile.data(), size, &sdk_restricted, &sdk_channels);
    const bool agree =
        (codec == 0) == (sdk == 0) &&
        (sdk == 0 || (sdk == JPM_ERR_BAD_ICC_PROFILE && codec == JP2_ERR_ICC_PROFILE)) &&
        sdk_restricted == restricted && sdk_channels == channels;
    if (!agree) std::abort();
    if (size != 0 && std::memcmp(profile.data(), data, size) != 0) std::abort();
    return 0;
}
