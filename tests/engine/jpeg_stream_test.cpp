// JPEG input read as a stream and under a stop: a pipe or FIFO is read whole, up to a cap, and
// then treated as the file of its bytes (same refusals, same rows, same document); a stop ends
// reading from a file or a stream, and one SIGINT ends a korvane run whose FIFO writer stalls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/compress_main.h"
#include "engine/fifo_feeder.h"
#include "engine/jpeg_bytes.h"
#include "engine/korvane_child.h"
#include "engine/korvane_cli.h"
#include "engine/raster_file.h"
#include "support/folder_listing.h"
#include "support/images.h"
#include "support/tools.h"

namespace {

using enginetest::DeclareSize;
using enginetest::FifoFeeder;
using enginetest::Head;
using sbtest::ReadFileBytes;
using sbtest::RunTool;
using sbtest::ShellQuote;
using sbtest::TempDir;
using sbtest::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

constexpr const char *kInterrupted = "\tThe run was interrupted.\n";
constexpr const char *kStoppedText = "the reading was interrupted";

// A colour page of the given noise (0: smooth, 255: every sample at random), written by cjpeg
// with the given options.
std::string WriteJpeg(const TempDir &dir, const std::string &name, const std::string &options,
                      uint32_t width, uint32_t height, uint32_t noise) {
    sbtest::Image img;
    img.Resize(width, height, 3);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t smooth = (x * (c + 1) + y * 2) & 0xFF;
                img.at(x, y, c) =
                    static_cast<uint16_t>((smooth + (seed >> 16) % (noise + 1)) & 0xFF);
            }
    const std::string ppm = dir.File(name + ".ppm"), jpg = dir.File(name + ".jpg");
    EXPECT_TRUE(sbtest::WritePnm(ppm, img));
    const sbtest::ToolResult r =
        RunTool("cjpeg " + options + " -outfile " + ShellQuote(jpg) + " " + ShellQuote(ppm));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return jpg;
}

// What the raster reader made of a JPEG: the open's result and reason, then every row up to the
// first that failed, with that row's result and reason.
struct Decoded {
    int open_rc = 0, row_rc = 0;
    bool stopped = false;
    std::string reason;
    Bytes rows;
};

Decoded Decode(const std::string &path, AbortCallback stop = nullptr) {
    Decoded d;
    RasterFile *r = nullptr;
    char reason[kRasterTextSize] = {};
    d.open_rc = OpenRasterFile(path.c_str(), "JPG", &r, reason, stop);
    if (d.open_rc != 0) {
        d.reason = reason;
        // The reader's own account of a stop at open is the reason.
        d.stopped = d.reason == kStoppedText;
        return d;
    }
    Bytes row(r->row_bytes);
    for (uint32_t y = 0; y < r->height; ++y) {
        d.row_rc = ReadRasterRows(r, row.data(), y, 1);
        if (d.row_rc != 0) {
            d.reason = r->error_text;
            break;
        }
        d.rows.insert(d.rows.end(), row.begin(), row.end());
    }
    d.stopped = r->stopped;
    CloseRasterFile(r);
    return d;
}

// The bytes of a stream as read, in one piece.
Bytes Joined(const StreamBytes &s) {
    Bytes all;
    for (uint64_t at = 0; at < s.size; at += kStreamPieceBytes) {
        const uint8_t *piece = s.pieces[at / kStreamPieceBytes].get();
        all.insert(all.end(), piece, piece + std::min<uint64_t>(kStreamPieceBytes, s.size - at));
    }
    return all;
}

int StopAtOnce() {
    return 1;
}

