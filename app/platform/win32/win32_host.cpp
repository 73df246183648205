/*
 * Runs a Dialog as a modal Windows dialog box. Run hands the host to DialogBoxParamW, DialogProc
 * finds it again through the window's user data, and Handle turns each message into a call of a
 * Dialog handler. The handlers call back into the host, whose control methods look the control up
 * by id in window_; that handle is set at WM_INITDIALOG and cleared when Run ends, so these
 * methods need a running dialog. Texts and paths pass through Wide and Narrow at the system calls.
 * A separate finder reaches other windows by title.
 */
#ifdef _WIN32

#include "app/platform/win32/win32_host.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "app/platform/registry_settings_store.h"

namespace {

// The longest path the file and folder dialogs hand back, in UTF-16 units with the terminator.
constexpr DWORD kPathBufferUnits = 32768;
// The id of the subclass that passes an edit's drops on to its dialog.
constexpr UINT_PTR kDropSubclassId = 1;
// A system command's own bits; the low four are the window system's.
constexpr WPARAM kSystemCommandBits = 0xFFF0;
// The system's stock application icon.
constexpr WORD kStockApplicationIcon = 32512;
// Messages from here on are the program's own: the dialog manager's DM_GETDEFID and DM_SETDEFID
// sit at WM_USER and WM_USER + 1 and keep their default handling.
constexpr UINT kFirstProgramMessage = kMsgShowRequest;

// The files of one WM_DROPFILES, each path read whole and handed out as UTF-8.
class Win32DropSource : public DropSource {
  public:
    // Borrows the handle: Handle calls DragFinish once OnDropFiles returns, so a source must not
    // be kept beyond that handler.
    explicit Win32DropSource(HDROP drop) : drop_(drop) {}
    // The index 0xFFFFFFFF asks for the number of files instead of a path.
    uint32_t Count() override { return DragQueryFileW(drop_, 0xFFFFFFFFu, nullptr, 0); }
    // UTF-8 bytes without the terminator, so a buffer for Get needs one more; 0 for a path that
    // cannot be read.
    uint32_t Length(uint32_t index) override { return static_cast<uint32_t>(PathAt(index).size()); }
    uint32_t Get(uint32_t index, char *buffer, uint32_t size) override {
        // Without room for the terminator nothing is written; size - 1 below would also wrap round
        // for 0.
        if (size == 0) return 0;
        const std::string path = PathAt(index);
        // At most size - 1 bytes are copied: a path of 10 bytes into a buffer of 8 gives 7 bytes
        // and the terminator, and returns 7.
        const uint32_t n = static_cast<uint32_t>(path.size()) < size - 1
                               ? static_cast<uint32_t>(path.size())
                               : size - 1;
        path.copy(buffer, n);
        buffer[n] = '\0';
        return n;
    }

  private:
    // The path in UTF-8; "" when it cannot be read whole or is not valid UTF-16.
    std::string PathAt(uint32_t index) {
        // With no buffer the call returns the length in UTF-16 units, terminator not counted.
        const UINT units = DragQueryFileW(drop_, index, nullptr, 0);
        if (units == 0 || units >= kPathBufferUnits) return std::string();
        std::wstring wide(units + 1, L'\0');
        // The buffer size includes the terminator, the returned count does not; a different count
        // means the path did not arrive whole.
        if (DragQueryFileW(drop_, index, wide.data(), units + 1) != units) return std::string();
        wide.resize(units);
        return Narrow(wide);
    }
    HDROP drop_;
};

// Edits that take drops pass WM_DROPFILES on to their dialog with their own id.
LRESULT CALLBACK DropEditProc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                              DWORD_PTR) {
    // The system leaves lparam 0 for this message, so it is free to carry the edit's id, and a
    // drop on the dialog itself arrives with 0. The drop handle is finished by the dialog during
    // this call and must not be used afterwards.
    if (message == WM_DROPFILES)
        return SendMessageW(GetParent(edit), WM_DROPFILES, wparam,
                            static_cast<LPARAM>(GetDlgCtrlID(edit)));
    return DefSubclassProc(edit, message, wparam, lparam);
}

