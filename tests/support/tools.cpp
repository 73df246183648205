/*
 * Runs shell commands for tests, locates the shared test data, and handles scratch files and
 * folders. HaveTool is itself a shell command, built with ShellQuote and run through RunTool.
 * TestDataPath looks the folder up again on each call, so a change of environment takes effect at
 * once.
 */
#include "tools.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef SB_TESTDATA_DIR
#define SB_TESTDATA_DIR ""
#endif

namespace sbtest {

ToolResult RunTool(const std::string &command_line) {
    ToolResult result;
    std::string cmd = command_line + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return result;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) result.output.append(buf, n);
    int status = pclose(p);
    // A shell ended by a signal has no exit code and gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool HaveTool(const std::string &name) {
    return RunTool("command -v " + ShellQuote(name) + " >/dev/null").exit_code == 0;
}

bool UnderCi() {
    const char *ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::string TestDataDir() {
    const char *env = std::getenv("SB_TESTDATA");
    // An empty SB_TESTDATA counts as unset, but one naming a missing folder yields "" with no
    // fallback.
    std::string dir = env && *env ? env : SB_TESTDATA_DIR;
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    return dir;
}

std::string TestDataPath(const std::string &relative) {
    return TestDataDir() + "/" + relative;
}

std::string ShellQuote(const std::string &s) {
    std::string out = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so close them, add an escaped quote and
        // reopen.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sbtest-XXXXXX").string();
    // mkdtemp writes the final name into the string's own buffer.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing from the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace sbtest
