// External tools, test data and scratch folders for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sbtest {

struct ToolResult {
    int exit_code = -1;  // -1 when the command could not be run
    std::string output;  // standard output and standard error together
};

// Runs a shell command line and collects what it prints.
ToolResult RunTool(const std::string &command_line);
// Whether a program of that name is on PATH.
bool HaveTool(const std::string &name);
// True when running under CI (CI=true), where missing tools and data are failures, not skips.
bool UnderCi();

// The shared test data folder (SB_TESTDATA, else the folder beside the project); "" if absent.
std::string TestDataDir();
std::string TestDataPath(const std::string &relative);

// Quotes an argument for the shell.
std::string ShellQuote(const std::string &s);

std::vector<uint8_t> ReadFileBytes(const std::string &path);
bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace sbtest

// Skips the test when the tool is missing on a developer's machine; fails under CI.
#define SB_REQUIRE_TOOL(name)                                                       \
    do {                                                                            \
        if (!::sbtest::HaveTool(name)) {                                            \
            if (::sbtest::UnderCi()) FAIL() << "missing tool under CI: " << (name); \
            GTEST_SKIP() << "tool not installed: " << (name);                       \
        }                                                                           \
    } while (0)

// Skips the test when the shared test data are absent (a user's own clone); fails under CI.
#define SB_REQUIRE_TESTDATA()                                                       \
    do {                                                                            \
        if (::sbtest::TestDataDir().empty()) {                                      \
            if (::sbtest::UnderCi()) FAIL() << "shared test data missing under CI"; \
            GTEST_SKIP() << "shared test data not present";                         \
        }                                                                           \
    } while (0)