// "text|pattern|...||" as the file dialog's list of NUL-separated pairs.
std::wstring FilterText(const std::string &filter) {
    // "Images|*.png||" becomes Images, NUL, *.png and three NULs. The list ends at a double NUL,
    // which even a filter without closing bars gets from the one added here and the string's own
    // terminator.
    std::wstring wide = Wide(filter);
    for (wchar_t &c : wide)
        if (c == L'|') c = L'\0';
    wide.push_back(L'\0');
    return wide;
}

// Gets the caller's request through data, where BrowseFolder put its address; the request outlives
// the callback because SHBrowseForFolderW returns only when the dialog has closed.
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM lparam, LPARAM data) {
    const auto *request = reinterpret_cast<const FolderDialogRequest *>(data);
    // The start folder can be selected only once the dialog's window exists. TRUE says that the
    // selection is given as a path and not as an item list.
    if (message == BFFM_INITIALIZED && !request->initial_path.empty()) {
        const std::wstring initial = Wide(request->initial_path);
        SendMessageW(window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(initial.c_str()));
    } else if (message == BFFM_VALIDATEFAILEDW && request->on_invalid) {
        // Here lparam is the text typed into the edit box. Returning 1 keeps the dialog open for
        // another try, 0 lets it close; without on_invalid it closes.
        const std::string typed = Narrow(reinterpret_cast<const wchar_t *>(lparam));
        return request->on_invalid(typed) ? 1 : 0;
    }
    return 0;
}

}  // namespace

// Failure and an empty text look alike, so callers that need a real name test the result for
// empty.
std::wstring Wide(const std::string &text) {
    std::wstring wide;
    return Utf8ToUtf16(text, &wide) ? wide : std::wstring();
}

std::string Narrow(const std::wstring &text) {
    std::string narrow;
    return Utf16ToUtf8(text, &narrow) ? narrow : std::string();
}

// Attach comes first because OnInitDialog already runs inside DialogBoxParamW and uses the host.
// The call returns after EndDialog, when the window is gone. The dialog stays attached to this
// host afterwards; RunModal detaches it itself.
int Win32Host::Run(HWND parent, Dialog &dialog) {
    dialog_ = &dialog;
    dialog.Attach(this);
    const INT_PTR result = DialogBoxParamW(instance_, MAKEINTRESOURCEW(resource_), parent,
                                           DialogProc, reinterpret_cast<LPARAM>(this));
    window_ = nullptr;
    return static_cast<int>(result);
}

INT_PTR CALLBACK Win32Host::DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        auto *host = reinterpret_cast<Win32Host *>(lparam);
        // Stored before Handle runs, as window_ is, so that OnInitDialog can already reach the
        // controls.
        SetWindowLongPtrW(window, DWLP_USER, lparam);
        host->window_ = window;
    }
    // Some messages, such as WM_SETFONT, come before WM_INITDIALOG; the user data is still 0 then
    // and they get the default handling.
    auto *host = reinterpret_cast<Win32Host *>(GetWindowLongPtrW(window, DWLP_USER));
    return host != nullptr ? host->Handle(message, wparam, lparam) : FALSE;
}

