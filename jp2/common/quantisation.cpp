#include "jp2/common/quantisation.h"

#include <cmath>

#include "jp2_codec.h"

JP2_StepExponent JP2_Quant_Normalise(double v) {
    int32_t e = 0;
    while (v >= 2.0) {
        v *= 0.5;
        --e;
    }
    while (v < 1.0) {
        v *= 2.0;
        ++e;
    }
    int32_t mantissa = int32_t(std::floor((v - 1.0) * 2048.0 + 0.5));
    if (mantissa == 2048) {
        mantissa = 0;
        --e;
    }
    return {e, mantissa};
}

float JP2_Quant_BandStep(int32_t exponent, int32_t mantissa, uint32_t guard_bits,
                         uint32_t orientation) {
    int32_t k = orientation == kJP2_BandLL ? 32 : (orientation == kJP2_BandHH ? 34 : 33);
    int32_t shift = k - int32_t(guard_bits) - exponent;
    float step = 1.0f + float(mantissa) / 2048.0f;
    for (; shift > 0; --shift) step *= 2.0f;
    for (; shift < 0; ++shift) step *= 0.5f;
    return step;
}
