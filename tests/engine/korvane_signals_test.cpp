// SIGINT, SIGTERM and SIGHUP stop a korvane run alike, and so do other signals whose default
// action would end the process (SIGQUIT, SIGUSR1, SIGXCPU, SIGALRM): in the middle of a page,
// around the copy into a hard-linked output and while the run waits on a FIFO. The exit status is
// 128 + the signal's number, and the output holds the old document or the whole new one, never a
// mix; a signal ignored at start stays ignored. Also the exit status of a stop in the command
// line's own calls, and the copy held back from signals in process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/korvane_child.h"
#include "engine/korvane_cli.h"
#include "engine/output_file.h"
#include "support/folder_listing.h"
#include "support/tools.h"

namespace {

using enginetest::KorvaneChild;
using enginetest::ProgramRun;
using sbtest::Listing;
using sbtest::ReadFileBytes;
using sbtest::TempDir;
using Clock = std::chrono::steady_clock;

// The signals sent: the three that ask a stop, then others whose default action would end the
// process, which stop a run alike but, when they come during the copy into a hard-linked output,
// end it once the copy is done.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGXCPU, SIGALRM};
constexpr const char *kInterrupted = "\tThe run was interrupted.\n";

bool EndsAfterTheCopy(int signal_number) {
    return signal_number != SIGINT && signal_number != SIGTERM && signal_number != SIGHUP;
}

// Sets a signal's disposition in this process, and so in the children it starts, and puts the
// old one back at the end: a test run under nohup must not hand its ignored SIGHUP on.
class Disposition {
  public:
    Disposition(int signal_number, void (*handler)(int)) : signal_(signal_number) {
        old_ = signal(signal_number, handler);
    }
    ~Disposition() { signal(signal_, old_); }
    Disposition(const Disposition &) = delete;
    Disposition &operator=(const Disposition &) = delete;

  private:
    int signal_;
    void (*old_)(int);
};

// Every signal the tests send at its default action, in this process and the children it starts,
// while it lives: a test run as a shell's background job must not hand its ignored SIGQUIT on.
class DefaultDispositions {
  public:
    DefaultDispositions() {
        for (const int s : kSignals) held_.push_back(std::make_unique<Disposition>(s, SIG_DFL));
    }

  private:
    std::vector<std::unique_ptr<Disposition>> held_;
};

// A grey page of noise, which compresses poorly: with JPEG layers at the top quality and a full
// size background a document of some megabytes in a fraction of a second, so that the copy into
// a hard-linked output takes a while.
constexpr uint32_t kNoiseSide = 2000;
void WriteNoisePage(const std::string &path) {
    const std::string header =
        "P5\n" + std::to_string(kNoiseSide) + " " + std::to_string(kNoiseSide) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    std::mt19937 random(1);
    for (uint32_t i = 0; i < kNoiseSide * kNoiseSide; ++i)
        bytes.push_back(static_cast<uint8_t>(random()));
    ASSERT_TRUE(sbtest::WriteFileBytes(path, bytes));
}

std::vector<std::string> NoiseArgs(bool quiet) {
    std::vector<std::string> args = {"-pdf5", "-q", "10",        "-s", "image",  "-b",
                                     "1",     "-i", "noise.pgm", "-o", "one.pdf"};
    if (quiet) args.insert(args.begin(), "-quiet");
    return args;
}

// The old document: any bytes that are no PDF, longer than a block of the copy.
std::vector<uint8_t> OldDocument() {
    return std::vector<uint8_t>(256 * 1024, 'o');
}

// one.pdf and two.pdf, two names of one file holding the old document.
void MakeLinkedOutput(const TempDir &dir) {
    std::remove(dir.File("one.pdf").c_str());
    std::remove(dir.File("two.pdf").c_str());
    ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("one.pdf"), OldDocument()));
    ASSERT_EQ(link(dir.File("one.pdf").c_str(), dir.File("two.pdf").c_str()), 0);
}

