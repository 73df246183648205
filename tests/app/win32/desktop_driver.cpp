// Drives the linked desktop program from another process as a user would: it starts the .exe on
// a fresh settings key, checks that a second start restores the first window (minimised or not),
// brings it to the front and ends, converts a PGM into a folder, reads the result box of a second
// run, refuses a resolution of 74 in the compression settings and closes the program with the close
// request. Each dialog's client size is compared with what MapDialogRect gives for its template,
// and while a dialog shows, desktop_driver.sh takes a screenshot: the driver writes
// <work>\shots\<name>.ready with the window's screen rectangle and waits for <name>.done.
// Usage: desktop_driver.exe <program.exe> <work folder>; prints one line per check and exits
// non-zero when any failed.
#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "app/batch_driver.h"
#include "app/desktop/control_ids.h"
#include "app/platform/dialog_host.h"
#include "app/platform/registry_settings_store.h"
#include "app/platform/string_table.h"
#include "app/platform/win32/win32_host.h"

namespace {

constexpr auto kWaitLimit = std::chrono::seconds(30);
constexpr auto kPollStep = std::chrono::milliseconds(25);
// Longer than two status ticks: a box the first run would show has appeared by then.
constexpr auto kNoBoxWait = std::chrono::milliseconds(2500);
constexpr DWORD kExitWaitMs = 30000;
constexpr int kBoxTextId = 0xFFFF;  // a message box's text control
constexpr size_t kTextUnits = 1024;
constexpr const wchar_t *kDialogClass = L"#32770";
constexpr int kFrontWindowSize = 20;  // the driver's own window, in pixels
constexpr int kClassUnits = 64;
// Time for a dialog to finish painting before its screenshot.
constexpr auto kPaintWait = std::chrono::milliseconds(300);
constexpr WORD kExtendedTemplateSignature = 0xFFFF;

// The page: light paper with dark stripes, enough for the segmenter to find text.
constexpr int kPageWidth = 400, kPageHeight = 300, kStripe = 20;
constexpr unsigned char kInk = 30, kPaper = 230;

int g_failures = 0;

void Check(bool ok, const char *what, const std::string &detail = "") {
    std::printf("%s %s%s%s\n", ok ? "ok" : "FAILED", what, detail.empty() ? "" : ": ",
                detail.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

bool WaitFor(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(kPollStep);
    }
    return done();
}

std::string WindowText(HWND window) {
    wchar_t text[kTextUnits] = {};
    GetWindowTextW(window, text, static_cast<int>(kTextUnits));
    return Narrow(text);
}

struct Search {
    DWORD process;
    const wchar_t *cls;
    std::wstring title;
    HWND found = nullptr;
    int count = 0;
};

BOOL CALLBACK Visit(HWND window, LPARAM data) {
    auto *s = reinterpret_cast<Search *>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t cls[kClassUnits] = {}, title[kTextUnits] = {};
    GetClassNameW(window, cls, kClassUnits);
    GetWindowTextW(window, title, static_cast<int>(kTextUnits));
    if ((s->process == 0 || owner == s->process) &&
        (s->cls == nullptr || s->cls == std::wstring(cls)) && s->title == title &&
        IsWindowVisible(window)) {
        s->found = window;
        ++s->count;
    }
    return TRUE;
}

// The visible top-level windows with the title (of the process, when one is given).
Search FindWindows(DWORD process, const wchar_t *cls, const std::string &title) {
    Search s{process, cls, Wide(title)};
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
    return s;
}

HWND WaitForWindow(DWORD process, const wchar_t *cls, const std::string &title) {
    HWND found = nullptr;
    WaitFor([&] { return (found = FindWindows(process, cls, title).found) != nullptr; });
    return found;
}

bool WriteFileBytes(const std::string &path, const std::string &bytes) {
    HANDLE f =
        CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(f);
    return ok;
}

bool Exists(const std::string &path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string GreyPage() {
    std::string pgm =
        "P5\n" + std::to_string(kPageWidth) + " " + std::to_string(kPageHeight) + "\n255\n";
    for (int y = 0; y < kPageHeight; ++y)
        for (int x = 0; x < kPageWidth; ++x)
            pgm.push_back(
                static_cast<char>(((y / kStripe) % 2 && (x / kStripe) % 3 == 0) ? kInk : kPaper));
    return pgm;
}

// ---- templates and screenshots ----

INT_PTR CALLBACK QuietProc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// The client size MapDialogRect gives a dialog template of the program: a hidden copy is made in
// this process (the call reads the dialog's own font, which only its process can).
bool TemplateClientSize(HMODULE program, int resource, SIZE *size) {
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(resource), RT_DIALOG);
    HGLOBAL loaded = found ? LoadResource(program, found) : nullptr;
    const auto *bytes = loaded ? static_cast<const WORD *>(LockResource(loaded)) : nullptr;
    if (bytes == nullptr || bytes[1] != kExtendedTemplateSignature) return false;
    // DLGTEMPLATEEX: version, signature, help id, extended style, style, item count, x, y, cx, cy.
    constexpr int kWidthWord = 11, kHeightWord = 12;
    RECT units = {0, 0, static_cast<SHORT>(bytes[kWidthWord]),
                  static_cast<SHORT>(bytes[kHeightWord])};
    HWND copy = CreateDialogIndirectParamW(program, reinterpret_cast<LPCDLGTEMPLATEW>(bytes),
                                           nullptr, QuietProc, 0);
    if (copy == nullptr) return false;
    const bool ok = MapDialogRect(copy, &units) != FALSE;
    DestroyWindow(copy);
    size->cx = units.right;
    size->cy = units.bottom;
    return ok;
}

void CheckTemplateSize(HMODULE program, HWND window, int resource, const char *what) {
    SIZE expected = {};
    RECT client = {};
    const bool measured =
        TemplateClientSize(program, resource, &expected) && GetClientRect(window, &client);
    const std::string detail = "client " + std::to_string(client.right) + "x" +
                               std::to_string(client.bottom) + ", template " +
                               std::to_string(expected.cx) + "x" + std::to_string(expected.cy);
    Check(measured && client.right == expected.cx && client.bottom == expected.cy, what, detail);
}

// Hands the window's rectangle to the script and waits until it has taken the screenshot.
void Screenshot(const std::string &work, HWND window, const char *name) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    std::this_thread::sleep_for(kPaintWait);
    RECT r = {};
    GetWindowRect(window, &r);
    const std::string stem = work + "\\shots\\" + name;
    const std::string rect = std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                             std::to_string(r.right - r.left) + " " +
                             std::to_string(r.bottom - r.top) + "\n";
    const bool taken = WriteFileBytes(stem + ".part", rect) &&
                       MoveFileW(Wide(stem + ".part").c_str(), Wide(stem + ".ready").c_str()) &&
                       WaitFor([&] { return Exists(stem + ".done"); });
    Check(taken, "screenshot taken", name);
}

// ---- the program ----

bool Start(const std::string &program, PROCESS_INFORMATION *process) {
    std::wstring command = L"\"" + Wide(program) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    *process = {};
    return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, process) != FALSE;
}

