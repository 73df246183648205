// A writer on the other side of a FIFO for tests that read input through one: it feeds its bytes
// once a reader has opened the FIFO and then closes it, and gives up when destroyed first, so
// that a reader that never opens cannot leave it waiting.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace enginetest {

class FifoFeeder {
  public:
    // `opened`, when given, is set once the reader is there, before the first byte goes.
    FifoFeeder(const std::string &fifo, std::vector<uint8_t> bytes,
               std::atomic<bool> *opened = nullptr)
        : fifo_(fifo), bytes_(std::move(bytes)), opened_(opened), thread_([this] { Feed(); }) {}
    ~FifoFeeder() {
        stop_.store(true);
        thread_.join();
    }
    FifoFeeder(const FifoFeeder &) = delete;
    FifoFeeder &operator=(const FifoFeeder &) = delete;

  private:
    static constexpr int kPollMs = 10;
    void Feed() {
        // A reader that goes away makes a write fail with EPIPE instead of signalling the test.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        int fd = -1;
        while (fd < 0 && !stop_.load()) {
            fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        if (fd >= 0 && opened_ != nullptr) opened_->store(true);
        size_t done = 0;
        while (fd >= 0 && done < bytes_.size() && !stop_.load()) {
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, kPollMs) <= 0) continue;
            const ssize_t n = write(fd, bytes_.data() + done, bytes_.size() - done);
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) done += static_cast<size_t>(n);
        }
        if (fd >= 0) close(fd);
    }
    std::string fifo_;
    std::vector<uint8_t> bytes_;
    std::atomic<bool> *opened_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace enginetest