// Reading a stream whole: every byte across pieces, the cap (a stream one byte longer is
// refused with no more read than the cap and one byte), a stop asked before the first read,
// and a descriptor that cannot be read.
TEST(JpegStream, ReadWholeStream) {
    Bytes data(kStreamPieceBytes + 1234);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const struct {
        const char *what;
        uint64_t cap;
        AbortCallback stop;
        bool write_end;  // read the pipe's write end, which cannot be read
        StreamRead result;
        uint64_t size;
    } cases[] = {
        {"at the cap", data.size(), nullptr, false, StreamRead::kWhole, data.size()},
        {"one byte past the cap", data.size() - 1, nullptr, false, StreamRead::kTooLong,
         data.size()},
        {"far past the cap", 100, nullptr, false, StreamRead::kTooLong, 101},
        {"stopped", data.size(), StopAtOnce, false, StreamRead::kStopped, 0},
        {"not readable", data.size(), nullptr, true, StreamRead::kFailed, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::thread writer([&] {
            // The reader may close its end early: the write then fails with EPIPE.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = write(fds[1], data.data() + done, data.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            close(fds[1]);
        });
        StreamBytes bytes;
        const int fd = c.write_end ? fds[1] : fds[0];
        EXPECT_EQ(ReadWholeStream(fd, c.cap, c.stop, &bytes), c.result);
        EXPECT_EQ(bytes.size, c.size);
        if (c.result == StreamRead::kWhole) EXPECT_TRUE(Joined(bytes) == data);
        if (c.result == StreamRead::kFailed) EXPECT_EQ(bytes.error, EBADF);
        // Whatever the reader left, the writer finishes once its end is closed.
        close(fds[0]);
        writer.join();
    }
}

// A JPEG through a FIFO is decoded as the file of its bytes: the same rows, and the same refusal
// with the same words where the file is refused (cut short, in a scan or in the rows; empty; a
// header declaring more than its bytes hold). The whole files span several pieces of a stream
// and several blocks of a file.
TEST(JpegStream, FifoDecodesAsTheFile) {
    SB_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    const std::string baseline_path =
        WriteJpeg(dir, "baseline", "-quality 95 -sample 1x1", 1000, 800, 255);
    const std::string progressive_path =
        WriteJpeg(dir, "progressive", "-quality 95 -sample 1x1 -progressive", 1000, 800, 255);
    const Bytes baseline = ReadFileBytes(baseline_path);
    const Bytes progressive = ReadFileBytes(progressive_path);
    ASSERT_GT(baseline.size(), kStreamPieceBytes);
    ASSERT_GT(progressive.size(), kStreamPieceBytes);
    const Bytes small = ReadFileBytes(WriteJpeg(dir, "small", "", 16, 16, 0));
    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"baseline", baseline},
        {"progressive", progressive},
        {"baseline cut in its rows", Head(baseline, baseline.size() * 3 / 4)},
        {"progressive cut in a scan", Head(progressive, progressive.size() * 3 / 4)},
        {"progressive without its end marker", Head(progressive, progressive.size() - 2)},
        {"empty", {}},
        {"declaring more than it holds", DeclareSize(small, 65500, 32700)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.File("file.jpg"), fifo = dir.File("fifo.jpg");
        ASSERT_TRUE(WriteFileBytes(file, c.bytes));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Decoded through_fifo;
        {
            FifoFeeder feeder(fifo, c.bytes);
            through_fifo = Decode(fifo);
        }
        const Decoded from_file = Decode(file);
        EXPECT_EQ(through_fifo.open_rc, from_file.open_rc);
        EXPECT_EQ(through_fifo.row_rc, from_file.row_rc);
        EXPECT_EQ(through_fifo.reason, from_file.reason);
        EXPECT_EQ(through_fifo.rows.size(), from_file.rows.size());
        EXPECT_TRUE(through_fifo.rows == from_file.rows);
        EXPECT_FALSE(through_fifo.stopped);
        unlink(fifo.c_str());
    }
}

// A stop callback that counts how often it was asked; it always reports the stop.
int NeverStop() {
    return 0;
}

std::atomic<int> g_stop_polls{0};
int CountedStop() {
    g_stop_polls.fetch_add(1);
    return 1;
}

