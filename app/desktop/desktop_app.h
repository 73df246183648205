// The application object: hands over to a running instance, or runs the main dialog.
#pragma once

#include <functional>

#include "app/desktop/main_dialog.h"
#include "app/platform/window_finder.h"

// What the program runs on: the window system's finder, a way to run a top-level dialog
// modally, the settings store, the engine and the program's folders.
struct DesktopServices {
    WindowFinder *finder = nullptr;
    std::function<int(int resource, Dialog &dialog)> run_modal;
    SettingsStore *store = nullptr;
    EngineEntry engine = nullptr;
    DesktopPaths paths;
};

class CSparrowworkerApp {
  public:
    explicit CSparrowworkerApp(DesktopServices services) : services_(std::move(services)) {}
    // Signals a running instance found by its title (show and restore, then to the front), or
    // else runs the main dialog to its end. Always false: the program then ends.
    bool InitInstance();

  private:
    DesktopServices services_;
};
