// Fuzzes the desktop's settings file: load it, and when it loads, save and load again and check
// that nothing changed and every path is a valid path text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/desktop/settings_record.h"
#include "app/platform/file_settings_store.h"

namespace {

std::string ScratchFile() {
    return "/tmp/sb_settings_file_fuzz_" + std::to_string(getpid()) + ".conf";
}

bool SamePaths(const SettingsRecord &a, const SettingsRecord &b) {
    return a.in == b.in && a.out == b.out && a.move == b.move && a.log == b.log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kSettingsFileLimit + 1) return 0;
    const std::string path = ScratchFile();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    FileSettingsStore store(path);
    SettingsRecord first;
    if (LoadSettings(store, &first) == 1) {
        for (const std::string *p : {&first.in, &first.out, &first.move, &first.log})
            if (!IsValidPathText(*p)) std::abort();
        if (SaveSettings(store, first) != 1) std::abort();
        SettingsRecord second;
        if (LoadSettings(store, &second) != 1 || !SamePaths(first, second) ||
            BuildEngineOptions(&first) != BuildEngineOptions(&second))
            std::abort();
    }
    uint32_t status = 0;
    ReadRunningStat(store, &status);
    std::remove(path.c_str());
    return 0;
}
