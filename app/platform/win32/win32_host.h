// The dialog host of the Windows program: a dialog template from the program's resources run by
// DialogBoxParamW, its controls reached by id through the wide-character API, and the window
// messages translated into the handlers of a Dialog. Texts cross as UTF-8.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

#include "app/platform/dialog_host.h"
#include "app/platform/string_table.h"
#include "app/platform/window_finder.h"

class Win32Host : public DialogHost {
  public:
    Win32Host(HINSTANCE instance, int resource) : instance_(instance), resource_(resource) {}
    Win32Host(const Win32Host &) = delete;
    Win32Host &operator=(const Win32Host &) = delete;

    // Runs the dialog modally over a parent window (nullptr for none) and returns what it ended
    // with, or -1 when the template cannot be loaded.
    int Run(HWND parent, Dialog &dialog);
    HWND window() const { return window_; }

    bool HasControl(int id) override;
    void SetText(int id, const std::string &text) override;
    std::string GetText(int id) override;
    void SetValue(int id, int value) override;
    int GetValue(int id) override;
    void SetRange(int id, int low, int high) override;
    void AddItem(int id, const std::string &text) override;
    void Enable(int id, bool enabled) override;
    bool IsEnabled(int id) override;
    void Show(int id, bool shown) override;
    void SetFocus(int id) override;
    void SendToBack(int id) override;
    void AcceptDrops(int id, bool accept) override;
    void SetWindowTitle(const std::string &title) override;
    void SetIcon(int icon) override;
    bool IsMinimised() override;
    Extent ClientExtent() override;
    Extent IconExtent(int icon) override;
    void DrawIcon(int icon, int x, int y) override;
    void AppendSystemMenu(uint32_t command, const std::string &text) override;
    void ShowInTaskbar() override;
    void Restore() override;
    void SetTimer(int timer, uint32_t milliseconds) override;
    void KillTimer(int timer) override;
    int ShowMessage(const std::string &text, uint32_t style) override;
    bool OpenFileDialog(const FileDialogRequest &request, std::string *path) override;
    bool BrowseFolder(const FolderDialogRequest &request, std::string *path) override;
    int RunModal(int resource, Dialog &dialog) override;
    void EndDialog(int result) override;

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    INT_PTR Handle(UINT message, WPARAM wparam, LPARAM lparam);
    bool HandleCommand(WPARAM wparam);
    bool HandleNotify(LPARAM lparam);
    ControlKind KindOf(int id) const;
    HWND Item(int id) const { return GetDlgItem(window_, id); }
    // The program's icon resource, or the system's application icon when it has none; shared
    // handles, never destroyed.
    HICON ProgramIcon(int icon) const;
    // WM_PAINT: the dialog draws, and the paint begins with its first drawing.
    INT_PTR Paint();

    HINSTANCE instance_;
    int resource_;
    HWND window_ = nullptr;
    Dialog *dialog_ = nullptr;
    bool painting_ = false;
    HDC paint_dc_ = nullptr;
    PAINTSTRUCT paint_{};
};

// Top-level windows found by their exact title.
class Win32WindowFinder : public WindowFinder {
  public:
    Window FindByTitle(const std::string &title) override;
    void Send(Window window, uint32_t message, uintptr_t wparam, intptr_t lparam) override;
    void BringToFront(Window window) override;
};

// A UTF-8 text as UTF-16; text that is not valid UTF-8 gives "".
std::wstring Wide(const std::string &text);
// A UTF-16 text as UTF-8; text that is not valid UTF-16 gives "".
std::string Narrow(const std::wstring &text);

#endif  // _WIN32