INT_PTR Win32Host::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG:
            dialog_->OnInitDialog();
            // TRUE lets the dialog manager give the focus to its default control.
            return TRUE;
        case WM_COMMAND:
            return HandleCommand(wparam) ? TRUE : FALSE;
        case WM_NOTIFY:
            return HandleNotify(lparam) ? TRUE : FALSE;
        case WM_HSCROLL:
            // A slider sends its own handle; 0 means a scroll bar of the dialog window itself,
            // which is no control. The position is not passed on, the handler reads it with
            // GetValue.
            if (lparam == 0) return FALSE;
            dialog_->OnControl(GetDlgCtrlID(reinterpret_cast<HWND>(lparam)), ControlEvent::kScroll);
            return TRUE;
        case WM_TIMER:
            dialog_->OnTimer(static_cast<int>(wparam));
            return TRUE;
        case WM_SYSCOMMAND:
            // The window system's own commands keep their default handling.
            if ((wparam & kSystemCommandBits) >= SC_SIZE) return FALSE;
            dialog_->OnSysCommand(static_cast<uint32_t>(wparam));
            return TRUE;
        case WM_DROPFILES: {
            auto drop = reinterpret_cast<HDROP>(wparam);
            Win32DropSource files(drop);
            // The paths must be read within the handler, as DragFinish then frees them.
            dialog_->OnDropFiles(static_cast<int>(lparam), files);
            DragFinish(drop);
            return TRUE;
        }
        case WM_PAINT:
            return Paint();
        case WM_QUERYDRAGICON: {
            // One of the messages whose answer a dialog procedure returns itself.
            const int icon = dialog_->OnQueryDragIcon();
            return icon != 0 ? reinterpret_cast<INT_PTR>(ProgramIcon(icon)) : FALSE;
        }
        case WM_DESTROY:
            // The child controls still exist at this point, so OnDestroy can read them.
            dialog_->OnDestroy();
            return TRUE;
        default:
            // WM_APP is the first number outside the range. The handler learns only the message
            // number; wparam and lparam are dropped.
            if (message >= kFirstProgramMessage && message < WM_APP) {
                dialog_->OnUserMessage(message);
                return TRUE;
            }
            return FALSE;
    }
}

// The notification codes handled here have different values across the control classes (0, 1,
// 0x200 and 0x300), so the control's kind need not be looked up. Esc arrives as a click on
// IDCANCEL, even without such a button.
bool Win32Host::HandleCommand(WPARAM wparam) {
    const int id = LOWORD(wparam);
    switch (HIWORD(wparam)) {
        case BN_CLICKED:
            dialog_->OnControl(id, ControlEvent::kClicked);
            return true;
        case EN_CHANGE:
            dialog_->OnControl(id, ControlEvent::kChanged);
            return true;
        case EN_KILLFOCUS:
            dialog_->OnControl(id, ControlEvent::kKillFocus);
            return true;
        case CBN_SELCHANGE:
            dialog_->OnControl(id, ControlEvent::kSelChange);
            return true;
        default:
            return false;
    }
}

bool Win32Host::HandleNotify(LPARAM lparam) {
    const auto *header = reinterpret_cast<const NMHDR *>(lparam);
    if (header->code != static_cast<UINT>(TCN_SELCHANGE)) return false;
    // The tab control sends this after the change, so GetValue already gives the new tab.
    dialog_->OnControl(static_cast<int>(header->idFrom), ControlEvent::kSelChange);
    return true;
}

// Decided by the template table, not by the window's class. A control missing from the table
// counts as kStatic: SetValue ignores it and GetValue gives 0, so a new control needs its entry
// there.
ControlKind Win32Host::KindOf(int id) const {
    if (const DialogTemplate *t = FindDialogTemplate(resource_))
        for (const ControlTemplate &c : t->controls)
            if (c.id == id) return c.kind;
    return ControlKind::kStatic;
}

bool Win32Host::HasControl(int id) {
    return Item(id) != nullptr;
}

// Setting a single-line edit sends EN_CHANGE, so OnControl can run with kChanged before this
// returns.
void Win32Host::SetText(int id, const std::string &text) {
    SetDlgItemTextW(window_, id, Wide(text).c_str());
}

std::string Win32Host::GetText(int id) {
    const HWND item = Item(id);
    if (item == nullptr) return std::string();
    const int units = GetWindowTextLengthW(item);
    if (units <= 0) return std::string();
    std::wstring wide(static_cast<size_t>(units) + 1, L'\0');
    const int got = GetWindowTextW(item, wide.data(), units + 1);
    // The reported length may be larger than the text, so the string is cut to what was copied;
    // this also drops the terminator.
    wide.resize(static_cast<size_t>(got > 0 ? got : 0));
    return Narrow(wide);
}

