// The main dialog in a headless host over the in-memory store and a stand-in engine: start-up,
// runs and their result boxes, Stop, the tabs and the enabling of the controls, the seconds
// field, OK and Cancel, the user messages, the compression settings dialog and drops.
#include "app/desktop/main_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/desktop/control_ids.h"
#include "app/platform/file_settings_store.h"
#include "app/platform/headless_host.h"
#include "app/platform/string_table.h"
#include "app/worker.h"
#include "desktop_fixture.h"

namespace {

namespace fs = std::filesystem;

// FinishRun returns this when its tick has added no box, so a run without a message can be
// compared in the same way as one with a message.
const std::string kNoBox = "";

// Expected texts come from the same table the dialog uses, so most checks hold when a wording
// changes; the tests that spell a text out pin the wording itself.
std::string Str(int id) {
    return StringText(id);
}

// Fixture around one dialog at a time. The world holds the store and the folders and outlives each
// dialog, so a test can close one dialog, call Open again and see what the first one left in the
// store.
class MainDialogTest : public ::testing::Test {
  protected:
    // May be called again within a test, but the earlier dialog has to be ended first, by OK,
    // Cancel or a close request, because both objects are replaced here. Any change to the paths
    // in w_ must be made before this call to reach the dialog.
    void Open() {
        host_ = std::make_unique<HeadlessHost>(kDialogMain);
        dialog_ = std::make_unique<CSparrowworkerDlg>(&w_.store, desk::Engine, w_.paths);
        host_->Open(*dialog_);
    }
    // Opens on stored settings that log into run.log.
    void OpenWithLog(int32_t jpm_out = 0) {
        SettingsRecord r;
        r.jpm_out = jpm_out;
        r.log = w_.dir.File("run.log");
        // The record has to be in the store before Open, because the dialog reads its settings
        // while it is being opened.
        ASSERT_EQ(SaveSettings(w_.store, r), 1);
        Open();
    }
    std::string Log() { return fake::ReadText(w_.dir.File("run.log")); }
    void TearDown() override {
        // A dialog that a test left open is closed here. The close request also stops and joins a
        // running worker, so no thread is still using the store or the folders when the members
        // are destroyed.
        if (host_ && !host_->ended()) host_->SendUserMessage(kMsgCloseRequest);
        if (host_) {
            EXPECT_TRUE(host_->unknown_ids().empty());
        }
    }
    // Sets up a run of one input into the output folder through the controls.
    void Prepare(const std::string &input) {
        // Each control is used with its own tab selected: the input path on tab 0, the output
        // place on tab 1. The choice of the folder comes before the typing, since the output
        // folder edit is disabled while the output goes beside the input. The dialog is left on
        // tab 0.
        ASSERT_TRUE(host_->Select(kIdTabs, 0));
        ASSERT_TRUE(host_->Type(kIdInputPath, input));
        ASSERT_TRUE(host_->Select(kIdTabs, 1));
        ASSERT_TRUE(host_->Click(kIdToFolder));
        ASSERT_TRUE(host_->Type(kIdOutputFolder, w_.dir.File("out")));
        ASSERT_TRUE(host_->Select(kIdTabs, 0));
    }
    // Runs to the end and takes the next tick; the box it showed, or "".
    std::string FinishRun() {
        // The join comes before the tick, so the tick finds the worker ended and its result
        // already in the status word. Boxes pile up in the host over a whole test, so only a grown
        // count shows that this tick opened one.
        dialog_->WaitForWorker();
        const size_t before = host_->boxes.size();
        host_->Tick();
        return host_->boxes.size() > before ? host_->boxes.back() : kNoBox;
    }
    bool On(int id) { return host_->control(id).enabled; }
    std::string Status() { return host_->control(kIdStatus).text; }
    // The state between runs, expected both right after opening and again once a tick has seen the
    // worker end. A run still being scanned or stopped fails here on the status text as well as on
    // the buttons.
    void ExpectIdle() {
        EXPECT_TRUE(On(kIdStart));
        EXPECT_FALSE(On(kIdStop));
        EXPECT_TRUE(On(kIdOk));
        EXPECT_TRUE(On(kIdCancel));
        EXPECT_EQ(Status(), "");
    }

