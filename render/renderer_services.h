// The renderer's services record: its ICC transforms, plan functions and preview decoder, for
// the SDK to call through JPM_Render_Set_Services or to take as its built-in record.
#pragma once

#include "sdk/core/render_services.h"

const JPM_Render_Services *JPM_Render_Renderer_Services();
