// The conversion engine the Windows program runs, as the batch driver calls it.
#pragma once

#include "app/batch_driver.h"

// The engine's entry point: the conversion engine's CompressMainCounted.
EngineEntry DesktopEngine();
