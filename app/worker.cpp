/*
 * Each started run gets its own thread, which waits on a one-permit semaphore, checks its paths,
 * hands the batch to RunBatch and records the outcome in the status word. Runs of one Worker
 * therefore execute one at a time, even when several are started together. Stopping goes through
 * the process-wide abort flag, which RunBatch reads through PollAbortFlag, and that read also
 * clears it. Every way out of a run has to release the semaphore, or the next run and Join would
 * wait forever.
 */
#include "app/worker.h"

#include <cstdio>

#include "app/platform.h"
#include "engine/file_paths.h"

Worker::Worker(StatusStore *store, OptionBuilder builder, EngineEntry engine)
    : store_(store), builder_(std::move(builder)), engine_(engine) {}

Worker::~Worker() {
    // The threads use this object's members, so they must end before it goes; raising the flag
    // first shortens the wait.
    Stop();
    Join();
}

void Worker::Stop() {
    g_abortFlag.store(1);
}

void Worker::Start() {
    g_abortFlag.store(0);
}

void Worker::Join() {
    for (std::thread &t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

int Worker::ControlWorker(int code, WorkerSettings settings) {
    if (code == kControlSingleRun || code == kControlPeriodicRun) {
        threads_.emplace_back([this, s = std::move(settings)] { ConversionThreadProc(s); });
    }
    return 1;
}

// An access check failed: one log line, the code in the status word, the run ends.
int Worker::Refuse(const WorkerSettings &s, uint32_t flags, const std::string &stamp, int code,
                   const char *what, const std::string &path) {
    if (!s.log_path.empty()) {
        if (FILE *log = OpenPath(s.log_path.c_str(), "a")) {
            std::fprintf(
                log, "%s access (error %d service has no access to or non existent %s \"%s\")\n",
                stamp.c_str(), code, what, path.c_str());
            std::fclose(log);
        }
    }
    // The code is packed as 16 bits: -5001 is 0xEC77, so with no other flags the word becomes
    // 0xEC770000.
    store_->WriteStatus(StatusWithResult(flags & ~(kStatusIdling | kStatusRunning), code));
    semaphore_.release();
    return code;
}

int Worker::ConversionThreadProc(const WorkerSettings &s) {
    semaphore_.acquire();
    const uint32_t flags = store_->ReadStatus() & 0xFFFFu;
    const std::string stamp = TimeStamp();
    if (!s.same_out) {
        const PathInfo out = StatPath(s.output_folder);
        if (!out.names_folder)
            return Refuse(s, flags, stamp, kWorkerErrOutputFolder, "output dir", s.output_folder);
    }
    const PathInfo in = StatPath(s.input);
    if (!in.exists) return Refuse(s, flags, stamp, kWorkerErrInput, "input dir/file", s.input);
    if (in.names_folder) {
        semaphore_.release();
        return 0;
    }
    if ((s.mode & 0xFF) == kModeMove) {
        const PathInfo move = StatPath(s.move_folder);
        if (!move.names_folder)
            return Refuse(s, flags, stamp, kWorkerErrMoveFolder, "input move dir", s.move_folder);
    }
    // The upper half is kept, so the previous result stays readable while this run is under way.
    store_->WriteStatus((store_->ReadStatus() & 0xFFFF0000u) | flags | kStatusRunning);
    FILE *log = s.log_path.empty() ? nullptr : OpenPath(s.log_path.c_str(), "a");
    std::string output = s.output_folder;
    // A lone separator is kept, since removing it would leave an empty path.
    if (output.size() > 1 && IsPathSeparator(output.back())) output.pop_back();
    const std::string options = builder_ ? builder_(s) : std::string();
    const int rc =
        RunBatch(s.input, output, s.move_folder, options, s.mode, s.recurse, s.overwrite_out,
                 s.overwrite_move, s.same_out, PollAbortFlag, log, engine_);
    if (log != nullptr) std::fflush(log);
    store_->WriteStatus(StatusWithResult(flags & ~kStatusRunning, rc));
    if (log != nullptr) std::fclose(log);
    semaphore_.release();
    return rc;
}
