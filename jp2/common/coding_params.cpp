/*
 * Maps the host's compile-time byte order to the codec's own constants.
 */
#include "jp2/common/coding_params.h"

#include <bit>

int32_t JP2_Codec_HostByteOrder() {
    return std::endian::native == std::endian::big ? kJP2_BigEndian : kJP2_LittleEndian;
}
