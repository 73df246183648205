// The main dialog: three tabs of input, output and action settings, Start and Stop of the
// conversion worker, and a once-a-second poll of the status word that keeps the controls in
// step with the worker and shows the result of each run.
#pragma once

#include <mutex>
#include <string>

#include "app/desktop/compression_dialog.h"
#include "app/desktop/control_ids.h"
#include "app/desktop/settings_record.h"
#include "app/desktop/status_store_adapter.h"
#include "app/platform.h"
#include "app/platform/dialog_host.h"
#include "app/worker.h"

inline constexpr int32_t kSecondsLowest = 10;
inline constexpr int32_t kSecondsHighest = 2500000;
inline constexpr char kPathSeparator = kPreferredPathSeparator;
inline constexpr const char *kLogFileName = "Sparrowbinder.log";

// Where the program file is and the per-user folder for its data.
struct DesktopPaths {
    std::string program_file;  // "" when it cannot be had
    std::string state_folder;  // per-user data folder of the program
    // The running program and $XDG_STATE_HOME/sparrowbinder (~/.local/state/sparrowbinder).
    static DesktopPaths FromSystem();
};

// The default log file: in the program's folder when that can be written, else in the per-user
// data folder (created when missing), so that the log a result message points to exists.
std::string DefaultLogPath(const DesktopPaths &paths);

class CSparrowworkerDlg : public Dialog {
  public:
    CSparrowworkerDlg(SettingsStore *store, EngineEntry engine, DesktopPaths paths);

    // Dialog.
    void OnInitDialog() override;
    void OnControl(int id, ControlEvent event) override;
    void OnTimer(int timer) override;
    void OnSysCommand(uint32_t command) override;
    void OnUserMessage(uint32_t message) override;
    void OnDropFiles(int id, DropSource &files) override;
    void OnPaint() override;
    int OnQueryDragIcon() override;
    void OnDestroy() override;

    // Handlers.
    void OnBrowseInput();
    void OnCompressionSettings();
    void OnBrowseLog();
    void OnBrowseMoveFolder();
    void OnBrowseOutputFolder();
    void OnVersion();
    void OnOptionClicked();
    void OnStart();
    void OnStop();
    void OnSelchangeTab();
    void OnShowRequest();
    void OnCloseRequest();
    void OnKillfocusTimerSeconds();
    void OnChangeInputPath();
    void OnOK();
    void OnCancel();

    void SettingsToControls();
    void ControlsToSettings();
    void UpdateControls();
    void ShowErrorMessage(int code);
    int ControlWorker(int code);
    // Waits until every started run has ended.
    void WaitForWorker() { worker_.Join(); }
    // One status poll without the timer's own handling.
    void PollStatus();
    std::string BrowseForFolder(int title_string, const std::string &current);

    static std::string GetFileNamePart(const std::string &path);
    static std::string GetFolderPart(const std::string &path);

    SettingsRecord settings;

  private:
    void UpdateData(bool save);
    void ShowPage(int page);
    std::string OptionsForRun(const WorkerSettings &);

    SettingsStore *store_;
    DesktopPaths paths_;
    SettingsStatusStore status_;
    CDropEdit input_edit_{kIdInputPath}, output_edit_{kIdOutputFolder}, move_edit_{kIdMoveFolder},
        log_edit_{kIdLogPath};
    // Exchange variables of the controls.
    int input_kind_ = 0;
    int recurse_ = 0;
    int periodic_ = 0;
    int action_ = 0;
    int overwrite_move_ = 0;
    int overwrite_out_ = 0;
    int output_place_ = 0;
    std::string status_text_;
    int taskbar_status_ = 0;
    std::string seconds_;
    int tiff_ = 1, bmp_ = 1, jpeg_ = 1, pnm_ = 1;
    std::string in_text_, out_text_, move_text_, log_text_;
    // State of the worker as the last poll found it.
    bool periodic_idle_ = false;
    bool scanning_ = false;
    bool stopping_ = false;
    bool result_box_open_ = false;
    // The option string of the run being started, handed to the worker's thread.
    std::mutex options_lock_;
    std::string run_options_;
    Worker worker_;
};
