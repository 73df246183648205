// What the desktop tests share: a stand-in engine with a few more behaviours than the batch
// driver's, and a temporary world of folders, settings store and program paths.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/desktop/main_dialog.h"
#include "app/platform/memory_settings_store.h"
#include "fake_engine.h"
#include "support/tools.h"

namespace desk {

// Set by a test to let a "wait" conversion go on.
inline std::atomic<bool> g_release{false};
inline constexpr auto kWaitLimit = std::chrono::seconds(10);
inline constexpr auto kPollStep = std::chrono::milliseconds(2);

// Input content "result N" ends the conversion with N; "wait" holds it until the test releases
// it (ignoring Stop meanwhile, as a long page would) and then polls the abort callback; anything
// else behaves as the batch driver's stand-in.
inline int Engine(int argc, const char *const *argv, int (*abort_callback)(void),
                  EnginePageCounts *pages) {
    std::string in;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-i") in = argv[i + 1];
    const std::string content = fake::ReadText(in);
    if (content.rfind("result ", 0) == 0) return std::atoi(content.c_str() + 7);
    if (content == "wait") {
        const auto until = std::chrono::steady_clock::now() + kWaitLimit;
        while (!g_release.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(kPollStep);
        if (abort_callback() != 0) return kBatchErrAborted;
    }
    return fake::Engine(argc, argv, abort_callback, pages);
}

// A temporary folder with the program's folders, an empty store and an input file.
struct World {
    World() {
        std::filesystem::create_directories(dir.File("bin"));
        std::filesystem::create_directories(dir.File("out"));
        paths.program_file = dir.File("bin/sparrowbinder");
        paths.state_folder = dir.File("state/sparrowbinder");
        g_abortFlag.store(0);
        g_release.store(false);
    }
    std::string Input(const std::string &name, const std::string &content) {
        const std::string path = dir.File(name);
        fake::WriteText(path, content);
        return path;
    }
    uint32_t Status() {
        uint32_t value = 0;
        EXPECT_EQ(ReadRunningStat(store, &value), 1);
        return value;
    }
    // Waits until the worker reports that it runs.
    bool WaitRunning() {
        const auto until = std::chrono::steady_clock::now() + kWaitLimit;
        while (std::chrono::steady_clock::now() < until) {
            if (Status() & kStatusRunning) return true;
            std::this_thread::sleep_for(kPollStep);
        }
        return false;
    }
    sbtest::TempDir dir;
    MemorySettingsStore store;
    DesktopPaths paths;
};

}  // namespace desk
