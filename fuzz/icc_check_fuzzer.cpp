// Fuzzes the ICC profile check on arbitrary bytes: it must refuse or accept, never read outside.
#include <cstdint>
#include <cstring>
#include <vector>

#include "jp2_icc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    // An exact-size copy lets the sanitizer see any read past the profile.
    std::vector<uint8_t> profile(data, data + size);
    int32_t usable = 0, restricted = 0, channels = 0;
    JP2_General_CheckICC(profile.data(), static_cast<uint32_t>(profile.size()), &usable,
                         &restricted, &channels);
    return 0;
}
