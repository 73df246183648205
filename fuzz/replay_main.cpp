// Runs a fuzz target once over every file in the folders and files given on the command line.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int Replay(const std::filesystem::path &file) {
    std::ifstream f(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

int main(int argc, char **argv) {
    int count = 0;
    // An empty input is always worth one run.
    LLVMFuzzerTestOneInput(nullptr, 0);
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (auto &entry : std::filesystem::recursive_directory_iterator(p))
                if (entry.is_regular_file()) count += Replay(entry.path());
        } else {
            count += Replay(p);
        }
    }
    std::printf("replayed %d inputs\n", count);
    return 0;
}
