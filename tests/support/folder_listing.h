// The names in a folder, sorted, hidden ones included: what the engine, batch and tool tests
// compare to show that a run left no output, temporary or input behind that it should not have.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace sbtest {

inline std::vector<std::string> Listing(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace sbtest
