// The file-level preview image of a JPM file: decoded once into a raster, then handed out
// scaled, row by row. These are the preview functions of the renderer's services record.
#pragma once

#include <cstdint>

#include "sdk/core/render_services.h"

// Decodes the codestream under jp2h into a new raster of the jp2h's pixel type, within the
// byte ceiling of limits (null: the defaults); null arguments do nothing. On failure *raster is
// null.
int JPM_Decode_Preview(JPM_Raster **raster, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       const JPM_Render_Limits *limits, JPM_Box *jp2h, JPM_Box *codestream);
// Delivers the raster scaled by numerator / denominator through callback, row by row.
int JPM_Decode_Preview_Rows(JPM_Raster *raster, JPM_Scaler *scaler, uint32_t numerator,
                            uint32_t denominator, JPM_Memory_Context *context,
                            JPM_Row_Callback callback, void *user);
