// Scalar quantisation shared by encoder and decoder (ISO/IEC 15444-1 Annex E): step exponents
// and mantissas, the band step in the fixed-point domain of float samples, and the decoder's
// steps and bit-plane counts from the values read from QCD and QCC.
#pragma once

#include <cstdint>

#include "jp2/common/coding_tree.h"

// Largest exponent the 5-bit field of QCD/QCC holds; Mb must stay within 0..kJP2_MaxMb.
constexpr int32_t kJP2_MaxQuantExponent = 31;
constexpr int32_t kJP2_MaxMb = 31;

// A step value v > 0 written as exponent e and 11-bit mantissa: v ~ (1 + mantissa / 2048) 2^-e.
struct JP2_StepExponent {
    int32_t exponent;
    int32_t mantissa;
};

// Normalises v (> 0) into exponent and mantissa; a mantissa that rounds up to 2048 becomes 0
// with the exponent lowered by 1.
JP2_StepExponent JP2_Quant_Normalise(double v);

// The step (1 + mantissa / 2048) 2^(K - g - e) of a band, K = 32 for LL, 33 for HL and LH, 34 for
// HH: the step of ISO/IEC 15444-1 E.1 for samples scaled by 2^(32 - g - depth).
float JP2_Quant_BandStep(int32_t exponent, int32_t mantissa, uint32_t guard_bits,
                         uint32_t orientation);
