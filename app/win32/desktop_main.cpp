// The Windows program: the application object over the Win32 dialog host, the registry store,
// the window finder and the folders of the Windows profile.
#ifdef _WIN32

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include "app/desktop/desktop_app.h"
#include "app/platform/registry_settings_store.h"
#include "app/platform/win32/win32_host.h"
#include "app/win32/desktop_engine.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    // The folder browser needs a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Win32WindowFinder finder;
    RegistrySettingsStore store;
    DesktopServices services;
    services.finder = &finder;
    services.run_modal = [instance](int resource, Dialog &dialog) {
        Win32Host host(instance, resource);
        return host.Run(nullptr, dialog);
    };
    services.store = &store;
    services.engine = DesktopEngine();
    services.paths = DesktopPaths::FromSystem();
    CSparrowworkerApp(std::move(services)).InitInstance();
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

#endif  // _WIN32