void Click(HWND dialog, int id) {
    PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

// Moves the tab control's selection with the arrow key, as a user with the keyboard would, so
// that the tab control tells the dialog and the page's controls show.
bool SelectTab(HWND dialog, int page) {
    const HWND tabs = GetDlgItem(dialog, kIdTabs);
    return WaitFor([&] {
        const auto current = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
        if (current == page) return true;
        SendMessageW(tabs, WM_KEYDOWN, current < page ? VK_RIGHT : VK_LEFT, 0);
        return false;
    });
}

// Reads, checks and dismisses the message box the process shows next.
void CheckBox(DWORD process, const std::string &expected, const char *what, const std::string &work,
              const char *shot) {
    const HWND box = WaitForWindow(process, kDialogClass, FindDialogTemplate(kDialogMain)->title);
    if (box == nullptr) return Check(false, what, "no message box");
    wchar_t text[kTextUnits] = {};
    GetDlgItemTextW(box, kBoxTextId, text, static_cast<int>(kTextUnits));
    Check(Narrow(text) == expected, what, Narrow(text));
    if (shot != nullptr) Screenshot(work, box, shot);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    Check(WaitFor([&] { return !IsWindow(box); }), "message box dismissed");
}

// A second start must find the first window, restore it, bring it to the front and end without
// a window of its own.
void SecondStart(const std::string &program, HWND main, const char *what) {
    // A window of the driver's own holds the front until the second start hands it over.
    const HWND other =
        CreateWindowExW(0, L"STATIC", L"desktop driver", WS_POPUP | WS_VISIBLE, 0, 0,
                        kFrontWindowSize, kFrontWindowSize, nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(other);
    Check(WaitFor([&] { return GetForegroundWindow() == other; }), "the driver takes the front");
    PROCESS_INFORMATION second;
    if (!Start(program, &second)) return Check(false, what, "cannot start");
    const bool ended = WaitForSingleObject(second.hProcess, kExitWaitMs) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(second.hProcess, 1);
    CloseHandle(second.hThread);
    CloseHandle(second.hProcess);
    const bool restored = WaitFor(
        [&] { return !IsIconic(main) && IsWindowVisible(main) && GetForegroundWindow() == main; });
    const int windows = FindWindows(0, nullptr, StringText(kStrMainTitle)).count;
    DestroyWindow(other);
    Check(ended && restored && windows == 1, what,
          std::string(ended ? "" : "second start still running; ") +
              (restored ? "" : "not restored to the front; ") + std::to_string(windows) +
              " window(s)");
}

void Convert(DWORD process, HWND main, const std::string &work) {
    // A name outside every ANSI code page's Latin letters, as Japanese users' scans have.
    const std::string input = work + "\\in\\頁.pgm", output = work + "\\out\\頁.pdf";
    Check(WriteFileBytes(input, GreyPage()), "input page written");
    SetDlgItemTextW(main, kIdInputPath, Wide(input).c_str());
    Check(SelectTab(main, 1), "the output tab opens");
    Click(main, kIdToFolder);
    Check(WaitFor([&] { return IsWindowEnabled(GetDlgItem(main, kIdOutputFolder)) != FALSE; }),
          "choosing the output folder enables its edit");
    SetDlgItemTextW(main, kIdOutputFolder, Wide(work + "\\out").c_str());
    Click(main, kIdStart);
    const bool converted = WaitFor([&] {
        return Exists(output) && IsWindowEnabled(GetDlgItem(main, kIdStart)) &&
               !IsWindowEnabled(GetDlgItem(main, kIdStop));
    });
    Check(converted, "Start converts the page", output);
    std::this_thread::sleep_for(kNoBoxWait);
    Check(
        FindWindows(process, kDialogClass, FindDialogTemplate(kDialogMain)->title).found == nullptr,
        "a run without failure shows no box");
    // The output is there now and overwriting is off: the next run reports it.
    Click(main, kIdStart);
    CheckBox(process,
             std::string(StringText(kStrRunFailed)) + StringText(kStrLastError) +
                 StringText(ResultMessageString(kBatchErrOutput)),
             "a second run into the same output shows its result", work, "result-box");
}

void CompressionSettings(DWORD process, HMODULE program, HWND main, const std::string &work) {
    Check(SelectTab(main, 2), "the action tab opens");
    Click(main, kIdCompressionSettings);
    const HWND settings =
        WaitForWindow(process, kDialogClass, FindDialogTemplate(kDialogCompression)->title);
    if (settings == nullptr) return Check(false, "the compression settings open");
    CheckTemplateSize(program, settings, kDialogCompression, "dialog 156 has its template's size");
    Screenshot(work, settings, "dialog-156");
    SetDlgItemTextW(settings, kIdResolution, L"74");
    Click(settings, kIdOk);
    CheckBox(process, kResolutionMessage, "a resolution of 74 is refused", work, nullptr);
    Check(IsWindow(settings) && IsWindowVisible(settings), "the settings stay open after it");
    Click(settings, kIdCancel);
    Check(WaitFor([&] { return !IsWindow(settings); }), "Cancel closes the settings");
}

void Drive(const std::string &program, const std::string &work) {
    RegDeleteTreeW(HKEY_CURRENT_USER, kDesktopKeyPath);
    HMODULE resources = LoadLibraryExW(Wide(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    Check(resources != nullptr, "the program's resources load");
    PROCESS_INFORMATION first;
    if (!Start(program, &first)) return Check(false, "the program starts");
    const HWND main = WaitForWindow(first.dwProcessId, kDialogClass, StringText(kStrMainTitle));
    Check(main != nullptr, "the main dialog shows with its title");
    if (main != nullptr) {
        CheckTemplateSize(resources, main, kDialogMain, "dialog 102 has its template's size");
        Check(WindowText(GetDlgItem(main, kIdStatus)).empty(), "the status text starts empty");
        Screenshot(work, main, "dialog-102");
        ShowWindow(main, SW_MINIMIZE);
        Check(WaitFor([&] { return IsIconic(main) != FALSE; }), "the main dialog minimises");
        SecondStart(
            program, main,
            "a second start restores the minimised window, brings it to the front and ends");
        SecondStart(program, main, "a second start brings the shown window to the front and ends");
        Convert(first.dwProcessId, main, work);
        CompressionSettings(first.dwProcessId, resources, main, work);
        PostMessageW(main, kMsgCloseRequest, 0, 0);
    }
    const bool ended = WaitForSingleObject(first.hProcess, kExitWaitMs) == WAIT_OBJECT_0;
    DWORD code = 1;
    GetExitCodeProcess(first.hProcess, &code);
    Check(ended && code == 0, "the close request ends the program",
          "exit code " + std::to_string(code));
    if (!ended) TerminateProcess(first.hProcess, 1);
    CloseHandle(first.hThread);
    CloseHandle(first.hProcess);
    if (resources != nullptr) FreeLibrary(resources);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: desktop_driver <program.exe> <work folder>\n");
        return 2;
    }
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    Drive(Narrow(argv[1]), Narrow(argv[2]));
    std::printf("%d check(s) failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
