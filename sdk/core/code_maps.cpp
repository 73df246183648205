#include "sdk/core/code_maps.h"

#include <cstring>

#include "jpm_codes.h"

namespace {

// One row of the coder tables: the coder's roles and its bits in the mhdr coder sets. Ids 4, 5,
// 7 and 8 are no coders of the library; they only reserve coder-set bits.
struct CoderRow {
    uint32_t coder;
    bool mask;
    bool image;
    uint32_t mask_bit;
    uint32_t image_bit;
    uint8_t compression;
};

constexpr CoderRow kCoders[] = {
    {JPM_CODER_MH, true, false, 1, 0, 1},
    {JPM_CODER_MR, true, false, 2, 0, 2},
    {JPM_CODER_MMR, true, false, 4, 0, 3},
    {4, false, false, 0, 4, 0},
    {5, false, false, 8, 2, 0},
    {JPM_CODER_JPEG, false, true, 0, 1, 5},
    {7, false, false, 0, 8, 0},
    {8, false, false, 32, 0, 0},
    {JPM_CODER_JPEG2000, true, true, 16, 16, 7},
};

constexpr CoderRow kNoCoder = {0, false, false, 0, 0, 0};

const CoderRow &FindCoder(uint32_t coder) {
    for (const CoderRow &row : kCoders) {
        if (row.coder == coder) return row;
    }
    return kNoCoder;
}

// The compression types of the ihdr box (ISO/IEC 15444-6 annex, C field) that are decoded.
constexpr uint8_t kCompressionT4OneDim = 1;
constexpr uint8_t kCompressionT4TwoDim = 2;
constexpr uint8_t kCompressionT6 = 3;
constexpr uint8_t kCompressionJpeg2000 = 7;

// Enumerated colour spaces of the colr box.
constexpr uint32_t kEnumBilevel = 0;
constexpr uint32_t kEnumYCbCr = 3;
constexpr uint32_t kEnumLab = 14;
constexpr uint32_t kEnumSrgb = 16;
constexpr uint32_t kEnumGrey = 17;
constexpr uint32_t kEnumSycc = 18;

// Past these exponents the loops of the power of ten only repeat infinity or zero.
constexpr int kPowerLoopLimit = 400;

// x multiplied `times` times by factor, one multiplication at a time as the results depend on.
double RepeatMultiply(double x, double factor, int times) {
    for (int i = 0; i < times; ++i) x *= factor;
    return x;
}

double DirectionDpi(uint16_t numerator, uint16_t denominator, int8_t exponent) {
    if (denominator == 0) return 0.0;
    // 254 x N x 10^(E - 4) / D: N / D x 10^E points per metre times 0.0254 metre per inch.
    double dpi = double(254 * int32_t(numerator));
    if (exponent < 4) dpi = RepeatMultiply(dpi, 0.1, 4 - exponent);
    if (exponent > 4) dpi = RepeatMultiply(dpi, 10.0, exponent - 4);
    return dpi / denominator;
}

}  // namespace

double JPM_Map_Power_Of_Ten(int n) {
    if (n == 0) return 1.0;
    if (n > 0) return RepeatMultiply(10.0, 10.0, (n < kPowerLoopLimit ? n : kPowerLoopLimit) - 1);
    // -n factors of 0.1f; at the limit the product is already 0.0.
    const double tenth = double(0.1f);
    return RepeatMultiply(1.0, tenth, n > -kPowerLoopLimit ? -n : kPowerLoopLimit);
}

int JPM_Map_Is_Decodable_Compression(uint8_t compression) {
    return compression == kCompressionT4OneDim || compression == kCompressionT4TwoDim ||
           compression == kCompressionT6 || compression == kCompressionJpeg2000;
}

int JPM_Map_Is_Mask_Coder(uint32_t coder) {
    return FindCoder(coder).mask ? 1 : 0;
}

int JPM_Map_Is_Image_Coder(uint32_t coder) {
    return FindCoder(coder).image ? 1 : 0;
}

uint32_t JPM_Map_Mask_Coder_Bit(uint32_t coder) {
    return FindCoder(coder).mask_bit;
}

uint32_t JPM_Map_Image_Coder_Bit(uint32_t coder) {
    return FindCoder(coder).image_bit;
}

uint8_t JPM_Map_Coder_To_Compression(uint32_t coder) {
    return FindCoder(coder).compression;
}

int32_t JPM_Map_Color_To_EnumCS(int color) {
    switch (color) {
        case JPM_COLOR_BITONAL:
            return int32_t(kEnumBilevel);
        case JPM_COLOR_GREY:
            return int32_t(kEnumGrey);
        case JPM_COLOR_SRGB:
            return int32_t(kEnumSrgb);
        case JPM_COLOR_SYCC:
            return int32_t(kEnumSycc);
        case JPM_COLOR_LAB:
            return int32_t(kEnumLab);
        default:
            return -1;
    }
}

int JPM_Map_EnumCS_To_Color(uint32_t enumcs) {
    switch (enumcs) {
        case kEnumBilevel:
            return JPM_COLOR_BITONAL;
        case kEnumYCbCr:
        case kEnumSycc:
            return JPM_COLOR_SYCC;
        case kEnumLab:
            return JPM_COLOR_LAB;
        case kEnumSrgb:
            return JPM_COLOR_SRGB;
        default:
            return JPM_COLOR_GREY;
    }
}

int JPM_Map_Resolution_To_Dpi(const JPM_Resolution *resolution, double *vertical,
                              double *horizontal) {
    double v = 0.0, h = 0.0;
    if (resolution) {
        v = DirectionDpi(resolution->VR_N, resolution->VR_D, resolution->VR_E);
        h = DirectionDpi(resolution->HR_N, resolution->HR_D, resolution->HR_E);
    }
    if (vertical) *vertical = v;
    if (horizontal) *horizontal = h;
    return 0;
}

int JPM_Host_Is_Big_Endian() {
    const uint32_t one = 1;
    uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1 ? 0 : 1;
}

uint32_t JPM_Map_Gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}
