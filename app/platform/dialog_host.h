// The user-interface services a dialog of the desktop program uses, independent of any window
// system: control state by id, timers, message boxes, file and folder dialogs, window style,
// ending the dialog, user messages and dropped files. A host (headless for tests, Win32 for the
// program) implements them and delivers the window system's events to the dialog's handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Window messages the desktop program sends itself; numbered as Win32 numbers them.
inline constexpr uint32_t kWmUser = 0x0400;
inline constexpr uint32_t kMsgShowRequest = kWmUser + 2;   // show and restore the main window
inline constexpr uint32_t kMsgCloseRequest = kWmUser + 3;  // close the main window as Cancel does

// Dialog results and message-box answers, numbered as Win32 numbers them.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// Message-box styles the program uses.
inline constexpr uint32_t kBoxOk = 0x0;
inline constexpr uint32_t kBoxIconInformation = 0x40;

// Notifications a control sends to its dialog.
enum class ControlEvent {
    kClicked,    // a button, check or radio was clicked
    kChanged,    // an edit's text changed
    kKillFocus,  // an edit lost the focus
    kSelChange,  // a tab, list or combo selection changed
    kScroll,     // a slider moved
};

// The files of one drop: the count, the length of a path and its bytes, as the window system
// hands them out. Get copies at most size - 1 bytes and a terminator; it returns the bytes copied.
class DropSource {
  public:
    virtual ~DropSource() = default;
    virtual uint32_t Count() = 0;
    virtual uint32_t Length(uint32_t index) = 0;
    virtual uint32_t Get(uint32_t index, char *buffer, uint32_t size) = 0;
};

// An open-file dialog's set-up.
struct FileDialogRequest {
    std::string default_extension;
    std::string initial_name;
    std::string initial_folder;
    std::string title;
    std::string filter;  // "text|pattern|...||"
    bool hide_read_only = false;
    bool file_must_exist = false;
    bool prompt_overwrite = false;
};

// A folder browser's set-up. on_invalid is called with a typed name the browser does not accept;
// it returns true to keep the browser open.
struct FolderDialogRequest {
    std::string title;
    std::string initial_path;
    std::function<bool(const std::string &typed)> on_invalid;
};

class DialogHost;

// A size in pixels.
struct Extent {
    int width = 0;
    int height = 0;
};

// A dialog's handlers, called by its host on the user-interface thread.
class Dialog {
  public:
    virtual ~Dialog() = default;
    // Called before the dialog shows; the host is valid until OnDestroy returns.
    virtual void OnInitDialog() = 0;
    virtual void OnControl(int id, ControlEvent event) = 0;
    virtual void OnTimer(int /*timer*/) {}
    virtual void OnSysCommand(uint32_t /*command*/) {}
    virtual void OnUserMessage(uint32_t /*message*/) {}
    virtual void OnDropFiles(int /*id*/, DropSource & /*files*/) {}
    // The window needs painting; what the handler leaves undrawn gets the default painting.
    virtual void OnPaint() {}
    // The icon resource shown while a minimised window is dragged; 0 leaves the default.
    virtual int OnQueryDragIcon() { return 0; }
    virtual void OnDestroy() {}

    void Attach(DialogHost *host) { host_ = host; }
    DialogHost &host() { return *host_; }

  private:
    DialogHost *host_ = nullptr;
};

class DialogHost {
  public:
    virtual ~DialogHost() = default;

    // Whether the dialog template has a control of this id.
    virtual bool HasControl(int id) = 0;
    virtual void SetText(int id, const std::string &text) = 0;
    virtual std::string GetText(int id) = 0;
    // Check state, radio state, slider position or list selection.
    virtual void SetValue(int id, int value) = 0;
    virtual int GetValue(int id) = 0;
    virtual void SetRange(int id, int low, int high) = 0;
    virtual void AddItem(int id, const std::string &text) = 0;
    virtual void Enable(int id, bool enabled) = 0;
    virtual bool IsEnabled(int id) = 0;
    virtual void Show(int id, bool shown) = 0;
    virtual void SetFocus(int id) = 0;
    // Moves a control to the bottom of the window order.
    virtual void SendToBack(int id) = 0;
    // Whether an edit takes dropped files.
    virtual void AcceptDrops(int id, bool accept) = 0;

    virtual void SetWindowTitle(const std::string &title) = 0;
    virtual void SetIcon(int icon) = 0;
    virtual bool IsMinimised() = 0;
    virtual Extent ClientExtent() = 0;
    virtual Extent IconExtent(int icon) = 0;
    // Draws an icon resource at (x, y) of the client area; only from OnPaint.
    virtual void DrawIcon(int icon, int x, int y) = 0;
    virtual void AppendSystemMenu(uint32_t command, const std::string &text) = 0;
    // Application-window style (a taskbar button) on, tool-window style off.
    virtual void ShowInTaskbar() = 0;
    // Shows the window and restores it from minimised.
    virtual void Restore() = 0;

    // Starts or restarts a timer of the given id.
    virtual void SetTimer(int timer, uint32_t milliseconds) = 0;
    virtual void KillTimer(int timer) = 0;

    // A modal message box; returns the answer (kIdOk for an OK box).
    virtual int ShowMessage(const std::string &text, uint32_t style) = 0;
    // Returns true with the chosen path, false when cancelled.
    virtual bool OpenFileDialog(const FileDialogRequest &request, std::string *path) = 0;
    virtual bool BrowseFolder(const FolderDialogRequest &request, std::string *path) = 0;

    // Runs another dialog modally over this one; returns what it ended with.
    virtual int RunModal(int resource, Dialog &dialog) = 0;
    // Ends this dialog's modal loop with a result.
    virtual void EndDialog(int result) = 0;
};
