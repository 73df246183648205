/*
 * Runs the main window: it edits the stored settings, starts and stops the worker and shows how
 * the run is going. Settings travel from the store into the settings record, then into members and
 * controls, and ControlsToSettings takes the same way back. OnStart saves them and hands the
 * worker a copy, so later edits do not reach a run under way. The worker's state comes back
 * through a status word in the store, which PollStatus reads on a timer and UpdateControls turns
 * into enabled buttons and a status text. Only the option string is passed under a lock.
 */
#include "app/desktop/main_dialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>

#include "app/desktop/control_ids.h"
#include "app/desktop/number_text.h"
#include "app/platform/folders.h"
#include "app/platform/string_table.h"

#ifndef SB_VERSION
// Has to be a string literal, since OnVersion joins it to the text beside it at compile time.
#define SB_VERSION "0"
#endif

namespace {

constexpr int kTabCount = 3;
constexpr int kActionRadios = 3;
constexpr int kPlaceRadios = 2;
constexpr int kKindRadios = 2;
constexpr int32_t kActionMask = 0xFF;
// Mode bits that leave TIFF, BMP, JPEG and PNM files out of a folder walk.
constexpr uint32_t kFormatBits[] = {kModeSkipTiff, kModeSkipBmp, kModeSkipJpeg, kModeSkipPnm};
// The status word holds the state flags in its low half and the result of a finished run in its
// high half.
constexpr uint32_t kHighWordShift = 16;
constexpr uint32_t kLowWord = 0xFFFF;
constexpr mode_t kStateFolderMode = 0700;

// The page arrays name the controls that belong to one tab. An id in none of them, such as Start,
// Stop or the status text, is left alone by ShowPage and stays visible on each tab.
constexpr int kPage0[] = {kIdInputFile,   kIdInputFolder, kIdRecurse, kIdInputPath,
                          kIdBrowseInput, kIdPeriodic,    kIdSeconds, kIdSecondsLabel,
                          kIdFormatGroup, kIdTiff,        kIdBmp,     kIdJpeg,
                          kIdPnm};
constexpr int kPage1[] = {kIdBesideInput, kIdToFolder, kIdOutputFolder, kIdBrowseOutput,
                          kIdOverwriteOutput};
// The output-format id belongs to no control of this dialog and is passed over.
constexpr int kPage2[] = {kIdTaskbarStatus,       kIdKeep,       kIdDelete,        kIdMove,
                          kIdMoveFolder,          kIdBrowseMove, kIdOverwriteMove, kIdOutputFormat,
                          kIdCompressionSettings, kIdLogLabel,   kIdLogPath,       kIdBrowseLog};
// The order is that of the tabs, whose titles are consecutive strings from kStrFirstTab.
constexpr std::span<const int> kPages[kTabCount] = {kPage0, kPage1, kPage2};

constexpr int kAlwaysDisabled[] = {kIdInputFolder, kIdRecurse,      kIdPeriodic,
                                   kIdSeconds,     kIdSecondsLabel, kIdTaskbarStatus};
constexpr int kFormatControls[] = {kIdFormatGroup, kIdTiff, kIdBmp, kIdJpeg, kIdPnm};
constexpr int kMoveControls[] = {kIdMoveFolder, kIdBrowseMove, kIdOverwriteMove};

// The seconds text as the field keeps it: a decimal number, 10 when there is none, bounded.
int32_t BoundSeconds(const std::string &text) {
    // Preset to the lowest value, which therefore stands when the parser finds no number to store.
    int64_t value = kSecondsLowest;
    ParseLeadingDecimal(text, &value);
    // Clamped while still 64 bits wide, so a large number ends at the upper bound instead of
    // wrapping in the conversion.
    return static_cast<int32_t>(std::clamp<int64_t>(value, kSecondsLowest, kSecondsHighest));
}

// Drops the separator, unlike GetFolderPart: "/opt/a" gives "/opt" here and "/opt/" there.
std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Takes over only what the batch run needs; the compression fields reach the worker as the option
// string built in ControlWorker.
WorkerSettings ToWorkerSettings(const SettingsRecord &r) {
    WorkerSettings w;
    w.input = r.in;
    w.output_folder = r.out;
    w.move_folder = r.move;
    w.log_path = r.log;
    w.mode = static_cast<uint32_t>(r.mode);
    w.recurse = r.recurse;
    w.overwrite_out = r.overwrite_out;
    w.overwrite_move = r.overwrite_move;
    w.same_out = r.same_out;
    return w;
}

#ifndef _WIN32
std::string AbsoluteEnvFolder(const char *variable, const char *home_relative) {
    const char *value = std::getenv(variable);
    // A relative value is ignored, as the state folder must not depend on the current folder.
    if (value != nullptr && value[0] == '/') return value;
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + home_relative;
}
#endif

}  // namespace