// A document with the digits of its PDF dates ("(D:20261225085426") masked: the only bytes in
// which two runs on one input differ.
std::vector<uint8_t> WithoutDates(std::vector<uint8_t> bytes) {
    constexpr char kDate[] = "(D:";
    constexpr size_t kDigits = 14;
    const size_t mark = sizeof(kDate) - 1;
    for (size_t at = 0; at + mark + kDigits <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, kDate, mark) != 0) continue;
        for (size_t d = 0; d < kDigits; ++d) bytes[at + mark + d] = '0';
    }
    return bytes;
}

// How a run that was sent a signal ended.
enum class Outcome {
    kStopped,        // 128 + the signal's number, the old document kept
    kSucceeded,      // success, the new document written
    kEndedAfterAll,  // 128 + the signal's number once the new document was written
};

// What a run stopped by signal_number (or run to its end) may leave: the status 128 + its number
// with the message and the old document in both names, or the whole new document in both names
// with success or, for a signal that ends the run after the copy, 128 + its number and the
// message that says the output is whole.
Outcome ExpectOldOrNew(const TempDir &dir, const ProgramRun &r, int signal_number,
                       const std::vector<uint8_t> &reference) {
    struct stat one {};
    struct stat two {};
    EXPECT_EQ(stat(dir.File("one.pdf").c_str(), &one), 0);
    EXPECT_EQ(stat(dir.File("two.pdf").c_str(), &two), 0);
    EXPECT_EQ(one.st_ino, two.st_ino) << "the names no longer share a file";
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"noise.pgm", "one.pdf", "two.pdf"}));
    const std::vector<uint8_t> held = ReadFileBytes(dir.File("two.pdf"));
    if (held == OldDocument()) {
        EXPECT_EQ(r.status, kExitSignalBase + signal_number) << "the old document, not stopped";
        EXPECT_EQ(r.err, kInterrupted);
        return Outcome::kStopped;
    }
    EXPECT_TRUE(WithoutDates(held) == reference) << "the new document is not whole";
    if (r.status == kExitSuccess) {
        EXPECT_EQ(r.err, "");
        return Outcome::kSucceeded;
    }
    EXPECT_TRUE(EndsAfterTheCopy(signal_number)) << "a stop signal ended a written run";
    EXPECT_EQ(r.status, kExitSignalBase + signal_number)
        << "ended by the signal, or another status";
    EXPECT_EQ(r.err, kMsgEndedAfterOutput);
    return Outcome::kEndedAfterAll;
}

// What /proc tells of process pid: whether it has ended (a zombie not yet reaped, or gone) and
// whether it holds back every signal the tests send (SigBlk).
struct ProcessState {
    bool ended = true;
    bool holds_signals = false;
};

ProcessState StateOf(pid_t pid) {
    ProcessState state;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0) {
            state.ended = line.find_first_of("ZX", 6) != std::string::npos;
        } else if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
            state.holds_signals = true;
            for (const int s : kSignals)
                if ((blocked >> (s - 1) & 1) == 0) state.holds_signals = false;
        }
    }
    return state;
}

class KorvaneSignals : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteNoisePage(dir_.File("noise.pgm"));
        // The reference document, and how long a run into a hard-linked output takes after its
        // first progress text.
        MakeLinkedOutput(dir_);
        KorvaneChild child(dir_.path(), NoiseArgs(false));
        ASSERT_TRUE(child.WaitForOutput("Processing page 1"));
        const Clock::time_point start = Clock::now();
        const ProgramRun r = child.Finish();
        run_time_ = Clock::now() - start;
        ASSERT_EQ(r.status, kExitSuccess) << r.err;
        reference_ = WithoutDates(ReadFileBytes(dir_.File("two.pdf")));
        ASSERT_GT(reference_.size(), 1024u * 1024u) << "the document must take a while to copy";
    }

    TempDir dir_;
    std::vector<uint8_t> reference_;
    Clock::duration run_time_{};
    const DefaultDispositions defaults_;
};

