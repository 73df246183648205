// The korvane program: one conversion from the command line. SIGINT, SIGTERM and SIGHUP (Ctrl-C,
// kill or a service stop, a closed terminal) all ask the running conversion to stop at its next
// poll; it then removes what it wrote and exits with 128 + the number of the first of them (130,
// 143, 129). The handlers are installed without SA_RESTART, so that a signal also cuts short an
// open, read or write that waits on a FIFO (no reader or writer yet, or a stalled one): the call
// fails with EINTR, the run finds the stop recorded and ends. A signal that comes just before
// such a call starts is not lost to it: the stop stays recorded, and every further signal
// interrupts the call. The copy into a hard-linked output holds the three signals back until it
// is done (output_file.h).
#include <signal.h>

#include <atomic>
#include <cstdio>

#include "engine/compress_main.h"
#include "engine/korvane_cli.h"

namespace {

// The number of the first stop signal, 0 while none came. Written by the signal handler, so it
// must be a lock-free atomic.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal record must be lock-free");

void OnStopSignal(int signal_number) {
    int none = 0;
    g_stop_signal.compare_exchange_strong(none, signal_number);
}

// The engine's abort callback: non-zero (the signal's number) once a stop signal came. The
// process runs one conversion, so the record is never cleared: every later poll (the last one
// comes before the output replaces its target) sees the stop too.
int PollStop(void) {
    return g_stop_signal.load();
}

#ifndef _WIN32
// Installs the stop handler for signal_number. A SIGHUP or SIGTERM that the process was started
// with ignored (nohup, a service manager) stays ignored, so that closing the terminal does not end
// a run that was meant to outlive it; SIGINT is caught whatever it inherited, as it always was.
void CatchStopSignal(int signal_number) {
    struct sigaction inherited {};
    if (signal_number != SIGINT && sigaction(signal_number, nullptr, &inherited) == 0 &&
        inherited.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}
#endif

}  // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    // The Windows runtime has no sigaction and no SIGHUP; its signal() runs the handler for
    // Ctrl+C, and for a SIGTERM the process raises itself.
    signal(SIGTERM, OnStopSignal);
    signal(SIGINT, OnStopSignal);
#else
    // SIGINT last: a test that sees its handler in place knows the other two are in place too.
    CatchStopSignal(SIGHUP);
    CatchStopSignal(SIGTERM);
    CatchStopSignal(SIGINT);
#endif
    return KorvaneRun(argc, const_cast<const char *const *>(argv), CompressMainWithMessage,
                      PollStop, stdout, stderr, PollStop);
}
