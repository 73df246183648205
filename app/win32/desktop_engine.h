// The conversion engine the Windows program runs, as the batch driver calls it.
#pragma once

#include "app/batch_driver.h"

// The engine's entry point, provided by the engine's own library when the program is linked.
EngineEntry DesktopEngine();
