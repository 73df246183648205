// The Win32 dialog host under Windows (or Wine): the dialogs in the program's resources carry the
// ids, kinds and texts of the string table, and the host's controls, notifications, drops and
// window finder reach the dialogs' handlers.
#include "app/platform/win32/win32_host.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop/compression_dialog.h"
#include "app/desktop/control_ids.h"

namespace {

// The message a test posts to itself to run its script once the dialog is up.
constexpr UINT kRunScript = kWmUser + 10;

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

void InitControls() {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
}

// A dialog whose handlers are the test's: it can wrap another dialog, whose handlers it calls
// first, and runs a script from the message loop after the dialog has started.
class ScriptedDialog : public Dialog {
  public:
    using Script = std::function<void(Win32Host &)>;
    ScriptedDialog(Win32Host &host, Script script, Dialog *inner = nullptr)
        : host_(host), script_(std::move(script)), inner_(inner) {}
    void OnInitDialog() override {
        if (inner_ != nullptr) {
            inner_->Attach(&host_);
            inner_->OnInitDialog();
        }
        PostMessageW(host_.window(), kRunScript, 0, 0);
    }
    void OnControl(int id, ControlEvent event) override {
        if (inner_ != nullptr) inner_->OnControl(id, event);
    }
    void OnUserMessage(uint32_t message) override {
        if (message == kRunScript) return script_(host_);
        messages.push_back(message);
    }
    void OnDropFiles(int id, DropSource &files) override {
        drop_id = id;
        drop_count = files.Count();
        std::vector<char> buffer(files.Length(0) + 1u);
        const uint32_t n = files.Get(0, buffer.data(), static_cast<uint32_t>(buffer.size()));
        dropped.assign(buffer.data(), n);
    }
    std::vector<uint32_t> messages;
    int drop_id = 0;
    uint32_t drop_count = 0;
    std::string dropped;

  private:
    Win32Host &host_;
    Script script_;
    Dialog *inner_;
};

int RunScripted(int resource, const ScriptedDialog::Script &script, Dialog *inner = nullptr) {
    InitControls();
    Win32Host host(Instance(), resource);
    ScriptedDialog dialog(host, script, inner);
    return host.Run(nullptr, dialog);
}

std::string ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return Narrow(name);
}

// The window class and button style a control of this kind has.
bool KindMatches(HWND control, ControlKind kind) {
    const std::string cls = ClassOf(control);
    const auto style = static_cast<LONG>(GetWindowLongW(control, GWL_STYLE)) & BS_TYPEMASK;
    switch (kind) {
        case ControlKind::kTab:
            return cls == "SysTabControl32";
        case ControlKind::kSlider:
            return cls == "msctls_trackbar32";
        case ControlKind::kEdit:
            return cls == "Edit";
        case ControlKind::kStatic:
            return cls == "Static";
        case ControlKind::kCombo:
        case ControlKind::kDropList:
            return cls == "ComboBox";
        case ControlKind::kButton:
            return cls == "Button" && (style == BS_PUSHBUTTON || style == BS_DEFPUSHBUTTON);
        case ControlKind::kRadio:
            return cls == "Button" && style == BS_AUTORADIOBUTTON;
        case ControlKind::kCheck:
            return cls == "Button" && style == BS_AUTOCHECKBOX;
        case ControlKind::kGroup:
            return cls == "Button" && style == BS_GROUPBOX;
    }
    return false;
}

// The texts of the dialog's own controls (not of the edit inside a combo box).
BOOL CALLBACK CollectText(HWND child, LPARAM data) {
    if (ClassOf(GetParent(child)) == "ComboBox") return TRUE;
    auto *texts = reinterpret_cast<std::vector<std::string> *>(data);
    wchar_t text[256] = {};
    GetWindowTextW(child, text, 256);
    texts->push_back(Narrow(text));
    return TRUE;
}

TEST(Win32Host, DialogsMatchTheStringTable) {
    for (const int resource : {kDialogMain, kDialogCompression}) {
        SCOPED_TRACE(resource);
        const DialogTemplate *t = FindDialogTemplate(resource);
        ASSERT_NE(t, nullptr);
        const int result = RunScripted(resource, [t](Win32Host &host) {
            EXPECT_EQ(host.GetText(0), "");  // no control of id 0
            wchar_t title[128] = {};
            GetWindowTextW(host.window(), title, 128);
            EXPECT_EQ(Narrow(title), t->title);
            std::vector<std::string> texts;
            EnumChildWindows(host.window(), CollectText, reinterpret_cast<LPARAM>(&texts));
            for (const ControlTemplate &c : t->controls) {
                SCOPED_TRACE(c.text);
                if (c.id == kNoControlId) {
                    EXPECT_NE(std::find(texts.begin(), texts.end(), c.text), texts.end());
                    continue;
                }
                const HWND item = GetDlgItem(host.window(), c.id);
                ASSERT_NE(item, nullptr) << c.id;
                EXPECT_TRUE(KindMatches(item, c.kind)) << c.id << " " << ClassOf(item);
                if (c.kind != ControlKind::kCombo) EXPECT_EQ(host.GetText(c.id), c.text) << c.id;
            }
            EXPECT_EQ(texts.size(), t->controls.size());
            host.EndDialog(kIdOk);
        });
        EXPECT_EQ(result, kIdOk);
    }
}

