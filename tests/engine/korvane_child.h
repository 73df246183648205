// The korvane program in a child process, as a user runs it: stdout and stderr through pipes
// kept apart, and where a test asks, as the unprivileged user nobody, under a file-size limit or
// over a small file system of the child's own. A test may wait until the child waits in a given
// system call, and for it to end within a bound.
#pragma once

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

inline constexpr uid_t kNobody = 65534;
// Exit status of a child whose set-up (mount, privilege drop) failed before korvane started.
inline constexpr int kSetupFailed = 125;

struct ProgramRun {
    int status = -1;  // the exit status; -1 for a child ended by a signal
    std::string out, err;
};

struct ChildSetup {
    bool as_nobody = false;                  // user and group 65534, no supplementary groups
    rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::string tmpfs;                       // a folder to mount a tmpfs on, in a private namespace
    std::string tmpfs_options;               // its mount options ("size=16k")
    std::string program;                     // the program to run; empty: SB_KORVANE
};

class KorvaneChild {
  public:
    // Starts korvane (SB_KORVANE) with the arguments, in folder dir.
    KorvaneChild(const std::string &dir, const std::vector<std::string> &args,
                 const ChildSetup &setup = {}) {
        std::vector<std::string> words = {setup.program.empty() ? SB_KORVANE : setup.program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        // Only system calls run between fork and exec: the test may have threads.
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
            if (!SetUp(setup) || chdir(dir.c_str()) != 0) _exit(kSetupFailed);
            execv(argv[0], argv.data());
            _exit(kSetupFailed);
        }
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }

    ~KorvaneChild() {
        if (pid_ > 0) {
            if (!reaped_) kill(pid_, SIGKILL);
            Finish();
        }
    }
    KorvaneChild(const KorvaneChild &) = delete;
    KorvaneChild &operator=(const KorvaneChild &) = delete;

    pid_t pid() const { return pid_; }

    // Reads stdout until text has appeared in it; false when it ends first.
    bool WaitForOutput(const std::string &text) {
        while (out_.find(text) == std::string::npos)
            if (!ReadSome(out_fd_, &out_)) return false;
        return true;
    }

    void Signal(int signal) { kill(pid_, signal); }

    // True where /proc tells which system call a process waits in.
    static bool CanSeeSystemCalls() {
        std::ifstream f("/proc/self/syscall");
        std::string first;
        return static_cast<bool>(f >> first);
    }

    // Waits until the child, its SIGINT handler installed, waits in system call `call` on a
    // descriptor other than its standard ones (or on a path, for openat); false when it ends
    // first or does not get there within the bound.
    bool WaitUntilBlockedIn(long call) {
        const std::string proc = "/proc/" + std::to_string(pid_);
        for (int poll = 0; poll < kBlockPolls; ++poll) {
            std::ifstream status(proc + "/status"), syscall(proc + "/syscall");
            std::string line, caught;
            while (std::getline(status, line))
                if (line.rfind("SigCgt:", 0) == 0) caught = line.substr(7);
            long number = -1;
            std::string first_argument;
            const bool handler = !caught.empty() && (std::stoull(caught, nullptr, 16) >> 1 & 1);
            if (handler && syscall >> number >> first_argument && number == call &&
                std::stoull(first_argument, nullptr, 16) > STDERR_FILENO)
                return true;
            if (Reap(WNOHANG)) return false;
            std::this_thread::sleep_for(kPollInterval);
        }
        return false;
    }

    // Waits until the child has ended by itself, leaving it unreaped: a signal sent then reaches
    // no other process. False when it cannot be waited for.
    bool WaitUntilEnded() {
        siginfo_t info{};
        return pid_ > 0 && !reaped_ && waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) == 0;
    }

    // Waits for the child to end by itself within the bound; false when it does not.
    bool EndsWithin(std::chrono::milliseconds bound) {
        for (auto waited = std::chrono::milliseconds(0); waited < bound; waited += kPollInterval) {
            if (Reap(WNOHANG)) return true;
            std::this_thread::sleep_for(kPollInterval);
        }
        return false;
    }

    // Reads both streams to their ends and reaps the child.
    ProgramRun Finish() {
        ProgramRun r;
        while (ReadSome(out_fd_, &out_)) {
        }
        while (ReadSome(err_fd_, &r.err)) {
        }
        for (int *fd : {&out_fd_, &err_fd_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        if (pid_ > 0 && Reap(0)) r.status = reaped_status_;
        pid_ = -1;
        r.out = out_;
        return r;
    }

  private:
    static bool SetUp(const ChildSetup &s) {
        if (!s.tmpfs.empty() &&
            (unshare(CLONE_NEWNS) != 0 ||
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("sbtest", s.tmpfs.c_str(), "tmpfs", 0, s.tmpfs_options.c_str()) != 0))
            return false;
        if (s.file_size_limit != RLIM_INFINITY) {
            const rlimit limit = {s.file_size_limit, s.file_size_limit};
            signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
        }
        if (s.as_nobody &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            return false;
        return true;
    }

    // Reaps the child once it has ended: at once with WNOHANG, else waiting for it. True once
    // reaped, with its exit status (-1 for an end by a signal) kept.
    bool Reap(int options) {
        int status = 0;
        if (reaped_ || waitpid(pid_, &status, options) != pid_) return reaped_;
        reaped_ = true;
        reaped_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    static bool ReadSome(int fd, std::string *into) {
        if (fd < 0) return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) return false;
        into->append(buffer, static_cast<size_t>(n));
        return true;
    }

    static constexpr std::chrono::milliseconds kPollInterval{10};
    // How long a child may take to reach the call it is to wait in: 30 s.
    static constexpr int kBlockPolls = 3000;

    pid_t pid_ = -1;
    bool reaped_ = false;  // waited for already, by WaitUntilBlockedIn or EndsWithin
    int reaped_status_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_;
};

// Runs korvane to its end.
inline ProgramRun Korvane(const std::string &dir, const std::vector<std::string> &args,
                          const ChildSetup &setup = {}) {
    return KorvaneChild(dir, args, setup).Finish();
}

}  // namespace enginetest
