// Text-file helpers and a stand-in for the conversion engine: reads "-i" and "-o" from its
// arguments and acts on the input's content. "corrupt" fails with a read code; "stop" raises the
// abort flag and then sees it, as the engine's row callback does; "slow" waits until stopped or for
// a second; anything else is written to the output through a temporary file, as the real engine
// exports.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/batch_driver.h"
#include "app/platform.h"
#include "support/tools.h"

namespace fake {

inline constexpr int kReadFailure = -10005;

inline void WriteText(const std::string &path, const std::string &text) {
    ASSERT_TRUE(sbtest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end())));
}

inline std::string ReadText(const std::string &path) {
    const auto b = sbtest::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}
inline int g_calls = 0;

inline int Engine(int argc, const char *const *argv, int (*abort_callback)(void),
                  EnginePageCounts *pages) {
    ++g_calls;
    std::string in, out;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "-i") in = argv[i + 1];
        if (std::string(argv[i]) == "-o") out = argv[i + 1];
    }
    const auto bytes = sbtest::ReadFileBytes(in);
    const std::string content(bytes.begin(), bytes.end());
    if (content == "corrupt") return kReadFailure;
    if (content == "stop") g_abortFlag.store(1);
    if (content == "slow") {
        for (int i = 0; i < 100 && g_abortFlag.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string temp = out + ".part";
    sbtest::WriteFileBytes(temp, bytes);
    if (abort_callback != nullptr && abort_callback() != 0) {
        std::remove(temp.c_str());
        return kBatchErrAborted;
    }
    std::filesystem::rename(temp, out);
    pages->compressed = 2;
    return 0;
}

}  // namespace fake