// The real compression dialog driven through window messages: slider, radios, the editable
// combo's text and OK reach the record; the fax profile disables the quality controls.
TEST(Win32Host, CompressionDialogThroughMessages) {
    SettingsRecord record;
    CCompressionSettingsDlg inner(&record);
    bool fax_disabled = false, label_follows = false;
    const int result = RunScripted(
        kDialogCompression,
        [&](Win32Host &host) {
            const HWND window = host.window();
            SendDlgItemMessageW(window, kIdProfileFax, BM_CLICK, 0, 0);
            fax_disabled = !host.IsEnabled(kIdQualitySlider) && !host.IsEnabled(kIdQualityLabel);
            SendDlgItemMessageW(window, kIdProfileFirst + 3, BM_CLICK, 0, 0);
            const HWND slider = GetDlgItem(window, kIdQualitySlider);
            SendMessageW(slider, TBM_SETPOS, TRUE, kQualityHighest);
            SendMessageW(window, WM_HSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(slider));
            label_follows = host.GetText(kIdQualityLabel) == "品質: [10]";
            SendDlgItemMessageW(window, kIdCompatibility6, BM_CLICK, 0, 0);
            host.SetText(kIdResolution, "1200");
            SendDlgItemMessageW(window, kIdOk, BM_CLICK, 0, 0);
        },
        &inner);
    EXPECT_EQ(result, kIdOk);
    EXPECT_TRUE(fax_disabled);
    EXPECT_TRUE(label_follows);
    EXPECT_EQ(record.quality, kQualityHighest);
    EXPECT_EQ(record.profile, 3);
    EXPECT_EQ(record.dpi, 1200);
    EXPECT_EQ(record.compatibility, 60);
}

// A drop handle holding the given paths, as the shell builds one.
HDROP MakeDrop(const std::vector<std::wstring> &paths) {
    size_t units = 1;
    for (const std::wstring &p : paths) units += p.size() + 1;
    const size_t bytes = sizeof(DROPFILES) + units * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    auto *drop = static_cast<DROPFILES *>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    auto *text = reinterpret_cast<wchar_t *>(drop + 1);
    for (const std::wstring &p : paths) {
        std::memcpy(text, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
        text += p.size() + 1;
    }
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

// Drops on an accepting edit arrive with its id and whole paths in UTF-8; one the dialog stopped
// accepting passes nothing on. The finder finds the dialog by title and its messages arrive.
TEST(Win32Host, DropsAndFinder) {
    InitControls();
    Win32Host host(Instance(), kDialogMain);
    const std::string title = StringText(kStrMainTitle);
    int refused_drop = -1;
    ScriptedDialog dialog(host, [&](Win32Host &h) {
        h.SetWindowTitle(title);
        h.AcceptDrops(kIdOutputFolder, true);
        h.AcceptDrops(kIdInputPath, false);
        SendDlgItemMessageW(h.window(), kIdInputPath, WM_DROPFILES,
                            reinterpret_cast<WPARAM>(MakeDrop({L"C:\\ignored.tif"})), 0);
        refused_drop = dialog.drop_id;
        SendDlgItemMessageW(h.window(), kIdOutputFolder, WM_DROPFILES,
                            reinterpret_cast<WPARAM>(MakeDrop({L"C:\\スキャン\\出力", L"C:\\b"})),
                            0);
        Win32WindowFinder finder;
        const WindowFinder::Window found = finder.FindByTitle(title);
        EXPECT_EQ(found, reinterpret_cast<WindowFinder::Window>(h.window()));
        EXPECT_EQ(finder.FindByTitle(title + " "), 0u);
        finder.Send(found, kMsgShowRequest, 0, 0);
        h.EndDialog(kIdCancel);
    });
    EXPECT_EQ(host.Run(nullptr, dialog), kIdCancel);
    EXPECT_EQ(refused_drop, 0);
    EXPECT_EQ(dialog.drop_id, kIdOutputFolder);
    EXPECT_EQ(dialog.drop_count, 2u);
    EXPECT_EQ(dialog.dropped, "C:\\スキャン\\出力");
    EXPECT_EQ(dialog.messages, std::vector<uint32_t>{kMsgShowRequest});
}

}  // namespace