// The reader asks the stop before each read, of a file or of a stream (which is read whole
// first): a stop set ends the open there, said to be a stop and not damage. A stop that comes
// once the file's last read is done no longer concerns the reader.
TEST(JpegStream, StopIsAskedBeforeEachRead) {
    SB_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    for (const char *options : {"-quality 95", "-quality 95 -progressive"}) {
        SCOPED_TRACE(options);
        const std::string path = WriteJpeg(dir, "page", options, 600, 400, 255);
        const Decoded whole = Decode(path);
        ASSERT_EQ(whole.open_rc, 0);
        ASSERT_EQ(whole.row_rc, 0);
        const Decoded unstopped = Decode(path, NeverStop);
        EXPECT_FALSE(unstopped.stopped);
        EXPECT_TRUE(unstopped.rows == whole.rows);
        g_stop_polls.store(0);
        const Decoded file = Decode(path, CountedStop);
        EXPECT_EQ(g_stop_polls.load(), 1);
        EXPECT_EQ(file.open_rc, kSrcErrStopped);
        EXPECT_TRUE(file.stopped);
        EXPECT_EQ(file.reason, kStoppedText);
        const std::string fifo = dir.File("fifo.jpg");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        g_stop_polls.store(0);
        Decoded stream;
        {
            FifoFeeder feeder(fifo, ReadFileBytes(path));
            stream = Decode(fifo, CountedStop);
        }
        EXPECT_EQ(g_stop_polls.load(), 1);
        EXPECT_EQ(stream.open_rc, kSrcErrStopped);
        EXPECT_TRUE(stream.stopped);
        EXPECT_EQ(stream.reason, kStoppedText);
        unlink(fifo.c_str());
    }
}

// A poll that clears its flag once it reports it, as the desktop's does: the stop that the stream
// reader takes is the run's interruption, not a file that cannot be read.
std::atomic<bool> g_clearing_stop{false};
int ClearingStop() {
    return g_clearing_stop.exchange(false) ? 1 : 0;
}