// These messages send no notification back, so OnControl does not run for a value set here.
// Checking a radio button does not clear the others of its group.
void Win32Host::SetValue(int id, int value) {
    const HWND item = Item(id);
    const auto v = static_cast<WPARAM>(value);
    switch (KindOf(id)) {
        case ControlKind::kCheck:
        case ControlKind::kRadio:
            SendMessageW(item, BM_SETCHECK, value != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
            break;
        case ControlKind::kSlider:
            SendMessageW(item, TBM_SETPOS, TRUE, static_cast<LPARAM>(value));
            break;
        case ControlKind::kTab:
            SendMessageW(item, TCM_SETCURSEL, v, 0);
            break;
        case ControlKind::kCombo:
        case ControlKind::kDropList:
            SendMessageW(item, CB_SETCURSEL, v, 0);
            break;
        default:
            break;
    }
}

int Win32Host::GetValue(int id) {
    const HWND item = Item(id);
    switch (KindOf(id)) {
        case ControlKind::kCheck:
        case ControlKind::kRadio:
            return SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
        case ControlKind::kSlider:
            return static_cast<int>(SendMessageW(item, TBM_GETPOS, 0, 0));
        case ControlKind::kTab:
            return static_cast<int>(SendMessageW(item, TCM_GETCURSEL, 0, 0));
        case ControlKind::kCombo:
        case ControlKind::kDropList:
            // -1 when nothing is selected, as for a tab control.
            return static_cast<int>(SendMessageW(item, CB_GETCURSEL, 0, 0));
        default:
            return 0;
    }
}

void Win32Host::SetRange(int id, int low, int high) {
    const HWND item = Item(id);
    // Only the second message redraws, so the slider is not drawn with half of the new range.
    SendMessageW(item, TBM_SETRANGEMIN, FALSE, static_cast<LPARAM>(low));
    SendMessageW(item, TBM_SETRANGEMAX, TRUE, static_cast<LPARAM>(high));
}

void Win32Host::AddItem(int id, const std::string &text) {
    const HWND item = Item(id);
    // Not const, because pszText takes a writable pointer.
    std::wstring wide = Wide(text);
    if (KindOf(id) == ControlKind::kTab) {
        TCITEMW tab = {};
        tab.mask = TCIF_TEXT;
        tab.pszText = wide.data();
        // Inserting at the count appends: with two tabs present the new one gets index 2.
        const LRESULT count = SendMessageW(item, TCM_GETITEMCOUNT, 0, 0);
        SendMessageW(item, TCM_INSERTITEMW, static_cast<WPARAM>(count),
                     reinterpret_cast<LPARAM>(&tab));
    } else {
        SendMessageW(item, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
}

void Win32Host::Enable(int id, bool enabled) {
    EnableWindow(Item(id), enabled ? TRUE : FALSE);
}

bool Win32Host::IsEnabled(int id) {
    return IsWindowEnabled(Item(id)) != FALSE;
}

void Win32Host::Show(int id, bool shown) {
    ShowWindow(Item(id), shown ? SW_SHOW : SW_HIDE);
}

void Win32Host::SetFocus(int id) {
    // Unlike a bare focus change, this message also keeps the default button's state right. TRUE
    // says that wparam is a control's handle.
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(id)), TRUE);
}

void Win32Host::SendToBack(int id) {
    // Moves the control below its siblings; the flags make the zero position and size ignored.
    SetWindowPos(Item(id), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32Host::AcceptDrops(int id, bool accept) {
    const HWND item = Item(id);
    // Both halves are needed: this makes the edit receive drops, the subclass passes them to the
    // dialog. Accepting twice does not stack, as the same procedure and id name one subclass.
    DragAcceptFiles(item, accept ? TRUE : FALSE);
    if (accept)
        SetWindowSubclass(item, DropEditProc, kDropSubclassId, 0);
    else
        RemoveWindowSubclass(item, DropEditProc, kDropSubclassId);
}

void Win32Host::SetWindowTitle(const std::string &title) {
    SetWindowTextW(window_, Wide(title).c_str());
}

HICON Win32Host::ProgramIcon(int icon) const {
    HICON loaded = LoadIconW(instance_, MAKEINTRESOURCEW(icon));
    return loaded != nullptr ? loaded : LoadIconW(nullptr, MAKEINTRESOURCEW(kStockApplicationIcon));
}

void Win32Host::SetIcon(int icon) {
    HICON loaded = ProgramIcon(icon);
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(loaded));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(loaded));
}

bool Win32Host::IsMinimised() {
    return IsIconic(window_) != FALSE;
}

Extent Win32Host::ClientExtent() {
    RECT client{};
    GetClientRect(window_, &client);
    return {client.right - client.left, client.bottom - client.top};
}

Extent Win32Host::IconExtent(int) {
    // DrawIcon draws at the system's large icon size whatever the resource holds.
    return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
}

// DrawIcon opens the paint on its first call, and painting_ tells it that it may. If something was
// drawn, EndPaint here validates the window; if not, FALSE leaves that to the default handling.
// Without either, WM_PAINT would keep coming.
INT_PTR Win32Host::Paint() {
    painting_ = true;
    dialog_->OnPaint();
    painting_ = false;
    if (paint_dc_ == nullptr) return FALSE;  // nothing drawn: the default painting
    EndPaint(window_, &paint_);
    paint_dc_ = nullptr;
    return TRUE;
}

void Win32Host::DrawIcon(int icon, int x, int y) {
    // BeginPaint belongs to WM_PAINT only, so a call from another handler draws nothing.
    if (!painting_) return;
    if (paint_dc_ == nullptr) {
        paint_dc_ = BeginPaint(window_, &paint_);
        if (paint_dc_ == nullptr) return;
        // Sent once per paint, before the first icon, to fill the background behind a minimised
        // dialog's icon.
        SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(paint_dc_), 0);
    }
    ::DrawIcon(paint_dc_, x, y, ProgramIcon(icon));
}

