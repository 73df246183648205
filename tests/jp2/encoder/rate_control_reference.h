// The layer allocation as first built, with exact header sizes rebuilt for every tentative step:
// the reference that JP2_Rate_AllocateLayers must match decision for decision.
#pragma once

#include <cstdint>

#include "jp2/encoder/rate_control.h"

namespace jp2test {

// Same contract as JP2_Rate_AllocateLayers.
int32_t ReferenceAllocateLayers(JP2_Compressor *compressor, uint32_t t);

}  // namespace jp2test
