// The korvane program: one conversion from the command line. SIGINT asks the running
// conversion to stop at its next poll; it then removes what it wrote and exits with status 130.
// The handler is installed without SA_RESTART, so that a SIGINT also cuts short an open, read or
// write that waits on a FIFO (no reader or writer yet, or a stalled one): the call fails with
// EINTR, the run finds the flag set and stops. A SIGINT that comes just before such a call
// starts is not lost to it: the flag stays set, and every further SIGINT interrupts the call.
#include <signal.h>

#include <atomic>
#include <cstdio>

#include "engine/compress_main.h"
#include "engine/korvane_cli.h"

namespace {

// Written by the signal handler, so it must be a lock-free atomic.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

void OnInterrupt(int) {
    g_interrupted.store(1);
}

// The process runs one conversion, so the flag is never cleared: every later poll (the last one
// comes before the output replaces its target) sees the stop too.
int PollStop(void) {
    return g_interrupted.load();
}

}  // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    // The Windows runtime has no sigaction; its signal() runs the handler for Ctrl+C.
    signal(SIGINT, OnInterrupt);
#else
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
#endif
    return KorvaneRun(argc, const_cast<const char *const *>(argv), CompressMainWithMessage,
                      PollStop, stdout, stderr);
}