#ifndef _WIN32
// The Windows program's folders come from its profile (app/win32).
DesktopPaths DesktopPaths::FromSystem() {
    DesktopPaths paths;
    char buffer[kMaxPathText + 1];
    // readlink writes no terminator, so the text is taken by the length returned. On failure
    // program_file stays empty.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) paths.program_file.assign(buffer, static_cast<size_t>(n));
    paths.state_folder = AbsoluteEnvFolder("XDG_STATE_HOME", "/.local/state") + "/sparrowbinder";
    return paths;
}
#endif

std::string DefaultLogPath(const DesktopPaths &paths) {
    const std::string program_folder = FolderOf(paths.program_file);
    std::string path = program_folder + kPathSeparator + kLogFileName;
    // The program's own folder is preferred; the state folder is created only when that one is not
    // writable or the path would be too long. If the second path is too long as well, the result
    // is empty.
    if (IsWritableFolder(program_folder) && path.size() <= kMaxPathText) return path;
    MakeFolderPath(paths.state_folder, kStateFolderMode);
    path = paths.state_folder + kPathSeparator + kLogFileName;
    return path.size() <= kMaxPathText ? path : std::string();
}

// The worker gets a callback that captures this object, so the dialog must outlive the worker's
// activity; OnDestroy sees to that.
CSparrowworkerDlg::CSparrowworkerDlg(SettingsStore *store, EngineEntry engine, DesktopPaths paths)
    : store_(store),
      paths_(std::move(paths)),
      status_(store),
      worker_(
          &status_, [this](const WorkerSettings &s) { return OptionsForRun(s); }, engine) {
    DefaultSettings(&settings, nullptr);
}

// Called from the worker's side while the dialog may be storing new options, hence the lock and
// the returned copy. The argument is not needed, because ControlWorker built the options from the
// same record.
std::string CSparrowworkerDlg::OptionsForRun(const WorkerSettings &) {
    std::lock_guard<std::mutex> lock(options_lock_);
    return run_options_;
}