// The command must lie below 0xF000, or Handle leaves it to the system, with its low four bits
// clear. FALSE gets the window's own copy of the menu; TRUE would reset it.
void Win32Host::AppendSystemMenu(uint32_t command, const std::string &text) {
    HMENU menu = GetSystemMenu(window_, FALSE);
    if (menu == nullptr) return;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, command, Wide(text).c_str());
}

void Win32Host::ShowInTaskbar() {
    LONG_PTR style = GetWindowLongPtrW(window_, GWL_EXSTYLE);
    // The tool window style keeps a window off the taskbar, so it has to go as well. The taskbar
    // looks at these styles when the window is shown, so set them before that.
    style = (style & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW)) | WS_EX_APPWINDOW;
    SetWindowLongPtrW(window_, GWL_EXSTYLE, style);
}

void Win32Host::Restore() {
    // SW_SHOW reveals a hidden window but leaves a minimised one minimised; SW_RESTORE brings back
    // its normal size.
    ShowWindow(window_, SW_SHOW);
    ShowWindow(window_, SW_RESTORE);
}

// Without a callback the ticks arrive as WM_TIMER and reach OnTimer with this id, until KillTimer.
// Setting a running timer again replaces it.
void Win32Host::SetTimer(int timer, uint32_t milliseconds) {
    ::SetTimer(window_, static_cast<UINT_PTR>(timer), milliseconds, nullptr);
}

void Win32Host::KillTimer(int timer) {
    ::KillTimer(window_, static_cast<UINT_PTR>(timer));
}

// Returns the id of the button pressed. The box runs its own message loop, so timers and program
// messages still reach the dialog's handlers while it is open.
int Win32Host::ShowMessage(const std::string &text, uint32_t style) {
    // The box's caption is the dialog template's title, never the main window's title: a box
    // with that title would be taken for the running program by a second start.
    const DialogTemplate *main = FindDialogTemplate(kDialogMain);
    const std::wstring caption = Wide(main != nullptr ? main->title : "");
    return MessageBoxW(window_, Wide(text).c_str(), caption.c_str(), style);
}