    // Members are destroyed in reverse order: the dialog first, then its host, and last the world,
    // whose store the dialog holds a pointer to. Keep this order when adding members.
    desk::World w_;
    std::unique_ptr<HeadlessHost> host_;
    std::unique_ptr<CSparrowworkerDlg> dialog_;
};

TEST_F(MainDialogTest, FirstStartWritesTheKey) {
    Open();
    const std::string log = w_.dir.File("bin/Sparrowbinder.log");
    SettingsRecord stored;
    // A load that succeeds here proves that opening alone has written the settings; neither OK nor
    // Start has been clicked yet. The stored log path is the default one, in the program's own
    // folder.
    ASSERT_EQ(LoadSettings(w_.store, &stored), 1);
    EXPECT_EQ(stored.log, log);
    EXPECT_EQ(w_.Status(), 0u);
    EXPECT_EQ(host_->control(kIdLogPath).text, log);
    EXPECT_EQ(host_->title(), Str(kStrMainTitle));
    EXPECT_EQ(host_->icon(), kIconMain);
    ASSERT_EQ(host_->system_menu().size(), 1u);
    EXPECT_EQ(host_->system_menu()[0].first, kAboutCommand);
    EXPECT_EQ(host_->system_menu()[0].second, "Tamsindorell.jpm Sparrowbinderについて...(&A)");
    EXPECT_EQ(host_->control(kIdTabs).items,
              (std::vector<std::string>{"入力設定", "保存設定", "動作設定"}));
    EXPECT_TRUE(host_->control(kIdTabs).at_bottom);
    EXPECT_EQ(host_->timers().at(kStatusTimer), kStatusPeriodMs);
    EXPECT_TRUE(host_->in_taskbar());
    EXPECT_FALSE(host_->control(kIdInputPath).accepts_drops);
    // Taking drops is separate from being enabled: the output is beside the input here, so this
    // edit is disabled and yet registered for drops. A drop on a disabled field is refused when it
    // happens.
    EXPECT_TRUE(host_->control(kIdOutputFolder).accepts_drops);
    EXPECT_EQ(host_->control(kIdSeconds).text, "20");
    EXPECT_EQ(host_->control(kIdBesideInput).value, 1);
    EXPECT_EQ(host_->control(kIdKeep).value, 1);
    EXPECT_EQ(host_->control(kIdTiff).value, 1);
    ExpectIdle();
    EXPECT_TRUE(host_->boxes.empty());
}

TEST_F(MainDialogTest, DefaultLogGoesToTheUserFolderWhenTheProgramFolderIsNotWritable) {
    // Set before Open so that the dialog already starts with a program folder it cannot write to.
    // The log then moves to the state folder, which exists as a directory afterwards.
    w_.paths.program_file = "/nonexistent-folder/bin/sparrowbinder";
    Open();
    const std::string log = w_.paths.state_folder + "/Sparrowbinder.log";
    EXPECT_EQ(host_->control(kIdLogPath).text, log);
    EXPECT_TRUE(fs::is_directory(w_.paths.state_folder));
    w_.paths.program_file.clear();  // the program's name cannot be had
    EXPECT_EQ(DefaultLogPath(w_.paths), log);
}

// Stored values are shown as the controls can hold them; loading checks no range.
TEST_F(MainDialogTest, StoredSettingsAreShownBounded) {
    SettingsRecord r;
    r.in = "/scans/a.tif";
    r.log = "/logs/x.log";
    // The low part of the mode is the action, and 7 matches no button, so the group falls back to
    // keep. The higher bits are exclusions, one for each format: a set bit clears its box. The two
    // bits set here clear TIFF and PNM, while BMP, whose bit is 0, stays ticked.
    r.mode = 7 | 1 << 8 | 1 << 11;  // an action outside the group; TIFF and PNM left out
    // Below the lower bound of 10, so the seconds field shows 10 although the load itself accepts
    // the 3.
    r.timer_sec = 3;
    r.same_out = 0;
    ASSERT_EQ(SaveSettings(w_.store, r), 1);
    Open();
    EXPECT_EQ(host_->control(kIdInputPath).text, "/scans/a.tif");
    EXPECT_EQ(host_->control(kIdLogPath).text, "/logs/x.log");
    EXPECT_EQ(host_->control(kIdKeep).value, 1);
    EXPECT_EQ(host_->control(kIdMove).value, 0);
    EXPECT_EQ(host_->control(kIdTiff).value, 0);
    EXPECT_EQ(host_->control(kIdBmp).value, 1);
    EXPECT_EQ(host_->control(kIdPnm).value, 0);
    EXPECT_EQ(host_->control(kIdSeconds).text, "10");
    EXPECT_EQ(host_->control(kIdToFolder).value, 1);
}

TEST_F(MainDialogTest, RunsConvertAndLog) {
    struct Case {
        int32_t jpm_out;
        const char *output;
    };
    // The stored jpm_out decides the extension and the input gives the stem: scan.pgm becomes
    // scan.pdf with 0 and scan.jpm with 1. Both rounds use the same store and folders, and
    // OpenWithLog saves a fresh record for each.
    for (const Case &c : {Case{0, "scan.pdf"}, Case{1, "scan.jpm"}}) {
        OpenWithLog(c.jpm_out);
        Prepare(w_.Input("scan.pgm", "page"));
        ASSERT_TRUE(host_->Click(kIdStart));
        // Start disables what a run must not change at once, before any tick.
        EXPECT_FALSE(On(kIdStart));
        EXPECT_TRUE(On(kIdStop));
        EXPECT_FALSE(On(kIdOk));
        EXPECT_FALSE(On(kIdCancel));
        EXPECT_FALSE(On(kIdOutputFolder));
        EXPECT_TRUE(On(kIdInputPath));
        EXPECT_EQ(Status(), Str(kStrScanning));
        EXPECT_EQ(FinishRun(), kNoBox) << c.output;
        ExpectIdle();
        EXPECT_TRUE(fs::exists(w_.dir.File("out/") + c.output)) << c.output;
        const std::string log = Log();
        EXPECT_NE(log.find("conv (0) 2 pages"), std::string::npos) << log;
        // The run saved the settings it used.
        SettingsRecord stored;
        // Neither OK nor Cancel has been clicked, so the typed path and the chosen output place
        // can only have been stored by Start.
        ASSERT_EQ(LoadSettings(w_.store, &stored), 1);
        EXPECT_EQ(stored.in, w_.dir.File("scan.pgm"));
        EXPECT_EQ(stored.same_out, 0);
        // Ends this dialog before the next round replaces it and its host.
        host_->SendUserMessage(kMsgCloseRequest);
    }
}

TEST_F(MainDialogTest, ResultBoxes) {
    const std::string failed = Str(kStrRunFailed);
    const std::string last = failed + "\n\n最後のｴﾗｰ: ";
    struct Case {
        const char *what;
        std::string content;  // input content; "" leaves the input missing
        bool missing_output;
        std::string box;
    };
    const Case cases[] = {
        {"unsupported image", "result -10020", false,
         last + "サポートされていないイメージタイプです。"},
        {"first table entry", "result -10001", false, last + "イメージファイルが開けません。"},
        {"last table entry", "result -400", false, last + "PDF 圧縮で不明なエラーが発生しました。"},
        {"engine options", "result -500", false, last + "圧縮中に不明なエラーが発生しました。"},
        {"output not removable", "result -1", false, failed},
        {"unknown code", "result -12345", false, failed},
        {"cannot delete", "result -5003", false, last + "入力ファイルが削除出来ません。"},
        {"cannot move", "result -5004", false, last + "入力ファイルが移動出来ません。"},
        {"input missing", "", false, Str(kStrNoInput)},
        {"output folder missing", "page", true, Str(kStrNoOutputFolder)},
    };
    Open();
    for (const Case &c : cases) {
        const std::string input = w_.dir.File("in.pgm");
        // All cases share one input name, so the file of the case before has to go first;
        // otherwise the case without content would still find an input.
        fs::remove(input);
        if (!c.content.empty()) w_.Input("in.pgm", c.content);
        Prepare(input);
        // Comes after Prepare, which types the existing folder; this replaces it with one that is
        // not there.
        if (c.missing_output) {
            ASSERT_TRUE(host_->Select(kIdTabs, 1));
            ASSERT_TRUE(host_->Type(kIdOutputFolder, w_.dir.File("missing")));
        }
        ASSERT_TRUE(host_->Click(kIdStart)) << c.what;
        EXPECT_EQ(FinishRun(), c.box) << c.what;
        // The result occupies the upper 16 bits of the status word. The tick that shows it also
        // clears it, which is why the second FinishRun, with no new run in between, finds nothing
        // to show.
        EXPECT_EQ(w_.Status() >> 16, 0u) << c.what;  // the result was taken
        EXPECT_EQ(FinishRun(), kNoBox) << c.what;    // and is shown once
        ExpectIdle();
        // Each case begins with an empty output folder, so nothing written in an earlier case can
        // influence a later one.
        fs::remove_all(w_.dir.File("out"));
        fs::create_directories(w_.dir.File("out"));
    }
    EXPECT_EQ(ResultMessageString(kWorkerErrInput), 0);
}

// A tick while the result box is open clears the word but opens no second box.
TEST_F(MainDialogTest, OneResultBoxAtATime) {
    Open();
    int nested = 0;
    // The handler runs while the box counts as open, which is where a timer tick would arrive
    // during a modal message. It plants a second result and ticks once; the counter keeps a
    // wrongly opened second box from nesting without end.
    host_->on_message = [&](HeadlessHost &h, const std::string &) {
        if (nested++ == 0) {
            WriteRunningStat(w_.store, StatusWithResult(0, kBatchErrInput));
            h.Tick();
        }
        return kIdOk;
    };
    // The result is written straight into the status word, so this test needs no worker; the
    // dialog learns of results through this word alone.
    WriteRunningStat(w_.store, StatusWithResult(0, kBatchErrOutput));
    host_->Tick();
    ASSERT_EQ(host_->boxes.size(), 1u);
    EXPECT_NE(host_->boxes[0].find("出力ファイルの書き込み/上書きが出来ません。"),
              std::string::npos);
    // The second result has been taken from the word although it was never shown: a result that
    // arrives under an open box is dropped, not queued.
    EXPECT_EQ(w_.Status(), 0u);
}

TEST_F(MainDialogTest, StopShowsStoppingUntilTheWorkerHasEnded) {
    OpenWithLog();
    // An input with the content "wait" holds the engine in the run until g_release is set, which
    // gives the test time to look at each state in between.
    Prepare(w_.Input("long.pgm", "wait"));
    // Each step: the action, then Start, Stop and the status text it leaves.
    struct Step {
        const char *what;
        std::function<void()> act;
        bool start, stop;
        std::string status;
    };
    // The rows build on each other and must stay in this order. Stop goes off as soon as it is
    // clicked, so it cannot be clicked twice, and the stopping text survives further ticks until
    // the worker has really ended.
    const Step steps[] = {
        {"start", [&] { ASSERT_TRUE(host_->Click(kIdStart)); }, false, true, Str(kStrScanning)},
        {"running",
         [&] {
             // Without this wait the tick could come before the worker has marked itself as
             // running, and the step would not test a tick during a run.
             ASSERT_TRUE(w_.WaitRunning());
             host_->Tick();
         },
         false, true, Str(kStrScanning)},
        {"stop", [&] { ASSERT_TRUE(host_->Click(kIdStop)); }, false, false, Str(kStrStopping)},
        {"tick while stopping", [&] { host_->Tick(); }, false, false, Str(kStrStopping)},
        {"worker ends",
         [&] {
             // The release has to come before FinishRun, which joins the worker and would
             // otherwise wait for an engine that is still held.
             desk::g_release.store(true);
             EXPECT_EQ(FinishRun(), kNoBox);
         },
         true, false, ""},
    };
    for (const Step &s : steps) {
        s.act();
        EXPECT_EQ(On(kIdStart), s.start) << s.what;
        EXPECT_EQ(On(kIdStop), s.stop) << s.what;
        EXPECT_EQ(Status(), s.status) << s.what;
    }
    // A stopped run leaves no output behind and keeps its input, and it is logged as an abort with
    // code 0 and not as an error, so no box appears either.
    EXPECT_FALSE(fs::exists(w_.dir.File("out/long.pdf")));
    EXPECT_TRUE(fs::exists(w_.dir.File("long.pgm")));
    const std::string log = Log();
    EXPECT_NE(log.find("abort (0)"), std::string::npos) << log;
}

TEST_F(MainDialogTest, TabsShowTheirPages) {
    Open();
    // Control ids by tab, written as plain numbers. A control of the template that is in neither
    // this table nor the set below is expected to be hidden on every page, so a new control must
    // be entered in one of them.
    const std::vector<std::set<int>> pages = {
        {1000, 1001, 1002, 1003, 5, 1005, 1006, 1016, 1063, 1018, 1019, 1020, 1021},
        {1007, 1008, 1009, 7, 1004},
        {1051, 1010, 1011, 1012, 1013, 8, 1014, 6, 1017, 1015, 9},
    };
    const std::set<int> everywhere = {kIdTabs,   kIdStart, kIdStop,  kIdVersion,
                                      kIdCancel, kIdOk,    kIdStatus};
    // Going down from 2 means page 0 is checked after the others have been shown, so a control
    // that fails to hide when its page is left is caught there too.
    for (int page = 2; page >= 0; --page) {
        ASSERT_TRUE(host_->Select(kIdTabs, page));
        for (const ControlTemplate &c : FindDialogTemplate(kDialogMain)->controls) {
            const bool shown =
                everywhere.count(c.id) || pages[static_cast<size_t>(page)].count(c.id);
            EXPECT_EQ(host_->control(c.id).visible, shown) << "page " << page << " id " << c.id;
        }
    }
}

TEST_F(MainDialogTest, ControlsFollowOutputPlaceActionAndRunning) {
    Open();
    // These stay disabled in every combination below and during a run. They still carry values:
    // TIFF, for example, is ticked after a first start.
    const int always_off[] = {kIdInputFolder,  kIdRecurse,       kIdPeriodic,    kIdSeconds,
                              kIdSecondsLabel, kIdTaskbarStatus, kIdFormatGroup, kIdTiff,
                              kIdBmp,          kIdJpeg,          kIdPnm};
    struct Case {
        int place, action;
        bool output_folder, move_folder;
    };
    // The two halves are independent: the output folder controls follow only the place and the
    // move controls only the action, so folder plus move enables both groups.
    const Case cases[] = {
        {kIdBesideInput, kIdKeep, false, false}, {kIdToFolder, kIdKeep, true, false},
        {kIdToFolder, kIdDelete, true, false},   {kIdBesideInput, kIdMove, false, true},
        {kIdToFolder, kIdMove, true, true},
    };
    for (const Case &c : cases) {
        host_->Select(kIdTabs, 1);
        ASSERT_TRUE(host_->Click(c.place));
        host_->Select(kIdTabs, 2);
        ASSERT_TRUE(host_->Click(c.action));
        for (int id : {kIdOutputFolder, kIdBrowseOutput})
            EXPECT_EQ(On(id), c.output_folder) << c.place << "/" << c.action << " id " << id;
        for (int id : {kIdMoveFolder, kIdBrowseMove, kIdOverwriteMove})
            EXPECT_EQ(On(id), c.move_folder) << c.place << "/" << c.action << " id " << id;
        for (int id : {kIdBesideInput, kIdToFolder, kIdOverwriteOutput}) EXPECT_TRUE(On(id));
        for (int id : always_off) EXPECT_FALSE(On(id)) << id;
    }
    // While a run goes on page 1 is locked, the move controls and the input keep their state.
    Prepare(w_.Input("long.pgm", "wait"));
    // The last case left the action on move and Prepare does not touch it. That is why the move
    // controls are expected to be enabled during this run; with another last case they would be
    // off.
    ASSERT_TRUE(host_->Click(kIdStart));
    for (int id : {kIdBesideInput, kIdToFolder, kIdOutputFolder, kIdBrowseOutput,
                   kIdOverwriteOutput, kIdStart, kIdOk, kIdCancel})
        EXPECT_FALSE(On(id)) << id;
    for (int id : {kIdMoveFolder, kIdBrowseMove, kIdOverwriteMove, kIdInputPath, kIdBrowseInput,
                   kIdCompressionSettings, kIdLogPath, kIdStop})
        EXPECT_TRUE(On(id)) << id;
    for (int id : always_off) EXPECT_FALSE(On(id)) << id;
    desk::g_release.store(true);
    FinishRun();
    ExpectIdle();
}

TEST_F(MainDialogTest, SecondsAreBounded) {
    struct Case {
        const char *typed, *kept;
    };
    // The leading digits count and the rest is ignored, so "60s" gives 60. Text without digits
    // ends at the lower bound of 10, as negative numbers do, and a number too large for any
    // integer type ends at the upper bound of 2500000 instead of wrapping round.
    const Case cases[] = {{"5", "10"},
                          {"3000000", "2500000"},
                          {"", "10"},
                          {"abc", "10"},
                          {"-7", "10"},
                          {"60s", "60"},
                          {"2500000", "2500000"},
                          {"99999999999999999999999", "2500000"}};
    Open();
    for (const Case &c : cases) {
        // The field is disabled, so the text is set directly and the focus handler is called by
        // hand in place of typing and leaving the field.
        host_->SetText(kIdSeconds, c.typed);
        dialog_->OnKillfocusTimerSeconds();
        EXPECT_EQ(host_->control(kIdSeconds).text, c.kept) << c.typed;
    }
    // Saving bounds the text the same way.
    host_->SetText(kIdSeconds, "5");
    // No focus handler runs between setting the text and this click, so the stored 10 shows that
    // saving applies the bounds by itself.
    ASSERT_TRUE(host_->Click(kIdOk));
    SettingsRecord stored;
    ASSERT_EQ(LoadSettings(w_.store, &stored), 1);
    EXPECT_EQ(stored.timer_sec, 10);
}

TEST_F(MainDialogTest, OkSavesAndCancelDoesNot) {
    Open();
    ASSERT_TRUE(host_->Type(kIdInputPath, "/cancelled.tif"));
    ASSERT_TRUE(host_->Click(kIdCancel));
    EXPECT_EQ(host_->result(), kIdCancel);
    EXPECT_TRUE(host_->destroyed());
    SettingsRecord stored;
    // The load succeeds because opening had already stored a record; Cancel leaves that record as
    // it was, without the typed path.
    ASSERT_EQ(LoadSettings(w_.store, &stored), 1);
    EXPECT_EQ(stored.in, "");
    Open();
    ASSERT_TRUE(host_->Type(kIdInputPath, "/kept.tif"));
    ASSERT_TRUE(host_->Select(kIdTabs, 2));
    ASSERT_TRUE(host_->Click(kIdDelete));
    ASSERT_TRUE(host_->Click(kIdOk));
    EXPECT_EQ(host_->result(), kIdOk);
    ASSERT_EQ(LoadSettings(w_.store, &stored), 1);
    EXPECT_EQ(stored.in, "/kept.tif");
    // The delete action is 1, and with all formats ticked no exclusion bit is added to it.
    EXPECT_EQ(stored.mode, 1);
}

TEST_F(MainDialogTest, ShowRequestReloadsAndRestores) {
    Open();
    SettingsRecord changed;
    changed.in = "/elsewhere.tif";
    // Saved behind the open dialog's back, as a second instance could do. The show request reads
    // the store again, so the new path replaces what the controls held.
    ASSERT_EQ(SaveSettings(w_.store, changed), 1);
    host_->Minimise();
    host_->SendUserMessage(kMsgShowRequest);
    EXPECT_FALSE(host_->minimised());
    EXPECT_TRUE(host_->in_taskbar());
    EXPECT_EQ(host_->control(kIdInputPath).text, "/elsewhere.tif");
    EXPECT_FALSE(host_->ended());
}

// Minimised, the window paints the program's icon centred in its client area (odd leftovers
// rounded towards the far edge) and drags it; shown, it leaves painting to the default.
TEST_F(MainDialogTest, MinimisedWindowPaintsItsIcon) {
    Open();
    EXPECT_EQ(host_->QueryDragIcon(), kIconMain);
    host_->Paint();
    EXPECT_TRUE(host_->drawn_icons.empty());
    host_->Minimise();
    // Across, 160 - 32 leaves 128, so x is 64. Down, 27 - 16 leaves 11, and half of that is
    // rounded up from 5.5 to 6.
    host_->client = {160, 27};
    host_->icon_size = {32, 16};
    host_->Paint();
    ASSERT_EQ(host_->drawn_icons.size(), 1u);
    EXPECT_EQ(host_->drawn_icons[0].icon, kIconMain);
    EXPECT_EQ(host_->drawn_icons[0].x, 64);
    EXPECT_EQ(host_->drawn_icons[0].y, 6);
}

// Closing during a run stops the worker and waits for it before the dialog is gone.
TEST_F(MainDialogTest, CloseRequestJoinsARunningWorker) {
    OpenWithLog();
    Prepare(w_.Input("slow.pgm", "slow"));
    ASSERT_TRUE(host_->Click(kIdStart));
    ASSERT_TRUE(w_.WaitRunning());
    // Nothing releases the engine here, so the stop alone must end the run. The call returns only
    // after the join, which is why the status word, the output folder and the log can be checked
    // straight afterwards.
    host_->SendUserMessage(kMsgCloseRequest);
    EXPECT_TRUE(host_->destroyed());
    EXPECT_EQ(host_->result(), kIdCancel);
    EXPECT_EQ(w_.Status() & kStatusRunning, 0u);
    EXPECT_FALSE(fs::exists(w_.dir.File("out/slow.pdf")));
    const std::string log = Log();
    EXPECT_NE(log.find("abort (0)"), std::string::npos) << log;
}

TEST_F(MainDialogTest, CompressionSettingsEditTheRecordSavedLater) {
    Open();
    // Installed before the click, because the child dialog runs to its end inside that click and
    // this handler plays the user in it.
    host_->on_child = [](HeadlessHost &child) {
        ASSERT_TRUE(child.Click(kIdProfileFax));
        ASSERT_TRUE(child.Click(kIdOk));
    };
    ASSERT_TRUE(host_->Select(kIdTabs, 2));
    ASSERT_TRUE(host_->Click(kIdCompressionSettings));
    EXPECT_EQ(host_->children_run, std::vector<int>{kDialogCompression});
    // Choosing the fax profile sets both values in the dialog's own record. OK in the child stops
    // there; the store changes only when the main dialog saves.
    EXPECT_EQ(dialog_->settings.seg, 3);
    EXPECT_EQ(dialog_->settings.profile, 4);
    SettingsRecord stored;
    ASSERT_EQ(LoadSettings(w_.store, &stored), 1);
    EXPECT_EQ(stored.seg, 0);  // saved at the next OK or Start
    ASSERT_TRUE(host_->Click(kIdOk));
    ASSERT_EQ(LoadSettings(w_.store, &stored), 1);
    EXPECT_EQ(stored.seg, 3);
    EXPECT_EQ(stored.profile, 4);
}

TEST_F(MainDialogTest, DropsOnPathFields) {
    Open();
    // Of several dropped paths only the first is taken.
    ListDropSource two({w_.dir.File("first.tif"), w_.dir.File("second.tif")});
    EXPECT_FALSE(host_->Drop(kIdInputPath, two));  // the input edit takes no drops
    ASSERT_TRUE(host_->Select(kIdTabs, 2));
    EXPECT_FALSE(host_->Drop(kIdMoveFolder, two));  // disabled while the action is keep
    ASSERT_TRUE(host_->Click(kIdMove));
    ASSERT_TRUE(host_->Drop(kIdMoveFolder, two));
    EXPECT_EQ(host_->control(kIdMoveFolder).text, w_.dir.File("first.tif"));
    ListDropSource cut({"/a/much/longer/path.tif"});
    // With the path cut short the drop still reaches the field, but the text is left alone, so the
    // log keeps its default path and no partial one.
    cut.cut_at = 5;
    ASSERT_TRUE(host_->Drop(kIdLogPath, cut));
    EXPECT_EQ(host_->control(kIdLogPath).text, w_.dir.File("bin/Sparrowbinder.log"));
    // What a drop put in is saved like typed text.
    ASSERT_TRUE(host_->Click(kIdOk));
    SettingsRecord stored;
    ASSERT_EQ(LoadSettings(w_.store, &stored), 1);
    EXPECT_EQ(stored.move, w_.dir.File("first.tif"));
}

TEST_F(MainDialogTest, BrowseDialogs) {
    Open();
    ASSERT_TRUE(host_->Select(kIdTabs, 1));
    // Enables the output folder edit and its browse button, which are off while the output goes
    // beside the input.
    host_->Click(kIdToFolder);
    ASSERT_TRUE(host_->Type(kIdOutputFolder, "/old/"));
    FolderDialogRequest seen;
    // Stands in for the folder browser. It also reports an invalid name through the request's
    // callback, which must show a box and return true. The path "/old/" arrives without its
    // trailing slash.
    host_->on_browse_folder = [&](const FolderDialogRequest &request, std::string *path) {
        seen = request;
        EXPECT_TRUE(request.on_invalid("no such"));  // keeps the browser open
        *path = "/chosen";
        return true;
    };
    ASSERT_TRUE(host_->Click(kIdBrowseOutput));
    EXPECT_EQ(seen.title, "出力ﾌｧｲﾙﾎﾙﾀﾞの選択");
    EXPECT_EQ(seen.initial_path, "/old");
    EXPECT_EQ(host_->boxes, std::vector<std::string>{"無効なﾎﾙﾀﾞno such"});
    EXPECT_EQ(host_->control(kIdOutputFolder).text, "/chosen");
    // A browser that returns false was cancelled, and the field must keep the path chosen before.
    host_->on_browse_folder = [](const FolderDialogRequest &, std::string *) { return false; };
    ASSERT_TRUE(host_->Click(kIdBrowseOutput));
    EXPECT_EQ(host_->control(kIdOutputFolder).text, "/chosen");

    ASSERT_TRUE(host_->Select(kIdTabs, 0));
    ASSERT_TRUE(host_->Type(kIdInputPath, "/scans/page 1.tif"));
    FileDialogRequest file;
    // Serves both file dialogs below, so the log field ends up with the same .bmp path. The input
    // path arrives split: "/scans/page 1.tif" gives the folder "/scans/", slash included, and the
    // name "page 1.tif".
    host_->on_file_dialog = [&](const FileDialogRequest &request, std::string *path) {
        file = request;
        *path = "/scans/page 2.bmp";
        return true;
    };
    ASSERT_TRUE(host_->Click(kIdBrowseInput));
    EXPECT_EQ(file.default_extension, "tif");
    EXPECT_EQ(file.initial_name, "page 1.tif");
    EXPECT_EQ(file.initial_folder, "/scans/");
    EXPECT_EQ(file.title, "画像の選択");
    EXPECT_EQ(file.filter, Str(kStrImageFilter));
    EXPECT_TRUE(file.hide_read_only && file.file_must_exist && file.prompt_overwrite);
    EXPECT_EQ(host_->control(kIdInputPath).text, "/scans/page 2.bmp");

    ASSERT_TRUE(host_->Select(kIdTabs, 2));
    ASSERT_TRUE(host_->Click(kIdBrowseLog));
    EXPECT_EQ(file.default_extension, "log");
    EXPECT_EQ(file.title, "ﾛｸﾞﾌｧｲﾙの選択");
    // A log may be created by the first run, so unlike an input it need not exist when it is
    // chosen.
    EXPECT_FALSE(file.file_must_exist);
    EXPECT_EQ(host_->control(kIdLogPath).text, "/scans/page 2.bmp");
}

TEST_F(MainDialogTest, AboutBox) {
    Open();
    // Windows uses the low four bits of a system command for itself, so the handler has to ignore
    // them: the command plus 3 must still open the box. The version button opens the second one.
    dialog_->OnSysCommand(kAboutCommand + 3);
    ASSERT_TRUE(host_->Click(kIdVersion));
    ASSERT_EQ(host_->boxes.size(), 2u);
    EXPECT_EQ(host_->boxes[0].rfind(Str(kStrMainTitle), 0), 0u);
    dialog_->OnSysCommand(0xF060);  // another system command: nothing of ours
    EXPECT_EQ(host_->boxes.size(), 2u);
}

// The same start, run and result box on the settings file, which the worker's thread and the
// dialog's share.
TEST(MainDialogOnFile, RunAndResultBox) {
    desk::World w;
    FileSettingsStore store(w.dir.File("config/sparrowbinder/desktop.conf"));
    {
        HeadlessHost host(kDialogMain);
        CSparrowworkerDlg dialog(&store, desk::Engine, w.paths);
        host.Open(dialog);
        // Starts at 1 so that the 0 checked below must have been read from the store.
        uint32_t status = 1;
        ASSERT_EQ(ReadRunningStat(store, &status), 1);
        EXPECT_EQ(status, 0u);
        ASSERT_TRUE(host.Type(kIdInputPath, w.Input("bad.pgm", "result -10022")));
        ASSERT_TRUE(host.Click(kIdStart));
        dialog.WaitForWorker();
        host.Tick();
        EXPECT_EQ(host.boxes, std::vector<std::string>{Str(kStrRunFailed) + Str(kStrLastError) +
                                                       "パレタイズ画像はサポートしていません。"});
        // Ends the dialog before the block destroys it, and saves. The settings are read back only
        // after dialog and host are gone.
        ASSERT_TRUE(host.Click(kIdOk));
    }
    SettingsRecord stored;
    ASSERT_EQ(LoadSettings(store, &stored), 1);
    EXPECT_EQ(stored.in, w.dir.File("bad.pgm"));
    EXPECT_EQ(stored.log, w.dir.File("bin/Sparrowbinder.log"));
    const std::string log = fake::ReadText(stored.log);
    EXPECT_NE(log.find("conv (error -10022 palettized images unsupported)"), std::string::npos)
        << log;
}

TEST(PathParts, FileAndFolder) {
    // Both parts depend on a separator. The folder part keeps its slash, and a bare name gives an
    // empty result from both functions, even from the one for the file name.
    EXPECT_EQ(CSparrowworkerDlg::GetFileNamePart("/a/b.tif"), "b.tif");
    EXPECT_EQ(CSparrowworkerDlg::GetFileNamePart("b.tif"), "");
    EXPECT_EQ(CSparrowworkerDlg::GetFolderPart("/a/b.tif"), "/a/");
    EXPECT_EQ(CSparrowworkerDlg::GetFolderPart("b.tif"), "");
}

}  // namespace
