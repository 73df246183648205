// The few operating-system services the batch driver and the worker need (POSIX and Windows).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Path separators: Windows takes '\\' and '/' and writes '\\'; POSIX has '/' alone.
#ifdef _WIN32
inline constexpr const char *kPathSeparators = "\\/";
inline constexpr char kPreferredPathSeparator = '\\';
#else
inline constexpr const char *kPathSeparators = "/";
inline constexpr char kPreferredPathSeparator = '/';
#endif
inline bool IsPathSeparator(char c) {
    for (const char *s = kPathSeparators; *s != '\0'; ++s)
        if (c == *s) return true;
    return false;
}

struct PathInfo {
    bool exists = false;
    bool is_folder = false;   // a real folder, not a link to one
    bool is_regular = false;  // a regular file (links to files count as what they point to)
    bool hidden = false;      // the name begins with '.'
    dev_t device = 0;
    ino_t inode = 0;
};

// Attributes of a path; exists is false when it cannot be found.
PathInfo StatPath(const std::string &path);
// Names of a folder's entries in byte order, without "." and "..".
bool ListFolder(const std::string &folder, std::vector<std::string> *names);
// Creates a folder; an existing one is fine.
bool MakeFolder(const std::string &path);
// Moves a file; never replaces an existing target. 0 or the errno of the failure.
int MoveNoReplace(const std::string &from, const std::string &to);
// True when both paths exist and are one file (same device and inode).
bool SameFile(const std::string &a, const std::string &b);
// The current local time as ctime prints it, without the line end.
std::string TimeStamp();
// The last path element.
std::string FileNamePart(const std::string &path);

// Process-wide stop request, set by the user interface and by signals.
extern std::atomic<int> g_abortFlag;
// Exchanges the abort flag with 0 and returns what it held.
int PollAbortFlag(void);