std::string CSparrowworkerDlg::GetFileNamePart(const std::string &path) {
    const size_t slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string CSparrowworkerDlg::GetFolderPart(const std::string &path) {
    const size_t slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void CSparrowworkerDlg::OnInitDialog() {
    DialogHost &h = host();
    const std::string about = StringText(kStrAboutMenu);
    if (!about.empty()) h.AppendSystemMenu(kAboutCommand, about);
    h.SetIcon(kIconMain);
    h.SetWindowTitle(StringText(kStrMainTitle));
    for (int tab = 0; tab < kTabCount; ++tab) h.AddItem(kIdTabs, StringText(kStrFirstTab + tab));
    SettingsRecord scratch;
    // The scratch record only shows whether stored settings can be loaded. If not, defaults are
    // saved at once, so that SettingsToControls finds something to load below.
    if (!LoadSettings(*store_, &scratch)) {
        const std::string log = DefaultLogPath(paths_);
        DefaultSettings(&settings, log.c_str());
        SaveSettings(*store_, settings);
    }
    h.AcceptDrops(kIdInputPath, false);
    taskbar_status_ = 0;
    // Clears the status an earlier session may have left. This has to precede SettingsToControls,
    // which polls the status and would report an old result.
    WriteRunningStat(*store_, 0);
    ShowPage(0);
    SettingsToControls();
    h.SendToBack(kIdTabs);
    h.SetTimer(kStatusTimer, kStatusPeriodMs);
    PollStatus();
    h.ShowInTaskbar();
}

void CSparrowworkerDlg::UpdateData(bool save) {
    DialogHost &h = host();
    struct Check {
        int id;
        int *value;
    };
    // One table serves both directions, so a control added here is both read and written.
    const Check checks[] = {{kIdRecurse, &recurse_},
                            {kIdPeriodic, &periodic_},
                            {kIdOverwriteMove, &overwrite_move_},
                            {kIdOverwriteOutput, &overwrite_out_},
                            {kIdTaskbarStatus, &taskbar_status_},
                            {kIdTiff, &tiff_},
                            {kIdBmp, &bmp_},
                            {kIdJpeg, &jpeg_},
                            {kIdPnm, &pnm_}};
    struct Text {
        int id;
        std::string *value;
    };
    const Text texts[] = {{kIdStatus, &status_text_},   {kIdSeconds, &seconds_},
                          {kIdInputPath, &in_text_},    {kIdOutputFolder, &out_text_},
                          {kIdMoveFolder, &move_text_}, {kIdLogPath, &log_text_}};
    if (save) {
        input_kind_ = GetRadio(h, kIdInputFile, kKindRadios);
        action_ = GetRadio(h, kIdKeep, kActionRadios);
        output_place_ = GetRadio(h, kIdBesideInput, kPlaceRadios);
        // Reduced to 0 or 1, since these values are stored in the settings as they are.
        for (const Check &c : checks) *c.value = h.GetValue(c.id) != 0 ? 1 : 0;
        for (const Text &t : texts) *t.value = h.GetText(t.id);
        return;
    }
    SetRadio(h, kIdInputFile, kKindRadios, input_kind_);
    SetRadio(h, kIdKeep, kActionRadios, action_);
    SetRadio(h, kIdBesideInput, kPlaceRadios, output_place_);
    for (const Check &c : checks) h.SetValue(c.id, *c.value);
    for (const Text &t : texts) h.SetText(t.id, *t.value);
}

void CSparrowworkerDlg::ShowPage(int page) {
    DialogHost &h = host();
    h.SetValue(kIdTabs, page);
    for (int p = 0; p < kTabCount; ++p) {
        for (int id : kPages[p])
            if (h.HasControl(id)) h.Show(id, p == page);
    }
}

void CSparrowworkerDlg::SettingsToControls() {
    LoadSettings(*store_, &settings);
    in_text_ = settings.in;
    out_text_ = settings.out;
    move_text_ = settings.move;
    log_text_ = settings.log;
    // An action outside the radio group shows as keep.
    const int32_t action = settings.mode & kActionMask;
    // With mode 0x0102 the action is 2, move, and the loop below clears the TIFF box. The boxes
    // mean "convert this kind" while the bits mean "leave it out", hence the inversion.
    action_ = action < kActionRadios ? action : 0;
    int *formats[] = {&tiff_, &bmp_, &jpeg_, &pnm_};
    for (size_t i = 0; i < std::size(formats); ++i)
        *formats[i] = (static_cast<uint32_t>(settings.mode) & kFormatBits[i]) == 0 ? 1 : 0;
    recurse_ = settings.recurse ? 1 : 0;
    overwrite_out_ = settings.overwrite_out ? 1 : 0;
    overwrite_move_ = settings.overwrite_move ? 1 : 0;
    seconds_ = std::to_string(std::clamp(settings.timer_sec, kSecondsLowest, kSecondsHighest));
    periodic_ = settings.timer_use ? 1 : 0;
    output_place_ = settings.same_out ? 0 : 1;
    input_kind_ = 0;
    // The members have to be set by now, because polling also runs UpdateControls, which decides
    // by them. UpdateData comes last and writes the finished state to the controls.
    PollStatus();
    UpdateControls();
    UpdateData(false);
}

void CSparrowworkerDlg::ControlsToSettings() {
    UpdateData(true);
    settings.in = in_text_;
    settings.out = out_text_;
    settings.move = move_text_;
    settings.log = log_text_;
    // The radio index is the action code itself. Move with the JPEG box cleared gives 2 | 0x400 =
    // 0x402.
    int32_t mode = action_;
    const int formats[] = {tiff_, bmp_, jpeg_, pnm_};
    for (size_t i = 0; i < std::size(formats); ++i)
        if (!formats[i]) mode |= static_cast<int32_t>(kFormatBits[i]);
    settings.mode = mode;
    settings.recurse = recurse_;
    settings.overwrite_out = overwrite_out_;
    settings.overwrite_move = overwrite_move_;
    settings.timer_sec = BoundSeconds(seconds_);
    settings.timer_use = periodic_;
    settings.same_out = output_place_ == 0 ? 1 : 0;
    // Saves the whole record, and with it the fields that the compression dialog changed in
    // memory.
    SaveSettings(*store_, settings);
}

void CSparrowworkerDlg::UpdateControls() {
    DialogHost &h = host();
    const bool running = periodic_idle_ || scanning_;
    for (int id : kAlwaysDisabled) h.Enable(id, false);
    // Enables or disables the whole output page first; the lines below then narrow it by the
    // chosen options, so this order matters.
    for (int id : kPage1) h.Enable(id, !running);
    if (!running) {
        h.Enable(kIdOutputFolder, output_place_ == 1);
        h.Enable(kIdBrowseOutput, output_place_ == 1);
        for (int id : kMoveControls) h.Enable(id, action_ == static_cast<int>(kModeMove));
        for (int id : kFormatControls) h.Enable(id, input_kind_ == 1);
        h.Enable(kIdStart, true);
        h.Enable(kIdStop, false);
    } else {
        h.Enable(kIdStart, false);
        // Greyed once a stop has been asked for, until PollStatus sees the run ended.
        h.Enable(kIdStop, !stopping_);
    }
    h.Enable(kIdOk, !running);
    h.Enable(kIdCancel, !running);
    // The first match wins: a stop in progress hides scanning, and scanning hides idling between
    // periodic runs.
    status_text_ = stopping_        ? StringText(kStrStopping)
                   : scanning_      ? StringText(kStrScanning)
                   : periodic_idle_ ? StringText(kStrIdling)
                                    : "";
    h.SetText(kIdStatus, status_text_);
}

void CSparrowworkerDlg::ShowErrorMessage(int code) {
    std::string text;
    switch (code) {
        case kWorkerErrOutputFolder:
            text = StringText(kStrNoOutputFolder);
            break;
        case kWorkerErrInput:
            text = StringText(kStrNoInput);
            break;
        case kWorkerErrMoveFolder:
            text = StringText(kStrNoMoveFolder);
            break;
        case kBatchErrDelete:
        case kBatchErrMove:
            text = std::string(StringText(kStrRunFailed)) + StringText(kStrLastError) +
                   StringText(code == kBatchErrDelete ? kStrCannotDelete : kStrCannotMove);
            break;
        default: {
            // A code without a message of its own gets id 0 and shows only the general text.
            text = StringText(kStrRunFailed);
            if (const int id = ResultMessageString(code))
                text = text + StringText(kStrLastError) + StringText(id);
        }
    }
    host().ShowMessage(text, kBoxOk);
}

void CSparrowworkerDlg::PollStatus() {
    // Receives the word as it was before clearing, so the result can still be shown. For example,
    // 0x00050001 is stored back as 0x0001 while status keeps 5 in its high half; a word without a
    // result is stored unchanged.
    uint32_t status = 0;
    // The result is cleared in the same store session that reads it, so a worker's write cannot
    // slip in between.
    UpdateRunningStat(
        *store_, [](uint32_t s) { return s >> kHighWordShift ? s & kLowWord : s; }, &status);
    periodic_idle_ = (status & kStatusIdling) != 0;
    scanning_ = (status & kStatusRunning) != 0;
    // The stop has taken effect once the worker neither runs nor waits for its next run.
    if (!periodic_idle_ && !scanning_) stopping_ = false;
    // The timer can call this method again while the message box is open; the flag keeps a second
    // box from opening on top of it.
    if (status >> kHighWordShift && !result_box_open_) {
        result_box_open_ = true;
        ShowErrorMessage(StatusResult(status));
        result_box_open_ = false;
    }
    UpdateControls();
}

void CSparrowworkerDlg::OnTimer(int timer) {
    if (timer == kStatusTimer) PollStatus();
}

int CSparrowworkerDlg::ControlWorker(int code) {
    if (code == kControlSingleRun || code == kControlPeriodicRun) {
        // The worker runs on its own copy of the settings, options included.
        SettingsRecord copy = settings;
        {
            // The lock covers only the building of the string. It must be released before the
            // worker is called, because OptionsForRun takes the same mutex, which is not
            // recursive.
            std::lock_guard<std::mutex> lock(options_lock_);
            run_options_ = BuildEngineOptions(&copy);
        }
        // Comes after the options are stored, so a run that begins at once already finds them.
        worker_.ControlWorker(code, ToWorkerSettings(copy));
    }
    return 1;
}

void CSparrowworkerDlg::OnStart() {
    worker_.Start();
    // Has to come before ControlWorker, which copies the settings record and not the controls.
    ControlsToSettings();
    host().SetTimer(kStatusTimer, kStatusPeriodMs);
    ControlWorker(periodic_ ? kControlPeriodicRun : kControlSingleRun);
    // Set here without waiting for the next poll, so Start is greyed and Stop enabled as soon as
    // the button is pressed.
    periodic_idle_ = periodic_ != 0;
    scanning_ = true;
    UpdateData(true);
    UpdateControls();
}

void CSparrowworkerDlg::OnStop() {
    host().SetTimer(kStatusTimer, kStatusPeriodMs);
    worker_.Stop();
    ControlWorker(kControlStop);
    // Stays set until a poll finds the worker neither running nor idling; meanwhile the status
    // text says that the run is stopping.
    stopping_ = true;
    UpdateData(true);
    UpdateControls();
}

void CSparrowworkerDlg::OnPaint() {
    // Minimised, the window shows the program's icon in the middle of its client area.
    DialogHost &h = host();
    if (!h.IsMinimised()) return;
    const Extent client = h.ClientExtent(), icon = h.IconExtent(kIconMain);
    // Adding 1 before halving rounds an odd difference up: a client width of 33 and an icon width
    // of 32 give 1.
    h.DrawIcon(kIconMain, (client.width - icon.width + 1) / 2,
               (client.height - icon.height + 1) / 2);
}

int CSparrowworkerDlg::OnQueryDragIcon() {
    return kIconMain;
}

void CSparrowworkerDlg::OnDestroy() {
    // The stop is requested first, then waited for, because the worker still uses this object's
    // status, options and lock.
    worker_.Stop();
    WaitForWorker();
}

void CSparrowworkerDlg::OnSelchangeTab() {
    ShowPage(host().GetValue(kIdTabs));
}

void CSparrowworkerDlg::OnShowRequest() {
    // Reloads from the store, so the window shows the saved settings when a second start of the
    // program brings it forward.
    SettingsToControls();
    host().ShowInTaskbar();
    host().Restore();
}

void CSparrowworkerDlg::OnCloseRequest() {
    OnCancel();
}

void CSparrowworkerDlg::OnUserMessage(uint32_t message) {
    if (message == kMsgShowRequest) OnShowRequest();
    if (message == kMsgCloseRequest) OnCloseRequest();
}

void CSparrowworkerDlg::OnKillfocusTimerSeconds() {
    // Puts the bounded number back into the field, so the user sees the value that will be saved:
    // "5" becomes "10".
    seconds_ = std::to_string(BoundSeconds(host().GetText(kIdSeconds)));
    host().SetText(kIdSeconds, seconds_);
}

void CSparrowworkerDlg::OnChangeInputPath() {
    in_text_ = host().GetText(kIdInputPath);
    UpdateControls();
}

void CSparrowworkerDlg::OnOptionClicked() {
    // The members must be read first, since UpdateControls decides by them which controls are
    // enabled.
    UpdateData(true);
    UpdateControls();
}

void CSparrowworkerDlg::OnOK() {
    // Start and OK are the two ways by which edits reach the store; Cancel closes the window
    // without saving.
    ControlsToSettings();
    host().EndDialog(kIdOk);
}

void CSparrowworkerDlg::OnCancel() {
    host().EndDialog(kIdCancel);
}

void CSparrowworkerDlg::OnVersion() {
    host().ShowMessage(std::string(StringText(kStrMainTitle)) + "\nVersion " SB_VERSION,
                       kBoxOk | kBoxIconInformation);
}

void CSparrowworkerDlg::OnSysCommand(uint32_t command) {
    // The system uses the low four bits of such a command for itself, so they are masked off: 0x1F
    // and 0x10 both open the box.
    if ((command & kSystemCommandMask) == kAboutCommand) OnVersion();
}

void CSparrowworkerDlg::OnCompressionSettings() {
    // The dialog edits the record in memory; it reaches the store with the next Start or OK.
    CCompressionSettingsDlg dialog(&settings);
    host().RunModal(kDialogCompression, dialog);
}

std::string CSparrowworkerDlg::BrowseForFolder(int title_string, const std::string &current) {
    FolderDialogRequest request;
    request.title = StringText(title_string);
    request.initial_path = current;
    if (request.initial_path.size() > 1 && IsPathSeparator(request.initial_path.back()))
        request.initial_path.pop_back();
    request.on_invalid = [this](const std::string &typed) {
        host().ShowMessage(std::string(StringText(kStrInvalidFolder)) + typed, kBoxOk);
        return true;
    };
    std::string chosen;
    // A cancelled dialog or an invalid path returns the current folder, so callers can assign the
    // result without a test.
    if (!host().BrowseFolder(request, &chosen) || !IsValidPathText(chosen)) return current;
    return chosen;
}

void CSparrowworkerDlg::OnBrowseInput() {
    // Reads the controls first, because the UpdateData(false) at the end rewrites all of them and
    // would otherwise undo text typed since. The other browse handlers do the same.
    UpdateData(true);
    if (input_kind_ == 1) {
        in_text_ = BrowseForFolder(kStrInputFolderTitle, in_text_);
    } else {
        FileDialogRequest request;
        request.default_extension = "tif";
        request.initial_name = GetFileNamePart(in_text_);
        request.initial_folder = GetFolderPart(in_text_);
        request.title = StringText(kStrImageTitle);
        request.filter = StringText(kStrImageFilter);
        request.hide_read_only = request.file_must_exist = request.prompt_overwrite = true;
        std::string chosen;
        if (host().OpenFileDialog(request, &chosen) && IsValidPathText(chosen)) in_text_ = chosen;
    }
    UpdateControls();
    UpdateData(false);
}

void CSparrowworkerDlg::OnBrowseLog() {
    UpdateData(true);
    FileDialogRequest request;
    request.default_extension = "log";
    request.initial_name = GetFileNamePart(log_text_);
    request.initial_folder = GetFolderPart(log_text_);
    request.title = StringText(kStrLogTitle);
    request.filter = StringText(kStrLogFilter);
    // Unlike the input dialog, this one does not ask for an existing file, as the log may be new.
    request.hide_read_only = request.prompt_overwrite = true;
    std::string chosen;
    if (host().OpenFileDialog(request, &chosen) && IsValidPathText(chosen)) log_text_ = chosen;
    UpdateData(false);
}

void CSparrowworkerDlg::OnBrowseMoveFolder() {
    UpdateData(true);
    move_text_ = BrowseForFolder(kStrMoveFolderTitle, move_text_);
    UpdateData(false);
}

void CSparrowworkerDlg::OnBrowseOutputFolder() {
    UpdateData(true);
    out_text_ = BrowseForFolder(kStrOutputFolderTitle, out_text_);
    UpdateData(false);
}

void CSparrowworkerDlg::OnDropFiles(int id, DropSource &files) {
    // The edit whose id matches takes the drop; other ids are ignored. Only the control changes,
    // and the member follows when UpdateData next reads it.
    for (CDropEdit *edit : {&input_edit_, &output_edit_, &move_edit_, &log_edit_})
        if (edit->id() == id) edit->OnDropFiles(host(), files);
}

void CSparrowworkerDlg::OnControl(int id, ControlEvent event) {
    if (id == kIdTabs && event == ControlEvent::kSelChange) return OnSelchangeTab();
    if (id == kIdSeconds && event == ControlEvent::kKillFocus) return OnKillfocusTimerSeconds();
    if (id == kIdInputPath && event == ControlEvent::kChanged) return OnChangeInputPath();
    // The three handlers above answer other events; from here on only clicks count.
    if (event != ControlEvent::kClicked) return;
    switch (id) {
        case kIdBrowseInput:
            return OnBrowseInput();
        case kIdCompressionSettings:
            return OnCompressionSettings();
        case kIdBrowseLog:
            return OnBrowseLog();
        case kIdBrowseMove:
            return OnBrowseMoveFolder();
        case kIdBrowseOutput:
            return OnBrowseOutputFolder();
        case kIdVersion:
            return OnVersion();
        case kIdStart:
            return OnStart();
        case kIdStop:
            return OnStop();
        case kIdOk:
            return OnOK();
        case kIdCancel:
            return OnCancel();
        // These choices decide which other controls are enabled, so they share one handler. The
        // remaining check boxes need none, as UpdateData reads them when their values are wanted.
        case kIdInputFile:
        case kIdInputFolder:
        case kIdPeriodic:
        case kIdBesideInput:
        case kIdToFolder:
        case kIdKeep:
        case kIdDelete:
        case kIdMove:
            return OnOptionClicked();
        default:
            return;
    }
}
