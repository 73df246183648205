// Runs the batch driver with its log in a file of its own and hands the log back with the time
// stamps masked, so that runs compare against golden text.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/batch_driver.h"
#include "app/platform.h"
#include "support/tools.h"

namespace batchtest {

// Replaces the time stamp that begins every log line (ctime's 24 characters) by "T".
inline std::string MaskStamps(const std::string &log) {
    constexpr size_t kStamp = 24;
    std::string masked;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        const std::string line = log.substr(at, end - at);
        masked += line.size() > kStamp && line[kStamp] == ' ' ? "T" + line.substr(kStamp) : line;
        at = end;
    }
    return masked;
}

struct BatchRun {
    int rc;
    std::string log;
};

struct BatchOptions {
    uint32_t mode = 0;
    int overwrite_output = 0, overwrite_move = 0, beside = 0, recurse = 0;
    int (*abort_callback)(void) = PollAbortFlag;
};

inline BatchRun Batch(const sbtest::TempDir &dir, const std::string &input, const std::string &out,
                      const std::string &move, const std::string &options, const BatchOptions &o,
                      EngineEntry engine) {
    const std::string log_path = dir.File("run.log");
    FILE *log = std::fopen(log_path.c_str(), "w");
    const int rc = RunBatch(input, out, move, options, o.mode, o.recurse, o.overwrite_output,
                            o.overwrite_move, o.beside, o.abort_callback, log, engine);
    std::fclose(log);
    const auto bytes = sbtest::ReadFileBytes(log_path);
    std::filesystem::remove(log_path);
    return {rc, MaskStamps(std::string(bytes.begin(), bytes.end()))};
}

}  // namespace batchtest
