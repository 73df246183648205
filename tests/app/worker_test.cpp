// The worker over a stand-in engine: access checks, the status word, Stop and close.
#include "app/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/platform.h"
#include "fake_engine.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using sbtest::TempDir;

// The settings are ignored, so every run in these tests hands the engine the same option string,
// whatever a case changes.
std::string BuildOptions(const WorkerSettings &) {
    return "-pdf6";
}

// Gives each test its own folder, settings and status store. Workers come and go within a test
// while store_ stays, which is how one run's status word reaches the next.
class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The flag is a global that outlives the fixture, so a stop in one test could otherwise
        // carry over into the next.
        g_abortFlag.store(0);
        fs::create_directories(dir_.File("out"));
        fs::create_directories(dir_.File("moved"));
        fake::WriteText(dir_.File("a.tif"), "page a");
        s_.input = dir_.File("a.tif");
        // With the slash at the end, appending "missing" in AccessChecks names out/missing, a
        // folder that does not exist, rather than a sibling of out.
        s_.output_folder = dir_.File("out") + "/";
        s_.move_folder = dir_.File("moved");
        s_.log_path = dir_.File("worker.log");
    }
    // One run to its end; the status word after it.
    uint32_t RunOnce(const WorkerSettings &s) {
        Worker w(&store_, BuildOptions, fake::Engine);
        w.Start();
        w.ControlWorker(kControlSingleRun, s);
        // The run happens on the worker's side, so the status word is final only once Join has
        // returned.
        w.Join();
        return store_.ReadStatus();
    }
    TempDir dir_;
    WorkerSettings s_;
    MemoryStatusStore store_;
};

TEST_F(WorkerTest, AccessChecks) {
    struct Case {
        const char *what;
        void (*change)(WorkerSettings &);
        int code;
        // The expected text stops at the opening quote because the path after it differs with each
        // temporary folder.
        const char *line;
    };
    const Case cases[] = {
        {"output folder", [](WorkerSettings &s) { s.output_folder += "missing"; },
         kWorkerErrOutputFolder,
         "access (error -5000 service has no access to or non existent output dir \""},
        {"input", [](WorkerSettings &s) { s.input += ".missing"; }, kWorkerErrInput,
         "access (error -5001 service has no access to or non existent input dir/file \""},
        {"move folder",
         [](WorkerSettings &s) {
             s.mode = kModeMove;
             s.move_folder += "-missing";
         },
         kWorkerErrMoveFolder,
         "access (error -5002 service has no access to or non existent input move dir \""},
    };
    for (const Case &c : cases) {
        WorkerSettings s = s_;
        c.change(s);
        // Both state bits are set beforehand, so the zero low half checked below shows that the
        // run cleared them. A nonzero result must therefore come from the upper 16 bits.
        store_.WriteStatus(kStatusRunning | kStatusIdling);
        const uint32_t status = RunOnce(s);
        EXPECT_EQ(StatusResult(status), c.code) << c.what;
        EXPECT_EQ(status & 0xFFFFu, 0u) << c.what;
        const std::string log = fake::ReadText(s.log_path);
        EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.what;
        EXPECT_FALSE(fs::exists(dir_.File("out/a.pdf"))) << c.what;
        // The next case again expects exactly one line in the log, so it has to start without this
        // one.
        fs::remove(s.log_path);
    }
    // Outputs beside the inputs: the output folder is not looked at.
    WorkerSettings beside = s_;
    beside.same_out = 1;
    // This folder is never created, so looking at it would end the run with the output folder's
    // error instead of 0.
    beside.output_folder = dir_.File("nowhere");
    EXPECT_EQ(StatusResult(RunOnce(beside)), 0);
    EXPECT_EQ(fake::ReadText(dir_.File("a.pdf")), "page a");
    // An input folder ends the run at once, with nothing logged.
    WorkerSettings folder = s_;
    folder.input = dir_.File("out");
    // The run beside the inputs used the same log path; without this removal the check that no log
    // exists would say nothing about the folder run.
    fs::remove(folder.log_path);
    store_.WriteStatus(0);
    EXPECT_EQ(RunOnce(folder), 0u);
    EXPECT_FALSE(fs::exists(folder.log_path));
    // Links to folders are folders: the output and the move folder may be given as links.
    WorkerSettings linked = s_;
    fs::create_directory_symlink(dir_.File("out"), dir_.File("out-link"));
    fs::create_directory_symlink(dir_.File("moved"), dir_.File("moved-link"));
    linked.output_folder = dir_.File("out-link");
    linked.move_folder = dir_.File("moved-link");
    linked.mode = kModeMove;
    EXPECT_EQ(StatusResult(RunOnce(linked)), 0);
    // Read through the real folders, which shows that the links were followed. Move mode takes
    // a.tif as its input to move, so this run comes after the others that need it.
    EXPECT_EQ(fake::ReadText(dir_.File("out/a.pdf")), "page a");
    EXPECT_EQ(fake::ReadText(dir_.File("moved/a.tif")), "page a");
}