TEST(JpegStream, AStopTheReaderTookEndsTheRun) {
    SB_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    const Bytes jpeg = ReadFileBytes(WriteJpeg(dir, "page", "-quality 90", 256, 256, 64));
    const std::string fifo = dir.File("fifo.jpg"), out = dir.File("out.pdf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    g_clearing_stop.store(false);
    std::vector<const char *> argv = {"korvane",    "-quiet", "-pdf5",    "-i",
                                      fifo.c_str(), "-o",     out.c_str()};
    char message[kMessageSize] = {};
    uint32_t pages = 0;
    int rc = 0;
    {
        FifoFeeder feeder(fifo, jpeg, &g_clearing_stop);
        rc = CompressMainWithMessage(static_cast<int>(argv.size()), argv.data(), ClearingStop,
                                     &pages, message);
    }
    EXPECT_EQ(rc, kEngineErrAborted) << message;
    EXPECT_STREQ(message, kInterrupted);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// One SIGINT ends a run whose FIFO writer has stalled, wherever in the file it stalls (before
// any byte, in the header, in the data, with every byte sent but the FIFO still open), for a
// baseline and a progressive JPEG: the run says it was interrupted, exits with 130 by itself and
// leaves the old output and no temporary.
TEST(KorvaneJpegStream, OneSigintEndsAStalledFifo) {
    SB_REQUIRE_TOOL("cjpeg");
    if (!enginetest::KorvaneChild::CanSeeSystemCalls())
        GTEST_SKIP() << "/proc does not tell the system call a process waits in";
    TempDir dir;
    const Bytes old = {'o', 'l', 'd'};
    for (const char *options : {"-quality 80", "-quality 80 -progressive"}) {
        const Bytes jpeg = ReadFileBytes(WriteJpeg(dir, "page", options, 300, 200, 40));
        const size_t header = 300;
        ASSERT_GT(jpeg.size(), 4 * header);
        for (const size_t sent : {size_t{0}, header, jpeg.size() / 3, jpeg.size() * 2 / 3,
                                  jpeg.size() - 1, jpeg.size()}) {
            SCOPED_TRACE(std::string(options) + ", bytes sent: " + std::to_string(sent));
            const std::string fifo = dir.File("in.jpg");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            ASSERT_TRUE(WriteFileBytes(dir.File("out.jpm"), old));
            // Read and write, so that the open does not wait for the run to open its end; the
            // pipe is made to take the whole file.
            const int far_end = open(fifo.c_str(), O_RDWR);
            ASSERT_GE(far_end, 0);
            ASSERT_GE(fcntl(far_end, F_SETPIPE_SZ, static_cast<int>(2 * jpeg.size())), 0);
            ASSERT_EQ(write(far_end, jpeg.data(), sent), static_cast<ssize_t>(sent));
            enginetest::KorvaneChild child(dir.path(), {"-quiet", "-i", "in.jpg", "-o", "out.jpm"});
            ASSERT_TRUE(child.WaitUntilBlockedIn(SYS_read));
            child.Signal(SIGINT);
            // Far more than the run takes once the wait is cut short; a SIGINT lost never ends.
            const bool ended = child.EndsWithin(std::chrono::seconds(5));
            EXPECT_TRUE(ended) << "one SIGINT did not end the run";
            if (!ended) child.Signal(SIGKILL);
            const enginetest::ProgramRun r = child.Finish();
            close(far_end);
            EXPECT_EQ(r.status, kExitInterrupted);
            EXPECT_EQ(r.err, kInterrupted);
            EXPECT_EQ(ReadFileBytes(dir.File("out.jpm")), old);
            EXPECT_EQ(sbtest::Listing(dir.path()),
                      (std::vector<std::string>{"in.jpg", "out.jpm", "page.jpg", "page.ppm"}));
            unlink(fifo.c_str());
        }
    }
}

// A korvane run to its end, with its standard error and its peak resident memory.
struct MeasuredRun {
    int status = -1;
    std::string err;
    long peak_kib = 0;
};

MeasuredRun RunMeasured(const std::string &dir, const std::vector<std::string> &args) {
    std::vector<std::string> words = {SB_KORVANE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string err_path = dir + "/../stderr.txt";
    MeasuredRun m;
    // Only system calls run between fork and exec: the test has threads.
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0 || chdir(dir.c_str()) != 0)
            _exit(enginetest::kSetupFailed);
        execv(argv[0], argv.data());
        _exit(enginetest::kSetupFailed);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return m;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.peak_kib = usage.ru_maxrss;
    const Bytes err = ReadFileBytes(err_path);
    m.err.assign(err.begin(), err.end());
    return m;
}

// A header of a few hundred bytes that declares 65,500 x 32,700 pixels is refused through a
// FIFO as it is from a file: at once, with the same message and status, in little memory (it
// used to take some 330 MB through a pipe before its first row failed).
TEST(KorvaneJpegStream, HostileHeaderThroughAFifo) {
    SB_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    constexpr long kPeakBoundKib = 64 * 1024;
    for (const char *options : {"", "-progressive"}) {
        SCOPED_TRACE(options);
        const Bytes hostile =
            DeclareSize(ReadFileBytes(WriteJpeg(dir, "small", options, 16, 16, 0)), 65500, 32700);
        ASSERT_LT(hostile.size(), 1024u);
        // The same name in two folders, so that the messages compare as they are.
        const std::string file_dir = dir.File("file"), fifo_dir = dir.File("fifo");
        ASSERT_EQ(mkdir(file_dir.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(fifo_dir.c_str(), 0700), 0);
        ASSERT_TRUE(WriteFileBytes(file_dir + "/h.jpg", hostile));
        ASSERT_EQ(mkfifo((fifo_dir + "/h.jpg").c_str(), 0600), 0);
        const std::vector<std::string> args = {"-quiet", "-i", "h.jpg", "-o", "out.jpm"};
        const MeasuredRun from_file = RunMeasured(file_dir, args);
        MeasuredRun through_fifo;
        {
            FifoFeeder feeder(fifo_dir + "/h.jpg", hostile);
            through_fifo = RunMeasured(fifo_dir, args);
        }
        EXPECT_EQ(from_file.status, kExitInput);
        EXPECT_NE(from_file.err.find("more than its " + std::to_string(hostile.size()) +
                                     " bytes can hold (code -10015)"),
                  std::string::npos)
            << from_file.err;
        EXPECT_EQ(through_fifo.status, from_file.status);
        EXPECT_EQ(through_fifo.err, from_file.err);
        EXPECT_LT(through_fifo.peak_kib, kPeakBoundKib);
        EXPECT_EQ(sbtest::Listing(fifo_dir), std::vector<std::string>{"h.jpg"});
        std::filesystem::remove_all(file_dir);
        std::filesystem::remove_all(fifo_dir);
    }
}

}  // namespace
