// Running a benchmark's child program and reading its resource use from wait4.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The path of the running program, to start it again in another mode.
inline std::string SelfPath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

}  // namespace sbbench