TEST_F(WorkerTest, StatusWordAcrossRuns) {
    fake::WriteText(dir_.File("bad.tif"), "corrupt");
    WorkerSettings bad = s_;
    bad.input = dir_.File("bad.tif");
    EXPECT_EQ(StatusResult(RunOnce(bad)), fake::kReadFailure);
    // The next run keeps the last result while it runs and puts its own in at the end.
    fake::WriteText(dir_.File("slow.tif"), "slow");
    WorkerSettings slow = s_;
    slow.input = dir_.File("slow.tif");
    Worker w(&store_, BuildOptions, fake::Engine);
    w.Start();
    w.ControlWorker(kControlSingleRun, slow);
    uint32_t status = 0;
    // Waits at most 200 * 5 ms, about a second, for the running bit. The word that ended the loop
    // is the one checked next, so the bit and the old result come from a single read.
    for (int i = 0; i < 200 && !((status = store_.ReadStatus()) & kStatusRunning); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(status & kStatusRunning);
    EXPECT_EQ(StatusResult(status), fake::kReadFailure);
    w.Join();
    status = store_.ReadStatus();
    EXPECT_FALSE(status & kStatusRunning);
    EXPECT_EQ(StatusResult(status), 0);
    EXPECT_EQ(fake::ReadText(dir_.File("out/slow.pdf")), "slow");
}

TEST_F(WorkerTest, StopAndClose) {
    fake::WriteText(dir_.File("slow.tif"), "slow");
    WorkerSettings slow = s_;
    slow.input = dir_.File("slow.tif");
    // Taken before the worker exists, so the 900 ms limit below covers start, stop and close
    // together. If the running bit never appeared, the wait would give up after 5 seconds and that
    // limit would fail.
    const auto start = std::chrono::steady_clock::now();
    {
        // The inner block makes the destructor finish before the time, the status word and the
        // files are checked.
        Worker w(&store_, BuildOptions, fake::Engine);
        w.Start();
        w.ControlWorker(kControlSingleRun, slow);
        while (!(store_.ReadStatus() & kStatusRunning) &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(w.ControlWorker(kControlStop, slow), 1);
        // Closing stops the run and waits for it.
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_FALSE(store_.ReadStatus() & kStatusRunning);
    EXPECT_FALSE(fs::exists(dir_.File("out/slow.pdf")));
    // An interrupted run may leave neither the finished PDF nor its partial file.
    EXPECT_FALSE(fs::exists(dir_.File("out/slow.pdf.part")));
    const std::string log = fake::ReadText(s_.log_path);
    EXPECT_NE(log.find("abort (0)\n"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(slow.input));
    // Stop without a running worker sets the flag; the next Start clears it.
    Worker idle(&store_, BuildOptions, fake::Engine);
    idle.Stop();
    EXPECT_EQ(g_abortFlag.load(), 1);
    // No run is requested here, so the worker's destructor also has to end a started worker that
    // was given nothing to do.
    idle.Start();
    EXPECT_EQ(g_abortFlag.load(), 0);
    EXPECT_EQ(PollAbortFlag(), 0);
}

}  // namespace
