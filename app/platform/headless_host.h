// A dialog host without a window system, for tests: control state lives in memory, user actions
// are method calls, timers tick when told to, message boxes are captured and answered by a
// script, and modal child dialogs run a script of their own. Every control id the dialog touches
// is checked against its template.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/platform/dialog_host.h"
#include "app/platform/string_table.h"
#include "app/platform/window_finder.h"

class HeadlessWindowFinder;

struct HeadlessControl {
    ControlKind kind = ControlKind::kStatic;
    std::string text;
    int value = 0;
    int low = 0, high = 0;
    std::vector<std::string> items;
    bool enabled = true;
    bool visible = true;
    bool accepts_drops = false;
    bool at_bottom = false;
};

// The files of a drop; cut_at > 0 makes Get copy no more than that many bytes, as a buffer too
// small for the path would.
class ListDropSource : public DropSource {
  public:
    explicit ListDropSource(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    uint32_t Count() override { return static_cast<uint32_t>(paths_.size()); }
    uint32_t Length(uint32_t index) override;
    uint32_t Get(uint32_t index, char *buffer, uint32_t size) override;
    uint32_t cut_at = 0;

  private:
    std::vector<std::string> paths_;
};

class HeadlessHost : public DialogHost {
  public:
    using Script = std::function<void(HeadlessHost &)>;

    explicit HeadlessHost(int resource, HeadlessWindowFinder *finder = nullptr);
    ~HeadlessHost() override;
    HeadlessHost(const HeadlessHost &) = delete;
    HeadlessHost &operator=(const HeadlessHost &) = delete;

    // Opens the dialog (OnInitDialog); the test then drives it with the actions below.
    void Open(Dialog &dialog);
    // Opens the dialog, runs the script as the user, and closes it as Cancel when the script
    // left it open; returns the dialog's result.
    int Run(Dialog &dialog, const Script &script);

    // User actions. Each returns false when the control is missing, disabled or hidden.
    bool Click(int id);
    bool Type(int id, const std::string &text);  // sets the text; the edit reports the change
    bool LeaveField(int id);                     // the edit loses the focus
    bool Select(int id, int index);              // a tab, list or combo selection
    bool Slide(int id, int position);
    bool Drop(int id, ListDropSource &files);
    void Tick();  // every running timer fires once
    void SendUserMessage(uint32_t message);
    void Minimise() { minimised_ = true; }
    // The window system asks the dialog to paint, or for the icon to drag (0: the default).
    void Paint();
    int QueryDragIcon();

    // What the dialog set.
    const HeadlessControl &control(int id) const;
    bool ended() const { return ended_; }
    bool destroyed() const { return destroyed_; }
    int result() const { return result_; }
    int resource() const { return resource_; }
    const std::string &title() const { return title_; }
    bool minimised() const { return minimised_; }
    bool in_taskbar() const { return in_taskbar_; }
    int icon() const { return icon_; }
    int focus() const { return focus_; }
    const std::map<int, uint32_t> &timers() const { return timers_; }
    const std::vector<std::pair<uint32_t, std::string>> &system_menu() const { return menu_; }
    // Ids the dialog used that its template lacks; a test expects none.
    const std::vector<int> &unknown_ids() const { return unknown_; }

    // The window's client size and the icons' size, as the window system would report them,
    // and the icons the dialog drew: {icon, x, y}.
    Extent client{640, 400};
    Extent icon_size{32, 32};
    struct DrawnIcon {
        int icon, x, y;
    };
    std::vector<DrawnIcon> drawn_icons;

    // Message boxes shown, in order, and the script that answers them (kIdOk when unset).
    std::vector<std::string> boxes;
    std::function<int(HeadlessHost &, const std::string &)> on_message;
    std::function<bool(const FileDialogRequest &, std::string *)> on_file_dialog;
    std::function<bool(const FolderDialogRequest &, std::string *)> on_browse_folder;
    // Runs as the user of a modal child dialog; the child is closed as Cancel when left open.
    Script on_child;
    std::vector<int> children_run;
    bool foreground = false;
    int restores = 0;

    // DialogHost.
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
    void SetIcon(int icon) override { icon_ = icon; }
    bool IsMinimised() override { return minimised_; }
    Extent ClientExtent() override { return client; }
    Extent IconExtent(int) override { return icon_size; }
    void DrawIcon(int icon, int x, int y) override;
    void AppendSystemMenu(uint32_t command, const std::string &text) override;
    void ShowInTaskbar() override { in_taskbar_ = true; }
    void Restore() override;
    void SetTimer(int timer, uint32_t milliseconds) override { timers_[timer] = milliseconds; }
    void KillTimer(int timer) override { timers_.erase(timer); }
    int ShowMessage(const std::string &text, uint32_t style) override;
    bool OpenFileDialog(const FileDialogRequest &request, std::string *path) override;
    bool BrowseFolder(const FolderDialogRequest &request, std::string *path) override;
    int RunModal(int resource, Dialog &dialog) override;
    void EndDialog(int result) override;

  private:
    HeadlessControl *Find(int id);
    bool Usable(int id);
    // Destroys the dialog once a handler has ended it.
    void Settle();

    int resource_;
    HeadlessWindowFinder *finder_;
    Dialog *dialog_ = nullptr;
    std::map<int, HeadlessControl> controls_;
    std::map<int, int> group_;  // radio id -> first id of its group
    std::map<int, uint32_t> timers_;
    std::vector<std::pair<uint32_t, std::string>> menu_;
    std::vector<int> unknown_;
    std::string title_;
    int icon_ = 0;
    int focus_ = 0;
    bool ended_ = false;
    bool destroyed_ = false;
    int result_ = 0;
    bool minimised_ = false;
    bool in_taskbar_ = false;
    bool painting_ = false;
};

// The open headless dialogs by title, standing in for the window system's list of top-level
// windows.
class HeadlessWindowFinder : public WindowFinder {
  public:
    Window FindByTitle(const std::string &title) override;
    void Send(Window window, uint32_t message, uintptr_t wparam, intptr_t lparam) override;
    void BringToFront(Window window) override;

    void Register(HeadlessHost *host);
    void Unregister(HeadlessHost *host);
    std::vector<uint32_t> sent;

  private:
    std::vector<HeadlessHost *> hosts_;
};
