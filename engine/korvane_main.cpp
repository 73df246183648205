// The korvane program: one conversion from the command line. SIGINT, SIGTERM and SIGHUP (Ctrl-C,
// kill or a service stop, a closed terminal) all ask the running conversion to stop at its next
// poll; it then removes what it wrote and exits with 128 + the number of the first of them (130,
// 143, 129). So does every other signal whose default action ends a process and that comes from
// outside the run (SIGQUIT from Ctrl-\, SIGXCPU from a CPU-time limit, SIGALRM, SIGUSR1 and the
// like). The copy into a hard-linked output holds every signal back until it is done
// (output_file.h); one that came meanwhile finds no poll left: a stop signal lets the run
// succeed, and any other ends it with 128 + its number once the output is whole. The handlers
// are installed without SA_RESTART, so that a signal also cuts short an open, read or write that
// waits on a FIFO (no reader or writer yet, or a stalled one): the call fails with EINTR, the run
// finds the stop recorded and ends. A signal that comes just before such a call starts is not
// lost to it: the stop stays recorded, and every further signal interrupts the call.
#include <signal.h>

#include <atomic>
#include <cstdio>

#include "engine/compress_main.h"
#include "engine/korvane_cli.h"

namespace {

// The number of the first signal that stops the run, and of the first that ends it (any caught
// but SIGINT, SIGTERM and SIGHUP); 0 while none came. Written by the signal handlers, so they
// must be lock-free atomics.
std::atomic<int> g_stop_signal{0};
std::atomic<int> g_end_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal record must be lock-free");

void Record(std::atomic<int> *record, int signal_number) {
    int none = 0;
    record->compare_exchange_strong(none, signal_number);
}

void OnStopSignal(int signal_number) {
    Record(&g_stop_signal, signal_number);
}

// The engine's abort callback: non-zero (the signal's number) once a stop signal came. The
// process runs one conversion, so the record is never cleared: every later poll (the last one
// comes before the output replaces its target) sees the stop too.
int PollStop(void) {
    return g_stop_signal.load();
}

// A signal that ends the run, asked once the run has succeeded: one that came after its last
// poll.
int PollEnd(void) {
    return g_end_signal.load();
}

#ifndef _WIN32
void OnEndSignal(int signal_number) {
    Record(&g_stop_signal, signal_number);
    Record(&g_end_signal, signal_number);
}

// The signals that end a process by default and come from outside it, besides the three stop
// signals. Left at their default: the fault signals, SIGABRT (abort), and SIGPIPE and SIGXFSZ,
// which the run's own write to a pipe without a reader or past the file-size limit raises.
constexpr int kEndSignals[] = {
    SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Installs handler for signal_number. A signal that the process was started with ignored (nohup,
// a service manager, a shell's background job) stays ignored, so that a run meant to outlive it
// does; SIGINT is caught whatever it inherited, as it always was.
void Catch(int signal_number, void (*handler)(int)) {
    struct sigaction inherited {};
    if (signal_number != SIGINT && sigaction(signal_number, nullptr, &inherited) == 0 &&
        inherited.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_handler = handler;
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
    for (const int end_signal : kEndSignals) Catch(end_signal, OnEndSignal);
    // The real-time signals end a process by default as well.
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time)
        Catch(real_time, OnEndSignal);
    // SIGINT last: a test that sees its handler in place knows the others are in place too.
    Catch(SIGHUP, OnStopSignal);
    Catch(SIGTERM, OnStopSignal);
    Catch(SIGINT, OnStopSignal);
#endif
    return KorvaneRun(argc, const_cast<const char *const *>(argv), CompressMainWithMessage,
                      PollStop, stdout, stderr, PollStop, PollEnd);
}
