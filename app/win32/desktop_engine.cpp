// The Windows program runs the same conversion engine as korvane and the Linux tests.
#include "app/win32/desktop_engine.h"

#include "engine/compress_main.h"

EngineEntry DesktopEngine() {
    return CompressMainCounted;
}