// A signal in the middle of the page, before the copy: the run stops at its next row with 128 +
// the signal's number, says so, and leaves the old document in both names of a hard-linked
// output.
TEST_F(KorvaneSignals, DuringThePage) {
    for (const int s : kSignals) {
        SCOPED_TRACE(strsignal(s));
        MakeLinkedOutput(dir_);
        KorvaneChild child(dir_.path(), NoiseArgs(false));
        // Printed once the page is open and its rows are being read.
        ASSERT_TRUE(child.WaitForOutput("Processing page 1"));
        child.Signal(s);
        const ProgramRun r = child.Finish();
        EXPECT_EQ(r.status, kExitSignalBase + s);
        EXPECT_EQ(ExpectOldOrNew(dir_, r, s, reference_), Outcome::kStopped);
    }
}

// A signal that comes once the copy into the hard-linked output has started (seen as the
// signals held back) waits for its end, and both names hold the whole new document: after a
// stop signal the run succeeds, after any other it ends with 128 + the signal's number. The copy
// takes milliseconds, so a run is tried again where it was missed, or where the signal found the
// run ended already.
TEST_F(KorvaneSignals, DuringTheHardLinkCopy) {
    constexpr int kAttempts = 10;
    for (const int s : kSignals) {
        SCOPED_TRACE(strsignal(s));
        const Outcome held_back =
            EndsAfterTheCopy(s) ? Outcome::kEndedAfterAll : Outcome::kSucceeded;
        bool hit = false;
        for (int attempt = 0; attempt < kAttempts && !hit; ++attempt) {
            MakeLinkedOutput(dir_);
            KorvaneChild child(dir_.path(), NoiseArgs(true));
            const Clock::time_point bound = Clock::now() + 20 * run_time_;
            bool copying = false;
            for (bool ended = false; !copying && !ended && Clock::now() < bound;) {
                const ProcessState state = StateOf(child.pid());
                copying = state.holds_signals;
                ended = state.ended;
            }
            if (copying) child.Signal(s);
            const Outcome outcome = ExpectOldOrNew(dir_, child.Finish(), s, reference_);
            if (copying)
                EXPECT_NE(outcome, Outcome::kStopped)
                    << "a signal held back until after the copy stopped it";
            hit = copying && outcome == held_back;
        }
        EXPECT_TRUE(hit) << "no run was seen copying";
    }
}

// Signals at increasing delays after the page began, across the end of the page and the copy:
// every run either stops with the old document or ends with the whole new one. The first comes
// at once and stops the run; the last comes once the run has ended, whatever the machine's load
// made of the delays between.
TEST_F(KorvaneSignals, AtIncreasingDelays) {
    constexpr int kSteps = 6;
    // The last delay as a multiple of the reference run's length, in halves.
    constexpr int kLastDelayHalves = 3;
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) {
        SCOPED_TRACE(strsignal(s));
        int stopped = 0;
        for (int step = 0; step <= kSteps; ++step) {
            SCOPED_TRACE(step);
            MakeLinkedOutput(dir_);
            KorvaneChild child(dir_.path(), NoiseArgs(false));
            ASSERT_TRUE(child.WaitForOutput("Processing page 1"));
            if (step < kSteps)
                std::this_thread::sleep_for(run_time_ * step * kLastDelayHalves / (2 * kSteps));
            else
                ASSERT_TRUE(child.WaitUntilEnded());
            // A child that has ended is not reaped yet: the signal reaches no other process.
            child.Signal(s);
            stopped += ExpectOldOrNew(dir_, child.Finish(), s, reference_) == Outcome::kStopped;
            if (step == 0) EXPECT_EQ(stopped, 1);
        }
        EXPECT_LT(stopped, kSteps + 1) << "no run got to its end";
    }
}

// Every signal, as SIGINT, ends a run that waits for a FIFO output's reader.
TEST_F(KorvaneSignals, WhileBlockedOnAFifo) {
    if (!KorvaneChild::CanSeeSystemCalls())
        GTEST_SKIP() << "/proc does not tell the system call a process waits in";
    ASSERT_EQ(mkfifo(dir_.File("out.fifo").c_str(), 0644), 0);
    for (const int s : kSignals) {
        SCOPED_TRACE(strsignal(s));
        KorvaneChild child(dir_.path(), {"-i", "noise.pgm", "-o", "out.fifo"});
        ASSERT_TRUE(child.WaitUntilBlockedIn(SYS_openat));
        child.Signal(s);
        const bool ended = child.EndsWithin(std::chrono::seconds(5));
        EXPECT_TRUE(ended) << "the signal was ignored";
        if (!ended) child.Signal(SIGKILL);
        const ProgramRun r = child.Finish();
        EXPECT_EQ(r.status, kExitSignalBase + s);
        EXPECT_EQ(r.err, kInterrupted);
    }
}

