// The desktop program on the Win32 host under Windows (or Wine), driven from another thread as a
// user and a second start would: the running instance is found by its title and restored from
// minimised, an input is typed and Start clicked, the result box shows the run's exact text, and
// the close request ends the program with the settings in the registry.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/desktop/control_ids.h"
#include "app/desktop/desktop_app.h"
#include "app/platform/registry_settings_store.h"
#include "app/platform/win32/win32_host.h"
#include "tests/app/win32/win32_test_folder.h"

namespace {

constexpr const wchar_t *kTestKey = L"Software\\Kelmstow\\Sparrowbinder Desktop Program Test";
constexpr int kPalettized = -10022;  // the engine's refusal of a palette image
// A message box's text control.
constexpr int kBoxTextId = 0xFFFF;
constexpr auto kWaitLimit = std::chrono::seconds(20);
constexpr auto kPollStep = std::chrono::milliseconds(20);

// The sizes of the two dialog templates in dialog units.
constexpr LONG kMainWidth = 320, kMainHeight = 200;
constexpr LONG kSettingsWidth = 280, kSettingsHeight = 232;

std::string BoxText(HWND box) {
    wchar_t text[512] = {};
    GetDlgItemTextW(box, kBoxTextId, text, 512);
    return Narrow(text);
}

int RefusingEngine(int, const char *const *, int (*)(void), EnginePageCounts *pages) {
    *pages = EnginePageCounts();
    return kPalettized;
}

// The client size a dialog template's size in dialog units gives on this window.
bool HasTemplateSize(HWND window, LONG width, LONG height) {
    RECT units = {0, 0, width, height}, client = {};
    return MapDialogRect(window, &units) && GetClientRect(window, &client) &&
           client.right == units.right && client.bottom == units.bottom;
}

// Polls until the window is visible or the wait limit passes. A dialog exists, and can be
// found, before its initialisation has filled its fields; it is shown only after that, so a
// field typed into before then would be overwritten.
HWND WaitForWindow(const wchar_t *cls, const std::wstring &title) {
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < until) {
        HWND w = FindWindowW(cls, title.c_str());
        if (w != nullptr && IsWindowVisible(w)) return w;
        std::this_thread::sleep_for(kPollStep);
    }
    return nullptr;
}

TEST(DesktopProgram, SecondStartRunAndClose) {
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    Win32TestFolder temp("sb-desktop-");
    const std::string folder = temp.path;
    CreateDirectoryW(Wide(folder + "\\bin").c_str(), nullptr);
    const std::string input = folder + "\\頁.pgm";
    HANDLE f =
        CreateFileW(Wide(input).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);

    RegistrySettingsStore store(kTestKey);
    Win32WindowFinder finder;
    DesktopServices first;
    first.finder = &finder;
    first.run_modal = [](int resource, Dialog &dialog) {
        Win32Host host(GetModuleHandleW(nullptr), resource);
        return host.Run(nullptr, dialog);
    };
    first.store = &store;
    first.engine = RefusingEngine;
    first.paths.program_file = folder + "\\bin\\sparrowbinder.exe";
    first.paths.state_folder = folder + "\\state";

    const std::wstring title = Wide(StringText(kStrMainTitle));
    const std::wstring box_title = Wide(FindDialogTemplate(kDialogMain)->title);
    bool restored = false, second_ran_dialog = false, closed = false, sized = false;
    bool settings_stayed_open = false, drags_its_icon = false;
    std::string box_text, resolution_text;
    std::thread user([&] {
        const HWND main = WaitForWindow(nullptr, title);
        if (main == nullptr) return;
        ShowWindow(main, SW_MINIMIZE);
        // Minimised, the window paints and drags the program's own icon.
        RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        drags_its_icon = reinterpret_cast<HICON>(SendMessageW(main, WM_QUERYDRAGICON, 0, 0)) ==
                         LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconMain));
        DesktopServices second = first;
        second.run_modal = [&](int, Dialog &) { return second_ran_dialog = true, kIdCancel; };
        CSparrowworkerApp(second).InitInstance();
        restored = IsIconic(main) == FALSE && IsWindowVisible(main) != FALSE;
        // A resolution under the lowest is refused with its message and the dialog stays open.
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(kIdCompressionSettings, BN_CLICKED), 0);
        if (const HWND settings =
                WaitForWindow(L"#32770", Wide(FindDialogTemplate(kDialogCompression)->title))) {
            sized = HasTemplateSize(main, kMainWidth, kMainHeight) &&
                    HasTemplateSize(settings, kSettingsWidth, kSettingsHeight);
            SetDlgItemTextW(settings, kIdResolution, L"74");
            PostMessageW(settings, WM_COMMAND, MAKEWPARAM(kIdOk, BN_CLICKED), 0);
            if (const HWND box = WaitForWindow(L"#32770", box_title)) {
                resolution_text = BoxText(box);
                SendMessageW(box, WM_COMMAND, IDOK, 0);
            }
            settings_stayed_open = IsWindow(settings) != FALSE;
            SendMessageW(settings, WM_COMMAND, MAKEWPARAM(kIdCancel, BN_CLICKED), 0);
        }
        SetDlgItemTextW(main, kIdInputPath, Wide(input).c_str());
        PostMessageW(main, WM_COMMAND, MAKEWPARAM(kIdStart, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(main, kIdStart)));
        if (const HWND box = WaitForWindow(L"#32770", box_title)) {
            box_text = BoxText(box);
            SendMessageW(box, WM_COMMAND, IDOK, 0);
        }
        SendMessageW(main, kMsgCloseRequest, 0, 0);
        const auto until = std::chrono::steady_clock::now() + kWaitLimit;
        while (IsWindow(main) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(kPollStep);
        closed = !IsWindow(main);
    });
    EXPECT_FALSE(CSparrowworkerApp(first).InitInstance());
    user.join();

    EXPECT_TRUE(restored);
    EXPECT_TRUE(drags_its_icon);
    EXPECT_FALSE(second_ran_dialog);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(sized);
    EXPECT_EQ(resolution_text, kResolutionMessage);
    EXPECT_TRUE(settings_stayed_open);
    EXPECT_EQ(box_text, std::string(StringText(kStrRunFailed)) + StringText(kStrLastError) +
                            "パレタイズ画像はサポートしていません。");
    SettingsRecord stored;
    ASSERT_EQ(LoadSettings(store, &stored), 1);
    EXPECT_EQ(stored.in, input);
    EXPECT_EQ(stored.log, folder + "\\bin\\Sparrowbinder.log");
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
}

}  // namespace
