// The Windows program: the application object over the Win32 dialog host, the registry store,
// the window finder and the per-user folders of the Windows profile.
#ifdef _WIN32

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>

#include "app/desktop/desktop_app.h"
#include "app/platform/registry_settings_store.h"
#include "app/platform/win32/win32_host.h"
#include "app/win32/desktop_engine.h"

namespace {

// The longest program path read, in UTF-16 units with the terminator.
constexpr DWORD kProgramPathUnits = 32768;
constexpr const wchar_t *kStateFolderName = L"\\Sparrowbinder";

// The program file and %LOCALAPPDATA%\Sparrowbinder, as UTF-8.
DesktopPaths WindowsPaths() {
    DesktopPaths paths;
    std::wstring program(kProgramPathUnits, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, program.data(), kProgramPathUnits);
    if (n > 0 && n < kProgramPathUnits) {
        program.resize(n);
        paths.program_file = Narrow(program);
    }
    const wchar_t *local = _wgetenv(L"LOCALAPPDATA");
    if (local != nullptr && *local != L'\0')
        paths.state_folder = Narrow(std::wstring(local) + kStateFolderName);
    return paths;
}

}  // namespace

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
    services.paths = WindowsPaths();
    CSparrowworkerApp(std::move(services)).InitInstance();
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

#endif  // _WIN32
