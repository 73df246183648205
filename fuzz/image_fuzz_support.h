// Shared by the fuzz targets over the engine's image readers, which open files by name: each
// input goes into a scratch file of this process for one run.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

// Writes the bytes into a scratch file named after the target, with the extension that picks
// the reader, runs run(path) on it and removes it.
template <typename Run>
void WithScratchFile(const char *target, const char *extension, const uint8_t *data, size_t size,
                     Run run) {
    const std::string path =
        "/tmp/sb_" + std::string(target) + "_fuzz_" + std::to_string(getpid()) + extension;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (written) run(path);
    std::remove(path.c_str());
}

}  // namespace fuzz
