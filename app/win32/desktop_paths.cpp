// The Windows program's folders: the program file and %LOCALAPPDATA%\Sparrowbinder.
#ifdef _WIN32

#include <windows.h>

#include <cstdlib>

#include "app/desktop/main_dialog.h"
#include "app/platform/win32/win32_host.h"

namespace {

// The longest program path read, in UTF-16 units with the terminator.
constexpr DWORD kProgramPathUnits = 32768;
constexpr const wchar_t *kStateFolderName = L"\\Sparrowbinder";

}  // namespace

DesktopPaths DesktopPaths::FromSystem() {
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

#endif  // _WIN32