// A signal ignored when the run starts (SIGHUP under nohup, SIGQUIT in a shell's background
// job) stays ignored: the run goes on to its end.
TEST_F(KorvaneSignals, IgnoredAtStartStaysIgnored) {
    for (const int s : {SIGHUP, SIGQUIT, SIGUSR1}) {
        SCOPED_TRACE(strsignal(s));
        MakeLinkedOutput(dir_);
        std::unique_ptr<KorvaneChild> child;
        {
            const Disposition ignored(s, SIG_IGN);
            child = std::make_unique<KorvaneChild>(dir_.path(), NoiseArgs(false));
        }
        ASSERT_TRUE(child->WaitForOutput("Processing page 1"));
        child->Signal(s);
        const ProgramRun r = child->Finish();
        EXPECT_EQ(r.status, kExitSuccess);
        EXPECT_EQ(ExpectOldOrNew(dir_, r, s, reference_), Outcome::kSucceeded);
    }
}

// The command line's exit status of a stop: 128 + the signal's number where the run knows it,
// 130 where its abort callback only reports a stop.
TEST(KorvaneSignalStatus, ExitStatusOfAStop) {
    const struct {
        int result, signal_number, status;
    } cases[] = {
        {kEngineErrAborted, SIGINT, 130}, {kEngineErrAborted, SIGTERM, 143},
        {kEngineErrAborted, SIGHUP, 129}, {kEngineErrAborted, 0, kExitInterrupted},
        {kEngineErrAborted, -1, 130},     {kEngineErrAborted, 200, 130},
        {0, SIGTERM, kExitSuccess},       {kEngineErrInput, SIGTERM, kExitInput},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KorvaneExitStatus(c.result, c.signal_number), c.status)
            << c.result << " " << c.signal_number;
}

int g_signal_asked = 0;
int StopNow() {
    return 1;
}
int Terminated() {
    ++g_signal_asked;
    return SIGTERM;
}
int StopsAtOnce(int, const char *const *, int (*abort_callback)(void), uint32_t *, char *) {
    return abort_callback != nullptr && abort_callback() != 0 ? kEngineErrAborted : 0;
}

TEST(KorvaneSignalStatus, RunAsksTheSignalOfAStopOnly) {
    const char *argv[] = {"korvane", "-i", "a", "-o", "b"};
    FILE *out = std::tmpfile(), *err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    // An abort callback that reports a stop as 1 is no SIGHUP.
    EXPECT_EQ(KorvaneRun(5, argv, StopsAtOnce, StopNow, out, err), kExitInterrupted);
    EXPECT_EQ(KorvaneRun(5, argv, StopsAtOnce, StopNow, out, err, Terminated), 143);
    EXPECT_EQ(g_signal_asked, 1);
    EXPECT_EQ(KorvaneRun(5, argv, StopsAtOnce, nullptr, out, err, Terminated), kExitSuccess);
    EXPECT_EQ(g_signal_asked, 1);
    std::fclose(out);
    std::fclose(err);
}

int g_end_answer = 0;
int EndSignal() {
    return g_end_answer;
}

std::string TextOf(FILE *f) {
    std::string text;
    std::rewind(f);
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
    return text;
}

