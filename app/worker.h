// The conversion worker: runs one batch on its own thread and reports through a status word.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_driver.h"

inline constexpr int kWorkerErrOutputFolder = -5000;
inline constexpr int kWorkerErrInput = -5001;
inline constexpr int kWorkerErrMoveFolder = -5002;

// Control codes.
inline constexpr int kControlSingleRun = 128;
inline constexpr int kControlPeriodicRun = 129;
inline constexpr int kControlStop = 130;

// Status word: bit 0 periodic scan idling, bit 1 running, bits 16-31 the signed last result.
inline constexpr uint32_t kStatusIdling = 1u << 0;
inline constexpr uint32_t kStatusRunning = 1u << 1;

inline uint32_t StatusWithResult(uint32_t flags, int result) {
    return (flags & 0xFFFFu) | uint32_t{static_cast<uint16_t>(static_cast<int16_t>(result))} << 16;
}
inline int StatusResult(uint32_t status) {
    return static_cast<int16_t>(status >> 16);
}

// The settings a run uses; the worker takes its own copy.
struct WorkerSettings {
    std::string input, output_folder, move_folder, log_path;
    uint32_t mode = 0;
    int recurse = 0, overwrite_out = 0, overwrite_move = 0, same_out = 0;
};

// Where the status word lives; shared by the user interface and the worker.
class StatusStore {
  public:
    virtual ~StatusStore() = default;
    virtual uint32_t ReadStatus() = 0;
    virtual void WriteStatus(uint32_t status) = 0;
};

class MemoryStatusStore : public StatusStore {
  public:
    uint32_t ReadStatus() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_;
    }
    void WriteStatus(uint32_t status) override {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
    }

  private:
    std::mutex mutex_;
    uint32_t status_ = 0;
};

using OptionBuilder = std::function<std::string(const WorkerSettings &)>;

class Worker {
  public:
    Worker(StatusStore *store, OptionBuilder builder, EngineEntry engine);
    // Sets the abort flag and waits for every started run to end.
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Single and periodic runs start a thread on the settings given; stop does nothing more.
    // Always 1.
    int ControlWorker(int code, WorkerSettings settings);
    // Asks a running conversion to stop.
    void Stop();
    // Clears the abort flag before a new run.
    void Start();
    // Waits for every started run to end.
    void Join();

  private:
    int ConversionThreadProc(const WorkerSettings &settings);
    int Refuse(const WorkerSettings &s, uint32_t flags, const std::string &stamp, int code,
               const char *what, const std::string &path);

    StatusStore *store_;
    OptionBuilder builder_;
    EngineEntry engine_;
    std::binary_semaphore semaphore_{1};
    std::vector<std::thread> threads_;
};