bool Win32Host::OpenFileDialog(const FileDialogRequest &request, std::string *path) {
    std::vector<wchar_t> buffer(kPathBufferUnits, L'\0');
    const std::wstring initial = Wide(request.initial_name);
    // The buffer carries the suggested name in and the chosen path out. A name that would leave no
    // room for the terminator is left out whole: 32767 units fit, 32768 do not.
    if (initial.size() < buffer.size()) initial.copy(buffer.data(), initial.size());
    // The structure below holds only pointers, so these strings must live until the file dialog
    // returns.
    const std::wstring filter = FilterText(request.filter);
    const std::wstring folder = Wide(request.initial_folder);
    const std::wstring title = Wide(request.title);
    const std::wstring extension = Wide(request.default_extension);
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window_;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = kPathBufferUnits;
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST;
    if (request.hide_read_only) dialog.Flags |= OFN_HIDEREADONLY;
    if (request.file_must_exist) dialog.Flags |= OFN_FILEMUSTEXIST;
    if (request.prompt_overwrite) dialog.Flags |= OFN_OVERWRITEPROMPT;
    // Cancelling and failing look the same and leave *path as it was; a name that Narrow cannot
    // convert empties it and gives false too.
    if (!GetOpenFileNameW(&dialog)) return false;
    *path = Narrow(buffer.data());
    return !path->empty();
}

bool Win32Host::BrowseFolder(const FolderDialogRequest &request, std::string *path) {
    const std::wstring title = Wide(request.title);
    BROWSEINFOW browse = {};
    browse.hwndOwner = window_;
    browse.lpszTitle = title.c_str();
    // BIF_VALIDATE works with the edit box: a typed name that is not valid is reported to
    // BrowseCallback.
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_VALIDATE;
    browse.lpfn = BrowseCallback;
    browse.lParam = reinterpret_cast<LPARAM>(&request);
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
    if (chosen == nullptr) return false;
    std::vector<wchar_t> buffer(kPathBufferUnits, L'\0');
    const bool ok = SHGetPathFromIDListEx(chosen, buffer.data(), kPathBufferUnits, 0) != FALSE;
    // The item list belongs to the caller and is freed before the result is tested, so that a
    // failure does not leak it.
    CoTaskMemFree(chosen);
    if (!ok) return false;
    *path = Narrow(buffer.data());
    return !path->empty();
}

// The child host has a window and paint state of its own, leaving this host's untouched. It lives
// only in this call, so the dialog is detached before its pointer to the host dangles.
int Win32Host::RunModal(int resource, Dialog &dialog) {
    Win32Host child(instance_, resource);
    const int result = child.Run(window_, dialog);
    dialog.Attach(nullptr);
    return result;
}

// The window closes only after the current handler has returned; result then comes out of Run.
void Win32Host::EndDialog(int result) {
    ::EndDialog(window_, result);
}

WindowFinder::Window Win32WindowFinder::FindByTitle(const std::string &title) {
    const std::wstring wide = Wide(title);
    // An empty title could match some untitled window, so it finds nothing. The class is left open
    // below: a window of any program with this title matches.
    if (wide.empty()) return 0;
    return reinterpret_cast<Window>(FindWindowW(nullptr, wide.c_str()));
}

void Win32WindowFinder::Send(Window window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // Waits until the other window has handled the message. A Win32Host receiving it passes only
    // the message number to OnUserMessage.
    SendMessageW(reinterpret_cast<HWND>(window), message, wparam, lparam);
}

void Win32WindowFinder::BringToFront(Window window) {
    // A minimised window stays minimised, and the system may refuse the change; neither is
    // reported.
    SetForegroundWindow(reinterpret_cast<HWND>(window));
}

#endif  // _WIN32
