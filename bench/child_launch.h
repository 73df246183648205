// Running a benchmark's child program and reading its resource use from wait4.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace sbbench {

// The exit status execvp's child answers when the program cannot be started.
constexpr int kMissingProgram = 127;

// Forks and runs argv (its output to `log` when not null); the exit status and wait4's usage.
inline int Spawn(char *const *argv, const char *log, rusage *usage) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = log ? open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execvp(argv[0], argv);
        _exit(kMissingProgram);
    }
    int status = 0;
    if (pid < 0 || wait4(pid, &status, 0, usage) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Holds this process, and every child it starts from now on, to the processor it runs on. The
// processors of a shared machine differ in speed from moment to moment; our program and the
// peer it is compared with, run in turns on one processor, meet the same conditions. Returns
// the processor, or -1 when the process could not be held (it then runs as before).
inline int PinToCurrentProcessor() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// Prints on which processor the programs of the run are timed.
inline void PinAndSay() {
    const int cpu = PinToCurrentProcessor();
    if (cpu >= 0)
        std::printf("every program of this run is timed on processor %d\n", cpu);
    else
        std::printf("the run could not be held to one processor; figures are noisier\n");
    std::fflush(stdout);
}

// The path of the running program, to start it again in another mode.
inline std::string SelfPath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

}  // namespace sbbench