// A signal that ends the run and came after its last poll is asked only once the run has
// succeeded; it then ends the run with 128 + its number and says that the output is whole. A
// stopped run keeps the status of its stop.
TEST(KorvaneSignalStatus, SignalAfterTheLastPollEndsASucceededRun) {
    const char *argv[] = {"korvane", "-i", "a", "-o", "b"};
    const struct {
        int (*abort_callback)(void);
        int end_answer;
        int status;
        const char *err;
    } cases[] = {
        {nullptr, SIGQUIT, 131, kMsgEndedAfterOutput},
        {nullptr, SIGUSR1, 138, kMsgEndedAfterOutput},
        {nullptr, 0, kExitSuccess, ""},
        // Beyond what an exit status carries: no signal the run could report.
        {nullptr, 200, kExitSuccess, ""},
        {StopNow, SIGQUIT, 143, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.end_answer);
        FILE *out = std::tmpfile(), *err = std::tmpfile();
        ASSERT_NE(out, nullptr);
        ASSERT_NE(err, nullptr);
        g_end_answer = c.end_answer;
        EXPECT_EQ(
            KorvaneRun(5, argv, StopsAtOnce, c.abort_callback, out, err, Terminated, EndSignal),
            c.status);
        EXPECT_EQ(TextOf(err), c.err);
        std::fclose(out);
        std::fclose(err);
    }
}

// In process: the copy into a hard-linked file asks the stop once the signals are held back. A
// stop reported then leaves the old bytes (EINTR); a signal raised then stays pending until the
// copy is done, the new bytes are whole and the temporary is gone.
volatile sig_atomic_t g_deliveries = 0;
volatile sig_atomic_t g_temporary_gone = 0;
bool g_pending_in_poll = false;
int g_raised = 0;
int g_stop_answer = 0;
std::string g_temporary;

void CountDelivery(int) {
    g_deliveries = g_deliveries + 1;
    g_temporary_gone = access(g_temporary.c_str(), F_OK) != 0;
}

int RaiseDuringPoll() {
    raise(g_raised);
    sigset_t pending;
    sigemptyset(&pending);
    g_pending_in_poll =
        sigpending(&pending) == 0 && sigismember(&pending, g_raised) == 1 && g_deliveries == 0;
    return g_stop_answer;
}

TEST(KorvaneSignalCopy, CopyHeldBackOrNotStarted) {
    for (const int raised : {SIGTERM, SIGQUIT, SIGUSR1, SIGXCPU, SIGALRM}) {
        for (const int answer : {0, raised}) {
            SCOPED_TRACE(strsignal(raised));
            SCOPED_TRACE(answer);
            const Disposition counted(raised, CountDelivery);
            TempDir dir;
            const std::vector<uint8_t> old = OldDocument();
            ASSERT_TRUE(sbtest::WriteFileBytes(dir.File("one.jpm"), old));
            ASSERT_EQ(link(dir.File("one.jpm").c_str(), dir.File("two.jpm").c_str()), 0);
            g_deliveries = 0;
            g_temporary_gone = 0;
            g_pending_in_poll = false;
            g_raised = raised;
            g_stop_answer = answer;
            OutputFile out;
            ASSERT_EQ(OpenOutputFile(&out, dir.File("one.jpm").c_str(), kOutputNamedTemporary,
                                     RaiseDuringPoll),
                      0);
            ASSERT_EQ(out.kind, OutputKind::kCopyInto);
            g_temporary = out.temporary;
            std::string text(3 * 64 * 1024 + 5, 'n');
            ASSERT_EQ(OutputWriteCallback(text.data(), 0, static_cast<uint32_t>(text.size()),
                                          nullptr, &out),
                      static_cast<int>(text.size()));
            const int rc = CommitOutputFile(&out);
            EXPECT_TRUE(g_pending_in_poll) << "the signal was not held back";
            EXPECT_EQ(g_deliveries, 1) << "the held signal was not delivered after the copy";
            const std::vector<uint8_t> held = ReadFileBytes(dir.File("two.jpm"));
            if (answer == 0) {
                EXPECT_EQ(rc, 0);
                EXPECT_TRUE(held == std::vector<uint8_t>(text.begin(), text.end()));
                EXPECT_TRUE(g_temporary_gone) << "the signal came while the temporary was there";
            } else {
                EXPECT_EQ(rc, EINTR);
                EXPECT_TRUE(out.stopped);
                EXPECT_TRUE(held == old);
            }
            DiscardOutputFile(&out);
            EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"one.jpm", "two.jpm"}));
        }
    }
}

}  // namespace
